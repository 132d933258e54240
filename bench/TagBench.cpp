/*
 * Times three tag workloads over one shared set of 2,000 tagged files: reading through TagReader,
 * opening and reading the title with TagLib directly, and rewriting the tags with TagWriter. The
 * corpus is built lazily by corpus() and warmed in main's prepare step before any benchmark runs,
 * so all three see the same files with the page cache already filled. Each benchmark reports files
 * per second, and FigureReporter collects those counters by function name so printFigures can
 * print them as single lines and compute the read-to-TagLib ratio.
 */
#include "BenchMain.h"

#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace zelto;

namespace {

// With five formats taken in turn, this gives 400 files of each format.
constexpr int fileCount = 2000;

// Every field except id follows from i. For example, i = 25 gives "Artist 25", "Album 2", year
// 1995 and track 2 (25 % 12 + 1).
Track trackFor(const QString &path, int i)
{
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(path);
    t.title = QStringLiteral("Title %1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i % 50);
    t.albumArtist = t.artist;
    t.album = QStringLiteral("Album %1").arg(i / 12);
    t.genre = QStringLiteral("Rock");
    t.year = 1970 + i % 50;
    t.trackNumber = i % 12 + 1;
    t.discNumber = 1;
    t.bpm = 120;
    t.customTags = {{QStringLiteral("mood"), QStringLiteral("calm")}};
    return t;
}

// 2,000 tagged copies of the tiny fixtures, the five formats in turn.
struct Corpus
{
    QTemporaryDir dir;
    QList<QString> paths;

    Corpus()
    {
        const char *formats[] = {"flac", "mp3", "m4a", "ogg", "wav"};
        for (int i = 0; i < fileCount; ++i) {
            const QString ext = QString::fromLatin1(formats[i % 5]);
            // The index is zero-padded to four digits and the extension follows the format order,
            // so i = 7 becomes "0007.m4a" (7 % 5 = 2).
            const QString path = dir.filePath(QStringLiteral("%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(ext));
            QFile::copy(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.") + ext, path);
            // Makes the copy writable by its owner, whatever permissions it took from the source,
            // so the tag write on the next line can save.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
            TagWriter::write(trackFor(path, i));
            paths.append(path);
        }
    }
};

// A function-local static is built on the first call only, so the prepare step and all three
// benchmarks share one corpus. Its temporary folder goes away when the static is destroyed at
// exit.
Corpus &corpus()
{
    static Corpus c;
    return c;
}

void read(benchmark::State &state)
{
    const auto &paths = corpus().paths;
    for (auto _ : state) {
        for (const QString &path : paths) {
            auto metadata = TagReader::read(QUrl::fromLocalFile(path));
            benchmark::DoNotOptimize(metadata);
        }
    }
    // kIsIterationInvariantRate multiplies 2,000 by the iteration count and divides by elapsed
    // time, which yields files per second.
    state.counters["files_per_s"] = benchmark::Counter(double(paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// TagLib's own open-and-read loop over the same files, for comparison.
void taglib_fileref(benchmark::State &state)
{
    const auto &paths = corpus().paths;
    for (auto _ : state) {
        for (const QString &path : paths) {
            // TagLib takes a local 8-bit file name, so the path is converted with the platform's
            // file-name encoding first.
            const QByteArray name = QFile::encodeName(path);
            TagLib::FileRef file(name.constData());
            // A file TagLib cannot open, or one without a tag, is skipped rather than
            // dereferenced.
            if (!file.isNull() && file.tag()) {
                auto title = file.tag()->title();
                benchmark::DoNotOptimize(title);
            }
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(double(paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void write(benchmark::State &state)
{
    const auto &paths = corpus().paths;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < paths.size(); ++i) {
            Track track = trackFor(paths[i], i);
            // Appending the round number makes each pass store a new title. For example, round 3
            // turns "Title 7" into "Title 73".
            track.title += QString::number(round);
            TagWriter::write(track);
        }
    }
    state.counters["files_per_s"] = benchmark::Counter(double(paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Writes wait for the disk (each one is flushed before its rename), so rates are per wall-clock second.
BENCHMARK(read)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(taglib_fileref)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(write)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Prints each figure as a "name value unit" line after the usual table.
class FigureReporter : public benchmark::ConsoleReporter
{
public:
    // No colour codes: they would run into the first figure line.
    FigureReporter() : ConsoleReporter(OO_Tabular) {}

    // Keeps the files_per_s value of each run under its function name. A later run with the same
    // name overwrites the earlier one, and runs without the counter are ignored.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find("files_per_s");
            if (it != run.counters.end())
                m_figures[run.run_name.function_name] = it->second.value;
        }
    }

    void printFigures() const
    {
        // std::map iterates in name order, so the lines come out as read, taglib_fileref, write.
        for (const auto &[name, value] : m_figures)
            std::printf("%s_files_per_s %.0f files/s\n", name.c_str(), value);
        const auto read = m_figures.find("read");
        const auto peer = m_figures.find("taglib_fileref");
        // The ratio is printed only when both figures exist and the divisor is positive. For
        // example, 40,000 over 20,000 prints "2.00 x".
        if (read != m_figures.end() && peer != m_figures.end() && peer->second > 0)
            std::printf("read_vs_taglib_fileref_ratio %.2f x\n", read->second / peer->second);
    }

private:
    std::map<std::string, double> m_figures;
};

} // namespace

int main(int argc, char **argv)
{
    // The reporter lives on main's stack and is captured by reference, so it has to outlive run().
    FigureReporter reporter;
    return zelto::bench::BenchRun()
        .prepare([] {
            (void)corpus();  // build the files, then read them once so the page cache is warm
            for (const QString &path : corpus().paths)
                (void)TagReader::read(QUrl::fromLocalFile(path));
        })
        .reporter(&reporter)
        .printFigures([&reporter] { reporter.printFigures(); })
        .run(argc, argv);
}
