/*
 * Times three playlist paths with Google Benchmark over one shared 100,000-track library: matching
 * a smart playlist's artist, genre and decade rules, exporting a 10,000-entry playlist to an M3U8
 * file, and one keystroke in the smart-playlist editor's artist search. Collector passes each run
 * to the console and keeps its mean milliseconds per iteration, and main prints one name_ms line
 * per benchmark from those figures.
 */
#include "BenchMain.h"

#include "library/Library.h"
#include "playlists/PlaylistExporter.h"
#include "playlists/SmartPlaylistEditorController.h"
#include "playlists/SmartRuleEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace zelto;

namespace {

// A 100,000-track library with a tenth of its names outside ASCII, so the
// canonical-equivalence path of the matcher is exercised too.
const QList<Track> &library()
{
    // Built once, on the first call, and shared by every benchmark; main's prepare step makes that
    // call.
    static const QList<Track> tracks = [] {
        QList<Track> list;
        list.reserve(100000);
        const QString genres[] = {QStringLiteral("Rock"), QStringLiteral("Jazz"), QStringLiteral("Électronique"),
                                  QStringLiteral("Folk"), QStringLiteral("Hip-Hop"), QStringLiteral("Classical")};
        for (int i = 0; i < 100000; ++i) {
            Track t;
            t.id = QUuid::createUuid();
            const int artist = i % 2000;
            // Artists repeat every 2,000 tracks and every tenth artist index takes the non-ASCII
            // spelling: i = 2010 gives artist 10, named Ärtist 10.
            t.artist = (artist % 10 == 0 ? QStringLiteral("Ärtist %1") : QStringLiteral("Artist %1")).arg(artist);
            t.albumArtist = i % 3 == 0 ? QString() : t.artist;
            // Twelve consecutive tracks share an album, and every third track leaves its album
            // artist empty.
            t.album = QStringLiteral("Album %1").arg(i / 12);
            t.title = QStringLiteral("Title %1").arg(i);
            t.genre = genres[i % 6];
            // Every seventeenth track has no year; the others cycle through 1950 to 2024.
            if (i % 17 != 0)
                t.year = 1950 + i % 75;
            t.duration = 180.5 + i % 120;
            t.url = QUrl::fromLocalFile(QStringLiteral("/home/user/Music/%1/%2/%3 %4.flac")
                                            .arg(t.artist, t.album)
                                            .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                            .arg(t.title));
            list.append(t);
        }
        return list;
    }();
    return tracks;
}

void smart_100k(benchmark::State &state)
{
    SmartPlaylist rules;
    // Artists 0, 7, 14 up to 399, 58 names in all, spelled as library() spells them, so a = 70
    // asks for Ärtist 70.
    for (int a = 0; a < 400; a += 7)
        rules.filterArtists.insert((a % 10 == 0 ? QStringLiteral("Ärtist %1") : QStringLiteral("Artist %1")).arg(a));
    rules.filterGenres = {QStringLiteral("Rock"), QStringLiteral("Électronique"), QStringLiteral("Folk")};
    rules.filterDecades = {1970, 1980, 1990, 2000};
    const QList<Track> &tracks = library();
    for (auto _ : state) {
        auto result = SmartRuleEngine::tracks(rules, tracks);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(smart_100k)->Unit(benchmark::kMillisecond);

void export_10k(benchmark::State &state)
{
    const QList<Track> &tracks = library();
    Playlist playlist;
    // 7919 shares no factor with 100,000, so the 10,000 indices are distinct and scattered: i = 13
    // picks 102947 % 100000 = 2947.
    for (int i = 0; i < 10000; ++i)
        playlist.trackIDs.append(tracks[(i * 7919) % tracks.size()].id);
    QTemporaryDir dir;
    const QUrl target = QUrl::fromLocalFile(dir.path() + QStringLiteral("/mix.m3u8"));
    for (auto _ : state)
        PlaylistExporter::write(playlist, tracks, target, true);
}
BENCHMARK(export_10k)->Unit(benchmark::kMillisecond);

// One keystroke in the editor's artist search over a 100,000-track library,
// on the GUI thread: the choices are ready, the search narrows them.
void editor_keystroke_100k(benchmark::State &state)
{
    QTemporaryDir stores;
    // Every store is pointed into the temporary folder before the Library is built.
    Library::libraryURLOverride = QUrl::fromLocalFile(stores.filePath(QStringLiteral("library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(stores.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(stores.filePath(QStringLiteral("smart.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(stores.filePath(QStringLiteral("devices.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(stores.filePath(QStringLiteral("podcasts.json")));
    Library store(QUrl::fromLocalFile(stores.filePath(QStringLiteral("Music"))));
    store.setTracks(library());
    SmartPlaylistEditorController editor;
    editor.setLibrary(&store);
    editor.open(std::nullopt);
    QEventLoop loop;
    QObject::connect(&editor, &SmartPlaylistEditorController::optionsReadyChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Waits for the choices, at most 60 seconds, and only when they are not ready yet, so the
    // timing loop measures the search alone.
    if (!editor.optionsReady())
        loop.exec();
    const QString typed[] = {QStringLiteral("a"), QStringLiteral("ar"), QStringLiteral("art"),
                             QStringLiteral("arti 1"), QStringLiteral("rtist 19"), QString()};
    size_t next = 0;
    for (auto _ : state) {
        editor.artists()->setSearch(typed[next]);
        // The six strings cycle, the empty one clearing the search, so each iteration is one step
        // of a typed sequence.
        next = (next + 1) % std::size(typed);
    }
    // Runs while the temporary folder still exists; stores, declared first, is destroyed last.
    store.flush();
}
BENCHMARK(editor_keystroke_100k)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's mean time per iteration for the summary lines.
class Collector : public benchmark::ConsoleReporter
{
public:
    Collector() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Only plain iteration runs count, not aggregates; real_accumulated_time is seconds
            // over all iterations, so 2.5 s over 50 iterations stores 50 ms. A repetition of the
            // same function overwrites the earlier figure.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                figures[run.run_name.function_name] = run.real_accumulated_time * 1e3 / double(run.iterations);
        }
    }
    std::map<std::string, double> figures;
};

} // namespace

int main(int argc, char **argv)
{
    Collector reporter;
    return zelto::bench::BenchRun()
        .prepare([] { library(); })
        .reporter(&reporter)
        .printFigures([&reporter] {
            // The map is ordered by name, so the lines come out alphabetically.
            for (const auto &[name, ms] : reporter.figures)
                std::printf("%s_ms %.3f ms\n", name.c_str(), ms);
        })
        .run(argc, argv);
}
