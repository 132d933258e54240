/*
 * Checks that the library keeps files and its saved state intact. The cases cover the organizer's
 * root check through symbolic links, the naming of titles that sanitise to nothing, and saving as
 * organizeFiles goes. They also cover the root marker that tells the library's folder from a bare
 * mount point and the taking back of a lost marker, unreadable folders, confirmed removals,
 * undecodable names and out-of-range tag numbers. Most tests build a Library over a folder in
 * temporary app data, fill it with scanAndReconcile, then change the disk beneath it and check
 * what it reports, keeps and writes. The helpers build a track at a path, catch an OrganizerError
 * kind, flush and read library.json, spell a path as it is saved there, and spin the event loop
 * until a condition holds.
 */
#include "files/FolderScanner.h"
#include "files/LibraryOrganizer.h"
#include "platform/PathLock.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "podcasts/Episode.h"
#include "podcasts/Podcast.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"
#include "support/Unprivileged.h"
#include "tags/TagReader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <optional>

using namespace zelto;
using LibraryOrganizer::OrganizerError;
using zelto::test::copyFixture;
using zelto::test::idsOf;
using zelto::test::Tags;
using zelto::test::writeTaggedFile;

namespace {

// Each track gets a fresh random id and the same artist, album and track number 1, so its
// destination depends only on the root and the title.
Track trackAt(const QString &path, const QString &title = QStringLiteral("Song"))
{
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(path);
    t.artist = QStringLiteral("Artist");
    t.album = QStringLiteral("Album");
    t.title = title;
    t.trackNumber = 1;
    return t;
}

// Returns the kind of an OrganizerError thrown by fn, or nullopt when fn returns normally; any
// other exception reaches the test.
std::optional<OrganizerError::Kind> organizerErrorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const OrganizerError &error) {
        return error.kind();
    }
    return std::nullopt;
}

// Flushes first so the bytes read show the library's current state and not an earlier save.
QByteArray savedLibrary(Library &library)
{
    library.flush();
    return test::fileBytes(Library::libraryURL().toLocalFile());
}

// The saved form of a file's URL: every "/" is written as "\/".
QByteArray savedPath(const QString &path)
{
    // For example "/m/a b.flac" becomes file:\/\/\/m\/a%20b.flac, matching how the location
    // appears in the saved bytes so a plain substring search finds it.
    return QUrl::fromLocalFile(path).toEncoded().replace("/", "\\/");
}

template<typename Condition>
bool waitFor(Condition condition, int ms = 10000)
{
    // Polls condition and lets events run for up to 20 ms between checks, so pending work such as
    // the organizing task can advance; returns false once ms milliseconds pass without the
    // condition holding.
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(LibraryFileDurability, theRootCheckResolvesLinks)
{
    struct Case
    {
        const char *name;
        // Makes the folder layout under `top` and returns the root to organise into.
        std::function<QString(const QString &top)> layout;
        bool stays;
    };
    // Makes the link's parent folders first so a link can be placed where no folder exists yet,
    // and records a failure if the link can't be made.
    const auto link = [](const QString &target, const QString &name) {
        QDir().mkpath(QFileInfo(name).path());
        EXPECT_TRUE(QFile::link(target, name));
    };
    // stays marks layouts where organize must refuse with outsideRoot: an artist or album folder
    // linking outside the root, or a dangling one. A link to a folder inside the root, or a root
    // that is itself reached through a link, must be followed and the file moved.
    const Case cases[] = {
        {"artist folder links outside the root",
         [&](const QString &top) {
             QDir().mkpath(top + QStringLiteral("/outside"));
             link(top + QStringLiteral("/outside"), top + QStringLiteral("/Music/Artist"));
             return top + QStringLiteral("/Music");
         },
         true},
        {"album folder links outside the root",
         [&](const QString &top) {
             QDir().mkpath(top + QStringLiteral("/outside"));
             link(top + QStringLiteral("/outside"), top + QStringLiteral("/Music/Artist/Album"));
             return top + QStringLiteral("/Music");
         },
         true},
        {"artist folder is a dangling link",
         [&](const QString &top) {
             link(top + QStringLiteral("/nowhere"), top + QStringLiteral("/Music/Artist"));
             return top + QStringLiteral("/Music");
         },
         true},
        {"artist folder links to a folder inside the root",
         [&](const QString &top) {
             QDir().mkpath(top + QStringLiteral("/Music/Various"));
             link(top + QStringLiteral("/Music/Various"), top + QStringLiteral("/Music/Artist"));
             return top + QStringLiteral("/Music");
         },
         false},
        {"the root itself is reached through a link",
         [&](const QString &top) {
             QDir().mkpath(top + QStringLiteral("/disk/Music"));
             link(top + QStringLiteral("/disk/Music"), top + QStringLiteral("/Music"));
             return top + QStringLiteral("/Music");
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = c.layout(dir.path());
        // The source lies inside the root under incoming, so only the link layout decides whether
        // the destination escapes.
        const QString source = copyFixture(QStringLiteral("tiny.flac"), root + QStringLiteral("/incoming"), QStringLiteral("x.flac"));
        const Track track = trackAt(source);
        // Worked out before organizing so the moved track's url can be compared with it.
        const QString destination = LibraryOrganizer::destinationURL(track, QUrl::fromLocalFile(root)).toLocalFile();

        if (c.stays) {
            EXPECT_EQ(organizerErrorOf([&] { (void)LibraryOrganizer::organize(track, QUrl::fromLocalFile(root), false); }),
                      OrganizerError::Kind::outsideRoot);
            // After a refusal the source is still in place, nothing has landed in the outside
            // folder, and the dangling link's target has not been created by following it.
            EXPECT_TRUE(QFile::exists(source));
            EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("outside"))).isEmpty());
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
        } else {
            EXPECT_EQ(LibraryOrganizer::organize(track, QUrl::fromLocalFile(root), false).url.toLocalFile(), destination);
            EXPECT_TRUE(QFile::exists(destination));
            EXPECT_FALSE(QFile::exists(source));
        }
    }
}

TEST(LibraryFileDurability, aTitleThatSanitisesToNothingIsNumberedOnce)
{
    struct Case
    {
        const char *title;
        std::optional<qint64> disc;
        const char *name;
    };
    // A title that is empty, a lone dot, or spaces and dots leaves no name, so the file is named
    // from the source's base name after the two-digit track number, with an "N-" prefix when a
    // disc number is set: disc 2, track 5 gives "2-05 case06.flac".
    const Case cases[] = {
        {"", {}, "05 case06.flac"},
        {".", {}, "05 case06.flac"},
        {" . . ", {}, "05 case06.flac"},
        {"", 2, "2-05 case06.flac"},
        {" . . ", 2, "2-05 case06.flac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        QTemporaryDir dir;
        const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));
        Track track = trackAt(copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("case06.flac")),
                              QString::fromUtf8(c.title));
        track.trackNumber = 5;
        track.discNumber = c.disc;

        const Track first = LibraryOrganizer::organize(track, root, false);
        EXPECT_EQ(first.url.fileName(), QString::fromUtf8(c.name));
        // The second run finds nothing to move.
        EXPECT_EQ(LibraryOrganizer::destinationURL(first, root), first.url);
        // Organizing the result again must give an identical track, so the number is not added a
        // second time, as in "05 05 case06.flac".
        EXPECT_EQ(LibraryOrganizer::organize(first, root, false), first);
    }
}

TEST(LibraryFileDurability, organizeFilesSavesItsProgressAsItGoes)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    Library library(QUrl::fromLocalFile(root));
    const Track first = trackAt(copyFixture(QStringLiteral("tiny.flac"), root + QStringLiteral("/loose"), QStringLiteral("a.flac")),
                                QStringLiteral("First"));
    const Track second = trackAt(copyFixture(QStringLiteral("tiny.mp3"), root + QStringLiteral("/loose"), QStringLiteral("b.mp3")),
                                 QStringLiteral("Second"));
    library.addTrack(first);
    library.addTrack(second);
    const QString firstPlace = LibraryOrganizer::destinationURL(first, library.rootURL()).toLocalFile();

    // The second move waits as it would behind a long tag write; a crash
    // now must not cost the first one.
    std::optional<PathLock> busy(std::in_place, QFileInfo(second.url.toLocalFile()).canonicalFilePath());
    QCoro::Task<> organizing = library.organizeFiles();
    // While the second move is held, the first file must already be at its destination, and
    // library.json must already record its new place while still listing the second file at its
    // old path.
    EXPECT_TRUE(waitFor([&] { return QFile::exists(firstPlace); }));
    EXPECT_TRUE(waitFor([&] { return savedLibrary(library).contains(savedPath(firstPlace)); }))
        << "the finished move is not in library.json";
    EXPECT_TRUE(savedLibrary(library).contains(savedPath(second.url.toLocalFile())));

    // The lock is released before awaiting; awaiting first would wait on the move the held lock is
    // blocking.
    busy.reset();
    test::awaitTask(std::move(organizing));
    EXPECT_FALSE(savedLibrary(library).contains(savedPath(second.url.toLocalFile())));
    // tracks()[1] is the second track added, and its new url must name a file that exists.
    EXPECT_TRUE(QFile::exists(library.tracks()[1].url.toLocalFile()));
}

// The root's marker tells the library's folder from a mount point whose
// drive is not connected, however much of our own making lies in it.
TEST(LibraryFileDurability, aRootWithoutItsMarkerIsNotAvailable)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString away = appData.path(QStringLiteral("away"));
    writeTaggedFile(root, QStringLiteral("A/a.flac"), Tags(QStringLiteral("One"), QStringLiteral("A"), QStringLiteral("X")));
    writeTaggedFile(root, QStringLiteral("B/b.flac"), Tags(QStringLiteral("Two"), QStringLiteral("B"), QStringLiteral("Y")));
    Library library(QUrl::fromLocalFile(root));
    ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 2);
    ASSERT_TRUE(library.isRootAvailable());
    const QList<Track> before = library.tracks();

    const struct
    {
        const char *name;
        std::function<void()> fill;
    } mountPoints[] = {
        {"empty", [] {}},
        {"only our Podcasts folder",
         [&] { ASSERT_TRUE(test::writeFileBytes(root + QStringLiteral("/Podcasts/Show/ep.mp3"), "audio")); }},
        {"a desktop file", [&] { ASSERT_TRUE(test::writeFileBytes(root + QStringLiteral("/.directory"), "[Desktop Entry]\n")); }},
        {"another library's marker",
         [&] {
             ASSERT_TRUE(test::writeFileBytes(root + u'/' + Library::rootMarkerName,
                                              QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '\n'));
         }},
    };
    // The real root is moved away; each case then recreates root as an empty folder, standing for
    // a mount point without its drive, holding only what that case writes.
    ASSERT_TRUE(QDir().rename(root, away));
    for (const auto &mountPoint : mountPoints) {
        SCOPED_TRACE(mountPoint.name);
        ASSERT_TRUE(QDir(root).removeRecursively() && QDir().mkpath(root));
        mountPoint.fill();
        // Recorded so the end of the case can show that nothing was written into the folder.
        const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Run 0 is a plain reconcile, run 1 confirms removal of every known track, run 2
        // organizes; all three must leave the tracks and the unavailable state unchanged. Only the
        // two reconciles are required to throw RootUnavailableError.
        for (int run = 0; run < 3; ++run) {
            try {
                if (run == 0)
                    (void)test::awaitTask(library.scanAndReconcile());
                else if (run == 1)
                    {
                    const QList<QUuid> ids = idsOf(before);
                    (void)test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals({ids.begin(), ids.end()})));
                }
                else
                    test::awaitTask(library.organizeFiles());
                if (run < 2)
                    ADD_FAILURE() << "a mount point without its drive was reconciled";
            } catch (const Library::RootUnavailableError &error) {
                EXPECT_EQ(error.message(), QStringLiteral("The library folder isn’t available. Is its drive connected?"));
            }
            EXPECT_EQ(library.tracks(), before);
            EXPECT_FALSE(library.isRootAvailable());
        }
        // Nothing was written into it, and a new library there does not take it over.
        library.flush();
        {
            // A new Library over the same folder must not accept it as its root either, yet it
            // still loads every saved track.
            Library again(QUrl::fromLocalFile(root));
            EXPECT_FALSE(again.isRootAvailable());
            EXPECT_EQ(again.tracks().size(), before.size());
        }
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }

    // The drive is back.
    ASSERT_TRUE(QDir(root).removeRecursively() && QDir().rename(away, root));
    // With the real folder back, the same library accepts it and finds nothing changed, so the
    // refused runs left nothing behind.
    EXPECT_FALSE(test::awaitTask(library.scanAndReconcile()).hasChanges());
    EXPECT_TRUE(library.isRootAvailable());

    // Files deleted from a connected drive are missing, and may go.
    ASSERT_TRUE(QFile::remove(before[0].url.toLocalFile()));
    // Only the deleted file's track is offered as a removal candidate.
    const ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    EXPECT_EQ(idsOf(report.removedCandidates), QList<QUuid>{before[0].id});

    // An empty root and an empty library are simply in step.
    test::TempAppData other;
    // With no tracks there is nothing to judge a folder by, yet an empty folder and an empty
    // library count as available and in step.
    QDir().mkpath(other.path(QStringLiteral("Music")));
    Library empty(QUrl::fromLocalFile(other.path(QStringLiteral("Music"))));
    EXPECT_TRUE(empty.isRootAvailable());
    EXPECT_FALSE(test::awaitTask(empty.scanAndReconcile()).hasChanges());
}

// A root whose marker was lost (a backup restored, a copy that skips hidden
// files) but that holds the library's files is the library's folder again at
// the next check, with its own id. One that does not hold them (an empty
// mount point) is only taken when the person says so; another library's
// folder is never offered.
TEST(LibraryFileDurability, aRootThatLostItsMarkerIsTakenBackWhenItHoldsTheFiles)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString marker = root + u'/' + Library::rootMarkerName;
    for (int i = 0; i < 4; ++i)
        writeTaggedFile(root, QStringLiteral("A/%1.flac").arg(i), Tags(QStringLiteral("T%1").arg(i), QStringLiteral("A"), QStringLiteral("X")));
    Library library(QUrl::fromLocalFile(root));
    ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 4);
    // The next libraries judge the folder by the tracks in library.json.
    library.flush();
    ASSERT_TRUE(library.isRootAvailable());
    // The marker holds the library's id; every recovery below must write back these exact bytes,
    // not a new id.
    const QByteArray id = test::fileBytes(marker);
    ASSERT_FALSE(id.isEmpty());

    // Lost, or left empty: the files are there, so it is taken back at once.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty marker" : "no marker");
        // Covers both a deleted marker and one truncated to zero bytes.
        ASSERT_TRUE(empty ? test::writeFileBytes(marker, {}) : QFile::remove(marker));
        // Checks made while it runs (a folder being deleted) do not mark it again.
        EXPECT_FALSE(library.checkRoot());
        // After checkRoot the marker may exist but must still be empty; recheckRoot is what
        // restores it with the original id.
        EXPECT_FALSE(QFile::exists(marker) && !test::fileBytes(marker).isEmpty());
        EXPECT_TRUE(library.recheckRoot());
        EXPECT_EQ(test::fileBytes(marker), id);
        // Removing it again shows that a new Library does the same when it is constructed.
        ASSERT_TRUE(QFile::remove(marker));
        Library next(QUrl::fromLocalFile(root));
        EXPECT_TRUE(next.isRootAvailable());
        EXPECT_EQ(test::fileBytes(marker), id);
    }

    // Most of the files gone with the marker (an empty mount point): offered, not taken.
    const QString away = appData.path(QStringLiteral("away"));
    ASSERT_TRUE(QDir().rename(root, away));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::copy(away + QStringLiteral("/A/0.flac"), root + QStringLiteral("/0.flac")));
    EXPECT_FALSE(library.recheckRoot());
    EXPECT_TRUE(library.isRootAdoptable());
    EXPECT_FALSE(QFile::exists(marker));
    {
        Library next(QUrl::fromLocalFile(root));
        EXPECT_FALSE(next.isRootAvailable());
        EXPECT_FALSE(QFile::exists(marker));
    }
    // The person confirms: it is the library's folder from now on.
    EXPECT_TRUE(library.adoptRoot());
    EXPECT_TRUE(library.isRootAvailable());
    EXPECT_FALSE(library.isRootAdoptable());
    // adoptRoot writes the library's original id, not a newly made one.
    EXPECT_EQ(test::fileBytes(marker), id);

    // Another library's marker: never offered.
    ASSERT_TRUE(test::writeFileBytes(marker, QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '\n'));
    // A marker holding a different id makes the folder neither available nor adoptable, and
    // adoptRoot refuses it.
    EXPECT_FALSE(library.checkRoot());
    EXPECT_FALSE(library.isRootAdoptable());
    EXPECT_FALSE(library.adoptRoot());
}

// A library of one or two tracks shows too little to take its folder back
// by itself, but all of them in place is enough when the person asks; the
// window says what the folder holds.
TEST(LibraryFileDurability, aSmallLibraryIsMarkedAgainWhenThePersonAsks)
{
    // For one and then two tracks, the marker is removed after a first library has saved; a new
    // library must not accept the folder on its own, though every file is present.
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        test::TempAppData appData;
        const QString root = appData.path(QStringLiteral("Music"));
        const QString marker = root + u'/' + Library::rootMarkerName;
        for (int i = 0; i < count; ++i)
            writeTaggedFile(root, QStringLiteral("%1.flac").arg(i), Tags(QString::number(i), "A", "X"));
        {
            Library library(QUrl::fromLocalFile(root));
            test::awaitTask(library.scanAndReconcile());
            library.flush();
        }
        const QByteArray id = test::fileBytes(marker);
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(QFile::remove(marker));

        Library library(QUrl::fromLocalFile(root));
        EXPECT_FALSE(library.isRootAvailable()) << "never by itself";
        EXPECT_FALSE(library.recheckRoot());
        // rootFindings ends with how many of the looked-for files were found, with a singular
        // wording for one and "all N" for more.
        const QString findings = library.rootFindings();
        const QString expected = count == 1 ? QStringLiteral("holds the library’s files: the one looked for is there.")
                                            : QStringLiteral("holds the library’s files: all 2 looked for are there.");
        EXPECT_TRUE(findings.endsWith(expected)) << findings.toStdString();
        // One of two missing: not enough, and the words say so.
        if (count == 2) {
            ASSERT_TRUE(QFile::rename(root + QStringLiteral("/1.flac"), appData.path(QStringLiteral("1.flac"))));
            // recheckRoot(true) is the check made when the person asks; with one of the two files
            // moved away it still refuses, and the findings read "1 of 2".
            EXPECT_FALSE(library.recheckRoot(true));
            EXPECT_TRUE(library.rootFindings().contains(QStringLiteral("1 of 2"))) << library.rootFindings().toStdString();
            ASSERT_TRUE(QFile::rename(appData.path(QStringLiteral("1.flac")), root + QStringLiteral("/1.flac")));
        }
        // With both files back the asked-for check succeeds and restores the original id.
        EXPECT_TRUE(library.recheckRoot(true));
        EXPECT_EQ(test::fileBytes(marker), id);
    }
}

// Locations as other writers leave them in library.json (a doubled slash, a
// "." or ".." part) are judged as the cleaned paths they name.
TEST(LibraryFileDurability, aRootThatLostItsMarkerIsJudgedByItsTracksCleanedPaths)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString marker = root + u'/' + Library::rootMarkerName;
    for (int i = 0; i < 4; ++i)
        writeTaggedFile(root, QStringLiteral("A/%1.flac").arg(i), Tags(QStringLiteral("T%1").arg(i), QStringLiteral("A"), QStringLiteral("X")));
    {
        Library library(QUrl::fromLocalFile(root));
        ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 4);
        library.flush();
    }
    const QString parent = appData.root();
    // Each spelling replaces the saved "<root>/A/" prefix in library.json; below says whether the
    // cleaned path lies under the root. "%1/Music/../Music2/A/" cleans to "<parent>/Music2/A/",
    // which is outside it.
    const struct
    {
        const char *name;
        QString spelling;  // of "<parent>/Music/A/", with %1 for the parent
        bool below;
    } spellings[] = {
        {"doubled slash before the root's name", QStringLiteral("%1//Music/A/"), true},
        {"a dot part", QStringLiteral("%1/./Music/A/"), true},
        {"a dot-dot part back into it", QStringLiteral("%1/Other/../Music/A/"), true},
        {"a dot-dot part out of it", QStringLiteral("%1/Music/../Music2/A/"), false},
    };
    // Read once, so each case respells the original saved bytes and not the previous case's
    // result.
    const QByteArray saved = test::fileBytes(Library::libraryURL().toLocalFile());
    for (const auto &spelling : spellings) {
        SCOPED_TRACE(spelling.name);
        // Other and Music2 are created so each spelling names folders that exist on disk.
        ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/Other")));
        if (!spelling.below) {
            ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/Music2/A")));
        }
        QByteArray respelled = saved;
        respelled.replace(savedPath(root + QStringLiteral("/A/")), savedPath(spelling.spelling.arg(parent)));
        // Guards that the replacement matched, so a case never runs on unchanged bytes.
        ASSERT_NE(respelled, saved);
        ASSERT_TRUE(test::writeFileBytes(Library::libraryURL().toLocalFile(), respelled));
        // For the spelling leading out of the root, the four files really exist at Music2/A, so
        // only cleaning the path, not a missing file, can make the root be refused.
        for (int i = 0; i < 4 && !spelling.below; ++i) {
            ASSERT_TRUE(QFile::copy(root + QStringLiteral("/A/%1.flac").arg(i),
                                    parent + QStringLiteral("/Music2/A/%1.flac").arg(i)));
        }
        // Removed before each new library so it must judge the folder by its tracks; when it
        // accepts the folder it writes the marker back.
        QFile::remove(marker);
        Library next(QUrl::fromLocalFile(root));
        EXPECT_EQ(next.isRootAvailable(), spelling.below);
        EXPECT_EQ(QFile::exists(marker), spelling.below);
    }
}

// Downloaded episodes are tracks too, but their files say nothing about
// where the music is: a bare mount point holding only copies of the episode
// files (below the podcasts folder, or where an older layout kept them) is
// not the library's folder, however few music tracks the library has.
TEST(LibraryFileDurability, aRootHoldingOnlyEpisodeFilesIsNotMarkedAgain)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString marker = root + u'/' + Library::rootMarkerName;
    QList<Track> tracks;
    for (const QString &relative : {QStringLiteral("A/X/1.flac"), QStringLiteral("A/X/2.flac")})
        tracks.append(test::trackReadFrom(writeTaggedFile(root, relative, Tags(relative, QStringLiteral("A"), QStringLiteral("X")))));
    // Three episode files lie under the podcasts folder and one under a different folder, the
    // older layout.
    const QStringList episodeFiles{QStringLiteral("Podcasts/Some Podcast/e1.mp3"), QStringLiteral("Podcasts/Some Podcast/e2.mp3"),
                                   QStringLiteral("Podcasts/Some Podcast/e3.mp3"), QStringLiteral("Old Downloads/e4.mp3")};
    Podcast show;
    show.id = QUuid::createUuid();
    show.title = QStringLiteral("Some Podcast");
    show.feedURL = QUrl(QStringLiteral("https://example.org/feed.xml"));
    QList<Episode> episodes;
    for (const QString &relative : episodeFiles) {
        tracks.append(test::trackReadFrom(writeTaggedFile(root, relative, Tags(relative, QStringLiteral("Host"), QString()))));
        Episode episode;
        episode.id = QUuid::createUuid();
        episode.podcastID = show.id;
        episode.title = relative;
        episode.remoteURL = QUrl(QStringLiteral("https://example.org/") + QFileInfo(relative).fileName());
        episode.localURL = tracks.last().url;
        episode.downloadState = DownloadState::downloaded;
        episodes.append(episode);
    }
    {
        // Registers both music tracks and all four episode files as tracks, then the episodes
        // pointing at them; the scope ends this library before the folder is moved.
        Library library(QUrl::fromLocalFile(root));
        ASSERT_TRUE(library.isRootAvailable());
        library.addTracks(tracks);
        library.setPodcastsAndEpisodes({show}, episodes);
    }

    // Unmounted; the episode files copied into the bare mount point.
    const QString away = appData.path(QStringLiteral("away"));
    ASSERT_TRUE(QDir().rename(root, away));
    // Only episode files are copied back, so every file a new library finds belongs to an episode
    // and none to the music.
    for (const QString &relative : episodeFiles) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(root + u'/' + relative).path()));
        ASSERT_TRUE(QFile::copy(away + u'/' + relative, root + u'/' + relative));
    }
    Library library(QUrl::fromLocalFile(root));
    EXPECT_FALSE(library.isRootAvailable());
    EXPECT_FALSE(library.recheckRoot());
    EXPECT_FALSE(QFile::exists(marker));
    // Even a reconcile confirming removal of every track must refuse, and all tracks stay.
    try {
        const QList<QUuid> ids = idsOf(tracks);
        (void)test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals({ids.begin(), ids.end()})));
        ADD_FAILURE() << "a mount point holding only episodes was reconciled";
    } catch (const Library::RootUnavailableError &) {
    }
    EXPECT_EQ(library.tracks().size(), tracks.size());

    // With its drive back it is the library's folder again.
    ASSERT_TRUE(QDir(root).removeRecursively() && QDir().rename(away, root));
    // The same library accepts the real folder once it is back.
    EXPECT_TRUE(library.recheckRoot());
}

TEST(LibraryFileDurability, tracksBelowAnUnreadableFolderAreNeitherMissingNorRemovable)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    writeTaggedFile(root, QStringLiteral("open/a.flac"), Tags(QStringLiteral("One"), QStringLiteral("A"), QStringLiteral("X")));
    writeTaggedFile(root, QStringLiteral("closed/b.flac"), Tags(QStringLiteral("Two"), QStringLiteral("B"), QStringLiteral("Y")));
    writeTaggedFile(root, QStringLiteral("closed/deeper/c.flac"), Tags(QStringLiteral("Three"), QStringLiteral("C"), QStringLiteral("Z")));
    const QString closed = root + QStringLiteral("/closed");
    Library library(QUrl::fromLocalFile(root));
    ASSERT_EQ(test::awaitTask(library.scanAndReconcile()).added.size(), 3);
    const QList<Track> before = library.tracks();
    library.flush();

    // Runs without privileges so that clearing the folder's permissions really stops it being
    // read; the permissions are changed inside that run.
    test::runUnprivileged({appData.root()}, [&] {
        ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::Permissions()));
        ReconcileReport report = test::awaitTask(library.scanAndReconcile());
        // The scan names the one folder it could not read and neither adds nor offers for removal
        // the two tracks beneath it.
        EXPECT_EQ(report.unreadableFolders, QStringList{closed});
        EXPECT_TRUE(report.removedCandidates.isEmpty());
        EXPECT_TRUE(report.added.isEmpty());
        EXPECT_EQ(idsOf(library.tracks()), idsOf(before));

        // Not even a confirmed removal takes them.
        report = test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals({before[1].id, before[2].id})));
        EXPECT_TRUE(report.removed.isEmpty());
        EXPECT_EQ(idsOf(library.tracks()), idsOf(before));

        // With the permissions back they are matched again, ids and all.
        ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        report = test::awaitTask(library.scanAndReconcile());
        EXPECT_FALSE(report.hasChanges());
        EXPECT_TRUE(report.unreadableFolders.isEmpty());
        EXPECT_EQ(library.tracks(), before);
    });
}

// Compile-time checks on Library: each concept holds only if scanAndReconcile accepts that
// argument, a bool or a plain QSet<QUuid>, so removals need the ConfirmedRemovals wrapper.
template<typename L>
concept ReconcilesWithAFlag = requires(L &library) { library.scanAndReconcile(true); };
template<typename L>
concept ReconcilesWithBareIds = requires(L &library, QSet<QUuid> ids) { library.scanAndReconcile(ids); };

TEST(LibraryFileDurability, removalsNeedConfirmedIdsAndTheReportSaysWhatHappened)
{
    // Removing takes the ids the user confirmed, spelled out.
    static_assert(!ReconcilesWithAFlag<Library>);
    static_assert(!ReconcilesWithBareIds<Library>);

    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const QString a = writeTaggedFile(root, QStringLiteral("a.flac"), Tags(QStringLiteral("One"), QStringLiteral("A"), QStringLiteral("X")));
    const QString b = writeTaggedFile(root, QStringLiteral("b.flac"), Tags(QStringLiteral("Two"), QStringLiteral("A"), QStringLiteral("X")));
    writeTaggedFile(root, QStringLiteral("c.flac"), Tags(QStringLiteral("Three"), QStringLiteral("A"), QStringLiteral("X")));
    Library library(QUrl::fromLocalFile(root));
    // a and b are then deleted; the expected lists below show all[2] is the track still on disk,
    // so all[0] and all[1] are the missing ones.
    const QList<Track> all = test::awaitTask(library.scanAndReconcile()).added;
    ASSERT_EQ(all.size(), 3);
    QFile::remove(a);
    QFile::remove(b);

    struct Step
    {
        QSet<QUuid> confirmed;
        QList<QUuid> removed;
        bool applied;
        QList<QUuid> left;
    };
    // Each step reconciles again with its confirmed set. With none confirmed nothing goes; a
    // confirmed missing id is listed in removed and leaves the tracks. removalsApplied is expected
    // false at the second step and true at the third, when the last missing track goes.
    const Step steps[] = {
        // Matched tracks come first, then the missing ones that stay.
        {{}, {}, false, {all[2].id, all[0].id, all[1].id}},
        {{all[0].id}, {all[0].id}, false, {all[2].id, all[1].id}},
        {{all[1].id}, {all[1].id}, true, {all[2].id}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.confirmed.size());
        const ReconcileReport report = test::awaitTask(library.scanAndReconcile(Library::ConfirmedRemovals(step.confirmed)));
        EXPECT_EQ(idsOf(report.removed), step.removed);
        EXPECT_EQ(report.removalsApplied, step.applied);
        EXPECT_EQ(idsOf(library.tracks()), step.left);
    }
}

TEST(LibraryFileDurability, namesThatAreNotUtf8AreCountedNotSilentlyLost)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    (void)copyFixture(QStringLiteral("tiny.mp3"), root, QStringLiteral("good.mp3"));
    // The root as native bytes, so names can be built from raw bytes that a QString path could not
    // express.
    const QByteArray nativeRoot = QFile::encodeName(root);
    const QByteArray mp3 = test::fixtureBytes(QStringLiteral("tiny.mp3"));
    // Writes the MP3 fixture's bytes through the C library at a raw byte path, without any QString
    // conversion.
    const auto writeNative = [&](const QByteArray &relative) {
        const QByteArray path = nativeRoot + '/' + relative;
        FILE *file = std::fopen(path.constData(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(mp3.constData(), 1, size_t(mp3.size()), file);
        std::fclose(file);
    };
    // Qt cannot name these to remove them with the folder.
    const auto removeNative = qScopeGuard([&] {
        for (const char *file : {"caf\xe9.mp3", "Bj\xf6rk/one.mp3", "Bj\xf6rk/two.mp3", "notes\xff.txt"})
            ::unlink((nativeRoot + '/' + file).constData());
        ::rmdir((nativeRoot + "/Bj\xf6rk").constData());
    });
    writeNative("caf\xe9.mp3");  // Latin-1, as an old archive would have it
    ASSERT_EQ(::mkdir((nativeRoot + "/Bj\xf6rk").constData(), 0755), 0);
    writeNative("Bj\xf6rk/one.mp3");
    writeNative("Bj\xf6rk/two.mp3");
    writeNative("notes\xff.txt");  // not audio: not counted

    // Only good.mp3 comes back, and the count is 2 though three audio files sit at or below
    // undecodable names; the reconcile report must carry the same count.
    FolderScanner::ScanReport scan;
    EXPECT_EQ(FolderScanner::scan(QUrl::fromLocalFile(root), 2, &scan).size(), 1);
    EXPECT_EQ(scan.undecodableNames, 2);

    Library library(QUrl::fromLocalFile(root));
    const ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    EXPECT_EQ(report.added.size(), 1);
    EXPECT_EQ(report.undecodableNames, 2);
}

TEST(LibraryFileDurability, negativeAndOutOfRangeNumbersReadAsNone)
{
    struct Case
    {
        const char *value;
        std::optional<qint64> read;
    };
    // Negative values, the smallest 32-bit integer and zero must all read as no number; only a
    // positive value such as 7 is kept.
    const Case cases[] = {{"-1", std::nullopt}, {"-2147483648", std::nullopt}, {"0", std::nullopt}, {"7", 7}};
    QTemporaryDir dir;
    for (const char *suffix : {"flac", "mp3", "ogg"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << suffix << " " << c.value);
            const QString path = copyFixture(QStringLiteral("tiny.") + QLatin1String(suffix), dir.path(),
                                             QStringLiteral("n%1.%2").arg(QLatin1String(c.value), QLatin1String(suffix)));
            {
                // The scope closes the file after saving, before TagReader opens it.
                TagLib::FileRef file(QFile::encodeName(path).constData());
                ASSERT_FALSE(file.isNull());
                TagLib::PropertyMap properties = file.file()->properties();
                // One string is written as both track number and date, so both fields are checked
                // against the same expected value.
                properties.replace("TRACKNUMBER", TagLib::StringList(c.value));
                properties.replace("DATE", TagLib::StringList(c.value));
                file.file()->setProperties(properties);
                ASSERT_TRUE(file.save());
            }
            const auto metadata = TagReader::read(QUrl::fromLocalFile(path));
            ASSERT_TRUE(metadata);
            EXPECT_EQ(metadata->trackNumber, c.read);
            EXPECT_EQ(metadata->year, c.read);
        }
    }
}
