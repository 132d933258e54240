// The longest the window's (GUI) thread is kept from its events while large
// library work lands: Scan & Reconcile with nothing changed and with 1,000
// retagged files, the reconcile a catch-up runs (100 added, 100 updated,
// 100 removed while the folder was away) and a watcher batch of 10,000 new
// files, over libraries of 100,000 and 200,000 real files. Then the
// library's own share of large arrivals, with no window models attached: the
// first Scan & Reconcile of an empty library over the same files (adopting
// the folder), an import's commit of 10,000 tracks, and 1,000 tracks removed.
// Last, 1,000 tracks whose files went leaving a library of 200,000 as a
// Remove takes them out, kept to come back, with 496,000 kept already (no
// files needed), and one of them given back.
#include "BenchMain.h"
#include "StallProbe.h"

#include "Concurrency.h"
#include "library/Library.h"
#include "library/LibraryWatch.h"
#include "records/TrackSignature.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <memory>
#include <numeric>

using namespace zelto;

namespace {

// Twenty tracks per album and a thousand per artist: number 12345 is artist 12, album 617, track
// 6.
constexpr int kPerAlbum = 20;

// An ID3v2.3 text frame: a four-letter id, the body size as four big-endian bytes, two zero flag
// bytes, then an encoding byte of 0 and the text. A title "Title 7" gives an 8-byte body.
QByteArray frame(const char *id, const QByteArray &text)
{
    QByteArray body = QByteArray(1, '\0') + text;   // Latin-1
    QByteArray out(id, 4);
    const quint32 size = quint32(body.size());
    out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    out.append(2, '\0');
    return out + body;
}

// An MP3 with an ID3v2.3 tag of its own, written as bytes: making 200,000
// files through a tagger would take minutes.
QByteArray taggedMp3(const QByteArray &audio, int n, const QByteArray &titleSuffix = {})
{
    const QByteArray number = QByteArray::number(n);
    // The suffix changes only the title, so a retagged file keeps its path, artist, album and
    // number.
    QByteArray frames = frame("TIT2", "Title " + number + titleSuffix) + frame("TPE1", "Artist " + QByteArray::number(n / 1000))
                        + frame("TALB", "Album " + QByteArray::number(n / kPerAlbum))
                        + frame("TRCK", QByteArray::number(n % kPerAlbum + 1));
    const quint32 size = quint32(frames.size());
    // The tag header is "ID3", version 3.0 and no flags, then the frames' size in four 7-bit
    // bytes. A size of 200 is written 0, 0, 1, 72.
    QByteArray header("ID3\x03\x00\x00", 6);
    header.append(char((size >> 21) & 0x7f)).append(char((size >> 14) & 0x7f)).append(char((size >> 7) & 0x7f))
        .append(char(size & 0x7f));
    return header + frames + audio;
}

// The fixture's bytes go after every tag, so all files share the same audio.
QByteArray tinyAudio()
{
    QFile file(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.mp3"));
    (void)file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Number 12345 under root gives root/Artist 12/Album 617/06 Title 12345.mp3, matching the tags;
// the track number is padded to two digits.
QString pathOf(const QString &root, int n)
{
    return QStringLiteral("%1/Artist %2/Album %3/%4 Title %5.mp3")
        .arg(root)
        .arg(n / 1000)
        .arg(n / kPerAlbum)
        .arg(n % kPerAlbum + 1, 2, 10, QLatin1Char('0'))
        .arg(n);
}

// A file that cannot be opened is skipped without notice.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A library of `count` files below a root, read once into a Library.
struct World
{
    QTemporaryDir dir;
    QString root;
    int count = 0;
    QByteArray audio = tinyAudio();
    std::unique_ptr<Library> library;

    explicit World(int n) : count(n)
    {
        root = dir.filePath(QStringLiteral("Music"));
        // The overrides are statics: every Library made afterwards uses this world's store folder
        // until something sets them again.
        Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/library.json")));
        Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/playlists.json")));
        Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/smart.json")));
        Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/devices.json")));
        Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/podcasts.json")));
        // One folder per album, made first and in series, so the parallel writes below find their
        // folders in place.
        for (int album = 0; album * kPerAlbum < count; ++album)
            QDir().mkpath(QFileInfo(pathOf(root, album * kPerAlbum)).path());
        QList<int> numbers(count);
        std::iota(numbers.begin(), numbers.end(), 0);
        QtConcurrent::blockingMap(numbers, [this](int n) { writeFile(pathOf(root, n), taggedMp3(audio, n)); });
        library = std::make_unique<Library>(QUrl::fromLocalFile(root));
        (void)test::awaitTask(library->scanAndReconcile());
        library->flush();
    }

    // Runs `work` until `done`, then lets the events it left run out; the
    // longest gap of the GUI thread over the whole of it.
    struct Stall
    {
        double wallMs = 0;
        double cpuMs = 0;
        double waitMs = 0;   // of the longest gap, waiting for a processor
    };

    template<typename Work, typename Done>
    static Stall stall(Work work, Done done)
    {
        // The probe exists before `work` runs, so the synchronous part of the work falls inside a
        // measured gap.
        bench::StallProbe probe;
        work();
        QElapsedTimer timer;
        timer.start();
        // Spins the event loop in 5 ms slices until `done` holds, or for 10 minutes at most. Then
        // it spins 300 ms more, so events queued by the finish are counted as well.
        while (!done() && timer.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return {probe.maxGapMs(), probe.maxCpuGapMs(), probe.maxGapWaitMs()};
    }

    Stall reconcileStall(std::optional<QSet<QUuid>> confirmed = std::nullopt)
    {
        // The task lives in the optional until this function returns. The coroutine holds its own
        // copy of the shared flag and sets it just before finishing.
        std::optional<QCoro::Task<ReconcileReport>> task;
        auto finished = std::make_shared<bool>(false);
        const Stall ms = stall([&] { task.emplace(reconcileOnce(library.get(), confirmed, finished)); },
                               [&] { return *finished; });
        // Flushed after the measurement, so writing the stores is not in the figure.
        library->flush();
        return ms;
    }

    // A plain coroutine: g++ 12 frees a report twice when co_await stands
    // in a conditional expression.
    static QCoro::Task<ReconcileReport> reconcileOnce(Library *library, std::optional<QSet<QUuid>> ids,
                                                      std::shared_ptr<bool> finished)
    {
        ReconcileReport report;
        if (ids) {
            // The ids are handed over as removals proven gone.
            Library::ConfirmedRemovals confirmed(std::move(*ids));
            report = co_await library->scanAndReconcile(std::move(confirmed));
        } else {
            report = co_await library->scanAndReconcile();
        }
        *finished = true;
        co_return report;
    }
};

// The worlds by track count; world() keeps at most one.
std::map<int, std::unique_ptr<World>> &worlds()
{
    static std::map<int, std::unique_ptr<World>> all;
    return all;
}

World &world(int count)
{
    // operator[] inserts an empty slot for a new count. All worlds, that slot included, are then
    // dropped before the new one is built. The old folder goes before the new files are written,
    // so only one library's files are on disk.
    auto &slot = worlds()[count];
    if (!slot) {
        worlds().clear();   // one at a time on the disk
        worlds()[count] = std::make_unique<World>(count);
        return *worlds()[count];
    }
    return *slot;
}

void BM_ReconcileUnchangedStall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    for (auto _ : state) {
        const World::Stall ms = w.reconcileStall();
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["reconcile_unchanged_longest_gui_ms"] = ms.wallMs;
        state.counters["reconcile_unchanged_longest_gui_cpu_ms"] = ms.cpuMs;
    }
}

void BM_Reconcile1000ChangedStall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        ++round;
        const QByteArray suffix = " r" + QByteArray::number(round);
        // Spreads 1,000 files evenly: n = i × 100 at 100,000 tracks, i × 200 at 200,000. The round
        // number in the title makes every round a change.
        for (int i = 0; i < 1000; ++i) {
            const int n = i * (w.count / 1000);
            writeFile(pathOf(w.root, n), taggedMp3(w.audio, n, suffix));
        }
        const World::Stall ms = w.reconcileStall();
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["reconcile_1000_changed_longest_gui_ms"] = ms.wallMs;
        state.counters["reconcile_1000_changed_longest_gui_cpu_ms"] = ms.cpuMs;
    }
}

// What the catch-up runs when the folder comes back: the tracks whose files
// are proven gone are the confirmed removals.
void BM_CatchUpStall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        ++round;
        QSet<QUuid> gone;
        // A new folder each round. Numbers from 1,000,000 × round keep these tags apart from the
        // world's.
        const QString extra = w.root + QStringLiteral("/Away %1").arg(round);
        QDir().mkpath(extra);
        for (int i = 0; i < 100; ++i) {
            writeFile(QStringLiteral("%1/%2.mp3").arg(extra).arg(i), taggedMp3(w.audio, 1000000 * round + i));
            // Updates 100 spread files: 7, 1,007, 2,007 and on at 100,000 tracks.
            const int updated = 7 + i * (w.count / 100);
            writeFile(pathOf(w.root, updated), taggedMp3(w.audio, updated, " c" + QByteArray::number(round)));
        }
        // Takes the first 100 tracks in library order whose file this run deletes. A file removed
        // in an earlier round fails QFile::remove and is not counted.
        for (const Track &track : w.library->tracks()) {
            if (gone.size() >= 100)
                break;
            const QString path = track.url.toLocalFile();
            if (!path.contains(QStringLiteral("/Away ")) && !path.endsWith(QStringLiteral("8.mp3")) && QFile::remove(path))
                gone.insert(track.id);
        }
        const World::Stall ms = w.reconcileStall(gone);
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["catch_up_longest_gui_ms"] = ms.wallMs;
        state.counters["catch_up_longest_gui_cpu_ms"] = ms.cpuMs;
    }
}

void BM_WatcherBatch10kStall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        ++round;
        const QString folder = w.root + QStringLiteral("/Batch %1").arg(round);
        QDir().mkpath(folder);
        QList<QUrl> urls;
        for (int i = 0; i < 10000; ++i) {
            const QString path = QStringLiteral("%1/%2.mp3").arg(folder).arg(i);
            writeFile(path, taggedMp3(w.audio, 2000000 + 100000 * round + i));
            urls.append(QUrl::fromLocalFile(path));
        }
        // Done once the library holds its earlier count plus all 10,000 new files.
        const qsizetype expected = w.library->tracks().size() + urls.size();
        const World::Stall ms = w.stall([&] { w.library->watch().handleFileSystemChanges(urls); },
                                        [&] { return w.library->tracks().size() >= expected; });
        w.library->flush();
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["watcher_10k_batch_longest_gui_ms"] = ms.wallMs;
        state.counters["watcher_10k_batch_longest_gui_cpu_ms"] = ms.cpuMs;
    }
}

// Points the stores at a folder of its own while it lives, so a second
// library can start empty beside the world's.
struct OwnStores
{
    QTemporaryDir dir;
    // Members are built in order, so this snapshot is taken before the constructor repoints the
    // stores. The destructor puts it back, and the world's library and later worlds keep their own
    // stores.
    std::array<std::optional<QUrl>, 5> before{Library::libraryURLOverride, Library::playlistsURLOverride,
                                              Library::smartPlaylistsURLOverride,
                                              Library::deviceProfilesURLOverride, Library::podcastsURLOverride};
    OwnStores()
    {
        Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("library.json")));
        Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
        Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smart.json")));
        Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("devices.json")));
        Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
    }
    ~OwnStores()
    {
        Library::libraryURLOverride = before[0];
        Library::playlistsURLOverride = before[1];
        Library::smartPlaylistsURLOverride = before[2];
        Library::deviceProfilesURLOverride = before[3];
        Library::podcastsURLOverride = before[4];
    }
};

// An empty library's first Scan & Reconcile over the world's files.
void BM_FirstAdoptionStall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    for (auto _ : state) {
        OwnStores stores;
        // Over the world's files, but with empty stores of its own.
        auto fresh = std::make_unique<Library>(QUrl::fromLocalFile(w.root));
        std::optional<QCoro::Task<ReconcileReport>> task;
        auto finished = std::make_shared<bool>(false);
        const World::Stall ms =
            w.stall([&] { task.emplace(World::reconcileOnce(fresh.get(), std::nullopt, finished)); },
                    [&] { return *finished; });
        fresh->flush();
        // Adoption must find as many tracks as the world's library holds.
        if (fresh->tracks().size() != w.library->tracks().size())
            state.SkipWithError("the adoption did not take every file");
        // Freeing 200,000 records is no part of the figure.
        releaseOnPool(std::move(fresh));
        // Waits until the freeing is over, so it cannot fall into the next iteration's figure.
        utilityPool()->waitForDone();
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["first_adoption_longest_gui_ms"] = ms.wallMs;
        state.counters["first_adoption_longest_gui_cpu_ms"] = ms.cpuMs;
        state.counters["first_adoption_longest_gui_wait_ms"] = ms.waitMs;
    }
}

// Tracks an import places below the root, as its commit hands them over.
QList<Track> importedTracks(const World &w, int round, int count)
{
    QList<Track> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Numbers from 3,000,000 + 100,000 × round, apart from every file's. Version-5 ids from
        // the number give the same ids on every run. No files are written: these are records only,
        // 20 to a folder.
        const int n = 3000000 + 100000 * round + i;
        Track t;
        t.id = QUuid::createUuidV5(QUuid(), QString::number(n));
        t.url = QUrl::fromLocalFile(QStringLiteral("%1/Imported %2/%3/%4.mp3").arg(w.root).arg(round).arg(i / 20).arg(i));
        t.title = QStringLiteral("Imported %1").arg(n);
        t.artist = QStringLiteral("Artist %1").arg(n / 1000);
        t.album = QStringLiteral("Album %1").arg(n / kPerAlbum);
        t.trackNumber = i % kPerAlbum + 1;
        t.duration = 180;
        tracks.append(t);
    }
    return tracks;
}

// An import's commit of 10,000 tracks: addTracks, then the end of every
// file's placing mark; with the library's signature groups built, as an
// import's look for tracks already held builds them.
void BM_ImportCommit10kStall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        ++round;
        const QList<Track> tracks = importedTracks(w, round, 10000);
        (void)w.library->existingTrack({TrackSignature(tracks.first())});
        QList<QUrl> marked;
        for (const Track &track : tracks)
            marked.append(track.url);
        // The marks are set before the probe starts, so only addTracks and ending the marks are
        // measured.
        for (const QUrl &url : std::as_const(marked))
            w.library->beginPlacingFile(url);
        const qsizetype expected = w.library->tracks().size() + tracks.size();
        const World::Stall ms = w.stall(
            [&] {
                w.library->addTracks(tracks);
                for (const QUrl &url : std::as_const(marked))
                    w.library->endPlacingFile(url);
            },
            [&] { return true; });
        w.library->flush();
        if (w.library->tracks().size() != expected)
            state.SkipWithError("the commit did not add every track");
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["import_commit_10k_longest_gui_ms"] = ms.wallMs;
        state.counters["import_commit_10k_longest_gui_cpu_ms"] = ms.cpuMs;
        state.counters["import_commit_10k_longest_gui_wait_ms"] = ms.waitMs;
    }
}

// 1,000 tracks spread over the library removed at once.
void BM_Remove1000Stall(benchmark::State &state)
{
    World &w = world(int(state.range(0)));
    for (auto _ : state) {
        QSet<QUuid> ids;
        const RecordList<Track> tracks = w.library->tracks();
        // Every (size / 1000)-th track, so the 1,000 are spread evenly. Removed tracks are gone,
        // so each iteration takes others.
        for (qsizetype i = 0; i < 1000; ++i)
            ids.insert(tracks[i * (tracks.size() / 1000)].id);
        const World::Stall ms = w.stall([&] { w.library->removeTracks(ids); }, [&] { return true; });
        w.library->flush();
        if (w.library->tracks().size() != tracks.size() - 1000)
            state.SkipWithError("the removal did not take every track");
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["remove_1000_longest_gui_ms"] = ms.wallMs;
        state.counters["remove_1000_longest_gui_cpu_ms"] = ms.cpuMs;
        state.counters["remove_1000_longest_gui_wait_ms"] = ms.waitMs;
    }
}

// Tracks at places no file holds: what leaves is only records.
QList<Track> recordsOnly(int count, const QString &root, const QString &prefix)
{
    QList<Track> tracks;
    tracks.reserve(count);
    for (int n = 0; n < count; ++n) {
        Track track;
        track.id = QUuid::createUuid();
        // Swaps "/Artist " in the path for "/" + prefix, so the "Gone " records sit in folders of
        // their own, such as root/Gone 12/Album 617/06 Title 12345.mp3.
        track.url = QUrl::fromLocalFile(pathOf(root, n).replace(QStringLiteral("/Artist "), u'/' + prefix));
        track.title = QStringLiteral("Title %1").arg(n);
        track.artist = QStringLiteral("Artist %1").arg(n / 1000);
        track.album = QStringLiteral("Album %1").arg(n / kPerAlbum);
        track.trackNumber = n % kPerAlbum + 1;
        track.duration = 180;
        track.dateAdded = 700000000 + n;
        track.customTags.insert(QStringLiteral("MOOD"), QStringLiteral("calm"));
        tracks.append(std::move(track));
    }
    return tracks;
}

void BM_RemoveKeeping1000Stall(benchmark::State &state)
{
    const int count = int(state.range(0));
    const int kept = int(state.range(1));
    // Runs without a world: this library is built from records alone, and no files are written.
    worlds().clear();
    QTemporaryDir dir;
    Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/smart.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/devices.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("store/podcasts.json")));
    const QString root = dir.filePath(QStringLiteral("Music"));
    auto library = std::make_unique<Library>(QUrl::fromLocalFile(root));
    library->addTracks(recordsOnly(count, root, QStringLiteral("Artist ")));
    // The 496,000 records already kept before any round.
    library->keepRemovedTracks(recordsOnly(kept, root, QStringLiteral("Gone ")));
    library->flush();
    int round = 0;
    for (auto _ : state) {
        QList<Track> leaving;
        QSet<QUuid> ids;
        const RecordList<Track> tracks = library->tracks();
        for (qsizetype i = 0; i < 1000; ++i) {
            // Shifted by the round so each round takes different slots. The modulo keeps the index
            // inside the list.
            const Track &track = tracks[(i * (tracks.size() / 1000) + round) % tracks.size()];
            leaving.append(track);
            ids.insert(track.id);
        }
        ++round;
        const World::Stall ms = World::stall(
            [&] {
                // The records are kept before their tracks are removed.
                library->keepRemovedTracks(leaving);
                library->removeTracks(ids);
            },
            [] { return true; });
        // One comes back: found by the id its file carries.
        QList<Track> back{leaving.first()};
        // A new place under Back; the record is found by id, not by place.
        back.first().url = QUrl::fromLocalFile(root + QStringLiteral("/Back/%1.mp3").arg(round));
        QElapsedTimer giveBack;
        giveBack.start();
        const qsizetype given = library->giveBackRemovedTracks(back).size();
        const double giveBackMs = double(giveBack.nsecsElapsed()) / 1e6;
        library->flush();
        if (given != 1)
            state.SkipWithError("the track did not come back");
        else if (library->removedTracks().size() != std::min<qsizetype>(kept + 999 * round, RemovedTracks::capacity))
            state.SkipWithError("the removal did not keep every track");
        state.SetIterationTime(ms.wallMs / 1000);
        state.counters["remove_keeping_1000_longest_gui_ms"] = ms.wallMs;
        state.counters["remove_keeping_1000_longest_gui_cpu_ms"] = ms.cpuMs;
        state.counters["give_back_one_ms"] = giveBackMs;
    }
    // The library goes and the pool finishes its freeing while `dir` still exists.
    library.reset();
    utilityPool()->waitForDone();
}

} // namespace

// Every figure at 100,000 first, then at 200,000: one library on the disk at a time.
BENCHMARK(BM_ReconcileUnchangedStall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Reconcile1000ChangedStall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_CatchUpStall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_WatcherBatch10kStall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_FirstAdoptionStall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_ImportCommit10kStall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Remove1000Stall)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_ReconcileUnchangedStall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Reconcile1000ChangedStall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_CatchUpStall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_WatcherBatch10kStall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_FirstAdoptionStall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_ImportCommit10kStall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_Remove1000Stall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_RemoveKeeping1000Stall)
    ->Args({200000, 496000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    // The libraries go while the application is still there, and what they
    // left to free on the pools is freed before the pools go.
    return zelto::bench::BenchRun()
        .testPaths()
        .printFigures([] {
            // The world's library goes first, then the pool finishes what it was left to free.
            worlds().clear();
            utilityPool()->waitForDone();
        })
        .run(argc, argv);
}
