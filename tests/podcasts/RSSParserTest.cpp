/*
 * Exercises RSSParser::parse on documents held in memory and RSSParser::fetch against a
 * LoopbackHttpServer, together with the static helpers FeedParserDelegate::parseDuration and
 * parseDate. Parse tests build documents with rssDocument and rssItem. They check which channel
 * and item texts are read, how enclosure and artwork addresses resolve and which schemes are
 * dropped, and how iTunes elements are recognised by namespace. They also check the limits on
 * episodes and text length, that a body split into pieces reads the same as the whole, and which
 * broken documents are refused. Fetch tests check redirects, the User-Agent, timeouts set through
 * ScopedNetworkOptions, and the error kind and message for each HTTP or transfer failure.
 */
#include "podcasts/FeedParserDelegate.h"
#include "podcasts/RSSParser.h"

#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestClock.h"
#include "podcasts/PodcastTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

using namespace std::chrono_literals;
using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using zelto::test::rssDocument;
using zelto::test::rssItem;
using Reply = LoopbackHttpServer::Reply;
using ParseError = RSSParser::ParseError;

namespace {

// Every parse call uses this address as the base for relative enclosure and artwork URLs and as
// the podcast's feedURL.
const QUrl kFeedURL(QStringLiteral("https://feeds.example/show.xml"));
// A fixed ID, so tests can check that it is copied onto the podcast and onto each episode.
const QUuid kPodcastID(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));

// Builds the Date for a UTC wall-clock time, so expected dates do not depend on the machine's time
// zone.
Date utc(int y, int mo, int d, int h, int mi, int s)
{
    return dateFromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// A refused document records a failure and returns a default Feed, so the calling test goes on and
// fails on its own checks instead of dereferencing an empty optional.
RSSParser::Feed parsed(const QByteArray &document)
{
    auto feed = RSSParser::parse(document, kFeedURL, kPodcastID);
    if (!feed) {
        ADD_FAILURE() << "feed did not parse";
        return {};
    }
    return *feed;
}

// Runs fetch and returns the ParseError it throws. If fetch succeeds instead, the failure is
// recorded and an invalidFeed error is returned, so the caller can still read kind().
ParseError fetchError(const QUrl &url)
{
    try {
        awaitTask(RSSParser::fetch(url, kPodcastID));
    } catch (const ParseError &error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << url.toString().toStdString();
    return ParseError::invalidFeed();
}

} // namespace

TEST(RSSParser, ReadsChannelAndItemsAsWritten)
{
    // Pins the clock, so lastFetched and the date given to an undated item both equal 800000000.0.
    zelto::test::ScopedClock clock(800000000.0);
    // The channel has two titles, CDATA holding markup, and both an image url and an itunes:image.
    // The first item has three enclosures with an unusable one between them. The "No enclosure"
    // and "Local" (file:) items must be dropped. The "Undated" item has a pubDate in ISO form and
    // a blank guid. The last item sits after </channel> but still inside <rss>.
    const QByteArray document = rssDocument(
        "<title>Old</title><title>Talk &amp; Tea</title>"
        "<description><![CDATA[Show <b>notes</b>]]></description>"
        "<image><url>https://img.example/small.png</url><title>Image title</title></image>"
        "<itunes:image href=\"https://img.example/big.png\"/>"
        "<item><title><![CDATA[Ep 1: A & B]]></title><description>A &amp; B</description>"
        "<pubDate>Tue, 10 Jun 2003 04:00:00 +0000</pubDate><itunes:duration>1:02:03</itunes:duration>"
        "<guid>  g-1  </guid>"
        "<enclosure url=\"https://cdn.example/one.mp3\"/><enclosure url=\"not a url\"/>"
        "<enclosure url=\"https://cdn.example/two.mp3\"/><itunes:image href=\"https://img.example/ep.png\"/></item>"
        "<item><title>No enclosure</title><itunes:image href=\"https://img.example/other.png\"/></item>"
        "<item><title>Undated</title><pubDate>2003-06-10</pubDate><guid>  </guid>"
        "<enclosure url=\"https://cdn.example/three.mp3\"/>"
        "<podcast:duration xmlns:podcast=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">99</podcast:duration></item>"
        "<item><title>Local</title><enclosure url=\"file:///etc/passwd\"/></item>",
        rssItem("After the channel", "https://cdn.example/four.mp3"));

    const RSSParser::Feed feed = parsed(document);
    // The last of the channel's own titles; the image's title is the image's.
    EXPECT_EQ(feed.podcast.title, QStringLiteral("Talk & Tea"));
    EXPECT_EQ(feed.podcast.description, QStringLiteral("Show <b>notes</b>"));
    // With both an image url and an itunes:image present, iTunes' address is the artwork.
    EXPECT_EQ(feed.podcast.artworkURL, QUrl(QStringLiteral("https://img.example/big.png")));
    EXPECT_EQ(feed.podcast.id, kPodcastID);
    EXPECT_EQ(feed.podcast.feedURL, kFeedURL);
    EXPECT_EQ(feed.podcast.lastFetched, std::optional<Date>(800000000.0));
    EXPECT_EQ(feed.podcast.autoDownloadRule, PodcastAutoDownloadRule::none());

    ASSERT_EQ(feed.episodes.size(), 3);
    const Episode &first = feed.episodes[0];
    EXPECT_EQ(first.title, QStringLiteral("Ep 1: A & B"));
    EXPECT_EQ(first.episodeDescription, QStringLiteral("A & B"));
    // The +0000 offset makes 04:00 the UTC time.
    EXPECT_EQ(first.publishDate, utc(2003, 6, 10, 4, 0, 0));
    EXPECT_FALSE(first.undated);
    // 1:02:03 is 1×3600 + 2×60 + 3 = 3723 seconds.
    EXPECT_EQ(first.duration, 3723);
    // The guid is trimmed of its surrounding spaces.
    EXPECT_EQ(first.guid, std::optional<QString>(QStringLiteral("g-1")));
    // Of the three enclosures, the last usable one is taken, and "not a url" is skipped rather
    // than chosen.
    EXPECT_EQ(first.remoteURL, QUrl(QStringLiteral("https://cdn.example/two.mp3")));
    EXPECT_EQ(first.podcastID, kPodcastID);
    EXPECT_EQ(first.downloadState, DownloadState::notDownloaded);
    EXPECT_FALSE(first.localURL.has_value());

    const Episode &undated = feed.episodes[1];
    EXPECT_EQ(undated.title, QStringLiteral("Undated"));
    // A pubDate that does not parse falls back to the clock time and sets undated, instead of
    // dropping the item.
    EXPECT_EQ(undated.publishDate, 800000000.0);
    EXPECT_TRUE(undated.undated);
    // A guid of only spaces becomes nullopt rather than an empty string.
    EXPECT_FALSE(undated.guid.has_value());
    EXPECT_EQ(undated.duration, 99);  // iTunes' duration under another prefix

    // An item after </channel> but before </rss> is still read as an episode.
    EXPECT_EQ(feed.episodes[2].title, QStringLiteral("After the channel"));
    // Two episodes of one feed get distinct ids, whether or not they have a guid.
    EXPECT_NE(feed.episodes[0].id, feed.episodes[2].id);
}

// The channel's and the item's texts are their own children's: an image's
// title (required by RSS 2.0), a text input's title and description, and
// elements nested in an item's children do not replace them.
TEST(RSSParser, TextsAreTheChannelsAndItemsOwn)
{
    // The distractors are the image's title and description, a source's title, a nested
    // description inside media:group, and a textInput placed after the item. Channel titles are
    // taken last-wins, so counting the textInput's title would replace "My Show".
    const QByteArray document = rssDocument(
        "<title>My Show</title><description>About my show</description>"
        "<image><url>https://img.example/logo.png</url><title>My Show logo</title>"
        "<description>The logo</description></image>"
        "<item><title>Episode 1</title><description>First</description>"
        "<source url=\"https://other.example/\"><title>Other show</title></source>"
        "<media:group><media:title>Media title</media:title><description>Nested</description></media:group>"
        "<enclosure url=\"https://cdn.example/1.mp3\"/></item>"
        "<textInput><title>Search</title><description>Search the archive</description><name>q</name>"
        "<link>https://example.com/search</link></textInput>");
    const RSSParser::Feed feed = parsed(document);
    EXPECT_EQ(feed.podcast.title, QStringLiteral("My Show"));
    EXPECT_EQ(feed.podcast.description, QStringLiteral("About my show"));
    // The image element's url is still read for artwork, even though its title and description are
    // ignored.
    EXPECT_EQ(feed.podcast.artworkURL, QUrl(QStringLiteral("https://img.example/logo.png")));
    ASSERT_EQ(feed.episodes.size(), 1);
    EXPECT_EQ(feed.episodes[0].title, QStringLiteral("Episode 1"));
    EXPECT_EQ(feed.episodes[0].episodeDescription, QStringLiteral("First"));
}

// Enclosure addresses are read as a browser reads a link on the feed's page;
// only what cannot become a web address drops its episode.
TEST(RSSParser, EnclosureAddressesResolveAgainstTheFeed)
{
    // Each case is an enclosure address and the encoded URL it must become. Relative,
    // root-relative, ../ and scheme-relative // forms resolve against kFeedURL. Spaces become %20
    // and a stray % becomes %25, while a valid %2F is kept. Embedded newlines and tabs are removed
    // and outer spaces trimmed, and the query and fragment stay. Other schemes, an http address
    // with no host, and an empty address drop the episode.
    const struct
    {
        const char *url;
        const char *expected;  // nullptr: the episode is dropped
    } cases[] = {
        {"https://cdn.example/a.mp3", "https://cdn.example/a.mp3"},
        {"media/ep 1.mp3", "https://feeds.example/media/ep%201.mp3"},
        {"/audio/ep2.mp3", "https://feeds.example/audio/ep2.mp3"},
        {"../up.mp3", "https://feeds.example/up.mp3"},
        {"//cdn.example/ep3.mp3", "https://cdn.example/ep3.mp3"},
        {"https://cdn.example/my show/ep 4.mp3", "https://cdn.example/my%20show/ep%204.mp3"},
        {"https://cdn.example/100%.mp3", "https://cdn.example/100%25.mp3"},
        {"https://cdn.example/a%2Fb.mp3?x=%zz", "https://cdn.example/a%2Fb.mp3?x=%25zz"},
        {"  https://cdn.example/tri\n\tmmed.mp3 ", "https://cdn.example/trimmed.mp3"},
        {"ep.mp3?id=1#t", "https://feeds.example/ep.mp3?id=1#t"},
        {"file:///etc/passwd", nullptr},
        {"ftp://files.example/x.mp3", nullptr},
        {"data:audio/mpeg;base64,AAAA", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http://", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        QByteArray url = c.url;
        // Escapes the address for an XML attribute. The newline and tab go as character references
        // because XML turns a literal one in an attribute value into a space, which would hide the
        // removal being tested.
        url.replace('&', "&amp;").replace('"', "&quot;").replace('\n', "&#10;").replace('\t', "&#9;");
        const auto feed = parsed(rssDocument("<title>t</title>", "<item><title>x</title><enclosure url=\"" + url + "\"/></item>"));
        if (!c.expected) {
            EXPECT_TRUE(feed.episodes.isEmpty());
            continue;
        }
        ASSERT_EQ(feed.episodes.size(), 1);
        // Compared through toEncoded, so the exact escaping is checked.
        EXPECT_EQ(feed.episodes[0].remoteURL.toEncoded(), QByteArray(c.expected));
    }
}

// Relative addresses resolve against where the document came from, after
// the server's redirects.
TEST(RSSParser, FetchedFeedResolvesAgainstItsFinalAddress)
{
    LoopbackHttpServer server;
    // The base for "ep.mp3" is /new/feed.xml, the address reached after the 301, so the episode
    // resolves to /new/ep.mp3.
    server.setReply(QStringLiteral("/old/feed"), Reply::redirect(QStringLiteral("/new/feed.xml"), 301));
    server.setReply(QStringLiteral("/new/feed.xml"),
                    Reply::bytes(rssDocument("<title>t</title>", "<item><enclosure url=\"ep.mp3\"/></item>"),
                                 "application/rss+xml"));
    const auto feed = awaitTask(RSSParser::fetch(server.url(QStringLiteral("/old/feed")), kPodcastID));
    ASSERT_EQ(feed.episodes.size(), 1);
    EXPECT_EQ(feed.episodes[0].remoteURL, server.url(QStringLiteral("/new/ep.mp3")));
    EXPECT_EQ(feed.podcast.feedURL, server.url(QStringLiteral("/old/feed")));  // the subscribed address stays

    // Artwork too, whether iTunes' or the image element's.
    const auto artwork = [&](const QByteArray &channel) {
        server.setReply(QStringLiteral("/new/feed.xml"), Reply::bytes(rssDocument(channel), "application/rss+xml"));
        return awaitTask(RSSParser::fetch(server.url(QStringLiteral("/old/feed")), kPodcastID)).podcast.artworkURL;
    };
    EXPECT_EQ(artwork("<itunes:image href=\"art/cover.jpg\"/>"), server.url(QStringLiteral("/new/art/cover.jpg")));
    EXPECT_EQ(artwork("<image><url>logo.png</url></image>"), server.url(QStringLiteral("/new/logo.png")));
    // A root-relative path replaces the whole /new/ directory, and its space is encoded as %20.
    EXPECT_EQ(artwork("<image><url>/logo 2.png</url></image>"), server.url(QStringLiteral("/logo%202.png")));
}

// iTunes' elements are known by the namespace their prefix is bound to,
// where it is bound; a prefix bound nowhere, or to an address we do not know,
// keeps its usual meaning.
TEST(RSSParser, ITunesElementsAreKnownByTheirNamespace)
{
    const QByteArray itunes = "http://www.itunes.com/dtds/podcast-1.0.dtd";
    // read says whether the channel image and item duration count as iTunes elements (artwork set,
    // duration 3723) or are ignored (no artwork, duration 0). An undeclared itunes prefix, or one
    // bound to a different itunes address, still counts. So does the right address in other
    // capitals. A prefix bound to another known namespace does not count. Neither does a binding
    // on a sibling, which has gone out of scope, or an unprefixed name whose default namespace is
    // not iTunes'.
    const struct
    {
        const char *name;
        QByteArray rootAttributes;
        QByteArray channelImage;
        QByteArray itemDuration;
        bool read;
    } cases[] = {
        {"another prefix", " xmlns:it=\"" + itunes + "\"", "<it:image href=\"https://a.example/c.jpg\"/>",
         "<it:duration>1:02:03</it:duration>", true},
        {"declared on the element", "",
         "<x:image xmlns:x=\"" + itunes + "\" href=\"https://a.example/c.jpg\"/>",
         "<x:duration xmlns:x=\"" + itunes + "\">1:02:03</x:duration>", true},
        {"the address in capitals", " xmlns:it=\"http://www.itunes.com/DTDs/Podcast-1.0.dtd\"",
         "<it:image href=\"https://a.example/c.jpg\"/>", "<it:duration>1:02:03</it:duration>", true},
        {"itunes never declared", "", "<itunes:image href=\"https://a.example/c.jpg\"/>",
         "<itunes:duration>1:02:03</itunes:duration>", true},
        {"itunes bound to a misspelt address", " xmlns:itunes=\"http://www.itunes.com/dtds/podcast.dtd\"",
         "<itunes:image href=\"https://a.example/c.jpg\"/>", "<itunes:duration>1:02:03</itunes:duration>", true},
        {"itunes bound to the content namespace", " xmlns:itunes=\"http://purl.org/rss/1.0/modules/content/\"",
         "<itunes:image href=\"https://a.example/c.jpg\"/>", "<itunes:duration>1:02:03</itunes:duration>", false},
        {"a prefix bound only on a sibling", "",
         "<a xmlns:it=\"" + itunes + "\"/><it:image href=\"https://a.example/c.jpg\"/>",
         "<it:duration>1:02:03</it:duration>", false},
        {"without a prefix", " xmlns:it=\"" + itunes + "\"", "<image href=\"https://a.example/c.jpg\"/>",
         "<duration>1:02:03</duration>", false},
        {"the default namespace on the element", "",
         "<image xmlns=\"" + itunes + "\" href=\"https://a.example/c.jpg\"/>",
         "<duration xmlns=\"" + itunes + "\">1:02:03</duration>", true},
        // RSS's own names still work under it.
        {"the default namespace of the whole feed", " xmlns=\"" + itunes + "\"",
         "<image href=\"https://a.example/c.jpg\"/>", "<duration>1:02:03</duration>", true},
        {"the default namespace another one's", " xmlns=\"http://www.w3.org/2005/Atom\"",
         "<image href=\"https://a.example/c.jpg\"/>", "<duration>1:02:03</duration>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The root is written here instead of through rssDocument, whose root already binds the
        // itunes prefix and would hide these cases.
        const QByteArray document = "<rss version=\"2.0\"" + c.rootAttributes + "><channel><title>t</title>"
            + c.channelImage + rssItem("x", "https://a.example/x.mp3", c.itemDuration) + "</channel></rss>";
        const RSSParser::Feed feed = parsed(document);
        ASSERT_EQ(feed.episodes.size(), 1);
        EXPECT_EQ(feed.episodes[0].duration, c.read ? 3723 : 0);
        EXPECT_EQ(feed.podcast.artworkURL,
                  c.read ? std::optional<QUrl>(QUrl(QStringLiteral("https://a.example/c.jpg"))) : std::nullopt);
    }
}

// One feed is bounded in what it brings: items past the first 250,000 are
// dropped, a text is cut at its limit (never inside a character), and a long
// text below it is kept whole.
TEST(RSSParser, AFeedIsBoundedInWhatItBrings)
{
    // Builds maxEpisodes + 3 numbered items, so exactly the three past the limit must go and the
    // last kept title is maxEpisodes - 1.
    constexpr qsizetype maxEpisodes = FeedParserDelegate::kMaxEpisodes;
    QByteArray items;
    for (qsizetype n = 0; n < maxEpisodes + 3; ++n)
        items += "<item><title>" + QByteArray::number(n) + "</title><enclosure url=\"http://a.example/" + QByteArray::number(n)
            + ".mp3\"/></item>";
    // Passed through the overload that takes a list of pieces, here a single one.
    const auto many = RSSParser::parse(QList<QByteArray>{rssDocument("<title>Many</title>" + items)}, kFeedURL, kPodcastID);
    ASSERT_TRUE(many.has_value());
    ASSERT_EQ(many->episodes.size(), maxEpisodes);
    EXPECT_EQ(many->episodes.last().title, QString::number(maxEpisodes - 1));
    EXPECT_EQ(many->episodes.last().remoteURL, QUrl(QStringLiteral("http://a.example/%1.mp3").arg(maxEpisodes - 1)));
    // Kept with the podcast, so the person is told.
    EXPECT_TRUE(many->podcast.feedCut);
    // Adding 7, the length of "</item>", keeps exactly the first item, so a one-item feed shows
    // that feedCut stays false when nothing is dropped.
    const auto whole = RSSParser::parse(rssDocument("<title>Few</title>" + items.left(items.indexOf("</item>") + 7)),
                                        kFeedURL, kPodcastID);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->podcast.feedCut);

    constexpr qsizetype maxText = FeedParserDelegate::kMaxTextLength;
    const QByteArray clef = QStringLiteral("\U0001D11E").toUtf8();  // two UTF-16 units
    // The 300,000-character text is below kMaxTextLength and keeps its full length once trimmed. A
    // text exactly at the limit is kept and not marked cut. Two characters past it is cut back to
    // the limit. When the last character straddles the limit, the whole character is dropped,
    // leaving maxText - 1 units rather than half a surrogate pair. A cut description also sets the
    // podcast's feedCut.
    const struct
    {
        const char *name;
        QByteArray notes;
        QString kept;
        bool cut;
    } cases[] = {
        {"long, trimmed", "  " + QByteArray(300000, 'a') + "  ", QString(300000, u'a'), false},
        {"at the limit", QByteArray(maxText, 'b'), QString(maxText, u'b'), false},
        {"past it", QByteArray(maxText, 'c') + "dd", QString(maxText, u'c'), true},
        {"a character across it", QByteArray(maxText - 1, 'e') + clef, QString(maxText - 1, u'e'), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RSSParser::Feed feed = parsed(rssDocument("<title>t</title>" + rssItem("x", "https://a.example/x.mp3",
                                                                                    "<description>" + c.notes + "</description>")));
        ASSERT_EQ(feed.episodes.size(), 1);
        // EXPECT_TRUE on == keeps a failure from printing texts hundreds of thousands of
        // characters long.
        EXPECT_TRUE(feed.episodes[0].episodeDescription == c.kept);
        EXPECT_EQ(feed.podcast.feedCut, c.cut);
    }
}

// A body fetched in pieces reads as the same body whole, wherever the pieces
// break it: inside a tag, an entity or a character of several bytes.
TEST(RSSParser, PiecesReadAsTheWholeBody)
{
    // Pins the clock so that every parse records the same lastFetched, which the podcast
    // comparison below includes.
    zelto::test::ScopedClock clock(800000000.0);
    // The document holds multi-byte UTF-8, an entity, a CDATA section and relative enclosure and
    // artwork addresses, so the small piece sizes split each of them.
    const QByteArray document = rssDocument(
        "<title>Caf\xc3\xa9 &amp; Tea</title><itunes:image href=\"art/c.jpg\"/>"
        + rssItem("\xe2\x80\x9cOne\xe2\x80\x9d", "ep1.mp3", "<itunes:duration>1:02:03</itunes:duration><guid>g1</guid>")
        + rssItem("Two", "https://a.example/2.mp3", "<description><![CDATA[<b>notes</b>]]></description>"));
    const auto whole = RSSParser::parse(document, kFeedURL, kPodcastID);
    ASSERT_TRUE(whole.has_value());
    // Ids are blanked before comparing, so only the parsed content has to match between parses.
    const auto withoutIds = [](QList<Episode> episodes) {
        for (Episode &e : episodes)
            e.id = QUuid();
        return episodes;
    };
    // Sizes 1, 2 and 7 cut inside tags, entities and multi-byte characters, 100 splits coarsely,
    // and the full size gives a single piece.
    for (const qsizetype size : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(100), document.size()}) {
        SCOPED_TRACE(size);
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < document.size(); at += size)
            pieces.append(document.mid(at, size));
        const auto read = RSSParser::parse(std::move(pieces), kFeedURL, kPodcastID);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->podcast, whole->podcast);
        EXPECT_EQ(withoutIds(read->episodes.toList()), withoutIds(whole->episodes.toList()));
    }
    // Dropping the last 20 bytes loses the closing tags, so the parse must fail instead of
    // returning what was read so far.
    QList<QByteArray> cut{document.left(document.size() - 20)};
    EXPECT_FALSE(RSSParser::parse(std::move(cut), kFeedURL, kPodcastID).has_value());
}

TEST(RSSParser, ImageURLCountsOnlyWithoutItunesImage)
{
    const auto artwork = [](const QByteArray &channel) { return parsed(rssDocument(channel)).podcast.artworkURL; };
    // itunes:image wins even when an image element comes after it.
    EXPECT_EQ(artwork("<itunes:image href=\"https://a.example/i.png\"/><image><url>https://a.example/u.png</url></image>"),
              QUrl(QStringLiteral("https://a.example/i.png")));
    EXPECT_EQ(artwork("<image><url>https://a.example/u.png</url></image>"), QUrl(QStringLiteral("https://a.example/u.png")));
    // A qrc: artwork address is dropped like a file: one, while a scheme-relative one takes https
    // from kFeedURL.
    EXPECT_EQ(artwork("<image><url>qrc:/secret.png</url></image>"), std::nullopt);
    EXPECT_EQ(artwork("<itunes:image href=\"file:///etc/passwd\"/>"), std::nullopt);
    EXPECT_EQ(artwork("<itunes:image href=\"//cdn.example/c.jpg\"/>"), QUrl(QStringLiteral("https://cdn.example/c.jpg")));
    EXPECT_EQ(artwork("<title>x</title>"), std::nullopt);
}

// Wraps inner in the given number of <a> elements, deepening the document by that many levels.
QByteArray nestedIn(int levels, const QByteArray &inner)
{
    return QByteArray("<a>").repeated(levels) + inner + QByteArray("</a>").repeated(levels);
}

TEST(RSSParser, RefusesBrokenDocuments)
{
    // Each document must be refused. The cases are ill-formed XML after the channel ended, content
    // after the root, items with no channel and an unclosed channel. They also include non-RSS
    // roots, an empty body, entities that each repeat the one before ten times, and nesting past
    // the depth limit.
    const struct
    {
        const char *name;
        QByteArray document;
    } cases[] = {
        {"malformed after the channel ended", "<rss><channel><title>t</title></channel><item></rss>"},
        {"text after the root", rssDocument("<title>t</title>") + "<extra/>"},
        {"items but no channel", "<rss>" + rssItem("x", "https://a.example/x.mp3") + "</rss>"},
        {"unclosed channel", "<rss><channel><title>t</title>"},
        {"html error page", "<html><body><h1>500 Internal Server Error</h1><br></body></html>"},
        {"atom feed", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title></feed>"},
        {"empty", ""},
        {"entity expansion bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
         "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
         "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
         "<rss><channel><title>&i;</title></channel></rss>"},
        // rss and channel are two of the 65 levels.
        {"nested 65 levels", rssDocument("<title>t</title>" + nestedIn(63, "x"))},
        {"nested a million levels, left open", "<rss><channel>" + QByteArray("<a>").repeated(1'000'000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(RSSParser::parse(c.document, kFeedURL, kPodcastID).has_value());
        // The 5000 ms bound checks that the entity and deep-nesting cases are refused without
        // expanding or descending all the way.
        EXPECT_LT(timer.elapsed(), 5000);
    }
    // A channel with no usable item is a podcast without episodes.
    EXPECT_TRUE(parsed(rssDocument("<title>t</title>")).episodes.isEmpty());
    // 62 nested elements plus rss and channel make 64 levels, one fewer than the refused case, and
    // the document still parses.
    EXPECT_EQ(parsed(rssDocument("<title>t</title>" + nestedIn(62, "x"))).podcast.title, QStringLiteral("t"));
}

TEST(FeedParserDelegate, ParseDuration)
{
    // Fields are read as h:m:s or m:s, so 62:03 is 62×60 + 3 = 3723, and a decimal such as 90.5 is
    // kept. An empty or non-numeric field counts as 0, so 1::30 and 1:xx:30 give 90. Four fields,
    // plain text, and the listed NaN, infinite and overflowing cases give 0.
    const struct
    {
        const char *text;
        double seconds;
    } cases[] = {
        {"1:02:03", 3723}, {"62:03", 3723}, {"3723", 3723}, {"1::30", 90}, {"1:xx:30", 90}, {"", 0},
        {"1:2:3:4", 0},    {"abc", 0},      {"90.5", 90.5}, {"nan", 0},    {"inf", 0},      {"1:nan", 0},
        {"-inf:3", 0},     {"1e308:0:0", 0}, {"1e999", 0},  {"1:1e999", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const double seconds = FeedParserDelegate::parseDuration(QString::fromLatin1(c.text));
        // Every result must be finite, whatever the text.
        EXPECT_TRUE(std::isfinite(seconds));
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST(FeedParserDelegate, ParseDate)
{
    const Date june10 = utc(2003, 6, 10, 4, 0, 0);
    // Every accepted form is 04:00 UTC on 10 June 2003. That covers numeric offsets with or
    // without a colon, GMT, UT, UTC, Z and PDT, where 21:00 is seven hours behind. It also covers
    // any day name or none, any case, full month names, missing seconds, extra spaces, two-digit
    // years and no zone at all, which is taken as UTC. ISO forms, impossible days or hours,
    // unknown month or zone names, trailing words, three-digit years and empty text give nullopt.
    const struct
    {
        const char *text;
        std::optional<Date> date;
    } cases[] = {
        {"Tue, 10 Jun 2003 04:00:00 +0000", june10},
        {"Tue, 10 Jun 2003 05:00:00 +0100", june10},
        {"Tue, 10 Jun 2003 05:30:00 +01:30", june10},
        {"Mon, 09 Jun 2003 23:00:00 -0500", june10},
        {"Tue, 10 Jun 2003 04:00:00 GMT", june10},
        {"Tue, 10 Jun 2003 04:00:00 UT", june10},
        {"Tue, 10 Jun 2003 04:00:00 UTC", june10},
        {"Tue, 10 Jun 2003 04:00:00 Z", june10},
        {"Mon, 09 Jun 2003 21:00:00 PDT", june10},
        {"Sunday, 10 Jun 2003 04:00:00 +0000", june10},  // any day name
        {"tue, 10 JUN 2003 04:00:00 gmt", june10},
        {"10 June 2003 04:00:00 +0000", june10},
        {"Tue, 10 Jun 2003 04:00 +0000", june10},
        {"  Tue,  10 Jun 2003   04:00:00   +0000  ", june10},
        {"Tue, 10 Jun 03 04:00:00 +0000", june10},
        {"Tue, 10 Jun 2003 04:00:00", june10},
        {"2003-06-10", std::nullopt},
        {"2003-06-10T04:00:00Z", std::nullopt},
        {"Tue, 31 Feb 2003 04:00:00 +0000", std::nullopt},
        {"Tue, 10 Jux 2003 04:00:00 +0000", std::nullopt},
        {"Tue, 10 Jun 2003 25:00:00 +0000", std::nullopt},
        {"Tue, 10 Jun 2003 04:00:00 +0000 trailing", std::nullopt},
        {"Tue, 10 Jun 2003 04:00:00 XYZ", std::nullopt},
        {"Tue, 10 Jun 203 04:00:00 +0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FeedParserDelegate::parseDate(QString::fromLatin1(c.text)), c.date);
    }
}

class RSSFetchTest : public ::testing::Test
{
protected:
    LoopbackHttpServer server;
};

TEST_F(RSSFetchTest, FetchesWithOurUserAgentAndFollowsRedirects)
{
    const QByteArray feed = rssDocument("<title>Redirected</title>" + rssItem("x", "https://a.example/x.mp3"));
    // Two redirects, a 301 then a 302, each to an absolute address.
    server.setReply(QStringLiteral("/old"), Reply::redirect(server.url(QStringLiteral("/older")).toString(), 301));
    server.setReply(QStringLiteral("/older"), Reply::redirect(server.url(QStringLiteral("/feed")).toString(), 302));
    server.setReply(QStringLiteral("/feed"), Reply::bytes(feed, "application/rss+xml"));

    const RSSParser::Feed result = awaitTask(RSSParser::fetch(server.url(QStringLiteral("/old")), kPodcastID));
    EXPECT_EQ(result.podcast.title, QStringLiteral("Redirected"));
    EXPECT_EQ(result.podcast.feedURL, server.url(QStringLiteral("/old")));
    EXPECT_EQ(result.episodes.size(), 1);
    ASSERT_EQ(server.requests(QStringLiteral("/feed")).size(), 1);
    // The final address is requested exactly once, with a User-Agent of Zelto/1.0 followed by a
    // space and a parenthesised part.
    EXPECT_TRUE(server.requests(QStringLiteral("/feed")).first().header("User-Agent").startsWith("Zelto/1.0 ("));
}

TEST_F(RSSFetchTest, FailuresAreNetworkErrorsOrInvalidFeeds)
{
    // Short limits keep the stall and trickle cases quick: 300 ms without data is an idle timeout,
    // and 800 ms bounds the whole fetch.
    zelto::test::ScopedNetworkOptions options([](PodcastNetwork::Options &o) {
        o.transferTimeout = 300ms;
        o.fetchDeadline = 800ms;
    });
    server.setReply(QStringLiteral("/error"), Reply::html("<html><body>Oops</body></html>", 500));
    server.setReply(QStringLiteral("/stall"), Reply::stalled());
    server.setReply(QStringLiteral("/to-file"), Reply::redirect(QStringLiteral("file:///etc/passwd")));

    EXPECT_EQ(fetchError(server.url(QStringLiteral("/error"))).kind(), ParseError::Kind::invalidFeed);
    // A 500 error page is an invalidFeed whose underlying error still holds the HTTP status.
    EXPECT_EQ(fetchError(server.url(QStringLiteral("/error"))).underlying()->httpStatus, 500);

    const ParseError stalled = fetchError(server.url(QStringLiteral("/stall")));
    EXPECT_EQ(stalled.kind(), ParseError::Kind::networkError);
    EXPECT_EQ(stalled.underlying()->code, QNetworkReply::TimeoutError);

    // A byte now and then keeps the idle timeout away, not the deadline.
    server.setReply(QStringLiteral("/trickle"), Reply::bytes(rssDocument("<title>slow</title>"), "application/rss+xml")
                                                    .trickled(100ms));
    // Each gap stays under the 300 ms idle limit, so only the 800 ms deadline can end this
    // transfer, and it still reports TimeoutError.
    const ParseError trickled = fetchError(server.url(QStringLiteral("/trickle")));
    EXPECT_EQ(trickled.kind(), ParseError::Kind::networkError);
    EXPECT_EQ(trickled.underlying()->code, QNetworkReply::TimeoutError);

    for (const QString &url : {QStringLiteral("file:///etc/passwd"), QStringLiteral("qrc:/feed.xml"),
                               QStringLiteral("data:text/xml,<rss/>")}) {
        SCOPED_TRACE(url.toStdString());
        const ParseError refused = fetchError(QUrl(url));
        EXPECT_EQ(refused.kind(), ParseError::Kind::networkError);
        // file:, qrc: and data: addresses are refused as networkError with ProtocolUnknownError.
        EXPECT_EQ(refused.underlying()->code, QNetworkReply::ProtocolUnknownError);
    }

    // A redirect there is refused as such.
    EXPECT_EQ(fetchError(server.url(QStringLiteral("/to-file"))).underlying()->code, QNetworkReply::InsecureRedirectError);

    // Nothing listens on the closed port.
    QTcpServer closed;
    // Listening on port 0 picks a free port, and closing it leaves a port that refuses
    // connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(fetchError(QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(port))).kind(),
              ParseError::Kind::networkError);
}

// What a person reads when a feed fails says why: the server's status for an
// error page, the limit a feed broke.
TEST_F(RSSFetchTest, FailuresSayWhy)
{
    // 404 and 410 share the not-found message, 500 and 503 share the server-problem message, and
    // 403 has its own. A 200 HTML page fails as unreadable, with no status in the words.
    const QByteArray feed = rssDocument("<title>Fine</title>");
    const struct
    {
        const char *path;
        Reply reply;
        const char *words;
    } cases[] = {
        {"/missing", Reply::html("<html><body>Not here</body></html>", 404), "The feed wasn’t found (404)."},
        {"/gone", Reply::withStatus(410), "The feed wasn’t found (410)."},
        {"/busy", Reply::html("<html><body>Later</body></html>", 503), "The server had a problem (503)."},
        {"/broken", Reply::withStatus(500), "The server had a problem (500)."},
        {"/forbidden", Reply::withStatus(403), "The server refused to send the feed (403)."},
        {"/not-a-feed", Reply::html("<html><body>Hello</body></html>"), "The feed couldn’t be read."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        server.setReply(QString::fromLatin1(c.path), c.reply);
        const ParseError error = fetchError(server.url(QString::fromLatin1(c.path)));
        // failureText(error) and error.message() must give the same words.
        EXPECT_EQ(RSSParser::failureText(error), QString::fromUtf8(c.words));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.words));
    }
    // A feed served with an error status is still a feed.
    Reply stale = Reply::bytes(feed, "application/rss+xml");
    // A 503 whose body is a real feed is parsed, so a status is reported only when the body is not
    // a feed.
    stale.status = 503;
    server.setReply(QStringLiteral("/stale"), stale);
    EXPECT_EQ(awaitTask(RSSParser::fetch(server.url(QStringLiteral("/stale")), kPodcastID)).podcast.title,
              QStringLiteral("Fine"));
}

// A feed that could not be fetched says why, and no two causes share words.
TEST_F(RSSFetchTest, TransferFailuresSayTheirCause)
{
    // Limits of 300 ms idle and 1000 ms overall keep the stalled and trickled cases short.
    zelto::test::ScopedNetworkOptions options([](PodcastNetwork::Options &o) {
        o.transferTimeout = 300ms;
        o.fetchDeadline = 1000ms;
    });
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedPort = QString::number(closed.serverPort());
    closed.close();
    // A server that answers in plain HTTP where TLS was asked for.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    // Answers every connection with plain HTTP and disconnects, so an https request to it fails
    // while setting up TLS.
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket *socket = plain.nextPendingConnection()) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        }
    });
    // /loop redirects to itself until the redirect limit is reached.
    server.setReply(QStringLiteral("/loop"), Reply::redirect(QStringLiteral("/loop")));
    server.setReply(QStringLiteral("/to-file"), Reply::redirect(QStringLiteral("file:///etc/passwd")));
    server.setReply(QStringLiteral("/dropped"), Reply::dropped());
    server.setReply(QStringLiteral("/stall"), Reply::stalled());
    server.setReply(QStringLiteral("/trickle"), Reply::bytes(rssDocument("<title>Slow</title>"), "application/rss+xml")
                                                     .trickled(50ms));
    // The first 20 bytes of a real gzip stream followed by filler give a body that starts like
    // gzip but cannot be unpacked.
    const QByteArray packed = zelto::test::gzipped(rssDocument("<title>Fine</title>"));
    server.setReply(QStringLiteral("/damaged"), Reply::bytes(packed.left(20) + QByteArray(200, 'x'), "application/rss+xml")
                                                     .withHeader("Content-Encoding", "gzip"));
    // Each transfer failure must be networkError with its own message, and said collects the
    // messages so a repeated one fails the case.
    const struct
    {
        const char *name;
        QUrl url;
        const char *words;
    } cases[] = {
        {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(closedPort)), "The server refused the connection."},
        {"TLS", QUrl(QStringLiteral("https://127.0.0.1:%1/feed").arg(plain.serverPort())),
         "A secure connection to the server couldn’t be made."},
        {"redirect loop", server.url(QStringLiteral("/loop")), "The server sent it on through too many addresses."},
        {"redirect to file:", server.url(QStringLiteral("/to-file")),
         "The server sent it on to an address that isn’t a web address."},
        {"file:", QUrl(QStringLiteral("file:///etc/passwd")), "The address isn’t a web address."},
        {"dropped", server.url(QStringLiteral("/dropped")), "The connection was lost."},
        {"stalled", server.url(QStringLiteral("/stall")), "The server didn’t answer."},
        {"trickled past the deadline", server.url(QStringLiteral("/trickle")), "The server sent its answer too slowly."},
        {"damaged gzip", server.url(QStringLiteral("/damaged")), "The server’s answer arrived damaged."},
    };
    QStringList said;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ParseError error = fetchError(c.url);
        EXPECT_EQ(error.kind(), ParseError::Kind::networkError);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.words));
        EXPECT_FALSE(said.contains(error.message()));
        said.append(error.message());
    }
}

// A small compressed body that would unpack to far more than any feed is
// refused, and the refusal says so.
TEST_F(RSSFetchTest, CompressionBombIsRefusedInWords)
{
    // 24 MiB of spaces in a title compresses to a small body, even at level 1.
    QByteArray huge = rssDocument("<title>" + QByteArray(24 * 1024 * 1024, ' ') + "</title>");
    // qCompress puts a 4-byte length before the zlib data, so mid(4) leaves the bare stream.
    const QByteArray deflated = qCompress(huge, 1).mid(4);  // a zlib stream: HTTP's "deflate"
    // Freed so the 24 MiB buffer is not held during the fetch.
    huge.clear();
    server.setReply(QStringLiteral("/bomb"), Reply::bytes(deflated, "application/rss+xml").withHeader("Content-Encoding", "deflate"));
    const ParseError error = fetchError(server.url(QStringLiteral("/bomb")));
    EXPECT_EQ(error.kind(), ParseError::Kind::networkError);
    // The refusal is a networkError whose words name the size limit, not damage.
    EXPECT_EQ(RSSParser::failureText(error), QStringLiteral("The feed is too large once uncompressed."));
}
