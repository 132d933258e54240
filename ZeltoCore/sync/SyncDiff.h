#pragma once

#include "records/Track.h"
#include "playlists/Playlist.h"
#include "playlists/SmartPlaylist.h"
#include "podcasts/Episode.h"
#include "podcasts/Podcast.h"
#include "sync/DeviceCopies.h"
#include "sync/DeviceProfile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace zelto {

// One podcast with the episodes that go to a device.
using PodcastEpisodes = std::pair<Podcast, QList<Episode>>;

// What a sync of a profile would add and remove. Computed off the GUI thread
// from copies of the library's lists and the device's folder; changes nothing.
struct SyncDiff
{
    struct AddItem
    {
        Track track;
        QUrl destinationURL;
        bool needsTranscode = false;

        bool operator==(const AddItem &) const = default;
    };

    struct PodcastChanges
    {
        QList<std::pair<Podcast, Episode>> toAdd;
        QList<QUrl> toRemove;
        qint64 unchanged = 0;

        bool operator==(const PodcastChanges &) const = default;
    };

    QList<AddItem> toAdd;
    QList<QUrl> toRemove;
    qint64 unchanged = 0;
    std::optional<PodcastChanges> podcastChanges;
    // Why the profile may not be synced (its lists are then empty); a sync
    // of this diff fails with it.
    std::optional<QString> refusal;
    // The file system the root was on; a sync refuses a root that has moved
    // to another one since (an unplugged player's empty mount folder).
    std::optional<quint64> rootDevice;
    // Whether the device compares names case-blind (its probe said so).
    bool foldsCase = false;
    // What the device's list says of the copies found on it, with the copies
    // of earlier syncs that predate the list and are taken as current; the
    // sync keeps it up to date. `copiesChanged` when it differs from the
    // list on the device.
    DeviceCopies copies;
    bool copiesChanged = false;
    // Working copies of ours found on the device, whatever their age; the
    // sync removes each that no write of this process is making (what an
    // interrupted sync left).
    QStringList workingCopies;

    bool operator==(const SyncDiff &) const = default;

    // Where the track's copy goes on the device. Pure. Names made from tags
    // pass safeComponent; a mirrored path that would leave the music folder
    // falls back to the file's own name.
    [[nodiscard]] static QUrl destinationURL(const Track &track, const DeviceProfile &profile,
                                             const QUrl &libraryRoot);

    // Reads the device's folder through the same link-refusing walk the
    // writer uses; never fails. A device that is not on a removable volume
    // the volume monitors list gives a refusal and nothing else. `podcasts` holds the episodes
    // to sync of each podcast (empty when the profile does not sync them).
    [[nodiscard]] static SyncDiff compute(const QList<Track> &tracks, const QList<Playlist> &playlists,
                                          const QList<SmartPlaylist> &smartPlaylists, const DeviceProfile &profile,
                                          const QUrl &libraryRoot, const QList<PodcastEpisodes> &podcasts);

    // Where each track of `selection` goes: its destinationURL, except that
    // a destination equal to an earlier one's as the device compares names
    // (NFC-composed, case-folded when `foldCase`) gets the first free
    // numbered name ("01 Waterloo (2).mp3"). Depends only on the selection
    // in order, so the diff, the engine and the next diff agree. Given
    // `natural`, it receives each track's destinationURL path as well.
    [[nodiscard]] static QList<QUrl> deviceDestinations(const QList<Track> &selection, const DeviceProfile &profile,
                                                        const QUrl &libraryRoot, bool foldCase,
                                                        QList<QString> *natural = nullptr);

    // The tracks the profile selects, in library order, once each.
    [[nodiscard]] static QList<Track> selectedTracks(const QList<Track> &tracks, const QList<Playlist> &playlists,
                                                     const QList<SmartPlaylist> &smartPlaylists,
                                                     const DeviceProfile &profile);

    // The music folder and the podcasts folder of a profile on its device.
    [[nodiscard]] static QString musicFolderPath(const DeviceProfile &profile);
    [[nodiscard]] static QString podcastsFolderPath(const DeviceProfile &profile);
};

} // namespace zelto
