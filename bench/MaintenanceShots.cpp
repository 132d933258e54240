/*
 * Prepares screenshot states for library maintenance and album refetching, chosen by command-line
 * flags. showMaintenanceShots polls until the main window is exposed and has a WindowState. It
 * then does one of four things: opens the refetch sheet, starts an artwork refetch against a local
 * HTTP server that delays its answers, starts one against a port with no listener, or copies a
 * fixture file into the library and scans. Environment variables point the MusicBrainz, Cover Art
 * and iTunes base URLs at the chosen local address. mainWindow and firstWindowState find the
 * window by its "windowContent" child.
 */
#include "MaintenanceShots.h"

#include "music/AlbumRefetchController.h"
#include "shell/AppCoordinator.h"
#include "maintenance/MaintenanceController.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "records/AlbumGroup.h"
#include "library/Library.h"
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTimer>

#include <chrono>

namespace zelto::bench {

namespace {

using Reply = zelto::test::LoopbackHttpServer::Reply;

// This is the search reply: three releases with the same title and artist. The second has two
// media and a disambiguation; the third has one single-track medium and no date.
const QByteArray kSearch = R"({"releases": [
    {"id": "11111111-1111-4111-8111-111111111111", "title": "Night Drive", "date": "1999-02-03",
     "artist-credit": [{"artist": {"name": "The Harbour Lights"}}], "media": [{"position": 1, "track-count": 12}]},
    {"id": "33333333-3333-4333-8333-333333333333", "title": "Night Drive", "date": "2014-05-19",
     "disambiguation": "20th anniversary deluxe", "artist-credit": [{"artist": {"name": "The Harbour Lights"}}],
     "media": [{"position": 1, "track-count": 12}, {"position": 2, "track-count": 9}]},
    {"id": "44444444-4444-4444-8444-444444444444", "title": "Night Drive",
     "artist-credit": [{"artist": {"name": "The Harbour Lights"}}], "media": [{"position": 1, "track-count": 1}]}]})";

// With `state` "searching", the search reply is held for ten minutes. With "error", an empty
// release list comes back at once. Any other value answers with kSearch at once, and "applying"
// also applies the result as soon as it can.
void openRefetchSheet(QQmlApplicationEngine &engine, const QString &state)
{
    Library *library = ZeltoApp::instance()->coordinator()->library();
    QQuickWindow *window = mainWindow();
    if (!library || !window)
        return;
    auto *server = new zelto::test::LoopbackHttpServer(window);
    const QByteArray base = server->baseUrl().toString().toUtf8();
    qputenv("ZELTO_MUSICBRAINZ_BASE", base);
    qputenv("ZELTO_COVERART_BASE", base + "/caa");
    qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
    const auto stalled = std::chrono::minutes(10);
    if (state == QLatin1String("searching"))
        server->setReply(QStringLiteral("/ws/2/release"), Reply::json(kSearch).after(stalled));
    else if (state == QLatin1String("error"))
        server->setReply(QStringLiteral("/ws/2/release"), Reply::json(R"({"releases": []})"));
    else
        server->setReply(QStringLiteral("/ws/2/release"), Reply::json(kSearch));
    // Every path without its own reply gets a 503 after ten minutes, so cover and other lookups
    // stay pending.
    server->setHandler([stalled](const auto &) { return Reply::withStatus(503).after(stalled); });

    auto *controller = new AlbumRefetchController(window);
    controller->setLibrary(library);
    // The sheet shows the first album group; with no groups nothing is opened.
    const QList<AlbumGroup> groups = groupAlbums(library->tracks());
    if (groups.isEmpty())
        return;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Halvorine/Views/AlbumRefetchSheet.qml")));
    // Passing "parent" as an initial property puts the sheet into the window's content item from
    // the start.
    QObject *sheet = component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(controller)},
         {QStringLiteral("group"), QVariant::fromValue(groups.first())},
         {QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}},
        engine.rootContext());
    if (!sheet) {
        qWarning() << component.errors();
        return;
    }
    // The component is local, so the window takes ownership of the created sheet.
    sheet->setParent(window);
    QMetaObject::invokeMethod(sheet, "open");
    if (state == QLatin1String("applying")) {
        // This runs on every state change. The isApplying check stops apply from being called
        // again while an apply is still running.
        QObject::connect(controller, &AlbumRefetchController::stateChanged, controller, [controller] {
            if (!controller->isSearching() && !controller->isApplying() && controller->canApply())
                controller->apply();
        });
    }
}

} // namespace

QQuickWindow *mainWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->findChild<QObject *>(QStringLiteral("windowContent")))
            return quick;
    }
    return nullptr;
}

WindowState *firstWindowState()
{
    QQuickWindow *window = mainWindow();
    // Each step can fail: no window, no "windowContent" child, no "item", or no "windowState" all
    // give nullptr.
    QObject *content = window ? window->findChild<QObject *>(QStringLiteral("windowContent")) : nullptr;
    auto *item = content ? content->property("item").value<QObject *>() : nullptr;
    return item ? item->property("windowState").value<WindowState *>() : nullptr;
}

void showMaintenanceShots(QQmlApplicationEngine &engine, const QStringList &args)
{
    const qsizetype scanAt = args.indexOf(QStringLiteral("--maintenance-scan"));
    const qsizetype sheetAt = args.indexOf(QStringLiteral("--refetch-sheet"));
    const bool running = args.contains(QStringLiteral("--maintenance-running"));
    const bool unreachable = args.contains(QStringLiteral("--maintenance-error"));
    // Without any of the five flags, nothing is set up and no timer starts.
    if (!args.contains(QStringLiteral("--maintenance")) && scanAt < 0 && sheetAt < 0 && !running && !unreachable)
        return;
    // The fixture path and sheet state are the arguments after their flags; a flag given last
    // yields an empty string.
    const QString fixture = scanAt >= 0 ? args.value(scanAt + 1) : QString();
    const QString sheetState = sheetAt >= 0 ? args.value(sheetAt + 1) : QString();
    // Once the main window shows its content.
    auto *poll = new QTimer(&engine);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, &engine, [&engine, poll, fixture, sheetState, running, unreachable] {
        QQuickWindow *window = mainWindow();
        if (!window || !window->isExposed() || !firstWindowState())
            return;
        // Stopping here makes the setup below run only once.
        poll->stop();
        if (!sheetState.isEmpty()) {
            openRefetchSheet(engine, sheetState);
            return;
        }
        firstWindowState()->select(WindowState::Sidebar::Library);
        MaintenanceController *maintenance = ZeltoApp::instance()->maintenance();
        Library *library = ZeltoApp::instance()->coordinator()->library();
        // The flags are checked in order: sheet state, then running, then unreachable, then
        // fixture. Only the first one that applies takes effect.
        if (running && library) {
            // Every lookup waits on a stand-in that answers after ten
            // minutes: the run stays on its first tracks.
            auto *server = new zelto::test::LoopbackHttpServer(mainWindow());
            const QByteArray base = server->baseUrl().toString().toUtf8();
            qputenv("ZELTO_MUSICBRAINZ_BASE", base);
            qputenv("ZELTO_COVERART_BASE", base + "/caa");
            qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
            server->setHandler([](const auto &) { return Reply::withStatus(404).after(std::chrono::minutes(10)); });
            maintenance->refetchAllArtwork();
            return;
        }
        if (unreachable && library) {
            // Every service on a port nothing listens on: the run stops at
            // once with its error, which stays on the screen.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            const QByteArray base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()).toUtf8();
            probe.close();
            qputenv("ZELTO_MUSICBRAINZ_BASE", base);
            qputenv("ZELTO_COVERART_BASE", base + "/caa");
            qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
            maintenance->refetchAllArtwork();
            return;
        }
        if (fixture.isEmpty() || !library)
            return;
        // The two copies give the scan two new files under a new artist and album folder in the
        // library root.
        const QString folder = library->rootURL().toLocalFile() + QStringLiteral("/New Artist/First Album");
        QDir().mkpath(folder);
        QFile::copy(fixture, folder + QStringLiteral("/01 Opening.flac"));
        QFile::copy(fixture, folder + QStringLiteral("/02 Closing.flac"));
        maintenance->setStatusTimeout(60000);
        maintenance->scan();
    });
    poll->start();
}

} // namespace zelto::bench
