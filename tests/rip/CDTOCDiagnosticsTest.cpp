/*
 * Checks the text report that CDTOCDiagnostics builds from a raw multi-session table of contents:
 * a header line, one row per 11-byte descriptor, the parser's view of what will be ripped, and a
 * diagnosis. rawTOC builds the bytes a drive would return. These are a four-byte header, holding a
 * big-endian length and the session range, followed by descriptors that store an absolute position
 * as minute, second and frame at 75 frames a second. The expected reports are whole strings, so
 * any change to spacing, labels or row order breaks them. The disc ID is taken from
 * MusicBrainzDiscLookup, so the test does not fix its value.
 */
#include "rip/CDTOCDiagnostics.h"

#include "metadata/MusicBrainzDiscLookup.h"

#include <gtest/gtest.h>

using namespace zelto;

namespace {

// One descriptor as the helper writes it. point holds either a track number or a special value
// that the report labels, such as 0xA2 shown as LEAD-OUT.
struct Descriptor
{
    int session;
    int control;
    int point;
    qint64 frame;  // absolute, written as P minute, second, frame
};

// headerLength overrides the computed length, so a test can build tables whose header disagrees
// with the bytes that follow it.
QByteArray rawTOC(const std::vector<Descriptor> &descriptors, int firstSession, int lastSession,
                  std::optional<int> headerLength = std::nullopt)
{
    QByteArray raw;
    // The length counts the two session bytes plus every descriptor: five descriptors give 2 + 55
    // = 57, and the whole array is 4 + 55 = 59 bytes.
    const int length = headerLength.value_or(2 + 11 * int(descriptors.size()));
    raw.append(char(length >> 8));
    raw.append(char(length & 0xFF));
    raw.append(char(firstSession));
    raw.append(char(lastSession));
    for (const auto &d : descriptors) {
        // The byte at index 1 puts control in the low bits over a fixed 0x10. The last three bytes
        // split the frame count: 33000 is 440 seconds, written as 7, 20, 0.
        const char bytes[11] = {char(d.session), char(0x10 | d.control), 0, char(d.point), 0, 0, 0, 0,
                                char(d.frame / 75 / 60), char(d.frame / 75 % 60), char(d.frame % 75)};
        raw.append(bytes, 11);
    }
    return raw;
}

// The vectors are taken by value only to pass them on; the expected reports embed whatever ID the
// lookup computes.
QString discID(std::vector<std::int64_t> offsets, std::int64_t leadOut)
{
    return MusicBrainzDiscLookup::discID(offsets, leadOut);
}

// Column heading shared by every report that passes the length check.
const char *const kHeading = "  idx  sess  ctrl       point            MSF        LBA      notes\n"
                             "  ---  ----  ---------  ---------------  ---------  -------  -----------------\n";

} // namespace

TEST(CDTOCDiagnostics, SingleSessionAudioCD)
{
    // Five descriptors in session 1: two track starts and three special points, with the lead-out
    // at 33000.
    const QByteArray raw = rawTOC({{1, 0, 0xA0, 75 * 60}, {1, 0, 0xA1, 2 * 75 * 60}, {1, 0, 0xA2, 33000},
                                   {1, 0, 1, 150}, {1, 0, 2, 18000}},
                                  1, 1);
    // Rows keep their byte order. MSF is the stored frame count split back out, e.g. 150 shows as
    // 00:02:00, and the LBA column prints the same count. The parser output lists only numbered
    // tracks, at 150 and 18000.
    const QString expected = QStringLiteral("Raw TOC: 59 bytes, header length=57, sessions 1\u20131\n\n") + QString::fromUtf8(kHeading)
                             + QStringLiteral("    0     1  0x00 audio  0xA0 first-trk   01:00:00     4500  \n"
                                              "    1     1  0x00 audio  0xA1 last-trk    02:00:00     9000  \n"
                                              "    2     1  0x00 audio  0xA2 LEAD-OUT    07:20:00    33000  lead-out of session 1\n"
                                              "    3     1  0x00 audio  1   track        00:02:00      150  \n"
                                              "    4     1  0x00 audio  2   track        04:00:00    18000  \n"
                                              "\nParser output (what will be ripped):\n"
                                              "  trackCount   = 2\n"
                                              "  trackOffsets = [150, 18000]\n"
                                              "  leadOut      = 33000\n"
                                              "  discID       = ")
                             + discID({150, 18000}, 33000)
                             + QStringLiteral("\n\nDiagnosis:\n"
                                              "  \u2022 Single session, no data tracks \u2014 standard audio CD.\n");
    EXPECT_EQ(CDTOCDiagnostics::report(raw), expected);
}

TEST(CDTOCDiagnostics, MultiSessionDiscWithADataTrack)
{
    // Session 2 repeats the special points with control 4, shown as DATA, and adds track 12 at
    // 202000, past the first lead-out.
    const QByteArray raw = rawTOC({{1, 0, 0xA0, 4500}, {1, 0, 0xA1, 9000}, {1, 0, 0xA2, 200000}, {1, 0, 1, 150},
                                   {1, 0, 2, 90000}, {2, 4, 0xA0, 12 * 4500}, {2, 4, 0xA1, 12 * 4500},
                                   {2, 4, 0xA2, 211400}, {2, 4, 12, 202000}},
                                  1, 2);
    // Nine descriptors give a header length of 2 + 99 = 101. The parser keeps tracks 1 and 2 and
    // bounds them by the first lead-out, 200000. The diagnosis reports the gap to the second
    // lead-out, 211400 - 200000 = 11400 sectors, and names the excluded data track by its point.
    const QString expected =
        QStringLiteral("Raw TOC: 103 bytes, header length=101, sessions 1\u20132\n\n") + QString::fromUtf8(kHeading)
        + QStringLiteral("    0     1  0x00 audio  0xA0 first-trk   01:00:00     4500  \n"
                         "    1     1  0x00 audio  0xA1 last-trk    02:00:00     9000  \n"
                         "    2     1  0x00 audio  0xA2 LEAD-OUT    44:26:50   200000  lead-out of session 1\n"
                         "    3     1  0x00 audio  1   track        00:02:00      150  \n"
                         "    4     1  0x00 audio  2   track        20:00:00    90000  \n"
                         "    5     2  0x04 DATA   0xA0 first-trk   12:00:00    54000  \n"
                         "    6     2  0x04 DATA   0xA1 last-trk    12:00:00    54000  \n"
                         "    7     2  0x04 DATA   0xA2 LEAD-OUT    46:58:50   211400  lead-out of session 2\n"
                         "    8     2  0x04 DATA   12  track        44:53:25   202000  \u26A0\uFE0F DATA track read as audio?\n"
                         "\nParser output (what will be ripped):\n"
                         "  trackCount   = 2\n"
                         "  trackOffsets = [150, 90000]\n"
                         "  leadOut      = 200000\n"
                         "  discID       = ")
        + discID({150, 90000}, 200000)
        + QStringLiteral("\n\nDiagnosis:\n"
                         "  \u2022 Multi-session disc (2 lead-outs). Last audio track is bounded by\n"
                         "    session-1 lead-out (200000), not session-2's (211400) \u2014 the\n"
                         "    11400-sector inter-session gap is excluded. \u2705\n"
                         "  \u26A0 1 data track(s) detected (point [12]) and excluded from audio ripping. \u2705\n");
    EXPECT_EQ(CDTOCDiagnostics::report(raw), expected);
}

TEST(CDTOCDiagnostics, MixedModeDataTrackFirst)
{
    // Data track 1 comes before audio track 2. There are no first-track or last-track points, and
    // point 0x7B, with frame 0, is printed without a label.
    const QByteArray raw = rawTOC({{1, 4, 1, 150}, {1, 0, 2, 30000}, {1, 0, 0xA2, 40000}, {1, 0, 0x7B, 0}}, 1, 1);
    // Four descriptors give length 46 and 48 bytes. Only track 2 survives, so trackCount is 1 and
    // the offsets start at 30000. A single session that holds a data track gets only the
    // data-track line, not the standard-audio one.
    const QString expected = QStringLiteral("Raw TOC: 48 bytes, header length=46, sessions 1\u20131\n\n") + QString::fromUtf8(kHeading)
                             + QStringLiteral("    0     1  0x04 DATA   1   track        00:02:00      150  \u26A0\uFE0F DATA track read as audio?\n"
                                              "    1     1  0x00 audio  2   track        06:40:00    30000  \n"
                                              "    2     1  0x00 audio  0xA2 LEAD-OUT    08:53:25    40000  lead-out of session 1\n"
                                              "    3     1  0x00 audio  0x7B             00:00:00        0  \n"
                                              "\nParser output (what will be ripped):\n"
                                              "  trackCount   = 1\n"
                                              "  trackOffsets = [30000]\n"
                                              "  leadOut      = 40000\n"
                                              "  discID       = ")
                             + discID({30000}, 40000)
                             + QStringLiteral("\n\nDiagnosis:\n"
                                              "  \u26A0 1 data track(s) detected (point [1]) and excluded from audio ripping. \u2705\n");
    EXPECT_EQ(CDTOCDiagnostics::report(raw), expected);
}

TEST(CDTOCDiagnostics, ShortTruncatedAndRejectedTables)
{
    // Fewer than four bytes cannot hold the header, so the whole report is this one line.
    EXPECT_EQ(CDTOCDiagnostics::report(QByteArray(3, '\0')), QStringLiteral("TOC too short (3 bytes)"));

    // When the parser refuses the table, the diagnosis still runs on the rows it read; with no
    // data rows it reads as a standard audio CD.
    const QString tail = QStringLiteral("\nParser output (what will be ripped):\n"
                                        "  (parser rejected this TOC)\n"
                                        "\nDiagnosis:\n"
                                        "  \u2022 Single session, no data tracks \u2014 standard audio CD.\n");
    // A header length of 12 announces no whole descriptor: no rows.
    const QByteArray twelve = rawTOC({{1, 0, 1, 150}}, 1, 1, 12);
    // The buffer holds 4 + 11 = 15 bytes, but rows follow the header: 12 - 2 = 10 bytes cannot
    // hold an 11-byte descriptor.
    EXPECT_EQ(CDTOCDiagnostics::report(twelve),
              QStringLiteral("Raw TOC: 15 bytes, header length=12, sessions 1\u20131\n\n") + QString::fromUtf8(kHeading) + tail);

    // A header promising three descriptors over bytes holding one and a half:
    // the rows stop at the last whole one, and the parser refuses the table.
    QByteArray cut = rawTOC({{1, 0, 0xA2, 33000}, {1, 0, 1, 150}}, 1, 1, 35);
    cut.chop(5);
    const QString report = CDTOCDiagnostics::report(cut);
    EXPECT_TRUE(report.contains(QStringLiteral("    0     1  0x00 audio  0xA2 LEAD-OUT    07:20:00    33000  lead-out of session 1\n")));
    // No row 1 is printed, so the partial descriptor is skipped rather than read past the end.
    EXPECT_FALSE(report.contains(QStringLiteral("    1     1")));
    EXPECT_TRUE(report.endsWith(tail)) << report.toStdString();
}
