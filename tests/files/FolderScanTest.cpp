/*
 * Tests folder scanning by building real file trees in temporary folders and checking what
 * `Library::scanFolder` and `FolderScanner::scan` return. It checks which files become tracks, the
 * order they come in, their formats and titles, and how ids behave across scans. It also checks
 * that a parallel scan matches a one-thread scan, and which `ScanError` kind each bad root raises.
 * An unreadable subfolder must be passed over and recorded in a `ScanReport`.
 */
#include "files/FolderScanner.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "platform/FileError.h"
#include "support/AudioFixtures.h"
#include "support/TestClock.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace zelto;
using zelto::test::Tags;
using zelto::test::copyFixture;
using zelto::test::writeTaggedFile;

namespace {

// Turns each track's file URL into a path relative to `root`, keeping track order, so expectations
// don't depend on where the temporary folder lives.
QStringList relativePaths(const QList<Track> &tracks, const QString &root)
{
    QStringList paths;
    for (const Track &track : tracks)
        paths.append(QDir(root).relativeFilePath(track.url.toLocalFile()));
    return paths;
}

} // namespace

// Of the files made below, only six are expected. A hidden file, anything in a hidden folder, a
// non-audio suffix, unreadable content, a file link and a folder link all stay out.
TEST(FolderScan, findsReadableAudioFilesAndSkipsHiddenLinkedAndForeignOnes)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeTaggedFile(root, QStringLiteral("A/X/Track.FLAC"), {QStringLiteral("Tagged"), QStringLiteral("A"), QStringLiteral("X")});
    (void)copyFixture(QStringLiteral("tiny.m4a"), root + QStringLiteral("/A/X"), QStringLiteral("Song.M4A"));
    (void)copyFixture(QStringLiteral("tiny.mp3"), root + QStringLiteral("/B"), QStringLiteral("01 Intro.mp3"));
    writeTaggedFile(root, QStringLiteral("B/same1.ogg"), {QStringLiteral("Same"), QStringLiteral("S"), QStringLiteral("S")});
    writeTaggedFile(root, QStringLiteral("B/same2.ogg"), {QStringLiteral("Same"), QStringLiteral("S"), QStringLiteral("S")});
    (void)copyFixture(QStringLiteral("tiny.wav"), root, QStringLiteral("top.wav"));
    (void)copyFixture(QStringLiteral("tiny.mp3"), root, QStringLiteral(".hidden.mp3"));
    (void)copyFixture(QStringLiteral("tiny.mp3"), root + QStringLiteral("/.cache"), QStringLiteral("inside.mp3"));
    (void)copyFixture(QStringLiteral("tiny.flac"), root + QStringLiteral("/B"), QStringLiteral("notes.txt"));
    // A file with an audio suffix but text content, expected to be left out because it cannot be
    // read as audio.
    QFile bogus(root + QStringLiteral("/B/bogus.mp3"));
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("this is no audio file");
    bogus.close();
    // Neither link appears in the expected list, so the files of B are reported once, under their
    // real paths.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/top.wav"), root + QStringLiteral("/link.wav")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/B"), root + QStringLiteral("/linked-folder")));

    const QList<Track> tracks = Library::scanFolder(QUrl::fromLocalFile(root));

    EXPECT_EQ(relativePaths(tracks, root),
              (QStringList{QStringLiteral("A/X/Song.M4A"), QStringLiteral("A/X/Track.FLAC"), QStringLiteral("B/01 Intro.mp3"),
                           QStringLiteral("B/same1.ogg"), QStringLiteral("B/same2.ogg"), QStringLiteral("top.wav")}));
    ASSERT_EQ(tracks.size(), 6);
    // The untagged m4a copy takes its title from its file name without the suffix.
    EXPECT_EQ(tracks[0].format, AudioFormat::aac);
    EXPECT_EQ(tracks[0].title, QStringLiteral("Song"));
    EXPECT_EQ(tracks[1].format, AudioFormat::flac);
    EXPECT_EQ(tracks[1].title, QStringLiteral("Tagged"));
    // A leading track number in the file name stays in the title.
    EXPECT_EQ(tracks[2].title, QStringLiteral("01 Intro"));
    // Two files with identical tags share a title but still get distinct ids.
    EXPECT_EQ(tracks[3].title, tracks[4].title);
    EXPECT_NE(tracks[3].id, tracks[4].id);

    // A second scan gives a file the id it carries again, and one that
    // carries none a new one.
    const QList<Track> again = Library::scanFolder(QUrl::fromLocalFile(root));
    ASSERT_EQ(again.size(), tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again[i].url, tracks[i].url);
        std::optional<QUuid> carried;
        // `trackForFile` puts the id stored in the file, if any, into `carried`.
        ASSERT_TRUE(FolderScanner::trackForFile(tracks[i].url, &carried));
        if (carried) {
            EXPECT_EQ(again[i].id, *carried);
            EXPECT_EQ(tracks[i].id, *carried);
        } else {
            // With no id stored in the file, each scan makes up a fresh one.
            EXPECT_NE(again[i].id, tracks[i].id);
        }
    }
}

// The 60 files are spread over 4 artists and 3 albums, with suffixes cycling through five formats.
// Every seventh file is an untagged fixture copy. For example, i = 14 gives "Artist 2/Album
// 2/14.wav" tagged T14.
TEST(FolderScan, parallelReadsGiveWhatOneThreadGives)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QStringList suffixes{QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("ogg"),
                               QStringLiteral("wav")};
    for (int i = 0; i < 60; ++i) {
        const QString suffix = suffixes[i % suffixes.size()];
        const QString relative = QStringLiteral("Artist %1/Album %2/%3.%4").arg(i % 4).arg(i % 3).arg(i).arg(suffix);
        if (i % 7 == 0)
            (void)copyFixture(QStringLiteral("tiny.") + suffix, QFileInfo(QDir(root).filePath(relative)).path(),
                        QFileInfo(relative).fileName());
        else
            writeTaggedFile(root, relative, {QStringLiteral("T%1").arg(i), QStringLiteral("Artist %1").arg(i % 4),
                                             QStringLiteral("Album %1").arg(i % 3), i});
    }

    // A fixed clock and sequential UUIDs make dates and new ids repeatable, so whole track lists
    // can be compared with ==.
    const auto scanWith = [&root](int threads) {
        test::ScopedClock clock;
        test::ScopedSequentialUuids uuids;
        return FolderScanner::scan(QUrl::fromLocalFile(root), threads);
    };
    const QList<Track> oneThread = scanWith(1);
    ASSERT_EQ(oneThread.size(), 60);
    // Several eight-thread runs, so a result that depends on thread timing is likely to show up.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(scanWith(8), oneThread);
}

// A path that does not exist must raise `folderNotFound` rather than yield an empty library. A
// regular file raises `notAFolder`. Either message names the path.
TEST(FolderScan, aFolderThatIsNotThereFailsInsteadOfLookingEmpty)
{
    QTemporaryDir dir;
    const QString file = copyFixture(QStringLiteral("tiny.mp3"), dir.path());
    struct Case
    {
        QString path;
        FolderScanner::ScanError::Kind kind;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("unmounted/Music")), FolderScanner::ScanError::Kind::folderNotFound},
        {file, FolderScanner::ScanError::Kind::notAFolder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            (void)Library::scanFolder(QUrl::fromLocalFile(c.path));
            ADD_FAILURE() << "no error";
        } catch (const FolderScanner::ScanError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_TRUE(error.message().contains(c.path));
        }
    }
    // An empty folder is a folder: no tracks, no error.
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    EXPECT_TRUE(Library::scanFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("empty")))).isEmpty());
}

TEST(FolderScan, anUnreadableRootFailsAndAnUnreadableSubfolderIsPassedOver)
{
    QTemporaryDir dir;
    (void)copyFixture(QStringLiteral("tiny.mp3"), dir.filePath(QStringLiteral("open")));
    (void)copyFixture(QStringLiteral("tiny.mp3"), dir.filePath(QStringLiteral("closed")));
    const QString closed = dir.filePath(QStringLiteral("closed"));
    test::runUnprivileged({dir.path()}, [&] {
        // With every permission cleared on "closed", scanning the parent still returns the single
        // file in "open". "closed" is listed in `unreadableFolders`, while scanning "closed" as
        // the root throws `folderUnreadable`.
        QFile::setPermissions(closed, QFileDevice::Permissions());
        FolderScanner::ScanReport report;
        EXPECT_EQ(FolderScanner::scan(QUrl::fromLocalFile(dir.path()), 1, &report).size(), 1);
        EXPECT_EQ(report.unreadableFolders, QStringList{closed});
        try {
            (void)Library::scanFolder(QUrl::fromLocalFile(closed));
            ADD_FAILURE() << "no error";
        } catch (const FolderScanner::ScanError &error) {
            EXPECT_EQ(error.kind(), FolderScanner::ScanError::Kind::folderUnreadable);
        }
        // Owner permissions are given back so the temporary folder can be deleted afterwards.
        QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
}
