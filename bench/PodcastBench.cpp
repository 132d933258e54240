// The podcast engine's figures: parsing a 5,000-item feed, merging a refresh
// into 100,000 stored episodes and saving them, downloading an episode
// against curl from the same loopback server in the same run, and the
// longest GUI-thread stall while 500 feeds are refreshed. Prints
// "name value unit" lines.
#include "library/Library.h"
#include "podcasts/EpisodeDownloader.h"
#include "podcasts/RSSParser.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include "CollectingReporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <string>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

namespace {

constexpr qint64 kDownloadBytes = 256 * 1024 * 1024;

// A feed of `items` items with show notes of a realistic length (about 2 KB).
QByteArray feed(int items, const QString &enclosureBase, int seed = 0)
{
    const QByteArray notes = QByteArray("<p>In this episode we talk about rivers, songs &amp; the night sky. ").repeated(30);
    QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">"
                     "<channel><title>Bench Show</title><description>A show</description>"
                     "<itunes:image href=\"https://img.example/c.png\"/>";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(seed * 100000 + i);
        xml += "<item><title>Episode " + n + ": A long title</title><description><![CDATA[" + notes
            + "]]></description><pubDate>Tue, 10 Jun 2003 04:00:00 +0000</pubDate>"
              "<itunes:duration>1:02:03</itunes:duration><guid>guid-" + n + "</guid><enclosure url=\""
            + enclosureBase.toUtf8() + "/" + n + ".mp3\" type=\"audio/mpeg\" length=\"123\"/></item>";
    }
    return xml + "</channel></rss>";
}

void pointStoresAt(const QTemporaryDir &dir)
{
    Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smartplaylists.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("device_profiles.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
}

void BM_ParseFeed(benchmark::State &state)
{
    const QByteArray document = feed(int(state.range(0)), QStringLiteral("https://cdn.example"));
    const QUuid id = QUuid::createUuid();
    for (auto _ : state) {
        auto parsed = RSSParser::parse(document, QUrl(QStringLiteral("https://f.example/feed")), id);
        if (!parsed || parsed->episodes.size() != state.range(0))
            state.SkipWithError("feed did not parse");
        benchmark::DoNotOptimize(parsed);
    }
}

// One refresh of a podcast into a library of 100,000 episodes: the merge of
// its 200 fetched episodes (ten of them new) and the save of podcasts.json.
void BM_MergeSave(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    const int podcasts = 500;
    const int perPodcast = int(state.range(0)) / podcasts;
    QList<Podcast> podcastList;
    QList<Episode> episodes;
    for (int p = 0; p < podcasts; ++p) {
        const QByteArray document = feed(perPodcast, QStringLiteral("https://cdn.example/%1").arg(p), p);
        auto parsed = RSSParser::parse(document, QUrl(QStringLiteral("https://f.example/%1").arg(p)), QUuid::createUuid());
        podcastList.append(parsed->podcast);
        episodes.append(parsed->episodes);
    }
    Library library(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
    library.setPodcastsAndEpisodes(podcastList, episodes);
    library.flush();
    const Podcast target = podcastList[podcasts / 2];
    int round = 0;
    for (auto _ : state) {
        QByteArray document = feed(perPodcast - 10, QStringLiteral("https://cdn.example/%1").arg(podcasts / 2), podcasts / 2);
        auto parsed = RSSParser::parse(document, target.feedURL, target.id);
        const QByteArray fresh = feed(10, QStringLiteral("https://cdn.example/new"), 1000 + round++);
        parsed->episodes.append(RSSParser::parse(fresh, target.feedURL, target.id)->episodes);
        QElapsedTimer timer;
        timer.start();
        library.mergeEpisodes(parsed->episodes, target.id);
        library.setPodcastsAndEpisodes(library.podcasts(), library.episodes());
        library.flush();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["episodes"] = double(library.episodes().size());
}

struct DownloadFixture
{
    DownloadFixture() : body(kDownloadBytes, 'z') { server.setReply(QStringLiteral("/big.mp3"), Reply::bytes(body, "audio/mpeg")); }
    QByteArray body;
    LoopbackHttpServer server;
    QTemporaryDir dir;
};

DownloadFixture &downloadFixture()
{
    static DownloadFixture fixture;
    return fixture;
}

void BM_Download(benchmark::State &state)
{
    DownloadFixture &f = downloadFixture();
    Episode episode;
    episode.id = QUuid::createUuid();
    episode.title = QStringLiteral("Big");
    episode.remoteURL = f.server.url(QStringLiteral("/big.mp3"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QUrl saved = awaitTask(EpisodeDownloader::shared().download(episode, QUrl::fromLocalFile(f.dir.path()), {}));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (QFile(saved.toLocalFile()).size() != kDownloadBytes)
            state.SkipWithError("short file");
        episode.localURL = saved;
    }
    state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}

// curl writes the same body from the same server to the same folder; the
// server answers from this thread's event loop while curl runs.
void BM_Curl(benchmark::State &state)
{
    DownloadFixture &f = downloadFixture();
    const QString target = f.dir.filePath(QStringLiteral("curl.mp3"));
    for (auto _ : state) {
        QProcess curl;
        QEventLoop loop;
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target,
                                            f.server.url(QStringLiteral("/big.mp3")).toString()});
        loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (curl.exitCode() != 0 || QFile(target).size() != kDownloadBytes)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}

// The longest gap between ticks of a 1 ms timer on the GUI thread while all
// 500 subscribed feeds (200 items each) are refreshed.
void BM_RefreshStall(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    LoopbackHttpServer server;
    const int feeds = int(state.range(0));
    for (int i = 0; i < feeds; ++i)
        server.setReply(QStringLiteral("/feed/%1").arg(i), Reply::bytes(feed(200, QStringLiteral("https://cdn.example/%1").arg(i), i),
                                                                         "application/rss+xml"));
    Library library(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
    for (int i = 0; i < feeds; ++i)
        awaitTask(library.subscribe(server.url(QStringLiteral("/feed/%1").arg(i))));
    library.flush();

    for (auto _ : state) {
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        sinceTick.start();
        ticker.start();
        awaitTask(library.refreshAllPodcasts(), std::chrono::minutes(10));
        ticker.stop();
        state.SetIterationTime(double(longest) / 1e9);
    }
    state.counters["episodes"] = double(library.episodes().size());
}


} // namespace

BENCHMARK(BM_ParseFeed)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeSave)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RefreshStall)->Arg(500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    zelto::bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto figure = [&](const char *prefix) {
        for (const auto &[name, value] : reporter.figures) {
            if (name.starts_with(prefix))
                return value;
        }
        return -1.0;
    };
    const double mb = double(kDownloadBytes) / (1024.0 * 1024.0);
    const double download = mb / (figure("BM_Download") / 1000.0);
    const double curl = mb / (figure("BM_Curl") / 1000.0);
    std::printf("parse_5000_items_ms %.1f ms\n", figure("BM_ParseFeed/5000"));
    std::printf("merge_save_100k_episodes_ms %.1f ms\n", figure("BM_MergeSave/100000"));
    std::printf("download_mb_per_s %.0f MB/s\n", download);
    std::printf("curl_mb_per_s %.0f MB/s\n", curl);
    std::printf("download_vs_curl %.2f x\n", download / curl);
    std::printf("refresh_500_gui_stall_max_ms %.1f ms\n", figure("BM_RefreshStall/500"));
    return 0;
}
