/*
 * Turns a library snapshot and a device profile into a sync plan and runs it. plan builds the
 * SyncDiff, with the podcast episodes to sync when the profile takes them, and items turns the
 * diff into the lines a window lists; computePlan does the same on the user-initiated pool. run
 * hands the music part to the SyncEngine, then takes a fresh podcast snapshot and runs
 * copyPodcasts, which checks the profile again before writing. Both parts add their counts into
 * one shared Outcome, and every report counts against progressTotal's line count.
 */
#include "sync/DeviceSync.h"

#include "Clock.h"
#include "Concurrency.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/PodcastSyncer.h"
#include "sync/PoolCall.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <exception>

namespace zelto::DeviceSync {

namespace {

void addUp(Outcome &sum, const Outcome &part)
{
    // Only the three counters are summed.
    sum.added += part.added;
    sum.removed += part.removed;
    sum.skipped += part.skipped;
}

} // namespace

Plan plan(const DeviceSyncSource &source, const DeviceProfile &profile)
{
    const QList<PodcastEpisodes> pairs =
        profile.syncPodcasts ? PodcastSyncer::episodesToSync(source.podcasts, source.episodes, profile)
                             : QList<PodcastEpisodes>();
    Plan result;
    result.diff = SyncDiff::compute(source.tracks, source.playlists, source.smartPlaylists, profile,
                                    source.libraryRoot, pairs);
    result.items = items(result.diff);
    return result;
}

QCoro::Task<std::shared_ptr<Plan>> computePlan(DeviceSyncSource source, DeviceProfile profile)
{
    // The snapshots are let go with the task, on the pool.
    QFuture<std::shared_ptr<Plan>> future =
        QtConcurrent::run(userInitiatedPool(), [source = std::move(source), profile = std::move(profile)] {
            return std::make_shared<Plan>(plan(source, profile));
        });
    // Awaiting the QFuture resumes the coroutine with the pool's shared pointer once the task
    // ends.
    co_return co_await future;
}

QList<SyncItem> items(const SyncDiff &diff)
{
    // One new id for the list, and each line's id made from it by its place
    // (only the last six bytes change, so each stays a version 4 id): a
    // random id per line costs the pool a quarter second at 100,000.
    const QUuid base = newUuid();
    quint64 place = 0;
    const auto nextId = [&base, &place] {
        QUuid id = base;
        const quint64 n = ++place;
        for (int i = 0; i < 6; ++i)
            id.data4[7 - i] ^= uchar(n >> (8 * i));
        return id;
    };
    QList<SyncItem> lines;
    const qsizetype podcastLines =
        diff.podcastChanges ? diff.podcastChanges->toRemove.size() + diff.podcastChanges->toAdd.size() : 0;
    lines.reserve(diff.toRemove.size() + diff.toAdd.size() + podcastLines);
    // The same order the sync works in: music removals, music additions, episode removals, episode
    // additions.
    for (const QUrl &url : diff.toRemove)
        lines.append({nextId(), url.fileName(), true});
    for (const SyncDiff::AddItem &item : diff.toAdd)
        lines.append({nextId(), item.track.title.isEmpty() ? item.destinationURL.fileName() : item.track.title,
                      false});
    if (diff.podcastChanges) {
        for (const QUrl &url : diff.podcastChanges->toRemove)
            lines.append({nextId(), url.fileName(), true});
        for (const auto &[podcast, episode] : diff.podcastChanges->toAdd)
            lines.append({nextId(), episode.title.isEmpty() ? QStringLiteral("Podcast Episode") : episode.title,
                          false});
    }
    return lines;
}

qint64 progressTotal(const SyncDiff &diff)
{
    qint64 lines = diff.toRemove.size() + diff.toAdd.size();
    if (diff.podcastChanges)
        lines += diff.podcastChanges->toRemove.size() + diff.podcastChanges->toAdd.size();
    // An empty diff gives 1, not 0.
    return std::max<qint64>(lines, 1);
}

QCoro::Task<Outcome> run(SyncEngine &engine, SyncDiff diff, DeviceProfile profile, DeviceSyncSource music,
                         PodcastSource podcasts, ProgressFunction progress, std::shared_ptr<Outcome> done,
                         std::stop_token stop)
{
    if (!done)
        done = std::make_shared<Outcome>();
    // Read before `diff` is moved into the engine below, as is rootDevice.
    const qint64 total = progressTotal(diff);
    const qint64 musicLines = diff.toRemove.size() + diff.toAdd.size();
    const std::optional<quint64> rootDevice = diff.rootDevice;
    const auto report = [&progress](Progress value) {
        if (progress)
            progress(value);
    };
    // The engine counts its own items; a report counts the whole sync's lines.
    SyncEngine::ProgressFunction engineReport = [progress, total](const Progress &value) {
        if (progress)
            progress(Progress{total, value.completed, value.currentItem});
    };
    // Calls are made outside the co_await expressions: g++ 12 mishandles
    // temporaries there. The engine fills `done` as it goes.
    QCoro::Task<Outcome> musicPart =
        engine.sync(std::move(diff), profile, std::move(music.playlists), std::move(music.smartPlaylists),
                    std::move(music.tracks), std::move(music.libraryRoot), std::move(engineReport), done, stop);
    co_await std::move(musicPart);

    // A copy: co_return moves from what it is given, and `done` must keep it.
    if (!profile.syncPodcasts || !podcasts)
        co_return Outcome(*done);
    // A fresh snapshot, so episodes downloaded during the music part are included; nothing means
    // the library is gone and the part is left out.
    std::optional<DeviceSyncSource> now = podcasts();
    if (!now)
        co_return Outcome(*done);
    // A stop asked for while the engine finished its last item is heeded here, before any episode
    // is touched.
    if (stop.stop_requested())
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::cancelled);
    // Reports the music lines as done, so the count does not fall back while episodes are
    // prepared.
    report({total, musicLines, QStringLiteral("Syncing podcasts…")});
    // A separate Outcome, added to `done` exactly once, whether the part finishes or throws.
    auto podcastsDone = std::make_shared<Outcome>();
    QCoro::Task<> podcastPart =
        copyPodcasts(profile.rootPath, profile, std::move(*now), rootDevice, podcastsDone, std::move(stop));
    try {
        co_await std::move(podcastPart);
    } catch (...) {
        // Added before rethrowing, so `done` holds the episodes handled before the failure.
        addUp(*done, *podcastsDone);
        throw;
    }
    addUp(*done, *podcastsDone);
    // Every line reported done.
    report({total, total, QString()});
    co_return Outcome(*done);
}

QCoro::Task<> copyPodcasts(QString rootPath, DeviceProfile profile, DeviceSyncSource source,
                           std::optional<quint64> rootDevice, std::shared_ptr<Outcome> done, std::stop_token stop)
{
    // The root passed in replaces the profile's, so the link walk in folderProblem checks the
    // folder actually written.
    profile.rootPath = rootPath;
    // Uses the podcast snapshot's library root, checked afresh before any episode is written.
    if (auto problem = DeviceProfileCheck::rootProblem(rootPath, source.libraryRoot.toLocalFile()))
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::profileRefused, *problem);
    if (auto problem = DeviceProfileCheck::folderProblem(profile))
        throw SyncEngine::SyncError(SyncEngine::SyncError::Kind::profileRefused, *problem);
    if (!done)
        done = std::make_shared<Outcome>();
    // Which episodes go is worked out on the pool, over the snapshots.
    QFuture<std::exception_ptr> future =
        runCatching(userInitiatedPool(), [podcasts = std::move(source.podcasts), episodes = std::move(source.episodes),
                                          profile, root = QUrl::fromLocalFile(rootPath), rootDevice, done, stop] {
            PodcastSyncer::sync(PodcastSyncer::episodesToSync(podcasts, episodes, profile), root,
                                profile.podcastsFolder, rootDevice, done.get(), stop);
        });
    // The pool task's failure arrives as the future's exception_ptr and is raised here, on the
    // coroutine's side.
    rethrowIfSet(co_await future);
}

} // namespace zelto::DeviceSync
