#include "library/Library.h"
#include "library/LibraryStoreTesting.h"
#include "stores/StoreLoadMarker.h"
#include "stores/StoreFileReader.h"
#include "stores/StoreCodec.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zelto;
using zelto::test::TempAppData;
using Store = Library::Store;

namespace {

const QByteArray kTrackJson(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","url":"file:\/\/\/m\/a.mp3","title":"A",)"
                            R"("artist":"","albumArtist":"","album":"","genre":"","duration":1,"format":"mp3",)"
                            R"("dateAdded":2,"customTags":{}}])");
const QByteArray kPlaylistJson(R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000B","name":"P",)"
                               R"("trackIDs":["6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"],"dateCreated":1,"dateModified":2}])");
const QByteArray kSmartJson(R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000C","name":"S","filterArtists":[],)"
                            R"("filterGenres":["Jazz"],"filterDecades":[],"dateCreated":1,"dateModified":2}])");
const QByteArray kDeviceJson(R"([{"id":"0A1B2C3D-0000-4000-8000-00000000000D","name":"D","rootPath":"\/media\/d",)"
                             R"("syncScope":"fullLibrary","playlistIDs":[],"outputFormat":"keepSource",)"
                             R"("transcodeBitrate":320,"folderStructure":"flat","syncPlaylists":true,"syncPodcasts":true}])");
const QByteArray kPodcastJson(R"({"podcasts":[{"id":"11111111-2222-4333-8444-555555555555","title":"T",)"
                              R"("feedURL":"http:\/\/x\/feed","description":""}],"episodes":[{)"
                              R"("id":"11111111-2222-4333-8444-555555555556","podcastID":"11111111-2222-4333-8444-555555555555",)"
                              R"("title":"E","episodeDescription":"","publishDate":1,"duration":2,)"
                              R"("remoteURL":"http:\/\/x\/1.mp3","isPlayed":false,"downloadState":"notDownloaded"}]})");

void seedAll(const TempAppData &appData)
{
    appData.write(TempAppData::storePath(Store::library), kTrackJson);
    appData.write(TempAppData::storePath(Store::playlists), kPlaylistJson);
    appData.write(TempAppData::storePath(Store::smartPlaylists), kSmartJson);
    appData.write(TempAppData::storePath(Store::deviceProfiles), kDeviceJson);
    appData.write(TempAppData::storePath(Store::podcasts), kPodcastJson);
}

QUrl musicRoot(const TempAppData &appData)
{
    return QUrl::fromLocalFile(appData.path(QStringLiteral("Music")));
}

int loadedCount(const Library &library, Store store)
{
    switch (store) {
    case Store::library: return int(library.tracks().size());
    case Store::playlists: return int(library.playlists().size());
    case Store::smartPlaylists: return int(library.smartPlaylists().size());
    case Store::deviceProfiles: return int(library.deviceProfiles().size());
    case Store::podcasts: return int(library.podcasts().size() + library.episodes().size());
    }
    return -1;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

Track someTrack(int n)
{
    Track t;
    t.id = zelto::test::ScopedSequentialUuids::nth(quint64(n) + 1);
    t.url = QUrl::fromLocalFile(QStringLiteral("/m/%1.flac").arg(n));
    t.title = QStringLiteral("Track %1").arg(n);
    t.duration = n;
    return t;
}

// The damaged files of these tests hold still: a start need not watch them
// for long before setting them aside. Waits for a writer are tested with
// the read's own clock.
class ShortRecheck : public ::testing::Environment
{
public:
    void SetUp() override { LibraryStoreTesting::readTimings.recheckAfterFailure = std::chrono::milliseconds(20); }
    void TearDown() override { LibraryStoreTesting::readTimings = {}; }
};
const auto *const shortRecheck = ::testing::AddGlobalTestEnvironment(new ShortRecheck);

} // namespace

TEST(LibraryStores, StartsEmptyWithoutFilesAndCreatesNone)
{
    TempAppData appData;
    {
        Library library(musicRoot(appData));
        EXPECT_EQ(library.rootURL(), musicRoot(appData));
        for (int s = 0; s < Library::storeCount; ++s) {
            EXPECT_EQ(loadedCount(library, Store(s)), 0);
            EXPECT_FALSE(library.storeFailedToLoad(Store(s)));
        }
        EXPECT_TRUE(library.downloadProgress().isEmpty());
    }
    EXPECT_TRUE(QDir(appData.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(LibraryStores, LocationsFollowTheOverridesOrTheDataFolder)
{
    {
        TempAppData appData;
        EXPECT_EQ(Library::podcastsURL().toLocalFile(), appData.path(QStringLiteral("Zelto/podcasts.json")));
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(Library::libraryURL().toLocalFile(), data + QStringLiteral("/Halvorine/library.json"));
    EXPECT_EQ(Library::playlistsURL().toLocalFile(), data + QStringLiteral("/Zelto/playlists.json"));
    EXPECT_EQ(Library::smartPlaylistsURL().toLocalFile(), data + QStringLiteral("/Zelto/smartplaylists.json"));
    EXPECT_EQ(Library::deviceProfilesURL().toLocalFile(), data + QStringLiteral("/Zelto/device_profiles.json"));
    EXPECT_EQ(Library::podcastsURL().toLocalFile(), data + QStringLiteral("/Zelto/podcasts.json"));
}

// Each store in turn is unreadable: it alone loads empty and is moved aside
// with its content intact; the others load.
// The damaged file stays where it is (another program may hold it open);
// a copy of its bytes is kept beside it.
TEST(LibraryStores, OneBadFileLoadsEmptyIsCopiedAsideAndOthersLoad)
{
    const QByteArray badContents[] = {QByteArray("[{\"id\":"), QByteArray(" "), QByteArray("{\"podcasts\":[]}")};
    for (int bad = 0; bad < Library::storeCount; ++bad) {
        for (const QByteArray &content : badContents) {
            SCOPED_TRACE(QStringLiteral("store %1, content %2").arg(bad).arg(QString::fromUtf8(content)).toStdString());
            TempAppData appData;
            zelto::test::ScopedClock clock(700000000.0); // 2023-03-08 20:26:40 UTC
            seedAll(appData);
            const QString relative = TempAppData::storePath(Store(bad));
            appData.write(relative, content);

            Library library(musicRoot(appData));
            for (int s = 0; s < Library::storeCount; ++s) {
                EXPECT_EQ(library.storeFailedToLoad(Store(s)), s == bad) << s;
                EXPECT_EQ(loadedCount(library, Store(s)) == 0, s == bad) << s;
            }
            const QString moved = relative + QStringLiteral(".unreadable-20230308T202640Z");
            EXPECT_EQ(appData.read(relative), content);
            EXPECT_EQ(appData.read(moved), content);
            EXPECT_EQ(library.movedAsidePath(Store(bad)), appData.path(moved));
        }
    }
}

// A large library file is read in pieces: it loads as its bytes decode
// whole, and one bad track far into it still fails the whole file.
TEST(LibraryStores, ALargeLibraryLoadsAsItsBytesDecodeAndOneBadTrackFailsIt)
{
    QList<Track> tracks;
    for (int i = 0; i < 20000; ++i) {
        Track t = someTrack(i);
        t.artist = QStringLiteral("Artist %1").arg(i / 12);
        tracks.append(t);
    }
    const QByteArray bytes = StoreCodec::encodeTracks(tracks);
    ASSERT_GT(bytes.size(), 2 << 20);
    QByteArray bad = bytes;
    bad.replace(bad.indexOf("\"format\":\"flac\"", bad.size() * 3 / 4), 15, "\"format\":\"aiff\"");
    for (const QByteArray &content : {bytes, bad}) {
        TempAppData appData;
        appData.write(TempAppData::storePath(Store::library), content);
        Library library(musicRoot(appData));
        EXPECT_EQ(library.storeFailedToLoad(Store::library), content == bad);
        EXPECT_TRUE(library.tracks() == (content == bad ? QList<Track>{} : tracks));
    }
}

// A large library file is read a piece at a time from the file it opened.
// Our own saves rename a new file over it, which leaves the reads on the file
// it opened; a file cut short in place while it is read (by another program)
// gives no pieces, and the library then reads the file as it is now. What
// loads saves back byte for byte.
TEST(LibraryStores, ALibraryFileReplacedOrCutShortWhileReadIsReadSafely)
{
    QList<Track> tracks;
    for (int i = 0; i < 20000; ++i) {
        Track t = someTrack(i);
        t.artist = QStringLiteral("Artist %1").arg(i % 300);
        if (i % 7 == 0)
            t.url = QUrl::fromLocalFile(QStringLiteral("/m/Café [%1] \U0001F600 100%.flac").arg(i));
        if (i % 1000 == 1)
            t.url = QUrl(QStringLiteral("http://host/%1.mp3").arg(i));
        tracks.append(t);
    }
    const QByteArray bytes = StoreCodec::encodeTracks(tracks);
    ASSERT_GT(bytes.size(), 2 << 20);
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    const QString path = appData.path(relative);

    appData.write(relative, bytes);
    {
        const StoreFileReader file(path);
        ASSERT_TRUE(file.isOpen());
        Library::saveTracks(tracks.mid(0, 3));
        EXPECT_EQ(appData.read(relative), StoreCodec::encodeTracks(tracks.mid(0, 3)));
        const auto decoded = StoreCodec::decodeTrackFileInPieces(file);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == tracks);
    }

    appData.write(relative, bytes);
    {
        const StoreFileReader file(path);
        ASSERT_TRUE(file.isOpen());
        const qsizetype cut = bytes.size() / 3;
        ASSERT_TRUE(QFile::resize(path, cut));
        EXPECT_FALSE(StoreCodec::decodeTrackFileInPieces(file).has_value());
        QByteArray read(64, Qt::Uninitialized);
        EXPECT_TRUE(file.read(cut - 64, 64, read.data()));
        EXPECT_FALSE(file.read(cut - 64, 65, read.data()));
    }

    appData.write(relative, bytes);
    {
        Library library(musicRoot(appData));
        ASSERT_TRUE(library.tracks() == tracks);
        Library::saveTracks(library.tracks());
    }
    EXPECT_EQ(appData.read(relative), bytes);
}

// Another program rewriting the library file in place while a start reads
// it: the start never keeps a mix of the two versions, never sets aside a
// file that was only being rewritten, and knows the file it read by an
// identity that a write in place changes even with its mtime set back.
TEST(LibraryStores, ALibraryFileRewrittenInPlaceWhileReadIsReadAgain)
{
    QList<Track> before;
    QList<Track> after;
    for (int i = 0; i < 2000; ++i) {
        Track t = someTrack(i);
        t.title = QStringLiteral("Old %1").arg(i, 5, 10, QLatin1Char('0'));
        before.append(t);
        t.title = QStringLiteral("New %1").arg(i, 5, 10, QLatin1Char('0'));
        after.append(t);
    }
    const QByteArray oldBytes = StoreCodec::encodeTracks(before);
    const QByteArray newBytes = StoreCodec::encodeTracks(after);
    ASSERT_EQ(oldBytes.size(), newBytes.size());
    const auto writeInPlace = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };

    struct Case
    {
        const char *name;
        bool cutFirst;  // cut to nothing as the read starts, whole again after it
    };
    for (const Case &c : {Case{"rewritten at the same size", false}, Case{"cut to nothing, then rewritten", true}}) {
        SCOPED_TRACE(c.name);
        TempAppData appData;
        const QString relative = TempAppData::storePath(Store::library);
        const QString path = appData.path(relative);
        appData.write(relative, oldBytes);
        int reads = 0;
        LibraryStoreTesting::aroundRead = [&](const QString &read, bool done) {
            if (read != path || reads > 0)
                return;
            if (!done && c.cutFirst) {
                ASSERT_TRUE(QFile::resize(path, 0));
            }
            if (done) {
                ++reads;
                writeInPlace(path, newBytes);
            }
        };
        const Library::StoreContents stores = Library::readStores();
        LibraryStoreTesting::aroundRead = {};
        EXPECT_TRUE(stores.tracks == after);
        EXPECT_FALSE(stores.failedToLoad[size_t(Store::library)]);
        EXPECT_TRUE(stores.movedAsidePath[size_t(Store::library)].isEmpty());
        EXPECT_EQ(stores.libraryFileIdentity, storeFileIdentity(path));
        EXPECT_EQ(appData.read(relative), newBytes);
    }

    // Rewritten in place at the same size with its mtime set back.
    TempAppData appData;
    const QString path = appData.path(TempAppData::storePath(Store::library));
    appData.write(TempAppData::storePath(Store::library), oldBytes);
    struct stat original {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &original), 0);
    const QByteArray identity = storeFileIdentity(path);
    QThread::msleep(20);
    writeInPlace(path, newBytes);
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_NE(storeFileIdentity(path), identity);
}

// Another program writing the library file while a start reads it, as
// most programs save: in place again and again, or cut to nothing and then
// written piece by piece. The start keeps only a read the file held still
// for, waits (saying so) while the file changes, and never sets a file
// being written aside as damaged. A file that never holds still before the
// deadline gives nothing and is left as it is, unsaved over; a damaged file
// that holds still is set aside.
TEST(LibraryStores, AStartWaitsForAnotherProgramWritingTheLibraryFile)
{
    QList<Track> versions[2];
    for (int i = 0; i < 3000; ++i) {
        for (int v = 0; v < 2; ++v) {
            Track t = someTrack(i);
            t.title = QStringLiteral("Version %1 of %2").arg(v).arg(i, 5, 10, QLatin1Char('0'));
            versions[v].append(t);
        }
    }
    const QByteArray bytes[2] = {StoreCodec::encodeTracks(versions[0]), StoreCodec::encodeTracks(versions[1])};
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    // The writes here follow each other within one tick of the file
    // system's clock, which a real save of this size never does: each gets
    // a time of its own.
    int stamps = 0;
    const auto stamp = [&stamps](const QString &path) {
        const struct timespec times[2] = {{1600000000 + ++stamps, 0}, {1600000000 + stamps, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const auto writeInPlace = [&stamp](const QString &path, const QByteArray &data) {
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(file.write(data), data.size());
        }
        stamp(path);
    };

    enum class Outcome { read, keptChanging, stayedEmpty, movedAside };
    struct Case
    {
        const char *name;
        QByteArray start;
        // The other program, called after each read (`afterRead`) and at
        // each wait; returns false once it has finished.
        std::function<bool(const QString &path, bool afterRead, int call)> write;
        Outcome outcome;
        int lastVersion;  // what the file holds at the end
    };
    const Case cases[] = {
        {"rewritten in place after every read, then done", bytes[0],
         [&](const QString &path, bool, int call) {
             if (call >= 9)
                 return false;
             writeInPlace(path, bytes[(call + 1) % 2]);
             return true;
         },
         Outcome::read, 1},
        {"cut to nothing, then written piece by piece", bytes[1].left(bytes[1].size() / 4),
         [&](const QString &path, bool afterRead, int call) {
             if (afterRead || call > 3)
                 return false;
             {
                 QFile file(path);
                 EXPECT_TRUE(file.open(QIODevice::Append));
                 const qsizetype piece = bytes[1].size() / 4;
                 file.write(call == 3 ? bytes[1].mid(piece * 3) : bytes[1].mid(piece * call, piece));
             }
             stamp(path);
             return true;
         },
         Outcome::read, 1},
        {"rewritten for ever", bytes[0],
         [&](const QString &path, bool, int call) {
             writeInPlace(path, bytes[(call + 1) % 2]);
             return true;
         },
         Outcome::keptChanging, -1},
        {"damaged and holding still", bytes[0].left(bytes[0].size() / 2), {}, Outcome::movedAside, -1},
        {"cut to nothing and left so", QByteArray(), {}, Outcome::stayedEmpty, -1},
        {"cut to nothing, written whole a while later", QByteArray(),
         [&](const QString &path, bool, int call) {
             if (call != 40)
                 return call < 40;
             writeInPlace(path, bytes[1]);
             return true;
         },
         Outcome::read, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempAppData appData;
        zelto::test::ScopedClock clock;
        const QString relative = TempAppData::storePath(Store::library);
        const QString path = appData.path(relative);
        appData.write(relative, c.start);
        int calls = 0;
        QByteArray written = c.start;
        const auto other = [&](const QString &at, bool afterRead) {
            if (at == path && c.write && c.write(path, afterRead, calls))
                written = appData.read(relative);
            ++calls;
        };
        LibraryStoreTesting::aroundRead = [&](const QString &at, bool done) {
            if (done)
                other(at, true);
        };
        LibraryStoreTesting::waitDuringRead = [&](const QString &at, std::chrono::milliseconds) { other(at, false); };
        const auto restore = qScopeGuard([] {
            LibraryStoreTesting::aroundRead = {};
            LibraryStoreTesting::waitDuringRead = {};
        });
        QStringList told;
        Library::StoreContents stores =
            Library::readStoresTellingWaits([&told](const QString &words) { told.append(words); });
        LibraryStoreTesting::aroundRead = {};
        LibraryStoreTesting::waitDuringRead = {};

        if (c.outcome != Outcome::movedAside) {
            EXPECT_EQ(told, QStringList{QStringLiteral(
                                "Zelto is waiting for another program to finish writing “library.json”.")});
        }
        EXPECT_EQ(stores.failedToLoad[size_t(Store::library)], c.outcome != Outcome::read);
        EXPECT_EQ(stores.keptChanging[size_t(Store::library)], c.outcome == Outcome::keptChanging);
        EXPECT_EQ(stores.movedAsidePath[size_t(Store::library)].isEmpty(), c.outcome != Outcome::movedAside);
        const bool leftAlone = c.outcome == Outcome::keptChanging || c.outcome == Outcome::stayedEmpty;
        EXPECT_EQ(stores.leftAloneWords[size_t(Store::library)].isEmpty(), !leftAlone);
        if (c.outcome == Outcome::stayedEmpty) {
            EXPECT_TRUE(stores.leftAloneWords[size_t(Store::library)].startsWith(
                QStringLiteral("“library.json” is empty and stayed empty")));
        }
        // Never renamed away: another program may still be writing it.
        EXPECT_EQ(appData.read(relative), written);
        if (c.outcome == Outcome::read) {
            EXPECT_TRUE(stores.tracks == versions[c.lastVersion]);
            EXPECT_EQ(stores.libraryFileIdentity, storeFileIdentity(path));
        } else {
            EXPECT_TRUE(stores.tracks.isEmpty());
            EXPECT_TRUE(stores.libraryFileIdentity.isEmpty());
        }
        if (leftAlone) {
            // Left as it is, and never saved over from the empty list.
            const QByteArray last = appData.read(relative);
            EXPECT_EQ(last, written);
            Library library(musicRoot(appData), std::move(stores));
            EXPECT_EQ(library.storeKeptChanging(Store::library), c.outcome == Outcome::keptChanging);
            EXPECT_TRUE(library.tracksSavesDropped());
            library.setTracks({someTrack(1)});
            library.flush();
            EXPECT_EQ(appData.read(relative), last);
        }
    }
}

// Another program, a process of its own, that saves by cutting the file to
// nothing, working out what to write for a while, and then writing it whole
// through the descriptor it cut it with. A start meanwhile waits for it and
// reads what it wrote; the file is never renamed from under it.
TEST(LibraryStores, AStartWaitsForAProgramThatCutsTheFileAndWritesItLater)
{
    QList<Track> tracks;
    for (int i = 0; i < 2000; ++i)
        tracks.append(someTrack(i));
    const QByteArray bytes = StoreCodec::encodeTracks(tracks);
    for (const char *pause : {"0.5", "2.5", "5"}) {
        SCOPED_TRACE(pause);
        TempAppData appData;
        const QString relative = TempAppData::storePath(Store::library);
        const QString path = appData.path(relative);
        appData.write(relative, StoreCodec::encodeTracks(tracks.mid(0, 10)));
        const QString source = appData.path(QStringLiteral("next.json"));
        appData.write(QStringLiteral("next.json"), bytes);

        QProcess writer;
        writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                                 QStringLiteral(R"(exec 3>"$1"; sleep "$2"; cat "$3" >&3)"),
                                                 QStringLiteral("writer"), path, QString::fromLatin1(pause), source});
        ASSERT_TRUE(writer.waitForStarted());
        // The start comes once the file is cut to nothing.
        while (QFileInfo(path).size() != 0 && writer.state() == QProcess::Running)
            QThread::msleep(5);
        ASSERT_EQ(QFileInfo(path).size(), 0);

        QStringList told;
        const Library::StoreContents stores =
            Library::readStoresTellingWaits([&told](const QString &words) { told.append(words); });
        ASSERT_TRUE(writer.waitForFinished(60000));
        EXPECT_EQ(writer.exitCode(), 0);
        EXPECT_FALSE(stores.failedToLoad[size_t(Store::library)]) << stores.leftAloneWords[0].toStdString();
        EXPECT_TRUE(stores.tracks == tracks);
        EXPECT_EQ(told, QStringList{Library::waitingWords(Store::library)});
        EXPECT_EQ(appData.read(relative), bytes);
        EXPECT_EQ(QDir(appData.path(QStringLiteral("Halvorine"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("library.json")});
    }
}

TEST(LibraryStores, PodcastFileWithoutEpisodesLoadsBothEmpty)
{
    TempAppData appData;
    seedAll(appData);
    appData.write(TempAppData::storePath(Store::podcasts),
                  R"({"podcasts":[{"id":"11111111-2222-4333-8444-555555555555","title":"T",)"
                  R"("feedURL":"http:\/\/x\/feed","description":""}]})");
    Library library(musicRoot(appData));
    EXPECT_TRUE(library.podcasts().isEmpty());
    EXPECT_TRUE(library.episodes().isEmpty());
    EXPECT_EQ(library.tracks().size(), 1);
}

TEST(LibraryStores, AnUnreadableFileIsMovedAsideEvenWhenTheNameIsTaken)
{
    TempAppData appData;
    zelto::test::ScopedClock clock(700000000.0);
    const QString relative = TempAppData::storePath(Store::playlists);
    appData.write(relative + QStringLiteral(".unreadable-20230308T202640Z"), "earlier");
    appData.write(relative, "not json");
    {
        Library library(musicRoot(appData));
        library.setPlaylists({Playlist{QUuid(), QStringLiteral("new"), {}, 0, 0}});
    }
    EXPECT_EQ(appData.read(relative + QStringLiteral(".unreadable-20230308T202640Z")), QByteArray("earlier"));
    EXPECT_EQ(appData.read(relative + QStringLiteral(".unreadable-20230308T202640Z-1")), QByteArray("not json"));
    EXPECT_TRUE(appData.read(relative).contains("\"new\""));
}

TEST(LibraryStores, SettersPublishAndSaveCreatingTheFolders)
{
    TempAppData appData;
    Library library(musicRoot(appData));
    QSignalSpy tracksSpy(&library, &Library::tracksChanged);
    QSignalSpy podcastsSpy(&library, &Library::podcastsChanged);
    QSignalSpy episodesSpy(&library, &Library::episodesChanged);

    library.setTracks({someTrack(1)});
    library.setPlaylists({Playlist{someTrack(2).id, QStringLiteral("P"), {}, 1, 2}});
    library.setSmartPlaylists({SmartPlaylist{}});
    library.setDeviceProfiles({DeviceProfile{}});
    library.setPodcastsAndEpisodes({Podcast{}}, {});
    library.flush();
    EXPECT_EQ(tracksSpy.count(), 1);
    EXPECT_EQ(podcastsSpy.count(), 1);
    EXPECT_EQ(episodesSpy.count(), 1);
    EXPECT_EQ(filesIn(appData.path(QStringLiteral("Halvorine"))), QStringList{QStringLiteral("library.json")});
    EXPECT_EQ(filesIn(appData.path(QStringLiteral("Zelto"))),
              (QStringList{QStringLiteral("device_profiles.json"), QStringLiteral("playlists.json"),
                           QStringLiteral("podcasts.json"), QStringLiteral("smartplaylists.json")}));
    for (int s = 0; s < Library::storeCount; ++s)
        EXPECT_EQ(library.saveCount(Store(s)), 1);

    // Emptying a store writes the two bytes of an empty array, or the podcast
    // object with two empty arrays.
    library.setTracks({});
    library.setPlaylists({});
    library.setSmartPlaylists({});
    library.setDeviceProfiles({});
    library.setPodcasts({});
    library.flush();
    for (Store s : {Store::library, Store::playlists, Store::smartPlaylists, Store::deviceProfiles})
        EXPECT_EQ(appData.read(TempAppData::storePath(s)), QByteArray("[]"));
    EXPECT_EQ(appData.read(TempAppData::storePath(Store::podcasts)), QByteArray(R"({"podcasts":[],"episodes":[]})"));

    // What was saved loads back.
    library.setTracks({someTrack(1), someTrack(2)});
    Podcast podcast;
    podcast.id = QUuid::createUuid();
    podcast.feedURL = QUrl(QStringLiteral("https://example.com/feed"));
    library.setPodcasts({podcast});
    library.flush();
    Library reopened(musicRoot(appData));
    EXPECT_EQ(reopened.tracks(), library.tracks());
    EXPECT_EQ(reopened.podcasts(), library.podcasts());
}

TEST(LibraryStores, DownloadProgressEmitsOnlyOnChangeAndIsNeverStored)
{
    TempAppData appData;
    Library library(musicRoot(appData));
    QSignalSpy spy(&library, &Library::downloadProgressChanged);
    const QUuid episode = QUuid::createUuid();
    library.setDownloadProgress({{episode, 0.5}});
    library.setDownloadProgress({{episode, 0.5}});
    library.setDownloadProgress({});
    EXPECT_EQ(spy.count(), 2);
    library.flush();
    EXPECT_FALSE(QFile::exists(appData.path(TempAppData::storePath(Store::podcasts))));
}

TEST(LibraryStores, QueuedSavesWriteOnlyTheNewestAndDestructionFlushes)
{
    TempAppData appData;
    constexpr int saves = 200;
    {
        Library library(musicRoot(appData));
        QList<Track> tracks;
        for (int i = 0; i < 2000; ++i)
            tracks.append(someTrack(i));
        for (int i = 0; i < saves; ++i) {
            tracks[0].title = QStringLiteral("version %1").arg(i);
            library.setTracks(tracks);
        }
        EXPECT_EQ(library.saveCount(Store::library), saves);
    }
    const QList<Track> onDisk = StoreCodec::decodeTracks(appData.read(TempAppData::storePath(Store::library)));
    ASSERT_EQ(onDisk.size(), 2000);
    EXPECT_EQ(onDisk.first().title, QStringLiteral("version %1").arg(saves - 1));

    Library again(musicRoot(appData));
    again.setTracks({});
    again.setTracks({someTrack(1)});
    again.flush();
    EXPECT_EQ(again.saveCount(Store::library), 2);
    EXPECT_GE(again.writeCount(Store::library), 1);
    EXPECT_LE(again.writeCount(Store::library), 2);
}

TEST(LibraryStores, FailedSavesLeaveTheFileAndKeepTheChangeInMemory)
{
    TempAppData appData;
    appData.write(TempAppData::storePath(Store::library), kTrackJson);
    Library library(musicRoot(appData));

    // A NaN that slipped past track building fails the encode, not the file.
    Track broken = library.tracks().first();
    broken.duration = std::nan("");
    EXPECT_THROW(Library::saveTracks({broken}), StoreCodecError);
    library.setTracks({broken});
    library.flush();
    EXPECT_EQ(appData.read(TempAppData::storePath(Store::library)), kTrackJson);
    EXPECT_TRUE(std::isnan(library.tracks().first().duration));
    EXPECT_EQ(library.writeCount(Store::library), 1);

    // The folder cannot be made: a file stands where it should be.
    appData.write(QStringLiteral("blocker"), "x");
    Library::playlistsURLOverride = QUrl::fromLocalFile(appData.path(QStringLiteral("blocker/Zelto/playlists.json")));
    try {
        Library::savePlaylists({});
        ADD_FAILURE() << "saved";
    } catch (const Library::StoreFileError &e) {
        EXPECT_EQ(e.kind(), Library::StoreFileError::Kind::folderNotCreated);
    }
    library.setPlaylists({Playlist{QUuid::createUuid(), QStringLiteral("kept"), {}, 0, 0}});
    library.flush();
    EXPECT_EQ(library.playlists().size(), 1);
    EXPECT_EQ(appData.read(QStringLiteral("blocker")), QByteArray("x"));
}

TEST(LibraryStores, TracksBuiltFromMetadataNeverCarryNonFiniteDurations)
{
    for (double d : {std::nan(""), double(INFINITY), -double(INFINITY), 12.5}) {
        TrackMetadata m;
        m.duration = d;
        const Track t = Track::fromMetadata(m, QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/m/a.flac")), 0);
        EXPECT_EQ(t.duration, std::isfinite(d) ? d : 0.0);
        EXPECT_NO_THROW((void)StoreCodec::encodeTracks({t}));
    }
}
