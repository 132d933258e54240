/*
 * Checks how groupAlbums keys tracks into albums and orders the groups, and how sortAlbumGroups
 * reorders them by album. A group's id is the album artist, or the artist when that is empty,
 * joined to the album with "::", compared exactly as written. The helpers build tracks from UTF-8
 * literals and flatten groups to ids or track titles so a whole order is compared in one
 * expectation.
 */
#include "records/AlbumGroup.h"

#include <gtest/gtest.h>

using namespace zelto;

namespace {

// Each call makes a fresh id, so tracks differ even when every text is equal; disc and number stay
// absent unless given.
Track track(const char *title, const char *artist, const char *albumArtist, const char *album,
            std::optional<qint64> disc = std::nullopt, std::optional<qint64> number = std::nullopt)
{
    Track t;
    t.id = QUuid::createUuid();
    t.title = QString::fromUtf8(title);
    t.artist = QString::fromUtf8(artist);
    t.albumArtist = QString::fromUtf8(albumArtist);
    t.album = QString::fromUtf8(album);
    t.discNumber = disc;
    t.trackNumber = number;
    return t;
}

QStringList ids(const QList<AlbumGroup> &groups)
{
    QStringList result;
    for (const AlbumGroup &group : groups)
        result.append(group.id());
    return result;
}

QStringList titles(const AlbumGroup &group)
{
    QStringList result;
    for (const Track &t : group.tracks)
        result.append(t.title);
    return result;
}

} // namespace

TEST(AlbumGroup, GroupsByAlbumArtistElseArtistExactlyAsWritten)
{
    // a1 and a2 share the album artist "Band", so a1's own artist "Guest" plays no part in its
    // key.
    const QList<Track> tracks{
        track("a1", "Guest", "Band", "Live"),
        track("a2", "Band", "Band", "Live"),
        track("b1", "solo", "", "Live"),
        track("c1", "Band ", "", "Live"),   // trailing space: another artist
        track("c2", "band", "", "Live"),    // case: another artist
        track("e1", "Band", "", ""),        // empty album
        track("e2", "solo", "", "  "),      // blank album
        track("f1", "A::B", "", "C"),       // joins to "A::B::C"
        track("f2", "A", "", "B::C"),       // same key, same group
    };
    const QList<AlbumGroup> groups = groupAlbums(tracks);
    // Artists come in code-point order ("A::B", "Band", "Band ", "band", "solo"), and within one
    // artist an empty or blank album follows the named ones, so "Band::" lands after "Band::Live".
    EXPECT_EQ(ids(groups), (QStringList{QStringLiteral("A::B::C"), QStringLiteral("Band::Live"),
                                        QStringLiteral("Band::"), QStringLiteral("Band ::Live"),
                                        QStringLiteral("band::Live"), QStringLiteral("solo::Live"),
                                        QStringLiteral("solo::  ")}))
        << "an artist's albums without a name after the named ones";
    // f1 and f2 reach the key "A::B::C" from different artist and album texts; f1 comes first in
    // the input, so its fields name the group.
    EXPECT_EQ(groups[0].artist, QStringLiteral("A::B")) << "the first track names the joined group";
    EXPECT_EQ(groups[0].album, QStringLiteral("C"));
    EXPECT_EQ(titles(groups[0]), (QStringList{QStringLiteral("f1"), QStringLiteral("f2")}));
    EXPECT_EQ(titles(groups[1]), (QStringList{QStringLiteral("a1"), QStringLiteral("a2")}));

    QList<AlbumGroup> byAlbum = groups;
    // By album, "C" precedes "Live", the four Live groups keep artist order, and the two unnamed
    // albums go last, ordered by artist.
    sortAlbumGroups(byAlbum, AlbumSortOption::album);
    EXPECT_EQ(ids(byAlbum), (QStringList{QStringLiteral("A::B::C"), QStringLiteral("Band::Live"),
                                         QStringLiteral("Band ::Live"), QStringLiteral("band::Live"),
                                         QStringLiteral("solo::Live"), QStringLiteral("Band::"),
                                         QStringLiteral("solo::  ")}))
        << "albums without a name last, as artists; equal titles by artist";
    EXPECT_EQ(toString(AlbumSortOption::artist), QStringLiteral("Artist"));
    EXPECT_EQ(toString(AlbumSortOption::album), QStringLiteral("Album"));
}

TEST(AlbumGroup, FirstTrackGivesYearLaterTrackMayGivePictureTracksByDiscThenNumber)
{
    Track first = track("no numbers", "X", "", "Y");
    Track later = track("d1t2", "X", "", "Y", 1, 2);
    later.year = 1999;
    later.artworkData = QByteArray("picture");
    const QList<Track> tracks{first,
                              later,
                              track("d2t1", "X", "", "Y", 2, 1),
                              track("d1t1", "X", "", "Y", 1, 1),
                              track("d0t3", "X", "", "Y", std::nullopt, 3),
                              track("d1t1 again", "X", "", "Y", 1, 1)};
    const QList<AlbumGroup> groups = groupAlbums(tracks);
    ASSERT_EQ(groups.size(), 1);
    // The year comes from the first track alone, so the later track's 1999 is not used.
    EXPECT_EQ(groups[0].year, std::nullopt);
    EXPECT_EQ(groups[0].artworkData, QByteArray("picture"));
    // An absent disc sorts before disc 1 and an absent number before any number; the two d1t1
    // tracks keep their input order.
    EXPECT_EQ(titles(groups[0]), (QStringList{QStringLiteral("no numbers"), QStringLiteral("d0t3"),
                                              QStringLiteral("d1t1"), QStringLiteral("d1t1 again"),
                                              QStringLiteral("d1t2"), QStringLiteral("d2t1")}));
}

TEST(AlbumGroup, OrdersByCodePointsNotByLocale)
{
    const QList<Track> tracks{track("1", "beta", "", "z"), track("2", "Zed", "", "a"), track("3", "Émile", "", "m"),
                              track("4", "\xF0\x9F\x8E\xB5", "", "m"), track("5", "\xEF\xBC\xA1", "", "m")};
    // "Zed" precedes "beta" because uppercase code points are lower; the four-byte UTF-8 artist
    // sorts after the three-byte one, which comparing UTF-16 units, where it becomes a surrogate
    // pair, would reverse.
    EXPECT_EQ(ids(groupAlbums(tracks)),
              (QStringList{QStringLiteral("Zed::a"), QStringLiteral("beta::z"), QStringLiteral("Émile::m"),
                           QString::fromUtf8("\xEF\xBC\xA1::m"), QString::fromUtf8("\xF0\x9F\x8E\xB5::m")}));
}

TEST(AlbumGroup, AlbumsWithoutAnArtistComeLastInBothOrders)
{
    const QList<Track> tracks{track("1", "", "", "Demos"), track("2", "Zed", "", "Demos"),
                              track("3", " ", "", "Live"), track("4", "Abba", "", "Live")};
    QList<AlbumGroup> groups = groupAlbums(tracks);
    // An empty or blank artist sorts after every named one; between those two, "Demos" precedes
    // "Live".
    EXPECT_EQ(ids(groups), (QStringList{QStringLiteral("Abba::Live"), QStringLiteral("Zed::Demos"),
                                        QStringLiteral("::Demos"), QStringLiteral(" ::Live")}));
    sortAlbumGroups(groups, AlbumSortOption::album);
    // By album, each artistless group still follows the named group sharing its title.
    EXPECT_EQ(ids(groups), (QStringList{QStringLiteral("Zed::Demos"), QStringLiteral("::Demos"),
                                        QStringLiteral("Abba::Live"), QStringLiteral(" ::Live")}));
}
