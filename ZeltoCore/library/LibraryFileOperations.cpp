#include "Concurrency.h"
#include "library/FolderScanner.h"
#include "library/Library.h"
#include "library/LibraryOrganizer.h"
#include "library/TrackSignature.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <cmath>
#include <exception>
#include <vector>

namespace zelto {

namespace {

constexpr double kSignatureTolerance = 2.0;

struct ScanOutcome
{
    QList<Track> tracks;
    std::exception_ptr error;
};

// Jobs are built outside the coroutines: GCC 12 mishandles lambdas that
// capture a coroutine's parameters or locals.
std::function<ScanOutcome()> scanJob(QUrl root)
{
    return [root = std::move(root)] {
        ScanOutcome outcome;
        try {
            outcome.tracks = Library::scanAudioFiles(root);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
}

std::function<std::optional<QUrl>()> organizeJob(Track track, QUrl root)
{
    return [track = std::move(track), root = std::move(root)]() -> std::optional<QUrl> {
        try {
            return LibraryOrganizer::organize(track, root, false).url;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
}

// Positions in the stored list under one index key, in order; entries
// before `first` are all matched.
struct Positions
{
    QList<qsizetype> list;
    qsizetype first = 0;
};

} // namespace

QCoro::Task<> Library::organizeFiles()
{
    QPointer self(this);
    const QList<Track> tracks = m_tracks;
    const QUrl root = m_rootURL;
    if (tracks.isEmpty()) {
        setTracks(m_tracks);
        co_return;
    }
    QHash<QUuid, QUrl> moved;
    for (const Track &track : tracks) {
        const std::optional<QUrl> url = co_await QtConcurrent::run(utilityPool(), organizeJob(track, root));
        if (!self)
            co_return;
        if (url && *url != track.url)
            moved.insert(track.id, *url);
    }
    // By id: tracks added, removed or edited meanwhile keep those changes.
    QList<Track> current = m_tracks;
    for (Track &track : current) {
        const auto found = moved.constFind(track.id);
        if (found != moved.cend())
            track.url = *found;
    }
    setTracks(std::move(current));
}

QList<Track> Library::scanFolder(const QUrl &folder)
{
    return scanAudioFiles(folder);
}

QList<Track> Library::scanAudioFiles(const QUrl &folder)
{
    return FolderScanner::scan(folder, FolderScanner::defaultReaderThreads());
}

QCoro::Task<ReconcileReport> Library::scanAndReconcile(bool applyRemovals, QSet<QUuid> confirmedRemovals)
{
    QPointer self(this);
    ScanOutcome scan = co_await QtConcurrent::run(userInitiatedPool(), scanJob(m_rootURL));
    if (scan.error)
        std::rethrow_exception(scan.error);
    if (!self)
        co_return ReconcileReport{};

    QSet<QUuid> referenced;
    for (const Playlist &playlist : m_playlists) {
        for (const QUuid &id : playlist.trackIDs)
            referenced.insert(id);
    }
    ReconcileResult result = reconcile(m_tracks, scan.tracks, referenced, applyRemovals, confirmedRemovals);
    setTracks(result.tracks);
    for (const Track &track : m_tracks)
        m_artworkCache.setArtwork(track.artworkData, track.id);
    co_return std::move(result.report);
}

ReconcileResult Library::reconcile(const QList<Track> &existing, const QList<Track> &scanned,
                                   const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                   const std::optional<QSet<QUuid>> &confirmedRemovals)
{
    ReconcileResult result;
    ReconcileReport &report = result.report;

    QHash<QString, Positions> byExternalID;
    QHash<QString, Positions> byPath;
    byExternalID.reserve(existing.size());
    byPath.reserve(existing.size());
    for (qsizetype i = 0; i < existing.size(); ++i) {
        if (existing[i].externalID)
            byExternalID[*existing[i].externalID].list.append(i);
        byPath[existing[i].url.path()].list.append(i);
    }

    std::vector<bool> matched(size_t(existing.size()), false);
    QList<std::optional<Track>> merged(existing.size());
    const auto firstUnmatched = [&matched](QHash<QString, Positions> &index, const QString &key) -> qsizetype {
        const auto found = index.find(key);
        if (found == index.end())
            return -1;
        // Matched positions stay matched: skip them for good, so many
        // files sharing one key cost linear time, not quadratic.
        Positions &positions = *found;
        while (positions.first < positions.list.size() && matched[size_t(positions.list[positions.first])])
            ++positions.first;
        return positions.first < positions.list.size() ? positions.list[positions.first] : -1;
    };
    const auto take = [&](qsizetype position, const Track &scannedTrack) -> const Track & {
        matched[size_t(position)] = true;
        merged[position] = scannedTrack.preservingIdentity(existing[position]);
        return *merged[position];
    };

    QList<const Track *> pending;
    for (const Track &track : scanned) {
        qsizetype position = -1;
        if (track.externalID)
            position = firstUnmatched(byExternalID, *track.externalID);
        if (position < 0)
            position = firstUnmatched(byPath, track.url.path());
        if (position < 0) {
            pending.append(&track);
            continue;
        }
        const Track &stored = existing[position];
        const Track &mergedTrack = take(position, track);
        if (stored.url != mergedTrack.url)
            report.moved.append(mergedTrack);
        else if (metadataDiffers(stored, mergedTrack))
            report.updated.append(mergedTrack);
    }

    QHash<TrackSignature::Key, Positions> bySignature;
    std::vector<TrackSignature> signatures(size_t(existing.size()));
    if (!pending.isEmpty()) {
        for (qsizetype i = 0; i < existing.size(); ++i) {
            if (matched[size_t(i)])
                continue;
            signatures[size_t(i)] = TrackSignature(existing[i]);
            bySignature[signatures[size_t(i)].key()].list.append(i);
        }
    }
    for (const Track *track : pending) {
        const TrackSignature signature(*track);
        qsizetype position = -1;
        const auto found = bySignature.find(signature.key());
        if (found != bySignature.end()) {
            Positions &positions = *found;
            while (positions.first < positions.list.size() && matched[size_t(positions.list[positions.first])])
                ++positions.first;
            for (qsizetype k = positions.first; k < positions.list.size(); ++k) {
                const qsizetype candidate = positions.list[k];
                if (!matched[size_t(candidate)] && signatures[size_t(candidate)].matches(signature, kSignatureTolerance)) {
                    position = candidate;
                    break;
                }
            }
        }
        if (position < 0) {
            report.added.append(*track);
            continue;
        }
        report.moved.append(take(position, *track));
    }

    QList<Track> staying;
    result.tracks.reserve(existing.size() + report.added.size());
    for (qsizetype i = 0; i < existing.size(); ++i) {
        if (matched[size_t(i)]) {
            result.tracks.append(*merged[i]);
            continue;
        }
        const Track &missing = existing[i];
        report.removedCandidates.append(missing);
        if (referencedIDs.contains(missing.id))
            report.removedReferenced.append(missing);
        const bool removed = applyRemovals && (!confirmedRemovals || confirmedRemovals->contains(missing.id));
        if (!removed)
            staying.append(missing);
    }
    result.tracks.append(staying);
    result.tracks.append(report.added);
    report.removalsApplied = applyRemovals;
    return result;
}

bool Library::metadataDiffers(const Track &stored, const Track &merged)
{
    return stored.title != merged.title || stored.artist != merged.artist || stored.albumArtist != merged.albumArtist
        || stored.album != merged.album || stored.genre != merged.genre
        || stored.year != merged.year || stored.trackNumber != merged.trackNumber
        || stored.discNumber != merged.discNumber || std::abs(stored.duration - merged.duration) > 0.5
        || stored.externalID != merged.externalID || stored.bpm != merged.bpm;
}

} // namespace zelto
