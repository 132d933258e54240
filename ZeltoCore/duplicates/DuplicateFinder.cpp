#include "duplicates/DuplicateFinder.h"

#include "TextOrder.h"
#include "platform/MediaLibraries.h"

#include <QCoroFuture>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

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
    // Held by the helpers too: a release can still be inside the semaphore
    // when the acquire below has returned and this frame is gone.
    const auto finished = std::make_shared<QSemaphore>();
    int started = 0;
    for (int i = 1; i < threads; ++i) {
        if (!fingerprintPool()->tryStart([&work, finished] {
                work();
                finished->release();
            }))
            break;
        ++started;
    }
    work();
    finished->acquire(started);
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

// Copies of the first items of a tile's rows and of a strip's columns, in
// the layout the batch count reads, and other arrays read by the vector,
// each on whole cache lines.
struct alignas(64) Line
{
    std::uint32_t words[16];
};

struct Comparison
{
    std::vector<Print> prints;
    std::vector<int> allowed;  // mismatched bits allowed, by common length; -1 when none reaches
    std::vector<int> allowedUpTo;  // the most allowed at any common length up to this one
    int longestPrefix = 0;  // the most items compareBatch() counts of any pair
    int step = 0;  // items the batch count takes at a time
    int longest = 0;  // items of the longest fingerprint
    bool joinEmpty = false;
    // Each print's weights, from a line on; made only where the count weighs
    // items (NibbleCount::weigh()).
    std::vector<Line> weights;
    int weightLines = 0;  // lines per print
    int halved = 0;  // items weighed by halves
    std::vector<int> margin;  // by items both prints have: see NibbleCount::plan()

    const std::uint8_t *weightsOf(int print) const
    {
        return reinterpret_cast<const std::uint8_t *>(weights.data() + size_t(print) * size_t(weightLines));
    }
};

// How far to count before looking at the answer again, in items; vectors hold
// one chunk.
constexpr int kChunk = 16;

int roundUp(int items, int step)
{
    return (items + step - 1) / step * step;
}

struct Scratch
{
    std::vector<Line> rows;
    std::vector<int> rowCopied;  // items copied of each row so far
    int rowStart = -1;  // the first row copied; tiles of one row share the copies
    std::vector<Line> columns;
};

// Eight neighbouring columns with fingerprints, counted against a row at once.
constexpr int kBatch = 8;

// How a row is counted against a batch: its first `exact` items bit by bit,
// and `weighed` vectors of the prints' weights from vector `weighFrom` on,
// none of them for the items counted (see NibbleCount).
struct Plan
{
    int exact = 0;
    int weighFrom = 0;
    int weighed = 0;
};

struct Batch
{
    int first = 0;
    int shortest = 0;
    int longest = 0;
    const std::uint32_t *items[kBatch] = {};  // the copies
    Line *copies[kBatch] = {};  // the same, to copy more into
    mutable int copied = 0;  // items copied of every column so far
    const std::uint8_t *weights[kBatch] = {};  // where the count weighs items
    // The last plan made for the batch, and what it was made for: most rows
    // are longer than the batch's prints and share it.
    mutable Plan planned;
    mutable int plannedUsable = -1;
    mutable int plannedBound = -1;
};

int prefixPast(int allowed, int step);

// Mismatched bits in items [from, to) of two fingerprints, 64 bits at a time.
struct PortableCount
{
    static constexpr int kStep = kChunk;
    static constexpr int kStrip = 32;  // columns whose copies stay in the first-level cache
    static constexpr bool kWeighs = false;  // whether plans weigh items, and countBatch() takes them

    // Copies hold the first longestPrefix items, all copied at once.
    static constexpr int kCopiedFirst = std::numeric_limits<int>::max();

    static int lines(const Comparison &comparison)
    {
        return roundUp(comparison.longestPrefix, 16) / 16;
    }

    // Items [from, upTo) of a print of `size` items, as far as copies go.
    static void copy(const Comparison &comparison, Line *to, const std::uint32_t *items, int size, int from,
                     int upTo)
    {
        const int end = std::min({size, upTo, comparison.longestPrefix});
        if (from < end)
            std::memcpy(to->words + from, items + from, sizeof(std::uint32_t) * size_t(end - from));
    }

    static Plan plan(const Comparison &, int usable, int bound)
    {
        return {std::min(usable / kStep * kStep, prefixPast(bound, kStep)), 0, 0};
    }

    [[gnu::always_inline]] static std::uint64_t count(const std::uint32_t *a, const std::uint32_t *b, int from,
                                                      int to)
    {
        const auto word = [](const std::uint32_t *items) {
            std::uint64_t value;
            std::memcpy(&value, items, sizeof value);
            return value;
        };
        // Two sums, so one count need not wait for the other.
        std::uint64_t mismatches[2] = {};
        int k = from;
        for (; k + 4 <= to; k += 4) {
            mismatches[0] += unsigned(std::popcount(word(a + k) ^ word(b + k)));
            mismatches[1] += unsigned(std::popcount(word(a + k + 2) ^ word(b + k + 2)));
        }
        for (; k < to; ++k)
            mismatches[0] += unsigned(std::popcount(a[k] ^ b[k]));
        return mismatches[0] + mismatches[1];
    }

    // The first `items` items of a row against each column of a batch: the
    // columns with at most `bound` mismatches, as bits, and the mismatches of
    // each of those.
    [[gnu::always_inline]] static unsigned countBatch(const std::uint32_t *row, const Batch &batch, int items,
                                                      std::uint64_t bound, std::uint64_t (&mismatches)[kBatch])
    {
        unsigned within = 0;
        for (int c = 0; c < kBatch; ++c) {
            mismatches[c] = count(row, batch.items[c], 0, items);
            within |= unsigned(mismatches[c] <= bound) << c;
        }
        return within;
    }
};

__attribute__((target("avx512f"))) inline __m512i indices(std::int64_t i0, std::int64_t i1, std::int64_t i2,
                                                          std::int64_t i3, std::int64_t i4, std::int64_t i5,
                                                          std::int64_t i6, std::int64_t i7)
{
    return _mm512_set_epi64(i7, i6, i5, i4, i3, i2, i1, i0);
}

__attribute__((target("avx512f"))) inline __m512i fold(__m512i x, __m512i y, __m512i first, __m512i second)
{
    return _mm512_add_epi64(_mm512_permutex2var_epi64(x, first, y), _mm512_permutex2var_epi64(x, second, y));
}

// Adds the lanes of eight sums into one vector of eight totals. (Permutes,
// not the shuffle and reduce intrinsics, which GCC 12 warns inside.)
__attribute__((target("avx512f"))) inline __m512i totals(const __m512i (&sums)[kBatch])
{
    const __m512i evens = indices(0, 8, 2, 10, 4, 12, 6, 14);
    const __m512i odds = indices(1, 9, 3, 11, 5, 13, 7, 15);
    const __m512i lowQuads = indices(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i highQuads = indices(2, 3, 10, 11, 6, 7, 14, 15);
    const __m512i lowHalves = indices(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i highHalves = indices(4, 5, 6, 7, 12, 13, 14, 15);
    __m512i pairs[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p)
        pairs[p] = fold(sums[2 * p], sums[2 * p + 1], evens, odds);
    const __m512i low = fold(pairs[0], pairs[1], lowQuads, highQuads);
    const __m512i high = fold(pairs[2], pairs[3], lowQuads, highQuads);
    return fold(low, high, lowHalves, highHalves);
}

// The same, sixteen items to a vector; a batch takes each load of the row for
// all eight columns. Masked loads read nothing past `to`, so no fingerprint
// needs padding.
struct WideCount
{
    static constexpr int kStep = kChunk;
    static constexpr int kStrip = 32;
    static constexpr bool kWeighs = false;

    static int lines(const Comparison &comparison)
    {
        return PortableCount::lines(comparison);
    }

    static constexpr int kCopiedFirst = PortableCount::kCopiedFirst;

    static void copy(const Comparison &comparison, Line *to, const std::uint32_t *items, int size, int from,
                     int upTo)
    {
        PortableCount::copy(comparison, to, items, size, from, upTo);
    }

    static Plan plan(const Comparison &comparison, int usable, int bound)
    {
        return PortableCount::plan(comparison, usable, bound);
    }

    __attribute__((target("avx512f,avx512vpopcntdq"))) static std::uint64_t
    count(const std::uint32_t *a, const std::uint32_t *b, int from, int to)
    {
        __m512i sum = _mm512_setzero_si512();
        int k = from;
        for (; k + kChunk <= to; k += kChunk) {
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
        alignas(64) std::uint64_t lanes[8];
        _mm512_store_si512(lanes, sum);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] + lanes[5] + lanes[6] + lanes[7];
    }

    // `items` is a whole number of chunks.
    __attribute__((target("avx512f,avx512vpopcntdq"))) static unsigned
    countBatch(const std::uint32_t *row, const Batch &batch, int items, std::uint64_t bound,
               std::uint64_t (&mismatches)[kBatch])
    {
        __m512i sums[kBatch];
#pragma GCC unroll 8
        for (auto &sum : sums)
            sum = _mm512_setzero_si512();
        for (int k = 0; k < items; k += kChunk) {
            const __m512i x = _mm512_loadu_si512(row + k);
#pragma GCC unroll 8
            for (int c = 0; c < kBatch; ++c)
                sums[c] = _mm512_add_epi64(
                    sums[c], _mm512_popcnt_epi64(_mm512_xor_si512(x, _mm512_load_si512(batch.items[c] + k))));
        }
        const __m512i total = totals(sums);
        const unsigned within = _mm512_cmple_epu64_mask(total, _mm512_set1_epi64(std::int64_t(bound)));
        if (within != 0)
            _mm512_storeu_si512(mismatches, total);
        return within;
    }
};

// Without vector bit counts: each byte's bits looked up a nibble at a time
// in a table of counts, eight items to a vector. The copies hold each item's
// nibbles already apart (the low ones of eight items, then their high ones,
// one to a byte): a nibble of the difference is then the difference of the
// nibbles, and the shift and masks are made once per copy, not once per
// pair. Byte sums are folded into 64-bit sums before they can overflow.
// Tails are counted 64 bits at a time from the fingerprints themselves.
//
// Most pairs are proved apart more cheaply. Two items differ in at least as
// many bits as their counts of set bits do, and so do their 16-bit halves,
// so the sums of those differences (vpsadbw, 32 counts to a vector) bound
// the mismatches from below: for unrelated prints by about 2.24 bits a half
// and 3.18 an item, against 16 an item for the full count, at a sixteenth
// or less of its cost per item. Every print's first items are weighed by
// halves and the rest whole (weigh()), with as few halves as let weighing
// alone settle unrelated prints of the longest length. Where weighing
// cannot pass the allowance (short prints, low thresholds), the first items
// are counted bit by bit before it, or all are (plan()). A pair the bound
// does not settle is counted in full, so the answer is the plain rule's
// either way.
struct NibbleCount
{
    static constexpr int kStep = 8;
    static constexpr int kStrip = 16;
    static constexpr bool kWeighs = true;
    static constexpr int kWeighStep = 32;  // items whose counts one vector holds

    [[gnu::always_inline]] static std::uint64_t count(const std::uint32_t *a, const std::uint32_t *b, int from,
                                                      int to)
    {
        return PortableCount::count(a, b, from, to);
    }

    // A copy: the split nibbles of the first longestPrefix items, a step of
    // eight items to a line. The weights are made once for every print
    // (weigh()). Most plans only weigh, so copies are made when a plan first
    // counts, and grow as plans count further.
    static constexpr int kCopiedFirst = 0;

    static int lines(const Comparison &comparison)
    {
        return comparison.longestPrefix / kStep;
    }

    // Items [from, upTo), in whole steps only: the batch count never reads
    // past the last.
    __attribute__((target("avx2"))) static void copy(const Comparison &comparison, Line *to,
                                                     const std::uint32_t *items, int size, int from, int upTo)
    {
        const __m256i nibble = _mm256_set1_epi8(0x0f);
        auto *out = reinterpret_cast<__m256i *>(to);
        for (int s = from / kStep; s < std::min({size, upTo, comparison.longestPrefix}) / kStep; ++s) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(items + s * kStep));
            _mm256_store_si256(out + 2 * s, _mm256_and_si256(x, nibble));
            _mm256_store_si256(out + 2 * s + 1, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
        }
    }

    // A print's weights: for its first `halved` items the count of set bits
    // in each 16-bit half, a byte each, then for the rest each item's count.
    // Within a vector the bytes are in an order of their own, the same for
    // every print, which a sum of differences over whole vectors does not
    // see. Vectors that would hold fewer items than they have room for are
    // written but never read.
    __attribute__((target("avx2"))) static void weigh(std::uint8_t *to, const std::uint32_t *items, int size,
                                                      int halved)
    {
        const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2,
                                               3, 1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i nibble = _mm256_set1_epi8(0x0f);
        const __m256i byteOnes = _mm256_set1_epi8(1);
        const __m256i wordOnes = _mm256_set1_epi16(1);
        // Eight items' counts of set bits in each 16-bit half.
        const auto halves = [&](int at) __attribute__((target("avx2"))) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(items + at));
            const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble)),
                                                  _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
            return _mm256_maddubs_epi16(bytes, byteOnes);
        };
        const int halvedHere = std::min(size, halved);
        int k = 0;
        for (; k + 16 <= halvedHere; k += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 2 * k), _mm256_packus_epi16(halves(k), halves(k + 8)));
        for (; k < halvedHere; ++k) {
            to[2 * k] = std::uint8_t(std::popcount(items[k] & 0xffffu));
            to[2 * k + 1] = std::uint8_t(std::popcount(items[k] >> 16));
        }
        // Item k from `halved` on at byte halved + k.
        std::uint8_t *whole = to + halved;
        for (k = halved; k + 32 <= size; k += 32) {
            __m256i counts[4];  // eight items' counts, one to each 32-bit lane
            for (int v = 0; v < 4; ++v)
                counts[v] = _mm256_madd_epi16(halves(k + 8 * v), wordOnes);
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(counts[0], counts[1]),
                                                      _mm256_packs_epi32(counts[2], counts[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(whole + k), bytes);
        }
        for (; k < size; ++k)
            whole[k] = std::uint8_t(std::popcount(items[k]));
    }

    // What weighing gives for unrelated prints, as expected, per vector of
    // halves (16 items) and of whole items (32): about 2.24 bits a half and
    // 3.18 an item, against 16 an item counted bit by bit.
    static constexpr int kHalvesYield = 71;
    static constexpr int kWholesYield = 101;

    // The expected bound from weighing all of `usable` items, halves first.
    static int weighingYield(int usable, int halved)
    {
        const int halves = std::min(usable, halved) / 16;
        const int wholes = usable > halved ? (usable - halved) / kWeighStep : 0;
        return kHalvesYield * halves + kWholesYield * wholes;
    }

    // The cheapest of three ways to pass `bound`, at the expected growth of
    // the bound for unrelated prints less a margin for its spread: weighing
    // alone (halves, then as many whole items as it takes); counting the
    // first items bit by bit and weighing whole items after them; or
    // counting alone. Weighing a vector costs about a quarter of a counting
    // step. A guess about cost only: any plan gives the plain rule's answer.
    static Plan plan(const Comparison &comparison, int usable, int bound)
    {
        const int halved = comparison.halved;
        Plan best{std::min(usable / kStep * kStep, prefixPast(bound, kStep)), 0, 0};
        int cost = 4 * (best.exact / kStep);
        const int target = bound + comparison.margin[size_t(usable)];
        const int halves = std::min(usable, halved) / 16;
        if (kHalvesYield * halves >= target) {
            const int needed = (target + kHalvesYield - 1) / kHalvesYield;
            if (needed < cost)
                return {0, 0, needed};
        } else if (usable >= halved && weighingYield(usable, halved) >= target) {
            // Whole items right after the halves: one run of vectors.
            const int wholes = (target - kHalvesYield * halves + kWholesYield - 1) / kWholesYield;
            if (halves + wholes < cost) {
                best = {0, 0, halves + wholes};
                cost = halves + wholes;
            }
        }
        // Counting the first items, then weighing whole items from the next
        // whole vector past them and the halves on; the items between are
        // left out of the bound. Counting an item adds at most 16 - 101/32
        // to the bound, so no fewer counted items than this will do.
        int exact = std::max(0, (32 * target - kWholesYield * usable) / 411 / kStep * kStep);
        for (; 4 * (exact / kStep) < cost; exact += kStep) {
            const int from = std::max(halved, roundUp(exact, kWeighStep));
            const int wholes = std::max(0, usable - from) / kWeighStep;
            if (16 * exact + kWholesYield * wholes < target)
                continue;
            if (4 * (exact / kStep) + wholes < cost)
                return {exact, (halved + from) / kWeighStep, wholes};
            break;
        }
        return best;
    }

    // The four lanes of each of four sums added up, a total to each lane.
    __attribute__((target("avx2"))) static __m256i totals(__m256i a, __m256i b, __m256i c, __m256i d)
    {
        const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
        return _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
    }

    // One step of a column added to its byte sums.
    [[gnu::always_inline]] __attribute__((target("avx2"))) static __m256i addStep(__m256i sum, __m256i table,
                                                                                  __m256i low, __m256i high,
                                                                                  const __m256i *y)
    {
        const __m256i lows = _mm256_shuffle_epi8(table, _mm256_xor_si256(low, _mm256_load_si256(y)));
        const __m256i highs = _mm256_shuffle_epi8(table, _mm256_xor_si256(high, _mm256_load_si256(y + 1)));
        return _mm256_add_epi8(sum, _mm256_add_epi8(lows, highs));
    }

    // The mismatches in steps [from, to) of the row against each column,
    // at most 31 steps so no byte sum overflows (a step adds at most 8). The
    // byte sums are named one by one: as an array, or beside sums of longer
    // counts, GCC keeps some of them on the stack. Not inlined, for the same
    // reason.
    [[gnu::noinline]] __attribute__((target("avx2"))) static void
    countSteps(const __m256i *x, const __m256i *const (&y)[kBatch], int from, int to, __m256i &first, __m256i &second)
    {
        static_assert(kBatch == 8);
        const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2,
                                               3, 1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3], *y4 = y[4], *y5 = y[5], *y6 = y[6], *y7 = y[7];
        __m256i b0 = _mm256_setzero_si256(), b1 = b0, b2 = b0, b3 = b0, b4 = b0, b5 = b0, b6 = b0, b7 = b0;
        for (int s = from; s < to; ++s) {
            const __m256i low = _mm256_load_si256(x + 2 * s);
            const __m256i high = _mm256_load_si256(x + 2 * s + 1);
            b0 = addStep(b0, table, low, high, y0 + 2 * s);
            b1 = addStep(b1, table, low, high, y1 + 2 * s);
            b2 = addStep(b2, table, low, high, y2 + 2 * s);
            b3 = addStep(b3, table, low, high, y3 + 2 * s);
            b4 = addStep(b4, table, low, high, y4 + 2 * s);
            b5 = addStep(b5, table, low, high, y5 + 2 * s);
            b6 = addStep(b6, table, low, high, y6 + 2 * s);
            b7 = addStep(b7, table, low, high, y7 + 2 * s);
        }
        const __m256i zero = _mm256_setzero_si256();
        first = totals(_mm256_sad_epu8(b0, zero), _mm256_sad_epu8(b1, zero), _mm256_sad_epu8(b2, zero),
                       _mm256_sad_epu8(b3, zero));
        second = totals(_mm256_sad_epu8(b4, zero), _mm256_sad_epu8(b5, zero), _mm256_sad_epu8(b6, zero),
                        _mm256_sad_epu8(b7, zero));
    }

    // The sums of the differences of the counts of set bits in `vectors`
    // weigh steps of the row (`x`) and each column (`y`).
    [[gnu::noinline]] __attribute__((target("avx2"))) static void
    weighSteps(const __m256i *x, const __m256i *const (&y)[kBatch], int vectors, __m256i &first, __m256i &second)
    {
        const __m256i *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3], *y4 = y[4], *y5 = y[5], *y6 = y[6], *y7 = y[7];
        __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        for (int v = 0; v < vectors; ++v) {
            const __m256i w = _mm256_load_si256(x + v);
            s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(w, _mm256_load_si256(y0 + v)));
            s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(w, _mm256_load_si256(y1 + v)));
            s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(w, _mm256_load_si256(y2 + v)));
            s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(w, _mm256_load_si256(y3 + v)));
            s4 = _mm256_add_epi64(s4, _mm256_sad_epu8(w, _mm256_load_si256(y4 + v)));
            s5 = _mm256_add_epi64(s5, _mm256_sad_epu8(w, _mm256_load_si256(y5 + v)));
            s6 = _mm256_add_epi64(s6, _mm256_sad_epu8(w, _mm256_load_si256(y6 + v)));
            s7 = _mm256_add_epi64(s7, _mm256_sad_epu8(w, _mm256_load_si256(y7 + v)));
        }
        first = totals(s0, s1, s2, s3);
        second = totals(s4, s5, s6, s7);
    }

    // For each column, the mismatches of the plan's counted items, plus the
    // weighed items' bound: the columns where that is at most `bound`, as
    // bits, and the figure of each of those.
    __attribute__((target("avx2,popcnt"))) static unsigned countBatch(const Comparison &comparison, int row,
                                                                      const std::uint32_t *copy, const Batch &batch,
                                                                      Plan plan, std::uint64_t bound,
                                                                      std::uint64_t (&mismatches)[kBatch])
    {
        constexpr int kStepsBeforeFolding = 31;
        const auto *x = reinterpret_cast<const __m256i *>(copy);
        const __m256i *y[kBatch];
        for (int c = 0; c < kBatch; ++c)
            y[c] = reinterpret_cast<const __m256i *>(batch.items[c]);
        // Totals add up lane by lane, whichever way they were made.
        __m256i first = _mm256_setzero_si256();
        __m256i second = first;
        const int steps = plan.exact / kStep;
        for (int start = 0; start < steps; start += kStepsBeforeFolding) {
            __m256i more[2];
            countSteps(x, y, start, std::min(steps, start + kStepsBeforeFolding), more[0], more[1]);
            first = _mm256_add_epi64(first, more[0]);
            second = _mm256_add_epi64(second, more[1]);
        }
        if (plan.weighed > 0) {
            const int offset = plan.weighFrom;
            const __m256i *weights[kBatch];
            for (int c = 0; c < kBatch; ++c)
                weights[c] = reinterpret_cast<const __m256i *>(batch.weights[c]) + offset;
            __m256i more[2];
            weighSteps(reinterpret_cast<const __m256i *>(comparison.weightsOf(row)) + offset, weights,
                       plan.weighed, more[0], more[1]);
            first = _mm256_add_epi64(first, more[0]);
            second = _mm256_add_epi64(second, more[1]);
        }
        // Totals are far below 2^63, so the signed comparison is exact.
        const __m256i limit = _mm256_set1_epi64x(std::int64_t(bound) + 1);
        const unsigned within =
            unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(limit, first))))
            | unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(limit, second)))) << 4;
        if (within != 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(mismatches), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(mismatches + 4), second);
        }
        return within;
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
// Where the count stops to look is only a guess about cost, and so is any
// prefix a caller counted before (`counted` items, `mismatches` in them).
enum class Answer { Apart, Joined, Count };

// The answers the common length alone gives.
inline Answer answerWithoutCounting(int common, int allowed, bool joinEmpty)
{
    if (common == 0)
        return joinEmpty ? Answer::Joined : Answer::Apart;
    if (allowed < 0)
        return Answer::Apart;
    if (allowed >= 32 * common)
        return Answer::Joined;
    return Answer::Count;
}

template<typename Count>
[[gnu::always_inline]] inline bool countedSimilarEnough(const Print &a, const Print &b, int common, int allowed,
                                                        int counted, std::uint64_t mismatches)
{
    // No prefix shorter than this can be past the allowance.
    int next = std::max(counted, std::min(common, roundUp(allowed / 32 + 1, kChunk)));
    for (;;) {
        mismatches += Count::count(a.items, b.items, counted, next);
        counted = next;
        if (mismatches > std::uint64_t(allowed))
            return false;
        if (counted == common)
            return true;
        // Look again a chunk beyond where the rate of mismatches so far
        // would pass the allowance.
        const std::uint64_t atRate = mismatches == 0 ? std::uint64_t(common)
                                                     : (std::uint64_t(allowed) - mismatches) * unsigned(counted) / mismatches + 1;
        const int ahead = int(std::min<std::uint64_t>(atRate, std::uint64_t(common)));
        next = std::min(common, roundUp(counted + ahead, kChunk) + kChunk);
    }
}

template<typename Count>
[[gnu::always_inline]] inline void comparePair(const Comparison &comparison, int i, int j, UnionFind &forest)
{
    const Print &a = comparison.prints[size_t(i)];
    const Print &b = comparison.prints[size_t(j)];
    if (!b.present || forest.find(i) == forest.find(j))
        return;
    const int common = std::min(a.size, b.size);
    const int allowed = common == 0 ? -1 : comparison.allowed[size_t(common)];
    const Answer answer = answerWithoutCounting(common, allowed, comparison.joinEmpty);
    if (answer == Answer::Joined
        || (answer == Answer::Count && countedSimilarEnough<Count>(a, b, common, allowed, 0, 0)))
        forest.join(i, j);
}

// Enough items to be past `allowed` when half the bits differ, as between
// unrelated tracks, with some margin.
int prefixPast(int allowed, int step)
{
    return roundUp(allowed / 16 + step, step);
}

// Row `row` against a batch of later columns, first over items that settle
// most pairs of unrelated tracks, no more than any pair's common length has
// (see Plan). What that gives is never more than the mismatches over the
// common length. `bound` is the most mismatches any common length up to the
// batch's longest allows, so at least the pair's own allowance: a pair past
// it could not be joined by the plain count and is passed over. The rest are
// counted on pair by pair: on from the counted items where all were counted
// bit by bit, else from the start. `copy` is the row's copy, `copied` how
// many of its items it holds.
template<typename Count>
[[gnu::always_inline]] inline void compareBatch(const Comparison &comparison, int row, Line *copy, int &copied,
                                                const Batch &batch, UnionFind &forest)
{
    const Print &a = comparison.prints[size_t(row)];
    const int bound = comparison.allowedUpTo[size_t(std::min(a.size, batch.longest))];
    if (bound < 0)
        return;  // no common length reaches the threshold
    const int usable = std::min(a.size, batch.shortest);
    if (usable != batch.plannedUsable || bound != batch.plannedBound) {
        batch.planned = Count::plan(comparison, usable, bound);
        batch.plannedUsable = usable;
        batch.plannedBound = bound;
    }
    const Plan plan = batch.planned;
    if (plan.exact == 0 && plan.weighed == 0) {
        for (int c = 0; c < kBatch; ++c)
            comparePair<Count>(comparison, row, batch.first + c, forest);
        return;
    }
    if (plan.exact > copied) {
        Count::copy(comparison, copy, a.items, a.size, copied, plan.exact);
        copied = plan.exact;
    }
    if (plan.exact > batch.copied) {
        for (int c = 0; c < kBatch; ++c) {
            const Print &b = comparison.prints[size_t(batch.first + c)];
            Count::copy(comparison, batch.copies[c], b.items, b.size, batch.copied, plan.exact);
        }
        batch.copied = plan.exact;
    }
    std::uint64_t mismatches[kBatch];
    unsigned within = 0;
    if constexpr (Count::kWeighs)
        within = Count::countBatch(comparison, row, copy->words, batch, plan, std::uint64_t(bound), mismatches);
    else
        within = Count::countBatch(copy->words, batch, plan.exact, std::uint64_t(bound), mismatches);
    const int counted = plan.weighed == 0 ? plan.exact : 0;
    for (; within != 0; within &= within - 1) {
        const int c = std::countr_zero(within);
        const int column = batch.first + c;
        const Print &b = comparison.prints[size_t(column)];
        const int common = std::min(a.size, b.size);
        const int allowed = comparison.allowed[size_t(common)];
        if (mismatches[c] > std::uint64_t(allowed) || forest.find(row) == forest.find(column))
            continue;
        if (countedSimilarEnough<Count>(a, b, common, allowed, counted, counted == 0 ? 0 : mismatches[c]))
            forest.join(row, column);
    }
}

// A block of pairs shared out to one thread, gone through a strip of columns
// at a time: the copies of the strip's columns stay in the first-level cache
// while every row is counted against them, those of the rows in the
// second-level cache from strip to strip.
constexpr int kTile = 512;

template<typename Count>
[[gnu::always_inline]] inline void compareStrip(const Comparison &comparison, int rowStart, int rowEnd,
                                                int columnStart, int columnEnd, UnionFind &forest, Scratch &scratch)
{
    // Columns in whole batches where all eight have fingerprints; the rest
    // go pair by pair.
    constexpr int kStrip = Count::kStrip;
    const int lines = Count::lines(comparison);
    scratch.columns.resize(size_t(kStrip * lines));
    Batch batches[kStrip / kBatch];
    bool whole[kStrip / kBatch] = {};
    for (int g = 0; g < kStrip / kBatch; ++g) {
        Batch &batch = batches[g];
        batch.first = columnStart + g * kBatch;
        if (batch.first + kBatch > columnEnd)
            continue;
        whole[g] = true;
        batch.shortest = std::numeric_limits<int>::max();
        for (int c = 0; c < kBatch; ++c) {
            const Print &b = comparison.prints[size_t(batch.first + c)];
            whole[g] = whole[g] && b.present;
            if (!b.present)
                continue;
            // Nothing is read of an empty print.
            if (b.size > 0) {
                Line *copy = &scratch.columns[size_t((g * kBatch + c) * lines)];
                Count::copy(comparison, copy, b.items, b.size, 0, Count::kCopiedFirst);
                batch.copies[c] = copy;
                batch.items[c] = copy->words;
                if constexpr (Count::kWeighs)
                    batch.weights[c] = comparison.weightsOf(batch.first + c);
            }
            batch.shortest = std::min(batch.shortest, b.size);
            batch.longest = std::max(batch.longest, b.size);
        }
        batch.copied = Count::kCopiedFirst;
    }
    for (int i = rowStart; i < std::min(rowEnd, columnEnd - 1); ++i) {
        if (!comparison.prints[size_t(i)].present)
            continue;
        for (int g = 0; g < kStrip / kBatch; ++g) {
            const int first = columnStart + g * kBatch;
            if (whole[g] && first > i) {
                compareBatch<Count>(comparison, i, &scratch.rows[size_t((i - rowStart) * lines)],
                                    scratch.rowCopied[size_t(i - rowStart)], batches[g], forest);
            } else {
                for (int j = std::max(i + 1, first); j < std::min(columnEnd, first + kBatch); ++j)
                    comparePair<Count>(comparison, i, j, forest);
            }
        }
    }
}

// Pairs (i, j), i < j, of the block at (rowStart, columnStart); pairs already
// joined in this thread's forest are not counted again.
template<typename Count>
[[gnu::always_inline]] inline void compareTileWith(const Comparison &comparison, int rowStart, int columnStart,
                                                   UnionFind &forest, Scratch &scratch)
{
    const int count = int(comparison.prints.size());
    const int rowEnd = std::min(count, rowStart + kTile);
    const int columnEnd = std::min(count, columnStart + kTile);
    if (scratch.rowStart != rowStart) {
        const int lines = Count::lines(comparison);
        scratch.rows.resize(size_t(kTile * lines));
        scratch.rowCopied.assign(size_t(kTile), 0);
        for (int i = rowStart; i < rowEnd; ++i) {
            const Print &a = comparison.prints[size_t(i)];
            if (a.present && a.size > 0) {
                Count::copy(comparison, &scratch.rows[size_t((i - rowStart) * lines)], a.items, a.size, 0,
                            Count::kCopiedFirst);
                scratch.rowCopied[size_t(i - rowStart)] = Count::kCopiedFirst;
            }
        }
        scratch.rowStart = rowStart;
    }
    for (int strip = columnStart; strip < columnEnd; strip += Count::kStrip)
        compareStrip<Count>(comparison, rowStart, rowEnd, strip, std::min(columnEnd, strip + Count::kStrip), forest,
                            scratch);
}

__attribute__((target_clones("popcnt", "default"))) void compareTilePortable(const Comparison &comparison,
                                                                             int rowStart, int columnStart,
                                                                             UnionFind &forest, Scratch &scratch)
{
    compareTileWith<PortableCount>(comparison, rowStart, columnStart, forest, scratch);
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void compareTileWide(const Comparison &comparison, int rowStart,
                                                                         int columnStart, UnionFind &forest,
                                                                         Scratch &scratch)
{
    compareTileWith<WideCount>(comparison, rowStart, columnStart, forest, scratch);
}

__attribute__((target("avx2,popcnt"))) void compareTileNibbles(const Comparison &comparison, int rowStart,
                                                                  int columnStart, UnionFind &forest,
                                                                  Scratch &scratch)
{
    compareTileWith<NibbleCount>(comparison, rowStart, columnStart, forest, scratch);
}

bool wideCountWorks()
{
    // Also false where the system does not save the vector registers.
    static const bool works = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    return works;
}

bool nibbleCountWorks()
{
    static const bool works = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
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
    // Without the libraries no file can be read: that is the finder's
    // failure, not a library without duplicates.
    std::mutex unavailableMutex;
    std::optional<MediaLibraries::LoadError> unavailable;
    std::atomic_bool stop{false};
    runOnThreads(std::max(1, threads), [&] {
        while (!stop.load() && !(cancel && cancel->load())) {
            const qsizetype position = next++;
            if (position >= tracks.size())
                return;
            try {
                result[size_t(position)] = FingerprintReader::fingerprint(tracks[position].url, kMaxDuration);
            } catch (const MediaLibraries::LoadError &error) {
                const std::lock_guard lock(unavailableMutex);
                unavailable.emplace(error);
                stop = true;
            } catch (...) {
                // The track is in no group.
            }
        }
    });
    if (cancel && cancel->load())
        return {};
    if (unavailable)
        throw *unavailable;
    return result;
}

QList<QList<Track>> group(const QList<Track> &tracks, const Fingerprints &fingerprints, float threshold, int threads,
                          Counting counting)
{
    const int count = int(std::min(size_t(tracks.size()), fingerprints.size()));
    // Prints are compared longest first: the neighbours in a batch then
    // share most of their lengths, so a batch is settled over nearly every
    // pair's whole common length. The groups do not depend on the order in
    // which pairs are compared; they are made in track order below.
    const auto length = [&fingerprints](int track) {
        const auto &print = fingerprints[size_t(track)];
        return print ? qsizetype(print->size()) : qsizetype(-1);
    };
    std::vector<int> trackAt(static_cast<size_t>(count));
    std::iota(trackAt.begin(), trackAt.end(), 0);
    std::stable_sort(trackAt.begin(), trackAt.end(), [&length](int a, int b) { return length(a) > length(b); });
    std::vector<int> positionOf(static_cast<size_t>(count));
    Comparison comparison;
    comparison.prints.resize(size_t(count));
    int longest = 0;
    for (int position = 0; position < count; ++position) {
        const int track = trackAt[size_t(position)];
        positionOf[size_t(track)] = position;
        if (const auto &print = fingerprints[size_t(track)]) {
            comparison.prints[size_t(position)] = {print->data(), int(print->size()), true};
            longest = std::max(longest, int(print->size()));
        }
    }
    comparison.joinEmpty = !std::isnan(threshold) && threshold <= 0;
    auto compareTile = compareTilePortable;
    comparison.step = PortableCount::kStep;
    if (counting == Counting::Widest && wideCountWorks()) {
        compareTile = compareTileWide;
        comparison.step = WideCount::kStep;
    } else if (counting == Counting::Widest && nibbleCountWorks()) {
        compareTile = compareTileNibbles;
        comparison.step = NibbleCount::kStep;
    }
    const int step = comparison.step;
    comparison.longest = longest;
    // About three and a half times the spread of the weighed bound over so
    // many items of unrelated prints (a variance near 6 bits an item).
    comparison.margin.resize(size_t(longest) + 1);
    for (int items = 0; items <= longest; ++items)
        comparison.margin[size_t(items)] = int(std::ceil(3.5 * std::sqrt(6.0 * items)));
    comparison.allowed.resize(size_t(longest) + 1, -1);
    comparison.allowedUpTo.resize(size_t(longest) + 1, -1);
    for (int common = 1; common <= longest; ++common) {
        const int required = requiredEqualBits(32 * common, threshold);
        comparison.allowed[size_t(common)] = required < 0 ? -1 : 32 * common - required;
        comparison.allowedUpTo[size_t(common)] =
            std::max(comparison.allowedUpTo[size_t(common) - 1], comparison.allowed[size_t(common)]);
        if (comparison.allowedUpTo[size_t(common)] >= 0)
            comparison.longestPrefix = std::max(
                comparison.longestPrefix,
                std::min(common / step * step, prefixPast(comparison.allowedUpTo[size_t(common)], step)));
    }

    if (compareTile == compareTileNibbles && !comparison.joinEmpty && longest > 0) {
        // Halves first, as few as let weighing alone settle unrelated prints
        // of the longest length (halves take twice the room).
        const int target = comparison.allowedUpTo[size_t(longest)] + comparison.margin[size_t(longest)];
        for (int halved = 0; halved <= std::min(longest, 512); halved += NibbleCount::kWeighStep) {
            if (comparison.allowedUpTo[size_t(longest)] >= 0
                && NibbleCount::weighingYield(longest, halved) >= target) {
                comparison.halved = halved;
                break;
            }
        }
        comparison.weightLines = roundUp(comparison.halved + longest, 64) / 64;
        comparison.weights.resize(size_t(count) * size_t(comparison.weightLines));
        auto *weights = reinterpret_cast<std::uint8_t *>(comparison.weights.data());
        const size_t stride = sizeof(Line) * size_t(comparison.weightLines);
        std::atomic<int> next{0};
        runOnThreads(std::max(1, threads), [&] {
            for (int i = next++; i < count; i = next++) {
                const Print &print = comparison.prints[size_t(i)];
                if (print.present)
                    NibbleCount::weigh(weights + size_t(i) * stride, print.items, print.size, comparison.halved);
            }
        });
    }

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
    // At a threshold of 0 or below every pair is similar, so nothing needs
    // counting.
    if (comparison.joinEmpty)
        tiles.clear();
    runOnThreads(std::max(1, threads), [&] {
        auto forest = std::make_unique<UnionFind>(size_t(count));
        Scratch scratch;
        for (size_t tile = nextTile++; tile < tiles.size(); tile = nextTile++)
            compareTile(comparison, tiles[tile].first, tiles[tile].second, *forest, scratch);
        std::lock_guard lock(forestsMutex);
        forests.push_back(std::move(forest));
    });
    UnionFind joined{size_t(count)};
    if (comparison.joinEmpty) {
        int first = -1;
        for (int i = 0; i < count; ++i) {
            if (!comparison.prints[size_t(i)].present)
                continue;
            if (first < 0)
                first = i;
            else
                joined.join(i, first);
        }
    }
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
        if (!fingerprints[size_t(i)])
            continue;
        const int root = joined.find(positionOf[size_t(i)]);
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
// What the job found, or what it threw: QFuture would turn a foreign
// exception into QUnhandledException and lose its words.
struct Found
{
    QList<QList<Track>> groups;
    std::exception_ptr error;
};

std::function<Found()> findJob(QList<Track> tracks, float threshold, std::shared_ptr<std::atomic_bool> cancel)
{
    return [tracks = std::move(tracks), threshold, cancel = std::move(cancel)]() -> Found {
        try {
            const auto prints = fingerprints(tracks, coreCount(), cancel.get());
            if (cancel && cancel->load())
                return {};
            return {group(tracks, prints, threshold, coreCount()), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    };
}

} // namespace

QCoro::Task<QList<QList<Track>>> findDuplicates(QList<Track> tracks, float threshold,
                                                std::shared_ptr<std::atomic_bool> cancel)
{
    QFuture<Found> job = QtConcurrent::run(fingerprintPool(), findJob(std::move(tracks), threshold, std::move(cancel)));
    Found found = co_await job;
    if (found.error)
        std::rethrow_exception(found.error);
    co_return found.groups;
}

} // namespace zelto::DuplicateFinder
