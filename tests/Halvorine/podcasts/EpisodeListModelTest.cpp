/*
 * Tests EpisodeListModel, the newest-first list of one podcast's episodes. The Screen fixture
 * binds the model to a window state, a library and a podcast ID, and runs Qt's model tester over
 * it. The tests check filters and counts, and that library changes arrive as single-row signals
 * and never as resets. Many tests compare the rows after a change with a freshly built model's
 * rows. Sorting can run here or on a pool thread, and sorted rows can land in time slices. Tests
 * switch these through the static sortHereLimit and landingSliceMs and restore them afterwards.
 * Later tests cover download controls, selection, the feed-cut notice and text formatting.
 */
#include "podcasts/EpisodeListModel.h"

#include "podcasts/EpisodePresentation.h"
#include "podcasts/PodcastScreenSupport.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace zelto;
using namespace zelto::test;
using Form = EpisodeDownload::Form;
using Filter = EpisodeListModel::Filter;

namespace {

// PodcastLibrary supplies the library and window used here. Members are built in declaration
// order: the podcast before the model, and the tester last, once the model exists.
struct Screen : PodcastLibrary
{
    Podcast podcast = screenPodcast(QStringLiteral("Show"));
    EpisodeListModel model;
    // In Fatal mode the tester aborts the test at the first broken model rule, such as a bad row
    // count or mismatched signals.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    Screen()
    {
        library.setPodcastsAndEpisodes({podcast}, {});
        model.setWindowState(&window);
        model.setLibrary(&library);
        // The podcast ID is set last, after the window and library are attached.
        model.setPodcastId(idText(podcast.id));
    }

    // Values of one role in row order, top row first.
    [[nodiscard]] QStringList column(int role) const
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.data(model.index(row), role).toString());
        return values;
    }
    [[nodiscard]] QVariant at(const QUuid &id, int role) const
    {
        return model.data(model.index(model.rowOf(idText(id))), role);
    }
};

} // namespace

TEST(EpisodeListModelTest, NewestFirstFiltersAndCountsTheWholePodcast)
{
    const Podcast other = screenPodcast(QStringLiteral("Other"));
    Screen s;
    const Podcast &p = s.podcast;
    // Dates are 30 for "new", 20 for "mid" and 10 for "old", and only "old" is played. "elsewhere"
    // belongs to the other podcast and is never counted.
    s.library.setPodcastsAndEpisodes({p, other}, {screenEpisode(p, "old", 10, DownloadState::downloaded, true),
                                                  screenEpisode(other, "elsewhere", 50),
                                                  screenEpisode(p, "new", 30),
                                                  screenEpisode(p, "mid", 20, DownloadState::downloaded)});
    const struct
    {
        Filter filter;
        QStringList titles;
    } cases[] = {
        {Filter::All, {"new", "mid", "old"}},
        {Filter::Downloaded, {"mid", "old"}},
        {Filter::Unplayed, {"new", "mid"}},
    };
    for (const auto &c : cases) {
        // The trace tags any failure with the filter's number.
        SCOPED_TRACE(int(c.filter));
        s.model.setFilter(c.filter);
        EXPECT_EQ(s.column(EpisodeListModel::TitleRole), c.titles);
        // The count covers the whole podcast, not just the filtered rows.
        EXPECT_EQ(s.model.countText(), QStringLiteral("3 episodes"));  // whatever the filter
    }
    // The filter is still Unplayed from the last case. The only episode is played, so no row
    // shows, while the count still reads one episode in the singular.
    s.library.setPodcastsAndEpisodes({p}, {screenEpisode(p, "only", 1, DownloadState::notDownloaded, true)});
    EXPECT_EQ(s.model.countText(), QStringLiteral("1 episode"));
    EXPECT_EQ(s.model.rowCount(), 0);  // still filtered to unplayed
    EXPECT_EQ(s.model.emptyTitle(), QStringLiteral("No Unplayed Episodes"));
    EXPECT_EQ(s.model.emptyDescription(), QStringLiteral("Change the filter to see more episodes."));
    s.model.setFilter(Filter::All);
    // The empty title depends on the filter.
    EXPECT_EQ(s.model.emptyTitle(), QStringLiteral("No Episodes"));
}

TEST(EpisodeListModelTest, MarkingPlayedChangesOneRowAndNeverResets)
{
    Screen s;
    QList<Episode> episodes;
    // Episode i has date i, so newest first puts it at row 199 − i, and episode 150 sits at row
    // 49.
    for (int i = 0; i < 200; ++i)
        episodes.append(screenEpisode(s.podcast, QStringLiteral("E%1").arg(i), i));
    s.library.addEpisodes(episodes);
    ASSERT_EQ(s.model.rowCount(), 200);

    QSignalSpy resets(&s.model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&s.model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&s.model, &QAbstractItemModel::rowsRemoved);
    const QUuid target = episodes[150].id;  // row 49, newest first
    s.model.setPlayed(idText(target), true);
    // A sort still landing holds the change until it lands.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 10000));
    ASSERT_EQ(changed.size(), 1);
    // Both corners of the change are row 49, so exactly one row was updated.
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 49);
    EXPECT_EQ(changed.first().at(1).toModelIndex().row(), 49);
    EXPECT_TRUE(s.at(target, EpisodeListModel::PlayedRole).toBool());

    // Under "Unplayed" the row leaves alone.
    s.model.setFilter(Filter::Unplayed);
    removed.clear();
    // Episode 10 is unplayed and leaves the list, so 199 becomes 198 with one removal of a single
    // row (first equals last).
    s.model.setPlayed(idText(episodes[10].id), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !removed.isEmpty(); }, 10000));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().at(1).toInt(), removed.first().at(2).toInt());
    EXPECT_EQ(s.model.rowCount(), 198);
    // Neither change reset the model.
    EXPECT_TRUE(resets.isEmpty());
}

namespace {

// Where the lists sort: on this thread, or on a pool thread for any library.
struct SortingOnPool
{
    // saved is initialised before the constructor body runs, so it holds the value in force
    // beforehand. The destructor puts it back for later tests.
    const qsizetype saved = EpisodeListModel::sortHereLimit;
    // A limit of −1 is what the tests use to send every sort to the pool.
    explicit SortingOnPool(bool onPool) { EpisodeListModel::sortHereLimit = onPool ? -1 : saved; }
    ~SortingOnPool() { EpisodeListModel::sortHereLimit = saved; }
};

// Each row as drawn: which episode, played, its download control.
QStringList rowsOf(const EpisodeListModel &model)
{
    // Each row as "id played form", so two lists compare as plain strings.
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex at = model.index(row);
        rows.append(model.data(at, EpisodeListModel::IdRole).toString() + u' '
                    + model.data(at, EpisodeListModel::PlayedRole).toString() + u' '
                    + model.data(at, EpisodeListModel::FormRole).toString());
    }
    return rows;
}

struct Fresh
{
    QStringList rows;
    QString countText;
};

// A model with no window state that starts from nothing, used as the reference for what the rows
// should be.
Fresh freshList(Library &library, const Podcast &podcast, Filter filter)
{
    EpisodeListModel fresh;
    fresh.setLibrary(&library);
    fresh.setPodcastId(idText(podcast.id));
    fresh.setFilter(filter);
    // EXPECT, not ASSERT, because this helper returns a value. On a timeout it still returns
    // whatever rows it has.
    EXPECT_TRUE(waitUntil([&] { return fresh.ready(); }));
    return {rowsOf(fresh), fresh.countText()};
}

} // namespace

TEST(EpisodeListModelTest, EachKindOfChangeLeavesTheRowsOfAFreshList)
{
    // Every case runs once with the sort done here and once on a pool thread.
    for (const bool onPool : {false, true}) {
        SCOPED_TRACE(onPool ? "sorted on a pool thread" : "sorted here");
        SortingOnPool sorting(onPool);
        Screen s;
        const Podcast &p = s.podcast;
        const Podcast other = screenPodcast(QStringLiteral("Other"));
        QList<Episode> episodes;
        // Twenty dates, three episodes each: ties are settled by stored order.
        for (int i = 0; i < 60; ++i)
            episodes.append(screenEpisode(p, QStringLiteral("E%1").arg(i), i % 20,
                                          i % 4 == 0 ? DownloadState::downloaded : DownloadState::notDownloaded,
                                          i % 3 == 0));
        const Episode elsewhere = screenEpisode(other, QStringLiteral("Elsewhere"), 7);
        s.library.addEpisodes(episodes + QList<Episode>{elsewhere});
        ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
        QSignalSpy resets(&s.model, &QAbstractItemModel::modelReset);
        Library &library = s.library;
        // The ID and the change are captured by value, so the stored case lambdas outlive this
        // call. The library is captured by reference.
        const auto edit = [&](int i, std::function<void(Episode &)> change) {
            return [&library, id = episodes[i].id, change] { library.modifyEpisode(id, change); };
        };
        // All of these are titled "New" and alternate between dates published and published + 1.
        const auto added = [&](int count, Date published) {
            QList<Episode> fresh;
            for (int i = 0; i < count; ++i)
                fresh.append(screenEpisode(p, QStringLiteral("New"), published + i % 2));
            return fresh;
        };
        const struct
        {
            const char *name;
            Filter filter;
            std::function<void()> change;
        } cases[] = {
            {"played, in place", Filter::All, edit(7, [](Episode &e) { e.isPlayed = true; })},
            {"renamed, in place", Filter::Unplayed, edit(8, [](Episode &e) { e.title = QStringLiteral("Renamed"); })},
            {"played, leaves", Filter::Unplayed, edit(10, [](Episode &e) { e.isPlayed = true; })},
            {"unplayed, enters", Filter::Unplayed, edit(3, [](Episode &e) { e.isPlayed = false; })},
            {"downloaded, enters", Filter::Downloaded,
             edit(5, [](Episode &e) { e.downloadState = DownloadState::downloaded; })},
            {"newer date, moves", Filter::All, edit(12, [](Episode &e) { e.publishDate += 1000000; })},
            {"tied date, moves among equals", Filter::All, edit(45, [](Episode &e) { e.publishDate -= 1; })},
            {"refresh adds episodes tied with stored ones", Filter::Unplayed,
             [&] {
                 // The podcast edit and the added episodes are grouped in one batch. The new dates
                 // 4 and 5 tie with stored episodes.
                 Library::Batch batch(library);
                 library.modifyPodcast(p.id, [](Podcast &podcast) { podcast.lastFetched = 100; });
                 library.addEpisodes(added(3, 4));
             }},
            {"removed", Filter::All, [&] { library.removeEpisodes({episodes[20].id, episodes[21].id}); }},
            {"another podcast's episodes come and go", Filter::All,
             [&] {
                 library.addEpisodes({screenEpisode(other, QStringLiteral("Other new"), 9)});
                 library.removeEpisodes({elsewhere.id});
             }},
            {"moved to another podcast", Filter::All, edit(30, [&](Episode &e) { e.podcastID = other.id; })},
            {"moved here from another podcast", Filter::All, edit(30, [&](Episode &e) { e.podcastID = p.id; })},
            {"many at once", Filter::All, [&] { library.addEpisodes(added(150, 6)); }},
            {"stored again in another order", Filter::Unplayed,
             [&] {
                 QList<Episode> reversed = library.episodes();
                 // Ties are settled by stored order, so reversing it reorders rows that share a
                 // date.
                 std::reverse(reversed.begin(), reversed.end());
                 library.setEpisodes(reversed);
             }},
            {"stored again with a new one among the stored", Filter::All,
             [&] {
                 QList<Episode> stored = library.episodes();
                 stored.insert(1, screenEpisode(p, QStringLiteral("Among"), 11));
                 library.setEpisodes(stored);
             }},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // The filter is set and awaited before each change, so the change meets settled rows.
            s.model.setFilter(c.filter);
            ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
            c.change();
            ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
            const Fresh fresh = freshList(library, p, c.filter);
            EXPECT_EQ(rowsOf(s.model), fresh.rows);
            EXPECT_EQ(s.model.countText(), fresh.countText);
        }
        // Across all cases and both sorting modes, no change reset the model.
        EXPECT_TRUE(resets.isEmpty());
    }
}

// Changes published while a large podcast is being sorted are in the rows
// that land, whether the sort began from its own rows or from another
// podcast's.
TEST(EpisodeListModelTest, ChangesWhileSortingLandWithTheRows)
{
    SortingOnPool sorting(true);
    for (const bool fromAnother : {false, true}) {
        SCOPED_TRACE(fromAnother ? "opened from another podcast" : "filter changed");
        Screen s;
        const Podcast &p = s.podcast;
        const Podcast other = screenPodcast(QStringLiteral("Other"));
        QList<Episode> episodes;
        for (int i = 0; i < 300; ++i)
            episodes.append(screenEpisode(p, QStringLiteral("E%1").arg(i), i % 50));
        const Episode elsewhere = screenEpisode(other, QStringLiteral("Elsewhere"), 3);
        s.library.setPodcastsAndEpisodes({p, other}, episodes + QList<Episode>{elsewhere});
        ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
        // The model is switched to the other podcast, filtered, then sent back to p, so p's sort
        // starts from another podcast's rows.
        if (fromAnother) {
            s.model.setPodcastId(idText(other.id));
            ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
            s.model.setFilter(Filter::Unplayed);
            ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
            s.model.setPodcastId(idText(p.id));
        } else {
            s.model.setFilter(Filter::Unplayed);
        }
        // The sort must still be running, so the changes below arrive during it.
        ASSERT_FALSE(s.model.ready());
        s.library.setPlayed(episodes[3].id, true);
        // 7.5 falls between the dates 7 and 8.
        s.library.modifyEpisode(episodes[4].id, [](Episode &e) { e.publishDate = 7.5; });
        s.library.modifyEpisode(episodes[6].id, [&](Episode &e) { e.podcastID = other.id; });
        s.library.removeEpisodes({episodes[5].id});
        s.library.addEpisodes({screenEpisode(p, QStringLiteral("New"), 20)});
        ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
        EXPECT_EQ(rowsOf(s.model), freshList(s.library, p, Filter::Unplayed).rows);
        // 300, minus episode 6 moved away, minus episode 5 removed, plus one added, makes 299.
        // Marking played does not change the count.
        EXPECT_EQ(s.model.countText(), QStringLiteral("299 episodes"));
    }
}

// Rows put in a slice at a time: changes and another filter arriving
// between slices end in the rows of a fresh list.
TEST(EpisodeListModelTest, RowsPutInBySlicesTakeWhatArrivesBetween)
{
    SortingOnPool sorting(true);
    const qint64 slice = EpisodeListModel::landingSliceMs;
    // The scope guard restores the slice length when the test ends.
    EpisodeListModel::landingSliceMs = 0;  // every run of rows in a slice of its own
    const auto restore = qScopeGuard([slice] { EpisodeListModel::landingSliceMs = slice; });
    Screen s;
    const Podcast &p = s.podcast;
    QList<Episode> episodes;
    for (int i = 0; i < 200; ++i)
        episodes.append(
            screenEpisode(p, QStringLiteral("E%1").arg(i), i % 40, DownloadState::notDownloaded, i % 3 == 0));
    s.library.addEpisodes(episodes);
    ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));

    s.model.setFilter(Filter::Unplayed);
    // One event at a time, until the first slice is in.
    QElapsedTimer waited;
    waited.start();
    // Events are handled one at a time until the row count leaves 200, meaning the first slice is
    // in, or 10 s pass.
    while (s.model.rowCount() == 200 && waited.elapsed() < 10000)
        QCoreApplication::processEvents();
    ASSERT_FALSE(s.model.ready());
    // Episode 1 is unplayed, so both edits land between slices of the Unplayed landing.
    s.library.setPlayed(episodes[1].id, true);
    s.library.removeEpisodes({episodes[2].id});
    QCoreApplication::processEvents();
    ASSERT_FALSE(s.model.ready());
    const int shown = s.model.rowCount();
    s.model.setFilter(Filter::All);  // the landing stops where it is, no row lost
    EXPECT_EQ(s.model.rowCount(), shown);
    s.library.addEpisodes({screenEpisode(p, QStringLiteral("New"), 10)});
    ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
    EXPECT_EQ(rowsOf(s.model), freshList(s.library, p, Filter::All).rows);
    s.model.setFilter(Filter::Unplayed);
    ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
    EXPECT_EQ(rowsOf(s.model), freshList(s.library, p, Filter::Unplayed).rows);
}

TEST(EpisodeListModelTest, SwitchingWhileSortingNeverShowsTheOldPodcast)
{
    SortingOnPool sorting(true);
    Screen s;
    const Podcast b = screenPodcast(QStringLiteral("B"));
    const Podcast c = screenPodcast(QStringLiteral("C"));
    QList<Episode> episodes;
    for (const Podcast &podcast : {s.podcast, b, c}) {
        // Each episode is titled with its podcast's title, and dates run 0 to 299 in every
        // podcast.
        for (int i = 0; i < 300; ++i)
            episodes.append(screenEpisode(podcast, podcast.title, i));
    }
    s.library.setPodcastsAndEpisodes({s.podcast, b, c}, episodes);
    ASSERT_TRUE(waitUntil([&] { return s.model.ready() && s.model.rowCount() == 300; }));

    // Every row ever put in is one of the podcast shown at the time.
    int strays = 0;
    // Connected only after the first podcast is ready, so only later insertions are checked. A row
    // is a stray if its ID is unknown or belongs to a podcast other than the one shown.
    QObject::connect(&s.model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row) {
            const StoredEpisode *episode = s.library.findEpisode(s.model.idAt(row));
            strays += !episode || idText(episode->podcastID) != s.model.podcastId();
        }
    });
    s.model.setPodcastId(idText(b.id));
    // Switching empties the rows at once, and the count stays blank until the new sort lands.
    EXPECT_EQ(s.model.rowCount(), 0);
    EXPECT_FALSE(s.model.ready());
    EXPECT_EQ(s.model.countText(), QString());
    s.model.setPodcastId(idText(c.id));  // before B's rows land
    ASSERT_TRUE(waitUntil([&] { return s.model.ready(); }));
    // 50 ms gives a late B sort the chance to arrive, so strays would show.
    QTest::qWait(50);  // B's sort, if it ends late, is dropped
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(rowsOf(s.model), freshList(s.library, c, Filter::All).rows);
    EXPECT_EQ(s.model.podcastTitle(), QStringLiteral("C"));
}

TEST(EpisodeListModelTest, DownloadControlForEachState)
{
    const Podcast p = screenPodcast(QStringLiteral("Show"));
    const struct
    {
        DownloadState state;
        bool played;
        Form form;
        const char *tooltip;
    } cases[] = {
        {DownloadState::notDownloaded, false, Form::Download, "Download episode"},
        {DownloadState::notDownloaded, true, Form::DownloadAgain, "Played — tap to download again"},
        {DownloadState::downloaded, false, Form::Downloaded, ""},
        {DownloadState::failed, true, Form::Retry, "Retry download"},
        // Stored as running, but no transfer runs in this process: it can never finish.
        {DownloadState::downloading, false, Form::Retry, "Retry download"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.state));
        Episode e = screenEpisode(p, QStringLiteral("e"), 1, c.state, c.played);
        // The two extra arguments are fixed here, so only the stored state and the played flag
        // vary.
        EXPECT_EQ(downloadForm(e, std::nullopt, false), c.form);
        EXPECT_EQ(downloadTooltip(c.form), QString::fromUtf8(c.tooltip));
    }
}

TEST(EpisodeListModelTest, RunningDownloadShowsProgressInItsRowOnly)
{
    LoopbackHttpServer server;
    Screen s;
    Episode running = screenEpisode(s.podcast, QStringLiteral("running"), 2);
    running.remoteURL = server.url(QStringLiteral("/held.mp3"));
    const Episode quiet = screenEpisode(s.podcast, QStringLiteral("quiet"), 1);
    s.library.addEpisodes({running, quiet});
    // 64 KiB cut after a quarter, 16384 bytes, and then held open, which pins progress at 0.25.
    const QByteArray data(64 * 1024, 'x');
    LoopbackHttpServer::Reply held = LoopbackHttpServer::Reply::bytes(data, "audio/mpeg");
    held.cutAfter = data.size() / 4;
    held.holdAfterCut = true;
    server.setReply(QStringLiteral("/held.mp3"), held);

    QSignalSpy changed(&s.model, &QAbstractItemModel::dataChanged);
    s.model.download(idText(running.id));
    // Right after the request, before any bytes count, the form is Indeterminate.
    EXPECT_EQ(s.at(running.id, EpisodeListModel::FormRole).toInt(), int(Form::Indeterminate));
    ASSERT_TRUE(waitUntil([&] { return s.at(running.id, EpisodeListModel::FormRole).toInt() == int(Form::Progress); }));
    EXPECT_DOUBLE_EQ(s.at(running.id, EpisodeListModel::ProgressRole).toDouble(), 0.25);
    // "running" has date 2 and sits at row 0, above "quiet" at date 1, so every change must be row
    // 0.
    for (const QList<QVariant> &signal : changed)
        EXPECT_EQ(signal.at(0).toModelIndex().row(), 0);  // never the quiet row

    // A second click on the running download disturbs nothing.
    s.model.download(idText(running.id));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.at(running.id, EpisodeListModel::FormRole).toInt(), int(Form::Progress));
    EXPECT_DOUBLE_EQ(s.at(running.id, EpisodeListModel::ProgressRole).toDouble(), 0.25);

    // Releasing the held reply lets the rest arrive, and the row ends in its Downloaded form.
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return s.at(running.id, EpisodeListModel::FormRole).toInt() == int(Form::Downloaded); }));
}

TEST(EpisodeListModelTest, SelectingTakesTheLibrarysRecord)
{
    Screen s;
    const Episode e = screenEpisode(s.podcast, QStringLiteral("before"), 1);
    s.library.addEpisodes({e});
    // The title is edited after the episode is added, so "after" can only come from the library's
    // current record.
    s.library.modifyEpisode(e.id, [](Episode &stored) { stored.title = QStringLiteral("after"); });
    s.model.select(idText(e.id));
    ASSERT_TRUE(s.window.selectedEpisode());
    EXPECT_EQ(s.window.selectedEpisode()->title, QStringLiteral("after"));
    // An ID with no episode clears the selection.
    s.model.select(idText(QUuid::createUuid()));
    EXPECT_FALSE(s.window.selectedEpisode());
}

// A feed cut at its bounds says so where the podcast is shown, until a
// fetch brings it whole.
TEST(EpisodeListModelTest, SaysWhenTheFeedWasCut)
{
    Screen s;
    EXPECT_EQ(s.model.feedCutText(), QString());
    QSignalSpy changed(&s.model, &EpisodeListModel::podcastChanged);
    s.library.modifyPodcast(s.podcast.id, [](Podcast &p) { p.feedCut = true; });
    // Editing the podcast in the library emits podcastChanged on the model.
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(s.model.feedCutText().startsWith(QStringLiteral("Part of this feed was left out")));
    s.library.modifyPodcast(s.podcast.id, [](Podcast &p) { p.feedCut = false; });
    EXPECT_EQ(s.model.feedCutText(), QString());
}

TEST(EpisodeListModelTest, ShownTextsStayWithinReason)
{
    EXPECT_EQ(episodeDurationText(0), QString());
    // 59.9 s shows as 0:59, so seconds are truncated, not rounded.
    EXPECT_EQ(episodeDurationText(59.9), QStringLiteral("0:59"));
    EXPECT_EQ(episodeDurationText(3725), QStringLiteral("1:02:05"));
    for (double absurd : {2e15, std::nan(""), std::numeric_limits<double>::infinity(), -5.0})
        EXPECT_EQ(episodeDurationText(absurd), QString()) << absurd;
    // Dates far outside any calendar are clamped, not shown as garbage or crashing.
    for (double absurd : {1e300, -1e300, std::nan("")})
        EXPECT_FALSE(episodeDateText(absurd).isEmpty()) << absurd;
    // 300 s reads as 5 minutes, and 86400 s reads as 1 day in the singular. A count of 0 takes the
    // plural.
    EXPECT_EQ(updatedText(1000, 1000 + 5 * 60), QStringLiteral("Updated 5 minutes ago"));
    EXPECT_EQ(updatedText(1000, 1000 + 86400), QStringLiteral("Updated 1 day ago"));
    EXPECT_EQ(episodeCountText(0), QStringLiteral("0 episodes"));
}
