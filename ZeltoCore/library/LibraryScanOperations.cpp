#include "Concurrency.h"
#include "files/FolderScanner.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryReconcileTesting.h"
#include "library/TrackIdentity.h"
#include "platform/FileError.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <cerrno>
#include <exception>

namespace zelto {

namespace LibraryReconcileTesting {
qsizetype wholeFrom = 2000;
std::function<void()> beforeTakingIn;
} // namespace LibraryReconcileTesting

namespace {

struct ScanOutcome
{
    QList<Track> tracks;
    FolderScanner::ScanReport report;
    std::exception_ptr error;
};

// Jobs are built outside the coroutines: GCC 12 mishandles lambdas that
// capture a coroutine's parameters or locals.
std::function<ScanOutcome()> scanJob(QUrl root, RunControlPtr control)
{
    return [root = std::move(root), control = std::move(control)] {
        ScanOutcome outcome;
        try {
            // Which of two files carrying one id is the copy is the reconcile's to say.
            outcome.tracks = FolderScanner::scan(root, FolderScanner::defaultReaderThreads(), &outcome.report,
                                                 control.get(), FolderScanner::Ids::asCarried);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
}

// The reconcile over a snapshot, computed off the GUI thread. A library
// holding two records with one id (left by older versions) takes the whole
// list, as the matching there goes by position.
struct PlannedReconcile
{
    ReconcilePlan plan;
    std::optional<QList<Track>> wholeList;
    bool rootLooksUnmounted = false;
};

std::function<PlannedReconcile()> planJob(RecordList<Track> snapshot, RecordList<Playlist> playlists,
                                          std::shared_ptr<const ScanOutcome> scan, bool applyRemovals,
                                          std::optional<QSet<QUuid>> confirmedRemovals, QString rootPath,
                                          QSet<QUuid> awaitingOwnID)
{
    return [snapshot = std::move(snapshot), playlists = std::move(playlists), scan = std::move(scan), applyRemovals,
            confirmedRemovals = std::move(confirmedRemovals), rootPath = std::move(rootPath),
            awaitingOwnID = std::move(awaitingOwnID)] {
        PlannedReconcile planned;
        // A mount point whose drive is not mounted is an empty folder: it must
        // not look as if every file of the library had gone.
        if (scan->report.rootEmpty) {
            for (const Track &track : snapshot) {
                if (LibraryOrganizer::liesBelow(track.url.toLocalFile(), rootPath)) {
                    planned.rootLooksUnmounted = true;
                    return planned;
                }
            }
        }
        QSet<QUuid> referenced;
        for (const Playlist &playlist : playlists) {
            for (const QUuid &id : playlist.trackIDs)
                referenced.insert(id);
        }
        QSet<QUuid> ids;
        ids.reserve(snapshot.size());
        bool duplicates = false;
        for (const Track &track : snapshot) {
            if (ids.contains(track.id)) {
                duplicates = true;
                break;
            }
            ids.insert(track.id);
        }
        if (duplicates) {
            ReconcileResult result = Library::reconcile(snapshot.toList(), scan->tracks, referenced, applyRemovals,
                                                        confirmedRemovals, scan->report.unreadableFolders,
                                                        awaitingOwnID, &TrackIdentity::madeAt);
            planned.plan.report = std::move(result.report);
            planned.wholeList = std::move(result.tracks);
        } else {
            planned.plan = Library::reconcileDiff(snapshot, scan->tracks, referenced, applyRemovals, confirmedRemovals,
                                                  scan->report.unreadableFolders, awaitingOwnID, &TrackIdentity::madeAt);
        }
        planned.plan.report.undecodableNames = scan->report.undecodableNames;
        return planned;
    };
}

std::function<std::shared_ptr<Library::StagedReconcile>()> stageJob(std::shared_ptr<Library::StagedReconcile> staged,
                                                                   ReconcileDiff diff)
{
    return [staged = std::move(staged), diff = std::move(diff)] {
        Library::stageReconcile(*staged, diff);
        return staged;
    };
}

// Below this, changing the live list record by record costs the window's
// thread a few milliseconds: less than a round trip through a pool.
bool worthStaging(const ReconcileDiff &diff)
{
    return diff.added.size() + diff.changed.size() + diff.removed.size() + diff.toEnd.size()
        >= LibraryReconcileTesting::wholeFrom;
}

QCoro::Task<ReconcileReport> runScanAndReconcile(Library *library, std::optional<QSet<QUuid>> confirmedRemovals,
                                                 RunControlPtr control)
{
    QPointer guard(library);
    library->requireOpened();
    const QUrl root = library->rootURL();
    // A root that is not there at all gets the scan's own error.
    if (QFileInfo(root.toLocalFile()).isDir())
        library->requireRoot();
    ScanOutcome scanned = co_await QtConcurrent::run(userInitiatedPool(), scanJob(root, control));
    if (control && control->isCancelled())
        co_return ReconcileReport{};   // a part of the files says nothing of the rest
    if (scanned.error)
        std::rethrow_exception(scanned.error);
    if (!guard)
        co_return ReconcileReport{};
    // The drive may have gone while the scan ran.
    library->requireRoot();

    // The matching runs on the pool over a snapshot; the window's thread only
    // applies the difference. An edit or a watcher batch landing meanwhile
    // makes the snapshot stale: the matching runs again over the new list,
    // and the last try keeps every newer change.
    auto scan = std::make_shared<const ScanOutcome>(std::move(scanned));
    const bool applyRemovals = confirmedRemovals.has_value();
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        RecordList<Track> snapshot = library->tracks();
        PlannedReconcile planned = co_await QtConcurrent::run(
            userInitiatedPool(),
            planJob(snapshot, library->playlists(), scan, applyRemovals, confirmedRemovals, root.toLocalFile(),
                    library->awaitingOwnID()));
        if (!guard)
            co_return ReconcileReport{};
        if (planned.rootLooksUnmounted)
            throw FolderScanner::ScanError(FolderScanner::ScanError::Kind::folderNotFound, root.toLocalFile(), ENOENT);
        if (attempt < kTries && !snapshot.sameRecords(library->tracks()))
            continue;
        bool applied = false;
        if (!planned.wholeList && worthStaging(planned.plan.diff)) {
            // Many records arrive (a folder's first reconcile): the list is
            // built whole on the pool and taken in at once. A change landing
            // meanwhile sends the matching round again, as above.
            auto staged = co_await QtConcurrent::run(userInitiatedPool(),
                                                     stageJob(library->beginStaging(snapshot), planned.plan.diff));
            if (!guard)
                co_return ReconcileReport{};
            if (LibraryReconcileTesting::beforeTakingIn)
                LibraryReconcileTesting::beforeTakingIn();
            applied = library->adoptStaged(*staged);
            if (applied)
                planned.plan.report.added = std::move(staged->added);
            releaseOnPool(std::move(staged));
            if (!applied && attempt < kTries)
                continue;
        }
        if (!applied) {
            // Files that came back take the tracks that left with them.
            QList<Track> &added = planned.plan.report.added;
            const QHash<QUuid, QUuid> givenBack = library->giveBackRemovedTracks(added);
            if (!givenBack.isEmpty()) {
                QHash<QUuid, Track> returned;
                for (const Track &track : std::as_const(added))
                    returned.insert(track.id, track);
                QList<Track> &listed = planned.wholeList ? *planned.wholeList : planned.plan.diff.added;
                for (Track &track : listed) {
                    if (const auto it = givenBack.constFind(track.id); it != givenBack.cend())
                        track = returned.value(*it);
                }
            }
            if (planned.wholeList)
                library->setTracks(std::move(*planned.wholeList));
            else
                library->applyReconcile(snapshot, planned.plan.diff, true);
        }
        library->keepRemovedTracks(planned.plan.report.removed);
        // A copy keeps its original's id in the file until it carries its own.
        QList<QUuid> copies;
        if (!planned.plan.report.givenNewIDs.isEmpty()) {
            const QSet<QUrl> given(planned.plan.report.givenNewIDs.cbegin(), planned.plan.report.givenNewIDs.cend());
            for (const Track &track : std::as_const(planned.plan.report.added)) {
                const Track *held = given.contains(track.url) ? library->findTrack(track.id) : nullptr;
                if (held && held->url == track.url)
                    copies.append(held->id);
            }
        }
        library->writeOwnIDs(copies);
        library->retryOwnIDWrites();
        // The scan reads no pictures: whatever the cache holds may be older
        // than the files now.
        library->artworkCache().invalidateAll();
        ReconcileReport report = std::move(planned.plan.report);
        releaseOnPool(std::move(planned), std::move(snapshot), std::move(scan));
        co_return report;
    }
}

} // namespace

QList<Track> Library::scanFolder(const QUrl &folder)
{
    return scanAudioFiles(folder);
}

QList<Track> Library::scanAudioFiles(const QUrl &folder)
{
    return FolderScanner::scan(folder, FolderScanner::defaultReaderThreads());
}

QCoro::Task<ReconcileReport> Library::scanAndReconcile(RunControlPtr control)
{
    return runScanAndReconcile(this, std::nullopt, std::move(control));
}

QCoro::Task<ReconcileReport> Library::scanAndReconcile(ConfirmedRemovals confirmed, RunControlPtr control)
{
    return runScanAndReconcile(this, std::move(confirmed.ids), std::move(control));
}

} // namespace zelto
