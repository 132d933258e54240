/*
 * Tests moving a track's file into the layout computed by destinationURL, with
 * LibraryOrganizer::organize and Library::organizeFiles run against real files in temporary
 * folders. The tests cover a move and an already placed file, a missing source, a taken
 * destination with and without overwrite, and a failed overwrite. They also cover a destination
 * that is the source itself, a PathLock held on the source, and a move across file systems. Small
 * helpers build tracks at a path, list a folder's entries and turn a thrown OrganizerError into
 * its kind.
 */
#include "files/LibraryOrganizer.h"
#include "platform/PathLock.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "platform/FileError.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <sys/stat.h>

using namespace zelto;
using LibraryOrganizer::OrganizerError;
using zelto::test::copyFixture;
using zelto::test::fileBytes;
using zelto::test::fixtureBytes;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    // An ASSERT in a void helper returns only from the helper, so a failed write does not stop the
    // calling test.
    ASSERT_TRUE(zelto::test::writeFileBytes(path, content));
}

// The fixed album, title and track number make the destination predictable, for example
// Artist/Album/01 Song.flac.
Track trackAt(const QString &path, const QString &artist = QStringLiteral("Artist"))
{
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(path);
    t.artist = artist;
    t.album = QStringLiteral("Album");
    t.title = QStringLiteral("Song");
    t.trackNumber = 1;
    return t;
}

// Every name in the folder, hidden ones included.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns the kind if fn throws an OrganizerError and nullopt if it returns; any other exception
// propagates.
template<typename Fn>
std::optional<OrganizerError::Kind> organizerErrorOf(Fn fn)
{
    try {
        fn();
    } catch (const OrganizerError &error) {
        return error.kind();
    }
    return std::nullopt;
}

dev_t deviceOf(const QString &path)
{
    struct stat info {};
    // Gives the device of the path, or 0 if stat fails; two folders with different devices lie on
    // different file systems.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

} // namespace

TEST(LibraryOrganize, movesTheFileIntoTheLayoutAndLeavesAPlacedOneAlone)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Music"));
    const QString source = copyFixture(QStringLiteral("tiny.flac"), dir.filePath(QStringLiteral("incoming")), QStringLiteral("x.FLAC"));
    // An artist of "../../AC/DC" must give the folder "-..-AC-DC", which keeps the file under
    // root. The extension keeps its case, .FLAC.
    Track track = trackAt(source, QStringLiteral("../../AC/DC"));

    const Track moved = LibraryOrganizer::organize(track, QUrl::fromLocalFile(root), false);
    const QString expected = root + QStringLiteral("/-..-AC-DC/Album/01 Song.FLAC");
    EXPECT_EQ(moved.url, QUrl::fromLocalFile(expected));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(fileBytes(expected), fixtureBytes(QStringLiteral("tiny.flac")));
    track.url = moved.url;
    // Apart from its url, the returned track equals the one passed in.
    EXPECT_EQ(moved, track);

    // Already in place: returned as is, the file untouched.
    const QDateTime modified = QFileInfo(expected).lastModified();
    // Even with overwrite set, a track already at its destination comes back unchanged and its
    // file is not rewritten.
    EXPECT_EQ(LibraryOrganizer::organize(moved, QUrl::fromLocalFile(root), true), moved);
    EXPECT_EQ(QFileInfo(expected).lastModified(), modified);
}

TEST(LibraryOrganize, refusesAMissingSourceAndATakenDestination)
{
    QTemporaryDir dir;
    const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));
    EXPECT_EQ(organizerErrorOf([&] { (void)LibraryOrganizer::organize(trackAt(dir.filePath(QStringLiteral("gone.mp3"))), root, false); }),
              OrganizerError::Kind::sourceNotFound);

    const QString source = copyFixture(QStringLiteral("tiny.mp3"), dir.path(), QStringLiteral("new.mp3"));
    const Track track = trackAt(source);
    const QString destination = LibraryOrganizer::destinationURL(track, root).toLocalFile();
    writeFile(destination, "already here");
    // Without overwrite, a taken destination is refused and both files keep their bytes.
    EXPECT_EQ(organizerErrorOf([&] { (void)LibraryOrganizer::organize(track, root, false); }),
              OrganizerError::Kind::destinationExists);
    EXPECT_EQ(fileBytes(destination), QByteArray("already here"));
    EXPECT_EQ(fileBytes(source), fixtureBytes(QStringLiteral("tiny.mp3")));

    // With overwrite the new file takes the place in one rename.
    const Track moved = LibraryOrganizer::organize(track, root, true);
    EXPECT_EQ(moved.url.toLocalFile(), destination);
    EXPECT_EQ(fileBytes(destination), fixtureBytes(QStringLiteral("tiny.mp3")));
    EXPECT_FALSE(QFile::exists(source));
    // The folder holds only the destination afterwards, so no temporary file is left next to it.
    EXPECT_EQ(namesIn(QFileInfo(destination).path()), QStringList{QFileInfo(destination).fileName()});
}

TEST(LibraryOrganize, aFailedOverwriteLosesNeitherFile)
{
    QTemporaryDir dir;
    const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));
    const QString source = copyFixture(QStringLiteral("tiny.ogg"), dir.path(), QStringLiteral("new.ogg"));
    const Track track = trackAt(source);
    // A folder with content where the file should go: rename() cannot replace it.
    const QString destination = LibraryOrganizer::destinationURL(track, root).toLocalFile();
    writeFile(destination + QStringLiteral("/keep.txt"), "kept");

    // The move fails with a FileError, and both the source and the folder's content survive.
    EXPECT_THROW((void)LibraryOrganizer::organize(track, root, true), FileError);
    EXPECT_EQ(fileBytes(source), fixtureBytes(QStringLiteral("tiny.ogg")));
    EXPECT_EQ(fileBytes(destination + QStringLiteral("/keep.txt")), QByteArray("kept"));
}

TEST(LibraryOrganize, aDestinationThatIsTheSourceItselfIsLeftAlone)
{
    QTemporaryDir dir;
    const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));
    const QString source = copyFixture(QStringLiteral("tiny.wav"), dir.path(), QStringLiteral("own.wav"));
    const Track track = trackAt(source);
    // Another name of the same file, as a case-insensitive volume gives.
    const QString destination = LibraryOrganizer::destinationURL(track, root).toLocalFile();
    QDir().mkpath(QFileInfo(destination).path());
    // A hard link makes the destination another name for the source, so organize returns the track
    // unchanged in both modes and both names still hold the fixture.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()), 0);

    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        EXPECT_EQ(LibraryOrganizer::organize(track, root, overwrite), track);
        EXPECT_EQ(fileBytes(source), fixtureBytes(QStringLiteral("tiny.wav")));
        EXPECT_EQ(fileBytes(destination), fixtureBytes(QStringLiteral("tiny.wav")));
    }
}

TEST(LibraryOrganize, waitsWhileATagWriteHoldsTheFile)
{
    QTemporaryDir dir;
    const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));
    const QString source = copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("edited.flac"));
    const Track track = trackAt(source);
    const QString destination = LibraryOrganizer::destinationURL(track, root).toLocalFile();

    // The lock the tag writer holds until its copy has replaced the file.
    std::optional<PathLock> writing(std::in_place, QFileInfo(source).canonicalFilePath());
    QFuture<Track> moving = QtConcurrent::run([track, root] { return LibraryOrganizer::organize(track, root, false); });
    QThread::msleep(200);
    EXPECT_FALSE(moving.isFinished());
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_FALSE(QFile::exists(destination));

    writing.reset();
    EXPECT_EQ(moving.result().url.toLocalFile(), destination);
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(fileBytes(destination), fixtureBytes(QStringLiteral("tiny.flac")));
}

TEST(LibraryOrganize, movesAcrossFileSystemsThroughAHiddenCopy)
{
    QTemporaryDir dir;
    QTemporaryDir other(QStringLiteral("/dev/shm/zelto-organize-XXXXXX"));
    // The test is skipped when no temporary folder can be made there or it shares a device with
    // dir.
    if (!other.isValid() || deviceOf(other.path()) == deviceOf(dir.path()))
        GTEST_SKIP() << "no second file system here";
    const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));

    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        const QString source = copyFixture(QStringLiteral("tiny.m4a"), other.path(), QStringLiteral("far.m4a"));
        const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther;
        QFile::setPermissions(source, permissions);
        const Track track = trackAt(source);
        const QString destination = LibraryOrganizer::destinationURL(track, root).toLocalFile();
        if (overwrite)
            writeFile(destination, "older");

        const Track moved = LibraryOrganizer::organize(track, root, overwrite);
        EXPECT_EQ(moved.url.toLocalFile(), destination);
        EXPECT_EQ(fileBytes(destination), fixtureBytes(QStringLiteral("tiny.m4a")));
        // The owner's read and write bits are masked out, so the check compares the remaining
        // permissions with the source's.
        EXPECT_EQ(QFile::permissions(destination) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), permissions);
        EXPECT_FALSE(QFile::exists(source));
        // Only the destination remains in its folder, in both modes.
        EXPECT_EQ(namesIn(QFileInfo(destination).path()), QStringList{QFileInfo(destination).fileName()});
    }
}

TEST(LibraryOrganize, organizeFilesAppliesTheMovesThatWorkedById)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    Library library(QUrl::fromLocalFile(root));

    const int emptySaves = library.saveCount(Library::Store::library);
    test::awaitTask(library.organizeFiles());
    // Even with no tracks, organizeFiles saves the library store once.
    EXPECT_EQ(library.saveCount(Library::Store::library), emptySaves + 1);

    Track movable = trackAt(copyFixture(QStringLiteral("tiny.flac"), root + QStringLiteral("/loose"), QStringLiteral("a.flac")));
    Track missing = trackAt(root + QStringLiteral("/loose/gone.flac"));
    missing.title = QStringLiteral("Gone");
    Track blocked = trackAt(copyFixture(QStringLiteral("tiny.mp3"), root + QStringLiteral("/loose"), QStringLiteral("b.mp3")));
    blocked.title = QStringLiteral("Blocked");
    // Occupying blocked's destination makes its move fail while the other tracks are still
    // processed.
    writeFile(LibraryOrganizer::destinationURL(blocked, QUrl::fromLocalFile(root)).toLocalFile(), "taken");
    for (const Track &t : {movable, missing, blocked})
        library.addTrack(t);

    test::awaitTask(library.organizeFiles());

    ASSERT_EQ(library.tracks().size(), 3);
    // The tracks keep their order. Only the movable one gets a new url, and the missing and
    // blocked tracks are unchanged, with blocked's file left where it was.
    EXPECT_EQ(library.tracks()[0].url, QUrl::fromLocalFile(root + QStringLiteral("/Artist/Album/01 Song.flac")));
    EXPECT_TRUE(QFile::exists(library.tracks()[0].url.toLocalFile()));
    EXPECT_EQ(library.tracks()[1], missing);
    EXPECT_EQ(library.tracks()[2], blocked);
    EXPECT_TRUE(QFile::exists(blocked.url.toLocalFile()));
}
