// Real-clock figures of the HTTP client's timed waits, taken where the
// services see them: the arrival times of the requests at a loopback server.
//   mb_min_gap_ms            smallest gap between two MusicBrainz requests (must be >= 1100)
//   mb_min_gap_coarse_ms     the same with a plain (coarse) Qt timer as the sleeper, for comparison
//   retry_after_3_wait_ms    gap before the retry of a 503 with "Retry-After: 3" (must be >= 3000)
//   large_reply_gui_max_event_ms  the longest the GUI thread is held by one event while a
//                                 20 MiB disc-lookup reply is received and parsed (goal < 50)
#include "BenchMain.h"
#include "StallProbe.h"

#include "metadata/MetadataHTTPClient.h"
#include "metadata/MusicBrainzDiscLookup.h"

#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;
using zelto::MetadataHTTPClient;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

namespace {

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The loopback server on a thread of its own, so the arrival times are not
// held up by the client's work on the main thread.
class ServerThread
{
public:
    ServerThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] { m_server = new LoopbackHttpServer; });
    }
    // The server is deleted through run() before quit(), because a blocking queued call only
    // returns once the thread's event loop runs it; after quit() the call would never be served
    // and the caller would wait forever.
    ~ServerThread()
    {
        run([this] { delete m_server; });
        m_thread.quit();
        m_thread.wait();
    }

    template<typename F>
    void run(F f)
    {
        // BlockingQueuedConnection makes the caller wait until f has run on the server thread,
        // which lets the lambdas capture locals by reference. It must not be called from the
        // server thread itself, or it deadlocks.
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }
    QUrl url(const QString &pathAndQuery) const { return m_server->url(pathAndQuery); }
    // The list is copied out inside run(), so the server's list is only read on its own thread.
    QList<LoopbackHttpServer::Request> requests()
    {
        QList<LoopbackHttpServer::Request> all;
        run([&] { all = m_server->requests(); });
        return all;
    }
    LoopbackHttpServer &server() { return *m_server; }  // only inside run()

private:
    QThread m_thread;
    QObject m_context;
    LoopbackHttpServer *m_server = nullptr;
};

// Five requests at once, then four more of which the first two hold both
// connections for a while, so the other two wait for one. Returns the
// smallest gap between consecutive arrivals.
double minimumMusicBrainzGap(MetadataHTTPClient::Sleeper sleeper)
{
    ServerThread server;
    MetadataHTTPClient::Options options;
    // This points the client's MusicBrainz host at the loopback address, so requests to the local
    // server count as MusicBrainz requests for its spacing.
    options.musicBrainzHost = QStringLiteral("127.0.0.1");
    options.sleep = std::move(sleeper);
    MetadataHTTPClient client(options);

    // This starts far above any real gap so the first measured gap replaces it. If fewer than two
    // requests arrive in both rounds, 1e9 is returned.
    double smallest = 1e9;
    // There are two rounds. The first sends five plain requests; the second sends four, of which
    // the first two carry hold=1.
    for (const bool queued : {false, true}) {
        server.run([&] {
            // The previous round's requests are cleared, so the gap across rounds is never
            // counted.
            server.server().clear();
            server.server().setHandler([](const LoopbackHttpServer::Request &request) {
                // With hold=1 the reply is delayed by 2500 ms, so those two requests keep both
                // connections busy while the other two are waiting.
                return Reply::json("{}").after(request.queryValue(QStringLiteral("hold")) == QLatin1String("1") ? 2500ms : 0ms);
            });
        });
        std::vector<QCoro::Task<MetadataHTTPClient::Response>> calls;
        const int count = queued ? 4 : 5;
        for (int i = 0; i < count; ++i) {
            const bool hold = queued && i < 2;
            // Every call is created before any is awaited, so all requests are pending together
            // and only the client's own waits decide when they arrive.
            calls.push_back(client.get(server.url(QStringLiteral("/ws/2/release?n=%1&hold=%2").arg(i).arg(hold ? 1 : 0))));
        }
        for (auto &call : calls)
            awaitTask(std::move(call));
        const auto requests = server.requests();
        // Gaps are taken between consecutive arrivals only. For arrivals at 0, 1100 and 2205 ms
        // the gaps are 1100 and 1105, giving 1100.
        for (qsizetype i = 1; i < requests.size(); ++i)
            smallest = std::min(smallest, milliseconds(requests[i].receivedAt - requests[i - 1].receivedAt));
    }
    return smallest;
}

// The wait is rounded up to whole milliseconds for QCoro::sleepFor. For example, 1.2 ms becomes 2
// ms.
QCoro::Task<> coarseSleep(std::chrono::nanoseconds duration)
{
    co_await QCoro::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(duration));
}

// These hold the figure of the last iteration, for the counters and for the printout in main.
double lastGap = 0;
double lastCoarseGap = 0;
double lastRetryWait = 0;

void BM_MusicBrainzSpacing(benchmark::State &state)
{
    for (auto _ : state) {
        lastGap = minimumMusicBrainzGap({});
        // SetIterationTime takes seconds, hence the division by 1000. With UseManualTime the
        // reported time is the gap itself.
        state.SetIterationTime(lastGap / 1000);
    }
    state.counters["mb_min_gap_ms"] = lastGap;
}

void BM_MusicBrainzSpacingCoarseTimer(benchmark::State &state)
{
    for (auto _ : state) {
        lastCoarseGap = minimumMusicBrainzGap(coarseSleep);
        state.SetIterationTime(lastCoarseGap / 1000);
    }
    state.counters["mb_min_gap_coarse_ms"] = lastCoarseGap;
}

void BM_RetryAfterWait(benchmark::State &state)
{
    ServerThread server;
    MetadataHTTPClient client;
    for (auto _ : state) {
        server.run([&] {
            server.server().clear();
            // /busy answers in turn: first a 503 carrying Retry-After: 3, then "ok". One get
            // therefore reaches the server twice, and the second arrival is the retry.
            server.server().setReplies(QStringLiteral("/busy"),
                                       {Reply::withStatus(503).withHeader("Retry-After", "3"), Reply::text("ok")});
        });
        awaitTask(client.get(server.url(QStringLiteral("/busy"))));
        const auto requests = server.requests();
        lastRetryWait = milliseconds(requests.at(1).receivedAt - requests.at(0).receivedAt);
        state.SetIterationTime(lastRetryWait / 1000);
    }
    state.counters["retry_after_3_wait_ms"] = lastRetryWait;
}

// A disc lookup answered with about 20 MiB of releases that all carry the disc.
QByteArray largeDiscReply(const QString &discID, qsizetype *releaseCount)
{
    QByteArray tracks;
    for (int t = 1; t <= 30; ++t) {
        // Each track's recording id ends in t padded to twelve digits. For example, 7 becomes
        // 000000000007.
        tracks += QStringLiteral(R"({"number": "%1", "title": "A track title of some length %1",
            "recording": {"id": "0f3c2a1e-5b7d-4c9e-8a6f-%2", "title": "A recording title %1", "length": 215000,
            "artist-credit": [{"artist": {"name": "Some Guest Artist"}}]}},)")
                      .arg(t)
                      .arg(t, 12, 10, QLatin1Char('0'))
                      .toUtf8();
    }
    // This drops the comma after the last track, so the array is valid JSON.
    tracks.chop(1);
    QByteArray reply = "{\"releases\": [";
    qsizetype n = 0;
    // Releases are appended until the body reaches 20 MiB less 8192 bytes (20963328 bytes). The
    // last release pushes it just past that size.
    while (reply.size() < 20 * 1024 * 1024 - 8192) {
        // Every release lists discID among its media's discs, so each one matches the lookup and n
        // gives the expected result count.
        reply += QStringLiteral(R"({"id": "release-%1", "title": "Release %1", "date": "1999-03-01", "status": "Official",
            "artist-credit": [{"name": "Credited", "artist": {"name": "First Artist"}}],
            "release-group": {"id": "rg-%1"}, "genres": [{"name": "rock", "count": 2}],
            "media": [{"position": 1, "discs": [{"id": "%2"}], "tracks": [)")
                     .arg(n)
                     .arg(discID)
                     .toUtf8();
        reply += tracks;
        reply += "]}]},";
        ++n;
    }
    // This drops the trailing comma of the last release before the array and object are closed.
    reply.chop(1);
    reply += "]}";
    *releaseCount = n;
    return reply;
}

double lastLargeReplyStall = 0;
double lastLargeReplyLoad = 0;
double lastLargeReplyMs = 0;

void BM_LargeReplyGuiThread(benchmark::State &state)
{
    ServerThread server;
    zelto::DiscTOC toc;
    toc.trackOffsets = {150, 20000, 40000};
    toc.trackCount = 3;
    toc.leadOutOffset = 60000;
    // The disc id is computed from the same offsets the lookup receives, so the path registered
    // below matches the path the lookup requests.
    toc.discID = zelto::MusicBrainzDiscLookup::discID(toc.trackOffsets, toc.leadOutOffset);
    qsizetype releases = 0;
    const QByteArray body = largeDiscReply(toc.discID, &releases);
    server.run([&] { server.server().setReply(QStringLiteral("/ws/2/discid/") + toc.discID, Reply::json(body)); });
    const QUrl base = server.url(QStringLiteral("/"));
    // The server's origin (scheme, host and port, with the path removed) goes into
    // ZELTO_MUSICBRAINZ_BASE for every iteration. It is unset after the loop.
    qputenv("ZELTO_MUSICBRAINZ_BASE", base.toString(QUrl::RemovePath).toUtf8());
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        double stall = 0;
        {
            zelto::bench::StallProbe probe;
            const auto found = awaitTask(zelto::MusicBrainzDiscLookup::lookup(toc));
            // A count that differs from the n written by largeDiscReply marks the run as an error,
            // but the iteration still records its timings.
            if (qsizetype(found.size()) != releases)
                state.SkipWithError("not every release came back");
            stall = probe.maxGapMs();
        }
        lastLargeReplyMs = milliseconds(std::chrono::steady_clock::now() - started);
        lastLargeReplyStall = stall;
        double load[3] = {};
        // getloadavg returns the number of samples it filled, or -1. load[0] is the one-minute
        // average, and -1 is recorded when none is available.
        lastLargeReplyLoad = getloadavg(load, 3) > 0 ? load[0] : -1;
        state.SetIterationTime(lastLargeReplyMs / 1000);
    }
    qunsetenv("ZELTO_MUSICBRAINZ_BASE");
    state.counters["large_reply_gui_max_event_ms"] = lastLargeReplyStall;
    state.counters["reply_MiB"] = double(body.size()) / (1024 * 1024);
    state.counters["load1"] = lastLargeReplyLoad;
}

// Each spacing or retry run spends seconds in real waits, so it runs once. The large-reply case
// runs three times, and its figures come from the last run.
BENCHMARK(BM_MusicBrainzSpacing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_MusicBrainzSpacingCoarseTimer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RetryAfterWait)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_LargeReplyGuiThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The printFigures callback reads the globals that the benchmarks last set.
    return zelto::bench::BenchRun()
        .printFigures([] {
            std::printf("mb_min_gap_ms %.1f\nmb_min_gap_coarse_ms %.1f\nretry_after_3_wait_ms %.1f\n", lastGap,
                        lastCoarseGap, lastRetryWait);
            std::printf("large_reply_gui_max_event_ms %.1f (whole lookup %.0f ms, load average %.2f)\n",
                        lastLargeReplyStall, lastLargeReplyMs, lastLargeReplyLoad);
        })
        .run(argc, argv);
}
