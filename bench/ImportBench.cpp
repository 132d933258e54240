// The folder import's review at scale: 10,000 scanned files classified
// against a 100,000-track library and shown in the review sheet (offscreen
// window, software rendering), while a 1 ms timer on the GUI thread records
// the longest gap between its ticks.
//
//   classify_10k_ms    folder chosen -> candidates in the sheet
//   select_all_ms      "Deselect All" then "Select All" over 10,000 rows
//   model_fill_ms      the GUI thread's part: 10,000 prepared rows into the shown model
//   gui_stall_max_ms   longest GUI-thread stall over the whole run (target < 50)
//   idle_stall_max_ms  the same over one second of the idle window first: what
//                      the machine's load alone costs
#include "music/FolderImportController.h"
#include "shell/IconImageProvider.h"
#include "OffscreenViews.h"
#include "StallProbe.h"
#include "SyntheticLibrary.h"
#include "library/Library.h"
#include "support/TempAppData.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

namespace {

using namespace zelto;

constexpr int kLibraryTracks = 100000;
constexpr int kCandidates = 10000;

using bench::StallProbe;

void spinUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

// A third already in the library, a tenth with the same texts but another
// length, the rest new; in album order as a scan finds them.
QList<Track> scannedFiles(const QList<Track> &library)
{
    QList<Track> files;
    files.reserve(kCandidates);
    for (int i = 0; i < kCandidates; ++i) {
        Track track = library[(i * 7) % library.size()];
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(QStringLiteral("/incoming/%1.flac").arg(i));
        if (i % 10 == 1)
            track.duration += 30;
        else if (i % 3 != 0)
            track.title += QStringLiteral(" (demo %1)").arg(i);
        files.append(std::move(track));
    }
    return files;
}

void BM_ImportReview10k(benchmark::State &state)
{
    test::TempAppData appData;
    Library library(QUrl::fromLocalFile(appData.path("Music")));
    library.setTracks(bench::syntheticLibrary(kLibraryTracks));
    library.flush();
    const QList<Track> files = scannedFiles(library.tracks());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Halvorine.Views\n"
                      "Window { width: 1100; height: 700; visible: true\n"
                      "  property alias host: host\n"
                      "  ImportReviewHost { id: host; anchors.fill: parent } }",
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    QObject *host = window->property("host").value<QObject *>();
    host->setProperty("library", QVariant::fromValue(&library));
    auto *controller = host->property("controller").value<FolderImportController *>();
    controller->setFolderScan([files](const QUrl &) { return files; });
    spinFor(300);

    for (auto _ : state) {
        double idleStallMs = 0;
        {
            StallProbe idle;
            spinFor(1000);
            idleStallMs = idle.maxGapMs();
        }
        StallProbe probe;
        spinFor(100);
        QElapsedTimer timer;
        timer.start();
        controller->startScan(QUrl::fromLocalFile(QStringLiteral("/incoming")), &library);
        spinUntil([&] { return !controller->isScanning(); });
        const double classifyMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(classifyMs / 1000);
        spinFor(300);   // the sheet draws its rows

        timer.restart();
        controller->setAllSelected(false);
        controller->setAllSelected(true);
        spinFor(1);
        const double selectMs = double(timer.nsecsElapsed()) / 1e6;
        spinFor(300);

        // The GUI thread's share of the classification, measured alone.
        ImportCandidateModel::Prepared again = ImportCandidateModel::prepare(controller->candidates());
        timer.restart();
        controller->candidateModel()->setPrepared(std::move(again));
        const double fillMs = double(timer.nsecsElapsed()) / 1e6;
        spinFor(300);

        state.counters["classify_10k_ms"] = classifyMs;
        state.counters["model_fill_ms"] = fillMs;
        state.counters["select_all_ms"] = selectMs;
        state.counters["gui_stall_max_ms"] = probe.maxGapMs();
        state.counters["idle_stall_max_ms"] = idleStallMs;
        state.counters["candidates"] = double(controller->candidates().size());
        state.counters["possible_duplicates"] = [&] {
            int n = 0;
            for (const ImportCandidate &c : controller->candidates())
                n += c.status == ImportStatus::possibleDuplicate;
            return double(n);
        }();
        controller->setIsPresented(false);
        spinFor(100);
    }
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        state.counters["load_average_1m"] = load[0];
}
BENCHMARK(BM_ImportReview10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    const zelto::bench::OffscreenViewsApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
