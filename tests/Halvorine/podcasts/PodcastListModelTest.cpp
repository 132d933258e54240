#include "podcasts/PodcastListModel.h"

#include "podcasts/PodcastScreenSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace zelto;
using namespace zelto::test;

namespace {

struct Screen : PodcastLibrary
{
    PodcastListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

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
    s.library.setPodcastsAndEpisodes({lab, abba, news}, {screenEpisode(abba, "a", 1), screenEpisode(news, "n1", 1),
                                                         screenEpisode(news, "n2", 2)});
    s.model.setLibrary(&s.library);
    EXPECT_EQ(s.column(PodcastListModel::TitleRole),
              (QStringList{"Lab Notes", "ABBA Hour", "DailyNews"}));
    EXPECT_EQ(s.column(PodcastListModel::CountTextRole), (QStringList{"0 episodes", "1 episode", "2 episodes"}));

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
    QSignalSpy resets(&s.model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&s.model, &QAbstractItemModel::dataChanged);

    s.library.addEpisodes({screenEpisode(b, "one", 1)});
    EXPECT_EQ(s.column(PodcastListModel::CountTextRole), (QStringList{"0 episodes", "1 episode"}));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);

    s.library.modifyPodcast(a.id, [](Podcast &p) { p.title = QStringLiteral("A2"); });
    EXPECT_EQ(s.column(PodcastListModel::TitleRole), (QStringList{"A2", "B"}));

    s.model.unsubscribe(idText(a.id));
    EXPECT_EQ(s.column(PodcastListModel::TitleRole), (QStringList{"B"}));
    EXPECT_FALSE(s.model.contains(idText(a.id)));
    EXPECT_EQ(s.model.rowOf(idText(b.id)), 0);
    EXPECT_TRUE(resets.isEmpty());
}
