#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace zelto::DeviceFiles {

// A hidden ".part" file in the folder of `destination` that becomes
// `destination` on commit(); until then the destination is untouched, and a
// PartFile destroyed without a commit removes its file. Hidden, so a device
// scan never takes a half-written file for a synced one.
class PartFile
{
public:
    explicit PartFile(const QString &destination);
    ~PartFile();
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    [[nodiscard]] const QString &path() const { return m_path; }
    // Renames the part file over the destination; throws FileError.
    void commit();

private:
    QString m_path;
    QString m_destination;
    bool m_committed = false;
};

// Copies a file through a PartFile: every write checked, synced, its size
// proved against the source, the source's modification time kept. Throws
// FileError; on failure the destination is as it was.
void copyFile(const QString &from, const QString &to);

// The device folder a sync may delete in: its real path and its file system.
struct DeviceRoot
{
    QString path;       // as the profile gives it
    QString realPath;   // symbolic links resolved
    dev_t device = 0;
    bool foldsCase = false;   // vfat, exfat: names compare case-blind
};

// The root as it is now; nothing when it is missing or not a folder.
[[nodiscard]] std::optional<DeviceRoot> openRoot(const QString &rootPath);

// Tests may treat a folder as case-blind without mounting a FAT volume.
inline std::optional<bool> foldCaseOverride;

// Removes `path` only when it is a regular file (lstat: never through a link,
// never a folder) on the root's file system whose real parent folder lies
// inside the root. Returns 0 or an errno (EPERM for a refused path).
int removeFile(const QString &path, const DeviceRoot &root);

// The text two device paths are compared by: the path itself, or on a
// case-blind file system its NFC form case-folded.
[[nodiscard]] QString pathKey(const QString &path, bool foldCase);

} // namespace zelto::DeviceFiles
