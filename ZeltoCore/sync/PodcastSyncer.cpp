/*
 * Selects each podcast's downloaded episodes newest first, plans one device path per episode file
 * below the podcasts folder, and then syncs them. The sync opens the device root once, checks it
 * is the expected, still-mounted file system, creates the podcast folders, copies missing episodes
 * through DeviceWriter, and then scans the podcasts folder to delete files no planned copy owns
 * and to clear leftover working copies. The `wanted` set filled by the copy loop is what the
 * deletion pass keeps, so copying must come first. A refusal of one item goes to the outcome's
 * `skipped`; any other failure throws, leaving `outcome` as far as it got.
 */
#include "sync/PodcastSyncer.h"

#include "files/LibraryOrganizer.h"
#include "platform/FileError.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceFolderScan.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/DeviceWriter.h"
#include "sync/SyncLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace zelto::PodcastSyncer {

namespace {

// The sort is stable, so episodes with equal publish dates keep their input order.
void newestFirst(QList<Episode> &episodes)
{
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const Episode &a, const Episode &b) { return a.publishDate > b.publishDate; });
}

// A template so one body serves both the QList<Episode> and the RecordList<StoredEpisode>
// overloads; each match is appended as an Episode.
template<typename Episodes>
QList<Episode> downloadedOf(const QUuid &podcastID, const Episodes &episodes)
{
    QList<Episode> result;
    for (const auto &episode : episodes) {
        if (episode.podcastID == podcastID && episode.downloadState == DownloadState::downloaded)
            result.append(episode);
    }
    newestFirst(result);
    return result;
}

} // namespace

QList<Episode> downloadedEpisodes(const QUuid &podcastID, const QList<Episode> &episodes)
{
    return downloadedOf(podcastID, episodes);
}

QList<Episode> downloadedEpisodes(const QUuid &podcastID, const RecordList<StoredEpisode> &episodes)
{
    return downloadedOf(podcastID, episodes);
}

QList<PodcastEpisodes> episodesToSync(const RecordList<Podcast> &podcasts, const RecordList<StoredEpisode> &episodes,
                                      const DeviceProfile &profile)
{
    // One pass over all episodes, grouping downloaded ones by podcast, instead of one filter per
    // podcast.
    QHash<QUuid, QList<Episode>> downloaded;
    for (const StoredEpisode &episode : episodes) {
        if (episode.downloadState == DownloadState::downloaded)
            downloaded[episode.podcastID].append(episode);
    }
    for (QList<Episode> &own : downloaded)
        newestFirst(own);
    QList<PodcastEpisodes> result;
    for (const Podcast &podcast : podcasts) {
        // A podcast with no config entry in the profile is synced; only an entry with enabled
        // false skips it.
        const auto config = profile.podcastConfigs.constFind(podcast.id);
        if (config != profile.podcastConfigs.constEnd() && !config->enabled)
            continue;
        if (const auto found = downloaded.constFind(podcast.id); found != downloaded.constEnd())
            result.append({podcast, *found});
    }
    return result;
}

QString podcastFolderName(const Podcast &podcast)
{
    return LibraryOrganizer::safeComponent(podcast.title, QString());
}

Plan plan(const QList<PodcastEpisodes> &podcasts, const QString &rootPath, const QString &podcastsFolder)
{
    Plan result;
    // For root "/media/X", folder "Podcasts" and podcast "Show", an episode file "ep1.mp3" goes to
    // "/media/X/Podcasts/Show/ep1.mp3"; an empty folder name puts it straight in
    // "/media/X/Podcasts".
    const QString base = rootPath + QLatin1Char('/') + podcastsFolder;
    for (const auto &[podcast, episodes] : podcasts) {
        if (episodes.isEmpty())
            continue;
        const QString name = podcastFolderName(podcast);
        const QString folder = name.isEmpty() ? base : base + QLatin1Char('/') + name;
        // Two podcasts whose titles give the same folder name share one entry.
        if (!result.folders.contains(folder))
            result.folders.append(folder);
        for (const Episode &episode : episodes) {
            if (!episode.localURL)
                continue;
            const QString source = episode.localURL->toLocalFile();
            struct stat info {};
            // Only existence is checked; an episode whose file cannot be stat'ed is left out
            // without a warning.
            if (source.isEmpty() || ::stat(QFile::encodeName(source).constData(), &info) != 0)
                continue;
            const QString destination = folder + QLatin1Char('/')
                + LibraryOrganizer::safeComponent(QFileInfo(source).fileName(), QStringLiteral("Episode"));
            // A destination that would leave the podcasts folder is dropped instead of written.
            if (!LibraryOrganizer::liesBelow(destination, base)) {
                qCWarning(lcSync) << "episode not copied: its name leaves the podcasts folder" << destination;
                continue;
            }
            result.copies.append(Copy{podcast, episode, source, destination});
        }
    }
    return result;
}

QString episodeName(const Copy &copy)
{
    // A person knows an episode by its title and its podcast, not by its file.
    const QString title =
        copy.episode.title.isEmpty() ? QFileInfo(copy.source).fileName() : copy.episode.title;
    // With title "Episode 12" and podcast "The Show" this gives "Episode 12 (The Show)"; with no
    // podcast title, just "Episode 12".
    return copy.podcast.title.isEmpty() ? title : QStringLiteral("%1 (%2)").arg(title, copy.podcast.title);
}

SyncEngine::Outcome sync(const QList<PodcastEpisodes> &podcasts, const QUrl &deviceRoot,
                         const QString &podcastsFolder, std::optional<quint64> rootDevice,
                         SyncEngine::Outcome *done, const std::stop_token &stop)
{
    const auto heedStop = [&stop] {
        if (stop.stop_requested())
            throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::cancelled);
    };
    heedStop();
    SyncEngine::Outcome own;
    // Writing into `*done` when given lets the caller see what was copied even when this function
    // throws.
    SyncEngine::Outcome &outcome = done ? *done : own;
    const QString rootPath = deviceRoot.toLocalFile();
    const auto root = DeviceFiles::openRoot(rootPath);
    // A missing root, or one on another file system than `rootDevice`, counts as a disconnection.
    if (!root || (rootDevice && *rootDevice != quint64(root->device)))
        throw DeviceWriteError(DeviceWriteError::Kind::disconnected);
    // The sync's own guard: a mount folder left by an unmount is no device.
    if (const auto problem = DeviceProfileCheck::connectionProblem(rootPath, quint64(root->device)))
        throw DeviceWriteError(DeviceWriteError::Kind::itemFailed, *problem);
    // The folder name is the profile's; it must name a folder below the root.
    if (podcastsFolder.isEmpty() || !LibraryOrganizer::liesBelow(rootPath + QLatin1Char('/') + podcastsFolder, rootPath)
        || QDir::cleanPath(podcastsFolder) != podcastsFolder)
        throw FileError(FileError::Kind::createFolderFailed, podcastsFolder, EINVAL);
    // Passing the root's device makes the writer fail if its own open lands on a different file
    // system.
    const DeviceWriter device(rootPath, root->device);
    // A refusal of one item, as opposed to one of the whole device (probed at its root).
    const auto refusesOnlyThis = [&device](int error) {
        return (error == EPERM || error == EACCES) && device.takesPlainNames(QString());
    };
    const Plan work = plan(podcasts, rootPath, podcastsFolder);
    QSet<QString> lockedFolders;
    for (const QString &folder : work.folders) {
        const QString relative = device.relativePath(folder).value_or(podcastsFolder);
        device.checkConnected();
        try {
            (void)device.openFolder(relative, true);
        } catch (const FileError &error) {
            // Checked again so a failure caused by a disconnection is reported as one, not as this
            // folder's failure.
            device.checkConnected();
            if (!refusesOnlyThis(error.errnoValue()))
                throw DeviceWriteError(DeviceWriteError::Kind::itemFailed,
                                       itemFailureText(QStringLiteral("create the folder"),
                                                       QFileInfo(folder).fileName(), std::current_exception()));
            // Episodes bound for a locked folder are skipped below by matching their destination's
            // parent path.
            lockedFolders.insert(folder);
            const QString parent = QFileInfo(QFileInfo(folder).path()).fileName();
            outcome.skipped.append(
                DeviceWriteError::locked(QStringLiteral("create the folder"), QFileInfo(folder).fileName(), parent, true)
                    .message());
        }
    }
    QSet<QString> wanted;
    for (const Copy &copy : work.copies) {
        heedStop();
        // On a case-folding device, names differing only in case share a key and so count as one
        // file.
        const QString key = DeviceFiles::pathKey(copy.destination, root->foldsCase);
        // One file a name: an episode listed twice, or two podcasts sharing
        // a folder, is tried (and said) once.
        if (wanted.contains(key))
            continue;
        // Inserted before the locked-folder and exists checks, so files skipped there still count
        // as wanted and are not deleted.
        wanted.insert(key);
        if (lockedFolders.contains(copy.destination.left(copy.destination.lastIndexOf(QLatin1Char('/')))))
            continue;
        const QString relative = *device.relativePath(copy.destination);
        // An existing file is left as it is, without comparing its bytes, and is not counted as
        // added.
        if (device.exists(relative))
            continue;
        try {
            device.put(relative, QStringLiteral("copy"), episodeName(copy),
                       [&](int folderFd, const QByteArray &name) {
                           DeviceFiles::copyFileInto(copy.source, folderFd, name);
                       });
        } catch (const DeviceWriteError &error) {
            // Disconnections and other whole-sync failures propagate; only per-item ones are
            // recorded and passed over.
            if (!error.isOfOneItem())
                throw;
            qCWarning(lcSync) << "device refused an episode:" << copy.destination;
            outcome.skipped.append(error.message());
            continue;
        }
        ++outcome.added;
    }

    heedStop();
    QStringList unwanted;
    // Every file is collected first and deleted afterward, so the scan does not run over a folder
    // being changed.
    DeviceFolderScan::scan(
        *root, rootPath + QLatin1Char('/') + podcastsFolder, [](const QString &) { return true; },
        [&](const QString &path) {
            if (!wanted.contains(DeviceFiles::pathKey(path, root->foldsCase)))
                unwanted.append(path);
        },
        [&](const QString &path) {
            // What an interrupted copy left; one being written now stays.
            if (const auto relative = device.relativePath(path)) {
                // With no slash the file lies in the root: the folder is "" and mid(0) is the
                // whole name.
                const qsizetype slash = relative->lastIndexOf(QLatin1Char('/'));
                // A folder that cannot be opened just leaves its working copy in place.
                try {
                    const DeviceFiles::Fd folder = device.openFolder(slash < 0 ? QString() : relative->left(slash), false);
                    DeviceFiles::removeLeftWorkingCopy(folder.get(), QFile::encodeName(relative->mid(slash + 1)));
                } catch (const FileError &) {
                }
            }
        });
    for (const QString &path : unwanted) {
        device.checkConnected();
        const auto relative = device.relativePath(path);
        const QString name = QFileInfo(path).fileName();
        // A path that does not lie below the root is never removed and is handled as EPERM.
        const int error = relative ? device.removeFile(*relative) : EPERM;
        // ENOENT means the file is already gone, which is what was wanted.
        if (error == 0 || error == ENOENT) {
            ++outcome.removed;
            continue;
        }
        device.checkConnected();
        // A file still there is never counted as removed.
        if (!refusesOnlyThis(error))
            throw DeviceWriteError(
                DeviceWriteError::Kind::itemFailed,
                itemFailureText(QStringLiteral("remove"), name,
                                std::make_exception_ptr(FileError(FileError::Kind::removeFailed, path, error))));
        qCWarning(lcSync) << "device kept an episode file it was asked to remove:" << path << qt_error_string(error);
        // With no locked name given, the message names the file itself as locked.
        outcome.skipped.append(DeviceWriteError::locked(QStringLiteral("remove"), name).message());
    }
    return outcome;
}

} // namespace zelto::PodcastSyncer
