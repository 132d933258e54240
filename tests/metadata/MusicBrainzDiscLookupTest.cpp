/*
 * Tests MusicBrainz disc lookup end to end against the loopback server, and tests its static
 * reply, date and genre parsers with no server at all. Fixture tests build a three-track TOC and
 * register a canned reply under "/ws/2/discid/<id>". They then await lookup and check both the
 * recorded request and the ReleaseMetadata read back. The plain TEST cases call parseReply or
 * topGenre directly on hand-built JSON, so they need none of the fixture's environment. The
 * failure cases pin the LookupError kind that each HTTP status or body shape maps to.
 */
#include "metadata/MusicBrainzDiscLookup.h"
#include "metadata/ReplyParsing.h"

#include "metadata/MetadataServiceTest.h"
#include "support/AwaitTask.h"
#include "support/CueBinWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using zelto::DiscTOC;
using zelto::MetadataHTTPClient;
using zelto::MusicBrainzDiscLookup;
using zelto::ReleaseMetadata;
using zelto::test::awaitTask;
using zelto::test::CueBinWriter;
using Reply = zelto::test::LoopbackHttpServer::Reply;
using LookupError = MusicBrainzDiscLookup::LookupError;

namespace {

// Computes discID from the TOC's own offsets and lead-out, so a lookup asks for exactly the path
// the test registered its reply under.
DiscTOC threeTrackTOC()
{
    DiscTOC toc;
    toc.trackOffsets = {150, 20000, 40000};
    toc.trackCount = 3;
    toc.leadOutOffset = 60000;
    toc.discID = MusicBrainzDiscLookup::discID(toc.trackOffsets, toc.leadOutOffset);
    return toc;
}

// Only the second medium of "r1" lists the given disc ID, so its first medium and the track
// "Wrong" must be passed over. The "r1" tracks cover a non-numeric number, a recording title that
// overrides the track title, a null length and a track with no recording. "r2" has a single medium
// with no position and no artist credit or genres.
QByteArray releasesReply(const QString &discID)
{
    return QStringLiteral(R"({"releases": [
      {"id": "r1", "title": "Two Discs", "date": "1999-03-01", "status": "", "disambiguation": "",
       "artist-credit": [{"name": "Credited", "artist": {"name": "First Artist"}}, {"artist": {"name": "Second"}}],
       "release-group": {"id": "rg1"},
       "genres": [{"name": "rock", "count": 2}, {"name": "pop", "count": 2}],
       "media": [
         {"position": 1, "discs": [{"id": "other"}], "tracks": [{"number": "1", "title": "Wrong"}]},
         {"position": 2, "discs": [{"id": "%1"}], "tracks": [
           {"number": "A1", "recording": {"id": "rec1", "title": "Side A", "length": 215000,
                                          "artist-credit": [{"artist": {"name": "Guest"}}]}},
           {"number": 7, "title": "Own Title", "recording": {"title": "Recorded", "length": null}},
           {"number": "3", "title": "No Recording"}
         ]}
       ]},
      {"id": "r2", "title": "Plain", "date": "1999", "status": "Official", "disambiguation": "remaster",
       "media": [{"tracks": [{"number": "1", "recording": {"title": "Only"}}]}]}
    ]})")
        .arg(discID)
        .toUtf8();
}

class MusicBrainzDiscLookupTest : public zelto::test::MetadataServiceTest
{
protected:
    // Returns the LookupError the lookup throws. If the lookup succeeds instead, it records a
    // non-fatal failure and returns a parseError placeholder so the caller's comparison still
    // runs.
    LookupError expectLookupError(const DiscTOC &toc)
    {
        try {
            awaitTask(MusicBrainzDiscLookup::lookup(toc));
        } catch (const LookupError &error) {
            return error;
        }
        ADD_FAILURE() << "the lookup succeeded";
        return LookupError(LookupError::Kind::parseError);
    }
};

TEST_F(MusicBrainzDiscLookupTest, RequestsTheDiscIDWithItsTOC)
{
    const DiscTOC toc = threeTrackTOC();
    const QString path = QStringLiteral("/ws/2/discid/") + toc.discID;
    server.setReply(path, Reply::json(releasesReply(toc.discID)));
    awaitTask(MusicBrainzDiscLookup::lookup(toc));

    // The toc value is the first track number 1, the track count 3 and the lead-out 60000,
    // followed by the three offsets 150, 20000 and 40000 from threeTrackTOC.
    const auto requests = server.requests(path);
    ASSERT_EQ(requests.size(), 1);
    // Without "cdstubs=no" the service answers an unknown disc with a CD stub
    // instead of looking the TOC up.
    EXPECT_EQ(requests[0].rawQuery,
              "fmt=json&inc=artists+recordings+genres&toc=1+3+60000+150+20000+40000&cdstubs=no");
    // Only the start of the User-Agent is fixed; the text after the opening parenthesis is not
    // checked.
    EXPECT_TRUE(requests[0].header("User-Agent").startsWith("Zelto/1.0 ("));
}

TEST_F(MusicBrainzDiscLookupTest, ReadsReleasesAndTheMatchingMedium)
{
    const DiscTOC toc = threeTrackTOC();
    server.setReply(QStringLiteral("/ws/2/discid/") + toc.discID, Reply::json(releasesReply(toc.discID)));
    // Clearing the recorded thread first means a non-null value below can only come from this
    // lookup's parse.
    zelto::lastReplyParseThread = nullptr;
    const std::vector<ReleaseMetadata> releases = awaitTask(MusicBrainzDiscLookup::lookup(toc));
    ASSERT_EQ(releases.size(), 2u);
    // A large reply parsed on the caller's thread would freeze the window.
    EXPECT_NE(zelto::lastReplyParseThread.load(), nullptr);
    EXPECT_NE(zelto::lastReplyParseThread.load(), QThread::currentThread());

    const ReleaseMetadata &first = releases[0];
    EXPECT_EQ(first.mbid, QStringLiteral("r1"));
    EXPECT_EQ(first.title, QStringLiteral("Two Discs"));
    // The artist is the first credit's nested artist name, not its credited "name", and the second
    // credit adds nothing.
    EXPECT_EQ(first.artist, QStringLiteral("First Artist"));
    EXPECT_EQ(first.year, 1999);
    // Disc 2 is the position of the medium whose discs list holds the looked-up ID.
    EXPECT_EQ(first.discNumber, 2);
    EXPECT_EQ(first.disambiguation, std::nullopt);
    EXPECT_EQ(first.status, QString());  // an empty status stays
    EXPECT_EQ(first.releaseGroupID, QStringLiteral("rg1"));
    // rock and pop tie at 2 votes; the first listed wins and gets an upper-case first letter.
    EXPECT_EQ(first.genre, QStringLiteral("Rock"));
    ASSERT_EQ(first.tracks.size(), 3u);
    EXPECT_EQ(first.tracks[0].number, 1);  // "A1": its position
    EXPECT_EQ(first.tracks[0].title, QStringLiteral("Side A"));
    EXPECT_EQ(first.tracks[0].artist, QStringLiteral("Guest"));
    // A length of 215000 milliseconds becomes 215.0 seconds.
    EXPECT_DOUBLE_EQ(first.tracks[0].duration, 215.0);
    EXPECT_EQ(first.tracks[0].recordingMBID, QStringLiteral("rec1"));
    EXPECT_EQ(first.tracks[1].number, 7);
    // The recording's title wins over the track's own "Own Title".
    EXPECT_EQ(first.tracks[1].title, QStringLiteral("Recorded"));
    // Without a recording artist credit the release artist is used, and a null length reads as 0.
    EXPECT_EQ(first.tracks[1].artist, QStringLiteral("First Artist"));
    EXPECT_DOUBLE_EQ(first.tracks[1].duration, 0.0);
    EXPECT_EQ(first.tracks[2].title, QStringLiteral("No Recording"));
    // A track with no recording has no recording MBID, and tracks from a disc lookup carry no
    // per-track disc number.
    EXPECT_EQ(first.tracks[2].recordingMBID, std::nullopt);
    EXPECT_EQ(first.tracks[2].discNumber, std::nullopt);

    const ReleaseMetadata &second = releases[1];
    EXPECT_EQ(second.year, 1999);
    // A release with a single medium gets disc 1 even though the medium has no position.
    EXPECT_EQ(second.discNumber, 1);  // one medium without a position
    EXPECT_EQ(second.status, QStringLiteral("Official"));
    EXPECT_EQ(second.disambiguation, QStringLiteral("remaster"));
    // A missing artist credit gives an empty string, not nullopt, while missing genres give
    // nullopt.
    EXPECT_EQ(second.artist, QString());
    EXPECT_EQ(second.genre, std::nullopt);
    ASSERT_EQ(second.tracks.size(), 1u);
    EXPECT_EQ(second.tracks[0].title, QStringLiteral("Only"));
}

TEST(MusicBrainzDiscReply, ReleasesNestedUnderDiscReadTheSame)
{
    const QByteArray topLevel = releasesReply(QStringLiteral("D"));
    const QJsonDocument document = QJsonDocument::fromJson(topLevel);
    QJsonObject nested;
    // Wraps the whole top-level object under "disc", so the parser must find releases at either
    // level.
    nested.insert(QStringLiteral("disc"), document.object());
    const auto a = MusicBrainzDiscLookup::parseReply(topLevel, QStringLiteral("D"));
    const auto b = MusicBrainzDiscLookup::parseReply(QJsonDocument(nested).toJson(), QStringLiteral("D"));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].mbid, b[i].mbid);
        EXPECT_EQ(a[i].discNumber, b[i].discNumber);
        EXPECT_EQ(a[i].tracks.size(), b[i].tracks.size());
    }
}

// A TOC match (the disc ID unknown) names other discs: the medium with as
// many tracks as the disc wins over the first one.
TEST(MusicBrainzDiscReply, FuzzyMatchChoosesTheMediumByTrackCount)
{
    // Builds a medium at the given position with tracks numbered 1..tracks and titled
    // "T<position>.<n>". The medium holds one disc ID, and "track-count" is added only when
    // countField is set.
    const auto medium = [](int position, int tracks, bool countField, const char *discID) {
        QJsonArray list;
        for (int i = 1; i <= tracks; ++i)
            list.append(QJsonObject{{"number", QString::number(i)}, {"title", QStringLiteral("T%1.%2").arg(position).arg(i)}});
        QJsonObject object{{"position", position},
                           {"discs", QJsonArray{QJsonObject{{"id", QString::fromLatin1(discID)}}}},
                           {"tracks", list}};
        if (countField)
            object.insert(QStringLiteral("track-count"), tracks);
        return object;
    };
    // Wraps the media in one release "r" inside a releases array.
    const auto reply = [](const QJsonArray &media) {
        return QJsonDocument(QJsonObject{{"releases", QJsonArray{QJsonObject{{"id", "r"}, {"media", media}}}}}).toJson();
    };
    const struct
    {
        const char *name;
        QJsonArray media;
        std::optional<int> discNumber;
        size_t tracks;
    } cases[] = {
        {"second medium has the disc's track count", {medium(1, 7, true, "x1"), medium(2, 9, true, "x2")}, 2, 9},
        {"counted from the track list", {medium(1, 7, false, "x1"), medium(2, 9, false, "x2")}, 2, 9},
        {"the disc ID still wins", {medium(1, 7, true, "THEDISC"), medium(2, 9, true, "x2")}, 1, 7},
        {"no count matches: the first", {medium(1, 7, true, "x1"), medium(2, 8, true, "x2")}, 1, 7},
        {"first of two that match", {medium(1, 9, true, "x1"), medium(2, 9, true, "x2")}, 1, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the disc's track count, 9. "THEDISC" appears among the media only
        // in the third case, where the matching ID beats the count.
        const auto releases = MusicBrainzDiscLookup::parseReply(reply(c.media), QStringLiteral("THEDISC"), 9);
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(releases[0].discNumber, c.discNumber);
        EXPECT_EQ(releases[0].tracks.size(), c.tracks);
    }
}

TEST(MusicBrainzDiscReply, WrongTypesFallBackInsteadOfFailing)
{
    // Every field has the wrong JSON type: a numeric id, an array title, a string credit, release
    // group and genre list, a non-numeric date and a null status. The media use a string position,
    // a fractional position, a string recording and a huge number.
    const QByteArray body = R"({"releases": [
      {"id": 5, "title": ["x"], "artist-credit": "Someone", "date": "abcd-01", "release-group": "rg",
       "genres": "rock", "disambiguation": 3, "status": null,
       "media": [{"position": "2", "tracks": [{"number": 1e300, "recording": "nope", "title": "T"}]},
                 {"position": 2.5, "tracks": {}}]},
      {"media": [{"position": 1, "tracks": [5, {"number": "1"}]}, {"discs": "x"}]},
      {"date": "", "media": "none"}
    ]})";
    const auto releases = MusicBrainzDiscLookup::parseReply(body, QStringLiteral("D"));
    ASSERT_EQ(releases.size(), 3u);
    // Each wrongly typed field reads as empty or absent rather than failing the whole reply.
    EXPECT_EQ(releases[0].mbid, QString());
    EXPECT_EQ(releases[0].title, QString());
    EXPECT_EQ(releases[0].artist, QString());
    EXPECT_EQ(releases[0].year, std::nullopt);
    EXPECT_EQ(releases[0].releaseGroupID, std::nullopt);
    EXPECT_EQ(releases[0].genre, std::nullopt);
    EXPECT_EQ(releases[0].status, std::nullopt);
    EXPECT_EQ(releases[0].discNumber, std::nullopt);  // two media, no integer position
    ASSERT_EQ(releases[0].tracks.size(), 1u);
    // 1e300 gives no usable track number, so the track takes its position, 1. The string
    // "recording" is ignored and the track keeps its own title "T".
    EXPECT_EQ(releases[0].tracks[0].number, 1);
    EXPECT_EQ(releases[0].tracks[0].title, QStringLiteral("T"));
    EXPECT_TRUE(releases[1].tracks.empty());  // a non-object element: not an array of objects
    // The release's first medium has the integer position 1; the second medium's string "discs"
    // does not stop the parse.
    EXPECT_EQ(releases[1].discNumber, 1);
    // A "media" value that is a string yields no tracks and no disc number.
    EXPECT_TRUE(releases[2].tracks.empty());
    EXPECT_EQ(releases[2].discNumber, std::nullopt);
}

TEST(MusicBrainzDiscReply, YearFromTheDate)
{
    const struct
    {
        const char *date;
        std::optional<int> year;
    } cases[] = {{"1999-03-01", 1999}, {"1999", 1999}, {"", std::nullopt}, {"19x9-01-01", std::nullopt},
                 {"99", 99}, {"+199", 199}, {" 999", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        // Each body holds one release with only the date, so the year is the only field under
        // test.
        const QByteArray body = QByteArray(R"({"releases": [{"date": ")") + c.date + R"("}]})";
        EXPECT_EQ(MusicBrainzDiscLookup::parseReply(body, QString()).at(0).year, c.year);
    }
}

TEST(MusicBrainzTopGenre, MostVotedFirstLetterUpperCased)
{
    // Wraps a parsed array in an optional; the first case below passes no array at all.
    const auto genres = [](const char *json) { return std::optional(QJsonDocument::fromJson(json).array()); };
    const struct
    {
        std::optional<QJsonArray> genres;
        std::optional<QString> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {genres("[]"), std::nullopt},
        {genres(R"([{"name":"rock","count":2},{"name":"pop","count":2}])"), QStringLiteral("Rock")},
        {genres(R"([{"name":"rock"},{"name":"pop","count":1}])"), QStringLiteral("Pop")},
        {genres(R"([{"name":"rock","count":"9"},{"name":"pop","count":1}])"), QStringLiteral("Pop")},
        {genres(R"([{"name":"","count":5},{"name":"pop","count":1}])"), std::nullopt},
        {genres(R"([{"name":"hip hop","count":3}])"), QStringLiteral("Hip hop")},
        {genres(R"([{"name":"ßchlager","count":3}])"), QStringLiteral("SSchlager")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(MusicBrainzDiscLookup::topGenre(c.genres), c.expected);
    }
}

TEST_F(MusicBrainzDiscLookupTest, FailuresMapToLookupErrors)
{
    const DiscTOC toc = threeTrackTOC();
    const QString path = QStringLiteral("/ws/2/discid/") + toc.discID;
    const struct
    {
        const char *name;
        Reply reply;
        // A 404 means the disc is unknown, while a 500 is a network error. A body that is not a
        // JSON object is a parse error. A JSON object whose releases are empty or of the wrong
        // type, even under "disc", is no match.
        LookupError::Kind kind;
    } cases[] = {
        {"404", Reply::withStatus(404), LookupError::Kind::noMatchFound},
        {"HTML page", Reply::html("<html><body>Maintenance</body></html>"), LookupError::Kind::parseError},
        {"top level array", Reply::json("[]"), LookupError::Kind::parseError},
        {"empty releases", Reply::json(R"({"releases": []})"), LookupError::Kind::noMatchFound},
        {"releases of the wrong type", Reply::json(R"({"releases": "none", "disc": {"releases": 3}})"),
         LookupError::Kind::noMatchFound},
        {"500", Reply::withStatus(500), LookupError::Kind::networkError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(path, c.reply);
        EXPECT_EQ(expectLookupError(toc).kind(), c.kind);
    }

    // A 503 also surfaces as networkError; the HTTP-level error is kept as underlying and reports
    // rateLimited.
    server.setReply(path, Reply::withStatus(503));
    const LookupError busy = expectLookupError(toc);
    EXPECT_EQ(busy.kind(), LookupError::Kind::networkError);
    ASSERT_TRUE(busy.underlying().has_value());
    EXPECT_EQ(busy.underlying()->kind(), MetadataHTTPClient::HTTPError::Kind::rateLimited);
}

TEST_F(MusicBrainzDiscLookupTest, ImageTOCThenLookupByTOC)
{
    QTemporaryDir dir;
    CueBinWriter writer;
    // Tracks of lengths 20000 and 15000 are expected at offsets 150 and 150+20000=20150, with the
    // lead-out at 20150+15000=35150.
    writer.addSilentTrack(20000);
    writer.addSilentTrack(15000);
    const auto image = writer.write(dir.path(), QStringLiteral("disc"));
    const QString discID = MusicBrainzDiscLookup::discID({150, 20150}, 35150);
    server.setReply(QStringLiteral("/ws/2/discid/") + discID, Reply::json(releasesReply(discID)));

    // The TOC comes from the written cue sheet and must give the same disc ID that the reply was
    // registered under.
    const DiscTOC toc = MusicBrainzDiscLookup::readTOCFromImage(image.cuePath);
    EXPECT_EQ(toc.discID, discID);
    EXPECT_EQ(toc.leadOutOffset, 35150);
    EXPECT_EQ(awaitTask(MusicBrainzDiscLookup::lookup(toc)).size(), 2u);

    // By name only a drive is read: the image's path is no device name.
    for (const QString &name : {image.cuePath, QStringLiteral("zelto_no_such_drive")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            // The string overload takes a drive name, so both a cue path and an unknown name fail
            // with tocReadFailed.
            awaitTask(MusicBrainzDiscLookup::lookup(name));
            ADD_FAILURE() << "looked up a disc";
        } catch (const LookupError &error) {
            EXPECT_EQ(error.kind(), LookupError::Kind::tocReadFailed);
        }
    }
    // Only the lookup by the image's TOC reached the server; the two failed name lookups sent
    // nothing.
    EXPECT_EQ(server.requests().size(), 1);  // nothing was asked without a TOC
}

// The TOC's track count reaches the medium choice of a TOC-only match.
TEST_F(MusicBrainzDiscLookupTest, TOCMatchTakesTheMediumWithTheDiscsTrackCount)
{
    const DiscTOC toc = threeTrackTOC();
    // Both media have empty discs lists, so no disc ID matches. The three-track TOC then picks
    // position 2 by its "track-count" of 3.
    server.setReply(QStringLiteral("/ws/2/discid/") + toc.discID, Reply::json(R"({"releases": [{"id": "r", "media": [
        {"position": 1, "track-count": 2, "discs": [], "tracks": [{"title": "a"}, {"title": "b"}]},
        {"position": 2, "track-count": 3, "discs": [], "tracks": [{"title": "c"}, {"title": "d"}, {"title": "e"}]}]}]})"));
    const auto releases = awaitTask(MusicBrainzDiscLookup::lookup(toc));
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].discNumber, 2);
    ASSERT_EQ(releases[0].tracks.size(), 3u);
    EXPECT_EQ(releases[0].tracks[0].title, QStringLiteral("c"));
}

} // namespace
