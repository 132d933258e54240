#include "rip/CDRipController.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "library/TrackSignature.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/DiscEjector.h"
#include "rip/DiscRipStrategy.h"

#include "rip/DiscEject.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>

namespace zelto {

namespace {

constexpr int kLibraryArtworkCandidates = 8;
constexpr double kSignatureTolerance = 2.0;
// 30 updates a second at most.
constexpr std::chrono::milliseconds kRowFlushInterval{34};

std::function<std::vector<std::optional<Track>>()> heldTracksJob(RecordList<Track> tracks, ReleaseMetadata release,
                                                                  qint64 trackCount)
{
    return [tracks = std::move(tracks), release = std::move(release), trackCount] {
        return CDRipController::heldTracks(tracks, release, trackCount);
    };
}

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

} // namespace

// The newest fraction per track of one rip, handed from the rip thread to
// the GUI thread with at most one event waiting at a time.
struct CDRipController::ProgressMailbox
{
    QMutex mutex;
    std::map<qint64, double> latest;
    bool posted = false;
};

namespace {

std::optional<CDRipController::Services> &applicationServices()
{
    static std::optional<CDRipController::Services> services;
    return services;
}

CDRipController::Services driveServices()
{
    if (applicationServices())
        return *applicationServices();
    return {[](const QString &bsdName) {
                // Only a plain device name becomes a path below /dev.
                if (!DiscEjector::isValidDeviceName(bsdName))
                    throw MusicBrainzDiscLookup::LookupError(MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed);
                return MusicBrainzDiscLookup::readTOC(bsdName);
            },
            &makeStrategy};
}

} // namespace

void CDRipController::setApplicationServices(std::optional<Services> services)
{
    applicationServices() = std::move(services);
}

CDRipController::CDRipController(QObject *parent) : CDRipController(driveServices(), parent) { }

CDRipController::CDRipController(Services services, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_readyTracks(new RipTrackListModel(this)),
      m_ripTracks(new RipTrackListModel(this))
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_flushTimer, &QTimer::timeout, this, &CDRipController::flushRows);
}

CDRipController::~CDRipController() = default;

void CDRipController::setState(RipState state, QString disc)
{
    m_state = std::move(state);
    m_stateDisc = std::move(disc);
    publishState();
}

void CDRipController::publishState()
{
    m_flushTimer.stop();
    m_changedRows.clear();
    if (m_state.kind == RipState::Kind::ready && m_state.selectedIndex >= 0
        && m_state.selectedIndex < qsizetype(m_state.allReleases.size()))
        m_readyTracks->setRows(
            RipTrackListModel::readyRows(m_state.allReleases[size_t(m_state.selectedIndex)], m_state.existing));
    else
        m_readyTracks->setRows({});
    m_ripTracks->setRows(m_state.hasTracks() ? RipTrackListModel::ripRows(m_state.tracks, m_state.metadata)
                                             : std::vector<RipTrackListModel::Row>{});
    Q_EMIT stateChanged();
    Q_EMIT ripProgressChanged();
    updateBusy();
}

void CDRipController::updateBusy()
{
    if (discBeingRipped() != m_publishedBusy) {
        m_publishedBusy = discBeingRipped();
        Q_EMIT discBeingRippedChanged();
    }
}

void CDRipController::markRowChanged(qsizetype index)
{
    m_changedRows.insert(index);
    if (m_flushTimer.isActive())
        return;
    const auto since = m_sinceFlush.isValid() ? std::chrono::milliseconds(m_sinceFlush.elapsed())
                                              : kRowFlushInterval;
    m_flushTimer.start(std::max(std::chrono::milliseconds(0), kRowFlushInterval - since));
}

void CDRipController::flushRows()
{
    m_sinceFlush.restart();
    const std::set<qsizetype> rows = std::exchange(m_changedRows, {});
    if (!m_state.hasTracks())
        return;
    for (const qsizetype index : rows) {
        if (index >= 0 && index < qsizetype(m_state.tracks.size()))
            m_ripTracks->setRow(index, RipTrackListModel::ripRow(m_state.tracks, index, m_state.metadata));
    }
    Q_EMIT ripProgressChanged();
}

void CDRipController::setArtworkData(std::optional<QByteArray> data)
{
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
        m_cachedArtworkRelease = live->artwork ? live->release.mbid : QString();
        setArtworkData(live->artwork ? std::optional(live->artwork->data) : std::nullopt);
        m_stateRip = live->rip;
        setState(RipState::ripping(live->entries, live->metadata), bsdName);
        co_return;
    }
    // The same disc is being looked up already: a second reader of one
    // drive (or image) gains nothing.
    if (m_lookupInFlight && m_trackedBSDName == bsdName && m_state.kind == RipState::Kind::lookingUp
        && m_stateDisc == bsdName)
        co_return;
    if (m_trackedBSDName == bsdName && m_state.kind != RipState::Kind::lookingUp && cachedTOCOf(bsdName)) {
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
    m_trackedBSDName = bsdName;
    setState(RipState::lookingUp(), bsdName);
    QCoro::Task<> lookup = startLookup(bsdName, library);
    co_await lookup;
}

QCoro::Task<> CDRipController::startLookup(QString bsdName, Library *library)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    const quint64 generation = ++m_lookupGeneration;
    setState(RipState::lookingUp(), bsdName);
    setArtworkData(std::nullopt);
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
    if (!toc) {
        setState(RipState::lookupFailed(
                     lookupFailureText(std::make_exception_ptr(MusicBrainzDiscLookup::LookupError(
                         MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed)))),
                 bsdName);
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
    if (!error && releases.empty())
        error = std::make_exception_ptr(
            MusicBrainzDiscLookup::LookupError(MusicBrainzDiscLookup::LookupError::Kind::noMatchFound));
    if (error) {
        setState(RipState::lookupFailed(lookupFailureText(error)), bsdName);
        co_return;
    }
    if (!libraryGuard)
        co_return;

    const qsizetype index = preferredReleaseIndex(releases, *libraryGuard);
    const ReleaseMetadata chosen = releases[size_t(index)];
    QCoro::Task<std::vector<std::optional<Track>>> matching =
        heldTracksOffThread(chosen, toc->trackCount, libraryGuard);
    const std::vector<std::optional<Track>> held = co_await matching;
    if (!self || generation != m_lookupGeneration || !libraryGuard)
        co_return;
    m_cachedTOC = toc;
    m_cachedTOCDisc = bsdName;
    ExistingRipInfo existing;
    existing.totalTracks = std::max<qint64>(toc->trackCount, 0);
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i])
            existing.presentIndices.insert(qint64(i));
    }
    setState(RipState::ready(std::move(releases), index, std::move(existing)), bsdName);
    fetchArtwork(chosen, libraryGuard);
}

QString CDRipController::lookupFailureText(const std::exception_ptr &error)
{
    using LookupError = MusicBrainzDiscLookup::LookupError;
    try {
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
            return lookupError.message();
        }
        return lookupError.message();
    } catch (...) {
        return CDRipper::errorMessage(error);
    }
}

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
    info.totalTracks = std::max<qint64>(trackCount, 0);
    const std::vector<std::optional<Track>> held = heldTracks(library.tracks(), release, trackCount);
    for (size_t index = 0; index < held.size(); ++index) {
        if (held[index])
            info.presentIndices.insert(qint64(index));
    }
    return info;
}

std::vector<std::optional<Track>> CDRipController::heldTracks(const RecordList<Track> &libraryTracks,
                                                              const ReleaseMetadata &release, qint64 trackCount)
{
    const qint64 listed = std::clamp<qint64>(trackCount, 0, qint64(release.tracks.size()));
    std::vector<std::optional<Track>> held(static_cast<size_t>(listed));
    std::vector<TrackSignature> wanted;
    QHash<TrackSignature::Key, std::vector<size_t>> byKey;
    for (qint64 index = 0; index < listed; ++index) {
        wanted.emplace_back(release.tracks[size_t(index)], release.title);
        byKey[wanted.back().key()].push_back(size_t(index));
    }
    qint64 missing = listed;
    // Each library signature is made once; the listed tracks are found by key.
    for (const Track &track : libraryTracks) {
        if (missing == 0)
            break;
        const TrackSignature own(track);
        const auto found = byKey.constFind(own.key());
        if (found == byKey.cend())
            continue;
        for (const size_t index : *found) {
            if (!held[index] && wanted[index].matches(own, kSignatureTolerance)) {
                held[index] = track;
                --missing;
            }
        }
    }
    return held;
}

QCoro::Task<std::vector<std::optional<Track>>>
CDRipController::heldTracksOffThread(ReleaseMetadata release, qint64 trackCount, Library *library) const
{
    QFuture<std::vector<std::optional<Track>>> matching =
        QtConcurrent::run(userInitiatedPool(), heldTracksJob(library->tracks(), std::move(release), trackCount));
    co_return co_await matching;
}

void CDRipController::selectRelease(qsizetype index, Library *library)
{
    if (m_state.kind != RipState::Kind::ready)
        return;
    if (index < 0 || index >= qsizetype(m_state.allReleases.size()))
        return;
    RipState next = RipState::ready(m_state.allReleases, index, m_state.existing);
    const ReleaseMetadata chosen = next.allReleases[size_t(index)];
    setState(std::move(next), m_stateDisc);
    fetchArtwork(chosen, library);
}

void CDRipController::fetchArtwork(ReleaseMetadata release, Library *library)
{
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
    setArtworkData(cover->data);
    m_cachedArtwork = cover;
    m_cachedArtworkRelease = release.mbid;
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
    if (!m_cachedArtwork || !m_state.hasTracks() || !libraryGuard)
        co_return;
    // The rows may be those of a rip of another disc that ended after this
    // cover was fetched.
    if (m_state.metadata.mbid != m_cachedArtworkRelease)
        co_return;
    QSet<QUuid> ids;
    for (const TrackRipState &entry : m_state.tracks) {
        if (entry.kind == TrackRipState::Kind::done && entry.track && !entry.track->artworkData)
            ids.insert(entry.track->id);
    }
    if (ids.isEmpty())
        co_return;
    const ArtworkFetcher::ArtworkResult cover = *m_cachedArtwork;
    QCoro::Task<> applying = libraryGuard->applyArtwork(cover, ids);
    co_await applying;
    if (!self || !m_state.hasTracks())
        co_return;
    for (TrackRipState &entry : m_state.tracks) {
        if (entry.kind == TrackRipState::Kind::done && entry.track && ids.contains(entry.track->id))
            entry.track->artworkData = cover.data;
    }
    publishState();
}

QCoro::Task<> CDRipController::startRip(QString bsdName, Library *library,
                                        std::optional<std::vector<qint64>> onlyIndices, bool replaceExisting)
{
    if (m_state.kind != RipState::Kind::ready || !library)
        co_return;
    // The table must be this disc's, and one reader per drive is enough.
    const std::optional<DiscTOC> toc = cachedTOCOf(bsdName);
    if (!toc || m_activeRips.contains(bsdName) || m_stateDisc != bsdName)
        co_return;
    QPointer self(this);
    QPointer libraryGuard(library);
    const quint64 generation = m_lookupGeneration;
    const qint64 count = std::max<qint64>(toc->trackCount, 0);
    const ReleaseMetadata release = m_state.allReleases[size_t(m_state.selectedIndex)];

    std::vector<bool> chosen(size_t(count), !onlyIndices.has_value());
    std::vector<TrackRipState> entries(static_cast<size_t>(count));
    if (onlyIndices) {
        for (const qint64 index : *onlyIndices) {
            if (index >= 0 && index < count)
                chosen[size_t(index)] = true;
        }
        // Tracks left out that the library holds start done.
        QCoro::Task<std::vector<std::optional<Track>>> matching = heldTracksOffThread(release, count, library);
        std::vector<std::optional<Track>> held = co_await matching;
        if (!self || !libraryGuard || generation != m_lookupGeneration || m_state.kind != RipState::Kind::ready
            || m_stateDisc != bsdName || m_activeRips.contains(bsdName))
            co_return;
        for (size_t index = 0; index < held.size(); ++index) {
            if (!chosen[index] && held[index])
                entries[index] = TrackRipState::done(std::move(*held[index]));
        }
    }
    m_cachedRelease = release;
    m_cachedReleaseDisc = bsdName;

    QCoro::Task<> ripping = runRip(bsdName, libraryGuard, *toc, release, m_cachedArtwork, std::move(onlyIndices),
                                   replaceExisting, std::move(entries), true);
    co_await ripping;
}

QCoro::Task<> CDRipController::retryFailedTracks(QString bsdName, Library *library)
{
    if (m_state.kind != RipState::Kind::finished || !library || m_stateDisc != bsdName)
        co_return;
    const std::optional<DiscTOC> toc = cachedTOCOf(bsdName);
    if (!toc || !m_cachedRelease || m_cachedReleaseDisc != bsdName || m_finishedDisc != bsdName
        || m_activeRips.contains(bsdName))
        co_return;
    std::vector<qint64> failed;
    std::vector<TrackRipState> entries = m_state.tracks;
    for (size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].kind == TrackRipState::Kind::failed) {
            failed.push_back(qint64(index));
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
    const ReleaseMetadata metadata = m_state.kind == RipState::Kind::finished ? m_state.metadata : release;
    const quint64 rip = ++m_ripGeneration;
    m_stateRip = rip;
    m_activeRips.insert(bsdName, LiveRip{rip, toc, release, metadata, artwork, startEntries});
    setState(RipState::ripping(startEntries, metadata), bsdName);

    const auto strategy = m_services.makeStrategy(ripStrategySetting());
    QCoro::Task<std::vector<CDImporter::TrackImportResult>> importing = CDImporter::importTracks(
        bsdName, toc, release, artwork, library->rootURL(), std::move(indices), overwrite, strategy,
        progressHandler(rip, bsdName), resultHandler(rip, bsdName), m_services.readTOC);
    const std::vector<CDImporter::TrackImportResult> results = co_await importing;

    if (self) {
        m_activeRips.remove(bsdName);
        updateBusy();
    }
    // The library gets every ripped track even when the window went away.
    std::vector<TrackRipState> entries = std::move(startEntries);
    for (const CDImporter::TrackImportResult &result : results) {
        const bool inRange = result.trackIndex >= 0 && result.trackIndex < qint64(entries.size());
        if (result.track) {
            Track stored = libraryGuard ? libraryGuard->addOrReplaceTrack(*result.track) : *result.track;
            if (inRange)
                entries[size_t(result.trackIndex)] = TrackRipState::done(std::move(stored));
        } else if (result.error && inRange) {
            entries[size_t(result.trackIndex)] = TrackRipState::failed(result.error);
        }
    }
    if (!self)
        co_return;

    const bool allDone = std::all_of(entries.begin(), entries.end(), [](const TrackRipState &entry) {
        return entry.kind == TrackRipState::Kind::done;
    });
    // Another disc's screen keeps its own state; this disc's results are
    // filed all the same.
    if (m_stateDisc == bsdName) {
        m_stateRip = rip;
        m_finishedDisc = bsdName;
        m_cachedTOC = toc;
        m_cachedTOCDisc = bsdName;
        m_cachedRelease = release;
        m_cachedReleaseDisc = bsdName;
        setState(RipState::finished(std::move(entries), metadata), bsdName);
        QCoro::Task<> applying = applyArtworkToRippedTracks(libraryGuard);
        co_await applying;
        if (!self)
            co_return;
    }
    if (ejectWhenDone && allDone)
        setPendingEjectBSDName(bsdName);
}

void CDRipController::applyProgress(quint64 rip, const QString &bsdName, qint64 trackIndex, double fraction)
{
    const auto live = m_activeRips.find(bsdName);
    if (live == m_activeRips.end() || live->rip != rip || trackIndex < 0
        || trackIndex >= qint64(live->entries.size()))
        return;
    // A late report never takes back a result.
    const auto applies = [](const TrackRipState &entry) {
        return entry.kind == TrackRipState::Kind::waiting || entry.kind == TrackRipState::Kind::ripping;
    };
    if (applies(live->entries[size_t(trackIndex)]))
        live->entries[size_t(trackIndex)] = TrackRipState::ripping(fraction);
    if (m_state.kind != RipState::Kind::ripping || m_stateRip != rip
        || trackIndex >= qint64(m_state.tracks.size()) || !applies(m_state.tracks[size_t(trackIndex)]))
        return;
    m_state.tracks[size_t(trackIndex)] = TrackRipState::ripping(fraction);
    markRowChanged(trackIndex);
}

void CDRipController::applyResult(quint64 rip, const QString &bsdName, const CDImporter::TrackImportResult &result)
{
    TrackRipState entry = TrackRipState::waiting();
    if (result.track)
        entry = TrackRipState::done(*result.track);
    else if (result.error)
        entry = TrackRipState::failed(result.error);
    const auto live = m_activeRips.find(bsdName);
    if (live != m_activeRips.end() && live->rip == rip && result.trackIndex >= 0
        && result.trackIndex < qint64(live->entries.size()))
        live->entries[size_t(result.trackIndex)] = entry;
    if (m_state.kind != RipState::Kind::ripping || m_stateRip != rip || result.trackIndex < 0
        || result.trackIndex >= qint64(m_state.tracks.size()))
        return;
    m_state.tracks[size_t(result.trackIndex)] = std::move(entry);
    markRowChanged(result.trackIndex);
}

CDImporter::ProgressCallback CDRipController::progressHandler(quint64 rip, QString bsdName)
{
    QPointer self(this);
    auto mailbox = std::make_shared<ProgressMailbox>();
    return [self, rip, bsdName, mailbox](qint64 trackIndex, const CDRipper::Progress &progress) {
        {
            QMutexLocker lock(&mailbox->mutex);
            mailbox->latest[trackIndex] = progress.fractionComplete;
            if (std::exchange(mailbox->posted, true))
                return;  // the event on its way takes this value too
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, rip, bsdName, mailbox] {
                std::map<qint64, double> latest;
                {
                    QMutexLocker lock(&mailbox->mutex);
                    latest.swap(mailbox->latest);
                    mailbox->posted = false;
                }
                if (!self)
                    return;
                for (const auto &[index, fraction] : latest)
                    self->applyProgress(rip, bsdName, index, fraction);
            },
            Qt::QueuedConnection);
    };
}

CDImporter::TrackCompleteCallback CDRipController::resultHandler(quint64 rip, QString bsdName)
{
    QPointer self(this);
    return [self, rip, bsdName](const CDImporter::TrackImportResult &result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, rip, bsdName, result] {
                if (self)
                    self->applyResult(rip, bsdName, result);
            },
            Qt::QueuedConnection);
    };
}

void CDRipController::reset()
{
    m_lookupInFlight = false;
    setState(RipState::lookingUp(), m_stateDisc);
    ++m_artworkFetchGeneration;
    ++m_lookupGeneration;
    setArtworkData(std::nullopt);
    clearCaches();
    setPendingEjectBSDName(std::nullopt);
}

void CDRipController::ejectAndReset(const QString &bsdName, Library *library)
{
    zelto::ejectDisc(bsdName);
    reset();
    const quint64 generation = m_lookupGeneration;
    QTimer::singleShot(m_ejectRecheckDelay, this, [this, bsdName, library = QPointer(library), generation] {
        recheckAfterEject(bsdName, library, generation);
    });
}

QCoro::Task<> CDRipController::recheckAfterEject(QString bsdName, Library *library, quint64 generation)
{
    QPointer self(this);
    QPointer libraryGuard(library);
    if (generation != m_lookupGeneration || m_state.kind != RipState::Kind::lookingUp)
        co_return;
    QCoro::Task<std::optional<DiscTOC>> reading = readTOCOffThread(bsdName);
    const std::optional<DiscTOC> toc = co_await reading;
    // Still readable: the eject did not happen, so the screen must not wait
    // for a removal that never comes.
    if (!self || !libraryGuard || !toc || generation != m_lookupGeneration
        || m_state.kind != RipState::Kind::lookingUp)
        co_return;
    QCoro::Task<> lookup = startLookup(bsdName, libraryGuard);
    co_await lookup;
}

std::optional<double> CDRipController::ripProgress() const
{
    if (m_state.kind != RipState::Kind::ripping || m_state.tracks.empty())
        return std::nullopt;
    double sum = 0;
    for (const TrackRipState &entry : m_state.tracks) {
        if (entry.kind == TrackRipState::Kind::ripping)
            sum += entry.fractionComplete;
        else if (entry.kind == TrackRipState::Kind::done)
            sum += 1;
    }
    return sum / double(m_state.tracks.size());
}

void CDRipController::requestLookUp(const QString &bsdName, Library *library)
{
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
    return m_state.hasTracks() ? releaseVariant(m_state.metadata) : QVariantMap();
}

QString CDRipController::editionLabel(const ReleaseMetadata &release)
{
    QString label = release.title;
    if (release.disambiguation)
        label += QStringLiteral(" (") + *release.disambiguation + QLatin1Char(')');
    QStringList details;
    if (release.year)
        details.append(QString::number(*release.year));
    if (release.status && *release.status != QLatin1String("Official"))
        details.append(*release.status);
    if (!details.isEmpty())
        label += QStringLiteral("  \u00b7  ") + details.join(QStringLiteral(", "));
    return label;
}

QStringList CDRipController::editionLabels() const
{
    QStringList labels;
    if (m_state.kind != RipState::Kind::ready)
        return labels;
    for (const ReleaseMetadata &release : m_state.allReleases)
        labels.append(editionLabel(release));
    return labels;
}

QVariantMap CDRipController::shownRelease() const
{
    if (m_state.kind == RipState::Kind::ready && m_state.selectedIndex >= 0
        && m_state.selectedIndex < qsizetype(m_state.allReleases.size()))
        return releaseVariant(m_state.allReleases[size_t(m_state.selectedIndex)]);
    return m_state.hasTracks() ? releaseVariant(m_state.metadata) : QVariantMap();
}

QUrl CDRipController::artworkSource() const
{
    if (!m_artworkData || m_artworkData->isEmpty())
        return {};
    return QUrl(QStringLiteral("data:") + ArtworkFetcher::mimeType(*m_artworkData) + QStringLiteral(";base64,")
                + QString::fromLatin1(m_artworkData->toBase64()));
}

QVariant CDRipController::ripProgressVariant() const
{
    const auto progress = ripProgress();
    return progress ? QVariant(*progress) : QVariant();
}

QVariant CDRipController::pendingEjectBSDNameVariant() const
{
    return m_pendingEjectBSDName ? QVariant(*m_pendingEjectBSDName) : QVariant();
}

void CDRipController::setPendingEjectBSDNameVariant(const QVariant &bsdName)
{
    if (bsdName.isValid() && !bsdName.isNull())
        setPendingEjectBSDName(bsdName.toString());
    else
        setPendingEjectBSDName(std::nullopt);
}

} // namespace zelto
