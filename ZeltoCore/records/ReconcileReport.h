#pragma once

#include "records/Track.h"

#include <QList>
#include <QUrl>
#include <QStringList>

namespace zelto {

// What one scan and reconcile found and did.
struct ReconcileReport
{
    QList<Track> added;              // files that matched no stored track, as scanned
    QList<QUrl> givenNewIDs;         // those of added whose files carry an id already held (copies)
    QList<Track> moved;              // matched tracks now at another URL, as merged
    QList<Track> updated;            // matched at the same URL with other metadata, as merged
    QList<Track> removedCandidates;  // stored tracks no file matched, as stored
    QList<Track> removedReferenced;  // those of removedCandidates that a playlist lists
    // Removals were asked for and no removal candidate stays in the library.
    bool removalsApplied = false;
    QList<Track> removed;            // the candidates that left the library in this run
    // Folders below the root that could not be read; stored tracks below them
    // were neither matched nor made removal candidates.
    QStringList unreadableFolders;
    qsizetype undecodableNames = 0;  // files and folders skipped for names that are not UTF-8

    bool operator==(const ReconcileReport &) const = default;

    [[nodiscard]] bool hasChanges() const
    {
        return !added.isEmpty() || !moved.isEmpty() || !updated.isEmpty() || !removedCandidates.isEmpty();
    }
};

// The track list a reconcile produces, with its report.
struct ReconcileResult
{
    QList<Track> tracks;
    ReconcileReport report;
};

// A reconcile as the changes it makes to the list it was computed over. The
// pointers are that list's records: the list must outlive the diff, and a
// record of the live list that is still the same object has not changed
// since.
struct ReconcileDiff
{
    struct Change
    {
        const Track *stored = nullptr;
        Track merged;
    };
    QList<Change> changed;            // matched records whose merge differs, in list order
    QList<const Track *> removed;     // records leaving the list
    QList<const Track *> toEnd;       // kept removal candidates, moved behind the others in this order
    QList<Track> added;               // appended last, in this order

    [[nodiscard]] bool isEmpty() const
    {
        return changed.isEmpty() && removed.isEmpty() && toEnd.isEmpty() && added.isEmpty();
    }
};

// What a reconcile over a snapshot of the library found, and what it changes.
struct ReconcilePlan
{
    ReconcileReport report;
    ReconcileDiff diff;
};

} // namespace zelto
