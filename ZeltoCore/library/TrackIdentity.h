#pragma once

#include "records/Track.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// Who a file is: one rule, used alike by Scan & Reconcile, the watcher's
// batches, the give-back of removed tracks and a rebuild of a lost library,
// so a file operation gives the same outcome whether the application was
// open or closed. The evidence, strongest first:
//
// 1. The id the file carries ("ZELTO_TRACK_ID") names its track when
//    exactly one present file carries it. Of several carriers, the one at
//    the track's place is the track and the others are copies; with none
//    there (chooseCarrier()), first the one whose title, artist, album and
//    duration agree with the track's record, then the one in the track's
//    folder, then the one made first (its birth time on disk: a copy is
//    younger than its original, but a retag makes the file anew; where the
//    file system keeps no birth time, its modification time), else the
//    first in scan order.
//    Open, "present" is decided on disk at the moment of decision, after the
//    batch's own renames: a track whose file is still where it is recorded
//    and still carries its id keeps it, and the new file is a copy.
// 2. The place names the track recorded there, unless what is there now
//    contradicts it: the file carries another track's id (one whose own file
//    is not waiting for its own id to be written), or its title, artist and
//    duration all differ from the track's.
// 3. The external (MusicBrainz) id, among the tracks no file took yet.
// 4. The signature (artist, album and title, durations within 2.0 s), so too.
//
// A removed track is given back only on two agreeing pieces: the id the
// file carries alone, or the place together with the signature. A file that
// matches nothing is a stranger and gets a new identity; a copy (carrying an
// id the library holds) is given its own id, written into the file.
namespace zelto::TrackIdentity {

inline constexpr double signatureTolerance = 2.0;

// Rule 2: whether the file at a track's place is not that track.
// `carriesAnotherTrack` is true when the file carries the id of another
// track of the library whose file is not known to carry a foreign id.
[[nodiscard]] bool placeContradicted(const Track &atPlace, const Track &file, bool carriesAnotherTrack);

// Rule 1 with none of `files` (each carrying `track`'s id) at the track's
// place: the position in `files` of the one that is the track; the others
// are copies. `madeAt` may be empty (birth times then unused).
[[nodiscard]] qsizetype chooseCarrier(const Track &track, const QList<const Track *> &files,
                                      const std::function<std::optional<qint64>(const QUrl &)> &madeAt);

// Whether a removed track may be given back to a freshly read file.
[[nodiscard]] bool givesBack(const Track &removed, const Track &file);

// When the file at `url` was made, in nanoseconds since the epoch: its
// birth time, or its modification time where the file system keeps no
// birth time (a drive through FUSE); nullopt when neither can be read.
[[nodiscard]] std::optional<qint64> madeAt(const QUrl &url);

// The id the file at `url` carries now, read from disk; nullopt when it
// carries none or cannot be read.
[[nodiscard]] std::optional<QUuid> carriedOnDisk(const QUrl &url);

enum class OwnIDWrite {
    written,     // the file carries the track's id now (or did already)
    hardLinked,  // the file has more than one name: writing would change the others too
    failed,      // the write could not be made (read-only, immutable, gone)
};

// Writes `track.id` into the file at `track.url` as its carried id, every
// other tag as it is, through the writer that proves the file before it
// replaces it. Synchronous; any thread. `error` receives the cause of a
// failure.
OwnIDWrite writeOwnID(const Track &track, QString *error = nullptr);

} // namespace zelto::TrackIdentity
