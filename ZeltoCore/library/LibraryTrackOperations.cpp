#include "Concurrency.h"
#include "library/Library.h"
#include "library/TagWriter.h"
#include "library/TrackSignature.h"

#include <QCoroFuture>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <exception>

namespace zelto {

namespace {

constexpr double kSignatureTolerance = 2.0;

qsizetype indexOfTrack(const QList<Track> &tracks, const QUuid &id)
{
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id == id)
            return i;
    }
    return -1;
}

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a
// coroutine's parameters.
std::function<std::exception_ptr()> tagWriteJob(Track track)
{
    return [track = std::move(track)]() -> std::exception_ptr {
        try {
            TagWriter::write(track);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
}

} // namespace

void Library::addTrack(const Track &track)
{
    QList<Track> tracks = m_tracks;
    tracks.append(track);
    // The cache hears of the picture after this call has returned and saved.
    QTimer::singleShot(0, this, [this, data = track.artworkData, id = track.id] { m_artworkCache.setArtwork(data, id); });
    setTracks(std::move(tracks));
}

Track Library::addOrReplaceTrack(const Track &track)
{
    const TrackSignature signature(track);
    QList<Track> tracks = m_tracks;
    Track stored = track;
    qsizetype index = -1;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (TrackSignature(tracks[i]).matches(signature, kSignatureTolerance)) {
            index = i;
            break;
        }
    }
    if (index >= 0) {
        stored = track.preservingIdentity(tracks[index]);
        tracks[index] = stored;
    } else {
        tracks.append(stored);
    }
    QTimer::singleShot(0, this,
                       [this, data = stored.artworkData, id = stored.id] { m_artworkCache.setArtwork(data, id); });
    setTracks(std::move(tracks));
    return stored;
}

QList<Track> Library::existingTrack(const QList<TrackSignature> &matching) const
{
    QList<Track> found;
    if (matching.isEmpty())
        return found;
    for (const Track &track : m_tracks) {
        const TrackSignature own(track);
        const bool matches = std::any_of(matching.begin(), matching.end(), [&own](const TrackSignature &given) {
            return given.matches(own, kSignatureTolerance);
        });
        if (matches)
            found.append(track);
    }
    return found;
}

QCoro::Task<> Library::updateTrack(Track track)
{
    const qsizetype before = indexOfTrack(m_tracks, track.id);
    if (before < 0)
        co_return;
    const QUrl urlBefore = m_tracks[before].url;
    QPointer self(this);
    const std::exception_ptr error = co_await QtConcurrent::run(userInitiatedPool(), tagWriteJob(track));
    if (error)
        std::rethrow_exception(error);
    if (!self)
        co_return;
    // Looked up again: the list may have changed while the file was written.
    const qsizetype index = indexOfTrack(m_tracks, track.id);
    if (index < 0)
        co_return;
    QList<Track> tracks = m_tracks;
    // Organising moves a file only once its tag write is done; a url that
    // changed meanwhile is where the file is now.
    if (tracks[index].url != urlBefore)
        track.url = tracks[index].url;
    tracks[index] = track;
    m_artworkCache.setArtwork(track.artworkData, track.id);
    setTracks(std::move(tracks));
}

void Library::removeTrack(const QUuid &id)
{
    QList<Track> tracks = m_tracks;
    tracks.removeIf([&id](const Track &track) { return track.id == id; });
    setTracks(std::move(tracks));
}

} // namespace zelto
