#include "Clock.h"
#include "Concurrency.h"
#include "files/FolderScanner.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryReconcileTesting.h"
#include "records/LibraryLog.h"
#include "records/TrackSignature.h"
#include "platform/FileError.h"
#include "podcasts/EpisodeDownloader.h"
#include "stores/StoreWriter.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <cerrno>
#include <cmath>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace LibraryReconcileTesting {
qsizetype wholeFrom = 2000;
std::function<void()> beforeTakingIn;
} // namespace LibraryReconcileTesting

namespace {

constexpr double kSignatureTolerance = 2.0;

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

// Organising writes each move to a journal beside "library.json" before the
// file moves, so a run killed between the move and the save of the new
// place leaves the next start (or organise) what it needs to finish it.
QString movesJournalPath()
{
    return QFileInfo(Library::libraryURL().toLocalFile()).absolutePath() + QStringLiteral("/.zelto-organize-moves");
}

// One line per move: the id, the two places as encoded file URLs (no
// spaces or line breaks) and the name of the working copy a move across file
// systems writes beside the new place, synced before the move. Throws FileError.
void journalMove(const QString &journal, const QUuid &id, const QUrl &from, const QUrl &to, const QString &workingCopy)
{
    createFolder(QFileInfo(journal).absolutePath());
    const QByteArray line = id.toByteArray(QUuid::WithoutBraces) + ' ' + from.toEncoded() + ' ' + to.toEncoded() + ' '
        + QUrl::toPercentEncoding(workingCopy) + '\n';
    const int fd = ::open(QFile::encodeName(journal).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError(FileError::Kind::writeFailed, journal, errno);
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    const int error = errno;
    const bool synced = written && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw FileError(FileError::Kind::writeFailed, journal, written ? errno : error);
}

std::function<std::optional<QUrl>()> organizeJob(Track track, QUrl root, QString journal)
{
    return [track = std::move(track), root = std::move(root), journal = std::move(journal)]() -> std::optional<QUrl> {
        try {
            return LibraryOrganizer::organize(track, root, false, [&](const QUrl &destination, const QString &workingCopy) {
                journalMove(journal, track.id, track.url, destination, workingCopy);
            }).url;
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

// Records a finished move at once, so a crash midway leaves no moved track
// pointing at its old path. Cheap per track; the store writer coalesces the
// saves.
void recordMove(Library &library, const QUuid &id, QUrl url)
{
    // By id: tracks added, removed or edited meanwhile keep those changes.
    library.modifyTrack(id, [url = std::move(url)](Track &track) { track.url = url; });
}

// The files that belong to episodes: those their records name, and those
// running downloads are saving, which no record names yet. Nothing is
// skipped for the folder it lies in: music kept below "Podcasts" (or by an
// artist of that name) is organised like any other. The names are gathered
// again after the episodes change (a download ends).
class EpisodeFiles
{
public:
    explicit EpisodeFiles(Library *library) : m_library(library), m_stale(std::make_shared<bool>(true))
    {
        m_follow = QObject::connect(library, &Library::episodesChanged, library, [stale = m_stale] { *stale = true; });
    }
    ~EpisodeFiles() { QObject::disconnect(m_follow); }
    EpisodeFiles(const EpisodeFiles &) = delete;
    EpisodeFiles &operator=(const EpisodeFiles &) = delete;

    bool contains(const QUrl &url)
    {
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (EpisodeDownloader::shared().isSaving(path))
            return true;
        if (*m_stale) {
            *m_stale = false;
            m_files.clear();
            for (const Episode &episode : m_library->episodes()) {
                if (episode.localURL && episode.localURL->isLocalFile())
                    m_files.insert(QDir::cleanPath(episode.localURL->toLocalFile()));
            }
        }
        return m_files.contains(path);
    }

private:
    Library *m_library;
    std::shared_ptr<bool> m_stale;
    QSet<QString> m_files;
    QMetaObject::Connection m_follow;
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
                                          std::optional<QSet<QUuid>> confirmedRemovals, QString rootPath)
{
    return [snapshot = std::move(snapshot), playlists = std::move(playlists), scan = std::move(scan), applyRemovals,
            confirmedRemovals = std::move(confirmedRemovals), rootPath = std::move(rootPath)] {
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
                                                        confirmedRemovals, scan->report.unreadableFolders);
            planned.plan.report = std::move(result.report);
            planned.wholeList = std::move(result.tracks);
        } else {
            planned.plan = Library::reconcileDiff(snapshot, scan->tracks, referenced, applyRemovals, confirmedRemovals,
                                                  scan->report.unreadableFolders);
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
            planJob(snapshot, library->playlists(), scan, applyRemovals, confirmedRemovals, root.toLocalFile()));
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
        if (!planned.plan.report.givenNewIDs.isEmpty()) {
            const QSet<QUrl> copies(planned.plan.report.givenNewIDs.cbegin(), planned.plan.report.givenNewIDs.cend());
            for (const Track &track : std::as_const(planned.plan.report.added)) {
                const Track *held = copies.contains(track.url) ? library->findTrack(track.id) : nullptr;
                if (held && held->url == track.url)
                    Library::writeOwnID(*held);
            }
        }
        // The scan reads no pictures: whatever the cache holds may be older
        // than the files now.
        library->artworkCache().invalidateAll();
        ReconcileReport report = std::move(planned.plan.report);
        releaseOnPool(std::move(planned), std::move(snapshot), std::move(scan));
        co_return report;
    }
}

} // namespace

QCoro::Task<> Library::organizeFiles(RunControlPtr control)
{
    QPointer self(this);
    requireOpened();
    // Nothing is moved into a folder that is not the library's.
    if (!prepareRoot())
        co_return;
    completeInterruptedMoves();
    const RecordList<Track> tracks = m_tracks;
    const QUrl root = m_rootURL;
    if (tracks.isEmpty()) {
        changed(Collection::tracks);
        co_return;
    }
    const QString journal = movesJournalPath();
    if (control)
        control->total = tracks.size();
    // An episode's download belongs to its record: moved into the layout it
    // would leave the record pointing at nothing.
    EpisodeFiles episodeOwned(this);
    for (const Track &track : tracks) {
        // Each move is recorded as it is made, so stopping anywhere is safe.
        if (control && control->isCancelled())
            break;
        if (control)
            ++control->done;
        const Track *current = findTrack(track.id);
        if (episodeOwned.contains(track.url) || (current && episodeOwned.contains(current->url)))
            continue;
        const std::optional<QUrl> url = co_await QtConcurrent::run(utilityPool(), organizeJob(track, root, journal));
        if (!self)
            co_return;
        if (url && *url != track.url)
            recordMove(*this, track.id, *url);
    }
    // The final save happens whether or not anything moved; publishing the
    // list as it is costs no copy of it.
    changed(Collection::tracks);
    forgetMovesOnceSaved();
}

void Library::completeInterruptedMoves()
{
    const QString journal = movesJournalPath();
    // Kept while the tracks it would mend are not loaded.
    if (storeFailedToLoad(Store::library) || !QFileInfo::exists(journal))
        return;
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    const QString root = m_rootURL.toLocalFile();
    bool mended = false;
    QHash<QString, QStringList> workingCopies;  // by folder: the copies the moves wrote there
    {
        Batch batch(*this);
        for (const QByteArray &line : lines) {
            // Lines from before working copies were named have three fields.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 3 && fields.size() != 4)
                continue;
            const QUuid id = QUuid::fromString(QLatin1String(fields[0]));
            const QUrl from = QUrl::fromEncoded(fields[1]);
            const QUrl to = QUrl::fromEncoded(fields[2]);
            const bool toBelowRoot = to.isLocalFile() && LibraryOrganizer::liesBelow(to.toLocalFile(), root);
            if (toBelowRoot && fields.size() == 4)
                workingCopies[QFileInfo(to.toLocalFile()).path()].append(QUrl::fromPercentEncoding(fields[3]));
            const Track *track = findTrack(id);
            if (!track || track->url != from || !to.isLocalFile() || !from.isLocalFile())
                continue;
            if (!QFileInfo::exists(to.toLocalFile()))
                continue;
            // Killed after the copy got its name and before the source went:
            // finished only into the library's own folder, and only when the
            // copy is whole.
            if (QFileInfo::exists(from.toLocalFile())) {
                if (!m_rootAvailable || !toBelowRoot)
                    continue;
                if (!LibraryOrganizer::finishInterruptedMove(from.toLocalFile(), to.toLocalFile())) {
                    // A copy cut short at the new place would keep the track from ever moving there.
                    LibraryOrganizer::removeCutShortCopy(from.toLocalFile(), to.toLocalFile());
                    continue;
                }
            }
            mended |= modifyTrack(id, [&to](Track &t) { t.url = to; });
        }
    }
    if (mended)
        qCInfo(lcLibrary) << "recorded the new places of files an interrupted organise had moved";
    // A move across file systems killed while copying leaves a full-size
    // copy beside its destination.
    for (auto it = workingCopies.cbegin(); it != workingCopies.cend(); ++it)
        LibraryOrganizer::removeLeftoverMoveCopies(it.key(), it.value());
    forgetMovesOnceSaved();
}

void Library::forgetMovesOnceSaved()
{
    flush();
    if (m_writers[size_t(Store::library)]->lastWriteFailed())
        return;
    QFile::remove(movesJournalPath());
}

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

namespace {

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
                                  const QStringList &unreadableFolders)
{
    ReconcileOutcome outcome;
    ReconcileReport &report = outcome.report;

    QHash<QString, Positions> byPath;
    byPath.reserve(existing.size());
    for (qsizetype i = 0; i < existing.size(); ++i)
        byPath[existing[i].url.path()].list.append(i);

    std::vector<bool> &matched = outcome.matched;
    matched.assign(size_t(existing.size()), false);
    QList<std::optional<Track>> &merged = outcome.merged;
    merged.resize(existing.size());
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
    // The stored position each scanned file took, or -1.
    std::vector<qsizetype> takenBy(size_t(scanned.size()), -1);
    qsizetype unplaced = 0;
    const auto take = [&](qsizetype position, qsizetype file) {
        matched[size_t(position)] = true;
        takenBy[size_t(file)] = position;
        merged[position] = scanned[file].preservingIdentity(existing[position]);
    };

    // A stored track whose file is still at its place is that file's,
    // whatever else shares its external id (an album and a compilation
    // holding one recording) or the id the file carries (a copy of it
    // elsewhere). Of records sharing one place, the one with the id the
    // file carries first.
    for (qsizetype j = 0; j < scanned.size(); ++j) {
        const Track &file = scanned[j];
        const auto found = byPath.find(file.url.path());
        qsizetype position = -1;
        if (found != byPath.end() && found->list.size() > 1) {
            for (const qsizetype candidate : std::as_const(found->list)) {
                if (!matched[size_t(candidate)] && existing[candidate].id == file.id) {
                    position = candidate;
                    break;
                }
            }
        }
        if (position < 0)
            position = firstUnmatched(byPath, file.url.path());
        if (position >= 0)
            take(position, j);
        else
            ++unplaced;
    }

    // The rest are moved files, copies or new ones. The id a file carries
    // names the track it was, once that track's place did not hold it;
    // then its external id, then its signature, each among the tracks no
    // file took yet.
    QHash<QUuid, qsizetype> byID;
    QHash<QString, Positions> byExternalID;
    QHash<TrackSignature::Key, Positions> bySignature;
    std::vector<TrackSignature> signatures;
    if (unplaced > 0) {
        byID.reserve(existing.size());
        signatures.resize(size_t(existing.size()));
        // Backwards, so an id held twice (left by older versions) names its first record.
        for (qsizetype i = existing.size() - 1; i >= 0; --i)
            byID.insert(existing[i].id, i);
        for (qsizetype i = 0; i < existing.size(); ++i) {
            if (matched[size_t(i)])
                continue;
            if (existing[i].externalID)
                byExternalID[*existing[i].externalID].list.append(i);
            signatures[size_t(i)] = TrackSignature(existing[i]);
            bySignature[signatures[size_t(i)].key()].list.append(i);
        }
    }
    QList<qsizetype> pending;
    for (qsizetype j = 0; j < scanned.size() && unplaced > 0; ++j) {
        if (takenBy[size_t(j)] >= 0)
            continue;
        const Track &file = scanned[j];
        qsizetype position = byID.value(file.id, -1);
        if (position >= 0 && matched[size_t(position)])
            position = -1;
        if (position < 0 && file.externalID)
            position = firstUnmatched(byExternalID, *file.externalID);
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
            if (!matched[size_t(candidate)] && signatures[size_t(candidate)].matches(signature, kSignatureTolerance)) {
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
                                   const QStringList &unreadableFolders)
{
    ReconcileOutcome outcome =
        reconcileOutcome(existing, scanned, referencedIDs, applyRemovals, confirmedRemovals, unreadableFolders);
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
                                     const QStringList &unreadableFolders)
{
    ReconcileOutcome outcome =
        reconcileOutcome(snapshot, scanned, referencedIDs, applyRemovals, confirmedRemovals, unreadableFolders);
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
