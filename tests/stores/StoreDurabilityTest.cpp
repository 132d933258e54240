#include "library/Library.h"
#include "playlists/PlaylistExporter.h"
#include "stores/StoreCodec.h"
#include "stores/StoreLoadMarker.h"
#include "support/AudioFixtures.h"
#include "support/SmallFileSystem.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <sys/resource.h>

using namespace zelto;
using zelto::test::fileBytes;
using zelto::test::SmallFileSystem;
using zelto::test::TempAppData;
using Store = Library::Store;

namespace {

QStringList hiddenEntries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

QList<Track> someTracks(int count)
{
    QList<Track> tracks;
    for (int i = 0; i < count; ++i) {
        Track t;
        t.id = QUuid::createUuid();
        t.url = QUrl::fromLocalFile(QStringLiteral("/music/Artist/Album/%1 Title.flac").arg(i));
        t.title = QStringLiteral("Title %1").arg(i);
        t.duration = 180;
        tracks.append(t);
    }
    return tracks;
}

// Collects the warnings logged while it lives.
class LogCapture
{
public:
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

// A full disk (a real tmpfs, mounted by the test) during a store save or a
// playlist export: the old file stays byte for byte, no temporary is left,
// the save reports StoreFileError and the log names the cause.
TEST(StoreDurability, AFullDiskKeepsTheOldFilesAndNamesTheCause)
{
    TempAppData appData;
    SmallFileSystem disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
    Library::libraryURLOverride = QUrl::fromLocalFile(disk.path(QStringLiteral("Halvorine/library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(disk.path(QStringLiteral("Zelto/playlists.json")));
    const QString m3u = disk.path(QStringLiteral("mix.m3u8"));

    Library library(QUrl::fromLocalFile(disk.path(QStringLiteral("Music"))));
    const QList<Track> tracks = someTracks(3);
    library.setTracks(tracks);
    const Playlist playlist = library.createPlaylist(QStringLiteral("Mix"));
    library.flush();
    PlaylistExporter::write(playlist, tracks, QUrl::fromLocalFile(m3u), false);
    const QByteArray tracksBefore = fileBytes(disk.path(QStringLiteral("Halvorine/library.json")));
    const QByteArray playlistsBefore = fileBytes(disk.path(QStringLiteral("Zelto/playlists.json")));
    const QByteArray m3uBefore = fileBytes(m3u);
    ASSERT_FALSE(tracksBefore.isEmpty());

    disk.fill();
    {
        LogCapture log;
        library.setTracks(someTracks(3000));
        library.updatePlaylist(Playlist{playlist.id, QStringLiteral("Renamed"), {}, 0, 0});
        library.flush();
        const QStringList lines = LogCapture::lines();
        EXPECT_EQ(lines.filter(QStringLiteral("No space left on device")).size(), 2) << lines.join(u'\n').toStdString();
    }
    try {
        Library::saveTracks(someTracks(3000));
        ADD_FAILURE() << "a save onto a full disk passed";
    } catch (const Library::StoreFileError &e) {
        EXPECT_EQ(e.kind(), Library::StoreFileError::Kind::writeFailed);
        EXPECT_EQ(e.reason(), QStringLiteral("No space left on device"));
    }
    try {
        PlaylistExporter::write(playlist, someTracks(3000), QUrl::fromLocalFile(m3u), false);
        ADD_FAILURE() << "an export onto a full disk passed";
    } catch (const PlaylistExporter::WriteError &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("No space left on device"));
    }

    EXPECT_EQ(fileBytes(disk.path(QStringLiteral("Halvorine/library.json"))), tracksBefore);
    EXPECT_EQ(fileBytes(disk.path(QStringLiteral("Zelto/playlists.json"))), playlistsBefore);
    EXPECT_EQ(fileBytes(m3u), m3uBefore);
    for (const QString &folder : {QStringLiteral("Halvorine"), QStringLiteral("Zelto"), QString()})
        EXPECT_EQ(hiddenEntries(disk.path(folder)), QStringList()) << folder.toStdString();
    QFile::remove(disk.path(QStringLiteral("filler")));
    Library reopened(library.rootURL());
    EXPECT_EQ(reopened.tracks(), tracks);
}

// Nesting is limited to 64 levels: a record with an ignored key nested to the
// limit still loads, one level more makes the file unreadable, and a file of
// nothing but brackets fails fast without building a tree of them.
TEST(StoreDurability, NestingDeeperThanTheLimitIsUnreadable)
{
    const QByteArray track = StoreCodec::encodeTracks(someTracks(1));
    const auto withExtra = [&track](int depth) {
        // The track array and the track object are the first two levels.
        return QByteArray(track).insert(2, "\"extra\":" + nestedArrays(depth) + ",");
    };
    EXPECT_EQ(StoreCodec::decodeTracks(withExtra(62)).size(), 1);
    try {
        (void)StoreCodec::decodeTracks(withExtra(63));
        ADD_FAILURE() << "65 levels were read";
    } catch (const StoreCodecError &e) {
        EXPECT_EQ(e.kind(), StoreCodecError::Kind::invalidJSON);
        EXPECT_TRUE(e.detail().contains(QStringLiteral("deeper than 64")));
    }

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_THROW((void)StoreCodec::decodeTracks(nestedArrays(8 << 20)), StoreCodecError);
    EXPECT_THROW((void)StoreCodec::decodePodcastStore(nestedArrays(8 << 20)), StoreCodecError);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB. Unlimited, the two files of 16 MiB of brackets
    // took about 340 MiB here.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);

    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    appData.write(relative, nestedArrays(1 << 20));
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    EXPECT_TRUE(library.tracks().isEmpty());
    EXPECT_TRUE(library.storeFailedToLoad(Store::library));
    EXPECT_FALSE(QFile::exists(appData.path(relative)));
    EXPECT_EQ(QDir(appData.path(QStringLiteral("Halvorine"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A start that never finished reading a store leaves its marker. A kill or
// a logout does that too, so the file gets another try; only the same
// unchanged file stopping reads twice in a row moves it aside, and the
// window can say where it went. A finished read leaves no marker.
TEST(StoreDurability, onlyAFileThatStoppedReadsTwiceInARowIsMovedAside)
{
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    const QString path = appData.path(relative);
    const QString marker = StoreLoadMarker::markerPath(path);
    const QByteArray content = StoreCodec::encodeTracks(someTracks(2));
    appData.write(relative, content);
    const QUrl root = QUrl::fromLocalFile(appData.path(QStringLiteral("Music")));
    // A read that stopped: the marker it placed stays behind.
    const auto stoppedRead = [&] {
        QByteArray left;
        {
            const StoreLoadMarker reading(path);
            left = fileBytes(marker);
        }
        ASSERT_TRUE(test::writeFileBytes(marker, left));
    };
    const auto loads = [&] {
        Library library(root);
        return !library.storeFailedToLoad(Store::library) && library.tracks().size() == 2;
    };

    EXPECT_TRUE(loads());
    EXPECT_EQ(hiddenEntries(appData.path(QStringLiteral("Halvorine"))), QStringList());

    stoppedRead();
    EXPECT_TRUE(loads()) << "one stopped start moved the library aside";
    EXPECT_FALSE(QFile::exists(marker));

    // The file changed between two stopped reads: the count starts again.
    stoppedRead();
    appData.write(relative, StoreCodec::encodeTracks(someTracks(2)) + ' ');
    stoppedRead();
    EXPECT_TRUE(loads());

    // A marker an older version left (it names nothing) counts as one stop.
    ASSERT_TRUE(test::writeFileBytes(marker, {}));
    stoppedRead();
    const QByteArray twiceStopped = fileBytes(path);
    {
        Library library(root);
        EXPECT_TRUE(library.tracks().isEmpty());
        EXPECT_TRUE(library.storeFailedToLoad(Store::library));
        const QString kept = library.movedAsidePath(Store::library);
        EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QStringLiteral("library.json.unreadable-")));
        EXPECT_EQ(fileBytes(kept), twiceStopped);
    }
    const QStringList left = QDir(appData.path(QStringLiteral("Halvorine"))).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().startsWith(QStringLiteral("library.json.unreadable-")));

    Library again(root);
    EXPECT_FALSE(again.storeFailedToLoad(Store::library));
    EXPECT_EQ(again.movedAsidePath(Store::library), QString());
}

// A damaged store is refused at its first fault, not after reading it
// whole: a 1 GiB file (sparse here) must not cost 1 GiB of memory.
TEST(StoreDurability, aLargeDamagedStoreIsRefusedWithoutReadingItWhole)
{
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    appData.write(relative, R"([{"id":"A0A0A0A0-0000-0000-0000-000000000000","url":})");
    QFile file(appData.path(relative));
    ASSERT_TRUE(file.resize(qint64(1) << 30));

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    {
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
        EXPECT_TRUE(library.storeFailedToLoad(Store::library));
        EXPECT_TRUE(QFileInfo(library.movedAsidePath(Store::library)).fileName().startsWith(
            QStringLiteral("library.json.unreadable-")));
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128 * 1024);
}

// People keep the library file in a synced folder and link it into place:
// saves go through the link to its target, and the link stays.
TEST(StoreDurability, aLinkedLibraryFileIsSavedThroughItsLink)
{
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    const QString synced = appData.path(QStringLiteral("Sync/library.json"));
    ASSERT_TRUE(test::writeFileBytes(synced, StoreCodec::encodeTracks(someTracks(1))));
    QDir().mkpath(QFileInfo(appData.path(relative)).path());
    ASSERT_TRUE(QFile::link(synced, appData.path(relative)));

    {
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
        ASSERT_EQ(library.tracks().size(), 1);
        library.addTracks(someTracks(2));
    }
    EXPECT_TRUE(QFileInfo(appData.path(relative)).isSymLink());
    EXPECT_EQ(StoreCodec::decodeTracks(fileBytes(synced)).size(), 3);
}
