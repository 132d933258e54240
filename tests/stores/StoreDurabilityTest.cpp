#include "Concurrency.h"
#include "library/Library.h"
#include "playlists/PlaylistExporter.h"
#include "stores/StoreCheck.h"
#include "stores/StoreCodec.h"
#include "stores/StoreFileReader.h"
#include "stores/StoreLoadMarker.h"
#include "support/AudioFixtures.h"
#include "support/SmallFileSystem.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/resource.h>
#include <sys/stat.h>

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
        QSignalSpy unsaved(&library, &Library::notice);
        library.setTracks(someTracks(3000));
        library.updatePlaylist(Playlist{playlist.id, QStringLiteral("Renamed"), {}, 0, 0});
        library.flush();
        library.setTracks(someTracks(3001));
        library.flush();
        QCoreApplication::processEvents();
        const QStringList lines = LogCapture::lines();
        EXPECT_EQ(lines.filter(QStringLiteral("No space left on device")).size(), 3) << lines.join(u'\n').toStdString();
        // The window hears of it once, whichever stores and however many saves failed.
        ASSERT_EQ(unsaved.size(), 1);
        EXPECT_EQ(unsaved.first().at(0).value<Library::NoticeKind>(), Library::NoticeKind::saving);
        EXPECT_EQ(unsaved.first().at(1).toString(), QStringLiteral("Your changes couldn’t be saved: the disk is full."));
    }
    try {
        Library::saveTracks(someTracks(3000));
        ADD_FAILURE() << "a save onto a full disk passed";
    } catch (const Library::StoreFileError &e) {
        EXPECT_EQ(e.kind(), Library::StoreFileError::Kind::writeFailed);
        EXPECT_EQ(e.reason(), QStringLiteral("No space left on device"));
        EXPECT_EQ(e.message(), QStringLiteral("The disk is full. The file “library.json” couldn’t be saved."));
    }
    try {
        PlaylistExporter::write(playlist, someTracks(3000), QUrl::fromLocalFile(m3u), false);
        ADD_FAILURE() << "an export onto a full disk passed";
    } catch (const PlaylistExporter::WriteError &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("No space left on device"));
        EXPECT_EQ(e.message(), QStringLiteral("The disk is full. The file “mix.m3u8” couldn’t be saved."));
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
    EXPECT_EQ(appData.read(relative), nestedArrays(1 << 20));
    EXPECT_EQ(fileBytes(library.movedAsidePath(Store::library)), nestedArrays(1 << 20));
    EXPECT_EQ(QDir(appData.path(QStringLiteral("Halvorine"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

namespace {

// A read that stopped: the marker it placed stays behind, as a kill leaves it.
void stopRead(const QString &store)
{
    const QString marker = StoreLoadMarker::markerPath(store);
    QByteArray left;
    {
        const StoreLoadMarker reading(store);
        left = fileBytes(marker);
    }
    ASSERT_FALSE(left.isEmpty());
    ASSERT_TRUE(test::writeFileBytes(marker, left));
}

// A stand-in for the store checker: a script that does what `body` says.
QString checkerScript(const TempAppData &appData, const QString &name, const QByteArray &body)
{
    const QString path = appData.path(QStringLiteral("checkers/") + name);
    EXPECT_TRUE(test::writeFileBytes(path, "#!/bin/sh\n" + body + '\n'));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct CheckerSettings
{
    CheckerSettings(std::optional<QString> program, std::chrono::milliseconds timeout)
        : m_program(std::exchange(StoreCheck::programOverride, std::move(program))),
          m_timeout(std::exchange(StoreCheck::timeout, timeout))
    {
    }
    ~CheckerSettings()
    {
        StoreCheck::programOverride = m_program;
        StoreCheck::timeout = m_timeout;
    }
    std::optional<QString> m_program;
    std::chrono::milliseconds m_timeout;
};

} // namespace

// Starts that stopped while reading (kills, logouts, a slow machine forced
// to quit) never cost a sound library: one, two or three in a row, after an
// empty or unreadable marker a full disk left, the file is read. After three
// in a row it is checked apart from the start first, and a file that
// decodes there is read too. A finished read leaves no marker.
TEST(StoreDurability, aStoreThatDecodesIsKeptWhateverEarlierStartsDid)
{
    const CheckerSettings checker(QStringLiteral(ZELTO_STORE_CHECK), std::chrono::milliseconds(60000));
    struct Case
    {
        const char *name;
        QByteArray markerBefore;  // what an earlier run left before the stopped reads ("-": nothing)
        int stoppedReads;
        bool checkerPresent;
    };
    const Case cases[] = {
        {"one stopped start", "-", 1, true},
        {"two stopped starts in a row", "-", 2, true},
        {"an empty marker, then one stopped start", "", 1, true},
        {"a garbage marker, then two stopped starts", "\x01\xff garbage", 2, true},
        {"three stopped starts: checked, decodes", "-", 3, true},
        {"five stopped starts: checked, decodes", "", 5, true},
        {"three stopped starts, no checker to be had", "-", 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempAppData appData;
        const QString relative = TempAppData::storePath(Store::library);
        const QString path = appData.path(relative);
        const QByteArray content = StoreCodec::encodeTracks(someTracks(2));
        appData.write(relative, content);
        if (c.markerBefore != "-") {
            ASSERT_TRUE(test::writeFileBytes(StoreLoadMarker::markerPath(path), c.markerBefore));
        }
        for (int i = 0; i < c.stoppedReads; ++i)
            stopRead(path);
        const CheckerSettings missing(c.checkerPresent ? StoreCheck::programOverride
                                                       : std::optional<QString>(appData.path(QStringLiteral("none"))),
                                      StoreCheck::timeout);
        {
            // Read on a pool thread, as the application reads its stores.
            Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))),
                            QtConcurrent::run(userInitiatedPool(), &Library::readStores).result());
            EXPECT_FALSE(library.storeFailedToLoad(Store::library));
            EXPECT_EQ(library.tracks().size(), 2);
        }
        EXPECT_EQ(fileBytes(path), content);
        EXPECT_EQ(hiddenEntries(appData.path(QStringLiteral("Halvorine"))), QStringList());
        EXPECT_EQ(QDir(appData.path(QStringLiteral("Halvorine"))).entryList({QStringLiteral("*.unreadable-*")}),
                  QStringList());
    }
}

// Only a file that kept stopping starts and whose check fails too (the
// checker crashes, or runs past its time) is set aside, so a file that
// crashes the reader cannot crash every start; the window can say where it
// went. A file that changed between stopped reads starts the count again.
TEST(StoreDurability, aFileThatKeepsStoppingStartsIsSetAsideOnlyWhenItsCheckFails)
{
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    const QString path = appData.path(relative);
    const QUrl root = QUrl::fromLocalFile(appData.path(QStringLiteral("Music")));
    const QString crashes = checkerScript(appData, QStringLiteral("crashes"), "kill -SEGV $$");
    const QString hangs = checkerScript(appData, QStringLiteral("hangs"), "exec sleep 30");
    const QString refuses = checkerScript(appData, QStringLiteral("refuses"), "echo cannot; exit 1");

    // Changed between the stopped reads: no check, whatever the checker would say.
    {
        const CheckerSettings checker(crashes, std::chrono::milliseconds(60000));
        appData.write(relative, StoreCodec::encodeTracks(someTracks(2)));
        stopRead(path);
        stopRead(path);
        appData.write(relative, StoreCodec::encodeTracks(someTracks(2)) + ' ');
        stopRead(path);
        Library library(root);
        EXPECT_EQ(library.tracks().size(), 2);
    }

    for (const QString &checkerProgram : {crashes, hangs, refuses}) {
        SCOPED_TRACE(checkerProgram.toStdString());
        const CheckerSettings checker(checkerProgram, std::chrono::milliseconds(300));
        const QByteArray content = StoreCodec::encodeTracks(someTracks(2));
        appData.write(relative, content);
        for (int i = 0; i < StoreLoadMarker::kStopsBeforeCheck; ++i)
            stopRead(path);
        {
            Library library(root);
            EXPECT_TRUE(library.tracks().isEmpty());
            EXPECT_TRUE(library.storeFailedToLoad(Store::library));
            const QString kept = library.movedAsidePath(Store::library);
            EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QStringLiteral("library.json.unreadable-")));
            EXPECT_EQ(fileBytes(kept), content);
            QFile::remove(kept);
        }
        EXPECT_EQ(QDir(appData.path(QStringLiteral("Halvorine"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("library.json")});
        EXPECT_EQ(fileBytes(path), content);
    }
}

// A full disk (a real tmpfs) while a start reads: no marker can be written,
// and none cut short is left to count against the library. After the space
// is freed, one stopped start still leaves the library to be read whole.
TEST(StoreDurability, aStartOnAFullDiskThenAStoppedStartKeepsTheLibrary)
{
    TempAppData appData;
    SmallFileSystem disk(512 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
    const QString path = disk.path(QStringLiteral("Halvorine/library.json"));
    Library::libraryURLOverride = QUrl::fromLocalFile(path);
    const QByteArray content = StoreCodec::encodeTracks(someTracks(50));
    ASSERT_TRUE(test::writeFileBytes(path, content));
    const QUrl root = QUrl::fromLocalFile(disk.path(QStringLiteral("Music")));

    disk.fill();
    {
        Library library(root);
        EXPECT_EQ(library.tracks().size(), 50);
    }
    EXPECT_EQ(hiddenEntries(disk.path(QStringLiteral("Halvorine"))), QStringList());
    // What a version that wrote its markers in place left on a full disk.
    QFile::remove(disk.path(QStringLiteral("filler")));
    ASSERT_TRUE(test::writeFileBytes(StoreLoadMarker::markerPath(path), {}));

    stopRead(path);
    {
        Library library(root);
        EXPECT_FALSE(library.storeFailedToLoad(Store::library));
        EXPECT_EQ(library.tracks().size(), 50);
    }
    EXPECT_EQ(fileBytes(path), content);
    EXPECT_EQ(hiddenEntries(disk.path(QStringLiteral("Halvorine"))), QStringList());
}

// A string past the bound (16 MiB) is refused as soon as the bound is
// passed, without gathering it: a 256 MiB one costs little memory. And a
// text that long is never written, so every store written reads back.
TEST(StoreDurability, aStringPastTheBoundIsRefusedAtOnceAndNeverWritten)
{
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    {
        QDir().mkpath(QFileInfo(appData.path(relative)).path());
        QFile file(appData.path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"([{"id":"A0A0A0A0-0000-0000-0000-000000000000","url":"file:\/\/\/a.flac","title":")");
        const QByteArray block(1 << 20, 'a');
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(file.write(block), block.size());
        file.write(R"(","artist":"","albumArtist":"","album":"","genre":"","duration":1,"format":"flac","dateAdded":0}])");
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    {
        LogCapture log;
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
        EXPECT_TRUE(library.storeFailedToLoad(Store::library));
        EXPECT_FALSE(library.movedAsidePath(Store::library).isEmpty());
        EXPECT_EQ(LogCapture::lines().filter(QStringLiteral("longer than 16 MiB")).size(), 1)
            << LogCapture::lines().join(u'\n').toStdString();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB; gathered whole it took over 512 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 96 * 1024);

    // Written: cut to what a store may hold, and read back.
    QList<Track> tracks = someTracks(2);
    tracks[0].title = QString(20 << 20, u'é');
    tracks[1].title = QString(3 << 20, u'\x01');  // six bytes each as written
    appData.write(relative, StoreCodec::encodeTracks(tracks));
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    ASSERT_FALSE(library.storeFailedToLoad(Store::library));
    ASSERT_EQ(library.tracks().size(), 2);
    EXPECT_TRUE(tracks[0].title.startsWith(library.tracks()[0].title));
    EXPECT_GT(library.tracks()[0].title.size(), 2 << 20);
    EXPECT_TRUE(tracks[1].title.startsWith(library.tracks()[1].title));
    EXPECT_LT(library.tracks()[1].title.size(), tracks[1].title.size());
}

// A damaged store is refused at its first fault, not after reading it
// whole: a large file (sparse here) must not cost its size in memory, and
// keeping a copy of it aside costs a buffer.
TEST(StoreDurability, aLargeDamagedStoreIsRefusedWithoutReadingItWhole)
{
    TempAppData appData;
    const QString relative = TempAppData::storePath(Store::library);
    appData.write(relative, R"([{"id":"A0A0A0A0-0000-0000-0000-000000000000","url":})");
    QFile file(appData.path(relative));
    ASSERT_TRUE(file.resize(qint64(96) << 20));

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
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 40 * 1024);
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

// What is not a regular file of bounded size is never opened (a FIFO would
// hang the start, a link to /dev/zero would read for ever), never saved over,
// and said in words; the library file and the removed tracks alike.
TEST(StoreDurability, aStoreThatIsNoRegularFileOrTooLargeIsLeftAloneAndSaid)
{
    struct Case
    {
        const char *name;
        // Makes the thing at `path`, for a store whose files may hold `bound` bytes.
        std::function<void(const QString &path, qint64 bound)> make;
        const char *words;
    };
    const Case cases[] = {
        {"a FIFO", [](const QString &path, qint64) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "isn’t a regular file"},
        {"a link to /dev/zero", [](const QString &path, qint64) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         "isn’t a regular file"},
        {"a folder", [](const QString &path, qint64) { ASSERT_TRUE(QDir().mkpath(path)); }, "isn’t a regular file"},
        {"a file past the bound",
         [](const QString &path, qint64 bound) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_EQ(file.write("["), 1);
             ASSERT_TRUE(file.resize(bound + 1));
         },
         "is larger than Zelto reads"},
    };
    for (const Case &c : cases) {
        for (const bool removedTracks : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (removedTracks ? " as removed-tracks.json" : " as library.json"));
            TempAppData appData;
            ASSERT_TRUE(QDir().mkpath(appData.path(QStringLiteral("Halvorine"))));
            const QString path = removedTracks ? RemovedTracks::path()
                                               : appData.path(TempAppData::storePath(Store::library));
            c.make(path, removedTracks ? RemovedTracks::maxFileBytes : kMaxStoreFileBytes);
            struct stat before {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);

            Library::StoreContents stores = Library::readStores();
            const QString words = removedTracks ? stores.removedTracksLeftAloneWords
                                                : stores.leftAloneWords[size_t(Store::library)];
            EXPECT_TRUE(words.contains(QStringLiteral("“%1” %2").arg(QFileInfo(path).fileName(),
                                                                        QString::fromUtf8(c.words))))
                << words.toStdString();
            EXPECT_EQ(stores.failedToLoad[size_t(Store::library)], !removedTracks);
            EXPECT_TRUE(stores.tracks.isEmpty());
            EXPECT_TRUE(stores.removedTracks.isEmpty());
            {
                Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))), std::move(stores));
                EXPECT_EQ(library.tracksSavesDropped(), !removedTracks);
                library.setTracks(someTracks(2));
                library.keepRemovedTracks(someTracks(3));
                library.flush();
            }
            struct stat after {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(QDir(appData.path(QStringLiteral("Halvorine")))
                          .entryList({QStringLiteral("*.unreadable-*")}, QDir::AllEntries | QDir::Hidden),
                      QStringList());
        }
    }
}

// A damaged list of removed tracks is kept aside as the stores are, not
// overwritten by the next save.
TEST(StoreDurability, aDamagedRemovedTracksFileIsCopiedAsideBeforeItIsSavedOver)
{
    TempAppData appData;
    ASSERT_TRUE(QDir().mkpath(appData.path(QStringLiteral("Halvorine"))));
    const QByteArray damaged = StoreCodec::encodeTracks(someTracks(1000)).chopped(40);
    QFile file(RemovedTracks::path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(damaged), damaged.size());
    file.close();

    QString kept;
    const QList<Track> one = someTracks(1);
    {
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
        EXPECT_FALSE(library.storeFailedToLoad(Store::library));
        EXPECT_TRUE(library.removedTracks().isEmpty());
        kept = library.removedTracksKeptAs();
        EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QStringLiteral("removed-tracks.json.unreadable-")));
        EXPECT_EQ(fileBytes(kept), damaged);
        library.keepRemovedTracks(one);
        library.flush();
    }
    EXPECT_EQ(StoreCodec::decodeTracks(fileBytes(RemovedTracks::path())), one);
    EXPECT_EQ(fileBytes(kept), damaged);
    // The next start reads the list saved since, and keeps the copy.
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    EXPECT_EQ(library.removedTracks().size(), 1);
    EXPECT_TRUE(library.removedTracksKeptAs().isEmpty());
    EXPECT_EQ(fileBytes(kept), damaged);
}
