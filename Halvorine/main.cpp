#include "shell/ArtworkImageProvider.h"
#include "shell/IconImageProvider.h"
#include "shell/ZeltoApp.h"

#include "platform/FileMode.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

int main(int argc, char *argv[])
{
    (void)zelto::newFileMode();  // reads the umask before any thread starts
    QGuiApplication::setOrganizationName(QStringLiteral("Zelto"));
    QGuiApplication::setApplicationName(QStringLiteral("Halvorine"));
    // No display name: Qt would append it to every other window's title
    // ("Settings — Halvorine"); the windows name themselves.
    QGuiApplication::setApplicationVersion(QStringLiteral(ZELTO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("halvorine"));
    QGuiApplication app(argc, argv);
    zelto::setUpLook();
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("halvorine"),
                                                    QIcon(QStringLiteral(":/Halvorine/Views/data/halvorine.svg"))));

    zelto::ZeltoApp zelto;
    zelto::ZeltoApp::setInstance(&zelto);

    QQmlApplicationEngine engine;
    // The modules' qmldir files sit at the root of the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icon"), new zelto::IconImageProvider);
    zelto::addArtworkImageProvider(&engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Halvorine/Views/Main.qml")));
    return app.exec();
}
