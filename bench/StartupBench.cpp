// From process start to the first frame of the main window with a
// 100,000- and a 200,000-track library, each run a fresh process; beside it, in the same
// run, loading the same stores in a fresh process with no window, so the
// window's own cost shows, and the time to the first frame with album tiles.
// A start shows the first tiles an earlier start saved for the same library
// file; the "unsaved" figures are of a start without them, the first after
// the library changed.
// Then, per size, a start until the songs table holds every track: the time,
// the GUI thread's longest event until then, resident memory per track, and
// a start that then takes 10,000 arriving tracks in one change (medians of 3).
// Sizes may be given as arguments (e.g. "startup_bench 500000").
// Prints "name value unit" lines (medians of 5).
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int runs = 5;

// Runs the harness, its start time handed over so it can count from the
// spawn, and returns its output.
QByteArray harnessOutput(const QProcessEnvironment &environment, const QStringList &arguments, int timeoutMs,
                         QByteArray *errors = nullptr)
{
    QProcess process;
    QProcessEnvironment env = environment;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    env.insert(QStringLiteral("ZELTO_SPAWN_NS"), QString::number(double(now.tv_sec) * 1e9 + double(now.tv_nsec), 'f', 0));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZELTO_HARNESS), arguments);
    process.waitForFinished(timeoutMs);
    if (errors)
        *errors = process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Runs the harness and returns the figure it printed under `name`, or -1.
double timedRun(const QProcessEnvironment &environment, const QStringList &arguments, const QByteArray &name)
{
    QByteArray errors;
    for (const QByteArray &line : harnessOutput(environment, arguments, 120000, &errors).split('\n')) {
        if (line.startsWith(name + ' '))
            return line.split(' ').value(1).toDouble();
    }
    std::fprintf(stderr, "%s: %s\n", name.constData(), errors.constData());
    return -1;
}

// Every "name value" line the harness printed.
QMap<QByteArray, double> figuresOfRun(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QMap<QByteArray, double> figures;
    for (const QByteArray &line : harnessOutput(environment, arguments, 300000).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2)
            figures.insert(fields[0], fields[1].toDouble());
    }
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100000, 200000, 500000};
    // Each size in a home of its own, prepared once.
    for (const int count : sizes) {
        QTemporaryDir sizedHome;
        QProcessEnvironment sized = env;
        sized.insert(QStringLiteral("HOME"), sizedHome.path());
        sized.insert(QStringLiteral("XDG_CONFIG_HOME"), sizedHome.filePath(QStringLiteral(".config")));
        sized.insert(QStringLiteral("XDG_DATA_HOME"), sizedHome.filePath(QStringLiteral(".local/share")));
        QProcess prepare;
        prepare.setProcessEnvironment(sized);
        prepare.start(QStringLiteral(ZELTO_HARNESS), {QStringLiteral("--prepare"), QString::number(count),
                                                       sizedHome.filePath(QStringLiteral("Music"))});
        prepare.waitForFinished(300000);

        const QString savedTiles = sizedHome.filePath(QStringLiteral(".local/share/Halvorine/.zelto-first-albums"));
        // The first start saves them.
        (void)timedRun(sized, {QStringLiteral("--first-tiles-exit")}, "first_tiles");
        std::vector<double> load;
        std::vector<double> startup;
        std::vector<double> tiles;
        std::vector<double> unsavedStartup;
        std::vector<double> unsavedTiles;
        for (int i = 0; i < runs; ++i) {
            load.push_back(timedRun(sized, {QStringLiteral("--load-only")}, "store_load_fresh"));
            // A start that ended at its first tiles may have ended before it saved them.
            if (!QFile::exists(savedTiles))
                (void)timedRun(sized, {QStringLiteral("--first-tiles-exit")}, "first_tiles");
            startup.push_back(timedRun(sized, {QStringLiteral("--first-frame-exit")}, "startup"));
            tiles.push_back(timedRun(sized, {QStringLiteral("--first-tiles-exit")}, "first_tiles"));
            // Both figures of one start, which saves the tiles again.
            QFile::remove(savedTiles);
            const QStringList both{QStringLiteral("--first-frame-exit"), QStringLiteral("--first-tiles-exit")};
            unsavedStartup.push_back(timedRun(sized, both, "startup"));
            QFile::remove(savedTiles);
            unsavedTiles.push_back(timedRun(sized, both, "first_tiles"));
        }
        const double loadMs = median(load);
        const double startupMs = median(startup);
        const int k = count / 1000;
        std::printf("startup_%dk_ms %.1f ms\n", k, startupMs);
        std::printf("store_load_%dk_fresh_ms %.1f ms\n", k, loadMs);
        std::printf("window_cost_%dk_ms %.1f ms\n", k, startupMs - loadMs);
        std::printf("first_tiles_%dk_ms %.1f ms\n", k, median(tiles));
        std::printf("startup_%dk_unsaved_ms %.1f ms\n", k, median(unsavedStartup));
        std::printf("first_tiles_%dk_unsaved_ms %.1f ms\n", k, median(unsavedTiles));
        std::fflush(stdout);

        std::vector<double> full;
        std::vector<double> startEvent;
        std::vector<double> rss;
        std::vector<double> arrivalEvent;
        std::vector<double> rssAfter;
        std::vector<double> heap;
        std::vector<double> heapAfter;
        // A run's arrivals may be saved: each run starts from the prepared library.
        const QString libraryFile = sizedHome.filePath(QStringLiteral(".local/share/Halvorine/library.json"));
        const QString prepared = libraryFile + QStringLiteral(".prepared");
        QFile::copy(libraryFile, prepared);
        for (int i = 0; i < 3; ++i) {
            QFile::remove(libraryFile);
            QFile::copy(prepared, libraryFile);
            const QMap<QByteArray, double> figures = figuresOfRun(
                sized, {QStringLiteral("--songs-full-exit"), QStringLiteral("--arrive"), QStringLiteral("10000")});
            full.push_back(figures.value("songs_full", -1));
            startEvent.push_back(figures.value("start_longest_event_cpu", -1));
            rss.push_back(figures.value("rss_per_track_at_full", -1));
            arrivalEvent.push_back(figures.value("arrive_10000_longest_event_cpu", -1));
            rssAfter.push_back(figures.value("rss_per_track_after_arrival", -1));
            heap.push_back(figures.value("heap_in_use_per_track_at_full", -1));
            heapAfter.push_back(figures.value("heap_in_use_per_track_after_arrival", -1));
        }
        std::printf("songs_full_%dk_ms %.1f ms\n", k, median(full));
        std::printf("start_longest_event_%dk_ms %.1f ms (GUI thread's own processor time)\n", k, median(startEvent));
        std::printf("rss_per_track_%dk_bytes %.0f bytes (whole process, songs table full)\n", k, median(rss));
        std::printf("arrive_10k_into_%dk_longest_event_ms %.1f ms\n", k, median(arrivalEvent));
        std::printf("rss_per_track_%dk_after_arrival_bytes %.0f bytes\n", k, median(rssAfter));
        std::printf("heap_in_use_per_track_%dk_bytes %.0f bytes (of that, handed out by the heap)\n", k, median(heap));
        std::printf("heap_in_use_per_track_%dk_after_arrival_bytes %.0f bytes\n", k, median(heapAfter));
        std::fflush(stdout);
    }
    return 0;
}
