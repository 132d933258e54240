#include "Concurrency.h"
#include "duplicates/DuplicateFinder.h"
#include "library/Library.h"
#include "records/TrackSignature.h"
#include "tags/TagWriter.h"

#include <QCoroFuture>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <exception>

namespace zelto {

namespace {

constexpr double kSignatureTolerance = 2.0;

struct TagWrite
{
    std::exception_ptr error;
    std::optional<QByteArray> cover;  // as the file holds it now
};

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a
// coroutine's parameters.
std::function<TagWrite()> tagWriteJob(Track track, QByteArray cover)
{
    return [track = std::move(track), cover = std::move(cover)]() -> TagWrite {
        try {
            return {nullptr, TagWriter::writeWithCover(track, track.url, cover)};
        } catch (...) {
            return {std::current_exception(), std::nullopt};
        }
    };
}

} // namespace

void Library::addTrack(const Track &track)
{
    m_trackRecords.append(track);
    // The cache hears of the picture after this call has returned and saved.
    QTimer::singleShot(0, this, [this, data = track.artworkData, id = track.id] { m_artworkCache.refresh(data, id); });
    changed(Collection::tracks);
}

void Library::addTracks(const QList<Track> &tracks)
{
    if (tracks.isEmpty())
        return;
    m_trackRecords.append(tracks);
    // As addTrack(), in one event for all of them.
    QTimer::singleShot(0, this, [this, tracks]() mutable {
        for (const Track &track : std::as_const(tracks))
            m_artworkCache.refresh(track.artworkData, track.id);
        releaseOnPool(std::move(tracks));
    });
    changed(Collection::tracks);
}

bool Library::replaceTrack(const Track &track)
{
    if (!m_trackRecords.replace(track))
        return false;
    changed(Collection::tracks);
    return true;
}

bool Library::modifyTrack(const QUuid &id, const std::function<void(Track &)> &edit)
{
    if (!m_trackRecords.modify(id, edit))
        return false;
    changed(Collection::tracks);
    return true;
}

qsizetype Library::removeTracks(const QSet<QUuid> &ids)
{
    const qsizetype removed = m_trackRecords.remove(ids);
    if (removed > 0)
        changed(Collection::tracks);
    return removed;
}

Track Library::addOrReplaceTrack(const Track &track)
{
    const TrackSignature signature(track);
    const QList<const Track *> matches =
        m_trackRecords.findInGroups({signature.keyHash()}, [&signature](const Track &candidate) {
            return TrackSignature(candidate).matches(signature, kSignatureTolerance);
        });
    // The watcher may have added the file already under the id its tags
    // carry (the one this track has): that track is the one replaced.
    const Track *sameID = matches.isEmpty() ? findTrack(track.id) : nullptr;
    Track stored = matches.isEmpty() ? track : track.preservingIdentity(*matches.first());
    if (sameID)
        stored = track;
    if (matches.isEmpty() && !sameID)
        m_trackRecords.append(stored);
    else
        m_trackRecords.replace(stored);
    QTimer::singleShot(0, this,
                       [this, data = stored.artworkData, id = stored.id] { m_artworkCache.refresh(data, id); });
    changed(Collection::tracks);
    return stored;
}

QList<Track> Library::existingTrack(const QList<TrackSignature> &matching) const
{
    QList<size_t> hashes;
    for (const TrackSignature &given : matching)
        hashes.append(given.keyHash());
    QList<Track> found;
    for (const Track *track : m_trackRecords.findInGroups(hashes, [&matching](const Track &candidate) {
             const TrackSignature own(candidate);
             return std::any_of(matching.begin(), matching.end(), [&own](const TrackSignature &given) {
                 return given.matches(own, kSignatureTolerance);
             });
         }))
        found.append(*track);
    return found;
}

QCoro::Task<> Library::updateTrack(Track track, QByteArray cover)
{
    const Track *before = findTrack(track.id);
    if (!before)
        co_return;
    const QUrl urlBefore = before->url;
    const bool withCover = !cover.isEmpty();
    QPointer self(this);
    const TagWrite written = co_await QtConcurrent::run(userInitiatedPool(), tagWriteJob(track, std::move(cover)));
    if (written.error) {
        // A hard-linked file is rewritten in place: a failure there may have
        // reached the file, so its picture is read again when next asked.
        if (self && withCover)
            m_artworkCache.invalidate(track.id);
        std::rethrow_exception(written.error);
    }
    if (!self)
        co_return;
    // Looked up again: the list may have changed while the file was written.
    const Track *current = findTrack(track.id);
    if (!current) {
        if (withCover)
            m_artworkCache.invalidate(track.id);
        co_return;
    }
    // Organising moves a file only once its tag write is done; a url that
    // changed meanwhile is where the file is now.
    if (current->url != urlBefore)
        track.url = current->url;
    if (written.cover)
        track.artworkData = written.cover;
    // The tag write alone leaves the file's picture alone: a track without
    // one in memory must not tell the cache the file has none.
    if (track.artworkData)
        m_artworkCache.setArtwork(track.artworkData, track.id);
    m_trackRecords.replace(std::move(track));
    changed(Collection::tracks);
}

void Library::removeTrack(const QUuid &id)
{
    m_trackRecords.remove({id});
    changed(Collection::tracks);
}

QCoro::Task<QList<QList<Track>>> Library::findDuplicates(float threshold)
{
    co_return co_await DuplicateFinder::findDuplicates(m_tracks, threshold);
}

} // namespace zelto
