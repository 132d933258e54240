#include "music/TrackTableModel.h"

#include "music/MusicTestSupport.h"
#include "support/HeldPool.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCollator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <limits>
#include <random>

using namespace zelto;

namespace {

Track track(const QString &title, const QString &artist = {}, const QString &album = {},
            std::optional<qint64> disc = {}, std::optional<qint64> number = {})
{
    return zelto::test::musicTrack(title, artist, album, disc, number);
}

struct Screen : zelto::test::MusicLibrary
{
    TrackTableModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    explicit Screen(const QList<Track> &tracks)
    {
        library.addTracks(tracks);
        model.setWindowState(&window);
        model.setLibrary(&library);
        settle();
    }

    // Until the index is built and no sort is running.
    void settle()
    {
        QSignalSpy ready(&model, &TrackTableModel::readyChanged);
        if (!model.ready()) {
            EXPECT_TRUE(ready.wait(10000));
        }
        QCoreApplication::processEvents();
    }

    // Until a library change has reached the rows (many tracks are indexed
    // on the pool and their rows signalled in slices).
    void takeChanges()
    {
        QCoreApplication::processEvents();
        QElapsedTimer waited;
        waited.start();
        while (model.changing() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(model.changing());
    }

    void sortBy(TrackSortColumn column, bool ascending)
    {
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setSortOrder({column, ascending});
        EXPECT_TRUE(reset.count() > 0 || reset.wait(10000));
    }

    [[nodiscard]] QStringList column(int role) const
    {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.data(model.index(row), role).toString());
        return values;
    }
    [[nodiscard]] QList<QUuid> ids() const
    {
        QList<QUuid> values;
        for (int row = 0; row < model.rowCount(); ++row)
            values.append(model.idAt(row));
        return values;
    }
};

} // namespace

TEST(TrackTableModel, SortsEachColumnWithTiesInLibraryOrder)
{
    const Track same1 = track("Same", "b", "x");
    const Track same2 = track("same", "a", "x");
    Screen screen({track("Track 10", "Zed"), same1, track("Track 2", "alpha"), same2, track("track 1", "Beta")});

    // Initial order: Title ascending; numbers by value; case ignored; ties as added.
    EXPECT_EQ(screen.column(TrackTableModel::TitleRole),
              QStringList({"Same", "same", "track 1", "Track 2", "Track 10"}));

    screen.sortBy(TrackSortColumn::title, false);
    EXPECT_EQ(screen.column(TrackTableModel::TitleRole),
              QStringList({"Track 10", "Track 2", "track 1", "Same", "same"}));

    screen.sortBy(TrackSortColumn::album, true);
    // "x", then the empty albums last; each tie in library order.
    EXPECT_EQ(screen.column(TrackTableModel::TitleRole),
              QStringList({"Same", "same", "Track 10", "Track 2", "track 1"}));

    screen.sortBy(TrackSortColumn::artist, true);
    EXPECT_EQ(screen.column(TrackTableModel::ArtistRole), QStringList({"a", "alpha", "b", "Beta", "Zed"}));
}

TEST(TrackTableModel, TracksWithoutAnArtistSortLastEitherWay)
{
    Screen screen({track("1", ""), track("2", "Zed"), track("3", " "), track("4", "alpha")});
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        screen.sortBy(TrackSortColumn::artist, ascending);
        EXPECT_EQ(screen.column(TrackTableModel::TitleRole),
                  ascending ? QStringList({"4", "2", "1", "3"}) : QStringList({"2", "4", "1", "3"}));
    }
    // Tracks without an album, the same under the album column.
    Screen albums({track("1", "a", ""), track("2", "a", "Zed"), track("3", "a", " "), track("4", "a", "alpha")});
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        albums.sortBy(TrackSortColumn::album, ascending);
        EXPECT_EQ(albums.column(TrackTableModel::TitleRole),
                  ascending ? QStringList({"4", "2", "1", "3"}) : QStringList({"2", "4", "1", "3"}));
    }
    // A track that gets an artist takes its place among the named ones.
    screen.library.modifyTrack(screen.model.idAt(2), [](Track &t) { t.artist = QStringLiteral("Beta"); });
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.column(TrackTableModel::TitleRole), QStringList({"2", "1", "4", "3"}));
}

TEST(TrackTableModel, NumberColumnKeysTextsAndWidthCase)
{
    constexpr qint64 kHuge = std::numeric_limits<qint64>::max();
    struct Case
    {
        std::optional<qint64> disc, number;
        qint64 key;
        QString single, multi;
    };
    const Case cases[] = {
        {{}, {}, 0, "\u2013", "\u2013"},
        {{}, 3, 3, "3", "3"},
        {1, 1, 10001, "1", "1-1"},
        {2, 1, 20001, "1", "2-1"},
        {2, {}, 20000, "\u2013", "\u2013"},
        {kHuge, 5, kHuge, "5", QString::number(kHuge) + "-5"},         // saturates, no overflow
        {-kHuge, -kHuge, std::numeric_limits<qint64>::min(), QString::number(-kHuge), QString::number(-kHuge) + "-" + QString::number(-kHuge)},
        {1, kHuge, kHuge, QString::number(kHuge), "1-" + QString::number(kHuge)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const Track t = track("t", {}, {}, c.disc, c.number);
        EXPECT_EQ(numberSortKey(t), c.key);
        EXPECT_EQ(numberText(t, false), c.single);
        EXPECT_EQ(numberText(t, true), c.multi);
    }

    // Sorting by "#": disc then track; no numbers first.
    Screen screen({track("d1t1", {}, {}, 1, 1), track("t3", {}, {}, {}, 3), track("none"), track("d2t1", {}, {}, 2, 1),
                   track("d1t2", {}, {}, 1, 2)});
    EXPECT_TRUE(screen.model.multiDisc());
    screen.sortBy(TrackSortColumn::number, true);
    EXPECT_EQ(screen.column(TrackTableModel::TitleRole), QStringList({"none", "t3", "d1t1", "d1t2", "d2t1"}));
    EXPECT_EQ(screen.column(TrackTableModel::NumberRole), QStringList({"\u2013", "3", "1-1", "1-2", "2-1"}));

    // Narrowing to one disc makes the list single-disc.
    screen.model.setSearchText("d1");
    EXPECT_FALSE(screen.model.multiDisc());
    EXPECT_EQ(screen.column(TrackTableModel::NumberRole), QStringList({"1", "2"}));
}

TEST(TrackTableModel, SearchIsUntrimmedCaseFreeOverTitleArtistAlbumOnly)
{
    Track byGenre = track("Quiet", "Nobody", "Calm");
    byGenre.genre = "Jazz";
    byGenre.albumArtist = "Jazzman";
    Screen screen({track("Hello World", "x", "y"), track("Solo", "ABBA", "Gold"), byGenre, track("Tune", "a", "The Album")});

    const struct
    {
        QString search;
        QStringList titles;
    } cases[] = {
        {"", {"Hello World", "Quiet", "Solo", "Tune"}},
        {" ", {"Hello World", "Tune"}},
        {"abba", {"Solo"}},
        {"GOLD", {"Solo"}},
        {"jazz", {}},
        {"album", {"Tune"}},
        {"hello  ", {}},
        {"", {"Hello World", "Quiet", "Solo", "Tune"}},
        {"t", {"Quiet", "Tune"}},
        {"tu", {"Tune"}},
    };
    zelto::test::ViewMirror view(screen.model, TrackTableModel::TitleRole);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        screen.model.setSearchText(c.search);
        EXPECT_EQ(screen.column(TrackTableModel::TitleRole), c.titles);
        EXPECT_EQ(view.shown(), view.now());
    }
}

// The table's rows, computed independently: the library filtered in library
// order, then stably sorted by the column's comparison.
TEST(TrackTableModel, FilteringTheSortedOrderEqualsSortingTheFiltered)
{
    std::mt19937 random(7);
    const QStringList words{"alpha", "Beta", "gamma 2", "Gamma 10", "délta", "Epsilon", "beta", "ALPHA"};
    QList<Track> tracks;
    for (int i = 0; i < 600; ++i) {
        tracks.append(track(words[random() % words.size()] + " " + QString::number(random() % 5),
                            words[random() % words.size()], words[random() % words.size()],
                            random() % 3 ? std::optional<qint64>(random() % 3) : std::nullopt,
                            random() % 4 ? std::optional<qint64>(random() % 12) : std::nullopt));
    }
    Screen screen(tracks);

    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    const auto expected = [&](TrackSortColumn column, bool ascending, const QString &search) {
        QList<Track> shown;
        const QString q = search.toLower();
        for (const Track &t : tracks) {
            if (q.isEmpty() || t.title.toLower().contains(q) || t.artist.toLower().contains(q)
                || t.album.toLower().contains(q))
                shown.append(t);
        }
        std::stable_sort(shown.begin(), shown.end(), [&](const Track &a, const Track &b) {
            int c = 0;
            switch (column) {
            case TrackSortColumn::number:
                c = numberSortKey(a) < numberSortKey(b) ? -1 : numberSortKey(a) > numberSortKey(b);
                break;
            case TrackSortColumn::title:
                c = collator.compare(a.title, b.title);
                break;
            case TrackSortColumn::artist:
                c = collator.compare(a.artist, b.artist);
                break;
            case TrackSortColumn::album:
                c = collator.compare(a.album, b.album);
                break;
            }
            return ascending ? c < 0 : c > 0;
        });
        QList<QUuid> ids;
        for (const Track &t : shown)
            ids.append(t.id);
        return ids;
    };

    for (const TrackSortColumn column :
         {TrackSortColumn::title, TrackSortColumn::number, TrackSortColumn::artist, TrackSortColumn::album}) {
        for (const bool ascending : {true, false}) {
            screen.model.setSearchText({});
            if (screen.model.sortOrder() != TrackSortOrder{column, ascending})
                screen.sortBy(column, ascending);
            // Typed one letter at a time (each narrows the last), then a fresh search.
            for (const QString search : {"a", "al", "alp", "e", "2", "", "GAMMA 1"}) {
                SCOPED_TRACE(QStringLiteral("%1 %2 '%3'").arg(int(column)).arg(ascending).arg(search).toStdString());
                screen.model.setSearchText(search);
                EXPECT_EQ(screen.ids(), expected(column, ascending, search));
            }
        }
    }
}

TEST(TrackTableModel, ALibraryChangeOfAThousandRowsKeepsSelectionWithoutReset)
{
    QList<Track> tracks;
    for (int i = 0; i < 3000; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i), "A", "B"));
    Screen screen(tracks);
    screen.model.setSearchText("song");

    screen.model.clickRow(10);
    screen.model.clickRow(2500, Qt::ControlModifier);
    const QSet<QUuid> selected = screen.model.selection();
    ASSERT_EQ(selected.size(), 2);

    QSignalSpy resets(&screen.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&screen.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&screen.model, &QAbstractItemModel::rowsRemoved);
    {
        Library::Batch batch(screen.library);
        // 1,000 edits: some move in the order, some stop matching the search.
        for (int i = 0; i < 1000; ++i) {
            const QUuid id = tracks[i * 3 + 1].id;
            screen.library.modifyTrack(id, [i](Track &t) {
                t.title = i % 2 ? QStringLiteral("Song z%1").arg(i) : QStringLiteral("Other %1").arg(i);
            });
        }
        screen.library.addTrack(track("Song 0000 new"));
        screen.library.removeTracks({tracks[5].id});
    }
    screen.takeChanges();

    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(inserted.count(), 0);
    EXPECT_GT(removed.count(), 0);
    EXPECT_EQ(screen.model.selection(), selected);

    // The rows are what a fresh model shows.
    TrackTableModel fresh;
    QSignalSpy ready(&fresh, &TrackTableModel::readyChanged);
    fresh.setLibrary(&screen.library);
    fresh.setSearchText("song");
    ASSERT_TRUE(fresh.ready() || ready.wait(10000));
    QList<QUuid> freshIDs;
    for (int row = 0; row < fresh.rowCount(); ++row)
        freshIDs.append(fresh.idAt(row));
    EXPECT_EQ(screen.ids(), freshIDs);
}

TEST(TrackTableModel, FewOrManyChangesInEachOrderGiveTheRowsOfAFreshModel)
{
    QList<Track> tracks;
    for (int i = 0; i < 600; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i % 97), QStringLiteral("Artist %1").arg(i % 13),
                            i % 11 ? QStringLiteral("Album %1").arg(i % 29) : QString(), {}, i % 17));
    // Not the first order, which a fresh model already has.
    const TrackSortOrder orders[] = {{TrackSortColumn::title, false},  {TrackSortColumn::artist, false},
                                     {TrackSortColumn::album, true},   {TrackSortColumn::number, false}};
    // One edit, one new track (a binary search each), and many edits (a merge).
    const int changeCounts[] = {1, 1, 300};
    for (const TrackSortOrder &order : orders) {
        Screen screen(tracks);
        screen.sortBy(order.column, order.ascending);
        for (int changes : changeCounts) {
            {
                Library::Batch batch(screen.library);
                for (int i = 0; i < changes; ++i) {
                    screen.library.modifyTrack(tracks[(i * 7 + changes) % tracks.size()].id, [i](Track &t) {
                        t.title = QStringLiteral("Song %1").arg(i % 5);
                        t.artist = QStringLiteral("Artist %1").arg(i % 3);
                        t.trackNumber = i % 4;
                    });
                }
                screen.library.addTrack(track(QStringLiteral("Song 3"), "Artist 2", "Album 4", {}, 2));
            }
            screen.takeChanges();

            TrackTableModel fresh;
            QSignalSpy ready(&fresh, &TrackTableModel::readyChanged);
            fresh.setLibrary(&screen.library);
            ASSERT_TRUE(fresh.ready() || ready.wait(10000));
            QSignalSpy reset(&fresh, &QAbstractItemModel::modelReset);
            fresh.setSortOrder(order);
            ASSERT_TRUE(reset.count() > 0 || reset.wait(10000));
            QList<QUuid> freshIDs;
            for (int row = 0; row < fresh.rowCount(); ++row)
                freshIDs.append(fresh.idAt(row));
            ASSERT_EQ(screen.ids(), freshIDs) << int(order.column) << " " << changes << " changes";
        }
    }
}

// Many tracks at once are indexed on the pool and reach the rows in slices:
// the tester checks every signal against the rows, a library change that
// comes meanwhile waits its turn, and a search typed meanwhile finishes the
// change first. Either way the rows end as a fresh model's.
TEST(TrackTableModel, ManyTracksLandInSlicesThatOtherWorkWaitsFor)
{
    QList<Track> tracks;
    for (int i = 0; i < 2000; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i), "A", QStringLiteral("B %1").arg(i % 7), 1, i % 3));
    Screen screen(tracks);
    // A slow view: each inserted run costs it 2 ms, so a slice holds a few.
    QObject::connect(&screen.model, &QAbstractItemModel::rowsInserted, [] { QThread::msleep(2); });
    QSignalSpy resets(&screen.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&screen.model, &QAbstractItemModel::rowsInserted);

    const auto arrive = [&](int round) {
        QList<Track> arriving;
        // Each lands between two rows shown, a run of its own; a second disc.
        for (int i = 0; i < 400; ++i)
            arriving.append(track(QStringLiteral("Song %1 %2").arg(i * 5).arg(round), "A", "B 1", 2, 1));
        inserted.clear();
        screen.library.addTracks(arriving);
        QElapsedTimer waited;
        waited.start();
        while (inserted.count() == 0 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_GT(inserted.count(), 0);
        ASSERT_TRUE(screen.model.changing()) << "the rows came in one event";
    };
    const auto expectFresh = [&](const QString &search) {
        TrackTableModel fresh;
        QSignalSpy ready(&fresh, &TrackTableModel::readyChanged);
        fresh.setLibrary(&screen.library);
        fresh.setSearchText(search);
        ASSERT_TRUE(fresh.ready() || ready.wait(10000));
        QList<QUuid> freshIDs;
        for (int row = 0; row < fresh.rowCount(); ++row)
            freshIDs.append(fresh.idAt(row));
        EXPECT_EQ(screen.ids(), freshIDs);
        EXPECT_EQ(screen.model.multiDisc(), fresh.multiDisc());
    };

    arrive(0);
    screen.library.removeTracks({tracks[3].id, tracks[1500].id});
    screen.model.clickRow(1);
    screen.takeChanges();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(screen.model.rowCount(), 2000 + 400 - 2);
    EXPECT_TRUE(screen.model.multiDisc());
    expectFresh({});

    arrive(1);
    screen.model.setSearchText("song 1");
    EXPECT_FALSE(screen.model.changing());
    screen.takeChanges();
    expectFresh("song 1");
}

// The detail shows only a track the search lets through: when the search
// hides it, the topmost selected one shown, else nothing (until a click);
// the selection itself is kept.
TEST(TrackTableModel, ASearchThatHidesTheSelectedTrackClearsTheDetail)
{
    Screen screen({track("apple"), track("banana"), track("cherry"), track("apricot")});
    screen.model.clickRow(3);   // apple, apricot, banana, cherry
    screen.model.clickRow(0, Qt::ControlModifier);
    ASSERT_EQ(screen.window.selectedTrack()->title, "apple");
    const struct
    {
        const char *search;
        const char *detail;   // nullptr: none
    } cases[] = {{"ap", "apple"}, {"c", "cherry"}, {"ric", nullptr}, {"apple", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        screen.model.setSearchText(QString::fromLatin1(c.search));
        QCoreApplication::processEvents();
        EXPECT_EQ(screen.window.selectedTrack() ? screen.window.selectedTrack()->title : QString(),
                  c.detail ? QString::fromLatin1(c.detail) : QString());
    }
    screen.model.setSearchText({});
    EXPECT_EQ(screen.model.selection().size(), 2);
}

TEST(TrackTableModel, SelectionGivesTopmostTrackAndMenuTargets)
{
    Screen screen({track("a"), track("b"), track("c"), track("d"), track("e"), track("f")});
    // Display rows 5 and 2 selected: the window shows row 2's track.
    screen.model.clickRow(5);
    EXPECT_EQ(screen.window.selectedTrack()->title, "f");
    screen.model.clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(screen.window.selectedTrack()->title, "c");

    // In the selection: all of it, in display order; outside: the row alone; below the rows: nothing.
    EXPECT_EQ(screen.model.targetsAt(5), QList<QUuid>({screen.model.idAt(2), screen.model.idAt(5)}));
    EXPECT_EQ(screen.model.targetsAt(0), QList<QUuid>({screen.model.idAt(0)}));
    EXPECT_TRUE(screen.model.targetsAt(-1).isEmpty());
    EXPECT_TRUE(screen.model.targetsAt(6).isEmpty());

    // Shift extends from the last click; a later sort does not change the selected track.
    screen.model.clickRow(4, Qt::ShiftModifier);
    EXPECT_EQ(screen.model.selection().size(), 3);
    screen.sortBy(TrackSortColumn::title, false);
    EXPECT_EQ(screen.window.selectedTrack()->title, "c");

    // A selected track that leaves the library leaves the selection.
    screen.library.removeTracks({screen.window.selectedTrack()->id});
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.model.selection().size(), 2);
    EXPECT_EQ(screen.window.selectedTrack()->title, "e");

    screen.model.clearSelection();
    EXPECT_FALSE(screen.window.selectedTrack());
}

TEST(TrackTableModel, PlaylistsFromTheMenuSaveOnce)
{
    const Track a = track("a");
    const Track b = track("b");
    const Track c = track("c");
    Screen screen({a, b, c});
    const Playlist mix = screen.library.createPlaylist("Mix & Match");
    screen.library.addTrack(b.id, mix.id);

    const QVariantList choices = screen.model.playlistChoices();
    ASSERT_EQ(choices.size(), 1);
    EXPECT_EQ(choices[0].toMap().value("name").toString(), "Mix & Match");

    const int saves = screen.library.saveCount(Library::Store::playlists);
    screen.model.addToPlaylist({a.id, b.id, c.id, a.id}, mix.id);
    EXPECT_EQ(screen.library.saveCount(Library::Store::playlists), saves + 1);
    EXPECT_EQ(screen.library.findPlaylist(mix.id)->trackIDs, QList<QUuid>({b.id, a.id, c.id}));
    // Nothing new: no save.
    screen.model.addToPlaylist({a.id}, mix.id);
    EXPECT_EQ(screen.library.saveCount(Library::Store::playlists), saves + 1);

    // "New Playlist": spaces and tabs trimmed, line breaks kept; blank names make nothing.
    EXPECT_FALSE(screen.model.createPlaylist(" \t ", QList<QUuid>{a.id}));
    EXPECT_EQ(screen.library.playlists().size(), 1);
    EXPECT_TRUE(screen.model.createPlaylist("\t Road\n ", QList<QUuid>{c.id, a.id}));
    ASSERT_EQ(screen.library.playlists().size(), 2);
    EXPECT_EQ(screen.library.playlists()[1].name, "Road\n");
    EXPECT_EQ(screen.library.playlists()[1].trackIDs, QList<QUuid>({c.id, a.id}));
}

namespace {

// What an index tells of its slots and groups, to compare two indexes by.
QStringList indexReading(const TrackIndex &index)
{
    QStringList reading;
    for (const TrackSortColumn column :
         {TrackSortColumn::number, TrackSortColumn::title, TrackSortColumn::artist, TrackSortColumn::album}) {
        for (const bool ascending : {true, false}) {
            QStringList order;
            for (const int slot : index.sorted({column, ascending}))
                order.append(QString::number(slot));
            reading.append(order.join(u' '));
        }
    }
    for (const QString &search : {QStringLiteral("song 1"), QStringLiteral("new"), QStringLiteral("artist 3")}) {
        QString hits;
        for (const char hit : index.matching(search))
            hits += hit ? u'1' : u'0';
        reading.append(hits);
    }
    for (size_t slot = 0; slot < index.entries().size(); ++slot) {
        const TrackIndex::Entry &entry = index.entries()[slot];
        const OptionalInt disc = index.slotDiscs()[slot];
        reading.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                           .arg(entry.id.toString())
                           .arg(entry.alive)
                           .arg(index.slotOf(entry.id))
                           .arg(entry.year.value_or(-1))
                           .arg(disc.value_or(-1))
                           .arg(index.slotNumbers()[slot].second)
                           .arg(index.groupKey(entry.group))
                           .arg(index.groupRank(entry.group, false) * 1000 + index.groupRank(entry.group, true)));
    }
    return reading;
}

} // namespace

// A copy made with room reads as its original, takes changes apart from it,
// and after them reads as an index built afresh with the same changes.
TEST(TrackIndex, ACopyWithRoomReadsAsItsOriginalAndChangesApart)
{
    QList<Track> tracks;
    for (int i = 0; i < 400; ++i) {
        Track t = track(QStringLiteral("Song %1").arg(i % 37), QStringLiteral("Artist %1").arg(i % 7),
                        QStringLiteral("Album %1").arg(i % 11), std::optional<qint64>(i % 3 + 1),
                        std::optional<qint64>(i % 13));
        if (i % 4)
            t.year = 1990 + i % 9;
        tracks.append(t);
    }
    const TrackIndex original = TrackIndex::build(RecordList<Track>::fromList(tracks));
    const QStringList before = indexReading(original);
    TrackIndex copy = original.copyWithRoom(3000);
    EXPECT_EQ(indexReading(copy), before);

    // More new tracks than the original held, new groups among them.
    TrackIndex fresh = TrackIndex::build(RecordList<Track>::fromList(tracks));
    for (int i = 0; i < 2500; ++i) {
        const Track t = track(QStringLiteral("New song %1").arg(i), QStringLiteral("Artist %1").arg(i % 23),
                              QStringLiteral("Album %1").arg(i % 31), std::nullopt, std::optional<qint64>(i));
        EXPECT_EQ(copy.append(t), fresh.append(t));
    }
    tracks[5].title = QStringLiteral("Renamed");
    tracks[5].discNumber.reset();
    for (TrackIndex *index : {&copy, &fresh}) {
        index->update(5, tracks[5]);
        index->remove(9);
        index->rankGroups();
    }
    EXPECT_EQ(indexReading(copy), indexReading(fresh));
    EXPECT_EQ(indexReading(original), before);
}

// Keys made for texts since replaced stay with the index: once they far
// outnumber the slots' own, the index asks to be built afresh, as it does
// once most slots went.
TEST(TrackIndex, StaleKeysOrGoneSlotsAskForARebuild)
{
    QList<Track> tracks;
    for (int i = 0; i < 10; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i), "Artist", "Album"));
    TrackIndex edited = TrackIndex::build(RecordList<Track>::fromList(tracks));
    EXPECT_FALSE(edited.wantsRebuild());
    int edits = 0;
    while (!edited.wantsRebuild() && edits < 100000) {
        tracks[0].title = QStringLiteral("Edit %1").arg(++edits);
        edited.update(0, tracks[0]);
    }
    EXPECT_TRUE(edited.wantsRebuild());
    EXPECT_GT(edits, 20000);
    EXPECT_FALSE(TrackIndex::build(RecordList<Track>::fromList(tracks)).wantsRebuild());

    for (int i = 10; i < 10000; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i), "Artist", "Album"));
    TrackIndex thinned = TrackIndex::build(RecordList<Track>::fromList(tracks));
    for (int slot = 0; slot < 5000; ++slot)
        thinned.remove(slot);
    EXPECT_FALSE(thinned.wantsRebuild());
    thinned.remove(5000);
    EXPECT_TRUE(thinned.wantsRebuild());
}

// The index keeps every slot's search text in one block: an edit leaves the
// old text behind, and once most of the block is stale it is written anew.
// A search must see each slot's current text only, never one field running
// into the next.
TEST(TrackIndex, SearchSeesOnlyCurrentTextsThroughEditsRemovalsAndRewrites)
{
    QList<Track> tracks;
    for (int i = 0; i < 300; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i), "Artist", "Album"));
    TrackIndex index = TrackIndex::build(RecordList<Track>::fromList(tracks));
    std::vector<bool> alive(tracks.size(), true);

    std::mt19937 random(3);
    const QString padding(8000, u'x');
    // Enough long texts replaced for the block to be rewritten on the way.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < int(tracks.size()); ++i) {
            tracks[i].title = (random() % 3 ? QStringLiteral("Song %1 ") : QStringLiteral("Other %1 ")).arg(i)
                              + padding.left(int(random() % 8000));
            index.update(i, tracks[i]);
        }
    }
    for (const int gone : {0, 5, 299}) {
        index.remove(gone);
        alive[size_t(gone)] = false;
    }
    tracks.append(track("Fresh song", "Someone", "Else"));
    alive.push_back(true);
    ASSERT_EQ(index.append(tracks.last()), int(tracks.size()) - 1);

    std::vector<char> everyOther(tracks.size(), 0);
    for (size_t slot = 0; slot < everyOther.size(); slot += 2)
        everyOther[slot] = alive[slot] ? 1 : 0;
    const QString acrossFields = QStringLiteral("x") + QChar(0) + QStringLiteral("artist");
    for (const QString &search : {QStringLiteral("s"), QStringLiteral("song 1"), QStringLiteral("other 2"),
                                  QStringLiteral("xxxxxxx"), QStringLiteral("artist"), QStringLiteral("fresh"),
                                  QStringLiteral("album"), acrossFields, QStringLiteral("zz")}) {
        const std::vector<char> *const narrowings[] = {nullptr, &everyOther};
        for (const std::vector<char> *within : narrowings) {
            SCOPED_TRACE(QStringLiteral("'%1'%2").arg(search, within ? " within" : "").toStdString());
            std::vector<char> expected(tracks.size(), 0);
            for (size_t slot = 0; slot < expected.size(); ++slot) {
                const Track &t = tracks[qsizetype(slot)];
                const bool hit = t.title.toLower().contains(search) || t.artist.toLower().contains(search)
                                 || t.album.toLower().contains(search);
                expected[slot] = alive[slot] && hit && (!within || (*within)[slot]) ? 1 : 0;
            }
            EXPECT_EQ(index.matching(search, within), expected);
        }
    }
}

// Searches looked for on the pool and sorts land by difference, while
// tracks change under them (a few at once, and many, indexed on the pool):
// after each step the table, its discs and the albums grid read as models
// made afresh on the same library, and views kept only by the signals agree.
TEST(TrackTableModel, SearchesAndSortsOnThePoolEndAsFreshModels)
{
    struct OnPool
    {
        qsizetype was = std::exchange(TrackTableModel::searchOnPoolFrom, 0);
        ~OnPool() { TrackTableModel::searchOnPoolFrom = was; }
    } onPool;
    std::mt19937 random(7);
    const auto someTrack = [&random](int n) {
        return track(QStringLiteral("Song %1").arg(n % 211), QStringLiteral("Artist %1").arg(random() % 17),
                     QStringLiteral("Album %1").arg(random() % 40), std::optional<qint64>(random() % 2 + 1),
                     std::optional<qint64>(random() % 12));
    };
    QList<Track> tracks;
    for (int i = 0; i < 1500; ++i)
        tracks.append(someTrack(i));
    zelto::test::MusicLibrary home;
    home.library.addTracks(tracks);
    TrackTableModel model;
    AlbumGroupModel albums;
    QAbstractItemModelTester tableTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester gridTester(&albums, QAbstractItemModelTester::FailureReportingMode::Fatal);
    albums.setSource(&model);
    model.setLibrary(&home.library);
    const auto settle = [](const TrackTableModel &table) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return table.ready() && !table.changing(); }, 20000));
        QCoreApplication::processEvents();
    };
    settle(model);
    zelto::test::ViewMirror rowsShown(model, TrackTableModel::IdRole);
    zelto::test::ViewMirror tilesShown(albums, AlbumGroupModel::GroupIdRole);
    zelto::test::ViewMirror countsShown(albums, AlbumGroupModel::TrackCountRole);
    const auto ids = [](const TrackTableModel &table) {
        QStringList list;
        for (int row = 0; row < table.rowCount(); ++row)
            list.append(table.data(table.index(row), TrackTableModel::IdRole).toString());
        return list;
    };
    const auto tiles = [](const AlbumGroupModel &grid) {
        QStringList list;
        for (int row = 0; row < grid.rowCount(); ++row)
            list.append(zelto::test::tileFields(grid, row).join(QLatin1Char('|')));
        return list;
    };
    const auto expectFresh = [&](const std::string &step) {
        settle(model);
        TrackTableModel fresh;
        AlbumGroupModel freshAlbums;
        freshAlbums.setSortOption(albums.sortOption());
        freshAlbums.setSource(&fresh);
        fresh.setSortOrder(model.sortOrder());
        fresh.setSearchText(model.searchText());
        fresh.setLibrary(&home.library);
        settle(fresh);
        ASSERT_EQ(ids(model), ids(fresh)) << step;
        EXPECT_EQ(model.multiDisc(), fresh.multiDisc()) << step;
        ASSERT_EQ(tiles(albums), tiles(freshAlbums)) << step;
        EXPECT_EQ(rowsShown.shown(), rowsShown.now()) << step;
        EXPECT_EQ(tilesShown.shown(), tilesShown.now()) << step;
        EXPECT_EQ(countsShown.shown(), countsShown.now()) << step;
    };

    int next = 2000;
    const auto change = [&](int kind) {
        const QList<Track> now = home.library.tracks();
        switch (kind % 4) {
        case 0:  // a few edits
            for (int i = 0; i < 3; ++i)
                home.library.modifyTrack(now[qsizetype(random() % now.size())].id, [&](Track &t) {
                    t.title = QStringLiteral("Song %1").arg(random() % 300);
                    t.album = QStringLiteral("Album %1").arg(random() % 40);
                });
            break;
        case 1: {  // many arriving at once
            QList<Track> arriving;
            for (int i = 0; i < 300; ++i)
                arriving.append(someTrack(next++));
            home.library.addTracks(arriving);
            break;
        }
        case 2: {  // some leaving
            QSet<QUuid> gone;
            for (int i = 0; i < 40; ++i)
                gone.insert(now[qsizetype(random() % now.size())].id);
            home.library.removeTracks(gone);
            break;
        }
        default:  // many edited at once
            for (int i = 0; i < 300; ++i)
                home.library.modifyTrack(now[qsizetype(random() % now.size())].id, [&](Track &t) {
                    t.artist = QStringLiteral("Artist %1").arg(random() % 17);
                    t.discNumber = 1;
                });
            break;
        }
    };

    // Typed a key at a time, with the library changing between keys before
    // anything lands, then cleared.
    const QStringList keys{"s", "so", "son", "song", "song 1", "song 12", "song 1", "", "album 3", "artist"};
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < keys.size(); ++k) {
            model.setSearchText(keys[k]);
            if ((k + round) % 3 == 0)
                change(k + round);
            if (k % 2 == round)
                QCoreApplication::processEvents();
            if (k % 3 == 2)
                expectFresh("round " + std::to_string(round) + " key " + keys[k].toStdString());
        }
        expectFresh("round " + std::to_string(round) + " end");
    }

    // Sorts of the table and the grid, with a search on and off and the
    // library changing while a sort is made.
    const TrackSortOrder orders[] = {{TrackSortColumn::artist, true},
                                     {TrackSortColumn::album, false},
                                     {TrackSortColumn::number, true},
                                     {TrackSortColumn::title, false}};
    int step = 0;
    for (const TrackSortOrder &order : orders) {
        model.setSortOrder(order);
        if (step % 2 == 0)
            change(step);
        albums.setSortOption(step % 2 ? AlbumGroupModel::SortOption::Artist : AlbumGroupModel::SortOption::Album);
        expectFresh("sort " + std::to_string(step));
        model.setSearchText(step % 2 ? QString() : QStringLiteral("song 2"));
        expectFresh("sorted search " + std::to_string(step));
        ++step;
    }
}

// A long list from the menu is read and told apart on the pool: each track
// once, none the playlist holds (also one added meanwhile), one save.
TEST(TrackTableModel, ALongListFromTheMenuIsAddedOnceFromThePool)
{
    QList<Track> tracks;
    for (int i = 0; i < 600; ++i)
        tracks.append(track(QStringLiteral("t%1").arg(i)));
    Screen screen(tracks);
    const Playlist mix = screen.library.createPlaylist("Mix");
    screen.library.addTrack(tracks[5].id, mix.id);
    QList<QUuid> targets;
    for (int i = 0; i < 600; ++i)
        targets.append(tracks[(i * 7) % 600].id);
    targets.append(tracks[0].id);
    QList<QUuid> expected{tracks[5].id, tracks[7].id};
    for (int i = 0; i < 600; ++i) {
        const QUuid id = tracks[(i * 7) % 600].id;
        if (!expected.contains(id))
            expected.append(id);
    }

    const int saves = screen.library.saveCount(Library::Store::playlists);
    {
        // The pool cannot answer before the playlist changes meanwhile.
        zelto::test::HeldPool held;
        screen.model.addToPlaylist(targets, mix.id);
        screen.library.addTrack(tracks[7].id, mix.id);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.library.findPlaylist(mix.id)->trackIDs.size() > 2; }, 10000));
    EXPECT_EQ(screen.library.findPlaylist(mix.id)->trackIDs, expected);
    EXPECT_EQ(screen.library.saveCount(Library::Store::playlists), saves + 2);

    // "New Playlist" with the same list.
    EXPECT_TRUE(screen.model.createPlaylist("All", targets));
    ASSERT_EQ(screen.library.playlists().size(), 2);
    const QUuid all = screen.library.playlists()[1].id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.library.findPlaylist(all)->trackIDs.isEmpty(); }, 10000));
    QList<QUuid> allExpected;
    for (int i = 0; i < 600; ++i)
        allExpected.append(tracks[(i * 7) % 600].id);
    EXPECT_EQ(screen.library.findPlaylist(all)->trackIDs, allExpected);
}

// A few edits under a search look again only at the tracks they touch:
// each step must leave the rows a fresh model shows, told to a view by the
// signals alone.
TEST(TrackTableModel, FewEditsUnderASearchGiveTheRowsOfAFreshModel)
{
    QList<Track> tracks;
    for (int i = 0; i < 120; ++i)
        tracks.append(track(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i % 7),
                            QStringLiteral("Album %1").arg(i % 5)));
    Screen screen(tracks);
    screen.sortBy(TrackSortColumn::artist, true);
    screen.model.setSearchText("song 1");
    zelto::test::ViewMirror shown(screen.model, TrackTableModel::IdRole);
    const auto edit = [&](int i, const std::function<void(Track &)> &change) {
        screen.library.modifyTrack(tracks[i].id, change);
    };
    const struct
    {
        const char *name;
        std::function<void()> step;
    } steps[] = {
        {"a shown track edited out", [&] { edit(1, [](Track &t) { t.title = "Other"; }); }},
        {"a hidden track edited in", [&] { edit(2, [](Track &t) { t.title = "Song 1 again"; }); }},
        {"in through its album", [&] { edit(3, [](Track &t) { t.album = "Song 1 Sessions"; }); }},
        {"a shown track moved by its artist", [&] { edit(10, [](Track &t) { t.artist = "Zed"; }); }},
        {"one in, one out at once",
         [&] {
             Library::Batch batch(screen.library);
             edit(11, [](Track &t) { t.title = "Gone"; });
             edit(4, [](Track &t) { t.title = "Song 100"; });
         }},
        {"a shown track removed", [&] { screen.library.removeTracks({tracks[12].id}); }},
        {"a matching track added", [&] { screen.library.addTrack(track("Song 1 new", "Artist 0")); }},
        {"an edit that keeps it shown", [&] { edit(13, [](Track &t) { t.title = "Song 13b"; }); }},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        screen.takeChanges();
        TrackTableModel fresh;
        QSignalSpy ready(&fresh, &TrackTableModel::readyChanged);
        fresh.setSortOrder(screen.model.sortOrder());
        fresh.setSearchText("song 1");
        fresh.setLibrary(&screen.library);
        ASSERT_TRUE(fresh.ready() || ready.wait(10000));
        QList<QUuid> freshIDs;
        for (int row = 0; row < fresh.rowCount(); ++row)
            freshIDs.append(fresh.idAt(row));
        EXPECT_EQ(screen.ids(), freshIDs);
        EXPECT_EQ(shown.shown(), shown.now());
    }
}

// The selection is kept by slot: it must follow its tracks when the index
// is made anew (slots renumbered), lose tracks that leave, come back in a
// table made later, and hand menus its rows in display order.
TEST(TrackTableModel, SelectionFollowsItsTracksThroughANewIndexAndATableMadeLater)
{
    QList<Track> tracks;
    for (int i = 0; i < 40; ++i)
        tracks.append(track(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))));
    Screen screen(tracks);
    screen.model.clickRow(5);
    screen.model.clickRow(9, Qt::ShiftModifier);
    screen.model.clickRow(20, Qt::ControlModifier);
    screen.model.clickRow(7, Qt::ControlModifier);  // out again
    QSet<QUuid> expected;
    for (int i : {5, 6, 8, 9, 20})
        expected.insert(tracks[i].id);
    ASSERT_EQ(screen.model.selection(), expected);
    ASSERT_EQ(screen.model.selectionCount(), 5);

    // More tracks than there were, with "t00"… titles before them: the
    // index is made anew and every slot moves; a selected track leaves.
    QSignalSpy selectionChanged(&screen.model, &TrackTableModel::selectionChanged);
    {
        Library::Batch batch(screen.library);
        QList<Track> arriving;
        for (int i = 0; i < 300; ++i)
            arriving.append(track(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'))));
        screen.library.addTracks(arriving);
        screen.library.removeTracks({tracks[6].id});
    }
    screen.takeChanges();
    expected.remove(tracks[6].id);
    EXPECT_EQ(screen.model.selection(), expected);
    EXPECT_EQ(screen.model.selectionCount(), 4);
    EXPECT_GE(selectionChanged.count(), 1);
    QStringList selectedRows;
    for (int row = 0; row < screen.model.rowCount(); ++row) {
        if (screen.model.data(screen.model.index(row), TrackTableModel::SelectedRole).toBool())
            selectedRows.append(screen.model.data(screen.model.index(row), TrackTableModel::TitleRole).toString());
    }
    EXPECT_EQ(selectedRows, QStringList({"t05", "t08", "t09", "t20"}));
    const int row = 300 + 9 - 1;  // "t09", below the "s" rows, t06 gone
    ASSERT_EQ(screen.model.idAt(row), tracks[9].id);
    EXPECT_EQ(screen.model.targetsAt(row), QList<QUuid>({tracks[5].id, tracks[8].id, tracks[9].id, tracks[20].id}));
    EXPECT_EQ(screen.window.selectedTrack()->title, "t05");

    // A table made later takes the kept selection before its index lands.
    const QVariant kept = screen.model.keptSelection();
    EXPECT_TRUE(screen.model.keptSelectionHolds(kept, tracks[20].id.toString()));
    EXPECT_FALSE(screen.model.keptSelectionHolds(kept, tracks[6].id.toString()));
    screen.library.removeTracks({tracks[8].id});
    TrackTableModel later;
    later.restoreSelection(kept);
    EXPECT_EQ(later.selectionCount(), 4);
    QSignalSpy ready(&later, &TrackTableModel::readyChanged);
    later.setLibrary(&screen.library);
    ASSERT_TRUE(ready.wait(10000));
    expected.remove(tracks[8].id);
    EXPECT_EQ(later.selection(), expected);
    EXPECT_EQ(later.selectionCount(), 3);
}

// Targets over many rows are listed on the pool: until they land, the menu
// knows how many there are and which tracks are among them; what is chosen
// meanwhile waits for them, and a copy kept for "New Playlist" keeps them.
TEST(TrackTableModel, AMenuOverManyRowsIsListedOnThePoolAndItsActionsWait)
{
    QList<Track> tracks;
    for (int i = 0; i < 700; ++i)
        tracks.append(track(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), i % 3 ? "kept" : "hidden"));
    Screen screen(tracks);
    screen.model.clickRow(0);
    screen.model.clickRow(699, Qt::ShiftModifier);
    {
        // Kept for a table made later, listed on the pool too.
        const QVariant kept = screen.model.keptSelection();
        TrackTableModel later;
        later.restoreSelection(kept);
        EXPECT_EQ(later.selectionCount(), 700);
        EXPECT_TRUE(later.keptSelectionHolds(kept, tracks[699].id.toString()));
    }
    screen.model.setSearchText("kept");
    screen.takeChanges();
    // Shown and selected, in display order: the hidden rows are no targets.
    QList<QUuid> expected;
    for (int i = 0; i < 700; ++i) {
        if (i % 3)
            expected.append(tracks[i].id);
    }
    const Playlist mix = screen.library.createPlaylist("Mix");
    TrackTargets kept;
    {
        zelto::test::HeldPool held;
        ASSERT_EQ(screen.model.takeMenuTargets(10), int(expected.size()));
        TrackTargets *targets = screen.model.menuTargets();
        EXPECT_FALSE(targets->listed());
        EXPECT_TRUE(targets->contains(tracks[1].id));
        EXPECT_FALSE(targets->contains(tracks[3].id));
        EXPECT_FALSE(targets->contains(QUuid::createUuid()));
        screen.model.addToPlaylist(targets, mix.id.toString());
        kept.assign(targets);
        EXPECT_TRUE(screen.model.createPlaylist("All", &kept));
        // The next menu, on a row alone, leaves the kept copy as it was.
        screen.model.clickRow(2);
        EXPECT_EQ(screen.model.takeMenuTargets(5), 1);
        EXPECT_EQ(kept.count(), int(expected.size()));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept.listed(); }, 10000));
    EXPECT_EQ(kept.ids(), expected);
    ASSERT_EQ(screen.library.playlists().size(), 2);
    const QUuid all = screen.library.playlists()[1].id;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return screen.library.findPlaylist(mix.id)->trackIDs.size() == expected.size()
               && screen.library.findPlaylist(all)->trackIDs.size() == expected.size();
    }, 10000));
    EXPECT_EQ(screen.library.findPlaylist(mix.id)->trackIDs, expected);
    EXPECT_EQ(screen.library.findPlaylist(all)->trackIDs, expected);
}
