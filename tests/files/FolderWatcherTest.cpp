#include "Concurrency.h"
#include "library/Library.h"
#include "library/LibraryWatch.h"
#include "library/MissingSince.h"
#include "library/LibraryOpsSupport.h"
#include "Clock.h"
#include "platform/FileEventStream.h"
#include "stores/StoreCodec.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <future>
#include <climits>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace zelto;
using namespace std::chrono_literals;
using zelto::test::Tags;

namespace {

constexpr double kLatency = 0.05;

// Batches of a real stream, gathered from its thread.
class Recorder
{
public:
    explicit Recorder(const QString &root, FileEventStream::Options options = {50ms})
        : m_stream(
              root, options,
              [this](FileEventStream::Batch batch) {
                  std::lock_guard lock(m_mutex);
                  m_batches.append(batch.paths);
                  m_renames.append(batch.renames);
                  m_foldersGone.append(batch.foldersGone);
              },
              [this](FileEventStream::Notice notice) {
                  std::lock_guard lock(m_mutex);
                  m_notices.append(notice);
              })
    {
        EXPECT_TRUE(m_stream.start());
        EXPECT_TRUE(m_stream.waitUntilWatching(10s));
    }

    QList<QStringList> batches() const
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }
    QList<FileEventStream::Rename> renames() const
    {
        std::lock_guard lock(m_mutex);
        return m_renames;
    }
    QStringList foldersGone() const
    {
        std::lock_guard lock(m_mutex);
        return m_foldersGone;
    }
    QList<FileEventStream::Notice> notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    QStringList allPaths() const
    {
        QStringList all;
        for (const QStringList &batch : batches())
            all += batch;
        return all;
    }
    // Waits until a batch holding `path` has come.
    bool waitFor(const QString &path, int ms = 5000) const
    {
        return QTest::qWaitFor([&] { return allPaths().contains(path); }, ms);
    }
    void stop() { m_stream.stop(); }

private:
    FileEventStream m_stream;
    mutable std::mutex m_mutex;
    QList<QStringList> m_batches;
    QList<FileEventStream::Rename> m_renames;
    QStringList m_foldersGone;
    QList<FileEventStream::Notice> m_notices;
};

void writeFile(const QString &path, const QByteArray &bytes = "x")
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(test::writeFileBytes(path, bytes));
}

void rename(const QString &from, const QString &to)
{
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0) << from.toStdString();
}

struct WatchedLibrary
{
    test::TempAppData appData;
    QString root = appData.path(QStringLiteral("Music"));
    QString staging = appData.path(QStringLiteral("staging"));
    std::unique_ptr<Library> library;

    WatchedLibrary()
    {
        QDir().mkpath(root);
        QDir().mkpath(staging);
        library = std::make_unique<Library>(QUrl::fromLocalFile(root));
        library->watch().setRemovalHold(0ms);
        library->watch().setCatchUpRemovalHold(0ms);
    }
    ~WatchedLibrary() { library.reset(); }

    void watch()
    {
        library->startWatching(kLatency);
        ASSERT_TRUE(library->watch().watcher() && library->watch().watcher()->waitUntilWatching());
    }

    // A tagged file written outside the root and moved in, as a file manager would.
    QString place(const QString &relative, const Tags &tags)
    {
        const QString staged = test::writeTaggedFile(staging, QFileInfo(relative).fileName(), tags);
        const QString target = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(target).path());
        rename(staged, target);
        return target;
    }

    std::optional<Track> trackAt(const QString &path) const
    {
        for (const Track &track : library->tracks())
            if (track.url == QUrl::fromLocalFile(path))
                return track;
        return std::nullopt;
    }

    bool waitForTrackAt(const QString &path, int ms = 5000) const
    {
        return QTest::qWaitFor([&] { return trackAt(path).has_value(); }, ms);
    }

    void handle(const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        test::awaitTask(library->watch().handleFileSystemChanges(urls));
    }
};

TEST(FileEventStream, ReportsFilesOfNewAndMovedFoldersUnderTheirCurrentPaths)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/old"));
    QDir().mkpath(dir.filePath(QStringLiteral("outside/ready")));
    writeFile(dir.filePath(QStringLiteral("outside/ready/in.flac")));
    Recorder recorder(root);

    // A folder made and filled at once: the file may land before the watch.
    QDir().mkpath(root + QStringLiteral("/a/b"));
    writeFile(root + QStringLiteral("/a/b/x.flac"));
    // A filled folder moved in from outside is walked.
    rename(dir.filePath(QStringLiteral("outside/ready")), root + QStringLiteral("/ready"));
    // A folder renamed within the root keeps reporting, under the new name.
    rename(root + QStringLiteral("/old"), root + QStringLiteral("/new"));
    writeFile(root + QStringLiteral("/new/y.flac"));

    EXPECT_TRUE(recorder.waitFor(root + QStringLiteral("/a/b/x.flac")));
    EXPECT_TRUE(recorder.waitFor(root + QStringLiteral("/ready/in.flac")));
    EXPECT_TRUE(recorder.waitFor(root + QStringLiteral("/new/y.flac")));
    EXPECT_FALSE(recorder.allPaths().contains(root + QStringLiteral("/old/y.flac")));
    EXPECT_EQ(recorder.allPaths().count(root + QStringLiteral("/a/b/x.flac")), 1);
}

TEST(FileEventStream, RenameHalvesShareOneBatch)
{
    QTemporaryDir dir;
    QStringList from;
    QStringList to;
    for (int i = 0; i < 20; ++i) {
        from << dir.filePath(QStringLiteral("f%1.flac").arg(i));
        to << dir.filePath(QStringLiteral("sub/g%1.flac").arg(i));
        writeFile(from.last());
    }
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    // Batches close every few milliseconds, so some close between the halves
    // of a rename unless they are held together.
    Recorder recorder(dir.path(), {5ms});
    for (int i = 0; i < 20; ++i) {
        rename(from[i], to[i]);
        QTest::qWait(3 + i % 4);
    }
    ASSERT_TRUE(recorder.waitFor(to.last()));
    const auto batches = recorder.batches();
    for (int i = 0; i < 20; ++i) {
        const auto both = std::count_if(batches.begin(), batches.end(), [&](const QStringList &batch) {
            return batch.contains(from[i]) && batch.contains(to[i]);
        });
        const auto either = std::count_if(batches.begin(), batches.end(), [&](const QStringList &batch) {
            return batch.contains(from[i]) || batch.contains(to[i]);
        });
        EXPECT_EQ(both, 1) << i;
        EXPECT_EQ(either, 1) << i;
    }
}

TEST(FileEventStream, IgnoresHiddenNamesLinksAndFoldersMovedOut)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/leaving"));
    QDir().mkpath(root + QStringLiteral("/.Trash-1000/files"));
    Recorder recorder(root);

    rename(root + QStringLiteral("/leaving"), dir.filePath(QStringLiteral("gone")));
    // The move-out is settled once it is told.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recorder.foldersGone().contains(root + QStringLiteral("/leaving")); }, 10000));
    writeFile(dir.filePath(QStringLiteral("gone/late.flac")));
    writeFile(root + QStringLiteral("/.zelto-tags-1234.flac"));
    writeFile(root + QStringLiteral("/.Trash-1000/files/song.flac"));
    QDir().mkpath(root + QStringLiteral("/.hidden-new"));
    writeFile(root + QStringLiteral("/.hidden-new/song.flac"));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath(QStringLiteral("gone"))).constData(),
                        QFile::encodeName(root + QStringLiteral("/linked")).constData()),
              0);
    writeFile(dir.filePath(QStringLiteral("gone/through-link.flac")));
    const QString sentinel = root + QStringLiteral("/sentinel.flac");
    writeFile(sentinel);

    ASSERT_TRUE(recorder.waitFor(sentinel));
    EXPECT_EQ(recorder.allPaths(), QStringList{sentinel});
}

// Reading tags must not look like a write: the watcher would read the file
// again, and a shown cover would be asked for again, without end.
TEST(FileEventStream, ReadingTagsAndPicturesIsNoChange)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    const QUrl song = QUrl::fromLocalFile(test::copyFixture(QStringLiteral("tiny.flac"), root));
    Recorder recorder(root);

    ASSERT_TRUE(TagReader::read(song));
    (void)TagReader::read(song, TagReader::Picture::skip);
    (void)TagReader::readArtwork(song);
    const QString sentinel = root + QStringLiteral("/sentinel.flac");
    writeFile(sentinel);

    ASSERT_TRUE(recorder.waitFor(sentinel));
    EXPECT_EQ(recorder.allPaths(), QStringList{sentinel});
}

TEST(FileEventStream, WatchLimitKeepsTheWatchesMadeAndSaysSoOnce)
{
    QTemporaryDir dir;
    for (const char *folder : {"a", "b", "c", "d"})
        QDir().mkpath(dir.filePath(QString::fromLatin1(folder)));
    FileEventStream::Options options{50ms};
    options.watchLimit = 2;  // the root and "a"
    Recorder recorder(dir.path(), options);
    QDir().mkpath(dir.filePath(QStringLiteral("e")));  // refused as well
    writeFile(dir.filePath(QStringLiteral("a/in.flac")));
    writeFile(dir.filePath(QStringLiteral("top.flac")));
    ASSERT_TRUE(recorder.waitFor(dir.filePath(QStringLiteral("a/in.flac"))));
    ASSERT_TRUE(recorder.waitFor(dir.filePath(QStringLiteral("top.flac"))));
    EXPECT_EQ(recorder.notices(), QList{FileEventStream::Notice::watchLimitReached});
}

TEST(FileEventStream, RootDeletedReportsNothingAndSaysSo)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    writeFile(root + QStringLiteral("/sub/song.flac"));
    // A latency far above the time the removal takes: the file's deletion is
    // still pending when the root goes, whatever the machine's load.
    Recorder recorder(root, {3000ms});
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.notices().isEmpty(); }, 5000));
    QTest::qWait(150);
    EXPECT_EQ(recorder.notices(), QList{FileEventStream::Notice::rootGone});
    EXPECT_TRUE(recorder.batches().isEmpty());
}

TEST(FileEventStream, RenamesInsideTheRootAndFoldersMovedOutAreSaidAsSuch)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    writeFile(root + QStringLiteral("/Artist/Album/01.flac"));
    writeFile(root + QStringLiteral("/Leaving/02.flac"));
    writeFile(root + QStringLiteral("/a.flac"));
    Recorder recorder(root);

    rename(root + QStringLiteral("/a.flac"), root + QStringLiteral("/Artist/b.flac"));
    rename(root + QStringLiteral("/Artist"), root + QStringLiteral("/Artist 2"));
    rename(root + QStringLiteral("/Leaving"), dir.filePath(QStringLiteral("Outside")));
    const QString sentinel = root + QStringLiteral("/Artist 2/Album/sentinel.flac");
    writeFile(sentinel);
    ASSERT_TRUE(recorder.waitFor(sentinel));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.foldersGone().isEmpty(); }, 5000));

    const QList<FileEventStream::Rename> expected{
        {root + QStringLiteral("/a.flac"), root + QStringLiteral("/Artist/b.flac"), false},
        {root + QStringLiteral("/Artist"), root + QStringLiteral("/Artist 2"), true},
    };
    EXPECT_EQ(recorder.renames(), expected);
    EXPECT_EQ(recorder.foldersGone(), QStringList{root + QStringLiteral("/Leaving")});
    // The renamed folder's files are not reported again: nothing in them changed.
    EXPECT_FALSE(recorder.allPaths().contains(root + QStringLiteral("/Artist 2/Album/01.flac")));
}

TEST(FileEventStream, ALinkedRootIsWatchedWhereItLeadsAndReportedUnderItsOwnName)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("disk/Music"));
    QDir().mkpath(real + QStringLiteral("/Album"));
    const QString link = dir.filePath(QStringLiteral("Music"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    Recorder recorder(link);

    writeFile(real + QStringLiteral("/Album/song.flac"));
    ASSERT_TRUE(recorder.waitFor(link + QStringLiteral("/Album/song.flac")));
    EXPECT_EQ(recorder.allPaths(), QStringList{link + QStringLiteral("/Album/song.flac")});
}

// Past the limit every new folder is still walked, and folders left without a
// watch get one once a watch of ours is freed.
TEST(FileEventStream, WatchesLeftOutByTheLimitComeBackWhenWatchesAreFreed)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    for (const char *folder : {"a", "b"})
        QDir().mkpath(root + QLatin1Char('/') + QString::fromLatin1(folder));
    writeFile(dir.filePath(QStringLiteral("staging/new/in.flac")));
    FileEventStream::Options options{50ms};
    options.watchLimit = 2;  // the root and "a"
    Recorder recorder(root, options);

    rename(dir.filePath(QStringLiteral("staging/new")), root + QStringLiteral("/new"));
    EXPECT_TRUE(recorder.waitFor(root + QStringLiteral("/new/in.flac")));

    writeFile(root + QStringLiteral("/b/missed.flac"));  // "b" has no watch yet
    ASSERT_TRUE(QDir(root + QStringLiteral("/a")).removeRecursively());
    EXPECT_TRUE(recorder.waitFor(root + QStringLiteral("/b/missed.flac")));
    writeFile(root + QStringLiteral("/b/later.flac"));
    EXPECT_TRUE(recorder.waitFor(root + QStringLiteral("/b/later.flac")));
}

TEST(FileEventStream, AFileIsReportedOnceItIsClosedOrLinkedInWhole)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    writeFile(dir.filePath(QStringLiteral("whole.flac")));
    Recorder recorder(root);

    const QString slow = root + QStringLiteral("/slow.mp3");
    QFile file(slow);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'a'));
    file.flush();
    const QString linked = root + QStringLiteral("/linked.flac");
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath(QStringLiteral("whole.flac"))).constData(),
                     QFile::encodeName(linked).constData()),
              0);
    ASSERT_TRUE(recorder.waitFor(linked));
    QTest::qWait(200);  // four latencies with the file still open
    file.write(QByteArray(1000, 'b'));
    file.flush();
    QTest::qWait(200);
    EXPECT_FALSE(recorder.allPaths().contains(slow));
    file.close();
    ASSERT_TRUE(recorder.waitFor(slow));
    EXPECT_EQ(recorder.allPaths().count(slow), 1);
}

// A quit while the first walk is held up inside a listing (a network share
// that stopped answering): handing over what happened and stopping return
// without the listing, and nothing is reported after stop() returned.
TEST(FileEventStream, AQuitDuringAWalkHeldUpByTheFolderReturnsWithoutIt)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("slow/deeper/song.flac")));
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    // Shared with the stream's thread, which may outlive the stream.
    const auto gate = std::make_shared<Gate>();
    FileEventStream::Options options{50ms};
    options.beforeListing = [gate](const QByteArray &folder) {
        if (!folder.endsWith("/slow"))
            return;
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
    };
    const auto release = [gate] {
        {
            std::lock_guard lock(gate->mutex);
            gate->released = true;
        }
        gate->changed.notify_all();
    };
    const auto reported = std::make_shared<std::atomic<int>>(0);
    auto stream = std::make_unique<FileEventStream>(
        dir.path(), options, [reported](FileEventStream::Batch) { ++*reported; },
        [reported](FileEventStream::Notice) { ++*reported; });
    ASSERT_TRUE(stream->start());
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 30s, [&] { return gate->entered; }));
    }
    writeFile(dir.filePath(QStringLiteral("top.flac")));

    auto quitting = std::async(std::launch::async, [&stream] {
        const bool handedOver = stream->handOverNow(20s);
        stream->stop();
        return handedOver;
    });
    const bool returned = quitting.wait_for(60s) == std::future_status::ready;
    release();
    ASSERT_TRUE(returned) << "the quit waited for the folder";
    EXPECT_FALSE(quitting.get());
    stream.reset();
    EXPECT_EQ(reported->load(), 0);
}

TEST(FolderWatcher, NewFileBecomesOneTrackAndOneBatchSavesOnce)
{
    WatchedLibrary w;
    w.watch();
    // Written in place with several writes: each close reports the file again.
    const QString a = test::writeTaggedFile(w.root, QStringLiteral("A/a.flac"), Tags("One", "Artist", "Album"));
    const QString b = w.place(QStringLiteral("b.flac"), Tags("Two", "Artist", "Album"));
    ASSERT_TRUE(w.waitForTrackAt(a));
    ASSERT_TRUE(w.waitForTrackAt(b));
    test::retag(a, Tags("One again", "Artist", "Album"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.trackAt(a)->title == QStringLiteral("One again"); }, 5000));

    EXPECT_EQ(w.library->tracks().size(), 2);

    // One batch of three new files: one change, one save.
    w.library->stopWatching();
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths << w.place(QStringLiteral("batch/%1.flac").arg(i), Tags(QStringLiteral("B%1").arg(i), "X", "Y"));
    QSignalSpy changes(w.library.get(), &Library::tracksChanged);
    const int saves = w.library->saveCount(Library::Store::library);
    w.handle(paths);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(w.library->saveCount(Library::Store::library), saves + 1);
    EXPECT_EQ(w.library->tracks().size(), 5);
}

TEST(FolderWatcher, RenameKeepsIdentityCustomTagsAndPlaylistPlace)
{
    WatchedLibrary w;
    w.watch();
    const QString before = w.place(QStringLiteral("Artist/Album/01 Song.flac"), Tags("Song", "Artist", "Album"));
    ASSERT_TRUE(w.waitForTrackAt(before));
    QList<Track> tracks = w.library->tracks();
    tracks[0].customTags = {{QStringLiteral("mood"), QStringLiteral("calm")}};
    const Track stored = tracks[0];
    w.library->setTracks(tracks);
    const Playlist playlist = w.library->createPlaylist(QStringLiteral("P"));
    w.library->addTrack(stored.id, playlist.id);

    const QString after = w.root + QStringLiteral("/Artist/Album/01 Song (renamed).flac");
    rename(before, after);
    ASSERT_TRUE(w.waitForTrackAt(after));

    ASSERT_EQ(w.library->tracks().size(), 1);
    const Track moved = w.library->tracks()[0];
    EXPECT_EQ(moved.id, stored.id);
    EXPECT_EQ(moved.dateAdded, stored.dateAdded);
    EXPECT_EQ(moved.customTags, stored.customTags);
    EXPECT_EQ(w.library->playlists()[0].trackIDs, QList{stored.id});
}

TEST(FolderWatcher, RemovalsNeedAProvenAbsenceUnderTheSameRoot)
{
    struct Case
    {
        const char *name;
        std::function<void(WatchedLibrary &, const QString &file)> change;
        bool removed;
    };
    const Case cases[] = {
        {"file deleted", [](WatchedLibrary &, const QString &file) { QFile::remove(file); }, true},
        {"root renamed",
         [](WatchedLibrary &w, const QString &) { rename(w.root, w.appData.path(QStringLiteral("Elsewhere"))); }, false},
        {"root replaced by an empty folder",
         [](WatchedLibrary &w, const QString &) {
             rename(w.root, w.appData.path(QStringLiteral("Elsewhere")));
             QDir().mkpath(w.root);
         },
         false},
        {"path cannot be examined",
         [](WatchedLibrary &w, const QString &file) {
             // A loop in the path: lstat fails with ELOOP, which proves nothing.
             QFile::remove(file);
             ::symlink("loop", QFile::encodeName(w.root + QStringLiteral("/loop")).constData());
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedLibrary w;
        const QString file = w.place(QStringLiteral("song.flac"), Tags("Song", "Artist", "Album"));
        const QString looped = w.root + QStringLiteral("/loop/song.flac");
        w.handle({file});
        ASSERT_EQ(w.library->tracks().size(), 1);
        QList<Track> tracks = w.library->tracks();
        if (QString::fromUtf8(c.name) == QStringLiteral("path cannot be examined"))
            tracks[0].url = QUrl::fromLocalFile(looped);
        w.library->setTracks(tracks);
        w.watch();
        c.change(w, file);
        QTest::qWait(150);  // the watcher's own batch, if any
        w.handle({file, looped});
        EXPECT_EQ(w.library->tracks().isEmpty(), c.removed);
    }
}

TEST(FolderWatcher, HiddenCopiesLinksAndFilesBeingPlacedAreSkipped)
{
    WatchedLibrary w;
    const QString hidden = w.place(QStringLiteral(".zelto-tags-1.flac"), Tags("Hidden", "A", "B"));
    const QString trashed = w.place(QStringLiteral(".Trash-1000/files/t.flac"), Tags("Trash", "A", "B"));
    const QString target = w.place(QStringLiteral("real.flac"), Tags("Real", "A", "B"));
    const QString link = w.root + QStringLiteral("/link.flac");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    const QString placing = w.place(QStringLiteral("import.flac"), Tags("Import", "A", "B"));

    w.library->beginPlacingFile(QUrl::fromLocalFile(placing));
    w.handle({hidden, trashed, link, placing});
    EXPECT_TRUE(w.library->tracks().isEmpty());

    w.library->endPlacingFile(QUrl::fromLocalFile(placing));
    w.handle({placing});
    ASSERT_EQ(w.library->tracks().size(), 1);
    EXPECT_EQ(w.library->tracks()[0].title, QStringLiteral("Import"));
}

TEST(FolderWatcher, NonAudioBatchChangesAndSavesNothing)
{
    WatchedLibrary w;
    writeFile(w.root + QStringLiteral("/cover.jpg"));
    writeFile(w.root + QStringLiteral("/list.m3u"));
    QDir().mkpath(w.root + QStringLiteral("/Folder.flac"));  // a folder named like audio
    const int saves = w.library->saveCount(Library::Store::library);
    w.handle({w.root + QStringLiteral("/cover.jpg"), w.root + QStringLiteral("/list.m3u"), w.root,
              w.root + QStringLiteral("/Folder.flac")});
    EXPECT_EQ(w.library->saveCount(Library::Store::library), saves);
    EXPECT_TRUE(w.library->tracks().isEmpty());
}

TEST(FolderWatcher, MovedFileTakesOverOnlyATrackWhoseFileIsGone)
{
    struct Case
    {
        const char *name;
        std::optional<QString> storedExternalID;  // nullopt: the file's own
        QString storedTitle;
        bool storedFileStays;
        bool takesOver;
        bool fileCarriesTrackID = false;  // else it carries none of the library's ids
    };
    const Case cases[] = {
        {"same external id, file gone", {}, QStringLiteral("Renamed since"), false, true},
        {"same external id, file still there", {}, QStringLiteral("Song"), true, false},
        {"other id, same signature", QStringLiteral("other"), QStringLiteral(" song "), false, true},
        {"other id, other signature", QStringLiteral("other"), QStringLiteral("Other"), false, false},
        {"carrying the track's id, file gone", QStringLiteral("other"), QStringLiteral("Other"), false, true, true},
        {"carrying the track's id, file still there", {}, QStringLiteral("Song"), true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedLibrary w;
        const QString old = w.place(QStringLiteral("old.flac"), Tags("Song", "Artist", "Album"));
        w.handle({old});
        ASSERT_EQ(w.library->tracks().size(), 1);
        QList<Track> tracks = w.library->tracks();
        if (!c.fileCarriesTrackID)
            tracks[0].id = QUuid::createUuid();
        const QUuid id = tracks[0].id;
        if (c.storedExternalID)
            tracks[0].externalID = *c.storedExternalID;
        tracks[0].title = c.storedTitle;
        w.library->setTracks(tracks);

        const QString moved = w.root + QStringLiteral("/moved.flac");
        if (c.storedFileStays)
            ASSERT_TRUE(QFile::copy(old, moved));
        else
            rename(old, moved);
        w.handle({moved});
        const auto match = w.trackAt(moved);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->id == id, c.takesOver);
        EXPECT_EQ(w.library->tracks().size(), c.takesOver ? 1 : 2);
    }
}

// A batch's reads can finish after a later batch's; applied out of order, the
// older reads put back a track whose file a later batch saw deleted.
TEST(FolderWatcher, BatchesApplyInTheOrderTheyCame)
{
    WatchedLibrary w;
    const QString first = w.place(QStringLiteral("first.flac"), Tags("First", "A", "B"));
    QStringList batch{first};
    for (int i = 0; i < 1500; ++i)
        batch << test::copyFixture(QStringLiteral("tiny.flac"), w.root + QStringLiteral("/many"),
                                   QStringLiteral("%1.flac").arg(i));
    // Tells when the first file has been read, so it can go while the rest
    // of its batch is still being read.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(first).constData(), IN_CLOSE_NOWRITE), 0);

    QList<QUrl> urls;
    for (const QString &path : batch)
        urls.append(QUrl::fromLocalFile(path));
    auto older = w.library->watch().handleFileSystemChanges(urls);
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    ASSERT_GT(::read(watch, event, sizeof event), 0);
    ::close(watch);
    QThread::msleep(5);
    ASSERT_TRUE(QFile::remove(first));
    w.handle({first});
    test::awaitTask(std::move(older));

    EXPECT_FALSE(w.trackAt(first));
    EXPECT_EQ(w.library->tracks().size(), 1500);
}

TEST(FolderWatcher, DeletionsWaitUntilTheRootIsSeenToStay)
{
    for (const bool rootGoes : {true, false}) {
        SCOPED_TRACE(rootGoes ? "root deleted slowly" : "files deleted");
        WatchedLibrary w;
        w.library->watch().setRemovalHold(600ms);
        QStringList files;
        for (int i = 0; i < 12; ++i)
            files << w.place(QStringLiteral("Album %1/%2.flac").arg(i % 3).arg(i), Tags(QString::number(i), "A", "B"));
        w.handle(files);
        ASSERT_EQ(w.library->tracks().size(), 12);
        w.watch();

        // As a slow drive deletes: a file at a time, each seen in its own batch.
        for (int i = 0; i < (rootGoes ? 12 : 2); ++i) {
            ASSERT_TRUE(QFile::remove(files[i]));
            QTest::qWait(120);
        }
        if (rootGoes) {
            ASSERT_TRUE(QDir(w.root).removeRecursively());
        }
        QTest::qWait(1200);
        EXPECT_EQ(w.library->tracks().size(), rootGoes ? 12 : 10);
    }
}

TEST(FolderWatcher, RenamedFoldersKeepTheirTracksAndFoldersMovedOutLeave)
{
    WatchedLibrary w;
    QStringList files;
    for (int i = 1; i <= 3; ++i)
        files << w.place(QStringLiteral("Artist/Album/0%1.flac").arg(i), Tags(QString::number(i), "Artist", "Album"));
    w.handle(files);
    const QList<Track> before = w.library->tracks();
    ASSERT_EQ(before.size(), 3);
    const Playlist playlist = w.library->createPlaylist(QStringLiteral("P"));
    w.library->addTrack(before[1].id, playlist.id);
    w.watch();

    rename(w.root + QStringLiteral("/Artist"), w.root + QStringLiteral("/Artist (renamed)"));
    const QString renamed = w.root + QStringLiteral("/Artist (renamed)/Album/0%1.flac");
    ASSERT_TRUE(w.waitForTrackAt(renamed.arg(3)));
    ASSERT_EQ(w.library->tracks().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto track = w.trackAt(renamed.arg(i + 1));
        ASSERT_TRUE(track);
        EXPECT_EQ(track->id, before[i].id);
    }
    EXPECT_EQ(w.library->playlists()[0].trackIDs, QList{before[1].id});

    rename(w.root + QStringLiteral("/Artist (renamed)"), w.staging + QStringLiteral("/Trash"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().isEmpty(); }, 5000));
}

// A folder moved in usually gets its name a moment later ("New Folder" →
// "Album") while the batch that reports it is still reading its files. The
// files renamed away before their read are looked for under the new name:
// every file ends up one track at its final place.
TEST(FolderWatcher, AFolderRenamedWhileItsFilesAreReadKeepsEveryFile)
{
    WatchedLibrary w;
    const QString staged = w.staging + QStringLiteral("/New Folder");
    QStringList names;
    // Untagged copies: each takes its title from its own name.
    for (int i = 0; i < 1500; ++i) {
        names << QStringLiteral("%1.flac").arg(i, 4, 10, QLatin1Char('0'));
        (void)test::copyFixture(QStringLiteral("tiny.flac"), staged, names.last());
    }
    // Tells when the batch reads its first file; the watch follows the file
    // into the library.
    const int reads = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(reads, QFile::encodeName(staged + QLatin1Char('/') + names[0]).constData(),
                                  IN_CLOSE_NOWRITE),
              0);
    w.watch();
    const QString arrived = w.root + QStringLiteral("/New Folder");
    const QString renamed = w.root + QStringLiteral("/Album");
    rename(staged, arrived);
    // Renamed the moment the first file has been read, from a thread of its
    // own so the rest of the batch is still to be read.
    std::atomic<bool> renamedWhileReading = false;
    std::thread renamer([&] {
        pollfd ready{reads, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1)
            return;
        renamedWhileReading = ::rename(QFile::encodeName(arrived).constData(), QFile::encodeName(renamed).constData()) == 0;
    });
    const bool settled = QTest::qWaitFor(
        [&] {
            return renamedWhileReading && w.library->tracks().size() == names.size()
                && std::all_of(names.begin(), names.end(),
                               [&](const QString &name) { return w.trackAt(renamed + QLatin1Char('/') + name).has_value(); });
        },
        30000);
    renamer.join();
    ::close(reads);
    ASSERT_TRUE(renamedWhileReading);
    EXPECT_TRUE(settled);
    QTest::qWait(200);  // nothing arrives late to change it
    qsizetype atFinalPlace = 0;
    for (const QString &name : std::as_const(names))
        atFinalPlace += w.trackAt(renamed + QLatin1Char('/') + name).has_value();
    EXPECT_EQ(atFinalPlace, names.size());
    EXPECT_EQ(w.library->tracks().size(), names.size());
}

// A track moved out of the library folder is removed; when its file comes
// back with the identity the library gave it, it gets its id back so the
// playlist that held it shows it again. A copy made while that id is in use
// is a track of its own.
TEST(FolderWatcher, ATrackThatLeavesAndComesBackGetsItsIdBack)
{
    WatchedLibrary w;
    w.watch();
    const QString inside = w.place(QStringLiteral("Artist/Album/01 Song.flac"), Tags("Song", "Artist", "Album"));
    ASSERT_TRUE(w.waitForTrackAt(inside));
    const Track stored = *w.trackAt(inside);
    // As an import or an edit leaves it: the file carries the track's id.
    TagWriter::write(stored);
    const Playlist playlist = w.library->createPlaylist(QStringLiteral("P"));
    w.library->addTrack(stored.id, playlist.id);

    const QString outside = w.staging + QStringLiteral("/01 Song.flac");
    rename(inside, outside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().isEmpty(); }, 5000));

    const QString back = w.root + QStringLiteral("/Back/01 Song.flac");
    QDir().mkpath(QFileInfo(back).path());
    rename(outside, back);
    ASSERT_TRUE(w.waitForTrackAt(back));
    EXPECT_EQ(w.trackAt(back)->id, stored.id);
    ASSERT_EQ(w.library->playlists()[0].trackIDs, QList{stored.id});
    const Track *entry = w.library->findTrack(w.library->playlists()[0].trackIDs[0]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, QUrl::fromLocalFile(back));

    const QString copy = w.root + QStringLiteral("/Copy/01 Song.flac");
    QDir().mkpath(QFileInfo(copy).path());
    ASSERT_TRUE(QFile::copy(back, copy + QStringLiteral(".part")));
    rename(copy + QStringLiteral(".part"), copy);
    ASSERT_TRUE(w.waitForTrackAt(copy));
    const QUuid copyID = w.trackAt(copy)->id;
    EXPECT_NE(copyID, stored.id);
    EXPECT_EQ(w.trackAt(back)->id, stored.id);

    // The copy carries its own id from then on, and nothing else in it
    // changed; the original still carries the track's.
    const auto carriedBy = [](const QString &path) {
        std::optional<QUuid> carried;
        (void)TagReader::read(QUrl::fromLocalFile(path), TagReader::Picture::skip, &carried);
        return carried;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return carriedBy(copy) == copyID; }, 5000));
    EXPECT_EQ(carriedBy(back), stored.id);
    // Every other tag as it was, read by TagLib itself.
    const auto otherTags = [](const QString &path) {
        TagLib::FileRef file(QFile::encodeName(path).constData());
        TagLib::PropertyMap properties = file.isNull() ? TagLib::PropertyMap() : file.file()->properties();
        properties.erase("ZELTO_TRACK_ID");
        return properties;
    };
    EXPECT_FALSE(otherTags(copy).isEmpty());
    EXPECT_TRUE(otherTags(copy) == otherTags(back))
        << otherTags(copy).toString().to8Bit(true) << "\n" << otherTags(back).toString().to8Bit(true);
    EXPECT_EQ(w.trackAt(copy)->id, copyID);
}

// The window is told when live updates stop because the folder went away,
// without sending the person to a rescan that is not needed, and told when
// they resume.
TEST(FolderWatcher, TheLibraryFolderGoingAwayAndComingBackIsSaidInTheWindow)
{
    WatchedLibrary w;
    w.library->watch().setRootRecheckInterval(std::chrono::hours(1));
    w.watch();
    QSignalSpy notices(w.library.get(), &Library::notice);
    rename(w.root, w.appData.path(QStringLiteral("Elsewhere")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() > 0; }, 5000));
    EXPECT_EQ(notices.first().at(0).value<Library::NoticeKind>(), Library::NoticeKind::liveUpdates);
    const QString stopped = notices.first().at(1).toString();
    EXPECT_TRUE(stopped.contains(QStringLiteral("Live updates of the music folder stopped"))) << stopped.toStdString();
    EXPECT_FALSE(stopped.contains(QStringLiteral("Scan & Reconcile"))) << stopped.toStdString();

    rename(w.appData.path(QStringLiteral("Elsewhere")), w.root);
    EXPECT_TRUE(w.library->recheckRoot(true));
    const auto liveUpdates = [&] {
        QStringList words;
        for (const QList<QVariant> &given : std::as_const(notices)) {
            if (given.at(0).value<Library::NoticeKind>() == Library::NoticeKind::liveUpdates)
                words.append(given.at(1).toString());
        }
        return words;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveUpdates().size() == 2; }, 5000));
    EXPECT_TRUE(liveUpdates().last().contains(QStringLiteral("live updates resumed")));
}

// A watch follows the folder, not its path: the library folder renamed away
// and back (a drive unplugged and plugged in again) is watched again once a
// check finds it, by itself or when the person asks, and what changed
// meanwhile is taken in: a file added comes in, a file deleted leaves, the
// rest keep their ids. Files added afterwards come in live.
TEST(FolderWatcher, WatchingComesBackWithTheFolder)
{
    for (const bool byHand : {false, true}) {
        SCOPED_TRACE(byHand ? "Check Again" : "periodic check");
        WatchedLibrary w;
        const QString kept = w.place(QStringLiteral("kept.flac"), Tags("Kept", "Artist", "Album"));
        const QString leaving = w.place(QStringLiteral("leaving.flac"), Tags("Leaving", "Artist", "Album"));
        w.handle({kept, leaving});
        ASSERT_EQ(w.library->tracks().size(), 2);
        const QUuid keptID = w.trackAt(kept)->id;
        w.library->watch().setRootRecheckInterval(byHand ? std::chrono::milliseconds(3600000) : 50ms);
        w.watch();

        const QString away = w.appData.path(QStringLiteral("Away"));
        rename(w.root, away);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.library->isRootAvailable(); }, 5000));
        test::writeTaggedFile(away, QStringLiteral("while.flac"), Tags("While Away", "Artist", "Album"));
        ASSERT_TRUE(QFile::remove(away + QStringLiteral("/leaving.flac")));
        rename(away, w.root);
        if (byHand) {
            EXPECT_TRUE(w.library->recheckRoot());
        }

        const QString added = w.root + QStringLiteral("/while.flac");
        ASSERT_TRUE(w.waitForTrackAt(added));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.trackAt(leaving); }, 5000));
        EXPECT_EQ(w.trackAt(kept)->id, keptID);
        EXPECT_TRUE(w.library->isRootAvailable());

        const QString after = w.place(QStringLiteral("after.flac"), Tags("After", "Artist", "Album"));
        EXPECT_TRUE(w.waitForTrackAt(after));
        EXPECT_EQ(w.library->tracks().size(), 3);
    }
}

// The library folder renamed away and brought back by a copy (a restore
// from a backup): the catch-up finds only the files copied so far, and the
// rest keep their tracks (ids, dates, playlist places) when they arrive,
// also after a large file that took longer than the hold to copy. A file
// that never comes back leaves once all is quiet.
TEST(FolderWatcher, AFolderRestoredByACopyKeepsTheTracksOfFilesStillOnTheirWay)
{
    WatchedLibrary w;
    QStringList files;
    for (int i = 0; i < 7; ++i)
        files << w.place(QStringLiteral("Album/%1.flac").arg(i), Tags(QString::number(i), "Artist", "Album"));
    w.handle(files);
    ASSERT_EQ(w.library->tracks().size(), 7);
    w.library->batch([&] {
        for (const Track &track : w.library->tracks())
            w.library->modifyTrack(track.id, [](Track &t) { t.dateAdded = 1000; });
    });
    const QList<QUuid> ids = test::idsOf(w.library->tracks());
    const Playlist playlist = w.library->createPlaylist(QStringLiteral("P"));
    for (const QUuid &id : ids)
        w.library->addTrack(id, playlist.id);
    w.library->watch().setRemovalHold(1000ms);
    w.library->watch().setRootRecheckInterval(50ms);
    w.watch();

    const QString backup = w.appData.path(QStringLiteral("Backup"));
    rename(w.root, backup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.library->isRootAvailable(); }, 5000));
    QSignalSpy rows(w.library.get(), &Library::trackRowsChanged);
    const auto relative = [](int i) { return QStringLiteral("/Album/%1.flac").arg(i); };
    const auto copyBack = [&](int i) { ASSERT_TRUE(QFile::copy(backup + relative(i), w.root + relative(i))); };
    ASSERT_TRUE(QDir().mkpath(w.root + QStringLiteral("/Album")));
    ASSERT_TRUE(QFile::copy(backup + u'/' + Library::rootMarkerName, w.root + u'/' + Library::rootMarkerName));
    copyBack(0);
    copyBack(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->isRootAvailable(); }, 5000));
    QTest::qWait(300);  // the catch-up's scan found two of seven
    copyBack(2);
    QTest::qWait(300);
    copyBack(3);
    // A large file: written in its place for twice the hold, closed only at the end.
    {
        const QByteArray bytes = test::fileBytes(backup + relative(4));
        QFile slow(w.root + relative(4));
        ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
        const qsizetype step = bytes.size() / 10 + 1;
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            ASSERT_EQ(slow.write(bytes.mid(at, step)), std::min(step, bytes.size() - at));
            ASSERT_TRUE(slow.flush());
            QTest::qWait(200);
        }
    }
    copyBack(5);
    // 6.flac never comes back: one track of seven is no small absence, so it
    // waits for the person's word.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 8000));
    EXPECT_TRUE(w.library->missingTracksNeedWord());
    EXPECT_TRUE(w.library->missingTracksWords().startsWith(QStringLiteral("1 track’s file is missing from “Album”.")))
        << w.library->missingTracksWords().toStdString();
    EXPECT_EQ(w.library->tracks().size(), 7);
    w.library->removeMissingTracks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().size() == 6; }, 8000));
    QTest::qWait(300);

    for (const QList<QVariant> &published : std::as_const(rows)) {
        const auto changes = published.first().value<RecordChanges>();
        EXPECT_TRUE(changes.added.isEmpty());
        EXPECT_TRUE(changes.removed.isEmpty() || changes.removed == QList{ids[6]});
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto track = w.trackAt(files[i]);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->id, ids[i]);
        EXPECT_EQ(track->dateAdded, 1000);
    }
    const QList<QUuid> entries = w.library->playlists()[0].trackIDs;
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const QUuid &id) { return w.library->findTrack(id); }),
              6);
}

// A restore of the library folder that pauses (a stalled drive, a question
// from the file manager): the tracks of the files still to come wait as
// missing, and the window can say how many. Once the person removes them,
// they come back whole with their files: by the id the files carry or, for
// files that carry none of the library's, by their places and signatures.
TEST(FolderWatcher, ARestoreThatPausesLosesNoTrack)
{
    for (const bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "files carry their tracks' ids" : "files carry no id of the library's");
        WatchedLibrary w;
        QStringList files;
        for (int i = 0; i < 6; ++i)
            files << w.place(QStringLiteral("Album/%1.flac").arg(i), Tags(QString::number(i), "Artist", "Album", i + 1));
        w.handle(files);
        ASSERT_EQ(w.library->tracks().size(), 6);
        QList<Track> tracks = w.library->tracks();
        for (Track &track : tracks) {
            if (!carried)
                track.id = QUuid::createUuid();
            track.dateAdded = 1000;
        }
        w.library->setTracks(tracks);
        const QList<QUuid> ids = test::idsOf(tracks);
        const Playlist playlist = w.library->createPlaylist(QStringLiteral("P"));
        for (const QUuid &id : ids)
            w.library->addTrack(id, playlist.id);
        w.library->watch().setRemovalHold(100ms);
        w.library->watch().setCatchUpRemovalHold(400ms);
        w.library->watch().setRootRecheckInterval(50ms);
        w.watch();

        const QString backup = w.appData.path(QStringLiteral("Backup"));
        rename(w.root, backup);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.library->isRootAvailable(); }, 5000));
        const auto copyBack = [&](int i) {
            const QString relative = QStringLiteral("/Album/%1.flac").arg(i);
            ASSERT_TRUE(QFile::copy(backup + relative, w.root + relative));
        };
        ASSERT_TRUE(QDir().mkpath(w.root + QStringLiteral("/Album")));
        ASSERT_TRUE(QFile::copy(backup + u'/' + Library::rootMarkerName, w.root + u'/' + Library::rootMarkerName));
        for (int i = 0; i < 3; ++i)
            copyBack(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 3; }, 5000));
        EXPECT_EQ(w.library->tracks().size(), 6);
        // Half the library: they wait for the person's word, who removes them.
        EXPECT_TRUE(w.library->missingTracksNeedWord());
        w.library->removeMissingTracks();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().size() == 3; }, 5000));
        EXPECT_EQ(w.library->missingTrackCount(), 0);
        for (int i = 3; i < 6; ++i)
            copyBack(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().size() == 6; }, 5000)) << [&] {
            std::string seen = std::to_string(w.library->tracks().size()) + " tracks:";
            for (const Track &track : w.library->tracks())
                seen += ' ' + QFileInfo(track.url.toLocalFile()).fileName().toStdString();
            return seen + ", " + std::to_string(w.library->removedTracks().size()) + " removed";
        }();

        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const auto track = w.trackAt(files[i]);
            ASSERT_TRUE(track);
            EXPECT_EQ(track->id, ids[i]);
            EXPECT_EQ(track->dateAdded, 1000);
        }
        for (const QUuid &id : w.library->playlists()[0].trackIDs)
            EXPECT_TRUE(w.library->findTrack(id));
    }
}

// A file deleted while the application was closed leaves no event to see:
// at each start its track waits as missing and the window can say so, across
// a quit inside the hold, until the person says whether it leaves (half the
// library is no small absence) or the file returns (then the track is still
// the one it was).
TEST(FolderWatcher, AFileGoneWhileClosedIsCountedAtEveryStart)
{
    for (const bool returns : {false, true}) {
        SCOPED_TRACE(returns ? "the file returns" : "the file stays gone");
        WatchedLibrary w;
        const QString staying = w.place(QStringLiteral("staying.flac"), Tags("Staying", "Artist", "Album"));
        const QString gone = w.place(QStringLiteral("gone.flac"), Tags("Gone", "Artist", "Album"));
        w.handle({staying, gone});
        ASSERT_EQ(w.library->tracks().size(), 2);
        const QUuid goneID = w.trackAt(gone)->id;
        const QString aside = w.appData.path(QStringLiteral("aside.flac"));
        const auto restart = [&](std::chrono::milliseconds hold) {
            if (w.library) {
                w.library->flush();
                w.library.reset();
            }
            w.library = std::make_unique<Library>(QUrl::fromLocalFile(w.root));
            w.library->watch().setRemovalHold(50ms);
            w.library->watch().setCatchUpRemovalHold(hold);
            w.watch();
        };
        w.library->flush();
        w.library.reset();
        rename(gone, aside);

        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            restart(std::chrono::hours(1));
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
            EXPECT_EQ(w.library->tracks().size(), 2);
        }
        if (returns) {
            rename(aside, gone);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 0; }, 5000));
            QTest::qWait(300);
            ASSERT_EQ(w.library->tracks().size(), 2);
            ASSERT_TRUE(w.trackAt(gone));
            EXPECT_EQ(w.trackAt(gone)->id, goneID);
            continue;
        }
        // Half the library gone: however short the hold, it waits for the
        // person's word. Kept, the track stays; removed, it leaves.
        restart(1ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
        EXPECT_TRUE(w.library->missingTracksNeedWord());
        w.library->keepMissingTracks();
        EXPECT_EQ(w.library->missingTrackCount(), 0);
        EXPECT_EQ(w.library->tracks().size(), 2);
        restart(1ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
        EXPECT_EQ(w.library->tracks().size(), 2);
        w.library->removeMissingTracks();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().size() == 1; }, 5000));
        EXPECT_EQ(w.library->missingTrackCount(), 0);
        EXPECT_TRUE(w.trackAt(staying));
    }
}

// `count` tracks whose files lie in "Album" below `root`, each a file on disk.
QList<Track> presentAlbum(const QString &root, int count)
{
    QList<Track> tracks;
    for (int i = 0; i < count; ++i) {
        Track track;
        track.id = QUuid::createUuid();
        track.title = QString::number(i);
        track.url = QUrl::fromLocalFile(root + QStringLiteral("/Album/%1.flac").arg(i));
        writeFile(track.url.toLocalFile());
        tracks.append(track);
    }
    return tracks;
}

// A few files of a large library gone while it was closed: a small absence.
// The notice says how many, where and when they leave, and they leave then
// without a word; a whole folder gone waits for the person's word.
TEST(FolderWatcher, ASmallAbsenceSaysWhenItLeavesAndAWholeFolderWaitsForAWord)
{
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "a whole folder" : "one file of many");
        WatchedLibrary w;
        QList<Track> tracks = presentAlbum(w.root, 150);
        Track lone = tracks[0];
        lone.id = QUuid::createUuid();
        lone.url = QUrl::fromLocalFile(w.root + (wholeFolder ? QStringLiteral("/Other Drive/1.flac")
                                                             : QStringLiteral("/Album/gone.flac")));
        tracks.append(lone);
        w.library->setTracks(tracks);
        w.library->watch().setRemovalHold(50ms);
        w.library->watch().setCatchUpRemovalHold(wholeFolder ? 1ms : 2000ms);
        w.watch();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
        const QString words = w.library->missingTracksWords();
        EXPECT_EQ(w.library->missingTracksNeedWord(), wholeFolder) << words.toStdString();
        EXPECT_TRUE(words.contains(wholeFolder ? QStringLiteral("“Other Drive”") : QStringLiteral("“Album”")))
            << words.toStdString();
        EXPECT_EQ(words.contains(QStringLiteral("leaves the library at")), !wholeFolder) << words.toStdString();
        if (wholeFolder) {
            // Far past its hold, still there.
            QTest::qWait(300);
            EXPECT_EQ(w.library->tracks().size(), 151);
            w.library->removeMissingTracks();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->tracks().size() == 150; }, 10000));
        EXPECT_FALSE(w.library->findTrack(lone.id));
        EXPECT_EQ(w.library->missingTrackCount(), 0);
    }
}

// When a track was first found missing is kept: a restart continues its wait
// rather than starting it again, the notice says when it ends from then, and
// it ends then. A file that comes back (while watched or while closed) ends
// its wait, so going missing again starts a new one.
TEST(FolderWatcher, ASmallAbsenceWaitsOnAcrossRestartsUntilItsFileComesBack)
{
    enum class Back { never, whileWatched, whileClosed };
    for (const Back back : {Back::never, Back::whileWatched, Back::whileClosed}) {
        SCOPED_TRACE(int(back));
        // The wall clock, moved on by `shift` seconds as the test says.
        double shift = 0;
        setCurrentDateSource([&shift] { return dateFromDateTime(QDateTime::currentDateTimeUtc()) + shift; });
        const auto realClock = qScopeGuard([] { setCurrentDateSource({}); });
        WatchedLibrary w;
        QList<Track> tracks = presentAlbum(w.root, 150);
        w.library->setTracks(tracks);
        const QString gone = w.place(QStringLiteral("Album/gone.flac"), Tags("Gone", "Artist", "Album"));
        w.handle({gone});
        ASSERT_TRUE(w.trackAt(gone));
        const QUrl goneURL = QUrl::fromLocalFile(gone);
        const QString aside = w.appData.path(QStringLiteral("aside.flac"));
        const auto close = [&] {
            if (w.library) {
                w.library->flush();
                w.library.reset();
            }
        };
        const auto restart = [&] {
            close();
            w.library = std::make_unique<Library>(QUrl::fromLocalFile(w.root));
            w.library->watch().setRemovalHold(50ms);
            w.library->watch().setCatchUpRemovalHold(1h);
            w.watch();
        };
        const auto leavesAt = [](Date date) {
            return QLocale().toString(dateTimeFromDate(date).toLocalTime().time(), QLocale::ShortFormat);
        };

        rename(gone, aside);
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
        const QHash<QUrl, Date> marks = MissingSince::load();
        ASSERT_EQ(marks.keys(), QList<QUrl>{goneURL});
        const Date since = marks.value(goneURL);
        EXPECT_NEAR(since, currentDate(), 60);

        // Half an hour on: still the same wait, ending an hour after it began.
        shift = 30 * 60;
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
        EXPECT_EQ(MissingSince::load(), marks);
        const QString words = w.library->missingTracksWords();
        EXPECT_TRUE(words.contains(leavesAt(since + 3600))) << words.toStdString();
        EXPECT_FALSE(words.contains(leavesAt(since + 5400))) << words.toStdString();
        EXPECT_TRUE(w.trackAt(gone));

        if (back == Back::never) {
            // Past the hour: it leaves at once, not an hour after this start.
            shift = 3600 + 1;
            restart();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.trackAt(gone); }, 10000));
            EXPECT_EQ(w.library->tracks().size(), 150);
            EXPECT_EQ(w.library->missingTrackCount(), 0);
            EXPECT_TRUE(MissingSince::load().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(MissingSince::path()));
            continue;
        }
        if (back == Back::whileWatched) {
            rename(aside, gone);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 0; }, 5000));
            EXPECT_TRUE(MissingSince::load().isEmpty());
        } else {
            close();
            rename(aside, gone);
            restart();
            ASSERT_TRUE(QTest::qWaitFor([] { return MissingSince::load().isEmpty(); }, 5000));
        }
        ASSERT_TRUE(w.trackAt(gone));
        close();
        rename(gone, aside);
        // Gone again past the first wait's end: a new wait, from now.
        shift = 3600 + 1;
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.library->missingTrackCount() == 1; }, 5000));
        EXPECT_GE(MissingSince::load().value(goneURL), since + 3600);
        EXPECT_TRUE(w.trackAt(gone));
    }
}

// A deletion still inside its hold when the application quits is applied
// then, as a file added just before quit is.
TEST(FolderWatcher, ADeletionStillHeldAtQuitIsApplied)
{
    WatchedLibrary w;
    const QString staying = w.place(QStringLiteral("staying.flac"), Tags("Staying", "Artist", "Album"));
    const QString leaving = w.place(QStringLiteral("leaving.flac"), Tags("Leaving", "Artist", "Album"));
    w.handle({staying, leaving});
    w.library->watch().setRemovalHold(std::chrono::hours(1));
    w.watch();
    ASSERT_TRUE(QFile::remove(leaving));
    QTest::qWait(500);
    ASSERT_TRUE(w.trackAt(leaving));
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    const QList<Track> saved = StoreCodec::decodeTracks(test::fileBytes(Library::libraryURL().toLocalFile()));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].url, QUrl::fromLocalFile(staying));
}

// A file copied in just before the application quits is still in the saved
// library, though the watcher had not handed it over yet.
TEST(FolderWatcher, AFileAddedJustBeforeQuitIsSaved)
{
    for (const int msBeforeQuit : {0, 400}) {
        SCOPED_TRACE(msBeforeQuit);
        WatchedLibrary w;
        w.library->startWatching(1.0);
        ASSERT_TRUE(w.library->watch().watcher()->waitUntilWatching());
        const QString file = w.place(QStringLiteral("late.flac"), Tags("Late", "Artist", "Album"));
        QTest::qWait(msBeforeQuit);
        ASSERT_FALSE(w.trackAt(file));
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        const QList<Track> saved = StoreCodec::decodeTracks(test::fileBytes(Library::libraryURL().toLocalFile()));
        EXPECT_TRUE(std::any_of(saved.begin(), saved.end(),
                                [&](const Track &track) { return track.url == QUrl::fromLocalFile(file); }));
    }
}

// A quit while a batch's tag read is held up (a share that stopped
// answering) returns without it. The batch is dropped whole, its rename
// included, and stays dropped when the read ends after the quit; what was
// applied before it is saved.
TEST(FolderWatcher, AQuitDuringAReadHeldUpByTheFolderDropsTheBatchWhole)
{
    WatchedLibrary w;
    const QString kept = w.place(QStringLiteral("kept.flac"), Tags("Kept", "Artist", "Album"));
    w.handle({kept});
    ASSERT_TRUE(w.trackAt(kept));
    const QString fast = w.place(QStringLiteral("fast.flac"), Tags("Fast", "Artist", "Album"));
    const QString held = w.place(QStringLiteral("held.flac"), Tags("Held", "Artist", "Album"));
    const QString moved = QDir(w.root).filePath(QStringLiteral("moved.flac"));
    rename(kept, moved);

    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool quitReturned = false;
    };
    // Shared with the reading thread, which outlives the quit.
    const auto gate = std::make_shared<Gate>();
    w.library->watch().setBeforeReading([gate](const QUrl &file) {
        if (!file.toLocalFile().endsWith(QStringLiteral("/held.flac")))
            return;
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
    });
    FolderWatcher::Changes changes;
    changes.urls = {QUrl::fromLocalFile(fast), QUrl::fromLocalFile(held), QUrl::fromLocalFile(kept),
                    QUrl::fromLocalFile(moved)};
    changes.renames = {{QUrl::fromLocalFile(kept), QUrl::fromLocalFile(moved), false}};
    w.library->watch().handleFileSystemChanges(changes);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, 30s, [&] { return gate->entered; }));
    }
    // Lets the read go if the quit waits for it far longer than it may, so a
    // failing quit still ends.
    std::thread watchdog([gate] {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait_for(lock, 10s, [&] { return gate->quitReturned; });
        gate->released = true;
        gate->changed.notify_all();
    });
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    bool stillHeld = false;
    {
        std::lock_guard lock(gate->mutex);
        stillHeld = !gate->released;
        gate->quitReturned = true;
    }
    gate->changed.notify_all();
    watchdog.join();
    EXPECT_TRUE(stillHeld) << "the quit waited for the held read";

    const auto expectOnlyKept = [&](const QList<Track> &tracks) {
        ASSERT_EQ(tracks.size(), 1);
        EXPECT_EQ(tracks[0].url, QUrl::fromLocalFile(kept));
        EXPECT_EQ(tracks[0].title, QStringLiteral("Kept"));
    };
    expectOnlyKept(StoreCodec::decodeTracks(test::fileBytes(Library::libraryURL().toLocalFile())));
    expectOnlyKept(w.library->tracks().toList());
    const int saves = w.library->saveCount(Library::Store::library);

    // The read ends after the quit: the batch it belonged to applies nothing.
    ASSERT_TRUE(utilityPool()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    expectOnlyKept(w.library->tracks().toList());
    EXPECT_EQ(w.library->saveCount(Library::Store::library), saves);
}

TEST(FolderWatcher, ALinkedRootIsWatchedAndARootThatCannotBeWatchedSaysSo)
{
    test::TempAppData appData;
    const QString real = appData.path(QStringLiteral("disk/Music"));
    QDir().mkpath(real);
    const QString link = appData.path(QStringLiteral("Music"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    Library library(QUrl::fromLocalFile(link));
    library.startWatching(kLatency);
    ASSERT_TRUE(library.watch().watcher()->waitUntilWatching());
    const QString staged = test::writeTaggedFile(appData.path(QStringLiteral("staging")), QStringLiteral("s.flac"),
                                                 Tags("Song", "A", "B"));
    rename(staged, real + QStringLiteral("/s.flac"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return library.tracks().size() == 1; }, 5000));
    EXPECT_EQ(library.tracks()[0].url, QUrl::fromLocalFile(link + QStringLiteral("/s.flac")));
    library.stopWatching();

    Library missing(QUrl::fromLocalFile(appData.path(QStringLiteral("Unplugged"))));
    QSignalSpy notices(&missing, &Library::notice);
    missing.startWatching(kLatency);
    EXPECT_EQ(notices.count(), 1);
}

} // namespace
