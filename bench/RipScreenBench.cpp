// Which tracks of a disc the library holds, against 100,000 library tracks:
// the one-pass index the rip screen uses, and a library lookup per disc
// track as the screen did before (the peer, measured in the same run).
#include "BenchMain.h"
#include "rip/CDRipController.h"
#include "SyntheticLibrary.h"
#include "library/Library.h"

#include <QTemporaryDir>

#include <cstdio>

namespace {

using zelto::ReleaseMetadata;
using zelto::Track;
using zelto::TrackMetadataStub;

// A 12-track release; the library below holds its tracks 1, 2 and 5.
ReleaseMetadata releaseOf()
{
    ReleaseMetadata release;
    release.title = QStringLiteral("Disc Under Test");
    for (int i = 0; i < 12; ++i)
        release.tracks.push_back(TrackMetadataStub{i + 1, "Song " + QString::number(i), "Bench Band", 200, {}, {}});
    return release;
}

QList<Track> libraryWithHeldTracks(const ReleaseMetadata &release)
{
    QList<Track> tracks = zelto::bench::syntheticLibrary(100000);
    // Indices 0, 1 and 4 are disc tracks 1, 2 and 5. Three synthetic tracks from 50,000 on take
    // their title, artist, album and duration, so both lookups find them among the 100,000 tracks.
    for (const int index : {0, 1, 4}) {
        Track held = tracks[50000 + index];
        held.title = release.tracks[size_t(index)].title;
        held.artist = QStringLiteral("Bench Band");
        held.album = release.title;
        held.duration = 200;
        tracks[50000 + index] = held;
    }
    return tracks;
}

double indexMs = 0;
double perTrackMs = 0;

void BM_HeldTracksOnePass(benchmark::State &state)
{
    const ReleaseMetadata release = releaseOf();
    const auto tracks = zelto::RecordList<Track>::fromList(libraryWithHeldTracks(release));
    for (auto _ : state) {
        // One call covers all twelve disc tracks against the whole list.
        const auto held = zelto::CDRipController::heldTracks(tracks, release, 12);
        benchmark::DoNotOptimize(held);
    }
}

void BM_ExistingTrackPerDiscTrack(benchmark::State &state)
{
    const ReleaseMetadata release = releaseOf();
    QTemporaryDir root;
    zelto::Library library(QUrl::fromLocalFile(root.path()));
    library.setTracks(libraryWithHeldTracks(release));
    for (auto _ : state) {
        int found = 0;
        for (const TrackMetadataStub &stub : release.tracks)
            found += library.existingTrack({stub.signature(release.title)}).isEmpty() ? 0 : 1;
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_HeldTracksOnePass)->Unit(benchmark::kMillisecond)->Iterations(5);
// Fewer iterations for the slower per-track peer.
BENCHMARK(BM_ExistingTrackPerDiscTrack)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps the per-run means for the summary line.
class Reporter : public benchmark::ConsoleReporter
{
public:
    // Runs whose names contain "OnePass" set indexMs, and every other run sets perTrackMs; the
    // adjusted time is in each benchmark's unit, milliseconds here.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const double ms = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("OnePass") != std::string::npos)
                indexMs = ms;
            else
                perTrackMs = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    Reporter reporter;
    return zelto::bench::BenchRun()
        .testPaths()
        .reporter(&reporter)
        .printFigures([] {
            // speedup = perTrackMs / indexMs, for example 240 / 2 = 120.0x; it prints 0 when the
            // index run recorded nothing.
            std::printf("held_tracks_100k_ms %.1f\nexisting_track_per_disc_track_100k_ms %.1f\nspeedup %.1fx\n", indexMs,
                        perTrackMs, indexMs > 0 ? perTrackMs / indexMs : 0.0);
        })
        .run(argc, argv);
}
