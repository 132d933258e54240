#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/SmallFileSystem.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace zelto;
using zelto::test::Tags;
using zelto::test::writeTaggedFile;

using zelto::test::trackReadFrom;

// A move whose new place never reached "library.json" (the run was killed
// in between) leaves the file at the track's place and the track pointing
// at where it was: organising again takes the file there when its tags say
// it is the track's, and only then.
TEST(OrganizeDurability, organiseAdoptsTheTracksFileAlreadyAtItsPlace)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const Track moved = trackReadFrom(writeTaggedFile(root, QStringLiteral("in/a.flac"),
                                                 Tags(QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("X"), 1)));
    const Track other = trackReadFrom(writeTaggedFile(root, QStringLiteral("in/b.flac"),
                                                 Tags(QStringLiteral("Two"), QStringLiteral("Ann"), QStringLiteral("X"), 2)));
    Library library(QUrl::fromLocalFile(root));
    library.addTracks({moved, other});
    const QString movedPlace = LibraryOrganizer::destinationURL(moved, library.rootURL()).toLocalFile();
    const QString otherPlace = LibraryOrganizer::destinationURL(other, library.rootURL()).toLocalFile();
    QDir().mkpath(QFileInfo(movedPlace).path());
    ASSERT_TRUE(QFile::rename(moved.url.toLocalFile(), movedPlace));
    // Another recording sits at the second track's place, whose own file is gone.
    ASSERT_TRUE(QFile::remove(other.url.toLocalFile()));
    writeTaggedFile(QFileInfo(otherPlace).path(), QFileInfo(otherPlace).fileName(),
                    Tags(QStringLiteral("Something Else"), QStringLiteral("Bo"), QStringLiteral("Y"), 2));

    test::awaitTask(library.organizeFiles());
    EXPECT_EQ(library.findTrack(moved.id)->url.toLocalFile(), movedPlace);
    EXPECT_EQ(library.findTrack(other.id)->url, other.url);
}

// Names typed composed and decomposed look the same and must make one folder.
TEST(OrganizeDurability, composedAndDecomposedNamesMakeOnePlace)
{
    Track composed;
    composed.url = QUrl::fromLocalFile(QStringLiteral("/in/a.flac"));
    composed.artist = QStringLiteral("Caf\u00e9");
    composed.album = QStringLiteral("Cr\u00e8me");
    composed.title = QStringLiteral("No\u00ebl");
    Track decomposed = composed;
    decomposed.artist = QStringLiteral("Cafe\u0301");
    decomposed.album = QStringLiteral("Cre\u0300me");
    decomposed.title = QStringLiteral("Noe\u0308l");
    const QUrl root = QUrl::fromLocalFile(QStringLiteral("/music"));
    EXPECT_EQ(LibraryOrganizer::destinationURL(decomposed, root), LibraryOrganizer::destinationURL(composed, root));
    EXPECT_EQ(LibraryOrganizer::destinationURL(decomposed, root).toLocalFile(),
              QStringLiteral("/music/Caf\u00e9/Cr\u00e8me/No\u00ebl.flac"));
}

// A move across file systems that fails (the library's drive is full) keeps
// the source and takes away the artist and album folders it made.
TEST(OrganizeDurability, aFailedMoveAcrossFileSystemsLeavesNoEmptyFolders)
{
    test::SmallFileSystem small(2 << 20);
    if (!small.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    test::TempAppData appData;
    const QString root = small.path(QStringLiteral("Music"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Kept")));
    const Track track = trackReadFrom(writeTaggedFile(appData.path(QStringLiteral("outside")), QStringLiteral("a.flac"),
                                                 Tags(QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("X"), 1)));
    const QByteArray source = test::fileBytes(track.url.toLocalFile());
    small.fill();

    try {
        (void)LibraryOrganizer::organize(track, QUrl::fromLocalFile(root), false);
        ADD_FAILURE() << "the move into a full file system succeeded";
    } catch (const std::exception &) {
    }
    EXPECT_EQ(test::fileBytes(track.url.toLocalFile()), source);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Kept")});
}
