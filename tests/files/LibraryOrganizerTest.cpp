/*
 * Tests the path helpers of LibraryOrganizer. sanitize turns one tag value into a single path
 * component with no separators, control or bidirectional characters, and no leading or trailing
 * dots or spaces. destinationURL builds artist/album/file below a library root from a Track.
 * truncateUtf8 limits a string by its UTF-8 byte count. liesBelow tells whether a path sits
 * strictly inside a directory. The tests are table-driven or direct, and a failing expectation
 * prints the input or the expected path that broke.
 */
#include "files/LibraryOrganizer.h"

#include <gtest/gtest.h>

using namespace zelto;
namespace LO = zelto::LibraryOrganizer;

TEST(LibraryOrganizer, Sanitize)
{
    struct Case
    {
        const char *in;
        const char *out;
    };
    // Reading the cases: each separator, reserved punctuation mark or control character becomes
    // one '-'. Dots and spaces are then trimmed from both ends, so ' .. . ' and '..' end up empty.
    // Inner dots, accents and CJK text survive. A tab is replaced before the trimming, so
    // '\tedge\t' keeps both dashes. Bidirectional controls are removed instead of replaced.
    const Case cases[] = {
        {"Plain Name", "Plain Name"},
        {"Two/Words: end?", "Two-Words- end-"},
        {"a\\b*c\"d<e>f|g", "a-b-c-d-e-f-g"},
        {" .. . ", ""},
        {".hidden", "hidden"},
        {"Mr. Smith.", "Mr. Smith"},
        {"Café Olé", "Café Olé"},
        {"..", ""},
        {"a\tb", "a-b"},                   // control characters are replaced, a tab included
        {"\tedge\t", "-edge-"},
        {"nul\x01here\x7F", "nul-here-"},
        {"/\xCC\x81x", "-\xCC\x81x"},        // a combining mark cannot keep the slash alive
        {"日本語/テスト", "日本語-テスト"},
        {"evil\xE2\x80\xAE" "3pm.exe", "evil3pm.exe"},     // bidirectional controls go: no name shows reversed
        {"\xE2\x80\xAA" "a\xE2\x81\xA6" "b\xE2\x81\xA9", "ab"},
        {"\xE2\x80\xAE", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LO::sanitize(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // A NUL is built through QChar(0) because a C string literal would end at it; it is replaced
    // like any other control character.
    EXPECT_EQ(LO::sanitize(QString(QChar(0)) + QStringLiteral("x")), QStringLiteral("-x"));
}

TEST(LibraryOrganizer, DestinationFollowsTheLayout)
{
    const QUrl root = QUrl::fromLocalFile(QStringLiteral("/music/lib"));
    struct Case
    {
        const char *artist;
        const char *album;
        const char *title;
        std::optional<qint64> track;
        std::optional<qint64> disc;
        const char *current;
        const char *expected;
    };
    // Fields are artist, album, title, track, disc, current file and expected path. Disc 1 or no
    // disc gives no 'disc-' prefix, and track numbers are padded to two digits but never cut
    // (105). Without a track number there is no number prefix. An empty or fully trimmed title
    // falls back to the current file's base name, then to 'Untitled'. The extension keeps its
    // case.
    const Case cases[] = {
        {"Artist", "Album", "Song", 3, 2, "/tmp/x.flac", "Artist/Album/2-03 Song.flac"},
        {"Artist", "Album", "Song", 3, 1, "/tmp/x.flac", "Artist/Album/03 Song.flac"},
        {"Artist", "Album", "Song", 105, std::nullopt, "/tmp/x.flac", "Artist/Album/105 Song.flac"},
        {"Artist", "Album", "Song", std::nullopt, 4, "/tmp/x.flac", "Artist/Album/Song.flac"},
        {"Artist", "Album", "", 1, std::nullopt, "/tmp/track01.FLAC", "Artist/Album/01 track01.FLAC"},
        {"", "", "Song", 1, std::nullopt, "/tmp/a.mp3", "Unknown Artist/Unknown Album/01 Song.mp3"},
        {" . ", "..", "Song", 1, std::nullopt, "/tmp/a.mp3", "Unknown Artist/Unknown Album/01 Song.mp3"},
        {"AC/DC", "../../etc", "a/../../b", 1, std::nullopt, "/tmp/a.ogg", "AC-DC/-..-etc/01 a-..-..-b.ogg"},
        {"A", "B", "...", 2, std::nullopt, "/tmp/own name.wav", "A/B/02 own name.wav"},
        {"A", "B", "?", 2, std::nullopt, "/tmp/....wav", "A/B/02 -.wav"},
        {"A", "B", "..", 2, std::nullopt, "/tmp/....wav", "A/B/02 Untitled.wav"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        Track track;
        track.artist = QString::fromUtf8(c.artist);
        track.album = QString::fromUtf8(c.album);
        track.title = QString::fromUtf8(c.title);
        track.trackNumber = c.track;
        track.discNumber = c.disc;
        track.url = QUrl::fromLocalFile(QString::fromUtf8(c.current));
        EXPECT_EQ(LO::destinationURL(track, root),
                  QUrl::fromLocalFile(QStringLiteral("/music/lib/") + QString::fromUtf8(c.expected)));
    }
}

TEST(LibraryOrganizer, LongNamesFitA255ByteComponent)
{
    Track track;
    track.artist = QString(300, QChar(0x00E9));  // two bytes each in UTF-8
    track.album = QString(100, QChar(0x6F22)) + QStringLiteral("....");  // three bytes each
    track.title = QString(400, QLatin1Char('t'));
    track.trackNumber = 7;
    track.discNumber = 2;
    track.url = QUrl::fromLocalFile(QStringLiteral("/tmp/track07.flac"));
    const QString path = LO::destinationURL(track, QUrl::fromLocalFile(QStringLiteral("/lib"))).toLocalFile();
    const QStringList parts = path.split(QLatin1Char('/'));
    // The root '/lib' splits into '', 'lib', artist, album and file name, which makes five parts.
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(parts[2], QString(127, QChar(0x00E9)));  // 254 bytes: the next would pass 255
    // 85 three-byte characters are exactly 255 bytes, so the four trailing dots lie past the cut.
    EXPECT_EQ(parts[3], QString(85, QChar(0x6F22)));
    // The cut falls inside the title, so '2-07 ', the shortened title and '.flac' together fill
    // exactly 255 bytes while the prefix and extension stay whole.
    EXPECT_EQ(parts[4].toUtf8().size(), 255);
    EXPECT_TRUE(parts[4].startsWith(QStringLiteral("2-07 ttt")));
    EXPECT_TRUE(parts[4].endsWith(QStringLiteral("t.flac")));

    // A character outside the BMP is never cut in half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5");
    // The emoji takes four UTF-8 bytes, so 'ab' plus it is 6 bytes: a limit of 5 drops the emoji
    // whole and a limit of 6 keeps it.
    EXPECT_EQ(LO::truncateUtf8(QStringLiteral("ab") + emoji, 5), QStringLiteral("ab"));
    EXPECT_EQ(LO::truncateUtf8(QStringLiteral("ab") + emoji, 6), QStringLiteral("ab") + emoji);
}

TEST(LibraryOrganizer, LiesBelow)
{
    // Paths are compared after normalizing. '..' that climbs out of the root fails. A sibling that
    // merely shares the '/lib' prefix fails. The root itself, also spelled '/lib/.', does not
    // count as lying below it.
    EXPECT_TRUE(LO::liesBelow(QStringLiteral("/lib/a/b.flac"), QStringLiteral("/lib")));
    EXPECT_TRUE(LO::liesBelow(QStringLiteral("/lib/a"), QStringLiteral("/lib/")));
    EXPECT_FALSE(LO::liesBelow(QStringLiteral("/lib/../etc/x"), QStringLiteral("/lib")));
    EXPECT_FALSE(LO::liesBelow(QStringLiteral("/library/x"), QStringLiteral("/lib")));
    EXPECT_FALSE(LO::liesBelow(QStringLiteral("/lib"), QStringLiteral("/lib")));
    EXPECT_FALSE(LO::liesBelow(QStringLiteral("/lib/."), QStringLiteral("/lib")));
}
