#pragma once

#include "records/Track.h"
#include "records/TrackSignature.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace zelto {

// Tracks that left the library because their files were gone, kept whole
// (id, date added, custom tags, every field) so that the file coming back,
// however late, takes its track back, and with it its playlist places and
// device selections, which still name the id. Stored in
// "removed-tracks.json" beside "library.json", as an array of tracks in the
// library file's form; older versions never read that file. The oldest go
// first once there are more than `capacity`.
class RemovedTracks
{
public:
    static constexpr qsizetype capacity = 20000;

    // Beside "library.json". The Library reads it at start as it reads the
    // stores (Library::readStores()).
    [[nodiscard]] static QString path();
    [[nodiscard]] static QString fileName() { return QStringLiteral("removed-tracks.json"); }
    // A file larger than this was not written here (`capacity` records take
    // a few MB) and is not read.
    static constexpr qint64 maxFileBytes = qint64(128) << 20;
    // Replaces the file atomically; throws StoreFileError or StoreCodecError.
    static void save(const QList<Track> &tracks);

    RemovedTracks() = default;
    explicit RemovedTracks(QList<Track> tracks);

    // The tracks kept, oldest first.
    [[nodiscard]] const QList<Track> &tracks();
    [[nodiscard]] bool isEmpty() const { return m_tracks.size() == m_takenCount; }
    [[nodiscard]] qsizetype size() const { return m_tracks.size() - m_takenCount; }
    // Newest last. A track with an id kept already replaces that one.
    void add(const QList<Track> &removed);
    // The removed track a freshly read file is, taken out of the list: the
    // one with the id the file carries, else the newest at the file's place
    // whose signature matches the file's (TrackIdentity::givesBack()).
    std::optional<Track> takeBack(const Track &fresh);
    // Rises with every change of what is kept: a copy taken earlier with the
    // same version keeps the same tracks.
    [[nodiscard]] quint64 version() const { return m_version; }

private:
    void index() const;
    void compact();

    QList<Track> m_tracks;
    // Rebuilt when stale: a take costs a lookup, not a walk of the list.
    mutable bool m_indexed = false;
    mutable QHash<QUuid, qsizetype> m_byID;
    mutable QHash<QString, QList<qsizetype>> m_byPath;
    // Taken records stay in place until the list next changes, so the
    // indexes hold through a whole batch of takes.
    std::vector<bool> m_taken;
    qsizetype m_takenCount = 0;
    quint64 m_version = 0;
};

} // namespace zelto
