/*
 * Tests the strategy that rips a disc by reading AIFF files from a mounted volume and encoding
 * each one to FLAC in a destination folder. A fake locator supplies the disc's own volumes and the
 * mounted ones, and a temporary folder holds both the volume and the destination. The tests cover
 * which files count as tracks and in what order, how a volume is chosen, what the encoded files
 * hold, how progress is reported and from which threads, and which error each failure gives.
 */
#include "rip/AIFFRipStrategy.h"

#include "platform/AudioDecoder.h"
#include "platform/VolumeLocator.h"
#include "rip/RipTestSupport.h"
#include "support/AiffWriter.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;
using CDRipper::RipError;

namespace {

// disc maps a device name to that disc's own volumes. mounted is what findTrackFiles searches when
// the disc has none.
class FakeVolumeLocator : public VolumeLocator
{
public:
    QMap<QString, QStringList> disc;
    QStringList mounted;

    QStringList discVolumes(const QString &deviceName) const override { return disc.value(deviceName); }
    QStringList mountedVolumes() const override { return mounted; }
};

// Records each progress report with the name of the thread that delivered it. The mutex guards
// entries because reports come from per-track threads. Entries are read only after the task has
// finished.
struct ProgressLog
{
    QMutex mutex;
    std::vector<std::pair<CDRipper::Progress, QString>> entries;

    CDRipper::ProgressCallback callback()
    {
        return [this](const CDRipper::Progress &p) {
            QMutexLocker lock(&mutex);
            entries.emplace_back(p, QThread::currentThread()->objectName());
        };
    }
};

class AIFFRipStrategyTest : public ::testing::Test
{
protected:
    // Makes an "Audio CD" folder sr0's only volume, so each test fills it with the files it needs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_volume = m_dir.filePath(QStringLiteral("Audio CD"));
        QDir().mkpath(m_volume);
        m_locator = std::make_shared<FakeVolumeLocator>();
        m_locator->disc[QStringLiteral("sr0")] = {m_volume};
    }

    QString volumeFile(const QString &name) const { return QDir(m_volume).filePath(name); }
    // Not created here; one test checks that a rip finding no files never creates it.
    QUrl destination() const { return QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("rip/dest"))); }
    // Only the track count is set; the rest of the table stays default.
    static DiscTOC tocOf(qint64 tracks)
    {
        DiscTOC toc;
        toc.trackCount = tracks;
        return toc;
    }

    QTemporaryDir m_dir;
    QString m_volume;
    std::shared_ptr<FakeVolumeLocator> m_locator;
};

} // namespace

TEST_F(AIFFRipStrategyTest, TracksAreTheVisibleAiffFilesInFileBrowserOrder)
{
    // Only the four names with an .aiff extension, in any case and without a leading dot, should
    // be found. The .aif file, the hidden file, the text file and the folder below are skipped.
    for (const char *name : {"10 Audio Track.aiff", "2 Audio Track.aiff", "1 Audio Track.aiff", ".3 Audio Track.aiff",
                             "4 Audio Track.aif", "11 audio track.AIFF", "notes.txt"}) {
        QFile file(volumeFile(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(volumeFile(QStringLiteral("12 folder.aiff")));
    QStringList names;
    for (const auto &path : AIFFRipStrategy::aiffFiles(m_volume))
        names.append(QFileInfo(path).fileName());
    // The order is numeric rather than textual: 10 follows 2, and the lower-case 11 sorts among
    // the rest.
    EXPECT_EQ(names, (QStringList{QStringLiteral("1 Audio Track.aiff"), QStringLiteral("2 Audio Track.aiff"),
                                  QStringLiteral("10 Audio Track.aiff"), QStringLiteral("11 audio track.AIFF")}));
    EXPECT_TRUE(AIFFRipStrategy::aiffFiles(m_dir.filePath(QStringLiteral("missing"))).isEmpty());

    struct Order
    {
        const char *a;
        const char *b;
    };
    // Digit runs compare by value and letters ignore case. With equal numbers, the shorter
    // remainder comes first, as x2 before x02a shows. The reverse check makes the order strict.
    for (const auto &o : {Order{"2 x", "10 x"}, Order{"track 9", "Track 10"}, Order{"a", "B"}, Order{"x2", "x02a"}}) {
        EXPECT_TRUE(AIFFRipStrategy::fileNameLess(QString::fromLatin1(o.a), QString::fromLatin1(o.b))) << o.a << " < " << o.b;
        EXPECT_FALSE(AIFFRipStrategy::fileNameLess(QString::fromLatin1(o.b), QString::fromLatin1(o.a))) << o.b;
    }

    // Names from any mounted volume are sorted with this order, so it must
    // have no cycles (std::sort may run out of bounds on one): an
    // Arabic-Indic digit, a number and a Cyrillic letter.
    const QStringList mixed{QString(QChar(0x0663)), QStringLiteral("10"), QString(QChar(0x0400))};
    // Each of the three rotations is tried, so a cycle among the three names would break one
    // transitivity check.
    for (qsizetype x = 0; x < mixed.size(); ++x) {
        const auto &a = mixed[x];
        const auto &b = mixed[(x + 1) % mixed.size()];
        const auto &c = mixed[(x + 2) % mixed.size()];
        if (AIFFRipStrategy::fileNameLess(a, b) && AIFFRipStrategy::fileNameLess(b, c)) {
            EXPECT_TRUE(AIFFRipStrategy::fileNameLess(a, c)) << x;
        }
    }
}

TEST_F(AIFFRipStrategyTest, FindsTheDiscsVolumeElseAMountedVolumeWithExactlyItsTrackCount)
{
    // Fills a new folder with the given number of empty files, named 1.aiff upward.
    const auto makeVolume = [&](const QString &name, int files) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        for (int i = 1; i <= files; ++i) {
            QFile f(QDir(path).filePath(QStringLiteral("%1.aiff").arg(i)));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        return path;
    };
    const QString empty = makeVolume(QStringLiteral("empty"), 0);
    const QString single = makeVolume(QStringLiteral("single"), 1);
    const QString two = makeVolume(QStringLiteral("two"), 2);
    const QString three = makeVolume(QStringLiteral("three"), 3);

    auto locator = std::make_shared<FakeVolumeLocator>();
    AIFFRipStrategy rip(locator);
    // The disc's own volumes: the first with any AIFF file, even one.
    locator->disc[QStringLiteral("sr0")] = {empty, single, three};
    // empty, listed first, is skipped. single wins even though the disc has three tracks.
    EXPECT_EQ(rip.findTrackFiles(QStringLiteral("sr0"), 3), QStringList{QDir(single).filePath(QStringLiteral("1.aiff"))});

    // The fallback passes over one file, and over a volume whose count is not the disc's.
    locator->disc.clear();
    locator->mounted = {single, two, three};
    // Asked for 3 the fallback takes three, and asked for 2 it takes two, wherever they sit in
    // mounted.
    EXPECT_EQ(rip.findTrackFiles(QStringLiteral("sr0"), 3).size(), 3);
    EXPECT_EQ(QFileInfo(rip.findTrackFiles(QStringLiteral("sr0"), 3).first()).path(), three);
    EXPECT_EQ(QFileInfo(rip.findTrackFiles(QStringLiteral("sr0"), 2).first()).path(), two);
    EXPECT_TRUE(rip.findTrackFiles(QStringLiteral("sr0"), 1).isEmpty());
    EXPECT_TRUE(rip.findTrackFiles(QStringLiteral("sr0"), 5).isEmpty());
}

TEST_F(AIFFRipStrategyTest, EncodesEachFileWithItsOwnRateAndChannelsAt16Bits)
{
    // Two rates, two channel counts and one 24-bit source check that each file keeps its own
    // format while every output is 16-bit.
    const auto stereo = AiffWriter::pattern(30000, 2, 1);
    const auto mono = AiffWriter::pattern(11025, 1, 2);
    std::vector<std::int32_t> wide(9000 * 2);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = std::int32_t(i * 2654435761u) >> 8;  // 24-bit values of both signs
    AiffWriter::write16(volumeFile(QStringLiteral("1 Audio Track.aiff")), stereo, 2, 44100);
    AiffWriter::write16(volumeFile(QStringLiteral("2 Audio Track.aiff")), mono, 1, 22050);
    AiffWriter::write24(volumeFile(QStringLiteral("10 Audio Track.aiff")), wide, 2, 48000);
    std::vector<std::int16_t> narrowed;
    // The expected 16-bit samples keep the top 16 of each value's 24 bits.
    for (auto w : wide)
        narrowed.push_back(std::int16_t(w >> 8));

    AIFFRipStrategy rip(m_locator);
    ProgressLog log;
    // The table says 7 tracks but only three files exist, and the rip follows the files.
    const QList<QUrl> files = awaitTask(rip.ripAllTracks(QStringLiteral("sr0"), tocOf(7), destination(), log.callback()));
    ASSERT_EQ(files.size(), 3);

    struct Expect
    {
        std::vector<std::int16_t> samples;
        int rate;
        int channels;
    };
    const Expect expects[] = {{stereo, 44100, 2}, {mono, 22050, 1}, {narrowed, 48000, 2}};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const QString path = files[t].toLocalFile();
        // Output is numbered by position in the sorted list, so "10 Audio Track.aiff" becomes
        // track03.flac.
        EXPECT_EQ(path, destination().toLocalFile() + QStringLiteral("/track0%1.flac").arg(t + 1));
        AudioDecoder decoder(path);
        EXPECT_EQ(decoder.format().sampleRate, expects[t].rate);
        EXPECT_EQ(decoder.format().channels, expects[t].channels);
        EXPECT_EQ(decoder.format().sourceBitsPerSample, 16);
        EXPECT_EQ(decodeFile(path), expects[t].samples);
        EXPECT_TRUE(flacTestPasses(path));
        const QString md5 = metaflac(path, QStringLiteral("--show-md5sum"));
        // The MD5 and bit-depth checks run only when metaflac gives output.
        if (!md5.isNull()) {
            EXPECT_EQ(md5, md5OfSamples(expects[t].samples));
            EXPECT_EQ(metaflac(path, QStringLiteral("--show-bps")), QStringLiteral("16"));
        }
    }
    // Only the FLAC files are left; the copies went after each success.
    EXPECT_EQ(QDir(destination().toLocalFile()).entryList(QDir::Files),
              (QStringList{QStringLiteral("track01.flac"), QStringLiteral("track02.flac"), QStringLiteral("track03.flac")}));

    // Indexed by track number 1 to 3, leaving slot 0 unused. Each slot holds the last fraction
    // seen for that track.
    double last[4] = {0, 0, 0, 0};
    for (const auto &[progress, thread] : log.entries) {
        EXPECT_EQ(progress.totalTracks, 3);  // the files found, not the table's 7
        EXPECT_EQ(thread, QStringLiteral("com.zelto.aiff.track%1").arg(progress.trackNumber));
        EXPECT_LE(progress.fractionComplete, 1.0);
        // Within a track, fractions never go down, and every track ends at exactly 1.0.
        EXPECT_GE(progress.fractionComplete, last[progress.trackNumber]);
        last[progress.trackNumber] = progress.fractionComplete;
    }
    EXPECT_EQ(last[1], 1.0);
    EXPECT_EQ(last[2], 1.0);
    EXPECT_EQ(last[3], 1.0);
}

TEST_F(AIFFRipStrategyTest, OneTrackReportsTheTablesTrackCount)
{
    for (int i = 1; i <= 3; ++i)
        AiffWriter::write16(volumeFile(QStringLiteral("%1.aiff").arg(i)), AiffWriter::pattern(500, 2, i), 2, 44100);
    AIFFRipStrategy rip(m_locator);
    ProgressLog log;
    // Index 2 is zero-based: it takes the third file and writes track03.flac. Every report names
    // track 3 of the table's 12, unlike a full rip, which counts files.
    const QUrl file = awaitTask(rip.ripTrack(QStringLiteral("sr0"), tocOf(12), 2, destination(), log.callback()));
    EXPECT_EQ(QFileInfo(file.toLocalFile()).fileName(), QStringLiteral("track03.flac"));
    EXPECT_EQ(decodeFile(file.toLocalFile()), AiffWriter::pattern(500, 2, 3));
    ASSERT_FALSE(log.entries.empty());
    for (const auto &[progress, thread] : log.entries) {
        EXPECT_EQ(progress.totalTracks, 12);
        EXPECT_EQ(progress.trackNumber, 3);
    }

    // With three files, index 3 is past the last one. An empty callback is accepted.
    EXPECT_EQ(ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr0"), tocOf(3), 3, destination(), {})); }).kind(),
              RipError::Kind::noAudioTracks);
}

TEST_F(AIFFRipStrategyTest, ACutOffSourceFailsTheTrackAndKeepsItsCopy)
{
    const QString path = volumeFile(QStringLiteral("1.aiff"));
    AiffWriter::write16(path, AiffWriter::pattern(20000, 2, 4), 2, 44100);
    QFile file(path);
    // Cutting the file to half its size ends the audio before the decoder expects, so decoding
    // fails partway.
    ASSERT_TRUE(file.resize(file.size() / 2));

    AIFFRipStrategy rip(m_locator);
    const RipError error = ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr0"), tocOf(1), 0, destination(), {})); });
    EXPECT_EQ(error.kind(), RipError::Kind::audioReadFailed);
    EXPECT_EQ(error.message(), QStringLiteral("The audio on the disc couldn’t be decoded."));
    // The source copy made in the destination under the _src name survives a failure, unlike after
    // a success.
    EXPECT_TRUE(QFileInfo::exists(destination().toLocalFile() + QStringLiteral("/track01_src.aiff")));
}

TEST_F(AIFFRipStrategyTest, NoFilesAndUnreadableFiles)
{
    AIFFRipStrategy rip(m_locator);
    EXPECT_EQ(ripError([&] { awaitTask(rip.ripAllTracks(QStringLiteral("sr0"), tocOf(2), destination(), {})); }).kind(),
              RipError::Kind::noAudioTracks);
    EXPECT_EQ(ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr0"), tocOf(2), 0, destination(), {})); }).kind(),
              RipError::Kind::noAudioTracks);
    // Neither call creates the destination when no files are found.
    EXPECT_FALSE(QFileInfo::exists(destination().toLocalFile()));

    // Not audio at all: the decoder's own error passes through.
    QFile junk(volumeFile(QStringLiteral("1.aiff")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file has a track's name but no AIFF content, so it is found as a track and the failure
    // comes from decoding.
    junk.write(QByteArray(4000, 'x'));
    junk.close();
    EXPECT_THROW(awaitTask(rip.ripTrack(QStringLiteral("sr0"), tocOf(1), 0, destination(), {})), AudioDecoder::DecodeError);
}
