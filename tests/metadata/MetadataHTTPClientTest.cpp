/*
 * Exercises MetadataHTTPClient against a loopback HTTP server, with a fake clock and sleeper so
 * the client's waits are recorded as millisecond values. The fixture builds a client per test
 * through makeClient and catches the thrown HTTPError through expectError. Each test then checks
 * some of the following: replies, error kinds and messages, the requests the server logged, and
 * the recorded sleeps. The tests cover MusicBrainz request spacing, retry and backoff rules, body
 * size and scheme limits, redirects, idle and total timeouts, the per-host connection cap, and
 * teardown of the shared client. Static helpers such as retryAfterDelay, isTransient,
 * isAllowedRedirect and isMusicBrainzHost are checked directly against case tables.
 */
#include "metadata/MetadataHTTPClient.h"
#include "metadata/ServiceReach.h"

#include "support/AwaitTask.h"
#include "support/FakeTiming.h"
#include "support/Gzip.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <QTcpServer>

using namespace std::chrono_literals;
using zelto::MetadataHTTPClient;
using zelto::test::awaitTask;
using zelto::test::FakeTiming;
using zelto::test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;
using HTTPError = MetadataHTTPClient::HTTPError;

namespace {

// Clients built by makeClient take their clock and sleeper from timing, so every wait they make
// shows up in timing.sleeps for the test to compare.
class MetadataHTTPClientTest : public ::testing::Test
{
protected:
    // musicBrainzHost decides which requests are spaced; the server is always 127.0.0.1.
    std::unique_ptr<MetadataHTTPClient> makeClient(QString musicBrainzHost = QStringLiteral("musicbrainz.invalid"),
                                                   std::chrono::milliseconds idleTimeout = 30s,
                                                   qint64 maxBody = 20 * 1024 * 1024)
    {
        // idleTimeout bounds a silent connection and maxBodyBytes the accepted body; the 20 MiB
        // default is the limit OversizedBodiesAreNetworkFailures probes from both sides.
        MetadataHTTPClient::Options options;
        options.clock = timing.clock();
        options.sleep = timing.sleeper();
        options.musicBrainzHost = std::move(musicBrainzHost);
        options.idleTimeout = idleTimeout;
        options.maxBodyBytes = maxBody;
        return std::make_unique<MetadataHTTPClient>(options);
    }

    // Awaits the call and returns the HTTPError it throws; an exception of any other type
    // propagates to gtest.
    HTTPError expectError(MetadataHTTPClient &client, const QUrl &url)
    {
        try {
            awaitTask(client.get(url));
        } catch (const HTTPError &error) {
            return error;
        }
        // A call that unexpectedly succeeds is recorded as a test failure, and a notFound error is
        // returned so the caller's remaining expectations still run.
        ADD_FAILURE() << "no error for " << url.toString().toStdString();
        return HTTPError::notFound();
    }

    // Members are destroyed in reverse order, so server goes before timing and its handlers that
    // read timing.now never see timing gone.
    FakeTiming timing;
    LoopbackHttpServer server;
};

TEST_F(MetadataHTTPClientTest, MusicBrainzRequestsAreSpacedInArrivalOrder)
{
    auto client = makeClient(QStringLiteral("127.0.0.1"));
    server.setReply(QStringLiteral("/a"), Reply::text("a"));
    server.setReply(QStringLiteral("/b"), Reply::text("b"));
    server.setReply(QStringLiteral("/c"), Reply::text("c"));

    // Both reserve their slot before either is sent.
    auto first = client->get(server.url(QStringLiteral("/a")));
    auto second = client->get(server.url(QStringLiteral("/b")));
    // The first slot of a fresh client is free, so only the second call waits, 1100 ms behind the
    // first.
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{1100}));
    EXPECT_EQ(awaitTask(std::move(first)).data, "a");
    EXPECT_EQ(awaitTask(std::move(second)).data, "b");

    // Moving the fake clock 5 s ahead puts the next free slot in the past, so the third request
    // needs no wait and the sleep list keeps its single entry.
    timing.now += 5s;
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/c")))).data, "c");
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{1100}));  // the third left at once
}

TEST_F(MetadataHTTPClientTest, OtherHostsAreNotSpaced)
{
    auto client = makeClient(QStringLiteral("musicbrainz.org"));
    server.setReply(QStringLiteral("/x"), Reply::text("x"));
    auto first = client->get(server.url(QStringLiteral("/x")));
    auto second = client->get(server.url(QStringLiteral("/x")));
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_TRUE(timing.sleeps.empty());
}

TEST(MetadataHTTPClientHosts, MusicBrainzHostMatching)
{
    // Matching ignores case and accepts the host itself or a subdomain of it; a name that merely
    // ends or starts with it, or any other host, is not spaced.
    const struct
    {
        const char *url;
        bool spaced;
    } cases[] = {
        {"https://musicbrainz.org/ws/2/release", true},
        {"https://MUSICBRAINZ.ORG/ws/2/release", true},
        {"https://beta.musicbrainz.org/ws/2/release", true},
        {"https://musicbrainz.org.example.com/ws/2", false},
        {"https://notmusicbrainz.org/ws/2", false},
        {"https://coverartarchive.org/release/x/front", false},
        {"https://itunes.apple.com/search", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MetadataHTTPClient::isMusicBrainzHost(QUrl(QString::fromLatin1(c.url)), QStringLiteral("musicbrainz.org")),
                  c.spaced);
    }
}

TEST(MetadataHTTPClientRetryAfter, WaitTable)
{
    // Retry-After is read only as a plain number of seconds, fractions and exponents allowed, and
    // clamped to 0..15 s, infinities included; an absent, empty, padded, suffixed, NaN or
    // HTTP-date value falls back to 2 s. For example 0.5 gives 500 ms and 120 gives the 15000 ms
    // cap.
    const struct
    {
        std::optional<QByteArray> header;
        long long expectedMs;
    } cases[] = {
        {std::nullopt, 2000}, {QByteArray("120"), 15000}, {QByteArray("0.5"), 500},
        {QByteArray("-3"), 0}, {QByteArray("0"), 0}, {QByteArray("Wed, 21 Oct 2026 07:28:00 GMT"), 2000},
        {QByteArray(" 5"), 2000}, {QByteArray("5 "), 2000}, {QByteArray("5s"), 2000}, {QByteArray(""), 2000},
        {QByteArray("nan"), 2000}, {QByteArray("inf"), 15000}, {QByteArray("-inf"), 0}, {QByteArray("1e9"), 15000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>").toStdString());
        EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(MetadataHTTPClient::retryAfterDelay(c.header)).count(),
                  c.expectedMs);
    }
}

TEST_F(MetadataHTTPClientTest, RateLimitedRepliesAreRetriedAfterRetryAfter)
{
    auto client = makeClient();
    // Both 429 and 503 are retried: the 429 carries no Retry-After and waits the 2 s default, the
    // 503 waits its 0.5 s, and the third reply succeeds.
    server.setReplies(QStringLiteral("/busy"), {Reply::withStatus(429), Reply::withStatus(503).withHeader("Retry-After", "0.5"),
                                                Reply::text("done")});
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/busy")))).data, "done");
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{2000, 500}));
    EXPECT_EQ(server.requests(QStringLiteral("/busy")).size(), 3);
}

TEST_F(MetadataHTTPClientTest, ThirdRateLimitedReplyEndsInRateLimited)
{
    auto client = makeClient();
    // All three attempts get a 503 whose 120 s wait is capped at 15 s; the client gives up after
    // the third without sleeping again.
    server.setReply(QStringLiteral("/busy"), Reply::withStatus(503).withHeader("Retry-After", "120"));
    const HTTPError error = expectError(*client, server.url(QStringLiteral("/busy")));
    EXPECT_EQ(error.kind(), HTTPError::Kind::rateLimited);
    EXPECT_EQ(error.message(), QStringLiteral("The service is busy (rate limited). Try again in a moment."));
    EXPECT_EQ(server.requests(QStringLiteral("/busy")).size(), 3);
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{15000, 15000}));
}

TEST_F(MetadataHTTPClientTest, RetriesShareOneCounter)
{
    auto client = makeClient();
    // Qt itself sends a request once more when a fresh connection closes
    // without an answer, so a lost connection takes two drops.
    server.setReplies(QStringLiteral("/mixed"),
                      {Reply::withStatus(429), Reply::dropped(), Reply::dropped(), Reply::withStatus(429)});
    // A 429, a lost connection and another 429 use up the three attempts together, so rate limits
    // and network failures are counted against one limit and the final error takes its kind from
    // the last reply.
    const HTTPError error = expectError(*client, server.url(QStringLiteral("/mixed")));
    EXPECT_EQ(error.kind(), HTTPError::Kind::rateLimited);
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{2000, 2000}));  // Retry-After default, then 2 s after attempt 2
}

TEST_F(MetadataHTTPClientTest, TimeoutsAreRetriedAfterOneThenTwoSeconds)
{
    // A 150 ms idle timeout makes a stalled reply fail quickly in real time; timeouts back off 1 s
    // after the first attempt and 2 s after the second.
    auto client = makeClient(QStringLiteral("musicbrainz.invalid"), 150ms);
    server.setReplies(QStringLiteral("/slow"), {Reply::stalled(), Reply::stalled(), Reply::text("late")});
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/slow")))).data, "late");
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{1000, 2000}));

    server.setReply(QStringLiteral("/dead"), Reply::stalled());
    timing.sleeps.clear();
    // Three stalls use up every attempt; the final error keeps Qt's TimeoutError as its underlying
    // code.
    const HTTPError error = expectError(*client, server.url(QStringLiteral("/dead")));
    EXPECT_EQ(error.kind(), HTTPError::Kind::network);
    EXPECT_EQ(error.underlying().code, QNetworkReply::TimeoutError);
    EXPECT_EQ(server.requests(QStringLiteral("/dead")).size(), 3);
}

TEST_F(MetadataHTTPClientTest, RefusedConnectionIsTransient)
{
    // Listening on port 0 and closing again gives a local port that was just free, so a connection
    // to it is expected to be refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    auto client = makeClient();
    const HTTPError error = expectError(*client, QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
    EXPECT_EQ(error.kind(), HTTPError::Kind::network);
    EXPECT_EQ(error.underlying().code, QNetworkReply::ConnectionRefusedError);
    // Refusal is transient, so it follows the same 1 s then 2 s backoff as a timeout.
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{1000, 2000}));
}

TEST(MetadataHTTPClientErrors, TransientTable)
{
    // Dropped, timed-out, refused and temporary failures and a failed TLS handshake are retried;
    // an unknown host, cancellation, an unknown protocol and an unknown network error are final.
    const struct
    {
        QNetworkReply::NetworkError code;
        bool transient;
    } cases[] = {
        {QNetworkReply::RemoteHostClosedError, true},   {QNetworkReply::SslHandshakeFailedError, true},
        {QNetworkReply::TimeoutError, true},            {QNetworkReply::ConnectionRefusedError, true},
        {QNetworkReply::TemporaryNetworkFailureError, true}, {QNetworkReply::NetworkSessionFailedError, true},
        {QNetworkReply::HostNotFoundError, false},      {QNetworkReply::OperationCanceledError, false},
        {QNetworkReply::ProtocolUnknownError, false},   {QNetworkReply::UnknownNetworkError, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(MetadataHTTPClient::isTransient(c.code), c.transient);
    }
}

TEST_F(MetadataHTTPClientTest, StatusErrorsAreNotRetried)
{
    auto client = makeClient();
    // Each of these statuses ends the call after one request and no sleep; 404 becomes notFound,
    // and the others become serverError carrying the status in statusCode and in the message.
    const struct
    {
        const char *path;
        int status;
        HTTPError::Kind kind;
        const char *text;
    } cases[] = {
        {"/missing", 404, HTTPError::Kind::notFound, "Not found."},
        {"/broken", 500, HTTPError::Kind::serverError, "The service returned an error (HTTP 500)."},
        {"/forbidden", 403, HTTPError::Kind::serverError, "The service returned an error (HTTP 403)."},
        // Qt names these with protocol error codes; they are still statuses.
        {"/bad", 400, HTTPError::Kind::serverError, "The service returned an error (HTTP 400)."},
        {"/teapot", 418, HTTPError::Kind::serverError, "The service returned an error (HTTP 418)."},
        {"/moved", 304, HTTPError::Kind::serverError, "The service returned an error (HTTP 304)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromLatin1(c.path);
        server.setReply(path, Reply::html("<html>error</html>", c.status));
        const HTTPError error = expectError(*client, server.url(path));
        EXPECT_EQ(error.kind(), c.kind);
        if (c.kind == HTTPError::Kind::serverError) {
            EXPECT_EQ(error.statusCode(), c.status);
        }
        EXPECT_EQ(error.message(), QString::fromLatin1(c.text));
        EXPECT_EQ(server.requests(path).size(), 1);
    }
    EXPECT_TRUE(timing.sleeps.empty());
}

TEST_F(MetadataHTTPClientTest, ResponseCarriesBodyAndMediaType)
{
    auto client = makeClient();
    // A reply with no media type leaves mimeType unset rather than holding an empty string.
    server.setReply(QStringLiteral("/plain"), Reply::bytes("raw", QByteArray()));
    server.setReply(QStringLiteral("/typed"), Reply::bytes("{}", "Application/JSON; charset=utf-8"));

    const auto plain = awaitTask(client->get(server.url(QStringLiteral("/plain"))));
    EXPECT_EQ(plain.data, "raw");
    EXPECT_FALSE(plain.mimeType.has_value());
    const auto typed = awaitTask(client->get(server.url(QStringLiteral("/typed"))));
    // The media type is lowercased and its parameters dropped, so Application/JSON; charset=utf-8
    // becomes application/json.
    EXPECT_EQ(typed.mimeType, QStringLiteral("application/json"));

    // getData returns only the body and throws the same HTTPError as get, here for a 404.
    EXPECT_EQ(awaitTask(client->getData(server.url(QStringLiteral("/plain")))), "raw");
    try {
        awaitTask(client->getData(server.url(QStringLiteral("/nothing"))));
        ADD_FAILURE() << "getData of a 404 returned";
    } catch (const HTTPError &error) {
        EXPECT_EQ(error.kind(), HTTPError::Kind::notFound);
    }
}

// A 200 whose body cannot be read whole is no answer: it never reaches the
// caller as data, and the words say whether it was damaged, cut short or too large.
TEST_F(MetadataHTTPClientTest, BrokenSuccessBodyIsANetworkFailure)
{
    auto client = makeClient();
    const QByteArray json = "{\"releases\": [" + QByteArray(4000, ' ') + "]}";
    const QByteArray packed = zelto::test::gzipped(json);
    // Compresses well but expands to 24 MiB, past the 20 MiB limit, so the limit has to apply to
    // the decoded bytes.
    const QByteArray bomb = zelto::test::gzipped(QByteArray(24 * 1024 * 1024, ' '));
    Reply cut = Reply::bytes(packed, "application/json").withHeader("Content-Encoding", "gzip");
    // Only half the packed bytes are sent and the body ends when the connection closes, so the
    // stream stops partway through the gzip data.
    cut.cutAfter = packed.size() / 2;
    cut.closeDelimited = true;
    const struct
    {
        const char *path;
        Reply reply;
        const char *words;
    } cases[] = {
        {"/garbled", Reply::bytes("not gzip at all", "image/jpeg").withHeader("Content-Encoding", "gzip"),
         "The server’s answer arrived damaged."},
        {"/bomb", Reply::bytes(bomb, "application/json").withHeader("Content-Encoding", "gzip"),
         "The server’s answer is too large."},
        {"/cut", cut, "The connection was lost."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        server.setReply(QString::fromLatin1(c.path), c.reply);
        const HTTPError error = expectError(*client, server.url(QString::fromLatin1(c.path)));
        EXPECT_EQ(error.kind(), HTTPError::Kind::network);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.words));
    }
    // The same gzip body, sent whole, comes back decompressed and equal to the original JSON.
    server.setReply(QStringLiteral("/whole"), Reply::bytes(packed, "application/json").withHeader("Content-Encoding", "gzip"));
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/whole")))).data, json);
}

TEST_F(MetadataHTTPClientTest, SendsOnlyTheZeltoUserAgent)
{
    // The contact comes from the environment; it is set before the client exists and cleared only
    // after the request, so the check holds whether it is read at construction or for each
    // request.
    qputenv("ZELTO_CONTACT_ADDRESS", "tester@example.org");
    auto client = makeClient();
    server.setReply(QStringLiteral("/ua"), Reply::text("ok"));
    awaitTask(client->get(server.url(QStringLiteral("/ua?x=1"))));
    qunsetenv("ZELTO_CONTACT_ADDRESS");
    const auto request = server.requests(QStringLiteral("/ua")).value(0);
    EXPECT_EQ(request.method, "GET");
    // The query string reaches the server exactly as written.
    EXPECT_EQ(request.rawTarget, "/ua?x=1");
    EXPECT_EQ(request.header("User-Agent"), "Zelto/1.0 (tester@example.org)");
}

TEST_F(MetadataHTTPClientTest, AtMostTwoConnectionsPerHost)
{
    auto client = makeClient();
    // Each reply is held 150 ms so the six calls overlap; all six are answered even though the
    // server never sees more than two at once.
    server.setReply(QStringLiteral("/slow"), Reply::text("ok").after(150ms));
    std::vector<QCoro::Task<MetadataHTTPClient::Response>> calls;
    for (int i = 0; i < 6; ++i)
        calls.push_back(client->get(server.url(QStringLiteral("/slow?n=%1").arg(i))));
    for (auto &call : calls)
        EXPECT_EQ(awaitTask(std::move(call)).data, "ok");
    EXPECT_EQ(server.requests(QStringLiteral("/slow")).size(), 6);
    EXPECT_EQ(server.maxConcurrentRequests(), 2);
}

TEST_F(MetadataHTTPClientTest, OversizedBodiesAreNetworkFailures)
{
    auto client = makeClient();
    // One byte over the 20 MiB limit; it is sent once with a declared length and once delimited by
    // closing the connection, and both must fail.
    const QByteArray big(20 * 1024 * 1024 + 1, 'x');
    Reply declared = Reply::bytes(big, "image/jpeg");
    Reply streamed = declared;
    streamed.closeDelimited = true;
    server.setReply(QStringLiteral("/declared"), declared);
    server.setReply(QStringLiteral("/streamed"), streamed);
    // Exactly 20 MiB is accepted, so the limit is inclusive.
    server.setReply(QStringLiteral("/fits"), Reply::bytes(big.left(20 * 1024 * 1024), "image/jpeg"));

    for (const char *path : {"/declared", "/streamed"}) {
        SCOPED_TRACE(path);
        const HTTPError error = expectError(*client, server.url(QString::fromLatin1(path)));
        EXPECT_EQ(error.kind(), HTTPError::Kind::network);
        // The size failure carries a code isTransient rejects, so it counts as final rather than
        // retryable.
        EXPECT_FALSE(MetadataHTTPClient::isTransient(error.underlying().code));
    }
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/fits")))).data.size(), 20 * 1024 * 1024);
}

TEST_F(MetadataHTTPClientTest, OnlyHttpAndHttpsAreFetched)
{
    auto client = makeClient();
    // Non-HTTP schemes and an unparsable address fail as network errors before anything is sent.
    for (const char *address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/plain,hi", "not a url"}) {
        SCOPED_TRACE(address);
        const HTTPError error = expectError(*client, QUrl(QString::fromLatin1(address)));
        EXPECT_EQ(error.kind(), HTTPError::Kind::network);
    }
    EXPECT_TRUE(server.requests().isEmpty());

    server.setReply(QStringLiteral("/hop"), Reply::redirect(server.url(QStringLiteral("/target")).toString()));
    server.setReply(QStringLiteral("/target"), Reply::text("arrived"));
    // A redirect that stays within HTTP is followed, while one to a file URL ends in a network
    // error instead of being opened.
    server.setReply(QStringLiteral("/escape"), Reply::redirect(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/hop")))).data, "arrived");
    EXPECT_EQ(expectError(*client, server.url(QStringLiteral("/escape"))).kind(), HTTPError::Kind::network);
}

// Cover Art Archive downloads go through two or three hops across hosts.
TEST_F(MetadataHTTPClientTest, RedirectChainsAreFollowedAcrossHosts)
{
    auto client = makeClient();
    LoopbackHttpServer storage;
    // The second server listens on its own port, so its authority differs from server's and the
    // scheme-relative hop really moves to another host.
    const QString storageHost = storage.baseUrl().authority();
    const struct
    {
        const char *name;
        bool keepAlive;
    } modes[] = {{"closing", false}, {"keep-alive", true}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.name);
        server.clear();
        storage.clear();
        // Each mode runs once with closing connections and once with keep-alive, so redirects are
        // followed whether or not a connection can be reused.
        server.setKeepAlive(mode.keepAlive);
        storage.setKeepAlive(mode.keepAlive);
        // absolute path, relative path, scheme-relative to the other host, then a full URL back
        server.setReply(QStringLiteral("/start/front"), Reply::redirect(QStringLiteral("/hop/one"), 307));
        // The relative target two resolves against /hop/one to /hop/two.
        server.setReply(QStringLiteral("/hop/one"), Reply::redirect(QStringLiteral("two"), 301));
        server.setReply(QStringLiteral("/hop/two"), Reply::redirect(QStringLiteral("//%1/items/x").arg(storageHost), 302));
        storage.setReply(QStringLiteral("/items/x"), Reply::redirect(server.url(QStringLiteral("/final.jpg")).toString(), 303));
        server.setReply(QStringLiteral("/final.jpg"), Reply::bytes("picture", "image/jpeg"));

        const auto response = awaitTask(client->get(server.url(QStringLiteral("/start/front"))));
        EXPECT_EQ(response.data, "picture");
        EXPECT_EQ(response.mimeType, QStringLiteral("image/jpeg"));
        const auto hops = server.requests();
        // Four requests reach server (start, one, two, final.jpg) and one reaches storage
        // (items/x).
        ASSERT_EQ(hops.size(), 4);
        ASSERT_EQ(storage.requests().size(), 1);
        for (const auto &hop : hops)
            EXPECT_TRUE(hop.header("User-Agent").startsWith("Zelto/1.0 ("));
        // Under keep-alive, the hop from /start/front to /hop/one reuses the first connection.
        if (mode.keepAlive) {
            EXPECT_EQ(hops[0].connection, hops[1].connection);
        }
    }
}

TEST_F(MetadataHTTPClientTest, RedirectLoopsAndBrokenRedirectsFail)
{
    auto client = makeClient();
    // ping and pong redirect to each other and self redirects to itself, so neither chain ever
    // ends on its own.
    server.setReply(QStringLiteral("/ping"), Reply::redirect(QStringLiteral("/pong")));
    server.setReply(QStringLiteral("/pong"), Reply::redirect(QStringLiteral("/ping"), 308));
    server.setReply(QStringLiteral("/self"), Reply::redirect(QStringLiteral("/self")));
    for (const char *path : {"/ping", "/self"}) {
        SCOPED_TRACE(path);
        const HTTPError error = expectError(*client, server.url(QString::fromLatin1(path)));
        EXPECT_EQ(error.kind(), HTTPError::Kind::network);
        EXPECT_EQ(error.underlying().code, QNetworkReply::TooManyRedirectsError);
    }
    // Each chain sends its first request plus kMaxRedirects followed hops before failing, and two
    // chains ran.
    EXPECT_EQ(server.requests().size(), 2 * (MetadataHTTPClient::kMaxRedirects + 1));

    // A redirect status without a place to go is the service's answer as it stands.
    server.setReply(QStringLiteral("/nowhere"), Reply::withStatus(302));
    const HTTPError nowhere = expectError(*client, server.url(QStringLiteral("/nowhere")));
    // With no Location header, the 302 is treated like any other status error: serverError, and no
    // retry.
    EXPECT_EQ(nowhere.kind(), HTTPError::Kind::serverError);
    EXPECT_EQ(nowhere.statusCode(), 302);
    EXPECT_TRUE(timing.sleeps.empty());
}

TEST(MetadataHTTPClientRedirects, OnlyHttpAndNoDowngrade)
{
    // Going from https to http is refused whatever the case of the scheme; http may move up to
    // https, while other schemes and a URL without a host are refused.
    const struct
    {
        const char *from;
        const char *to;
        bool allowed;
    } cases[] = {
        {"http://a.example/x", "http://b.example/y", true},
        {"http://a.example/x", "https://b.example/y", true},
        {"https://a.example/x", "https://b.example/y", true},
        {"https://a.example/x", "http://a.example/x", false},
        {"https://a.example/x", "HTTP://a.example/x", false},
        {"http://a.example/x", "file:///etc/passwd", false},
        {"http://a.example/x", "ftp://a.example/x", false},
        {"http://a.example/x", "data:text/plain,hi", false},
        {"http://a.example/x", "http:///nohost", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(MetadataHTTPClient::isAllowedRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))),
                  c.allowed);
    }
}

// A server that trickles a byte now and then never trips the idle timeout;
// the call's deadline ends it, and no retry starts after it passed.
TEST_F(MetadataHTTPClientTest, TricklingReplyHitsTheOverallDeadline)
{
    // Built by hand because makeClient offers no totalTimeout parameter.
    MetadataHTTPClient::Options options;
    options.clock = timing.clock();
    options.sleep = timing.sleeper();
    options.musicBrainzHost = QStringLiteral("musicbrainz.invalid");
    options.idleTimeout = 400ms;
    options.totalTimeout = 600ms;
    MetadataHTTPClient client(options);
    // 40 bytes at one per 100 ms take about 4 s; every gap is under the 400 ms idle timeout, so
    // only the 600 ms deadline can end the call.
    server.setReply(QStringLiteral("/trickle"), Reply::bytes(QByteArray(40, 'x'), "text/plain").trickled(100ms));
    const HTTPError error = expectError(client, server.url(QStringLiteral("/trickle")));
    EXPECT_EQ(error.kind(), HTTPError::Kind::network);
    EXPECT_EQ(error.underlying().code, QNetworkReply::TimeoutError);
    // One request and no sleep show that no retry starts once the deadline has passed.
    EXPECT_EQ(server.requests(QStringLiteral("/trickle")).size(), 1);
    EXPECT_TRUE(timing.sleepsMs().empty());
    // It answered, too slowly: said so, and not as a service out of reach.
    EXPECT_EQ(error.message(), QStringLiteral("The server sent its answer too slowly."));
    // failureMessage puts the service name in front and lowercases the first letter of the
    // client's message.
    EXPECT_EQ(zelto::ServiceReach::failureMessage(QStringLiteral("MusicBrainz"), error),
              QStringLiteral("The request to MusicBrainz failed: the server sent its answer too slowly."));

    // Idle timeouts are retried while the deadline leaves room for the retry's
    // wait (1 s, then 2 s), not past it.
    options.idleTimeout = 250ms;
    // After the second 250 ms stall, the 2 s wait would end past the 1600 ms deadline (250 + 1000
    // + 250 + 2000 = 3500 ms), so the third reply, which would succeed, is never requested.
    options.totalTimeout = 1600ms;
    MetadataHTTPClient stalling(options);
    server.setReplies(QStringLiteral("/stall"), {Reply::stalled(), Reply::stalled(), Reply::text("late")});
    const HTTPError stalled = expectError(stalling, server.url(QStringLiteral("/stall")));
    EXPECT_EQ(stalled.underlying().code, QNetworkReply::TimeoutError);
    // An idle timeout has wording of its own, distinct from the deadline's.
    EXPECT_EQ(stalled.message(), QStringLiteral("The server didn’t answer."));
    EXPECT_EQ(server.requests(QStringLiteral("/stall")).size(), 2);
}

// Requests waiting for one of the two connections take their MusicBrainz slot
// only when they get one, so a freed connection does not release a burst.
TEST_F(MetadataHTTPClientTest, SpacingSlotIsTakenWhenTheRequestIsSent)
{
    auto client = makeClient(QStringLiteral("127.0.0.1"));
    const auto start = timing.now;
    QHash<QString, std::chrono::nanoseconds> sentAt;
    // The handler runs as each request arrives, so sentAt holds the fake time each was actually
    // sent, measured from start.
    server.setHandler([&](const LoopbackHttpServer::Request &request) {
        const QString n = request.queryValue(QStringLiteral("n"));
        sentAt[n] = timing.now - start;
        // The first two hold both connections, the second for longer, so the
        // third and fourth get one at clearly different real times.
        return Reply::text("ok").after(n == QLatin1String("0") ? 300ms : n == QLatin1String("1") ? 600ms : 0ms);
    });
    std::vector<QCoro::Task<MetadataHTTPClient::Response>> calls;
    const auto call = [&](int n) { calls.push_back(client->get(server.url(QStringLiteral("/ws/2/x?n=%1").arg(n)))); };
    // The fake clock reads the send time at the server, so the first two go one by one.
    call(0);
    // Waiting until the server has seen each request makes 0 and 1 hold both connections before 2
    // and 3 are issued.
    ASSERT_TRUE(server.waitForRequests(1));
    call(1);
    ASSERT_TRUE(server.waitForRequests(2));
    // Requests 2 and 3 queue for a connection and are sent only as 0 and then 1 finish.
    call(2);
    call(3);
    for (auto &task : calls)
        awaitTask(std::move(task));
    ASSERT_EQ(sentAt.size(), 4);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto gap = sentAt[QString::number(i)] - sentAt[QString::number(i - 1)];
        // Consecutive sends, the queued ones included, must be at least kMusicBrainzSpacing apart
        // on the fake clock.
        EXPECT_GE(gap, std::chrono::nanoseconds(MetadataHTTPClient::kMusicBrainzSpacing));
    }
}

// Every request that reaches the rate-limited host takes its own slot:
// redirect hops and the retry after a busy reply. The fake clock is read at
// the server when each request arrives.
TEST_F(MetadataHTTPClientTest, RedirectHopsAndRetriesTakeSlotsOfTheirOwn)
{
    // The spaced host is the server itself, so every hop and the retry count as MusicBrainz
    // requests.
    auto client = makeClient(QStringLiteral("127.0.0.1"));
    std::vector<std::pair<QString, std::chrono::nanoseconds>> arrivals;
    int ends = 0;
    server.setHandler([&](const LoopbackHttpServer::Request &request) {
        arrivals.emplace_back(request.path, timing.now);
        if (request.path == QLatin1String("/ws/start"))
            return Reply::redirect(QStringLiteral("hop"), 307);
        if (request.path == QLatin1String("/ws/hop"))
            return Reply::redirect(QStringLiteral("/ws/end"), 302);
        // Only the first /ws/end answers 503, and its Retry-After of 0 adds no wait, so spacing
        // alone separates the retry, which starts again from /ws/start.
        if (ends++ == 0)
            return Reply::withStatus(503).withHeader("Retry-After", "0");
        return Reply::text("ok");
    });
    EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/ws/start")))).data, "ok");

    // start, hop, end (503), then the retry's start, hop, end.
    ASSERT_EQ(arrivals.size(), 6u);
    // Six arrivals are checked pairwise, so each hop and the retry must each have waited for a
    // slot of their own.
    for (size_t i = 1; i < arrivals.size(); ++i) {
        SCOPED_TRACE(arrivals[i].first.toStdString() + " #" + std::to_string(i));
        EXPECT_GE(arrivals[i].second - arrivals[i - 1].second, std::chrono::nanoseconds(MetadataHTTPClient::kMusicBrainzSpacing));
    }
}

// A redirect off the rate-limited host is not held back, and one onto it is.
TEST_F(MetadataHTTPClientTest, OnlyHopsToTheRateLimitedHostAreSpaced)
{
    auto client = makeClient(QStringLiteral("localhost"));
    const QString onHost = QStringLiteral("http://localhost:%1/ws/target").arg(server.port());
    server.setReply(QStringLiteral("/elsewhere"), Reply::redirect(onHost));
    server.setReply(QStringLiteral("/ws/target"), Reply::text("ok"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(awaitTask(client->get(server.url(QStringLiteral("/elsewhere")))).data, "ok");
    // The 127.0.0.1 requests leave at once; the three on localhost are spaced.
    EXPECT_EQ(timing.sleepsMs(), (std::vector<long long>{1100, 1100}));
}

// The shared client's network thread must be gone before the application
// object is: once when the application quits, once when it is destroyed
// without ever running its loop. A request is in flight each time.
TEST(MetadataHTTPClientShared, TornDownBeforeTheApplication)
{
    // Each mode runs a separate probe executable, so a crash or hang at shutdown shows up here as
    // a failed exit instead of ending the test run.
    for (const char *mode : {"quit", "destroy"}) {
        SCOPED_TRACE(mode);
        QProcess probe;
        probe.start(QStringLiteral(ZELTO_TEARDOWN_PROBE), {QString::fromLatin1(mode)});
        // A probe still running after 30 s fails the test.
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        // On failure, the probe's own output is printed to show what went wrong.
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardOutput().toStdString()
                                       << probe.readAllStandardError().toStdString();
    }
}

} // namespace
