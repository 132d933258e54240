/*
 * Runs the rip-path platform classes against generated media: AudioDecoder on AIFF files from
 * AiffWriter, FlacEncoder round-tripped through decodeAll, CdioSectorSource on a CUE/BIN image
 * from CueBinWriter, and MountInfoVolumeLocator on a mountinfo file the test writes. decodeAll
 * drains a decoder block by block, and ScopedFileSizeLimit makes writes past a byte cap fail as
 * they would on a full disk. The decoders here are opened without format options.
 */
#include "platform/AudioDecoder.h"
#include "platform/FlacEncoder.h"
#include "platform/SectorSource.h"
#include "platform/VolumeLocator.h"
#include "support/AiffWriter.h"
#include "support/CueBinWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using namespace zelto;
using zelto::test::AiffWriter;
using zelto::test::CueBinWriter;

namespace {

// Appends each block for which readBlock returns true, so the result is every interleaved sample
// in order.
std::vector<std::int16_t> decodeAll(const QString &path, AudioDecoder::Options options = AudioDecoder::Options{})
{
    AudioDecoder decoder(path, options);
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> block;
    while (decoder.readBlock(block))
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

// Caps the size of files this process may write, as a full disk would.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // SIGXFSZ is ignored before the lower limit is set, so a write past the cap fails with
        // EFBIG instead of ending the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes; the hard limit is kept so the saved limit can be restored.
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        // Restores the limit before the handler, so no write meets the cap while the signal's
        // default action is back in place.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

TEST(AudioDecoder, DecodesAiffAtItsOwnRateAndChannels)
{
    QTemporaryDir dir;
    struct Case
    {
        int channels;
        int rate;
        int frames;
    };
    for (const Case c : {Case{2, 44100, 5000}, Case{1, 22050, 3001}, Case{6, 48000, 700}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz");
        const auto samples = AiffWriter::pattern(c.frames, c.channels, c.rate);
        const QString path = dir.filePath(QStringLiteral("a%1.aiff").arg(c.rate));
        AiffWriter::write16(path, samples, c.channels, c.rate);

        // With default Options the decoder must still read these AIFF files and report rate,
        // channels and length from their headers.
        AudioDecoder decoder(path);
        EXPECT_EQ(decoder.format().sampleRate, c.rate);
        EXPECT_EQ(decoder.format().channels, c.channels);
        EXPECT_EQ(decoder.format().sourceBitsPerSample, 16);
        EXPECT_EQ(decoder.format().declaredFrames, c.frames);
        EXPECT_NEAR(decoder.format().duration, double(c.frames) / c.rate, 1e-6);
        EXPECT_EQ(decodeAll(path), samples);
    }
}

TEST(AudioDecoder, WidensNothingAndNarrows24BitTo16)
{
    QTemporaryDir dir;
    const std::vector<std::int32_t> wide{0x7FFFFF, -0x800000, 0x0001FF, -0x000101, 0x123456, -2};
    AiffWriter::write24(dir.filePath(QStringLiteral("w.aiff")), wide, 2, 44100);
    AudioDecoder decoder(dir.filePath(QStringLiteral("w.aiff")));
    EXPECT_EQ(decoder.format().sourceBitsPerSample, 24);
    // The top 16 bits of each sample, sign kept.
    EXPECT_EQ(decodeAll(dir.filePath(QStringLiteral("w.aiff"))),
              (std::vector<std::int16_t>{0x7FFF, -0x8000, 0x0001, -0x0002, 0x1234, -1}));
}

TEST(AudioDecoder, CutOffFileIsAnErrorOnlyWhenTheLengthIsRequired)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.aiff"));
    AiffWriter::write16(path, AiffWriter::pattern(20000, 2, 3), 2, 44100);
    QFile file(path);
    ASSERT_TRUE(file.resize(file.size() - 40000));

    // Cutting 40000 bytes from 20000 stereo 16-bit frames of 4 bytes each leaves 10000 frames,
    // 20000 samples, which lenient mode returns.
    EXPECT_EQ(decodeAll(path).size(), (20000u - 10000u) * 2u);  // the lenient mode reads what is there
    try {
        // Only requireDeclaredLength is set; the other options keep their defaults.
        decodeAll(path, {.requireDeclaredLength = true});
        FAIL() << "a cut-off AIFF decoded as a success";
    } catch (const AudioDecoder::DecodeError &error) {
        EXPECT_EQ(error.kind(), AudioDecoder::DecodeError::Kind::truncated);
    }
}

TEST(AudioDecoder, UnreadableInputs)
{
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("notes.aiff")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not audio at all, just some words\n");
    text.close();

    for (const QString &path : {dir.filePath(QStringLiteral("missing.aiff")), text.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        try {
            AudioDecoder decoder(path);
            FAIL() << "opened";
        } catch (const AudioDecoder::DecodeError &error) {
            EXPECT_EQ(error.kind(), AudioDecoder::DecodeError::Kind::openFailed);
        }
    }
}

TEST(FlacEncoder, RoundTripsSamplesAndReportsAFailedFinish)
{
    QTemporaryDir dir;
    const auto samples = AiffWriter::pattern(10000, 2, 9);
    const QString path = dir.filePath(QStringLiteral("out.flac"));
    {
        FlacEncoder encoder(2, 16, 44100, 10000);
        ASSERT_EQ(encoder.open(path), FlacEncoder::Status::ok);
        // process16 counts frames: 4000 frames are 8000 samples, so the second call starts at
        // sample 8000 for the last 6000 frames.
        ASSERT_TRUE(encoder.process16(samples.data(), 4000));
        ASSERT_TRUE(encoder.process16(samples.data() + 8000, 6000));
        ASSERT_TRUE(encoder.finish());
    }
    EXPECT_EQ(decodeAll(path), samples);

    // Fewer samples than one block: nothing reaches the file before finish(),
    // so a full disk shows only there.
    {
        FlacEncoder encoder(2, 16, 44100, 1000);
        ASSERT_EQ(encoder.open(dir.filePath(QStringLiteral("full.flac"))), FlacEncoder::Status::ok);
        // Set after open so opening isn't limited; only what finish writes meets the 200-byte cap.
        ScopedFileSizeLimit limit(200);
        ASSERT_TRUE(encoder.process16(samples.data(), 1000));
        EXPECT_FALSE(encoder.finish());
    }

    FlacEncoder noFolder(2, 16, 44100, 0);
    EXPECT_EQ(noFolder.open(dir.filePath(QStringLiteral("no/such/folder.flac"))), FlacEncoder::Status::initFailed);
    FlacEncoder badRate(2, 16, 0, 0);
    EXPECT_EQ(badRate.open(dir.filePath(QStringLiteral("rate.flac"))), FlacEncoder::Status::initFailed);
}

TEST(CdioSectorSource, ReadsImageSectorsByAbsoluteFrame)
{
    QTemporaryDir dir;
    CueBinWriter writer;
    writer.addTrack(CueBinWriter::patternAudio(10, 1));
    writer.addTrack(CueBinWriter::patternAudio(5, 2));
    const auto image = writer.write(dir.path(), QStringLiteral("disc"));
    // Maps device names to files: sr7 to the image's CUE sheet, any other name to a path in the
    // folder, where nothing exists.
    CdioSectorSource source([&](const QString &name) {
        return name == QLatin1String("sr7") ? image.cuePath : dir.filePath(name);
    });

    auto opened = source.open(QStringLiteral("sr7"));
    ASSERT_TRUE(opened.device) << opened.error;
    QByteArray sector(SectorDevice::kSectorBytes, '\0');
    // Absolute frames include the 150-frame offset: frame 161 is LSN 11, the second sector of
    // track 2, which starts at LSN 10 after track 1's 10 sectors.
    ASSERT_EQ(opened.device->readSector(150 + 11, sector.data()), 0);
    EXPECT_EQ(sector, writer.paddedTrack(1).mid(SectorDevice::kSectorBytes, SectorDevice::kSectorBytes));
    // Frame 149 lies before LSN 0, so the read is refused with EINVAL.
    EXPECT_EQ(opened.device->readSector(149, sector.data()), EINVAL);

    // sr8 passes the name check but maps to a file that doesn't exist, giving ENOENT.
    EXPECT_EQ(source.open(QStringLiteral("sr8")).error, ENOENT);
    // Names with path steps, a space, an extension or nothing at all give ENODEV.
    for (const char *bad : {"../sr7", "sr7/..", "", "sr 7", "sr7.cue"})
        EXPECT_EQ(source.open(QString::fromLatin1(bad)).error, ENODEV) << bad;
    // The real device path for a name is /dev/ followed by the name.
    EXPECT_EQ(CdioSectorSource::devicePath(QStringLiteral("sr0")), QStringLiteral("/dev/sr0"));
}

TEST(MountInfoVolumeLocator, FindsTheDiscsMountsAndSkipsKernelFileSystems)
{
    QTemporaryDir dir;
    QFile info(dir.filePath(QStringLiteral("mountinfo")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // Root on ext4, proc, a tmpfs, a FUSE disc mount from /dev/sr0 whose mount point escapes a
    // space as \040, a vfat stick and an iso9660 disc from /dev/sr1.
    info.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "23 22 0:5 / /proc rw shared:2 - proc proc rw\n"
               "24 22 0:6 / /run/user/1000 rw - tmpfs tmpfs rw\n"
               "40 22 11:0 / /media/me/Audio\\040CD rw - fuse.cddafs /dev/sr0 ro\n"
               "41 22 8:17 / /run/media/me/STICK rw - vfat /dev/sdb1 rw\n"
               "42 22 11:1 / /media/other rw - iso9660 /dev/sr1 ro\n");
    info.close();
    MountInfoVolumeLocator locator(info.fileName());
    // The disc volume is matched by its source /dev/sr0, and the \040 escape comes back as a
    // space.
    EXPECT_EQ(locator.discVolumes(QStringLiteral("sr0")), QStringList{QStringLiteral("/media/me/Audio CD")});
    // A drive with no mount gives an empty list, and so does a name with a path step.
    EXPECT_TRUE(locator.discVolumes(QStringLiteral("sr2")).isEmpty());
    EXPECT_TRUE(locator.discVolumes(QStringLiteral("../sda1")).isEmpty());
    // proc and tmpfs are left out; the remaining mounts keep the file's order.
    EXPECT_EQ(locator.mountedVolumes(),
              (QStringList{QStringLiteral("/"), QStringLiteral("/media/me/Audio CD"),
                           QStringLiteral("/run/media/me/STICK"), QStringLiteral("/media/other")}));
}
