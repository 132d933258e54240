/*
 * Checks AudioDecoder against AIFF files written by AiffWriter, with every decoder limited to the
 * AIFF format through aiffOnly. Each test writes a file into a QTemporaryDir, opens it, checks the
 * reported format fields and compares the samples from decodeFile with what was written. The cases
 * cover several rates and channel counts, 24-bit input narrowed to 16 bits, a cut-off file under
 * lenient and strict length rules, and inputs that can't be opened.
 */
#include "platform/AudioDecoder.h"
#include "rip/RipTestSupport.h"
#include "support/AiffWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;

namespace {
// Limits every decoder in this file to the AIFF format; the truncation test builds its own Options
// and repeats the format there.
const AudioDecoder::Options aiffOnly{.allowedFormats = QByteArrayLiteral("aiff")};
}

TEST(AudioDecoder, DecodesAiffAtItsOwnRateAndChannels)
{
    QTemporaryDir dir;
    struct Case
    {
        int channels;
        int rate;
        int frames;
    };
    // Mono, stereo and six channels at three rates; 3001 is odd and 700 is short, so the frame
    // count need not be round.
    for (const Case c : {Case{2, 44100, 5000}, Case{1, 22050, 3001}, Case{6, 48000, 700}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz");
        const auto samples = AiffWriter::pattern(c.frames, c.channels, c.rate);
        // The file name holds the rate, and the three rates differ, so each case writes its own
        // file in the shared folder.
        const QString path = dir.filePath(QStringLiteral("a%1.aiff").arg(c.rate));
        AiffWriter::write16(path, samples, c.channels, c.rate);

        AudioDecoder decoder(path, aiffOnly);
        EXPECT_EQ(decoder.format().sampleRate, c.rate);
        EXPECT_EQ(decoder.format().channels, c.channels);
        EXPECT_EQ(decoder.format().sourceBitsPerSample, 16);
        EXPECT_EQ(decoder.format().declaredFrames, c.frames);
        // Duration is frames over rate, for example 3001 / 22050 ≈ 0.1361 s.
        EXPECT_NEAR(decoder.format().duration, double(c.frames) / c.rate, 1e-6);
        EXPECT_EQ(decodeFile(path), samples);
    }
}

TEST(AudioDecoder, WidensNothingAndNarrows24BitTo16)
{
    QTemporaryDir dir;
    // Extremes and values whose low byte is not zero; the expected values match an arithmetic
    // shift right by 8, so 0x0001FF becomes 0x0001 and -0x000101 becomes -2, rounding toward minus
    // infinity.
    const std::vector<std::int32_t> wide{0x7FFFFF, -0x800000, 0x0001FF, -0x000101, 0x123456, -2};
    AiffWriter::write24(dir.filePath(QStringLiteral("w.aiff")), wide, 2, 44100);
    AudioDecoder decoder(dir.filePath(QStringLiteral("w.aiff")), aiffOnly);
    EXPECT_EQ(decoder.format().sourceBitsPerSample, 24);
    // The top 16 bits of each sample, sign kept.
    EXPECT_EQ(decodeFile(dir.filePath(QStringLiteral("w.aiff"))),
              (std::vector<std::int16_t>{0x7FFF, -0x8000, 0x0001, -0x0002, 0x1234, -1}));
}

TEST(AudioDecoder, CutOffFileIsAnErrorOnlyWhenTheLengthIsRequired)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.aiff"));
    AiffWriter::write16(path, AiffWriter::pattern(20000, 2, 3), 2, 44100);
    QFile file(path);
    // Cuts 40000 bytes off the end: at 16 bits and two channels a frame is 4 bytes, so 10000 of
    // the 20000 frames are lost while the header still declares 20000.
    ASSERT_TRUE(file.resize(file.size() - 40000));

    EXPECT_EQ(decodeFile(path).size(), (20000u - 10000u) * 2u);  // the lenient mode reads what is there
    try {
        // Strict mode: the same file must now throw truncated instead of returning the 10000
        // frames that remain.
        decodeFile(path, AudioDecoder::Options{.requireDeclaredLength = true, .allowedFormats = "aiff"});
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

    // A path that doesn't exist and a text file with an AIFF name both give openFailed, thrown by
    // the constructor before any read.
    for (const QString &path : {dir.filePath(QStringLiteral("missing.aiff")), text.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        try {
            AudioDecoder decoder(path, aiffOnly);
            FAIL() << "opened";
        } catch (const AudioDecoder::DecodeError &error) {
            EXPECT_EQ(error.kind(), AudioDecoder::DecodeError::Kind::openFailed);
        }
    }
}
