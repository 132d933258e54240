/*
 * Builds a ten-minute synthetic disc once, as a raw CUE/BIN image and as a WAV holding the same
 * samples, then times two ways of turning it into FLAC: the rip strategy reading the image through
 * a sector source, and the flac command-line encoder reading the WAV. Both benchmarks share the
 * lazily built Fixture. Each stores the wall time of its last iteration in a global, and main
 * prints the two speeds and their ratio once both have run. Manual timing means only the rip or
 * encode call is counted, never the fixture's set-up.
 */
#include "BenchMain.h"

#include "platform/SectorSource.h"
#include "rip/IOKitRipStrategy.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

using namespace zelto;

namespace {

constexpr int kSeconds = 600;
// CD audio runs at 75 sectors per second, so 600 s gives 45,000 sectors; 2352 bytes hold 588
// stereo 16-bit frames.
constexpr int kSectors = kSeconds * 75;
constexpr int kSectorBytes = 2352;

// Ten minutes of stereo that compresses like music rather than noise: a few
// drifting partials with a little dither.
QByteArray musicLikePcm()
{
    // 45,000 × 2352 = 105,840,000 bytes, every one written below, so the buffer may start
    // uninitialised; frames = 26,460,000 = 600 s × 44,100 Hz.
    QByteArray pcm(qsizetype(kSectors) * kSectorBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(pcm.data());
    quint32 noise = 12345;
    const qsizetype frames = pcm.size() / 4;
    for (qsizetype i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        const double left = 0.30 * std::sin(2 * M_PI * 220.0 * t) + 0.20 * std::sin(2 * M_PI * (330.0 + 3 * std::sin(0.2 * t)) * t)
                            + 0.10 * std::sin(2 * M_PI * 1760.0 * t);
        const double right = 0.25 * std::sin(2 * M_PI * 277.2 * t + 0.5) + 0.20 * std::sin(2 * M_PI * 440.0 * t);
        for (int ch = 0; ch < 2; ++ch) {
            // A linear congruential generator with a fixed seed, so every run produces the same
            // bytes; noise >> 28 gives 0..15, and subtracting 8 gives a dither of -8..7.
            noise = noise * 1664525u + 1013904223u;
            const int dither = int(noise >> 28) - 8;
            // Left peaks at 0.6 × 30000 = 18000 and right at 0.45 × 30000 = 13500, so the clamp
            // only guards the int16 range.
            const int sample = int((ch == 0 ? left : right) * 30000.0) + dither;
            const auto v = std::uint16_t(std::int16_t(std::clamp(sample, -32768, 32767)));
            // Each frame is four bytes, little-endian, left channel first, which is also the
            // layout of the WAV data chunk.
            out[4 * i + 2 * ch] = std::uint8_t(v & 0xFF);
            out[4 * i + 2 * ch + 1] = std::uint8_t(v >> 8);
        }
    }
    return pcm;
}

struct Fixture
{
    QTemporaryDir dir;
    QString cuePath;
    QString wavPath;
    DiscTOC toc;

    Fixture()
    {
        const QByteArray pcm = musicLikePcm();
        QFile bin(dir.filePath(QStringLiteral("disc.bin")));
        bin.open(QIODevice::WriteOnly);
        bin.write(pcm);
        bin.close();
        cuePath = dir.filePath(QStringLiteral("disc.cue"));
        QFile cue(cuePath);
        cue.open(QIODevice::WriteOnly);
        // A single audio track starting at 00:00:00, so the track spans the whole bin.
        cue.write("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
        cue.close();

        // The same samples as a canonical 44-byte-header WAV for the CLI.
        wavPath = dir.filePath(QStringLiteral("disc.wav"));
        QFile wav(wavPath);
        wav.open(QIODevice::WriteOnly);
        const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
        const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
        // The RIFF size is 36 + the data size (the 44-byte header less its first 8 bytes). The fmt
        // chunk is 16 bytes: PCM format 1, 2 channels, 44100 Hz, 176,400 bytes/s, block align 4,
        // 16 bits.
        QByteArray header = "RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(2)
                            + le32(44100) + le32(44100 * 4) + le16(4) + le16(16) + "data" + le32(quint32(pcm.size()));
        wav.write(header);
        wav.write(pcm);
        wav.close();

        // Offsets are in sectors after the 150-sector pregap; the lead-out at 150 + 45,000 =
        // 45,150 makes track 0 cover every sector of the bin.
        toc.trackCount = 1;
        toc.trackOffsets = {150};
        toc.leadOutOffset = 150 + kSectors;
    }
};

Fixture &fixture()
{
    // Built on first use and shared by both benchmarks; its temporary directory lives until the
    // process exits.
    static Fixture f;
    return f;
}

double lastRipSeconds = 0;
double lastCliSeconds = 0;

void BM_RipRawSectorsToFlac(benchmark::State &state)
{
    auto &f = fixture();
    const QString cue = f.cuePath;
    // The resolver ignores the drive name and always returns the cue path, so "sr0" below reads
    // the image.
    IOKitRipStrategy strategy(std::make_shared<CdioSectorSource>([cue](const QString &) { return cue; }));
    const QUrl destination = QUrl::fromLocalFile(f.dir.filePath(QStringLiteral("rip")));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // waitFor drives the coroutine to completion before the timer is read; each iteration rips
        // into the same "rip" folder.
        const QUrl file = QCoro::waitFor(strategy.ripTrack(QStringLiteral("sr0"), f.toc, 0, destination, {}));
        lastRipSeconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(lastRipSeconds);
        benchmark::DoNotOptimize(file);
    }
    // Only the last of the three iterations is used: for example a 10 s rip gives 600 / 10 = 60×
    // real time.
    state.counters["rip_x_realtime"] = kSeconds / lastRipSeconds;
}

void BM_FlacCommandLine(benchmark::State &state)
{
    auto &f = fixture();
    const QString flac = QStandardPaths::findExecutable(QStringLiteral("flac"));
    // Without flac on the PATH, lastCliSeconds stays 0, so main prints no figures.
    if (flac.isEmpty()) {
        state.SkipWithError("flac is not installed");
        return;
    }
    const QString out = f.dir.filePath(QStringLiteral("cli.flac"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // -5 sets the compression level, -f overwrites the previous iteration's output and -s
        // silences progress; execute blocks, so process start-up is inside the timing.
        QProcess::execute(flac, {QStringLiteral("-5"), QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("-o"), out, f.wavPath});
        lastCliSeconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(lastCliSeconds);
    }
    state.counters["flac_cli_x_realtime"] = kSeconds / lastCliSeconds;
}

BENCHMARK(BM_RipRawSectorsToFlac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FlacCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return zelto::bench::BenchRun()
        .printFigures([] {
            // Both runs must have produced a time, or the divisions below would be by zero. The
            // ratio is CLI time over rip time: a CLI at 8 s and a rip at 4 s print 2.00.
            if (lastRipSeconds > 0 && lastCliSeconds > 0) {
                std::printf("rip_x_realtime %.1f\nflac_cli_x_realtime %.1f\nratio %.2f\n", kSeconds / lastRipSeconds,
                            kSeconds / lastCliSeconds, lastCliSeconds / lastRipSeconds);
            }
        })
        .run(argc, argv);
}
