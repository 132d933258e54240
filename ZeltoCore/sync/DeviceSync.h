#pragma once

#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "podcasts/StoredEpisode.h"
#include "podcasts/Podcast.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "sync/DeviceProfile.h"
#include "sync/SyncDiff.h"
#include "sync/SyncEngine.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace zelto {

// One line of a sync's list: a file removed from the device, or a track or
// episode put on it.
struct SyncItem
{
    QUuid id;
    QString name;
    bool isRemoval = false;

    bool operator==(const SyncItem &) const = default;
};

// The library as a device sync reads it, in snapshots taken on the
// library's thread.
struct DeviceSyncSource
{
    RecordList<Track> tracks;
    RecordList<Playlist> playlists;
    RecordList<SmartPlaylist> smartPlaylists;
    QUrl libraryRoot;
    RecordList<Podcast> podcasts;   // only read when the profile syncs podcasts
    RecordList<StoredEpisode> episodes;
};

// A sync of one device from its diff to its outcome: what it would do (the
// diff and the lines a window shows), then the music through the engine
// (removals, copies, the device's list of copies, the playlist files) and,
// when the profile takes them, the episodes.
namespace DeviceSync {

using Progress = SyncEngine::Progress;
using Outcome = SyncEngine::Outcome;
using ProgressFunction = SyncEngine::ProgressFunction;
// The library's podcasts, episodes and root as they stand when the podcast
// part begins (so episodes downloaded meanwhile go too); nothing once the
// library is gone, and the part is then left out.
using PodcastSource = std::function<std::optional<DeviceSyncSource>()>;

// What a sync would do, with one line per change in the order the sync makes them.
struct Plan
{
    SyncDiff diff;
    QList<SyncItem> items;
};

// Blocking: reads the device. The episodes go in only when the profile syncs podcasts.
[[nodiscard]] Plan plan(const DeviceSyncSource &source, const DeviceProfile &profile);
// The same on the user-initiated pool. The plan is handed over in a
// pointer to be moved out of, so the caller's thread frees no copy of it.
QCoro::Task<std::shared_ptr<Plan>> computePlan(DeviceSyncSource source, DeviceProfile profile);

// The lines of a diff: removals, then additions, then the episodes' removals and additions.
[[nodiscard]] QList<SyncItem> items(const SyncDiff &diff);
// The total every report of a sync of the diff carries: its line count, at least 1.
[[nodiscard]] qint64 progressTotal(const SyncDiff &diff);

// Runs the sync of a diff worked out earlier with `engine`, from the music
// snapshots of `music` and, after the engine has finished and when the
// profile syncs podcasts, the episodes `podcasts` gives. Reports come in
// order: each of the engine's on its worker thread, counted against the
// whole sync; then, on the caller's thread, the music lines done with
// "Syncing podcasts…", and every line done once the episodes are there.
// Throws what the engine or the episode copy throws (SyncError cancelled
// for a stop asked for through `stop`, heeded before each item and between
// the parts); what was done before stays on the device. The outcome adds
// up both parts, and `done` (when given) holds it also after a failure.
QCoro::Task<Outcome> run(SyncEngine &engine, SyncDiff diff, DeviceProfile profile, DeviceSyncSource music,
                         PodcastSource podcasts, ProgressFunction progress, std::shared_ptr<Outcome> done = {},
                         std::stop_token stop = {});

// The episode part alone: copies the episodes to sync of every podcast of
// `source` below `rootPath` and deletes the episode files no one wants, on
// the user-initiated pool. Throws SyncEngine::SyncError for a profile that
// may not be synced, DeviceWriteError naming the episode and the cause,
// FileError. Given `rootDevice` (the file system the diff found the root
// on), a root now on another one fails with "The device was disconnected."
// and nothing is written. Locked items are skipped; `done` (when given)
// says what was added, removed and skipped, also after a failure.
QCoro::Task<> copyPodcasts(QString rootPath, DeviceProfile profile, DeviceSyncSource source,
                           std::optional<quint64> rootDevice = std::nullopt, std::shared_ptr<Outcome> done = {},
                           std::stop_token stop = {});

} // namespace DeviceSync

} // namespace zelto
