/*
 * Measures the duplicate finder. The fingerprint benchmark builds 200 distinct three-minute tunes
 * once: each is written as WAV, then turned into FLAC by the external flac tool. It times
 * fingerprinting them with every core and with one thread, on the finder's own pool, and reports
 * rates, speed-up and CPU per wall second. The two grouping benchmarks group 100,000 synthetic
 * fingerprints at a 0.9 threshold, one with the widest bit counting and one with portable 64-bit
 * counts. Every benchmark runs one iteration with manual time.
 */
#include "BenchMain.h"

#include "duplicates/DuplicateFinder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sys/resource.h>

using namespace zelto;

namespace {

// 180 s at 44,100 Hz is 7,938,000 frames. At 4 bytes each, every WAV is 31,752,044 bytes before
// compression.
constexpr int kFiles = 200;
constexpr int kSeconds = 180;
constexpr int kRate = 44100;

// Three minutes of stereo "music": two voices stepping through random
// notes every quarter second over a little noise; a different tune per seed.
QByteArray wavOfTune(unsigned seed)
{
    // Seeded, so a given seed gives the same tune on every run.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const qint64 frames = qint64(kRate) * kSeconds;
    // 44 header bytes plus 4 bytes per frame, two 16-bit channels. No zero fill is needed, since
    // every byte is written below.
    QByteArray wav(44 + frames * 4, Qt::Uninitialized);
    auto put32 = [&wav](int at, quint32 v) { std::memcpy(wav.data() + at, &v, 4); };
    auto put16 = [&wav](int at, quint16 v) { std::memcpy(wav.data() + at, &v, 2); };
    // The standard PCM WAV header: the sizes at offsets 4 and 40, a 16-byte format chunk, format
    // 1, two channels, the rate, a byte rate of rate × 4, a block of 4 bytes, and 16 bits per
    // sample.
    std::memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    put32(4, quint32(36 + frames * 4));
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, kRate);
    put32(28, kRate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, quint32(frames * 4));
    auto *out = reinterpret_cast<qint16 *>(wav.data() + 44);
    double f1 = 220, f2 = 330, p1 = 0, p2 = 0;
    for (qint64 i = 0; i < frames; ++i) {
        // Every 11,025 frames (a quarter second) both voices change note. The first rises from 110
        // Hz by 0–35 semitones, the second from 220 Hz by 0–23. A draw of 12 for the first gives
        // 220 Hz.
        if (i % (kRate / 4) == 0) {
            f1 = 110.0 * std::pow(2.0, double(random() % 36) / 12.0);
            f2 = 220.0 * std::pow(2.0, double(random() % 24) / 12.0);
        }
        // The phases keep adding instead of being recomputed from i, so a change of note does not
        // break the wave.
        p1 += 2 * M_PI * f1 / kRate;
        p2 += 2 * M_PI * f2 / kRate;
        // The peak is at most 0.4 + 0.3 + 0.02 = 0.72. Times 32,000 that is 23,040, well inside 16
        // bits. The right channel is a little quieter.
        const float value = 0.4f * float(std::sin(p1)) + 0.3f * float(std::sin(p2)) + 0.02f * unit(random);
        out[2 * i] = qint16(value * 32000);
        out[2 * i + 1] = qint16(value * 30000);
    }
    return wav;
}

struct Corpus
{
    QTemporaryDir dir;
    QList<Track> tracks;

    Corpus()
    {
        QList<int> seeds;
        for (int i = 0; i < kFiles; ++i)
            seeds << i;
        // Four tasks write and compress at once, each on its own file. -0 is flac's fastest level,
        // -f overwrites, and --delete-input-file leaves only N.flac. When flac fails, the WAV
        // stays and the "fingerprinted" counter falls below 200.
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        QtConcurrent::blockingMap(&pool, seeds, [this](int seed) {
            const QString wav = dir.filePath(QStringLiteral("%1.wav").arg(seed));
            QFile file(wav);
            file.open(QIODevice::WriteOnly);
            file.write(wavOfTune(unsigned(seed)));
            file.close();
            QProcess::execute(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-0"), QStringLiteral("-f"),
                                                       QStringLiteral("--delete-input-file"), wav});
        });
        // Track i is the file made from seed i. Only the id, url and title are set.
        for (int i = 0; i < kFiles; ++i) {
            Track track;
            track.id = QUuid::createUuid();
            track.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("%1.flac").arg(i)));
            track.title = QString::number(i);
            tracks.append(track);
        }
    }
};

// User plus system CPU time of the whole process, every thread included, in seconds.
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall seconds; `cpu` gets the process's CPU seconds meanwhile, which shows
// how much of the machine the threads got when others are using it too.
double secondsFor(const Corpus &corpus, int threads, int *fingerprinted, double *cpu)
{
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = processCpuSeconds();
    // On a thread of the finder's pool, as the library runs it, so both runs
    // have the same priority.
    const auto prints = QtConcurrent::run(DuplicateFinder::fingerprintPool(), [&] {
                            return DuplicateFinder::fingerprints(corpus.tracks, threads);
                        }).result();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    *cpu = processCpuSeconds() - cpuBefore;
    *fingerprinted = int(std::count_if(prints.begin(), prints.end(), [](const auto &p) { return p.has_value(); }));
    return seconds;
}

void BM_Fingerprint(benchmark::State &state)
{
    // Static, so the 200 files are made on the first run only and their making is not timed.
    static Corpus corpus;
    const int cores = std::max(1, QThread::idealThreadCount());
    for (auto _ : state) {
        int done = 0;
        double allCpu = 0;
        double oneCpu = 0;
        // Both runs write `done`, so the counter shows the one-thread run's count.
        const double all = secondsFor(corpus, cores, &done, &allCpu);
        const double one = secondsFor(corpus, 1, &done, &oneCpu);
        state.counters["all_cores_cpu_per_wall"] = allCpu / all;
        state.counters["one_thread_cpu_per_wall"] = oneCpu / one;
        state.SetIterationTime(all);
        state.counters["fingerprint_files_per_s"] = kFiles / all;
        state.counters["fingerprint_one_thread_files_per_s"] = kFiles / one;
        // If one thread takes 40 s and all cores take 5 s, the speed-up is 8.
        state.counters["speedup"] = one / all;
        state.counters["cores"] = cores;
        state.counters["fingerprinted"] = done;
    }
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 100,000 fingerprints the length of two minutes of audio: families of near
// copies (a few percent of bits flipped, some cut shorter) among strangers.
struct Group100k
{
    static constexpr int kCount = 100000;
    static constexpr int kLength = 950;
    DuplicateFinder::Fingerprints prints;
    QList<Track> tracks;

    Group100k()
    {
        // A fixed seed, so every run groups the same 100,000 prints.
        std::mt19937 random(11);
        prints.reserve(kCount);
        while (int(prints.size()) < kCount) {
            DuplicateFinder::Fingerprint base(kLength);
            for (auto &item : base)
                item = std::uint32_t(random());
            // One base in ten has 2–4 members, the rest stand alone. The size check can cut the
            // last family short at 100,000.
            const int copies = random() % 10 == 0 ? 2 + int(random() % 3) : 1;
            for (int c = 0; c < copies && int(prints.size()) < kCount; ++c) {
                auto print = base;
                if (c > 0) {
                    // Each copy after the first gets 950 × 32 / 25 = 1,216 random flips among
                    // 30,400 bits, about 4%. Two flips on one bit cancel. The copy is then cut to
                    // 851–950 words.
                    for (int flip = 0; flip < kLength * 32 / 25; ++flip)
                        print[random() % kLength] ^= 1u << (random() % 32);
                    print.resize(kLength - random() % 100);
                }
                prints.push_back(std::move(print));
                // The tracks line up with the prints by index; each holds only its index as title.
                Track track;
                track.title = QString::number(tracks.size());
                tracks.append(track);
            }
        }
    }

    static const Group100k &instance()
    {
        // Built on first use and shared by both grouping benchmarks, so only the first pays for
        // building it.
        static const Group100k fixture;
        return fixture;
    }
};

void groupFigures(benchmark::State &state, DuplicateFinder::Counting counting, const char *figure)
{
    const auto &fixture = Group100k::instance();
    const int cores = std::max(1, QThread::idealThreadCount());
    qsizetype groups = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Only the grouping call is timed. The group count kept is from the last iteration.
        groups = DuplicateFinder::group(fixture.tracks, fixture.prints, 0.9f, cores, counting).size();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        state.counters[figure] = ms;
    }
    state.counters["groups"] = double(groups);
}

// The widest counting the processor offers.
void BM_Group100k(benchmark::State &state)
{
    groupFigures(state, DuplicateFinder::Counting::Widest, "group_100k_ms");
}
BENCHMARK(BM_Group100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 64-bit counts, as on processors without vector bit counts.
void BM_Group100kPortable(benchmark::State &state)
{
    groupFigures(state, DuplicateFinder::Counting::Portable, "group_100k_portable_ms");
}
BENCHMARK(BM_Group100kPortable)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return zelto::bench::BenchRun().testPaths().run(argc, argv);
}
