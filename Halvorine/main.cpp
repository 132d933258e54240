#include "shell/AppCoordinator.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/IconImageProvider.h"
#include "shell/SingleInstance.h"
#include "shell/QmlModulePreload.h"
#include "shell/ZeltoApp.h"

#include "Concurrency.h"
#include "platform/FileMode.h"
#include "platform/QuitSignals.h"
#include "stores/DecodeHeap.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cstdio>
#include <optional>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

namespace {

// A small window that says why this start goes no further, until OK.
void showStartNotice(QGuiApplication &app, const QString &message)
{
    QQmlApplicationEngine notice;
    notice.setInitialProperties({{QStringLiteral("message"), message}});
    notice.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    required property string message
    visible: true
    title: "Halvorine"
    width: 420
    height: Math.max(110, content.implicitHeight + 32)
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        Label {
            Layout.fillWidth: true
            text: message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Button {
            Layout.alignment: Qt.AlignRight
            text: qsTr("OK")
            onClicked: Qt.quit()
        }
    }
}
)");
    if (!notice.rootObjects().isEmpty())
        app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    (void)zelto::newFileMode();  // reads the umask before any thread starts
    // Making the window takes tens of thousands of small allocations on this
    // thread: in huge pages they cost a fault per 2 MiB, not one per 4 KiB.
    zelto::prepareDecodeHeap(zelto::kStartHeapBytes);
    QGuiApplication::setOrganizationName(QStringLiteral("Zelto"));
    QGuiApplication::setApplicationName(QStringLiteral("Halvorine"));
    // No display name: Qt would append it to every other window's title
    // ("Settings — Halvorine"); the windows name themselves.
    QGuiApplication::setApplicationVersion(QStringLiteral(ZELTO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("halvorine"));
    QGuiApplication app(argc, argv);
    // A logout or shutdown quits like the Quit command: saves written, exit 0.
    zelto::QuitSignals quitSignals;
    zelto::setUpLook();
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("halvorine"),
                                                    QIcon(QStringLiteral(":/Halvorine/Views/data/halvorine.svg"))));

    // Before anything is read: a second start would read the library while
    // the first one writes it.
    zelto::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                   + QStringLiteral("/Halvorine"));
    if (instance.failed()) {
        const QString message = instance.failureMessage();
        std::fprintf(stderr, "%s\n", qPrintable(message));
        showStartNotice(app, message);
        return 1;
    }
    if (!instance.isPrimary()) {
        if (instance.handOver())
            return 0;
        std::fputs("Halvorine is already running.\n", stderr);
        showStartNotice(app, QCoreApplication::translate("main", "Halvorine is already running."));
        return 1;
    }
    QObject::connect(&instance, &zelto::SingleInstance::raiseRequested, &app, &zelto::SingleInstance::raiseWindows);
    // Read while the engine is set up and the window is made below; the
    // window opens on the library when the read ends.
    zelto::ZeltoApp::Parts parts;
    parts.showInFileManager = &zelto::ZeltoApp::showInDesktopFileManager;
    parts.storesAhead = zelto::AppCoordinator::StoresAhead::start();

    // Runs last, after the library went: what it left running (an id
    // written into a copy, a file organised) ends before the process does.
    const auto finishWork = qScopeGuard([] {
        if (!zelto::finishPoolWork(std::chrono::seconds(10)))
            qWarning("zelto: work still running at exit was cut off");
    });
    // Destroyed after the engine: the views refer to it to the end.
    std::optional<zelto::ZeltoApp> zelto;

    zelto::preloadViewModules();
    QQmlApplicationEngine engine;
    zelto::readyQmlLoaderHeaps(engine);
    // The modules' qmldir files sit at the root of the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icon"), new zelto::IconImageProvider);
    zelto::addArtworkImageProvider(&engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    const QUrl mainView(QStringLiteral("qrc:/Halvorine/Views/Main.qml"));
    // The views and Qt's QML plugins load on the engine's own thread while
    // the application is made.
    const QQmlComponent views(&engine, mainView, QQmlComponent::Asynchronous);
    zelto.emplace(std::move(parts));
    zelto::ZeltoApp::setInstance(&*zelto);
    engine.load(mainView);
    // A library whose first tiles were saved is read once they are drawn.
    zelto->coordinator()->readAfterFirstFrame();
    // A quit that came meanwhile would be lost once the event loop starts.
    if (zelto::QuitSignals::received())
        return 0;
    return app.exec();
}
