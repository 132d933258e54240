#pragma once

#include "records/RecordCollection.h"
#include "records/RecordList.h"
#include "records/Track.h"
#include "stores/StoreFileReader.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace zelto {

// Tracks that left the library because their files were gone, kept whole
// (id, date added, custom tags, every field) so that the file coming back,
// however late, takes its track back, and with it its playlist places and
// device selections, which still name the id. Stored in
// "removed-tracks.json" beside "library.json", as an array of tracks in the
// library file's form, those that left longest ago first; older versions
// never read that file.
//
// Held as the library holds its tracks (chunks of shared records, indexed
// by id and by place), so a removal of many costs the window's thread in
// proportion to those leaving, not to all kept, and a save hands the
// writer a snapshot that shares every record.
class RemovedTracks
{
public:
    // Every track of a large library can leave it once and still come back.
    // Past this, those that left longest ago are forgotten, and add() says
    // how many, for the person to be told.
    static constexpr qsizetype capacity = 500000;
    // How many are kept: `capacity`, unless a test set fewer here.
    static inline qsizetype capacityForTesting = 0;
    [[nodiscard]] static qsizetype keptAtMost() { return capacityForTesting > 0 ? capacityForTesting : capacity; }

    // Beside "library.json". The Library reads it at start as it reads the
    // stores (Library::readStores()).
    [[nodiscard]] static QString path();
    [[nodiscard]] static QString fileName() { return QStringLiteral("removed-tracks.json"); }
    // The library file's bound: `capacity` records of a library's usual
    // tracks take about a third of it.
    static constexpr qint64 maxFileBytes = kMaxStoreFileBytes;
    // Replaces the file atomically, written as it is encoded; throws
    // StoreFileError or StoreCodecError.
    static void save(const RecordList<Track> &tracks);

    RemovedTracks();
    // Builds the indexes here, on the thread that read the file, so that
    // no lookup on the window's thread builds them. Keeps all it is given.
    explicit RemovedTracks(RecordList<Track> tracks);

    // The tracks kept, those that left longest ago first.
    [[nodiscard]] const RecordList<Track> &tracks() const { return m_records.list(); }
    [[nodiscard]] bool isEmpty() const { return m_records.list().isEmpty(); }
    [[nodiscard]] qsizetype size() const { return m_records.list().size(); }
    // Newest last. A track with an id kept already replaces that one.
    // Returns how many of those that left longest ago were forgotten to stay
    // within keptAtMost().
    qsizetype add(const QList<Track> &removed);
    // The removed track a freshly read file is, taken out of the list: the
    // one with the id the file carries, else the newest at the file's place
    // whose signature matches the file's (TrackIdentity::givesBack()).
    std::optional<Track> takeBack(const Track &fresh);
    // Rises with every change of what is kept: a copy taken earlier with the
    // same version keeps the same tracks.
    [[nodiscard]] quint64 version() const { return m_version; }

private:
    static size_t placeHash(const Track &track);
    void remove(const QSet<QUuid> &ids);

    RecordCollection<Track> m_records;
    quint64 m_version = 0;
};

} // namespace zelto
