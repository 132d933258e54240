// The running rip: its rows, its progress and filing its results.
#include "rip/CDRipController.h"

#include "library/Library.h"
#include "rip/DiscRipStrategy.h"
#include "shell/AppSettings.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>

#include <algorithm>
#include <map>

namespace zelto {

namespace {

// 30 updates a second at most.
constexpr std::chrono::milliseconds kRowFlushInterval{34};

} // namespace

// The newest fraction per track of one rip, handed from the rip thread to
// the GUI thread with at most one event waiting at a time.
struct CDRipController::ProgressMailbox
{
    // Guards latest and posted. The rip thread takes it briefly on each report, and the GUI thread
    // takes it when draining.
    QMutex mutex;
    // Maps each track index to its newest fraction; a track reported several times before a drain
    // keeps only its last value.
    std::map<qint64, double> latest;
    // True while a queued event is on its way; reports made in that window only update latest.
    bool posted = false;
};

// Coalesces row updates: changed indices are gathered, and one flush runs no sooner than
// kRowFlushInterval after the last flush. For example, 10 ms after a flush the timer is set to 24
// ms; with no flush yet, or 40 ms elapsed, it is set to 0 ms.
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
    // The rows are taken before the hasTracks check, so rows pending from a state without tracks
    // are dropped rather than flushed later against other rows.
    const std::set<qsizetype> rows = std::exchange(m_changedRows, {});
    if (!m_state.hasTracks())
        return;
    for (const qsizetype index : rows) {
        // Indices past the current rows are skipped, since the row list may have shrunk after they
        // were marked.
        if (index >= 0 && index < qsizetype(m_state.tracks.size()))
            m_ripTracks->setRow(index, RipTrackListModel::ripRow(m_state.tracks, index, m_state.metadata));
    }
    Q_EMIT ripProgressChanged();
}

// Averages over all rows: a ripping row counts its fraction, a done row counts 1, and waiting or
// failed rows count 0. For example, rows that are done, ripping at 0.5, waiting and failed give (1
// + 0.5) / 4 = 0.375.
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
    // Captured so that the code after the await can tell whether a new lookup started in the
    // meantime.
    const quint64 generation = m_lookupGeneration;
    const qint64 count = std::max<qint64>(toc->trackCount, 0);
    const ReleaseMetadata release = m_state.allReleases[size_t(m_state.selectedIndex)];

    // With no index list, every track is chosen. With a list, only its in-range indices are
    // chosen, and out-of-range ones are ignored.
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
        // Every precondition checked above is checked again, because any of them may have changed
        // during the await.
        if (!self || !libraryGuard || generation != m_lookupGeneration || m_state.kind != RipState::Kind::ready
            || m_stateDisc != bsdName || m_activeRips.contains(bsdName))
            co_return;
        for (size_t index = 0; index < held.size(); ++index) {
            // Only unchosen tracks start as done. Chosen tracks stay waiting even when the library
            // holds them, so they are ripped again.
            if (!chosen[index] && held[index])
                entries[index] = TrackRipState::done(std::move(*held[index]));
        }
    }
    // Cached so that retryFailedTracks can re-rip with the same release.
    m_cachedRelease = release;
    m_cachedReleaseDisc = bsdName;

    // Passing true asks runRip to request an eject if every row ends done.
    QCoro::Task<> ripping = runRip(bsdName, libraryGuard, *toc, release, m_cachedArtwork, std::move(onlyIndices),
                                   replaceExisting, std::move(entries), true);
    co_await ripping;
}

QCoro::Task<> CDRipController::retryFailedTracks(QString bsdName, Library *library)
{
    // Runs only on this disc's finished screen, when the table, release and finished mark all
    // belong to this disc and no rip is active on it. Failed rows are reset to waiting, and only
    // their indices are ripped, without overwriting and without ejecting.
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
    // metadata is what the rows show, and it is stored in the LiveRip, so a later lookUp shows the
    // same rows.
    const ReleaseMetadata metadata = m_state.kind == RipState::Kind::finished ? m_state.metadata : release;
    // Each rip gets a fresh number; progress and result events that carry an older number are
    // dropped.
    const quint64 rip = ++m_ripGeneration;
    m_stateRip = rip;
    // Registered before the import starts, so that lookUp can restore this rip and startRip
    // refuses a second rip on the same drive.
    m_activeRips.insert(bsdName, LiveRip{rip, toc, release, metadata, artwork, startEntries});
    setState(RipState::ripping(startEntries, metadata), bsdName);

    std::vector<CDImporter::TrackImportResult> results;
    // The import writes under the library root. If prepareRoot fails, every selected row fails
    // with RootUnavailableError instead.
    if (library->prepareRoot()) {
        const auto strategy = m_services.makeStrategy(AppSettings::storedRipStrategy());
        QCoro::Task<std::vector<CDImporter::TrackImportResult>> importing = CDImporter::importTracks(
            bsdName, toc, release, artwork, library->rootURL(), std::move(indices), overwrite, strategy,
            progressHandler(rip, bsdName), resultHandler(rip, bsdName), m_services.readTOC);
        results = co_await importing;
    } else {
        // Nothing is ripped into a folder that is not the library's.
        for (qint64 index = 0; index < qint64(startEntries.size()); ++index) {
            if (!indices || std::find(indices->begin(), indices->end(), index) != indices->end())
                results.push_back({index, std::nullopt, std::make_exception_ptr(Library::RootUnavailableError())});
        }
    }

    // Without self, the LiveRip entry went away with the controller. Otherwise the drive is freed
    // and the busy flag is recomputed before the results are filed.
    if (self) {
        m_activeRips.remove(bsdName);
        updateBusy();
    }
    // The library gets every ripped track even when the window went away.
    std::vector<TrackRipState> entries = std::move(startEntries);
    for (const CDImporter::TrackImportResult &result : results) {
        const bool inRange = result.trackIndex >= 0 && result.trackIndex < qint64(entries.size());
        if (result.track) {
            // With the library gone, the row keeps the importer's track as it is; otherwise the
            // row shows the track as the library stored it.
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
        // The caches are set to this rip's disc and release, so that retryFailedTracks can run
        // from the finished screen.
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
    // The eject is requested only when every row ended done, including rows that started done from
    // the library, whichever disc is on screen.
    if (ejectWhenDone && allDone)
        setPendingEjectBSDName(bsdName);
}

void CDRipController::applyProgress(quint64 rip, const QString &bsdName, qint64 trackIndex, double fraction)
{
    // A bad index or an older rip number is ignored. Otherwise the LiveRip row is updated, and the
    // shown row too when this rip is on screen.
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
    // The screen may show another disc or a finished state; in that case only the LiveRip copy
    // changes.
    if (m_state.kind != RipState::Kind::ripping || m_stateRip != rip
        || trackIndex >= qint64(m_state.tracks.size()) || !applies(m_state.tracks[size_t(trackIndex)]))
        return;
    m_state.tracks[size_t(trackIndex)] = TrackRipState::ripping(fraction);
    markRowChanged(trackIndex);
}

void CDRipController::applyResult(quint64 rip, const QString &bsdName, const CDImporter::TrackImportResult &result)
{
    // A result with neither a track nor an error leaves the row waiting.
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

// Called on the rip thread. The first report posts one queued call to the GUI thread, and later
// reports only overwrite latest until that call drains it. So at most one event is pending, and
// each track's newest fraction wins. The callback and every posted call share the mailbox, so it
// outlives both.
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
                    // posted is reset under the lock in the same step as the swap, so a report
                    // that arrives right after posts a new event and is not lost.
                    mailbox->posted = false;
                }
                if (!self)
                    return;
                // std::map hands the fractions to applyProgress in track-index order.
                for (const auto &[index, fraction] : latest)
                    self->applyProgress(rip, bsdName, index, fraction);
            },
            Qt::QueuedConnection);
    };
}

// Every result is posted to the GUI thread on its own, unlike progress, so none is merged away.
// The result is captured by value into the queued call.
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

} // namespace zelto
