#include "shell/QmlModulePreload.h"

#include "Concurrency.h"
#include "stores/DecodeHeap.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QLibrary>
#include <QLibraryInfo>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>

#include <utility>

namespace zelto {

namespace {

// Follows a module's qmldir: its plugin is loaded, the modules it always
// imports or depends on are followed; optional ones are left to the engine.
void preload(const QString &root, const QString &module, QSet<QString> &seen)
{
    if (seen.contains(module))
        return;
    seen.insert(module);
    const QString folder = root + QLatin1Char('/') + QString(module).replace(QLatin1Char('.'), QLatin1Char('/'));
    QFile qmldir(folder + QStringLiteral("/qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    while (!qmldir.atEnd()) {
        const QStringList words =
            QString::fromUtf8(qmldir.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        const QString &keyword = words.constFirst();
        const QString name = words.at(1).trimmed();
        if (keyword == QLatin1String("plugin")) {
            // Kept loaded: the engine's loader then finds it in place.
            QLibrary library(folder + QLatin1Char('/') + name);
            (void)library.load();
        } else if (keyword == QLatin1String("import") || keyword == QLatin1String("depends")) {
            preload(root, name, seen);
        }
    }
}

// Every URL the engine loads passes here, on the thread that loads it: the
// first one on each loading thread readies that thread's heap.
class LoaderHeapReadier : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType) override
    {
        thread_local bool readied = false;
        if (!std::exchange(readied, true) && QThread::currentThread() != qApp->thread())
            prepareDecodeHeap(kStartHeapBytes);
        return url;
    }
};

} // namespace

void preloadQmlModules(const QStringList &modules)
{
    // Where other folders come first the engine may take a module from
    // there: two copies of a plugin must not be loaded.
    if (qEnvironmentVariableIsSet("QML_IMPORT_PATH") || qEnvironmentVariableIsSet("QML2_IMPORT_PATH"))
        return;
    userInitiatedPool()->start([modules] {
        const QString root = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
        QSet<QString> seen;
        for (const QString &module : modules)
            preload(root, module, seen);
    });
}

void preloadViewModules()
{
    // The first image a view shows has Qt load every image format plugin,
    // and the first text sets up the font database (fontconfig): both are
    // shared by all threads, so they are done here instead of in the
    // first frame.
    userInitiatedPool()->start([] { (void)QImageReader::supportedImageFormats(); });
    userInitiatedPool()->start([] {
        const QFont font = QGuiApplication::font();
        (void)QFontMetricsF(font).height();
        QTextLayout layout(QStringLiteral("Halvorine"), font);
        layout.beginLayout();
        (void)layout.createLine();
        layout.endLayout();
    });
    // Fusion is the style setUpLook() picks; Controls loads it by name.
    QStringList modules{QStringLiteral("QtQuick.Controls"), QStringLiteral("QtQuick.Controls.Fusion"),
                        QStringLiteral("QtQuick.Layouts"),
                        QStringLiteral("QtQml.Models")};
    // The covers' corner mask, which the software renderer does not draw
    // (chosen in code or, before any window, only named in the environment).
    const auto named = [](const char *variable) { return qEnvironmentVariable(variable) == QLatin1String("software"); };
    const bool software = QQuickWindow::graphicsApi() == QSGRendererInterface::Software
                          || QQuickWindow::sceneGraphBackend() == QLatin1String("software")
                          || named("QT_QUICK_BACKEND") || named("QMLSCENE_DEVICE");
    if (!software)
        modules.append(QStringLiteral("Qt5Compat.GraphicalEffects"));
    preloadQmlModules(modules);
}

void readyQmlLoaderHeaps(QQmlEngine &engine)
{
    // Outlives every engine: an engine keeps the pointer to its end.
    static LoaderHeapReadier readier;
    engine.addUrlInterceptor(&readier);
}

} // namespace zelto
