/*
 * Writes, reads and removes files on a device through folder descriptors anchored at the root
 * opened once in the constructor, so a path that changes underneath cannot redirect a write.
 * openFolder walks a relative path one component at a time with O_NOFOLLOW and checks that every
 * step stays on the root's file system. put runs a caller's write in the folder putFolder opens
 * and caches, and finish turns whatever failed into a DeviceWriteError naming the item and a cause
 * in plain words. The root's device and inode, taken at construction, let checkConnected tell a
 * vanished device from a failing write. takesPlainNames probes a folder with a throwaway file to
 * tell a locked folder from a refused name.
 */
#include "sync/DeviceWriter.h"
#include "sync/DeviceWriterTesting.h"
#include "sync/DeviceFilesTesting.h"

#include "files/LibraryOrganizer.h"
#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/MediaLibraries.h"
#include "sync/Transcoder.h"
#include "sync/SyncLog.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

// Tests set this to return an errno for a name the simulated device refuses; 0 means the name is
// accepted.
std::function<int(const QByteArray &name)> DeviceWriterTesting::refusesName;

using DeviceFiles::Fd;

namespace {

bool refusesName(int error)
{
    // The errnos a file system gives for a name it cannot store.
    return error == EINVAL || error == ENAMETOOLONG || error == EILSEQ;
}

int testRefusal(const QByteArray &name)
{
    return DeviceWriterTesting::refusesName ? DeviceWriterTesting::refusesName(name) : 0;
}

// The errno behind an error, when it is about a write on the device.
std::optional<int> deviceErrno(const std::exception_ptr &error)
{
    try {
        // Rethrown only to dispatch on its type.
        std::rethrow_exception(error);
    } catch (const FileError &fileError) {
        // readFailed concerns the library's source file, not the device, so it yields no device
        // errno.
        if (fileError.kind() != FileError::Kind::readFailed)
            return fileError.errnoValue();
    } catch (const Transcoder::TranscodeError &transcodeError) {
        // FFmpeg reports an errno as its negation; AVUNERROR turns a code in that range back into
        // the errno, and other write failures yield none.
        if (transcodeError.kind() == Transcoder::TranscodeError::Kind::writeFailed && transcodeError.code() < 0
            && transcodeError.code() > -4096)
            return AVUNERROR(transcodeError.code());
    } catch (...) {
    }
    return std::nullopt;
}

QString causeOf(const std::exception_ptr &error)
{
    // A device errno takes precedence with deviceWriteCause's wording; the texts below cover
    // failures on the library side and elsewhere.
    if (const auto code = deviceErrno(error))
        return deviceWriteCause(*code);
    try {
        std::rethrow_exception(error);
    } catch (const FileError &fileError) {
        // ENOENT on a read means the library's file is gone.
        if (fileError.errnoValue() == ENOENT)
            return QStringLiteral("the file is missing from the library");
        return QStringLiteral("the file couldn’t be read (%1)").arg(fileError.cause());
    } catch (const Transcoder::TranscodeError &transcodeError) {
        using Kind = Transcoder::TranscodeError::Kind;
        switch (transcodeError.kind()) {
        case Kind::noAudioTrack:
            return QStringLiteral("the file holds no audio");
        case Kind::readFailed:
            return QStringLiteral("the file couldn’t be decoded");
        case Kind::writeFailed:
            return QStringLiteral("the encoder failed");
        case Kind::invalidBitrate:
            return QStringLiteral("the encoders can’t use the profile’s bit rate");
        }
    } catch (const DeviceFiles::ContentMismatch &) {
        return QStringLiteral("the copy read back from the device didn’t match what was written, so it was removed");
    } catch (const MediaLibraries::LoadError &loadError) {
        return loadError.cause();
    } catch (const Error &other) {
        return other.message();
    } catch (const std::exception &other) {
        // Logged because its text is not shown to the user.
        qCWarning(lcSync) << "sync item failed:" << other.what();
        return QStringLiteral("something unexpected went wrong");
    }
    // Reached for exception types not caught above and for a TranscodeError kind the switch does
    // not list.
    return QStringLiteral("an unknown error occurred");
}

std::pair<QString, QString> splitLast(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    // Example: "Music/A/x.mp3" gives "Music/A" and "x.mp3"; "x.mp3" alone gives an empty folder,
    // the root.
    if (slash < 0)
        return {QString(), relative};
    return {relative.left(slash), relative.mid(slash + 1)};
}

} // namespace

DeviceWriteError DeviceWriteError::locked(const QString &verb, const QString &itemName, const QString &lockedName,
                                          bool folder)
{
    DeviceWriteError error(Kind::locked);
    error.m_verb = verb;
    error.m_item = itemName;
    error.m_lockedName = lockedName;
    error.m_lockedFolder = folder;
    return error;
}

QString DeviceWriteError::message() const
{
    if (m_kind == Kind::disconnected)
        return QStringLiteral("The device was disconnected.");
    if (m_kind == Kind::locked) {
        // No locked name means the item itself is locked; a folder name means a folder on the way
        // would not take it.
        if (m_lockedName.isEmpty())
            return QStringLiteral("Couldn’t %1 “%2”: it is locked on the device.").arg(m_verb, m_item);
        if (m_lockedFolder)
            return QStringLiteral("Couldn’t %1 “%2”: the folder “%3” is locked on the device.")
                .arg(m_verb, m_item, m_lockedName);
        return QStringLiteral("Couldn’t %1 “%2”: “%3” is locked on the device.").arg(m_verb, m_item, m_lockedName);
    }
    return m_text;
}

QString deviceWriteCause(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EFBIG:
        return QStringLiteral("the file is too large for the device");
    case EROFS:
        return QStringLiteral("the device is read-only");
    case EINVAL:
    case ENAMETOOLONG:
    case EILSEQ:
        return QStringLiteral("the device refused the name");
    case ELOOP:
        return QStringLiteral("a folder on the device is a link");
    case EXDEV:
        return QStringLiteral("a folder on the device lies on another disk");
    case ENOTDIR:
    case EEXIST:
    case EISDIR:
        return QStringLiteral("something else on the device is in the way");
    case EACCES:
    case EPERM:
        return QStringLiteral("the device refused access");
    case EIO:
        return QStringLiteral("the device could not be written");
    default:
        // qt_error_string supplies the system's own text for any other errno.
        return QStringLiteral("the device reported “%1”").arg(qt_error_string(error));
    }
}

bool isDisconnection(int error)
{
    return error == ENOTCONN || error == ECONNABORTED || error == ENODEV;
}

QString itemFailureText(const QString &verb, const QString &itemName, const std::exception_ptr &error)
{
    // Disconnection is said first; once the device is gone the other causes mean nothing.
    if (const auto code = deviceErrno(error); code && isDisconnection(*code))
        return DeviceWriteError(DeviceWriteError::Kind::disconnected).message();
    // A full disk is said first, as everywhere else; the item is still named.
    if (const auto code = deviceErrno(error); code && (*code == ENOSPC || *code == EDQUOT))
        return QStringLiteral("The disk is full. Couldn’t %1 “%2” to the device.").arg(verb, itemName);
    // For example, a verb "copy", item "Song" and EROFS give "Couldn’t copy “Song”: the device is
    // read-only."
    return QStringLiteral("Couldn’t %1 “%2”: %3.").arg(verb, itemName, causeOf(error));
}

DeviceWriter::DeviceWriter(QString rootPath, std::optional<dev_t> expectedDevice) : m_rootPath(std::move(rootPath))
{
    // O_DIRECTORY refuses a root that is not a folder; the descriptor pins the folder present now,
    // and later opens go through it rather than the path.
    m_root = Fd(::open(QFile::encodeName(m_rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    // A root that cannot be opened, or one on another file system than expectedDevice, counts as
    // disconnected, so another volume mounted at the same path is never written.
    if (m_root.get() < 0 || ::fstat(m_root.get(), &info) != 0 || (expectedDevice && *expectedDevice != info.st_dev))
        throw DeviceWriteError(DeviceWriteError::Kind::disconnected);
    // Kept for checkConnected and for refusing anything on another file system.
    m_device = info.st_dev;
    m_inode = info.st_ino;
}

void DeviceWriter::checkConnected() const
{
    struct stat info {};
    // stat follows the path afresh; after an unplug the path is missing or shows the folder
    // beneath, with another device or inode.
    if (::stat(QFile::encodeName(m_rootPath).constData(), &info) != 0 || info.st_dev != m_device
        || info.st_ino != m_inode)
        throw DeviceWriteError(DeviceWriteError::Kind::disconnected);
}

std::optional<QString> DeviceWriter::relativePath(const QString &path) const
{
    if (!LibraryOrganizer::liesBelow(path, m_rootPath))
        return std::nullopt;
    QString root = m_rootPath;
    // Trailing slashes are trimmed, never the lone "/": root "/media/p/" and path
    // "/media/p/Music/a.mp3" give "/media/p", then "/Music/a.mp3", then "Music/a.mp3".
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    QString relative = path.mid(root.size());
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return relative;
}

Fd DeviceWriter::openFolder(const QString &relative, bool create) const
{
    // A duplicate, so the returned descriptor is the caller's to close while m_root stays open.
    Fd current(::dup(m_root.get()));
    if (current.get() < 0)
        throw FileError(FileError::Kind::createFolderFailed, m_rootPath, errno);
    QString reached = m_rootPath;
    // Empty parts are skipped: "" opens the root itself and "a//b" walks a, then b.
    for (const QString &component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        reached += QLatin1Char('/') + component;
        const QByteArray name = QFile::encodeName(component);
        // Refused outright, so a walk never leaves the root.
        if (name == "." || name == "..")
            throw FileError(FileError::Kind::createFolderFailed, reached, EINVAL);
        const auto open = [&] {
            // O_NOFOLLOW makes a link at any step fail rather than lead out of the device.
            return ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        };
        Fd next(open());
        // Only a missing step is made, and only when create is set; EEXIST from mkdirat means it
        // appeared meanwhile, and it is opened again.
        if (next.get() < 0 && errno == ENOENT && create) {
            if (const int refusal = testRefusal(name))
                throw FileError(FileError::Kind::createFolderFailed, reached, refusal);
            DeviceFiles::DeviceFilesTesting::step("create folder");
            if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                throw FileError(FileError::Kind::createFolderFailed, reached, errno);
            next = Fd(open());
        }
        if (next.get() < 0) {
            int error = errno;
            struct stat info {};
            // When the failing entry is a link, ELOOP is reported whatever errno openat gave, so
            // the message says a folder is a link.
            if (::fstatat(current.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                error = ELOOP;
            throw FileError(FileError::Kind::createFolderFailed, reached, error);
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0)
            throw FileError(FileError::Kind::createFolderFailed, reached, errno);
        // A step on another file system, such as a disk mounted inside the device, fails with
        // EXDEV.
        if (info.st_dev != m_device)
            throw FileError(FileError::Kind::createFolderFailed, reached, EXDEV);
        current = std::move(next);
    }
    return current;
}

bool DeviceWriter::exists(const QString &relative) const
{
    // Any entry counts, a link included, since the last step is not followed; a folder that cannot
    // be reached gives false.
    const auto [folder, name] = splitLast(relative);
    try {
        const Fd parent = openFolder(folder, false);
        struct stat info {};
        return ::fstatat(parent.get(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    } catch (const FileError &) {
        return false;
    }
}

void DeviceWriter::writeWholeFile(const QString &relative, QByteArrayView bytes) const
{
    const auto [folder, name] = splitLast(relative);
    // Creates the folders on the way.
    const Fd parent = openFolder(folder, true);
    // commit is reached only after the bytes were written, synced, size-checked and closed without
    // error; any throw before leaves the part uncommitted.
    DeviceFiles::PartFile part(parent.get(), QFile::encodeName(name));
    Fd out = part.create();
    if (!writeAll(out.get(), bytes.data(), std::size_t(bytes.size())) || ::fsync(out.get()) != 0)
        throw FileError(FileError::Kind::writeFailed, relative, errno);
    struct stat written {};
    if (::fstat(out.get(), &written) != 0)
        throw FileError(FileError::Kind::writeFailed, relative, errno);
    // A short file that no call reported still fails, with EIO.
    if (written.st_size != bytes.size())
        throw FileError(FileError::Kind::writeFailed, relative, EIO);
    // close can report a deferred write error, which fails the write.
    if (const int error = out.close())
        throw FileError(FileError::Kind::writeFailed, relative, error);
    part.commit();
}

std::optional<QByteArray> DeviceWriter::readFile(const QString &relative, qint64 maxBytes) const
{
    const auto [folder, name] = splitLast(relative);
    // Any FileError, a missing folder included, gives nothing.
    try {
        const Fd parent = openFolder(folder, false);
        // O_NONBLOCK keeps the open from hanging on a FIFO; O_NOFOLLOW refuses a link.
        const Fd in(::openat(parent.get(), QFile::encodeName(name).constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return DeviceFiles::readRegularFile(in.get(), maxBytes);
    } catch (const FileError &) {
        return std::nullopt;
    }
}

int DeviceWriter::removeFile(const QString &relative) const
{
    // Returns 0 on success, else an errno; a FileError from the walk becomes its errno instead of
    // propagating.
    const auto [folder, name] = splitLast(relative);
    try {
        const Fd parent = openFolder(folder, false);
        const QByteArray native = QFile::encodeName(name);
        struct stat info {};
        if (::fstatat(parent.get(), native.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        // Only regular files on the root's file system are removed; a folder, link or file on
        // another disk gives EPERM.
        if (!S_ISREG(info.st_mode) || info.st_dev != m_device)
            return EPERM;
        DeviceFiles::DeviceFilesTesting::step("remove");
        return ::unlinkat(parent.get(), native.constData(), 0) == 0 ? 0 : errno;
    } catch (const FileError &error) {
        return error.errnoValue();
    }
}

void DeviceWriter::put(const QString &relative, const QString &verb, const QString &itemName,
                       const std::function<void(int folderFd, const QByteArray &name)> &write) const
{
    // Checked before anything is written, so a device gone since the last item fails as
    // disconnected.
    checkConnected();
    finish(relative, verb, itemName, [&] {
        const auto [folder, name] = splitLast(relative);
        const int parent = putFolder(folder);
        const QByteArray native = QFile::encodeName(name);
        if (const int refusal = testRefusal(native))
            throw FileError(FileError::Kind::moveFailed, relative, refusal);
        // The descriptor stays owned by the folder cache and is valid only until the next
        // putFolder call.
        write(parent, native);
    });
}

void DeviceWriter::finish(const QString &relative, const QString &verb, const QString &itemName,
                          const std::function<void()> &step) const
{
    try {
        step();
    } catch (const DeviceWriteError &) {
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A device that went away fails every write; say that, not the write's errno.
        checkConnected();
        const auto code = deviceErrno(error);
        if (code && isDisconnection(*code))
            throw DeviceWriteError(DeviceWriteError::Kind::disconnected);
        try {
            std::rethrow_exception(error);
        } catch (const DeviceFiles::ContentMismatch &) {
            // A copy that read back differently is reported as not kept, with the item named.
            throw DeviceWriteError(DeviceWriteError::Kind::notKept, itemFailureText(verb, itemName, error));
        } catch (...) {
        }
        const DeviceWriteError nameRefusal(
            DeviceWriteError::Kind::nameRefused,
            QStringLiteral("Couldn’t %1 “%2”: the device refused the name.").arg(verb, itemName));
        // EINVAL, ENAMETOOLONG or EILSEQ: the name itself was refused.
        if (code && refusesName(*code))
            throw nameRefusal;
        // EPERM and EACCES come from a FUSE FAT driver that cannot store one
        // name, a locked file or folder, or a device refusing every write.
        // Only the last stops the work, and only the root can tell it.
        if (code && (*code == EPERM || *code == EACCES) && takesPlainNames(QString()))
            throw refusalOfOneItem(relative, verb, itemName, nameRefusal);
        // Every other failure names the item and its cause.
        throw DeviceWriteError(DeviceWriteError::Kind::itemFailed, itemFailureText(verb, itemName, error));
    }
}

int DeviceWriter::putFolder(const QString &relative) const
{
    // Kept only while the path still leads to that very folder.
    if (m_putFolder && *m_putFolder == relative && m_putFolderFd.get() >= 0) {
        struct stat info {};
        // An empty path means the root, looked up as "."; the entry must still be a folder with
        // the cached device and inode.
        const QByteArray native = QFile::encodeName(relative.isEmpty() ? QStringLiteral(".") : relative);
        if (::fstatat(m_root.get(), native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
            && info.st_dev == m_putFolderDevice && info.st_ino == m_putFolderInode)
            return m_putFolderFd.get();
    }
    // Cleared first, so a throwing openFolder leaves no path paired with a stale descriptor.
    m_putFolder.reset();
    m_putFolderFd = openFolder(relative, true);
    struct stat info {};
    if (::fstat(m_putFolderFd.get(), &info) != 0)
        throw FileError(FileError::Kind::createFolderFailed, m_rootPath + QLatin1Char('/') + relative, errno);
    m_putFolder = relative;
    m_putFolderDevice = info.st_dev;
    m_putFolderInode = info.st_ino;
    // The returned descriptor stays owned by m_putFolderFd.
    return m_putFolderFd.get();
}

DeviceWriteError DeviceWriter::refusalOfOneItem(const QString &relative, const QString &verb,
                                                const QString &itemName, const DeviceWriteError &nameRefusal) const
{
    auto [folder, name] = splitLast(relative);
    // A folder still to be made was refused in the nearest one there is.
    bool reached = true;
    // Example: for "Music/A/B/x.mp3" with only Music present, "Music/A/B" and "Music/A" fail to
    // open and "Music" opens, so reached is false and "Music" is the folder named.
    while (!folder.isEmpty()) {
        try {
            (void)openFolder(folder, false);
            break;
        } catch (const FileError &) {
            reached = false;
            folder = splitLast(folder).first;
        }
    }
    const QString folderName = splitLast(folder).second;
    // A folder that refuses a fresh probe file is itself locked, and named as a folder.
    if (!takesPlainNames(folder))
        return DeviceWriteError::locked(verb, itemName, folderName, true);
    // The folder takes new names: an existing file kept its place, or the new name was refused.
    if (reached && exists(relative))
        return DeviceWriteError::locked(verb, itemName, name);
    // Nothing locked was found, so the name is taken as refused.
    return nameRefusal;
}

bool DeviceWriter::takesPlainNames(const QString &folder) const
{
    Fd parent;
    try {
        parent = openFolder(folder, false);
    } catch (const FileError &) {
        // A folder that cannot be opened takes no names.
        return false;
    }
    // Twelve characters of a new uuid make a clash with an existing file unlikely, and O_EXCL
    // below fails rather than touch one that exists.
    const QByteArray probe =
        QStringLiteral(".zelto-write-probe-%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128).left(12)).toLatin1();
    // The test hook can refuse the probe as it refuses any name.
    if (testRefusal(probe) != 0)
        return false;
    Fd made(::openat(parent.get(), probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0)
        return false;
    // Closed and removed at once; only whether it could be made counts.
    made.close();
    ::unlinkat(parent.get(), probe.constData(), 0);
    return true;
}

} // namespace zelto
