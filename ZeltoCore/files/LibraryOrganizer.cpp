#include "files/LibraryOrganizer.h"

#include "Clock.h"
#include "platform/PathLock.h"
#include "records/LibraryLog.h"
#include "records/TrackSignature.h"
#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/FileMode.h"
#include "platform/StaleTemporaries.h"
#include "tags/TagReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::LibraryOrganizer {

namespace {

bool isReplaced(char32_t c)
{
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        // C0, DEL and C1 controls: NUL cannot be in a path at all, the rest
        // make names that break terminals and playlists.
        return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

// Embedding, override and isolate controls make a name show other than it is:
// "evil<U+202E>3pm.exe" shows as "evilexe.mp3".
bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString trimSpacesAndDots(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto trimmed = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
    while (begin < end && trimmed(text[begin]))
        ++begin;
    while (end > begin && trimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString formatNumber(qint64 n)
{
    return QString::asprintf("%02lld", static_cast<long long>(n));
}

} // namespace

QString OrganizerError::message() const
{
    switch (m_kind) {
    case Kind::sourceNotFound:
        return QStringLiteral("The file is no longer in the library folder.");
    case Kind::destinationExists:
        return QStringLiteral("Another file already has this track’s name in the library folder.");
    case Kind::outsideRoot:
        return QStringLiteral("The track’s tags would place it outside the library folder, so it stays where it is.");
    }
    return {};
}

QString sanitize(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (isBidiControl(c))
            continue;
        out += isReplaced(c) ? QString(QLatin1Char('-')) : QString::fromUcs4(&c, 1);
    }
    return trimSpacesAndDots(out);
}

QString truncateUtf8(const QString &text, int maxBytes)
{
    if (maxBytes <= 0)
        return {};
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString out;
    int bytes = 0;
    for (char32_t c : text.toUcs4()) {
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString safeComponent(const QString &text, const QString &fallback, int reservedBytes)
{
    // Composed, so "Café" typed either way names one folder.
    const auto clean = [reservedBytes](const QString &t) {
        return trimSpacesAndDots(
            truncateUtf8(sanitize(t.normalized(QString::NormalizationForm_C)), kMaxComponentBytes - reservedBytes));
    };
    QString name = clean(text);
    if (name.isEmpty())
        name = clean(fallback);
    return name;
}

bool liesBelow(const QString &path, const QString &root)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    return cleanPath.startsWith(prefix) && cleanPath.size() > prefix.size();
}

QUrl destinationURL(const Track &track, const QUrl &root)
{
    const QString rootPath = root.toLocalFile();
    const QFileInfo current(track.url.toLocalFile());
    const QString extension = current.suffix();
    const QString ownName = current.completeBaseName();

    const QString artist = safeComponent(track.artist, QStringLiteral("Unknown Artist"));
    const QString album = safeComponent(track.album, QStringLiteral("Unknown Album"));

    QString prefix;
    if (track.trackNumber) {
        if (track.discNumber && *track.discNumber >= 2)
            prefix = QString::number(*track.discNumber) + QLatin1Char('-');
        prefix += formatNumber(*track.trackNumber) + QLatin1Char(' ');
    }
    const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    const int reserved = int(prefix.toUtf8().size() + dotExtension.toUtf8().size());
    // An empty title, or one that sanitises to nothing, keeps the file's own
    // name, less the number prefix an earlier run gave it, so that
    // organising again finds the file already in place.
    const QString ownTitle = !prefix.isEmpty() && ownName.startsWith(prefix) ? ownName.mid(prefix.size()) : ownName;
    const QString title = safeComponent(track.title.isEmpty() ? ownTitle : track.title,
                                        safeComponent(ownTitle, QStringLiteral("Untitled"), reserved), reserved);
    const QString fileName = prefix + title + dotExtension;

    const QString path = rootPath + QLatin1Char('/') + artist + QLatin1Char('/') + album + QLatin1Char('/') + fileName;
    if (!liesBelow(path, rootPath))
        throw OrganizerError(OrganizerError::Kind::outsideRoot);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

namespace {

// rename() that never replaces an existing name. Returns 0 or an errno.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST || errno == EXDEV)
        return errno;
    // No hard links either (FAT): test, then rename.
    struct stat info {};
    if (::lstat(to.constData(), &info) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int renameInto(const QByteArray &from, const QByteArray &to, bool overwrite)
{
    if (overwrite)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    return renameNoReplace(from, to);
}

// The names of the working copies being written or placed now. Each name
// holds a new UUID, so the name alone tells ours apart in any folder; one
// that is not here was left by a run that ended (one instance runs at a time).
std::mutex g_copiesMutex;
QSet<QByteArray> &copiesInFlight()
{
    static QSet<QByteArray> names;
    return names;
}

// A working copy's name in `folder`, known to be in flight from before its
// file exists until after it has been renamed into place or removed.
class HiddenCopy
{
public:
    explicit HiddenCopy(const QString &folder, const QString &name = {})
        : m_name(QFile::encodeName(name.isEmpty() ? newMoveCopyName() : name)),
          m_path(QFile::encodeName(QDir(folder).filePath(QFile::decodeName(m_name))))
    {
        const std::lock_guard lock(g_copiesMutex);
        copiesInFlight().insert(m_name);
    }
    ~HiddenCopy()
    {
        const std::lock_guard lock(g_copiesMutex);
        copiesInFlight().remove(m_name);
    }
    HiddenCopy(const HiddenCopy &) = delete;
    HiddenCopy &operator=(const HiddenCopy &) = delete;

    [[nodiscard]] const QByteArray &path() const { return m_path; }

private:
    QByteArray m_name;
    QByteArray m_path;
};

// A complete, synced copy of `from` at the hidden path `temp`. Keeps the
// source's times; a moved file keeps its permissions too, while a copy is a
// new file and gets the usual ones.
enum class CopyMode { move, copy };
void copyToHiddenFile(const QByteArray &from, const QByteArray &temp, CopyMode purpose)
{
    const QString hidden = QFile::decodeName(temp);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        throw FileError(FileError::Kind::readFailed, QFile::decodeName(from), errno);
    struct stat source {};
    if (::fstat(in, &source) != 0) {
        const int error = errno;
        ::close(in);
        throw FileError(FileError::Kind::readFailed, QFile::decodeName(from), error);
    }
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throw FileError(FileError::Kind::writeFailed, hidden, error);
    }
    const auto fail = [&](FileError::Kind kind, int error) {
        ::close(in);
        ::close(out);
        ::unlink(temp.constData());
        throw FileError(kind, hidden, error);
    };
    if (const CopyOutcome outcome = copyBytes(in, out); outcome.error != 0)
        fail(outcome.readFailed ? FileError::Kind::readFailed : FileError::Kind::writeFailed, outcome.error);
    ::fchmod(out, purpose == CopyMode::move ? source.st_mode & 07777 : newFileMode());
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0)
        fail(FileError::Kind::writeFailed, errno);
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw FileError(FileError::Kind::writeFailed, hidden, error);
    }
}

// The path with every link resolved: the deepest part that exists now made
// canonical, the rest (folders still to be made) appended. Empty when a
// dangling link is in the way.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo(existing).isSymLink() && !QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.path() == existing)
            return {};
        rest = QLatin1Char('/') + info.fileName() + rest;
        existing = info.path();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    return real.isEmpty() ? QString() : QDir::cleanPath(real + rest);
}

// Whether the folder at `path` lies inside the real root, links resolved: a
// link under the root to a folder elsewhere does not.
bool resolvesInsideRoot(const QString &path, const QString &root)
{
    const QString realRoot = resolvedPath(root);
    const QString real = resolvedPath(path);
    return !realRoot.isEmpty() && !real.isEmpty() && (real == realRoot || liesBelow(real, realRoot));
}

// The name the tag writer locks a file by: its canonical path, or the
// cleaned absolute one while there is nothing at the path.
QString lockKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

QString newMoveCopyName()
{
    return QStringLiteral(".zelto-move-%1.tmp").arg(newUuid().toString(QUuid::WithoutBraces));
}

void moveFile(const QString &fromPath, const QString &toPath, bool overwrite, const QString &workingCopyName)
{
    const QByteArray from = QFile::encodeName(fromPath);
    const QByteArray to = QFile::encodeName(toPath);
    int error = renameInto(from, to, overwrite);
    if (error == EXDEV) {
        // The source stays until the complete copy has its real name.
        const HiddenCopy copy(QFileInfo(toPath).path(), workingCopyName);
        const QByteArray &temp = copy.path();
        copyToHiddenFile(from, temp, CopyMode::move);
        error = renameInto(temp, to, overwrite);
        if (error != 0) {
            ::unlink(temp.constData());
        } else if (::unlink(from.constData()) != 0) {
            // The file is in place; a source that cannot go is left behind.
            qCWarning(lcLibrary) << "moved file could not be removed from its old place:" << fromPath
                                 << qt_error_string(errno);
        }
    }
    if (error == EEXIST && !overwrite)
        throw OrganizerError(OrganizerError::Kind::destinationExists);
    if (error != 0)
        throw FileError(FileError::Kind::moveFailed, toPath, error);
}

void copyFile(const QString &fromPath, const QString &toPath)
{
    const QByteArray to = QFile::encodeName(toPath);
    const HiddenCopy copy(QFileInfo(toPath).path());
    const QByteArray &temp = copy.path();
    copyToHiddenFile(QFile::encodeName(fromPath), temp, CopyMode::copy);
    const int error = renameNoReplace(temp, to);
    if (error == 0)
        return;
    ::unlink(temp.constData());
    if (error == EEXIST)
        throw OrganizerError(OrganizerError::Kind::destinationExists);
    throw FileError(FileError::Kind::moveFailed, toPath, error);
}

int removeLeftoverMoveCopies(const QString &folder, const QStringList &names)
{
    if (names.isEmpty())
        return 0;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int removed = 0;
    for (const QString &text : names) {
        const QByteArray name = QFile::encodeName(text);
        if (!StaleTemporaries::isMoveCopyName(name))
            continue;
        // Checked and removed under the lock, so a copy starting meanwhile is never taken.
        const std::lock_guard lock(g_copiesMutex);
        struct stat info {};
        if (copiesInFlight().contains(name) || ::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(fd, name.constData(), 0) == 0) {
            ++removed;
            qCInfo(lcLibrary) << "removed the working copy of an interrupted move" << text;
        }
    }
    ::close(fd);
    return removed;
}

namespace {

// Both paths locked in one order, as a tag write locks its file.
class PathPairLock
{
public:
    PathPairLock(const QString &a, const QString &b)
    {
        QString keys[2] = {lockKey(a), lockKey(b)};
        if (keys[1] < keys[0])
            std::swap(keys[0], keys[1]);
        m_first.emplace(keys[0]);
        if (keys[1] != keys[0])
            m_second.emplace(keys[1]);
    }

private:
    std::optional<PathLock> m_first;
    std::optional<PathLock> m_second;
};

// What lstat() says of the regular file to place; sourceNotFound for
// anything else.
struct stat regularSource(const QString &path)
{
    struct stat source {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &source) != 0 || !S_ISREG(source.st_mode))
        throw OrganizerError(OrganizerError::Kind::sourceNotFound);
    return source;
}

// The folders of `folder` that do not exist yet, deepest first.
QStringList missingFolders(const QString &folder)
{
    QStringList missing;
    for (QString at = QDir::cleanPath(folder); !QFileInfo::exists(at);) {
        missing.append(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    return missing;
}

// The destination's folder, made when missing, checked to lie inside the
// real root before and after (a link made meanwhile counts too). Returns
// the folders it made, deepest first.
QStringList prepareFolder(const QString &destinationPath, const QUrl &root)
{
    const QString folder = QFileInfo(destinationPath).path();
    if (!resolvesInsideRoot(folder, root.toLocalFile()))
        throw OrganizerError(OrganizerError::Kind::outsideRoot);
    const QStringList made = missingFolders(folder);
    createFolder(folder);
    if (!resolvesInsideRoot(folder, root.toLocalFile()))
        throw OrganizerError(OrganizerError::Kind::outsideRoot);
    StaleTemporaries::removeStale(folder);
    return made;
}

// Runs `place`; when it fails, the folders made for it go again while empty.
template<typename F>
void placeInto(const QStringList &madeFolders, F &&place)
{
    try {
        std::forward<F>(place)();
    } catch (...) {
        for (const QString &folder : madeFolders) {
            if (::rmdir(QFile::encodeName(folder).constData()) != 0)
                break;
        }
        throw;
    }
}

// A regular file at `path` whose tags give the track's signature: the track's
// own file, put there by a move whose new place was never recorded.
bool holdsTrack(const QString &path, const Track &track)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const auto read = TagReader::read(QUrl::fromLocalFile(path), TagReader::Picture::skip);
    if (!read)
        return false;
    const TrackSignature found(read->artist, read->album, read->title.isEmpty() ? track.title : read->title,
                               read->duration);
    return TrackSignature(track).matches(found, 2.0);
}

} // namespace

void placeFile(const QString &sourcePath, const QUrl &destination, const QUrl &root, bool copy)
{
    const QString destinationPath = destination.toLocalFile();
    if (!liesBelow(destinationPath, root.toLocalFile()))
        throw OrganizerError(OrganizerError::Kind::outsideRoot);
    const PathPairLock lock(sourcePath, destinationPath);

    regularSource(sourcePath);
    struct stat occupant {};
    if (::lstat(QFile::encodeName(destinationPath).constData(), &occupant) == 0)
        throw OrganizerError(OrganizerError::Kind::destinationExists);

    placeInto(prepareFolder(destinationPath, root), [&] {
        if (copy)
            copyFile(sourcePath, destinationPath);
        else
            moveFile(sourcePath, destinationPath, false);
    });
}

namespace {

// Whether the two open files hold the same bytes.
bool sameBytes(int a, int b, off_t size)
{
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    for (off_t offset = 0; offset < size;) {
        const size_t want = size_t(std::min<off_t>(off_t(kChunk), size - offset));
        const ssize_t gotLeft = ::pread(a, left.data(), want, offset);
        const ssize_t gotRight = ::pread(b, right.data(), want, offset);
        if (gotLeft <= 0 || gotLeft != gotRight || std::memcmp(left.data(), right.data(), size_t(gotLeft)) != 0)
            return false;
        offset += gotLeft;
    }
    return true;
}

} // namespace

namespace {

// Both ends of an interrupted move, opened without following links, as
// regular files; `open()` is false when either is missing or not one.
struct MoveEnds
{
    int in = -1;
    int out = -1;
    struct stat source {};
    struct stat copy {};

    bool open(const QByteArray &from, const QByteArray &to)
    {
        in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        out = in < 0 ? -1 : ::open(to.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        return out >= 0 && ::fstat(in, &source) == 0 && ::fstat(out, &copy) == 0 && S_ISREG(source.st_mode)
            && S_ISREG(copy.st_mode);
    }
    [[nodiscard]] bool sameFile() const { return source.st_dev == copy.st_dev && source.st_ino == copy.st_ino; }
    ~MoveEnds()
    {
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
    }
};

// The name still leads to the file that was compared: either may have been
// replaced meanwhile.
bool stillNames(const QByteArray &name, const struct stat &compared)
{
    struct stat named {};
    return ::lstat(name.constData(), &named) == 0 && named.st_dev == compared.st_dev
        && named.st_ino == compared.st_ino;
}

} // namespace

bool finishInterruptedMove(const QString &fromPath, const QString &toPath)
{
    const PathPairLock lock(fromPath, toPath);
    const QByteArray from = QFile::encodeName(fromPath);
    const QByteArray to = QFile::encodeName(toPath);
    struct stat source {};
    struct stat copy {};
    {
        MoveEnds ends;
        if (!ends.open(from, to))
            return false;
        const bool equal = ends.sameFile()
            || (ends.source.st_size == ends.copy.st_size && sameBytes(ends.in, ends.out, ends.source.st_size));
        if (!equal)
            return false;
        source = ends.source;
        copy = ends.copy;
    }
    if (!stillNames(from, source) || !stillNames(to, copy))
        return false;
    if (::unlink(from.constData()) != 0) {
        qCWarning(lcLibrary) << "moved file could not be removed from its old place:" << fromPath
                             << qt_error_string(errno);
        return false;
    }
    qCInfo(lcLibrary) << "finished an interrupted move to" << toPath;
    return true;
}

bool removeCutShortCopy(const QString &fromPath, const QString &toPath)
{
    const PathPairLock lock(fromPath, toPath);
    const QByteArray from = QFile::encodeName(fromPath);
    const QByteArray to = QFile::encodeName(toPath);
    struct stat copy {};
    {
        MoveEnds ends;
        // Shorter than the source and its bytes the source's first ones: what a
        // copy of it cut short holds, and no other file.
        if (!ends.open(from, to) || ends.sameFile() || ends.copy.st_size >= ends.source.st_size
            || !sameBytes(ends.in, ends.out, ends.copy.st_size))
            return false;
        copy = ends.copy;
    }
    if (!stillNames(to, copy) || ::unlink(to.constData()) != 0)
        return false;
    qCInfo(lcLibrary) << "removed a copy an interrupted move left cut short at" << toPath;
    return true;
}

Track organize(const Track &track, const QUrl &root, bool overwrite)
{
    return organize(track, root, overwrite, {});
}

Track organize(const Track &track, const QUrl &root, bool overwrite, const BeforeMove &beforeMove)
{
    const QUrl destination = destinationURL(track, root);
    if (destination == track.url)
        return track;

    const QString sourcePath = track.url.toLocalFile();
    const QString destinationPath = destination.toLocalFile();
    // A tag write renames its rewritten copy over the file it started from:
    // moving either file meanwhile would bring the old one back at its old
    // place, or bury the moved one. Both paths are taken in one order.
    const PathPairLock lock(sourcePath, destinationPath);

    struct stat source {};
    try {
        source = regularSource(sourcePath);
    } catch (const OrganizerError &) {
        // Moved by a run that ended before it could record the new place.
        if (!holdsTrack(destinationPath, track))
            throw;
        Track adopted = track;
        adopted.url = destination;
        return adopted;
    }

    struct stat occupant {};
    if (::lstat(QFile::encodeName(destinationPath).constData(), &occupant) == 0) {
        // The destination names the source itself (a case-insensitive
        // volume, or a hard link): there is nothing to move, and replacing
        // it would delete the only copy.
        if (occupant.st_dev == source.st_dev && occupant.st_ino == source.st_ino)
            return track;
        if (!overwrite)
            throw OrganizerError(OrganizerError::Kind::destinationExists);
    }

    placeInto(prepareFolder(destinationPath, root), [&] {
        const QString workingCopy = newMoveCopyName();
        if (beforeMove)
            beforeMove(destination, workingCopy);
        moveFile(sourcePath, destinationPath, overwrite, workingCopy);
    });

    Track moved = track;
    moved.url = destination;
    return moved;
}

} // namespace zelto::LibraryOrganizer
