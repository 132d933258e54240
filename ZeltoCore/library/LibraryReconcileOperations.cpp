#include "Clock.h"
#include "library/Library.h"
#include "library/TrackIdentity.h"
#include "records/LibraryLog.h"
#include "records/TrackSignature.h"

#include <cmath>
#include <vector>

namespace zelto {

namespace {

// Positions in the stored list under one index key, in order; entries
// before `first` are all matched.
struct Positions
{
    QList<qsizetype> list;
    qsizetype first = 0;
};

bool liesBelowAny(const QString &path, const QSet<QString> &folders)
{
    if (folders.isEmpty())
        return false;
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (folders.contains(path.left(slash)))
            return true;
    }
    return false;
}

// Where each stored track ends up: in place (merged when matched), removed,
// or kept behind the others as a removal candidate that stays.
struct ReconcileOutcome
{
    ReconcileReport report;
    std::vector<bool> matched;
    QList<std::optional<Track>> merged;
    QList<qsizetype> removed;
    QList<qsizetype> staying;
};

// The matching, over any list of stored tracks read by position.
template<typename Stored>
ReconcileOutcome reconcileOutcome(const Stored &existing, const QList<Track> &scanned,
                                  const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                  const std::optional<QSet<QUuid>> &confirmedRemovals,
                                  const QStringList &unreadableFolders, const QSet<QUuid> &awaitingOwnID,
                                  const std::function<std::optional<qint64>(const QUrl &)> &madeAt)
{
    ReconcileOutcome outcome;
    ReconcileReport &report = outcome.report;

    QHash<QString, Positions> byPath;
    byPath.reserve(existing.size());
    QHash<QUuid, QList<qsizetype>> byID;
    byID.reserve(existing.size());
    for (qsizetype i = 0; i < existing.size(); ++i) {
        byPath[existing[i].url.path()].list.append(i);
        byID[existing[i].id].append(i);
    }

    std::vector<bool> &matched = outcome.matched;
    matched.assign(size_t(existing.size()), false);
    QList<std::optional<Track>> &merged = outcome.merged;
    merged.resize(existing.size());
    const auto firstUnmatched = [&matched](auto &index, const auto &key) -> qsizetype {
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
    // The stored position each scanned file took, or -1.
    std::vector<qsizetype> takenBy(size_t(scanned.size()), -1);
    const auto take = [&](qsizetype position, qsizetype file) {
        matched[size_t(position)] = true;
        takenBy[size_t(file)] = position;
        merged[position] = scanned[file].preservingIdentity(existing[position]);
    };

    // The id each file counts as carrying: a file at the place of a track
    // whose own id could not be written yet still carries its original's,
    // and is that track's all the same.
    std::vector<QUuid> carried(size_t(scanned.size()));
    for (qsizetype j = 0; j < scanned.size(); ++j) {
        carried[size_t(j)] = scanned[j].id;
        if (awaitingOwnID.isEmpty())
            continue;
        const auto found = byPath.constFind(scanned[j].url.path());
        if (found == byPath.cend())
            continue;
        for (const qsizetype position : found->list) {
            if (awaitingOwnID.contains(existing[position].id)) {
                carried[size_t(j)] = existing[position].id;
                break;
            }
        }
    }

    // 1. The carried id. Of several files carrying one, the one at the
    // track's place is the track; with none there, TrackIdentity chooses.
    QHash<QUuid, QList<qsizetype>> carriers;
    for (qsizetype j = 0; j < scanned.size(); ++j) {
        if (byID.contains(carried[size_t(j)]))
            carriers[carried[size_t(j)]].append(j);
    }
    for (auto it = carriers.cbegin(); it != carriers.cend(); ++it) {
        const QList<qsizetype> &positions = byID[it.key()];
        QList<qsizetype> files = it.value();
        for (const qsizetype position : positions) {
            for (qsizetype k = 0; k < files.size(); ++k) {
                if (scanned[files[k]].url.path() == existing[position].url.path()) {
                    take(position, files[k]);
                    files.remove(k);
                    break;
                }
            }
        }
        if (std::none_of(positions.cbegin(), positions.cend(), [&](qsizetype p) { return matched[size_t(p)]; })) {
            QList<const Track *> carrying;
            for (const qsizetype file : std::as_const(files))
                carrying.append(&scanned[file]);
            take(positions.first(), files[TrackIdentity::chooseCarrier(existing[positions.first()], carrying, madeAt)]);
        }
    }

    // 2. The place, unless the file there contradicts it.
    const auto carriesAnother = [&](qsizetype file, qsizetype position) {
        const QUuid &id = carried[size_t(file)];
        return id != existing[position].id && byID.contains(id);
    };
    qsizetype unplaced = 0;
    for (qsizetype j = 0; j < scanned.size(); ++j) {
        if (takenBy[size_t(j)] >= 0)
            continue;
        const qsizetype position = firstUnmatched(byPath, scanned[j].url.path());
        if (position >= 0
            && !TrackIdentity::placeContradicted(existing[position], scanned[j], carriesAnother(j, position)))
            take(position, j);
        else
            ++unplaced;
    }

    // 3 and 4. The external id, then the signature, each among the tracks
    // no file took yet.
    QHash<OptionalIDText, Positions> byExternalID;
    QHash<TrackSignature::Key, Positions> bySignature;
    std::vector<TrackSignature> signatures;
    if (unplaced > 0) {
        signatures.resize(size_t(existing.size()));
        for (qsizetype i = 0; i < existing.size(); ++i) {
            if (matched[size_t(i)])
                continue;
            if (existing[i].externalID)
                byExternalID[existing[i].externalID].list.append(i);
            signatures[size_t(i)] = TrackSignature(existing[i]);
            bySignature[signatures[size_t(i)].key()].list.append(i);
        }
    }
    QList<qsizetype> pending;
    for (qsizetype j = 0; j < scanned.size() && unplaced > 0; ++j) {
        if (takenBy[size_t(j)] >= 0)
            continue;
        const Track &file = scanned[j];
        const qsizetype position = file.externalID ? firstUnmatched(byExternalID, file.externalID) : -1;
        if (position >= 0)
            take(position, j);
        else
            pending.append(j);
    }
    for (const qsizetype j : std::as_const(pending)) {
        const TrackSignature signature(scanned[j]);
        const auto found = bySignature.find(signature.key());
        if (found == bySignature.end())
            continue;
        Positions &positions = *found;
        while (positions.first < positions.list.size() && matched[size_t(positions.list[positions.first])])
            ++positions.first;
        for (qsizetype k = positions.first; k < positions.list.size(); ++k) {
            const qsizetype candidate = positions.list[k];
            if (!matched[size_t(candidate)]
                && signatures[size_t(candidate)].matches(signature, TrackIdentity::signatureTolerance)) {
                take(candidate, j);
                break;
            }
        }
    }

    // Reported in scan order. A new file never keeps an id the library or
    // an earlier new file holds (a copy carries its original's).
    QSet<QUuid> addedIDs;
    for (qsizetype j = 0; j < scanned.size(); ++j) {
        const qsizetype position = takenBy[size_t(j)];
        if (position < 0) {
            report.added.append(scanned[j]);
            Track &added = report.added.last();
            if (byID.contains(added.id) || addedIDs.contains(added.id)) {
                added.id = newUuid();
                report.givenNewIDs.append(added.url);
            }
            addedIDs.insert(added.id);
            continue;
        }
        const Track &stored = existing[position];
        const Track &mergedTrack = *merged[position];
        if (stored.url != mergedTrack.url)
            report.moved.append(mergedTrack);
        else if (Library::metadataDiffers(stored, mergedTrack))
            report.updated.append(mergedTrack);
    }

    // A folder that could not be read says nothing about the files in it.
    const QSet<QString> unreadable(unreadableFolders.cbegin(), unreadableFolders.cend());
    report.unreadableFolders = unreadableFolders;
    bool candidateStays = false;
    for (qsizetype i = 0; i < existing.size(); ++i) {
        if (matched[size_t(i)])
            continue;
        const Track &missing = existing[i];
        if (liesBelowAny(missing.url.toLocalFile(), unreadable))
            continue;  // not missing: kept in place, as stored
        report.removedCandidates.append(missing);
        if (referencedIDs.contains(missing.id))
            report.removedReferenced.append(missing);
        const bool removed = applyRemovals && (!confirmedRemovals || confirmedRemovals->contains(missing.id));
        if (removed) {
            report.removed.append(missing);
            outcome.removed.append(i);
        } else {
            outcome.staying.append(i);
            candidateStays = true;
        }
    }
    report.removalsApplied = applyRemovals && !candidateStays;
    return outcome;
}

} // namespace

ReconcileResult Library::reconcile(const QList<Track> &existing, const QList<Track> &scanned,
                                   const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                   const std::optional<QSet<QUuid>> &confirmedRemovals,
                                   const QStringList &unreadableFolders, const QSet<QUuid> &awaitingOwnID,
                                   const std::function<std::optional<qint64>(const QUrl &)> &madeAt)
{
    ReconcileOutcome outcome = reconcileOutcome(existing, scanned, referencedIDs, applyRemovals, confirmedRemovals,
                                                unreadableFolders, awaitingOwnID, madeAt);
    ReconcileResult result;
    result.report = std::move(outcome.report);
    // Matched and unreadable tracks in place, then the candidates that stay,
    // then the new files.
    QSet<qsizetype> leaving(outcome.removed.cbegin(), outcome.removed.cend());
    leaving.unite(QSet<qsizetype>(outcome.staying.cbegin(), outcome.staying.cend()));
    result.tracks.reserve(existing.size() + result.report.added.size());
    for (qsizetype i = 0; i < existing.size(); ++i) {
        if (outcome.matched[size_t(i)])
            result.tracks.append(*outcome.merged[i]);
        else if (!leaving.contains(i))
            result.tracks.append(existing[i]);
    }
    for (const qsizetype i : std::as_const(outcome.staying))
        result.tracks.append(existing[i]);
    result.tracks.append(result.report.added);
    return result;
}

ReconcilePlan Library::reconcileDiff(const RecordList<Track> &snapshot, const QList<Track> &scanned,
                                     const QSet<QUuid> &referencedIDs, bool applyRemovals,
                                     const std::optional<QSet<QUuid>> &confirmedRemovals,
                                     const QStringList &unreadableFolders, const QSet<QUuid> &awaitingOwnID,
                                   const std::function<std::optional<qint64>(const QUrl &)> &madeAt)
{
    ReconcileOutcome outcome = reconcileOutcome(snapshot, scanned, referencedIDs, applyRemovals, confirmedRemovals,
                                                unreadableFolders, awaitingOwnID, madeAt);
    ReconcilePlan plan;
    ReconcileDiff &diff = plan.diff;
    qsizetype position = 0;
    for (const Track &stored : snapshot) {
        if (outcome.matched[size_t(position)] && !(*outcome.merged[position] == stored))
            diff.changed.append({&stored, std::move(*outcome.merged[position])});
        ++position;
    }
    for (const qsizetype i : std::as_const(outcome.removed))
        diff.removed.append(&snapshot[i]);
    // The candidates that stay go behind the others, unless they are there
    // already (a second reconcile of the same missing files moves nothing).
    const qsizetype kept = snapshot.size() - outcome.removed.size();
    bool inPlace = true;
    if (!outcome.staying.isEmpty()) {
        QSet<qsizetype> removed(outcome.removed.cbegin(), outcome.removed.cend());
        qsizetype rank = 0;   // place among the records that stay in the list
        qsizetype next = 0;   // index into staying
        for (qsizetype i = 0; i < snapshot.size() && inPlace; ++i) {
            if (removed.contains(i))
                continue;
            const bool isStaying = next < outcome.staying.size() && outcome.staying[next] == i;
            if (isStaying) {
                inPlace = rank >= kept - outcome.staying.size();
                ++next;
            }
            ++rank;
        }
    }
    if (!inPlace) {
        for (const qsizetype i : std::as_const(outcome.staying))
            diff.toEnd.append(&snapshot[i]);
    }
    diff.added = outcome.report.added;
    plan.report = std::move(outcome.report);
    return plan;
}

namespace {

// A diff's changes, removals and moves to the end, less the changes and
// removals of records `touched` says were changed since the diff was made.
template<typename Touched>
void applyDiff(RecordCollection<Track> &records, const ReconcileDiff &diff, const Touched &touched)
{
    for (const ReconcileDiff::Change &change : diff.changed) {
        if (!touched(change.stored))
            records.replace(change.merged);
    }
    QSet<QUuid> leaving;
    for (const Track *stored : diff.removed) {
        if (!touched(stored))
            leaving.insert(stored->id);
    }
    records.remove(leaving);
    QList<QUuid> behind;
    for (const Track *stored : diff.toEnd)
        behind.append(stored->id);
    records.moveToEnd(behind);
}

// A diff applied to the very list it was computed over.
void applyToUnchanged(RecordCollection<Track> &records, const ReconcileDiff &diff, const QList<Track> &added)
{
    applyDiff(records, diff, [](const Track *) { return false; });
    records.append(added);
}

} // namespace

bool Library::applyReconcile(const RecordList<Track> &snapshot, const ReconcileDiff &diff, bool evenIfChanged)
{
    if (diff.isEmpty())
        return true;
    const bool unchanged = snapshot.sameRecords(m_tracks);
    if (!unchanged && !evenIfChanged)
        return false;
    if (unchanged) {
        applyToUnchanged(m_trackRecords, diff, diff.added);
        changed(Collection::tracks);
        return true;
    }
    Batch batch(*this);
    // A record that is still the snapshot's own object has not been touched since.
    applyDiff(m_trackRecords, diff, [this](const Track *stored) { return findTrack(stored->id) != stored; });
    QSet<QString> present;
    for (const Track &track : m_tracks)
        present.insert(track.url.path());
    for (const Track &track : diff.added) {
        if (!present.contains(track.url.path()))
            m_trackRecords.append(track);
    }
    changed(Collection::tracks);
    return true;
}

std::shared_ptr<Library::StagedReconcile> Library::beginStaging(const RecordList<Track> &snapshot) const
{
    auto staged = std::make_shared<StagedReconcile>();
    staged->snapshot = snapshot;
    staged->tracks = m_trackRecords.workingCopy(snapshot);
    staged->withGroups = m_trackRecords.isGrouped();
    staged->removedTracks = m_removedTracks;
    staged->removedTracksVersion = m_removedTracks.version();
    return staged;
}

void Library::stageReconcile(StagedReconcile &staged, const ReconcileDiff &diff)
{
    staged.added = diff.added;
    // Looked up in the list the reconcile saw, as the live one is that list
    // whenever the staged one is taken in.
    staged.givenBack = giveBack(staged.removedTracks, staged.added,
                                [&staged](const QUuid &id) { return staged.tracks.find(id); });
    applyToUnchanged(staged.tracks, diff, staged.added);
    staged.tracks.prepareToAdopt(staged.withGroups);
}

bool Library::adoptStaged(StagedReconcile &staged)
{
    if (m_removedTracks.version() != staged.removedTracksVersion)
        return false;
    if (!m_trackRecords.adopt(staged.tracks, staged.snapshot))
        return false;
    if (staged.removedTracks.version() != staged.removedTracksVersion)
        std::swap(m_removedTracks, staged.removedTracks);
    if (!staged.givenBack.isEmpty()) {
        qCInfo(lcLibrary) << "gave back" << staged.givenBack.size() << "removed tracks whose files returned";
        saveRemovedTracks();
    }
    changed(Collection::tracks);
    return true;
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
