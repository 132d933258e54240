// The application as scripts/screenshots and startup_bench drive it: the real
// ZeltoApp and QML, with optional fake discs, a prepared library and the
// settings window opened at a pane.
//
//   halvorine_harness --prepare <tracks> <library root>   settings and stores, then exit
//   halvorine_harness --load-only                          open the stored library, exit
//   halvorine_harness [--fake-disc sr9]... [--settings-tab N] [--first-frame-exit] [--first-tiles-exit]
//                     [--first-tiles-shot <png>]   the first frame with album tiles saved, then exit
//                     [--first-frame-shot <png>]   the window's first frame saved, then exit
//                     (--first-frame-exit with --first-tiles-exit prints both, exits at the tiles)
//                     [--import-review] [--import-progress]
//                     [--detail album|track|edit|edit-refused|edit-converted]   the first album, its first
//                                                       track, that track's editor, the editor refusing a
//                                                       year, or the editor given a WebP cover
//                     [--rip-demo lookup|ready|ripping|finished]
//                     [--window-size WxH]   the main window's size, as if the last one was left so
//                     [--click <objectName>]   a button of the main window clicked once it shows
//                                                       (a folder panel's "Browse…" or "Import Folder…")
//                     [--open-menu N]   the main window's Nth menu (from 0) opened by a click on the menu bar
//   halvorine_harness --maintenance | --maintenance-scan <file> | --refetch-sheet <state>   (MaintenanceShots.h)
//   halvorine_harness --devices <state>   the device screens (DeviceShots.h)
//   halvorine_harness --playlists empty|playlist|smart|editor|menu   (PlaylistShots.h)
//   halvorine_harness --podcasts <state>   (PodcastShots.h)
//
// With ZELTO_SPAWN_NS set (CLOCK_MONOTONIC at spawn, from the parent),
// --load-only, --first-frame-exit and --first-tiles-exit print the
// milliseconds since then, and a start also when main() was entered (after
// the libraries were loaded), when the GUI application, the QML engine and
// the application were made, when its views have loaded ("views_loaded") and
// when the library read was made ("library_made") and taken by the views
// ("library_shown").
// With ZELTO_READY_FILE set, that file is made once the windows have drawn
// and then stayed still for a while (scripts/screenshots waits for it).
#include "PeakMemory.h"
#include "DeviceShots.h"
#include "ImportHarness.h"
#include "MaintenanceShots.h"
#include "MusicShots.h"
#include "PlaylistShots.h"
#include "PodcastShots.h"
#include "RipScreenDemo.h"
#include "StallProbe.h"
#include "SyntheticLibrary.h"
#include "records/AlbumGroup.h"
#include "library/Library.h"
#include "music/TrackEditorController.h"
#include "music/TrackTableModel.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"
#include "shell/AppCoordinator.h"
#include "shell/AppSettings.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/IconImageProvider.h"
#include "shell/QmlModulePreload.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "stores/DecodeHeap.h"
#include "support/FakeDiskEventSource.h"
#include "tags/ArtworkCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QStyleHints>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

namespace {

void printSinceSpawn(const char *name)
{
    const QByteArray spawn = qgetenv("ZELTO_SPAWN_NS");
    if (spawn.isEmpty())
        return;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = (double(now.tv_sec) * 1e9 + double(now.tv_nsec) - spawn.toDouble()) / 1e6;
    std::printf("%s %.1f ms\n", name, ms);
    std::fflush(stdout);
}

// Makes `path` once some window has drawn and no window has drawn for
// 1.5 s: covers decoded, views laid out, however slow the machine is.
void markWhenSettled(const QString &path)
{
    struct Watch
    {
        QElapsedTimer still;
        bool drawn = false;
        QSet<QQuickWindow *> watched;
    };
    auto watch = std::make_shared<Watch>();
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [watch, poll, path] {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (!quick || watch->watched.contains(quick))
                continue;
            watch->watched.insert(quick);
            // Emitted on the render thread; counted on this one.
            QObject::connect(quick, &QQuickWindow::frameSwapped, poll, [watch] {
                watch->drawn = true;
                watch->still.restart();
            }, Qt::QueuedConnection);
        }
        if (watch->drawn && watch->still.elapsed() > 1500) {
            poll->stop();
            QFile(path).open(QIODevice::WriteOnly);
        }
    });
    poll->start(100);
}

// Shows the first album (its first track with a drawn cover in memory) in
// the detail column, or that track, or its editor with a custom tag.
void showDetail(QQmlApplicationEngine &engine, zelto::ZeltoApp &app, const QString &what)
{
    zelto::Library *library = app.coordinator()->library();
    Q_UNUSED(engine);
    zelto::WindowState *window = nullptr;
    for (QWindow *top : QGuiApplication::topLevelWindows()) {
        if (!window)
            window = top->findChild<zelto::WindowState *>();
    }
    if (!library || library->tracks().isEmpty() || !window)
        return;
    QList<zelto::AlbumGroup> groups = zelto::groupAlbums(library->tracks());
    const QUuid firstID = groups.constFirst().tracks.constFirst().id;
    QImage cover(600, 600, QImage::Format_RGB32);
    {
        QPainter painter(&cover);
        QLinearGradient gradient(0, 0, 600, 600);
        gradient.setColorAt(0, QColor(0x2b, 0x4c, 0x7e));
        gradient.setColorAt(1, QColor(0xe0, 0x8e, 0x45));
        painter.fillRect(cover.rect(), gradient);
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Sans"), 60, QFont::Bold));
        painter.drawText(cover.rect(), Qt::AlignCenter, QStringLiteral("Zelto"));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    library->modifyTrack(firstID, [&bytes](zelto::Track &track) {
        track.artworkData = bytes;
        track.customTags.insert(QStringLiteral("mood"), QStringLiteral("calm"));
    });
    // As a saved picture does: the grid's tile follows.
    library->artworkCache().setArtwork(bytes, firstID);
    groups = zelto::groupAlbums(library->tracks());
    if (what == QLatin1String("album")) {
        window->setSelectedAlbum(groups.constFirst());
        return;
    }
    window->setSelectedTrack(*library->findTrack(firstID));
    if (what == QLatin1String("edit-converted")) {
        // A cover chosen as a WebP file: the editor says it becomes PNG.
        const QString webp = QDir::temp().filePath(QStringLiteral("zelto-harness-chosen.webp"));
        cover.save(webp, "WEBP");
        QTimer::singleShot(300, [webp] {
            for (QWindow *top : QGuiApplication::topLevelWindows()) {
                if (auto *editor = top->findChild<zelto::TrackEditorController *>()) {
                    editor->startEditing();
                    editor->chooseArtworkFile(QUrl::fromLocalFile(webp));
                }
            }
        });
        return;
    }
    if (what == QLatin1String("edit") || what == QLatin1String("edit-refused")) {
        const bool refused = what == QLatin1String("edit-refused");
        QTimer::singleShot(300, [refused] {
            for (QWindow *top : QGuiApplication::topLevelWindows()) {
                if (auto *editor = top->findChild<zelto::TrackEditorController *>()) {
                    editor->startEditing();
                    editor->setEditYear(refused ? QStringLiteral("10000") : QStringLiteral("abc"));
                    // A year no file holds: refused with its message before anything is written.
                    if (refused)
                        editor->saveEdits();
                }
            }
        });
    }
}

// Presses and releases the mouse on the menu bar's Nth item once the main
// window shows, as a person opens a menu.
void clickMenuBarItem(int n)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, n] {
        for (QWindow *top : QGuiApplication::topLevelWindows()) {
            auto *window = qobject_cast<QQuickWindow *>(top);
            if (!window || !window->isExposed())
                continue;
            // By the items' own tree: a menu bar's items are not its QObject children.
            QList<QQuickItem *> items;
            QList<QQuickItem *> walk{window->contentItem()};
            while (!walk.isEmpty()) {
                QQuickItem *item = walk.takeLast();
                if (item->inherits("QQuickMenuBarItem") && item->isVisible())
                    items.append(item);
                walk.append(item->childItems());
            }
            std::sort(items.begin(), items.end(),
                      [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).x() < b->mapToScene({}).x(); });
            if (n < 0 || n >= items.size())
                continue;
            poll->stop();
            const QPointF at = items[n]->mapToScene(QPointF(items[n]->width() / 2, items[n]->height() / 2));
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, at, at, window->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &event);
            }
            return;
        }
    });
    poll->start();
}

// The process's resident memory.
long long residentBytes()
{
    return static_cast<long long>(zelto::bench::statusKB("VmRSS:")) * 1024;
}

// Of the resident memory: what the heap hands out, and what it holds freed
// (a rebuilt structure's old blocks kept among the live ones), per track.
void printHeapPerTrack(const char *when, qsizetype tracks)
{
    const struct mallinfo2 heap = mallinfo2();
    std::printf("heap_in_use_per_track_%s %.0f bytes\n", when, double(heap.uordblks + heap.hblkhd) / double(tracks));
    std::printf("heap_free_held_per_track_%s %.0f bytes\n", when, double(heap.fordblks) / double(tracks));
}

// --songs-full-exit [--arrive N]: prints when the songs table holds every
// track ("songs_full"), the longest event of the GUI thread until then
// (its own processor time) and the resident memory per track; with
// --arrive, N new tracks then join the library in one change, as a
// watcher batch adds them, and the longest event over the next three
// seconds and the memory after it are printed too.
void exitWhenSongsFull(zelto::ZeltoApp &app, const QStringList &args)
{
    // Made at the first tick, so it counts events, not the set-up before them.
    std::shared_ptr<zelto::bench::StallProbe> probe;
    const qsizetype arriveAt = args.indexOf(QLatin1String("--arrive"));
    const int arriving = arriveAt > 0 ? args.value(arriveAt + 1).toInt() : 0;
    auto *poll = new QTimer(&app);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &app, [&app, poll, probe, arriving]() mutable {
        if (!probe) {
            probe = std::make_shared<zelto::bench::StallProbe>();
            return;
        }
        zelto::Library *library = app.coordinator()->library();
        if (!library)
            return;
        const auto *songs = [] () -> zelto::TrackTableModel * {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (auto *model = window->findChild<zelto::TrackTableModel *>())
                    return model;
            }
            return nullptr;
        }();
        const qsizetype tracks = library->tracks().size();
        if (!songs || !songs->ready() || songs->rowCount() != tracks || tracks == 0)
            return;
        poll->stop();
        printSinceSpawn("songs_full");
        std::printf("start_longest_event_cpu %.1f ms\n", probe->maxCpuGapMs());
        std::printf("start_longest_gap %.1f ms\n", probe->maxGapMs());
        std::printf("tracks %lld\n", static_cast<long long>(tracks));
        std::printf("rss_per_track_at_full %.0f bytes\n", double(residentBytes()) / double(tracks));
        printHeapPerTrack("at_full", tracks);
        std::fflush(stdout);
        if (arriving <= 0)
            _exit(0);
        QList<zelto::Track> more = zelto::bench::syntheticLibrary(arriving);
        for (zelto::Track &t : more) {
            t.id = QUuid::createUuid();
            t.url = QUrl::fromLocalFile(t.url.toLocalFile() + QStringLiteral(".new.flac"));
        }
        probe = std::make_shared<zelto::bench::StallProbe>();
        library->addTracks(more);
        QTimer::singleShot(3000, &app, [probe, library, arriving] {
            std::printf("arrive_%d_longest_event_cpu %.1f ms\n", arriving, probe->maxCpuGapMs());
            std::printf("arrive_%d_longest_gap %.1f ms\n", arriving, probe->maxGapMs());
            std::printf("rss_per_track_after_arrival %.0f bytes\n",
                        double(residentBytes()) / double(library->tracks().size()));
            printHeapPerTrack("after_arrival", library->tracks().size());
            std::fflush(stdout);
            _exit(0);
        });
    });
    poll->start();
}

} // namespace

int main(int argc, char *argv[])
{
    printSinceSpawn("main_entered");
    // As the application does.
    zelto::prepareDecodeHeap(zelto::kStartHeapBytes);
    QGuiApplication::setOrganizationName(QStringLiteral("Zelto"));
    QGuiApplication::setApplicationName(QStringLiteral("Halvorine"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1.0"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    printSinceSpawn("gui_application_made");

    if (args.size() >= 4 && args[1] == QLatin1String("--prepare")) {
        const QString root = args[3];
        QDir().mkpath(root);
        {
            zelto::AppSettings settings;
            settings.setLibraryRootPath(root);
            settings.setIsOnboarded(true);
            settings.sync();
        }
        zelto::Library library(QUrl::fromLocalFile(root));
        QList<zelto::Track> tracks = zelto::bench::syntheticLibrary(args[2].toInt());
        if (const qsizetype at = args.indexOf(QLatin1String("--covers")); at > 0 && at + 1 < args.size())
            zelto::bench::writeCovers(tracks, root, args[at + 1]);
        library.setTracks(tracks);
        library.flush();
        return 0;
    }
    if (args.contains(QLatin1String("--load-only"))) {
        zelto::AppSettings settings;
        zelto::Library library(QUrl::fromLocalFile(settings.libraryRootPath()));
        printSinceSpawn("store_load_fresh");
        std::printf("tracks %lld\n", static_cast<long long>(library.tracks().size()));
        std::fflush(stdout);
        _exit(0);
    }

    zelto::setUpLook();
    // As the application does: the stores are read while the engine is set
    // up and the window made.
    zelto::ZeltoApp::Parts parts;
    parts.storesAhead = zelto::AppCoordinator::StoresAhead::start();

    // The rip screen in one state (scripts/screenshots), over a disc image.
    std::unique_ptr<zelto::bench::RipScreenDemo> ripDemo;
    if (const qsizetype at = args.indexOf(QLatin1String("--rip-demo")); at > 0 && at + 1 < args.size())
        ripDemo = std::make_unique<zelto::bench::RipScreenDemo>(args[at + 1]);

    auto feed = std::make_shared<zelto::test::FakeDiskEventSource::Feed>();
    int settingsTab = -1;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--fake-disc") && i + 1 < args.size())
            feed->insert(zelto::test::FakeDiskEventSource::audioCD(args[++i]));
        else if (args[i] == QLatin1String("--settings-tab") && i + 1 < args.size())
            settingsTab = args[++i].toInt();
    }
    if (args.contains(QLatin1String("--fake-disc")))
        parts.discMonitor =
            std::make_unique<zelto::DiscMonitor>(std::make_unique<zelto::test::FakeDiskEventSource>(feed));
    parts.volumeMonitor = zelto::bench::deviceShotsVolumes(args);
    // As the application does: the engine loads the views while the
    // application is made, and goes before the app.
    std::optional<zelto::ZeltoApp> madeApp;
    zelto::preloadViewModules();
    QQmlApplicationEngine engine;
    printSinceSpawn("engine_made");
    zelto::readyQmlLoaderHeaps(engine);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icon"), new zelto::IconImageProvider);
    zelto::addArtworkImageProvider(&engine);
    const QUrl mainView(QStringLiteral("qrc:/Halvorine/Views/Main.qml"));
    const QQmlComponent views(&engine, mainView, QQmlComponent::Asynchronous);
    zelto::ZeltoApp &zelto = madeApp.emplace(std::move(parts));
    zelto::ZeltoApp::setInstance(&zelto);
    printSinceSpawn("app_made");

    if (const qsizetype at = args.indexOf(QLatin1String("--window-size")); at > 0 && at + 1 < args.size()) {
        const QStringList size = args[at + 1].split(QLatin1Char('x'));
        if (size.size() == 2)
            zelto::AppSettings().setWindowLayout(QStringLiteral("geometry"),
                                                 QRectF(0, 0, size[0].toDouble(), size[1].toDouble()));
    }

    // Where a start's time goes: the library made from the read (before
    // the views hear of it), and once the views have taken it.
    QObject::connect(zelto.coordinator(), &zelto::AppCoordinator::libraryChanged, &zelto,
                     [] { printSinceSpawn("library_made"); });
    engine.load(mainView);
    if (engine.rootObjects().isEmpty())
        return 1;
    printSinceSpawn("views_loaded");
    zelto.coordinator()->readAfterFirstFrame();
    QObject::connect(zelto.coordinator(), &zelto::AppCoordinator::libraryChanged, &zelto,
                     [] { printSinceSpawn("library_shown"); });

    const qsizetype frameShotAt = args.indexOf(QLatin1String("--first-frame-shot"));
    if (args.contains(QLatin1String("--first-frame-exit")) || (frameShotAt > 0 && frameShotAt + 1 < args.size())) {
        // With a shot, the window as it first shows, saved.
        const QString shot = frameShotAt > 0 ? args.value(frameShotAt + 1) : QString();
        // Both figures of one start when the first tiles are waited for too.
        const bool tilesToo = args.contains(QLatin1String("--first-tiles-exit"));
        auto taken = std::make_shared<bool>(false);
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->findChild<QObject *>(QStringLiteral("contentColumn"))) {
                QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [quick, shot, taken, tilesToo] {
                    if (std::exchange(*taken, true))
                        return;
                    printSinceSpawn("startup");
                    if (!shot.isEmpty())
                        quick->grabWindow().save(shot);
                    if (!tilesToo)
                        _exit(0);
                });
            }
        }
    }
    const qsizetype tilesShotAt = args.indexOf(QLatin1String("--first-tiles-shot"));
    if (args.contains(QLatin1String("--first-tiles-exit")) || (tilesShotAt > 0 && tilesShotAt + 1 < args.size())) {
        // The first frame that holds album tiles; with a shot, that frame
        // saved, and whether the songs index had landed by then.
        const QString shot = tilesShotAt > 0 ? args.value(tilesShotAt + 1) : QString();
        // Where the window renders on the GUI thread (the offscreen platform),
        // grabWindow() draws a frame and swaps it inside this handler: without
        // the flag each grab re-enters it, until the stack overflows.
        auto taken = std::make_shared<bool>(false);
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (!quick || !quick->isVisible() || !quick->findChild<QObject *>(QStringLiteral("contentColumn")))
                continue;
            QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [quick, shot, taken] {
                if (*taken)
                    return;
                const QObject *grid = quick->findChild<QObject *>(QStringLiteral("albumsGrid"));
                if (!grid || grid->property("count").toInt() == 0)
                    return;
                *taken = true;
                printSinceSpawn("first_tiles");
                if (!shot.isEmpty()) {
                    const auto *songs = quick->findChild<zelto::TrackTableModel *>();
                    std::printf("index_ready_at_first_tiles %d\n", songs && songs->ready() ? 1 : 0);
                    std::fflush(stdout);
                    quick->grabWindow().save(shot);
                }
                _exit(0);
            });
        }
    }
    if (args.contains(QLatin1String("--songs-full-exit")))
        exitWhenSongsFull(zelto, args);
    // The screens below are shown on the library: once it is open.
    const auto showScreens = [&] {
        if (args.contains(QLatin1String("--import-review")) || args.contains(QLatin1String("--import-progress")))
            zelto::bench::showImportReview(engine, zelto.coordinator()->library(),
                                           args.contains(QLatin1String("--import-progress")));
        zelto::bench::showMaintenanceShots(engine, args);
        zelto::bench::showDeviceShots(args);
        zelto::bench::showPlaylistShots(args);
        zelto::bench::showPodcastShots(engine, args);
        if (ripDemo) {
            const qsizetype at = args.indexOf(QLatin1String("--fake-disc"));
            ripDemo->show(at > 0 && at + 1 < args.size() ? args[at + 1] : QStringLiteral("sr0"));
        }
        if (settingsTab >= 0) {
            QObject *root = engine.rootObjects().constFirst();
            QMetaObject::invokeMethod(root, "showSettings", Q_ARG(QVariant, QVariant()));
            if (auto *tabs = root->property("settingsWindow").value<QObject *>()->findChild<QObject *>(
                    QStringLiteral("preferencesTabs")))
                tabs->setProperty("currentIndex", settingsTab);
        }
        if (const qsizetype at = args.indexOf(QLatin1String("--detail")); at > 0 && at + 1 < args.size())
            QTimer::singleShot(500, &zelto, [&engine, &zelto, what = args[at + 1]] { showDetail(engine, zelto, what); });
        if (args.contains(QLatin1String("--music-songs")))
            zelto::bench::showSongsSorted();
        if (const qsizetype at = args.indexOf(QLatin1String("--open-menu")); at > 0 && at + 1 < args.size())
            clickMenuBarItem(args[at + 1].toInt());
        // The keyboard's place on a named item, as Tab puts it there (its
        // ring shows), once the item is on screen.
        if (const qsizetype at = args.indexOf(QLatin1String("--focus")); at > 0 && at + 1 < args.size()) {
            auto *poll = new QTimer(&zelto);
            poll->setInterval(200);
            QObject::connect(poll, &QTimer::timeout, &zelto, [poll, name = args[at + 1]] {
                for (QWindow *top : QGuiApplication::topLevelWindows()) {
                    auto *item = top->findChild<QQuickItem *>(name);
                    if (item && top->isExposed() && item->isVisible()) {
                        poll->stop();
                        top->requestActivate();
                        item->forceActiveFocus(Qt::TabFocusReason);
                        return;
                    }
                }
            });
            poll->start();
        }
        if (const qsizetype at = args.indexOf(QLatin1String("--click")); at > 0 && at + 1 < args.size()) {
            auto *poll = new QTimer(&zelto);
            poll->setInterval(200);
            QObject::connect(poll, &QTimer::timeout, &zelto, [poll, name = args[at + 1]] {
                for (QWindow *top : QGuiApplication::topLevelWindows()) {
                    if (QObject *button = top->findChild<QObject *>(name); button && top->isExposed()) {
                        poll->stop();
                        QMetaObject::invokeMethod(button, "clicked");
                        return;
                    }
                }
            });
            poll->start();
        }
    };
    if (zelto.coordinator()->isOpening()) {
        auto opened = std::make_shared<QMetaObject::Connection>();
        *opened = QObject::connect(zelto.coordinator(), &zelto::AppCoordinator::openingChanged, &zelto,
                                   [opened, showScreens] {
                                       QObject::disconnect(*opened);
                                       showScreens();
                                   });
    } else {
        showScreens();
    }
    if (const QString ready = qEnvironmentVariable("ZELTO_READY_FILE"); !ready.isEmpty()) {
        // A blinking text cursor would keep the window drawing for ever.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        markWhenSettled(ready);
    }
    return app.exec();
}
