#include "library/RemovedTracks.h"

#include "library/TrackIdentity.h"

#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"
#include "records/LibraryLog.h"
#include "stores/StoreCodec.h"
#include "stores/StoreFileError.h"
#include "StoreLocations.h"

#include <QFile>
#include <QFileInfo>

namespace zelto {

QString RemovedTracks::path()
{
    return QFileInfo(StoreLocations::libraryURL().toLocalFile()).absolutePath() + u'/' + fileName();
}

void RemovedTracks::save(const QList<Track> &tracks)
{
    const QString file = path();
    const QByteArray data = StoreCodec::encodeTracks(tracks);
    try {
        writeWholeFile(file, data);
    } catch (const FileError &e) {
        if (e.kind() == FileError::Kind::createFolderFailed)
            throw StoreFileError(StoreFileError::Kind::folderNotCreated, e.path(), e.cause(), e.errnoValue());
        throw StoreFileError(StoreFileError::Kind::writeFailed, file, e.cause(), e.errnoValue());
    }
}

RemovedTracks::RemovedTracks(QList<Track> tracks) : m_tracks(std::move(tracks))
{
    if (m_tracks.size() > capacity)
        m_tracks.remove(0, m_tracks.size() - capacity);
}

const QList<Track> &RemovedTracks::tracks()
{
    compact();
    return m_tracks;
}

void RemovedTracks::compact()
{
    if (m_takenCount == 0)
        return;
    qsizetype i = 0;
    m_tracks.removeIf([&](const Track &) { return m_taken[size_t(i++)]; });
    m_taken.clear();
    m_takenCount = 0;
    m_indexed = false;
}

void RemovedTracks::add(const QList<Track> &removed)
{
    if (removed.isEmpty())
        return;
    compact();
    QSet<QUuid> ids;
    for (const Track &track : removed)
        ids.insert(track.id);
    m_tracks.removeIf([&ids](const Track &kept) { return ids.contains(kept.id); });
    for (const Track &track : removed) {
        Track kept = track;
        kept.artworkData.reset();
        m_tracks.append(std::move(kept));
    }
    if (m_tracks.size() > capacity)
        m_tracks.remove(0, m_tracks.size() - capacity);
    m_indexed = false;
    ++m_version;
}

void RemovedTracks::index() const
{
    if (m_indexed)
        return;
    m_byID.clear();
    m_byPath.clear();
    for (qsizetype i = 0; i < m_tracks.size(); ++i) {
        const Track &track = m_tracks[i];
        m_byID.insert(track.id, i);
        m_byPath[track.url.path()].append(i);
    }
    m_indexed = true;
}

std::optional<Track> RemovedTracks::takeBack(const Track &fresh)
{
    if (m_tracks.isEmpty())
        return std::nullopt;
    index();
    if (m_taken.size() != size_t(m_tracks.size()))
        m_taken.assign(size_t(m_tracks.size()), false);
    qsizetype found = -1;
    if (const auto it = m_byID.constFind(fresh.id); it != m_byID.cend() && !m_taken[size_t(*it)])
        found = *it;
    const auto newest = [this](const QList<qsizetype> &positions, const auto &fits) -> qsizetype {
        for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
            if (!m_taken[size_t(*it)] && fits(m_tracks[*it]))
                return *it;
        }
        return -1;
    };
    // A place alone is no evidence: names like "Track 01.flac" come back
    // with other recordings in them.
    if (found < 0)
        found = newest(m_byPath.value(fresh.url.path()),
                       [&fresh](const Track &kept) { return TrackIdentity::givesBack(kept, fresh); });
    if (found < 0)
        return std::nullopt;
    m_taken[size_t(found)] = true;
    ++m_takenCount;
    ++m_version;
    return m_tracks[found];
}

} // namespace zelto
