/*
 * Measures how the library's folder watching reacts to three situations on a 20,000-file library:
 * 500 files copied in by another thread, a 5,000-file batch handed straight to the change handler,
 * and the root folder renamed away and back with files deleted in between. Each benchmark builds
 * its own Corpus and Library outside the timed loop. It then pumps the event loop in short slices
 * until the expected track count is reached or a time cap expires. Times are reported through
 * manual timing and named counters, with one iteration each.
 */
#include "BenchMain.h"
#include "StallProbe.h"

#include "library/Library.h"
#include "library/LibraryWatch.h"
#include "tags/TagWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <atomic>
#include <functional>
#include <fstream>
#include <thread>
#include <string>

using namespace zelto;

namespace {

// 200 folders of 100 files each give 20,000 library files.
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kNewFiles = 500;
// Passed to startWatching, and also subtracted as milliseconds (1.0 × 1000) in the
// beyond_latency_ms counter.
constexpr double kLatency = 1.0;

// Reads the VmRSS line of /proc/self/status. substr(6) leaves something like "   51234 kB", and
// std::stol skips the leading spaces and stops at the unit. Returns 0 when the file or line is
// absent.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// For example, i = 1234 gives "Title 1234", "Artist 12" and "Album 123". The id is random on every
// call.
Track taggedTrack(const QString &path, int i)
{
    Track t;
    t.id = QUuid::createUuid();
    t.url = QUrl::fromLocalFile(path);
    t.title = QStringLiteral("Title %1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i / 100);
    t.albumArtist = t.artist;
    t.album = QStringLiteral("Album %1").arg(i / 10);
    return t;
}

// A library of 20,000 files in 200 folders, with its tracks stored, and 500
// tagged files waiting outside the root.
struct Corpus
{
    QTemporaryDir dir;
    QString root;
    QStringList waiting;
    QList<Track> tracks;

    Corpus()
    {
        root = dir.filePath(QStringLiteral("Music"));
        // All five Library URL overrides point into the temporary folder. They are set in the
        // constructor, which runs before each benchmark creates its Library.
        Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/library.json")));
        Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/playlists.json")));
        Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/smart.json")));
        Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/devices.json")));
        Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/podcasts.json")));
        // The fixture is read once and written 20,000 times as raw bytes, so these files keep the
        // fixture's own tags while tracks carries the taggedTrack values.
        const QByteArray flac = [] {
            QFile file(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.flac"));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        for (int i = 0; i < kFolders * kFilesPerFolder; ++i) {
            // File i = 1234 lands in "Artist 1/Album 12". The folder changes every 100 files, so
            // creating it only at each multiple of 100 covers every file.
            const QString folder = QStringLiteral("%1/Artist %2/Album %3").arg(root).arg(i / 1000).arg(i / kFilesPerFolder);
            if (i % kFilesPerFolder == 0)
                QDir().mkpath(folder);
            const QString path = QStringLiteral("%1/%2.flac").arg(folder).arg(i);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(flac);
            tracks.append(taggedTrack(path, i));
        }
        const QString staging = dir.filePath(QStringLiteral("staging"));
        QDir().mkpath(staging);
        QList<Track> fresh;
        for (int i = 0; i < kNewFiles; ++i) {
            const QString path = QStringLiteral("%1/new %2.flac").arg(staging).arg(i);
            QFile::copy(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.flac"), path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            // The 100000 offset keeps the waiting files' titles apart from the 20,000 library
            // tracks.
            fresh.append(taggedTrack(path, 100000 + i));
            waiting.append(path);
        }
        // Tags the 500 staged files in parallel and blocks until every write has finished.
        QtConcurrent::blockingMap(fresh, [](const Track &t) { TagWriter::write(t); });
    }
};

void BM_Watch500New(benchmark::State &state)
{
    // Building the corpus inside the function but before the loop keeps its file creation out of
    // the measured time.
    Corpus corpus;
    Library library(QUrl::fromLocalFile(corpus.root));
    library.setTracks(corpus.tracks);
    library.flush();
    for (auto _ : state) {
        library.startWatching(kLatency);
        // The clock starts only after the watcher reports it is watching, so setting the watcher
        // up is not counted.
        library.watch().watcher()->waitUntilWatching(std::chrono::seconds(60));
        const qsizetype expected = library.tracks().size() + kNewFiles;
        QElapsedTimer timer;
        timer.start();
        const QString target = corpus.root + QStringLiteral("/Incoming");
        QDir().mkpath(target);
        // Copied by another program, as a file manager would.
        std::atomic<qint64> copiedAt{0};
        // The copy runs on its own thread so the main thread stays free to pump events while the
        // files arrive. copiedAt records when the last copy finished, measured on the same timer.
        std::thread copier([&] {
            for (const QString &path : corpus.waiting)
                QFile::copy(path, target + QLatin1Char('/') + QFileInfo(path).fileName());
            copiedAt = timer.nsecsElapsed();
        });
        // Events are processed in 5 ms slices. If 60 s pass first, the loop gives up, and the
        // tracks counter then shows the shortfall.
        while (library.tracks().size() < expected && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        copier.join();
        state.counters["copy_ms"] = double(copiedAt) / 1e6;
        // The time from the last copy to the last track arriving. For example, copies done at 300
        // ms and the count reached at 1,450 ms give 1,150 ms.
        state.counters["after_last_copy_ms"] = ms - double(copiedAt) / 1e6;
        state.SetIterationTime(ms / 1000);
        state.counters["watch_500_new_ms"] = ms;
        // How far the total exceeds the one-second latency. For example, 1,450 ms gives 450 ms.
        state.counters["beyond_latency_ms"] = ms - kLatency * 1000;
        state.counters["tracks"] = double(library.tracks().size());
        state.counters["watch_rss_kb"] = double(residentKilobytes());
        // Watching stops at the end of each iteration, which matches the startWatching call at the
        // start of it.
        library.stopWatching();
    }
    library.flush();
}
BENCHMARK(BM_Watch500New)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One batch of 5,000 new files applied over a 20,000-track library: the
// longest the GUI thread is kept from its events while it lands.
void BM_Apply5000Batch(benchmark::State &state)
{
    Corpus corpus;
    Library library(QUrl::fromLocalFile(corpus.root));
    library.setTracks(corpus.tracks);
    library.flush();
    const QString folder = corpus.root + QStringLiteral("/Batch");
    QDir().mkpath(folder);
    QList<QUrl> urls;
    // The 5,000 copies are made before timing starts and are never added through a watcher. Their
    // URLs go directly to handleFileSystemChanges below.
    for (int i = 0; i < 5000; ++i) {
        const QString path = QStringLiteral("%1/%2.flac").arg(folder).arg(i);
        QFile::copy(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.flac"), path);
        urls.append(QUrl::fromLocalFile(path));
    }
    for (auto _ : state) {
        const qsizetype expected = library.tracks().size() + urls.size();
        // The probe is created right before the apply, so its largest gap covers only this batch
        // landing.
        bench::StallProbe probe;
        QElapsedTimer timer;
        timer.start();
        // Hands the batch straight to the change handler, so no watcher latency is part of the
        // time.
        library.watch().handleFileSystemChanges(urls);
        while (library.tracks().size() < expected && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        state.counters["apply_5000_ms"] = ms;
        state.counters["apply_5000_stall_ms"] = probe.maxGapMs();
    }
    library.flush();
}
BENCHMARK(BM_Apply5000Batch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The library folder renamed away and back with 10 files deleted meanwhile:
// the catch-up from the check that finds it back until the missing tracks
// are gone, against a plain Scan & Reconcile of the same folder.
void BM_CatchUpAfterReturn(benchmark::State &state)
{
    Corpus corpus;
    Library library(QUrl::fromLocalFile(corpus.root));
    library.setTracks(corpus.tracks);
    library.flush();
    // Both removal holds are set to zero, so the deleted tracks can drop out as soon as they are
    // found missing.
    library.watch().setRemovalHold(std::chrono::milliseconds(0));
    library.watch().setCatchUpRemovalHold(std::chrono::milliseconds(0));
    // The one-hour recheck interval keeps a timed recheck from running during the benchmark. The
    // timed catch-up therefore starts at the explicit recheckRoot call.
    library.watch().setRootRecheckInterval(std::chrono::hours(1));
    // Pumps events in 5 ms slices until done() holds, giving up after 120 s.
    const auto waitUntil = [](const std::function<bool()> &done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool reconciled = false;
        // The coroutine lambda is called immediately. Its remaining steps run from the event loop
        // pumped by waitUntil, and it sets the flag when scanAndReconcile completes. Both library
        // and reconciled outlive that wait.
        [](Library &l, bool &flag) -> QCoro::Task<> {
            co_await l.scanAndReconcile();
            flag = true;
        }(library, reconciled);
        waitUntil([&] { return reconciled; });
        const double plainMs = double(timer.nsecsElapsed()) / 1e6;

        library.startWatching(kLatency);
        library.watch().watcher()->waitUntilWatching(std::chrono::seconds(60));
        const QString away = corpus.root + QStringLiteral(" away");
        QDir().rename(corpus.root, away);
        // Waits for the library to report the root unavailable, so the deletions below happen
        // while it sees the folder as gone.
        waitUntil([&] { return !library.isRootAvailable(); });
        for (int i = 0; i < 10; ++i)
            QFile::remove(QStringLiteral("%1/Artist 0/Album %2/%3.flac").arg(away).arg(i).arg(i * kFilesPerFolder));
        QDir().rename(away, corpus.root);
        const qsizetype expected = library.tracks().size() - 10;
        // The timer restarts here, so the catch-up time leaves out the rename, the deletions and
        // the waits.
        timer.start();
        library.recheckRoot();
        waitUntil([&] { return library.tracks().size() == expected; });
        const double catchUpMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(catchUpMs / 1000);
        state.counters["plain_reconcile_ms"] = plainMs;
        state.counters["catch_up_ms"] = catchUpMs;
        // A value above 1 means the catch-up took longer than the plain reconcile timed at the
        // start of the iteration.
        state.counters["catch_up_over_plain"] = catchUpMs / plainMs;
        library.stopWatching();
    }
    library.flush();
}
BENCHMARK(BM_CatchUpAfterReturn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return zelto::bench::BenchRun().testPaths().run(argc, argv);
}
