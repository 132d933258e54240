#include "library/DuplicateFinder.h"

#include "TextOrder.h"
#include "library/Library.h"

#include <QCoroFuture>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include <immintrin.h>

namespace zelto::DuplicateFinder {

namespace {

int coreCount()
{
    return std::max(1, QThread::idealThreadCount());
}

// Runs `work` on the calling thread and on up to `threads` - 1 free threads
// of the finder's pool, returning when every copy has returned.
void runOnThreads(int threads, const std::function<void()> &work)
{
    QSemaphore finished;
    int started = 0;
    for (int i = 1; i < threads; ++i) {
        if (!fingerprintPool()->tryStart([&work, &finished] {
                work();
                finished.release();
            }))
            break;
        ++started;
    }
    work();
    finished.acquire(started);
}

struct Print
{
    const std::uint32_t *items = nullptr;
    int size = 0;
    bool present = false;
};

// The smallest count of equal bits c with threshold <= float(c) / float(bits),
// the comparison made exactly as the grouping rule makes it; -1 when no
// count reaches it.
int requiredEqualBits(int bits, float threshold)
{
    const auto reaches = [bits, threshold](int count) { return threshold <= float(count) / float(bits); };
    if (std::isnan(threshold) || !reaches(bits))
        return -1;
    int low = 0;
    int high = bits;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (reaches(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

class UnionFind
{
public:
    explicit UnionFind(size_t size) : m_parent(size)
    {
        for (size_t i = 0; i < size; ++i)
            m_parent[i] = int(i);
    }

    int find(int position)
    {
        while (m_parent[size_t(position)] != position) {
            m_parent[size_t(position)] = m_parent[size_t(m_parent[size_t(position)])];
            position = m_parent[size_t(position)];
        }
        return position;
    }

    void join(int a, int b)
    {
        const int rootA = find(a);
        const int rootB = find(b);
        if (rootA != rootB)
            m_parent[size_t(rootA)] = rootB;
    }

private:
    std::vector<int> m_parent;
};

struct Comparison
{
    std::vector<Print> prints;
    std::vector<int> allowed;  // mismatched bits allowed, by common length; -1 when none reaches
    bool joinEmpty = false;
};

constexpr int kChunk = 16;  // items counted between two looks at the answer

int roundUpToChunk(int items)
{
    return (items + kChunk - 1) / kChunk * kChunk;
}

// Mismatched bits in items [from, to) of two fingerprints, 64 bits at a time.
struct PortableCount
{
    [[gnu::always_inline]] static std::uint64_t count(const std::uint32_t *a, const std::uint32_t *b, int from,
                                                      int to)
    {
        std::uint64_t mismatches = 0;
        int k = from;
        for (; k + 2 <= to; k += 2) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + k, sizeof x);
            std::memcpy(&y, b + k, sizeof y);
            mismatches += unsigned(std::popcount(x ^ y));
        }
        if (k < to)
            mismatches += unsigned(std::popcount(a[k] ^ b[k]));
        return mismatches;
    }
};

// The same, sixteen items to a vector. Masked loads read nothing past `to`,
// so no fingerprint needs padding.
struct WideCount
{
    __attribute__((target("avx512f,avx512vpopcntdq"))) static std::uint64_t
    count(const std::uint32_t *a, const std::uint32_t *b, int from, int to)
    {
        __m512i sum = _mm512_setzero_si512();
        int k = from;
        for (; k + 16 <= to; k += 16) {
            const __m512i x = _mm512_loadu_si512(a + k);
            const __m512i y = _mm512_loadu_si512(b + k);
            sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
        }
        if (k < to) {
            const __mmask16 tail = __mmask16((1u << (to - k)) - 1);
            const __m512i x = _mm512_maskz_loadu_epi32(tail, a + k);
            const __m512i y = _mm512_maskz_loadu_epi32(tail, b + k);
            sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
        }
        // Summed by hand: GCC 12 warns inside the reducing intrinsics.
        alignas(64) std::uint64_t lanes[8];
        _mm512_store_si512(lanes, sum);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
    }
};

// Whether the equal bits over the common length reach the threshold, without
// counting more than it takes to be sure.
//
// Nothing here can drop a pair the plain count would join: the mismatches
// counted over a prefix never exceed those over the whole common length, so
// a prefix already past the allowance proves the pair apart; a pair is only
// joined after its whole common length was counted. The allowance comes from
// the exact float test for that length, so the answer is the plain rule's.
// Where the count stops to look is only a guess about cost: first where a
// prefix could possibly be past the allowance (every bit a mismatch), then
// where it would be at the rate of mismatches seen so far.
template<typename Count>
[[gnu::always_inline]] inline bool similarEnough(const Print &a, const Print &b, const Comparison &comparison)
{
    const int common = std::min(a.size, b.size);
    if (common == 0)
        return comparison.joinEmpty;
    const int allowed = comparison.allowed[size_t(common)];
    if (allowed < 0)
        return false;
    if (allowed >= 32 * common)
        return true;
    std::uint64_t mismatches = 0;
    int counted = 0;
    int next = std::min(common, roundUpToChunk(allowed / 32 + 1));
    for (;;) {
        mismatches += Count::count(a.items, b.items, counted, next);
        counted = next;
        if (mismatches > std::uint64_t(allowed))
            return false;
        if (counted == common)
            return true;
        // Look again a chunk beyond where the rate of mismatches so far
        // would pass the allowance.
        const std::uint64_t atRate =
            mismatches == 0 ? std::uint64_t(common) : (std::uint64_t(allowed) - mismatches) * unsigned(counted) / mismatches + 1;
        const int ahead = int(std::min<std::uint64_t>(atRate, std::uint64_t(common)));
        next = std::min(common, roundUpToChunk(counted + ahead) + kChunk);
    }
}

constexpr int kTile = 64;

// One block of pairs (i in rows, j in columns, i < j); pairs already joined
// in this thread's forest are not counted again.
template<typename Count>
[[gnu::always_inline]] inline void compareTileWith(const Comparison &comparison, int rowStart, int columnStart,
                                                   UnionFind &forest)
{
    const int count = int(comparison.prints.size());
    const int rowEnd = std::min(count, rowStart + kTile);
    const int columnEnd = std::min(count, columnStart + kTile);
    for (int i = rowStart; i < rowEnd; ++i) {
        const Print &a = comparison.prints[size_t(i)];
        if (!a.present)
            continue;
        for (int j = std::max(i + 1, columnStart); j < columnEnd; ++j) {
            const Print &b = comparison.prints[size_t(j)];
            if (!b.present || forest.find(i) == forest.find(j))
                continue;
            if (similarEnough<Count>(a, b, comparison))
                forest.join(i, j);
        }
    }
}

__attribute__((target_clones("popcnt", "default"))) void compareTilePortable(const Comparison &comparison,
                                                                             int rowStart, int columnStart,
                                                                             UnionFind &forest)
{
    compareTileWith<PortableCount>(comparison, rowStart, columnStart, forest);
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void compareTileWide(const Comparison &comparison, int rowStart,
                                                                         int columnStart, UnionFind &forest)
{
    compareTileWith<WideCount>(comparison, rowStart, columnStart, forest);
}

bool wideCountWorks()
{
    // Also false where the system does not save the vector registers.
    static const bool works = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    return works;
}

} // namespace

QThreadPool *fingerprintPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setObjectName(QStringLiteral("com.zelto.fingerprints"));
        p->setMaxThreadCount(coreCount());
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return pool;
}

Fingerprints fingerprints(const QList<Track> &tracks, int threads, const std::atomic_bool *cancel)
{
    Fingerprints result(size_t(tracks.size()));
    std::atomic<qsizetype> next{0};
    runOnThreads(std::max(1, threads), [&] {
        while (!(cancel && cancel->load())) {
            const qsizetype position = next++;
            if (position >= tracks.size())
                return;
            try {
                result[size_t(position)] = FingerprintReader::fingerprint(tracks[position].url, kMaxDuration);
            } catch (...) {
                // The track is in no group.
            }
        }
    });
    if (cancel && cancel->load())
        return {};
    return result;
}

QList<QList<Track>> group(const QList<Track> &tracks, const Fingerprints &fingerprints, float threshold, int threads)
{
    const int count = int(std::min(size_t(tracks.size()), fingerprints.size()));
    Comparison comparison;
    comparison.prints.resize(size_t(count));
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        if (const auto &print = fingerprints[size_t(i)]) {
            comparison.prints[size_t(i)] = {print->data(), int(print->size()), true};
            longest = std::max(longest, int(print->size()));
        }
    }
    comparison.joinEmpty = !std::isnan(threshold) && threshold <= 0;
    comparison.allowed.resize(size_t(longest) + 1, -1);
    for (int common = 1; common <= longest; ++common) {
        const int required = requiredEqualBits(32 * common, threshold);
        comparison.allowed[size_t(common)] = required < 0 ? -1 : 32 * common - required;
    }
    const auto compareTile = wideCountWorks() ? compareTileWide : compareTilePortable;

    // Tiles above the diagonal, shared out; each thread joins in a forest of
    // its own, merged below. The groups are the connected parts of the
    // "similar" relation, so the order of joining does not change them.
    std::vector<std::pair<int, int>> tiles;
    for (int row = 0; row < count; row += kTile)
        for (int column = row; column < count; column += kTile)
            tiles.emplace_back(row, column);
    std::atomic<size_t> nextTile{0};
    std::mutex forestsMutex;
    std::vector<std::unique_ptr<UnionFind>> forests;
    runOnThreads(std::max(1, threads), [&] {
        auto forest = std::make_unique<UnionFind>(size_t(count));
        for (size_t tile = nextTile++; tile < tiles.size(); tile = nextTile++)
            compareTile(comparison, tiles[tile].first, tiles[tile].second, *forest);
        std::lock_guard lock(forestsMutex);
        forests.push_back(std::move(forest));
    });
    UnionFind joined{size_t(count)};
    for (const auto &forest : forests) {
        for (int i = 0; i < count; ++i) {
            const int root = forest->find(i);
            if (root != i)
                joined.join(i, root);
        }
    }

    QHash<int, qsizetype> groupOfRoot;
    QList<QList<Track>> groups;
    for (int i = 0; i < count; ++i) {
        if (!comparison.prints[size_t(i)].present)
            continue;
        const int root = joined.find(i);
        auto it = groupOfRoot.find(root);
        if (it == groupOfRoot.end()) {
            it = groupOfRoot.insert(root, groups.size());
            groups.append(QList<Track>());
        }
        groups[*it].append(tracks[i]);
    }
    groups.removeIf([](const QList<Track> &members) { return members.size() < 2; });
    std::stable_sort(groups.begin(), groups.end(), [](const QList<Track> &a, const QList<Track> &b) {
        return codePointLess(a.first().title, b.first().title);
    });
    return groups;
}

namespace {

// Built outside the coroutine: GCC 12 mishandles lambdas that capture a
// coroutine's parameters.
std::function<QList<QList<Track>>()> findJob(QList<Track> tracks, float threshold,
                                             std::shared_ptr<std::atomic_bool> cancel)
{
    return [tracks = std::move(tracks), threshold, cancel = std::move(cancel)] {
        const auto prints = fingerprints(tracks, coreCount(), cancel.get());
        if (cancel && cancel->load())
            return QList<QList<Track>>();
        return group(tracks, prints, threshold, coreCount());
    };
}

} // namespace

QCoro::Task<QList<QList<Track>>> findDuplicates(QList<Track> tracks, float threshold,
                                                std::shared_ptr<std::atomic_bool> cancel)
{
    co_return co_await QtConcurrent::run(fingerprintPool(), findJob(std::move(tracks), threshold, std::move(cancel)));
}

} // namespace zelto::DuplicateFinder

namespace zelto {

QCoro::Task<QList<QList<Track>>> Library::findDuplicates(float threshold)
{
    co_return co_await DuplicateFinder::findDuplicates(m_tracks, threshold);
}

} // namespace zelto
