#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "stores/StoreCodec.h"
#include "stores/StoreLoadMarker.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <limits>

using namespace zelto;
using zelto::test::TempAppData;

namespace {

QStringList unreadableFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files | QDir::Hidden);
}

void startHelper(QProcess &helper, const QString &mode, const TempAppData &appData, const QString &root)
{
    helper.start(QStringLiteral(ZELTO_LIBRARY_KILL_HELPER), {mode, appData.root(), root});
}

// The helper's next line starting with `prefix`; empty when it ended first.
QByteArray lineStarting(QProcess &helper, const QByteArray &prefix)
{
    for (;;) {
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (!helper.waitForReadyRead(60000))
            return {};
    }
}

// The helper's "loaded" line from a start left to finish.
QByteArray runToEnd(const TempAppData &appData, const QString &root)
{
    QProcess helper;
    startHelper(helper, QStringLiteral("start"), appData, root);
    const QByteArray line = lineStarting(helper, "loaded");
    helper.waitForFinished(120000);
    return line;
}

QList<Track> manyTracks(int count)
{
    QList<Track> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.url = QUrl::fromLocalFile(QStringLiteral("/home/ann/Music/Artist %1/Album %2/%3 Title %4.flac")
                                        .arg(i / 100).arg(i / 10).arg(i % 10).arg(i));
        t.title = QStringLiteral("Title %1 with a realistic length").arg(i);
        t.artist = QStringLiteral("Artist %1").arg(i / 100);
        t.album = QStringLiteral("Album %1").arg(i / 10);
        t.duration = 200.5 + i;
        t.dateAdded = 700000000.25 + i;
        tracks.append(t);
    }
    return tracks;
}

qsizetype danglingIn(const QList<Track> &tracks)
{
    return std::count_if(tracks.begin(), tracks.end(),
                         [](const Track &t) { return !QFileInfo::exists(t.url.toLocalFile()); });
}

} // namespace

// Starts killed (SIGKILL, or SIGTERM as at logout) while reading a large
// library, and two starts at once, never cost the library: the next start
// reads it whole. The test proves its kills land inside reads: a marker
// left behind means the process died while reading.
TEST(LibraryKill, interruptedAndDoubleStartsKeepTheLibrary)
{
    TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString store = appData.path(TempAppData::storePath(Library::Store::library));
    const QString folder = QFileInfo(store).path();
    constexpr int kTracks = 100000;
    appData.write(TempAppData::storePath(Library::Store::library), StoreCodec::encodeTracks(manyTracks(kTracks)));
    const QByteArray loaded = "loaded " + QByteArray::number(kTracks);
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);

    // How long reading takes here and now (slow builds, busy machines): the
    // fastest of three, as a read that beats the one measured ends before
    // the kill meant for it.
    qint64 readMs = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        QProcess helper;
        startHelper(helper, QStringLiteral("start"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "reading").isEmpty());
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(lineStarting(helper, "loaded"), loaded);
        readMs = std::min<qint64>(readMs, std::max<qint64>(timer.elapsed(), 2));
        helper.waitForFinished();
    }

    const int rounds = 10;
    int killsInsideReads = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        QProcess helper;
        startHelper(helper, QStringLiteral("start"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "reading").isEmpty());
        // Within the first half of a read, so a slower read than measured
        // still has most kills land inside it.
        QThread::msleep(rng.bounded(quint32(1), quint32(std::max<qint64>(readMs / 2, 2))));
        if (round % 2 == 0)
            helper.kill();
        else
            helper.terminate();
        ASSERT_TRUE(helper.waitForFinished());
        if (QFile::exists(StoreLoadMarker::markerPath(store)))
            ++killsInsideReads;
        ASSERT_EQ(runToEnd(appData, root), loaded);
        ASSERT_EQ(unreadableFiles(folder), QStringList());
    }
    std::printf("read %lld ms, %d of %d kills inside a read\n", static_cast<long long>(readMs), killsInsideReads,
                rounds);
    EXPECT_GE(killsInsideReads, 2) << "too few kills landed inside a read to prove anything";

    // Two starts at once (a double click): both read it, and one killed
    // meanwhile costs nothing either.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QProcess first;
        QProcess second;
        startHelper(first, QStringLiteral("start"), appData, root);
        ASSERT_FALSE(lineStarting(first, "reading").isEmpty());
        QThread::msleep(rng.bounded(quint32(1), quint32(50)));
        startHelper(second, QStringLiteral("start"), appData, root);
        if (round % 2 == 1) {
            // Within the first half of a read, so a slower read than measured
        // still has most kills land inside it.
        QThread::msleep(rng.bounded(quint32(1), quint32(std::max<qint64>(readMs / 2, 2))));
            first.kill();
        } else {
            EXPECT_EQ(lineStarting(first, "loaded"), loaded);
        }
        EXPECT_EQ(lineStarting(second, "loaded"), loaded);
        ASSERT_TRUE(first.waitForFinished(120000));
        ASSERT_TRUE(second.waitForFinished(120000));
        ASSERT_EQ(runToEnd(appData, root), loaded);
        ASSERT_EQ(unreadableFiles(folder), QStringList());
    }
}

// A slow machine force-quit three times in a row while reading: the next
// start checks the file apart, finds that it decodes, and reads it whole.
TEST(LibraryKill, threeStartsKilledInARowKeepTheLibrary)
{
    TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString store = appData.path(TempAppData::storePath(Library::Store::library));
    constexpr int kTracks = 100000;
    appData.write(TempAppData::storePath(Library::Store::library), StoreCodec::encodeTracks(manyTracks(kTracks)));
    const QByteArray loaded = "loaded " + QByteArray::number(kTracks);

    int killed = 0;
    for (int attempt = 0; attempt < 30 && killed < StoreLoadMarker::kStopsBeforeCheck; ++attempt) {
        QProcess helper;
        startHelper(helper, QStringLiteral("start"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "reading").isEmpty());
        QThread::msleep(5);
        helper.kill();
        ASSERT_TRUE(helper.waitForFinished());
        // Only a kill that left the read's marker behind counts; one that
        // came after the read ended would start the count again.
        if (QFile::exists(StoreLoadMarker::markerPath(store)))
            ++killed;
        else
            killed = 0;
    }
    ASSERT_EQ(killed, StoreLoadMarker::kStopsBeforeCheck) << "too few kills landed inside a read";
    EXPECT_EQ(runToEnd(appData, root), loaded);
    EXPECT_EQ(unreadableFiles(QFileInfo(store).path()), QStringList());
    EXPECT_FALSE(QFile::exists(StoreLoadMarker::markerPath(store)));
}

// SIGTERM (a logout, a shutdown) while the library keeps changing and being
// saved: the process quits cleanly with 0, the file holds the last change
// it made, and no marker or working file is left.
TEST(LibraryKill, aQuitSignalDuringSavesWritesTheLastChangeAndExitsCleanly)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempAppData appData;
        const QString root = appData.path(QStringLiteral("Music"));
        const QString store = appData.path(TempAppData::storePath(Library::Store::library));
        appData.write(TempAppData::storePath(Library::Store::library), StoreCodec::encodeTracks(manyTracks(20000)));
        QProcess helper;
        startHelper(helper, QStringLiteral("save"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "ready").isEmpty());
        // Let a few saves start, so the signal finds one running.
        const QByteArray seen = lineStarting(helper, "changed " + QByteArray::number(3 + round * 5));
        ASSERT_FALSE(seen.isEmpty());
        helper.terminate();
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 0);
        qint64 last = seen.mid(8).toLongLong();
        for (const QByteArray &line : helper.readAll().split('\n')) {
            if (line.startsWith("changed "))
                last = line.mid(8).toLongLong();
        }
        ASSERT_GT(last, 0);
        const QList<Track> saved = StoreCodec::decodeTracks(appData.read(TempAppData::storePath(Library::Store::library)));
        ASSERT_EQ(saved.size(), 20000);
        EXPECT_EQ(saved.first().bpm, last);
        EXPECT_EQ(saved.last().bpm, last);
        EXPECT_EQ(QDir(QFileInfo(store).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("library.json")});
    }
}

// A file copied into the library folder a moment before a quit signal (the
// watcher still gathering its batch) is in the library the process saved.
TEST(LibraryKill, aFileCopiedInJustBeforeAQuitSignalIsSaved)
{
    for (const int msBeforeQuit : {300, 800}) {
        SCOPED_TRACE(msBeforeQuit);
        TempAppData appData;
        const QString root = appData.path(QStringLiteral("Music"));
        ASSERT_TRUE(QDir().mkpath(root));
        const QString staged = test::writeTaggedFile(appData.path(QStringLiteral("staging")), QStringLiteral("late.flac"),
                                                     test::Tags(QStringLiteral("Late"), QStringLiteral("Ann"), QStringLiteral("X")));
        QProcess helper;
        startHelper(helper, QStringLiteral("watch"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "watching").isEmpty());
        const QString file = root + QStringLiteral("/late.flac");
        ASSERT_TRUE(QFile::rename(staged, file));
        QThread::msleep(msBeforeQuit);
        helper.terminate();
        ASSERT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 0);
        const QList<Track> saved = StoreCodec::decodeTracks(appData.read(TempAppData::storePath(Library::Store::library)));
        ASSERT_EQ(saved.size(), 1);
        EXPECT_EQ(saved[0].url, QUrl::fromLocalFile(file));
        EXPECT_EQ(saved[0].title, QStringLiteral("Late"));
    }
}

// Organising killed at random moments: after the next start no track points
// at a file that is not there, and organising again puts every track at its
// place.
TEST(LibraryKill, anInterruptedOrganiseLeavesNoTrackWithoutItsFile)
{
    TempAppData templates;
    constexpr int kFiles = 60;
    QList<Track> template_;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = test::writeTaggedFile(
            templates.path(QStringLiteral("files")), QStringLiteral("%1.flac").arg(i),
            test::Tags(QStringLiteral("Song %1").arg(i), QStringLiteral("Ann"), QStringLiteral("Album %1").arg(i % 3),
                       i + 1));
        const Track t = test::trackReadFrom(path);
        ASSERT_FALSE(t.title.isEmpty());
        template_.append(t);
    }
    // A fresh library of the template files below a fresh root.
    const auto prepare = [&](const TempAppData &appData) {
        const QString root = appData.path(QStringLiteral("Music"));
        QList<Track> tracks = template_;
        for (Track &t : tracks) {
            const QString to = root + QStringLiteral("/in/") + QFileInfo(t.url.toLocalFile()).fileName();
            QDir().mkpath(QFileInfo(to).path());
            EXPECT_TRUE(QFile::copy(t.url.toLocalFile(), to));
            t.url = QUrl::fromLocalFile(to);
        }
        appData.write(TempAppData::storePath(Library::Store::library), StoreCodec::encodeTracks(tracks));
        return root;
    };

    qint64 organizeMs = 0;
    {
        TempAppData appData;
        const QString root = prepare(appData);
        QProcess helper;
        startHelper(helper, QStringLiteral("organize"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "ready").isEmpty());
        QElapsedTimer timer;
        timer.start();
        ASSERT_FALSE(lineStarting(helper, "organized").isEmpty());
        organizeMs = std::max<qint64>(timer.elapsed(), 2);
        helper.waitForFinished();
    }

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);
    const int rounds = 10;
    qsizetype danglingAsSaved = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        TempAppData appData;
        const QString root = prepare(appData);
        QProcess helper;
        startHelper(helper, QStringLiteral("organize"), appData, root);
        ASSERT_FALSE(lineStarting(helper, "ready").isEmpty());
        QThread::msleep(rng.bounded(quint32(1), quint32(organizeMs + 1)));
        helper.kill();
        ASSERT_TRUE(helper.waitForFinished());

        danglingAsSaved += danglingIn(
            StoreCodec::decodeTracks(appData.read(TempAppData::storePath(Library::Store::library))));
        Library next(QUrl::fromLocalFile(root));
        ASSERT_EQ(next.tracks().size(), kFiles);
        EXPECT_EQ(danglingIn(next.tracks()), 0);
        test::awaitTask(next.organizeFiles());
        EXPECT_EQ(danglingIn(next.tracks()), 0);
        for (const Track &t : next.tracks())
            EXPECT_EQ(t.url, LibraryOrganizer::destinationURL(t, next.rootURL()));
    }
    std::printf("organise %lld ms; %lld tracks pointed at missing files as saved when killed\n",
                static_cast<long long>(organizeMs), static_cast<long long>(danglingAsSaved));
}
