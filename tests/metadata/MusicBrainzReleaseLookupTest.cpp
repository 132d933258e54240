/*
 * Tests the four MusicBrainzReleaseLookup entry points against the loopback server: browsing a
 * release group, free-text search, fetching one release by MBID, and candidates, which merges the
 * first two. Each test registers canned replies, either by path or through a handler that tells
 * browse from search by the "release-group" query item. It then awaits the task and checks both
 * the parsed result and the query actually sent. Failure tests pin which HTTP statuses and body
 * shapes become which LookupError kind, and where a raw HTTPError escapes instead.
 */
#include "metadata/MusicBrainzReleaseLookup.h"

#include "metadata/MetadataServiceTest.h"
#include "support/AwaitTask.h"

using zelto::MetadataHTTPClient;
using zelto::MusicBrainzReleaseLookup;
using zelto::ReleaseCandidate;
using zelto::ReleaseMetadata;
using zelto::test::awaitTask;
using Reply = zelto::test::LoopbackHttpServer::Reply;
using LookupError = MusicBrainzReleaseLookup::LookupError;
using HTTPError = MetadataHTTPClient::HTTPError;

namespace {

const QString kReleasePath = QStringLiteral("/ws/2/release");

// Keeps the candidates' IDs in their returned order so merges and filters compare as one vector.
std::vector<QString> ids(const std::vector<ReleaseCandidate> &candidates)
{
    std::vector<QString> result;
    for (const auto &c : candidates)
        result.push_back(c.id);
    return result;
}

class MusicBrainzReleaseLookupTest : public zelto::test::MetadataServiceTest
{
protected:
    // Takes the task by value and moves it into awaitTask. On success it records a failure and
    // returns a parseError placeholder so the caller's check still runs.
    template<typename T>
    LookupError expectLookupError(QCoro::Task<T> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const LookupError &error) {
            return error;
        }
        ADD_FAILURE() << "no LookupError";
        return LookupError(LookupError::Kind::parseError);
    }

    // Browse and search share one path; the query tells them apart.
    void answerBrowseAndSearch(Reply browse, Reply search)
    {
        // Captures both replies by value. Any path other than the release endpoint gets a 404.
        server.setHandler([browse, search](const zelto::test::LoopbackHttpServer::Request &request) {
            if (request.path != QStringLiteral("/ws/2/release"))
                return Reply::withStatus(404);
            return request.query.hasQueryItem(QStringLiteral("release-group")) ? browse : search;
        });
    }
};

TEST_F(MusicBrainzReleaseLookupTest, BrowseListsTheGroupsReleases)
{
    // The release titled "no id" must be dropped. The media of "a" come out of position order, and
    // its third medium has no track count.
    server.setReply(kReleasePath, Reply::json(R"({"releases": [
        {"id": "a", "title": "A", "date": "2001-01-01", "disambiguation": "",
         "artist-credit": [{"artist": {"name": "Band"}}],
         "media": [{"position": 2, "track-count": 10}, {"position": 1, "track-count": 12}, {"position": 3}]},
        {"title": "no id"},
        {"id": "b", "disambiguation": "deluxe", "media": [{"track-count": 5}, {"position": "x", "track-count": 6}]},
        {"id": "c"}]})"));
    // The group ID contains a space, "&" and "=" to show that it is encoded as one query value.
    const auto candidates = awaitTask(MusicBrainzReleaseLookup::releases(QStringLiteral("group id&x=1")));
    EXPECT_EQ(ids(candidates), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(candidates[0].artist, QStringLiteral("Band"));
    EXPECT_EQ(candidates[0].year, 2001);
    EXPECT_EQ(candidates[0].disambiguation, std::nullopt);
    // Positions 2 and 1 sort to give 12 then 10. The medium without a track count is left out, so
    // discCount is 2 and totalTracks is 12+10=22.
    EXPECT_EQ(candidates[0].discTrackCounts, (std::vector<int>{12, 10}));
    EXPECT_EQ(candidates[0].discCount(), 2);
    EXPECT_EQ(candidates[0].totalTracks(), 22);
    EXPECT_EQ(candidates[1].discTrackCounts, (std::vector<int>{5, 6}));  // both sort as position 0: stable
    EXPECT_EQ(candidates[1].disambiguation, QStringLiteral("deluxe"));
    // A release with no media counts zero tracks.
    EXPECT_EQ(candidates[2].totalTracks(), 0);

    const auto request = server.requests(kReleasePath).value(0);
    // The space, "&" and "=" are percent-encoded, so the group ID cannot add query items; fmt and
    // limit 100 follow.
    EXPECT_EQ(request.rawQuery, "release-group=group%20id%26x%3D1&fmt=json&limit=100");
}

TEST_F(MusicBrainzReleaseLookupTest, BrowseIsLenientAboutBodiesButNotAboutHTTP)
{
    // Non-JSON, a top-level array, a string releases and releases of non-objects all give an empty
    // list rather than an error.
    for (const char *body : {"<html>oops</html>", "[]", R"({"releases": "many"})", R"({"releases": [1, 2]})"}) {
        SCOPED_TRACE(body);
        server.setReply(kReleasePath, Reply::bytes(body, "application/json"));
        EXPECT_TRUE(awaitTask(MusicBrainzReleaseLookup::releases(QStringLiteral("g"))).empty());
    }
    // An HTTP failure is not softened: browse lets the HTTPError itself escape, not a LookupError.
    server.setReply(kReleasePath, Reply::withStatus(500));
    try {
        awaitTask(MusicBrainzReleaseLookup::releases(QStringLiteral("g")));
        ADD_FAILURE() << "no error";
    } catch (const HTTPError &error) {
        EXPECT_EQ(error.kind(), HTTPError::Kind::serverError);
        EXPECT_EQ(error.statusCode(), 500);
    }
}

TEST_F(MusicBrainzReleaseLookupTest, SearchSendsNamesWithoutQuotesAsOneQueryValue)
{
    server.setReply(kReleasePath, Reply::json(R"({"releases": []})"));
    // The quotes around the artist's name are dropped, while the "+", "=" and "#" in the title
    // reach the query unchanged. The limit of 7 is passed through.
    EXPECT_TRUE(awaitTask(MusicBrainzReleaseLookup::search(QStringLiteral("Simon & \"Garfunkel\""),
                                                           QStringLiteral("1 + 1 = 2 #hits"), 7))
                    .empty());
    const auto request = server.requests(kReleasePath).value(0);
    EXPECT_EQ(request.queryValue(QStringLiteral("query")),
              QStringLiteral("artist:Simon & Garfunkel AND release:1 + 1 = 2 #hits"));
    EXPECT_EQ(request.queryValue(QStringLiteral("fmt")), QStringLiteral("json"));
    EXPECT_EQ(request.queryValue(QStringLiteral("limit")), QStringLiteral("7"));
    // ":", space, "&", "+", "=" and "#" are all percent-encoded, so none of them splits the query
    // or ends it early.
    EXPECT_TRUE(request.rawQuery.startsWith("query=artist%3ASimon%20%26%20Garfunkel%20AND%20release%3A1%20%2B%201%20%3D%202%20%23hits&"))
        << request.rawQuery.toStdString();
}

TEST_F(MusicBrainzReleaseLookupTest, SearchFailures)
{
    // A JSON object with no releases array is a parse error here, unlike browse, which returns
    // empty.
    server.setReply(kReleasePath, Reply::json(R"({"count": 0})"));
    const LookupError parse = expectLookupError(MusicBrainzReleaseLookup::search(QStringLiteral("a"), QStringLiteral("b"), 5));
    EXPECT_EQ(parse.kind(), LookupError::Kind::parseError);
    EXPECT_EQ(parse.message(), QStringLiteral("MusicBrainz returned data Zelto couldn’t understand."));

    server.setReply(kReleasePath, Reply::html("<html/>"));
    EXPECT_EQ(expectLookupError(MusicBrainzReleaseLookup::search(QStringLiteral("a"), QStringLiteral("b"), 5)).kind(),
              LookupError::Kind::parseError);

    // Search maps a 404 to networkError, while a release fetched by MBID maps it to noMatchFound.
    server.setReply(kReleasePath, Reply::withStatus(404));
    const LookupError missing = expectLookupError(MusicBrainzReleaseLookup::search(QStringLiteral("a"), QStringLiteral("b"), 5));
    EXPECT_EQ(missing.kind(), LookupError::Kind::networkError);
    EXPECT_EQ(missing.message(), QStringLiteral("MusicBrainz has no such entry."));
}

TEST_F(MusicBrainzReleaseLookupTest, ReleaseReadsEveryMediumInOrder)
{
    const QString mbid = QStringLiteral("0a1b2c3d-0000-4000-8000-123456789abc");
    // The vinyl-style track numbers ("A1", "C2") and an empty third medium test numbering across
    // media.
    server.setReply(kReleasePath + QLatin1Char('/') + mbid, Reply::json(R"({
        "id": "0a1b2c3d-0000-4000-8000-123456789abc", "title": "Vinyl", "status": "Official",
        "artist-credit": [{"artist": {"name": "Band"}}], "release-group": {"id": "rg"},
        "genres": [{"name": "jazz", "count": 1}],
        "media": [
          {"position": 1, "tracks": [{"number": "A1", "title": "a1"}, {"number": "A2", "title": "a2"},
                                     {"number": "B1", "recording": {"title": "b1", "length": 1000}}]},
          {"position": 2, "tracks": [{"number": "C1", "title": "c1"}, {"number": "C2", "title": "c2"}]},
          {"position": 3, "tracks": []}
        ]})"));
    const ReleaseMetadata release = awaitTask(MusicBrainzReleaseLookup::release(mbid));
    EXPECT_EQ(release.mbid, mbid);
    EXPECT_EQ(release.title, QStringLiteral("Vinyl"));
    // A release fetched by MBID has no single disc number; each track carries its own.
    EXPECT_EQ(release.discNumber, std::nullopt);
    EXPECT_EQ(release.releaseGroupID, QStringLiteral("rg"));
    EXPECT_EQ(release.genre, QStringLiteral("Jazz"));
    ASSERT_EQ(release.tracks.size(), 5u);
    // Tracks are numbered 1..5 straight across the media, whatever their own numbers say. Disc
    // numbers come from medium positions, the empty third medium adds nothing, and every track
    // inherits the release artist.
    const int expectedDisc[] = {1, 1, 1, 2, 2};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(release.tracks[size_t(i)].number, i + 1);
        EXPECT_EQ(release.tracks[size_t(i)].discNumber, expectedDisc[i]);
        EXPECT_EQ(release.tracks[size_t(i)].artist, QStringLiteral("Band"));
    }
    // The by-MBID request asks for the same inc set as the disc lookup.
    EXPECT_EQ(server.requests(kReleasePath + QLatin1Char('/') + mbid).value(0).rawQuery,
              "fmt=json&inc=artists+recordings+genres");
}

TEST_F(MusicBrainzReleaseLookupTest, ReleaseFailures)
{
    const QString mbid = QStringLiteral("0a1b2c3d-0000-4000-8000-123456789abc");
    const QString path = kReleasePath + QLatin1Char('/') + mbid;
    const struct
    {
        const char *name;
        Reply reply;
        LookupError::Kind kind;
    } cases[] = {
        {"404", Reply::withStatus(404), LookupError::Kind::noMatchFound},
        {"not JSON", Reply::html("<html/>"), LookupError::Kind::parseError},
        {"no id", Reply::json(R"({"media": [{"tracks": [{"title": "x"}]}]})"), LookupError::Kind::parseError},
        {"empty id", Reply::json(R"({"id": "", "media": [{"tracks": [{"title": "x"}]}]})"), LookupError::Kind::parseError},
        {"no media", Reply::json(R"({"id": "x"})"), LookupError::Kind::noMatchFound},
        {"media without tracks", Reply::json(R"({"id": "x", "media": [{"position": 1}, {"tracks": []}]})"),
         LookupError::Kind::noMatchFound},
        {"server error", Reply::withStatus(502), LookupError::Kind::networkError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(path, c.reply);
        EXPECT_EQ(expectLookupError(MusicBrainzReleaseLookup::release(mbid)).kind(), c.kind);
    }
    EXPECT_EQ(LookupError(LookupError::Kind::noMatchFound).message(),
              QStringLiteral("No matching release found on MusicBrainz."));
}

TEST_F(MusicBrainzReleaseLookupTest, ReleaseIdentifierStaysOnePathSegment)
{
    server.setHandler([](const auto &) { return Reply::json(R"({"id": "x", "media": [{"tracks": [{"title": "t"}]}]})"); });
    // The slashes, "?" and "=" are percent-encoded, so the identifier stays one segment under
    // "/ws/2/release/".
    awaitTask(MusicBrainzReleaseLookup::release(QStringLiteral("../../admin?x=1")));
    EXPECT_EQ(server.requests().value(0).rawPath, "/ws/2/release/..%2F..%2Fadmin%3Fx%3D1");

    // A segment that is just "." or ".." would move the path even unencoded, so it is rejected as
    // parseError before any request. The count stays at the single request made above.
    for (const char *identifier : {"..", "."}) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(expectLookupError(MusicBrainzReleaseLookup::release(QString::fromLatin1(identifier))).kind(),
                  LookupError::Kind::parseError);
    }
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(MusicBrainzReleaseLookupTest, CandidatesMergeBrowseThenSearch)
{
    // Browse gives g1, s2, g1, g2, which loses its repeated g1. Search then adds only the unseen
    // s1 and s3, giving g1, s2, g2, s1, s3.
    answerBrowseAndSearch(Reply::json(R"({"releases": [{"id": "g1"}, {"id": "s2"}, {"id": "g1"}, {"id": "g2"}]})"),
                          Reply::json(R"({"releases": [{"id": "s1"}, {"id": "s2"}, {"id": "g2"}, {"id": "s3"}]})"));
    const auto merged = awaitTask(MusicBrainzReleaseLookup::candidates(QStringLiteral("a"), QStringLiteral("b"),
                                                                      QStringLiteral("rg"), 25));
    EXPECT_EQ(ids(merged), (std::vector<QString>{"g1", "s2", "g2", "s1", "s3"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // Browse is sent first, and only the search request carries the caller's limit of 25.
    EXPECT_TRUE(requests[0].query.hasQueryItem(QStringLiteral("release-group")));
    EXPECT_EQ(requests[1].queryValue(QStringLiteral("limit")), QStringLiteral("25"));
}

TEST_F(MusicBrainzReleaseLookupTest, CandidatesSurviveOneFailingRequest)
{
    const Reply searchHit = Reply::json(R"({"releases": [{"id": "s1"}]})");
    // A failing browse does not fail candidates; the search hits are still returned.
    answerBrowseAndSearch(Reply::withStatus(500), searchHit);
    EXPECT_EQ(ids(awaitTask(MusicBrainzReleaseLookup::candidates(QStringLiteral("a"), QStringLiteral("b"),
                                                                QStringLiteral("rg"), 3))),
              (std::vector<QString>{"s1"}));

    // An empty group id still browses; an absent one does not.
    server.clear();
    answerBrowseAndSearch(searchHit, searchHit);
    // An empty but present group ID still browses, giving two requests.
    awaitTask(MusicBrainzReleaseLookup::candidates(QStringLiteral("a"), QStringLiteral("b"), QString(), 3));
    EXPECT_EQ(server.requests().size(), 2);
    server.clear();
    answerBrowseAndSearch(searchHit, searchHit);
    // With no group ID only the search is sent.
    awaitTask(MusicBrainzReleaseLookup::candidates(QStringLiteral("a"), QStringLiteral("b"), std::nullopt, 3));
    EXPECT_EQ(server.requests().size(), 1);

    // The lookup is noMatchFound when both requests fail, here with 500 and 503, or when both
    // return nothing. This holds even though a failing browse alone throws HTTPError.
    for (const auto &[browse, search] : std::vector<std::pair<Reply, Reply>>{
             {Reply::withStatus(500), Reply::withStatus(503)},
             {Reply::json(R"({"releases": []})"), Reply::json(R"({"releases": []})")}}) {
        answerBrowseAndSearch(browse, search);
        EXPECT_EQ(expectLookupError(MusicBrainzReleaseLookup::candidates(QStringLiteral("a"), QStringLiteral("b"),
                                                                         QStringLiteral("rg"), 3))
                      .kind(),
                  LookupError::Kind::noMatchFound);
    }
}

} // namespace
