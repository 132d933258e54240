/*
 * Recognises the hidden working files this program leaves in a folder and removes those untouched
 * for kStaleAfterSeconds. removeStale() opens a folder, and removeStaleIn() lists it through a
 * duplicate descriptor. removeIfStale() checks each dot-name against the exact patterns, then its
 * type and its age against currentDate(), before unlinking it relative to the folder.
 */
#include "platform/StaleTemporaries.h"

#include "Clock.h"
#include "records/LibraryLog.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::StaleTemporaries {

namespace {

double seconds(const struct timespec &time)
{
    // Nanoseconds add as a fraction: 12 s and 500000000 ns give 12.5.
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

} // namespace

namespace {

// The part of `name` between prefix and suffix when it is exactly `length`
// long; empty otherwise.
QByteArrayView generatedPart(const QByteArray &name, QByteArrayView prefix, QByteArrayView suffix, qsizetype length)
{
    // Example: ".zelto-copy-" (12 bytes), 12 digits and ".part" (5 bytes) require a name of
    // exactly 29 bytes.
    if (name.size() != prefix.size() + length + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return {};
    return QByteArrayView(name).sliced(prefix.size(), length);
}

} // namespace

bool isMoveCopyName(const QByteArray &name)
{
    const QByteArrayView uuid = generatedPart(name, ".zelto-move-", ".tmp", 36);
    // 36 is the length of a UUID written with hyphens and without braces. The text must also parse
    // as a non-null UUID.
    return !uuid.isEmpty() && !QUuid::fromString(QLatin1String(uuid)).isNull();
}

bool isDeviceCopyName(const QByteArray &name)
{
    const QByteArrayView digits = generatedPart(name, ".zelto-copy-", ".part", 12);
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        // Only lowercase hexadecimal digits count; an uppercase letter makes the name not ours.
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool isOurTemporaryName(const QByteArray &name)
{
    const auto longerThan = [&name](const char *prefix, const char *suffix) {
        const qsizetype fixed = qsizetype(qstrlen(prefix) + qstrlen(suffix));
        // The name must be strictly longer than prefix plus suffix, so ".zelto-tags-" alone does
        // not match.
        return name.size() > fixed && name.startsWith(prefix) && name.endsWith(suffix);
    };
    return longerThan(".zelto-tags-", "") || isMoveCopyName(name) || longerThan(".zelto-write-", ".tmp") || longerThan(".zelto-download-", ".part")
        || isDeviceCopyName(name);
}

bool removeIfStale(int folderFd, const QByteArray &name)
{
    if (!isOurTemporaryName(name) || name.contains('/'))
        return false;
    struct stat info {};
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The change time too: a move's copy carries its source's old mtime
    // while it is still being written.
    const double touched = std::max(seconds(info.st_mtim), seconds(info.st_ctim)) - kReferenceDateOffset;
    if (currentDate() - touched < kStaleAfterSeconds)
        return false;
    // unlinkat never follows a link, so a name swapped for one meanwhile
    // only loses that link.
    if (::unlinkat(folderFd, name.constData(), 0) != 0) {
        qCWarning(lcLibrary) << "stale working copy could not be removed:" << QFile::decodeName(name)
                                 << qt_error_string(errno);
        return false;
    }
    qCInfo(lcLibrary) << "removed stale working copy" << QFile::decodeName(name);
    return true;
}

int removeStale(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int removed = removeStaleIn(fd);
    ::close(fd);
    return removed;
}

int removeStaleIn(int folderFd)
{
    // The listing uses a duplicate, so closedir() does not close the caller's descriptor.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return 0;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    // The duplicate shares its position with the caller's descriptor.
    ::rewinddir(dir);
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        // Only names starting with a dot are checked, since every one of our patterns begins with
        // one.
        if (entry->d_name[0] == '.' && removeIfStale(folderFd, QByteArray(entry->d_name)))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace zelto::StaleTemporaries
