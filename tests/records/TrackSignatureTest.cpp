/*
 * Checks how track signatures compare. normalise must make strings equal after trimming, case
 * folding and Unicode composition. matches must accept durations within a tolerance and treat zero
 * as unknown. A Track's signature must be built from the track artist.
 */
#include "records/Track.h"
#include "records/TrackSignature.h"

#include <gtest/gtest.h>

using namespace zelto;

TEST(TrackSignature, NormalisesTrimCaseAndComposition)
{
    struct Case { QString a; QString b; bool equal; };
    // Trimming covers a no-break space and a paragraph separator, and a letter with a combining
    // diaeresis equals its precomposed form. A doubled inner space is kept, so the last pair
    // differs.
    const Case cases[] = {
        {QStringLiteral(" Björk\n"), QStringLiteral("björk"), true},
        {QStringLiteral("BJÖRK"), QStringLiteral("björk"), true},
        {QStringLiteral("Bjo\u0308rk"), QStringLiteral("Björk"), true},
        {QStringLiteral("\u00a0Air\u2029"), QStringLiteral("air"), true},
        {QStringLiteral("The  Band"), QStringLiteral("The Band"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a.toStdString());
        EXPECT_EQ(TrackSignature::normalise(c.a) == TrackSignature::normalise(c.b), c.equal);
    }
}

TEST(TrackSignature, MatchesWithinToleranceAndTreatsZeroAsUnknown)
{
    struct Case { double d1; double d2; bool match; bool sameKeyDiff; };
    // A gap of exactly 2.0 matches and 2.5 does not, in either order. Zero against 300 matches and
    // is not a duration conflict.
    const Case cases[] = {
        {0, 300, true, false},
        {180, 182, true, false},
        {180, 182.5, false, true},
        {182.5, 180, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.d1);
        // The second side differs only by case and a trailing space, so the keys are equal and
        // only the durations decide.
        const TrackSignature a(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), c.d1);
        const TrackSignature b(QStringLiteral("a"), QStringLiteral("b "), QStringLiteral("c"), c.d2);
        EXPECT_EQ(a.matches(b, 2.0), c.match);
        EXPECT_EQ(a.sameKeyDifferentDuration(b, 2.0), c.sameKeyDiff);
    }
    const TrackSignature x(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("One"), 200);
    const TrackSignature y(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Two"), 200);
    EXPECT_FALSE(x.matches(y, 2.0));
    EXPECT_FALSE(x.key() == y.key());
}

TEST(TrackSignature, UsesTrackArtistNotAlbumArtist)
{
    Track t1;
    t1.artist = QStringLiteral("Singer One");
    t1.albumArtist = QStringLiteral("Various Artists");
    t1.album = QStringLiteral("Hits");
    t1.title = QStringLiteral("Song");
    Track t2 = t1;
    t2.artist = QStringLiteral("Singer Two");
    // Album and album artist are equal, so only the track artist can make the signatures differ.
    EXPECT_FALSE(t1.signature().matches(t2.signature(), 2.0));
}
