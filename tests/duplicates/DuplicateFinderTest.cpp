#include "duplicates/DuplicateFinder.h"
#include "duplicates/FingerprintReader.h"
#include "library/Library.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace zelto;
using Fingerprint = FingerprintReader::Fingerprint;

namespace {

// A WAV file of interleaved frames, 32-bit float (format 3) or 16-bit PCM.
template<typename Sample>
void writeWav(const QString &path, int rate, int channels, const std::vector<Sample> &samples)
{
    constexpr bool isFloat = std::is_same_v<Sample, float>;
    const quint32 dataBytes = quint32(samples.size() * sizeof(Sample));
    QByteArray out;
    auto u32 = [&out](quint32 v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&out](quint16 v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    const bool extensible = channels > 2;
    out.append("RIFF");
    u32(4 + (extensible ? 48 : 24) + 8 + dataBytes);
    out.append("WAVEfmt ");
    u32(extensible ? 40 : 16);
    u16(extensible ? 0xFFFE : (isFloat ? 3 : 1));
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * channels * int(sizeof(Sample))));
    u16(quint16(channels * int(sizeof(Sample))));
    u16(quint16(8 * sizeof(Sample)));
    if (extensible) {
        u16(22);
        u16(quint16(8 * sizeof(Sample)));
        u32((1u << channels) - 1);  // FL FR FC LFE BL BR
        u32(isFloat ? 3 : 1);
        out.append("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }
    out.append("data");
    u32(dataBytes);
    out.append(reinterpret_cast<const char *>(samples.data()), qsizetype(dataBytes));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(out), out.size());
}

// Noise whose loudness wanders, so it has something for the fingerprint to hold on to.
std::vector<std::int16_t> noise(unsigned seed, int rate, int seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::int16_t> samples(size_t(rate) * size_t(seconds) * 2);
    float level = 0.3f;
    float low = 0;
    for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
        if (frame % 2205 == 0)
            level = 0.05f + 0.45f * (unit(random) + 1.0f) / 2.0f;
        low = 0.97f * low + 0.03f * unit(random);
        const float value = level * (0.5f * unit(random) + 4.0f * low);
        samples[2 * frame] = std::int16_t(std::clamp(value, -1.0f, 1.0f) * 30000);
        samples[2 * frame + 1] = samples[2 * frame];
    }
    return samples;
}

Track trackAt(const QString &path, const QString &title)
{
    Track track;
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(path);
    track.title = title;
    return track;
}

QList<Track> titled(const QStringList &titles)
{
    QList<Track> tracks;
    for (const QString &title : titles)
        tracks.append(trackAt(QStringLiteral("/nowhere/") + title, title));
    return tracks;
}

QStringList titlesOf(const QList<QList<Track>> &groups)
{
    QStringList out;
    for (const auto &group : groups) {
        QStringList members;
        for (const Track &track : group)
            members << track.title;
        out << members.join(u',');
    }
    return out;
}

// The grouping rule as stated, pair by pair, as the reference.
QStringList referenceGroups(const QList<Track> &tracks, const DuplicateFinder::Fingerprints &prints, float threshold)
{
    const int n = int(tracks.size());
    std::vector<int> parent(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        parent[size_t(i)] = i;
    auto find = [&](int x) {
        while (parent[size_t(x)] != x)
            x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    };
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (!prints[size_t(i)] || !prints[size_t(j)])
                continue;
            const size_t m = std::min(prints[size_t(i)]->size(), prints[size_t(j)]->size());
            bool join = false;
            if (m == 0) {
                join = threshold <= 0;
            } else {
                std::uint64_t equal = 0;
                for (size_t k = 0; k < m; ++k)
                    equal += std::popcount(~((*prints[size_t(i)])[k] ^ (*prints[size_t(j)])[k]));
                join = threshold <= float(equal) / float(m * 32);
            }
            if (join && find(i) != find(j))
                parent[size_t(find(i))] = find(j);
        }
    std::map<int, QList<Track>> byRoot;
    QList<int> order;
    for (int i = 0; i < n; ++i) {
        if (!prints[size_t(i)])
            continue;
        if (!byRoot.count(find(i)))
            order << find(i);
        byRoot[find(i)].append(tracks[i]);
    }
    QList<QList<Track>> groups;
    for (int root : order)
        if (byRoot[root].size() > 1)
            groups << byRoot[root];
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto &a, const auto &b) { return a.first().title < b.first().title; });
    return titlesOf(groups);
}

// Every thread count and way of counting bits gives the expected groups.
void expectEveryWayGives(const QList<Track> &tracks, const DuplicateFinder::Fingerprints &prints, float threshold,
                         const QStringList &expected)
{
    for (auto counting : {DuplicateFinder::Counting::Widest, DuplicateFinder::Counting::Portable})
        for (int threads : {1, 4})
            EXPECT_EQ(titlesOf(DuplicateFinder::group(tracks, prints, threshold, threads, counting)), expected)
                << threads << " threads, counting " << int(counting);
}

Fingerprint randomPrint(std::mt19937 &random, int length)
{
    Fingerprint print(static_cast<size_t>(length));
    for (auto &item : print)
        item = std::uint32_t(random());
    return print;
}

using NamedPrints = std::vector<std::pair<QString, std::optional<Fingerprint>>>;

// Named prints in a shuffled order, as tracks and prints, with the groups the
// plain rule gives them.
struct ShuffledPrints
{
    QList<Track> tracks;
    DuplicateFinder::Fingerprints prints;
    QStringList expected;
};

ShuffledPrints shuffled(NamedPrints named, std::mt19937 &random, float threshold)
{
    std::shuffle(named.begin(), named.end(), random);
    QStringList names;
    ShuffledPrints result;
    for (const auto &[name, print] : named) {
        names << name;
        result.prints.push_back(print);
    }
    result.tracks = titled(names);
    result.expected = referenceGroups(result.tracks, result.prints, threshold);
    return result;
}

Fingerprint withBitsFlipped(Fingerprint print, int bits)
{
    for (int b = 0; b < bits; ++b)
        print[size_t(b / 32) % print.size()] ^= 1u << (b % 32);
    return print;
}

TEST(DuplicateFinder, GroupingRules)
{
    const Fingerprint zero(4, 0);
    const Fingerprint quarterOff = withBitsFlipped(zero, 32);  // 96 of 128 bits equal: 0.75
    const Fingerprint halfOff = withBitsFlipped(zero, 64);     // 0.5
    const Fingerprint longer = [] {
        Fingerprint print(100, 0xA5A5A5A5u);
        for (size_t k = 60; k < 100; ++k)
            print[k] = ~print[k];
        return print;
    }();
    const Fingerprint shorter(60, 0xA5A5A5A5u);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char *name;
        std::vector<std::optional<Fingerprint>> prints;  // titles t0, t1, ...
        float threshold;
        QStringList groups;
    };
    const Case cases[] = {
        {"above 1 joins nothing", {zero, zero}, 1.01f, {}},
        {"1 joins only identical", {zero, zero, quarterOff}, 1.0f, {"t0,t1"}},
        {"at the similarity", {zero, quarterOff}, 0.75f, {"t0,t1"}},
        {"just above the similarity", {zero, quarterOff}, std::nextafter(0.75f, 1.0f), {}},
        {"below the similarity", {zero, quarterOff}, 0.74f, {"t0,t1"}},
        {"empty prints join at 0", {Fingerprint{}, Fingerprint{}, zero}, 0.0f, {"t0,t1,t2"}},
        {"empty prints join nothing above 0", {Fingerprint{}, Fingerprint{}}, 0.01f, {}},
        {"only the common length counts", {longer, shorter}, 1.0f, {"t0,t1"}},
        {"a chain is one group", {zero, quarterOff, halfOff}, 0.7f, {"t0,t1,t2"}},
        {"the ends of a chain alone are not", {zero, halfOff}, 0.7f, {}},
        {"NaN joins nothing", {zero, zero}, nan, {}},
        {"absent prints are in no group", {zero, std::nullopt, zero}, -1.0f, {"t0,t2"}},
        {"fewer than two tracks", {zero}, 0.0f, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList names;
        for (size_t i = 0; i < c.prints.size(); ++i)
            names << QStringLiteral("t%1").arg(i);
        const auto tracks = titled(names);
        for (int threads : {1, 3}) {
            const auto groups = DuplicateFinder::group(tracks, c.prints, c.threshold, threads);
            EXPECT_EQ(titlesOf(groups), c.groups) << threads << " threads";
        }
    }

    // Groups ordered by their first title, members in library order.
    const auto tracks = titled({"b2", "a1", "b1", "a2", "solo"});
    const DuplicateFinder::Fingerprints prints{zero, halfOff, zero, halfOff, withBitsFlipped(zero, 128)};
    EXPECT_EQ(titlesOf(DuplicateFinder::group(tracks, prints, 0.9f)), (QStringList{"a1,a2", "b2,b1"}));
}

TEST(DuplicateFinder, ShortcutsAndThreadsGiveTheReferenceGroups)
{
    // Families of near copies with differences around the thresholds, of
    // mixed lengths, plus strangers and absent prints.
    std::mt19937 random(7);
    QStringList names;
    DuplicateFinder::Fingerprints prints;
    for (int family = 0; family < 60; ++family) {
        Fingerprint base(size_t(50 + random() % 200));
        for (auto &item : base)
            item = std::uint32_t(random());
        const int copies = 1 + int(random() % 5);
        for (int copy = 0; copy < copies; ++copy) {
            Fingerprint print = base;
            print.resize(print.size() - random() % 40);
            const double flipShare = std::uniform_real_distribution<double>(0.0, 0.3)(random);
            for (auto &item : print)
                for (int bit = 0; bit < 32; ++bit)
                    if (std::uniform_real_distribution<double>(0, 1)(random) < flipShare)
                        item ^= 1u << bit;
            names << QStringLiteral("f%1c%2").arg(family).arg(copy);
            prints.push_back(random() % 17 == 0 ? std::nullopt : std::optional(print));
        }
    }
    const auto tracks = titled(names);
    for (float threshold : {0.0f, 0.55f, 0.8f, 0.85f, 0.9f, 0.95f, 1.0f}) {
        SCOPED_TRACE(threshold);
        const QStringList expected = referenceGroups(tracks, prints, threshold);
        expectEveryWayGives(tracks, prints, threshold, expected);
    }
}

// The most mismatched bits over `common` items that still reach the
// threshold, straight from the rule's float comparison; -1 when none does.
int allowedMismatches(int common, float threshold)
{
    const int bits = 32 * common;
    for (int mismatches = bits; mismatches >= 0; --mismatches)
        if (threshold <= float(bits - mismatches) / float(bits))
            return mismatches;
    return -1;
}

// Pairs built to sit right at the threshold, one bit either side, in shuffled
// places so most of them are counted in batches: mismatches packed at the
// start (where counting stops early), at the end of the common length or
// spread; copies longer or shorter than their original around the chunk and
// prefix lengths the counting works in; copies shifted by an item, which
// the rule does not line up. A pair that counting gives up on too soon
// splits its group from the plain rule's.
TEST(DuplicateFinder, PairsAtTheThresholdGroupAsThePlainRuleSays)
{
    for (float threshold : {0.6f, 0.8f, 0.9f, 0.95f, 1.0f}) {
        SCOPED_TRACE(threshold);
        std::mt19937 random(unsigned(threshold * 1000));
        NamedPrints named;
        for (int family = 0; family < 500; ++family) {
            // Short prints join strangers at low thresholds, making groups
            // too big to show a lost pair; keep them where they do not.
            const int lengths[] = {16, 17, 31, 32, 33, 63, 64, 65, 200, 256, 257, 400, 1, 15};
            const int choices = threshold >= 0.9f ? int(std::size(lengths)) : int(std::size(lengths)) - 2;
            int length = lengths[random() % unsigned(choices)];
            if (random() % 2)
                length = 16 + int(random() % 400);
            const Fingerprint base = randomPrint(random, length);
            Fingerprint copy = base;
            const int kind = int(random() % 8);
            if (kind == 7) {
                std::rotate(copy.begin(), copy.begin() + 1, copy.end());
            } else {
                const int delta = int(random() % 41) - 20;
                copy.resize(size_t(std::max(1, length + delta)));
                for (size_t k = size_t(length); k < copy.size(); ++k)
                    copy[k] = std::uint32_t(random());
                const int common = int(std::min(base.size(), copy.size()));
                const int allowed = allowedMismatches(common, threshold);
                const int flips = std::clamp(allowed + int(random() % 3) - 1, 0, 32 * common);
                std::vector<int> bits(size_t(32 * common));
                std::iota(bits.begin(), bits.end(), 0);
                if (kind < 3)
                    std::reverse(bits.begin(), bits.end());  // packed at the start
                else if (kind < 5)
                    std::shuffle(bits.begin(), bits.end(), random);
                // else packed at the end of the common length
                for (int f = 0; f < flips; ++f) {
                    const int bit = bits[bits.size() - 1 - size_t(f)];
                    copy[size_t(bit / 32)] ^= 1u << (bit % 32);
                }
            }
            named.emplace_back(QStringLiteral("f%1a").arg(family), base);
            named.emplace_back(QStringLiteral("f%1b").arg(family), copy);
            if (family % 50 == 0)
                named.emplace_back(QStringLiteral("f%1-absent").arg(family), std::nullopt);
        }
        const ShuffledPrints library = shuffled(std::move(named), random, threshold);
        // Most pairs at the allowance are joined, none across families.
        EXPECT_GT(library.expected.size(), 100);
        expectEveryWayGives(library.tracks, library.prints, threshold, library.expected);
    }
}

// Copies that differ from their original only in bits set, so each item's
// difference in set bits is its whole difference: a bound built from counts
// of set bits reaches the true mismatches. All
// prints have one length, so such a bound can cover a pair's whole common
// length, and a pair at the allowance is joined only if nothing is counted
// twice or against the wrong item. Among strangers, as in a library, so the
// pairs are counted in batches.
TEST(DuplicateFinder, CopiesWithBitsOnlySetGroupAsThePlainRuleSays)
{
    const float threshold = 0.9f;
    const int length = 640;
    std::mt19937 random(41);
    NamedPrints named;
    for (int family = 0; family < 48; ++family) {
        const Fingerprint base = randomPrint(random, length);
        Fingerprint copy = base;
        std::vector<int> clear;
        for (int bit = 0; bit < 32 * length; ++bit)
            if ((base[size_t(bit / 32)] & (1u << (bit % 32))) == 0)
                clear.push_back(bit);
        std::shuffle(clear.begin(), clear.end(), random);
        const int flips = allowedMismatches(length, threshold) + family % 3 - 1;
        for (int f = 0; f < flips; ++f)
            copy[size_t(clear[size_t(f)] / 32)] |= 1u << (clear[size_t(f)] % 32);
        named.emplace_back(QStringLiteral("f%1a").arg(family), base);
        named.emplace_back(QStringLiteral("f%1b").arg(family), copy);
    }
    for (int stranger = 0; stranger < 60; ++stranger)
        named.emplace_back(QStringLiteral("s%1").arg(stranger), randomPrint(random, length));
    const ShuffledPrints library = shuffled(std::move(named), random, threshold);
    EXPECT_EQ(library.expected.size(), 32);  // the copies at or one under the allowance
    expectEveryWayGives(library.tracks, library.prints, threshold, library.expected);
}

TEST(FingerprintReader, ConvertsFloatSamplesExactly)
{
    QTemporaryDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value;
        std::int16_t expected;
    };
    const Case cases[] = {{0.0f, 0},          {0.5f, 16383},     {-0.5f, -16383},    {0.25f, 8191},
                          {-0.25f, -8191},   {1.0f, 32767},     {-1.0f, -32767},   {1.5f, 32767},
                          {-1.5f, -32767},   {nan, 32767},      {0.99999f, 32766}, {1e-6f, 0},
                          {-0.999f, -32734}, {3.0518e-5f, 0}};
    std::vector<float> mono;
    for (const Case &c : cases)
        mono.push_back(c.value);
    const QString path = dir.filePath(QStringLiteral("mono.wav"));
    writeWav(path, 8000, 1, mono);

    const auto read = FingerprintReader::readSamples(QUrl::fromLocalFile(path), 120.0);
    EXPECT_EQ(read.sampleRate, 8000);
    EXPECT_EQ(read.channels, 1);
    ASSERT_EQ(read.samples.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(read.samples[i], cases[i].expected) << cases[i].value;

    // 16-bit sources reach the conversion as x / 32768, so they come back scaled, not copied.
    const std::vector<std::int16_t> pcm{16384, -32768, 32767, 1, -1, 0};
    const std::vector<std::int16_t> expected{16383, -32767, 32766, 0, 0, 0};
    const QString pcmPath = dir.filePath(QStringLiteral("pcm.wav"));
    writeWav(pcmPath, 8000, 1, pcm);
    EXPECT_EQ(FingerprintReader::readSamples(QUrl::fromLocalFile(pcmPath), 120.0).samples, expected);
}

TEST(FingerprintReader, KeepsTheFirstTwoOfSixChannelsAndStopsAtTheMaximum)
{
    QTemporaryDir dir;
    std::vector<float> frames;
    for (int frame = 0; frame < 8000; ++frame)
        for (int channel = 0; channel < 6; ++channel)
            frames.push_back(float(channel + 1) / 10.0f);
    const QString path = dir.filePath(QStringLiteral("six.wav"));
    writeWav(path, 8000, 6, frames);

    const auto read = FingerprintReader::readSamples(QUrl::fromLocalFile(path), 0.5);
    EXPECT_EQ(read.channels, 2);
    ASSERT_EQ(read.samples.size(), 2u * 4000u);
    EXPECT_EQ(read.samples[0], 3276);
    EXPECT_EQ(read.samples[1], 6553);
    EXPECT_EQ(read.samples[7998], 3276);
    EXPECT_EQ(read.samples[7999], 6553);
}

TEST(DuplicateFinder, SameNoiseAsWavAndFlacIsOneGroupOtherNoiseIsNot)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    QDir().mkpath(root);
    const QString same = root + QStringLiteral("/noise.wav");
    const QString other = root + QStringLiteral("/other.wav");
    const QString flac = root + QStringLiteral("/noise.flac");
    writeWav(same, 44100, 2, noise(1, 44100, 10));
    writeWav(other, 44100, 2, noise(2, 44100, 10));
    ASSERT_EQ(QProcess::execute(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-o"), flac, same}), 0);

    // Streamed into Chromaprint block by block, as one feed would give.
    const auto samples = FingerprintReader::readSamples(QUrl::fromLocalFile(flac), 120.0);
    EXPECT_EQ(FingerprintReader::fingerprint(QUrl::fromLocalFile(flac), 120.0),
              FingerprintReader::computeFingerprint(samples.samples, samples.sampleRate, samples.channels));

    const QList<Track> tracks{trackAt(same, QStringLiteral("Noise")), trackAt(other, QStringLiteral("Other")),
                              trackAt(root + QStringLiteral("/missing.flac"), QStringLiteral("Missing")),
                              trackAt(flac, QStringLiteral("Noise (FLAC)"))};
    const auto one = DuplicateFinder::fingerprints(tracks, 1);
    const auto many = DuplicateFinder::fingerprints(tracks, 4);
    EXPECT_EQ(one, many);
    ASSERT_TRUE(one[0] && one[1] && one[3]);
    EXPECT_FALSE(one[2]);
    EXPECT_FALSE(one[0]->empty());
    // Real fingerprints, and copies of them cut to lengths around the chunks
    // the counting works in, group as the plain rule says.
    {
        QList<Track> cut = tracks;
        DuplicateFinder::Fingerprints prints = one;
        for (int length : {15, 16, 17, 100}) {
            for (int source : {0, 1, 3}) {
                if (one[size_t(source)]->size() < size_t(length))
                    continue;
                prints.push_back(Fingerprint(one[size_t(source)]->begin(), one[size_t(source)]->begin() + length));
                cut.append(trackAt(tracks[source].url.toLocalFile(),
                                   QStringLiteral("%1 (%2 items)").arg(tracks[source].title).arg(length)));
            }
        }
        for (float threshold : {0.6f, 0.75f, 0.9f, 0.97f}) {
            SCOPED_TRACE(threshold);
            expectEveryWayGives(cut, prints, threshold, referenceGroups(cut, prints, threshold));
        }
    }

    Library library(QUrl::fromLocalFile(root));
    library.setTracks(tracks);
    const auto groups = test::awaitTask(library.findDuplicates(0.9f));
    EXPECT_EQ(titlesOf(groups), QStringList{"Noise,Noise (FLAC)"});

    std::atomic_bool cancelled{true};
    EXPECT_TRUE(DuplicateFinder::fingerprints(tracks, 2, &cancelled).empty());
}

} // namespace
