/*
 * Checks FlacEncoder by writing interleaved 16-bit samples and decoding the FLAC back with
 * decodeFile, then checks that a failed final write and bad open arguments are reported.
 */
#include "platform/FlacEncoder.h"
#include "rip/RipTestSupport.h"
#include "support/AiffWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;

TEST(FlacEncoder, RoundTripsSamplesAndReportsAFailedFinish)
{
    QTemporaryDir dir;
    const auto samples = AiffWriter::pattern(10000, 2, 9);
    const QString path = dir.filePath(QStringLiteral("out.flac"));
    {
        FlacEncoder encoder(2, 16, 44100, 10000);
        ASSERT_EQ(encoder.open(path), FlacEncoder::Status::ok);
        // Counts are in frames: 4000 stereo frames use 8000 samples, so the second call starts at
        // sample 8000 and adds the remaining 6000 of the 10000 frames.
        ASSERT_TRUE(encoder.process16(samples.data(), 4000));
        ASSERT_TRUE(encoder.process16(samples.data() + 8000, 6000));
        ASSERT_TRUE(encoder.finish());
    }
    EXPECT_EQ(decodeFile(path), samples);

    // Fewer samples than one block: nothing reaches the file before finish(),
    // so a full disk shows only there.
    {
        FlacEncoder encoder(2, 16, 44100, 1000);
        ASSERT_EQ(encoder.open(dir.filePath(QStringLiteral("full.flac"))), FlacEncoder::Status::ok);
        // The 200-byte cap is set after open, so only writes from here on meet it.
        ScopedFileSizeLimit limit(200);
        ASSERT_TRUE(encoder.process16(samples.data(), 1000));
        EXPECT_FALSE(encoder.finish());
    }

    FlacEncoder noFolder(2, 16, 44100, 0);
    EXPECT_EQ(noFolder.open(dir.filePath(QStringLiteral("no/such/folder.flac"))), FlacEncoder::Status::initFailed);
    // A sample rate of 0 fails at open, just as a folder that doesn't exist does.
    FlacEncoder badRate(2, 16, 0, 0);
    EXPECT_EQ(badRate.open(dir.filePath(QStringLiteral("rate.flac"))), FlacEncoder::Status::initFailed);
}
