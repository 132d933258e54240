/*
 * Drives PodcastSearchClient::search against a LoopbackHttpServer that stands in for the
 * directory, whose base address the fixture hands over through the ZELTO_ITUNES_BASE environment
 * variable. The tests check the request the client sends (path, raw query order and encoding,
 * User-Agent), that blank terms never reach the server, how result entries are filtered and given
 * defaults, and which SearchError kind and message each bad reply produces. Each case clears the
 * server and sets its reply again, so requests() counts only that case's traffic.
 */
#include "podcasts/PodcastSearchClient.h"

#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;
using PodcastSearchClient::SearchError;

namespace {

class PodcastSearchTest : public ::testing::Test
{
protected:
    // The variable is set in the constructor so it is in place before any search call in the test
    // body, and removed in the destructor so this server's address does not carry over into later
    // tests.
    PodcastSearchTest() { qputenv("ZELTO_ITUNES_BASE", server.baseUrl().toString().toUtf8()); }
    ~PodcastSearchTest() override { qunsetenv("ZELTO_ITUNES_BASE"); }

    // This is the only member, so it is constructed before the constructor body reads its
    // baseUrl().
    LoopbackHttpServer server;
};

} // namespace

TEST_F(PodcastSearchTest, SendsTheTermAsGivenInQueryOrder)
{
    server.setReply(QStringLiteral("/search"), Reply::json(R"({"results":[]})"));
    // Each term is paired with the exact bytes expected in the raw query. A space becomes %20, not
    // +. A + becomes %2B, so it is not read back as a space. & and = are escaped, so a term cannot
    // add its own parameters. Non-ASCII text goes as its UTF-8 bytes, so é becomes C3 A9. The
    // outer spaces survive, so the term is sent untrimmed.
    const struct
    {
        const char *term;
        QByteArray encoded;
    } cases[] = {
        {" C++ talk ", "%20C%2B%2B%20talk%20"},
        {"a&limit=1", "a%26limit%3D1"},
        {"line\nbreak", "line%0Abreak"},
        {"Café", "Caf%C3%A9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.term);
        // setReply follows clear() again, so each case has its reply while requests() holds only
        // this case's request.
        server.clear();
        server.setReply(QStringLiteral("/search"), Reply::json(R"({"results":[]})"));
        const QString term = QString::fromUtf8(c.term);
        // An empty results array gives an empty list, not an error.
        EXPECT_TRUE(awaitTask(PodcastSearchClient::search(term)).isEmpty());
        ASSERT_EQ(server.requests().size(), 1);
        const auto request = server.requests().first();
        EXPECT_EQ(request.path, QStringLiteral("/search"));
        // Compared as raw bytes, so both the escaping and the parameter order term, media, limit
        // are checked, with limit fixed at 25.
        EXPECT_EQ(request.rawQuery, "term=" + c.encoded + "&media=podcast&limit=25");
        // Decoding the query back must give the original term, so the escaping round-trips.
        EXPECT_EQ(request.queryValue(QStringLiteral("term")), term);
        EXPECT_EQ(request.header("User-Agent"), "Zelto/1.0");
    }
}

TEST_F(PodcastSearchTest, BlankTermsMakeNoRequest)
{
    // A null term, an all-space term and a space-tab term each return an empty list, and the check
    // after the loop shows none of them sent a request.
    for (const QString &term : {QString(), QStringLiteral("   "), QStringLiteral(" \t ")})
        EXPECT_TRUE(awaitTask(PodcastSearchClient::search(term)).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PodcastSearchTest, ReadsEntriesAndSkipsUnusableOnes)
{
    // Only the first two of the six entries are usable. Entry 3's trackId is a string, entry 4 has
    // no feedUrl, entry 5's feed uses file: and entry 6's id is fractional. All four are skipped
    // without failing the search, and resultCount does not decide the size.
    server.setReply(QStringLiteral("/search"), Reply::json(R"({"resultCount":6,"results":[
        {"trackId":1,"trackName":"Full","artistName":"Ann","feedUrl":"https://f.example/1.xml",
         "artworkUrl600":"https://img.example/1.jpg","trackCount":42,"genres":["Talk","News"]},
        {"trackId":2,"feedUrl":"http://f.example/2.xml","artworkUrl600":"::not a url::"},
        {"trackId":"3","trackName":"Text id","feedUrl":"https://f.example/3.xml"},
        {"trackId":4,"trackName":"No feed"},
        {"trackId":5,"trackName":"File feed","feedUrl":"file:///etc/passwd"},
        {"trackId":6.5,"trackName":"Fraction","feedUrl":"https://f.example/6.xml"}]})"));
    const QList<PodcastSearchResult> results = awaitTask(PodcastSearchClient::search(QStringLiteral("x")));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], (PodcastSearchResult{1, QStringLiteral("Full"), QStringLiteral("Ann"),
                                               QUrl(QStringLiteral("https://f.example/1.xml")),
                                               QUrl(QStringLiteral("https://img.example/1.jpg")), 42,
                                               {QStringLiteral("Talk"), QStringLiteral("News")}}));
    // Entry 2 shows the defaults. A missing title becomes "Unknown Podcast" and a missing artist
    // an empty string. Artwork that is not a usable URL becomes nullopt, and a missing trackCount
    // and genres become 0 and an empty list. An http feed is accepted as well as https.
    EXPECT_EQ(results[1], (PodcastSearchResult{2, QStringLiteral("Unknown Podcast"), QString(),
                                               QUrl(QStringLiteral("http://f.example/2.xml")), std::nullopt, 0, {}}));
}

TEST_F(PodcastSearchTest, ReplyErrors)
{
    // Returns the SearchError kind a reply leads to, or nullopt when search finishes without
    // throwing. Any other exception type escapes the lambda and fails the test.
    const auto kindOf = [this](Reply reply) -> std::optional<SearchError::Kind> {
        server.clear();
        server.setReply(QStringLiteral("/search"), std::move(reply));
        try {
            awaitTask(PodcastSearchClient::search(QStringLiteral("x")));
        } catch (const SearchError &error) {
            return error.kind();
        }
        return std::nullopt;
    };
    // A missing results key, a top-level array and non-object entries in results are each
    // invalidResponse, not an empty list.
    EXPECT_EQ(kindOf(Reply::json(R"({"resultCount":0})")), SearchError::Kind::invalidResponse);
    EXPECT_EQ(kindOf(Reply::json(R"([{"results":[]}])")), SearchError::Kind::invalidResponse);
    EXPECT_EQ(kindOf(Reply::json(R"({"results":[1,2]})")), SearchError::Kind::invalidResponse);
    // A body one byte over kMaxReplyBytes is reported as networkError, the same kind as a dropped
    // connection, not as invalidResponse.
    EXPECT_EQ(kindOf(Reply::json(QByteArray(PodcastSearchClient::kMaxReplyBytes + 1, ' '))),
              SearchError::Kind::networkError);
    EXPECT_EQ(kindOf(Reply::dropped()), SearchError::Kind::networkError);

    server.clear();
    server.setReply(QStringLiteral("/search"), Reply::text("not json"));
    // Text that is not JSON is checked by exception type instead of by kind: it must raise
    // PodcastSearchClient::JSONReadError.
    EXPECT_THROW(awaitTask(PodcastSearchClient::search(QStringLiteral("x"))), PodcastSearchClient::JSONReadError);
}

// An answer with an error status holds no results, whatever its body: it
// is said by its status, never as an empty list or an unreadable answer.
TEST_F(PodcastSearchTest, ErrorStatusesSayTheirCause)
{
    // Each status maps to its own message with the code in it: 5xx to "had a problem", 404 to not
    // found, 429 to busy and 403 to refused. An HTML body, valid empty results or an errorMessage
    // field does not change the message.
    const struct
    {
        Reply reply;
        const char *words;
    } cases[] = {
        {Reply::html("<html>busy</html>", 503), "The podcast directory had a problem (503). Try again later."},
        {Reply::json(R"({"results":[]})", 500), "The podcast directory had a problem (500). Try again later."},
        {Reply::withStatus(404), "The podcast directory wasn’t found (404)."},
        {Reply::json(R"({"errorMessage":"slow down"})", 429), "The podcast directory is busy (429). Try again in a moment."},
        {Reply::withStatus(403), "The podcast directory refused the search (403)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        server.clear();
        server.setReply(QStringLiteral("/search"), c.reply);
        try {
            awaitTask(PodcastSearchClient::search(QStringLiteral("x")));
            // Reached only if search returned normally, so a reply taken as success fails the case
            // here.
            ADD_FAILURE() << "no error";
        } catch (const SearchError &error) {
            // Every status case has the same invalidResponse kind; only message() tells them
            // apart.
            EXPECT_EQ(error.kind(), SearchError::Kind::invalidResponse);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.words));
        }
    }
}
