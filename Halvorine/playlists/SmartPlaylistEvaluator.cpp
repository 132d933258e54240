/*
 * Evaluates every stored smart playlist against the library's tracks on the compute pool and keeps
 * the latest results by smart playlist id. Each library row change raises a generation counter and
 * marks the evaluator dirty, and a single-shot gather timer then calls start, which snapshots the
 * tracks and smart playlists and runs evaluate off the GUI thread. When a run finishes, its
 * results are kept only if no change came after it started. Another run is queued if the evaluator
 * became dirty meanwhile. The evaluator is found or made as the library's direct child through of.
 */
#include "playlists/SmartPlaylistEvaluator.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "playlists/SmartRuleEngine.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zelto {

namespace {

using Results = QHash<QUuid, SmartPlaylistEvaluator::Result>;

// Runs on a pool thread over the snapshots; for each distinct id it sums the matches' durations,
// so two matches of 180 and 240 seconds give 420.
Results evaluate(const RecordList<Track> &tracks, const RecordList<SmartPlaylist> &smartPlaylists)
{
    Results results;
    for (const SmartPlaylist &smart : smartPlaylists) {
        if (results.contains(smart.id))
            continue;  // the first record with an id is the one shown
        SmartPlaylistEvaluator::Result result;
        const QList<Track> matches = SmartRuleEngine::tracks(smart, tracks);
        result.trackIDs.reserve(matches.size());
        for (const Track &track : matches) {
            result.trackIDs.append(track.id);
            result.duration += track.duration;
        }
        results.insert(smart.id, std::move(result));
    }
    return results;
}

} // namespace

SmartPlaylistEvaluator *SmartPlaylistEvaluator::of(Library *library)
{
    if (!library)
        return nullptr;
    // Only direct children are searched, so the lookup matches the evaluator that the constructor
    // parents to the library.
    if (auto *existing = library->findChild<SmartPlaylistEvaluator *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new SmartPlaylistEvaluator(library);
}

SmartPlaylistEvaluator::SmartPlaylistEvaluator(Library *library)
    : QObject(library), m_library(library)
{
    m_gather.setSingleShot(true);
    m_gather.setInterval(30);
    connect(&m_gather, &QTimer::timeout, this, &SmartPlaylistEvaluator::start);
    connect(library, &Library::trackRowsChanged, this, &SmartPlaylistEvaluator::libraryChanged);
    connect(library, &Library::smartPlaylistRowsChanged, this, &SmartPlaylistEvaluator::libraryChanged);
    // The first run starts at once rather than waiting for the gather interval.
    m_dirty = true;
    start();
}

const SmartPlaylistEvaluator::Result *SmartPlaylistEvaluator::result(const QUuid &smartPlaylistID) const
{
    const auto it = m_results.constFind(smartPlaylistID);
    return it == m_results.cend() ? nullptr : &it.value();
}

void SmartPlaylistEvaluator::libraryChanged()
{
    ++m_generation;  // whatever runs now is stale
    m_dirty = true;
    // While a run is in flight the timer stays off; the finish handler starts it if the evaluator
    // is still dirty.
    if (!m_running && !m_gather.isActive())
        m_gather.start();
}

void SmartPlaylistEvaluator::start()
{
    if (m_running || !m_dirty || !m_library)
        return;
    m_dirty = false;
    m_running = true;
    ++m_started;
    const quint64 generation = m_generation;
    // Snapshots share the records: copying them costs nothing and they stay
    // as they are while the library moves on.
    const RecordList<Track> tracks = m_library->tracks();
    const RecordList<SmartPlaylist> smartPlaylists = m_library->smartPlaylists();
    auto run = QtConcurrent::run(computePool(), [tracks, smartPlaylists] { return evaluate(tracks, smartPlaylists); });
    whenFinished(this, std::move(run), [this, generation](Results results) {
        m_running = false;
        // A change after this run started raised m_generation, so these results describe an older
        // library and are dropped; m_dirty is already set for the next run.
        if (generation == m_generation) {
            QList<QUuid> changed;
            for (auto it = results.cbegin(); it != results.cend(); ++it) {
                const Result *before = result(it.key());
                // Compared against the previous results before they are replaced; ids whose record
                // disappeared are not listed in changed.
                if (!before || before->trackIDs != it->trackIDs || before->duration != it->duration)
                    changed.append(it.key());
            }
            m_results = std::move(results);
            ++m_landed;
            Q_EMIT resultsChanged(changed);
        }
        if (m_dirty && !m_gather.isActive())
            m_gather.start();
    });
}

} // namespace zelto
