// The music screen at 100,000 tracks in 5,000 albums (nine in ten with a
// cover of their own in a real FLAC file), measured the way the screen uses
// its models: an offscreen window (software rendering unless
// QT_QUICK_BACKEND says otherwise) holding the real albums grid.
//
//   grid_scroll_rss_mb        resident memory after scrolling the albums grid
//                             from the first tile to the last through the
//                             image://artwork provider, above the library's own
//                             (target < 300); runs first, on a fresh screen
//   model_build_100k_ms       setLibrary -> the index built, sorted and grouped
//   first_rows_100k_ms        setLibrary -> the grid's first tiles (from the first pass)
//   album_first_pass_100k_ms  the first pass alone: the first 200 albums in artist order
//   sort_100k_ms              a header click -> the rows in the new order (the
//                             whole library sorted on a pool thread; target < 150)
//   sort_gui_stall_ms         the GUI thread's longest stall meanwhile
//   idle_gui_stall_ms         the same probe on an idle GUI thread: the load's own share
//   filter_keystroke_100k_ms  a first letter typed into an empty search: the
//                             table filtered and the grid regrouped, on the GUI
//                             thread (target < 16)
//   filter_keystroke_max_ms   the slowest keystroke of words typed and erased
//   filter_keystroke_grid_ms  a first letter with the grid view attached and
//                             its next frame laid out
//
// Each figure is printed with the load average when it was taken: the machine
// may be shared, so read the figures with it.
#include "MusicShots.h"
#include "OffscreenViews.h"
#include "EventWait.h"
#include "StallProbe.h"
#include "library/Library.h"
#include "music/AlbumFirstPass.h"
#include "music/AlbumGroupModel.h"
#include "music/TrackTableModel.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/IconImageProvider.h"
#include "tags/ArtworkCache.h"
#include "tags/TagWriter.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

using namespace zelto;

namespace {

constexpr int kTracks = 100000;
constexpr int kAlbums = 5000;
constexpr int kPerAlbum = kTracks / kAlbums;

double loadAverage()
{
    double load[3] = {};
    return getloadavg(load, 3) > 0 ? load[0] : -1;
}

double residentMB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The figures in the order taken, each with the load average of its moment.
struct Figure
{
    std::string name;
    double value = 0;
    const char *unit = "ms";
    double load = 0;
};
std::vector<Figure> g_figures;
std::vector<std::string> g_details;

void record(benchmark::State &state, const std::string &name, double value, const char *unit = "ms")
{
    state.counters[name] = value;
    g_figures.push_back({name, value, unit, loadAverage()});
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template<typename F>
double timedMs(F &&f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

using bench::spinFor;
using bench::waitUntil;

using bench::StallProbe;

// 5,000 albums of 20 tracks by 1,250 artists, words of realistic length,
// some names outside ASCII.
QList<Track> libraryTracks(const QString &coverFolder)
{
    static const char *const pool[] = {"Blue", "Night", "River", "Song", "Love", "Electric", "Dream", "Heart",
                                       "Golden", "Shadow", "Fire", "Summer", "Lonely", "Ocean", "Über", "Café",
                                       "Road", "Midnight", "Silver", "Echo", "Young", "Wild", "Garden", "Sky"};
    const auto words = [](int seed, int count) {
        QString s;
        for (int i = 0; i < count; ++i) {
            if (i)
                s += u' ';
            s += QString::fromUtf8(pool[(seed * 7 + i * 13 + seed / 24) % 24]);
        }
        return s;
    };
    QList<Track> tracks;
    tracks.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        const int album = i / kPerAlbum;
        Track t;
        t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        t.artist = words(album / 4, 2) + QStringLiteral(" %1").arg(album / 4);
        t.album = words(album, 3) + QStringLiteral(" %1").arg(album);
        t.title = words(i, 1 + i % 4) + QStringLiteral(" %1").arg(i % kPerAlbum + 1);
        t.trackNumber = i % kPerAlbum + 1;
        t.discNumber = 1;
        t.year = 1960 + album % 60;
        t.duration = 120 + i % 300;
        // An album's first track carries its cover, except every tenth album.
        if (i % kPerAlbum == 0 && album % 10 != 9)
            t.url = QUrl::fromLocalFile(coverFolder + QStringLiteral("/%1.flac").arg(album));
        else
            t.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/%1.flac").arg(i));
        tracks.append(t);
    }
    return tracks;
}

// A cover as heavy as a scanned or downloaded one: 600 × 600 with grain,
// about 100 KB as JPEG (a flat gradient would be a few KB and flatter the
// artwork cache).
QByteArray coverPicture(int n)
{
    QImage image = QImage::fromData(bench::coverJPEG(n, 600)).convertToFormat(QImage::Format_RGB32);
    quint32 seed = quint32(n) * 2654435761u + 1;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 27) - 16;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                           std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 88);
    return bytes;
}

// The cover files are the same every run: kept between runs under the
// temporary folder, written again only when incomplete.
QString coverFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/zelto-browser-bench-covers-3");
    const QString done = folder + QStringLiteral("/complete");
    if (QFile::exists(done))
        return folder;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString fixture = QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.flac");
    qint64 pictureBytes = 0;
    for (int album = 0; album < kAlbums; ++album) {
        if (album % 10 == 9)
            continue;
        const QString path = folder + QStringLiteral("/%1.flac").arg(album);
        QFile::copy(fixture, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray picture = coverPicture(album);
        pictureBytes += picture.size();
        TagWriter::writeArtwork(picture, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
    }
    std::printf("covers written: %.0f KB each on average\n", double(pictureBytes) / (kAlbums * 0.9) / 1024.0);
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "cannot mark %s complete\n", qPrintable(folder));
    return folder;
}

struct Fixture
{
    QTemporaryDir home;
    std::unique_ptr<Library> library;
    double libraryRSS = 0;
};
Fixture *g_fixture = nullptr;

void prepare()
{
    g_fixture = new Fixture;
    QTemporaryDir &home = g_fixture->home;
    Library::libraryURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("smart.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("devices.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("podcasts.json")));

    const QString covers = coverFolder();
    g_fixture->library = std::make_unique<Library>(QUrl::fromLocalFile(home.filePath(QStringLiteral("Music"))));
    g_fixture->library->setTracks(libraryTracks(covers));
    g_fixture->library->flush();
    spinFor(200);
    malloc_trim(0);
    g_fixture->libraryRSS = residentMB();
}

Library &lib()
{
    return *g_fixture->library;
}

// The screen's two models as MusicView holds them, the grid shown.
struct Models
{
    TrackTableModel tracks;
    AlbumGroupModel albums;

    Models()
    {
        albums.setSource(&tracks);
        albums.setSortOption(AlbumGroupModel::SortOption::Artist);
    }
    bool open()
    {
        tracks.setLibrary(&lib());
        return waitUntil([this] { return tracks.ready(); });
    }
};

// The albums grid in a real window: the screen's own AlbumsView, its tiles
// through the image://artwork provider.
struct GridWindow
{
    QQmlEngine engine;
    ArtworkImageProvider *provider = nullptr;
    std::unique_ptr<QObject> window;
    QQuickItem *grid = nullptr;

    explicit GridWindow(AlbumGroupModel &albums)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
        provider = new ArtworkImageProvider([] { return &lib(); });
        engine.addImageProvider(QStringLiteral("artwork"), provider);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Halvorine
            import Halvorine.Views
            Window {
                width: 1000; height: 760; visible: true
                required property AlbumGroupModel albums
                required property Library shownLibrary
                AlbumsView { anchors.fill: parent; model: albums; library: shownLibrary }
            })",
                          QUrl());
        window.reset(component.createWithInitialProperties(
            {{QStringLiteral("albums"), QVariant::fromValue(&albums)},
             {QStringLiteral("shownLibrary"), QVariant::fromValue(&lib())}}));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        grid = window->findChild<QQuickItem *>(QStringLiteral("albumsGrid"));
        if (!grid) {
            std::fprintf(stderr, "no albumsGrid\n");
            std::exit(1);
        }
    }

    // Lets the window lay out and draw its next frame.
    void nextFrame()
    {
        auto *quick = qobject_cast<QQuickWindow *>(window.get());
        bool drawn = false;
        const auto connection = QObject::connect(quick, &QQuickWindow::afterRendering, [&drawn] { drawn = true; });
        quick->update();
        waitUntil([&drawn] { return drawn; }, 1000);
        QObject::disconnect(connection);
    }
};

void BM_GridScroll(benchmark::State &state)
{
    for (auto _ : state) {
        Models models;
        models.open();
        GridWindow view(models.albums);
        spinFor(500);
        const double before = residentMB();
        QElapsedTimer scrolling;
        scrolling.start();
        // A screenful at a time, each drawn, as a scroll bar dragged slowly.
        const double step = view.grid->height() * 0.8;
        for (double y = 0;; y += step) {
            const double end = view.grid->property("contentHeight").toDouble()
                               - view.grid->height() + view.grid->property("topMargin").toDouble()
                               + view.grid->property("bottomMargin").toDouble();
            view.grid->setProperty("contentY", std::min(y, end) - view.grid->property("topMargin").toDouble());
            view.nextFrame();
            if (y >= end)
                break;
        }
        const double scrollMs = double(scrolling.elapsed());
        // Let the last requests land.
        spinFor(2000);
        const double after = residentMB();
        state.SetIterationTime(scrollMs / 1000.0);
        record(state, "grid_scroll_rss_mb", after - g_fixture->libraryRSS, "MB");
        malloc_trim(0);
        const double trimmed = residentMB();
        char line[400];
        std::snprintf(line, sizeof line,
                      "grid: %d tiles scrolled in %.0f ms; %d covers decoded, %d skipped; artwork cache %.1f MB, "
                      "thumbnails %.1f MB; rss library %.0f MB, screen open %.0f MB, after scrolling %.0f MB "
                      "(%.0f MB after malloc_trim)",
                      models.albums.count(), scrollMs, view.provider->decodeCount(), view.provider->skippedCount(),
                      double(lib().artworkCache().heldBytes()) / 1048576.0,
                      double(view.provider->thumbnails().heldBytes()) / 1048576.0, g_fixture->libraryRSS, before,
                      after, trimmed);
        g_details.emplace_back(line);

        // One keystroke with the grid attached, up to its next frame.
        models.tracks.setSearchText({});
        view.grid->setProperty("contentY", 0);
        view.nextFrame();
        std::vector<double> keystrokes;
        const QString letters = QStringLiteral("eaoirnls");
        for (int run = 0; run < 8; ++run) {
            keystrokes.push_back(timedMs([&] {
                models.tracks.setSearchText(QString(letters[run]));
                view.nextFrame();
            }));
            models.tracks.setSearchText({});
            view.nextFrame();
        }
        record(state, "filter_keystroke_grid_ms", median(keystrokes));
    }
}

void BM_ModelBuild(benchmark::State &state)
{
    std::vector<double> builds;
    std::vector<double> firstRows;
    for (auto _ : state) {
        Models models;
        QElapsedTimer sinceOpen;
        double first = -1;
        QObject::connect(&models.albums, &AlbumGroupModel::countChanged, [&] {
            if (first < 0 && models.albums.count() > 0)
                first = double(sinceOpen.nsecsElapsed()) / 1e6;
        });
        sinceOpen.start();
        const double ms = timedMs([&] { models.open(); });
        if (models.albums.count() != kAlbums)
            state.SkipWithError("the grid does not show every album");
        builds.push_back(ms);
        firstRows.push_back(first);
        state.SetIterationTime(ms / 1000.0);
    }
    record(state, "model_build_100k_ms", median(builds));
    record(state, "first_rows_100k_ms", median(firstRows));
}

void BM_AlbumFirstPass(benchmark::State &state)
{
    const RecordList<Track> tracks = lib().tracks();
    std::vector<double> passes;
    for (auto _ : state) {
        std::size_t found = 0;
        const double ms = timedMs([&] { found = AlbumFirstPass::first(tracks, false, 200).size(); });
        if (found != 200)
            state.SkipWithError("the first pass found too few albums");
        passes.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    record(state, "album_first_pass_100k_ms", median(passes));
}

void BM_Sort(benchmark::State &state)
{
    Models models;
    models.open();
    std::vector<double> sorts;
    double stall = 0;
    const TrackSortOrder orders[] = {{TrackSortColumn::artist, true}, {TrackSortColumn::album, false},
                                     {TrackSortColumn::number, true}, {TrackSortColumn::title, false},
                                     {TrackSortColumn::title, true}};
    int run = 0;
    for (auto _ : state) {
        int resets = 0;
        const auto connection =
            QObject::connect(&models.tracks, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
        StallProbe probe;
        spinFor(20);
        const double ms = timedMs([&] {
            models.tracks.setSortOrder(orders[run++ % 5]);
            waitUntil([&] { return resets > 0; });
        });
        spinFor(20);
        stall = std::max(stall, probe.maxGapMs());
        QObject::disconnect(connection);
        sorts.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    // The same probe over an idle moment: what the machine's load alone costs.
    double idle = 0;
    for (int i = 0; i < 10; ++i) {
        StallProbe probe;
        spinFor(80);
        idle = std::max(idle, probe.maxGapMs());
    }
    record(state, "sort_100k_ms", median(sorts));
    record(state, "sort_gui_stall_ms", stall);
    record(state, "idle_gui_stall_ms", idle);
}

void BM_Keystroke(benchmark::State &state)
{
    Models models;
    models.open();
    std::vector<double> first;
    double slowest = 0;
    QString slowestText;
    const QStringList words = {QStringLiteral("night"), QStringLiteral("café"), QStringLiteral("echo 12"),
                               QStringLiteral("river"), QStringLiteral("sky"), QStringLiteral("über")};
    int run = 0;
    for (auto _ : state) {
        const QString &word = words[run++ % words.size()];
        // The word typed letter by letter, then erased, five times over;
        // each step's figure is its median, so a moment the machine's load
        // takes the thread away does not count as a slow keystroke.
        QStringList steps;
        for (qsizetype n = 1; n <= word.size(); ++n)
            steps.append(word.left(n));
        for (qsizetype n = word.size() - 1; n >= 0; --n)
            steps.append(word.left(n));
        std::vector<std::vector<double>> times(size_t(steps.size()));
        for (int repeat = 0; repeat < 5; ++repeat) {
            for (qsizetype i = 0; i < steps.size(); ++i)
                times[size_t(i)].push_back(timedMs([&] { models.tracks.setSearchText(steps[i]); }));
        }
        double total = 0;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const double ms = median(times[size_t(i)]);
            total += ms;
            if (i == 0)
                first.push_back(ms);
            if (ms > slowest) {
                slowest = ms;
                slowestText = (i < word.size() ? QStringLiteral("typed \"%1\"") : QStringLiteral("erased to \"%1\""))
                                  .arg(steps[i]);
            }
        }
        state.SetIterationTime(total / 1000.0);
    }
    record(state, "filter_keystroke_100k_ms", median(first));
    record(state, "filter_keystroke_max_ms", slowest);
    g_details.push_back("slowest keystroke: " + slowestText.toStdString());
}

// The grid first, on a screen opened afresh, so its memory is the screen's own.
BENCHMARK(BM_GridScroll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ModelBuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_AlbumFirstPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

} // namespace

int main(int argc, char **argv)
{
    const zelto::bench::OffscreenViewsApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    prepare();
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string &line : g_details)
        std::printf("%s\n", line.c_str());
    for (const Figure &f : g_figures)
        std::printf("%s %.2f %s (load average %.2f)\n", f.name.c_str(), f.value, f.unit, f.load);
    benchmark::Shutdown();
    g_fixture->library.reset();
    delete g_fixture;
    return 0;
}
