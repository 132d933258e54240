/*
 * Tests the transcoder by making sources with the ffmpeg command, converting them, and checking
 * the results with ffprobe, a decoder-based level meter and the tag reader. makeSource and probe
 * wrap the ffmpeg and ffprobe processes. levels decodes a file and gives per-channel RMS in
 * decibels, a frame count, the rate and the channel count, so an output is judged against its
 * source by loudness and length rather than by bytes. The fixture gives each test its own
 * temporary folder. The last two tests build single MPEG frames by hand to check the average read
 * from Xing and VBRI headers, and check the rate reported for ffmpeg-made MP3s against bytes over
 * decoded seconds.
 */
#include "platform/AudioDecoder.h"
#include "sync/Transcoder.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "tags/TagReader.h"
#include "SyncTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::fileBytes;
using zelto::test::writeFileBytes;

namespace {

// Makes a source file with the ffmpeg command.
void makeSource(const QString &path, const QStringList &arguments)
{
    QProcess ffmpeg;
    // `-y` lets a test write the same output path again, and the path goes last so ffmpeg takes it
    // as the output.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments + QStringList{path});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

QJsonObject probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                              "stream=codec_name,codec_type,sample_rate,channels,bit_rate:format=duration,"
                                              "format_name",
                                              "-of", "json", path});
    ffprobe.waitForFinished(60000);
    // If ffprobe fails or prints nothing, the parsed document is null and this returns an empty
    // object, so the lookups that follow find nothing.
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

struct Levels
{
    // Each entry is 10·log10 of that channel's mean square, on a scale where a full-scale square
    // wave is 0 dB.
    std::vector<double> rmsDb;   // per channel
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
};

// RMS per channel over the whole file, decoded from its first audio stream.
Levels levels(const QString &path, bool firstStream = true)
{
    // With firstStream false the decoder may pick another stream; TakesTheFirstAudioStream relies
    // on that to show the two choices differ.
    AudioDecoder decoder(path, AudioDecoder::Options{.firstAudioStream = firstStream});
    Levels out;
    out.sampleRate = decoder.format().sampleRate;
    out.channels = decoder.format().channels;
    std::vector<double> sums(std::size_t(out.channels), 0);
    std::int64_t frames = 0;
    std::vector<std::int16_t> block;
    while (decoder.readBlock(block)) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const double v = block[i] / 32768.0;
            // Samples come interleaved, so the index modulo the channel count is the channel. For
            // a stereo block [L0, R0, L1, R1], indices 0 and 2 add to the left sum.
            sums[i % std::size_t(out.channels)] += v * v;
        }
        // A frame is one sample per channel, so a 4,096-sample stereo block counts 2,048 frames.
        frames += std::int64_t(block.size()) / out.channels;
    }
    out.frames = frames;
    for (double sum : sums)
        out.rmsDb.push_back(10 * std::log10(sum / double(std::max<std::int64_t>(frames, 1)) + 1e-20));
    return out;
}

class TranscoderTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Four sources of different rate, channel count and codec each go to MP3 at 320 kbit/s and AAC at
// 256 kbit/s; every output must be one stream at 44,100 Hz stereo with the source's length and
// level.
TEST_F(TranscoderTest, SourcesComeOutAt44100StereoWithTheirLevel)
{
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=1"};
    const QStringList noise{"-f", "lavfi", "-i", "anoisesrc=d=1:c=pink:r=44100:a=0.5"};
    struct Source
    {
        const char *name;
        QStringList arguments;
        double seconds;
    };
    const Source sources[] = {
        {"mono48k.flac", tone + QStringList{"-ac", "1", "-c:a", "flac"}, 1.0},
        {"stereo.wav", noise + QStringList{"-ac", "2", "-c:a", "pcm_s16le"}, 1.0},
        {"alac.m4a", tone + QStringList{"-ac", "2", "-c:a", "alac"}, 1.0},
        {"aac.m4a", tone + QStringList{"-ac", "1", "-c:a", "aac", "-b:a", "96k"}, 1.0},
    };
    struct Target
    {
        OutputFormat format;
        qint64 kbps;
        const char *codec;
        const char *extension;
        // Samples per coded frame, used as the length tolerance: 1,152 / 44,100 is about 26 ms for
        // MP3, 1,024 / 44,100 about 23 ms for AAC.
        int frameSize;
    };
    const Target targets[] = {{OutputFormat::mp3, 320, "mp3", "mp3", 1152},
                              {OutputFormat::aac, 256, "aac", "m4a", 1024}};
    for (const Source &source : sources) {
        const QString input = path(source.name);
        makeSource(input, source.arguments);
        const Levels in = levels(input);
        for (const Target &target : targets) {
            SCOPED_TRACE(std::string(source.name) + " to " + target.codec);
            const QString output = path(QStringLiteral("%1.%2").arg(source.name, target.extension));
            Transcoder::transcodeFile(input, output, target.format, target.kbps);

            const QJsonObject info = probe(output);
            const QJsonObject stream = info["streams"].toArray().at(0).toObject();
            EXPECT_EQ(info["streams"].toArray().size(), 1);
            EXPECT_EQ(stream["codec_name"].toString(), target.codec);
            EXPECT_EQ(stream["sample_rate"].toString(), "44100");
            EXPECT_EQ(stream["channels"].toInt(), 2);
            if (target.format == OutputFormat::mp3) {
                // An exact 320,000 shows the MP3 is written at one constant rate.
                EXPECT_EQ(stream["bit_rate"].toString().toLongLong(), 320000);
                const QByteArray bytes = fileBytes(output);
                // No ID3 tag leads the file, so the first bytes are an audio frame, which is where
                // the Info or Xing header is looked for.
                EXPECT_FALSE(bytes.startsWith("ID3"));
                // The Xing/Info frame tells players the exact length.
                EXPECT_TRUE(bytes.left(1000).contains("Info") || bytes.left(1000).contains("Xing"));
            } else {
                const QByteArray bytes = fileBytes(output);
                // Bytes 4 to 11 are the first box's type and major brand, so the file must open as
                // an M4A.
                EXPECT_EQ(bytes.mid(4, 8), QByteArray("ftypM4A "));
                EXPECT_FALSE(bytes.contains("Lavf"));
            }
            const Levels out = levels(output);
            ASSERT_EQ(out.channels, 2);
            // Encoder delay and padding are declared in the file, so a decoder
            // gives back the source's length.
            EXPECT_NEAR(double(out.frames) / 44100.0, source.seconds, double(target.frameSize) / 44100.0);
            EXPECT_EQ(out.sampleRate, 44100);
            // Every output channel is held to the source's first channel, so a mono source spread
            // to stereo must keep its level in both.
            for (double channelDb : out.rmsDb)
                EXPECT_NEAR(channelDb, in.rmsDb[0], 0.5);
        }
    }
}

TEST_F(TranscoderTest, BitRateMatchesTheFfmpegCommand)
{
    // FFmpeg's AAC encoder stays under its target on busy material; the
    // command with the same settings is the measure.
    const QString input = path("noise.wav");
    makeSource(input, {"-f", "lavfi", "-i", "anoisesrc=d=3:c=white:r=44100:a=0.8", "-ac", "2", "-c:a", "pcm_s16le"});
    const auto bitRate = [](const QString &file) {
        return probe(file)["streams"].toArray().at(0).toObject()["bit_rate"].toString().toDouble();
    };
    for (const qint64 kbps : {128, 256}) {
        SCOPED_TRACE(kbps);
        const QString ours = path(QStringLiteral("ours%1.m4a").arg(kbps));
        const QString theirs = path(QStringLiteral("theirs%1.m4a").arg(kbps));
        Transcoder::transcodeFile(input, ours, OutputFormat::aac, kbps);
        makeSource(theirs, {"-i", input, "-c:a", "aac", "-b:a", QStringLiteral("%1k").arg(kbps), "-ar", "44100"});
        // Against the command with the same settings within 3%, and against the asked rate only
        // within 20%, because the encoder falls short on white noise.
        EXPECT_NEAR(bitRate(ours), bitRate(theirs), bitRate(theirs) * 0.03);
        EXPECT_NEAR(bitRate(ours), kbps * 1000.0, kbps * 1000.0 * 0.2);
    }
}

TEST_F(TranscoderTest, CarriesTheSourcesTagsAndCover)
{
    const QString input = zelto::test::copyFixture(QStringLiteral("tagged/picard.flac"), dir.path(), "source.flac");
    const QByteArray cover = zelto::test::fixtureBytes(QStringLiteral("cover.jpg"));
    {
        // The scope closes the TagLib file after saving, before the transcoder reads the source.
        TagLib::FLAC::File flac(QFile::encodeName(input).constData());
        auto *picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/jpeg");
        picture->setData(TagLib::ByteVector(cover.constData(), unsigned(cover.size())));
        flac.addPicture(picture);
        ASSERT_TRUE(flac.save());
    }
    for (const auto &[format, extension] : {std::pair{OutputFormat::mp3, "mp3"}, std::pair{OutputFormat::aac, "m4a"}}) {
        SCOPED_TRACE(extension);
        const QString output = path(QStringLiteral("out.") + extension);
        Transcoder::transcodeFile(input, output, format, 128);

        QProcess ffprobe;
        ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=title,album,track",
                                                  "-of", "default=noprint_wrappers=1", output});
        ASSERT_TRUE(ffprobe.waitForFinished(60000));
        // Lowercased so the check does not depend on how each container spells its tag keys; the
        // values are compared lowercase too.
        const QString tags = QString::fromUtf8(ffprobe.readAllStandardOutput()).toLower();
        EXPECT_TRUE(tags.contains("title=title")) << tags.toStdString();
        EXPECT_TRUE(tags.contains("album=album")) << tags.toStdString();
        EXPECT_TRUE(tags.contains("track=3")) << tags.toStdString();

        const auto metadata = TagReader::read(QUrl::fromLocalFile(output), TagReader::Picture::read);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->title, "Title");
        // Both of Picard's album artists come through, read as one text.
        EXPECT_EQ(metadata->albumArtist, "Artist One; Artist Two");
        EXPECT_EQ(metadata->trackNumber, 3);
        EXPECT_EQ(metadata->artworkData, cover);
        // Lengths are compared in seconds, since the source's rate may not be 44,100 Hz.
        EXPECT_NEAR(levels(output).frames / 44100.0, levels(input).frames / double(levels(input).sampleRate), 0.05);
    }
}

TEST_F(TranscoderTest, TakesTheFirstAudioStream)
{
    // A quiet mono tone first, then loud stereo noise FFmpeg would rank higher.
    const QString input = path("two.m4a");
    makeSource(input, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-f", "lavfi", "-i",
                       "anoisesrc=d=1:c=white:r=44100:a=1", "-map", "0", "-map", "1", "-ac:0", "1", "-ac:1", "2",
                       "-c:a", "alac", "-disposition:a:0", "0", "-disposition:a:1", "default"});
    // The stream picked without firstStream must be over 6 dB louder than the first, or matching
    // the output to the first stream's level would prove nothing.
    ASSERT_GT(levels(input, false).rmsDb[0], levels(input, true).rmsDb[0] + 6) << "the best stream must differ";
    const QString output = path("two.mp3");
    Transcoder::transcodeFile(input, output, OutputFormat::mp3, 192);
    EXPECT_NEAR(levels(output).rmsDb[0], levels(input, true).rmsDb[0], 0.5);
}

TEST_F(TranscoderTest, ReplacesAnOldCopyOnlyWithAWholeNewOne)
{
    const QString good = path("good.flac");
    makeSource(good, {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "flac"});
    const QString video = path("video.mp4");
    makeSource(video, {"-f", "lavfi", "-i", "color=c=red:s=16x16:d=0.5", "-c:v", "mpeg4"});
    const QString garbage = path("garbage.flac");
    ASSERT_TRUE(writeFileBytes(garbage, QByteArray(4096, 'g')));
    QDir().mkpath(path("device"));
    const QString destination = path("device/song.mp3");

    // An old copy sits at the destination before the good source is converted, and the probe shows
    // it was replaced by an MP3.
    ASSERT_TRUE(writeFileBytes(destination, "old copy"));
    awaitTask(Transcoder::transcode(QUrl::fromLocalFile(good), QUrl::fromLocalFile(destination), OutputFormat::mp3, 128));
    EXPECT_EQ(probe(destination)["streams"].toArray().at(0).toObject()["codec_name"].toString(), "mp3");

    struct Failure
    {
        const char *name;
        QString source;
        Transcoder::TranscodeError::Kind kind;
        qint64 kbps = 128;
    };
    const Failure failures[] = {
        {"no audio", video, Transcoder::TranscodeError::Kind::noAudioTrack},
        {"corrupt", garbage, Transcoder::TranscodeError::Kind::readFailed},
        {"missing", path("absent.flac"), Transcoder::TranscodeError::Kind::readFailed},
        {"bit rate", good, Transcoder::TranscodeError::Kind::invalidBitrate, 0},
    };
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.name);
        ASSERT_TRUE(writeFileBytes(destination, "old copy"));
        try {
            awaitTask(Transcoder::transcode(QUrl::fromLocalFile(failure.source), QUrl::fromLocalFile(destination),
                                            OutputFormat::aac, failure.kbps));
            ADD_FAILURE() << "no error";
        } catch (const Transcoder::TranscodeError &error) {
            EXPECT_EQ(error.kind(), failure.kind);
        }
        // Each failing source must leave the old copy byte for byte as it was.
        EXPECT_EQ(fileBytes(destination), "old copy");
        // The folder must hold only the destination, so a failed conversion leaves no working file
        // beside it.
        EXPECT_EQ(QDir(path("device")).entryList(QDir::Files | QDir::Hidden), QStringList{"song.mp3"});
    }
}

} // namespace

namespace {

// An MPEG audio layer III frame: header (MPEG-1 or -2, 44,100 or 22,050
// Hz, stereo or mono, at rate index `rateIndex`) and a body of zeros,
// `length` bytes in all, with `header` written at `at`.
QByteArray frameWith(bool mpeg1, bool mono, int rateIndex, int length, qsizetype at, const QByteArray &header)
{
    QByteArray frame(length, '\0');
    frame[0] = char(0xFF);
    // The second byte is the only one that differs between the MPEG-1 and MPEG-2 frames.
    frame[1] = char(mpeg1 ? 0xFB : 0xF3);
    // The rate index goes in the high four bits of the third byte; the sample-rate and padding
    // bits stay zero.
    frame[2] = char(rateIndex << 4);
    frame[3] = char(mono ? 0xC0 : 0x40);
    // The cases put the header at 36 for stereo MPEG-1 and at 21 for mono or MPEG-2: the 4-byte
    // header plus that frame kind's side information.
    frame.replace(at, header.size(), header);
    return frame;
}

QByteArray be32(quint32 v)
{
    // Most significant byte first, as the Xing and VBRI fields are stored.
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

} // namespace

TEST(TranscoderRates, AVariableRateFileIsKnownByTheAverageItsFirstFrameGives)
{
    // 1,000 MPEG-1 frames of 1,152 samples at 44,100 Hz last 26.122 s;
    // 626,939 bytes over them are 192 kbit/s.
    const QByteArray xing = "Xing" + be32(3) + be32(1000) + be32(626939);
    // VBRI gives the byte count before the frame count, the opposite order to Xing's.
    const QByteArray vbri = "VBRI" + QByteArray::fromHex("000100000032") + be32(626939) + be32(1000);
    struct Case
    {
        const char *name;
        QByteArray frame;
        // Passed when the header has no byte count: with flags 1 the average must come from this
        // figure and the frame count.
        qint64 bytesFromFrame;
        std::optional<qint64> average;
    };
    const Case cases[] = {
        {"Xing, stereo", frameWith(true, false, 5, 208, 36, xing), 0, 192},
        {"Xing, mono", frameWith(true, true, 5, 208, 21, xing), 0, 192},
        // Half the samples a frame at half the sample rate: as long.
        {"Xing, MPEG-2 at 22,050 Hz", frameWith(false, false, 5, 208, 21, xing), 0, 192},
        {"Xing without a byte count", frameWith(true, false, 5, 208, 36, "Xing" + be32(1) + be32(1000)), 626939, 192},
        {"VBRI", frameWith(true, false, 5, 208, 36, vbri), 0, 192},
        {"Info: one rate throughout", frameWith(true, false, 5, 208, 36, "Info" + be32(3) + be32(1000) + be32(626939)),
         0, std::nullopt},
        {"a frame of audio", frameWith(true, false, 9, 417, 36, {}), 0, std::nullopt},
        {"no frames counted", frameWith(true, false, 5, 208, 36, "Xing" + be32(3) + be32(0) + be32(626939)), 0,
         std::nullopt},
        {"cut short", frameWith(true, false, 5, 208, 36, xing).left(44), 0, std::nullopt},
        {"not a frame", QByteArray(208, 'x'), 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Info headers, plain audio frames, zero frame counts, frames cut to 44 bytes and
        // non-frames must all give no average.
        EXPECT_EQ(Transcoder::variableRateAverage(c.frame, c.bytesFromFrame), c.average);
    }
}

// MP3s made at one rate, at variable quality and at an average rate must each report the rate a
// player would show.
TEST_F(TranscoderTest, TheRateOfAnMp3IsTheOneAPlayerWouldShow)
{
    struct Case
    {
        const char *name;
        QStringList codec;
    };
    const Case cases[] = {
        {"one rate", {"-b:a", "128k"}},
        {"variable rate", {"-q:a", "4"}},
        {"average rate", {"-abr", "1", "-b:a", "160k"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("rate.mp3"));
        // `-id3v2_version 0` keeps an ID3 tag out, so the file's size is audio frames alone.
        makeSource(file, QStringList{"-f", "lavfi", "-i", "anoisesrc=d=8:c=pink:a=0.3", "-ac", "2", "-ar", "44100",
                                     "-c:a", "libmp3lame", "-id3v2_version", "0"}
                             + c.codec);
        // A second reader: the audio's bytes over the seconds ffmpeg decodes.
        const double seconds = test::decodedSeconds(file);
        ASSERT_GT(seconds, 7.5);
        // Kilobits per second over the decoded length: 128,000 bytes over 8 s give 128.
        const double expected = double(QFileInfo(file).size()) * 8 / seconds / 1000;
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        // The rate is read from an open descriptor, which is closed right after the call.
        const auto kbps = Transcoder::madeBitrateKbps(fd, OutputFormat::mp3);
        ::close(fd);
        ASSERT_TRUE(kbps);
        EXPECT_NEAR(double(*kbps), expected, expected * 0.04);
    }
}
