#include "sync/SyncEngine.h"

#include "Concurrency.h"
#include "files/LibraryOrganizer.h"
#include "platform/FileError.h"
#include "platform/Transcoder.h"
#include "playlists/PlaylistExporter.h"
#include "playlists/SmartRuleEngine.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/DeviceWriter.h"
#include "sync/PoolCall.h"
#include "sync/SyncLog.h"
#include "sync/ZeltoDeviceFile.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent>

#include <cerrno>
#include <exception>
#include <memory>

namespace zelto {

QString SyncEngine::SyncError::message() const
{
    if (m_kind == Kind::profileRefused && !m_reason.isEmpty())
        return m_reason;
    if (m_kind == Kind::alreadySyncing)
        return QStringLiteral("Another sync is running. Try again when it has finished.");
    return QStringLiteral("This device can’t be synced.");
}

SyncEngine &SyncEngine::shared()
{
    static SyncEngine engine;
    return engine;
}

void SyncEngine::admit()
{
    if (m_syncing.exchange(true))
        throw SyncError(SyncError::Kind::alreadySyncing);
}

QCoro::Task<QStringList> SyncEngine::sync(SyncDiff diff, DeviceProfile profile, QList<Playlist> playlists,
                                          QList<SmartPlaylist> smartPlaylists, QList<Track> tracks, QUrl libraryRoot,
                                          ProgressFunction progress)
{
    admit();
    auto skipped = std::make_shared<QStringList>();
    QFuture<std::exception_ptr> future =
        runCatching(userInitiatedPool(), [this, diff, profile, playlists, smartPlaylists, tracks, libraryRoot,
                                          progress, skipped] {
            *skipped = run(diff, profile, playlists, smartPlaylists, tracks, libraryRoot, progress);
        });
    rethrowIfSet(co_await future);
    co_return *skipped;
}

QStringList SyncEngine::syncNow(const SyncDiff &diff, const DeviceProfile &profile,
                                const QList<Playlist> &playlists, const QList<SmartPlaylist> &smartPlaylists,
                                const QList<Track> &tracks, const QUrl &libraryRoot, const ProgressFunction &progress)
{
    admit();
    return run(diff, profile, playlists, smartPlaylists, tracks, libraryRoot, progress);
}

QStringList SyncEngine::run(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
                            const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                            const QUrl &libraryRoot, const ProgressFunction &progress)
{
    struct Release
    {
        std::atomic<bool> &flag;
        ~Release() { flag.store(false); }
    } release{m_syncing};
    using Kind = SyncError::Kind;

    if (diff.refusal)
        throw SyncError(Kind::profileRefused, *diff.refusal);
    // The same guard as the diff's and the profile editor's: a root left
    // behind by an unmount is a folder on the system disk, not the player.
    if (auto problem = DeviceProfileCheck::connectionProblem(profile.rootPath))
        throw SyncError(Kind::profileRefused, *problem);
    if (auto problem = DeviceProfileCheck::problem(profile, libraryRoot.toLocalFile()))
        throw SyncError(Kind::profileRefused, *problem);
    std::optional<DeviceWriter> device;
    try {
        device.emplace(profile.rootPath);
    } catch (const DeviceWriteError &) {
        throw SyncError(Kind::profileRefused,
                        QStringLiteral("The device folder “%1” cannot be read.").arg(profile.rootPath));
    }
    // The folder opened is the listed volume's, not what its path led to a moment before.
    if (auto problem = DeviceProfileCheck::connectionProblem(profile.rootPath, quint64(device->device())))
        throw SyncError(Kind::profileRefused, *problem);
    if (diff.rootDevice && *diff.rootDevice != quint64(device->device()))
        throw SyncError(Kind::profileRefused,
                        QStringLiteral("The device folder “%1” is no longer on the disk it was on when the "
                                       "changes were worked out. Check the device and try again.")
                            .arg(profile.rootPath));
    QList<QString> destinations;
    destinations.reserve(diff.toAdd.size());
    QSet<QString> destinationKeys;
    for (const SyncDiff::AddItem &item : diff.toAdd) {
        const auto relative = device->relativePath(item.destinationURL.toLocalFile());
        if (!relative || (item.needsTranscode && profile.outputFormat == OutputFormat::keepSource))
            throw SyncError(Kind::profileRefused,
                            QStringLiteral("The changes were worked out for other device settings."));
        // Two tracks never go to one name as the device compares names.
        const QString key = DeviceFiles::nameKey(*relative, diff.foldsCase);
        if (destinationKeys.contains(key))
            throw SyncError(Kind::profileRefused,
                            QStringLiteral("The changes were worked out for other device settings."));
        destinationKeys.insert(key);
        destinations.append(*relative);
    }

    try {
        ZeltoDeviceFile::write(profile.id, *device);
    } catch (const FileError &) {
        device->checkConnected();
        throw DeviceWriteError(DeviceWriteError::Kind::itemFailed,
                               itemFailureText(QStringLiteral("write the device marker"),
                                               QLatin1String(ZeltoDeviceFile::fileName), std::current_exception()));
    }

    const qint64 removals = diff.toRemove.size();
    const qint64 total = removals + diff.toAdd.size();
    qint64 done = 0;
    for (const QUrl &url : diff.toRemove) {
        const QString path = url.toLocalFile();
        device->checkConnected();
        const auto relative = device->relativePath(path);
        // A file already gone is no failure; one still there is never counted as removed.
        if (const int error = relative ? device->removeFile(*relative) : EPERM; error != 0 && error != ENOENT) {
            device->checkConnected();
            throw DeviceWriteError(
                DeviceWriteError::Kind::itemFailed,
                itemFailureText(QStringLiteral("remove"), QFileInfo(path).fileName(),
                                std::make_exception_ptr(FileError(FileError::Kind::removeFailed, path, error))));
        }
        progress(Progress{total, ++done, QFileInfo(path).fileName()});
    }
    QStringList skipped;
    for (qsizetype i = 0; i < diff.toAdd.size(); ++i) {
        const SyncDiff::AddItem &item = diff.toAdd[i];
        progress(Progress{total, done++, item.track.title});
        const QString source = item.track.url.toLocalFile();
        const QString itemName = QFileInfo(source).fileName();
        try {
            if (item.needsTranscode) {
                device->put(destinations[i], QStringLiteral("convert"), itemName,
                            [&](int folderFd, const QByteArray &name) {
                                Transcoder::transcodeOnQueue(source, folderFd, name, profile.outputFormat,
                                                             profile.transcodeBitrate);
                            });
            } else {
                device->put(destinations[i], QStringLiteral("copy"), itemName,
                            [&](int folderFd, const QByteArray &name) {
                                DeviceFiles::copyFileInto(source, folderFd, name);
                            });
            }
        } catch (const DeviceWriteError &error) {
            // One name the device will not take must not stop the rest.
            if (error.kind() != DeviceWriteError::Kind::nameRefused)
                throw;
            qCWarning(lcSync) << "device refused a name:" << destinations[i];
            skipped.append(error.message());
        }
    }

    if (profile.syncPlaylists) {
        device->checkConnected();
        // Where each track went, even if the library changed since the diff.
        QHash<QUuid, QUrl> placed;
        for (const SyncDiff::AddItem &item : diff.toAdd)
            placed.insert(item.track.id, item.destinationURL);
        const QStringList failures = exportPlaylists(profile, playlists, smartPlaylists, tracks, libraryRoot, *device,
                                                     diff.foldsCase, placed);
        if (!failures.isEmpty()) {
            device->checkConnected();
            throw DeviceWriteError(DeviceWriteError::Kind::itemFailed, failures.join(QLatin1Char(' ')));
        }
    }
    return skipped;
}

void SyncEngine::exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                 const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                                 const QUrl &libraryRoot)
{
    try {
        const auto root = DeviceFiles::openRoot(profile.rootPath);
        const DeviceWriter device(profile.rootPath);
        for (const QString &failure : exportPlaylists(profile, playlists, smartPlaylists, tracks, libraryRoot, device,
                                                      root && root->foldsCase))
            qCWarning(lcSync) << failure;
    } catch (const DeviceWriteError &) {
        qCWarning(lcSync) << "playlists not written: the device folder cannot be read:" << profile.rootPath;
    }
}

QStringList SyncEngine::exportPlaylists(const DeviceProfile &profile, const QList<Playlist> &playlists,
                                        const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                                        const QUrl &libraryRoot, const DeviceWriter &device, bool foldCase,
                                        const QHash<QUuid, QUrl> &placed)
{
    const QString folder = profile.playlistsFolder.isEmpty()
                               ? profile.rootPath
                               : profile.rootPath + QLatin1Char('/') + profile.playlistsFolder;
    try {
        (void)device.openFolder(profile.playlistsFolder, true);
    } catch (const FileError &) {
        return {itemFailureText(QStringLiteral("create the playlists folder"), profile.playlistsFolder,
                                std::current_exception())};
    }
    const bool everything = profile.syncScope == SyncScope::fullLibrary;
    const QSet<QUuid> chosen(profile.playlistIDs.begin(), profile.playlistIDs.end());
    const QSet<QUuid> chosenSmart(profile.smartPlaylistIDs.begin(), profile.smartPlaylistIDs.end());
    QList<Playlist> toWrite;
    for (const Playlist &playlist : playlists) {
        if (everything || chosen.contains(playlist.id))
            toWrite.append(playlist);
    }
    for (const SmartPlaylist &smart : smartPlaylists) {
        if (!everything && !chosenSmart.contains(smart.id))
            continue;
        Playlist transient{smart.id, smart.name, {}, smart.dateCreated, smart.dateModified};
        for (const Track &track : SmartRuleEngine::tracks(smart, tracks))
            transient.trackIDs.append(track.id);
        toWrite.append(transient);
    }
    if (toWrite.isEmpty())
        return {};

    // The synced tracks where the diff put them (names told apart as the
    // device compares them); any other track where it would go.
    QHash<QUuid, QUrl> locations = placed;
    locations.reserve(tracks.size());
    const QList<Track> selection = SyncDiff::selectedTracks(tracks, playlists, smartPlaylists, profile);
    const QList<QUrl> destinations = SyncDiff::deviceDestinations(selection, profile, libraryRoot, foldCase);
    for (qsizetype i = 0; i < selection.size(); ++i) {
        if (!locations.contains(selection[i].id))
            locations.insert(selection[i].id, destinations[i]);
    }
    for (const Track &track : tracks) {
        if (!locations.contains(track.id))
            locations.insert(track.id, SyncDiff::destinationURL(track, profile, libraryRoot));
    }
    const PlaylistExporter::UrlForTrack locate = [&locations](const Track &track) {
        return locations.value(track.id, track.url);
    };
    const QUrl base = QUrl::fromLocalFile(folder);
    static constexpr int kExtensionBytes = 6;   // ".m3u8"
    QStringList failures;
    for (const Playlist &playlist : toWrite) {
        const QString name =
            LibraryOrganizer::safeComponent(playlist.name, QStringLiteral("Playlist"), kExtensionBytes);
        const QString relative = profile.playlistsFolder.isEmpty()
                                     ? name + QStringLiteral(".m3u8")
                                     : profile.playlistsFolder + QLatin1Char('/') + name + QStringLiteral(".m3u8");
        try {
            device.writeWholeFile(relative, PlaylistExporter::m3uText(playlist, tracks, base, locate).toUtf8());
        } catch (const std::exception &) {
            failures.append(itemFailureText(QStringLiteral("write the playlist"), name + QStringLiteral(".m3u8"),
                                            std::current_exception()));
        }
    }
    return failures;
}

} // namespace zelto
