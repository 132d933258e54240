/*
 * Checks that FeedEpisodes returns each appended episode exactly as given, field by field and with
 * byte-identical encoded URLs. The inputs are plain and Unicode-heavy text, a missing title and
 * guid, a description far larger than the rest, and two thousand small episodes. The test also
 * covers toList, first, last, range iteration and the empty list, and checks that a copy and its
 * original stay independent when one of them grows.
 */
#include "podcasts/FeedEpisodes.h"

#include <gtest/gtest.h>

using namespace zelto;

namespace {

// Every call gets a fresh random id and the same fixed podcast id, so episodes built here differ
// by id even when their titles and URLs match.
Episode episode(QString title, QString url)
{
    Episode e;
    e.id = QUuid::createUuid();
    e.podcastID = QUuid(QStringLiteral("{4F6A1B2C-0000-4000-8000-000000000001}"));
    e.title = std::move(title);
    e.remoteURL = QUrl(url);
    return e;
}

} // namespace

// Held compactly, every episode comes back as it went in, field for field.
TEST(FeedEpisodes, GivesBackEachEpisodeAsAppended)
{
    QList<Episode> given;
    given.append(episode(QStringLiteral("Plain"), QStringLiteral("http://a.example/1.mp3")));
    Episode full = episode(QStringLiteral("“Café” & ünïcode 🎧"), QStringLiteral("https://b.example:8443/p%20q/ep.m4a?x=1&y=%2F#t"));
    full.episodeDescription = QStringLiteral("Notes\nwith lines");
    full.publishDate = 800000000.5;
    full.duration = 3723.25;
    full.guid = QStringLiteral("guid-é");
    given.append(full);
    Episode undated = episode(QString(), QStringLiteral("http://xn--caf-dma.example/%E2%9C%93.mp3"));
    undated.undated = true;
    undated.guid = QString();
    given.append(undated);
    // Longer than a block: it gets one of its own, and the next goes on after it.
    Episode long_ = episode(QStringLiteral("Long"), QStringLiteral("http://a.example/long.mp3"));
    // This is 102400 characters, far larger than any other episode here.
    long_.episodeDescription = QString(100 * 1024, u'x');
    given.append(long_);
    for (int i = 0; i < 2000; ++i)
        given.append(episode(QString::number(i), QStringLiteral("http://a.example/%1.mp3").arg(i)));

    FeedEpisodes episodes;
    for (const Episode &e : given)
        episodes.append(e);
    ASSERT_EQ(episodes.size(), given.size());
    for (qsizetype i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(episodes[i], given[i]);
        // The encoded bytes are compared as well, so escapes such as %20 and %2F must come back
        // unchanged and not merely as an equal URL.
        EXPECT_EQ(episodes[i].remoteURL.toEncoded(), given[i].remoteURL.toEncoded());
    }
    EXPECT_EQ(episodes.toList(), given);
    EXPECT_EQ(episodes.first(2), given.first(2));
    // Asking for more episodes than exist gives the whole list, not an error.
    EXPECT_EQ(episodes.first(1000000).size(), given.size());
    EXPECT_EQ(episodes.last(), given.last());

    // A copy is the same list; appending to one leaves the other alone.
    FeedEpisodes copy = episodes;
    copy.append(episode(QStringLiteral("More"), QStringLiteral("http://a.example/more.mp3")));
    EXPECT_EQ(episodes.size(), given.size());
    EXPECT_EQ(copy.size(), given.size() + 1);
    // Index 3 is the oversized episode, still whole in the copy after the copy grew.
    EXPECT_EQ(copy[3], given[3]);
    qsizetype walked = 0;
    for (const Episode &e : episodes)
        EXPECT_EQ(e, given[walked++]);
    EXPECT_EQ(walked, given.size());
    EXPECT_TRUE(FeedEpisodes().isEmpty());
    EXPECT_TRUE(FeedEpisodes().toList().isEmpty());
}
