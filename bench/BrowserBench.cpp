// The music screen at 100,000 tracks in 5,000 albums: building the songs
// table's index, sorting it off the GUI thread, one keystroke of the search,
// and the memory after scrolling the albums grid through every tile with a
// cover each.
//
// Figures: model_build_100k_ms, sort_100k_ms, filter_keystroke_100k_ms,
// filter_narrowing_100k_ms, filter_keystroke_with_albums_100k_ms (the grid
// regrouping too), grid_scroll_rss_mb (above the library's own), each with
// the load average at the time.
#include "AlbumGroupModel.h"
#include "ArtworkImageProvider.h"
#include "MusicShots.h"
#include "TrackTableModel.h"
#include "library/Library.h"
#include "library/TagWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

using namespace zelto;

namespace {

constexpr int kTracks = 100000;
constexpr int kAlbums = 5000;

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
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

void figure(const char *name, double value, const char *unit)
{
    std::printf("%s %.2f %s (load average %s)\n", name, value, unit, qPrintable(loadAverage()));
    std::fflush(stdout);
}

// 5,000 albums of 20 tracks by 1,250 artists, words of realistic length,
// a tenth of the names outside ASCII.
QList<Track> library()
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
        const int album = i / (kTracks / kAlbums);
        Track t;
        t.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        t.artist = words(album / 4, 2) + QStringLiteral(" %1").arg(album / 4);
        t.album = words(album, 3) + QStringLiteral(" %1").arg(album);
        t.title = words(i, 1 + i % 4) + QStringLiteral(" %1").arg(i % 20 + 1);
        t.trackNumber = i % 20 + 1;
        t.discNumber = 1;
        t.year = 1960 + album % 60;
        t.duration = 120 + i % 300;
        t.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/%1.flac").arg(i));
        tracks.append(t);
    }
    return tracks;
}

// Runs the event loop until `done` holds (or a minute has passed).
template<typename P>
void waitUntil(P &&done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

template<typename F>
double timedMs(F &&f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QTemporaryDir home;
    Library::libraryURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("smart.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("devices.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(home.filePath(QStringLiteral("podcasts.json")));

    const QString fixture = QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.flac");
    QList<Track> tracks = library();
    // Every album's first track is a real file with its own cover.
    const QString covers = home.filePath(QStringLiteral("covers"));
    QDir().mkpath(covers);
    for (int album = 0; album < kAlbums; ++album) {
        Track &first = tracks[album * (kTracks / kAlbums)];
        const QString path = covers + QStringLiteral("/%1.flac").arg(album);
        QFile::copy(fixture, path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        first.url = QUrl::fromLocalFile(path);
        Track tagged = first;
        tagged.artworkData = bench::coverJPEG(album, 600);
        TagWriter::write(tagged);
    }

    Library lib(QUrl::fromLocalFile(home.filePath(QStringLiteral("Music"))));
    lib.setTracks(tracks);
    lib.flush();
    tracks.clear();
    QCoreApplication::processEvents();
    const double libraryRSS = residentMB();

    // Building: the index, the first sort and the rows, as the screen opens.
    std::vector<double> builds;
    for (int run = 0; run < 5; ++run) {
        TrackTableModel model;
        builds.push_back(timedMs([&] {
            model.setLibrary(&lib);
            waitUntil([&] { return model.ready(); });
        }));
    }
    std::sort(builds.begin(), builds.end());
    figure("model_build_100k_ms", builds[builds.size() / 2], "ms");

    TrackTableModel model;
    model.setLibrary(&lib);
    waitUntil([&] { return model.ready(); });
    // Sorting: from the click to the new rows, off the GUI thread; the GUI
    // thread's own share is measured apart.
    std::vector<double> sorts;
    const TrackSortOrder orders[] = {{TrackSortColumn::artist, true}, {TrackSortColumn::album, false},
                                     {TrackSortColumn::number, true}, {TrackSortColumn::title, true}};
    for (int run = 0; run < 8; ++run) {
        int resets = 0;
        const auto connection =
            QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
        sorts.push_back(timedMs([&] {
            model.setSortOrder(orders[run % 4]);
            waitUntil([&] { return resets > 0; });
        }));
        QObject::disconnect(connection);
    }
    std::sort(sorts.begin(), sorts.end());
    figure("sort_100k_ms", sorts[sorts.size() / 2], "ms");

    // A keystroke: a fresh one-letter search walks the whole order once; a
    // letter more walks only what the last search showed.
    std::vector<double> fresh;
    std::vector<double> narrowing;
    const QString letters = QStringLiteral("eaoirnls");
    for (int run = 0; run < 16; ++run) {
        model.setSearchText({});
        const QString first(letters[run % letters.size()]);
        fresh.push_back(timedMs([&] { model.setSearchText(first); }));
        narrowing.push_back(timedMs([&] { model.setSearchText(first + QStringLiteral("n")); }));
    }
    std::sort(fresh.begin(), fresh.end());
    std::sort(narrowing.begin(), narrowing.end());
    figure("filter_keystroke_100k_ms", fresh[fresh.size() / 2], "ms");
    figure("filter_narrowing_100k_ms", narrowing[narrowing.size() / 2], "ms");
    model.setSearchText({});

    // The albums grid regroups the tracks a keystroke leaves.
    AlbumGroupModel albums;
    albums.setSource(&model);
    std::vector<double> grouped;
    for (int run = 0; run < 16; ++run) {
        model.setSearchText({});
        const QString first(letters[run % letters.size()]);
        grouped.push_back(timedMs([&] { model.setSearchText(first); }));
    }
    std::sort(grouped.begin(), grouped.end());
    figure("filter_keystroke_with_albums_100k_ms", grouped[grouped.size() / 2], "ms");
    model.setSearchText({});

    // The albums grid in a real window, scrolled through all tiles.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    auto *provider = new ArtworkImageProvider([&lib] { return &lib; });
    engine.addImageProvider(QStringLiteral("artwork"), provider);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Halvorine
        import Halvorine.Views
        Window {
            width: 1000; height: 700; visible: true
            property alias grid: grid
            required property AlbumGroupModel albums
            GridView {
                id: grid
                anchors.fill: parent
                model: albums
                reuseItems: true
                cellWidth: 200; cellHeight: 250
                delegate: Item {
                    required property string album
                    required property string artist
                    required property string artworkSource
                    width: 200; height: 250
                    AlbumTile { album: parent.album; artist: parent.artist; artworkSource: parent.artworkSource }
                }
            }
        })",
                      QUrl());
    QObject *window = component.createWithInitialProperties({{QStringLiteral("albums"), QVariant::fromValue(&albums)}});
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto *grid = window->property("grid").value<QQuickItem *>();
    const double before = residentMB();
    QElapsedTimer scrolling;
    scrolling.start();
    const double contentHeight = grid->property("contentHeight").toDouble();
    for (double y = 0; y < contentHeight; y += 250) {
        grid->setProperty("contentY", y);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Let the last requests land.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double after = residentMB();
    std::printf("scrolled %d tiles in %.0f ms; %d covers decoded, %d skipped; artwork cache %.1f MB, thumbnails %.1f MB\n",
                albums.count(), double(scrolling.elapsed()), provider->decodeCount(), provider->skippedCount(),
                double(lib.artworkCache().heldBytes()) / 1048576.0,
                double(provider->thumbnails().heldBytes()) / 1048576.0);
    figure("grid_scroll_rss_mb", after - libraryRSS, "MB");
    std::printf("rss library %.0f MB, before scrolling %.0f MB, after %.0f MB\n", libraryRSS, before, after);
    delete window;
    return 0;
}
