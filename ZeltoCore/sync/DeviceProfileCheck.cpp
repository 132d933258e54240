/*
 * Decides whether a device profile may be synced and whether its player is connected, answering
 * with a sentence for the first problem found or with nothing. rootProblem, folderProblem and
 * bitrateProblem each test one part of the profile, and problem chains them in order, stopping at
 * the first refusal. The editor's overload adds placementProblem, which needs the listed removable
 * volumes, the mount table and the other stored profiles. Connection tests find the innermost
 * mount holding the root and accept it only when it is a listed removable volume. Paths are
 * compared in canonical form where the folder exists, so links do not hide an overlap.
 */
#include "sync/DeviceProfileCheck.h"

#include "files/LibraryOrganizer.h"
#include "StoreLocations.h"
#include "sync/Transcoder.h"
#include "platform/VolumeMonitor.h"
#include "sync/ZeltoDeviceFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zelto::DeviceProfileCheck {

namespace {

bool hasControlCharacter(const QString &text)
{
    // Code units below 0x20 and DEL (0x7f) count; surrogate halves of characters outside the BMP
    // lie far above, so they never match.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Real path when the folder exists, else its cleaned path.
QString realOrClean(const QString &path)
{
    // canonicalFilePath resolves links and is empty for a path that does not exist, so a missing
    // folder falls back to its lexical form.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool sameOrBelow(const QString &path, const QString &folder)
{
    return path == folder || LibraryOrganizer::liesBelow(path, folder);
}

// Folders of the user's own that a device root must neither be nor contain.
QStringList protectedFolders()
{
    // writableLocation may give an empty string when the location is unknown; rootProblem skips
    // empty entries.
    QStringList folders{QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
    // For each store, the folder holding its location (path() drops the last component), so a root
    // may neither swallow nor sit within it.
    for (int store = 0; store < StoreLocations::storeCount; ++store)
        folders.append(QFileInfo(StoreLocations::storeURL(StoreLocations::Store(store)).toLocalFile()).path());
    return folders;
}

std::optional<QString> folderNameProblem(const QString &label, const QString &name, bool mayBeRoot)
{
    // Empty means the device root itself, allowed only where mayBeRoot is set: music and
    // playlists, not podcasts.
    if (name.isEmpty())
        return mayBeRoot ? std::nullopt
                         : std::optional(QStringLiteral("The %1 folder needs a name.").arg(label));
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("The %1 folder “%2” must lie inside the device folder.").arg(label, name);
    if (hasControlCharacter(name))
        return QStringLiteral("The %1 folder name contains a control character.").arg(label);
    // Split without skipping empties, so "a//b" and a trailing slash are refused: "Music/" splits
    // into "Music" and "", failing on the empty part.
    for (const QString &component : name.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return QStringLiteral("The %1 folder “%2” must be a plain folder path inside the device folder.")
                .arg(label, name);
        // Counted in UTF-8 bytes, not characters, so a name of non-ASCII letters reaches the limit
        // in fewer characters.
        if (component.toUtf8().size() > LibraryOrganizer::kMaxComponentBytes)
            return QStringLiteral("The %1 folder “%2” has a name longer than 255 bytes.").arg(label, name);
    }
    return std::nullopt;
}

// Each existing step of each folder below the root is a real folder.
std::optional<QString> linkProblem(const DeviceProfile &profile)
{
    // A root that is not there has nothing to walk; rootProblem reports it missing.
    if (profile.rootPath.isEmpty() || !QFileInfo(profile.rootPath).isDir())
        return std::nullopt;
    for (const QString &name : {profile.musicFolder, profile.podcastsFolder, profile.playlistsFolder}) {
        QString path = profile.rootPath;
        // Empty parts are skipped here because folderNameProblem already refused them; an empty
        // name, the root itself, walks nothing.
        for (const QString &component : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + component;
            struct stat info {};
            // lstat does not follow a link at the last step, so a link shows as S_ISLNK; the first
            // missing step ends the walk, as nothing below it can exist.
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                break;
            if (S_ISLNK(info.st_mode))
                return QStringLiteral("The folder “%1” on the device is a link; a sync only writes into real "
                                      "folders.").arg(name);
            if (!S_ISDIR(info.st_mode))
                return QStringLiteral("“%1” on the device is a file, not a folder.").arg(name);
        }
    }
    return std::nullopt;
}

bool overlaps(const QString &a, const QString &b)
{
    // Case-folded, so names differing only in case count as one folder: podcasts "music/Podcasts"
    // against music "Music" folds to "music/podcasts" and "music", which starts with "music/", an
    // overlap. The slash keeps "Music2" apart from "Music".
    const QString x = a.toCaseFolded();
    const QString y = b.toCaseFolded();
    return x == y || x.startsWith(y + QLatin1Char('/')) || y.startsWith(x + QLatin1Char('/'));
}

} // namespace

std::optional<QString> rootProblem(const QString &rootPath, const QString &libraryRoot,
                                   std::optional<QList<MountEntry>> mounts)
{
    if (rootPath.isEmpty() || !QDir::isAbsolutePath(rootPath))
        return QStringLiteral("The device folder must be an absolute path.");
    if (hasControlCharacter(rootPath))
        return QStringLiteral("The device folder path contains a control character.");
    // Only the plain spelling passes: "/media/p/" and "/media/./p" clean to "/media/p" and are
    // refused.
    if (QDir::cleanPath(rootPath) != rootPath)
        return QStringLiteral("The device folder path “%1” is not in its plain form.").arg(rootPath);
    const QFileInfo info(rootPath);
    if (!info.exists() || !info.isDir())
        return QStringLiteral("The device folder “%1” does not exist. Connect the device and try again.")
            .arg(rootPath);
    // From here on the root is judged by its canonical path, so a root reached through a link is
    // judged where it really is.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || real == QLatin1String("/"))
        return QStringLiteral("The device folder cannot be the root of the file system.");
    for (const QString &folder : protectedFolders()) {
        if (folder.isEmpty())
            continue;
        // Both directions are refused: with home /home/u, a root /home fails the first test (home
        // lies below it), a root /home/u/player the second.
        const QString own = realOrClean(folder);
        if (sameOrBelow(own, real))
            return QStringLiteral("The device folder “%1” holds your own files (%2).").arg(rootPath, folder);
        if (LibraryOrganizer::liesBelow(real, own))
            return QStringLiteral("The device folder “%1” lies inside your own folder %2.").arg(rootPath, folder);
    }
    if (!libraryRoot.isEmpty()) {
        const QString library = realOrClean(libraryRoot);
        // Equal, inside or containing the library, each direction in one sameOrBelow call.
        if (sameOrBelow(real, library) || sameOrBelow(library, real))
            return QStringLiteral("The device folder “%1” overlaps the library folder.").arg(rootPath);
    }
    // A sync's deletions would reach into whatever is mounted below.
    for (const MountEntry &mount : mounts ? *mounts : currentMounts()) {
        // Each entry of the given table, else of currentMounts(), is tested against the canonical
        // root.
        if (LibraryOrganizer::liesBelow(mount.mountPoint, real))
            return QStringLiteral("The device folder “%1” holds another disk mounted at %2.")
                .arg(rootPath, mount.mountPoint);
    }
    return std::nullopt;
}

std::optional<QString> folderProblem(const DeviceProfile &profile)
{
    // Names are checked before overlaps and links, so linkProblem only walks names that stay below
    // the root.
    if (auto problem = folderNameProblem(QStringLiteral("music"), profile.musicFolder, true))
        return problem;
    if (auto problem = folderNameProblem(QStringLiteral("playlists"), profile.playlistsFolder, true))
        return problem;
    if (auto problem = folderNameProblem(QStringLiteral("podcasts"), profile.podcastsFolder, false))
        return problem;
    // An empty music or playlists folder is the root, which always contains the podcasts folder,
    // so it is left out of the overlap test.
    for (const QString &other : {profile.musicFolder, profile.playlistsFolder}) {
        if (!other.isEmpty() && overlaps(profile.podcastsFolder, other))
            return QStringLiteral("The podcasts folder “%1” must be separate from the folder “%2”.")
                .arg(profile.podcastsFolder, other);
    }
    // The one step that touches the disk, reached only after every textual check passed.
    return linkProblem(profile);
}

std::optional<QString> bitrateProblem(const DeviceProfile &profile)
{
    // keepSource copies files unchanged, so its bit rate is never read and any value passes.
    if (profile.outputFormat == OutputFormat::keepSource || Transcoder::isValidBitrate(profile.transcodeBitrate))
        return std::nullopt;
    return QStringLiteral("The bit rate %1 kbit/s is outside the range %2 to %3 kbit/s.")
        .arg(profile.transcodeBitrate)
        .arg(Transcoder::kMinBitrateKbps)
        .arg(Transcoder::kMaxBitrateKbps);
}

std::optional<QString> problem(const DeviceProfile &profile, const QString &libraryRoot)
{
    // Root first, so the link walk in folderProblem only runs under a root that passed every root
    // check.
    if (auto problem = rootProblem(profile.rootPath, libraryRoot))
        return problem;
    if (auto problem = folderProblem(profile))
        return problem;
    return bitrateProblem(profile);
}

QList<MountEntry> currentMounts()
{
    // Set by tests to serve a fixed table; otherwise the system table is read on every call.
    return mountTableOverride ? mountTableOverride() : readMountTable();
}

std::optional<MountEntry> removableMountOf(const QString &rootPath, const QStringList &removableMounts,
                                           const QList<MountEntry> &mounts)
{
    if (rootPath.isEmpty())
        return std::nullopt;
    // The canonical root is compared with mount points as the table lists them.
    const QString real = realOrClean(rootPath);
    // The innermost mount holding the root decides which disk it is on.
    const MountEntry *enclosing = nullptr;
    for (const MountEntry &mount : mounts) {
        // The longest mount point holding the root wins, and `>=` lets the last of equal length
        // win; for root /media/u/P/Music under "/" and "/media/u/P", "/media/u/P" is chosen.
        if (sameOrBelow(real, mount.mountPoint)
            && (!enclosing || mount.mountPoint.size() >= enclosing->mountPoint.size()))
            enclosing = &mount;
    }
    // A root whose innermost mount is "/" sits on the system disk, such as a mount folder left
    // behind after unplugging, and is no device.
    if (!enclosing || enclosing->mountPoint == QLatin1String("/"))
        return std::nullopt;
    for (const QString &mount : removableMounts) {
        // Listed mount points are canonicalized first, so one listed through a link still matches.
        if (!mount.isEmpty() && realOrClean(mount) == enclosing->mountPoint)
            return *enclosing;
    }
    return std::nullopt;
}

bool isConnected(const QString &rootPath, const QStringList &removableMounts)
{
    // isDir first, so a root that is gone is reported unconnected without reading the mount table.
    return !rootPath.isEmpty() && QFileInfo(rootPath).isDir()
           && removableMountOf(rootPath, removableMounts, currentMounts()).has_value();
}

std::optional<QString> connectionProblem(const QString &rootPath, std::optional<quint64> rootDevice)
{
    const QString notConnected = QStringLiteral("The device isn’t connected.");
    if (rootPath.isEmpty() || !QFileInfo(rootPath).isDir())
        return notConnected;
    // The volumes VolumeMonitor lists now and the live mount table, not the editor's snapshot.
    const auto mount = removableMountOf(rootPath, VolumeMonitor::listedMountPoints(), currentMounts());
    if (!mount)
        return notConnected;
    // makedev joins the mount's major and minor numbers into the number stat reports as st_dev;
    // another volume mounted at the same path has another number and fails.
    if (rootDevice && *rootDevice != quint64(makedev(mount->major, mount->minor)))
        return notConnected;
    return std::nullopt;
}

std::optional<QString> placementProblem(const DeviceProfile &profile, const Surroundings &surroundings)
{
    const QString real = realOrClean(profile.rootPath);
    if (!removableMountOf(profile.rootPath, surroundings.removableMounts, surroundings.mounts))
        return QStringLiteral("The device folder “%1” is not on a connected removable device.").arg(profile.rootPath);
    for (const DeviceProfile &other : surroundings.profiles) {
        // The edited profile itself, known by its id, and profiles without a root are skipped.
        if (other.id == profile.id || other.rootPath.isEmpty())
            continue;
        const QString theirs = realOrClean(other.rootPath);
        if (sameOrBelow(real, theirs) || sameOrBelow(theirs, real))
            return QStringLiteral("The device folder “%1” overlaps the folder of “%2”.").arg(profile.rootPath, other.name);
    }
    // No marker, a marker with this profile's id, or one naming no stored profile all pass; only a
    // marker naming another stored profile refuses.
    if (const auto marker = ZeltoDeviceFile::read(QUrl::fromLocalFile(profile.rootPath));
        marker && marker->id != profile.id) {
        for (const DeviceProfile &other : surroundings.profiles) {
            if (other.id == marker->id)
                return QStringLiteral("The device folder “%1” belongs to “%2”.").arg(profile.rootPath, other.name);
        }
    }
    return std::nullopt;
}

std::optional<QString> problem(const DeviceProfile &profile, const QString &libraryRoot,
                               const Surroundings &surroundings)
{
    // The editor's mount table is used so the whole check sees one view of the mounts; placement
    // comes before folders, so a root on the wrong disk is refused before its folders are walked.
    if (auto problem = rootProblem(profile.rootPath, libraryRoot, surroundings.mounts))
        return problem;
    if (auto problem = placementProblem(profile, surroundings))
        return problem;
    if (auto problem = folderProblem(profile))
        return problem;
    return bitrateProblem(profile);
}

} // namespace zelto::DeviceProfileCheck
