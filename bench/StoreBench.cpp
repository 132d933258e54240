// Loading and saving "library.json" at 1,000, 10,000 and 100,000 tracks,
// against QJsonDocument doing the same work in the same run; the GUI-thread
// cost of one single-track edit, of 200 edits in one batch, of a lookup by signature (against the scan
// it replaced) and of a 10,000-track batch; the load of a fresh process; and
// the resident memory per loaded track. Prints "name value unit" lines.
#include "SyntheticLibrary.h"
#include "library/Library.h"
#include "stores/StoreCodec.h"
#include "stores/StoreJson.h"

#include "CollectingReporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace zelto;
using zelto::bench::syntheticLibrary;

namespace {

// ---- the QJsonDocument reference, doing the same conversion ----------------

QJsonObject toJson(const Track &t)
{
    QJsonObject o;
    o.insert(u"id", t.id.toString(QUuid::WithoutBraces).toUpper());
    o.insert(u"url", QString::fromUtf8(t.url.toEncoded()));
    o.insert(u"title", t.title);
    o.insert(u"artist", t.artist);
    o.insert(u"albumArtist", t.albumArtist);
    o.insert(u"album", t.album);
    o.insert(u"genre", t.genre);
    if (t.year)
        o.insert(u"year", *t.year);
    if (t.trackNumber)
        o.insert(u"trackNumber", *t.trackNumber);
    if (t.discNumber)
        o.insert(u"discNumber", *t.discNumber);
    o.insert(u"duration", t.duration);
    o.insert(u"format", toString(t.format));
    if (t.bitrate)
        o.insert(u"bitrate", *t.bitrate);
    if (t.sampleRate)
        o.insert(u"sampleRate", *t.sampleRate);
    o.insert(u"dateAdded", t.dateAdded);
    if (t.externalID)
        o.insert(u"externalID", *t.externalID);
    if (t.releaseMBID)
        o.insert(u"releaseMBID", *t.releaseMBID);
    if (t.releaseGroupMBID)
        o.insert(u"releaseGroupMBID", *t.releaseGroupMBID);
    if (t.bpm)
        o.insert(u"bpm", *t.bpm);
    QJsonObject tags;
    for (auto it = t.customTags.cbegin(); it != t.customTags.cend(); ++it)
        tags.insert(it.key(), it.value());
    o.insert(u"customTags", tags);
    return o;
}

std::optional<qint64> optionalInt(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v.toInteger();
}

std::optional<QString> optionalString(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

Track fromJson(const QJsonObject &o)
{
    Track t;
    t.id = QUuid::fromString(o.value(u"id").toString());
    t.url = QUrl(o.value(u"url").toString(), QUrl::StrictMode);
    t.title = o.value(u"title").toString();
    t.artist = o.value(u"artist").toString();
    t.albumArtist = o.value(u"albumArtist").toString();
    t.album = o.value(u"album").toString();
    t.genre = o.value(u"genre").toString();
    t.year = optionalInt(o, u"year");
    t.trackNumber = optionalInt(o, u"trackNumber");
    t.discNumber = optionalInt(o, u"discNumber");
    t.duration = o.value(u"duration").toDouble();
    t.format = audioFormatFromString(o.value(u"format").toString()).value_or(AudioFormat::flac);
    t.bitrate = optionalInt(o, u"bitrate");
    t.sampleRate = optionalInt(o, u"sampleRate");
    t.dateAdded = o.value(u"dateAdded").toDouble();
    t.externalID = optionalString(o, u"externalID");
    t.releaseMBID = optionalString(o, u"releaseMBID");
    t.releaseGroupMBID = optionalString(o, u"releaseGroupMBID");
    t.bpm = optionalInt(o, u"bpm");
    const QJsonObject tags = o.value(u"customTags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        t.customTags.insert(it.key(), it.value().toString());
    return t;
}

// ---- fixtures ---------------------------------------------------------------

struct Fixture
{
    QTemporaryDir dir;
    QList<Track> tracks;
    QString path;
};

Fixture &fixture(int count)
{
    static std::map<int, Fixture> fixtures;
    auto [it, inserted] = fixtures.try_emplace(count);
    if (inserted) {
        it->second.tracks = syntheticLibrary(count);
        it->second.path = it->second.dir.filePath(QStringLiteral("library.json"));
        Library::libraryURLOverride = QUrl::fromLocalFile(it->second.path);
        Library::saveTracks(it->second.tracks);
    }
    Library::libraryURLOverride = QUrl::fromLocalFile(it->second.path);
    return it->second;
}

// Keep the Library's other stores away from the real data folder.
void pointOtherStoresAt(const QTemporaryDir &dir)
{
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smartplaylists.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("device_profiles.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
}

void BM_Load(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        auto library = std::make_unique<Library>(QUrl::fromLocalFile(f.dir.path()));
        if (library->tracks().size() != f.tracks.size())
            state.SkipWithError("load lost tracks");
        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
}

void BM_Save(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        Library::saveTracks(f.tracks);
}

void BM_QJsonLoad(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QFile file(f.path);
        file.open(QIODevice::ReadOnly);
        const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
        QList<Track> tracks;
        tracks.reserve(array.size());
        for (const QJsonValue &v : array)
            tracks.append(fromJson(v.toObject()));
        if (tracks.size() != f.tracks.size())
            state.SkipWithError("reference load lost tracks");
        state.PauseTiming();
        tracks = {};
        state.ResumeTiming();
    }
}

void BM_QJsonSave(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    const QString path = f.dir.filePath(QStringLiteral("qjson.json"));
    for (auto _ : state) {
        QJsonArray array;
        for (const Track &t : f.tracks)
            array.append(toJson(t));
        const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.commit();
    }
}

// One single-track edit on the GUI thread, with everything the operation does
// before handing off: the change, the row-level and whole-list publication,
// and the snapshot for the store writer. The writer runs meanwhile, as it
// does in the application (edits arrive while earlier saves are written).
void BM_EditOne(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    // The id index is built on the first lookup after a start (measured
    // apart, as first_edit); every later edit finds it built.
    (void)library.findTrack(f.tracks.first().id);
    qsizetype n = 0;
    for (auto _ : state) {
        const QUuid id = f.tracks[(n++ * 7919) % f.tracks.size()].id;
        library.modifyTrack(id, [](Track &t) { t.title += u'!'; });
    }
    library.flush();
}

// 200 edits spread over a library of range(0) tracks in one batch (a feed
// refresh or a re-fetch touching many records): each edit finds its record's
// place without scanning the list.
void BM_Replace200(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    (void)library.findTrack(f.tracks.first().id);
    qsizetype n = 0;
    for (auto _ : state) {
        library.batch([&] {
            for (int i = 0; i < 200; ++i) {
                const QUuid id = f.tracks[(n++ * 7919) % f.tracks.size()].id;
                library.modifyTrack(id, [](Track &t) { t.title += u'!'; });
            }
        });
    }
    library.flush();
}

// The first edit after a start, which also builds the id index.
// Where the library builds its lookups on the pool after a start, waits for
// them, as a person's first edit comes after the window is up. A template, so
// the bench also builds on a commit without them.
template<typename L>
void waitForTrackLookups(L &library)
{
    if constexpr (requires { library.isBuildingTrackLookups(); }) {
        QElapsedTimer waited;
        waited.start();
        while (library.isBuildingTrackLookups() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The first edit, and the first lookup by signature, once the library's lookups are built.
std::pair<double, double> firstUseAfterStartMs(const Fixture &f)
{
    std::vector<double> edits;
    std::vector<double> lookups;
    for (int run = 0; run < 3; ++run) {
        Library library(QUrl::fromLocalFile(f.dir.path()));
        waitForTrackLookups(library);
        QElapsedTimer timer;
        timer.start();
        library.modifyTrack(f.tracks[run].id, [](Track &t) { t.title += u'!'; });
        edits.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        (void)library.existingTrack({f.tracks[run + 1].signature()});
        lookups.push_back(double(timer.nsecsElapsed()) / 1e6);
        library.flush();
    }
    std::sort(edits.begin(), edits.end());
    std::sort(lookups.begin(), lookups.end());
    return {edits[edits.size() / 2], lookups[lookups.size() / 2]};
}

double firstEditMs(const Fixture &f)
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        Library library(QUrl::fromLocalFile(f.dir.path()));
        QElapsedTimer timer;
        timer.start();
        library.modifyTrack(f.tracks[run].id, [](Track &t) { t.title += u'!'; });
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        library.flush();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Adding 10,000 new tracks as one batch to a library of range(0) tracks:
// one publication, one save handed off. Removed again untimed.
void BM_Batch10k(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    QList<Track> added = syntheticLibrary(10000);
    QSet<QUuid> ids;
    for (Track &t : added) {
        t.id = QUuid::createUuid();
        ids.insert(t.id);
    }
    for (auto _ : state) {
        library.addTracks(added);
        state.PauseTiming();
        library.flush();
        library.removeTracks(ids);
        library.flush();
        state.ResumeTiming();
    }
}

// A rip's track added to a library of range(0) tracks that already holds
// it: found by signature and replaced. The first call also groups the
// library by signature (measured apart, as first_add_or_replace).
void BM_AddOrReplace(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    (void)library.existingTrack({f.tracks.first().signature()});
    // Taken from the library as loaded: earlier benches edit the fixture's
    // titles, and a rip that matched nothing would grow the file.
    const QList<Track> held = library.tracks();
    qsizetype n = 0;
    for (auto _ : state) {
        Track rip = held[(n++ * 7919) % held.size()];
        rip.id = QUuid::createUuid();
        rip.url = QUrl::fromLocalFile(QStringLiteral("/rips/%1.flac").arg(n));
        library.addOrReplaceTrack(rip);
    }
    library.flush();
}

// Whether a disc track is held: the lookup by signature, and the scan it
// replaced (one signature per library track) in the same run.
void BM_ExistingTrack(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    const QList<Track> held = library.tracks();
    (void)library.existingTrack({held.first().signature()});
    qsizetype n = 0;
    for (auto _ : state) {
        const TrackSignature wanted = held[(n++ * 7919) % held.size()].signature();
        if (library.existingTrack({wanted}).isEmpty())
            state.SkipWithError("held track not found");
    }
}

void BM_ExistingTrackScan(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    const QList<Track> held = library.tracks();
    qsizetype n = 0;
    for (auto _ : state) {
        const TrackSignature wanted = held[(n++ * 7919) % held.size()].signature();
        QList<Track> found;
        for (const Track &t : library.tracks()) {
            if (wanted.matches(TrackSignature(t), 2.0))
                found.append(t);
        }
        if (found.isEmpty())
            state.SkipWithError("held track not found");
    }
}

// The first lookup by signature after a start, which groups the library.
double firstLookupMs(const Fixture &f)
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        Library library(QUrl::fromLocalFile(f.dir.path()));
        QElapsedTimer timer;
        timer.start();
        (void)library.existingTrack({f.tracks[run].signature()});
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The whole-list replacement kept for C++ callers: O(n), for comparison.
void BM_SetTracks(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    Library library(QUrl::fromLocalFile(f.dir.path()));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        library.flush();
        QList<Track> changed = library.tracks();
        changed[n % changed.size()].title += u'!';
        ++n;
        state.ResumeTiming();
        library.setTracks(std::move(changed));
    }
    library.flush();
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Encoding speed in MB of JSON written per second: the string escaping alone
// on one thread (show-note text, mostly plain with quotes, slashes and some
// accented letters), and whole stores as a save encodes them (to a device
// that keeps nothing, so the disk is not in the figure).
// Bytes each encoding benchmark wrote per iteration, for the MB/s lines.
std::map<std::string, double> encodedBytes;

QString showNotes(int repeats = 20)
{
    return QStringLiteral("<p>In this episode we talk about rivers, songs & the night sky with "
                          "Zoë and \"the band\" (www.example.com/notes). Café recordings.</p>\n")
        .repeated(repeats);
}

QList<Episode> syntheticEpisodes(int count)
{
    const QString notes = showNotes();
    const QUuid podcast = QUuid::createUuid();
    QList<Episode> episodes;
    episodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        Episode e;
        e.id = QUuid::createUuid();
        e.podcastID = podcast;
        e.title = QStringLiteral("Episode %1: A long title").arg(i);
        e.episodeDescription = notes;
        e.publishDate = 700000000 + i;
        e.duration = 3723;
        e.remoteURL = QUrl(QStringLiteral("https://cdn.example/show/%1.mp3").arg(i));
        e.guid = QStringLiteral("guid-%1").arg(i);
        episodes.append(e);
    }
    return episodes;
}

void BM_EscapeStrings(benchmark::State &state)
{
    const QString notes = showNotes(int(state.range(0)));
    std::string out(size_t(notes.size()) * 6, '\0');
    size_t written = 0;
    for (auto _ : state) {
        char *end = storejson::escapeUtf16(reinterpret_cast<const char16_t *>(notes.constData()),
                                           size_t(notes.size()), out.data());
        written = size_t(end - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    encodedBytes["escape"] = double(written);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(written));
}

// Counts what is written and keeps none of it: the encoding as a save runs
// it, without the disk.
class DiscardingDevice : public QIODevice
{
public:
    DiscardingDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        written += size;
        return size;
    }
};

void BM_EncodePodcasts(benchmark::State &state)
{
    const QList<Episode> episodes = syntheticEpisodes(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        DiscardingDevice device;
        if (!StoreCodec::writePodcastStore({}, episodes, device))
            state.SkipWithError("encode failed");
        bytes = device.written;
    }
    encodedBytes["podcasts"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_EncodeLibrary(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        DiscardingDevice device;
        if (!StoreCodec::writeTracks(f.tracks, device))
            state.SkipWithError("encode failed");
        bytes = device.written;
    }
    encodedBytes["library"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Resident growth per track of a loaded 100,000-track library.
double residentBytesPerTrack(int count, bool withLookups)
{
    QTemporaryDir dir;
    pointOtherStoresAt(dir);
    const QString path = dir.filePath(QStringLiteral("library.json"));
    Library::libraryURLOverride = QUrl::fromLocalFile(path);
    {
        const QList<Track> tracks = syntheticLibrary(count);
        Library::saveTracks(tracks);
    }
    malloc_trim(0);
    const qint64 before = residentBytes();
    Library library(QUrl::fromLocalFile(dir.path()));
    if (withLookups) {
        waitForTrackLookups(library);
        (void)library.findTrack(QUuid());
        (void)library.existingTrack({library.tracks()[0].signature()});
    }
    malloc_trim(0);
    const qint64 after = residentBytes();
    return double(after - before) / double(library.tracks().size());
}

} // namespace

BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QJsonLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QJsonSave)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EscapeStrings)->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EncodePodcasts)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeLibrary)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EditOne)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Replace200)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AddOrReplace)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExistingTrack)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ExistingTrackScan)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Batch10k)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Fixed iterations: each one waits (untimed) for the previous write.
BENCHMARK(BM_SetTracks)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Run as a child: loads the library file given once, with `home` as the
// library folder and the other stores' folder, prints the time the Library's
// construction took, and exits, as the application starts.
int loadOnce(const QString &path, const QString &home)
{
    const QDir dir(home);
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smartplaylists.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("device_profiles.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
    Library::libraryURLOverride = QUrl::fromLocalFile(path);
    QElapsedTimer timer;
    timer.start();
    Library library(QUrl::fromLocalFile(home));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%.3f %lld\n", ms, static_cast<long long>(library.tracks().size()));
    std::fflush(stdout);
    // The application's quit frees the library too, but after the window is up.
    std::_Exit(0);
}

struct FreshLoads
{
    double first = -1;   // the first start, which marks the library folder
    double median = -1;  // of every start, as a person's are: the folder marked before
};

// Several fresh processes loading a file of `count` tracks over one library folder.
FreshLoads freshLoadMs(const QString &self, const QString &path, int count = 100000, int runs = 9)
{
    QTemporaryDir home;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.start(self, {QStringLiteral("--load-once"), path, home.path()});
        child.waitForFinished(60000);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 2 || fields[1].toLongLong() != count)
            return {};
        times.push_back(fields[0].toDouble());
    }
    FreshLoads loads;
    loads.first = times.front();
    std::sort(times.begin(), times.end());
    loads.median = times[times.size() / 2];
    return loads;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == "--load-once")
        return loadOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // Leaves the synthetic 100,000-track file for profiling the load.
    if (argc == 3 && std::string_view(argv[1]) == "--write-library") {
        Library::libraryURLOverride = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
        Library::saveTracks(syntheticLibrary(100000));
        return 0;
    }
    QTemporaryDir otherStores;
    pointOtherStoresAt(otherStores);

    // Measured first, before the fixtures fill the heap.
    const double rssPerTrack = residentBytesPerTrack(100000, false);
    const double rssPerTrack500k = residentBytesPerTrack(500000, true);

    benchmark::Initialize(&argc, argv);
    zelto::bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto figure = [&](const char *bench, int n) {
        const std::string prefix = std::string(bench) + "/" + std::to_string(n) + "/";
        for (const auto &[name, value] : reporter.figures) {
            if (name.starts_with(prefix))
                return value;
        }
        return -1.0;
    };
    const struct
    {
        const char *bench;
        const char *name;
        const char *unit;
    } lines[] = {{"BM_Load", "load", "ms"},
                 {"BM_Save", "save", "ms"},
                 {"BM_QJsonLoad", "qjson_load", "ms"},
                 {"BM_QJsonSave", "qjson_save", "ms"},
                 {"BM_EditOne", "edit_one", "us"}};
    for (const auto &l : lines) {
        for (const auto &[n, label] : {std::pair{1000, "1k"}, std::pair{10000, "10k"}, std::pair{100000, "100k"}})
            std::printf("%s_%s_%s %.3f %s\n", l.name, label, l.unit, figure(l.bench, n), l.unit);
    }
    std::printf("escape_strings_MBps %.0f MB/s (one thread)\n",
                encodedBytes["escape"] / figure("BM_EscapeStrings", 20));
    std::printf("encode_podcasts_100k_MBps %.0f MB/s (%d cores, %.0f MB)\n",
                encodedBytes["podcasts"] / figure("BM_EncodePodcasts", 100000) / 1e3, QThread::idealThreadCount(),
                encodedBytes["podcasts"] / 1e6);
    std::printf("encode_library_100k_MBps %.0f MB/s (%d cores)\n",
                encodedBytes["library"] / figure("BM_EncodeLibrary", 100000) / 1e3, QThread::idealThreadCount());
    std::printf("first_edit_100k_ms %.3f ms\n", firstEditMs(fixture(100000)));
    std::printf("replace_200_in_100k_us %.3f us (one batch)\n", figure("BM_Replace200", 100000));
    std::printf("add_or_replace_1k_us %.3f us\n", figure("BM_AddOrReplace", 1000));
    std::printf("add_or_replace_100k_us %.3f us\n", figure("BM_AddOrReplace", 100000));
    std::printf("existing_track_1k_us %.3f us\n", figure("BM_ExistingTrack", 1000));
    std::printf("existing_track_100k_us %.3f us\n", figure("BM_ExistingTrack", 100000));
    std::printf("existing_track_scan_100k_us %.3f us (the scan it replaced)\n", figure("BM_ExistingTrackScan", 100000));
    std::printf("first_signature_lookup_100k_ms %.3f ms\n", firstLookupMs(fixture(100000)));
    std::printf("batch_10k_into_100k_ms %.3f ms\n", figure("BM_Batch10k", 100000));
    std::printf("set_tracks_100k_ms %.3f ms\n", figure("BM_SetTracks", 100000));
    const FreshLoads fresh = freshLoadMs(QCoreApplication::applicationFilePath(), fixture(100000).path);
    std::printf("load_100k_fresh_ms %.3f ms (%d cores)\n", fresh.median, QThread::idealThreadCount());
    std::printf("load_100k_first_start_ms %.3f ms (the library folder marked)\n", fresh.first);
    std::printf("load_speedup_100k %.2f x\n", figure("BM_QJsonLoad", 100000) / figure("BM_Load", 100000));
    std::printf("save_speedup_100k %.2f x\n", figure("BM_QJsonSave", 100000) / figure("BM_Save", 100000));
    std::printf("library_json_100k_bytes %lld bytes\n", QFileInfo(fixture(100000).path).size());
    std::printf("rss_per_track_bytes %.0f bytes\n", rssPerTrack);

    // 500,000 tracks: a fresh load, the first edit and lookup (at once, and
    // once the lookups are built), and the records' memory.
    {
        const Fixture &big = fixture(500000);
        const FreshLoads fresh500k = freshLoadMs(QCoreApplication::applicationFilePath(), big.path, 500000, 3);
        std::printf("load_500k_fresh_ms %.3f ms (%d cores)\n", fresh500k.median, QThread::idealThreadCount());
        std::printf("first_edit_500k_ms %.3f ms (at once after the load)\n", firstEditMs(big));
        std::printf("first_signature_lookup_500k_ms %.3f ms (at once after the load)\n", firstLookupMs(big));
        const auto [edit, lookup] = firstUseAfterStartMs(big);
        std::printf("first_edit_500k_after_start_ms %.3f ms (lookups built)\n", edit);
        std::printf("first_signature_lookup_500k_after_start_ms %.3f ms (lookups built)\n", lookup);
        std::printf("library_json_500k_bytes %lld bytes\n", QFileInfo(big.path).size());
        std::printf("rss_per_track_500k_bytes %.0f bytes (index and signature groups built)\n", rssPerTrack500k);
    }
    return 0;
}
