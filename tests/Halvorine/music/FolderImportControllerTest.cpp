/*
 * Google Test tests of importing a folder of audio into the library: how ImportSignatureIndex
 * classifies a scanned track against library tracks, how ImportCandidateModel groups, orders and
 * counts candidates, the controller's button and toast texts, and LibraryOrganizer's refusal to
 * copy over a file. The FolderImportTest fixture opens a real Library on a temporary "Music" root
 * and scans an "Incoming" folder. Each of its tests writes tagged files, awaits scanFolder and
 * then commitImport, and checks the files on disk, the library's tracks, its saves and its
 * trackRowsChanged emissions. The timing of a commit is steered through the controller's batch
 * time, its before-placing hook, finishPlacingNow and a held thread pool.
 */
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "music/FolderImportController.h"
#include "music/ImportCandidateModel.h"
#include "shell/ShellTestSupport.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/HeldPool.h"
#include "support/TempAppData.h"
#include "tags/TagReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

using namespace zelto;
using zelto::test::copyFixture;
using zelto::test::fileBytes;
using zelto::test::Tags;
using zelto::test::writeTaggedFile;

namespace {

// Only the id, URL, artist, album, title and duration are set. The URL is made from the title, so
// two tracks with the same title share a URL; an empty title gives "/music/.flac".
Track libraryTrack(QString artist, QString album, QString title, double duration)
{
    Track track;
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(QStringLiteral("/music/") + title + QStringLiteral(".flac"));
    track.artist = std::move(artist);
    track.album = std::move(album);
    track.title = std::move(title);
    track.duration = duration;
    return track;
}

// Names in a folder, hidden ones included.
QStringList namesIn(const QString &folder)
{
    // The names come back sorted by name, and hidden entries are included, so a leftover working
    // file would show up in a comparison.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// A candidate counts as alreadyInLibrary when its duration is within 2.0 s of the first library
// track with the same texts, and as possibleDuplicate when it is further off. For example, 202.5 −
// 200 = 2.5 s gives possibleDuplicate. A duration of 0 on either side counts as a match. Texts
// match regardless of case and surrounding spaces, tabs or line breaks.
TEST(ImportClassification, FirstLibraryTrackWithTheSameTextsDecides)
{
    const QList<Track> library = {
        libraryTrack("Artist", "Album", "Song", 200),
        libraryTrack("Artist", "Album", "Unknown Length", 0),
        // Same texts twice: the first, far off, decides over the matching second.
        libraryTrack("Twice", "Album", "Song", 100),
        libraryTrack("Twice", "Album", "Song", 300),
    };
    // One index serves all the cases below and is not changed by classify.
    const ImportSignatureIndex index(library);

    struct Case
    {
        const char *name;
        Track candidate;
        ImportStatus expected;
    };
    // The last case matches the second "Twice" track (300 s) exactly, but the first one, 200 s
    // away, decides, so it is only a possible duplicate.
    const Case cases[] = {
        {"2.0 s apart is the same", libraryTrack("Artist", "Album", "Song", 202.0), ImportStatus::alreadyInLibrary},
        {"2.0 s below", libraryTrack("Artist", "Album", "Song", 198.0), ImportStatus::alreadyInLibrary},
        {"2.5 s apart", libraryTrack("Artist", "Album", "Song", 202.5), ImportStatus::possibleDuplicate},
        {"candidate duration 0", libraryTrack("Artist", "Album", "Song", 0), ImportStatus::alreadyInLibrary},
        {"library duration 0", libraryTrack("Artist", "Album", "Unknown Length", 31), ImportStatus::alreadyInLibrary},
        {"case, spaces and line breaks", libraryTrack(" ARTIST\n", "album ", "\tsong", 200),
         ImportStatus::alreadyInLibrary},
        {"another title", libraryTrack("Artist", "Album", "Other", 200), ImportStatus::new_},
        {"first of two decides", libraryTrack("Twice", "Album", "Song", 300), ImportStatus::possibleDuplicate},
    };
    for (const Case &c : cases) {
        // The trace puts the case's name on any failure inside this loop iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.classify(c.candidate), c.expected);
    }

    // The album artist plays no part: the artist differs, so the file is new.
    Track byAlbumArtist = libraryTrack("Someone Else", "Album", "Song", 200);
    // Only the album artist matches the library's artist here, so no library track has the same
    // texts.
    byAlbumArtist.albumArtist = QStringLiteral("Artist");
    EXPECT_EQ(index.classify(byAlbumArtist), ImportStatus::new_);

    // Only new candidates start selected; an empty library makes all new.
    const QList<ImportCandidate> candidates = FolderImportController::makeCandidates(
        {cases[0].candidate, cases[2].candidate, cases[6].candidate}, index);
    // The candidates keep the input order: case 0 is alreadyInLibrary, case 2 is possibleDuplicate
    // and case 6 is new, and only the last starts selected.
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_FALSE(candidates[0].isSelected);
    EXPECT_FALSE(candidates[1].isSelected);
    EXPECT_TRUE(candidates[2].isSelected);
    // A default-constructed index holds no tracks, so every candidate it classifies is new and
    // starts selected.
    const ImportSignatureIndex empty;
    for (const ImportCandidate &c : FolderImportController::makeCandidates({cases[0].candidate}, empty))
        EXPECT_TRUE(c.status == ImportStatus::new_ && c.isSelected);
}

TEST(ImportCandidateModel, SectionsInPlainOrderFilesByDiscAndTrackSelectionCounts)
{
    // Every file gets a duration of 10, and its disc and track numbers may each be absent.
    const auto file = [](QString albumArtist, QString artist, QString album, std::optional<qint64> disc,
                         std::optional<qint64> number, QString title) {
        Track track = libraryTrack(std::move(artist), std::move(album), std::move(title), 10);
        track.albumArtist = std::move(albumArtist);
        track.discNumber = disc;
        track.trackNumber = number;
        return track;
    };
    // Each entry is a track, its status and whether it starts selected. Entries 2 and 3 start
    // unselected, so 8 of the 10 are selected.
    QList<ImportCandidate> candidates = {
        {file("", "abba", "Gold", 1, 1, "a-gold-1"), ImportStatus::new_, true},
        {file("", "Zappa", "", 2, 1, "z-d2t1"), ImportStatus::new_, true},
        {file("", "Zappa", "", 1, 12, "z-d1t12"), ImportStatus::possibleDuplicate, false},
        {file("", "Zappa", "", std::nullopt, 3, "z-t3"), ImportStatus::alreadyInLibrary, false},
        {file("", "Zappa", "", std::nullopt, std::nullopt, "z-none"), ImportStatus::new_, true},
        {file("", "Zappa", "", 2, 1, "z-d2t1-again"), ImportStatus::new_, true},
        {file("", "", "Loose", std::nullopt, std::nullopt, ""), ImportStatus::new_, true},
        {file("Various", "One", "Mix", std::nullopt, 1, "v1"), ImportStatus::new_, true},
        {file("Various", "Two", "Mix", std::nullopt, 2, "v2"), ImportStatus::new_, true},
        {file("", "Zappa", "Zoot Allures", 1, 1, "zoot"), ImportStatus::new_, true},
    };
    // This candidate's empty title would give "/music/.flac", so it gets a real file name; the
    // expected NameRole value below shows that this file name is used in place of the empty title.
    candidates[6].track.url = QUrl::fromLocalFile(QStringLiteral("/in/untitled.mp3"));

    ImportCandidateModel model;
    // In Fatal mode the tester aborts the test on any inconsistent model signal, including those
    // from the two setPrepared calls.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // prepare orders and groups the candidates, and setPrepared installs the result in the model.
    model.setPrepared(ImportCandidateModel::prepare(candidates));

    // As the albums grid: upper-case Z before lower-case a; an untitled
    // album after the artist's named ones, an empty artist after every
    // named one (its key keeps the leading space).
    EXPECT_EQ(model.sectionKeys(),
              (QStringList{QStringLiteral("Various \u2014 Mix"), QStringLiteral("Zappa \u2014 Zoot Allures"),
                           QStringLiteral("Zappa \u2014 Unknown Album"), QStringLiteral("abba \u2014 Gold"),
                           QStringLiteral(" \u2014 Loose")}));
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.data(model.index(row), ImportCandidateModel::NameRole).toString());
    // Within the Zappa section, absent numbers come before present ones: z-none (no disc, no
    // track), then z-t3 (no disc), then disc 1 track 12, then disc 2. The two disc 2 track 1 files
    // keep their input order.
    EXPECT_EQ(names, (QStringList{"v1", "v2", "zoot", "z-none", "z-t3", "z-d1t12", "z-d2t1", "z-d2t1-again",
                                  "a-gold-1", "untitled.mp3"}));
    const QString zappa = QStringLiteral("Zappa \u2014 Unknown Album");
    // The Zappa section holds z-none, z-t3, z-d1t12, z-d2t1 and z-d2t1-again. Of these, z-t3 and
    // z-d1t12 started unselected, which leaves 3 selected.
    EXPECT_EQ(model.sectionSelectedCount(zappa), 3);
    EXPECT_EQ(model.sectionSize(zappa), 5);
    EXPECT_EQ(model.selectedCount(), 8);

    model.setAllSelected(true);
    // Selecting all does pick up the possible duplicate z-d1t12, so the Zappa section goes from 3
    // to 4.
    EXPECT_EQ(model.sectionSelectedCount(zappa), 4);   // the one already in the library stays off
    // candidates() and setSelected use an index where 3 is the alreadyInLibrary z-t3, as in the
    // input list, while rows follow the display order; indexOf maps an id to that index.
    EXPECT_FALSE(model.candidates()[3].isSelected);
    model.setAllSelected(false);
    EXPECT_EQ(model.selectedCount(), 0);
    // This index is z-t3, which is already in the library, so the request is refused and false is
    // returned.
    EXPECT_FALSE(model.setSelected(3, true));
    EXPECT_TRUE(model.setSelected(model.indexOf(candidates[2].track.id), true));
    EXPECT_EQ(model.sectionSelectedCount(zappa), 1);
    // Row 5 in display order is z-d1t12, the candidate just selected through its id.
    EXPECT_EQ(model.data(model.index(5), ImportCandidateModel::IsSelectedRole).toBool(), true);

    // A new list replaces the rows by removal and insertion.
    model.setPrepared(ImportCandidateModel::prepare({}));
    // An empty prepared list leaves no rows and no selection.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.selectedCount(), 0);
}

TEST(ImportTexts, ButtonAndToastCountTracks)
{
    // The settings are temporary, so the copy setting starts unset and the controller moves files.
    zelto::test::TempSettings settings;
    FolderImportController controller;
    EXPECT_FALSE(controller.copyFiles());   // no setting: files are moved
    EXPECT_EQ(controller.importButtonTitle(), QStringLiteral("Import"));

    // An empty index makes both tracks new and selected, which gives the plural title.
    ImportCandidateModel::Prepared prepared = ImportCandidateModel::prepare(FolderImportController::makeCandidates(
        {libraryTrack("A", "B", "1", 1), libraryTrack("A", "B", "2", 1)}, ImportSignatureIndex()));
    controller.candidateModel()->setPrepared(prepared);
    EXPECT_EQ(controller.importButtonTitle(), QStringLiteral("Import 2 tracks"));
    // Candidates are addressed by their id as a string.
    controller.setSelected(prepared.candidates[0].track.id.toString(), false);
    EXPECT_EQ(controller.importButtonTitle(), QStringLiteral("Import 1 track"));
    // No import has run, so the toast counts zero tracks.
    EXPECT_EQ(controller.toastText(), QStringLiteral("0 tracks imported"));
}

// After the refused copy, the existing file keeps its bytes and no working copy is left behind.
// Once the target is gone, the same call succeeds and leaves the source in place.
TEST(LibraryOrganizerCopy, NeverReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString from = dir.filePath("from.flac");
    const QString to = dir.filePath("to.flac");
    ASSERT_TRUE(zelto::test::writeFileBytes(from, "new bytes"));
    ASSERT_TRUE(zelto::test::writeFileBytes(to, "occupant"));
    try {
        LibraryOrganizer::copyFile(from, to);
        FAIL() << "copied over an existing file";
    } catch (const LibraryOrganizer::OrganizerError &error) {
        EXPECT_EQ(error.kind(), LibraryOrganizer::OrganizerError::Kind::destinationExists);
    }
    EXPECT_EQ(fileBytes(to), "occupant");
    EXPECT_EQ(namesIn(dir.path()), (QStringList{"from.flac", "to.flac"}));   // no working copy left

    QFile::remove(to);
    LibraryOrganizer::copyFile(from, to);
    EXPECT_EQ(fileBytes(to), "new bytes");
    EXPECT_EQ(fileBytes(from), "new bytes");
}

class FolderImportTest : public ::testing::Test
{
protected:
    // Both folders are made before the Library is opened on the root.
    void SetUp() override
    {
        QDir().mkpath(root());
        QDir().mkpath(source());
        library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
        controller = std::make_unique<FolderImportController>();
    }
    void TearDown() override
    {
        // The controller is destroyed before the library, since scan() has handed it the library's
        // pointer.
        controller.reset();
        library.reset();
    }

    [[nodiscard]] QString root() const { return appData.path("Music"); }
    [[nodiscard]] QString source() const { return appData.path("Incoming"); }
    [[nodiscard]] QString inRoot(const QString &relative) const { return QDir(root()).filePath(relative); }
    // This counts saves of the library store, so a test can check that a commit saved exactly
    // once.
    [[nodiscard]] int librarySaves() const { return library->saveCount(Library::Store::library); }

    // With no argument, the source folder is scanned. ASSERT_FALSE here ends only this helper, not
    // the calling test.
    void scan(const QString &folder = {})
    {
        zelto::test::awaitTask(controller->scanFolder(QUrl::fromLocalFile(folder.isEmpty() ? source() : folder),
                                                      library.get()));
        ASSERT_FALSE(controller->isScanning());
    }

    zelto::test::TempSettings settings;
    zelto::test::TempAppData appData;
    std::unique_ptr<Library> library;
    std::unique_ptr<FolderImportController> controller;
};

// There are three files: plain.flac has no tags, wave.wav is a WAV file, and linked.flac would go
// below "Artist B", which is a symbolic link out of the root. The linked file is skipped, and the
// other two join in one save and one published change.
TEST_F(FolderImportTest, ImportsWhatCanBePlacedAsOneChangeAndSkipsAFailedFile)
{
    // A file without an identity, a WAV file, and one whose artist folder is a
    // link out of the library.
    const QString plain = copyFixture(QStringLiteral("tiny.flac"), source(), QStringLiteral("plain.flac"));
    writeTaggedFile(source(), QStringLiteral("wave.wav"), Tags("Wave", "Artist A", "Album", 2));
    writeTaggedFile(source(), QStringLiteral("linked.flac"), Tags("Linked", "Artist B", "Album", 3));
    QTemporaryDir elsewhere;
    // The link stands where the linked file's artist folder would be made.
    ASSERT_TRUE(QFile::link(elsewhere.path(), inRoot("Artist B")));
    const QByteArray waveBytes = fileBytes(QDir(source()).filePath("wave.wav"));

    controller->setCopyFiles(true);
    scan();
    ASSERT_EQ(controller->candidates().size(), 3);
    EXPECT_TRUE(controller->isPresented());
    EXPECT_EQ(controller->selectedCount(), 3);

    // The count is taken after the scan, so only saves made by the commit are compared.
    const int savesBefore = librarySaves();
    QList<RecordChanges> published;
    // Every trackRowsChanged emission is kept, so the test can check that the commit published
    // exactly one.
    QObject::connect(library.get(), &Library::trackRowsChanged,
                     [&](const RecordChanges &changes) { published.append(changes); });
    zelto::test::awaitTask(controller->commitImport());

    EXPECT_EQ(controller->importedCount(), 2);
    EXPECT_TRUE(controller->importComplete());
    EXPECT_FALSE(controller->isPresented());
    EXPECT_FALSE(controller->hasImportError());
    ASSERT_EQ(library->tracks().size(), 2);
    EXPECT_EQ(librarySaves(), savesBefore + 1);
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published[0].added.size(), 2);
    // Nothing was written through the link into the outside folder.
    EXPECT_TRUE(namesIn(elsewhere.path()).isEmpty());

    // The file without identity was copied and given one; the WAV file keeps its bytes.
    const Track &first = library->tracks()[0];
    // A file without tags goes under Unknown Artist and Unknown Album. The track's externalID is
    // its id in upper case without braces, and the same value is written into the file.
    EXPECT_EQ(first.url, QUrl::fromLocalFile(inRoot("Unknown Artist/Unknown Album/plain.flac")));
    EXPECT_EQ(first.externalID, first.id.toString(QUuid::WithoutBraces).toUpper());
    const std::optional<TrackMetadata> written = TagReader::read(first.url);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->externalID, first.externalID);
    // Files are copied in this test, so the source file stays.
    EXPECT_TRUE(QFile::exists(plain));
    const Track &wave = library->tracks()[1];
    // The track number 2 becomes the "02 " prefix of the file name.
    EXPECT_EQ(wave.url, QUrl::fromLocalFile(inRoot("Artist A/Album/02 Wave.wav")));
    EXPECT_EQ(fileBytes(wave.url.toLocalFile()), waveBytes);
}

// The destination "Artist/Album/01 Song.flac" already holds another file before the commit, so the
// move is refused.
TEST_F(FolderImportTest, AnExistingDestinationKeepsItsBytesAndAddsNoTrack)
{
    writeTaggedFile(source(), QStringLiteral("song.flac"), Tags("Song", "Artist", "Album", 1));
    const QString occupied = inRoot("Artist/Album/01 Song.flac");
    ASSERT_TRUE(zelto::test::writeFileBytes(occupied, "another track's file"));

    scan();   // moves: no setting
    ASSERT_EQ(controller->selectedCount(), 1);
    zelto::test::awaitTask(controller->commitImport());

    EXPECT_EQ(fileBytes(occupied), "another track's file");
    // In move mode a refused file stays where it was.
    EXPECT_TRUE(QFile::exists(QDir(source()).filePath("song.flac")));
    EXPECT_TRUE(library->tracks().isEmpty());
    // Only the occupant is in the album folder: no partial or working file is left.
    EXPECT_EQ(namesIn(inRoot("Artist/Album")), QStringList{"01 Song.flac"});
    // Nothing was added: the sheet stays open with its selection and says why.
    EXPECT_TRUE(controller->isPresented());
    EXPECT_FALSE(controller->importComplete());
    EXPECT_EQ(controller->selectedCount(), 1);
    EXPECT_TRUE(controller->importError().startsWith("No tracks could be imported."));
    // The error names the library root as the place the files could not go.
    EXPECT_TRUE(controller->importError().endsWith(" to " + root() + "."));
    controller->clearImportError();
    EXPECT_FALSE(controller->hasImportError());
}

// Both a.flac and b.flac resolve to "Artist/Album/01 Song.flac". The first takes the place and the
// second is reported against it. Moves empty One and Three/CD, and those folders are removed.
// Three keeps cover.jpg, so it stays.
TEST_F(FolderImportTest, AMoveReportsASharedPlaceTagsHardLinksAndRemovesEmptiedFolders)
{
    // Two files with the same tags in two album folders; a third folder also
    // holds a picture; the first file has a second name elsewhere (cp -al).
    const QString first = writeTaggedFile(source() + "/One", QStringLiteral("a.flac"), Tags("Song", "Artist", "Album", 1));
    writeTaggedFile(source() + "/Two", QStringLiteral("b.flac"), Tags("Song", "Artist", "Album", 1));
    writeTaggedFile(source() + "/Three/CD", QStringLiteral("c.flac"), Tags("Other", "Artist", "Album", 2));
    ASSERT_TRUE(zelto::test::writeFileBytes(source() + "/Three/cover.jpg", "picture"));
    QTemporaryDir backup;
    const QString link = backup.filePath("a.flac");
    // This is POSIX link(), which gives the same file a second name and returns 0 on success.
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(link).constData()), 0);

    scan();   // moves: no setting
    ASSERT_EQ(controller->selectedCount(), 3);
    zelto::test::awaitTask(controller->commitImport());

    EXPECT_EQ(controller->importedCount(), 2);
    EXPECT_EQ(controller->notImportedText(), QStringLiteral("1 file not imported: same place as “a.flac”"));
    EXPECT_EQ(controller->toastText(),
              QStringLiteral("2 tracks imported. 1 file not imported: same place as “a.flac”"));
    // One is gone because it became empty; Two still holds the file that was not placed.
    EXPECT_EQ(namesIn(source()), (QStringList{"Three", "Two"}));
    EXPECT_EQ(namesIn(source() + "/Two"), QStringList{"b.flac"});
    EXPECT_EQ(namesIn(source() + "/Three"), QStringList{"cover.jpg"});
    // The identity tag reached every name of the hard-linked file.
    ASSERT_EQ(library->tracks().size(), 2);
    const QUrl song = QUrl::fromLocalFile(inRoot("Artist/Album/01 Song.flac"));
    // The library's order of the two tracks is not relied on: the one at the expected place is
    // picked.
    const Track placed = library->tracks()[0].url == song ? library->tracks()[0] : library->tracks()[1];
    EXPECT_EQ(placed.url, song);
    ASSERT_TRUE(placed.externalID.has_value());
    EXPECT_EQ(TagReader::read(placed.url)->externalID, placed.externalID);
    // The tag was written into the file itself, so reading it through the other hard link gives
    // the same identity.
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(link))->externalID, placed.externalID);
}

// The first commit is held in its first placement. A second commit is refused, and the sheet is
// then cancelled and a new folder scanned. Once released, the first run still adds its two files,
// but it must not close or mark complete the new sheet.
TEST_F(FolderImportTest, OneRunAtATimeAndAnOvertakenRunLeavesTheNewSheetAlone)
{
    writeTaggedFile(source(), QStringLiteral("one.flac"), Tags("One", "Artist", "Album", 1));
    writeTaggedFile(source(), QStringLiteral("two.flac"), Tags("Two", "Artist", "Album", 2));
    const QString later = appData.path("Later");
    writeTaggedFile(later, QStringLiteral("three.flac"), Tags("Three", "Artist", "Album", 3));
    scan();

    // Every thread of the pool held, so the first run is still placing its
    // first file (a placement that is done before it is awaited goes on at once).
    zelto::test::HeldPool held;

    // The pool is held, so this commit is still running when the next call is made.
    QCoro::Task<> first = controller->commitImport();
    QCoro::Task<> second = controller->commitImport();
    // The refused call's task is already finished when it returns.
    EXPECT_TRUE(second.isReady());   // refused while the first runs
    EXPECT_TRUE(controller->isImporting());

    // Cancel, then a new folder while the commit still runs.
    controller->setIsPresented(false);
    QCoro::Task<> rescan = controller->scanFolder(QUrl::fromLocalFile(later), library.get());
    // Releasing the pool lets the held placement, and so the first run, finish.
    held.release();
    zelto::test::awaitTask(std::move(first));
    zelto::test::awaitTask(std::move(rescan));

    // Both files of the first run are in the library, and neither was added twice.
    EXPECT_EQ(library->tracks().size(), 2);   // the first run's files joined the library once
    EXPECT_TRUE(controller->isPresented());   // the new sheet stays open
    EXPECT_FALSE(controller->importComplete());
    EXPECT_FALSE(controller->hasImportError());
    ASSERT_EQ(controller->candidates().size(), 1);
    EXPECT_EQ(controller->candidates()[0].track.title, QStringLiteral("Three"));
}

TEST_F(FolderImportTest, AFailedScanShowsAnEmptyFolderAndCommitsNothing)
{
    // The folder does not exist, so the scan yields an empty sheet that is still presented.
    scan(appData.path("Missing"));
    EXPECT_TRUE(controller->isPresented());
    EXPECT_TRUE(controller->candidates().isEmpty());
    // A commit with no candidates sets no error and leaves the sheet open.
    zelto::test::awaitTask(controller->commitImport());
    EXPECT_FALSE(controller->hasImportError());
    EXPECT_TRUE(controller->isPresented());
}

// The folder holds good.flac, broken.flac with bytes that are not FLAC, and a zero-byte
// Sub/empty.flac. Only the first becomes a candidate; the other two are listed with full paths and
// a count. The cause and the path below the folder are given for each.
TEST_F(FolderImportTest, FilesThatCannotBeReadAreCountedInTheSheetAndTheToast)
{
    ASSERT_TRUE(QFile::exists(copyFixture(QStringLiteral("tiny.flac"), source(), QStringLiteral("good.flac"))));
    ASSERT_TRUE(zelto::test::writeFileBytes(QDir(source()).filePath("broken.flac"), "not a flac stream at all"));
    QDir().mkpath(QDir(source()).filePath("Sub"));
    ASSERT_TRUE(zelto::test::writeFileBytes(QDir(source()).filePath("Sub/empty.flac"), ""));

    QSignalSpy changed(controller.get(), &FolderImportController::unreadableFilesChanged);
    scan();
    ASSERT_EQ(controller->candidates().size(), 1);
    // The whole list is reported with one change signal, not one per file.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(controller->unreadableFiles(),
              (QStringList{QDir(source()).filePath("Sub/empty.flac"), QDir(source()).filePath("broken.flac")}));
    EXPECT_EQ(controller->unreadableText(), QStringLiteral("2 files couldn’t be read"));
    // Each named below the folder, with why it was not read.
    const auto detail = [](const QString &name, const QString &cause) {
        return QVariant(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("cause"), cause}});
    };
    EXPECT_EQ(controller->unreadableDetails(),
              (QVariantList{detail(QStringLiteral("Sub/empty.flac"), QStringLiteral("The file is empty.")),
                            detail(QStringLiteral("broken.flac"),
                                   QStringLiteral("Its audio or tags could not be read; the file may be damaged."))}));

    controller->setCopyFiles(true);
    zelto::test::awaitTask(controller->commitImport());
    // The toast appends the unreadable count after the import count.
    EXPECT_EQ(controller->toastText(), QStringLiteral("1 track imported. 2 files couldn’t be read"));

    // A folder that reads whole says nothing.
    QFile::remove(QDir(source()).filePath("broken.flac"));
    QFile::remove(QDir(source()).filePath("Sub/empty.flac"));
    // The rescan clears the earlier list, so nothing is reported.
    scan();
    EXPECT_TRUE(controller->unreadableFiles().isEmpty());
    EXPECT_EQ(controller->unreadableText(), QString());
}

// Files are placed in batches, each joining the library as one change: an
// import one file a batch ends with the tracks, order, places and skipped
// files of an import in one batch, with a change per batch instead of one.
TEST_F(FolderImportTest, BatchesOfOneFileEndWhereOneBatchEnds)
{
    // a.flac and b.flac share a destination, so one of the four files is not imported in either
    // run, and three tracks result.
    writeTaggedFile(source() + "/One", QStringLiteral("a.flac"), Tags("Song", "Artist", "Album", 1));
    writeTaggedFile(source() + "/Two", QStringLiteral("b.flac"), Tags("Song", "Artist", "Album", 1));
    writeTaggedFile(source(), QStringLiteral("c.flac"), Tags("Other", "Artist", "Album", 2));
    writeTaggedFile(source(), QStringLiteral("d.wav"), Tags("Wave", "Band", "Record", 3));
    controller->setCopyFiles(true);

    // An outcome holds each track's URL and title in library order, the not-imported text and the
    // number of trackRowsChanged emissions.
    struct Outcome
    {
        QList<QPair<QUrl, QString>> tracks;
        QString notImported;
        qsizetype changes = 0;
    };
    // Each run sets the batch time, scans, commits and checks that every placed file's title tag
    // matches its record.
    const auto importOnce = [&](qint64 batchMs) {
        controller->setPlacingBatchTime(batchMs);
        scan();
        QSignalSpy published(library.get(), &Library::trackRowsChanged);
        zelto::test::awaitTask(controller->commitImport());
        Outcome outcome;
        for (const Track &t : library->tracks()) {
            outcome.tracks.append({t.url, t.title});
            EXPECT_EQ(TagReader::read(t.url)->title, t.title);
        }
        outcome.notImported = controller->notImportedText();
        outcome.changes = published.size();
        return outcome;
    };
    // A batch time of 0 puts each file in a batch of its own: three placed tracks give three
    // changes.
    const Outcome batched = importOnce(0);
    EXPECT_EQ(batched.tracks.size(), 3);
    EXPECT_EQ(batched.changes, 3);

    // Back to an empty library and root, then the same files in one batch.
    QSet<QUuid> ids;
    for (const Track &t : library->tracks())
        ids.insert(t.id);
    // The tracks and placed folders are removed so the second run can place the same files again;
    // copying left the sources in place.
    library->removeTracks(ids);
    ASSERT_TRUE(QDir(inRoot("Artist")).removeRecursively());
    ASSERT_TRUE(QDir(inRoot("Band")).removeRecursively());
    // With 250 ms, all files of this small import fit in one batch, which gives a single change.
    const Outcome whole = importOnce(250);
    EXPECT_EQ(whole.changes, 1);
    EXPECT_EQ(batched.tracks, whole.tracks);
    EXPECT_EQ(batched.notImported, whole.notImported);
    EXPECT_FALSE(whole.notImported.isEmpty());
}

// A quit while a batch is being placed: the file in hand is finished, nothing
// after it is started, and every file placed is in the saved library when the
// quit returns, once each, even when the import's own run resumes later.
TEST_F(FolderImportTest, AQuitWhilePlacingKeepsEveryPlacedFileInTheSavedLibrary)
{
    for (int n = 1; n <= 5; ++n)
        writeTaggedFile(source(), QStringLiteral("s%1.flac").arg(n), Tags(QStringLiteral("Song %1").arg(n), "Artist", "Album", n));
    scan();   // moves
    ASSERT_EQ(controller->selectedCount(), 5);
    // Five files are moved, and the zero batch time lets the first file join the library before
    // the second is placed.
    controller->setPlacingBatchTime(0);   // the first file is committed in a batch of its own

    QSemaphore secondInHand;
    QSemaphore go;
    std::atomic<int> started{0};
    // The hook blocks only the second placement: it reports that the file is in hand and then
    // waits for go.
    controller->setBeforePlacing([&] {
        if (++started == 2) {
            secondInHand.release();
            go.acquire();
        }
    });
    QCoro::Task<> commit = controller->commitImport();
    // The first batch lands while the second file is held.
    QTRY_VERIFY_WITH_TIMEOUT(secondInHand.available() == 1 && library->tracks().size() == 1, 30000);
    // Go is released from another thread while finishPlacingNow runs on this one, so the held
    // second file can finish.
    std::thread release([&go] { go.release(); });
    controller->finishPlacingNow();
    release.join();
    zelto::test::awaitTask(std::move(commit));

    // Each file is either still in the folder or placed and held by the library once.
    const QStringList left = namesIn(source());
    QStringList placed;
    for (const QString &name : namesIn(inRoot("Artist/Album")))
        placed.append(name);
    // Two files were placed (the first and the held one), and three were never started, as the
    // count of 2 below also shows.
    EXPECT_EQ(placed.size(), 2);
    EXPECT_EQ(left.size(), 3);
    ASSERT_EQ(library->tracks().size(), placed.size());
    QStringList held;
    for (const Track &t : library->tracks())
        held.append(QFileInfo(t.url.toLocalFile()).fileName());
    // The sort matches namesIn's order, so the two lists compare element by element.
    held.sort();
    EXPECT_EQ(held, placed);
    EXPECT_EQ(started.load(), 2);

    // Destroying the controller and then the library, and opening a new Library on the same root,
    // shows the placed tracks were saved rather than only held in memory.
    controller.reset();
    const QList<Track> saved = library->tracks();
    library.reset();
    Library reopened(QUrl::fromLocalFile(root()));
    EXPECT_EQ(reopened.tracks(), saved);
}
