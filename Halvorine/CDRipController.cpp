/*
 * Runs the life of an audio-CD rip: it reads the disc's table of contents off the window's thread,
 * looks up matching releases, picks one to prefer, finds cover art, imports the tracks into the
 * library, and finally marks the disc to be ejected. Progress is one RipState (lookingUp,
 * lookupFailed, ready, ripping, finished), published through stateChanged and read through
 * QVariant accessors. Lookups, artwork fetches and rips are coroutines that can overlap, so
 * generation counters and QPointer guards let each one drop its results once a newer operation, a
 * reset or the controller's destruction has taken over. The cached TOC, release and artwork are
 * each tagged with the disc or release they belong to, so startRip, retryFailedTracks and artwork
 * application work only on matching data. A lookup must reach ready before startRip, and a rip
 * must reach finished before retryFailedTracks.
 */
#include "CDRipController.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "library/TrackSignature.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/DiscEjector.h"
#include "rip/DiscRipStrategy.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zelto {

namespace {

// This limits how many library tracks are tried as a cover source.
constexpr int kLibraryArtworkCandidates = 8;

// Tracks are matched by a TrackSignature built from the stub and the album title; the first of any
// matches is used.
std::optional<Track> firstExisting(const Library &library, const TrackMetadataStub &stub, const QString &album)
{
    const QList<Track> found = library.existingTrack({TrackSignature(stub, album)});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Empty text becomes nullopt, so the artwork fetcher gets no release ID instead of an empty one.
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
    // Any exception from the reader becomes nullopt, so callers treat every read failure like a
    // missing TOC.
    return [reader = std::move(reader), bsdName = std::move(bsdName)]() -> std::optional<DiscTOC> {
        try {
            return reader(bsdName);
        } catch (...) {
            return std::nullopt;
        }
    };
}

QVariantMap stubVariant(const TrackMetadataStub &stub)
{
    return {
        {QStringLiteral("number"), stub.number},
        {QStringLiteral("title"), stub.title},
        {QStringLiteral("artist"), stub.artist},
        {QStringLiteral("duration"), stub.duration},
    };
}

QVariantMap releaseVariant(const ReleaseMetadata &release)
{
    QVariantList tracks;
    for (const TrackMetadataStub &stub : release.tracks)
        tracks.append(stubVariant(stub));
    // An absent optional becomes a null QVariant.
    const auto optional = [](const auto &value) { return value ? QVariant(*value) : QVariant(); };
    return {
        {QStringLiteral("mbid"), release.mbid},
        {QStringLiteral("title"), release.title},
        {QStringLiteral("artist"), release.artist},
        {QStringLiteral("year"), optional(release.year)},
        {QStringLiteral("disambiguation"), optional(release.disambiguation)},
        {QStringLiteral("status"), optional(release.status)},
        {QStringLiteral("tracks"), tracks},
    };
}

QString trackStateName(TrackRipState::Kind kind)
{
    switch (kind) {
    case TrackRipState::Kind::waiting:
        return QStringLiteral("waiting");
    case TrackRipState::Kind::ripping:
        return QStringLiteral("ripping");
    case TrackRipState::Kind::done:
        return QStringLiteral("done");
    case TrackRipState::Kind::failed:
        return QStringLiteral("failed");
    }
    // This is reached only for a value outside the listed kinds.
    return {};
}

} // namespace

CDRipController::CDRipController(QObject *parent)
    : CDRipController(Services{[](const QString &bsdName) {
                                   // Only a plain device name becomes a path below /dev.
                                   if (!DiscEjector::isValidDeviceName(bsdName))
                                       throw MusicBrainzDiscLookup::LookupError(
                                           MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed);
                                   return MusicBrainzDiscLookup::readTOC(bsdName);
                               },
                               &makeStrategy},
                      parent)
{
}

// The services are injected, so the TOC reader and the rip-strategy factory can be replaced.
CDRipController::CDRipController(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

CDRipController::~CDRipController() = default;

void CDRipController::setState(RipState state)
{
    // Unlike the setters below, this always emits, even when the state is unchanged.
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void CDRipController::setArtworkData(std::optional<QByteArray> data)
{
    // An equal value emits nothing.
    if (m_artworkData == data)
        return;
    m_artworkData = std::move(data);
    Q_EMIT artworkDataChanged();
}

void CDRipController::setPendingEjectBSDName(std::optional<QString> bsdName)
{
    if (m_pendingEjectBSDName == bsdName)
        return;
    m_pendingEjectBSDName = std::move(bsdName);
    Q_EMIT pendingEjectBSDNameChanged();
}

// Each cache is cleared together with the disc or release tag it belongs to.
void CDRipController::clearCaches()
{
    m_cachedTOC.reset();
    m_cachedTOCDisc.clear();
    m_cachedRelease.reset();
    m_cachedReleaseDisc.clear();
    m_cachedArtwork.reset();
    m_cachedArtworkRelease.clear();
}

std::optional<DiscTOC> CDRipController::cachedTOCOf(const QString &bsdName) const
{
    // A TOC is returned only when it was cached for exactly this device name.
    if (!m_cachedTOC || m_cachedTOCDisc != bsdName)
        return std::nullopt;
    return m_cachedTOC;
}

QCoro::Task<std::optional<DiscTOC>> CDRipController::readTOCOffThread(QString bsdName) const
{
    // A drive spinning up may take seconds; the window must not wait for it.
    QFuture<std::optional<DiscTOC>> reading = QtConcurrent::run(userInitiatedPool(), tocReadJob(m_services.readTOC, bsdName));
    co_return co_await reading;
}

QCoro::Task<> CDRipController::lookUp(QString bsdName, Library *library)
{
    QPointer self(this);
    // This is a quick path: the same drive is tracked, no lookup is running, and a TOC is cached,
    // so the disc is re-read to see whether it changed.
    if (m_trackedBSDName == bsdName && m_state.kind != RipState::Kind::lookingUp && cachedTOCOf(bsdName)) {
        // The counter detects a startLookup or reset that happens during the read.
        const quint64 generation = m_lookupGeneration;
        QCoro::Task<std::optional<DiscTOC>> reading = readTOCOffThread(bsdName);
        const std::optional<DiscTOC> toc = co_await reading;
        if (!self || generation != m_lookupGeneration)
            co_return;
        const auto cached = cachedTOCOf(bsdName);
        // The same disc is still in the drive: what it shows (a rip, its
        // results, the chosen edition) stays.
        if (toc && cached && toc->discID == cached->discID && m_trackedBSDName == bsdName
            && m_state.kind != RipState::Kind::lookingUp)
            co_return;
    }
    // A different disc, a failed read or a running lookup falls through to a full lookup, which
    // bumps the generation again.
    setState(RipState::lookingUp());
    m_trackedBSDName = bsdName;
    QCoro::Task<> lookup = startLookup(bsdName, library);
    co_await lookup;
}

QCoro::Task<> CDRipController::startLookup(QString bsdName, Library *library)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    // Bumping the counter makes any earlier lookup that is still waiting drop its results.
    const quint64 generation = ++m_lookupGeneration;
    setState(RipState::lookingUp());
    setArtworkData(std::nullopt);
    // The caches are cleared before reading, so startRip cannot use the previous disc's TOC in the
    // meantime.
    clearCaches();

    QCoro::Task<std::optional<DiscTOC>> reading = readTOCOffThread(bsdName);
    const std::optional<DiscTOC> toc = co_await reading;
    if (!self || generation != m_lookupGeneration)
        co_return;  // another disc or a reset came in meanwhile
    // A failed read is turned into a tocReadFailed error so that it gets the same message text.
    if (!toc) {
        setState(RipState::lookupFailed(
            lookupFailureText(std::make_exception_ptr(MusicBrainzDiscLookup::LookupError(
                MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed)))));
        co_return;
    }

    std::vector<ReleaseMetadata> releases;
    std::exception_ptr error;
    try {
        QCoro::Task<std::vector<ReleaseMetadata>> asking = MusicBrainzDiscLookup::lookup(*toc);
        releases = co_await asking;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || generation != m_lookupGeneration)
        co_return;
    // An empty result from the lookup is reported as no match found.
    if (!error && releases.empty())
        error = std::make_exception_ptr(
            MusicBrainzDiscLookup::LookupError(MusicBrainzDiscLookup::LookupError::Kind::noMatchFound));
    if (error) {
        setState(RipState::lookupFailed(lookupFailureText(error)));
        co_return;
    }
    // Without the library there is nothing to rank the releases against, so nothing further is
    // done.
    if (!libraryGuard)
        co_return;

    // The TOC is cached only after a successful lookup, so startRip works only on a disc that was
    // looked up.
    m_cachedTOC = toc;
    m_cachedTOCDisc = bsdName;
    const qsizetype index = preferredReleaseIndex(releases, *libraryGuard);
    ExistingRipInfo existing = existingRipInfo(releases[size_t(index)], toc->trackCount, *libraryGuard);
    // The chosen release is copied before the list is moved into the state.
    const ReleaseMetadata chosen = releases[size_t(index)];
    setState(RipState::ready(std::move(releases), index, std::move(existing)));
    // The fetch is not awaited; the lookup finishes once ready is set.
    fetchArtwork(chosen, libraryGuard);
}

QString CDRipController::lookupFailureText(const std::exception_ptr &error)
{
    using LookupError = MusicBrainzDiscLookup::LookupError;
    try {
        // Rethrowing the stored exception lets the catch clauses sort it by type.
        std::rethrow_exception(error);
    } catch (const LookupError &lookupError) {
        switch (lookupError.kind()) {
        case LookupError::Kind::tocReadFailed:
            return QStringLiteral("Couldn't read the disc. Try ejecting and re-inserting it.");
        case LookupError::Kind::noMatchFound:
            return QStringLiteral("This disc isn't in the MusicBrainz database yet.");
        case LookupError::Kind::networkError:
            return QStringLiteral("Couldn't reach MusicBrainz. Check your internet connection and try again.");
        case LookupError::Kind::parseError:
            // Parse errors show their own message.
            return lookupError.message();
        }
        return lookupError.message();
    } catch (...) {
        // Any other exception takes CDRipper's message.
        return CDRipper::errorMessage(error);
    }
}

// The order of preference is: a release whose ID is already in the library, then one from a
// release group in the library, then the first Official one, and otherwise index 0. For example,
// with no library match, [Bootleg, Official] gives 1. Callers pass a non-empty list, because 0 is
// returned even for an empty one.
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

ExistingRipInfo CDRipController::existingRipInfo(const ReleaseMetadata &release, qint64 trackCount,
                                                 const Library &library)
{
    ExistingRipInfo info;
    // A negative track count is clamped to 0.
    info.totalTracks = std::max<qint64>(trackCount, 0);
    // For example, a 12-track TOC with a 10-track release checks only indices 0 to 9.
    const qint64 listed = std::min<qint64>(info.totalTracks, qint64(release.tracks.size()));
    for (qint64 index = 0; index < listed; ++index) {
        if (firstExisting(library, release.tracks[size_t(index)], release.title))
            info.presentIndices.insert(index);
    }
    return info;
}

void CDRipController::selectRelease(qsizetype index, Library *library)
{
    if (m_state.kind != RipState::Kind::ready)
        return;
    if (index < 0 || index >= qsizetype(m_state.allReleases.size()))
        return;
    // The existing-rip info from the lookup is carried over unchanged rather than computed again
    // for the new release.
    RipState next = RipState::ready(m_state.allReleases, index, m_state.existing);
    const ReleaseMetadata chosen = next.allReleases[size_t(index)];
    setState(std::move(next));
    fetchArtwork(chosen, library);
}

void CDRipController::fetchArtwork(ReleaseMetadata release, Library *library)
{
    // The new token makes any earlier fetch still in flight drop its cover.
    const quint64 token = ++m_artworkFetchGeneration;
    setArtworkData(std::nullopt);
    m_cachedArtwork.reset();
    m_cachedArtworkRelease.clear();
    // The coroutine is not awaited, so it runs until its first suspension and then continues on
    // its own.
    runArtworkFetch(std::move(release), library, token);
}

QCoro::Task<> CDRipController::runArtworkFetch(ReleaseMetadata release, Library *library, quint64 token)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    std::optional<ArtworkFetcher::ArtworkResult> cover;
    // A cover already in the library is tried first; the network fetch is only the fallback.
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
    // cover is always set here, either from the library or from a fetch that did not throw.
    setArtworkData(cover->data);
    m_cachedArtwork = cover;
    // The release ID tag is compared with the state's metadata before the cover is applied to
    // ripped tracks.
    m_cachedArtworkRelease = release.mbid;
    // A null library makes the apply step return at once.
    QCoro::Task<> applying = applyArtworkToRippedTracks(libraryGuard);
    co_await applying;
}

QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>> CDRipController::libraryArtwork(ReleaseMetadata release,
                                                                                          Library *library)
{
    QPointer libraryGuard(library);
    if (!libraryGuard)
        co_return std::nullopt;
    QList<Track> candidates;
    for (const Track &track : libraryGuard->tracks()) {
        // An empty release ID never matches, so tracks without an ID are not picked up by it.
        const bool sameRelease = !release.mbid.isEmpty() && track.releaseMBID == release.mbid;
        const bool sameGroup = release.releaseGroupID && track.releaseGroupMBID == release.releaseGroupID;
        const QString &albumArtist = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
        // The album artist falls back to the track artist, as in the album grouping.
        const bool sameAlbum = albumArtist == release.artist && track.album == release.title;
        if (sameRelease || sameGroup || sameAlbum)
            candidates.append(track);
        // Collection stops at the cap, so at most eight tracks may trigger cache loads.
        if (candidates.size() == kLibraryArtworkCandidates)
            break;
    }
    for (const Track &candidate : std::as_const(candidates)) {
        // Embedded artwork is used first; only without it is the artwork cache asked.
        std::optional<QByteArray> picture = candidate.artworkData;
        if (!picture) {
            QCoro::Task<std::optional<QByteArray>> loading = libraryGuard->artworkCache().artwork(candidate);
            picture = co_await loading;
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
    // This needs a cached cover, a state with track rows, and a live library.
    if (!m_cachedArtwork || !m_state.hasTracks() || !libraryGuard)
        co_return;
    // The rows may be those of a rip of another disc that ended after this
    // cover was fetched.
    if (m_state.metadata.mbid != m_cachedArtworkRelease)
        co_return;
    QSet<QUuid> ids;
    for (const TrackRipState &entry : m_state.tracks) {
        // Only finished rows that still have no artwork get the cover, so existing pictures stay.
        if (entry.kind == TrackRipState::Kind::done && entry.track && !entry.track->artworkData)
            ids.insert(entry.track->id);
    }
    if (ids.isEmpty())
        co_return;
    const ArtworkFetcher::ArtworkResult cover = *m_cachedArtwork;
    QCoro::Task<> applying = libraryGuard->applyArtwork(cover, ids);
    co_await applying;
    // The state may have changed during the await, so rows are matched again by track ID.
    if (!self || !m_state.hasTracks())
        co_return;
    for (TrackRipState &entry : m_state.tracks) {
        if (entry.kind == TrackRipState::Kind::done && entry.track && ids.contains(entry.track->id))
            entry.track->artworkData = cover.data;
    }
    // The rows were changed in place, so listeners are told by hand.
    Q_EMIT stateChanged();
}

QCoro::Task<> CDRipController::startRip(QString bsdName, Library *library,
                                        std::optional<std::vector<qint64>> onlyIndices, bool replaceExisting)
{
    if (m_state.kind != RipState::Kind::ready || !library)
        co_return;
    // The table must be this disc's, and one reader per drive is enough.
    const std::optional<DiscTOC> toc = cachedTOCOf(bsdName);
    // The TOC must be cached for this drive, and a drive already being ripped is refused.
    if (!toc || m_activeRips.contains(bsdName))
        co_return;
    const qint64 count = std::max<qint64>(toc->trackCount, 0);
    // selectedIndex is in range, because every ready state is built with a checked index.
    const ReleaseMetadata release = m_state.allReleases[size_t(m_state.selectedIndex)];
    // The release and disc are cached so that a later retry tags tracks with the same release.
    m_cachedRelease = release;
    m_cachedReleaseDisc = bsdName;

    // For example, with 5 tracks and onlyIndices {0, 2, 99}, only 0 and 2 are chosen and 99 is
    // ignored; without onlyIndices every track is chosen.
    std::vector<bool> chosen(size_t(count), !onlyIndices.has_value());
    if (onlyIndices) {
        for (const qint64 index : *onlyIndices) {
            if (index >= 0 && index < count)
                chosen[size_t(index)] = true;
        }
    }
    std::vector<TrackRipState> entries(static_cast<size_t>(count));
    for (qint64 index = 0; index < count; ++index) {
        // Unchosen tracks already in the library show as done; other unchosen rows keep their
        // default entry.
        if (chosen[size_t(index)] || index >= qint64(release.tracks.size()))
            continue;
        if (auto existing = firstExisting(*library, release.tracks[size_t(index)], release.title))
            entries[size_t(index)] = TrackRipState::done(std::move(*existing));
    }

    // The final true lets a fully finished rip mark the disc for ejection.
    QCoro::Task<> ripping = runRip(bsdName, library, *toc, release, m_cachedArtwork, std::move(onlyIndices),
                                   replaceExisting, std::move(entries), true);
    co_await ripping;
}

QCoro::Task<> CDRipController::retryFailedTracks(QString bsdName, Library *library)
{
    if (m_state.kind != RipState::Kind::finished || !library)
        co_return;
    const std::optional<DiscTOC> toc = cachedTOCOf(bsdName);
    // A retry needs the TOC, the cached release and the finished state all to belong to this
    // drive, and no rip to be running on it.
    if (!toc || !m_cachedRelease || m_cachedReleaseDisc != bsdName || m_finishedDisc != bsdName
        || m_activeRips.contains(bsdName))
        co_return;
    std::vector<qint64> failed;
    std::vector<TrackRipState> entries = m_state.tracks;
    for (size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].kind == TrackRipState::Kind::failed) {
            failed.push_back(qint64(index));
            // Failed rows go back to waiting, and the others keep their finished state.
            entries[index] = TrackRipState::waiting();
        }
    }
    if (failed.empty())
        co_return;
    // The importer tags with the cached release; the rows keep the finished state's.
    QCoro::Task<> ripping = runRip(bsdName, library, *toc, *m_cachedRelease, m_cachedArtwork, std::move(failed),
                                   false, std::move(entries), false);
    co_await ripping;
}

QCoro::Task<> CDRipController::runRip(QString bsdName, Library *library, DiscTOC toc, ReleaseMetadata release,
                                      std::optional<ArtworkFetcher::ArtworkResult> artwork,
                                      std::optional<std::vector<qint64>> indices, bool overwrite,
                                      std::vector<TrackRipState> startEntries, bool ejectWhenDone)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    // During a retry the rows keep the finished state's metadata, while the importer gets release.
    const ReleaseMetadata metadata = m_state.kind == RipState::Kind::finished ? m_state.metadata : release;
    // Each rip gets a new ID, so progress and result callbacks from older rips are ignored.
    const quint64 rip = ++m_ripGeneration;
    m_stateRip = rip;
    // The drive is marked busy until the import returns; startRip and retryFailedTracks refuse it
    // meanwhile.
    m_activeRips.insert(bsdName);
    setState(RipState::ripping(startEntries, metadata));

    const auto strategy = m_services.makeStrategy(ripStrategySetting());
    QCoro::Task<std::vector<CDImporter::TrackImportResult>> importing =
        CDImporter::importTracks(bsdName, toc, release, artwork, library->rootURL(), std::move(indices), overwrite,
                                 strategy, progressHandler(rip), resultHandler(rip), m_services.readTOC);
    const std::vector<CDImporter::TrackImportResult> results = co_await importing;

    // The set belongs to the controller, so it is touched only while the controller still exists.
    if (self)
        m_activeRips.remove(bsdName);
    // The library gets every ripped track even when the window went away.
    std::vector<TrackRipState> entries = std::move(startEntries);
    for (const CDImporter::TrackImportResult &result : results) {
        // A result outside the rows is still stored in the library but changes no row.
        const bool inRange = result.trackIndex >= 0 && result.trackIndex < qint64(entries.size());
        if (result.track) {
            // The library returns the stored form of the track; without a library the imported one
            // is kept.
            Track stored = libraryGuard ? libraryGuard->addOrReplaceTrack(*result.track) : *result.track;
            if (inRange)
                entries[size_t(result.trackIndex)] = TrackRipState::done(std::move(stored));
        } else if (result.error && inRange) {
            entries[size_t(result.trackIndex)] = TrackRipState::failed(result.error);
        }
    }
    if (!self)
        co_return;

    // Ejection needs every row to be done, including rows that were already done before the rip.
    const bool allDone = std::all_of(entries.begin(), entries.end(), [](const TrackRipState &entry) {
        return entry.kind == TrackRipState::Kind::done;
    });
    // The ID is set again, so the finished state belongs to this rip even if another rip changed
    // it meanwhile.
    m_stateRip = rip;
    m_finishedDisc = bsdName;
    setState(RipState::finished(std::move(entries), metadata));

    QCoro::Task<> applying = applyArtworkToRippedTracks(libraryGuard);
    co_await applying;
    if (!self)
        co_return;
    if (ejectWhenDone && allDone)
        setPendingEjectBSDName(bsdName);
}

CDImporter::ProgressCallback CDRipController::progressHandler(quint64 rip)
{
    QPointer self(this);
    // The importer calls this and the next handler, possibly off the window's thread, so each
    // update is queued to the application object's thread.
    return [self, rip](qint64 trackIndex, const CDRipper::Progress &progress) {
        const double fraction = progress.fractionComplete;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, rip, trackIndex, fraction] {
                // Updates from a superseded rip, or ones arriving after ripping ended, are
                // dropped.
                if (!self || self->m_state.kind != RipState::Kind::ripping || self->m_stateRip != rip)
                    return;
                if (trackIndex < 0 || trackIndex >= qint64(self->m_state.tracks.size()))
                    return;
                self->m_state.tracks[size_t(trackIndex)] = TrackRipState::ripping(fraction);
                Q_EMIT self->stateChanged();
            },
            Qt::QueuedConnection);
    };
}

CDImporter::TrackCompleteCallback CDRipController::resultHandler(quint64 rip)
{
    QPointer self(this);
    return [self, rip](const CDImporter::TrackImportResult &result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, rip, result] {
                if (!self || self->m_state.kind != RipState::Kind::ripping || self->m_stateRip != rip)
                    return;
                if (result.trackIndex < 0 || result.trackIndex >= qint64(self->m_state.tracks.size()))
                    return;
                TrackRipState &entry = self->m_state.tracks[size_t(result.trackIndex)];
                // A result with neither a track nor an error puts the row back to waiting.
                if (result.track)
                    entry = TrackRipState::done(*result.track);
                else if (result.error)
                    entry = TrackRipState::failed(result.error);
                else
                    entry = TrackRipState::waiting();
                Q_EMIT self->stateChanged();
            },
            Qt::QueuedConnection);
    };
}

void CDRipController::reset()
{
    setState(RipState::lookingUp());
    // Bumping both counters makes in-flight lookups and artwork fetches discard their results.
    ++m_artworkFetchGeneration;
    ++m_lookupGeneration;
    setArtworkData(std::nullopt);
    clearCaches();
    setPendingEjectBSDName(std::nullopt);
}

std::optional<double> CDRipController::ripProgress() const
{
    // No progress is reported outside ripping or when there are no rows.
    if (m_state.kind != RipState::Kind::ripping || m_state.tracks.empty())
        return std::nullopt;
    double sum = 0;
    for (const TrackRipState &entry : m_state.tracks) {
        if (entry.kind == TrackRipState::Kind::ripping)
            sum += entry.fractionComplete;
        else if (entry.kind == TrackRipState::Kind::done)
            sum += 1;
    }
    // For example, done, ripping at 0.5, waiting and failed give (1 + 0.5) / 4 = 0.375.
    return sum / double(m_state.tracks.size());
}

void CDRipController::requestLookUp(const QString &bsdName, Library *library)
{
    // The coroutine is started and its task is discarded; it runs on by itself.
    lookUp(bsdName, library);
}

void CDRipController::requestStartLookup(const QString &bsdName, Library *library)
{
    startLookup(bsdName, library);
}

void CDRipController::chooseRelease(int index, Library *library)
{
    selectRelease(index, library);
}

void CDRipController::requestRip(const QString &bsdName, Library *library, const QVariant &onlyIndices,
                                 bool replaceExisting)
{
    std::optional<std::vector<qint64>> indices;
    // A null or invalid value rips every track; otherwise each list element is converted to an
    // integer index.
    if (onlyIndices.isValid() && !onlyIndices.isNull()) {
        indices.emplace();
        for (const QVariant &index : onlyIndices.toList())
            indices->push_back(index.toLongLong());
    }
    startRip(bsdName, library, std::move(indices), replaceExisting);
}

void CDRipController::requestRetryFailedTracks(const QString &bsdName, Library *library)
{
    retryFailedTracks(bsdName, library);
}

QString CDRipController::lookupFailureMessage() const
{
    return m_state.kind == RipState::Kind::lookupFailed ? m_state.message : QString();
}

QVariantList CDRipController::allReleasesVariant() const
{
    QVariantList releases;
    for (const ReleaseMetadata &release : m_state.allReleases)
        releases.append(releaseVariant(release));
    return releases;
}

int CDRipController::selectedIndexVariant() const
{
    // Outside the ready state, -1 means no selection.
    return m_state.kind == RipState::Kind::ready ? int(m_state.selectedIndex) : -1;
}

QVariantMap CDRipController::existingRipInfoVariant() const
{
    if (m_state.kind != RipState::Kind::ready)
        return {};
    QVariantList present;
    for (const qint64 index : m_state.existing.presentIndices)
        present.append(index);
    QVariantList missing;
    for (const qint64 index : m_state.existing.missingIndices())
        missing.append(index);
    return {
        {QStringLiteral("presentIndices"), present},
        {QStringLiteral("totalTracks"), m_state.existing.totalTracks},
        {QStringLiteral("missingIndices"), missing},
    };
}

QVariantMap CDRipController::metadataVariant() const
{
    // Metadata is shown only for states that carry track rows.
    return m_state.hasTracks() ? releaseVariant(m_state.metadata) : QVariantMap();
}

QVariantList CDRipController::trackStatesVariant() const
{
    QVariantList rows;
    if (!m_state.hasTracks())
        return rows;
    for (const TrackRipState &entry : m_state.tracks) {
        rows.append(QVariantMap{
            {QStringLiteral("state"), trackStateName(entry.kind)},
            {QStringLiteral("fractionComplete"), entry.fractionComplete},
            {QStringLiteral("duration"), entry.track ? QVariant(entry.track->duration) : QVariant()},
            {QStringLiteral("errorMessage"), entry.errorMessage()},
        });
    }
    return rows;
}

QVariant CDRipController::ripProgressVariant() const
{
    const auto progress = ripProgress();
    return progress ? QVariant(*progress) : QVariant();
}

QVariant CDRipController::pendingEjectBSDNameVariant() const
{
    // No pending ejection gives a null QVariant.
    return m_pendingEjectBSDName ? QVariant(*m_pendingEjectBSDName) : QVariant();
}

void CDRipController::setPendingEjectBSDNameVariant(const QVariant &bsdName)
{
    // An invalid or null value clears the pending ejection.
    if (bsdName.isValid() && !bsdName.isNull())
        setPendingEjectBSDName(bsdName.toString());
    else
        setPendingEjectBSDName(std::nullopt);
}

} // namespace zelto
