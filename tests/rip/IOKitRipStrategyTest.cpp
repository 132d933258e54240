/*
 * Runs IOKitRipStrategy end to end against a disc image. CueBinWriter writes a three-track
 * cue/bin, CdioSectorSource reads it as drive sr9, and FaultySectorSource wraps that source to
 * count opens and reads per sector and to inject read or open failures. The strategy gets the
 * faulty source and a sleep hook that records delays instead of waiting, so retry timing is
 * checked without slowing the test. Output files are decoded and compared sample by sample with
 * the padded image tracks. Progress reports are logged with the name of the thread that sent them.
 * Errors are read back as RipError or FileError values.
 */
#include "rip/IOKitRipStrategy.h"

#include "platform/FileError.h"
#include "rip/RipTestSupport.h"
#include "support/AwaitTask.h"
#include "support/CueBinWriter.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>


using namespace zelto;
using namespace zelto::test;
using CDRipper::RipError;

namespace {

// Collects progress reports, which arrive on worker threads, under a mutex, each with the
// reporting thread's object name.
struct ProgressLog
{
    struct Entry
    {
        CDRipper::Progress progress;
        QString thread;
    };
    QMutex mutex;
    std::vector<Entry> entries;

    // The callback captures this, so the log must outlive the rip.
    CDRipper::ProgressCallback callback()
    {
        return [this](const CDRipper::Progress &p) {
            QMutexLocker lock(&mutex);
            entries.push_back({p, QThread::currentThread()->objectName()});
        };
    }
    // Filters by one-based track number and copies under the lock while reports may still be
    // arriving.
    std::vector<Entry> ofTrack(qint64 number)
    {
        QMutexLocker lock(&mutex);
        std::vector<Entry> out;
        for (const auto &e : entries)
            if (e.progress.trackNumber == number)
                out.push_back(e);
        return out;
    }
};

class IOKitRipStrategyTest : public ::testing::Test
{
protected:
    // The tracks are 75, 40 and 5 sectors long, and the last one is silence.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Negative samples, both extremes and silence so sign and byte order show.
        QByteArray first = CueBinWriter::patternAudio(75, 1);
        first[0] = '\x00';
        first[1] = '\x80';  // -32768
        first[2] = '\xFF';
        first[3] = '\x7F';  // 32767
        first[4] = '\xFF';
        first[5] = '\xFF';  // -1
        m_writer.addTrack(first);
        m_writer.addTrack(CueBinWriter::patternAudio(40, 2));
        m_writer.addTrack(QByteArray(5 * CueBinWriter::kSectorBytes, '\0'));
        m_image = m_writer.write(m_dir.path(), QStringLiteral("disc"));
        const QString cue = m_image.cuePath;
        // Only sr9 resolves to the image. Any other name becomes a path under /nonexistent, so
        // opening it fails with the file system's error.
        m_real = std::make_shared<CdioSectorSource>([cue](const QString &name) {
            return name == QLatin1String("sr9") ? cue : QStringLiteral("/nonexistent/") + name;
        });
        // The strategy reads through this wrapper, so its counters cover every open and read made
        // during a rip.
        m_source = std::make_shared<FaultySectorSource>(m_real);
    }

    // Built from the image's own track starts and lead-out, so it matches what the source can
    // read.
    DiscTOC toc() const
    {
        DiscTOC toc;
        toc.trackCount = 3;
        for (int offset : m_image.trackOffsets())
            toc.trackOffsets.push_back(offset);
        toc.leadOutOffset = m_image.leadOutOffset();
        return toc;
    }

    // The sleep hook may run on worker threads, hence the mutex around m_sleeps.
    IOKitRipStrategy strategy()
    {
        return IOKitRipStrategy(m_source, [this](double seconds) {
            QMutexLocker lock(&m_sleepMutex);
            m_sleeps.push_back(seconds);
        });
    }

    // Two folder levels that do not exist yet, so tests can see whether and when the strategy
    // creates them.
    QUrl destination() const { return QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("out/nested"))); }

    QTemporaryDir m_dir;
    CueBinWriter m_writer;
    CueBinWriter::Image m_image;
    std::shared_ptr<CdioSectorSource> m_real;
    std::shared_ptr<FaultySectorSource> m_source;
    QMutex m_sleepMutex;
    std::vector<double> m_sleeps;
};

} // namespace

TEST_F(IOKitRipStrategyTest, RipsEveryTrackToExactSamplesWithProgressOnItsOwnQueue)
{
    ProgressLog log;
    const auto rip = strategy();
    // Rips all three tracks from sr9 in one call.
    const QList<QUrl> files = awaitTask(rip.ripAllTracks(QStringLiteral("sr9"), toc(), destination(), log.callback()));

    ASSERT_EQ(files.size(), 3);
    const int sectors[] = {75, 40, 5};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const QString path = files[t].toLocalFile();
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("track%1.flac").arg(t + 1, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(QFileInfo(path).path(), destination().toLocalFile());
        // paddedTrack is the track as written into the image, the reference for exact samples.
        const auto expected = samplesOf(m_writer.paddedTrack(t));
        EXPECT_EQ(decodeFile(path), expected);
        EXPECT_TRUE(flacTestPasses(path));
        const QString md5 = metaflac(path, QStringLiteral("--show-md5sum"));
        // A null result is skipped, so the MD5 comparison runs only where metaflac gave an answer.
        if (!md5.isNull()) {
            EXPECT_EQ(md5, md5OfSamples(expected));
        }
        // Each sector carries 588 stereo samples, so 75 sectors give 44100.
        EXPECT_EQ(metaflac(path, QStringLiteral("--show-total-samples")).toInt(), sectors[t] * 588);

        const auto reports = log.ofTrack(t + 1);
        // One report per sector: for track 1 the first is 1/75 and the last exactly 1.0.
        ASSERT_EQ(int(reports.size()), sectors[t]);  // one per sector
        EXPECT_DOUBLE_EQ(reports.front().progress.fractionComplete, 1.0 / sectors[t]);
        EXPECT_EQ(reports.back().progress.fractionComplete, 1.0);
        for (const auto &r : reports) {
            EXPECT_EQ(r.progress.totalTracks, 3);
            // Each track reports from its own named thread, com.zelto.iokit.track1 to track3.
            EXPECT_EQ(r.thread, QStringLiteral("com.zelto.iokit.track%1").arg(t + 1));
        }
    }
    // One open to probe the device, then one per track, and a clean rip records no sleep.
    EXPECT_EQ(m_source->opens(), 1 + 3);  // one probe, one open per track
    EXPECT_TRUE(m_sleeps.empty());
}

TEST_F(IOKitRipStrategyTest, RipsOneTrackByIndexAndNamesItByNumber)
{
    const auto rip = strategy();
    ProgressLog log;
    // Index 1 is the second track. Only track02.flac is written, and the first track's start
    // sector is never read.
    const QUrl file = awaitTask(rip.ripTrack(QStringLiteral("sr9"), toc(), 1, destination(), log.callback()));
    EXPECT_EQ(file, QUrl::fromLocalFile(destination().toLocalFile() + QStringLiteral("/track02.flac")));
    EXPECT_EQ(decodeFile(file.toLocalFile()), samplesOf(m_writer.paddedTrack(1)));
    EXPECT_EQ(QDir(destination().toLocalFile()).entryList(QDir::Files), QStringList{QStringLiteral("track02.flac")});
    EXPECT_EQ(m_source->readsOf(m_image.trackOffsets()[0]), 0);

    // Index 9 of a ten-track disc is track10.flac.
    CueBinWriter ten;
    for (int i = 0; i < 10; ++i)
        ten.addTrack(CueBinWriter::patternAudio(1, i));
    const auto image = ten.write(m_dir.path(), QStringLiteral("ten"));
    DiscTOC tenToc;
    tenToc.trackCount = 10;
    for (int offset : image.trackOffsets())
        tenToc.trackOffsets.push_back(offset);
    tenToc.leadOutOffset = image.leadOutOffset();
    const QString cue = image.cuePath;
    // This resolver maps every name to the ten-track image, so sr0 works here.
    IOKitRipStrategy tenRip(std::make_shared<CdioSectorSource>([cue](const QString &) { return cue; }));
    // Index 9 gives track10.flac: the padding widens rather than truncates.
    const QUrl tenth = awaitTask(tenRip.ripTrack(QStringLiteral("sr0"), tenToc, 9, destination(), {}));
    EXPECT_EQ(QFileInfo(tenth.toLocalFile()).fileName(), QStringLiteral("track10.flac"));
    EXPECT_EQ(decodeFile(tenth.toLocalFile()), samplesOf(ten.paddedTrack(9)));
}

TEST_F(IOKitRipStrategyTest, RetriesASectorFourTimesOnAFreshDevice)
{
    // Sector 7 of track 2 fails three times, then succeeds.
    const qint32 frame = qint32(m_image.trackOffsets()[1] + 7);
    m_source->failReads(frame, 3, EIO);
    const auto rip = strategy();
    const QUrl file = awaitTask(rip.ripTrack(QStringLiteral("sr9"), toc(), 1, destination(), {}));
    EXPECT_EQ(decodeFile(file.toLocalFile()), samplesOf(m_writer.paddedTrack(1)));
    // Each failed attempt sleeps 0.2 s and reopens the device before reading again: 3 failures
    // give 3 sleeps, 4 reads and 3 extra opens.
    EXPECT_EQ(m_sleeps, (std::vector<double>{0.2, 0.2, 0.2}));
    EXPECT_EQ(m_source->readsOf(frame), 4);
    EXPECT_EQ(m_source->opens(), 1 + 1 + 3);  // probe, work item, three reopenings
}

TEST_F(IOKitRipStrategyTest, ASectorFailingFiveTimesFailsTheTrackWithItsFrame)
{
    // Five failures use up the first read and all four retries, so the error carries this frame
    // and the errno.
    const qint32 frame = qint32(m_image.trackOffsets()[0] + 30);
    m_source->failReads(frame, 5, EIO);
    const auto rip = strategy();
    ProgressLog log;
    const RipError error = ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr9"), toc(), 0, destination(), log.callback())); });
    EXPECT_EQ(error.kind(), RipError::Kind::readFailed);
    EXPECT_EQ(error.sector(), frame);
    EXPECT_EQ(error.errnoValue(), EIO);
    EXPECT_EQ(error.message(), QStringLiteral("Sector read failed at sector %1: the disk couldn’t be read or written; it may be failing or unplugged.").arg(frame));
    EXPECT_EQ(m_sleeps.size(), 4u);
    EXPECT_EQ(m_source->readsOf(frame), 5);
    // Sectors 0 to 29 were read before the failure, one progress report each.
    EXPECT_EQ(log.ofTrack(1).size(), 30u);
    // The partial file stays for the caller to remove.
    EXPECT_TRUE(QFileInfo::exists(destination().toLocalFile() + QStringLiteral("/track01.flac")));
}

TEST_F(IOKitRipStrategyTest, DeviceOpenFailuresCarryTheirErrno)
{
    const auto rip = strategy();
    // The probe: for one track before the destination exists.
    RipError error = ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr4"), toc(), 0, destination(), {})); });
    EXPECT_EQ(error.kind(), RipError::Kind::deviceOpenFailed);
    EXPECT_EQ(error.message(), QStringLiteral("Could not open raw device: it is no longer there."));
    EXPECT_FALSE(QFileInfo::exists(destination().toLocalFile()));
    // For the whole disc the destination comes first.
    error = ripError([&] { awaitTask(rip.ripAllTracks(QStringLiteral("sr4"), toc(), destination(), {})); });
    EXPECT_EQ(error.errnoValue(), ENOENT);
    EXPECT_TRUE(QFileInfo(destination().toLocalFile()).isDir());

    // Reopening during retries: open 3 is the first reopening of this call
    // (after the probe, and the work item's own open).
    const int before = m_source->opens();
    // One read failure at track 3's start forces a retry. Its reopen, open number before + 3,
    // fails with EACCES, so the reported error is the open failure, not the read.
    m_source->failReads(qint32(m_image.trackOffsets()[2]), 1, EIO);
    m_source->failOpen(before + 3, EACCES);
    error = ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr9"), toc(), 2, destination(), {})); });
    EXPECT_EQ(error.kind(), RipError::Kind::deviceOpenFailed);
    EXPECT_EQ(error.errnoValue(), EACCES);
}

TEST_F(IOKitRipStrategyTest, UnsafeDeviceNamesNeverBecomePaths)
{
    const auto rip = strategy();
    // Relative parts, an empty name, a trailing space and an absolute path are each refused with
    // ENODEV before any open or folder creation.
    for (const char *name : {"../sr9", "sr9/../../etc", "", "sr9 ", "/dev/sr9"}) {
        SCOPED_TRACE(name);
        const RipError error = ripError(
            [&] { awaitTask(rip.ripTrack(QString::fromLatin1(name), toc(), 0, destination(), {})); });
        EXPECT_EQ(error.kind(), RipError::Kind::deviceOpenFailed);
        EXPECT_EQ(error.errnoValue(), ENODEV);
    }
    EXPECT_EQ(m_source->opens(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination().toLocalFile()));
}

TEST_F(IOKitRipStrategyTest, RefusesBrokenTablesBeforeTouchingTheDevice)
{
    struct Case
    {
        const char *name;
        qint64 trackCount;
        std::vector<std::int64_t> offsets;
        qint64 leadOut;
    };
    // Each case breaks one rule the strategy checks: a track count matching the offsets, ascending
    // starts from 150 on, a lead-out past the last start, and a lead-out that fits a sector
    // address.
    const Case cases[] = {
        {"no tracks", 0, {}, 300},
        {"missing offsets", 3, {150, 225}, 300},
        {"out of order", 2, {225, 150}, 300},
        {"before the lead-in", 2, {100, 225}, 300},
        {"lead-out at the last start", 2, {150, 225}, 225},
        {"lead-out before the last start", 2, {150, 225}, 200},
        {"beyond a sector address", 1, {150}, qint64(1) << 40},
    };
    const auto rip = strategy();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiscTOC bad;
        bad.trackCount = c.trackCount;
        bad.trackOffsets = c.offsets;
        bad.leadOutOffset = c.leadOut;
        EXPECT_EQ(ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr9"), bad, 0, destination(), {})); }).kind(),
                  RipError::Kind::noAudioTracks);
        EXPECT_EQ(ripError([&] { awaitTask(rip.ripAllTracks(QStringLiteral("sr9"), bad, destination(), {})); }).kind(),
                  RipError::Kind::noAudioTracks);
    }
    // An index equal to the track count is refused with the same kind.
    EXPECT_EQ(ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr9"), toc(), 3, destination(), {})); }).kind(),
              RipError::Kind::noAudioTracks);
    // None of the cases opened the device or created the folder.
    EXPECT_EQ(m_source->opens(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination().toLocalFile()));
}

TEST_F(IOKitRipStrategyTest, AnEmptyTrackGivesAFileWithoutAudioAndNoProgress)
{
    DiscTOC t = toc();
    // Equal starts make track 1 zero sectors long.
    t.trackOffsets[1] = t.trackOffsets[0];
    ProgressLog log;
    const auto rip = strategy();
    const QUrl file = awaitTask(rip.ripTrack(QStringLiteral("sr9"), t, 0, destination(), log.callback()));
    // The file is still written and passes the FLAC test, with no samples and no progress reports.
    EXPECT_TRUE(decodeFile(file.toLocalFile()).empty());
    EXPECT_TRUE(flacTestPasses(file.toLocalFile()));
    EXPECT_TRUE(log.ofTrack(1).empty());
}

TEST_F(IOKitRipStrategyTest, AFinishThatCannotWriteFailsTheTrack)
{
    // One sector is less than a FLAC block, so nothing reaches the file until
    // the encoder is finished; a file-size cap makes that last write fail as
    // a full disk would.
    CueBinWriter one;
    one.addTrack(CueBinWriter::patternAudio(1, 5));
    const auto image = one.write(m_dir.path(), QStringLiteral("one"));
    DiscTOC t;
    t.trackCount = 1;
    t.trackOffsets = {150};
    // One sector, from 150 up to the lead-out at 151.
    t.leadOutOffset = 151;
    const QString cue = image.cuePath;
    IOKitRipStrategy rip(std::make_shared<CdioSectorSource>([cue](const QString &) { return cue; }));

    std::optional<RipError> error;
    {
        // The cap holds only inside this scope, and the whole rip runs within it.
        ScopedFileSizeLimit limit(200);
        error = ripError([&] { awaitTask(rip.ripTrack(QStringLiteral("sr0"), t, 0, destination(), {})); });
    }

    EXPECT_EQ(error->kind(), RipError::Kind::encoderWriteFailed);
    // EFBIG is worded as a file too large for the disk.
    EXPECT_EQ(error->message(), QStringLiteral("The FLAC file couldn’t be written: the file is too large for the disk."));
    EXPECT_EQ(error->errnoValue(), EFBIG);
}

TEST_F(IOKitRipStrategyTest, AnUnwritableDestinationIsTheFileSystemsError)
{
    // A plain file sits where a folder is needed, so creating blocker/sub must fail.
    QFile blocker(m_dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto rip = strategy();
    try {
        awaitTask(rip.ripTrack(QStringLiteral("sr9"), toc(), 0, QUrl::fromLocalFile(blocker.fileName() + "/sub"), {}));
        FAIL() << "ripped into a file";
    } catch (const FileError &error) {
        EXPECT_EQ(error.kind(), FileError::Kind::createFolderFailed);
    }
}
