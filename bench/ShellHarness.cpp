// The application as scripts/screenshots and startup_bench drive it: the real
// ZeltoApp and QML, with optional fake discs, a prepared library and the
// settings window opened at a pane.
//
//   halvorine_harness --prepare <tracks> <library root>   settings and stores, then exit
//   halvorine_harness --load-only                          open the stored library, exit
//   halvorine_harness [--fake-disc sr9]... [--settings-tab N] [--first-frame-exit] [--import-review]
//
// With ZELTO_SPAWN_NS set (CLOCK_MONOTONIC at spawn, from the parent),
// --load-only and --first-frame-exit print the milliseconds since then.
#include "AppCoordinator.h"
#include "AppSettings.h"
#include "ImportHarness.h"
#include "IconImageProvider.h"
#include "SyntheticLibrary.h"
#include "ZeltoApp.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"
#include "support/FakeDiskEventSource.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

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

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setOrganizationName(QStringLiteral("Zelto"));
    QGuiApplication::setApplicationName(QStringLiteral("Halvorine"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1.0"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();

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
        library.setTracks(zelto::bench::syntheticLibrary(args[2].toInt()));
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

    zelto::ZeltoApp::Parts parts;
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
    zelto::ZeltoApp zelto(std::move(parts));
    zelto::ZeltoApp::setInstance(&zelto);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icon"), new zelto::IconImageProvider);
    engine.load(QUrl(QStringLiteral("qrc:/Halvorine/Views/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    if (args.contains(QLatin1String("--first-frame-exit"))) {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->findChild<QObject *>(QStringLiteral("contentColumn"))) {
                QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [] {
                    printSinceSpawn("startup");
                    _exit(0);
                });
            }
        }
    }
    if (args.contains(QLatin1String("--import-review")))
        zelto::bench::showImportReview(engine, zelto.coordinator()->library());
    if (settingsTab >= 0) {
        QObject *root = engine.rootObjects().constFirst();
        QMetaObject::invokeMethod(root, "showSettings");
        if (auto *tabs = root->property("settingsWindow").value<QObject *>()->findChild<QObject *>(
                QStringLiteral("preferencesTabs")))
            tabs->setProperty("currentIndex", settingsTab);
    }
    return app.exec();
}
