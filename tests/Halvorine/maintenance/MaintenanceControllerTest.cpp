/*
 * Tests MaintenanceController's actions — scan and reconcile, removal of missing tracks,
 * organising files, artwork fetches and pruning playlist entries — over real tagged files under
 * the fixture's library root. The run helper starts an action, which returns false when refused,
 * and waits for runFinished. Removal takes a report generation, so it only removes what the
 * confirmed report listed. The tests also check the status texts and their timer, that one run is
 * allowed at a time, and that the actions are refused when the library file was not opened.
 */
#include "ControllerLibraryTest.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "maintenance/MaintenanceController.h"
#include "support/AudioFixtures.h"
#include "tags/TagWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using namespace zelto;

namespace {

class Maintenance : public zelto::test::ControllerLibraryTest<MaintenanceController>
{
protected:
    // A real file below the root; scanned in by the first scan.
    QString addFile(const QString &name)
    {
        // Writes Artist/Album/<name>.flac tagged with the name as title, artist "Artist", album
        // "Album" and track 1, and returns its path.
        return zelto::test::writeTaggedFile(root(), QStringLiteral("Artist/Album/%1.flac").arg(name),
                                            {name, QStringLiteral("Artist"), QStringLiteral("Album"), 1});
    }

    // Starts the action and waits for its run to end.
    template<typename Start>
    void run(Start start)
    {
        // The spy is made before start() so a run that ends inside start() is still caught.
        QSignalSpy finished(&controller, &MaintenanceController::runFinished);
        // A false start() fails the test; ASSERT only leaves this helper, so the caller carries
        // on.
        ASSERT_TRUE(start());
        // Some runs end before start() returns.
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(30000));
        }
    }

    // Finds a track by its file's local path; returns a null UUID when no track has that path.
    QUuid idOf(const QString &path) const
    {
        for (const Track &track : m_library->tracks()) {
            if (track.url.toLocalFile() == path)
                return track.id;
        }
        return {};
    }
};

TEST_F(Maintenance, RemovalTakesOnlyTheTracksOfTheConfirmedReport)
{
    const QString first = addFile(QStringLiteral("First"));
    const QString later = addFile(QStringLiteral("Later"));
    addFile(QStringLiteral("Stays"));
    run([&] { return controller.scan(); });
    ASSERT_EQ(library().tracks().size(), 3);
    const QUuid laterID = idOf(later);

    // Only First is missing at this scan, so the report offers one removal.
    QFile::remove(first);
    run([&] { return controller.scan(); });
    EXPECT_EQ(controller.pendingRemovalCount(), 1);
    EXPECT_EQ(controller.removeButtonText(), QStringLiteral("Remove 1 Missing Tracks…"));
    EXPECT_EQ(controller.removeConfirmTitle(), QStringLiteral("Remove 1 tracks whose files are missing?"));
    EXPECT_EQ(controller.removeConfirmMessage(), QStringLiteral("This cannot be undone."));
    // The generation of the report the person saw, passed to removeMissing as their confirmation.
    const int confirmed = controller.reportGeneration();

    // Gone after the person looked at the report: not theirs to remove.
    QFile::remove(later);
    run([&] { return controller.removeMissing(confirmed); });

    EXPECT_EQ(controller.status(), QStringLiteral("Reconcile complete."));
    // Later and Stays remain: Later was missing too, but not in the confirmed report.
    EXPECT_EQ(library().tracks().size(), 2);
    EXPECT_NE(library().findTrack(laterID), nullptr);
    ASSERT_TRUE(controller.report());
    EXPECT_EQ(controller.report()->removed.size(), 1);
    // The report made after the removal still lists Later, so removals are not all applied.
    EXPECT_FALSE(controller.removalsApplied());
    // The new report offers the later one on its own, and nothing twice.
    EXPECT_EQ(controller.pendingRemovals(), QSet<QUuid>{laterID});
    EXPECT_EQ(controller.removeButtonText(), QStringLiteral("Remove 1 Missing Tracks…"));

    // A confirmation of a report that has been replaced is refused.
    EXPECT_FALSE(controller.removeMissing(confirmed));
    // The current generation is accepted and removes Later.
    run([&] { return controller.removeMissing(controller.reportGeneration()); });
    EXPECT_EQ(library().findTrack(laterID), nullptr);
    EXPECT_TRUE(controller.removalsApplied());
}

TEST_F(Maintenance, ReferencedMissingTracksAreNamedInTheWarningAndConfirmation)
{
    const QString gone = addFile(QStringLiteral("Gone"));
    addFile(QStringLiteral("Here"));
    run([&] { return controller.scan(); });
    Playlist playlist = library().createPlaylist(QStringLiteral("Mix"));
    // The playlist now refers to Gone, so its removal is flagged as affecting a playlist.
    library().addTrack(idOf(gone), playlist.id);

    QFile::remove(gone);
    run([&] { return controller.scan(); });
    EXPECT_EQ(controller.referencedWarning(),
              QStringLiteral("1 of the missing tracks are still used in playlists — removing them will drop them "
                             "from those playlists."));
    EXPECT_EQ(controller.removeConfirmMessage(),
              QStringLiteral("1 are referenced by playlists and will be removed from them too."));
}

TEST_F(Maintenance, AMissingRootGivesAScanErrorThatStaysUntilTheNextRunAndKeepsTheReport)
{
    addFile(QStringLiteral("One"));
    run([&] { return controller.scan(); });
    const auto report = controller.report();
    ASSERT_TRUE(report);

    // 50 ms, so a success status would have faded long before the 200 ms wait below.
    controller.setStatusTimeout(50);
    ASSERT_TRUE(QDir(root()).removeRecursively());
    run([&] { return controller.scan(); });

    const QString failure = QStringLiteral("Scan failed: The folder “%1” could not be found. If it is on a drive "
                                           "that is not connected, connect it and try again.")
                                .arg(root());
    EXPECT_EQ(controller.status(), failure);
    // A failed scan keeps the last report rather than clearing it.
    EXPECT_EQ(controller.report(), report);
    EXPECT_EQ(library().tracks().size(), 1);
    EXPECT_FALSE(controller.isRunning());
    // Well past the timeout of a success the error is still there; the next
    // run takes it away, and its success fades again.
    QTest::qWait(200);
    EXPECT_EQ(controller.status(), failure);
    ASSERT_TRUE(QDir().mkpath(root()));
    // Made before the run so both the clearing of the error and the success text are counted.
    QSignalSpy statusChanges(&controller, &MaintenanceController::statusChanged);
    run([&] { return controller.organizeFiles(); });
    ASSERT_GE(statusChanges.count(), 2);
    EXPECT_EQ(controller.status(), QStringLiteral("Files organized."));
    // The success text goes with the 50 ms timeout.
    QTRY_VERIFY_WITH_TIMEOUT(controller.status().isEmpty(), 5000);
}

TEST_F(Maintenance, ASecondRunIsRefusedWhileOneRuns)
{
    // Four files so the first scan is still running when the other actions are tried.
    for (int i = 0; i < 4; ++i)
        addFile(QStringLiteral("Track %1").arg(i));
    QSignalSpy finished(&controller, &MaintenanceController::runFinished);
    ASSERT_TRUE(controller.scan());
    EXPECT_TRUE(controller.isRunning());

    EXPECT_FALSE(controller.scan());
    EXPECT_FALSE(controller.organizeFiles());
    EXPECT_FALSE(controller.fetchMissingArtwork());
    EXPECT_FALSE(controller.refetchAllArtwork());
    ASSERT_TRUE(finished.wait(30000));
    // Leaves time for a second runFinished, which must not come.
    QTest::qWait(50);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(library().tracks().size(), 4);

    // Another view of the screen sees the same run: leaving and coming back
    // does not reset it.
    controller.viewShown();
    ASSERT_TRUE(controller.organizeFiles());
    controller.viewHidden();
    controller.viewShown();
    EXPECT_TRUE(controller.isRunning());
    EXPECT_FALSE(controller.scan());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(controller.status(), QStringLiteral("Files organized."));
}

TEST_F(Maintenance, StatusTextsOfTheActions)
{
    // Before any scan the header counts 0 tracks and shows the root path.
    EXPECT_EQ(controller.headerText(), QStringLiteral("0 tracks · ") + root());
    EXPECT_EQ(controller.refetchAllConfirmTitle(), QStringLiteral("Re-fetch artwork for all 0 tracks?"));
    // Re-fetching with no tracks still runs and reports 0 of 0.
    run([&] { return controller.refetchAllArtwork(); });
    EXPECT_EQ(controller.status(), QStringLiteral("Re-fetched artwork for 0 of 0 tracks."));

    addFile(QStringLiteral("One"));
    run([&] { return controller.scan(); });
    EXPECT_EQ(controller.status(), QStringLiteral("Scan complete."));
    EXPECT_EQ(controller.headerText(), QStringLiteral("1 tracks · ") + root());
    // A second scan with nothing changed on disk reports being in sync and no lines.
    run([&] { return controller.scan(); });
    EXPECT_TRUE(controller.inSync());
    EXPECT_TRUE(controller.reportLines().isEmpty());

    // Pruning ends before it returns, so no run helper is needed and nothing is running after it.
    controller.pruneDanglingPlaylistEntries();
    EXPECT_EQ(controller.status(), QStringLiteral("Removed dangling playlist entries."));
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(Maintenance, ReportLinesCountEachKindOfChange)
{
    const QString moved = addFile(QStringLiteral("Moved"));
    const QString gone = addFile(QStringLiteral("Gone"));
    const QString edited = addFile(QStringLiteral("Edited"));
    run([&] { return controller.scan(); });

    QDir().mkpath(root() + QStringLiteral("/Elsewhere"));
    ASSERT_TRUE(QFile::rename(moved, root() + QStringLiteral("/Elsewhere/Moved.flac")));
    QFile::remove(gone);
    // Changes the title tag, which the next scan counts as a metadata update.
    zelto::test::retag(edited, {QStringLiteral("Edited Again"), QStringLiteral("Artist"), QStringLiteral("Album"), 1});
    addFile(QStringLiteral("New"));
    run([&] { return controller.scan(); });

    QStringList texts;
    for (const QVariant &line : controller.reportLines())
        texts.append(line.toMap().value(QStringLiteral("text")).toString());
    // One line per kind, in this order, each with its count.
    EXPECT_EQ(texts, (QStringList{"1 added", "1 moved/renamed", "1 metadata updated", "1 missing on disk"}));
    EXPECT_FALSE(controller.inSync());

    // Leaving the screen drops the report and the status line.
    controller.viewShown();
    controller.viewHidden();
    EXPECT_FALSE(controller.hasReport());
    EXPECT_TRUE(controller.status().isEmpty());
}

TEST_F(Maintenance, TheStatusLineGoesWithTheTimerOfItsFirstText)
{
    // The controller's status timer, found by its object name.
    auto *timer = controller.findChild<QTimer *>(QStringLiteral("statusTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(controller.statusTimeout(), 3000);
    // Long enough that the timer cannot fire during this part of the test.
    controller.setStatusTimeout(60000);
    controller.pruneDanglingPlaylistEntries();
    ASSERT_TRUE(timer->isActive());
    QTest::qWait(30);
    // What is left of the first text's timer after 30 ms.
    const int before = timer->remainingTime();
    addFile(QStringLiteral("One"));
    run([&] { return controller.organizeFiles(); });
    EXPECT_EQ(controller.status(), QStringLiteral("Files organized."));
    // A text that replaced a showing one keeps the first one's timer.
    EXPECT_LE(timer->remainingTime(), before);

    // With the timer stopped and the view shown then hidden, the next text gets a fresh 200 ms
    // timer, which must clear it.
    controller.setStatusTimeout(200);
    timer->stop();
    controller.viewShown();
    controller.viewHidden();
    controller.pruneDanglingPlaylistEntries();
    QTRY_VERIFY_WITH_TIMEOUT(controller.status().isEmpty(), 5000);
}

// Found covers must keep counting after a scan: the scan's tracks carry no
// picture, and a cover in a file is still a cover.
TEST_F(Maintenance, AfterAScanTracksWithCoversAreNotMissingArtwork)
{
    const QString covered = addFile(QStringLiteral("Covered"));
    const QString bare = addFile(QStringLiteral("Bare"));
    // Only Covered gets a picture, written into its file.
    TagWriter::writeArtwork(zelto::test::fileBytes(QStringLiteral(ZELTO_FIXTURES_DIR "/cover.jpg")),
                            QStringLiteral("image/jpeg"), QUrl::fromLocalFile(covered));
    run([&] { return controller.scan(); });

    run([&] { return controller.fetchMissingArtwork(); });
    // Only Bare counted as missing artwork.
    EXPECT_EQ(controller.status(), QStringLiteral("Found artwork for 0 of 1 tracks."));

    QFile::remove(bare);
    run([&] { return controller.scan(); });
    // Removes Bare, so Covered is the one track left, with its cover only in its file.
    run([&] { return controller.removeMissing(controller.reportGeneration()); });
    run([&] { return controller.fetchMissingArtwork(); });
    EXPECT_EQ(controller.status(), QStringLiteral("No tracks were missing artwork."));
}

} // namespace

// With "library.json" not taken in at start (damaged, or left alone) the
// list of tracks is empty, not the library: organising and Scan & Reconcile
// are refused in words, and nothing is moved, added or saved.
TEST_F(Maintenance, OrganisingAndReconcilingAreRefusedWhileTheLibraryFileWasNotOpened)
{
    const QString file = addFile(QStringLiteral("One"));
    const QString store = zelto::test::TempAppData::storePath(Library::Store::library);
    // Each case spoils the library store a different way before the library is made.
    struct Case
    {
        const char *name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"damaged", [&] { m_appData.write(store, "[{\"id\":"); }},
        {"a FIFO", [&] {
             QDir().mkpath(QFileInfo(m_appData.path(store)).path());
             // A FIFO at the store path; mkfifo returns 0 on success.
             ASSERT_EQ(::mkfifo(QFile::encodeName(m_appData.path(store)).constData(), 0600), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controller drops its library pointer before the library it points to is destroyed.
        controller.setLibrary(nullptr);
        m_library.reset();
        // Each case starts with no store file, so the earlier case's spoiling does not carry over.
        QFile::remove(m_appData.path(store));
        c.spoil();
        // The new library reads the spoiled store when it is made.
        m_library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
        controller.setLibrary(m_library.get());
        const QString words = library().notOpenedWords();
        // A library that did not open gives words for it; empty words would make the checks below
        // meaningless.
        ASSERT_FALSE(words.isEmpty());

        run([&] { return controller.scan(); });
        // Scan reports the words after "Scan failed: ", while organising shows them alone.
        EXPECT_EQ(controller.status(), QStringLiteral("Scan failed: ") + words);
        run([&] { return controller.organizeFiles(); });
        EXPECT_EQ(controller.status(), words);
        EXPECT_FALSE(controller.isRunning());
        EXPECT_TRUE(library().tracks().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(file));
        // Nothing was written over the unreadable store.
        EXPECT_EQ(library().saveCount(Library::Store::library), 0);
    }
}
