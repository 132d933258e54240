/*
 * Tests that ArtworkFetcher finds cover art in a fixed order: the cover archive's release front,
 * then its release-group front, then an iTunes album search. When no identifiers are given, a
 * MusicBrainz release search runs first. The fixture's loopback `server` answers every request
 * under /caa, /itunes and /ws/2, and records them. Each test sets replies with setReply and then
 * counts the recorded requests to prove which sources were asked and which were skipped. Paths
 * with no reply set act as a missing cover (a 404).
 */
#include "metadata/ArtworkFetcher.h"

#include "metadata/MetadataServiceTest.h"
#include "support/AwaitTask.h"

using zelto::ArtworkFetcher;
using zelto::test::awaitTask;
using Reply = zelto::test::LoopbackHttpServer::Reply;
using FetchError = ArtworkFetcher::FetchError;

namespace {

// Sample picture bodies. The explicit lengths keep every byte. mimeType reports image/png only for
// kPNG's leading bytes, and anything else as image/jpeg.
const QByteArray kJPEG("\xFF\xD8\xFF\xE0 jpeg bytes", 15);
const QByteArray kPNG("\x89PNG\r\n\x1A\n png bytes", 18);
// Fixed release and release-group ids. They appear in the archive paths that releaseFront and
// groupFront build.
const QString kRelease = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kGroup = QStringLiteral("22222222-2222-4222-8222-222222222222");

class ArtworkFetcherTest : public zelto::test::MetadataServiceTest
{
protected:
    // Expected archive paths for the release and release-group front covers. Tests set or count
    // replies on exactly these.
    QString releaseFront() const { return QStringLiteral("/caa/release/") + kRelease + QStringLiteral("/front"); }
    QString groupFront() const { return QStringLiteral("/caa/release-group/") + kGroup + QStringLiteral("/front"); }

    // An iTunes answer whose one matching album points at /img on our server.
    void answerITunes(const QByteArray &picture)
    {
        // The results give the 100x100bb address, but only 1200x1200bb has a reply. A successful
        // download therefore proves the fetcher rewrites the size part of the address.
        const QString artwork = server.url(QStringLiteral("/img/source/100x100bb.jpg")).toString();
        // The first result's artist differs and is skipped. The second matches "The Band" /
        // "Album" only if names are trimmed and compared without case.
        server.setReply(QStringLiteral("/itunes/search"),
                        Reply::json(QStringLiteral(R"({"results": [
                            {"artistName": "Other", "collectionName": "Album", "artworkUrl100": "%1"},
                            {"artistName": "  the BAND", "collectionName": "Album \n", "artworkUrl100": "%1"}]})")
                                        .arg(artwork)
                                        .toUtf8()));
        server.setReply(QStringLiteral("/img/source/1200x1200bb.jpg"), Reply::bytes(picture, "image/jpeg"));
    }

    // Awaits a task that is expected to throw FetchError and returns the caught error. Exceptions
    // of other types are not caught here.
    template<typename T>
    FetchError expectFetchError(QCoro::Task<T> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const FetchError &error) {
            return error;
        }
        // When the task succeeds, the test records a failure. A FetchError still has to be
        // returned, so the caller's kind comparison then runs against noMatchFound.
        ADD_FAILURE() << "no FetchError";
        return FetchError(FetchError::Kind::noMatchFound);
    }
};

// Only the full PNG signature selects image/png. GIF, WebP, empty input, a bare JPEG prefix and a
// cut-off PNG prefix all fall back to image/jpeg.
TEST(ArtworkMimeType, SniffsTheFirstBytes)
{
    // The WebP sample holds zero bytes, so it needs an explicit length of 12 to keep its tail.
    const struct
    {
        QByteArray data;
        const char *mime;
    } cases[] = {
        {kPNG, "image/png"},
        {kJPEG, "image/jpeg"},
        {QByteArray("GIF89a..."), "image/jpeg"},
        {QByteArray("RIFF\0\0\0\0WEBP", 12), "image/jpeg"},
        {QByteArray("\xFF\xD8", 2), "image/jpeg"},
        {QByteArray("\x89PN", 3), "image/jpeg"},
        {QByteArray(), "image/jpeg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data.toHex().toStdString());
        EXPECT_EQ(ArtworkFetcher::mimeType(c.data), QString::fromLatin1(c.mime));
    }
}

// The archive answers ".../front" with a 307 to archive.org, which sends the
// client on to a storage host.
TEST_F(ArtworkFetcherTest, CoverArtArchiveRedirectChainEndsInThePicture)
{
    // Two extra servers, so each redirect crosses to another host: 307 from the archive path, then
    // 302 to storage.
    zelto::test::LoopbackHttpServer archive;
    zelto::test::LoopbackHttpServer storage;
    server.setReply(releaseFront(), Reply::redirect(archive.url(QStringLiteral("/download/mbid-x/index.json")).toString(), 307));
    archive.setReply(QStringLiteral("/download/mbid-x/index.json"),
                     Reply::redirect(storage.url(QStringLiteral("/17/items/mbid-x/front.jpg")).toString(), 302));
    storage.setReply(QStringLiteral("/17/items/mbid-x/front.jpg"), Reply::bytes(kJPEG, "image/jpeg"));

    const auto result = awaitTask(ArtworkFetcher::fetch(QStringLiteral("Artist"), QStringLiteral("Album"), kRelease, kGroup));
    EXPECT_EQ(result.data, kJPEG);
    EXPECT_EQ(result.mimeType, QStringLiteral("image/jpeg"));
    // A release cover ends the search, so neither the release-group front nor iTunes is requested.
    EXPECT_TRUE(server.requests(QStringLiteral("/itunes/search")).isEmpty());
    EXPECT_TRUE(server.requests(groupFront()).isEmpty());
}

TEST_F(ArtworkFetcherTest, ReleaseGroupCoverWhenTheReleaseHasNone)
{
    server.setReply(groupFront(), Reply::bytes(kPNG, "image/png"));
    // The release front has no reply, so the release is asked first and fails, then the group
    // front answers.
    const auto result = awaitTask(ArtworkFetcher::fetchFromCoverArtArchive(kRelease, kGroup));
    EXPECT_EQ(result.data, kPNG);
    EXPECT_EQ(result.mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(server.requests(releaseFront()).size(), 1);

    // Without a group the release's 404 is the answer.
    EXPECT_EQ(expectFetchError(ArtworkFetcher::fetchFromCoverArtArchive(kRelease, std::nullopt)).kind(),
              FetchError::Kind::artworkUnavailable);
    // With neither id, nothing is requested and the error is artworkUnavailable.
    EXPECT_EQ(expectFetchError(ArtworkFetcher::fetchFromCoverArtArchive(std::nullopt, std::nullopt)).kind(),
              FetchError::Kind::artworkUnavailable);
    // Three in all: release and group from the first call, the release alone from the second, and
    // none from the third.
    EXPECT_EQ(server.requests().size(), 3);
}

// Each case replaces the release front's reply. A missing Content-Type is sniffed, so a JPEG body
// still yields image/jpeg. An HTML page, an empty body and a 500 count as no artwork, while 429 is
// a networkError.
TEST_F(ArtworkFetcherTest, DownloadOutcomes)
{
    const struct
    {
        const char *name;
        Reply reply;
        std::optional<FetchError::Kind> error;
        const char *mime;
    } cases[] = {
        {"no Content-Type", Reply::bytes(kJPEG, QByteArray()), std::nullopt, "image/jpeg"},
        {"typed", Reply::bytes(kPNG, "image/png"), std::nullopt, "image/png"},
        {"HTML page with 200", Reply::html("<!DOCTYPE html><html>Cover not found</html>"), FetchError::Kind::artworkUnavailable, ""},
        {"empty body", Reply::bytes(QByteArray(), "image/jpeg"), FetchError::Kind::artworkUnavailable, ""},
        {"server error", Reply::withStatus(500), FetchError::Kind::artworkUnavailable, ""},
        {"rate limited", Reply::withStatus(429), FetchError::Kind::networkError, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(releaseFront(), c.reply);
        if (c.error) {
            EXPECT_EQ(expectFetchError(ArtworkFetcher::fetchFromCoverArtArchive(kRelease, std::nullopt)).kind(), *c.error);
        } else {
            EXPECT_EQ(awaitTask(ArtworkFetcher::fetchFromCoverArtArchive(kRelease, std::nullopt)).mimeType,
                      QString::fromLatin1(c.mime));
        }
    }
}

// fetch with a release id but no group tries the release front, gets nothing, and goes on to
// iTunes.
TEST_F(ArtworkFetcherTest, FetchFallsBackToITunes)
{
    answerITunes(kJPEG);
    // The release has no cover and no group is known: iTunes answers.
    const auto fromITunes = awaitTask(ArtworkFetcher::fetch(QStringLiteral("The Band"), QStringLiteral("Album"), kRelease,
                                                            std::nullopt));
    EXPECT_EQ(fromITunes.data, kJPEG);
    EXPECT_EQ(server.requests(QStringLiteral("/img/source/1200x1200bb.jpg")).size(), 1);
    const auto query = server.requests(QStringLiteral("/itunes/search")).value(0);
    // The artist and album are joined by a space into one percent-encoded term, for albums only,
    // with at most five results.
    EXPECT_EQ(query.rawQuery, "term=The%20Band%20Album&entity=album&limit=5");

    // With neither identifier the archive is not asked.
    server.clear();
    // After clear, the iTunes replies must be set again.
    answerITunes(kJPEG);
    awaitTask(ArtworkFetcher::fetch(QStringLiteral("The Band"), QStringLiteral("Album"), std::nullopt, std::nullopt));
    // Two requests: the iTunes search and the 1200x1200 image. No archive path was asked.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests().value(0).path.startsWith(QStringLiteral("/itunes/")));

    // With an archive cover iTunes is not asked.
    server.clear();
    server.setReply(releaseFront(), Reply::bytes(kPNG, "image/png"));
    EXPECT_EQ(awaitTask(ArtworkFetcher::fetch(QStringLiteral("x"), QStringLiteral("y"), kRelease, std::nullopt)).data, kPNG);
    // Only the release front was requested.
    EXPECT_EQ(server.requests().size(), 1);
}

// Every case ends before any image download. A match without artwork stops the search even though
// a later result has an address. A file-scheme address gives artworkUnavailable rather than
// noMatchFound.
TEST_F(ArtworkFetcherTest, ITunesMatching)
{
    const struct
    {
        const char *name;
        const char *body;
        FetchError::Kind kind;
    } cases[] = {
        {"no results", R"({"resultCount": 0, "results": []})", FetchError::Kind::noMatchFound},
        {"not JSON", "<html/>", FetchError::Kind::noMatchFound},
        {"results not objects", R"({"results": ["a"]})", FetchError::Kind::noMatchFound},
        {"partial names do not match", R"({"results": [{"artistName": "Band", "collectionName": "Album - Deluxe", "artworkUrl100": "http://x/a"}]})",
         FetchError::Kind::noMatchFound},
        {"match without artwork; later matches not tried",
         R"({"results": [{"artistName": "Band", "collectionName": "Album"},
                         {"artistName": "Band", "collectionName": "Album", "artworkUrl100": "http://127.0.0.1:1/a"}]})",
         FetchError::Kind::noMatchFound},
        {"artwork address of another scheme", R"({"results": [{"artistName": "Band", "collectionName": "Album", "artworkUrl100": "file:///etc/passwd"}]})",
         FetchError::Kind::artworkUnavailable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(QStringLiteral("/itunes/search"), Reply::json(c.body));
        EXPECT_EQ(expectFetchError(ArtworkFetcher::fetchFromITunes(QStringLiteral("Band"), QStringLiteral("Album"))).kind(),
                  c.kind);
    }
    // One request per case proves no artwork address was ever fetched.
    EXPECT_EQ(server.requests().size(), int(std::size(cases)));  // only the searches were sent
}

TEST_F(ArtworkFetcherTest, MusicBrainzSearchNeedsAScoreOf80)
{
    // Builds a one-release search answer with the score inserted verbatim, so the score's JSON
    // type can be varied.
    const auto reply = [](const char *score) {
        return Reply::json(QByteArray(R"({"releases": [{"id": "rel", "score": )") + score
                           + R"(, "release-group": {"id": "grp"}}]})");
    };
    server.setReply(QStringLiteral("/ws/2/release"), reply("80"));
    const auto [release, group] = awaitTask(ArtworkFetcher::searchMusicBrainzRelease(QStringLiteral("A \"B\""), QStringLiteral("C")));
    EXPECT_EQ(release, QStringLiteral("rel"));
    EXPECT_EQ(group, QStringLiteral("grp"));
    const auto request = server.requests().value(0);
    // Both names are wrapped in quotes and joined with AND, and only the top result is asked for.
    EXPECT_EQ(request.queryValue(QStringLiteral("query")), QStringLiteral("artist:\"A \"B\"\" AND release:\"C\""));
    EXPECT_EQ(request.queryValue(QStringLiteral("limit")), QStringLiteral("1"));

    // A score is accepted only as a JSON integer of at least 80. So 79, a quoted "95", 80.5 and
    // null all give noMatchFound.
    for (const char *score : {"79", "\"95\"", "80.5", "null"}) {
        SCOPED_TRACE(score);
        server.setReply(QStringLiteral("/ws/2/release"), reply(score));
        EXPECT_EQ(expectFetchError(ArtworkFetcher::searchMusicBrainzRelease(QStringLiteral("a"), QStringLiteral("b"))).kind(),
                  FetchError::Kind::noMatchFound);
    }
    // A search server error is a networkError, unlike the archive's 500, which counts as
    // artworkUnavailable.
    server.setReply(QStringLiteral("/ws/2/release"), Reply::withStatus(500));
    EXPECT_EQ(expectFetchError(ArtworkFetcher::searchMusicBrainzRelease(QStringLiteral("a"), QStringLiteral("b"))).kind(),
              FetchError::Kind::networkError);
}

// fetch with names only searches MusicBrainz and then walks the archive with the ids it found. The
// release front has no reply here, so the group front's PNG is the result.
TEST_F(ArtworkFetcherTest, FetchByNamesSearchesThenArchiveThenITunes)
{
    server.setReply(QStringLiteral("/ws/2/release"),
                    Reply::json(QStringLiteral(R"({"releases": [{"id": "%1", "score": 100, "release-group": {"id": "%2"}}]})")
                                    .arg(kRelease, kGroup)
                                    .toUtf8()));
    server.setReply(groupFront(), Reply::bytes(kPNG, "image/png"));
    EXPECT_EQ(awaitTask(ArtworkFetcher::fetch(QStringLiteral("The Band"), QStringLiteral("Album"))).data, kPNG);
    EXPECT_TRUE(server.requests(QStringLiteral("/itunes/search")).isEmpty());

    // Neither front cover in the archive: iTunes.
    server.setReply(groupFront(), Reply::withStatus(404));
    // The search reply from above is still set. The release and group fronts both miss, so the
    // iTunes picture is returned.
    answerITunes(kJPEG);
    EXPECT_EQ(awaitTask(ArtworkFetcher::fetch(QStringLiteral("The Band"), QStringLiteral("Album"))).data, kJPEG);

    // A weak search hit goes straight to iTunes, whose error is the answer.
    server.clear();
    // Score 50 is below 80, so the archive is skipped entirely.
    server.setReply(QStringLiteral("/ws/2/release"), Reply::json(R"({"releases": [{"id": "r", "score": 50}]})"));
    server.setReply(QStringLiteral("/itunes/search"), Reply::json(R"({"results": []})"));
    EXPECT_EQ(expectFetchError(ArtworkFetcher::fetch(QStringLiteral("The Band"), QStringLiteral("Album"))).kind(),
              FetchError::Kind::noMatchFound);
    // Just the search and the iTunes query. iTunes's noMatchFound is passed on unchanged.
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace
