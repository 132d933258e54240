// The podcast engine's figures: parsing a 5,000-item feed, merging a refresh
// into 100,000 stored episodes and saving them, downloading an episode
// against curl (and curl followed by the same syncs) from the same loopback
// server in the same run, the longest GUI-thread stall while 500 feeds are
// refreshed, and the GUI thread's longest stall and the memory taken while a
// feed of 250,000 tiny items is subscribed. Prints "name value unit" lines.
#include "library/Library.h"
#include "podcasts/EpisodeDownloader.h"
#include "podcasts/RSSParser.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"

#include "CollectingReporter.h"
#include "PeakMemory.h"
#include "StallProbe.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Milliseconds the calling thread has spent runnable, waiting for a CPU.
double runQueueWaitMs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() / 1e6 : 0;
}

// Times every outermost event the GUI thread delivers, in wall time and in
// the thread's own CPU time: on a loaded machine a long gap between timer
// ticks may be time the thread was not running at all.
class SlicedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    struct Slice
    {
        double wallMs = 0;
        double cpuMs = 0;
        std::string what;
    };

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!recording || depth > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer wall;
        wall.start();
        const double cpu = threadCpuMs();
        const int type = event->type();
        const char *className = receiver->metaObject()->className();
        const bool result = QCoreApplication::notify(receiver, event);
        --depth;
        const Slice slice{double(wall.nsecsElapsed()) / 1e6, threadCpuMs() - cpu,
                          std::string(className) + " event " + std::to_string(type)};
        maxCpuMs = std::max(maxCpuMs, slice.cpuMs);
        if (slice.cpuMs > 4 || slice.wallMs > 16)
            slices.push_back(slice);
        return result;
    }

    bool recording = false;
    int depth = 0;
    double maxCpuMs = 0;
    std::vector<Slice> slices;  // the long ones
};

constexpr qint64 kDownloadBytes = 400 * 1024 * 1024;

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
        episodes.append(parsed->episodes.toList());
    }
    Library library(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
    library.setPodcastsAndEpisodes(podcastList, episodes);
    library.flush();
    const Podcast target = podcastList[podcasts / 2];
    int round = 0;
    for (auto _ : state) {
        QByteArray document = feed(perPodcast - 10, QStringLiteral("https://cdn.example/%1").arg(podcasts / 2), podcasts / 2);
        QList<Episode> fetched = RSSParser::parse(document, target.feedURL, target.id)->episodes.toList();
        const QByteArray fresh = feed(10, QStringLiteral("https://cdn.example/new"), 1000 + round++);
        fetched.append(RSSParser::parse(fresh, target.feedURL, target.id)->episodes.toList());
        QElapsedTimer timer;
        timer.start();
        library.mergeEpisodes(fetched, target.id);
        library.setPodcastsAndEpisodes(library.podcasts(), library.episodes());
        library.flush();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["episodes"] = double(library.episodes().size());
}

// A loopback server answering from a thread of its own, as a remote one
// would: what the GUI thread does is then the library's work alone.
class ServerOnThread
{
public:
    ServerOnThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([this](LoopbackHttpServer *&server) { server = new LoopbackHttpServer; });
    }
    ~ServerOnThread()
    {
        run([this](LoopbackHttpServer *&server) {
            delete server;
            m_context.moveToThread(QCoreApplication::instance()->thread());
        });
        m_thread.quit();
        m_thread.wait();
    }

    void setReply(const QString &path, Reply reply)
    {
        run([&](LoopbackHttpServer *&server) { server->setReply(path, std::move(reply)); });
    }
    [[nodiscard]] QUrl url(const QString &path) const { return m_server->url(path); }

private:
    template<typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(&m_context, [&] { f(m_server); }, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    LoopbackHttpServer *m_server = nullptr;
};

struct DownloadFixture
{
    DownloadFixture() { server.setReply(QStringLiteral("/big.mp3"), Reply::bytes(QByteArray(kDownloadBytes, 'z'), "audio/mpeg")); }
    // Both clients get the server to themselves, as from a remote host: it
    // answers from a thread of its own, not from the thread that awaits them.
    ServerOnThread server;
    QTemporaryDir dir;
};

// Seconds for one download of the episode into a folder where its file does
// not exist yet (a new episode: no old file is freed on the way).
double timeDownload(DownloadFixture &f)
{
    Episode episode;
    episode.id = QUuid::createUuid();
    episode.title = QStringLiteral("Big");
    episode.remoteURL = f.server.url(QStringLiteral("/big.mp3"));
    QFile::remove(f.dir.filePath(QStringLiteral("Big.mp3")));
    QElapsedTimer timer;
    timer.start();
    const QUrl saved = awaitTask(EpisodeDownloader::shared().download(episode, QUrl::fromLocalFile(f.dir.path()), {}));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return QFile(saved.toLocalFile()).size() == kDownloadBytes ? seconds : -1;
}

// curl writes the same body from the same server to a new file in the same
// folder. With `synced`, the file and its folder are then synced as the
// download does before it reports success.
double timeCurl(DownloadFixture &f, bool synced)
{
    const QString target = f.dir.filePath(QStringLiteral("curl.mp3"));
    QFile::remove(target);
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target,
                                        f.server.url(QStringLiteral("/big.mp3")).toString()});
    loop.exec();
    if (synced) {
        for (const QString &path : {target, f.dir.path()}) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0)
                return -1;
            ::close(fd);
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return curl.exitCode() == 0 && QFile(target).size() == kDownloadBytes ? seconds : -1;
}

struct DownloadFigures
{
    double download = 0;
    double curl = 0;
    double curlSynced = 0;
};
DownloadFigures downloadFigures;

// The download, curl, and curl with a sync take turns, each round in the
// other order, so a change in the machine's load falls on all three alike.
// Each figure is MB/s over all rounds. The first two transfers of a run
// take two to four times as long as later ones, whichever client makes
// them: two untimed rounds come first.
void BM_DownloadVsCurl(benchmark::State &state)
{
    DownloadFixture f;
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        if (timeDownload(f) < 0 || timeCurl(f, false) < 0) {
            state.SkipWithError("a transfer failed");
            return;
        }
    }
    double download = 0;
    double curl = 0;
    double curlSynced = 0;
    bool downloadFirst = true;
    for (auto _ : state) {
        double d = 0;
        double c = 0;
        double s = 0;
        if (downloadFirst) {
            d = timeDownload(f);
            c = timeCurl(f, false);
            s = timeCurl(f, true);
        } else {
            s = timeCurl(f, true);
            c = timeCurl(f, false);
            d = timeDownload(f);
        }
        downloadFirst = !downloadFirst;
        if (d < 0 || c < 0 || s < 0) {
            state.SkipWithError("a transfer failed");
            break;
        }
        download += d;
        curl += c;
        curlSynced += s;
        state.SetIterationTime(d);
    }
    const double mb = double(state.iterations() * kDownloadBytes) / (1024.0 * 1024.0);
    downloadFigures = {mb / download, mb / curl, mb / curlSynced};
    state.counters["download_MBps"] = downloadFigures.download;
    state.counters["curl_MBps"] = downloadFigures.curl;
    state.counters["curl_synced_MBps"] = downloadFigures.curlSynced;
}

struct StallFigures
{
    double cpu = 0;       // the GUI thread's CPU time within the longest gap
    double runQueue = 0;  // its time waiting for a CPU within that gap
    double sliceCpu = 0;  // the most CPU time one event took
};
StallFigures stallFigures;

// The longest gap between ticks of a 1 ms timer on the GUI thread while all
// 500 subscribed feeds (200 items each) are refreshed.
void BM_RefreshStall(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    ServerOnThread server;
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
        double cpuAtTick = threadCpuMs();
        double waitAtTick = runQueueWaitMs();
        // Within the longest gap: the GUI thread's own CPU time, and its
        // time spent runnable but waiting for a CPU (a loaded machine).
        double longestCpu = 0;
        double longestWait = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double cpu = threadCpuMs();
            const double wait = runQueueWaitMs();
            if (sinceTick.nsecsElapsed() > longest) {
                longest = sinceTick.nsecsElapsed();
                longestCpu = cpu - cpuAtTick;
                longestWait = wait - waitAtTick;
            }
            cpuAtTick = cpu;
            waitAtTick = wait;
            sinceTick.restart();
        });
        auto *app = static_cast<SlicedApplication *>(QCoreApplication::instance());
        app->slices.clear();
        app->maxCpuMs = 0;
        app->recording = true;
        if (qEnvironmentVariableIsSet("ZELTO_BENCH_SLICES"))
            std::fprintf(stderr, "refresh starts\n");
        sinceTick.start();
        ticker.start();
        awaitTask(library.refreshAllPodcasts(), std::chrono::minutes(10));
        ticker.stop();
        app->recording = false;
        auto &slices = app->slices;
        std::sort(slices.begin(), slices.end(), [](const auto &a, const auto &b) { return a.cpuMs > b.cpuMs; });
        stallFigures = {longestCpu, longestWait, app->maxCpuMs};
        state.counters["stall_cpu_ms"] = stallFigures.cpu;
        state.counters["stall_runqueue_ms"] = stallFigures.runQueue;
        state.counters["slice_cpu_max_ms"] = stallFigures.sliceCpu;
        if (qEnvironmentVariableIsSet("ZELTO_BENCH_SLICES")) {
            for (size_t i = 0; i < slices.size() && i < 25; ++i)
                std::fprintf(stderr, "slice wall %.1f ms cpu %.1f ms %s\n", slices[i].wallMs, slices[i].cpuMs,
                             slices[i].what.c_str());
        }
        state.SetIterationTime(double(longest) / 1e9);
    }
    state.counters["episodes"] = double(library.episodes().size());
}


struct GuiTimeFigures
{
    double cpu = 0;       // the GUI thread's CPU time over the whole operation
    double sliceCpu = 0;  // the most CPU time one of its events took
};
std::map<std::string, GuiTimeFigures> guiTimeFigures;

// Runs the operation with its feed served from another thread and records
// what it cost the GUI thread: all its CPU time while the operation ran,
// and its longest event.
template<typename Prepare, typename Start>
void timeOnGuiThread(benchmark::State &state, const std::string &name, Prepare prepare, Start start)
{
    auto *app = static_cast<SlicedApplication *>(QCoreApplication::instance());
    double cpu = 0;
    double slice = 0;
    for (auto _ : state) {
        prepare();
        app->slices.clear();
        app->maxCpuMs = 0;
        app->recording = true;
        const double before = threadCpuMs();
        awaitTask(start(), std::chrono::minutes(5));
        const double spent = threadCpuMs() - before;
        app->recording = false;
        if (qEnvironmentVariableIsSet("ZELTO_BENCH_SLICES")) {
            for (const auto &slice : app->slices)
                std::fprintf(stderr, "%s: slice wall %.1f ms cpu %.1f ms %s\n", name.c_str(), slice.wallMs, slice.cpuMs,
                             slice.what.c_str());
        }
        cpu += spent;
        slice = std::max(slice, app->maxCpuMs);
        state.SetIterationTime(spent / 1e3);
    }
    guiTimeFigures[name] = {cpu / double(state.iterations()), slice};
    state.counters["gui_cpu_ms"] = guiTimeFigures[name].cpu;
    state.counters["gui_event_cpu_max_ms"] = slice;
}

// Subscribing to a feed of `items` items in an empty library.
void BM_SubscribeGuiTime(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    ServerOnThread server;
    const int items = int(state.range(0));
    server.setReply(QStringLiteral("/feed"),
                    Reply::bytes(feed(items, QStringLiteral("https://cdn.example/s")), "application/rss+xml"));
    std::unique_ptr<Library> library;
    const auto prepare = [&] {
        library.reset();
        QFile::remove(Library::podcastsURL().toLocalFile());
        library = std::make_unique<Library>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
    };
    timeOnGuiThread(state, "subscribe", prepare, [&]() -> QCoro::Task<> {
        co_await library->subscribe(server.url(QStringLiteral("/feed")));
        if (library->episodes().size() != items)
            qFatal("subscribe stored %d episodes", int(library->episodes().size()));
    });
}

using zelto::bench::resetPeak;
using zelto::bench::statusKB;

struct HugeFigures
{
    double bodyMiB = 0;
    double stallMs = 0;      // the longest gap between 1 ms ticks on the GUI thread
    double stallCpuMs = 0;   // the GUI thread's own CPU time within it
    double eventCpuMs = 0;   // the most CPU time one GUI event took
    double guiCpuMs = 0;     // all the GUI thread's CPU time for the subscription
    double peakExtraMiB = 0; // peak resident size above the start
    double heldMiB = 0;      // resident size above the start once it has landed
};
HugeFigures hugeFigures;

// Subscribing to a feed of `items` tiny items (about 70 bytes each) in an
// empty library: what the GUI thread goes through, and the memory the whole
// subscription takes (fetch, parse, landing and the store's save). The feed
// comes from a server in another process, so sending it costs nothing here.
void BM_SubscribeHugeFeed(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    const int items = int(state.range(0));
    QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Huge</title>";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<item><title>E" + n + "</title><enclosure url=\"http://c.example/" + n + ".mp3\"/></item>";
    }
    xml += "</channel></rss>";
    const double bodyMiB = double(xml.size()) / (1024.0 * 1024.0);
    {
        QFile file(dir.filePath(QStringLiteral("huge.xml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size()) {
            state.SkipWithError("cannot write the feed");
            return;
        }
    }
    xml = {};
    const zelto::bench::FolderServer server(dir.path());
    if (!server.started()) {
        state.SkipWithError("python3 -m http.server did not start");
        return;
    }
    auto *app = static_cast<SlicedApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        QFile::remove(Library::podcastsURL().toLocalFile());
        auto library = std::make_unique<Library>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
        // What earlier benchmarks freed goes back to the system, or this one
        // would reuse it unseen.
        malloc_trim(0);
        resetPeak();
        const double startKB = statusKB("VmRSS:");
        app->slices.clear();
        app->maxCpuMs = 0;
        app->recording = true;
        const double before = threadCpuMs();
        double stall = 0;
        double stallCpu = 0;
        {
            zelto::bench::StallProbe probe;
            awaitTask(library->subscribe(server.url(QStringLiteral("huge.xml"))), std::chrono::minutes(10));
            stall = probe.maxGapMs();
            stallCpu = probe.maxGapCpuMs();
        }
        const double spent = threadCpuMs() - before;
        app->recording = false;
        if (library->episodes().size() != items)
            qFatal("subscribe stored %d episodes", int(library->episodes().size()));
        library->flush();
        const double peakKB = statusKB("VmHWM:");
        const double heldKB = statusKB("VmRSS:");
        hugeFigures = {bodyMiB, stall, stallCpu, app->maxCpuMs, spent, (peakKB - startKB) / 1024.0,
                       (heldKB - startKB) / 1024.0};
        if (qEnvironmentVariableIsSet("ZELTO_BENCH_SLICES")) {
            for (const auto &slice : app->slices)
                std::fprintf(stderr, "huge: slice wall %.1f ms cpu %.1f ms %s\n", slice.wallMs, slice.cpuMs,
                             slice.what.c_str());
        }
        state.SetIterationTime(stall / 1e3);
        state.counters["gui_stall_ms"] = stall;
        state.counters["gui_event_cpu_max_ms"] = app->maxCpuMs;
        state.counters["peak_extra_MiB"] = hugeFigures.peakExtraMiB;
        state.counters["body_MiB"] = bodyMiB;
    }
}

double firstCallMs = 0;

// The first podcast operation after a library of 100,000 episodes loads:
// listing one podcast's episodes, as the episode list does when opened.
void BM_FirstPodcastCall(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    QList<Podcast> podcasts;
    QList<Episode> episodes;
    for (int p = 0; p < 100; ++p) {
        auto parsed = RSSParser::parse(feed(1000, QStringLiteral("https://cdn.example/%1").arg(p), p),
                                       QUrl(QStringLiteral("https://f.example/%1").arg(p)), QUuid::createUuid());
        podcasts.append(parsed->podcast);
        episodes.append(parsed->episodes.toList());
    }
    {
        Library writer(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
        writer.setPodcastsAndEpisodes(podcasts, episodes);
    }
    double total = 0;
    for (auto _ : state) {
        Library library(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
        const double before = threadCpuMs();
        const qsizetype listed = library.episodes(podcasts[50]).size();
        const double spent = threadCpuMs() - before;
        if (listed != 1000)
            state.SkipWithError("wrong episodes listed");
        total += spent;
        state.SetIterationTime(spent / 1e3);
    }
    firstCallMs = total / double(state.iterations());
}

// Refreshing a podcast of `items` items with ten new ones at the top, in a
// library of 100,000 episodes.
void BM_RefreshGuiTime(benchmark::State &state)
{
    QTemporaryDir dir;
    pointStoresAt(dir);
    ServerOnThread server;
    const int items = int(state.range(0));
    const QByteArray first = feed(items, QStringLiteral("https://cdn.example/r"));
    QList<Podcast> podcasts;
    QList<Episode> episodes;
    for (int p = 0; p < (100000 - items) / 1000; ++p) {
        auto parsed = RSSParser::parse(feed(1000, QStringLiteral("https://cdn.example/%1").arg(p), p + 1),
                                       QUrl(QStringLiteral("https://f.example/%1").arg(p)), QUuid::createUuid());
        podcasts.append(parsed->podcast);
        episodes.append(parsed->episodes.toList());
    }
    auto target = RSSParser::parse(first, server.url(QStringLiteral("/feed")), QUuid::createUuid());
    podcasts.append(target->podcast);
    episodes.append(target->episodes.toList());
    Library library(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
    library.setPodcastsAndEpisodes(podcasts, episodes);
    library.flush();
    (void)library.episodes(target->podcast);  // the podcasts' index is built before timing
    int round = 0;
    const auto prepare = [&] {
        ++round;
        QByteArray fresh = feed(10, QStringLiteral("https://cdn.example/new%1").arg(round), 1000 + round);
        fresh.chop(qsizetype(strlen("</channel></rss>")));
        server.setReply(QStringLiteral("/feed"),
                        Reply::bytes(fresh + first.mid(first.indexOf("<item>")), "application/rss+xml"));
    };
    timeOnGuiThread(state, "refresh", prepare, [&]() -> QCoro::Task<> {
        co_await library.refreshPodcast(target->podcast);
    });
    state.counters["episodes"] = double(library.episodes().size());
}

} // namespace

BENCHMARK(BM_ParseFeed)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeSave)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DownloadVsCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_SubscribeGuiTime)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RefreshGuiTime)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FirstPodcastCall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RefreshStall)->Arg(500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SubscribeHugeFeed)->Arg(250000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char **argv)
{
    SlicedApplication app(argc, argv);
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
    std::printf("parse_5000_items_ms %.1f ms\n", figure("BM_ParseFeed/5000"));
    std::printf("merge_save_100k_episodes_ms %.1f ms\n", figure("BM_MergeSave/100000"));
    const DownloadFigures &d = downloadFigures;
    std::printf("download_mb_per_s %.0f MB/s\n", d.download);
    std::printf("curl_mb_per_s %.0f MB/s\n", d.curl);
    std::printf("download_vs_curl %.2f x\n", d.curl > 0 ? d.download / d.curl : 0.0);
    std::printf("curl_synced_mb_per_s %.0f MB/s\n", d.curlSynced);
    std::printf("download_vs_curl_synced %.2f x\n", d.curlSynced > 0 ? d.download / d.curlSynced : 0.0);
    for (const auto &[name, items] : {std::pair{"subscribe", 5000}, std::pair{"refresh", 10000}}) {
        const GuiTimeFigures &g = guiTimeFigures[name];
        std::printf("%s_%d_items_gui_cpu_ms %.1f ms\n", name, items, g.cpu);
        std::printf("%s_%d_items_gui_event_cpu_max_ms %.1f ms\n", name, items, g.sliceCpu);
    }
    std::printf("first_podcast_call_100k_episodes_gui_cpu_ms %.1f ms\n", firstCallMs);
    std::printf("refresh_500_gui_stall_max_ms %.1f ms\n", figure("BM_RefreshStall/500"));
    std::printf("refresh_500_gui_stall_cpu_ms %.1f ms (of which the GUI thread ran)\n", stallFigures.cpu);
    std::printf("refresh_500_gui_stall_runqueue_ms %.1f ms (of which it waited for a CPU)\n", stallFigures.runQueue);
    std::printf("refresh_500_gui_event_cpu_max_ms %.1f ms\n", stallFigures.sliceCpu);
    const HugeFigures &h = hugeFigures;
    std::printf("subscribe_250k_body_mib %.1f MiB\n", h.bodyMiB);
    std::printf("subscribe_250k_gui_stall_max_ms %.1f ms (%.1f ms of it the GUI thread's own CPU)\n", h.stallMs, h.stallCpuMs);
    std::printf("subscribe_250k_gui_event_cpu_max_ms %.1f ms\n", h.eventCpuMs);
    std::printf("subscribe_250k_gui_cpu_ms %.1f ms\n", h.guiCpuMs);
    std::printf("subscribe_250k_peak_extra_mib %.1f MiB (%.1f x the body)\n", h.peakExtraMiB,
                h.bodyMiB > 0 ? h.peakExtraMiB / h.bodyMiB : 0.0);
    std::printf("subscribe_250k_held_extra_mib %.1f MiB\n", h.heldMiB);
    return 0;
}
