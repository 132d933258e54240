/*
 * Tests PodcastListModel over a temporary library: filtering by title, the episode-count text,
 * following library changes without a reset, and the status text that refreshes leave. Each test
 * builds a library, attaches it with setLibrary, then changes the library or calls the model and
 * reads whole columns through Screen::column. QAbstractItemModelTester watches the model for the
 * whole test. Refreshes finish asynchronously against a loopback server, so those checks poll with
 * waitUntil.
 */
#include "podcasts/PodcastListModel.h"

#include "podcasts/PodcastScreenSupport.h"
#include "podcasts/PodcastTestSupport.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace zelto;
using namespace zelto::test;
using Reply = LoopbackHttpServer::Reply;

namespace {

// Inherits the temporary library and window state from PodcastLibrary. The model is declared
// before the tester, which takes its address, so the tester is destroyed first.
struct Screen : PodcastLibrary
{
    PodcastListModel model;
    // Fatal mode ends the test at the first inconsistency in rows or signals the tester sees,
    // instead of only logging it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    // Reads one role from every visible row in view order, so after a filter only the matching
    // titles come back; values are converted with toString, so a count role yields its text.
    [[nodiscard]] QStringList column(int role) const
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.data(model.index(row), role).toString());
        return values;
    }
};

} // namespace

TEST(PodcastListModelTest, FiltersTitlesUntrimmedAndCountsEpisodes)
{
    Screen s;
    const Podcast lab = screenPodcast(QStringLiteral("Lab Notes"));
    const Podcast abba = screenPodcast(QStringLiteral("ABBA Hour"));
    const Podcast news = screenPodcast(QStringLiteral("DailyNews"));
    // Lab Notes gets no episodes, ABBA Hour one and DailyNews two, which covers the zero, singular
    // and plural forms of the count text.
    s.library.setPodcastsAndEpisodes({lab, abba, news}, {screenEpisode(abba, "a", 1), screenEpisode(news, "n1", 1),
                                                         screenEpisode(news, "n2", 2)});
    s.model.setLibrary(&s.library);
    EXPECT_EQ(s.column(PodcastListModel::TitleRole),
              (QStringList{"Lab Notes", "ABBA Hour", "DailyNews"}));
    EXPECT_EQ(s.column(PodcastListModel::CountTextRole), (QStringList{"0 episodes", "1 episode", "2 episodes"}));

    // "ab" matches both "Lab" and "ABBA", so matching ignores case; the empty filter shows every
    // row again, in library order.
    const struct
    {
        const char *filter;
        QStringList titles;
    } cases[] = {
        {"ab", {"Lab Notes", "ABBA Hour"}},
        {" ", {"Lab Notes", "ABBA Hour"}},  // one space is a filter: titles with a space
        {"zz", {}},
        {"news", {"DailyNews"}},
        {"", {"Lab Notes", "ABBA Hour", "DailyNews"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        s.model.setFilterText(QString::fromUtf8(c.filter));
        EXPECT_EQ(s.column(PodcastListModel::TitleRole), c.titles);
        // podcastCount stays 3 under every filter, so it counts the library's podcasts, not the
        // visible rows.
        EXPECT_EQ(s.model.podcastCount(), 3);
    }
}

TEST(PodcastListModelTest, FollowsTheLibraryByDifference)
{
    Screen s;
    const Podcast a = screenPodcast(QStringLiteral("A"));
    const Podcast b = screenPodcast(QStringLiteral("B"));
    s.library.setPodcastsAndEpisodes({a, b}, {});
    s.model.setLibrary(&s.library);
    // The reset spy must stay empty to the end: every change below has to reach views as inserted,
    // removed or changed rows.
    QSignalSpy resets(&s.model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&s.model, &QAbstractItemModel::dataChanged);

    s.library.addEpisodes({screenEpisode(b, "one", 1)});
    EXPECT_EQ(s.column(PodcastListModel::CountTextRole), (QStringList{"0 episodes", "1 episode"}));
    // One added episode for B yields exactly one dataChanged, starting at B's row 1.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);

    // Arrivals counted one publication at a time, as a large feed lands,
    // agree with a count of the whole library once episodes leave.
    const Episode two = screenEpisode(b, "two", 2);
    // "two" and "a1" arrive in separate calls; after "two" is removed, each count must read 1.
    s.library.addEpisodes({two});
    s.library.addEpisodes({screenEpisode(a, "a1", 3)});
    EXPECT_EQ(s.column(PodcastListModel::CountTextRole), (QStringList{"1 episode", "2 episodes"}));
    s.library.removeEpisodes({two.id});
    EXPECT_EQ(s.column(PodcastListModel::CountTextRole), (QStringList{"1 episode", "1 episode"}));

    s.library.modifyPodcast(a.id, [](Podcast &p) { p.title = QStringLiteral("A2"); });
    EXPECT_EQ(s.column(PodcastListModel::TitleRole), (QStringList{"A2", "B"}));

    // Unsubscribing by the upper-case id text removes A's row, so B moves up to row 0.
    s.model.unsubscribe(idText(a.id));
    EXPECT_EQ(s.column(PodcastListModel::TitleRole), (QStringList{"B"}));
    EXPECT_FALSE(s.model.contains(idText(a.id)));
    EXPECT_EQ(s.model.rowOf(idText(b.id)), 0);
    EXPECT_TRUE(resets.isEmpty());
}

// Refresh failures are said in words on the screen: one by its podcast and
// reason, several by their titles; a refresh that works clears the words.
TEST(PodcastListModelTest, RefreshFailuresAreSaid)
{
    Screen s;
    // Three paths: a valid feed, an HTML 404 page and a connection closed without an answer, one
    // per outcome being checked.
    LoopbackHttpServer server;
    server.setReply(QStringLiteral("/good"), Reply::bytes(rssDocument("<title>Good</title>"), "application/rss+xml"));
    server.setReply(QStringLiteral("/page"), Reply::html("<html><body>Not here</body></html>", 404));
    server.setReply(QStringLiteral("/gone"), Reply::dropped());
    const auto podcastAt = [&](const QString &title, const QString &path) {
        Podcast p = screenPodcast(title);
        p.feedURL = server.url(path);
        return p;
    };
    const Podcast good = podcastAt(QStringLiteral("Good"), QStringLiteral("/good"));
    const Podcast page = podcastAt(QStringLiteral("Page"), QStringLiteral("/page"));
    const Podcast gone = podcastAt(QStringLiteral("Gone"), QStringLiteral("/gone"));
    s.library.setPodcastsAndEpisodes({good, page, gone}, {});
    s.model.setLibrary(&s.library);

    const struct
    {
        const Podcast *podcast;
        QString status;
    } cases[] = {
        {&page, QStringLiteral("Couldn’t update “Page”. The feed wasn’t found (404).")},
        {&gone, QStringLiteral("Couldn’t update “Gone”. The connection was lost.")},
        {&good, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.podcast->title.toStdString());
        // The placeholder lets the first wait tell that the refresh has replaced the status; for
        // the good feed the status then becomes empty.
        s.model.showStatus(QStringLiteral("earlier"));
        const qsizetype before = server.requests().size();
        s.model.refresh(idText(c.podcast->id));
        // The request count and the status change are both needed before the exact text is
        // compared, so a status left over from the previous case can't pass.
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() > before && s.model.statusText() != u"earlier"; }));
        ASSERT_TRUE(waitUntil([&] { return s.model.statusText() == c.status; }));
    }

    // The summary lists the failing titles in library order; twenty seconds allows for both failed
    // fetches.
    s.model.refreshAll();
    ASSERT_TRUE(waitUntil([&] { return !s.model.refreshingAll(); }, std::chrono::seconds(20)));
    EXPECT_EQ(s.model.statusText(), QStringLiteral("Couldn’t update 2 podcasts: “Page”, “Gone”."));
    // A cause they share is said once.
    server.setReply(QStringLiteral("/page"), Reply::dropped());
    s.model.refreshAll();
    ASSERT_TRUE(waitUntil([&] { return !s.model.refreshingAll(); }, std::chrono::seconds(20)));
    EXPECT_EQ(s.model.statusText(), QStringLiteral("Couldn’t update 2 podcasts: “Page”, “Gone”. The connection was lost."));
    s.model.dismissStatus();
    EXPECT_TRUE(s.model.statusText().isEmpty());
}
