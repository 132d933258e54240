// Looking the disc up, choosing the edition, and the cover.
#include "rip/CDRipController.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "records/TrackSignature.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "metadata/ServiceReach.h"

#include <QCoroFuture>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zelto {

namespace {

// Finds the releases that match a disc, picks one, and finds a cover for it, while keeping the
// window's state in step. lookUp decides whether a disc needs a fresh lookup. A disc with a live
// rip gets that rip's state back, and a disc whose cached table of contents still matches the
// drive keeps what it shows. Otherwise startLookup reads the table off the GUI thread, asks
// MusicBrainz, picks a release, marks the tracks the library already holds, and starts
// fetchArtwork. Each step that awaits compares m_lookupGeneration or m_artworkFetchGeneration with
// the value it began with, and drops its result if a newer lookup, fetch or reset has bumped the
// counter.
constexpr int kLibraryArtworkCandidates = 8;
// Passed to TrackSignature::matches as the tolerance when heldTracks compares a listed track with
// a library track.
constexpr double kSignatureTolerance = 2.0;

// The job captures by move the values passed in, so when it runs on a pool thread it holds its own
// arguments rather than references to the caller's.
std::function<std::vector<std::optional<Track>>()> heldTracksJob(RecordList<Track> tracks, ReleaseMetadata release,
                                                                  qint64 trackCount)
{
    return [tracks = std::move(tracks), release = std::move(release), trackCount] {
        return CDRipController::heldTracks(tracks, release, trackCount);
    };
}

// An empty MBID becomes no value, so ArtworkFetcher::fetch gets either a non-empty id or none at
// all.
std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Built outside the coroutines: g++ 12 mishandles lambdas that capture a
// coroutine's parameters.
std::function<std::optional<DiscTOC>()> tocReadJob(std::function<DiscTOC(const QString &)> reader, QString bsdName)
{
    // Any exception from the reader becomes nullopt, so nothing is thrown into the thread pool,
    // and startLookup reports the nullopt as a failed table read.
    return [reader = std::move(reader), bsdName = std::move(bsdName)]() -> std::optional<DiscTOC> {
        try {
            return reader(bsdName);
        } catch (...) {
            return std::nullopt;
        }
    };
}

} // namespace

// Runs the reader on userInitiatedPool and resumes the coroutine when it ends; nullopt means the
// read threw.
QCoro::Task<std::optional<DiscTOC>> CDRipController::readTOCOffThread(QString bsdName) const
{
    // A drive spinning up may take seconds; the window must not wait for it.
    QFuture<std::optional<DiscTOC>> reading = QtConcurrent::run(userInitiatedPool(), tocReadJob(m_services.readTOC, bsdName));
    co_return co_await reading;
}

QCoro::Task<> CDRipController::lookUp(QString bsdName, Library *library)
{
    QPointer self(this);
    // For a disc whose rip is still running, both counters are bumped so that any lookup or cover
    // fetch still awaiting drops its result. The caches and state are then rebuilt from the
    // LiveRip, and the disc is not read again.
    if (const auto live = m_activeRips.constFind(bsdName); live != m_activeRips.cend()) {
        // Back at a disc being ripped: its rip shows, running.
        ++m_lookupGeneration;
        ++m_artworkFetchGeneration;
        m_trackedBSDName = bsdName;
        clearCaches();
        m_cachedTOC = live->toc;
        m_cachedTOCDisc = bsdName;
        m_cachedRelease = live->release;
        m_cachedReleaseDisc = bsdName;
        m_cachedArtwork = live->artwork;
        // Empty when the live rip has no cover, so the cache names a release only when it also
        // holds a picture.
        m_cachedArtworkRelease = live->artwork ? live->release.mbid : QString();
        setArtworkData(live->artwork ? std::optional(live->artwork->data) : std::nullopt);
        // Must name the live rip before setState, because applyProgress and applyResult only touch
        // m_state when m_stateRip equals their own rip number.
        m_stateRip = live->rip;
        setState(RipState::ripping(live->entries, live->metadata), bsdName);
        co_return;
    }
    // The same disc is being looked up already: a second reader of one
    // drive (or image) gains nothing.
    if (m_lookupInFlight && m_trackedBSDName == bsdName && m_state.kind == RipState::Kind::lookingUp
        && m_stateDisc == bsdName)
        co_return;
    // On a disc that is already tracked, has a cached table and is not mid-lookup, the drive is
    // read again to see whether the disc was swapped. A matching disc ID keeps the current screen;
    // anything else falls through to a fresh lookup.
    if (m_trackedBSDName == bsdName && m_state.kind != RipState::Kind::lookingUp && cachedTOCOf(bsdName)) {
        // Captured before the await: if a lookup or reset bumps the counter in the meantime, this
        // call gives way to it.
        const quint64 generation = m_lookupGeneration;
        QCoro::Task<std::optional<DiscTOC>> reading = readTOCOffThread(bsdName);
        const std::optional<DiscTOC> toc = co_await reading;
        // self is null if the controller was destroyed during the await, and no member may be
        // touched then.
        if (!self || generation != m_lookupGeneration)
            co_return;
        const auto cached = cachedTOCOf(bsdName);
        // The same disc is still in the drive: what it shows (a rip, its
        // results, the chosen edition) stays.
        if (toc && cached && toc->discID == cached->discID && m_trackedBSDName == bsdName
            && m_state.kind != RipState::Kind::lookingUp)
            co_return;
    }
    // Tracking and the lookingUp state move to this disc before startLookup begins its read.
    m_trackedBSDName = bsdName;
    setState(RipState::lookingUp(), bsdName);
    QCoro::Task<> lookup = startLookup(bsdName, library);
    co_await lookup;
}

QCoro::Task<> CDRipController::startLookup(QString bsdName, Library *library)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    // Incrementing here makes every earlier lookup still awaiting, including lookUp's check read,
    // give up once it resumes and compares its captured value.
    const quint64 generation = ++m_lookupGeneration;
    setState(RipState::lookingUp(), bsdName);
    setArtworkData(std::nullopt);
    // Clearing the caches here keeps the previous disc's table, release and cover from being read
    // as this disc's while the lookup runs.
    clearCaches();
    m_lookupInFlight = true;
    // Whatever way this lookup ends, it is no longer running.
    const auto finished = qScopeGuard([self, generation] {
        if (self && generation == self->m_lookupGeneration)
            self->m_lookupInFlight = false;
    });

    QCoro::Task<std::optional<DiscTOC>> reading = readTOCOffThread(bsdName);
    const std::optional<DiscTOC> toc = co_await reading;
    if (!self || generation != m_lookupGeneration)
        co_return;  // another disc or a reset came in meanwhile
    // A failed read is wrapped in the same LookupError kind used elsewhere, so lookupFailureText
    // gives one message for it.
    if (!toc) {
        setState(RipState::lookupFailed(
                     lookupFailureText(std::make_exception_ptr(MusicBrainzDiscLookup::LookupError(
                         MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed)))),
                 bsdName);
        co_return;
    }

    std::vector<ReleaseMetadata> releases;
    std::exception_ptr error;
    // Errors are kept as an exception_ptr instead of escaping, so the generation check below runs
    // before any state changes, whether or not the lookup threw.
    try {
        QCoro::Task<std::vector<ReleaseMetadata>> asking = MusicBrainzDiscLookup::lookup(*toc);
        releases = co_await asking;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || generation != m_lookupGeneration)
        co_return;
    // An empty answer counts as noMatchFound. This also guarantees that releases[index] below
    // reads an element that exists.
    if (!error && releases.empty())
        error = std::make_exception_ptr(
            MusicBrainzDiscLookup::LookupError(MusicBrainzDiscLookup::LookupError::Kind::noMatchFound));
    if (error) {
        setState(RipState::lookupFailed(lookupFailureText(error)), bsdName);
        co_return;
    }
    // With the library gone there is nothing to match against. The state stays lookingUp, and the
    // scope guard clears the in-flight flag.
    if (!libraryGuard)
        co_return;

    const qsizetype index = preferredReleaseIndex(releases, *libraryGuard);
    const ReleaseMetadata chosen = releases[size_t(index)];
    QCoro::Task<std::vector<std::optional<Track>>> matching =
        heldTracksOffThread(chosen, toc->trackCount, libraryGuard);
    const std::vector<std::optional<Track>> held = co_await matching;
    // The library may have been destroyed during the await, and the cover fetch below is handed
    // it, so it is checked again.
    if (!self || generation != m_lookupGeneration || !libraryGuard)
        co_return;
    // On this path the table is cached only after a full success, so lookUp's cachedTOCOf check
    // sees it only for a disc that reached ready.
    m_cachedTOC = toc;
    m_cachedTOCDisc = bsdName;
    ExistingRipInfo existing;
    // A negative track count clamps to 0. presentIndices lists the slots found in the library; for
    // example, held = {Track, nullopt, Track} gives {0, 2}.
    existing.totalTracks = std::max<qint64>(toc->trackCount, 0);
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i])
            existing.presentIndices.insert(qint64(i));
    }
    setState(RipState::ready(std::move(releases), index, std::move(existing)), bsdName);
    // The cover fetch starts after ready is published, so the state does not wait on it.
    fetchArtwork(chosen, libraryGuard);
}

// Rethrows the stored exception so it can be dispatched by type. LookupError kinds map to fixed
// texts or to the error's own message; any other exception goes to CDRipper::errorMessage.
QString CDRipController::lookupFailureText(const std::exception_ptr &error)
{
    using LookupError = MusicBrainzDiscLookup::LookupError;
    try {
        std::rethrow_exception(error);
    } catch (const LookupError &lookupError) {
        switch (lookupError.kind()) {
        case LookupError::Kind::tocReadFailed:
            return QStringLiteral("Couldn’t read the disc. Try ejecting and re-inserting it.");
        case LookupError::Kind::noMatchFound:
            return QStringLiteral("This disc isn’t in the MusicBrainz database yet.");
        case LookupError::Kind::networkError:
            // An answer that came (an error status, a damaged body) is said as it is.
            if (lookupError.underlying() && !ServiceReach::cannotReach(*lookupError.underlying()))
                return lookupError.message();
            // Used when there is no underlying error, or when ServiceReach counts that error as
            // the service not being reached.
            return ServiceReach::musicBrainzUnreachableMessage();
        case LookupError::Kind::parseError:
            return lookupError.message();
        }
        // Reached only for a kind value outside the cases listed above.
        return lookupError.message();
    } catch (...) {
        return CDRipper::errorMessage(error);
    }
}

// Ranks the releases in three passes, each returning the first release in list order that passes:
// one whose MBID a library track has, then one whose release group a library track has, then the
// first with Official status, and otherwise 0. For example, if no MBID matches but releases 1 and
// 3 share a library track's group, 1 is chosen. 0 is returned even for an empty list, so callers
// pass a non-empty one.
qsizetype CDRipController::preferredReleaseIndex(const std::vector<ReleaseMetadata> &releases, const Library &library)
{
    QSet<QString> releaseIDs;
    QSet<QString> groupIDs;
    for (const Track &track : library.tracks()) {
        if (track.releaseMBID)
            releaseIDs.insert(*track.releaseMBID);
        if (track.releaseGroupMBID)
            groupIDs.insert(*track.releaseGroupMBID);
    }
    const auto indexWhere = [&](auto predicate) -> std::optional<qsizetype> {
        const auto found = std::find_if(releases.begin(), releases.end(), predicate);
        if (found == releases.end())
            return std::nullopt;
        return qsizetype(found - releases.begin());
    };
    if (const auto index = indexWhere([&](const ReleaseMetadata &r) { return releaseIDs.contains(r.mbid); }))
        return *index;
    if (const auto index = indexWhere(
            [&](const ReleaseMetadata &r) { return r.releaseGroupID && groupIDs.contains(*r.releaseGroupID); }))
        return *index;
    if (const auto index = indexWhere([](const ReleaseMetadata &r) { return r.status == QLatin1String("Official"); }))
        return *index;
    return 0;
}

// Builds the same presence set that startLookup builds, but synchronously on the calling thread.
ExistingRipInfo CDRipController::existingRipInfo(const ReleaseMetadata &release, qint64 trackCount,
                                                 const Library &library)
{
    ExistingRipInfo info;
    info.totalTracks = std::max<qint64>(trackCount, 0);
    const std::vector<std::optional<Track>> held = heldTracks(library.tracks(), release, trackCount);
    for (size_t index = 0; index < held.size(); ++index) {
        if (held[index])
            info.presentIndices.insert(qint64(index));
    }
    return info;
}

// Pairs each of the first trackCount listed release tracks with a library track. Listed tracks are
// grouped by signature key, so each library track costs one hash lookup, plus a tolerance check
// against only the listed tracks that share its key.
std::vector<std::optional<Track>> CDRipController::heldTracks(const RecordList<Track> &libraryTracks,
                                                              const ReleaseMetadata &release, qint64 trackCount)
{
    // Clamped to the tracks the release lists. For example, a disc with 12 tracks against a
    // release listing 10 gives 10 slots, and a negative count gives none.
    const qint64 listed = std::clamp<qint64>(trackCount, 0, qint64(release.tracks.size()));
    std::vector<std::optional<Track>> held(static_cast<size_t>(listed));
    std::vector<TrackSignature> wanted;
    QHash<TrackSignature::Key, std::vector<size_t>> byKey;
    for (qint64 index = 0; index < listed; ++index) {
        wanted.push_back(release.tracks[size_t(index)].signature(release.title));
        // Several listed tracks can share a key, so each key maps to all of their positions.
        byKey[wanted.back().key()].push_back(size_t(index));
    }
    qint64 missing = listed;
    // Each library signature is made once; the listed tracks are found by key.
    for (const Track &track : libraryTracks) {
        // Scanning stops as soon as every slot is filled.
        if (missing == 0)
            break;
        const TrackSignature own(track);
        const auto found = byKey.constFind(own.key());
        if (found == byKey.cend())
            continue;
        for (const size_t index : *found) {
            // A filled slot is never replaced, so the earliest matching library track wins. One
            // library track can fill several free slots that share its key.
            if (!held[index] && wanted[index].matches(own, kSignatureTolerance)) {
                held[index] = track;
                --missing;
            }
        }
    }
    return held;
}

// library must not be null: its tracks are read here on the calling thread and matched on
// userInitiatedPool.
QCoro::Task<std::vector<std::optional<Track>>>
CDRipController::heldTracksOffThread(ReleaseMetadata release, qint64 trackCount, Library *library) const
{
    QFuture<std::vector<std::optional<Track>>> matching =
        QtConcurrent::run(userInitiatedPool(), heldTracksJob(library->tracks(), std::move(release), trackCount));
    co_return co_await matching;
}

void CDRipController::selectRelease(qsizetype index, Library *library)
{
    // Only acts in the ready state and with an index inside allReleases; otherwise the call is
    // ignored.
    if (m_state.kind != RipState::Kind::ready)
        return;
    if (index < 0 || index >= qsizetype(m_state.allReleases.size()))
        return;
    // The existing presence set is carried over unchanged, not recomputed for the newly chosen
    // release.
    RipState next = RipState::ready(m_state.allReleases, index, m_state.existing);
    const ReleaseMetadata chosen = next.allReleases[size_t(index)];
    setState(std::move(next), m_stateDisc);
    fetchArtwork(chosen, library);
}

void CDRipController::fetchArtwork(ReleaseMetadata release, Library *library)
{
    // Bumping the token makes any fetch still running drop its result. The shown cover and its
    // cache are cleared at once, so the previous release's picture does not linger while the new
    // fetch runs unawaited.
    const quint64 token = ++m_artworkFetchGeneration;
    setArtworkData(std::nullopt);
    m_cachedArtwork.reset();
    m_cachedArtworkRelease.clear();
    runArtworkFetch(std::move(release), library, token);
}

QCoro::Task<> CDRipController::runArtworkFetch(ReleaseMetadata release, Library *library, quint64 token)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    std::optional<ArtworkFetcher::ArtworkResult> cover;
    // The library is tried first; ArtworkFetcher is asked only when no library track yields a
    // picture.
    if (libraryGuard) {
        QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> fromLibrary = libraryArtwork(release, libraryGuard);
        cover = co_await fromLibrary;
        if (!self)
            co_return;
    }
    if (!cover) {
        try {
            QCoro::Task<ArtworkFetcher::ArtworkResult> fetching =
                ArtworkFetcher::fetch(release.artist, release.title, nonEmpty(release.mbid), release.releaseGroupID);
            cover = co_await fetching;
        } catch (...) {
            co_return;  // no cover is not worth a message
        }
        if (!self)
            co_return;
    }
    if (token != m_artworkFetchGeneration)
        co_return;  // a newer fetch or a reset owns the cover now
    // The cache is keyed by the release MBID, so applyArtworkToRippedTracks writes the cover only
    // into rows of the same release.
    setArtworkData(cover->data);
    m_cachedArtwork = cover;
    m_cachedArtworkRelease = release.mbid;
    // Tracks ripped before the cover arrived receive it now.
    QCoro::Task<> applying = applyArtworkToRippedTracks(libraryGuard);
    co_await applying;
}

// Collects up to kLibraryArtworkCandidates library tracks, in library order, that share the
// release MBID, the release group, or the album title and album artist (the artist when album
// artist is empty). It returns the first picture it finds, using embedded data first and otherwise
// the artwork cache.
QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> CDRipController::libraryArtwork(ReleaseMetadata release,
                                                                                          Library *library)
{
    QPointer libraryGuard(library);
    if (!libraryGuard)
        co_return std::nullopt;
    QList<Track> candidates;
    for (const Track &track : libraryGuard->tracks()) {
        // An empty release MBID is never allowed to match.
        const bool sameRelease = !release.mbid.isEmpty() && track.releaseMBID == release.mbid;
        const bool sameGroup = release.releaseGroupID && track.releaseGroupMBID == release.releaseGroupID;
        const QString &albumArtist = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
        const bool sameAlbum = albumArtist == release.artist && track.album == release.title;
        if (sameRelease || sameGroup || sameAlbum)
            candidates.append(track);
        if (candidates.size() == kLibraryArtworkCandidates)
            break;
    }
    for (const Track &candidate : std::as_const(candidates)) {
        std::optional<QByteArray> picture = candidate.artworkData;
        if (!picture) {
            QCoro::Task<std::optional<QByteArray>> loading = libraryGuard->artworkCache().artwork(candidate);
            picture = co_await loading;
            // The library can be destroyed while the cache loads.
            if (!libraryGuard)
                co_return std::nullopt;
        }
        if (picture)
            co_return ArtworkFetcher::ArtworkResult{*picture, ArtworkFetcher::mimeType(*picture)};
    }
    co_return std::nullopt;
}

QCoro::Task<> CDRipController::applyArtworkToRippedTracks(Library *library)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    // Any old warning is cleared first, so the message only ever describes the latest attempt.
    if (!m_coverNotSavedMessage.isEmpty()) {
        m_coverNotSavedMessage.clear();
        Q_EMIT coverNotSavedMessageChanged();
    }
    if (!m_cachedArtwork || !m_state.hasTracks() || !libraryGuard)
        co_return;
    // The rows may be those of a rip of another disc that ended after this
    // cover was fetched.
    if (m_state.metadata.mbid != m_cachedArtworkRelease)
        co_return;
    // Only done rows whose track has no artwork yet are sent, so tracks that already carry a
    // picture keep it.
    QSet<QUuid> ids;
    for (const TrackRipState &entry : m_state.tracks) {
        if (entry.kind == TrackRipState::Kind::done && entry.track && !entry.track->artworkData)
            ids.insert(entry.track->id);
    }
    if (ids.isEmpty())
        co_return;
    const ArtworkFetcher::ArtworkResult cover = *m_cachedArtwork;
    QCoro::Task<Library::ArtworkApplySummary> applying = libraryGuard->applyArtwork(cover, ids);
    const Library::ArtworkApplySummary applied = co_await applying;
    if (!self || !m_state.hasTracks())
        co_return;
    // For example, two failed files give "…into 2 of the ripped files…", followed by the first
    // failure's reason.
    const QString notSaved = applied.notSaved.isEmpty()
        ? QString()
        : QStringLiteral("The cover couldn’t be saved into %1 of the ripped files, so they have no cover. %2")
              .arg(applied.notSaved.size())
              .arg(applied.firstNotSavedReason);
    if (notSaved != m_coverNotSavedMessage) {
        m_coverNotSavedMessage = notSaved;
        Q_EMIT coverNotSavedMessageChanged();
    }
    // The library holds the picture as the files got it (a WebP as PNG).
    for (TrackRipState &entry : m_state.tracks) {
        if (!libraryGuard || entry.kind != TrackRipState::Kind::done || !entry.track
            || !ids.contains(entry.track->id))
            continue;
        if (const Track *stored = libraryGuard->findTrack(entry.track->id); stored && stored->artworkData)
            entry.track->artworkData = stored->artworkData;
    }
    // The rows were edited in place in m_state, so the state is published again for the views to
    // pick up the covers.
    publishState();
}

} // namespace zelto
