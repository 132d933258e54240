#include "library/LibraryWatch.h"

#include "Clock.h"
#include "Concurrency.h"
#include "files/FolderScanner.h"
#include "library/MissingSince.h"
#include "library/TrackIdentity.h"
#include "records/AudioFormat.h"
#include "records/LibraryLog.h"
#include "records/TrackSignature.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QPromise>
#include <QScopeGuard>
#include <QTimer>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <thread>
#include <cerrno>
#include <sys/stat.h>

namespace zelto {

namespace {

// Dates are in seconds.
double seconds(std::chrono::milliseconds duration)
{
    return double(duration.count()) / 1000.0;
}

using RootIdentity = std::pair<quint64, quint64>;

std::optional<RootIdentity> folderIdentity(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return RootIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

// Gone means the file system says so; a permission or I/O error, or a drive
// that is not there, proves nothing.
bool fileGone(const QUrl &url)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(url.toLocalFile()).constData(), &info) != 0 && errno == ENOENT;
}

enum class Presence { present, gone, ignored };

Presence presenceOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? Presence::gone : Presence::ignored;
    // Symbolic links and anything but a plain file are passed over, as the scan does.
    return S_ISREG(info.st_mode) ? Presence::present : Presence::ignored;
}

// A name below the root that starts with "." (our own working copies, a
// desktop trash folder) hides the whole path, as it does from the scan.
bool hiddenBelow(const QString &path, const QString &root)
{
    QString relative = path;
    if (!root.isEmpty() && (path.startsWith(root + QLatin1Char('/')) || root == QLatin1String("/")))
        relative = path.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
    const auto parts = QStringView(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(), [](QStringView part) { return part.startsWith(QLatin1Char('.')); });
}

QString cleanRoot(const QUrl &rootURL)
{
    QString root = rootURL.toLocalFile();
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

} // namespace

namespace {

// Positions of tracks by url, external id and signature key.
struct TrackPositions
{
    QHash<TrackLocation, QList<qsizetype>> byURL;
    QHash<OptionalIDText, QList<qsizetype>> byExternalID;
    QHash<TrackSignature::Key, QList<qsizetype>> byKey;
    QHash<QUuid, QList<qsizetype>> byID;

    void add(const Track &track, qsizetype position)
    {
        byURL[track.url].append(position);
        byID[track.id].append(position);
        if (track.externalID)
            byExternalID[track.externalID].append(position);
        byKey[TrackSignature(track).key()].append(position);
    }
};

} // namespace

// The positions of every track of `snapshot`, in library order. Built off
// the GUI thread; holding `snapshot` keeps its records alive, so the same
// record objects at every position prove the library's list is unchanged.
struct LibraryWatch::WatchIndex
{
    RecordList<Track> snapshot;
    TrackPositions positions;

    static std::shared_ptr<const WatchIndex> build(RecordList<Track> tracks)
    {
        auto index = std::make_shared<WatchIndex>();
        index->snapshot = std::move(tracks);
        index->positions.byURL.reserve(index->snapshot.size());
        index->positions.byKey.reserve(index->snapshot.size());
        for (qsizetype i = 0; i < index->snapshot.size(); ++i)
            index->positions.add(index->snapshot[i], i);
        return index;
    }

    [[nodiscard]] bool describes(const RecordList<Track> &tracks) const { return snapshot.sameRecords(tracks); }
};

namespace {

// Lookups over a list being changed by one batch: the prebuilt index plus
// what the batch itself put in. Every candidate is checked against the list,
// so entries left behind by a replaced track are harmless.
class BatchLookup
{
public:
    BatchLookup(const RecordList<Track> &tracks, const TrackPositions &base) : m_tracks(tracks), m_base(base) { }

    void add(const Track &track, qsizetype position) { m_added.add(track, position); }

    std::optional<qsizetype> firstWithURL(const QUrl &url) const
    {
        const TrackLocation location(url);
        for (qsizetype position : candidates(m_base.byURL.value(location), m_added.byURL.value(location))) {
            if (m_tracks[position].url == location)
                return position;
        }
        return std::nullopt;
    }

    QList<qsizetype> allWithURL(const QUrl &url) const
    {
        const TrackLocation location(url);
        QList<qsizetype> found;
        for (qsizetype position : candidates(m_base.byURL.value(location), m_added.byURL.value(location))) {
            if (m_tracks[position].url == location)
                found.append(position);
        }
        return found;
    }

    std::optional<qsizetype> withID(const QUuid &id) const
    {
        for (qsizetype position : candidates(m_base.byID.value(id), m_added.byID.value(id))) {
            if (m_tracks[position].id == id)
                return position;
        }
        return std::nullopt;
    }

    // Evidence 3 and 4 of TrackIdentity, among the tracks whose files are gone.
    std::optional<qsizetype> movedFrom(const Track &fresh) const
    {
        if (fresh.externalID) {
            const OptionalIDText &id = fresh.externalID;
            for (qsizetype position : candidates(m_base.byExternalID.value(id), m_added.byExternalID.value(id))) {
                if (m_tracks[position].externalID == id && fileGone(m_tracks[position].url))
                    return position;
            }
        }
        const TrackSignature signature(fresh);
        const auto key = signature.key();
        for (qsizetype position : candidates(m_base.byKey.value(key), m_added.byKey.value(key))) {
            const Track &stored = m_tracks[position];
            if (fileGone(stored.url) && TrackSignature(stored).matches(signature, TrackIdentity::signatureTolerance))
                return position;
        }
        return std::nullopt;
    }

private:
    static QList<qsizetype> candidates(QList<qsizetype> base, const QList<qsizetype> &added)
    {
        if (!added.isEmpty()) {
            base.append(added);
            std::sort(base.begin(), base.end());
            base.erase(std::unique(base.begin(), base.end()), base.end());
        }
        return base;
    }

    const RecordList<Track> &m_tracks;
    const TrackPositions &m_base;
    TrackPositions m_added;
};

} // namespace

LibraryWatch::LibraryWatch(Library &library) : m_library(library) {}

LibraryWatch::~LibraryWatch() = default;

void LibraryWatch::start(double latency)
{
    if (m_watcher)
        return;
    m_quitting = false;
    m_abandoned = false;
    m_noticesGiven.clear();
    m_watchedRoot = folderIdentity(cleanRoot(m_library.rootURL()));
    // The watcher is stopped and its thread joined before this watch goes,
    // so the handlers may post to it.
    m_watcher = std::make_unique<FolderWatcher>(
        m_library.rootURL(), latency,
        [this](FolderWatcher::Changes changes) {
            QMetaObject::invokeMethod(
                this, [this, changes = std::move(changes)] { handleFileSystemChanges(changes); },
                Qt::QueuedConnection);
        },
        [this](FileEventStream::Notice seen) {
            QMetaObject::invokeMethod(this, [this, seen] { noticeFromWatcher(seen); }, Qt::QueuedConnection);
        });
    m_watcher->start();
    m_watchLost = !m_watcher->hasStream() || !m_library.isRootAvailable();
    if (!m_watcher->hasStream()) {
        qCWarning(lcLibrary) << "the library folder cannot be watched:" << cleanRoot(m_library.rootURL());
        Q_EMIT notice(tr("Live updates of the music folder couldn’t start. They start by themselves once the folder "
                         "can be watched."),
                      Library::NoticeRemedy::rescanMeanwhile);
    }
    if (m_watchLost)
        recheckRootWhileAway();
    else
        QMetaObject::invokeMethod(this, [this] { holdMissingAtStart(); }, Qt::QueuedConnection);
}

void LibraryWatch::stop()
{
    m_watchLost = false;
    if (m_rootRecheckTimer)
        m_rootRecheckTimer->stop();
    if (!m_watcher)
        return;
    m_watcher->stop();
    m_watcher.reset();
}

void LibraryWatch::recheckRootWhileAway()
{
    if (!m_rootRecheckTimer) {
        m_rootRecheckTimer = new QTimer(this);
        connect(m_rootRecheckTimer, &QTimer::timeout, this, [this] {
            if (!m_watcher || !m_watchLost)
                m_rootRecheckTimer->stop();
            else
                m_library.checkRoot();
        });
    }
    m_rootRecheckTimer->start(m_rootRecheckInterval);
}

void LibraryWatch::resumeIfNeeded()
{
    if (!m_watcher || m_resumeQueued)
        return;
    if (!m_watchLost && m_watcher->hasStream() && folderIdentity(cleanRoot(m_library.rootURL())) == m_watchedRoot)
        return;
    // Not from inside the check: it may run in the middle of a batch.
    m_resumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Runs up to its first wait: the checks it makes meanwhile ask for no second one.
            resumeWatching();
            m_resumeQueued = false;
        },
        Qt::QueuedConnection);
}

QCoro::Task<> LibraryWatch::resumeWatching()
{
    if (!m_watcher || !m_library.checkRoot())
        co_return;
    // The watch followed the folder that went away: a new one on the folder
    // the path names now, before anything is read, so nothing falls between.
    m_watcher->stop();
    m_watchedRoot = folderIdentity(cleanRoot(m_library.rootURL()));
    // Deletions held from before were seen in the folder that went.
    m_heldRemovals.clear();
    m_missingSinceCatchUp.clear();
    Q_EMIT missingCountChanged();
    if (m_removalTimer)
        m_removalTimer->stop();
    m_watcher->start();
    if (!m_watcher->hasStream()) {
        m_watchLost = true;
        recheckRootWhileAway();
        co_return;
    }
    m_watchLost = false;
    m_noticesGiven.clear();
    if (m_rootRecheckTimer)
        m_rootRecheckTimer->stop();
    qCInfo(lcLibrary) << "the library folder is back; live updates resumed";
    Q_EMIT notice(tr("The music folder is back; live updates resumed."));
    co_await catchUpWithRoot();
}

void LibraryWatch::noticeFromWatcher(FileEventStream::Notice seen)
{
    if (seen == FileEventStream::Notice::rootGone) {
        // Deletions seen on the way were the root going, not files leaving it.
        m_heldRemovals.clear();
        m_missingSinceCatchUp.clear();
        Q_EMIT missingCountChanged();
        if (m_removalTimer)
            m_removalTimer->stop();
        if (m_watcher) {
            m_watchLost = true;
            recheckRootWhileAway();
            m_library.checkRoot();
        }
    }
    if (!m_watcher || m_noticesGiven.contains(int(seen)))
        return;
    m_noticesGiven.insert(int(seen));
    switch (seen) {
    case FileEventStream::Notice::watchLimitReached:
        // Folders left out are tried again every minute, so raising the limit is enough.
        Q_EMIT notice(tr("Live updates of the music folder are incomplete: the system's limit on watched "
                         "folders was reached, so changes in some folders don't show yet. To raise the limit, "
                         "run “sudo sysctl fs.inotify.max_user_watches=524288”; Halvorine picks those folders "
                         "up by itself within a minute."));
        break;
    case FileEventStream::Notice::eventsLost:
        Q_EMIT notice(tr("Some changes in the music folder may have been missed."), Library::NoticeRemedy::rescan);
        break;
    case FileEventStream::Notice::rootGone:
        qCInfo(lcLibrary) << "the library folder went away; live updates stopped";
        Q_EMIT notice(tr("Live updates of the music folder stopped: the folder was deleted, moved or its drive "
                         "was removed. They start again by themselves when it is back."));
        break;
    }
}

void LibraryWatch::beginPlacingFile(const QUrl &url)
{
    ++m_placingFiles[url];
}

void LibraryWatch::endPlacingFile(const QUrl &url)
{
    auto it = m_placingFiles.find(url);
    if (it != m_placingFiles.end() && --it.value() <= 0)
        m_placingFiles.erase(it);
}

std::optional<qsizetype> LibraryWatch::matchMovedTrack(const Track &fresh) const
{
    const auto index = m_watchIndex && m_watchIndex->describes(tracks()) ? m_watchIndex : WatchIndex::build(tracks());
    return BatchLookup(tracks(), index->positions).movedFrom(fresh);
}

namespace {

// A track's new place after the batch's renames, and the place it must
// still be at for the rename to apply.
struct Retarget
{
    QUuid id;
    QUrl from;
    QUrl to;
};

struct BatchReads
{
    QList<Track> fresh;   // present files that could be read, in batch order, with the ids they carry
    QList<QUrl> gone;
    QList<Retarget> retargets;
    QSet<QUuid> replaced;  // tracks whose file a rename put another file over
    // Files carrying the id of a track with a file elsewhere after the
    // batch's renames: that place, and whether the file there still carries
    // the id (then the new file is a copy).
    QHash<QUrl, std::pair<QUrl, bool>> copyOf;
    bool rootIntact = false;
};

// Slices of a batch stop after this long, so the window keeps drawing.
constexpr std::chrono::milliseconds kSliceBudget{5};

bool below(const QString &path, const QString &folder)
{
    return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
}

// Plays the batch's renames, in order, over the tracks' places.
void retargetTracks(const RecordList<Track> &snapshot, const QList<FolderWatcher::Rename> &renames, BatchReads &reads)
{
    QHash<QUuid, QString> now;   // the moved tracks' places so far
    QHash<QString, QList<QUuid>> atPath;
    for (const Track &track : snapshot)
        atPath[track.url.toLocalFile()].append(track.id);
    QHash<QUuid, QString> original;
    for (const FolderWatcher::Rename &rename : renames) {
        const QString from = rename.from.toLocalFile();
        const QString to = rename.to.toLocalFile();
        QList<std::pair<QString, QString>> moves;  // old place, new place
        if (rename.isFolder) {
            for (auto it = atPath.cbegin(); it != atPath.cend(); ++it) {
                if (below(it.key(), from))
                    moves.append({it.key(), to + it.key().mid(from.size())});
            }
        } else if (atPath.contains(from)) {
            moves.append({from, to});
        }
        for (const auto &[oldPlace, newPlace] : moves) {
            // A file renamed over another replaces it: the other's tracks go.
            if (!rename.isFolder) {
                for (const QUuid &id : atPath.take(newPlace))
                    reads.replaced.insert(id);
            }
            const QList<QUuid> ids = atPath.take(oldPlace);
            for (const QUuid &id : ids) {
                if (!original.contains(id))
                    original.insert(id, oldPlace);
                now.insert(id, newPlace);
            }
            atPath[newPlace] += ids;
        }
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (reads.replaced.contains(it.key()))
            continue;
        reads.retargets.append({it.key(), QUrl::fromLocalFile(original.value(it.key())), QUrl::fromLocalFile(it.value())});
    }
}

// The audio files below the folders the batch's renames ended at that no
// track is at once the renames are played: a batch that was reading the
// folder when it got its new name found them gone, and no event names them
// again.
QList<QUrl> untrackedBelowRenamed(const RecordList<Track> &snapshot, const QList<FolderWatcher::Rename> &renames,
                                  const BatchReads &reads, const QString &root)
{
    QStringList folders;
    for (const FolderWatcher::Rename &rename : renames) {
        const QString to = cleanRoot(rename.to);
        if (rename.isFolder && !folders.contains(to) && !hiddenBelow(to, root))
            folders.append(to);
    }
    QList<QUrl> found;
    if (folders.isEmpty())
        return found;
    QHash<QUuid, QString> moved;
    for (const Retarget &retarget : reads.retargets)
        moved.insert(retarget.id, retarget.to.toLocalFile());
    QSet<QString> tracked;
    tracked.reserve(snapshot.size());
    for (const Track &track : snapshot) {
        if (!reads.replaced.contains(track.id))
            tracked.insert(moved.value(track.id, track.url.toLocalFile()));
    }
    QSet<QString> listed;
    for (const QString &folder : std::as_const(folders)) {
        QStringList paths;
        try {
            paths = FolderScanner::audioFilePaths(folder);
        } catch (const std::exception &) {
            continue;  // renamed again or gone since: a later event says where
        }
        for (const QString &path : std::as_const(paths)) {
            if (!tracked.contains(path) && !listed.contains(path)) {
                listed.insert(path);
                found.append(QUrl::fromLocalFile(path));
            }
        }
    }
    return found;
}

QList<QUrl> tracksBelow(const RecordList<Track> &snapshot, const QList<QUrl> &folders)
{
    QList<QUrl> found;
    if (folders.isEmpty())
        return found;
    QStringList paths;
    for (const QUrl &folder : folders)
        paths.append(cleanRoot(folder));
    for (const Track &track : snapshot) {
        const QString path = track.url.toLocalFile();
        if (std::any_of(paths.begin(), paths.end(), [&](const QString &folder) { return below(path, folder); }))
            found.append(track.url);
    }
    return found;
}

// Finishes a turn of the batch queue however the batch ends.
struct Turn
{
    std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
    // The turn before, still running; finished when there is none.
    QFuture<void> before;

    // Takes the next turn of `queue`, which is this turn until it ends.
    explicit Turn(QFuture<void> &queue)
    {
        promise->start();
        before = std::exchange(queue, promise->future());
        if (!before.isValid())
            before = QtFuture::makeReadyFuture();
    }
    ~Turn() { promise->finish(); }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
};

// Whether the fresh file carrying `track`'s id is a copy: the track's file
// is still at its place and still carries the id. Checked on disk off the
// window's thread when the batch was read; looked at again only when the
// track has moved since (an earlier file of the batch took it).
bool isCopy(const Track &fresh, const Track &track, const QHash<QUrl, std::pair<QUrl, bool>> &copyOf)
{
    const auto checked = copyOf.constFind(fresh.url);
    if (checked != copyOf.cend() && checked->first == track.url)
        return checked->second;
    if (presenceOf(track.url.toLocalFile()) != Presence::present)
        return false;
    return TrackIdentity::carriedOnDisk(track.url) == track.id;
}

// Who a freshly read file is among the library's tracks, by TrackIdentity's
// order of evidence: its position, or none (a removed track coming back, a
// copy or a stranger). A track whose place another recording took is put in
// `replaced` with that place.
std::optional<qsizetype> decide(Track &fresh, const RecordList<Track> &tracks, const BatchLookup &lookup,
                                const QHash<QUrl, std::pair<QUrl, bool>> &copyOf, const QSet<QUuid> &awaiting,
                                QHash<QUuid, QUrl> &replaced)
{
    const std::optional<qsizetype> atPlace = lookup.firstWithURL(fresh.url);
    // A file whose own id could not be written yet carries its original's.
    if (atPlace && awaiting.contains(tracks[*atPlace].id))
        fresh.id = tracks[*atPlace].id;
    bool carriesAnother = false;
    if (const auto carrier = lookup.withID(fresh.id)) {
        const Track &track = tracks[*carrier];
        if (track.url == fresh.url || !isCopy(fresh, track, copyOf)) {
            // Moved over another track's file: that one is gone.
            if (atPlace && tracks[*atPlace].id != track.id)
                replaced.insert(tracks[*atPlace].id, fresh.url);
            return carrier;
        }
        carriesAnother = true;
    }
    if (atPlace && !replaced.contains(tracks[*atPlace].id)) {
        if (!TrackIdentity::placeContradicted(tracks[*atPlace], fresh, carriesAnother))
            return atPlace;
        replaced.insert(tracks[*atPlace].id, fresh.url);
    }
    return lookup.movedFrom(fresh);
}

} // namespace

// Builds the lookups off the GUI thread. (A named lambda: g++ 12 destroys the
// captures of a temporary one inside a co_await twice.)
QCoro::Task<std::shared_ptr<const LibraryWatch::WatchIndex>> LibraryWatch::buildWatchIndex()
{
    // At quit the pool may be held up by reads of a slow share; a batch being
    // applied must not wait behind them.
    if (m_quitting)
        co_return WatchIndex::build(tracks());
    auto build = [snapshot = tracks()] { return std::shared_ptr<const WatchIndex>(WatchIndex::build(snapshot)); };
    co_return co_await QtConcurrent::run(utilityPool(), std::move(build));
}

auto LibraryWatch::applying()
{
    ++m_applying;
    // The batch may end after this watch went.
    return qScopeGuard([self = QPointer(this)] {
        if (self && --self->m_applying == 0 && self->m_quitLoop)
            self->m_quitLoop->quit();
    });
}

QCoro::Task<> LibraryWatch::handleFileSystemChanges(QList<QUrl> urls)
{
    // A named value: g++ 12 destroys a braced temporary in a co_await twice.
    FolderWatcher::Changes changes;
    changes.urls = std::move(urls);
    co_await handleFileSystemChanges(std::move(changes));
}

QCoro::Task<> LibraryWatch::handleFileSystemChanges(FolderWatcher::Changes changes)
{
    // A folder still changing is not quiet yet: removals held wait on.
    const bool anyChange = !changes.urls.isEmpty() || !changes.renames.isEmpty() || !changes.foldersGone.isEmpty();
    if (anyChange && m_removalTimer && m_removalTimer->isActive())
        m_removalTimer->start(m_removalHold);
    QList<QUrl> audio;
    for (const QUrl &url : std::as_const(changes.urls)) {
        if (url.isLocalFile() && isSupportedAudioPath(url.toLocalFile()))
            audio.append(url);
    }
    QList<FolderWatcher::Rename> renames;
    for (const FolderWatcher::Rename &rename : std::as_const(changes.renames)) {
        if (rename.isFolder || isSupportedAudioPath(rename.from.toLocalFile()))
            renames.append(rename);
    }
    const QList<QUrl> foldersGone = changes.foldersGone;
    if (audio.isEmpty() && renames.isEmpty() && foldersGone.isEmpty())
        co_return;

    // Batches apply in the order they came: a read made before a later
    // change must never land on top of it.
    QPointer self(this);
    const Turn turn(m_watchTurn);
    if (!co_await awaitTurn(turn.before))
        co_return;

    const QString root = cleanRoot(m_library.rootURL());
    const auto expectedRoot = m_watchedRoot;
    auto cached = m_watchIndex;
    const RecordList<Track> snapshot = tracks();
    auto work = [audio, renames, foldersGone, root, expectedRoot, cached, snapshot, beforeReading = m_beforeReading]() {
        BatchReads reads;
        QList<QUrl> candidates = audio;
        if (!renames.isEmpty()) {
            retargetTracks(snapshot, renames, reads);
            const QSet<QUrl> named(audio.cbegin(), audio.cend());
            for (const QUrl &url : untrackedBelowRenamed(snapshot, renames, reads, root)) {
                if (!named.contains(url))
                    candidates.append(url);
            }
        }
        QList<QUrl> present;
        for (const QUrl &url : std::as_const(candidates)) {
            const QString path = url.toLocalFile();
            if (hiddenBelow(path, root))
                continue;
            switch (presenceOf(path)) {
            case Presence::present:
                present.append(url);
                break;
            case Presence::gone:
                reads.gone.append(url);
                break;
            case Presence::ignored:
                break;
            }
        }
        for (const QUrl &url : tracksBelow(snapshot, foldersGone)) {
            if (fileGone(url))
                reads.gone.append(url);
        }
        // Checked after the split: a drive unplugged meanwhile fails it.
        const auto identity = folderIdentity(root);
        reads.rootIntact = identity && (!expectedRoot || *identity == *expectedRoot);
        // A folder copied in arrives as one large batch: its tags are read
        // on a few threads, the results kept in batch order.
        std::vector<std::optional<Track>> read(size_t(present.size()));
        std::atomic<qsizetype> next{0};
        auto reader = [&] {
            for (qsizetype i = next++; i < present.size(); i = next++) {
                if (beforeReading)
                    beforeReading(present[i]);
                read[size_t(i)] = FolderScanner::trackForFile(present[i]);
            }
        };
        const int helpers = int(std::min<qsizetype>(FolderScanner::defaultReaderThreads(), present.size() / 16)) - 1;
        std::vector<std::thread> threads;
        for (int i = 0; i < helpers; ++i)
            threads.emplace_back(reader);
        reader();
        for (std::thread &thread : threads)
            thread.join();
        for (size_t i = 0; i < read.size(); ++i) {
            if (read[i])
                reads.fresh.append(std::move(*read[i]));
        }
        auto index = renames.isEmpty() && cached && cached->describes(snapshot) ? cached : WatchIndex::build(snapshot);
        // A copy is told from a move on disk, now, at the track's place after
        // the batch's renames: a file there that still carries the track's id
        // is the track, and the new one a copy.
        QHash<QUuid, QString> renamedTo;
        for (const Retarget &retarget : std::as_const(reads.retargets))
            renamedTo.insert(retarget.id, retarget.to.toLocalFile());
        QHash<QString, bool> stillCarries;
        for (const Track &fresh : std::as_const(reads.fresh)) {
            for (const qsizetype position : index->positions.byID.value(fresh.id)) {
                const Track &track = snapshot[position];
                if (reads.replaced.contains(track.id))
                    continue;
                const QString place = renamedTo.value(track.id, track.url.toLocalFile());
                if (place == fresh.url.toLocalFile() || presenceOf(place) != Presence::present)
                    continue;
                const auto known = stillCarries.constFind(place);
                const bool carries = known != stillCarries.cend()
                    ? *known
                    : *stillCarries.insert(place, TrackIdentity::carriedOnDisk(QUrl::fromLocalFile(place)) == track.id);
                reads.copyOf.insert(fresh.url, {QUrl::fromLocalFile(place), carries});
            }
        }
        // Several new files carrying the id of a track whose own file is no
        // longer it: TrackIdentity chooses the track among them, as a scan
        // does. The chosen one comes first; the others are its copies.
        QHash<QUuid, QList<qsizetype>> carriers;
        for (qsizetype k = 0; k < reads.fresh.size(); ++k) {
            const Track &fresh = reads.fresh[k];
            const QList<qsizetype> positions = index->positions.byID.value(fresh.id);
            if (positions.size() != 1 || reads.replaced.contains(fresh.id)
                || renamedTo.value(fresh.id, snapshot[positions.first()].url.toLocalFile()) == fresh.url.toLocalFile())
                continue;
            const auto checked = reads.copyOf.constFind(fresh.url);
            if (checked == reads.copyOf.cend() || !checked->second)
                carriers[fresh.id].append(k);
        }
        for (auto it = carriers.cbegin(); it != carriers.cend(); ++it) {
            const QList<qsizetype> &ks = it.value();
            if (ks.size() < 2)
                continue;
            QList<const Track *> files;
            for (const qsizetype k : ks)
                files.append(&reads.fresh[k]);
            const Track &track = snapshot[index->positions.byID.value(it.key()).first()];
            const qsizetype chosen = ks[TrackIdentity::chooseCarrier(track, files, &TrackIdentity::madeAt)];
            std::swap(reads.fresh[ks.first()], reads.fresh[chosen]);
            const QUrl chosenURL = reads.fresh[ks.first()].url;
            for (qsizetype i = 1; i < ks.size(); ++i)
                reads.copyOf.insert(reads.fresh[ks[i]].url, {chosenURL, true});
        }
        return std::make_pair(std::move(reads), std::move(index));
    };
    auto [reads, index] = co_await QtConcurrent::run(utilityPool(), std::move(work));
    // Dropped whole at quit: the reads were not awaited, nothing of the batch was applied.
    if (!self || m_abandoned)
        co_return;
    // From here to its last slice the batch only waits for the window's own work.
    std::optional<decltype(applying())> applyingBatch;
    applyingBatch.emplace(applying());

    // Renames first, so the files read below find their tracks at their new places.
    if (!reads.retargets.isEmpty() || !reads.replaced.isEmpty()) {
        {
            Library::Batch batch(m_library);
            for (const Retarget &retarget : std::as_const(reads.retargets)) {
                m_library.modifyTrack(retarget.id, [&](Track &track) {
                    if (track.url == retarget.from)
                        track.url = retarget.to;
                });
            }
            if (!reads.replaced.isEmpty())
                m_library.removeTracks(reads.replaced);
        }
        // A deletion held back follows its folder to the new place.
        bool marksMoved = false;
        for (const FolderWatcher::Rename &rename : std::as_const(renames)) {
            const QString from = rename.from.toLocalFile();
            const QString to = rename.to.toLocalFile();
            const QSet<QUrl> held = m_heldRemovals;
            for (const QUrl &url : held) {
                const QString path = url.toLocalFile();
                if (rename.isFolder ? below(path, from) : path == from) {
                    const QUrl now = QUrl::fromLocalFile(to + path.mid(from.size()));
                    m_heldRemovals.remove(url);
                    m_heldRemovals.insert(now);
                    if (m_missingSinceCatchUp.contains(url))
                        m_missingSinceCatchUp.insert(now, m_missingSinceCatchUp.take(url));
                    if (missingMarks().contains(url)) {
                        missingMarks().insert(now, missingMarks().take(url));
                        marksMoved = true;
                    }
                }
            }
        }
        if (marksMoved)
            MissingSince::save(missingMarks());
        index = co_await buildWatchIndex();
        if (!self)
            co_return;
    }

    // Another change may have landed while the files were read.
    if (!index->describes(tracks())) {
        index = co_await buildWatchIndex();
        if (!self)
            co_return;
    }
    m_watchIndex = index;

    // Applied in slices, each one publication and one save; between them the
    // window runs. Reads inside a slice see its own changes, so positions
    // stay those of `tracks()` until someone else changes the list.
    std::optional<BatchLookup> lookup(std::in_place, tracks(), index->positions);
    bool missingChanged = false;
    QList<QUrl> returned;  // files whose absence is over
    // The originals, renamed with their folders, of files an earlier batch
    // took for moves: the place each is at now, its track and where that went.
    const auto now = windowNow();
    for (auto it = m_recentMoves.begin(); it != m_recentMoves.end();) {
        if (now - it->when > m_copyThenDeleteWindow)
            it = m_recentMoves.erase(it);
        else
            ++it;
    }
    QHash<QUrl, std::pair<QString, RecentMove>> originals;
    for (const FolderWatcher::Rename &rename : std::as_const(renames)) {
        const QString from = rename.from.toLocalFile();
        for (auto it = m_recentMoves.cbegin(); it != m_recentMoves.cend(); ++it) {
            if (rename.isFolder ? below(it.key(), from) : it.key() == from)
                originals.insert(QUrl::fromLocalFile(rename.to.toLocalFile() + it.key().mid(from.size())), {it.key(), *it});
        }
    }
    const QSet<QUuid> awaiting = m_library.awaitingOwnID();
    QHash<QUuid, QUrl> replaced;  // tracks whose place another recording took
    qsizetype next = 0;
    while (next < reads.fresh.size()) {
        QList<Track> refreshed;  // the cache hears of their pictures once the slice is published
        QList<QUuid> copies;     // files given a new id in place of the one they carry
        bool givenBack = false;
        {
            Library::Batch batch(m_library);
            // At quit the rest goes in one slice: no window waits to draw.
            const auto sliceEnd = m_quitting ? std::chrono::steady_clock::time_point::max()
                                             : std::chrono::steady_clock::now() + kSliceBudget;
            for (; next < reads.fresh.size(); ++next) {
                if (next % 8 == 0 && std::chrono::steady_clock::now() > sliceEnd)
                    break;
                Track &fresh = reads.fresh[next];
                if (m_placingFiles.contains(fresh.url))
                    continue;
                if (m_missingSinceCatchUp.remove(fresh.url))
                    missingChanged = true;
                if (missingMarks().contains(fresh.url))
                    returned.append(fresh.url);
                std::optional<qsizetype> position;
                if (const auto found = originals.constFind(fresh.url); found != originals.cend()
                    && found->second.id == fresh.id) {
                    const auto *original = &*found;
                    position = lookup->withID(fresh.id);
                    const Track *took = m_library.findTrack(fresh.id);
                    if (position && took && took->url == original->second.to) {
                        // The file that took the track is a copy of this one.
                        Track copy = *took;
                        copy.id = newUuid();
                        copy.dateAdded = currentDate();
                        copy.customTags.clear();
                        m_library.m_trackRecords.append(copy);
                        lookup->add(copy, tracks().size() - 1);
                        copies.append(copy.id);
                        m_recentMoves.remove(original->first);
                    } else {
                        position.reset();
                    }
                }
                if (!position) {
                    position = decide(fresh, tracks(), *lookup, reads.copyOf, awaiting, replaced);
                    // Taken from a place now empty: remembered for a rename that may follow.
                    if (position) {
                        const Track &from = tracks()[*position];
                        if (from.url != fresh.url && presenceOf(from.url.toLocalFile()) == Presence::gone)
                            m_recentMoves.insert(from.url.toLocalFile(), {from.id, fresh.url, now});
                    }
                }
                if (position) {
                    Track merged = fresh.preservingIdentity(tracks()[*position]);
                    m_library.replaceTrack(merged);
                    lookup->add(merged, *position);
                    refreshed.append(std::move(merged));
                } else {
                    // A file that left the library and came back takes its
                    // track back (TrackIdentity::givesBack()): its id, date
                    // and custom tags, and so its playlist places and device
                    // selections. Never an id in use: a copy of a library
                    // file gets its own, written into it so the two files no
                    // longer carry one.
                    if (const auto kept = m_library.m_removedTracks.takeBack(fresh);
                        kept && (kept->id == fresh.id || !m_library.findTrack(kept->id))) {
                        fresh = fresh.preservingIdentity(*kept);
                        givenBack = true;
                    } else if (m_library.findTrack(fresh.id)) {
                        const QUuid original = fresh.id;
                        fresh.id = newUuid();
                        copies.append(fresh.id);
                        m_recentCopies.insert(original, {fresh.id, windowNow()});
                    }
                    m_library.m_trackRecords.append(fresh);
                    m_library.changed(Library::Collection::tracks);
                    lookup->add(fresh, tracks().size() - 1);
                    refreshed.append(std::move(fresh));
                }
            }
        }
        for (const Track &track : std::as_const(refreshed))
            m_library.artworkCache().refresh(track.artworkData, track.id);
        if (givenBack)
            m_library.saveRemovedTracks();
        m_library.writeOwnIDs(copies);
        if (next >= reads.fresh.size())
            break;
        const RecordList<Track> expected = tracks();
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        if (!expected.sameRecords(tracks())) {
            index = co_await buildWatchIndex();
            if (!self)
                co_return;
            m_watchIndex = index;
            lookup.emplace(tracks(), index->positions);
        }
    }
    forgetMissingMarks(returned);
    if (missingChanged) {
        reviewMissing();
        Q_EMIT missingCountChanged();
    }
    if (!replaced.isEmpty()) {
        // Their files hold other recordings now: they leave, kept whole to
        // be given back should their own files return.
        QSet<QUuid> leaving;
        QList<Track> kept;
        for (auto it = replaced.cbegin(); it != replaced.cend(); ++it) {
            const Track *track = m_library.findTrack(it.key());
            if (track && track->url == it.value()) {
                leaving.insert(it.key());
                kept.append(*track);
            }
        }
        m_library.keepRemovedTracks(kept);
        if (!leaving.isEmpty())
            m_library.removeTracks(leaving);
    }
    applyingBatch.reset();
    m_watchIndex = index->describes(tracks()) ? index : nullptr;
    QList<QUrl> gone = std::move(reads.gone);
    const bool rootIntact = reads.rootIntact;
    // A large batch's lookups and reads take a while to free.
    releaseOnPool(std::move(lookup), std::move(index), std::move(reads));

    if (gone.isEmpty())
        co_return;
    if (!rootIntact) {
        qCInfo(lcLibrary) << "the library folder is not the one being watched; removals skipped";
        co_return;
    }
    co_await removeOnceQuiet(std::move(gone), true);
}

QCoro::Task<bool> LibraryWatch::untilWatched()
{
    // The walk runs on the watch's thread: a large tree takes a while, and
    // this thread must not wait on it.
    QPointer self(this);
    while (m_watcher && !m_watcher->firstWalkDone()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!self || m_abandoned)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> LibraryWatch::awaitTurn(QFuture<void> before)
{
    if (before.isFinished())
        co_return !m_abandoned;
    QPointer self(this);
    co_await before;
    // A quit that stopped waiting: what resumes afterwards changes nothing.
    co_return self && !m_abandoned;
}

void LibraryWatch::reviewMissing()
{
    const bool before = m_missingNeedWord;
    const qsizetype count = m_missingSinceCatchUp.size();
    m_missingNeedWord = count > 100 || count * 100 > tracks().size();
    if (!m_missingNeedWord) {
        // A folder of tracks gone whole: its drive may not be mounted yet.
        const QString root = cleanRoot(m_library.rootURL());
        QSet<QString> folders;
        for (auto it = m_missingSinceCatchUp.cbegin(); it != m_missingSinceCatchUp.cend(); ++it)
            folders.insert(QFileInfo(it.key().toLocalFile()).path());
        m_missingNeedWord = std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) {
            return folder != root && fileGone(QUrl::fromLocalFile(folder));
        });
    }
    // No longer waiting for a word: the ordinary hold takes them from here.
    if (before && !m_missingNeedWord && count > 0 && m_removalTimer && !m_removalTimer->isActive())
        m_removalTimer->start(m_removalHold);
}

QString LibraryWatch::missingWords() const
{
    const qsizetype count = m_missingSinceCatchUp.size();
    if (count == 0)
        return {};
    const QString root = cleanRoot(m_library.rootURL());
    QSet<QString> paths;
    std::optional<Date> first;
    for (auto it = m_missingSinceCatchUp.cbegin(); it != m_missingSinceCatchUp.cend(); ++it) {
        paths.insert(QFileInfo(it.key().toLocalFile()).path());
        first = first ? std::min(*first, *it) : *it;
    }
    QStringList folders;
    for (const QString &folder : std::as_const(paths))
        folders.append(folder == root ? tr("the music folder")
                                      : QStringLiteral("“%1”").arg(QDir(root).relativeFilePath(folder)));
    folders.sort();
    constexpr qsizetype kNamed = 3;
    QString where = folders.mid(0, kNamed).join(QStringLiteral(", "));
    if (folders.size() > kNamed)
        where += tr(" and %1 more folders").arg(folders.size() - kNamed);
    const QString what = count == 1 ? tr("1 track’s file is missing from %1.").arg(where)
                                    : tr("%1 tracks’ files are missing from %2.").arg(count).arg(where);
    if (missingNeedWord())
        return what + u' '
            + tr("They stay in the library until you decide: Remove takes them out (they come back with their "
                 "files should these return), Keep leaves them.");
    const Date leaves = std::max(*first + seconds(m_catchUpRemovalHold), currentDate() + seconds(m_removalHold));
    const QString at = QLocale().toString(dateTimeFromDate(leaves).toLocalTime().time(), QLocale::ShortFormat);
    return what + u' '
        + (count == 1 ? tr("Unless its file comes back, it leaves the library at %1; Remove takes it out now.").arg(at)
                      : tr("Unless their files come back, they leave the library at %1; Remove takes them out now.")
                            .arg(at));
}

QHash<QUrl, Date> &LibraryWatch::missingMarks()
{
    if (!m_missingMarks)
        m_missingMarks = MissingSince::load();
    return *m_missingMarks;
}

void LibraryWatch::forgetMissingMarks(const QList<QUrl> &urls)
{
    bool changed = false;
    for (const QUrl &url : urls)
        changed |= missingMarks().remove(url);
    if (changed)
        MissingSince::save(missingMarks());
}

void LibraryWatch::keepOnlyMissingMarks(const QList<QUrl> &missingNow)
{
    const QSet<QUrl> now(missingNow.cbegin(), missingNow.cend());
    QList<QUrl> stale;
    for (auto it = missingMarks().cbegin(); it != missingMarks().cend(); ++it) {
        if (!now.contains(it.key()))
            stale.append(it.key());
    }
    forgetMissingMarks(stale);
}

void LibraryWatch::removeMissing()
{
    QList<QUrl> urls = m_missingSinceCatchUp.keys();
    for (const QUrl &url : std::as_const(urls))
        m_heldRemovals.remove(url);
    forgetMissingMarks(urls);
    m_missingSinceCatchUp.clear();
    m_missingNeedWord = false;
    Q_EMIT missingCountChanged();
    if (!urls.isEmpty())
        removeInTurn(std::move(urls));
}

void LibraryWatch::keepMissing()
{
    for (auto it = m_missingSinceCatchUp.cbegin(); it != m_missingSinceCatchUp.cend(); ++it)
        m_heldRemovals.remove(it.key());
    // The person's word ends this wait; should they go missing again, a new one starts.
    forgetMissingMarks(m_missingSinceCatchUp.keys());
    m_missingSinceCatchUp.clear();
    m_missingNeedWord = false;
    Q_EMIT missingCountChanged();
}

QCoro::Task<> LibraryWatch::removeInTurn(QList<QUrl> urls)
{
    const Turn turn(m_watchTurn);
    if (!co_await awaitTurn(turn.before))
        co_return;
    co_await removeGoneTracks(std::move(urls));
}

// Called in the batch queue's turn.
QCoro::Task<> LibraryWatch::removeOnceQuiet(QList<QUrl> urls, bool seenDeleted)
{
    if (m_removalHold.count() <= 0 && (seenDeleted || m_catchUpRemovalHold.count() <= 0)) {
        forgetMissingMarks(urls);
        co_await removeGoneTracks(std::move(urls));
        co_return;
    }
    const qsizetype missingBefore = m_missingSinceCatchUp.size();
    const Date now = currentDate();
    QList<QUrl> seen;  // a deletion the watcher saw is no absence found
    bool marked = false;
    for (const QUrl &url : std::as_const(urls)) {
        if (seenDeleted) {
            m_missingSinceCatchUp.remove(url);
            seen.append(url);
        } else if (!m_heldRemovals.contains(url)) {
            // A wait begun before a restart goes on; a mark from the future
            // is a clock set back, and the wait starts now.
            const auto mark = missingMarks().constFind(url);
            const Date since = mark != missingMarks().cend() && *mark <= now ? *mark : now;
            if (mark == missingMarks().cend() || *mark != since) {
                missingMarks().insert(url, since);
                marked = true;
            }
            m_missingSinceCatchUp.insert(url, since);
        }
        m_heldRemovals.insert(url);
    }
    if (marked)
        MissingSince::save(missingMarks());
    forgetMissingMarks(seen);
    if (m_missingSinceCatchUp.size() != missingBefore) {
        reviewMissing();
        Q_EMIT missingCountChanged();
    }
    if (!m_removalTimer) {
        m_removalTimer = new QTimer(this);
        m_removalTimer->setSingleShot(true);
        connect(m_removalTimer, &QTimer::timeout, this, [this] { flushHeldRemovals(); });
    }
    m_removalTimer->start(m_removalHold);
}

QCoro::Task<> LibraryWatch::flushHeldRemovals(bool atQuit)
{
    // A file being copied in a long while sends no batch until it is whole,
    // but the folder is not quiet: the wait starts again from its last write.
    if (!atQuit && m_watcher && m_removalTimer) {
        const auto quiet = std::chrono::steady_clock::now() - m_watcher->lastActivity();
        if (quiet < m_removalHold) {
            m_removalTimer->start(std::chrono::ceil<std::chrono::milliseconds>(m_removalHold - quiet));
            co_return;
        }
    }
    QPointer self(this);
    const Turn turn(m_watchTurn);
    if (!co_await awaitTurn(turn.before))
        co_return;
    if (m_removalTimer)
        m_removalTimer->stop();
    // A file missing since the folder came back is no deletion anyone saw:
    // it may still be on its way (a restore that paused), so it leaves only
    // after the much longer catch-up hold, never at quit, or when the person
    // confirms it in Scan & Reconcile.
    const Date now = currentDate();
    std::optional<double> nextDue;  // seconds
    QList<QUrl> due;
    // A large absence (a drive not mounted below the root, a folder moved
    // away) waits for the person's word however long it lasts.
    reviewMissing();
    const bool needWord = missingNeedWord();
    for (auto it = m_missingSinceCatchUp.begin(); it != m_missingSinceCatchUp.end();) {
        // Never more than the hold: the clock may have been set back.
        const double left = std::min(*it + seconds(m_catchUpRemovalHold) - now, seconds(m_catchUpRemovalHold));
        if (!atQuit && !needWord && left <= 0) {
            due.append(it.key());
            it = m_missingSinceCatchUp.erase(it);
            continue;
        }
        m_heldRemovals.remove(it.key());
        if (!needWord)
            nextDue = nextDue ? std::min(*nextDue, left) : left;
        ++it;
    }
    if (!due.isEmpty()) {
        forgetMissingMarks(due);
        Q_EMIT missingCountChanged();
    }
    QList<QUrl> held = m_heldRemovals.values();
    m_heldRemovals.clear();
    // The ones still waiting stay held.
    for (auto it = m_missingSinceCatchUp.cbegin(); it != m_missingSinceCatchUp.cend(); ++it)
        m_heldRemovals.insert(it.key());
    if (nextDue && !atQuit && m_removalTimer)
        m_removalTimer->start(std::max(m_removalHold, std::chrono::milliseconds(qint64(std::ceil(*nextDue * 1000)))));
    if (held.isEmpty())
        co_return;
    co_await removeGoneTracks(std::move(held));
}

// Removes the tracks at places proven gone now, under the root being watched.
// Called in the batch queue's turn.
QCoro::Task<> LibraryWatch::removeGoneTracks(QList<QUrl> urls)
{
    QPointer self(this);
    const QString root = cleanRoot(m_library.rootURL());
    const auto expectedRoot = m_watchedRoot;
    const RecordList<Track> snapshot = tracks();
    auto cached = m_watchIndex;
    // The tracks at places proven gone, found through the index off the GUI thread.
    // Named: g++ 12 destroys a lambda's captures twice when it is a temporary
    // inside a co_await.
    auto find = [urls, root, expectedRoot, snapshot, cached] {
        QList<Retarget> found;  // id and the place it must still have
        const auto identity = folderIdentity(root);
        if (!identity || (expectedRoot && *identity != *expectedRoot))
            return found;
        const auto index = cached && cached->describes(snapshot) ? cached : WatchIndex::build(snapshot);
        for (const QUrl &url : urls) {
            if (hiddenBelow(url.toLocalFile(), root) || !fileGone(url))
                continue;
            for (qsizetype position : index->positions.byURL.value(url)) {
                if (snapshot[position].url == url)
                    found.append({snapshot[position].id, url, url});
            }
        }
        return found;
    };
    auto gone = co_await QtConcurrent::run(utilityPool(), std::move(find));
    if (!self || gone.isEmpty() || m_abandoned)
        co_return;
    const auto identity = folderIdentity(root);
    if (!identity || (m_watchedRoot && *identity != *m_watchedRoot) || !m_library.checkRoot()) {
        qCInfo(lcLibrary) << "the library folder is not the one being watched; removals skipped";
        co_return;
    }
    QSet<QUuid> removed;
    QList<Track> kept;
    QList<QUuid> movedByCopy;
    const auto now = windowNow();
    for (auto it = m_recentCopies.begin(); it != m_recentCopies.end();) {
        if (now - it->when > m_copyThenDeleteWindow)
            it = m_recentCopies.erase(it);
        else
            ++it;
    }
    Library::Batch batch(m_library);
    for (const Retarget &entry : std::as_const(gone)) {
        const Track *track = m_library.findTrack(entry.id);
        if (!track || track->url != entry.from || m_placingFiles.contains(entry.from))
            continue;
        // Copied, then deleted: a move. The copy takes the track, and its
        // file the track's id again.
        const RecentCopy recent = m_recentCopies.take(entry.id);
        const Track *copy = recent.copy.isNull() ? nullptr : m_library.findTrack(recent.copy);
        if (copy && presenceOf(copy->url.toLocalFile()) == Presence::present) {
            const Track moved = copy->preservingIdentity(*track);
            m_library.removeTracks(QSet<QUuid>{copy->id});
            m_library.replaceTrack(moved);
            movedByCopy.append(moved.id);
            continue;
        }
        removed.insert(entry.id);
        kept.append(*track);
    }
    // Kept whole, to be given back when their files return.
    m_library.keepRemovedTracks(kept);
    if (!removed.isEmpty())
        m_library.removeTracks(removed);
    if (!movedByCopy.isEmpty())
        qCInfo(lcLibrary) << movedByCopy.size() << "files copied and then deleted took their tracks along";
    m_library.writeOwnIDs(movedByCopy);
}

QCoro::Task<> LibraryWatch::catchUpWithRoot()
{
    QPointer self(this);
    // In the batch queue's turn: batches of the new watch apply after it.
    const Turn turn(m_watchTurn);
    if (!co_await awaitTurn(turn.before))
        co_return;
    // Read only once every folder below is watched: a file arriving in
    // between would be seen by neither.
    if (!co_await untilWatched())
        co_return;
    ReconcileReport report;
    try {
        report = co_await m_library.scanAndReconcile();
        if (!self)
            co_return;
    } catch (const std::exception &e) {
        // Gone again (its next return catches up), or unreadable: changes
        // are left to Scan & Reconcile; nothing was changed.
        qCWarning(lcLibrary) << "the library folder could not be read after it came back:" << e.what();
        co_return;
    }
    // A folder that came back may still be filling (a copy restoring it):
    // a file missing now leaves only if it is still missing after the
    // catch-up hold, once the folder has been quiet for the removal hold.
    const QString root = cleanRoot(m_library.rootURL());
    QList<QUrl> missing;
    for (const Track &track : std::as_const(report.removedCandidates)) {
        const QString path = track.url.toLocalFile();
        if (below(path, root) && !hiddenBelow(path, root))
            missing.append(track.url);
    }
    qCInfo(lcLibrary) << "took in the changes made while the library folder was away:" << report.added.size()
                      << "added," << report.moved.size() << "moved," << report.updated.size() << "updated,"
                      << missing.size() << "missing";
    keepOnlyMissingMarks(missing);
    if (!missing.isEmpty())
        co_await removeOnceQuiet(std::move(missing), false);
}

QCoro::Task<> LibraryWatch::holdMissingAtStart()
{
    QPointer self(this);
    const Turn turn(m_watchTurn);
    if (!co_await awaitTurn(turn.before))
        co_return;
    if (!co_await untilWatched() || !m_watcher || m_watchLost)
        co_return;
    // A file deleted while the folder was away, or just before a quit,
    // leaves no event to see: only its absence now tells.
    const QString root = cleanRoot(m_library.rootURL());
    auto find = [root, snapshot = tracks()] {
        QList<QUrl> missing;
        for (const Track &track : snapshot) {
            const QString path = track.url.toLocalFile();
            if (below(path, root) && !hiddenBelow(path, root) && fileGone(track.url))
                missing.append(track.url);
        }
        return missing;
    };
    const auto watchedRoot = m_watchedRoot;
    QList<QUrl> missing = co_await QtConcurrent::run(utilityPool(), std::move(find));
    if (!self || !m_watcher || m_watchLost || m_abandoned)
        co_return;
    // The folder went away meanwhile, maybe to come back part restored: what
    // the look saw is stale, and the catch-up of its return looks again.
    if (m_watchedRoot != watchedRoot || folderIdentity(root) != watchedRoot)
        co_return;
    // Files back while the application was closed end their waits.
    keepOnlyMissingMarks(missing);
    if (missing.isEmpty())
        co_return;
    qCInfo(lcLibrary) << missing.size() << "tracks are missing their files at start";
    co_await removeOnceQuiet(std::move(missing), false);
}

void LibraryWatch::applyPendingChanges(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    m_quitting = true;
    if (m_watcher) {
        m_watcher->handOverNow(timeout);
        // Nothing after this: the window may already be going.
        stop();
    }
    // The batches handed over wait in the event queue; each takes its turn as
    // it starts. The library's own queued calls are delivered with them.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(&m_library, QEvent::MetaCall);
    // Deletions still inside their hold are applied after them, as additions are.
    if (!m_heldRemovals.isEmpty() || (m_watchTurn.isValid() && !m_watchTurn.isFinished()))
        flushHeldRemovals(true);
    if (!m_watchTurn.isValid() || m_watchTurn.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<void> turn;
    connect(&turn, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())));
    turn.setFuture(m_watchTurn);
    m_quitLoop = &loop;
    const auto leaving = qScopeGuard([this] { m_quitLoop = nullptr; });
    // A batch being applied is waited for past the deadline: it waits for no
    // file, and a quit must not leave it half applied. One still reading
    // (a slow share) is not.
    while (!m_watchTurn.isFinished() && (timer.isActive() || m_applying > 0))
        loop.exec();
    if (m_watchTurn.isFinished())
        return;
    m_abandoned = true;
    qCWarning(lcLibrary) << "changes in the library folder were still being read at quit; they are left for the "
                            "next scan";
}

// ---- the window's calls ---------------------------------------------------

void Library::startWatching(double latency)
{
    m_watch->start(latency);
    // Copies given their own ids in an earlier run that could not be written then.
    retryOwnIDWrites();
}

void Library::stopWatching()
{
    m_watch->stop();
}

bool Library::missingTracksNeedWord() const
{
    return m_watch->missingNeedWord();
}

QString Library::missingTracksWords() const
{
    return m_watch->missingWords();
}

void Library::removeMissingTracks()
{
    m_watch->removeMissing();
}

void Library::keepMissingTracks()
{
    m_watch->keepMissing();
}

void Library::beginPlacingFile(const QUrl &url)
{
    m_watch->beginPlacingFile(url);
}

void Library::endPlacingFile(const QUrl &url)
{
    m_watch->endPlacingFile(url);
}

} // namespace zelto
