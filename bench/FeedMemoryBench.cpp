// The memory a large feed costs: a feed of about 120 MiB (under the 128 MiB
// cap) is fetched from a server in another process and parsed, and the
// process's peak resident size over that, above what it held before, is
// printed against the body's size. Prints "name value unit" lines.
//   feed_body_mib            the document's size
//   feed_peak_extra_mib      peak resident size during fetch and parse, above the start
//   feed_peak_over_body      the two divided (goal: about 3 or less)
#include "BenchMain.h"

#include "podcasts/RSSParser.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using zelto::test::awaitTask;

namespace {

// kB of a line of /proc/self/status ("VmRSS:", "VmHWM:").
double statusKB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// Starts the peak over from the current resident size.
bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

qint64 writeFeed(const QString &path, qint64 targetBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Big Show</title>"
               "<description>A feed with years of show notes</description>");
    // Show notes of a few KB each, as long-running shows write them.
    QByteArray notes;
    while (notes.size() < 3000)
        notes += "In this episode we talk about the long history of things &amp; people, with links and more. ";
    qint64 n = 0;
    while (file.size() < targetBytes - 4096) {
        file.write("<item><title>Episode " + QByteArray::number(n) + "</title><description>" + notes
                   + "</description><pubDate>Tue, 10 Jun 2003 04:00:00 +0000</pubDate>"
                     "<itunes:duration>1:02:03</itunes:duration><guid>guid-"
                   + QByteArray::number(n) + "</guid><enclosure url=\"media/episode-" + QByteArray::number(n)
                   + ".mp3\" type=\"audio/mpeg\" length=\"1\"/></item>");
        ++n;
    }
    file.write("</channel></rss>");
    return file.size();
}

double bodyMiB = 0;
double peakExtraMiB = 0;
double loadAverage = 0;
qsizetype episodeCount = 0;

void BM_LargeFeedPeakMemory(benchmark::State &state)
{
    QTemporaryDir dir;
    const qint64 size = writeFeed(dir.filePath(QStringLiteral("feed.xml")), 120LL * 1024 * 1024);
    bodyMiB = double(size) / (1024 * 1024);

    QTcpServer probe;  // a free port for the server
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                                             QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                             QStringLiteral("--directory"), dir.path()});
    if (!server.waitForStarted()) {
        state.SkipWithError("python3 -m http.server did not start");
        return;
    }
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            break;
        QThread::msleep(50);
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(port));
    for (auto _ : state) {
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak (/proc/self/clear_refs)");
            break;
        }
        const double before = statusKB("VmRSS:");
        const auto started = std::chrono::steady_clock::now();
        {
            const auto feed = awaitTask(zelto::RSSParser::fetch(url, QUuid::createUuid()));
            episodeCount = feed.episodes.size();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        peakExtraMiB = (statusKB("VmHWM:") - before) / 1024;
        double load[3] = {};
        loadAverage = getloadavg(load, 3) > 0 ? load[0] : -1;
    }
    server.kill();
    server.waitForFinished();
    state.counters["feed_body_mib"] = bodyMiB;
    state.counters["feed_peak_extra_mib"] = peakExtraMiB;
}

BENCHMARK(BM_LargeFeedPeakMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return zelto::bench::BenchRun()
        .printFigures([] {
            std::printf("feed_body_mib %.1f MiB (%lld episodes)\n", bodyMiB, (long long)episodeCount);
            std::printf("feed_peak_extra_mib %.1f MiB\n", peakExtraMiB);
            std::printf("feed_peak_over_body %.2f x (load average %.2f)\n", bodyMiB > 0 ? peakExtraMiB / bodyMiB : 0.0,
                        loadAverage);
        })
        .run(argc, argv);
}
