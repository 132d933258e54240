/*
 * Checks the rip screen's pieces: how RipTrackListModel turns durations, release tracks and
 * per-track rip states into rows and signals only the rows that change, how edition labels are
 * built, and how CDRipController behaves when two drives are involved, when progress floods in, or
 * when an eject does not take. The row tests call the model's static builders directly and compare
 * whole rows. The controller tests run on the CDRipControllerTest fixture: its gate can hold or
 * flood a rip, its devices map decides which drives exist, and its loopback server counts lookups.
 * Coroutines are driven with awaitTask and polled with QTest::qWaitFor, so a closed gate must be
 * reopened before a held rip is awaited.
 */
#include "rip/CDRipControllerFixture.h"
#include "rip/RipTrackListModel.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>

#include <cmath>
#include <limits>

using namespace zelto::test;
using zelto::RipTrackListModel;
using Row = RipTrackListModel::Row;
using Status = RipTrackListModel::Status;

namespace {

// Every stub has the same artist and leaves its last two fields empty.
TrackMetadataStub stub(int number, QString title, double duration)
{
    return TrackMetadataStub{number, std::move(title), QStringLiteral("The Band"), duration, {}, {}};
}

TEST(RipTrackRows, DurationTexts)
{
    // Seconds are truncated, not rounded: 245.9 gives 245, which is 4:05, and 59.99 gives 0:59.
    // Minutes are not folded into hours, so 3725 gives 62:05. Zero, negative, NaN, infinite and
    // huge values all give empty text.
    const struct
    {
        double seconds;
        const char *text;
    } cases[] = {
        {245.9, "4:05"}, {59.99, "0:59"}, {3725, "62:05"}, {60, "1:00"}, {0.5, "0:00"},
        {0, ""},         {-3, ""},        {std::nan(""), ""}, {std::numeric_limits<double>::infinity(), ""},
        {1e300, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(RipTrackListModel::durationText(c.seconds), QLatin1String(c.text));
    }
}

TEST(RipTrackRows, EditionLabels)
{
    const auto release = [](std::optional<QString> disambiguation, std::optional<int> year,
                            std::optional<QString> status) {
        ReleaseMetadata metadata;
        metadata.title = QStringLiteral("Greatest Hits");
        metadata.disambiguation = std::move(disambiguation);
        metadata.year = year;
        metadata.status = std::move(status);
        return metadata;
    };
    // The label is the title, then the disambiguation in parentheses, then " · " with the year and
    // the status joined by a comma. Only "Official" spelt exactly so is dropped, which is why the
    // lowercase "official" still shows and the second case has no dot part.
    const struct
    {
        ReleaseMetadata release;
        const char *label;
    } cases[] = {
        {release("deluxe edition", 1999, "Promotion"), "Greatest Hits (deluxe edition)  \u00b7  1999, Promotion"},
        {release("deluxe edition", std::nullopt, "Official"), "Greatest Hits (deluxe edition)"},
        {release(std::nullopt, 2001, "Official"), "Greatest Hits  \u00b7  2001"},
        {release(std::nullopt, std::nullopt, "official"), "Greatest Hits  \u00b7  official"},
        {release(std::nullopt, std::nullopt, std::nullopt), "Greatest Hits"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CDRipController::editionLabel(c.release), QString::fromUtf8(c.label));
    }
}

TEST(RipTrackRows, ReadyRowsAreMarkedByIndex)
{
    ReleaseMetadata release;
    // The release numbers two tracks 1 (a hidden track listed apart).
    release.tracks = {stub(1, "Intro", 61), stub(1, "Hidden", 0), stub(2, "Song", 245.9)};
    // Positions 1 and 7 are held. The row at position 1 becomes inLibrary although it shares
    // number 1 with row 0, so the match is by position; 7 lies past the three rows and marks
    // nothing. Its zero duration gives empty text.
    ExistingRipInfo existing{{1, 7}, 3};
    const std::vector<Row> rows = RipTrackListModel::readyRows(release, existing);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{1, "Intro", "1:01", Status::listed, 0, {}}));
    EXPECT_EQ(rows[1], (Row{1, "Hidden", "", Status::inLibrary, 0, {}}));
    EXPECT_EQ(rows[2], (Row{2, "Song", "4:05", Status::listed, 0, {}}));
}

TEST(RipTrackRows, RipRowsNameEveryDiscTrackAndShowDurationsByState)
{
    ReleaseMetadata release;
    // The release lists four tracks and the disc has six states, so the last two rows fall back on
    // position.
    release.tracks = {stub(1, "One", 200), stub(2, "Two", 180), stub(3, "Three", 0), stub(4, "Four", 90)};
    Track shortRip;
    shortRip.duration = 0;
    Track ripped;
    ripped.duration = 201.7;
    const std::vector<TrackRipState> tracks{
        TrackRipState::done(ripped),
        TrackRipState::done(shortRip),
        TrackRipState::ripping(0.5),
        TrackRipState::failed(std::make_exception_ptr(zelto::CDRipper::RipError::readFailed(5, 1200))),
        TrackRipState::waiting(),
        TrackRipState::done(ripped),
    };
    const std::vector<Row> rows = RipTrackListModel::ripRows(tracks, release);
    ASSERT_EQ(rows.size(), 6u);
    // A done row prefers the ripped duration: 201.7 seconds over the listed 200 gives 3:21.
    EXPECT_EQ(rows[0], (Row{1, "One", "3:21", Status::done, 0, {}}));
    EXPECT_EQ(rows[1], (Row{2, "Two", "3:00", Status::done, 0, {}}));  // the listed duration stands in
    EXPECT_EQ(rows[2], (Row{3, "Three", "", Status::ripping, 0.5, {}}));
    // A failed row shows no duration, although the release lists 90 seconds for it.
    EXPECT_EQ(rows[3].status, Status::failed);
    EXPECT_EQ(rows[3].durationText, QString());
    EXPECT_EQ(rows[3].errorMessage, tracks[3].errorMessage());
    EXPECT_FALSE(rows[3].errorMessage.isEmpty());
    // Beyond the release's list: named by position, duration only once ripped.
    EXPECT_EQ(rows[4], (Row{5, "Track 5", "", Status::waiting, 0, {}}));
    EXPECT_EQ(rows[5], (Row{6, "Track 6", "3:21", Status::done, 0, {}}));
}

TEST(RipTrackRows, CountsAndOverallFraction)
{
    RipTrackListModel model;
    EXPECT_EQ(model.overallFraction(), 0);
    // Default-constructed states count as waiting. The overall fraction counts done and failed
    // rows as whole and the ripping row by its fraction: (3 + 1 + 0.5) / 12 = 0.375.
    std::vector<TrackRipState> tracks(12);
    for (int i = 0; i < 3; ++i)
        tracks[size_t(i)] = TrackRipState::done(Track{});
    tracks[3] = TrackRipState::failed(std::make_exception_ptr(zelto::CDRipper::RipError::readFailed(5, 1)));
    tracks[4] = TrackRipState::ripping(0.5);
    model.setRows(RipTrackListModel::ripRows(tracks, {}));
    EXPECT_EQ(model.count(), 12);
    EXPECT_EQ(model.doneCount(), 3);
    EXPECT_EQ(model.failedCount(), 9);  // everything not done, waiting rows included
    EXPECT_DOUBLE_EQ(model.overallFraction(), (3 + 1 + 0.5) / 12);
}

TEST(RipTrackRows, TheModelSignalsOnlyWhatChanged)
{
    RipTrackListModel model;
    // Fatal mode makes any breach of the model contract during these changes stop the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    const Row a{1, "A", "1:00", Status::waiting, 0, {}};
    const Row b{2, "B", "2:00", Status::waiting, 0, {}};
    const Row c{3, "C", "", Status::waiting, 0, {}};
    model.setRows({a, b, c});
    ASSERT_EQ(inserted.size(), 1);
    // The first setRows on an empty model inserts all three rows as one block, whose last row is
    // 2.
    EXPECT_EQ(inserted[0][2].toInt(), 2);

    Row bRipping = b;
    bRipping.status = Status::ripping;
    bRipping.fraction = 0.25;
    model.setRow(1, bRipping);
    model.setRow(1, bRipping);  // unchanged: no signal
    model.setRow(9, bRipping);  // out of range: ignored
    // Only the first setRow emits, for row 1 alone: an equal row and an out-of-range index emit
    // nothing.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(model.data(model.index(1), RipTrackListModel::StatusRole).toString(), QStringLiteral("ripping"));
    // The number text is padded to two characters.
    EXPECT_EQ(model.data(model.index(0), RipTrackListModel::NumberTextRole).toString(), QStringLiteral(" 1"));

    // A shorter list: the tail goes, the kept rows that differ change.
    model.setRows({a, b});
    // Row c is removed, and row 1 changes back from ripping to waiting, while row 0 stays silent.
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 1);
    model.setRows({});
    EXPECT_EQ(model.rowCount(), 0);
    // Emptying the model removes its rows without a model reset.
    EXPECT_EQ(resets.size(), 0);
}

// Gives these tests their own suite name over the shared fixture.
class RipScreensControllerTest : public CDRipControllerTest
{
};

TEST_F(RipScreensControllerTest, ADiscBeingRippedCannotStartAgainAndSaysSo)
{
    QSignalSpy busy(controller.get(), &CDRipController::discBeingRippedChanged);
    lookUp(QStringLiteral("sr9"));
    EXPECT_FALSE(controller->discBeingRipped());
    // With the gate closed, progress above zero shows that the rip has started and is held.
    gate->open = false;
    QCoro::Task<> rip = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    EXPECT_TRUE(controller->discBeingRipped());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->ripProgress().value_or(0) > 0; }, 10000));

    // Away to the other drive and back: the rip shows, still running.
    lookUp(QStringLiteral("sr8"));
    EXPECT_EQ(controller->stateDisc(), QStringLiteral("sr8"));
    // discBeingRipped follows the disc shown, so it is false while sr8 is on screen.
    EXPECT_FALSE(controller->discBeingRipped());
    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ripping);
    EXPECT_EQ(controller->stateDisc(), QStringLiteral("sr9"));
    EXPECT_EQ(controller->state().tracks[0].kind, TrackRipState::Kind::ripping);
    EXPECT_EQ(controller->ripTracks()->rows()[0].status, Status::ripping);

    // A fresh lookup of it shows the release, but nothing may start.
    awaitTask(controller->startLookup(QStringLiteral("sr9"), library.get()));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    EXPECT_TRUE(controller->discBeingRipped());
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    EXPECT_EQ(controller->state().kind, Kind::ready);
    // The refused start leaves the state ready, and a single strategy request shows that no second
    // rip was built.
    EXPECT_EQ(strategyKinds.size(), 1u);

    gate->open = true;
    awaitTask(std::move(rip));
    EXPECT_FALSE(controller->discBeingRipped());
    // The disc shown is the one that finished: its results replace the ready state.
    ASSERT_EQ(controller->state().kind, Kind::finished);
    EXPECT_EQ(controller->ripTracks()->doneCount(), 3);
    // The spy saw the rip start and the rip end at least.
    EXPECT_GE(busy.size(), 2);
}

TEST_F(RipScreensControllerTest, ARipOfAnotherDriveLeavesTheShownDiscAlone)
{
    lookUp(QStringLiteral("sr9"));
    gate->onlyDisc = QStringLiteral("sr9");
    gate->open = false;
    QCoro::Task<> first = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    // Held before its read; the image is no longer parsed (libcdio's cue reader is not reentrant).
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->ripProgress().value_or(0) > 0; }, 10000));
    lookUp(QStringLiteral("sr8"));
    ASSERT_EQ(controller->state().kind, Kind::ready);

    gate->open = true;
    awaitTask(std::move(first));
    // Disc B's screen still shows disc B; disc A's tracks are filed and it is ejected.
    EXPECT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(controller->stateDisc(), QStringLiteral("sr8"));
    // Disc B keeps its own release, with two ready tracks; the library holds only sr9's three
    // tracks until sr8 is ripped.
    EXPECT_EQ(controller->state().allReleases.front().mbid, QStringLiteral("b-official"));
    EXPECT_EQ(controller->readyTracks()->count(), 2);
    EXPECT_EQ(library->tracks().size(), 3);
    // The finished disc becomes the pending eject while sr8 stays on screen.
    EXPECT_EQ(controller->pendingEjectBSDName(), QStringLiteral("sr9"));

    // Disc B can still be ripped with its own table and release.
    awaitTask(controller->startRip(QStringLiteral("sr8"), library.get(), std::nullopt, false));
    ASSERT_EQ(controller->state().kind, Kind::finished);
    EXPECT_EQ(controller->state().metadata.mbid, QStringLiteral("b-official"));
    // Ripping sr8 adds its two tracks, for five in all.
    EXPECT_EQ(library->tracks().size(), 5);
}

TEST_F(RipScreensControllerTest, ProgressReportsReachTheScreenAtMostThirtyTimesASecond)
{
    lookUp(QStringLiteral("sr9"));
    // Floods the rip with progress reports, far more than the screen may show.
    gate->flood = 10000;
    QSignalSpy rowChanges(controller->ripTracks(), &QAbstractItemModel::dataChanged);
    QSignalSpy progress(controller.get(), &CDRipController::ripProgressChanged);
    QSignalSpy states(controller.get(), &CDRipController::stateChanged);
    QElapsedTimer clock;
    clock.start();
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    const qint64 elapsed = clock.elapsed();

    ASSERT_EQ(controller->state().kind, Kind::finished);
    EXPECT_EQ(controller->ripTracks()->doneCount(), 3);
    // Whole-state changes: ripping, finished, the cover applied at the end.
    EXPECT_LE(states.size(), 3);
    // One report per 33 ms, which is 30 a second, plus two of slack plus one per whole-state
    // change: 660 ms with three state changes allows 20 + 2 + 3 = 25. Row changes get three times
    // as many, one for each track.
    const qint64 allowed = elapsed / 33 + 2 + states.size();
    EXPECT_LE(progress.size(), allowed) << elapsed << " ms";
    EXPECT_LE(rowChanges.size(), 3 * allowed) << elapsed << " ms";
    // At least three reports, so the throttling did not hide all progress.
    EXPECT_GE(progress.size(), 3);  // the rows did move meanwhile
}

TEST_F(RipScreensControllerTest, AFailedEjectLooksTheDiscUpAgain)
{
    QStringList ejects;
    // Records the eject arguments in place of running anything; the previous ejector is put back
    // at the end.
    const zelto::DiscEjector previous = zelto::setDiscEjector(
        zelto::DiscEjector(QStringLiteral("eject"), [&](const QString &, const QStringList &arguments) {
            ejects.append(arguments);
            return true;
        }));
    // A 50 ms recheck falls well within the waits below.
    controller->setEjectRecheckDelay(50ms);
    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ready);

    // The drive kept the disc: the screen does not wait for a removal.
    controller->ejectAndReset(QStringLiteral("sr9"), library.get());
    EXPECT_EQ(ejects, QStringList{QStringLiteral("/dev/sr9")});
    EXPECT_EQ(controller->state().kind, Kind::lookingUp);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->state().kind == Kind::ready; }, 5000));
    // The drive still lists sr9 after the recheck, so the disc is looked up a second time.
    EXPECT_EQ(server.requests(discPath(tocA)).size(), 2);

    // The disc left: the screen waits for its row to go.
    controller->ejectAndReset(QStringLiteral("sr9"), library.get());
    {
        QMutexLocker lock(&devicesMutex);
        // Taking sr9 out of the fixture's devices, under its mutex, plays the disc leaving the
        // drive.
        devices.remove(QStringLiteral("sr9"));
    }
    QTest::qWait(300);
    EXPECT_EQ(controller->state().kind, Kind::lookingUp);
    // Well past the 50 ms recheck the screen still waits, and no third lookup was made.
    EXPECT_EQ(server.requests(discPath(tocA)).size(), 2);
    zelto::setDiscEjector(previous);
}

} // namespace
