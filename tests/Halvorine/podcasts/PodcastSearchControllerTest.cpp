/*
 * Tests PodcastSearchController: debounced directory search, failure messages for searches,
 * previews of typed feed addresses, subscriptions, and teardown while fetches are open. The Sheet
 * fixture points ZELTO_ITUNES_BASE at a loopback server and gives the controller a sleeper that
 * records each pause and then waits on a single-shot timer, so a test decides when a pause ends by
 * calling passPause. Replies are set per path before the controller acts, and asynchronous
 * outcomes are awaited with waitUntil.
 */
#include "podcasts/PodcastSearchController.h"

#include "podcasts/PodcastScreenSupport.h"
#include "podcasts/PodcastTestSupport.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace std::chrono_literals;
using namespace zelto;
using namespace zelto::test;
using Reply = LoopbackHttpServer::Reply;

namespace {

// Each Sheet has its own server, library and controller; tests with several cases build a new
// Sheet per case where earlier state would interfere.
struct Sheet : PodcastLibrary
{
    LoopbackHttpServer server;
    // Every pause waits here until the test lets the time pass.
    QTimer pauseGate;
    std::vector<std::chrono::milliseconds> pauses;
    // Held by pointer so a test can destroy it while requests are open; declared last, so normal
    // teardown removes it before the server and library it uses.
    std::unique_ptr<PodcastSearchController> controller = std::make_unique<PodcastSearchController>();

    Sheet()
    {
        // Set before any search, and unset in the destructor so later tests don't inherit this
        // server's address.
        qputenv("ZELTO_ITUNES_BASE", server.baseUrl().toString().toUtf8());
        pauseGate.setSingleShot(true);
        // Each requested pause is recorded, then the coroutine suspends until pauseGate times out,
        // so no debounce pause ends on its own.
        controller->setSleeper([this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            pauses.push_back(pause);
            co_await qCoro(&pauseGate, &QTimer::timeout);
        });
        controller->setLibrary(&library);
    }
    ~Sheet() { qunsetenv("ZELTO_ITUNES_BASE"); }

    // start(0) fires the gate on the next pass of the event loop; waiting on the timeout, up to
    // one second, lets every pause suspended on it resume.
    void passPause()
    {
        pauseGate.start(0);
        QSignalSpy(&pauseGate, &QTimer::timeout).wait(1000);
    }

    // One result whose feedUrl is /feed on the same server, with trackCount 3 and genre Talk. The
    // title is spliced into the JSON unescaped, so it must not contain quotes. A delay holds the
    // answer back.
    void serveResults(const QByteArray &title, std::chrono::milliseconds delay = 0ms)
    {
        server.setReply(QStringLiteral("/search"),
                        Reply::json(R"({"results":[{"trackId":1,"trackName":")" + title
                                    + R"(","feedUrl":")" + server.url(QStringLiteral("/feed")).toEncoded()
                                    + R"(","trackCount":3,"genres":["Talk"]}]})")
                            .after(delay));
    }

    // Items link to /e0, /e1 and so on, so serveFeed(2) gives "Item 0" and "Item 1".
    void serveFeed(int items)
    {
        QByteArray channel = "<title>Show</title><description>About it</description>";
        for (int i = 0; i < items; ++i)
            channel += rssItem("Item " + QByteArray::number(i), server.url("/e" + QString::number(i)).toEncoded());
        server.setReply(QStringLiteral("/feed"), Reply::bytes(rssDocument(channel), "application/rss+xml"));
    }
};

} // namespace

TEST(PodcastSearchControllerTest, TypingSendsOneRequestAfterThePause)
{
    Sheet s;
    s.serveResults("Found");
    for (const char *typed : {"a", "ab", "abc"})
        s.controller->setSearchText(QString::fromLatin1(typed));
    EXPECT_TRUE(s.server.requests().isEmpty());
    s.passPause();
    ASSERT_TRUE(waitUntil([&] { return !s.controller->resultList().isEmpty(); }));
    ASSERT_EQ(s.server.requests().size(), 1);
    EXPECT_EQ(s.server.requests().first().queryValue(QStringLiteral("term")), QStringLiteral("abc"));
    // Each keystroke asked for its own 400 ms pause, and one gate timeout released all three, yet
    // only one request went out, carrying the last text "abc".
    EXPECT_EQ(s.pauses, (std::vector<std::chrono::milliseconds>{400ms, 400ms, 400ms}));
    EXPECT_FALSE(s.controller->searching());
    // The meta line joins the trackCount of 3 and the first genre: "3 episodes · Talk".
    EXPECT_EQ(s.controller->results().first().toMap().value("meta").toString(), QStringLiteral("3 episodes · Talk"));

    // Blank text: the list empties at once, with no pause and no request.
    s.controller->setSearchText(QStringLiteral(" \t "));
    EXPECT_TRUE(s.controller->resultList().isEmpty());
    // Still three pauses: blank text records no fourth one. The pass and processEvents that follow
    // confirm that no late request goes out either.
    EXPECT_EQ(s.pauses.size(), 3u);
    s.passPause();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.server.requests().size(), 1);
}

TEST(PodcastSearchControllerTest, TypingDuringARequestAbandonsIt)
{
    Sheet s;
    s.serveResults("First");
    s.controller->setSearchText(QStringLiteral("abc"));
    s.passPause();
    ASSERT_TRUE(waitUntil([&] { return !s.controller->resultList().isEmpty(); }));

    s.serveResults("Late", 300ms);
    s.controller->setSearchText(QStringLiteral("abcd"));
    // The old results stay visible during the pause, while the search is only waiting.
    EXPECT_FALSE(s.controller->resultList().isEmpty());  // the pause keeps the old results
    s.passPause();
    ASSERT_TRUE(waitUntil([&] { return s.controller->searching(); }));
    s.controller->setSearchText(QStringLiteral("abcde"));
    // New typing during a request empties the list and ends searching at once.
    EXPECT_TRUE(s.controller->resultList().isEmpty());
    EXPECT_FALSE(s.controller->searching());
    // The server is not destroyed here, so this is a 500 ms wait, longer than the 300 ms delay on
    // the late answer.
    QSignalSpy(&s.server, &QObject::destroyed).wait(500);  // the late answer arrives and is dropped
    EXPECT_TRUE(s.controller->resultList().isEmpty());
}

// A search that fails says why instead of looking like an empty answer, and
// the typed term stays; the next answer clears the message.
TEST(PodcastSearchControllerTest, FailedSearchesSayWhy)
{
    Sheet s;
    const QString unreadable = QStringLiteral("The podcast directory’s answer couldn’t be read. Try again later.");
    // A server that answers in plain HTTP where TLS was asked for.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket *socket = plain.nextPendingConnection()) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        }
    });
    // Listening and then closing leaves a local port with nothing behind it, so a connection to it
    // is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    const QByteArray results = R"({"results":[]})";
    // The gzip body is cut after half its packed bytes, so the stream ends before it can be fully
    // unpacked.
    const QByteArray packed = gzipped(results + QByteArray(4096, ' '));
    Reply cut = Reply::json(packed).withHeader("Content-Encoding", "gzip");
    cut.cutAfter = packed.size() / 2;
    const QByteArray directory = s.server.baseUrl().toString().toUtf8();
    const struct
    {
        const char *name;
        Reply reply;
        QString failure;
        QByteArray base;  // of the directory; empty: the loopback server
    } cases[] = {
        {"refused", {}, QStringLiteral("Couldn’t reach the podcast directory: the server refused the connection."),
         "http://127.0.0.1:" + QByteArray::number(closedPort)},
        {"TLS", {},
         QStringLiteral("Couldn’t reach the podcast directory: a secure connection to the server couldn’t be made."),
         "https://127.0.0.1:" + QByteArray::number(plain.serverPort())},
        {"no answer", Reply::dropped(), QStringLiteral("The search failed: the connection was lost."), {}},
        {"cut gzip", cut, QStringLiteral("The search failed: the connection was lost."), {}},
        {"redirect loop", Reply::redirect(QStringLiteral("/search")),
         QStringLiteral("The search failed: the server sent it on through too many addresses."), {}},
        {"redirect to file:", Reply::redirect(QStringLiteral("file:///etc/passwd")),
         QStringLiteral("The search failed: the server sent it on to an address that isn’t a web address."), {}},
        {"damaged", Reply::json("not gzip").withHeader("Content-Encoding", "gzip"),
         QStringLiteral("The search failed: the server’s answer arrived damaged."), {}},
        {"503 page", Reply::html("<h1>Service Unavailable</h1>", 503),
         QStringLiteral("The podcast directory had a problem (503). Try again later."), {}},
        {"429 with JSON", Reply::json(R"({"results":[]})", 429),
         QStringLiteral("The podcast directory is busy (429). Try again in a moment."), {}},
        {"not JSON", Reply::text("Service Unavailable"), unreadable, {}},
        {"no results list", Reply::json(R"({"errorMessage":"x"})"), unreadable, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty base in a case points the directory back at the loopback server.
        qputenv("ZELTO_ITUNES_BASE", c.base.isEmpty() ? directory : c.base);
        s.server.setReply(QStringLiteral("/search"), c.reply);
        // Terms are numbered, e.g. "jazz 1" then "jazz 2", so every case types text that differs
        // from the last one.
        const QString term = QStringLiteral("jazz %1").arg(++n);
        s.controller->setSearchText(term);
        s.passPause();
        ASSERT_TRUE(waitUntil([&] { return !s.controller->searchFailure().isEmpty(); }));
        EXPECT_EQ(s.controller->searchFailure(), c.failure);
        EXPECT_EQ(s.controller->searchText(), term);
        EXPECT_FALSE(s.controller->searching());
        EXPECT_TRUE(s.controller->resultList().isEmpty());
    }
    qputenv("ZELTO_ITUNES_BASE", directory);
    s.serveResults("Found");
    s.controller->setSearchText(QStringLiteral("jazz"));
    // Typing clears the failure at once, before the pause passes.
    EXPECT_TRUE(s.controller->searchFailure().isEmpty());  // typing clears it at once
    s.passPause();
    ASSERT_TRUE(waitUntil([&] { return !s.controller->resultList().isEmpty(); }));
    EXPECT_TRUE(s.controller->searchFailure().isEmpty());
}

// A subscription that fails closes the sheet as before, and says why.
TEST(PodcastSearchControllerTest, FailedSubscriptionSaysWhy)
{
    // Each case previews a good feed first, then replaces it before subscribing, so the
    // subscription meets the failure.
    const struct
    {
        Reply reply;
        const char *message;
    } cases[] = {
        {Reply::html("<html><body>Moved</body></html>"), "Couldn’t subscribe. The feed couldn’t be read."},
        {Reply::html("<html><body>Not found</body></html>", 404), "Couldn’t subscribe. The feed wasn’t found (404)."},
        {Reply::withStatus(503), "Couldn’t subscribe. The server had a problem (503)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Sheet s;
        s.serveFeed(1);
        s.controller->setUrlText(s.server.url(QStringLiteral("/feed")).toString());
        s.controller->previewAddress();
        ASSERT_TRUE(waitUntil([&] { return s.controller->pageCount() == 1; }));
        s.server.setReply(QStringLiteral("/feed"), c.reply);

        QSignalSpy closing(s.controller.get(), &PodcastSearchController::closeRequested);
        QSignalSpy failed(s.controller.get(), &PodcastSearchController::subscribeFailed);
        s.controller->subscribe();
        // The sheet still asks to close; subscribeFailed carries the message, and the library
        // stays without podcasts.
        ASSERT_TRUE(closing.wait(10000));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.first().first().toString(), QString::fromUtf8(c.message));
        EXPECT_TRUE(s.library.podcasts().empty());
    }
}

// The preview shows the channel's description as text, by the rule the
// episode detail uses.
TEST(PodcastSearchControllerTest, PreviewShowsTheDescriptionAsText)
{
    // CDATA markup is dropped and its entities decoded; an entity escaped twice is decoded only
    // once, so "&amp;amp;" shows as "&amp;".
    const struct
    {
        const char *description;  // as the feed writes it
        const char *shown;
    } cases[] = {
        {"<![CDATA[A calm show about <b>ambient</b> music &amp; sound.]]>", "A calm show about ambient music & sound."},
        {"A calm show about ambient music &amp;amp; sound.", "A calm show about ambient music &amp; sound."},
        {"<![CDATA[<p>Two &lt;3</p>]]>", "Two <3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        Sheet s;
        s.server.setReply(QStringLiteral("/feed"),
                          Reply::bytes(rssDocument("<title>Calm</title><description>" + QByteArray(c.description)
                                                   + "</description>"),
                                       "application/rss+xml"));
        s.controller->setUrlText(s.server.url(QStringLiteral("/feed")).toString());
        s.controller->previewAddress();
        ASSERT_TRUE(waitUntil([&] { return s.controller->pageCount() == 1; }));
        EXPECT_EQ(s.controller->preview().value("description").toString(), QString::fromUtf8(c.shown));
    }
}

TEST(PodcastSearchControllerTest, AddressPreviewMessages)
{
    Sheet s;
    s.serveFeed(8);
    const struct
    {
        QString typed;
        QString error;
        int pages;
    } cases[] = {
        {QStringLiteral("http://[::1"), QStringLiteral("Invalid URL."), 0},
        {QStringLiteral("file:///etc/passwd"),
         QStringLiteral("Could not load feed. Check the URL and try again.\nThe address isn’t a web address."), 0},
        {QStringLiteral("no-scheme.example/feed.rss"),
         QStringLiteral("Could not load feed. Check the URL and try again.\nThe address isn’t a web address."), 0},
        {s.server.url(QStringLiteral("/missing")).toString(),
         QStringLiteral("Could not load feed. Check the URL and try again.\nThe feed wasn’t found (404)."), 0},
        {QStringLiteral("  ") + s.server.url(QStringLiteral("/feed")).toString() + QStringLiteral("\t"), QString(), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        s.controller->setUrlText(c.typed);
        // Every typed case, including a malformed URL, still allows a preview; the error appears
        // only after previewAddress.
        ASSERT_TRUE(s.controller->canPreview());
        s.controller->previewAddress();
        ASSERT_TRUE(waitUntil([&] { return !s.controller->loadingURL(); }));
        EXPECT_EQ(s.controller->urlError(), c.error);
        EXPECT_EQ(s.controller->pageCount(), c.pages);
    }
    // The single /feed request came from the padded case, which shows that surrounding whitespace
    // was removed before fetching.
    EXPECT_EQ(s.server.requests(QStringLiteral("/feed")).size(), 1);  // trimmed before the fetch
    const QVariantMap preview = s.controller->preview();
    EXPECT_EQ(preview.value("title").toString(), QStringLiteral("Show"));
    // The feed has eight items, but the preview lists five, starting with the first item in feed
    // order.
    EXPECT_EQ(preview.value("episodes").toList().size(), 5);
    EXPECT_EQ(preview.value("episodes").toList().first().toMap().value("title").toString(), QStringLiteral("Item 0"));

    // Whitespace alone disables the preview.
    s.controller->setUrlText(QStringLiteral(" \t"));
    EXPECT_FALSE(s.controller->canPreview());
}

// The advice to check the address is given once: a name that does not
// resolve gives it with its cause.
TEST(PodcastSearchControllerTest, AFeedThatDidNotLoadIsAdvisedOnce)
{
    using ParseError = RSSParser::ParseError;
    // feedLoadFailure is static and takes an optional error. A host that can't be found replaces
    // the generic advice with its own advice to check the address, other errors add their cause on
    // a new line after the advice, and no error gives the advice alone.
    const struct
    {
        std::optional<ParseError> error;
        const char *said;
    } cases[] = {
        {ParseError::networkError({QNetworkReply::HostNotFoundError, QStringLiteral("Host not found"), 0}),
         "Could not load feed.\nThe server couldn’t be found; check the address and your internet connection."},
        {ParseError::networkError({QNetworkReply::ConnectionRefusedError, {}, 0}),
         "Could not load feed. Check the URL and try again.\nThe server refused the connection."},
        {ParseError::invalidFeed(), "Could not load feed. Check the URL and try again.\nThe feed couldn’t be read."},
        {std::nullopt, "Could not load feed. Check the URL and try again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        const QString said = PodcastSearchController::feedLoadFailure(c.error);
        EXPECT_EQ(said, QString::fromUtf8(c.said));
        // "check" is counted ignoring case, so the advice and the cause can't both carry it.
        EXPECT_EQ(said.count(QStringLiteral("check"), Qt::CaseInsensitive), 1);
    }
}

TEST(PodcastSearchControllerTest, SubscribesOnceAndKnowsTheExactAddress)
{
    Sheet s;
    s.serveFeed(2);
    s.controller->setUrlText(s.server.url(QStringLiteral("/feed")).toString());
    s.controller->previewAddress();
    ASSERT_TRUE(waitUntil([&] { return s.controller->pageCount() == 1; }));
    EXPECT_FALSE(s.controller->alreadySubscribed());

    QSignalSpy closing(s.controller.get(), &PodcastSearchController::closeRequested);
    s.controller->subscribe();
    // A second subscribe while the first is running adds no second podcast and no second close
    // request.
    s.controller->subscribe();
    ASSERT_TRUE(closing.wait(10000));
    EXPECT_EQ(s.library.podcasts().size(), 1);
    EXPECT_EQ(closing.size(), 1);
    EXPECT_TRUE(s.controller->alreadySubscribed());

    // The same feed under an address with a trailing slash counts as another.
    s.library.modifyPodcast(s.library.podcasts().first().id, [&](Podcast &p) {
        p.feedURL = QUrl(s.server.url(QStringLiteral("/feed")).toString() + QStringLiteral("/"));
        p.sourceURL = p.feedURL;
    });
    EXPECT_FALSE(s.controller->alreadySubscribed());
}

// A preview fetch and a search are both open, each answer delayed 200 ms, when the controller is
// destroyed.
TEST(PodcastSearchControllerTest, DestroyedWhileFetchingIsSafe)
{
    Sheet s;
    s.serveFeed(1);
    Reply slow = Reply::bytes(rssDocument("<title>Slow</title>"), "application/rss+xml");
    s.server.setReply(QStringLiteral("/slow"), slow.after(200ms));
    s.serveResults("Found", 200ms);

    s.controller->setUrlText(s.server.url(QStringLiteral("/slow")).toString());
    s.controller->previewAddress();
    s.controller->setSearchText(QStringLiteral("abc"));
    s.passPause();
    // Both requests must have reached the server before the reset, so both answers are really in
    // flight.
    ASSERT_TRUE(s.server.waitForRequests(2));
    s.controller.reset();
    // Waits 600 ms, past both delays, while the answers arrive with no controller; the test passes
    // if that runs to the end.
    QSignalSpy(&s.server, &QObject::destroyed).wait(600);  // both answers arrive to nobody
    SUCCEED();
}
