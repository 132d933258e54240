/*
 * Builds a 20,000-file tagged corpus once, in prepare before any timing, and measures the
 * library's scan and reconcile path piece by piece. The pieces are the parallel scan, the folder
 * walk alone, single-thread tag reads, a reconcile of an unchanged folder, the matching step on
 * in-memory lists, and a reconcile after 1% of the files have moved and 1% have gone. The library
 * store locations are redirected into the corpus's temporary directory, so every Library made here
 * reads and writes its stores there.
 */
#include "BenchMain.h"

#include "files/FolderScanner.h"
#include "library/Library.h"
#include "support/AwaitTask.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

using namespace zelto;

namespace {

constexpr int kArtists = 200;
constexpr int kAlbums = 5;
constexpr int kTracks = 20;
// 200 × 5 × 20 = 20,000 files.
constexpr int kFileCount = kArtists * kAlbums * kTracks;

// 20,000 tagged copies of the tiny fixtures, the five formats in turn, in
// artist/album folders below a library root, plus the stores of a library.
struct Corpus
{
    QTemporaryDir dir;
    QString root;
    QStringList paths;

    Corpus()
    {
        root = dir.filePath(QStringLiteral("Music"));
        // Set before any Library exists, because corpus() is first called in prepare.
        Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/library.json")));
        Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/playlists.json")));
        Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/smart.json")));
        Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/devices.json")));
        Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/podcasts.json")));

        const char *formats[] = {"flac", "mp3", "m4a", "ogg", "wav"};
        QList<Track> tracks;
        for (int i = 0; i < kFileCount; ++i) {
            // For example, i = 1234 gives artist 12, album 1234 / 20 % 5 = 1, track 1234 % 20 + 1
            // = 15 and format 1234 % 5 = 4 (wav): "Artist 12/Album 1/15 Title 1234.wav".
            const int artist = i / (kAlbums * kTracks);
            const int album = i / kTracks % kAlbums;
            const QString folder = QStringLiteral("%1/Artist %2/Album %3").arg(root).arg(artist).arg(album);
            QDir().mkpath(folder);
            const QString ext = QString::fromLatin1(formats[i % 5]);
            const QString path = QStringLiteral("%1/%2 Title %3.%4").arg(folder).arg(i % kTracks + 1, 2, 10, QLatin1Char('0')).arg(i).arg(ext);
            QFile::copy(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.") + ext, path);
            // Owner write is granted explicitly, so TagWriter can rewrite each copy whatever
            // permissions the fixture carried.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
            Track t;
            t.id = QUuid::createUuid();  // written as the file's own identity tag
            t.url = QUrl::fromLocalFile(path);
            t.title = QStringLiteral("Title %1").arg(i);
            t.artist = QStringLiteral("Artist %1").arg(artist);
            t.albumArtist = t.artist;
            t.album = QStringLiteral("Album %1").arg(album);
            t.trackNumber = i % kTracks + 1;
            tracks.append(t);
            paths.append(path);
        }
        QThreadPool pool;
        pool.setMaxThreadCount(QThread::idealThreadCount());
        // Tags are written on every core; blockingMap returns only when every file is done.
        QtConcurrent::blockingMap(&pool, tracks, [](const Track &t) { TagWriter::write(t); });
        // Let the writes settle, then warm the page cache.
        ::sync();
        for (int i = 0; i < 2; ++i)
            (void)FolderScanner::scan(QUrl::fromLocalFile(root), QThread::idealThreadCount());
    }
};

Corpus &corpus()
{
    static Corpus instance;
    return instance;
}

void BM_FolderScan(benchmark::State &state)
{
    const QUrl root = QUrl::fromLocalFile(corpus().root);
    qsizetype files = 0;
    for (auto _ : state)
        files += Library::scanAudioFiles(root).size();
    // kIsRate divides the files summed over all iterations by the elapsed time, giving files per
    // second.
    state.counters["scan_files_per_s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
    state.counters["threads"] = QThread::idealThreadCount();
}
// Repeats for at least two seconds.
BENCHMARK(BM_FolderScan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The walk alone, the part of the scan that does not run in parallel.
void BM_FolderWalk(benchmark::State &state)
{
    qsizetype files = 0;
    for (auto _ : state)
        files += FolderScanner::audioFilePaths(corpus().root).size();
    state.counters["walk_files_per_s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneThreadTagReads(benchmark::State &state)
{
    const QStringList &paths = corpus().paths;
    qsizetype files = 0;
    for (auto _ : state) {
        for (const QString &path : paths)
            files += TagReader::read(QUrl::fromLocalFile(path)).has_value();
    }
    state.counters["scan_one_thread_files_per_s"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneThreadTagReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole scanAndReconcile (scan, match, new list handed to the store
// writer), timed by hand; the store writes are flushed outside the timing.
double timedReconcile(Library &library)
{
    QElapsedTimer timer;
    timer.start();
    // awaitTask blocks until the coroutine has finished, so the timer covers the whole reconcile.
    const ReconcileReport report = test::awaitTask(library.scanAndReconcile());
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(report);
    // Flushed after the timer is read, so the store writes neither count nor pile up across
    // iterations.
    library.flush();
    return ms;
}

void BM_ReconcileUnchanged(benchmark::State &state)
{
    Library library(QUrl::fromLocalFile(corpus().root));
    (void)test::awaitTask(library.scanAndReconcile());
    library.flush();
    double total = 0;
    for (auto _ : state) {
        const double ms = timedReconcile(library);
        total += ms;
        state.SetIterationTime(ms / 1000);
    }
    // The mean over the five iterations, in milliseconds.
    state.counters["reconcile_unchanged_ms"] = total / double(state.iterations());
}

// The matching alone, on values: what the GUI thread does after the scan.
void BM_ReconcileMatchOnly(benchmark::State &state)
{
    // Two separate scans of the same tree serve as the stored and the freshly scanned lists.
    const QList<Track> stored = Library::scanAudioFiles(QUrl::fromLocalFile(corpus().root));
    const QList<Track> scanned = Library::scanAudioFiles(QUrl::fromLocalFile(corpus().root));
    for (auto _ : state)
        benchmark::DoNotOptimize(Library::reconcile(stored, scanned, {}, false));
}
BENCHMARK(BM_ReconcileMatchOnly)->Unit(benchmark::kMillisecond);

void BM_ReconcileChanged(benchmark::State &state)
{
    const QString root = corpus().root;
    const QStringList &paths = corpus().paths;
    const QString elsewhere = root + QStringLiteral("/Moved");
    QDir().mkpath(elsewhere);
    double total = 0;
    for (auto _ : state) {
        // A fresh library each iteration, reconciled untimed, so the baseline holds every file
        // before the changes.
        Library library(QUrl::fromLocalFile(root));
        (void)test::awaitTask(library.scanAndReconcile());
        library.flush();
        // 1% moved to another folder, 1% deleted (kept aside to restore).
        QStringList moved, deleted;
        // 200 rounds: paths[0], [100], … are moved and paths[50], [150], … are set aside. The two
        // sets never overlap, 200 files each, 1% of 20,000 apiece.
        for (int i = 0; i < kFileCount / 100; ++i) {
            const QString from = paths[i * 100];
            const QString to = elsewhere + QStringLiteral("/m%1.%2").arg(i).arg(QFileInfo(from).suffix());
            QFile::rename(from, to);
            moved << from << to;
            const QString gone = paths[i * 100 + 50];
            QFile::rename(gone, gone + QStringLiteral(".aside"));
            deleted << gone;
        }
        const double ms = timedReconcile(library);
        total += ms;
        state.SetIterationTime(ms / 1000);
        // Restored after timing, so the next iteration sees the original corpus; moved holds
        // from/to pairs, hence the step of 2.
        for (qsizetype i = 0; i < moved.size(); i += 2)
            QFile::rename(moved[i + 1], moved[i]);
        for (const QString &gone : deleted)
            QFile::rename(gone + QStringLiteral(".aside"), gone);
    }
    state.counters["reconcile_changed_ms"] = total / double(state.iterations());
}

} // namespace

// Manual time: only timedReconcile's measurement counts, not the set-up reconcile or the renames.
BENCHMARK(BM_ReconcileUnchanged)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ReconcileChanged)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char **argv)
{
    return zelto::bench::BenchRun()
        .testPaths()
        .prepare([] {
            // Building the corpus here keeps its long file generation out of every benchmark's
            // timing.
            std::fprintf(stderr, "generating %d files...\n", kFileCount);
            (void)corpus();
        })
        .run(argc, argv);
}
