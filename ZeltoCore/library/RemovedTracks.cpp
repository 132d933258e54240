#include "library/RemovedTracks.h"

#include "library/TrackIdentity.h"

#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"
#include "stores/StoreCodec.h"
#include "stores/StoreFileError.h"
#include "StoreLocations.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>

namespace zelto {

QString RemovedTracks::path()
{
    return QFileInfo(StoreLocations::libraryURL().toLocalFile()).absolutePath() + u'/' + fileName();
}

void RemovedTracks::save(const RecordList<Track> &tracks)
{
    const QString file = path();
    try {
        // Written as encoded: at `capacity` the whole text would be a few
        // hundred MB held twice.
        SafeFileWriter writer(file);
        writer.open();
        if (!StoreCodec::writeTracks(tracks, writer))
            throw FileError(FileError::Kind::writeFailed, file, writer.writeErrno() != 0 ? writer.writeErrno() : EIO);
        writer.commit();
    } catch (const FileError &e) {
        if (e.kind() == FileError::Kind::createFolderFailed)
            throw StoreFileError(StoreFileError::Kind::folderNotCreated, e.path(), e.cause(), e.errnoValue());
        throw StoreFileError(StoreFileError::Kind::writeFailed, file, e.cause(), e.errnoValue());
    }
}

size_t RemovedTracks::placeHash(const Track &track)
{
    return qHash(track.url.path());
}

RemovedTracks::RemovedTracks() : RemovedTracks(RecordList<Track>()) {}

RemovedTracks::RemovedTracks(RecordList<Track> tracks) : m_records(&placeHash)
{
    m_records.load(std::move(tracks));
    // Built now, and from here kept with every change.
    (void)m_records.find(QUuid());
    (void)m_records.findInGroups({0}, [](const Track &) { return false; });
}

void RemovedTracks::remove(const QSet<QUuid> &ids)
{
    m_records.remove(ids);
    // Nothing is published from here: what changed is not kept.
    (void)m_records.takeChanges();
}

qsizetype RemovedTracks::add(const QList<Track> &removed)
{
    if (removed.isEmpty())
        return 0;
    QSet<QUuid> ids;
    QList<Track> kept;
    kept.reserve(removed.size());
    // The last of one id given is the one kept.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it) {
        if (ids.contains(it->id))
            continue;
        ids.insert(it->id);
        kept.append(*it);
        kept.last().artworkData.reset();
    }
    std::reverse(kept.begin(), kept.end());
    remove(ids);
    m_records.append(kept);
    (void)m_records.takeChanges();
    qsizetype forgotten = 0;
    if (size() > keptAtMost()) {
        QSet<QUuid> oldest;
        const qsizetype excess = size() - keptAtMost();
        for (auto it = tracks().cbegin(); it != tracks().cend() && oldest.size() < excess; ++it)
            oldest.insert(it->id);
        forgotten = oldest.size();
        remove(oldest);
    }
    ++m_version;
    return forgotten;
}

std::optional<Track> RemovedTracks::takeBack(const Track &fresh)
{
    if (isEmpty())
        return std::nullopt;
    const Track *found = m_records.find(fresh.id);
    // A place alone is no evidence: names like "Track 01.flac" come back
    // with other recordings in them.
    if (!found) {
        const QList<const Track *> atPlace = m_records.findInGroups(
            {placeHash(fresh)}, [&fresh](const Track &kept) { return TrackIdentity::givesBack(kept, fresh); });
        if (!atPlace.isEmpty())
            found = atPlace.constLast();
    }
    if (!found)
        return std::nullopt;
    Track taken = *found;
    remove(QSet<QUuid>{taken.id});
    ++m_version;
    return taken;
}

} // namespace zelto
