// The window's own models taking a change, measured as the longest event on
// the GUI thread while the change lands (StallProbe: the thread's own
// processor time inside its longest gap, and the gap itself), at 100,000 and
// 200,000 tracks:
//
//   edit_<n>_cpu_ms         one track's title edited, the songs table and the
//                           albums grid attached
//   arrive10k_<n>_cpu_ms    10,000 new tracks in 500 new albums landing at once
//   arrive10k_spread_<n>    the same with titles that land all over the table
//   remove1k_<n>_cpu_ms     1,000 tracks spread over the library removed
//   adopt_<n>_cpu_ms        an empty library's first Scan & Reconcile adopting
//                           <n> tracks, the models open
//   views_arrive10k_spread_<n>  spread arrivals with the real songs table and
//                           albums grid drawn offscreen beside the models
//   diff_all_<n>_cpu_ms     the device change list opened with every track to add
//   diff_spread_<n>_cpu_ms  that list with 1,000 rows put in at spread places
//   views_diff_<all|spread>_<n>  the same with a list view drawing the list
//   smart_open_<n>_cpu_ms   a smart playlist of every track opened
//   smart_spread_<n>_cpu_ms its rows turned into every track but 1,000 at
//                           spread places
//   episodes_open_100k      a podcast of 100,000 episodes opened in the episode list
//   episodes_played_100k    one of them marked played with the list open
//   episodes_refresh_100k   a refresh landing 5 new episodes with the list open
//   episodes_leave_100k     one marked played with the list showing unplayed
//                           episodes only: its row leaves
//   episodes_filter_100k    the list narrowed to unplayed episodes, a tenth of
//                           them played and spread out
//   views_episodes_<case>_100k  the same with a list view drawing the list
//
// Each figure is printed with the load average when it was taken.
#include "SyntheticLibrary.h"
#include "PeakMemory.h"
#include "BenchMain.h"
#include "Concurrency.h"
#include "OffscreenViews.h"
#include "EventWait.h"
#include "StallProbe.h"
#include "shell/WindowState.h"
#include "devices/DiffChangeModel.h"
#include "library/Library.h"
#include "records/TrackSignature.h"
#include "music/AlbumGroupModel.h"
#include "music/TrackTableModel.h"
#include "playlists/SmartPlaylistDetailController.h"
#include "playlists/SmartPlaylistEvaluator.h"
#include "podcasts/EpisodeListModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;

namespace {

using bench::loadAverage;

bench::StallFigures g_figures;

void record(benchmark::State &state, const std::string &name, const bench::StallProbe &probe)
{
    state.counters[name + "_cpu_ms"] = probe.maxCpuGapMs();
    g_figures.add(name, probe);
}

using bench::spinFor;
using bench::waitUntil;

Track benchTrack(int i, int album)
{
    return bench::wordedTrack(i, album);
}

QList<Track> benchTracks(int first, int count)
{
    QList<Track> tracks;
    tracks.reserve(count);
    for (int i = first; i < first + count; ++i)
        tracks.append(benchTrack(i, i / 20));
    return tracks;
}

struct Home
{
    QTemporaryDir dir;
    Home()
    {
        Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("library.json")));
        Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
        Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smart.json")));
        Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("devices.json")));
        Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
    }
};

// The songs table and the albums grid over a library of `count` tracks.
struct Screen
{
    Home home;
    std::unique_ptr<Library> library;
    TrackTableModel tracks;
    AlbumGroupModel albums;

    explicit Screen(int count)
    {
        library = std::make_unique<Library>(QUrl::fromLocalFile(home.dir.filePath(QStringLiteral("Music"))));
        library->setTracks(benchTracks(0, count));
        albums.setSource(&tracks);
        albums.setSortOption(AlbumGroupModel::SortOption::Artist);
        tracks.setLibrary(library.get());
        waitUntil([this] { return tracks.ready(); });
        spinFor(100);
    }
};

void BM_Edit(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen(count);
    int run = 0;
    for (auto _ : state) {
        const QUuid id = benchTrack(run * 7919 % count, 0).id;
        bench::StallProbe probe;
        spinFor(20);
        screen.library->modifyTrack(id, [run](Track &t) { t.title = QStringLiteral("Edited %1").arg(run); });
        spinFor(100);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        if (run++ == 0)
            record(state, "edit_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_Edit)->Arg(100000)->Arg(200000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Titles spread over the whole order, so arrivals land all over the table.
QList<Track> spreadTracks(int first, int count)
{
    QList<Track> tracks = benchTracks(first, count);
    for (Track &t : tracks)
        t.title = QStringLiteral("%1 %2").arg(t.title).arg(quint32(t.id.data1) % 1000003u);
    return tracks;
}

void BM_Arrive10k(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool spread = state.range(1) != 0;
    Screen screen(count);
    for (auto _ : state) {
        const int before = screen.tracks.rowCount();
        const QList<Track> arriving = spread ? spreadTracks(count, 10000) : benchTracks(count, 10000);
        bench::StallProbe probe;
        spinFor(20);
        screen.library->addTracks(arriving);
        waitUntil([&] { return screen.tracks.rowCount() == before + 10000; });
        spinFor(200);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, std::string(spread ? "arrive10k_spread_" : "arrive10k_") + std::to_string(count / 1000) + "k",
               probe);
    }
}
BENCHMARK(BM_Arrive10k)
    ->Args({100000, 0})
    ->Args({200000, 0})
    ->Args({500000, 0})
    ->Args({100000, 1})
    ->Args({200000, 1})
    ->Args({500000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_Remove1k(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen(count);
    QSet<QUuid> gone;
    for (int i = 0; i < 1000; ++i)
        gone.insert(benchTrack(i * (count / 1000) + 7, 0).id);
    for (auto _ : state) {
        const int before = screen.tracks.rowCount();
        bench::StallProbe probe;
        spinFor(20);
        screen.library->removeTracks(gone);
        waitUntil([&] { return screen.tracks.rowCount() == before - 1000; });
        spinFor(200);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "remove1k_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_Remove1k)->Arg(100000)->Arg(200000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The process's resident memory.
long long residentBytes()
{
    return static_cast<long long>(bench::statusKB("VmRSS:")) * 1024;
}

struct MemoryFigure
{
    std::string name;
    double bytesPerTrack = 0;
};
std::vector<MemoryFigure> g_memory;

// Resident memory per track: the library's records with their index and
// signature groups, then the songs table and the albums grid over them,
// then after a search typed and cleared and a sort by title.
void BM_Memory(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Home home;
        {
            // Saved first, so the records come from a load as at a start.
            Library::saveTracks(benchTracks(0, count));
        }
        malloc_trim(0);
        const long long empty = residentBytes();
        auto library = std::make_unique<Library>(QUrl::fromLocalFile(home.dir.filePath(QStringLiteral("Music"))));
        (void)library->findTrack(QUuid());
        (void)library->existingTrack({TrackSignature(library->tracks()[0])});
        spinFor(200);
        malloc_trim(0);
        const long long records = residentBytes();
        TrackTableModel tracks;
        AlbumGroupModel albums;
        albums.setSource(&tracks);
        albums.setSortOption(AlbumGroupModel::SortOption::Artist);
        tracks.setLibrary(library.get());
        waitUntil([&] { return tracks.ready(); });
        spinFor(300);
        malloc_trim(0);
        const long long models = residentBytes();
        tracks.setSearchText(QStringLiteral("river"));
        spinFor(500);
        tracks.setSearchText(QString());
        spinFor(500);
        malloc_trim(0);
        const long long searched = residentBytes();
        const std::string k = std::to_string(count / 1000) + "k";
        g_memory.push_back({"records_" + k, double(records - empty) / count});
        g_memory.push_back({"models_" + k, double(models - records) / count});
        g_memory.push_back({"after_search_" + k, double(searched - models) / count});
        g_memory.push_back({"process_" + k, double(searched) / count});
        state.SetIterationTime(1);
    }
}
BENCHMARK(BM_Memory)->Arg(500000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A folder adopted by an empty library: its first Scan & Reconcile lands
// every track at once with the songs table and the albums grid open.
void BM_AdoptWithModels(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen(0);
    for (auto _ : state) {
        ReconcileDiff diff;
        diff.added = benchTracks(0, count);
        const RecordList<Track> snapshot = screen.library->tracks();
        bench::StallProbe probe;
        spinFor(20);
        // As Scan & Reconcile takes a large change: the list built on the
        // pool, taken in on the window's thread.
        std::shared_ptr<Library::StagedReconcile> staged = screen.library->beginStaging(snapshot);
        QFuture<void> staging = QtConcurrent::run([&] { Library::stageReconcile(*staged, diff); });
        waitUntil([&] { return staging.isFinished(); });
        if (!screen.library->adoptStaged(*staged))
            std::fprintf(stderr, "the staged list was not taken in\n");
        releaseOnPool(std::move(staged));
        waitUntil([&] { return screen.tracks.rowCount() == count && !screen.tracks.changing(); });
        spinFor(300);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "adopt_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_AdoptWithModels)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The songs table and the albums grid as the music screen shows them, in
// one offscreen window, over a screen's models.
struct Views
{
    QQmlEngine engine;
    WindowState windowState;
    std::unique_ptr<QObject> window;

    explicit Views(Screen &screen)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Halvorine
            import Halvorine.Views
            Window {
                width: 1400; height: 800; visible: true
                required property TrackTableModel tracks
                required property AlbumGroupModel albums
                required property Library shownLibrary
                required property WindowState shownState
                SongsView { x: 0; width: 700; height: parent.height; model: tracks; windowState: shownState }
                AlbumsView { x: 700; width: 700; height: parent.height; model: albums; library: shownLibrary }
            })",
                          QUrl());
        window.reset(component.createWithInitialProperties(
            {{QStringLiteral("tracks"), QVariant::fromValue(&screen.tracks)},
             {QStringLiteral("albums"), QVariant::fromValue(&screen.albums)},
             {QStringLiteral("shownLibrary"), QVariant::fromValue(screen.library.get())},
             {QStringLiteral("shownState"), QVariant::fromValue(&windowState)}}));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        spinFor(300);
    }
};

void BM_ArriveWithViews(benchmark::State &state)
{
    const int count = int(state.range(0));
    Screen screen(count);
    Views views(screen);
    for (auto _ : state) {
        const int before = screen.tracks.rowCount();
        const QList<Track> arriving = spreadTracks(count, 10000);
        bench::StallProbe probe;
        spinFor(20);
        screen.library->addTracks(arriving);
        waitUntil([&] { return screen.tracks.rowCount() == before + 10000 && !screen.tracks.changing(); });
        spinFor(300);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "views_arrive10k_spread_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_ArriveWithViews)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

SyncDiff diffOf(int count, int skipEvery)
{
    SyncDiff diff;
    for (int i = 0; i < count; ++i) {
        if (skipEvery > 0 && i % skipEvery == 0)
            continue;
        Track t = benchTrack(i, i / 20);
        diff.toAdd.append({t, QUrl::fromLocalFile(QStringLiteral("/device/%1.flac").arg(i)), false});
    }
    return diff;
}

void BM_DiffList(benchmark::State &state)
{
    const int count = int(state.range(0));
    const SyncDiff all = diffOf(count, 0);
    const SyncDiff spread = diffOf(count, count / 1000);
    // The rows are made on the pool; the figure covers their landing.
    const auto show = [](DiffChangeModel &model, const SyncDiff &diff) {
        model.setDiff(diff);
        waitUntil([&model] { return !model.busy(); });
        spinFor(20);
        if (model.count() != diff.toAdd.size())
            std::fprintf(stderr, "diff list: %d rows, not %lld\n", model.count(), qlonglong(diff.toAdd.size()));
    };
    for (auto _ : state) {
        DiffChangeModel model;
        {
            bench::StallProbe probe;
            spinFor(20);
            show(model, all);
            record(state, "diff_all_" + std::to_string(count / 1000) + "k", probe);
        }
        show(model, spread);
        bench::StallProbe probe;
        spinFor(20);
        show(model, all);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "diff_spread_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_DiffList)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The same list drawn: a list view with the change list's sections and a
// text per row, in an offscreen window.
void BM_DiffListWithView(benchmark::State &state)
{
    const int count = int(state.range(0));
    const SyncDiff all = diffOf(count, 0);
    const SyncDiff spread = diffOf(count, count / 1000);
    for (auto _ : state) {
        DiffChangeModel model;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            Window {
                width: 500; height: 700; visible: true
                required property var changes
                ListView {
                    anchors.fill: parent
                    model: changes
                    reuseItems: true
                    section.property: "section"
                    section.delegate: Text { required property string section; text: section }
                    delegate: Text { required property string text; text: text }
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> window(component.createWithInitialProperties(
            {{QStringLiteral("changes"), QVariant::fromValue(static_cast<QObject *>(&model))}}));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        spinFor(100);
        const auto show = [](DiffChangeModel &model, const SyncDiff &diff) {
            model.setDiff(diff);
            waitUntil([&model] { return !model.busy(); });
            spinFor(50);
        };
        {
            bench::StallProbe probe;
            spinFor(20);
            show(model, all);
            record(state, "views_diff_all_" + std::to_string(count / 1000) + "k", probe);
        }
        show(model, spread);
        bench::StallProbe probe;
        spinFor(20);
        show(model, all);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "views_diff_spread_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_DiffListWithView)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A smart playlist with no filters (every track) opened in its detail: the
// rows model given every match, once the evaluator has them.
void BM_SmartOpen(benchmark::State &state)
{
    const int count = int(state.range(0));
    Home home;
    Library library(QUrl::fromLocalFile(home.dir.filePath(QStringLiteral("Music"))));
    library.setTracks(benchTracks(0, count));
    const QString id = library.createSmartPlaylist(QStringLiteral("Everything")).id.toString();
    SmartPlaylistEvaluator *evaluator = SmartPlaylistEvaluator::of(&library);
    waitUntil([&] { return evaluator->isCurrent() && evaluator->result(QUuid(id)); });
    spinFor(100);
    for (auto _ : state) {
        SmartPlaylistDetailController detail;
        detail.setLibrary(&library);
        bench::StallProbe probe;
        spinFor(20);
        detail.setSmartPlaylistID(id);
        waitUntil([&] { return detail.rows()->count() == count; });
        spinFor(20);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "smart_open_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_SmartOpen)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The same rows model turned from every track into every track but 1,000
// at spread places (a smart playlist's matches after spread removals, or
// another smart playlist of nearly every track opened in the same detail).
void BM_SmartSpread(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<PlaylistTrackListModel::Entry> all;
    std::vector<PlaylistTrackListModel::Entry> spread;
    for (int i = 0; i < count; ++i) {
        const QUuid id = benchTrack(i, 0).id;
        all.push_back({id, i});
        if (i % (count / 1000) != 0)
            spread.push_back({id, qsizetype(spread.size())});
    }
    for (auto _ : state) {
        PlaylistTrackListModel rows;
        rows.setEntries(all);
        bench::StallProbe probe;
        spinFor(20);
        rows.takeEntries(spread);
        waitUntil([&] { return rows.entries() == spread; });
        spinFor(20);
        state.SetIterationTime(probe.maxCpuGapMs() / 1000);
        record(state, "smart_spread_" + std::to_string(count / 1000) + "k", probe);
    }
}
BENCHMARK(BM_SmartSpread)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
// One podcast of 100,000 episodes (a few hundred sharing each date, so ties
// are placed by stored order) beside a small one, and the episode list.
struct PodcastScreen
{
    Home home;
    std::unique_ptr<Library> library;
    Podcast big;
    Podcast small;
    QList<Episode> episodes;

    explicit PodcastScreen(int count)
    {
        library = std::make_unique<Library>(QUrl::fromLocalFile(home.dir.filePath(QStringLiteral("Music"))));
        big.id = QUuid::createUuidV5(QUuid(), QStringLiteral("big"));
        big.title = QStringLiteral("Big Show");
        big.feedURL = QUrl(QStringLiteral("https://example.com/big.xml"));
        small.id = QUuid::createUuidV5(QUuid(), QStringLiteral("small"));
        small.title = QStringLiteral("Small Show");
        small.feedURL = QUrl(QStringLiteral("https://example.com/small.xml"));
        episodes.reserve(count + 100);
        for (int i = 0; i < count; ++i)
            episodes.append(episode(big, i));
        for (int i = 0; i < 100; ++i)
            episodes.append(episode(small, count + i));
        library->setPodcastsAndEpisodes({big, small}, episodes);
        spinFor(100);
    }

    static Episode episode(const Podcast &podcast, int i)
    {
        Episode e;
        e.id = QUuid::createUuidV5(podcast.id, QString::number(i));
        e.podcastID = podcast.id;
        e.title = QStringLiteral("Episode %1").arg(i);
        e.publishDate = 700000000.0 + double((i * 7919) % 100000 / 300) * 86400.0;
        e.duration = 1800;
        e.remoteURL = QUrl(QStringLiteral("https://cdn.example.com/%1.mp3").arg(i));
        e.guid = QStringLiteral("guid-%1").arg(i);
        return e;
    }
};

QString idString(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// With a second argument, a list view draws the rows in an offscreen window.
void BM_Episodes(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool drawn = state.range(1) != 0;
    const std::string n = std::to_string(count / 1000) + "k";
    const auto name = [&](const char *what) {
        return std::string(drawn ? "views_" : "") + "episodes_" + what + "_" + n;
    };
    PodcastScreen screen(count);
    for (auto _ : state) {
        EpisodeListModel list;
        QQmlEngine engine;
        std::unique_ptr<QObject> window;
        if (drawn) {
            QQmlComponent component(&engine);
            component.setData(R"(
                import QtQuick
                Window {
                    width: 500; height: 700; visible: true
                    required property var episodes
                    ListView {
                        anchors.fill: parent
                        model: episodes
                        reuseItems: true
                        delegate: Text { required property string title; text: title; height: 48 }
                    }
                })",
                              QUrl());
            window.reset(component.createWithInitialProperties(
                {{QStringLiteral("episodes"), QVariant::fromValue(static_cast<QObject *>(&list))}}));
            if (!window) {
                std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                std::exit(1);
            }
        }
        list.setLibrary(screen.library.get());
        list.setPodcastId(idString(screen.small.id));
        waitUntil([&] { return list.rowCount() == 100; });
        spinFor(50);
        {
            bench::StallProbe probe;
            spinFor(20);
            list.setPodcastId(idString(screen.big.id));
            waitUntil([&] { return list.rowCount() == count; });
            spinFor(100);
            record(state, name("open"), probe);
        }
        {
            const QUuid id = screen.episodes[count / 3].id;
            bench::StallProbe probe;
            spinFor(20);
            screen.library->setPlayed(id, true);
            spinFor(100);
            state.SetIterationTime(probe.maxCpuGapMs() / 1000);
            record(state, name("played"), probe);
        }
        {
            QList<Episode> fresh;
            for (int i = 0; i < 5; ++i) {
                Episode e = PodcastScreen::episode(screen.big, 2 * count + i);
                e.publishDate = 800000000.0 + i;
                fresh.append(e);
            }
            bench::StallProbe probe;
            spinFor(20);
            {
                Library::Batch batch(*screen.library);
                screen.library->modifyPodcast(screen.big.id, [](Podcast &p) { p.lastFetched = 800000100.0; });
                screen.library->addEpisodes(fresh);
            }
            waitUntil([&] { return list.rowCount() == count + 5; });
            spinFor(100);
            record(state, name("refresh"), probe);
        }
        {
            list.setFilter(EpisodeListModel::Filter::Unplayed);
            waitUntil([&] { return list.rowCount() == count + 4; });
            spinFor(100);
            bench::StallProbe probe;
            spinFor(20);
            screen.library->setPlayed(screen.episodes[count / 2].id, true);
            waitUntil([&] { return list.rowCount() == count + 3; });
            spinFor(100);
            record(state, name("leave"), probe);
        }
        {
            // A tenth played, spread out: the filter hides and shows them again.
            {
                Library::Batch batch(*screen.library);
                for (int i = 0; i < count; i += 10)
                    screen.library->modifyEpisode(screen.episodes[i].id, [](Episode &e) { e.isPlayed = true; });
            }
            waitUntil([&] { return list.ready(); });
            list.setFilter(EpisodeListModel::Filter::All);
            waitUntil([&] { return list.ready() && list.rowCount() == count + 5; });
            spinFor(100);
            bench::StallProbe probe;
            spinFor(20);
            list.setFilter(EpisodeListModel::Filter::Unplayed);
            waitUntil([&] { return list.ready() && list.rowCount() < count; });
            spinFor(100);
            record(state, name("filter"), probe);
        }
    }
}
BENCHMARK(BM_Episodes)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench::BenchRun()
        .testPaths()
        .application([](int &argc, char **argv) -> std::unique_ptr<QCoreApplication> {
            return std::make_unique<bench::OffscreenViewsApp>(argc, argv);
        })
        .printFigures([] {
            g_figures.print();
            std::printf("\n%-24s %14s %6.2f load\n", "memory", "bytes/track", loadAverage());
            for (const MemoryFigure &m : g_memory)
                std::printf("%-24s %14.0f\n", m.name.c_str(), m.bytesPerTrack);
        })
        .run(argc, argv);
}
