/*
 * Walks a device folder tree depth-first and reports regular files, and optionally hidden regular
 * files, to callbacks. scan trims trailing slashes and opens the start folder. It then hands that
 * folder to walk under the name ".", so every level, the start included, is opened relative to its
 * parent's descriptor and passes the same checks. walk reads a folder's entries in full, sorts
 * them by their raw bytes, then visits them. It recurses into each folder that the enter callback
 * accepts, holding the parent's directory stream open while it does.
 */
#include "sync/DeviceFolderScan.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelto::DeviceFolderScan {

namespace {

void walk(int parentFd, const QByteArray &name, const QString &path, const DeviceFiles::DeviceRoot &root,
          const std::function<bool(const QString &)> &enter, const std::function<void(const QString &)> &onFile,
          const std::function<void(const QString &)> &onHiddenFile)
{
    // O_NOFOLLOW makes a link to a folder fail here, so links are never followed; any open failure
    // just passes the folder over.
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // A folder on another device, such as a mount point under the root, is dropped, keeping the
    // walk on the root's file system.
    if (::fstat(fd, &info) != 0 || info.st_dev != root.device) {
        ::close(fd);
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    struct Entry
    {
        std::string name;
        unsigned char type;
        bool hidden;
    };
    // Entries are gathered before any callback so they can be sorted; the sort is bytewise, so "B"
    // comes before "a".
    std::vector<Entry> entries;
    while (const dirent *entry = ::readdir(dir)) {
        const bool hidden = entry->d_name[0] == '.';
        // Without onHiddenFile, hidden entries are dropped here; hidden folders are never entered
        // either way.
        if (hidden && !onHiddenFile)
            continue;
        if (hidden && (std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == ".."))
            continue;
        entries.push_back({entry->d_name, entry->d_type, hidden});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    for (Entry &entry : entries) {
        unsigned char type = entry.type;
        // Some file systems report no type in readdir; fstatat without following links finds it.
        // An entry gone since the read is skipped, and anything neither regular nor a folder is
        // treated as a link and ignored.
        if (type == DT_UNKNOWN) {
            struct stat entryInfo {};
            if (::fstatat(::dirfd(dir), entry.name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(entryInfo.st_mode) ? DT_REG : S_ISDIR(entryInfo.st_mode) ? DT_DIR : DT_LNK;
        }
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(entry.name.c_str());
        if (entry.hidden) {
            if (type == DT_REG)
                onHiddenFile(entryPath);
        } else if (type == DT_REG) {
            onFile(entryPath);
        } else if (type == DT_DIR && enter(entryPath)) {
            walk(::dirfd(dir), QByteArray(entry.name.c_str()), entryPath, root, enter, onFile, onHiddenFile);
        }
    }
    ::closedir(dir);
}

} // namespace

void scan(const DeviceFiles::DeviceRoot &root, const QString &folder,
          const std::function<bool(const QString &folder)> &enter,
          const std::function<void(const QString &path)> &onFile,
          const std::function<void(const QString &path)> &onHiddenFile)
{
    QString path = folder;
    // "/media/x//" becomes "/media/x"; a lone "/" is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The starting folder itself may be reached through a link (the root as
    // the user named it); nothing below it is.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == root.path ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return;
    walk(fd, QByteArrayLiteral("."), path, root, enter, onFile, onHiddenFile);
    ::close(fd);
}

} // namespace zelto::DeviceFolderScan
