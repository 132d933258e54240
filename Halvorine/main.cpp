#include "IconImageProvider.h"
#include "ZeltoApp.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)

namespace {

// The screenshot script asks for the dark look under a bare X server, where
// no desktop supplies a palette.
void applyRequestedPalette()
{
    if (qEnvironmentVariable("ZELTO_PALETTE") != QLatin1String("dark"))
        return;
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2e, 0x32));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ToolTipText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    dark.setColor(QPalette::Light, QColor(0x40, 0x46, 0x4c));
    dark.setColor(QPalette::Mid, QColor(0x1e, 0x21, 0x24));
    dark.setColor(QPalette::Dark, QColor(0x14, 0x16, 0x18));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x75, 0x7c));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x75, 0x7c));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x75, 0x7c));
    QGuiApplication::setPalette(dark);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setOrganizationName(QStringLiteral("Zelto"));
    QGuiApplication::setApplicationName(QStringLiteral("Halvorine"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Halvorine"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ZELTO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("halvorine"));
    QGuiApplication app(argc, argv);
    applyRequestedPalette();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    zelto::setUpIconTheme();
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("halvorine"),
                                                    QIcon(QStringLiteral(":/Halvorine/data/halvorine.svg"))));

    zelto::ZeltoApp zelto;
    zelto::ZeltoApp::setInstance(&zelto);

    QQmlApplicationEngine engine;
    engine.addImageProvider(QStringLiteral("icon"), new zelto::IconImageProvider);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Halvorine/Main.qml")));
    return app.exec();
}
