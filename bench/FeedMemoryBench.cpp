// The memory a large feed costs: feeds of about 120 MiB (under the 128 MiB
// cap), in several shapes, and feeds of tiny items at smaller sizes, are
// fetched from a server in another process and parsed, and the process's
// peak resident size over that, above what it held before, is printed
// against the body's size. Prints "name value unit" lines, per shape:
//   feed_body_mib            the document's size
//   feed_peak_extra_mib      peak resident size during fetch and parse, above the start
//   feed_peak_over_body      the two divided (goal: 3 or less for every shape)
// Each shape runs in a process of its own (the program starts itself once
// per shape with --shape=N). The shapes: "show_notes", items with 3 KB of notes, as long-running shows
// write them; "long_notes", 105,000 items with 1.2 KB notes; "short_items",
// many items with a line of notes each; "one_description", a single item
// whose notes are the whole feed; "tiny_items", items of 60 bytes (an
// enclosure and nothing else); "small_items", items of 199 bytes (title,
// guid, enclosure, no notes); "tiny_items_5mb" and "tiny_items_15mb", 60-byte
// items in bodies of 5 and 15 MB; "small_items_10mb", 199-byte items in
// 10 MB; "items_250001", one 60-byte item more than a podcast keeps.
#include "BenchMain.h"
#include "PeakMemory.h"

#include "podcasts/RSSParser.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using zelto::test::awaitTask;

namespace {

using zelto::bench::resetPeak;
using zelto::bench::statusKB;

struct Shape
{
    enum class Kind { notes, oneDescription, bareItems };
    const char *name;
    Kind kind;
    int bytes;  // of each item's notes; of each bare item
    qint64 bodyBytes = 120LL * 1024 * 1024;
    qint64 items = 0;  // bare items: exactly this many, whatever the size
};

constexpr Shape kShapes[] = {{"show_notes", Shape::Kind::notes, 3000},
                             {"long_notes", Shape::Kind::notes, 900},
                             {"short_items", Shape::Kind::notes, 40},
                             {"one_description", Shape::Kind::oneDescription, 0},
                             {"tiny_items", Shape::Kind::bareItems, 60},
                             {"small_items", Shape::Kind::bareItems, 199},
                             {"tiny_items_5mb", Shape::Kind::bareItems, 60, 5LL * 1000 * 1000},
                             {"tiny_items_15mb", Shape::Kind::bareItems, 60, 15LL * 1000 * 1000},
                             {"small_items_10mb", Shape::Kind::bareItems, 199, 10LL * 1000 * 1000},
                             {"items_250001", Shape::Kind::bareItems, 60, 0, 250001}};

// Items of exactly `size` bytes: an enclosure, and above 100 bytes a title
// and a guid, padded with blanks between elements.
QByteArray bareItem(qint64 n, int size)
{
    const QByteArray number = QByteArray::number(n);
    QByteArray item = "<item>";
    if (size > 100)
        item += "<title>Episode " + number + "</title><guid>g" + number + "</guid>";
    item += "<enclosure url=\"http://a.example/" + number + ".mp3\"/>";
    const qsizetype pad = size - item.size() - qsizetype(std::strlen("</item>"));
    if (pad > 0)
        item += QByteArray(pad, ' ');
    return item + "</item>";
}

qint64 writeFeed(const QString &path, qint64 targetBytes, const Shape &shape)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
               "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Big Show</title>"
               "<description>A feed with years of show notes</description>");
    const QByteArray sentence = "In this episode we talk about the long history of things &amp; people, with links and more. ";
    if (shape.kind == Shape::Kind::bareItems) {
        for (qint64 n = 0; shape.items ? n < shape.items : file.size() < targetBytes - 4096; ++n)
            file.write(bareItem(n, shape.bytes));
        file.write("</channel></rss>");
        return file.size();
    }
    if (shape.kind == Shape::Kind::oneDescription) {
        file.write("<item><title>The only one</title><description>");
        const QByteArray block = sentence.repeated(1024);
        while (file.size() < targetBytes - 4096 - block.size())
            file.write(block);
        file.write("</description><enclosure url=\"http://a.example/1.mp3\"/></item></channel></rss>");
        return file.size();
    }
    const int notesBytes = shape.bytes;
    // Whole sentences, so no entity is cut; a short note below one sentence.
    const QByteArray notes = notesBytes < sentence.size()
        ? QByteArray("A short note about this episode.")
        : sentence.repeated(int((notesBytes + sentence.size() - 1) / sentence.size()));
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

struct Figures
{
    double bodyMiB = 0;
    double peakExtraMiB = 0;
    double loadAverage = 0;
    qsizetype episodeCount = 0;
};
Figures figures[std::size(kShapes)];

void BM_LargeFeedPeakMemory(benchmark::State &state)
{
    const Shape &shape = kShapes[state.range(0)];
    Figures &out = figures[state.range(0)];
    state.SetLabel(shape.name);
    QTemporaryDir dir;
    const qint64 size = writeFeed(dir.filePath(QStringLiteral("feed.xml")), shape.bodyBytes, shape);
    out.bodyMiB = double(size) / (1024 * 1024);

    const zelto::bench::FolderServer server(dir.path());
    if (!server.started()) {
        state.SkipWithError("python3 -m http.server did not start");
        return;
    }
    const QUrl url = server.url(QStringLiteral("feed.xml"));
    for (auto _ : state) {
        // What an earlier shape freed goes back to the system, or this one
        // would reuse it unseen.
        malloc_trim(0);
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak (/proc/self/clear_refs)");
            break;
        }
        const double before = statusKB("VmRSS:");
        const auto started = std::chrono::steady_clock::now();
        {
            const auto feed = awaitTask(zelto::RSSParser::fetch(url, QUuid::createUuid()), std::chrono::minutes(5));
            out.episodeCount = feed.episodes.size();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        out.peakExtraMiB = (statusKB("VmHWM:") - before) / 1024;
        double load[3] = {};
        out.loadAverage = getloadavg(load, 3) > 0 ? load[0] : -1;
    }
    state.counters["feed_body_mib"] = out.bodyMiB;
    state.counters["feed_peak_extra_mib"] = out.peakExtraMiB;
}

BENCHMARK(BM_LargeFeedPeakMemory)
    ->DenseRange(0, int(std::size(kShapes)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

// Runs each shape in a process of its own: what an earlier shape freed stays
// with the allocator's arenas, and a later shape reusing it would show far
// too little. Extra arguments go to every run.
int runEachShapeAlone(int argc, char **argv)
{
    int failed = 0;
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        const std::string shape = "--shape=" + std::to_string(i);
        const std::string filter = "--benchmark_filter=BM_LargeFeedPeakMemory/" + std::to_string(i) + "/";
        std::vector<char *> args{argv[0], const_cast<char *>(shape.c_str()), const_cast<char *>(filter.c_str())};
        for (int a = 1; a < argc; ++a)
            args.push_back(argv[a]);
        args.push_back(nullptr);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            execv("/proc/self/exe", args.data());
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = 1;
    }
    return failed;
}

int main(int argc, char **argv)
{
    bool oneShape = false;
    for (int a = 1; a < argc; ++a)
        oneShape = oneShape || std::strncmp(argv[a], "--shape=", 8) == 0;
    if (!oneShape)
        return runEachShapeAlone(argc, argv);
    return zelto::bench::BenchRun()
        .printFigures([] {
            for (size_t i = 0; i < std::size(kShapes); ++i) {
                const Figures &f = figures[i];
                if (f.bodyMiB <= 0)
                    continue;  // not this run's shape
                const char *name = kShapes[i].name;
                std::printf("%s feed_body_mib %.1f MiB (%lld episodes)\n", name, f.bodyMiB, (long long)f.episodeCount);
                std::printf("%s feed_peak_extra_mib %.1f MiB\n", name, f.peakExtraMiB);
                std::printf("%s feed_peak_over_body %.2f x (load average %.2f)\n", name,
                            f.bodyMiB > 0 ? f.peakExtraMiB / f.bodyMiB : 0.0, f.loadAverage);
            }
        })
        .run(argc, argv);
}
