/*
 * Checks the static functions of SmartRuleEngine that filter a track list by artist, genre and
 * decade rules and that list the choices those rules can take. Tracks come from the track helper
 * and rule sets from rules, and each test passes them to decade, matches, tracks or the available
 * lists and compares the result. Together the cases fix how decades round, how the three facets
 * combine, how strings are compared, that filtering keeps list order, and that the offered choices
 * are distinct, sorted by code point and select back the tracks they came from.
 */
#include "playlists/SmartRuleEngine.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zelto;

namespace {

// The id's last group is n zero-padded to twelve decimal digits, so n = 3 gives
// 00000000-0000-0000-0000-000000000003, and the title is "T" followed by n.
Track track(int n, const QString &artist, const QString &albumArtist, const QString &genre,
            std::optional<qint64> year)
{
    Track t;
    t.id = QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
    t.title = QStringLiteral("T%1").arg(n);
    t.artist = artist;
    t.albumArtist = albumArtist;
    t.genre = genre;
    t.year = year;
    return t;
}

// An empty list leaves that filter set empty, and the cases below show that an empty set places no
// limit on its facet.
SmartPlaylist rules(std::initializer_list<QString> artists, std::initializer_list<QString> genres,
                    std::initializer_list<qint64> decades)
{
    SmartPlaylist p;
    p.filterArtists.insert(artists.begin(), artists.end());
    p.filterGenres.insert(genres.begin(), genres.end());
    p.filterDecades.insert(decades.begin(), decades.end());
    return p;
}

} // namespace

TEST(SmartRuleEngine, DecadeTruncatesTowardZero)
{
    // Each pair is a year and its expected decade; negative years go toward zero as C++ integer
    // division does, so -15 gives -10 and -5 gives 0, which makes decade 0 hold the years -9 to 9.
    const std::pair<qint64, qint64> cases[] = {
        {1999, 1990}, {2000, 2000}, {7, 0}, {0, 0}, {-5, 0}, {-15, -10}, {-10, -10}, {10, 10},
    };
    for (const auto &[year, decade] : cases) {
        SCOPED_TRACE(year);
        EXPECT_EQ(SmartRuleEngine::decade(year), decade);
    }
}

TEST(SmartRuleEngine, MatchesEachFacetAndJoinsThemWithAnd)
{
    const QString Q = QStringLiteral("Quill");
    const QString rock = QStringLiteral("Rock");
    struct Case
    {
        const char *what;
        SmartPlaylist rules;
        Track track;
        bool match;
    };
    // The cases show that the artist rule is met by either artist or albumArtist, that comparison
    // keeps case and spaces but treats composed and decomposed accents as equal, that a track with
    // no year never meets a decade rule, and that every set facet must match, so Rock 1985 fails a
    // Rock-and-1970 rule on its year alone.
    const Case cases[] = {
        {"no rules, no year", rules({}, {}, {}), track(1, {}, {}, {}, std::nullopt), true},
        {"1999 in 1990s", rules({}, {}, {1990}), track(1, {}, {}, {}, 1999), true},
        {"2000 not in 1990s", rules({}, {}, {1990}), track(1, {}, {}, {}, 2000), false},
        {"no year never in a decade", rules({}, {}, {1990}), track(1, {}, {}, {}, std::nullopt), false},
        {"year 0 in decade 0", rules({}, {}, {0}), track(1, {}, {}, {}, 0), true},
        {"year -5 in decade 0", rules({}, {}, {0}), track(1, {}, {}, {}, -5), true},
        {"year -15 in decade -10", rules({}, {}, {-10}), track(1, {}, {}, {}, -15), true},
        {"album artist matches", rules({Q}, {}, {}), track(1, QStringLiteral("Harbour Choir"), Q, {}, {}), true},
        {"artist matches", rules({Q}, {}, {}), track(1, Q, {}, {}, {}), true},
        {"no case folding", rules({Q}, {}, {}), track(1, QStringLiteral("quill"), {}, {}, {}), false},
        {"no trimming", rules({Q}, {}, {}), track(1, QStringLiteral("Quill "), {}, {}, {}), false},
        {"empty artist against set", rules({Q}, {}, {}), track(1, {}, {}, {}, {}), false},
        {"composed equals decomposed", rules({QStringLiteral("Caf\u00e9")}, {}, {}),
         track(1, QStringLiteral("Cafe\u0301"), {}, {}, {}), true},
        {"decomposed rule, composed tag", rules({}, {QStringLiteral("Pe\u0301rez")}, {}),
         track(1, {}, {}, QStringLiteral("P\u00e9rez"), {}), true},
        {"Rock 1975", rules({}, {rock}, {1970}), track(1, {}, {}, rock, 1975), true},
        {"Rock 1985", rules({}, {rock}, {1970}), track(1, {}, {}, rock, 1985), false},
        {"Jazz 1975", rules({}, {rock}, {1970}), track(1, {}, {}, QStringLiteral("Jazz"), 1975), false},
        {"rock 1975", rules({}, {rock}, {1970}), track(1, {}, {}, QStringLiteral("rock"), 1975), false},
        {"all three facets", rules({Q, QStringLiteral("Other")}, {rock, QStringLiteral("Jazz")}, {1970, 1990}),
         track(1, QStringLiteral("Other"), {}, QStringLiteral("Jazz"), 1993), true},
        {"all three, artist fails", rules({Q}, {rock}, {1970}), track(1, QStringLiteral("Other"), {}, rock, 1971),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SmartRuleEngine::matches(c.rules, c.track), c.match);
        // Filtering a one-track list must keep that track exactly when matches says yes, so both
        // entry points apply the same test.
        EXPECT_EQ(SmartRuleEngine::tracks(c.rules, {c.track}).size(), c.match ? 1 : 0);
    }
}

TEST(SmartRuleEngine, KeepsListOrderAndEmptyRulesMatchEverything)
{
    const QList<Track> list = {
        track(3, QStringLiteral("B"), {}, QStringLiteral("Rock"), 1991),
        track(1, QStringLiteral("A"), {}, QStringLiteral("Jazz"), std::nullopt),
        track(2, QStringLiteral("C"), {}, QStringLiteral("Rock"), 1999),
        track(4, QStringLiteral("A"), {}, QStringLiteral("Rock"), 1980),
    };
    // Empty rules give back the whole list in its own order, compared as whole tracks rather than
    // ids.
    EXPECT_EQ(SmartRuleEngine::tracks(rules({}, {}, {}), list), list);

    // Rock in the 1990s keeps ids 3 and 2, at positions 0 and 2, in list order rather than id
    // order; the 1980 Rock track and the Jazz track fail.
    const QList<Track> rock90s = SmartRuleEngine::tracks(rules({}, {QStringLiteral("Rock")}, {1990}), list);
    ASSERT_EQ(rock90s.size(), 2);
    EXPECT_EQ(rock90s[0].id, list[0].id);
    EXPECT_EQ(rock90s[1].id, list[2].id);

    // An empty list stays empty even under rules that match everything.
    EXPECT_TRUE(SmartRuleEngine::tracks(rules({}, {}, {}), {}).isEmpty());
}

TEST(SmartRuleEngine, ChoiceListsAreDistinctAndInCodePointOrder)
{
    // U+FF21 (fullwidth A) sorts before U+1F3B5 by code point; UTF-16 order
    // would put the surrogate pair of U+1F3B5 first.
    const QString fullwidth = QStringLiteral("\uFF21");
    // fromUcs4 builds a character beyond U+FFFF, which QString holds as a surrogate pair.
    const QString note = QString::fromUcs4(U"\U0001F3B5");
    const QList<Track> list = {
        track(1, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Rock"), 1987),
        track(2, QStringLiteral("B"), {}, QStringLiteral("rock"), 1989),
        track(3, {}, {}, QStringLiteral("Jazz"), 2003),
        track(4, note, fullwidth, {}, std::nullopt),
        track(5, QStringLiteral("\u00c9mile"), QStringLiteral("E\u0301mile"), note, -5),
        track(6, QStringLiteral(" "), {}, fullwidth, 1),
        track(7, QStringLiteral("a"), {}, QStringLiteral("Rock"), 2009),
    };
    // Artists and album artists are pooled: "B" comes from track 1's album artist and track 2's
    // artist but appears once, both spellings of Émile become one entry, track 3's empty artist is
    // dropped, and " " stays because nothing is trimmed. Code point order puts U+0020 before "A",
    // "B" before "a", and U+00C9 before the fullwidth letter.
    EXPECT_EQ(SmartRuleEngine::availableArtists(list),
              QStringList({QStringLiteral(" "), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("a"),
                           QStringLiteral("\u00c9mile"), fullwidth, note}));
    // "Rock" and "rock" both stay since nothing is case-folded, and track 4's empty genre is
    // dropped.
    EXPECT_EQ(SmartRuleEngine::availableGenres(list),
              QStringList({QStringLiteral("Jazz"), QStringLiteral("Rock"), QStringLiteral("rock"), fullwidth, note}));
    // 1987 and 1989 share 1980, 2003 and 2009 share 2000, -5 and 1 both fall in decade 0, and the
    // track with no year adds nothing.
    EXPECT_EQ(SmartRuleEngine::availableDecades(list), QList<qint64>({0, 1980, 2000}));

    // Empty strings and a missing year offer no choice at all.
    const QList<Track> blank = {track(1, {}, {}, {}, std::nullopt)};
    EXPECT_TRUE(SmartRuleEngine::availableArtists(blank).isEmpty());
    EXPECT_TRUE(SmartRuleEngine::availableGenres(blank).isEmpty());
    EXPECT_TRUE(SmartRuleEngine::availableDecades(blank).isEmpty());
    EXPECT_TRUE(SmartRuleEngine::availableArtists({}).isEmpty());
}

TEST(SmartRuleEngine, OfferedChoicesMatchTheTracksTheyCameFrom)
{
    const QList<Track> list = {
        track(1, QStringLiteral("Cafe\u0301"), {}, QStringLiteral("Pe\u0301rez"), -15),
        track(2, QStringLiteral("Z"), QStringLiteral("Y"), QString::fromUcs4(U"\U0001F3B5"), 2024),
    };
    // Each track's own choices, made into rules, must select that track alone: the decomposed
    // strings and year -15 in decade -10 still match, and because the facets are joined with AND,
    // track 2's artists and decade 2020 keep track 1 out.
    for (const Track &t : list) {
        SmartPlaylist p;
        for (const QString &a : SmartRuleEngine::availableArtists({t}))
            p.filterArtists.insert(a);
        for (const QString &g : SmartRuleEngine::availableGenres({t}))
            p.filterGenres.insert(g);
        for (qint64 d : SmartRuleEngine::availableDecades({t}))
            p.filterDecades.insert(d);
        EXPECT_EQ(SmartRuleEngine::tracks(p, list), QList<Track>({t}));
    }
}
