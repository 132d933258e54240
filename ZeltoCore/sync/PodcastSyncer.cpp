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
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace zelto::PodcastSyncer {

QList<Episode> downloadedEpisodes(const QUuid &podcastID, const QList<Episode> &episodes)
{
    QList<Episode> result;
    for (const Episode &episode : episodes) {
        if (episode.podcastID == podcastID && episode.downloadState == DownloadState::downloaded)
            result.append(episode);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Episode &a, const Episode &b) { return a.publishDate > b.publishDate; });
    return result;
}

QString podcastFolderName(const Podcast &podcast)
{
    return LibraryOrganizer::safeComponent(podcast.title, QString());
}

Plan plan(const QList<PodcastEpisodes> &podcasts, const QString &rootPath, const QString &podcastsFolder)
{
    Plan result;
    const QString base = rootPath + QLatin1Char('/') + podcastsFolder;
    for (const auto &[podcast, episodes] : podcasts) {
        if (episodes.isEmpty())
            continue;
        const QString name = podcastFolderName(podcast);
        const QString folder = name.isEmpty() ? base : base + QLatin1Char('/') + name;
        if (!result.folders.contains(folder))
            result.folders.append(folder);
        for (const Episode &episode : episodes) {
            if (!episode.localURL)
                continue;
            const QString source = episode.localURL->toLocalFile();
            struct stat info {};
            if (source.isEmpty() || ::stat(QFile::encodeName(source).constData(), &info) != 0)
                continue;
            const QString destination = folder + QLatin1Char('/')
                + LibraryOrganizer::safeComponent(QFileInfo(source).fileName(), QStringLiteral("Episode"));
            if (!LibraryOrganizer::liesBelow(destination, base)) {
                qCWarning(lcSync) << "episode not copied: its name leaves the podcasts folder" << destination;
                continue;
            }
            result.copies.append(Copy{podcast, episode, source, destination});
        }
    }
    return result;
}

void sync(const QList<PodcastEpisodes> &podcasts, const QUrl &deviceRoot, const QString &podcastsFolder,
          std::optional<quint64> rootDevice)
{
    const QString rootPath = deviceRoot.toLocalFile();
    const auto root = DeviceFiles::openRoot(rootPath);
    if (!root || (rootDevice && *rootDevice != quint64(root->device)))
        throw DeviceWriteError(DeviceWriteError::Kind::disconnected);
    // The sync's own guard: a mount folder left by an unmount is no device.
    if (const auto problem = DeviceProfileCheck::connectionProblem(rootPath, quint64(root->device)))
        throw DeviceWriteError(DeviceWriteError::Kind::itemFailed, *problem);
    // The folder name is the profile's; it must name a folder below the root.
    if (podcastsFolder.isEmpty() || !LibraryOrganizer::liesBelow(rootPath + QLatin1Char('/') + podcastsFolder, rootPath)
        || QDir::cleanPath(podcastsFolder) != podcastsFolder)
        throw FileError(FileError::Kind::createFolderFailed, podcastsFolder, EINVAL);
    const DeviceWriter device(rootPath, root->device);
    const Plan work = plan(podcasts, rootPath, podcastsFolder);
    for (const QString &folder : work.folders) {
        const QString relative = device.relativePath(folder).value_or(podcastsFolder);
        device.checkConnected();
        try {
            (void)device.openFolder(relative, true);
        } catch (const FileError &) {
            device.checkConnected();
            throw DeviceWriteError(DeviceWriteError::Kind::itemFailed,
                                   itemFailureText(QStringLiteral("create the folder"), QFileInfo(folder).fileName(),
                                                   std::current_exception()));
        }
    }
    QSet<QString> wanted;
    for (const Copy &copy : work.copies) {
        wanted.insert(DeviceFiles::pathKey(copy.destination, root->foldsCase));
        const QString relative = *device.relativePath(copy.destination);
        if (device.exists(relative))
            continue;
        device.put(relative, QStringLiteral("copy"), QFileInfo(copy.source).fileName(),
                   [&](int folderFd, const QByteArray &name) {
                       DeviceFiles::copyFileInto(copy.source, folderFd, name);
                   });
    }

    QStringList unwanted;
    DeviceFolderScan::scan(
        *root, rootPath + QLatin1Char('/') + podcastsFolder, [](const QString &) { return true; },
        [&](const QString &path) {
            if (!wanted.contains(DeviceFiles::pathKey(path, root->foldsCase)))
                unwanted.append(path);
        });
    for (const QString &path : unwanted) {
        device.checkConnected();
        const auto relative = device.relativePath(path);
        // A file still there is never counted as removed.
        if (const int error = relative ? device.removeFile(*relative) : EPERM; error != 0 && error != ENOENT) {
            device.checkConnected();
            throw DeviceWriteError(
                DeviceWriteError::Kind::itemFailed,
                itemFailureText(QStringLiteral("remove"), QFileInfo(path).fileName(),
                                std::make_exception_ptr(FileError(FileError::Kind::removeFailed, path, error))));
        }
    }
}

} // namespace zelto::PodcastSyncer
