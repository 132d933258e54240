#include "Concurrency.h"
#include "library/AudioFormat.h"
#include "library/FolderScanner.h"
#include "library/Library.h"
#include "library/LibraryLog.h"
#include "library/TrackSignature.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <sys/stat.h>

namespace zelto {

namespace {

constexpr double kSignatureTolerance = 2.0;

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
    QHash<QUrl, QList<qsizetype>> byURL;
    QHash<QString, QList<qsizetype>> byExternalID;
    QHash<TrackSignature::Key, QList<qsizetype>> byKey;

    void add(const Track &track, qsizetype position)
    {
        byURL[track.url].append(position);
        if (track.externalID)
            byExternalID[*track.externalID].append(position);
        byKey[TrackSignature(track).key()].append(position);
    }
};

} // namespace

// The positions of every track of `snapshot`, in library order. Built off
// the GUI thread; holding `snapshot` keeps its records alive, so the same
// record objects at every position prove the library's list is unchanged.
struct Library::WatchIndex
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

    [[nodiscard]] bool describes(const RecordList<Track> &tracks) const
    {
        if (snapshot.size() != tracks.size())
            return false;
        for (auto a = snapshot.begin(), b = tracks.begin(); a != snapshot.end(); ++a, ++b) {
            if (&*a != &*b)
                return false;
        }
        return true;
    }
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
        for (qsizetype position : candidates(m_base.byURL.value(url), m_added.byURL.value(url))) {
            if (m_tracks[position].url == url)
                return position;
        }
        return std::nullopt;
    }

    QList<qsizetype> allWithURL(const QUrl &url) const
    {
        QList<qsizetype> found;
        for (qsizetype position : candidates(m_base.byURL.value(url), m_added.byURL.value(url))) {
            if (m_tracks[position].url == url)
                found.append(position);
        }
        return found;
    }

    std::optional<qsizetype> movedFrom(const Track &fresh) const
    {
        if (fresh.externalID) {
            const QString &id = *fresh.externalID;
            for (qsizetype position : candidates(m_base.byExternalID.value(id), m_added.byExternalID.value(id))) {
                if (m_tracks[position].externalID == id && fileGone(m_tracks[position].url))
                    return position;
            }
        }
        const TrackSignature signature(fresh);
        const auto key = signature.key();
        for (qsizetype position : candidates(m_base.byKey.value(key), m_added.byKey.value(key))) {
            const Track &stored = m_tracks[position];
            if (fileGone(stored.url) && TrackSignature(stored).matches(signature, kSignatureTolerance))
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

void Library::startWatching(double latency)
{
    if (m_watcher)
        return;
    m_noticesGiven.clear();
    m_watchedRoot = folderIdentity(cleanRoot(m_rootURL));
    // The watcher is stopped and its thread joined before this library goes,
    // so the handlers may post to it.
    m_watcher = std::make_unique<FolderWatcher>(
        m_rootURL, latency,
        [this](QList<QUrl> urls) {
            QMetaObject::invokeMethod(
                this, [this, urls = std::move(urls)] { handleFileSystemChanges(urls); }, Qt::QueuedConnection);
        },
        [this](FileEventStream::Notice notice) {
            QMetaObject::invokeMethod(this, [this, notice] { noticeFromWatcher(notice); }, Qt::QueuedConnection);
        });
    m_watcher->start();
}

void Library::stopWatching()
{
    if (!m_watcher)
        return;
    m_watcher->stop();
    m_watcher.reset();
}

void Library::noticeFromWatcher(FileEventStream::Notice notice)
{
    if (!m_watcher || m_noticesGiven.contains(int(notice)))
        return;
    m_noticesGiven.insert(int(notice));
    switch (notice) {
    case FileEventStream::Notice::watchLimitReached:
        Q_EMIT watchNotice(tr("Live updates of the music folder are incomplete: the system's limit on watched "
                              "folders was reached, so changes in some folders will only show after Scan & "
                              "Reconcile. To raise the limit, run “sudo sysctl fs.inotify.max_user_watches=524288” "
                              "and open Halvorine again."));
        break;
    case FileEventStream::Notice::eventsLost:
        Q_EMIT watchNotice(tr("Some changes in the music folder may have been missed. Scan & Reconcile in "
                              "Maintenance brings the library up to date."));
        break;
    case FileEventStream::Notice::rootGone:
        qCInfo(lcLibrary) << "the library folder went away; live updates stopped";
        break;
    }
}

void Library::beginPlacingFile(const QUrl &url)
{
    ++m_placingFiles[url];
}

void Library::endPlacingFile(const QUrl &url)
{
    auto it = m_placingFiles.find(url);
    if (it != m_placingFiles.end() && --it.value() <= 0)
        m_placingFiles.erase(it);
}

std::optional<qsizetype> Library::matchMovedTrack(const Track &fresh) const
{
    const auto index = m_watchIndex && m_watchIndex->describes(m_tracks) ? m_watchIndex : WatchIndex::build(m_tracks);
    return BatchLookup(m_tracks, index->positions).movedFrom(fresh);
}

namespace {

struct BatchReads
{
    QList<Track> fresh;   // present files that could be read, in batch order
    QList<QUrl> gone;
    bool rootIntact = false;
};

} // namespace

QCoro::Task<> Library::handleFileSystemChanges(QList<QUrl> urls)
{
    QList<QUrl> audio;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && isSupportedAudioPath(url.toLocalFile()))
            audio.append(url);
    }
    if (audio.isEmpty())
        co_return;

    QPointer self(this);
    const QString root = cleanRoot(m_rootURL);
    const auto expectedRoot = m_watchedRoot;
    auto cached = m_watchIndex;
    const RecordList<Track> snapshot = m_tracks;
    auto work = [audio, root, expectedRoot, cached, snapshot]() {
        BatchReads reads;
        QList<QUrl> present;
        for (const QUrl &url : audio) {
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
        // Checked after the split: a drive unplugged meanwhile fails it.
        const auto identity = folderIdentity(root);
        reads.rootIntact = identity && (!expectedRoot || *identity == *expectedRoot);
        // A folder copied in arrives as one large batch: its tags are read
        // on a few threads, the results kept in batch order.
        std::vector<std::optional<Track>> read(size_t(present.size()));
        std::atomic<qsizetype> next{0};
        auto reader = [&] {
            for (qsizetype i = next++; i < present.size(); i = next++)
                read[size_t(i)] = FolderScanner::trackForFile(present[i]);
        };
        const int helpers = int(std::min<qsizetype>(FolderScanner::defaultReaderThreads(), present.size() / 16)) - 1;
        std::vector<std::thread> threads;
        for (int i = 0; i < helpers; ++i)
            threads.emplace_back(reader);
        reader();
        for (std::thread &thread : threads)
            thread.join();
        for (std::optional<Track> &track : read) {
            if (track)
                reads.fresh.append(std::move(*track));
        }
        auto index = cached && cached->describes(snapshot) ? cached : WatchIndex::build(snapshot);
        return std::make_pair(std::move(reads), std::move(index));
    };
    auto [reads, index] = co_await QtConcurrent::run(utilityPool(), std::move(work));
    if (!self)
        co_return;

    // Another change may have landed while the files were read.
    if (!index->describes(m_tracks))
        index = WatchIndex::build(m_tracks);
    m_watchIndex = index;

    // One publication and one save for the whole batch; reads inside see
    // its own changes, so positions stay those of `m_tracks`.
    QList<Track> refreshed;  // addTrack() hands new tracks' pictures to the cache itself
    {
        Batch batch(*this);
        BatchLookup lookup(m_tracks, index->positions);
        for (Track &fresh : reads.fresh) {
            if (m_placingFiles.contains(fresh.url))
                continue;
            std::optional<qsizetype> position = lookup.firstWithURL(fresh.url);
            if (!position)
                position = lookup.movedFrom(fresh);
            if (position) {
                Track merged = fresh.preservingIdentity(m_tracks[*position]);
                replaceTrack(merged);
                lookup.add(merged, *position);
                refreshed.append(std::move(merged));
            } else {
                addTrack(fresh);
                lookup.add(fresh, m_tracks.size() - 1);
            }
        }

        QSet<QUuid> removed;
        if (reads.rootIntact && !reads.gone.isEmpty()) {
            const auto identity = folderIdentity(root);
            if (identity && (!m_watchedRoot || *identity == *m_watchedRoot)) {
                for (const QUrl &url : reads.gone) {
                    if (m_placingFiles.contains(url))
                        continue;
                    for (qsizetype position : lookup.allWithURL(url))
                        removed.insert(m_tracks[position].id);
                }
            }
        } else if (!reads.gone.isEmpty()) {
            qCInfo(lcLibrary) << "the library folder is not the one being watched; removals skipped";
        }
        if (!removed.isEmpty())
            removeTracks(removed);
    }
    for (const Track &track : refreshed)
        m_artworkCache.refresh(track.artworkData, track.id);
}

} // namespace zelto
