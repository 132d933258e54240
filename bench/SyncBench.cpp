#include "BenchMain.h"
#include "StallProbe.h"

#include "devices/DeviceSyncController.h"
#include "library/Library.h"
#include "sync/Transcoder.h"
#include "support/AwaitTask.h"
#include "support/FuseVolume.h"
#include "support/StandInVolume.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceFilesTesting.h"
#include "sync/SyncDiff.h"
#include "sync/SyncEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

using namespace zelto;

namespace {

// 20 files of 3 minutes unless ZELTO_SYNC_BENCH_FILES says fewer.
int transcodeFileCount()
{
    const int n = qEnvironmentVariableIntValue("ZELTO_SYNC_BENCH_FILES");
    return n > 0 ? n : 20;
}
constexpr int kSecondsPerFile = 180;
constexpr int kSmallFiles = 2000;
constexpr int kLargeCount = 100000;

QString ffmpeg()
{
    static const QString path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return path;
}

void run(const QStringList &arguments)
{
    QProcess::execute(ffmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
}

QUuid numbered(int n, int group)
{
    // Built in pieces: arg() would read "%1000000" as the placeholder %10.
    return QUuid(QStringLiteral("%1").arg(group, 2, 16, QLatin1Char('0')) + QStringLiteral("000000-0000-0000-0000-")
                 + QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0')));
}

void touch(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

struct Sources
{
    QTemporaryDir dir;
    QStringList flacs;

    Sources()
    {
        const int count = transcodeFileCount();
        std::fprintf(stderr, "generating %d FLAC files of %d s...\n", count, kSecondsPerFile);
        for (int i = 0; i < count; ++i) {
            const QString wav = dir.filePath(QStringLiteral("src%1.wav").arg(i));
            writeMusicLikeWav(wav, i);
            const QString path = dir.filePath(QStringLiteral("src%1.flac").arg(i));
            run({"-i", wav, "-c:a", "flac", path});
            QFile::remove(wav);
            flacs.append(path);
        }
    }

    // A few drifting partials and a little dither, so the encoders work as
    // they do on music; `seed` shifts the pitches so no two files are alike.
    static void writeMusicLikeWav(const QString &path, int seed)
    {
        const qint64 frames = qint64(kSecondsPerFile) * 44100;
        QByteArray pcm(frames * 4, Qt::Uninitialized);
        auto *out = reinterpret_cast<unsigned char *>(pcm.data());
        quint32 noise = 12345u + quint32(seed);
        const double shift = 1.0 + 0.03 * seed;
        for (qint64 i = 0; i < frames; ++i) {
            const double t = double(i) / 44100.0;
            const double left = 0.30 * std::sin(2 * M_PI * 220.0 * shift * t)
                                + 0.20 * std::sin(2 * M_PI * (330.0 + 3 * std::sin(0.2 * t)) * shift * t)
                                + 0.10 * std::sin(2 * M_PI * 1760.0 * t);
            const double right = 0.25 * std::sin(2 * M_PI * 277.2 * shift * t + 0.5) + 0.20 * std::sin(2 * M_PI * 440.0 * t);
            for (int ch = 0; ch < 2; ++ch) {
                noise = noise * 1664525u + 1013904223u;
                const int dither = int(noise >> 28) - 8;
                const int sample = int((ch == 0 ? left : right) * 30000.0) + dither;
                const auto v = std::uint16_t(std::int16_t(std::clamp(sample, -32768, 32767)));
                out[4 * i + 2 * ch] = std::uint8_t(v & 0xFF);
                out[4 * i + 2 * ch + 1] = std::uint8_t(v >> 8);
            }
        }
        const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
        const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
        QFile wav(path);
        wav.open(QIODevice::WriteOnly);
        wav.write("RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100)
                  + le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(quint32(pcm.size())));
        wav.write(pcm);
    }
};

Sources &sources()
{
    static Sources s;
    return s;
}

double audioSeconds()
{
    return double(sources().flacs.size()) * kSecondsPerFile;
}

void engineTranscode(benchmark::State &state, OutputFormat format, qint64 kbps, const char *counter)
{
    const Sources &s = sources();
    const QString extension = format == OutputFormat::mp3 ? QStringLiteral("mp3") : QStringLiteral("m4a");
    const DeviceFiles::Fd folder(::open(QFile::encodeName(s.dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < s.flacs.size(); ++i)
            Transcoder::transcodeOnQueue(s.flacs[i], folder.get(),
                                         QFile::encodeName(QStringLiteral("ours%1.%2").arg(i).arg(extension)), format,
                                         kbps);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters[counter] = audioSeconds() / seconds;
}

void commandTranscode(benchmark::State &state, const QStringList &codec, const QString &extension, const char *counter)
{
    if (ffmpeg().isEmpty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const Sources &s = sources();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < s.flacs.size(); ++i)
            run(QStringList{"-i", s.flacs[i], "-map", "0:a:0", "-map_metadata", "-1", "-ar", "44100", "-ac", "2"} + codec
                + QStringList{s.dir.filePath(QStringLiteral("theirs%1.%2").arg(i).arg(extension))});
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters[counter] = audioSeconds() / seconds;
}

void BM_TranscodeMp3(benchmark::State &state)
{
    engineTranscode(state, OutputFormat::mp3, 320, "transcode_mp3_x_realtime");
}
void BM_FfmpegMp3(benchmark::State &state)
{
    commandTranscode(state, {"-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "0"}, "mp3",
                     "ffmpeg_mp3_x_realtime");
}
void BM_TranscodeAac(benchmark::State &state)
{
    engineTranscode(state, OutputFormat::aac, 256, "transcode_aac_x_realtime");
}
void BM_FfmpegAac(benchmark::State &state)
{
    commandTranscode(state, {"-c:a", "aac", "-b:a", "256k", "-f", "ipod"}, "m4a", "ffmpeg_aac_x_realtime");
}

// Track i of an artist with `perArtist` tracks in albums of `perAlbum`.
Track benchTrack(int i, const QString &path, int perArtist, int perAlbum)
{
    Track t;
    t.id = numbered(i, 0xAA);
    t.url = QUrl::fromLocalFile(path);
    t.title = QStringLiteral("Track %1").arg(i);
    t.artist = QStringLiteral("Artist %1").arg(i / perArtist);
    t.album = QStringLiteral("Album %1").arg(i / perAlbum);
    t.trackNumber = i % perAlbum + 1;
    return t;
}

DeviceProfile profileFor(const QString &root)
{
    DeviceProfile profile;
    profile.id = numbered(1, 0xDD);
    profile.rootPath = root;
    profile.syncPodcasts = false;
    profile.syncPlaylists = false;
    return profile;
}

void BM_CopyFiles(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString libraryRoot = dir.filePath(QStringLiteral("Lib"));
    QList<Track> tracks;
    const QByteArray bytes(16 * 1024, 'a');
    for (int i = 0; i < kSmallFiles; ++i) {
        const QString path = QStringLiteral("%1/A%2/%3.flac").arg(libraryRoot).arg(i / 100).arg(i);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        tracks.append(benchTrack(i, path, 100, 10));
    }
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
        const QString device = dir.filePath(QStringLiteral("Device%1").arg(round++));
        QDir().mkpath(device);
        const zelto::test::StandInVolume volume(device);
        const DeviceProfile profile = profileFor(device);
        const SyncDiff diff = SyncDiff::compute(tracks, {}, {}, profile, QUrl::fromLocalFile(libraryRoot), {});
        QElapsedTimer timer;
        timer.start();
        SyncEngine::shared().syncNow(diff, profile, {}, {}, tracks, QUrl::fromLocalFile(libraryRoot),
                                     [](const SyncEngine::Progress &) {});
        seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters["copy_files_per_s"] = kSmallFiles / seconds;
}

// `count` tracks in albums of 100, and a device that holds a copy of each.
struct LargeWorld
{
    QTemporaryDir dir;
    QString libraryRoot;
    QString device;
    QList<Track> tracks;
    std::unique_ptr<zelto::test::StandInVolume> volume;

    explicit LargeWorld(int count)
    {
        std::fprintf(stderr, "generating %d library and %d device files...\n", count, count);
        libraryRoot = dir.filePath(QStringLiteral("Lib"));
        device = dir.filePath(QStringLiteral("Device"));
        QDir().mkpath(device);
        volume = std::make_unique<zelto::test::StandInVolume>(device);
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("%1/A%2/B%3/%4.flac").arg(libraryRoot).arg(i / 1000).arg(i / 100).arg(i);
            if (i % 100 == 0)
                QDir().mkpath(QFileInfo(path).path());
            touch(path);
            tracks.append(benchTrack(i, path, 1000, 100));
        }
        placeCopies();
    }

    // A copy of every track on the device (again, after a sync removed them).
    void placeCopies() const
    {
        const DeviceProfile profile = profileFor(device);
        for (int i = 0; i < tracks.size(); ++i) {
            const QString copy =
                SyncDiff::destinationURL(tracks[i], profile, QUrl::fromLocalFile(libraryRoot)).toLocalFile();
            if (i % 100 == 0)
                QDir().mkpath(QFileInfo(copy).path());
            touch(copy);
        }
    }
};

LargeWorld &largeWorld()
{
    static LargeWorld w(kLargeCount);
    return w;
}

void BM_Diff100k(benchmark::State &state)
{
    LargeWorld &w = largeWorld();
    const DeviceProfile profile = profileFor(w.device);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const SyncDiff diff = SyncDiff::compute(w.tracks, {}, {}, profile, QUrl::fromLocalFile(w.libraryRoot), {});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
        if (diff.unchanged != kLargeCount || !diff.toRemove.isEmpty())
            state.SkipWithError("unexpected diff");
    }
    state.counters["diff_100k_ms"] = total * 1000 / double(state.iterations());
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double loadAverage()
{
    double load[3] = {};
    return getloadavg(load, 3) > 0 ? load[0] : -1;
}

void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct ControllerFigures
{
    double guiMs = 0;
    double wallMs = 0;
    double diffWallMs = 0;
    double diffStallMs = 0;
    double syncStallMs = 0;
    double syncStallCpuMs = 0;
    double syncStallWaitMs = 0;
    double idleStallMs = 0;
    double load = 0;
    bool removedAll = false;
};

// One diff and sync through a new controller. With `probe`, the longest GUI
// events of each are taken (the probe's own ticks then cost the thread CPU
// time, so the CPU figure comes from a run without it); the sync's with its
// own CPU time and its wait for a CPU.
ControllerFigures controllerRun(Library &library, const DeviceProfile &profile, qint64 expected, bool probe)
{
    ControllerFigures figures;
    DeviceSyncController controller;
    std::optional<bench::StallProbe> stalls;
    if (probe) {
        {
            bench::StallProbe idle;
            spinFor(300);
            figures.idleStallMs = idle.maxGapMs();
        }
        stalls.emplace();
        spinFor(20);
    }
    QElapsedTimer diffTimer;
    diffTimer.start();
    zelto::test::awaitTask(controller.computeDiff(profile, &library), std::chrono::minutes(2));
    figures.diffWallMs = double(diffTimer.nsecsElapsed()) / 1e6;
    if (probe) {
        spinFor(20);
        figures.diffStallMs = stalls->maxGapMs();
        stalls.emplace();
        spinFor(20);
    }
    figures.load = loadAverage();
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    zelto::test::awaitTask(controller.sync(profile, &library), std::chrono::minutes(10));
    figures.wallMs = double(timer.nsecsElapsed()) / 1e6;
    figures.guiMs = (threadCpuSeconds() - cpuBefore) * 1000;
    if (probe) {
        spinFor(20);
        figures.syncStallMs = stalls->maxGapMs();
        figures.syncStallCpuMs = stalls->maxGapCpuMs();
        figures.syncStallWaitMs = stalls->maxGapWaitMs();
    }
    figures.removedAll = controller.state().kind == SyncControllerState::Kind::finished
                         && controller.state().removed == expected;
    return figures;
}

// A sync of every copy on a device (all removed) through the controller,
// from a library that holds the tracks: the GUI thread's own CPU time from
// "Sync Now" to the end, then (the copies placed again) the longest GUI
// event during the diff and during the sync, beside the same probe over an
// idle moment (what the machine's load alone costs), each with the load
// when taken. The world is built for the run: it holds 2 × count files.
void BM_ControllerGui(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string suffix = "_" + std::to_string(count / 1000) + "k";
    LargeWorld w(count);
    QTemporaryDir appData;
    Library::libraryURLOverride = QUrl::fromLocalFile(appData.filePath("library.json"));
    Library::playlistsURLOverride = QUrl::fromLocalFile(appData.filePath("playlists.json"));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(appData.filePath("smartplaylists.json"));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(appData.filePath("device_profiles.json"));
    Library::podcastsURLOverride = QUrl::fromLocalFile(appData.filePath("podcasts.json"));
    Library library(QUrl::fromLocalFile(w.libraryRoot));
    library.setTracks(w.tracks);
    library.flush();
    DeviceProfile profile = profileFor(w.device);
    profile.syncScope = SyncScope::selectedPlaylists;   // nothing chosen: every copy goes
    ControllerFigures cpu;
    ControllerFigures probed;
    for (auto _ : state) {
        cpu = controllerRun(library, profile, count, false);
        w.placeCopies();
        probed = controllerRun(library, profile, count, true);
        state.SetIterationTime(cpu.wallMs / 1000);
        if (!cpu.removedAll || !probed.removedAll)
            state.SkipWithError("the sync did not remove every copy");
    }
    state.counters["controller_gui_ms" + suffix] = cpu.guiMs;
    state.counters["controller_wall_ms" + suffix] = cpu.wallMs;
    state.counters["controller_diff_wall_ms" + suffix] = cpu.diffWallMs;
    state.counters["controller_load" + suffix] = cpu.load;
    state.counters["controller_sync_stall_ms" + suffix] = probed.syncStallMs;
    state.counters["controller_sync_stall_cpu_ms" + suffix] = probed.syncStallCpuMs;
    state.counters["controller_sync_stall_wait_ms" + suffix] = probed.syncStallWaitMs;
    state.counters["controller_diff_stall_ms" + suffix] = probed.diffStallMs;
    state.counters["controller_idle_stall_ms" + suffix] = probed.idleStallMs;
    state.counters["controller_stall_load" + suffix] = probed.load;
}

// The podcast half at `count` downloaded episodes in podcasts of 100 (their
// files absent, so nothing is copied): the GUI thread's CPU time and longest
// event while the controller works out a diff that takes podcasts, and while
// the library puts the podcasts on the device.
void BM_ControllerPodcasts(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string suffix = "_" + std::to_string(count / 1000) + "k";
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("Device"));
    QDir().mkpath(device);
    const zelto::test::StandInVolume volume(device);
    QTemporaryDir appData;
    Library::libraryURLOverride = QUrl::fromLocalFile(appData.filePath("library.json"));
    Library::playlistsURLOverride = QUrl::fromLocalFile(appData.filePath("playlists.json"));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(appData.filePath("smartplaylists.json"));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(appData.filePath("device_profiles.json"));
    Library::podcastsURLOverride = QUrl::fromLocalFile(appData.filePath("podcasts.json"));
    Library library(QUrl::fromLocalFile(dir.filePath(QStringLiteral("Lib"))));
    QList<Podcast> podcasts;
    QList<Episode> episodes;
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0)
            podcasts.append(Podcast{numbered(i / 100, 0xCC), QStringLiteral("Show %1").arg(i / 100), {}, {}, {}, {}, {}});
        Episode episode;
        episode.id = numbered(i, 0xEE);
        episode.podcastID = podcasts.constLast().id;
        episode.title = QStringLiteral("Episode %1").arg(i);
        episode.publishDate = 700000000.0 + i;
        episode.localURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Gone/%1.mp3").arg(i)));
        episode.downloadState = DownloadState::downloaded;
        episodes.append(episode);
    }
    library.setPodcastsAndEpisodes(podcasts, episodes);
    library.flush();
    DeviceProfile profile = profileFor(device);
    profile.syncScope = SyncScope::selectedPlaylists;
    profile.syncPodcasts = true;
    // Each step twice: its CPU time without the probe, then its longest event.
    const auto measure = [](const std::function<void()> &step, double &guiMs, double &stallMs) {
        const double before = threadCpuSeconds();
        step();
        guiMs = (threadCpuSeconds() - before) * 1000;
        bench::StallProbe probe;
        spinFor(20);
        step();
        spinFor(20);
        stallMs = probe.maxGapMs();
    };
    double diffGui = 0;
    double diffStall = 0;
    double copyGui = 0;
    double copyStall = 0;
    double load = 0;
    for (auto _ : state) {
        DeviceSyncController controller;
        load = loadAverage();
        measure([&] { zelto::test::awaitTask(controller.computeDiff(profile, &library), std::chrono::minutes(5)); },
                diffGui, diffStall);
        if (controller.state().kind != SyncControllerState::Kind::ready || !controller.state().diff.podcastChanges)
            state.SkipWithError("no diff with podcasts");
        QElapsedTimer timer;
        timer.start();
        measure([&] {
            zelto::test::awaitTask(library.syncPodcasts(device, profile, std::nullopt), std::chrono::minutes(5));
        }, copyGui, copyStall);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 2e9);
    }
    state.counters["podcast_diff_gui_ms" + suffix] = diffGui;
    state.counters["podcast_diff_stall_ms" + suffix] = diffStall;
    state.counters["podcast_copy_gui_ms" + suffix] = copyGui;
    state.counters["podcast_copy_stall_ms" + suffix] = copyStall;
    state.counters["podcast_load" + suffix] = load;
}

// `count` library files of 1 MiB below `libraryRoot`, no two alike, in
// albums of 20; `seed` makes another library's bytes.
QList<Track> noiseLibrary(const QString &libraryRoot, int count, quint32 seed)
{
    QList<Track> tracks;
    QByteArray bytes(1 << 20, Qt::Uninitialized);
    quint32 noise = seed;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/A%2/%3.flac").arg(libraryRoot).arg(i / 20).arg(i);
        if (i % 20 == 0)
            QDir().mkpath(QFileInfo(path).path());
        for (char &b : bytes) {
            noise = noise * 1664525u + 1013904223u;
            b = char(noise >> 24);
        }
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        tracks.append(benchTrack(i, path, 100, 20));
    }
    return tracks;
}

// 520 library files of 1 MiB (no two alike) and devices to sync them to.
struct ProofWorld
{
    static constexpr int kTracks = 520;
    QTemporaryDir dir;
    QString libraryRoot;
    QList<Track> tracks;
    int devices = 0;

    ProofWorld()
    {
        libraryRoot = dir.filePath(QStringLiteral("Lib"));
        tracks = noiseLibrary(libraryRoot, kTracks, 1);
    }

    QString newDevice()
    {
        const QString device = dir.filePath(QStringLiteral("Device%1").arg(devices++));
        QDir().mkpath(device);
        return device;
    }

    // One diff and sync; its wall time in ms, and how many steps changed the device.
    std::pair<double, int> sync(const QString &device) const
    {
        const DeviceProfile profile = profileFor(device);
        int steps = 0;
        DeviceFiles::DeviceFilesTesting::beforeStep = [&steps](const char *) { ++steps; };
        QElapsedTimer timer;
        timer.start();
        const SyncDiff diff = SyncDiff::compute(tracks, {}, {}, profile, QUrl::fromLocalFile(libraryRoot), {});
        SyncEngine::shared().syncNow(diff, profile, {}, {}, tracks, QUrl::fromLocalFile(libraryRoot),
                                     [](const SyncEngine::Progress &) {});
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
        return {ms, steps};
    }
};

// The first sync of 520 tracks of 1 MiB onto an empty device with each file
// proved by its content (Arg 1) or not (Arg 0), then the second sync with
// nothing changed: its time and the steps it took that changed the device.
void BM_ContentProof(benchmark::State &state)
{
    static ProofWorld world;
    const bool prove = state.range(0) != 0;
    double first = 0, second = 0, load = 0;
    int secondSteps = 0;
    for (auto _ : state) {
        const QString device = world.newDevice();
        const zelto::test::StandInVolume volume(device);
        DeviceFiles::DeviceFilesTesting::proveWrites = prove;
        load = loadAverage();
        first = world.sync(device).first;
        DeviceFiles::DeviceFilesTesting::proveWrites = true;
        std::tie(second, secondSteps) = world.sync(device);
        QDir(device).removeRecursively();
        state.SetIterationTime(first / 1000);
    }
    const std::string suffix = prove ? "_proved" : "_unproved";
    state.counters["first_sync_520_ms" + suffix] = first;
    state.counters["first_sync_MiB_per_s" + suffix] = ProofWorld::kTracks / (first / 1000);
    state.counters["second_sync_520_ms" + suffix] = second;
    state.counters["second_sync_device_steps" + suffix] = secondSteps;
    state.counters["load" + suffix] = load;
}

// A fresh, empty volume for one sync: a folder, or an exFAT or FAT image
// in that folder mounted through its FUSE driver.
class BenchVolume
{
public:
    enum class Kind { tmpfs, exfat, fat };

    BenchVolume(Kind kind, const QString &where, qint64 bytes) : m_path(where + QStringLiteral("/vol"))
    {
        if (kind == Kind::tmpfs)
            QDir().mkpath(m_path);
        else
            m_drive.emplace(kind == Kind::exfat ? zelto::test::FuseVolume::Kind::exfat
                                                : zelto::test::FuseVolume::Kind::fat,
                            where, bytes);
    }

    [[nodiscard]] bool ready() const { return !m_drive || m_drive->ready(); }
    [[nodiscard]] QString why() const { return m_drive ? m_drive->why() : QString(); }
    [[nodiscard]] const QString &path() const { return m_path; }

private:
    QString m_path;
    std::optional<zelto::test::FuseVolume> m_drive;
};

// The first sync of library files of 1 MiB (no two alike, in albums of 20)
// beside `rsync -a` of the same folder, each onto a fresh volume of the same
// kind (Arg 0 a tmpfs folder, 1 FUSE exFAT, 2 FUSE FAT), with the proof of
// every file on. 100 files unless ZELTO_SYNC_BENCH_RSYNC_FILES says
// otherwise. The library and the images lie on tmpfs unless
// ZELTO_SYNC_BENCH_VOLUME_DIR names another folder.
struct RsyncWorld
{
    // On tmpfs unless ZELTO_SYNC_BENCH_VOLUME_DIR names another folder (one
    // on a disk makes each sync of the device reach the disk).
    QTemporaryDir dir{qEnvironmentVariable("ZELTO_SYNC_BENCH_VOLUME_DIR", QStringLiteral("/dev/shm"))
                      + QStringLiteral("/zelto-sync-bench-XXXXXX")};
    QString libraryRoot;
    QList<Track> tracks;

    RsyncWorld()
    {
        const int count = std::max(1, qEnvironmentVariableIntValue("ZELTO_SYNC_BENCH_RSYNC_FILES"));
        const int files = qEnvironmentVariableIsSet("ZELTO_SYNC_BENCH_RSYNC_FILES") ? count : 100;
        libraryRoot = dir.filePath(QStringLiteral("Lib"));
        tracks = noiseLibrary(libraryRoot, files, 7);
    }
};

void BM_FirstSyncBesideRsync(benchmark::State &state)
{
    static RsyncWorld world;
    const auto kind = BenchVolume::Kind(state.range(0));
    const std::string name = kind == BenchVolume::Kind::tmpfs ? "tmpfs" : kind == BenchVolume::Kind::exfat ? "exfat" : "fat";
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    if (rsync.isEmpty()) {
        state.SkipWithError("rsync is not installed");
        return;
    }
    const qint64 imageBytes = qint64(world.tracks.size()) * (1 << 20) * 3 / 2 + (64 << 20);
    double ours = 0, theirs = 0, load = 0, oursTotal = 0, theirsTotal = 0;
    int round = 0;
    for (auto _ : state) {
        load = loadAverage();
        // Alternating which goes first, so neither always meets a busier moment.
        for (int turn = 0; turn < 2; ++turn) {
            const bool peerTurn = (turn + round) % 2 == 0;
            const QString where =
                world.dir.filePath(QStringLiteral("%1-%2-%3").arg(QString::fromStdString(name)).arg(round).arg(turn));
            QDir().mkpath(where);
            // Declared before the volume, so it runs after the unmount: a
            // round's image and copies go at once, not when the bench ends
            // (500 files make some 15 GB of memory over all rounds on tmpfs).
            struct RemovedAfterUse
            {
                QString path;
                ~RemovedAfterUse() { QDir(path).removeRecursively(); }
            } removedAfterUse{where};
            BenchVolume volume(kind, where, imageBytes);
            if (!volume.ready()) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), qPrintable(volume.why()));
                state.SkipWithError(("no " + name + " volume: " + volume.why().toStdString()).c_str());
                return;
            }
            QElapsedTimer timer;
            timer.start();
            if (peerTurn) {
                // fusefat implements no chmod: rsync fails every file it
                // makes under a temporary name, so there it writes in place,
                // and says 23 for the folders' modes it could not set.
                const QStringList how = kind == BenchVolume::Kind::fat ? QStringList{"-rt", "--inplace"}
                                                                       : QStringList{"-a"};
                QProcess peer;
                peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                peer.start(rsync, how + QStringList{world.libraryRoot + QLatin1Char('/'), volume.path() + "/Music/"});
                peer.waitForFinished(-1);
                theirs = double(timer.nsecsElapsed()) / 1e9;
                theirsTotal += theirs;
                const bool modesOnly = kind == BenchVolume::Kind::fat && peer.exitCode() == 23;
                if (peer.exitCode() != 0 && !modesOnly)
                    state.SkipWithError("rsync failed on the volume");
            } else {
                const zelto::test::StandInVolume listed(volume.path());
                const DeviceProfile profile = profileFor(volume.path());
                const SyncDiff diff =
                    SyncDiff::compute(world.tracks, {}, {}, profile, QUrl::fromLocalFile(world.libraryRoot), {});
                const SyncEngine::Outcome outcome = SyncEngine::shared().syncNow(
                    diff, profile, {}, {}, world.tracks, QUrl::fromLocalFile(world.libraryRoot),
                    [](const SyncEngine::Progress &) {});
                ours = double(timer.nsecsElapsed()) / 1e9;
                oursTotal += ours;
                if (outcome.added != world.tracks.size()) {
                    std::fprintf(stderr, "%s: %s\n", name.c_str(), qPrintable(outcome.skipped.join(QLatin1Char(' '))));
                    state.SkipWithError("the sync did not add every track");
                }
            }
        }
        ++round;
        state.SetIterationTime(ours);
    }
    // Over all rounds, so one busy moment of the shared machine weighs less.
    state.counters["first_sync_s_" + name] = oursTotal / round;
    state.counters["rsync_s_" + name] = theirsTotal / round;
    state.counters["ratio_to_rsync_" + name] = oursTotal / theirsTotal;
    state.counters["files_" + name] = double(world.tracks.size());
    state.counters["load_" + name] = load;
}

} // namespace

BENCHMARK(BM_FirstSyncBesideRsync)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);
BENCHMARK(BM_ContentProof)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Arg(0)->Arg(1);
BENCHMARK(BM_TranscodeMp3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegMp3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_TranscodeAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FfmpegAac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_CopyFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Diff100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ControllerGui)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Arg(100000)->Arg(200000);
BENCHMARK(BM_ControllerPodcasts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Arg(100000);

int main(int argc, char **argv)
{
    return zelto::bench::BenchRun().testPaths().run(argc, argv);
}
