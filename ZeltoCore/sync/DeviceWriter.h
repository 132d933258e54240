#pragma once

#include "Error.h"
#include "sync/DeviceFiles.h"

#include <QByteArrayView>
#include <QString>

#include <exception>
#include <utility>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace zelto {

// A sync's failure on a device, in words that name the item and the cause.
class DeviceWriteError : public Error
{
public:
    // disconnected: the device folder no longer leads to the device the
    // sync opened. itemFailed: the text says which item and why.
    // nameRefused: the same, when the device refused the item's name only.
    // locked: the device keeps one existing file or folder as it is (an
    // immutable one, one without write permission). notKept: the file read
    // back from the device held other bytes than were written, and was
    // removed. The rest of the work can go on after the last three.
    enum class Kind { disconnected, itemFailed, nameRefused, locked, notKept };

    explicit DeviceWriteError(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) { }
    // The item could not be changed because `lockedName` (the item itself
    // when empty; a folder when `folder`) is locked on the device.
    [[nodiscard]] static DeviceWriteError locked(const QString &verb, const QString &itemName,
                                                 const QString &lockedName = {}, bool folder = false);
    [[nodiscard]] Kind kind() const { return m_kind; }
    // Whether the failure was of this one item, so the rest can go on.
    [[nodiscard]] bool isOfOneItem() const
    {
        return m_kind == Kind::nameRefused || m_kind == Kind::locked || m_kind == Kind::notKept;
    }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    QString m_text;
    QString m_verb;
    QString m_item;
    QString m_lockedName;
    bool m_lockedFolder = false;
};

// Writes below a device folder relative to a descriptor opened once, so an
// unplugged or swapped device fails the work instead of having it written
// to whatever folder its path leads to now, and a link planted on the device
// never leads a write off it. Every folder below the root is opened without
// following links and must lie on the root's file system. One thread.
class DeviceWriter
{
public:
    // Opens the folder (the root itself may be reached through a link);
    // throws DeviceWriteError disconnected when it is gone or, given
    // `expectedDevice`, on another file system.
    explicit DeviceWriter(QString rootPath, std::optional<dev_t> expectedDevice = std::nullopt);

    [[nodiscard]] const QString &rootPath() const { return m_rootPath; }
    [[nodiscard]] dev_t device() const { return m_device; }

    // Throws DeviceWriteError disconnected when the root's path no longer
    // leads to the folder opened (unmounted, another disk mounted there).
    void checkConnected() const;

    // The part of `path` below the root, or nothing when it does not lie
    // below it.
    [[nodiscard]] std::optional<QString> relativePath(const QString &path) const;

    // Opens the folder `relative` ("" for the root), creating the missing
    // ones when asked. Throws FileError: ELOOP for a link, EXDEV for a
    // folder on another file system.
    [[nodiscard]] DeviceFiles::Fd openFolder(const QString &relative, bool create) const;

    // Whether anything (a link included) is at `relative`.
    [[nodiscard]] bool exists(const QString &relative) const;

    // Writes `bytes` as the whole file at `relative`, synced and its size
    // proved before it replaces what was there. Throws FileError.
    void writeWholeFile(const QString &relative, QByteArrayView bytes) const;
    // The whole regular file at `relative` (never through a link), or
    // nothing when it is missing, unreadable or larger than `maxBytes`.
    [[nodiscard]] std::optional<QByteArray> readFile(const QString &relative, qint64 maxBytes) const;
    // Removes the regular file at `relative` (never a link or a folder).
    // Returns 0 or an errno (EPERM for anything but a regular file).
    int removeFile(const QString &relative) const;

    // Runs `write` for the file at `relative`, given its folder (created as
    // needed) and its name, and turns a failure into the DeviceWriteError
    // that names the item ("Couldn’t copy “…”: the device is full.").
    void put(const QString &relative, const QString &verb, const QString &itemName,
             const std::function<void(int folderFd, const QByteArray &name)> &write) const;
    // Runs `step` of the item at `relative` (the rest of a write put began,
    // or a group's sync) and turns a failure into a DeviceWriteError as put
    // does.
    void finish(const QString &relative, const QString &verb, const QString &itemName,
                const std::function<void()> &step) const;

    // Whether the device takes a new plain name of ours in the existing
    // folder `relative` ("" for the root). Asked at the root, it tells a
    // refusal of one item from one of the whole device.
    [[nodiscard]] bool takesPlainNames(const QString &folder) const;

private:
    // What an EPERM or EACCES on the item was, once the root took a new name.
    [[nodiscard]] DeviceWriteError refusalOfOneItem(const QString &relative, const QString &verb,
                                                    const QString &itemName,
                                                    const DeviceWriteError &nameRefusal) const;

    // The folder of the last put, kept open: tracks come album by album,
    // and on a FUSE volume each folder opened is a round trip to its driver
    // per component.
    [[nodiscard]] int putFolder(const QString &relative) const;

    QString m_rootPath;
    DeviceFiles::Fd m_root;
    mutable std::optional<QString> m_putFolder;
    mutable DeviceFiles::Fd m_putFolderFd;
    mutable dev_t m_putFolderDevice = 0;
    mutable ino_t m_putFolderInode = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// The cause of a failed device write in words ("the device is full").
[[nodiscard]] QString deviceWriteCause(int error);

// Whether an errno from the device says it went away (a FUSE driver that
// ended or lost its device).
[[nodiscard]] bool isDisconnection(int error);

// The text of a failed item: "Couldn’t <verb> “<item>”: <cause>."
[[nodiscard]] QString itemFailureText(const QString &verb, const QString &itemName, const std::exception_ptr &error);

} // namespace zelto
