#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <sys/types.h>

namespace zelto::DeviceFiles {

// An owned file descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    ~Fd();
    Fd(Fd &&other) noexcept : m_fd(other.release()) { }
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes now and reports the close's own error (0 or an errno).
    int close();

private:
    int m_fd;
};

// A hidden ".part" file in an open folder that becomes `name` on commit();
// until then the destination is untouched, and a PartFile destroyed without
// a commit removes its file. A file it replaces keeps its mode. Hidden, so a device scan never takes a
// half-written file for a synced one. The folder stays the caller's and must
// stay open as long as the PartFile.
class PartFile
{
public:
    PartFile(int folderFd, QByteArray name);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    // Creates the part file (never through a link) and opens it for reading
    // and writing;
    // throws FileError.
    [[nodiscard]] Fd create();
    // Renames the part file over the destination; throws FileError.
    void commit();
    [[nodiscard]] const QByteArray &partName() const { return m_partName; }

private:
    int m_folderFd;
    QByteArray m_partName;
    QByteArray m_name;
    bool m_created = false;
    bool m_committed = false;
};

// Whether `partName` is the working name of a PartFile of this process that
// is still being written (made and neither committed nor removed). The
// application runs once per user, so any other working name of ours on a
// device is what an interrupted write left.
[[nodiscard]] bool isBeingWritten(const QByteArray &partName);

// Removes the entry `name` of the open folder when it is exactly the working
// name a PartFile makes, a regular file (never a link) and no PartFile of
// this process is writing it. Returns whether it went.
bool removeLeftWorkingCopy(int folderFd, const QByteArray &name);

// A written file read back from the device held other bytes than were
// written. The file was removed.
class ContentMismatch : public Error
{
public:
    [[nodiscard]] QString message() const override;
};

// Copies the rest of the open file `in` into `name` of an open folder
// through a PartFile: every write checked and hashed, synced, then read back
// from the device past its cache and compared by length and hash before it
// takes the name. Given `times`, the file gets them. Returns the length
// written. Throws FileError (readFailed naming `shownFrom` for the source)
// or ContentMismatch; on failure the destination is as it was.
qint64 writeProved(int in, const QString &shownFrom, int folderFd, const QByteArray &name,
                   const struct timespec *times = nullptr);

// writeProved in three stages, so a group of files is made durable
// together: write() each, settle() the group, then commit() each. Until
// its commit the destination is untouched; one destroyed uncommitted
// leaves nothing behind.
class ProvedWrite
{
public:
    // Copies the rest of the open file `in` into a working copy of `name`
    // in the folder (kept open here), every write checked and what was
    // written kept to compare with; nothing is synced yet. Given `times`,
    // the file gets them; `expected`, the length it should come to, sizes
    // what is kept. Throws FileError as writeProved.
    ProvedWrite(int in, const QString &shownFrom, int folderFd, const QByteArray &name,
                const struct timespec *times = nullptr, qint64 expected = -1);
    ~ProvedWrite();
    ProvedWrite(const ProvedWrite &) = delete;
    ProvedWrite &operator=(const ProvedWrite &) = delete;

    [[nodiscard]] qint64 length() const { return m_copied; }
    // What is kept in memory of it until its commit.
    [[nodiscard]] qint64 keptBytes() const;

    // Makes this file durable; throws FileError. A group settled only once
    // every file of it is written costs a FUSE driver far less than a sync
    // after each write.
    void settle();
    // The folder it is written in, open until this is destroyed.
    [[nodiscard]] int folder() const;
    // Reads the settled file back from the device past its cache,
    // compares it with what was written, then gives it its name. Throws
    // FileError or ContentMismatch (the working copy is then removed).
    void commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
    qint64 m_copied = 0;
};

// Lets go of the memory proved writes keep for the next ones.
void releaseSpareMemory();

// writeProved from the file at `from`, with its modification time kept and
// its length proved against the source's.
void copyFileInto(const QString &from, int folderFd, const QByteArray &name);
// The first stage of the same, for a group: the source's length is proved
// here.
[[nodiscard]] std::unique_ptr<ProvedWrite> startCopyInto(const QString &from, int folderFd, const QByteArray &name);
// The same for a destination path; its folder must exist.
void copyFile(const QString &from, const QString &to);

// The whole of the regular file open at `fd`, read to its end; nothing when
// it is no regular file, holds more than `maxBytes` (also when it grows while
// read) or a read fails.
[[nodiscard]] std::optional<QByteArray> readRegularFile(int fd, qint64 maxBytes);

// Opens the folder of `path` (following links) for the path forms above;
// throws FileError.
[[nodiscard]] Fd openParentFolder(const QString &path);

// The device folder a sync reads: its real path and its file system.
struct DeviceRoot
{
    QString path;       // as the profile gives it
    QString realPath;   // symbolic links resolved
    dev_t device = 0;
    bool foldsCase = false;   // names compare case-blind (FAT, exFAT, HFS+, ...)
};

// The root as it is now; nothing when it is missing or not a folder. Whether
// it folds case is found by looking a name up in the other case.
[[nodiscard]] std::optional<DeviceRoot> openRoot(const QString &rootPath);

// What the case probe needs of a folder.
struct ProbeFolder
{
    std::function<QList<QByteArray>()> names;                  // its entries (some may be left out)
    std::function<bool(const QByteArray &name)> exists;        // a lookup by name
    std::function<bool(const QByteArray &name)> create;        // a new empty file
    std::function<void(const QByteArray &name)> remove;
};

// Whether the folder treats names case-blind: a name found under its ASCII
// letters' other case though no entry is so spelled. Tried on an entry of the
// folder, or when it holds none to try, on a hidden file made and removed.
// Nothing when neither can be done (an empty read-only folder).
[[nodiscard]] std::optional<bool> probeFoldsCase(const ProbeFolder &folder);
[[nodiscard]] std::optional<bool> probeFoldsCase(int folderFd);

// Tests may treat a folder as case-blind without mounting a FAT volume.
inline std::optional<bool> foldCaseOverride;

// The text two device paths are compared by: the path itself, or on a
// case-blind file system its NFC form case-folded.
[[nodiscard]] QString pathKey(const QString &path, bool foldCase);

// The text two tracks' device names are told apart by: NFC-composed (one
// spelling of "Café" on the player, however the tags spell it) and on a
// case-blind file system case-folded. Equal keys would be one file.
[[nodiscard]] QString nameKey(const QString &path, bool foldCase);

} // namespace zelto::DeviceFiles
