/*
 * Sets up a screenshot scene of the folder import's review sheet. It looks for the window holding
 * "contentColumn" and builds an ImportReviewHost inside it, bound to the given library. The host's
 * controller is handed a fixed list of seven files in place of a real folder scan, and then the
 * scan starts. With `importing`, every row is selected once the scan ends and the import starts.
 * The before-placing hook lets two placements through and blocks at the third.
 */
#include "ImportHarness.h"

#include "music/FolderImportController.h"
#include "library/Library.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <atomic>
#include <memory>

namespace zelto::bench {

namespace {

// The URL name comes from the zero-padded number and the title, with "00" for no number and
// "Track" for an empty title: number 2 with title "Eden" gives "/home/me/Downloads/02 Eden.flac".
Track file(const QString &artist, const QString &album, const QString &title, std::optional<qint64> number,
           double duration)
{
    Track track;
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(QStringLiteral("/home/me/Downloads/%1 %2.flac")
                                        .arg(number.value_or(0), 2, 10, QLatin1Char('0'))
                                        .arg(title.isEmpty() ? QStringLiteral("Track") : title));
    track.artist = artist;
    track.album = album;
    track.title = title;
    track.trackNumber = number;
    track.duration = duration;
    return track;
}

} // namespace

void showImportReview(QQmlEngine &engine, Library *library, bool importing)
{
    QQuickWindow *window = nullptr;
    // The loop has no break, so if several windows match, the last one found is used.
    for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(candidate);
        if (quick && quick->findChild<QObject *>(QStringLiteral("contentColumn")))
            window = quick;
    }
    if (!window || !library)
        return;
    // The component is owned by the window, so it outlives this function while the created host is
    // still in use.
    auto *component = new QQmlComponent(&engine, window);
    component->setData("import QtQuick\nimport Halvorine.Views\nImportReviewHost { anchors.fill: parent }", QUrl());
    // beginCreate leaves the host unfinished, so the parent item and library are set before
    // completeCreate and the host's completion already sees them.
    auto *host = qobject_cast<QQuickItem *>(component->beginCreate(engine.rootContext()));
    if (!host)
        return;
    host->setParentItem(window->contentItem());
    host->setProperty("library", QVariant::fromValue(library));
    component->completeCreate();

    // Files of three albums: new ones, two the library holds already, and
    // one with the library's texts at another length.
    QList<Track> files;
    const auto &tracks = library->tracks();
    // Copies of the first three library tracks get new ids so they count as different files; a
    // library with fewer than three tracks yields fewer copies.
    for (int i = 0; i < 3 && i < tracks.size(); ++i) {
        Track same = tracks[i];
        same.id = QUuid::createUuid();
        if (i == 2)
            same.duration += 42;
        files.append(same);
    }
    files.append(file(QStringLiteral("Hania Rani"), QStringLiteral("Esja"), QStringLiteral("Eden"), 2, 264));
    files.append(file(QStringLiteral("Hania Rani"), QStringLiteral("Esja"), QStringLiteral("Glass"), 1, 218));
    files.append(file(QStringLiteral("Hania Rani"), QStringLiteral("Esja"), QString(), 3, 190));
    files.append(file(QStringLiteral("Nils Frahm"), QString(), QStringLiteral("Says"), std::nullopt, 495));
    auto *controller = host->property("controller").value<FolderImportController *>();
    controller->setFolderScan([files](const QUrl &) { return files; });
    if (importing) {
        controller->setAllSelected(true);
        // The counter is shared by every call of the hook. The first two calls raise it to 1 and 2
        // and return; the third reaches 3 and loops forever, since each pass raises it again.
        auto placed = std::make_shared<std::atomic<int>>(0);
        controller->setBeforePlacing([placed] {
            while (++*placed > 2)
                QThread::sleep(3600);   // held for the screenshot; the process is killed
        });
        // The controller is the context object, so this handler goes away with it; it runs on each
        // scanning change and acts only when scanning has ended.
        QObject::connect(controller, &FolderImportController::isScanningChanged, controller, [controller] {
            if (!controller->isScanning()) {
                controller->setAllSelected(true);
                controller->startImport();
            }
        });
    }
    controller->startScan(QUrl::fromLocalFile(QStringLiteral("/home/me/Downloads")), library);
}

} // namespace zelto::bench
