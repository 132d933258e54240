/*
 * Exercises the application shell through its public calls: onboarding, reading the stores ahead
 * on a pool thread, typed settings with their defaults and refusals, folders and files typed into
 * panels, number, duration and colour helpers, and the per-window state machine of sidebar
 * selection and detail column. Tests that touch stored state build fresh temporary settings or app
 * data, seed them through the real stores or the raw settings file, act through the class under
 * test, then check both its answers and what it left on disk. Some tests hold every user-initiated
 * pool thread with semaphore-guarded tasks, so background work can be ordered against this
 * thread's event loop. WindowStateTest onboards a library in SetUp and swaps in a recording disc
 * ejector that TearDown puts back. The last tests cover library notices, the file manager call and
 * the update check against a local HTTP server.
 */
#include "shell/AppCoordinator.h"
#include "shell/AppSettings.h"
#include "shell/Contrast.h"
#include "shell/FolderChoice.h"
#include "rip/CDRipController.h"
#include "rip/DiscEject.h"
#include "shell/Formatters.h"
#include "shell/ShellTestSupport.h"
#include "shell/Updater.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "Concurrency.h"
#include "library/Library.h"
#include "library/LibraryWatch.h"

#include "support/AudioFixtures.h"
#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelto;
using namespace zelto::test;

namespace {

// Runs one pass of queued events, so queued calls such as those that follow a fake disc being
// inserted or removed are delivered before the next check.
void settle()
{
    QCoreApplication::processEvents();
}

// Opens the raw settings store under the organization and application names the tests inspect, so
// a test can seed values behind AppSettings and see exactly which keys were written.
QSettings stored()
{
    return QSettings(QStringLiteral("Zelto"), QStringLiteral("Halvorine"));
}

} // namespace

TEST(AppCoordinator, FirstStartOnboardingAndStoredStates)
{
    // TempSettings and TempAppData give this test its own stored keys and data folders, so nothing
    // from another test or a real run leaks in.
    TempSettings settings;
    TempAppData appData;
    AppSettings appSettings;
    {
        // With nothing stored, the coordinator is not onboarded and has neither a library nor a
        // stored root.
        AppCoordinator fresh(&appSettings);
        EXPECT_FALSE(fresh.isOnboarded());
        EXPECT_EQ(fresh.library(), nullptr);
        EXPECT_EQ(AppCoordinator::libraryRootURL(), std::nullopt);
    }

    // Onboarded, but no root stored: onboarding again, no library.
    stored().setValue(QStringLiteral("isOnboarded"), true);
    {
        // The onboarded flag alone does not open a library: with no root path stored, the
        // coordinator reports onboarded yet leaves library null.
        AppCoordinator coordinator(&appSettings);
        EXPECT_TRUE(coordinator.isOnboarded());
        EXPECT_EQ(coordinator.library(), nullptr);
    }

    // Completing stores the three keys, creates missing parents, opens the library.
    const QString root = appData.path(QStringLiteral("deep/er/Music Library"));
    {
        AppCoordinator coordinator(&appSettings);
        QSignalSpy libraryChanges(&coordinator, &AppCoordinator::libraryChanged);
        // The second argument is the copy-imported-files choice, seen below as the stored
        // copyImportedFiles value.
        coordinator.completeOnboarding(QUrl::fromLocalFile(root), true);
        EXPECT_TRUE(QFileInfo(root).isDir());
        ASSERT_NE(coordinator.library(), nullptr);
        EXPECT_EQ(coordinator.library()->rootURL(), QUrl::fromLocalFile(root));
        // Opening the library announces it exactly once.
        EXPECT_EQ(libraryChanges.size(), 1);
        EXPECT_EQ(stored().value(QStringLiteral("libraryRootPath")).toString(), root);
        EXPECT_TRUE(stored().value(QStringLiteral("copyImportedFiles")).toBool());
        EXPECT_TRUE(stored().value(QStringLiteral("isOnboarded")).toBool());
    }
    // The next start opens it at once.
    AppCoordinator next(&appSettings);
    // A new coordinator reading the same settings opens the stored root while it is being
    // constructed, so library is set before any other call.
    ASSERT_NE(next.library(), nullptr);
    EXPECT_EQ(next.library()->rootURL(), QUrl::fromLocalFile(root));
}

// At start the stores are read on a pool thread while this thread goes on
// serving its events (the QML engine's loader waits on it meanwhile); the
// library made from them is the one a plain start opens, a store that could
// not be read included.
TEST(AppCoordinator, StoresReadAheadServeEventsMeanwhileAndOpenTheSameLibrary)
{
    TempSettings settings;
    TempAppData appData;
    AppSettings appSettings;
    // Before onboarding there is no root to read from, so the ahead read gives nullopt rather than
    // empty contents.
    EXPECT_EQ(AppCoordinator::readStoresAhead(), std::nullopt) << "not onboarded: no library to read";

    const QString root = appData.path(QStringLiteral("Music"));
    QList<Track> tracks;
    // Three tracks with distinct titles, so the order and content of what the ahead read returns
    // can be compared entry by entry.
    for (int i = 0; i < 3; ++i) {
        Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(root + QStringLiteral("/%1.flac").arg(i));
        track.title = QStringLiteral("Track %1").arg(i);
        tracks.append(track);
    }
    {
        AppCoordinator coordinator(&appSettings);
        coordinator.completeOnboarding(QUrl::fromLocalFile(root), false);
        coordinator.library()->setTracks(tracks);
        // Flushed so the tracks are on disk before this coordinator goes and the ahead read looks
        // for them.
        coordinator.library()->flush();
    }
    {
        // Truncated JSON in the playlists store: the ahead read must get past a store it cannot
        // parse and report the failure for that store alone.
        QFile damaged(Library::storeURL(Library::Store::playlists).toLocalFile());
        QDir().mkpath(QFileInfo(damaged).absolutePath());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("[{\"id\": ");
    }

    // The read queues behind tasks that only an event of this thread lets go.
    QThreadPool *pool = userInitiatedPool();
    // Each pooled task waits on this semaphore for up to ten seconds, so every user-initiated
    // thread is busy and the read queues behind them.
    QSemaphore release;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&release] { (void)release.tryAcquire(1, 10000); });
    bool served = false;
    // The release is queued on this thread, so it can only run if readStoresAhead keeps serving
    // events while it waits; served being true afterwards proves it did.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] {
            served = true;
            // One permit per blocking task frees every pool thread at once.
            release.release(pool->maxThreadCount());
        },
        Qt::QueuedConnection);
    // Recorded so the test can confirm the ahead read leaves the compute pool's thread limit as it
    // found it.
    const int decoders = computePool()->maxThreadCount();
    std::optional<Library::StoreContents> stores = AppCoordinator::readStoresAhead();
    EXPECT_TRUE(served);
    EXPECT_EQ(computePool()->maxThreadCount(), decoders);
    ASSERT_TRUE(stores.has_value());

    // The coordinator built from the contents read ahead must open what a plain start would: the
    // same root, the same tracks in the same order.
    AppCoordinator ahead(&appSettings, std::move(stores));
    ASSERT_NE(ahead.library(), nullptr);
    EXPECT_EQ(ahead.library()->rootURL(), QUrl::fromLocalFile(root));
    const QList<Track> read = ahead.library()->tracks();
    ASSERT_EQ(read.size(), tracks.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].id, tracks[i].id);
        EXPECT_EQ(read[i].title, tracks[i].title);
    }
    // The damaged playlists store is flagged as failed and kept aside at movedAsidePath, while a
    // store file still exists at the normal path.
    EXPECT_TRUE(ahead.library()->storeFailedToLoad(Library::Store::playlists));
    EXPECT_TRUE(QFileInfo::exists(ahead.library()->movedAsidePath(Library::Store::playlists)));
    EXPECT_TRUE(QFileInfo::exists(Library::storeURL(Library::Store::playlists).toLocalFile()));
}

TEST(AppCoordinator, AFolderThatCannotBeCreatedStillOpensAnEmptyLibrary)
{
    TempSettings settings;
    TempAppData appData;
    // A plain file named file stands where the root's parent should be, so making file/Music
    // cannot succeed.
    appData.write(QStringLiteral("file"), "not a folder");
    AppSettings appSettings;
    AppCoordinator coordinator(&appSettings);
    const QString root = appData.path(QStringLiteral("file/Music"));
    coordinator.completeOnboarding(QUrl::fromLocalFile(root), false);
    // Onboarding still completes: the root is stored and an empty library opens although the
    // folder was never made.
    EXPECT_FALSE(QFileInfo(root).exists());
    ASSERT_NE(coordinator.library(), nullptr);
    EXPECT_TRUE(coordinator.library()->tracks().isEmpty());
    EXPECT_TRUE(coordinator.isOnboarded());
    EXPECT_EQ(AppCoordinator::libraryRootURL(), QUrl::fromLocalFile(root));
}

TEST(AppCoordinator, OnboardingTextBecomesAnAbsoluteFolder)
{
    const QString home = QDir::homePath();
    struct Case
    {
        const char *text;
        std::optional<QString> expected;
    };
    // Worked cases: a leading tilde expands to home; text without a leading slash is taken
    // relative to home, so "  /srv/with spaces " keeps its spaces and lands under home;
    // "/srv/a/../b/" is cleaned to /srv/b; text that is empty or only whitespace gives no folder.
    const Case cases[] = {
        {"/srv/music", QStringLiteral("/srv/music")},
        {"~/Music/Halvorine", home + QStringLiteral("/Music/Halvorine")},
        {"~", home},
        {"Music/Halvorine", home + QStringLiteral("/Music/Halvorine")},
        {"  /srv/with spaces ", QStringLiteral("  /srv/with spaces ").prepend(home + QLatin1Char('/'))},
        {"/srv/a/../b/", QStringLiteral("/srv/b")},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\t\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = AppCoordinator::libraryRootFromText(QString::fromUtf8(c.text));
        // Compares local paths rather than URLs, so a nullopt result matches only an expected
        // nullopt.
        EXPECT_EQ(url ? std::optional(url->toLocalFile()) : std::nullopt, c.expected);
        // canGetStarted must agree with whether libraryRootFromText yields a folder for the same
        // text.
        EXPECT_EQ(AppCoordinator::canGetStarted(QString::fromUtf8(c.text)), c.expected.has_value());
    }
    EXPECT_EQ(AppCoordinator::defaultLibraryPath(), home + QStringLiteral("/Music/Halvorine"));
}

TEST(AppSettings, DefaultsInvalidValuesAndChangesSeenByEveryReader)
{
    TempSettings settings;
    AppSettings first;
    AppSettings second;
    EXPECT_FALSE(first.copyImportedFiles());
    EXPECT_EQ(first.defaultOutputFormat(), QStringLiteral("keepSource"));
    EXPECT_EQ(first.defaultBitrate(), 320);
    EXPECT_EQ(first.ripStrategy(), QStringLiteral("iokit"));
    EXPECT_EQ(first.defaultFolderStructure(), QStringLiteral("artistAlbumTrack"));
    EXPECT_TRUE(first.defaultSyncPlaylists());
    EXPECT_TRUE(first.defaultSyncPodcasts());
    EXPECT_FALSE(first.isOnboarded());
    // Reading defaults must not write them: the store stays empty after every getter above.
    EXPECT_TRUE(stored().allKeys().isEmpty()) << "reading writes nothing";

    struct Case
    {
        const char *key;
        QVariant value;
        std::function<QVariant()> read;
        QVariant expected;
    };
    // Each case seeds one raw key and reads it back through first. Values are matched
    // case-sensitively against fixed choices, so MP3, AIFF and songs fall back to defaults while
    // aac and aiff are kept; a bitrate of 999 or a non-number reads as 320; a non-boolean podcasts
    // value reads as true.
    const Case cases[] = {
        {"defaultOutputFormat", QStringLiteral("MP3"), [&] { return QVariant(first.defaultOutputFormat()); },
         QStringLiteral("keepSource")},
        {"defaultOutputFormat", QStringLiteral("aac"), [&] { return QVariant(first.defaultOutputFormat()); },
         QStringLiteral("aac")},
        {"defaultBitrate", 999, [&] { return QVariant(first.defaultBitrate()); }, 320},
        {"defaultBitrate", QStringLiteral("lots"), [&] { return QVariant(first.defaultBitrate()); }, 320},
        {"defaultBitrate", 192, [&] { return QVariant(first.defaultBitrate()); }, 192},
        {"ripStrategy", QStringLiteral("AIFF"), [&] { return QVariant(first.ripStrategy()); }, QStringLiteral("iokit")},
        {"ripStrategy", QStringLiteral("aiff"), [&] { return QVariant(first.ripStrategy()); }, QStringLiteral("aiff")},
        {"defaultFolderStructure", QStringLiteral("tree"), [&] { return QVariant(first.defaultFolderStructure()); },
         QStringLiteral("artistAlbumTrack")},
        {"defaultSyncPodcasts", QStringLiteral("maybe"), [&] { return QVariant(first.defaultSyncPodcasts()); }, true},
        {"defaultSyncPodcasts", false, [&] { return QVariant(first.defaultSyncPodcasts()); }, false},
        {"musicViewMode", QStringLiteral("songs"), [&] { return QVariant(first.musicViewMode()); },
         QStringLiteral("Albums")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        // first was built before any of these writes, yet it returns the new values, so each
        // getter reflects the store as it is at the moment of the call.
        stored().setValue(QString::fromUtf8(c.key), c.value);
        EXPECT_EQ(c.read(), c.expected);
    }

    // A change through one object is seen and announced by the other reader
    // bound to the same key; values outside the choices are refused.
    stored().clear();
    QSignalSpy formatChanges(&first, &AppSettings::defaultOutputFormatChanged);
    // Three calls and one signal: the repeated mp3 is no change, and ogg is refused.
    first.setDefaultOutputFormat(QStringLiteral("mp3"));
    first.setDefaultOutputFormat(QStringLiteral("mp3"));
    first.setDefaultOutputFormat(QStringLiteral("ogg"));
    // 100 is not an allowed bitrate, so nothing is written and the key stays absent.
    first.setDefaultBitrate(100);
    EXPECT_EQ(formatChanges.size(), 1);
    // second, a separate AppSettings, sees first's change without being told.
    EXPECT_EQ(second.defaultOutputFormat(), QStringLiteral("mp3"));
    EXPECT_EQ(stored().value(QStringLiteral("defaultOutputFormat")).toString(), QStringLiteral("mp3"));
    EXPECT_FALSE(stored().contains(QStringLiteral("defaultBitrate")));
    // Going back to keepSource leaves the bitrate key unset, so it still reads as 320.
    first.setDefaultOutputFormat(QStringLiteral("keepSource"));
    EXPECT_EQ(first.defaultBitrate(), 320) << "going back to Keep Original leaves the bitrate";
}

TEST(AppSettings, TheMusicModeIsKeptAsItsSegmentTextForTheNextStart)
{
    TempSettings settings;
    {
        AppSettings first;
        EXPECT_EQ(first.musicViewMode(), QStringLiteral("Albums"));
        QSignalSpy changes(&first, &AppSettings::musicViewModeChanged);
        first.setMusicViewMode(QStringLiteral("Songs"));
        first.setMusicViewMode(QStringLiteral("Grid")); // refused
        // Only Songs counted; the mode is stored as its segment text, capital included.
        EXPECT_EQ(changes.size(), 1);
        // sync writes to disk before the object goes, so the fresh AppSettings below reads the
        // file rather than this object's memory.
        first.sync();
    }
    EXPECT_EQ(AppSettings().musicViewMode(), QStringLiteral("Songs"));
    EXPECT_EQ(stored().value(QStringLiteral("musicViewMode")), QVariant(QStringLiteral("Songs")));
}

TEST(AppSettings, ColumnWidthsArePlainNumbersAndUnreadableOnesReadAsNeverStored)
{
    TempSettings settings;
    {
        AppSettings first;
        // Widths are rounded to whole numbers when stored: 190.4 becomes 190 and 636.6 becomes
        // 637.
        first.setColumnWidths(QStringLiteral("devices"), {190.4, 270, 636.6});
        first.setColumnWidths(QStringLiteral("music"), {210, qQNaN(), 290}); // refused
        first.sync();
    }
    // The next start reads them through a settings object of its own.
    EXPECT_EQ(AppSettings().columnWidths(QStringLiteral("devices")), (QList<qreal>{190, 270, 637}));
    // The list with NaN was refused whole, so music has no stored widths and reads back empty.
    EXPECT_TRUE(AppSettings().columnWidths(QStringLiteral("music")).isEmpty());
    // Kept as a list of decimal strings that can be read back as text.
    EXPECT_EQ(stored().value(QStringLiteral("columnWidths/devices")).toStringList(),
              (QStringList{QStringLiteral("190"), QStringLiteral("270"), QStringLiteral("637")}));

    // A non-numeric entry, an infinity and raw bytes each make the whole list read as never
    // stored, never as a partial list.
    const QVariant unreadable[] = {QStringList{QStringLiteral("190"), QStringLiteral("wide")},
                                   QStringList{QStringLiteral("inf")}, QByteArray("\x01\x02")};
    for (const QVariant &value : unreadable) {
        SCOPED_TRACE(value.toString().toStdString());
        stored().setValue(QStringLiteral("columnWidths/devices"), value);
        EXPECT_TRUE(AppSettings().columnWidths(QStringLiteral("devices")).isEmpty());
    }
}

// Each start sets the music mode it read, and a window that is left sets its
// place: set again as they are stored, they leave the file alone (each write
// rewrites it); a value that differs is still written.
TEST(AppSettings, AValueSetAsItIsStoredLeavesTheFileAlone)
{
    TempSettings settings;
    {
        // Stores one value of each kind a start writes again: a mode, column widths and a window
        // layout rectangle.
        AppSettings first;
        first.setMusicViewMode(QStringLiteral("Albums"));
        first.setColumnWidths(QStringLiteral("music"), {210, 400, 290});
        first.setWindowLayout(QStringLiteral("geometry"), QRectF(10, 20, 1100, 700));
        first.sync();
    }
    const QString path = stored().fileName();
    // Backdated by a day so any rewrite shows as a changed modification time; comparing whole
    // seconds keeps sub-second precision out of the check.
    const QDateTime old = QDateTime::currentDateTime().addDays(-1);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    {
        AppSettings next;
        // The same three values set again must leave the file untouched, which the unchanged time
        // confirms.
        next.setMusicViewMode(QStringLiteral("Albums"));
        next.setColumnWidths(QStringLiteral("music"), {210, 400, 290});
        next.setWindowLayout(QStringLiteral("geometry"), QRectF(10, 20, 1100, 700));
        next.sync();
    }
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    {
        AppSettings next;
        // One width differs by one, so this write goes through and the time moves.
        next.setColumnWidths(QStringLiteral("music"), {210, 401, 290});
        next.sync();
    }
    EXPECT_EQ(AppSettings().columnWidths(QStringLiteral("music")), (QList<qreal>{210, 401, 290}));
    EXPECT_NE(QFileInfo(path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
}

// What a folder panel takes from a typed path, and the folders it makes.
TEST(FolderChoice, TypedPathsAndNewFolders)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    // Music/Old Albums gives a nested folder to reach by relative text; notes.txt below gives a
    // plain file for the not-a-folder case.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Music/Old Albums")));
    QFile file(root + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The folder the panel shows; relative typed text resolves against it.
    const QUrl shown = QUrl::fromLocalFile(root + QStringLiteral("/Music"));

    // Worked: Old Albums resolves under shown, and ".." goes up to root; surrounding spaces and a
    // trailing newline are trimmed first; a file URL and "~" are accepted; an https address is
    // reported as a folder that does not exist.
    const struct
    {
        QString typed;
        QString folder;   // empty: refused with `error`
        QString error;
    } cases[] = {
        {root + QStringLiteral("/Music/Old Albums"), root + QStringLiteral("/Music/Old Albums"), {}},
        {QStringLiteral("  ") + root + QStringLiteral("/Music/\n"), root + QStringLiteral("/Music"), {}},
        {QStringLiteral("Old Albums"), root + QStringLiteral("/Music/Old Albums"), {}},
        {QStringLiteral(".."), root, {}},
        {QUrl::fromLocalFile(root).toString(), root, {}},
        {QStringLiteral("~"), QDir::homePath(), {}},
        {root + QStringLiteral("/missing"), {}, QStringLiteral("There’s no folder “%1/missing”.").arg(root)},
        {root + QStringLiteral("/notes.txt"), {}, QStringLiteral("“%1/notes.txt” isn’t a folder.").arg(root)},
        {QStringLiteral(" "), {}, QStringLiteral("Type the path of a folder.")},
        {QStringLiteral("https://example.com/music"), {}, QStringLiteral("There’s no folder “https://example.com/music”.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QVariantMap result = FolderChoice::typedFolder(c.typed, shown);
        // A refused case has no folder, which reads as an empty local path, matching the empty
        // expected folder.
        EXPECT_EQ(result.value(QStringLiteral("folder")).toUrl().toLocalFile(), c.folder);
        EXPECT_EQ(result.value(QStringLiteral("error")).toString(), c.error);
    }

    // A new folder is one plain name inside the folder shown.
    const QVariantMap made = FolderChoice::createFolder(shown, QStringLiteral(" New Music\t"));
    // The name is trimmed of its leading space and trailing tab before the folder is made inside
    // shown.
    EXPECT_EQ(made.value(QStringLiteral("path")).toString(), root + QStringLiteral("/Music/New Music"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/Music/New Music")).isDir());
    // Refused: New Music now exists, and the other two names would leave the shown folder; each
    // gives an empty path and an error.
    for (const QString &name : {QStringLiteral("New Music"), QStringLiteral("../Out"), QStringLiteral("..")}) {
        SCOPED_TRACE(name.toStdString());
        const QVariantMap refused = FolderChoice::createFolder(shown, name);
        EXPECT_TRUE(refused.value(QStringLiteral("path")).toString().isEmpty());
        EXPECT_FALSE(refused.value(QStringLiteral("error")).toString().isEmpty());
    }
    // The refused ../Out made nothing beside Music.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Out")));

    // A panel opens at the nearest folder that exists.
    EXPECT_EQ(FolderChoice::nearestFolder(root + QStringLiteral("/Music/Halvorine/Not Yet")).toLocalFile(),
              root + QStringLiteral("/Music"));
    // nearestFolder walks up from a missing path to the first folder that exists, here Music; an
    // empty path gives home.
    EXPECT_EQ(FolderChoice::nearestFolder(QString()).toLocalFile(), QDir::homePath());
}

// A file named in a file panel: one plain name in the folder shown, with its
// ending, given as a local file's address.
TEST(FolderChoice, FileNames)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    // A folder named like a playlist file, so a typed name that gains the ending collides with it.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Road Trip.m3u8")));
    const QUrl shown = QUrl::fromLocalFile(root);
    // Worked: Summer Mix gains .m3u8; an ending typed in another case is kept as typed, so .M3U8
    // is not doubled; "#", "%20", "&" and ":" stay literal in the path; an empty name and one that
    // leaves the folder are refused; Road Trip would become the folder above and is refused.
    const struct
    {
        QString name;
        QString file;   // empty: refused with `error`
        QString error;
    } cases[] = {
        {QStringLiteral("Summer Mix"), root + QStringLiteral("/Summer Mix.m3u8"), {}},
        {QStringLiteral(" Mix #1 %20.M3U8\t"), root + QStringLiteral("/Mix #1 %20.M3U8"), {}},
        {QStringLiteral("Rock & Roll: 1970s.m3u8"), root + QStringLiteral("/Rock & Roll: 1970s.m3u8"), {}},
        {QStringLiteral(""), {}, QStringLiteral("Type a name for the file.")},
        {QStringLiteral("../Out"), {}, QStringLiteral("“../Out” can’t be a file name.")},
        {QStringLiteral("Road Trip"), {}, QStringLiteral("“Road Trip.m3u8” is a folder.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QVariantMap result = FolderChoice::fileNamed(shown, c.name, QStringLiteral("m3u8"));
        const QUrl file = result.value(QStringLiteral("file")).toUrl();
        EXPECT_EQ(file.toLocalFile(), c.file);
        // A refused name yields an empty URL, which is not a local file.
        EXPECT_EQ(file.isLocalFile(), !c.file.isEmpty());
        EXPECT_EQ(result.value(QStringLiteral("error")).toString(), c.error);
    }
    // With an empty ending nothing is appended, so cover.png is used as typed.
    EXPECT_EQ(FolderChoice::fileNamed(shown, QStringLiteral("cover.png"), {}).value(QStringLiteral("file")).toUrl(),
              QUrl::fromLocalFile(root + QStringLiteral("/cover.png")));
    // A folder that is not a local file is refused with its own message.
    EXPECT_EQ(FolderChoice::fileNamed(QUrl(QStringLiteral("https://example.com/")), QStringLiteral("x"), {})
                  .value(QStringLiteral("error")).toString(),
              QStringLiteral("Choose a folder first."));
}

// Counts a person reads in sentences ("1,403 of 2,004"), grouped even where
// the locale is C, as under a bare X server.
TEST(Formatters, CountsGroupTheirThousands)
{
    // Saved because QLocale::setDefault changes the default for the whole process; restoring it
    // keeps later tests on their usual locale.
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    // A negative count keeps its sign in front of the grouped digits.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0"}, {999, "999"}, {1403, "1,403"}, {100000, "100,000"}, {-2004, "-2,004"}};
    for (const auto &[count, text] : cases)
        EXPECT_EQ(formatCount(count), QString::fromLatin1(text)) << count;
    QLocale::setDefault(before);
}

// A selection colour is made a fill its text reads on, keeping its hue; one
// that reads already is left alone.
TEST(Contrast, SelectionFillsBecomeReadable)
{
    // Black on white gives the highest ratio, 21, and a colour against itself the lowest, 1.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor("#777777"), QColor("#777777")), 1.0, 0.001);
    const struct
    {
        const char *fill;
        const char *text;
    } cases[] = {
        {"#3daee9", "#fcfcfc"},   // Breeze's dark accent
        {"#308cc6", "#ffffff"},   // Fusion's light one
        {"#ffd54f", "#ffffff"},   // a yellow, far off
        {"#1d4f91", "#ffffff"},   // reads already
        {"#3daee9", "#101010"},   // dark text: lighter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fill);
        const QColor fill(QString::fromLatin1(c.fill));
        const QColor text(QString::fromLatin1(c.text));
        // 4.7 is the ratio asked for; every result must reach it against its text.
        const QColor readable = readableFill(fill, text, 4.7);
        EXPECT_GE(contrastRatio(readable, text), 4.7);
        // A fill that already reaches the ratio comes back unchanged; one that does not is moved
        // while its hue stays within 0.02 of the original.
        if (contrastRatio(fill, text) >= 4.7)
            EXPECT_EQ(readable, fill);
        else
            EXPECT_NEAR(readable.hslHueF(), fill.hslHueF(), 0.02);
    }
    // Breeze's dark and light palettes: the dark one keeps its accent and
    // takes its base for the text; the light one's accent darkens.
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        // A palette built by hand from two desktop themes' colours; both share the accent #3daee9
        // with near-white selected text.
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(dark ? "#2a2e32" : "#eff0f1"));
        palette.setColor(QPalette::WindowText, QColor(dark ? "#fcfcfc" : "#232629"));
        palette.setColor(QPalette::Base, QColor(dark ? "#1b1e20" : "#ffffff"));
        palette.setColor(QPalette::Highlight, QColor("#3daee9"));
        palette.setColor(QPalette::HighlightedText, QColor("#fcfcfc"));
        // The palette is changed in place, and both the active and the inactive group are then
        // checked.
        makeSelectionsReadable(palette);
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            const QColor fill = palette.color(group, QPalette::Highlight);
            EXPECT_GE(contrastRatio(fill, palette.color(group, QPalette::HighlightedText)), 4.5);
            // The accent is kept on the dark palette and changed on the light one.
            EXPECT_EQ(fill == QColor("#3daee9"), dark);
        }
    }
}

TEST(Formatters, DurationTable)
{
    struct Case
    {
        double seconds;
        const char *expected;
    };
    // Worked: 59.9 truncates to 0:59 rather than rounding, and 3599.99 to 59:59; 3725 seconds is 1
    // hour, 2 minutes and 5 seconds, giving 1:02:05; hours do not wrap at 24, so 90061 gives
    // 25:01:01.
    const Case cases[] = {
        {0, "0:00"},
        {59.9, "0:59"},
        {75, "1:15"},
        {3599.99, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {90061, "25:01:01"},
        {-75, "-1:-15"},
        {-3725, "-2:-5"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"},
        {1e19, "0:00"},
        {-1e19, "0:00"},
        {9223372036854775807.0, "0:00"},
        {9.2e18, "2555555555555555:33:20"},
    };
    // NaN, the infinities and values outside the 64-bit range give 0:00; the literal
    // 9223372036854775807.0 becomes 2^63 as a double and is out of range too, while 9.2e18 fits:
    // 2555555555555555 hours with 2000 seconds left, shown as 33:20.
    for (const Case &c : cases)
        EXPECT_EQ(formatDuration(c.seconds), QString::fromUtf8(c.expected)) << c.seconds;
}

TEST(Formatters, MnemonicEscapes)
{
    // Each ampersand is doubled so none marks a keyboard mnemonic: three become six.
    EXPECT_EQ(escapeMnemonics(QStringLiteral("Tom & Jerry")), QStringLiteral("Tom && Jerry"));
    EXPECT_EQ(escapeMnemonics(QStringLiteral("&&&")), QStringLiteral("&&&&&&"));
    EXPECT_EQ(escapeMnemonics(QStringLiteral("plain")), QStringLiteral("plain"));
}

// SetUp makes an app and onboards it at a temporary Music folder without copying imports, so
// library() is usable in every test of this fixture; it also swaps the disc ejector for one that
// records each command line and reports success.
class WindowStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = fixture.makeApp();
        app->coordinator()->completeOnboarding(QUrl::fromLocalFile(fixture.appData.path(QStringLiteral("Music"))),
                                               false);
        // setDiscEjector returns the ejector it replaces; keeping it lets TearDown put it back so
        // later tests do not inherit this recorder.
        m_previousEjector = setDiscEjector(DiscEjector(QStringLiteral("eject"), [this](const QString &program,
                                                                                         const QStringList &arguments) {
            ejects.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
            return true;
        }));
    }
    void TearDown() override { setDiscEjector(std::move(m_previousEjector)); }

    // Each window gets its own rip controller, while all windows share the one app and its
    // library.
    std::unique_ptr<WindowState> makeWindow()
    {
        return std::make_unique<WindowState>(app.get(), std::make_unique<CDRipController>());
    }
    // Dereferences the coordinator's library directly, so it is only usable while one is open, as
    // after SetUp's onboarding.
    Library &library() { return *app->coordinator()->library(); }

    ShellFixture fixture;
    std::unique_ptr<ZeltoApp> app;
    // Each ejector call as the program and its arguments joined by spaces, in call order.
    QStringList ejects;

private:
    // The ejector active before SetUp, restored in TearDown.
    DiscEjector m_previousEjector;
};

TEST_F(WindowStateTest, SelectionChangesClearTheDetailAndDriveTheDeviceController)
{
    DeviceProfile player;
    player.id = QUuid::createUuid();
    player.name = QStringLiteral("Player");
    // A stored profile, so a remembered device can be found when Devices is selected.
    library().setDeviceProfiles({player});
    auto window = makeWindow();
    QSignalSpy diffs(window.get(), &WindowState::deviceDiffRequested);
    QSignalSpy resets(window.get(), &WindowState::deviceSyncResetRequested);

    // First display: Music, nothing else happens.
    EXPECT_EQ(window->selection(), WindowState::Sidebar::Music);
    EXPECT_EQ(window->detail(), WindowState::Detail::SelectTrackOrAlbum);
    // Selecting the screen already shown emits neither a diff nor a reset.
    window->select(WindowState::Sidebar::Music);
    EXPECT_EQ(diffs.size() + resets.size(), 0);

    Track track;
    track.id = QUuid::createUuid();
    window->setSelectedTrack(track);
    window->setSelectedAlbum(AlbumGroup{});
    // Changing screen clears the chosen track and album and asks once for the device sync to
    // reset.
    window->select(WindowState::Sidebar::Podcasts);
    EXPECT_FALSE(window->selectedTrack());
    EXPECT_FALSE(window->selectedAlbum());
    EXPECT_EQ(resets.size(), 1);

    // Devices without a remembered device: nothing; with one: its diff.
    window->select(WindowState::Sidebar::Devices);
    EXPECT_EQ(diffs.size(), 0);
    // Remembering a device requests no diff by itself; entering Devices again with it remembered
    // requests one, carrying the profile as the signal's first argument.
    window->setSelectedDeviceID(player.id);
    window->select(WindowState::Sidebar::Library);
    window->select(WindowState::Sidebar::Devices);
    ASSERT_EQ(diffs.size(), 1);
    EXPECT_EQ(diffs[0][0].value<DeviceProfile>().id, player.id);
    EXPECT_EQ(window->selectedDeviceID(), player.id) << "never cleared by a selection change";

    // Leaving Devices while a sync runs leaves the controller alone.
    const auto resetsBefore = resets.size();
    // A sync running at half progress; leaving Devices now must not reset it.
    window->setDeviceSync(true, 0.5);
    window->select(WindowState::Sidebar::Music);
    EXPECT_EQ(resets.size(), resetsBefore);
    window->setDeviceSync(false, std::nullopt);
    // With the sync over, leaving for no screen resets once, and the content shows the
    // select-an-item placeholder.
    window->select(WindowState::Sidebar::None);
    EXPECT_EQ(resets.size(), resetsBefore + 1);
    EXPECT_EQ(window->content(), WindowState::Content::SelectAnItem);

    // A deleted profile: the refresh starts nothing.
    library().setDeviceProfiles({});
    // With the remembered profile deleted, a refresh finds nothing to diff and emits nothing.
    window->requestDeviceDiff();
    EXPECT_EQ(diffs.size(), 1);
}

TEST_F(WindowStateTest, AScreenChangeClearsTheDetailAndPodcastsComesBackToItsEpisode)
{
    Podcast show;
    show.id = QUuid::createUuid();
    Episode episode;
    episode.id = QUuid::createUuid();
    episode.podcastID = show.id;
    episode.title = QStringLiteral("Pilot");
    library().setPodcastsAndEpisodes({show}, {episode});
    Track song;
    song.id = QUuid::createUuid();
    song.title = QStringLiteral("Blue");
    library().addTracks({song});
    // An album of the one song, so it can be chosen without grouping the library.
    AlbumGroup album{QStringLiteral("Joni"), QStringLiteral("Blue"), {}, {}, {song}};

    using S = WindowState::Sidebar;
    using D = WindowState::Detail;
    // Each screen gets its own choice before the loop below revisits them.
    auto window = makeWindow();
    window->select(S::Music);
    window->setSelectedAlbum(album);
    window->select(S::Playlists);
    window->setSelectedTrack(song);
    window->select(S::Podcasts);
    window->setSelectedEpisode(episode);

    // No track or album chosen on a screen before shows again; Podcasts
    // comes back to its episode.
    const struct Step
    {
        S place;
        D detail;
    } steps[] = {{S::Music, D::SelectTrackOrAlbum},
                 {S::Podcasts, D::Episode},
                 {S::Playlists, D::SelectTrack},
                 {S::Library, D::Empty},
                 {S::Music, D::SelectTrackOrAlbum}};
    // Revisiting each screen brings back only Podcasts' episode; the album and track chosen
    // earlier are not restored, so those screens show their prompts.
    for (const Step &step : steps) {
        SCOPED_TRACE(int(step.place));
        window->select(step.place);
        EXPECT_EQ(window->detail(), step.detail);
        EXPECT_FALSE(window->selectedTrack());
        EXPECT_FALSE(window->selectedAlbum());
    }
    // Read while Music shows, the last step, the episode id is empty.
    EXPECT_EQ(window->selectedEpisodeID(), QString()) << "an episode belongs to Podcasts";

    // Edited meanwhile: the episode as it is now; gone: none. A disc's
    // screen starts afresh.
    episode.title = QStringLiteral("Pilot (Extended)");
    // The episode is edited while another screen shows; coming back to Podcasts yields the edited
    // title, so the episode is looked up in the library again.
    library().setPodcastsAndEpisodes({show}, {episode});
    window->select(S::Podcasts);
    ASSERT_TRUE(window->selectedEpisode());
    EXPECT_EQ(window->selectedEpisode()->title, QStringLiteral("Pilot (Extended)"));
    // sr0 names the disc whose screen opens; going there drops the remembered episode.
    window->select(S::CdRip, QStringLiteral("sr0"));
    EXPECT_FALSE(window->selectedEpisode());
    // The episode removed from the library: returning to Podcasts selects nothing.
    library().setPodcastsAndEpisodes({show}, {});
    window->select(S::Podcasts);
    EXPECT_FALSE(window->selectedEpisode());

    // The screens' own view state, as plain values.
    window->keep(QStringLiteral("music.search"), QStringLiteral("blue"));
    EXPECT_EQ(window->kept(QStringLiteral("music.search")), QVariant(QStringLiteral("blue")));
    EXPECT_FALSE(window->kept(QStringLiteral("podcasts.filter")).isValid());
}

TEST_F(WindowStateTest, DetailColumnPrecedence)
{
    DeviceProfile player;
    player.id = QUuid::createUuid();
    Podcast show;
    show.id = QUuid::createUuid();
    library().setDeviceProfiles({player});
    library().setPodcasts({show});
    Episode episode;
    episode.id = QUuid::createUuid();
    episode.podcastID = show.id;
    Episode orphan;
    orphan.id = QUuid::createUuid();
    // Its podcast id is in no stored podcast, for the gone-podcast case.
    orphan.podcastID = QUuid::createUuid();
    Track track;
    track.id = QUuid::createUuid();

    using S = WindowState::Sidebar;
    using D = WindowState::Detail;
    struct Case
    {
        const char *what;
        S selection;
        bool withTrack;
        bool withAlbum;
        std::optional<Episode> episode;
        std::optional<QUuid> device;
        D expected;
    };
    // Precedence from the cases: on Music a track beats an album; Playlists ignores an album; on
    // Podcasts and Devices a chosen track is ignored and only a live episode or a known device
    // gives a detail; an episode of a missing podcast or an unknown device id counts as nothing
    // chosen.
    const Case cases[] = {
        {"music, nothing", S::Music, false, false, {}, {}, D::SelectTrackOrAlbum},
        {"music, album", S::Music, false, true, {}, {}, D::Album},
        {"music, track beats album", S::Music, true, true, {}, {}, D::Track},
        {"playlists, album only", S::Playlists, false, true, {}, {}, D::SelectTrack},
        {"playlists, track", S::Playlists, true, false, {}, {}, D::Track},
        {"maintenance", S::Library, false, false, {}, {}, D::Empty},
        {"maintenance, track", S::Library, true, false, {}, {}, D::Track},
        {"CD rip", S::CdRip, false, false, {}, {}, D::SelectTrack},
        {"no row", S::None, false, false, {}, {}, D::SelectTrack},
        {"podcasts, episode", S::Podcasts, true, false, episode, {}, D::Episode},
        {"podcasts, episode of a gone podcast", S::Podcasts, false, false, orphan, {}, D::NoEpisodeSelected},
        {"podcasts, nothing", S::Podcasts, true, false, {}, {}, D::NoEpisodeSelected},
        {"devices, device", S::Devices, true, false, {}, player.id, D::Device},
        {"devices, deleted device", S::Devices, false, false, {}, QUuid::createUuid(), D::NoDeviceSelected},
        {"devices, nothing", S::Devices, false, false, {}, {}, D::NoDeviceSelected},
    };
    auto window = makeWindow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The screen is selected first because a screen change clears the choices; this case's
        // choices are then applied on top.
        window->select(c.selection, QStringLiteral("sr0"));
        window->setSelectedTrack(c.withTrack ? std::optional(track) : std::nullopt);
        window->setSelectedAlbum(c.withAlbum ? std::optional(AlbumGroup{}) : std::nullopt);
        window->setSelectedEpisode(c.episode);
        window->setSelectedDeviceID(c.device);
        EXPECT_EQ(window->detail(), c.expected);
    }
}

TEST_F(WindowStateTest, EjectRequestsAndDiscRemovalFollowTheRipAndTheDrive)
{
    // Started by hand because no window has been shown yet.
    app->discMonitor()->start();
    fixture.discs->insert(FakeDiskEventSource::audioCD(QStringLiteral("sr0")));
    fixture.discs->insert(FakeDiskEventSource::audioCD(QStringLiteral("sr1")));
    // Delivers both fake inserts so the window lists sr0 and sr1.
    settle();
    auto window = makeWindow();
    // A second window on the same disc shows that a removal moves every window showing it.
    auto other = makeWindow();
    EXPECT_EQ(window->discs(), (QStringList{QStringLiteral("sr0"), QStringLiteral("sr1")}));

    window->select(WindowState::Sidebar::CdRip, QStringLiteral("sr1"));
    other->select(WindowState::Sidebar::CdRip, QStringLiteral("sr1"));
    // Setting a pending eject runs the ejector at once with the device path and then clears the
    // pending name.
    window->ripController()->setPendingEjectBSDName(QStringLiteral("sr1"));
    EXPECT_EQ(ejects, QStringList{QStringLiteral("eject /dev/sr1")});
    EXPECT_EQ(window->ripController()->pendingEjectBSDName(), std::nullopt);
    EXPECT_EQ(window->selection(), WindowState::Sidebar::CdRip) << "until the drive reports the removal";

    // Another disc leaving changes nothing; the selected one going moves
    // every window showing it to Music.
    fixture.discs->remove(FakeDiskEventSource::audioCD(QStringLiteral("sr0")));
    settle();
    EXPECT_EQ(window->selectedDisc(), QStringLiteral("sr1"));
    // Removing the disc that is shown moves both windows to Music and leaves no discs listed.
    fixture.discs->remove(FakeDiskEventSource::audioCD(QStringLiteral("sr1")));
    settle();
    EXPECT_EQ(window->selection(), WindowState::Sidebar::Music);
    EXPECT_EQ(other->selection(), WindowState::Sidebar::Music);
    EXPECT_TRUE(window->discs().isEmpty());

    // "Done" selects Music; a refused name never reaches the eject tool.
    window->select(WindowState::Sidebar::Playlists);
    // ripDone selects Music from whatever screen is shown.
    window->ripDone();
    EXPECT_EQ(window->selection(), WindowState::Sidebar::Music);
    // A name containing a path is refused: the ejector is not called, yet the pending name is
    // still cleared.
    window->ripController()->setPendingEjectBSDName(QStringLiteral("../sda"));
    EXPECT_EQ(ejects.size(), 1);
    EXPECT_EQ(window->ripController()->pendingEjectBSDName(), std::nullopt);
}

TEST_F(WindowStateTest, MonitorsRunWhileAnyMainWindowIsShown)
{
    DiscMonitor &discs = *app->discMonitor();
    VolumeMonitor &volumes = *app->volumeMonitor();
    EXPECT_FALSE(discs.isStarted());
    auto first = makeWindow();
    auto second = makeWindow();
    // Showing the same window twice counts it once: after one hidden call on first, only second
    // keeps the monitors running.
    first->shown();
    first->shown();
    second->shown();
    EXPECT_TRUE(discs.isStarted());
    EXPECT_TRUE(volumes.isStarted());
    // Three shown calls, one start of the fake disc source.
    EXPECT_EQ(fixture.discs->starts(), 1);

    first->hidden();
    EXPECT_TRUE(discs.isStarted()) << "closing one of two windows stops nothing";
    EXPECT_TRUE(volumes.isStarted());
    second.reset();  // a window that goes counts as hidden
    EXPECT_FALSE(discs.isStarted());
    EXPECT_FALSE(volumes.isStarted());
    EXPECT_EQ(app->shownMainWindows(), 0);

    // Showing again starts the monitors anew, the disc source's second start.
    first->shown();
    EXPECT_TRUE(discs.isStarted());
    EXPECT_EQ(fixture.discs->starts(), 2);
}

// At start the window is made while the stores are read: it shows with no
// library, nothing can act on one, and the library opens from what was read
// when the read ends, followed live as a window already shows.
TEST_F(WindowStateTest, AWindowMadeWhileTheStoresAreReadGetsTheLibraryWhenTheReadEnds)
{
    const QString root = fixture.appData.path(QStringLiteral("Music"));
    Track saved;
    saved.id = QUuid::createUuid();
    saved.url = QUrl::fromLocalFile(root + QStringLiteral("/saved.flac"));
    saved.title = QStringLiteral("Saved");
    // The one track the restarted app must find.
    library().setTracks({saved});
    app.reset();  // saved as a run that quits
    ZeltoApp::setInstance(nullptr);

    // The read waits behind tasks until the window is up.
    QThreadPool *pool = userInitiatedPool();
    // Every user-initiated thread is held, so the ahead read cannot finish until the release
    // below.
    QSemaphore release;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&release] { (void)release.tryAcquire(1, 10000); });
    const int decoders = computePool()->maxThreadCount();
    // The app starts with the store read under way, so the coordinator is opening with no library
    // yet.
    app = fixture.makeApp(AppCoordinator::StoresAhead::start());
    ZeltoApp::setInstance(app.get());
    AppCoordinator *coordinator = app->coordinator();
    EXPECT_TRUE(coordinator->isOnboarded());
    EXPECT_TRUE(coordinator->isOpening());
    EXPECT_EQ(coordinator->library(), nullptr);
    // Made and shown before any library exists; showing still starts the disc monitor.
    auto window = makeWindow();
    QSignalSpy windowLibrary(window.get(), &WindowState::libraryChanged);
    window->shown();
    EXPECT_TRUE(app->discMonitor()->isStarted());
    EXPECT_EQ(window->library(), nullptr);

    // openingChanged marks the end of the read.
    QSignalSpy opened(coordinator, &AppCoordinator::openingChanged);
    release.release(pool->maxThreadCount());
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_FALSE(coordinator->isOpening());
    ASSERT_NE(coordinator->library(), nullptr);
    // The window takes the coordinator's library, with exactly one libraryChanged.
    EXPECT_EQ(window->library(), coordinator->library());
    EXPECT_EQ(windowLibrary.count(), 1);
    ASSERT_EQ(library().tracks().size(), 1);
    EXPECT_EQ(library().tracks().constFirst().id, saved.id);
    EXPECT_EQ(computePool()->maxThreadCount(), decoders);

    // Waits until the folder watcher is active, or the new file could arrive before watching
    // starts and go unseen.
    ASSERT_TRUE(library().watch().watcher() && library().watch().watcher()->waitUntilWatching());
    const QString song = copyFixture(QStringLiteral("tiny.flac"), fixture.appData.path(QStringLiteral("staging")),
                                     QStringLiteral("song.flac"));
    // Copied to a staging folder first and renamed in, so the watched folder sees the file appear
    // whole.
    ASSERT_TRUE(QFile::rename(song, root + QStringLiteral("/song.flac")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return library().tracks().size() == 2; }, 10000));
}

TEST_F(WindowStateTest, LiveUpdatesThatCannotStartAreSaidInTheWindow)
{
    // With the library folder gone, live updates cannot start when the window shows.
    ASSERT_TRUE(QDir(fixture.appData.path(QStringLiteral("Music"))).removeRecursively());
    QSignalSpy changes(app.get(), &ZeltoApp::watchNoticeChanged);
    auto window = makeWindow();
    window->shown();
    // One notice, naming Scan & Reconcile as the way to catch up.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(app->watchNotice().contains(QStringLiteral("Scan & Reconcile")));
    app->setWatchNotice(QString());  // read: the toast clears it
    EXPECT_TRUE(app->watchNotice().isEmpty());
}

// The library's drive mounted again: the Library sees its folder back at
// once and follows it live again.
TEST_F(WindowStateTest, AVolumeMountedBringsBackLiveUpdates)
{
    const QString root = fixture.appData.path(QStringLiteral("Music"));
    const QString away = fixture.appData.path(QStringLiteral("Unplugged"));
    // An hour between root rechecks, so within the five-second waits only the volume mount can
    // bring the root back.
    library().watch().setRootRecheckInterval(std::chrono::hours(1));
    auto window = makeWindow();
    window->shown();
    ASSERT_TRUE(library().watch().watcher() && library().watch().watcher()->waitUntilWatching());
    ASSERT_TRUE(library().isRootAvailable());

    // Moving the folder away makes the root unavailable.
    ASSERT_TRUE(QDir().rename(root, away));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library().isRootAvailable(); }, 5000));
    ASSERT_TRUE(QDir().rename(away, root));
    // Mounting an unrelated volume is enough to make the library look for its root again.
    fixture.volumes->mount({QStringLiteral("STICK"), QUrl::fromLocalFile(fixture.appData.path(QStringLiteral("Stick")))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return library().isRootAvailable(); }, 5000));

    const QString song = copyFixture(QStringLiteral("tiny.flac"), fixture.appData.path(QStringLiteral("staging")),
                                     QStringLiteral("song.flac"));
    ASSERT_TRUE(QFile::rename(song, root + QStringLiteral("/song.flac")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return library().tracks().size() == 1; }, 10000));
}

// A save that fails is said in the window, once while saves keep failing
// (two stores, several saves), and again after a save worked in between.
TEST_F(WindowStateTest, AFailedSaveIsSaidInTheWindowOnce)
{
    // A file where the store folder belongs: every save into it fails.
    const QString zelto = fixture.appData.path(QStringLiteral("Zelto"));
    QDir(zelto).removeRecursively();
    // A plain file named Zelto stands where the store folder goes, so every save into it fails.
    fixture.appData.write(QStringLiteral("Zelto"), "in the way");
    QSignalSpy changes(app.get(), &ZeltoApp::watchNoticeChanged);
    const QString unsaved = QStringLiteral("Your changes couldn’t be saved: a file is where a folder should be.");
    // Shadows the file's settle: it flushes pending saves, then delivers the writers' queued
    // reports.
    const auto settle = [this] {
        library().flush();
        // The writers tell the GUI thread by queued calls.
        QCoreApplication::processEvents();
    };

    // Two stores fail in one round and another fails after it, yet only one notice is given.
    library().createPlaylist(QStringLiteral("A"));
    library().createSmartPlaylist(QStringLiteral("B"));
    settle();
    library().createPlaylist(QStringLiteral("C"));
    settle();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(app->watchNotice(), unsaved);

    app->setWatchNotice(QString());  // read: the toast clears it
    // Further failures with no success between them stay silent once the notice was cleared.
    library().createPlaylist(QStringLiteral("D"));
    settle();
    EXPECT_EQ(app->watchNotice(), QString());

    // With the blocking file gone, the next saves work, which lets a later failure be reported
    // again.
    ASSERT_TRUE(QFile::remove(zelto));
    library().createPlaylist(QStringLiteral("E"));
    library().createSmartPlaylist(QStringLiteral("F"));
    settle();
    EXPECT_EQ(app->watchNotice(), QString());
    // Blocked again after a success: the next failure brings the notice back.
    ASSERT_TRUE(QDir(zelto).removeRecursively());
    fixture.appData.write(QStringLiteral("Zelto"), "in the way");
    library().createPlaylist(QStringLiteral("G"));
    settle();
    EXPECT_EQ(app->watchNotice(), unsaved);
}

// Two of the library's notices at once (saves failing, and the folder gone
// away) both show; each leaves when it is resolved, the other stays.
TEST_F(WindowStateTest, TwoNoticesAtOnceBothShowUntilEachIsResolved)
{
    const QString root = fixture.appData.path(QStringLiteral("Music"));
    const QString away = fixture.appData.path(QStringLiteral("Unplugged"));
    // An hour between rechecks, so only the forced recheck below notices the folder's return.
    library().watch().setRootRecheckInterval(std::chrono::hours(1));
    auto window = makeWindow();
    window->shown();
    ASSERT_TRUE(library().watch().watcher() && library().watch().watcher()->waitUntilWatching());
    const QString zelto = fixture.appData.path(QStringLiteral("Zelto"));
    QDir(zelto).removeRecursively();
    fixture.appData.write(QStringLiteral("Zelto"), "in the way");
    const QString unsaved = QStringLiteral("Your changes couldn’t be saved: a file is where a folder should be.");

    library().createPlaylist(QStringLiteral("A"));
    library().flush();
    QCoreApplication::processEvents();
    // Moving the folder away adds the stopped notice beside the one for failing saves.
    ASSERT_TRUE(QDir().rename(root, away));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->watchNotice().contains(QStringLiteral("stopped")); }, 5000));
    EXPECT_TRUE(app->watchNotice().contains(unsaved)) << app->watchNotice().toStdString();

    // Saves work again: that notice goes, the folder's stays.
    ASSERT_TRUE(QFile::remove(zelto));
    library().createPlaylist(QStringLiteral("B"));
    library().flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->watchNotice().contains(unsaved); }, 5000));
    EXPECT_TRUE(app->watchNotice().contains(QStringLiteral("stopped")));

    // The folder back: its notice says so instead.
    ASSERT_TRUE(QDir().rename(away, root));
    // Forces the check instead of waiting the hour; the test expects it to report the root back.
    EXPECT_TRUE(library().recheckRoot(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->watchNotice().contains(QStringLiteral("resumed")); }, 5000));
    EXPECT_FALSE(app->watchNotice().contains(QStringLiteral("stopped")));
}

// The engine says what happened; where to act in the window is the window's to say.
TEST(ZeltoAppTest, ANoticeNamesWhereToActInTheWindowsWords)
{
    ShellFixture fixture;
    auto app = fixture.makeApp();
    struct Case
    {
        Library::NoticeRemedy remedy;
        const char *shown;
    };
    // Each remedy appends its own sentence after the message, and none appends nothing.
    const Case cases[] = {
        {Library::NoticeRemedy::none, "Some changes were missed."},
        {Library::NoticeRemedy::rescan,
         "Some changes were missed. Scan & Reconcile in Maintenance brings the library up to date."},
        {Library::NoticeRemedy::rescanMeanwhile,
         "Some changes were missed. Until then, Scan & Reconcile in Maintenance brings in changes made outside "
         "Halvorine."},
    };
    for (const Case &c : cases) {
        app->setLibraryNotice(Library::NoticeKind::liveUpdates, QStringLiteral("Some changes were missed."), c.remedy);
        EXPECT_EQ(app->watchNotice(), QString::fromUtf8(c.shown));
    }
    // An empty message clears the notice whatever remedy is passed.
    app->setLibraryNotice(Library::NoticeKind::liveUpdates, QString(), Library::NoticeRemedy::rescan);
    EXPECT_EQ(app->watchNotice(), QString());
}

TEST(ZeltoAppTest, ShowsOnlyARealPathInTheFileManager)
{
    ShellFixture fixture;
    auto app = fixture.makeApp();
    // An empty path never reaches the file manager; only the real one is recorded.
    app->showInFileManager(QString());
    app->showInFileManager(QStringLiteral("/home/me/Music"));
    EXPECT_EQ(fixture.shownInFileManager, QStringList{QStringLiteral("/home/me/Music")});
    // This app was never onboarded, so no root path is known.
    EXPECT_EQ(ZeltoApp::libraryRootPath(), QString());
}

TEST(UpdaterTest, ChecksTheFeedOnlyWhenOneIsConfigured)
{
    // An empty feed, a file URL, an ftp URL and unparseable text all leave checks disabled, and
    // calling check anyway emits nothing.
    for (const char *feed : {"", "file:///etc/passwd", "ftp://example.org/feed", "not a url"}) {
        Updater disabled{QUrl(QString::fromUtf8(feed)), QStringLiteral("1.0")};
        EXPECT_FALSE(disabled.canCheckForUpdates()) << feed;
        QSignalSpy finished(&disabled, &Updater::checkFinished);
        disabled.checkForUpdates();
        EXPECT_EQ(finished.size(), 0);
    }

    // Serves each case's reply at /feed on a local port.
    LoopbackHttpServer server;
    struct Case
    {
        const char *what;
        LoopbackHttpServer::Reply reply;
        Updater::Outcome outcome;
        const char *page;
    };
    // Worked against installed 1.2: 1.10 is newer because segments compare as numbers, 10 above 2;
    // 1.2.0 equals 1.2; a file: download page fails despite the newer version; a missing version
    // or a 500 fails; a body padded past 200,000 bytes fails though its JSON is valid.
    const Case cases[] = {
        {"newer", LoopbackHttpServer::Reply::json(R"({"version":"1.10","url":"https://example.org/get"})"),
         Updater::Outcome::UpdateAvailable, "https://example.org/get"},
        {"same", LoopbackHttpServer::Reply::json(R"({"version":"1.2.0","url":"https://example.org/get"})"),
         Updater::Outcome::UpToDate, ""},
        {"older", LoopbackHttpServer::Reply::json(R"({"version":"0.9"})"), Updater::Outcome::UpToDate, ""},
        {"page not on the web", LoopbackHttpServer::Reply::json(R"({"version":"2.0","url":"file:///etc/passwd"})"),
         Updater::Outcome::Failed, ""},
        {"no version", LoopbackHttpServer::Reply::json(R"({"url":"https://example.org/get"})"),
         Updater::Outcome::Failed, ""},
        {"server error", LoopbackHttpServer::Reply::withStatus(500), Updater::Outcome::Failed, ""},
        {"huge", LoopbackHttpServer::Reply::json(QByteArray(200000, ' ') + R"({"version":"9"})"),
         Updater::Outcome::Failed, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.setReply(QStringLiteral("/feed"), c.reply);
        Updater updater{server.url(QStringLiteral("/feed")), QStringLiteral("1.2")};
        ASSERT_TRUE(updater.canCheckForUpdates());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        QSignalSpy canCheck(&updater, &Updater::canCheckForUpdatesChanged);
        updater.checkForUpdates();
        updater.checkForUpdates();  // ignored while the first runs
        // canCheckForUpdates stays false while a check runs.
        EXPECT_FALSE(updater.canCheckForUpdates());
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(finished.size(), 1);
        // finished carries the outcome first and the download page third; the page is empty unless
        // an update is available.
        EXPECT_EQ(finished[0][0].value<Updater::Outcome>(), c.outcome);
        EXPECT_EQ(finished[0][2].toUrl(), QUrl(QString::fromUtf8(c.page)));
        EXPECT_TRUE(updater.canCheckForUpdates());
        // Two changes of canCheckForUpdates: off when the check starts, on when it ends.
        EXPECT_EQ(canCheck.size(), 2);
    }
}
