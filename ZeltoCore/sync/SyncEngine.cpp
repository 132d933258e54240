#include "sync/SyncEngine.h"

#include "Concurrency.h"
#include "files/LibraryOrganizer.h"
#include "platform/FileError.h"
#include "sync/Transcoder.h"
#include "playlists/PlaylistExporter.h"
#include "playlists/SmartRuleEngine.h"
#include "sync/DeviceCopies.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/DeviceWriter.h"
#include "sync/PoolCall.h"
#include "sync/SyncLog.h"
#include "sync/ZeltoDeviceFile.h"
#include "platform/StaleTemporaries.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent>

#include <cerrno>
#include <exception>
#include <future>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelto {

QString SyncEngine::SyncError::message() const
{
    if (m_kind == Kind::profileRefused && !m_reason.isEmpty())
        return m_reason;
    if (m_kind == Kind::alreadySyncing)
        return QStringLiteral("Another sync is running. Try again when it has finished.");
    if (m_kind == Kind::cancelled)
        return QStringLiteral("The sync was stopped. What was copied before it stays on the device.");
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

template<typename Playlists, typename SmartPlaylists, typename Tracks>
QCoro::Task<SyncEngine::Outcome> SyncEngine::start(SyncDiff diff, DeviceProfile profile, Playlists playlists,
                                                   SmartPlaylists smartPlaylists, Tracks tracks, QUrl libraryRoot,
                                                   ProgressFunction progress, std::shared_ptr<Outcome> done,
                                                   std::stop_token stop)
{
    admit();
    if (!done)
        done = std::make_shared<Outcome>();
    // Moved into the task, not copied: the task is destroyed on the worker
    // thread, and with it the last hold on what it was given.
    QFuture<std::exception_ptr> future = runCatching(
        userInitiatedPool(),
        [this, diff = std::move(diff), profile = std::move(profile), playlists = std::move(playlists),
         smartPlaylists = std::move(smartPlaylists), tracks = std::move(tracks), libraryRoot = std::move(libraryRoot),
         progress = std::move(progress), done, stop = std::move(stop)] {
            // A snapshot becomes a list here; only the playlist files need the tracks.
            run(diff, profile, QList<Playlist>(playlists), QList<SmartPlaylist>(smartPlaylists),
                profile.syncPlaylists ? QList<Track>(tracks) : QList<Track>(), libraryRoot, progress, *done, stop);
        });
    rethrowIfSet(co_await future);
    // A copy: co_return moves from what it is given, and `done` must keep it.
    co_return Outcome(*done);
}

QCoro::Task<SyncEngine::Outcome> SyncEngine::sync(SyncDiff diff, DeviceProfile profile, QList<Playlist> playlists,
                                                  QList<SmartPlaylist> smartPlaylists, QList<Track> tracks,
                                                  QUrl libraryRoot, ProgressFunction progress,
                                                  std::shared_ptr<Outcome> done, std::stop_token stop)
{
    return start(std::move(diff), std::move(profile), std::move(playlists), std::move(smartPlaylists),
                 std::move(tracks), std::move(libraryRoot), std::move(progress), std::move(done), std::move(stop));
}

QCoro::Task<SyncEngine::Outcome> SyncEngine::sync(SyncDiff diff, DeviceProfile profile,
                                                  RecordList<Playlist> playlists,
                                                  RecordList<SmartPlaylist> smartPlaylists, RecordList<Track> tracks,
                                                  QUrl libraryRoot, ProgressFunction progress,
                                                  std::shared_ptr<Outcome> done, std::stop_token stop)
{
    return start(std::move(diff), std::move(profile), std::move(playlists), std::move(smartPlaylists),
                 std::move(tracks), std::move(libraryRoot), std::move(progress), std::move(done), std::move(stop));
}

SyncEngine::Outcome SyncEngine::syncNow(const SyncDiff &diff, const DeviceProfile &profile,
                                        const QList<Playlist> &playlists, const QList<SmartPlaylist> &smartPlaylists,
                                        const QList<Track> &tracks, const QUrl &libraryRoot,
                                        const ProgressFunction &progress, Outcome *done, std::stop_token stop)
{
    admit();
    Outcome own;
    Outcome &outcome = done ? *done : own;
    run(diff, profile, playlists, smartPlaylists, tracks, libraryRoot, progress, outcome, stop);
    return outcome;
}

namespace {

// How often, in ms, a long run of additions writes the list of copies.
constexpr qint64 kListInterval = 10'000;
// The most copies, and bytes of them kept to compare with, made durable
// together; a group is written while the one before it is proved.
constexpr qsizetype kGroupFiles = 32;
constexpr qint64 kGroupBytes = qint64(32) << 20;

// The library file's state before it is read for the device.
std::optional<struct stat> sourceStatus(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

} // namespace

void SyncEngine::run(const SyncDiff &diff, const DeviceProfile &profile, const QList<Playlist> &playlists,
                     const QList<SmartPlaylist> &smartPlaylists, const QList<Track> &tracks,
                     const QUrl &libraryRoot, const ProgressFunction &progress, Outcome &done,
                     const std::stop_token &stop)
{
    struct Release
    {
        std::atomic<bool> &flag;
        ~Release()
        {
            DeviceFiles::releaseSpareMemory();
            flag.store(false);
        }
    } release{m_syncing};
    using Kind = SyncError::Kind;
    const auto heedStop = [&stop] {
        if (stop.stop_requested())
            throw SyncError(Kind::cancelled);
    };
    heedStop();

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

    // The device's list follows every change made. Before anything on the
    // device changes, it stops vouching for the names this sync removes or
    // writes, and names those it writes as being written; each comes back
    // as its file is seen written. A list that cannot be written stops the
    // sync here, whatever is in its way: without it the next sync could not
    // tell a finished copy from an interrupted one.
    DeviceCopies copies = diff.copies;
    copies.writing.clear();
    bool copiesChanged = diff.copiesChanged;
    const auto listFailure = [&](const std::exception_ptr &error) {
        const QString verb = QStringLiteral("write the list of copies");
        const QString name = QLatin1String(DeviceCopies::fileName);
        std::optional<int> code;
        try {
            std::rethrow_exception(error);
        } catch (const FileError &fileError) {
            code = fileError.errnoValue();
        } catch (...) {
        }
        if (code && (*code == EPERM || *code == EACCES) && device->takesPlainNames(QString()))
            return DeviceWriteError::locked(verb, name).message();
        return itemFailureText(verb, name, error);
    };
    const auto writeCopiesOrFail = [&](const QString &more) {
        if (!copiesChanged)
            return;
        device->checkConnected();
        try {
            copies.write(*device);
        } catch (const FileError &) {
            copiesChanged = false;
            device->checkConnected();
            throw DeviceWriteError(DeviceWriteError::Kind::itemFailed, listFailure(std::current_exception()) + more);
        }
        copiesChanged = false;
    };
    // A listed device vouches for no name it has no entry for, so names
    // that are all new (a name the device refused last time among them)
    // need no list written first: a sync with nothing else to do writes
    // nothing.
    bool vouchedTouched = false;
    for (const QUrl &url : diff.toRemove) {
        const auto relative = device->relativePath(url.toLocalFile());
        const QString key = DeviceFiles::pathKey(url.toLocalFile(), diff.foldsCase);
        // Another spelling of a kept name is removed without its entry.
        if (const auto known = copies.byPath.constFind(key);
            known != copies.byPath.constEnd() && relative && known->path == *relative) {
            copies.byPath.remove(key);
            vouchedTouched = true;
        }
    }
    for (qsizetype i = 0; i < diff.toAdd.size(); ++i) {
        const QString key = DeviceFiles::pathKey(diff.toAdd[i].destinationURL.toLocalFile(), diff.foldsCase);
        if (copies.byPath.remove(key) > 0)
            vouchedTouched = true;
    }
    if (copiesChanged || vouchedTouched || (!copies.listed && (!diff.toRemove.isEmpty() || !diff.toAdd.isEmpty()))) {
        for (qsizetype i = 0; i < diff.toAdd.size(); ++i)
            copies.writing.insert(DeviceFiles::pathKey(diff.toAdd[i].destinationURL.toLocalFile(), diff.foldsCase),
                                  destinations[i]);
        copiesChanged = true;
        writeCopiesOrFail(QStringLiteral(" Nothing on the device was changed."));
    }

    try {
        ZeltoDeviceFile::write(profile.id, *device);
    } catch (const FileError &) {
        device->checkConnected();
        throw DeviceWriteError(DeviceWriteError::Kind::itemFailed,
                               itemFailureText(QStringLiteral("write the device marker"),
                                               QLatin1String(ZeltoDeviceFile::fileName), std::current_exception()));
    }

    for (const QString &path : diff.workingCopies) {
        const auto relative = device->relativePath(path);
        if (!relative)
            continue;
        const qsizetype slash = relative->lastIndexOf(QLatin1Char('/'));
        try {
            const DeviceFiles::Fd folder = device->openFolder(slash < 0 ? QString() : relative->left(slash), false);
            DeviceFiles::removeLeftWorkingCopy(folder.get(), QFile::encodeName(relative->mid(slash + 1)));
        } catch (const FileError &) {
        }
    }

    try {
        const qint64 removals = diff.toRemove.size();
        const qint64 total = removals + diff.toAdd.size();
        qint64 step = 0;
        for (const QUrl &url : diff.toRemove) {
            heedStop();
            const QString path = url.toLocalFile();
            const QString name = QFileInfo(path).fileName();
            device->checkConnected();
            const auto relative = device->relativePath(path);
            const int error = relative ? device->removeFile(*relative) : EPERM;
            if (error == 0 || error == ENOENT) {
                // A file already gone is no failure; one still there is never counted as removed.
                ++done.removed;
            } else {
                device->checkConnected();
                if (isDisconnection(error))
                    throw DeviceWriteError(DeviceWriteError::Kind::disconnected);
                // One locked file is passed over; a device that takes no new name refuses them all.
                if ((error != EPERM && error != EACCES) || !device->takesPlainNames(QString()))
                    throw DeviceWriteError(DeviceWriteError::Kind::itemFailed,
                                           itemFailureText(QStringLiteral("remove"), name,
                                                           std::make_exception_ptr(FileError(
                                                               FileError::Kind::removeFailed, path, error))));
                qCWarning(lcSync) << "device kept a file it was asked to remove:" << path << qt_error_string(error);
                done.skipped.append(DeviceWriteError::locked(QStringLiteral("remove"), name).message());
            }
            progress(Progress{total, ++step, name});
        }
        // A long run of additions keeps the list near what is on the device,
        // so an interrupted sync loses little of what it did.
        QElapsedTimer sinceListWritten;
        sinceListWritten.start();
        QHash<QUuid, QUrl> placed;
        QSet<QUuid> unplaced;
        // A track the device did not take: said once, and its name is left
        // to the next sync.
        const auto passOver = [&](qsizetype i, const DeviceWriteError &error) {
            // One name the device will not take, one locked file, or one
            // file it did not keep as written must not stop the rest.
            if (!error.isOfOneItem())
                throw error;
            qCWarning(lcSync) << "device did not take a track:" << destinations[i];
            done.skipped.append(error.message());
            unplaced.insert(diff.toAdd[i].track.id);
            // Nothing of it was put there; the name's entry is gone, so
            // the next sync tries it again.
            if (copies.writing.remove(DeviceFiles::pathKey(diff.toAdd[i].destinationURL.toLocalFile(), diff.foldsCase)))
                copiesChanged = true;
        };
        // A track now on the device, `deviceSize` long, made from its
        // library file in the state `before`.
        const auto place = [&](qsizetype i, const std::optional<struct stat> &before, qint64 deviceSize) {
            const SyncDiff::AddItem &item = diff.toAdd[i];
            ++done.added;
            placed.insert(item.track.id, item.destinationURL);
            const QString key = DeviceFiles::pathKey(item.destinationURL.toLocalFile(), diff.foldsCase);
            // Otherwise nothing proves what it holds, and the next diff copies it again.
            if (before && deviceSize >= 0) {
                copies.byPath.insert(key, DeviceCopies::made(destinations[i], item.track.id, *before,
                                                             profile.outputFormat, profile.transcodeBitrate,
                                                             deviceSize));
                copies.writing.remove(key);
                copiesChanged = true;
            }
        };
        // Copies written and not yet synced, read back or named: a group is
        // made durable together, as one sync per file costs a FUSE volume
        // more than the writes.
        struct Pending
        {
            qsizetype index = 0;
            QString itemName;
            std::optional<struct stat> before;
            std::unique_ptr<DeviceFiles::ProvedWrite> write;
            // What stopped its read-back or rename, until it is put in words.
            std::exception_ptr failure;
            // A track the device did not take, said in its turn.
            std::optional<DeviceWriteError> refused;
        };
        // Reads back, compares and names the group's files from `from` on,
        // stopping at the first that fails; where it stopped. Touches
        // nothing of the sync but the group, so it can run beside the
        // writes of the next one.
        const auto commitFrom = [](std::vector<Pending> &group, std::size_t from, std::size_t end) {
            for (std::size_t k = from; k < end; ++k) {
                Pending &each = group[k];
                if (!each.write)
                    continue;
                try {
                    each.write->commit();
                } catch (...) {
                    each.failure = std::current_exception();
                    return k;
                }
            }
            return end;
        };
        // A synced group whose files are read back on another thread while
        // the next group is written: a FUSE driver serves both at once, and
        // on a RAM disk the comparing takes a CPU of its own. Declared in
        // this order so the read-back is waited for before the group goes.
        struct Proving
        {
            std::vector<Pending> group;
            // A failure of more than one item ends the group there: what came
            // after it would not have been written had each file been
            // finished at once, and goes without a trace.
            std::size_t end = 0;
            std::future<std::size_t> stoppedAt;
        };
        std::unique_ptr<Proving> proving;
        std::vector<Pending> pending;
        qint64 pendingBytes = 0;
        // The group being proved, finished: its failures put in words (the
        // rest read back here after one of one item), its names made
        // durable, then each track said or placed in its turn.
        const auto completeProving = [&] {
            if (!proving)
                return;
            const std::unique_ptr<Proving> done = std::move(proving);
            std::vector<Pending> &group = done->group;
            std::size_t end = done->end;
            for (std::size_t at = done->stoppedAt.get(); at < end;) {
                Pending &each = group[at];
                try {
                    device->finish(destinations[each.index], QStringLiteral("copy"), each.itemName,
                                   [&] { std::rethrow_exception(each.failure); });
                } catch (const DeviceWriteError &error) {
                    each.write.reset();
                    each.refused = error;
                    if (!error.isOfOneItem()) {
                        end = at + 1;
                        break;
                    }
                }
                at = commitFrom(group, at + 1, end);
            }
            // The names given reach the device before a list vouches for them.
            QString lastFolder;
            for (std::size_t k = 0; k < end; ++k) {
                const Pending &each = group[k];
                const QString &destination = destinations[each.index];
                const QString folder = destination.left(std::max<qsizetype>(destination.lastIndexOf(QLatin1Char('/')), 0));
                if (!each.write || (folder == lastFolder && !lastFolder.isNull()))
                    continue;
                lastFolder = folder;
                ::fsync(each.write->folder());
            }
            for (std::size_t k = 0; k < end; ++k) {
                Pending &each = group[k];
                if (each.refused) {
                    // Copies written after a failure that ends the sync are dropped.
                    if (!each.refused->isOfOneItem()) {
                        pending.clear();
                        pendingBytes = 0;
                    }
                    passOver(each.index, *each.refused);
                } else {
                    place(each.index, each.before, each.write->length());
                }
            }
        };
        // The written group synced, the one before it finished, and its
        // read-back begun.
        const auto proveGroup = [&] {
            if (pending.empty())
                return;
            // Taken out first: a failure below leaves nothing to finish twice.
            auto next = std::make_unique<Proving>();
            next->group = std::move(pending);
            pending.clear();
            pendingBytes = 0;
            std::vector<Pending> &group = next->group;
            next->end = group.size();
            for (std::size_t k = 0; k < next->end; ++k) {
                Pending &each = group[k];
                if (!each.write)
                    continue;
                try {
                    device->finish(destinations[each.index], QStringLiteral("copy"), each.itemName,
                                   [&] { each.write->settle(); });
                } catch (const DeviceWriteError &error) {
                    each.write.reset();
                    each.refused = error;
                    if (!error.isOfOneItem()) {
                        next->end = k + 1;
                        break;
                    }
                }
            }
            completeProving();
            const std::optional<DeviceWriteError> &last = group[next->end - 1].refused;
            const bool failed = last && !last->isOfOneItem();
            next->stoppedAt = std::async(std::launch::async, commitFrom, std::ref(group), std::size_t(0), next->end);
            proving = std::move(next);
            // Nothing more is written once the sync is known to end.
            if (failed)
                completeProving();
        };
        const auto finishGroups = [&] {
            proveGroup();
            completeProving();
        };
        // What was written before a failure or a stop is finished, so it
        // stays on the device as it did when each file was finished at once.
        const auto finishBeforeLeaving = [&](const std::exception_ptr &failure) {
            try {
                finishGroups();
            } catch (const std::exception &error) {
                qCWarning(lcSync) << "copies written before a failure were not finished:" << error.what();
            }
            std::rethrow_exception(failure);
        };
        for (qsizetype i = 0; i < diff.toAdd.size(); ++i) try {
            const SyncDiff::AddItem &item = diff.toAdd[i];
            heedStop();
            progress(Progress{total, step++, item.track.title});
            const QString source = item.track.url.toLocalFile();
            // A person knows a track by its title, not by its file's name.
            const QString itemName =
                item.track.title.isEmpty() ? item.destinationURL.fileName() : item.track.title;
            // The state the copy is made from, taken before it is read: a
            // change while it is read makes the next diff copy it again.
            const auto before = sourceStatus(source);
            if (!item.needsTranscode) {
                std::unique_ptr<DeviceFiles::ProvedWrite> started;
                try {
                    device->put(destinations[i], QStringLiteral("copy"), itemName,
                                [&](int folderFd, const QByteArray &name) {
                                    started = DeviceFiles::startCopyInto(source, folderFd, name);
                                });
                } catch (const DeviceWriteError &error) {
                    if (pending.empty() || !error.isOfOneItem())
                        passOver(i, error);
                    else
                        pending.push_back(Pending{i, itemName, before, nullptr, {}, error});
                    continue;
                }
                pendingBytes += started->keptBytes();
                pending.push_back(Pending{i, itemName, before, std::move(started), {}, std::nullopt});
                if (qsizetype(pending.size()) >= kGroupFiles || pendingBytes >= kGroupBytes)
                    proveGroup();
            } else {
                finishGroups();
                qint64 deviceSize = -1;
                try {
                    device->put(destinations[i], QStringLiteral("convert"), itemName,
                                [&](int folderFd, const QByteArray &name) {
                                    Transcoder::transcodeOnQueue(source, folderFd, name, profile.outputFormat,
                                                                 profile.transcodeBitrate);
                                    struct stat written {};
                                    if (::fstatat(folderFd, name.constData(), &written, AT_SYMLINK_NOFOLLOW) == 0)
                                        deviceSize = written.st_size;
                                });
                } catch (const DeviceWriteError &error) {
                    passOver(i, error);
                    continue;
                }
                place(i, before, deviceSize);
            }
            if (sinceListWritten.elapsed() >= kListInterval) {
                finishGroups();
                writeCopiesOrFail({});
                sinceListWritten.restart();
            }
        } catch (...) {
            finishBeforeLeaving(std::current_exception());
        }
        finishGroups();
        writeCopiesOrFail({});

        heedStop();
        if (profile.syncPlaylists) {
            // Where each track went, even if the library changed since the diff.
            const QStringList failures = exportPlaylists(profile, playlists, smartPlaylists, tracks, libraryRoot,
                                                         *device, diff.foldsCase, placed, unplaced);
            if (!failures.isEmpty()) {
                device->checkConnected();
                throw DeviceWriteError(DeviceWriteError::Kind::itemFailed, failures.join(QLatin1Char(' ')));
            }
        }
    } catch (...) {
        // What was done stays known; the failure itself is what the sync reports.
        try {
            device->checkConnected();
            if (copiesChanged)
                copies.write(*device);
        } catch (const std::exception &error) {
            qCWarning(lcSync) << "the device's list of copies was not brought up to date:" << error.what();
        }
        throw;
    }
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
                                        const QHash<QUuid, QUrl> &placed, const QSet<QUuid> &unplaced)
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
    // A track this sync could not place is named only where an older copy stayed.
    QSet<QUuid> absent;
    for (const QUuid &id : unplaced) {
        const auto relative = device.relativePath(locations.value(id).toLocalFile());
        if (!relative || !device.exists(*relative))
            absent.insert(id);
    }
    const QUrl base = QUrl::fromLocalFile(folder);
    static constexpr int kExtensionBytes = 6;   // ".m3u8"
    QStringList failures;
    for (const Playlist &playlist : toWrite) {
        const QString name =
            LibraryOrganizer::safeComponent(playlist.name, QStringLiteral("Playlist"), kExtensionBytes);
        const QString relative = profile.playlistsFolder.isEmpty()
                                     ? name + QStringLiteral(".m3u8")
                                     : profile.playlistsFolder + QLatin1Char('/') + name + QStringLiteral(".m3u8");
        Playlist onDevice = playlist;
        if (!absent.isEmpty())
            onDevice.trackIDs.removeIf([&absent](const QUuid &id) { return absent.contains(id); });
        try {
            const QByteArray text = PlaylistExporter::m3uText(onDevice, tracks, base, locate).toUtf8();
            // A sync with nothing to do writes nothing.
            if (device.readFile(relative, text.size()) == text)
                continue;
            device.writeWholeFile(relative, text);
        } catch (const std::exception &) {
            failures.append(itemFailureText(QStringLiteral("write the playlist"), name + QStringLiteral(".m3u8"),
                                            std::current_exception()));
        }
    }
    return failures;
}

} // namespace zelto
