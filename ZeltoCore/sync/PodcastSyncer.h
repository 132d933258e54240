#pragma once

#include "podcasts/StoredEpisode.h"
#include "podcasts/Podcast.h"
#include "records/RecordList.h"
#include "sync/DeviceProfile.h"
#include "sync/SyncDiff.h"
#include "sync/SyncEngine.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <stop_token>

namespace zelto {

// Puts downloaded episodes on a device: <root>/<podcasts folder>/<podcast>/<file>,
// or <root>/<podcasts folder>/<file> for a podcast whose title leaves no name.
// The podcasts folder belongs to the copy: every regular, non-hidden file
// below it that no chosen episode owns is deleted (folders never are).
namespace PodcastSyncer {

// The podcast's downloaded episodes, newest first (stable for equal dates).
[[nodiscard]] QList<Episode> downloadedEpisodes(const QUuid &podcastID, const QList<Episode> &episodes);
[[nodiscard]] QList<Episode> downloadedEpisodes(const QUuid &podcastID, const RecordList<StoredEpisode> &episodes);

// Each podcast the profile syncs (all but those it switched off) with its
// downloaded episodes, newest first, in the order of `podcasts`; podcasts
// without one are left out. One pass over the episodes: run it on a pool
// over the library's snapshots.
[[nodiscard]] QList<PodcastEpisodes> episodesToSync(const RecordList<Podcast> &podcasts,
                                                    const RecordList<StoredEpisode> &episodes,
                                                    const DeviceProfile &profile);

// The folder name of a podcast on a device; "" for a title that leaves no
// name (never ".", ".." or a name with "/").
[[nodiscard]] QString podcastFolderName(const Podcast &podcast);

struct Copy
{
    Podcast podcast;
    Episode episode;
    QString source;        // the episode's local file
    QString destination;   // its place on the device
};

struct Plan
{
    QStringList folders;   // podcast folders to make, in order, once each
    QList<Copy> copies;    // episodes whose local file exists, in order
};

// How a person knows the episode of a copy: its title (its file's name when
// it has none) and its podcast's, as in "Episode 12 (The Show)".
[[nodiscard]] QString episodeName(const Copy &copy);

// Where each episode goes; looks only at whether the local files exist.
[[nodiscard]] Plan plan(const QList<PodcastEpisodes> &podcasts, const QString &rootPath,
                        const QString &podcastsFolder);

// Copies the missing episode files, then deletes the unwanted ones, every
// write relative to the device folder opened once. An episode, folder or
// stale file the device keeps locked is skipped and said in the outcome's
// `skipped`, as the music part does. Throws DeviceWriteError naming the
// episode and the cause ("The device was disconnected." for a missing or
// swapped root: it is never created), or FileError for a podcasts folder
// name that leaves the root; files copied before a failure stay, nothing
// is deleted in that run, and `done` (when given) says what was done.
// Blocking: callers run it on a pool.
// Given `rootDevice`, a root on another file system counts as disconnected.
// A stop asked for through `stop` is heeded before each copy and before the
// deletions, as a failure: SyncEngine::SyncError cancelled.
SyncEngine::Outcome sync(const QList<PodcastEpisodes> &podcasts, const QUrl &deviceRoot,
                         const QString &podcastsFolder, std::optional<quint64> rootDevice = std::nullopt,
                         SyncEngine::Outcome *done = nullptr, const std::stop_token &stop = {});

} // namespace PodcastSyncer

} // namespace zelto
