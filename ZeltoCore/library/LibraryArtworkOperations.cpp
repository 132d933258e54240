/*
 * Finds cover art for tracks, writes it into their files, and retags an album from a chosen
 * MusicBrainz release. A lookup tries the Cover Art Archive first, using release or release-group
 * ids or a MusicBrainz search, and then iTunes. Each picture found goes through
 * CoverPicture::forFiles on a thread pool before use. Files are written on pool threads one track
 * at a time. Only the tracks whose files took the change then get new library records, a cache
 * entry and a change notice, committed together in a Batch after the loop. Most coroutines here
 * hold a QPointer to the library and return an empty result if it was destroyed during an await.
 */
#include "Concurrency.h"
#include "library/Library.h"
#include "records/LibraryLog.h"
#include "metadata/MusicBrainzReleaseLookup.h"
#include "metadata/ServiceReach.h"
#include "tags/CoverPicture.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <cmath>

namespace zelto {

namespace {

// Built outside the coroutines: GCC 12 mishandles lambdas that capture a
// coroutine's parameters. The job gives why the file did not take the
// picture, or none when it did.
std::function<std::optional<QString>()> artworkWriteJob(QByteArray data, QString mimeType, QUrl url)
{
    // The job owns moved copies of its inputs, so it can run on a pool thread after the caller's
    // values are gone. It returns none on success.
    return [data = std::move(data), mimeType = std::move(mimeType), url = std::move(url)]() -> std::optional<QString> {
        try {
            TagWriter::writeArtwork(data, mimeType, url);
            return std::nullopt;
        } catch (const Error &error) {
            qCWarning(lcLibrary) << "Artwork not written into" << url.toLocalFile() << ":" << error.message();
            return error.message();
        } catch (const std::exception &error) {
            qCWarning(lcLibrary) << "Artwork not written into" << url.toLocalFile() << ":" << error.what();
            return QStringLiteral("The cover couldn’t be saved.");
        }
    };
}

std::function<void()> retagJob(Track track, std::optional<ArtworkFetcher::ArtworkResult> cover)
{
    // A failed tag write is only logged and does not stop the cover write. The reason a cover
    // write failed is discarded.
    return [track = std::move(track), cover = std::move(cover)] {
        try {
            TagWriter::write(track);
        } catch (const Error &error) {
            qCWarning(lcLibrary) << "Tags not written into" << track.url.toLocalFile() << ":" << error.message();
        }
        if (cover)
            (void)artworkWriteJob(cover->data, cover->mimeType, track.url)();
    };
}

QString albumKey(const Track &track)
{
    // The album artist is preferred and the track artist is the fallback. For example, albumArtist
    // "", artist "A" and album "B" give "A::B". In fetchArtwork, tracks that share this key share
    // one lookup.
    return (track.albumArtist.isEmpty() ? track.artist : track.albumArtist) + QStringLiteral("::") + track.album;
}

// The picture from outside as every file gets it (JPEG or PNG): the library
// and its cache then hold the bytes the file holds, so the cover shown now is
// the one read back after a restart. None when it is no picture.
std::function<std::optional<ArtworkFetcher::ArtworkResult>()> forFilesJob(ArtworkFetcher::ArtworkResult artwork)
{
    return [artwork = std::move(artwork)]() -> std::optional<ArtworkFetcher::ArtworkResult> {
        // No bytes, for example from a source that gave nothing, count as no picture rather than
        // an error.
        if (artwork.data.isEmpty())
            return std::nullopt;
        const CoverPicture::Embedding embedding = CoverPicture::forFiles(artwork.data);
        if (!embedding.picture) {
            qCWarning(lcLibrary) << "Cover of" << artwork.mimeType << "refused:"
                                 << (embedding.outcome == CoverPicture::Outcome::notAnImage ? "not an image"
                                                                                           : "too large");
            return std::nullopt;
        }
        // Any outcome other than kept means the bytes were converted, so the stored mime type
        // comes from the embedding and not from the source.
        if (embedding.outcome != CoverPicture::Outcome::kept) {
            qCInfo(lcLibrary) << "Cover of" << artwork.mimeType << "stored as" << embedding.picture->mimeType
                              << "so other players can show it";
        }
        return ArtworkFetcher::ArtworkResult{embedding.picture->data, embedding.picture->mimeType};
    };
}

QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> forFiles(ArtworkFetcher::ArtworkResult artwork,
                                                                   QThreadPool *pool)
{
    // The conversion runs on the given pool, and the coroutine waits on the future without
    // blocking the caller's thread.
    QFuture<std::optional<ArtworkFetcher::ArtworkResult>> converting =
        QtConcurrent::run(pool, forFilesJob(std::move(artwork)));
    co_return co_await converting;
}

struct ArtworkLookup
{
    // Already passed through forFiles. It is none when neither source gave a picture that forFiles
    // accepted.
    std::optional<ArtworkFetcher::ArtworkResult> found;
    // Neither MusicBrainz (with the Cover Art Archive) nor iTunes answered.
    bool unreachable = false;
};

QCoro::Task<ArtworkLookup> lookUpArtwork(Track track)
{
    // The same artist choice as albumKey, so the search matches the key that fetchArtwork caches
    // under.
    const QString artist = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
    bool primaryUnreachable = false;
    try {
        ArtworkFetcher::ArtworkResult found;
        // A release id is tried with the group id as a second id. A group id alone comes next.
        // Without either, the ids come from a MusicBrainz search on artist and album.
        if (track.releaseMBID) {
            found = co_await ArtworkFetcher::fetchFromCoverArtArchive(track.releaseMBID, track.releaseGroupMBID);
        } else if (track.releaseGroupMBID) {
            found = co_await ArtworkFetcher::fetchFromCoverArtArchive(std::nullopt, track.releaseGroupMBID);
        } else {
            const auto ids = co_await ArtworkFetcher::searchMusicBrainzRelease(artist, track.album);
            found = co_await ArtworkFetcher::fetchFromCoverArtArchive(ids.first, ids.second);
        }
        // A picture that forFiles refuses falls through to iTunes, just like a thrown error does.
        QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> converting = forFiles(std::move(found), utilityPool());
        std::optional<ArtworkFetcher::ArtworkResult> ready = co_await converting;
        if (ready)
            co_return ArtworkLookup{std::move(ready), false};
    } catch (const std::exception &error) {
        // This records whether the first source failed for lack of reach, as opposed to any other
        // error.
        primaryUnreachable = ServiceReach::cannotReach(error);
    }
    try {
        ArtworkFetcher::ArtworkResult found = co_await ArtworkFetcher::fetchFromITunes(artist, track.album);
        QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> converting = forFiles(std::move(found), utilityPool());
        std::optional<ArtworkFetcher::ArtworkResult> ready = co_await converting;
        if (ready)
            co_return ArtworkLookup{std::move(ready), false};
    } catch (const std::exception &error) {
        // Unreachable is set only when both sources threw reachability errors. For example, if
        // MusicBrainz times out and iTunes throws some other error, the lookup is a plain miss.
        co_return ArtworkLookup{std::nullopt, primaryUnreachable && ServiceReach::cannotReach(error)};
    }
    // The end is reached on a miss from both sources without an iTunes exception, for example when
    // iTunes answers but its picture is refused.
    co_return ArtworkLookup{};
}

QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> releaseCover(ReleaseMetadata release)
{
    // The lookup order matches lookUpArtwork but runs on the user-initiated pool. Every error is
    // swallowed, so callers only learn whether a cover exists.
    try {
        ArtworkFetcher::ArtworkResult found = co_await ArtworkFetcher::fetchFromCoverArtArchive(
            release.mbid, release.releaseGroupID);
        QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> converting =
            forFiles(std::move(found), userInitiatedPool());
        std::optional<ArtworkFetcher::ArtworkResult> ready = co_await converting;
        if (ready)
            co_return ready;
    } catch (...) {
    }
    try {
        ArtworkFetcher::ArtworkResult found = co_await ArtworkFetcher::fetchFromITunes(release.artist, release.title);
        QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> converting =
            forFiles(std::move(found), userInitiatedPool());
        std::optional<ArtworkFetcher::ArtworkResult> ready = co_await converting;
        if (ready)
            co_return ready;
    } catch (...) {
    }
    co_return std::nullopt;
}

QString positionKey(qint64 disc, qint64 number)
{
    // For example, disc 2, track 5 gives "2::5". The same key is built for release tracks and
    // album tracks, so both sides match.
    return QString::number(disc) + QStringLiteral("::") + QString::number(number);
}

// The fields a re-fetch sets on a matched track, from its release track.
void applyRelease(Track &track, const ReleaseMetadata &release, const TrackMetadataStub &stub,
                  const std::optional<ArtworkFetcher::ArtworkResult> &cover)
{
    // Title, artist, album, album artist, track number and both MBIDs are always overwritten.
    track.title = stub.title;
    track.artist = stub.artist;
    track.albumArtist = release.artist;
    track.album = release.title;
    // A release without a year clears the track's year. Disc number, genre and external id, by
    // contrast, keep their old values when the release lacks them.
    track.year = release.year ? std::optional<qint64>(*release.year) : std::nullopt;
    track.trackNumber = stub.number;
    if (stub.discNumber)
        track.discNumber = *stub.discNumber;
    track.releaseMBID = release.mbid;
    track.releaseGroupMBID = release.releaseGroupID;
    if (release.genre)
        track.genre = *release.genre;
    // A missing cover leaves the existing artwork untouched.
    if (cover)
        track.artworkData = cover->data;
    if (stub.recordingMBID)
        track.externalID = *stub.recordingMBID;
}

// Which release track an album track matches, if any.
const TrackMetadataStub *matchingStub(const Track &albumTrack, const QHash<QString, const TrackMetadataStub *> &byPosition,
                                      const QHash<qint64, const TrackMetadataStub *> &byNumber,
                                      const QSet<qint64> &ambiguous)
{
    // A track without a number never matches.
    if (!albumTrack.trackNumber)
        return nullptr;
    const qint64 number = *albumTrack.trackNumber;
    // With a disc number only the exact disc and number can match, and the duration check below is
    // not applied.
    if (albumTrack.discNumber)
        return byPosition.value(positionKey(*albumTrack.discNumber, number), nullptr);

    // Without a disc number, disc 1 is tried first. Only if that fails is the bare number used,
    // and only when it appears once in the release. For example, if tracks numbered 3 exist on two
    // discs but not on disc 1, there is no match.
    const TrackMetadataStub *candidate = byPosition.value(positionKey(1, number), nullptr);
    if (!candidate) {
        if (ambiguous.contains(number))
            return nullptr;
        candidate = byNumber.value(number, nullptr);
    }
    if (!candidate)
        return nullptr;
    // When both durations are known, a gap over 10.0 rejects the match. For example, 180 against
    // 195 differs by 15, so it is rejected. A zero on either side skips the check.
    if (candidate->duration > 0 && albumTrack.duration > 0 && std::abs(candidate->duration - albumTrack.duration) > 10.0)
        return nullptr;
    return candidate;
}

std::function<bool(const QUrl &)> artworkProbe()
{
    // Only presence is kept. The read picture is dropped as soon as the lambda returns.
    return [](const QUrl &url) { return TagReader::readArtwork(url).has_value(); };
}

} // namespace

QString Library::AlbumRefetchError::message() const
{
    // A network error that is a reachability failure gives the unreachable text. Any other network
    // error is described from its cause, or gets the unreachable text when there is no cause.
    // Every other kind means no match.
    if (kind() == Kind::networkError && underlying() && ServiceReach::cannotReach(*underlying()))
        return ServiceReach::musicBrainzUnreachableMessage();
    if (kind() == Kind::networkError)
        return underlying() ? ServiceReach::failureMessage(QStringLiteral("MusicBrainz"), *underlying())
                            : ServiceReach::musicBrainzUnreachableMessage();
    return QStringLiteral("No matching release found on MusicBrainz.");
}

QCoro::Task<QList<Track>> Library::tracksMissingArtwork()
{
    QPointer self(this);
    // Tracks the cache already knows cost no file access; the rest are
    // probed in parallel, each picture dropped as soon as it is seen.
    QList<Track> candidates;
    QList<std::optional<bool>> known;
    // Tracks holding a picture in memory are never candidates.
    for (const Track &track : std::as_const(m_tracks)) {
        if (track.artworkData)
            continue;
        candidates.append(track);
        // knownPresence may give none, which means the cache does not know, so that file must be
        // probed.
        known.append(m_artworkCache.knownPresence(track.id));
    }
    QList<QUrl> toProbe;
    // toProbe holds only the unknown candidates, in candidate order, so the results line up with
    // them by position.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (!known[i])
            toProbe.append(candidates[i].url);
    }
    QList<bool> probed;
    if (!toProbe.isEmpty()) {
        QFuture<bool> probing = QtConcurrent::mapped(utilityPool(), toProbe, artworkProbe());
        co_await probing;
        probed = probing.results();
    }
    // The library may have been destroyed while the probes ran.
    if (!self)
        co_return {};

    QList<Track> missing;
    qsizetype next = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // next advances only for unknown candidates, pairing each with its probe result. A missing
        // result reads as false, which counts the track as missing.
        const bool hasPicture = known[i] ? *known[i] : probed.value(next++);
        if (!hasPicture)
            missing.append(candidates[i]);
    }
    co_return missing;
}

QCoro::Task<Library::MissingArtworkSummary> Library::fetchMissingArtwork(RunControlPtr control)
{
    QPointer self(this);
    const QList<Track> missing = co_await tracksMissingArtwork();
    if (!self)
        co_return {};
    // totalMissing is the number of tracks found lacking a picture, not the number fetched.
    MissingArtworkSummary summary = co_await fetchArtwork(missing, std::move(control));
    summary.totalMissing = int(missing.size());
    co_return summary;
}

QCoro::Task<Library::MissingArtworkSummary> Library::refetchAllArtwork(RunControlPtr control)
{
    // Every track is looked up, including those that already have art. The list is copied once at
    // the start.
    const QList<Track> all = m_tracks;
    MissingArtworkSummary summary = co_await fetchArtwork(all, std::move(control));
    summary.totalMissing = int(all.size());
    co_return summary;
}

QCoro::Task<Library::MissingArtworkSummary> Library::fetchArtwork(QList<Track> targets, RunControlPtr control)
{
    QPointer self(this);
    // found caches one picture per album key for this run. An album whose lookup finds nothing is
    // not recorded, so its next track looks it up again.
    QHash<QString, ArtworkFetcher::ArtworkResult> found;
    QHash<QUuid, QByteArray> pictures;
    QList<QUuid> updated;
    MissingArtworkSummary summary;
    // Until one lookup got through, a lookup that reached nothing means
    // there is no connection: going on would only wait out every album.
    bool reached = false;
    // done is counted before any skip, so tracks without an album still advance progress.
    if (control)
        control->total = targets.size();

    for (const Track &target : std::as_const(targets)) {
        if (control) {
            if (control->isCancelled()) {
                summary.cancelled = true;
                break;
            }
            ++control->done;
        }
        if (target.album.isEmpty())
            continue;
        const QString key = albumKey(target);
        auto picture = found.constFind(key);
        if (picture == found.cend()) {
            ArtworkLookup looked = co_await lookUpArtwork(target);
            if (!self)
                co_return {};
            // Only the first lookups can stop the run. Once any lookup got through, a later
            // unreachable one counts as a plain miss.
            if (looked.unreachable && !reached) {
                summary.serviceUnreachable = true;
                break;
            }
            reached = reached || !looked.unreachable;
            if (!looked.found)
                continue;
            picture = found.insert(key, std::move(*looked.found));
        }
        // A copy is taken because the found hash may grow, and so rehash, on later iterations.
        const ArtworkFetcher::ArtworkResult artwork = *picture;

        // Files move while a run waits (watcher, organizer): write to where
        // the track is now, and not at all once it has left the library.
        const Track *current = findTrack(target.id);
        if (!current)
            continue;
        QFuture<std::optional<QString>> writing =
            QtConcurrent::run(utilityPool(), artworkWriteJob(artwork.data, artwork.mimeType, current->url));
        const std::optional<QString> failure = co_await writing;
        if (!self)
            co_return {};
        // The lasting copy is the file's: a picture it did not take is not
        // shown either, or it would vanish at the next start.
        if (failure) {
            // Only the first failure's reason is kept, while every failing id is listed.
            if (summary.notSaved.isEmpty())
                summary.firstNotSavedReason = *failure;
            summary.notSaved.append(target.id);
            continue;
        }
        pictures.insert(target.id, artwork.data);
        updated.append(target.id);
    }

    // Commit onto the list of this moment: only the pictures change. The
    // list is published and saved even when nothing was found.
    {
        Batch batch(*this);
        for (auto picture = pictures.cbegin(); picture != pictures.cend(); ++picture)
            modifyTrack(picture.key(), [&picture](Track &track) { track.artworkData = picture.value(); });
        changed(Collection::tracks);
    }

    // The cache is updated after the commit, and only for tracks still in the library.
    for (const QUuid &id : std::as_const(updated)) {
        if (findTrack(id))
            m_artworkCache.setArtwork(pictures.value(id), id);
    }
    // fetchedCount counts only the files that took the picture.
    summary.fetchedCount = int(updated.size());
    co_return summary;
}

QCoro::Task<Library::ArtworkApplySummary> Library::applyArtwork(ArtworkFetcher::ArtworkResult artwork,
                                                               QSet<QUuid> toTracks)
{
    QPointer self(this);
    // The picture is converted once and shared by every target.
    QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> converting = forFiles(std::move(artwork), utilityPool());
    const std::optional<ArtworkFetcher::ArtworkResult> cover = co_await converting;
    if (!self)
        co_return {};
    QList<QUuid> targets;
    // A refused picture leaves no targets, but the change notice below is still sent.
    if (cover) {
        // Targets follow library order, and ids not in the library are dropped.
        for (const Track &track : std::as_const(m_tracks)) {
            if (toTracks.contains(track.id))
                targets.append(track.id);
        }
    }
    ArtworkApplySummary summary;
    QSet<QUuid> given;
    // Writes run one at a time. Unlike fetchArtwork, the cache is updated right after each
    // successful write.
    for (const QUuid &id : std::as_const(targets)) {
        const Track *current = findTrack(id);
        if (!current)
            continue;
        QFuture<std::optional<QString>> writing =
            QtConcurrent::run(utilityPool(), artworkWriteJob(cover->data, cover->mimeType, current->url));
        const std::optional<QString> failure = co_await writing;
        if (!self)
            co_return {};
        if (failure) {
            if (summary.notSaved.isEmpty())
                summary.firstNotSavedReason = *failure;
            summary.notSaved.append(id);
            continue;
        }
        given.insert(id);
        m_artworkCache.setArtwork(cover->data, id);
    }
    summary.appliedCount = int(given.size());

    // The Batch lives until the coroutine returns, so the summary goes out after the commit.
    Batch batch(*this);
    for (const QUuid &id : std::as_const(given))
        modifyTrack(id, [&cover](Track &track) { track.artworkData = cover->data; });
    changed(Collection::tracks);
    co_return summary;
}

QCoro::Task<std::vector<ReleaseCandidate>> Library::searchReleaseCandidates(QString artist, QString album,
                                                                            std::optional<QString> groupHint)
{
    co_return co_await MusicBrainzReleaseLookup::candidates(std::move(artist), std::move(album),
                                                            std::move(groupHint), 25);
}

QCoro::Task<Library::AlbumRefetchSummary> Library::refetchAlbum(QList<Track> tracks, QString releaseID)
{
    // An empty list returns a zero summary without any network call.
    if (tracks.isEmpty())
        co_return AlbumRefetchSummary{};
    QPointer self(this);

    ReleaseMetadata release;
    try {
        release = co_await MusicBrainzReleaseLookup::release(releaseID);
    } catch (const MusicBrainzReleaseLookup::LookupError &error) {
        // Only a network error that has an underlying cause becomes networkError. Everything else
        // becomes noMatchFound, including a network error without a cause.
        if (error.kind() == MusicBrainzReleaseLookup::LookupError::Kind::networkError && error.underlying())
            throw AlbumRefetchError::networkError(*error.underlying());
        throw AlbumRefetchError(AlbumRefetchError::Kind::noMatchFound);
    }
    if (!self)
        co_return AlbumRefetchSummary{};

    // releaseCover catches every error, so a cover failure never fails the refetch.
    const std::optional<ArtworkFetcher::ArtworkResult> cover = co_await releaseCover(release);
    if (!self)
        co_return AlbumRefetchSummary{};

    QHash<QString, const TrackMetadataStub *> byPosition;
    QHash<qint64, const TrackMetadataStub *> byNumber;
    QSet<qint64> seenNumbers;
    QSet<qint64> ambiguous;
    // byPosition keys each release track by disc (1 when absent) and number. byNumber keeps the
    // first track seen for each number, and any repeat puts the number in ambiguous. For example,
    // a track 1 on disc 1 and another on disc 2 leave disc 1's in byNumber, with 1 marked
    // ambiguous. The pointers refer into release, which stays unchanged until the coroutine ends.
    for (const TrackMetadataStub &stub : release.tracks) {
        byPosition.insert(positionKey(stub.discNumber.value_or(1), stub.number), &stub);  // a later duplicate wins
        if (seenNumbers.contains(stub.number))
            ambiguous.insert(stub.number);
        else
            byNumber.insert(stub.number, &stub);
        seenNumbers.insert(stub.number);
    }

    QHash<QUuid, const TrackMetadataStub *> matched;
    int matchedCount = 0;
    // Tracks removed from the library since the call are skipped.
    for (const Track &albumTrack : std::as_const(tracks)) {
        const Track *current = findTrack(albumTrack.id);
        if (!current)
            continue;
        const TrackMetadataStub *stub = matchingStub(albumTrack, byPosition, byNumber, ambiguous);
        if (!stub)
            continue;
        matched.insert(albumTrack.id, stub);
        ++matchedCount;

        // The file gets the library's current record with the release's
        // fields, at the track's current place.
        Track updated = *current;
        // The update starts from the current record, so edits made since the call are kept and
        // written at the file's current place.
        applyRelease(updated, release, *stub, cover);
        QFuture<void> writing = QtConcurrent::run(userInitiatedPool(), retagJob(std::move(updated), cover));
        // Each retag finishes before the next starts. Tag failures are only logged, so a match
        // still counts when its file was not written.
        co_await writing;
        if (!self)
            co_return AlbumRefetchSummary{};
    }

    {
        Batch batch(*this);
        for (auto stub = matched.cbegin(); stub != matched.cend(); ++stub)
            modifyTrack(stub.key(), [&](Track &track) { applyRelease(track, release, **stub, cover); });
        changed(Collection::tracks);
    }

    // A track with no picture in memory may still carry one in its file:
    // let the cache read it again rather than record an absence.
    QSet<QUuid> given;
    for (const Track &track : std::as_const(tracks))
        given.insert(track.id);
    // Iterating m_tracks limits the cache work to requested tracks still in the library.
    for (const Track &track : std::as_const(m_tracks)) {
        if (!given.contains(track.id))
            continue;
        if (track.artworkData)
            m_artworkCache.setArtwork(track.artworkData, track.id);
        else
            m_artworkCache.invalidate(track.id);
    }
    // The summary holds the matched count, the number of tracks requested and whether a cover was
    // found.
    co_return AlbumRefetchSummary{matchedCount, int(tracks.size()), cover.has_value()};
}

} // namespace zelto
