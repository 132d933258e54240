#include "music/AlbumGroupModel.h"

#include "music/AlbumFirstPass.h"
#include "music/MusicTestSupport.h"
#include "music/TrackTableModel.h"
#include "tags/ArtworkCache.h"

#include <gtest/gtest.h>

#include "support/HeldPool.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <random>

using namespace zelto;

namespace {

Track track(const QString &title, const QString &artist, const QString &albumArtist, const QString &album,
            std::optional<qint64> disc = {}, std::optional<qint64> number = {}, std::optional<qint64> year = {})
{
    Track t = zelto::test::musicTrack(title, artist, album, disc, number);
    t.albumArtist = albumArtist;
    t.year = year;
    return t;
}

struct Grid : zelto::test::MusicLibrary
{
    TrackTableModel tracks;
    AlbumGroupModel albums;
    QAbstractItemModelTester tester{&albums, QAbstractItemModelTester::FailureReportingMode::Fatal};

    explicit Grid(const QList<Track> &list)
    {
        library.addTracks(list);
        albums.setSource(&tracks);
        albums.setWindowState(&window);
        tracks.setWindowState(&window);
        QSignalSpy ready(&tracks, &TrackTableModel::readyChanged);
        tracks.setLibrary(&library);
        // A small library may be indexed before setLibrary() returns.
        if (!tracks.ready()) {
            EXPECT_TRUE(ready.wait(10000));
        }
    }

    // Each tile as "artist::album (count) first-track-title".
    [[nodiscard]] QStringList tiles() const
    {
        QStringList result;
        for (int row = 0; row < albums.rowCount(); ++row) {
            const auto group = albums.group(row);
            const QModelIndex at = albums.index(row);
            result.append(QStringLiteral("%1 (%2) %3")
                              .arg(albums.data(at, AlbumGroupModel::GroupIdRole).toString())
                              .arg(albums.data(at, AlbumGroupModel::TrackCountRole).toInt())
                              .arg(group->tracks.first().title));
        }
        return result;
    }
};

QStringList expectedTiles(const QList<Track> &tracks, AlbumSortOption option)
{
    QList<AlbumGroup> groups = groupAlbums(tracks);
    sortAlbumGroups(groups, option);
    QStringList result;
    for (const AlbumGroup &group : groups)
        result.append(QStringLiteral("%1 (%2) %3").arg(group.id()).arg(group.tracks.size()).arg(group.tracks.first().title));
    return result;
}

// The grid opened on a library whose index is held back: its rows come
// from the first pass until `held.release()`.
struct FirstPassGrid : zelto::test::MusicLibrary
{
    TrackTableModel tracks;
    AlbumGroupModel albums;
    QAbstractItemModelTester tester{&albums, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // The search index is built on the user-initiated pool.
    std::optional<zelto::test::HeldPool> held;
    // Whether the rows were there as soon as the grid had the library, with
    // no event handled in between: a pass begun ahead and taken is waited
    // for (another pass shows at once only when it ended first).
    bool shownAtOnce = false;

    // With `aheadRows`, a pass for that many rows in artist order is begun
    // as a start begins it, before the grid asks.
    FirstPassGrid(const QList<Track> &list, AlbumGroupModel::SortOption sort, int firstRows, int aheadRows = 0)
    {
        library.addTracks(list);
        if (aheadRows > 0)
            AlbumFirstPass::startAhead(library.tracks(), false, aheadRows);
        albums.setSource(&tracks);
        albums.setWindowState(&window);
        albums.setSortOption(sort);
        albums.setFirstPassRows(firstRows);
        held.emplace();
        tracks.setLibrary(&library);
        shownAtOnce = albums.count() > 0;
        EXPECT_TRUE(QTest::qWaitFor([this] { return albums.count() > 0; }, 10000));
        EXPECT_FALSE(tracks.ready());
    }
    void landIndex()
    {
        held->release();
        EXPECT_TRUE(QTest::qWaitFor([this] { return tracks.ready(); }, 10000));
    }
    // Everything a tile shows and the album it opens, a line each.
    [[nodiscard]] QStringList tiles() const
    {
        QStringList result;
        for (int row = 0; row < albums.rowCount(); ++row) {
            QStringList fields = zelto::test::tileFields(albums, row);
            fields.append(albums.trackIDs(row).join(','));
            result.append(fields.join('|'));
        }
        return result;
    }
};

// 30 albums whose tracks are interleaved in library order, added in no
// particular order of their names.
QList<Track> interleavedAlbums()
{
    QList<Track> tracks;
    for (int n = 3; n >= 1; --n) {
        for (int album = 0; album < 30; ++album) {
            const int name = (album * 7) % 30;
            tracks.append(track(QStringLiteral("t%1").arg(n), QStringLiteral("Artist %1").arg(name % 4), {},
                                QStringLiteral("Album %1").arg(name, 2, 10, QChar('0')), {}, n));
        }
    }
    return tracks;
}

} // namespace

TEST(AlbumGroupModel, FirstPassRowsAreTheFirstRowsOfTheFullGrid)
{
    const QList<Track> awkward{
        track("a", "", "", ""),                        // empty artist and album
        track("b", "", "", "Unknown Album"),
        track("c", "Band", "", "Live", 1, 2, 1999),    // the year of the first track, the cover of 1-1
        track("d", "Band", "", "Live", 1, 1, 2001),
        track("e", "Guest", "Band", "Live", {}, 3),    // joins Band::Live through its album artist
        track("f", "band", "", "Live"),                // case: another album, after every capital
        track("g", "Émile", "", "Zeta"),
        track("h", "E\u0301mile", "", "Zeta"),         // decomposed: a tie with the one above
        track("i", "Uber", "", "Alpha"),
        track("j", "Über", "", "alpha"),               // accents after every ASCII letter
        track("k", "Zed", "", "Alpha"),
        track("l", "A::B", "", "C"),                   // two splits of one key: one album
        track("m", "A", "", "B::C"),
        track("n", "Band", "", "Live", 2, 1),
    };
    // The same albums over more tracks than one run of the pass groups
    // alone: each album met again in later runs, and Band::Live's cover in
    // the last one (no disc, track 1), where a tie would keep the first.
    QList<Track> spread;
    for (int copy = 0; copy < 3; ++copy) {
        for (Track t : awkward) {
            t.id = QUuid::createUuid();
            t.url = QUrl::fromLocalFile(QStringLiteral("/music/") + t.id.toString(QUuid::WithoutBraces) + ".flac");
            t.title += QString::number(copy);
            spread.append(t);
        }
        for (int i = 0; i < 9000; ++i)
            spread.append(track(QStringLiteral("f%1").arg(i), QStringLiteral("Filler %1").arg(i % 50), {},
                                QStringLiteral("F%1").arg(i % 300), {}, i % 20));
    }
    spread.append(track("last", "Band", "", "Live", {}, 1));
    const struct Case
    {
        const char *name;
        QList<Track> tracks;
    } cases[] = {{"awkward names", awkward}, {"interleaved albums", interleavedAlbums()}, {"many runs", spread}};
    for (const Case &c : cases) {
        for (const auto sort : {AlbumGroupModel::SortOption::Artist, AlbumGroupModel::SortOption::Album}) {
            // 200 begun ahead: taken whole, cut to 3, or dropped for the album order.
            for (const auto &[firstRows, aheadRows] : {std::pair{3, 0}, std::pair{200, 0}, std::pair{3, 200},
                                                      std::pair{200, 200}}) {
                SCOPED_TRACE(QStringLiteral("%1, sort %2, %3 first rows, %4 ahead")
                                 .arg(c.name)
                                 .arg(int(sort))
                                 .arg(firstRows)
                                 .arg(aheadRows)
                                 .toStdString());
                FirstPassGrid grid(c.tracks, sort, firstRows, aheadRows);
                if (aheadRows > 0 && sort == AlbumGroupModel::SortOption::Artist) {
                    EXPECT_TRUE(grid.shownAtOnce);
                }
                const QStringList first = grid.tiles();
                grid.landIndex();
                const QStringList full = grid.tiles();
                EXPECT_EQ(first.size(), std::min(qsizetype(firstRows), full.size()));
                EXPECT_EQ(first.join('\n').toStdString(), full.mid(0, first.size()).join('\n').toStdString());
            }
        }
    }
}

TEST(AlbumGroupModel, APassBegunAheadIsTakenOnlyForTheSameTracksOrderAndNoMoreRows)
{
    zelto::test::MusicLibrary music;
    music.library.addTracks(interleavedAlbums());
    const RecordList<Track> read = music.library.tracks();
    const auto firstKeys = [](const std::vector<AlbumFirstPass::Album> &albums) {
        QStringList keys;
        for (const AlbumFirstPass::Album &album : albums)
            keys.append(album.key);
        return keys;
    };
    const QStringList expected = firstKeys(AlbumFirstPass::first(read, false, 5));

    AlbumFirstPass::startAhead(read, false, 20);
    auto taken = AlbumFirstPass::takeAhead(music.library.tracks(), false, 5);
    ASSERT_TRUE(taken);
    EXPECT_EQ(firstKeys(*taken), expected) << "the first five of the twenty";
    EXPECT_FALSE(AlbumFirstPass::takeAhead(read, false, 5)) << "taken once";

    const struct
    {
        const char *name;
        bool byAlbum;
        int rows;
        bool edited;
    } refused[] = {{"album order", true, 5, false}, {"more rows", false, 21, false}, {"a track removed since", false, 5, true}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        AlbumFirstPass::startAhead(read, false, 20);
        if (c.edited)
            music.library.removeTrack(read.last().id);
        EXPECT_FALSE(AlbumFirstPass::takeAhead(music.library.tracks(), c.byAlbum, c.rows));
        EXPECT_FALSE(AlbumFirstPass::takeAhead(read, false, 5)) << "dropped by the refusal";
    }
}

TEST(AlbumGroupModel, SelectionMadeOnFirstPassRowSurvivesTheFullGrid)
{
    FirstPassGrid grid(interleavedAlbums(), AlbumGroupModel::SortOption::Album, 6);
    ASSERT_EQ(grid.albums.count(), 6);
    grid.albums.activate(2);
    ASSERT_TRUE(grid.window.selectedAlbum());
    const AlbumGroup chosen = *grid.window.selectedAlbum();
    EXPECT_EQ(chosen.tracks.size(), 3);

    QSignalSpy removed(&grid.albums, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&grid.albums, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&grid.albums, &QAbstractItemModel::rowsInserted);
    QSignalSpy detailChanged(&grid.window, &WindowState::detailChanged);
    grid.landIndex();
    EXPECT_EQ(grid.albums.count(), 30);
    // The rest comes below what was shown: nothing above the chosen tile moves.
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    for (const QList<QVariant> &insert : inserted)
        EXPECT_GE(insert[1].toInt(), 6);
    EXPECT_EQ(grid.albums.groupIDAt(2), chosen.id());
    EXPECT_EQ(detailChanged.count(), 0);
    EXPECT_EQ(*grid.window.selectedAlbum(), chosen);
}

TEST(AlbumGroupModel, GroupsAsGroupAlbumsInBothOrders)
{
    const QList<Track> tracks{
        track("a1", "Guest", "Band", "Live", 1, 2),
        track("a2", "Band", "Band", "Live", 1, 1),
        track("a0", "Band", "", "Live", {}, 5),       // no disc: sorts ahead of disc 1
        track("b1", "band", "", "Live"),              // case: another group
        track("c1", "Band ", "", "Live"),             // trailing space: another group
        track("e1", "Band", "", ""),                  // empty album
        track("f1", "A::B", "", "C"),                 // joins to "A::B::C"
        track("f2", "A", "", "B::C"),                 // ... the same key
        track("g1", "Émile", "", "Zeta"),
        track("g2", "E\u0301mile", "", "Alpha"),      // decomposed: same text after normalising
        track("h1", "Zed", "", "alpha"),
    };
    Grid grid(tracks);
    EXPECT_EQ(grid.tiles(), expectedTiles(tracks, AlbumSortOption::artist));
    grid.albums.setSortOption(AlbumGroupModel::SortOption::Album);
    EXPECT_EQ(grid.tiles(), expectedTiles(tracks, AlbumSortOption::album));
    grid.albums.setSortOption(AlbumGroupModel::SortOption::Artist);
    EXPECT_EQ(grid.tiles(), expectedTiles(tracks, AlbumSortOption::artist));

    // The group's year is its first track's; the search narrows a tile to the tracks that match.
    grid.tracks.setSearchText("a1");
    EXPECT_EQ(grid.tiles(), QStringList({"Band::Live (1) a1"}));
}

TEST(AlbumGroupModel, AlbumsArrivingOneChangeAtATimeRankAsAFreshGrid)
{
    // Names that sort differently by code units, composed or decomposed,
    // blank, and equal once composed.
    const QStringList artists{"Band", "Émile", "E\u0301mile", "", " ", "Zed", "\U0001F3B5 Emoji", "\uFF21 Wide", "band"};
    const QStringList albums{"Live", "", "alpha", "Ålpha", "A\u030Alpha", "Zeta", "\uFFFD", "\U0001D11E"};
    QList<Track> first;
    for (int i = 0; i < 6; ++i)
        first.append(track(QStringLiteral("s%1").arg(i), artists[i % artists.size()], {}, albums[i % albums.size()]));
    Grid grid(first);
    std::mt19937 random(5);
    for (int step = 0; step < 40; ++step) {
        const QString artist = artists[random() % artists.size()];
        const QString album = albums[random() % albums.size()];
        if (step % 3 == 2) {
            // An edit that moves a track to another album.
            const QList<Track> now = grid.library.tracks();
            grid.library.modifyTrack(now[qsizetype(random() % now.size())].id,
                                     [&](Track &t) { t.artist = artist; t.album = album; });
        } else {
            grid.library.addTrack(track(QStringLiteral("n%1").arg(step), artist, {}, album));
        }
        QCoreApplication::processEvents();
        const QList<Track> now = grid.library.tracks();
        ASSERT_EQ(grid.tiles(), expectedTiles(now, AlbumSortOption::artist)) << "step " << step;
        grid.albums.setSortOption(AlbumGroupModel::SortOption::Album);
        ASSERT_EQ(grid.tiles(), expectedTiles(now, AlbumSortOption::album)) << "step " << step;
        grid.albums.setSortOption(AlbumGroupModel::SortOption::Artist);
    }
}

TEST(AlbumGroupModel, LibraryChangesMoveTilesWithoutResetAndClickSelectsAlbum)
{
    QList<Track> tracks;
    for (int album = 0; album < 50; ++album) {
        for (int n = 1; n <= 3; ++n)
            tracks.append(track(QStringLiteral("t%1").arg(n), QStringLiteral("Artist %1").arg(album % 7), {},
                                QStringLiteral("Album %1").arg(album), {}, n, album == 3 ? std::optional<qint64>(1999) : std::nullopt));
    }
    Grid grid(tracks);
    ASSERT_EQ(grid.albums.rowCount(), 50);

    QSignalSpy resets(&grid.albums, &QAbstractItemModel::modelReset);
    {
        Library::Batch batch(grid.library);
        grid.library.removeTracks({tracks[0].id, tracks[1].id, tracks[2].id});  // album 0 goes
        grid.library.modifyTrack(tracks[4].id, [](Track &t) { t.album = "Album 1b"; });  // a new tile
        grid.library.addTrack(track("new", "Zz", {}, "Last"));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 0);
    QList<Track> now = grid.library.tracks();
    EXPECT_EQ(grid.tiles(), expectedTiles(now, AlbumSortOption::artist));

    // A click clears the selected track, then selects the whole album.
    grid.window.setSelectedTrack(tracks[5]);
    int row = 0;
    while (row < grid.albums.rowCount() && grid.albums.groupIDAt(row) != "Artist 3::Album 3")
        ++row;
    ASSERT_LT(row, grid.albums.rowCount());
    EXPECT_EQ(grid.albums.data(grid.albums.index(row), AlbumGroupModel::YearRole).toString(), "1999");
    grid.albums.activate(row);
    EXPECT_FALSE(grid.window.selectedTrack());
    ASSERT_TRUE(grid.window.selectedAlbum());
    EXPECT_EQ(grid.window.selectedAlbum()->id(), "Artist 3::Album 3");
    EXPECT_EQ(grid.window.selectedAlbum()->tracks.size(), 3);
    grid.albums.clearSelectedAlbum();
    EXPECT_FALSE(grid.window.selectedAlbum());
}

TEST(AlbumGroupModel, ArtworkChangeRefreshesOnlyThatTile)
{
    const Track first = track("one", "A", {}, "X", {}, 1);
    const Track second = track("two", "A", {}, "X", {}, 2);
    const Track other = track("solo", "B", {}, "Y", {}, 1);
    Grid grid({second, first, other});
    const QString before = grid.albums.data(grid.albums.index(0), AlbumGroupModel::ArtworkSourceRole).toString();
    // The tile's picture is its first track's by number, not by library order.
    EXPECT_TRUE(before.startsWith("image://artwork/" + first.id.toString(QUuid::WithoutBraces).toUpper()));

    QSignalSpy changed(&grid.albums, &QAbstractItemModel::dataChanged);
    grid.library.artworkCache().setArtwork(QByteArray("new picture"), first.id);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_NE(grid.albums.data(grid.albums.index(0), AlbumGroupModel::ArtworkSourceRole).toString(), before);

    // Another track of the album, not its face: no tile changes.
    grid.library.artworkCache().setArtwork(QByteArray("x"), second.id);
    EXPECT_EQ(changed.count(), 1);
}

// Typing and clearing a search, as a person does in the search field: the
// model's signals describe each change exactly (the tester), and a view kept
// only by those signals shows what the model holds, tile for tile.
TEST(AlbumGroupModel, SearchChangesKeepTheViewInStepWithTheModel)
{
    QList<Track> tracks = interleavedAlbums();
    tracks.append(track("Blue", "Joni", {}, "Blue", {}, 1));
    tracks.append(track("River", "Joni", {}, "Blue", {}, 2));
    tracks.append(track("Blue in Green", "Miles", {}, "Kind of Blue", {}, 3));
    Grid grid(tracks);
    zelto::test::ViewMirror view(grid.albums, AlbumGroupModel::GroupIdRole);
    zelto::test::ViewMirror counts(grid.albums, AlbumGroupModel::TrackCountRole);

    const QStringList searches{"b", "bl", "blu", "blue", "blue ", "blu", "", "album 1", "", "t3", "river", "", "zzz", ""};
    for (const QString &search : searches) {
        SCOPED_TRACE(search.toStdString());
        grid.tracks.setSearchText(search);
        QCoreApplication::processEvents();
        QList<Track> matching;
        for (const Track &t : tracks) {
            if (search.isEmpty() || t.title.contains(search, Qt::CaseInsensitive)
                || t.artist.contains(search, Qt::CaseInsensitive) || t.album.contains(search, Qt::CaseInsensitive))
                matching.append(t);
        }
        EXPECT_EQ(grid.tiles(), expectedTiles(matching, AlbumSortOption::artist));
        EXPECT_EQ(view.shown(), view.now());
        EXPECT_EQ(counts.shown(), counts.now());
    }
}

// A search typed and cleared before the index lands, and again after.
TEST(AlbumGroupModel, SearchBeforeAndAfterTheIndexLandsKeepsTheViewInStep)
{
    FirstPassGrid grid(interleavedAlbums(), AlbumGroupModel::SortOption::Artist, 12);
    zelto::test::ViewMirror view(grid.albums, AlbumGroupModel::GroupIdRole);
    const auto settle = [&] {
        QTest::qWait(50);
        EXPECT_EQ(view.shown(), view.now());
    };
    grid.tracks.setSearchText("album 1");
    settle();
    grid.tracks.setSearchText("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid.albums.count() == 12; }, 10000));
    settle();
    grid.tracks.setSearchText("album 2");
    grid.landIndex();
    settle();
    for (const QString &search : {QString(), QStringLiteral("artist 1"), QString(), QStringLiteral("t2"), QString()}) {
        SCOPED_TRACE(search.toStdString());
        grid.tracks.setSearchText(search);
        settle();
        EXPECT_EQ(grid.albums.count(), search.isEmpty() || search == "t2" ? 30 : 8);
    }
}

// A change of a few tracks regroups only the albums they left or joined:
// after each of a run of random edits, removals and additions (split keys
// that two albums share, years, disc and track numbers, a search on or off)
// every tile reads as in a grid made afresh on the same library.
TEST(AlbumGroupModel, AFewChangedTracksGiveTheTilesOfAFreshGrid)
{
    const QStringList artists{"Band", "Émile", "E\u0301mile", "", "A::B", "A", "Zed"};
    const QStringList albums{"Live", "", "C", "B::C", "Zeta", "alpha"};
    std::mt19937 random(11);
    const auto pick = [&random](const QStringList &from) { return from[qsizetype(random() % from.size())]; };
    const auto randomTrack = [&](int n) {
        return track(QStringLiteral("s%1").arg(n), pick(artists), random() % 4 ? QString() : pick(artists),
                     pick(albums), random() % 3 ? std::optional<qint64>(random() % 3) : std::nullopt,
                     std::optional<qint64>(random() % 5), random() % 2 ? std::optional<qint64>(1990 + random() % 3) : std::nullopt);
    };
    QList<Track> first;
    for (int i = 0; i < 60; ++i)
        first.append(randomTrack(i));
    Grid grid(first);
    // Views kept only by the grid's signals: a tile that changed in place
    // must be redrawn.
    zelto::test::ViewMirror counts(grid.albums, AlbumGroupModel::TrackCountRole);
    zelto::test::ViewMirror covers(grid.albums, AlbumGroupModel::FirstTrackIdRole);
    zelto::test::ViewMirror years(grid.albums, AlbumGroupModel::YearRole);
    const auto rows = [](const AlbumGroupModel &model) {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row) {
            QStringList fields;
            for (int role : {int(AlbumGroupModel::GroupIdRole), int(AlbumGroupModel::ArtistRole),
                             int(AlbumGroupModel::AlbumRole), int(AlbumGroupModel::YearRole),
                             int(AlbumGroupModel::FirstTrackIdRole), int(AlbumGroupModel::TrackCountRole)})
                fields.append(model.data(model.index(row), role).toString());
            fields.append(model.trackIDs(row).join(QLatin1Char(',')));
            result.append(fields.join(QLatin1Char('|')));
        }
        return result.join(QLatin1Char('\n')).toStdString();
    };
    for (int step = 0; step < 120; ++step) {
        const QList<Track> now = grid.library.tracks();
        const Track &some = now[qsizetype(random() % now.size())];
        {
            Library::Batch batch(grid.library);
            switch (step % 4) {
            case 0:
                grid.library.modifyTrack(some.id, [&](Track &t) {
                    t.artist = pick(artists);
                    t.album = pick(albums);
                });
                break;
            case 1:
                grid.library.modifyTrack(some.id, [&](Track &t) {
                    t.trackNumber = random() % 5;
                    t.discNumber = random() % 2 ? std::optional<qint64>(random() % 3) : std::nullopt;
                    t.year = 2000 + qint64(random() % 3);
                    t.albumArtist = random() % 2 ? pick(artists) : QString();
                });
                break;
            case 2:
                grid.library.removeTracks({some.id});
                break;
            default:
                grid.library.addTrack(randomTrack(1000 + step));
                grid.library.addTrack(randomTrack(2000 + step));
                break;
            }
        }
        if (step % 30 == 15)
            grid.tracks.setSearchText(QStringLiteral("s1"));
        if (step % 30 == 25)
            grid.tracks.setSearchText({});
        QCoreApplication::processEvents();

        for (const auto option : {AlbumGroupModel::SortOption::Artist, AlbumGroupModel::SortOption::Album}) {
            if (option != grid.albums.sortOption())
                continue;
            TrackTableModel freshTracks;
            AlbumGroupModel fresh;
            fresh.setSortOption(option);
            fresh.setSource(&freshTracks);
            QSignalSpy ready(&freshTracks, &TrackTableModel::readyChanged);
            freshTracks.setLibrary(&grid.library);
            freshTracks.setSearchText(grid.tracks.searchText());
            ASSERT_TRUE(freshTracks.ready() || ready.wait(10000));
            QCoreApplication::processEvents();
            ASSERT_EQ(rows(grid.albums), rows(fresh)) << "step " << step;
        }
        ASSERT_EQ(counts.shown(), counts.now()) << "step " << step;
        ASSERT_EQ(covers.shown(), covers.now()) << "step " << step;
        ASSERT_EQ(years.shown(), years.now()) << "step " << step;
        if (step % 40 == 39)
            grid.albums.setSortOption(grid.albums.sortOption() == AlbumGroupModel::SortOption::Artist
                                          ? AlbumGroupModel::SortOption::Album
                                          : AlbumGroupModel::SortOption::Artist);
    }
}
