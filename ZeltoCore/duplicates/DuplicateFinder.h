#pragma once

#include "duplicates/FingerprintReader.h"
#include "records/Track.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace zelto::DuplicateFinder {

using Fingerprint = FingerprintReader::Fingerprint;
using Fingerprints = std::vector<std::optional<Fingerprint>>;

// Seconds of each file that are fingerprinted.
inline constexpr double kMaxDuration = 120.0;

// The finder's own pool, one thread per core at low priority, so a library
// of fingerprints never queues ahead of the watcher or the artwork cache.
QThreadPool *fingerprintPool();

// One fingerprint per track, absent where the file could not be decoded or
// fingerprinted, on up to `threads` threads of fingerprintPool() (the calling
// thread included). Once `cancel` is set no further file is started and the
// result is empty. Throws MediaLibraries::LoadError when FFmpeg or Chromaprint
// can't be loaded.
[[nodiscard]] Fingerprints fingerprints(const QList<Track> &tracks, int threads,
                                        const std::atomic_bool *cancel = nullptr);

// The groups of two or more tracks joined, directly or through others, by a
// similarity of at least `threshold`: the fraction of equal bits over the
// common length of two fingerprints. Tracks keep list order within a group;
// groups are ordered by their first track's title. A NaN threshold joins
// nothing. Any thread count gives the same groups, and so does either way
// of counting bits: `Widest` takes vectors where the processor has them,
// `Portable` (for tests on such processors) never does.
enum class Counting { Widest, Portable };
[[nodiscard]] QList<QList<Track>> group(const QList<Track> &tracks, const Fingerprints &fingerprints, float threshold,
                                        int threads = 1, Counting counting = Counting::Widest);

// fingerprints() on every core, then group(); off the calling thread. An
// empty result when cancelled; throws what fingerprints() throws.
QCoro::Task<QList<QList<Track>>> findDuplicates(QList<Track> tracks, float threshold,
                                                std::shared_ptr<std::atomic_bool> cancel = {});

} // namespace zelto::DuplicateFinder
