/*
 * Tests MusicBrainzDiscLookup's disc-ID computation, its raw TOC parser, and its reading of TOCs
 * from cue/bin disc images and device names. rawTOC builds raw TOC byte buffers from Descriptor
 * lists, so parser cases can vary sessions, data flags, point order and the length field. Image
 * tests write images with CueBinWriter into a temporary directory and read them back through
 * readTOCFromImage. Every read failure is expected to surface as LookupError with kind
 * tocReadFailed.
 */
#include "metadata/MusicBrainzDiscLookup.h"

#include "support/CueBinWriter.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

using zelto::DiscTOC;
using zelto::MusicBrainzDiscLookup;
using zelto::test::CueBinWriter;
using LookupError = MusicBrainzDiscLookup::LookupError;
using Offsets = std::vector<std::int64_t>;

namespace {

// One TOC entry. The point selects a track number, the lead-out (kLeadOut) or other pointers, and
// the frame is an absolute frame address.
struct Descriptor
{
    int session = 1;
    int control = 0;  // 0x04: data track
    int point = 1;
    int frame = 0;
};

// Point value that the parser treats as its session's lead-out.
constexpr int kLeadOut = 0xA2;

// Serializes a 4-byte header plus 11 bytes per descriptor. lengthAdjust skews the length field
// away from the real size.
QByteArray rawTOC(const std::vector<Descriptor> &descriptors, int lengthAdjust = 0)
{
    QByteArray raw(4, '\0');
    for (const Descriptor &d : descriptors) {
        // The frame is split into minute, second and frame at 4500 frames a minute and 75 a
        // second. For example, 20000 becomes 4, 26, 50. The second byte puts 1 in the upper nibble
        // beside the control bits.
        const char bytes[11] = {char(d.session), char(0x10 | d.control), 0, char(d.point), 0, 0, 0, 0,
                                char(d.frame / 4500), char(d.frame / 75 % 60), char(d.frame % 75)};
        raw.append(bytes, 11);
    }
    // The length counts every byte after the 2-byte length field, big-endian. For example, one
    // descriptor gives 4+11-2 = 13.
    const int length = int(raw.size()) - 2 + lengthAdjust;
    raw[0] = char(length >> 8);
    raw[1] = char(length & 0xFF);
    raw[2] = 1;
    raw[3] = 1;
    return raw;
}

// True only when parseTOC throws LookupError of kind tocReadFailed. A successful parse or another
// error kind gives false.
bool failsToRead(const QByteArray &raw)
{
    try {
        (void)MusicBrainzDiscLookup::parseTOC(raw);
        return false;
    } catch (const LookupError &error) {
        return error.kind() == LookupError::Kind::tocReadFailed;
    }
}

// Published TOC / disc-ID pairs (the MusicBrainz documentation's worked
// examples and a third-party library's documented example).
TEST(DiscID, MatchesPublishedReferencePairs)
{
    const struct
    {
        Offsets offsets;
        std::int64_t leadOut;
        const char *discID;
    } cases[] = {
        {{150, 15363, 32314, 46592, 63414, 80489}, 95462, "49HHV7Eb8UKF3aQiNmu1GR8vKTY-"},
        {{150, 14109, 33586, 53077, 65781, 77892, 99174}, 114574, "BPnh1KU.hea1C.KMYWLGZkHJr0w-"},
        {{150, 11563, 25174, 45863}, 55370, "nljDXdC8B_pDwbdY1vZJvdrAZI4-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.discID);
        EXPECT_EQ(MusicBrainzDiscLookup::discID(c.offsets, c.leadOut), QString::fromLatin1(c.discID));
    }
}

TEST(DiscID, ShapeAndEmptyInput)
{
    // No track offsets give an empty ID.
    EXPECT_EQ(MusicBrainzDiscLookup::discID({}, 1000), QString());
    // 27 characters from this alphabet followed by a final '-', 28 in all.
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._-]{27}-$"));
    // 99 tracks spaced 3000 frames apart, the last at 294150, with the lead-out 3000 later at
    // 297150.
    Offsets many;
    for (int i = 0; i < 99; ++i)
        many.push_back(150 + i * 3000);
    for (const auto &[offsets, leadOut] : std::vector<std::pair<Offsets, std::int64_t>>{
             {{150}, 300}, {many, 150 + 99 * 3000}, {{183, 20000}, 333000}}) {
        const QString id = MusicBrainzDiscLookup::discID(offsets, leadOut);
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    }
}

// Only audio tracks 1..99 count, in point order. Pointers such as A0/A1 and data tracks are
// dropped. The lead-out is the last one given in the first audio track's session, or the smallest
// of the other sessions when that session has none.
TEST(ParseTOC, ReadsAudioTracksAndTheirSessionsLeadOut)
{
    const struct
    {
        const char *name;
        std::vector<Descriptor> descriptors;
        Offsets offsets;
        std::int64_t leadOut;
    } cases[] = {
        {"plain disc with A0/A1 pointers",
         {{1, 0, 0xA0, 4500}, {1, 0, 0xA1, 4500 * 3}, {1, 0, 1, 150}, {1, 0, 2, 20000}, {1, 0, 3, 40000}, {1, 0, kLeadOut, 60000}},
         {150, 20000, 40000},
         60000},
        {"enhanced CD: data session left out",
         {{1, 0, 1, 150}, {1, 0, 2, 20000}, {1, 0, kLeadOut, 50000}, {2, 4, 3, 61400}, {2, 0, kLeadOut, 90000}},
         {150, 20000},
         50000},
        {"first track is data", {{1, 4, 1, 150}, {1, 0, 2, 30000}, {1, 0, 3, 40000}, {1, 0, kLeadOut, 50000}}, {30000, 40000}, 50000},
        {"descriptors out of order", {{1, 0, kLeadOut, 60000}, {1, 0, 3, 40000}, {1, 0, 1, 150}, {1, 0, 2, 20000}}, {150, 20000, 40000}, 60000},
        {"later lead-out of a session wins", {{1, 0, 1, 150}, {1, 0, kLeadOut, 30000}, {1, 0, kLeadOut, 35000}}, {150}, 35000},
        {"no lead-out in the track's session: smallest of the others",
         {{2, 0, 1, 150}, {1, 0, kLeadOut, 80000}, {3, 0, kLeadOut, 70000}},
         {150},
         70000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DiscTOC toc = MusicBrainzDiscLookup::parseTOC(rawTOC(c.descriptors));
        EXPECT_EQ(toc.trackOffsets, c.offsets);
        EXPECT_EQ(toc.trackCount, std::int64_t(c.offsets.size()));
        EXPECT_EQ(toc.leadOutOffset, c.leadOut);
        // The parsed disc ID must equal discID applied to the expected offsets and lead-out.
        EXPECT_EQ(toc.discID, MusicBrainzDiscLookup::discID(c.offsets, c.leadOut));
    }
}

// Each buffer must throw tocReadFailed. Cases range from a too-short header and bad length fields
// to no audio, a missing or zero lead-out, a lead-out before the last track, and too many audio
// entries.
TEST(ParseTOC, MalformedInputFailsToRead)
{
    const std::vector<Descriptor> good{{1, 0, 1, 150}, {1, 0, 2, 20000}, {1, 0, kLeadOut, 60000}};
    std::vector<Descriptor> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back({1, 0, i % 99 + 1, 150 + i * 100});
    hundred.push_back({1, 0, kLeadOut, 200000});

    const struct
    {
        const char *name;
        QByteArray raw;
    } cases[] = {
        {"empty", QByteArray()},
        {"three bytes", QByteArray("\x00\x02\x01", 3)},
        {"length 2, no descriptors", rawTOC({})},
        {"length below 2", QByteArray("\x00\x01\x01\x01", 4)},
        {"length beyond the data (truncated descriptor)", rawTOC(good).chopped(5)},
        {"length field larger than the data", rawTOC(good, 11)},
        {"no audio track", rawTOC({{1, 4, 1, 150}, {1, 0, kLeadOut, 60000}})},
        {"no lead-out", rawTOC({{1, 0, 1, 150}, {1, 0, 2, 20000}})},
        {"lead-out at frame 0", rawTOC({{1, 0, 1, 150}, {1, 0, kLeadOut, 0}})},
        {"lead-out before the last track", rawTOC({{1, 0, 1, 150}, {1, 0, 2, 70000}, {1, 0, kLeadOut, 60000}})},
        {"more than 99 audio entries", rawTOC(hundred)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failsToRead(c.raw));
    }
}

TEST(ParseTOC, BytesAfterTheLastWholeDescriptorAreIgnored)
{
    // A length that ends inside a descriptor: only whole descriptors count.
    QByteArray raw = rawTOC({{1, 0, 1, 150}, {1, 0, kLeadOut, 60000}});
    // The original length is 4+22-2 = 24. Adding 5 gives 29: two whole descriptors plus 5 spare
    // bytes, which the parser skips.
    raw.append(QByteArray(5, '\x01'));
    // Bumps only the low length byte. 24+5 stays below 256, so no carry into byte 0 is needed.
    raw[1] = char(raw[1] + 5);
    EXPECT_EQ(MusicBrainzDiscLookup::parseTOC(raw).trackOffsets, Offsets{150});
}

// Each test writes its images into its own temporary directory.
class DiscImageTOC : public ::testing::Test
{
protected:
    QTemporaryDir dir;
};

// A full-length disc as a sparse image: the TOC comes from libcdio's track
// list and must give the published disc ID.
TEST_F(DiscImageTOC, ImageReadThroughLibcdioGivesTheReferenceDiscID)
{
    const Offsets offsets{150, 15363, 32314, 46592, 63414, 80489};
    CueBinWriter writer;
    for (size_t i = 0; i < offsets.size(); ++i)
        writer.addSilentTrack(int((i + 1 < offsets.size() ? offsets[i + 1] : 95462) - offsets[i]));
    const auto image = writer.write(dir.path(), QStringLiteral("reference"));

    const DiscTOC toc = MusicBrainzDiscLookup::readTOCFromImage(image.cuePath);
    EXPECT_EQ(toc.trackOffsets, offsets);
    EXPECT_EQ(toc.leadOutOffset, 95462);
    EXPECT_EQ(toc.trackCount, 6);
    EXPECT_EQ(toc.discID, QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-"));
}

TEST_F(DiscImageTOC, EnhancedImageEndsTheAudioSessionBeforeTheDataTrack)
{
    // The documentation's CD-Extra example: the data track starts 11400
    // frames after the audio session's lead-out.
    const Offsets audio{150, 14109, 33586, 53077, 65781, 77892, 99174};
    // The last audio track runs up to the data track at 125974. The reader must subtract 11400 to
    // get the audio lead-out, 114574.
    const std::int64_t dataStart = 114574 + 11400;
    CueBinWriter writer;
    for (size_t i = 0; i < audio.size(); ++i)
        writer.addSilentTrack(int((i + 1 < audio.size() ? audio[i + 1] : dataStart) - audio[i]));
    writer.addDataTrack(3000);
    const auto image = writer.write(dir.path(), QStringLiteral("extra"));

    const DiscTOC toc = MusicBrainzDiscLookup::readTOCFromImage(image.cuePath);
    EXPECT_EQ(toc.trackOffsets, audio);
    // The lead-out ends the audio session, not the data track, so the ID matches the audio-only
    // pair.
    EXPECT_EQ(toc.leadOutOffset, 114574);
    EXPECT_EQ(toc.discID, QStringLiteral("BPnh1KU.hea1C.KMYWLGZkHJr0w-"));
}

TEST_F(DiscImageTOC, SmallImageMatchesItsWriter)
{
    CueBinWriter writer;
    writer.addTrack(CueBinWriter::patternAudio(200, 1));
    writer.addTrack(CueBinWriter::patternAudio(151, 2));
    writer.addTrack(CueBinWriter::patternAudio(300, 3));
    const auto image = writer.write(dir.path(), QStringLiteral("small"));

    const DiscTOC toc = MusicBrainzDiscLookup::readTOCFromImage(image.cuePath);
    // Expected offsets and lead-out come from the writer itself, so the test holds for whatever
    // pregap it uses.
    const auto expected = image.trackOffsets();
    EXPECT_EQ(toc.trackOffsets, Offsets(expected.begin(), expected.end()));
    EXPECT_EQ(toc.leadOutOffset, image.leadOutOffset());
}

TEST_F(DiscImageTOC, MissingDeviceOrImageFailsToRead)
{
    // Fails the test if read returns. Otherwise the thrown LookupError must be tocReadFailed.
    const auto expectTOCReadFailed = [](const std::function<void()> &read) {
        try {
            read();
            ADD_FAILURE() << "read a TOC";
        } catch (const LookupError &error) {
            EXPECT_EQ(error.kind(), LookupError::Kind::tocReadFailed);
        }
    };
    // Both a device name that does not exist and an empty name must fail.
    for (const QString &name : {QStringLiteral("zelto_no_such_drive"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        expectTOCReadFailed([&] { (void)MusicBrainzDiscLookup::readTOC(name); });
    }
    expectTOCReadFailed([&] { (void)MusicBrainzDiscLookup::readTOCFromImage(dir.filePath(QStringLiteral("absent.cue"))); });
}

// A device name from a caller is a kernel name and nothing else: no path, not
// even to a disc image that opens fine through the image entry.
TEST_F(DiscImageTOC, DeviceEntriesTakeOnlyDeviceNames)
{
    CueBinWriter writer;
    writer.addSilentTrack(300);
    const auto image = writer.write(dir.path(), QStringLiteral("named"));
    // The image is shown to be readable first, so each refusal below is caused by the name and not
    // the file.
    ASSERT_EQ(MusicBrainzDiscLookup::readTOCFromImage(image.cuePath).trackCount, 1);

    const QString cue = image.cuePath;
    const QString relative = QDir::current().relativeFilePath(cue);
    // Absolute and relative paths, /dev paths, and names with a slash, whitespace, a hyphen or a
    // dot must all be refused by both device entries.
    for (const QString &name : {cue, relative, QStringLiteral("/dev/sr0"), QStringLiteral("../sr0"), QStringLiteral("sr0/"),
                                QStringLiteral("sr0\n"), QStringLiteral("sr0 "), QStringLiteral("sr-0"), QStringLiteral("sr0.cue")}) {
        SCOPED_TRACE(name.toStdString());
        for (const bool raw : {true, false}) {
            try {
                if (raw)
                    (void)MusicBrainzDiscLookup::readRawTOC(name);
                else
                    (void)MusicBrainzDiscLookup::readTOC(name);
                ADD_FAILURE() << "read a TOC through " << (raw ? "readRawTOC" : "readTOC");
            } catch (const LookupError &error) {
                EXPECT_EQ(error.kind(), LookupError::Kind::tocReadFailed);
            }
        }
    }
    // The image entry opens disc images only, never a device.
    for (const QString &path : {QStringLiteral("/dev/sr0"), QStringLiteral("sr0"), image.binPath}) {
        // readRawTOCFromImage refuses device names and the bin data file. It accepts only a cue
        // sheet.
        SCOPED_TRACE(path.toStdString());
        try {
            (void)MusicBrainzDiscLookup::readRawTOCFromImage(path);
            ADD_FAILURE() << "opened a non-image";
        } catch (const LookupError &error) {
            EXPECT_EQ(error.kind(), LookupError::Kind::tocReadFailed);
        }
    }
}

} // namespace
