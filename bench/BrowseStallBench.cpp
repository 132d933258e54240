// The longest event on the GUI thread (StallProbe: the thread's own
// processor time inside its longest gap, and the gap) while the music and
// playlist screens take a user's action over a large library, with the songs
// table and the albums grid attached, at 200,000 and 500,000 tracks:
//
//   select_all_<n>      every row selected (a click, then a Shift-click on the last row)
//   menu_<n>            the context menu's targets taken for that selection, with
//                       the items of a player holding tracks by hand
//   add_all_<n>         every track added to an empty playlist shown in its detail,
//                       until its rows are there
//   playlist_edit_<n>   one track of that playlist edited while it is shown
//   search_key_<n>      the slowest key of a search typed one key at a time
//   search_edit_<n>     one shown track edited out of that search
//   search_clear_<n>    that search cleared
//   sort_songs_<n>      the songs table sorted by artist, then back by title
//   sort_albums_<n>     the albums grid sorted by album, then back by artist
//
// Each figure is printed with the load average when it was taken.
#include "SyntheticLibrary.h"
#include "BenchMain.h"
#include "EventWait.h"
#include "StallProbe.h"
#include "devices/DeviceMenuEntries.h"
#include "library/Library.h"
#include "music/AlbumGroupModel.h"
#include "music/TrackTableModel.h"
#include "playlists/PlaylistDetailController.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zelto;
using bench::spinFor;
using bench::waitUntil;

namespace {

using bench::loadAverage;

bench::StallFigures g_figures;

Track benchTrack(int i)
{
    Track t = bench::wordedTrack(i, i / 20);
    t.duration = 120 + i % 300;
    return t;
}

struct Screen
{
    QTemporaryDir dir;
    std::unique_ptr<Library> library;
    TrackTableModel tracks;
    AlbumGroupModel albums;

    explicit Screen(int count)
    {
        Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("library.json")));
        Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
        Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smart.json")));
        Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("devices.json")));
        Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
        library = std::make_unique<Library>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music"))));
        QList<Track> all;
        all.reserve(count);
        for (int i = 0; i < count; ++i)
            all.append(benchTrack(i));
        library->setTracks(all);
        albums.setSource(&tracks);
        albums.setSortOption(AlbumGroupModel::SortOption::Artist);
        tracks.setLibrary(library.get());
        waitUntil([this] { return tracks.ready(); });
        spinFor(200);
    }
    ~Screen() { library->flush(); }
};

// One action under the probe: `act`, then the event loop until `done` holds
// and a little after.
void measure(const std::string &name, const std::function<void()> &act, const std::function<bool()> &done)
{
    bench::StallProbe probe;
    spinFor(20);
    act();
    if (!waitUntil(done, 120000))
        std::fprintf(stderr, "%s: did not finish\n", name.c_str());
    spinFor(100);
    g_figures.add(name, probe);
}

void BM_Playlist(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string n = std::to_string(count / 1000) + "k";
    Screen screen(count);
    const Playlist playlist = screen.library->createPlaylist(QStringLiteral("Everything"));
    PlaylistDetailController detail;
    detail.setLibrary(screen.library.get());
    detail.setPlaylistID(playlist.id.toString());
    // A player holding a track the selection lacks: the menu looks through
    // every target for one it holds.
    DeviceProfile player = screen.library->addDeviceProfile(QStringLiteral("Player"), screen.dir.path());
    player.syncScope = SyncScope::selectedPlaylists;
    player.manualTrackIDs = {QUuid::createUuid()};
    screen.library->updateDeviceProfile(player);
    // The window keeps the selection on every change, for a table made later.
    QVariant kept;
    QObject::connect(&screen.tracks, &TrackTableModel::selectionChanged, [&] { kept = screen.tracks.keptSelection(); });
    DeviceMenuEntries deviceItems;
    deviceItems.setLibrary(screen.library.get());
    deviceItems.setTargets(screen.tracks.menuTargets());
    spinFor(50);
    for (auto _ : state) {
        measure("select_all_" + n, [&] {
            screen.tracks.clickRow(0);
            screen.tracks.clickRow(count - 1, Qt::ShiftModifier);
        }, [&] { return screen.tracks.selectionCount() == count; });
        QVariantList items;
        measure("menu_" + n, [&] {
            screen.tracks.takeMenuTargets(0);
            items = deviceItems.entries();
        }, [&] { return screen.tracks.menuTargets()->listed() && items.size() == 2; });
        measure("add_all_" + n,
                [&] { screen.tracks.addToPlaylist(screen.tracks.menuTargets(), playlist.id.toString()); },
                [&] { return detail.rows()->count() == count; });
        screen.tracks.takeMenuTargets(-1);
        const QUuid edited = benchTrack(count / 3).id;
        const QString before = detail.summary();
        measure("playlist_edit_" + n, [&] {
            screen.library->modifyTrack(edited, [](Track &t) {
                t.title = QStringLiteral("Edited");
                t.duration += 1;
            });
        }, [&] { return detail.summary() != before && !screen.tracks.changing(); });
        spinFor(400);
        state.SetIterationTime(0.001);
    }
}
BENCHMARK(BM_Playlist)->Arg(200000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Search(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string n = std::to_string(count / 1000) + "k";
    Screen screen(count);
    const auto settled = [&] { return !screen.tracks.changing(); };
    for (auto _ : state) {
        double worst = 0;
        double worstGap = 0;
        for (const char *typed : {"r", "ri", "riv", "rive", "river", "river ", "river 1"}) {
            bench::StallProbe probe;
            spinFor(20);
            screen.tracks.setSearchText(QString::fromLatin1(typed));
            waitUntil(settled, 120000);
            spinFor(60);
            worst = std::max(worst, probe.maxCpuGapMs());
            worstGap = std::max(worstGap, probe.maxGapMs());
        }
        g_figures.add("search_key_" + n, worst, worstGap);
        // Track 10 ("River 11") shown, then edited out of the search.
        const int shown = screen.tracks.count();
        measure("search_edit_" + n, [&] {
            screen.library->modifyTrack(benchTrack(10).id, [](Track &t) { t.title = QStringLiteral("Edited"); });
        }, [&] { return screen.tracks.count() == shown - 1 && settled(); });
        measure("search_clear_" + n, [&] { screen.tracks.setSearchText({}); }, settled);
        // Ties in library order: by artist the second row is track 1, by
        // title track 40 (the next "Blue 1").
        const auto secondRowIs = [&](int track) {
            return screen.tracks.idAt(1) == benchTrack(track).id && settled();
        };
        measure("sort_songs_" + n, [&] { screen.tracks.sortBy(TrackTableModel::Column::Artist); },
                [&] { return secondRowIs(1); });
        measure("sort_songs_back_" + n, [&] { screen.tracks.sortBy(TrackTableModel::Column::Title); },
                [&] { return secondRowIs(40); });
        // The grid takes its sort at once.
        const auto always = [] { return true; };
        measure("sort_albums_" + n, [&] { screen.albums.setSortOption(AlbumGroupModel::SortOption::Album); },
                always);
        measure("sort_albums_back_" + n,
                [&] { screen.albums.setSortOption(AlbumGroupModel::SortOption::Artist); }, always);
        state.SetIterationTime(0.001);
    }
}
BENCHMARK(BM_Search)->Arg(200000)->Arg(500000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench::BenchRun()
        .testPaths()
        .printFigures([] {
            g_figures.print();
        })
        .run(argc, argv);
}
