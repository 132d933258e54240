/*
 * Exercises the playlist screens end to end against a real Library built over a temporary app-data
 * folder: the sidebar and its controller, the playlist detail controller, the track list model's
 * change signalling, the smart playlist editor and the background evaluator. The fixture seeds
 * tracks, playlists and device profiles through the library, and controllers read them back after
 * setLibrary. Background results are awaited with QTest::qWaitFor. Each model is compared with one
 * built afresh, while QAbstractItemModelTester and signal-fed mirrors check that insert and remove
 * signals alone, never a reset, reproduce the rows. While a HeldPool is in scope, pool work cannot
 * report back, so busy in-between states can be observed.
 */
#include "Concurrency.h"
#include "library/Library.h"
#include "playlists/PlaylistDetailController.h"
#include "playlists/PlaylistScreenSupport.h"
#include "playlists/PlaylistTrackListModel.h"
#include "playlists/PlaylistsController.h"
#include "playlists/SmartPlaylistEditorController.h"
#include "playlists/SmartPlaylistEvaluator.h"
#include "support/HeldPool.h"
#include "support/TempAppData.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace zelto;
using Kind = PlaylistSidebarModel::Kind;

namespace {

// Upper-case text without braces: the form the controllers take record IDs in here, and the same
// form idsOf and the expected lists use for TrackIDRole values.
QString text(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Builds a track that is not yet in any library, with a fresh random id and a local URL named
// after the title, so "A" points at /music/A.flac; duration defaults to 60 seconds.
Track makeTrack(const QString &title, const QString &artist, const QString &genre, std::optional<qint64> year,
                double duration = 60)
{
    Track track;
    track.id = QUuid::createUuid();
    track.url = QUrl::fromLocalFile(QStringLiteral("/music/") + title + QStringLiteral(".flac"));
    track.title = title;
    track.artist = artist;
    track.genre = genre;
    track.year = year;
    track.duration = duration;
    return track;
}

// Fixture owning a library rooted at a Music folder inside a temporary app-data directory; every
// TEST_F gets a new, empty library.
class PlaylistScreensTest : public ::testing::Test
{
protected:
    // The initializer uses appData, which works because appData is declared before library and so
    // is constructed first; the folder itself is only created afterwards in the body.
    PlaylistScreensTest() : library(std::make_unique<Library>(QUrl::fromLocalFile(appData.path("Music"))))
    {
        QDir().mkpath(appData.path("Music"));
    }
    // Runs before the members are destroyed, so pending library writes are flushed while the
    // temporary app data still exists.
    ~PlaylistScreensTest() override { library->flush(); }

    // Adds the track and hands back the copy so tests can refer to its id; the defaults give a
    // 60-second track by "Artist" with no genre or year.
    Track add(const QString &title, const QString &artist = QStringLiteral("Artist"),
              const QString &genre = QString(), std::optional<qint64> year = std::nullopt, double duration = 60)
    {
        Track track = makeTrack(title, artist, genre, year, duration);
        library->addTrack(track);
        return track;
    }
    // Returns the playlist as re-read from the library after the update, so the caller sees what
    // was actually stored.
    Playlist playlistWith(const QString &name, const QList<QUuid> &ids)
    {
        Playlist playlist = library->createPlaylist(name);
        playlist.trackIDs = ids;
        library->updatePlaylist(playlist);
        return *library->findPlaylist(playlist.id);
    }
    // Each profile gets a folder named after itself under app data; the scope defaults to selected
    // playlists, the only scope the device menus offer items for.
    DeviceProfile device(const QString &name, SyncScope scope = SyncScope::selectedPlaylists)
    {
        DeviceProfile profile = library->addDeviceProfile(name, appData.path(name));
        profile.syncScope = scope;
        library->updateDeviceProfile(profile);
        return profile;
    }
    // Smart playlist counts and results come from the evaluator, so callers wait up to five
    // seconds for it to report current before reading them.
    static void settle(SmartPlaylistEvaluator *evaluator)
    {
        ASSERT_TRUE(QTest::qWaitFor([evaluator] { return evaluator->isCurrent(); }, 5000));
    }
    // Collects one role of column 0 for every row as text, in row order, headers included for the
    // sidebar.
    static QStringList texts(const QAbstractItemModel &model, int role)
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list.append(model.index(row, 0).data(role).toString());
        return list;
    }

    test::TempAppData appData;
    std::unique_ptr<Library> library;
};

// The Playlists header is a row even with nothing stored, yet isEmpty reflects only stored
// entries; counts are of stored IDs, not of tracks found in the library.
TEST_F(PlaylistScreensTest, SidebarHasHeadersAsRowsAndCountsEveryStoredEntry)
{
    PlaylistsController controller;
    controller.setLibrary(library.get());
    PlaylistSidebarModel &sidebar = *controller.sidebar();
    QAbstractItemModelTester tester(&sidebar, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&sidebar, &QAbstractItemModel::modelReset);
    const auto names = [&] { return texts(sidebar, PlaylistSidebarModel::NameRole); };
    const auto counts = [&] { return texts(sidebar, PlaylistSidebarModel::CountTextRole); };

    // With no records only the Playlists header shows; the Smart Playlists header appears once a
    // smart playlist exists.
    EXPECT_EQ(names(), QStringList{"Playlists"});
    EXPECT_TRUE(sidebar.isEmpty());
    EXPECT_FALSE(sidebar.index(0).data(PlaylistSidebarModel::SelectedRole).toBool()) << "a header is never selected";

    // A smart playlist alone: its section shows and the list is not empty.
    library->createSmartPlaylist(QStringLiteral("Everything"));
    EXPECT_EQ(names(), (QStringList{"Playlists", "Smart Playlists", "Everything"}));
    EXPECT_FALSE(sidebar.isEmpty());
    // The smart playlist's count text comes from the evaluator, so it is read only after the
    // evaluator is current.
    settle(SmartPlaylistEvaluator::of(library.get()));
    EXPECT_EQ(counts().last(), "0 tracks");

    const Track a = add("A");
    const Track b = add("B");
    settle(SmartPlaylistEvaluator::of(library.get()));
    EXPECT_EQ(counts().last(), "2 tracks");
    playlistWith("One", {a.id});
    // The middle ID matches no track, yet the count below reads "3 tracks": every stored entry
    // counts.
    playlistWith("Three", {a.id, QUuid::createUuid(), b.id});
    library->createPlaylist(QStringLiteral("None"));
    EXPECT_EQ(names(), (QStringList{"Playlists", "One", "Three", "None", "Smart Playlists", "Everything"}));
    // Rows 1 to 3 are One, Three and None; row 0 is the header.
    EXPECT_EQ(counts().mid(1, 3), (QStringList{"1 track", "3 tracks", "0 tracks"}));
    // Every addition above reached the sidebar as inserted rows; a reset would have lost a view's
    // state.
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(PlaylistScreensTest, CreatingSelectsTheTrimmedNameAndDeletingTheSelectionShowsThePlaceholder)
{
    PlaylistsController controller;
    controller.setLibrary(library.get());

    // A name of only spaces and tabs is refused and stores nothing.
    EXPECT_FALSE(controller.createPlaylist(QStringLiteral(" \t ")));
    EXPECT_TRUE(library->playlists().isEmpty());

    // Spaces and tabs at both ends are trimmed, and the new playlist becomes the selection with
    // the playlist detail shown.
    ASSERT_TRUE(controller.createPlaylist(QStringLiteral("  Road Trip\t")));
    const Playlist first = library->playlists().constFirst();
    EXPECT_EQ(first.name, "Road Trip");
    EXPECT_EQ(controller.selectionKind(), Kind::Playlist);
    EXPECT_EQ(controller.selectedID(), first.id);
    EXPECT_EQ(controller.detail(), PlaylistsController::Detail::Playlist);
    // A line break is part of the name.
    ASSERT_TRUE(controller.createPlaylist(QStringLiteral("Late\n")));
    EXPECT_EQ(library->playlists().constLast().name, "Late\n");

    // Down and up step over the section headers.
    library->createSmartPlaylist(QStringLiteral("Smart"));
    // Rows are: Playlists header, Road Trip, Late, Smart Playlists header, Smart, with Late
    // selected. Stepping down skips the header to Smart, stepping down again stays on the last
    // row, and stepping up skips the header back to Late.
    controller.selectNext(1);
    EXPECT_EQ(controller.selectionKind(), Kind::SmartPlaylist);
    controller.selectNext(1);
    EXPECT_EQ(controller.selectionKind(), Kind::SmartPlaylist);
    controller.selectNext(-1);
    EXPECT_EQ(controller.selectedID(), library->playlists().constLast().id);

    // Deleting another row keeps the detail; deleting the selected one clears it.
    controller.select(int(Kind::Playlist), text(first.id));
    controller.deleteRecord(int(Kind::Playlist), text(library->playlists().constLast().id));
    EXPECT_EQ(controller.selectedID(), first.id);
    controller.deleteRecord(int(Kind::Playlist), text(first.id));
    EXPECT_FALSE(controller.selectedID());
    EXPECT_EQ(controller.detail(), PlaylistsController::Detail::Placeholder);
    EXPECT_TRUE(library->playlists().isEmpty());
}

// The editor only hands back a result; the sidebar controller is what writes it to the library and
// moves the selection.
TEST_F(PlaylistScreensTest, EditorResultsAreStoredByThePresenter)
{
    PlaylistsController controller;
    controller.setLibrary(library.get());
    const SmartPlaylist stored = library->createSmartPlaylist(QStringLiteral("Rock"));
    controller.select(int(Kind::SmartPlaylist), text(stored.id));

    // Cancelled: nothing changes, the editor closes.
    controller.editSmartPlaylist(text(stored.id));
    EXPECT_TRUE(controller.editorOpen());
    EXPECT_EQ(controller.editorRecordID(), text(stored.id));
    // No result means cancelled: the editor closes and the stored list is untouched.
    controller.handleEditorResult(std::nullopt);
    EXPECT_FALSE(controller.editorOpen());
    EXPECT_EQ(library->smartPlaylists().size(), 1);

    // Edited: replaced in place, selection kept.
    SmartPlaylist edited = stored;
    edited.name = QStringLiteral("Hard Rock");
    controller.editSmartPlaylist(text(stored.id));
    // The edited copy keeps the stored id, so it replaces the existing entry rather than adding
    // one.
    controller.handleEditorResult(edited);
    EXPECT_EQ(library->smartPlaylists().constFirst().name, "Hard Rock");
    EXPECT_EQ(controller.selectedID(), stored.id);

    // New: appended and selected.
    controller.newSmartPlaylist();
    // A new smart playlist opens the editor with an empty record ID.
    EXPECT_EQ(controller.editorRecordID(), QString());
    SmartPlaylist fresh;
    fresh.id = QUuid::createUuid();
    fresh.name = QStringLiteral("Jazz");
    controller.handleEditorResult(fresh);
    EXPECT_EQ(library->smartPlaylists().size(), 2);
    EXPECT_EQ(controller.selectedID(), fresh.id);

    // A stored smart playlist without a name opens the editor as a new one.
    const SmartPlaylist unnamed = library->createSmartPlaylist(QString());
    controller.editSmartPlaylist(text(unnamed.id));
    EXPECT_TRUE(controller.editorOpen());
    EXPECT_EQ(controller.editorRecordID(), QString());
}

// The device menu's style follows how many profiles sync selected playlists: none, one ("single",
// with Add to or Remove from) or more ("submenu", names with a check mark on profiles already
// holding the record).
TEST_F(PlaylistScreensTest, DeviceItemsFollowTheProfilesThatSyncSelectedPlaylists)
{
    PlaylistsController controller;
    controller.setLibrary(library.get());
    const Playlist playlist = library->createPlaylist(QStringLiteral("Mix"));
    const SmartPlaylist smart = library->createSmartPlaylist(QStringLiteral("Smart"));
    const QString id = text(playlist.id);
    // Returns the menu as a map with a "style" and a list of "items", each item a map with "text",
    // "deviceID" and "held".
    const auto menu = [&](Kind kind, const QString &recordID) { return controller.deviceMenu(int(kind), recordID); };
    const auto items = [&](Kind kind, const QString &recordID) {
        QStringList list;
        for (const QVariant &item : menu(kind, recordID).value("items").toList())
            list.append(item.toMap().value("text").toString());
        return list;
    };

    // A full-library profile syncs everything anyway, so it gives no menu items.
    device(QStringLiteral("Whole"), SyncScope::fullLibrary);
    EXPECT_EQ(menu(Kind::Playlist, id).value("style"), "none");

    const DeviceProfile ab = device(QStringLiteral("A & B"));
    EXPECT_EQ(menu(Kind::Playlist, id).value("style"), "single");
    EXPECT_EQ(items(Kind::Playlist, id), QStringList{"Add to A & B"});
    // The last argument says whether the profile holds the record now: false adds it, true removes
    // it.
    controller.toggleDeviceMembership(int(Kind::Playlist), id, text(ab.id), false);
    EXPECT_EQ(library->findDeviceProfile(ab.id)->playlistIDs, QList<QUuid>{playlist.id});
    EXPECT_EQ(items(Kind::Playlist, id), QStringList{"Remove from A & B"});
    // Smart playlists are held in their own list.
    EXPECT_EQ(items(Kind::SmartPlaylist, text(smart.id)), QStringList{"Add to A & B"});

    const DeviceProfile second = device(QStringLiteral("Player"));
    EXPECT_EQ(menu(Kind::Playlist, id).value("style"), "submenu");
    EXPECT_EQ(items(Kind::Playlist, id), (QStringList{"A & B \u2713", "Player"}));

    // Removing takes out every occurrence.
    DeviceProfile twice = *library->findDeviceProfile(ab.id);
    // Duplicates are written straight into the profile; the toggle then removes both copies and
    // leaves only the random ID between them.
    twice.playlistIDs = {playlist.id, QUuid::createUuid(), playlist.id};
    library->updateDeviceProfile(twice);
    controller.toggleDeviceMembership(int(Kind::Playlist), id, text(ab.id), true);
    EXPECT_EQ(library->findDeviceProfile(ab.id)->playlistIDs, QList<QUuid>{twice.playlistIDs[1]});

    // The menu was built, then the profile changed elsewhere: the change stays.
    const QVariantMap built = menu(Kind::Playlist, id);
    DeviceProfile renamed = *library->findDeviceProfile(second.id);
    renamed.name = QStringLiteral("Renamed");
    renamed.smartPlaylistIDs = {smart.id};
    library->updateDeviceProfile(renamed);
    const QVariantMap item = built.value("items").toList().at(1).toMap();
    controller.toggleDeviceMembership(int(Kind::Playlist), id, item.value("deviceID").toString(),
                                      item.value("held").toBool());
    const DeviceProfile after = *library->findDeviceProfile(second.id);
    EXPECT_EQ(after.name, "Renamed");
    EXPECT_EQ(after.smartPlaylistIDs, QList<QUuid>{smart.id});
    EXPECT_EQ(after.playlistIDs, QList<QUuid>{playlist.id});

    // A profile deleted after the menu was built: nothing happens.
    library->deleteDeviceProfile(second.id);
    // An unchanged save count shows that a toggle for a deleted profile writes nothing.
    const int saves = library->saveCount(Library::Store::deviceProfiles);
    controller.toggleDeviceMembership(int(Kind::Playlist), id, text(second.id), true);
    EXPECT_EQ(library->saveCount(Library::Store::deviceProfiles), saves);
    EXPECT_FALSE(library->findDeviceProfile(second.id));
}

// For each case the model goes from one entry list to another, including repeated tracks; a mirror
// fed only by rowsInserted and rowsRemoved must end up equal to the new list, with no reset.
TEST(PlaylistTrackListModel, SignalsTurnAnyListIntoTheNextWithRepeatedTracks)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    // Numbers each entry with its position in the list as its stored place, so entries({a, b})
    // gives a at 0 and b at 1.
    const auto entries = [](std::initializer_list<QUuid> ids) {
        std::vector<PlaylistTrackListModel::Entry> list;
        for (const QUuid &id : ids)
            list.push_back({id, qsizetype(list.size())});
        return list;
    };
    struct Case
    {
        const char *name;
        std::vector<PlaylistTrackListModel::Entry> before;
        std::vector<PlaylistTrackListModel::Entry> after;
    };
    const std::vector<Case> cases = {
        {"from empty", {}, entries({a, b, a, c})},
        {"to empty", entries({a, b, a}), {}},
        {"a repeat added", entries({a, b}), entries({a, b, a, a})},
        {"a repeat removed", entries({a, b, a, c, a}), entries({a, b, c, a})},
        {"moved around repeats", entries({a, b, a, c}), entries({c, a, a, b})},
        {"reversed", entries({a, b, c, b}), entries({b, c, b, a})},
        {"one row put in the middle", entries({a, b, c, a}), entries({a, b, b, c, a})},
        {"ends kept, middle turned", entries({a, b, c, a}), entries({a, c, b, a})},
        {"a row off each end", entries({c, a, b, c}), entries({a, b})},
        {"a repeat moved to the front", entries({a, b}), entries({b, a, b})},
        {"same tracks at other stored places", entries({a, b, a}), {{a, 4}, {b, 7}, {a, 9}}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        PlaylistTrackListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setEntries(test.before);
        // What a view holds, kept only through the signals.
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown.append(model.index(row).data(PlaylistTrackListModel::TrackIDRole).toString());
        // Declared after the model and the mirror, so it is destroyed first and disconnects both
        // lambdas before what they capture goes away.
        QObject context;
        // rowsInserted fires after the rows exist, so the new rows' data can be read straight from
        // the model.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context, [&](const QModelIndex &, int f, int l) {
            for (int row = f; row <= l; ++row)
                shown.insert(row, model.index(row).data(PlaylistTrackListModel::TrackIDRole).toString());
        });
        // Removes the rows from f to l inclusive: f = 2 and l = 4 drop three entries.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                         [&](const QModelIndex &, int f, int l) { shown.remove(f, l - f + 1); });
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setEntries(test.after);
        EXPECT_EQ(model.entries(), test.after);
        QStringList expected;
        for (const auto &entry : test.after)
            expected.append(entry.trackID.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(resets.count(), 0);
    }
}

namespace {

using Entries = std::vector<PlaylistTrackListModel::Entry>;

// What a view holds of the model's rows, kept only through its signals.
class ShownRows
{
public:
    // Starts from the rows the model has now, then follows insertions and removals; any reset is
    // recorded as a test failure. The model must outlive this object, since idAt keeps a reference
    // to it.
    explicit ShownRows(PlaylistTrackListModel &model)
    {
        const auto idAt = [&model](int row) { return model.index(row).data(PlaylistTrackListModel::TrackIDRole).toString(); };
        for (int row = 0; row < model.rowCount(); ++row)
            shown.append(idAt(row));
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this, idAt](const QModelIndex &, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 shown.insert(row, idAt(row));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex &, int first, int last) { shown.remove(first, last - first + 1); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [] { ADD_FAILURE() << "reset"; });
    }
    // Track ID text per row, in the order a view would show them.
    QStringList shown;

private:
    // Owns the connections: destroying it, before shown as it is declared later, disconnects the
    // lambdas.
    QObject m_context;
};

// The text form of each entry's track ID, for comparison with a mirror's rows.
QStringList idsOf(const Entries &entries)
{
    QStringList ids;
    for (const auto &entry : entries)
        ids.append(text(entry.trackID));
    return ids;
}

// Gives stored places 0, 1, 2 and so on in list order.
Entries numberedEntries(const std::vector<QUuid> &tracks)
{
    Entries entries;
    for (const QUuid &id : tracks)
        entries.push_back({id, qsizetype(entries.size())});
    return entries;
}

// Lists long enough that the rows between their common ends are told apart
// on the pool: `before` has every track (one of them three times), `after`
// loses every seventh, turns a block around, gains new tracks at spread
// places and repeats one more; `other` is `before` without every fifth.
struct LongLists
{
    Entries before;
    Entries after;
    Entries other;
    LongLists()
    {
        std::vector<QUuid> tracks;
        // Inserting tracks[3] at 400 and again at 1100 turns the 1600 tracks into 1602 entries.
        for (int i = 0; i < 1600; ++i)
            tracks.push_back(QUuid::createUuid());
        std::vector<QUuid> ids = tracks;
        ids.insert(ids.begin() + 400, tracks[3]);
        ids.insert(ids.begin() + 1100, tracks[3]);
        before = numberedEntries(ids);
        std::vector<QUuid> changed;
        // Of the 1602 entries, the 229 at i % 7 == 3 are dropped. New tracks follow i = 75, 225
        // and so on, but at 675 the continue comes first and none is added, so 10 are added.
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % 7 == 3)
                continue;
            changed.push_back(ids[i]);
            if (i % 150 == 75)
                changed.push_back(QUuid::createUuid());
        }
        // Positions 500 to 899 of the changed list are turned around.
        std::reverse(changed.begin() + 500, changed.begin() + 900);
        // tracks[10] sat at i = 10, which the seventh rule dropped, so it comes back at a new
        // place; the list ends at 1384 entries.
        changed.insert(changed.begin() + 1200, tracks[10]);
        after = numberedEntries(changed);
        std::vector<QUuid> fewer;
        // Dropping the 320 entries at i % 5 == 2 leaves 1282.
        for (size_t i = 0; i < ids.size(); ++i) {
            if (i % 5 != 2)
                fewer.push_back(ids[i]);
        }
        other = numberedEntries(fewer);
    }
};

// A model holding the long list before, checked by the tester and watched
// by a view.
struct WatchedLongList
{
    const LongLists lists;
    PlaylistTrackListModel model;
    // Declared after the model, so it is built around an existing model and destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::unique_ptr<ShownRows> view;

    // The mirror is created after the first list is set, so it starts from those rows and sees
    // only later changes.
    WatchedLongList()
    {
        model.setEntries(lists.before);
        view = std::make_unique<ShownRows>(model);
    }
};

// Waits up to 20 seconds for a background diff to land.
void settle(const PlaylistTrackListModel &model)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }, 20000));
}

// Every preparation made so far has finished and reported.
void drainPool()
{
    // Waits for all pool tasks, then runs the event loop for 50 ms so anything they posted back to
    // this thread is delivered before checking.
    userInitiatedPool()->waitForDone();
    QTest::qWait(50);
}

} // namespace

TEST(PlaylistTrackListModel, ALongListTakenOnThePoolEndsAsAFreshModelShowsIt)
{
    WatchedLongList watched;
    const LongLists &lists = watched.lists;
    PlaylistTrackListModel &model = watched.model;
    {
        // Held, the pool cannot answer before the rows are looked at.
        test::HeldPool held;
        // takeEntries works out the difference on the pool; until it lands, the model stays busy
        // and keeps showing the old entries.
        model.takeEntries(lists.after);
        // The rows shown stay until the steps land.
        EXPECT_TRUE(model.busy());
        EXPECT_EQ(model.entries(), lists.before);
    }
    // After the pool is released, the result must equal a model given the same list at once, both
    // in entries and in what the mirror shows.
    settle(model);

    PlaylistTrackListModel fresh;
    fresh.setEntries(lists.after);
    EXPECT_EQ(model.entries(), fresh.entries());
    EXPECT_EQ(watched.view->shown, idsOf(lists.after));
    EXPECT_EQ(model.count(), fresh.count());
}

TEST(PlaylistTrackListModel, TheLastListGivenWins)
{
    WatchedLongList watched;
    const LongLists &lists = watched.lists;
    PlaylistTrackListModel &model = watched.model;
    // The second list is given while the first is still being worked on; draining the pool
    // afterwards shows the first result never lands over the second.
    model.takeEntries(lists.after);
    model.takeEntries(lists.other);
    settle(model);
    drainPool();
    EXPECT_EQ(model.entries(), lists.other);
    EXPECT_EQ(watched.view->shown, idsOf(lists.other));

    // A list given at once overtakes one still being told apart.
    model.takeEntries(lists.after);
    const Entries few = numberedEntries({lists.before[2].trackID, lists.before[1].trackID});
    // setEntries applies at once and is not busy afterwards; the pool's late result for the
    // earlier list must not replace it.
    model.setEntries(few);
    EXPECT_FALSE(model.busy());
    drainPool();
    EXPECT_EQ(model.entries(), few);
    EXPECT_EQ(watched.view->shown, idsOf(few));
}

TEST_F(PlaylistScreensTest, RowsActOnTheStoredEntryTheyStandFor)
{
    // A is 100 seconds and B 20, giving easy totals below.
    const Track a = add("A", "Artist", {}, {}, 100);
    const Track b = add("B", "Artist", {}, {}, 20);
    const QUuid missing = QUuid::createUuid();
    const Playlist playlist = playlistWith("Mix", {missing, a.id, b.id, a.id});

    PlaylistDetailController detail;
    detail.setLibrary(library.get());
    detail.setPlaylistID(text(playlist.id));
    QAbstractItemModelTester tester(detail.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto rows = [&] { return texts(*detail.rows(), PlaylistTrackListModel::TitleRole); };
    const auto stored = [&] { return library->findPlaylist(playlist.id)->trackIDs; };

    // The missing ID makes no row, but the summary still counts four stored entries: 100 + 20 +
    // 100 = 220 seconds shows as 3:40.
    EXPECT_EQ(rows(), (QStringList{"A", "B", "A"}));
    EXPECT_EQ(detail.summary(), "4 tracks \u00B7 3:40");
    EXPECT_FALSE(detail.isEmpty());

    // The third row is the second A, at stored position 3.
    detail.removeRow(2);
    EXPECT_EQ(stored(), (QList<QUuid>{missing, a.id, b.id}));

    // Dragging B onto the top row: before A, the missing entry stays first.
    const int saves = library->saveCount(Library::Store::playlists);
    // Row 1 is B at stored place 2, and row 0 is A at place 1, so B goes in at place 1, ahead of
    // A; this costs exactly one save.
    detail.moveRows({1}, 0);
    EXPECT_EQ(stored(), (QList<QUuid>{missing, b.id, a.id}));
    EXPECT_EQ(library->saveCount(Library::Store::playlists), saves + 1);
    EXPECT_EQ(rows(), (QStringList{"B", "A"}));
    // Below the last row: to the end of the stored entries.
    detail.moveRows({0}, 2);
    EXPECT_EQ(stored(), (QList<QUuid>{missing, a.id, b.id}));

    // Renaming trims spaces and tabs; a blank name changes nothing.
    detail.rename(QStringLiteral("\t New Name "));
    EXPECT_EQ(detail.name(), "New Name");
    detail.rename(QStringLiteral("  "));
    EXPECT_EQ(detail.name(), "New Name");

    // A removed track leaves the rows but still counts.
    library->removeTrack(b.id);
    EXPECT_EQ(rows(), QStringList{"A"});
    EXPECT_EQ(detail.summary(), "3 tracks \u00B7 1:40");
}

TEST_F(PlaylistScreensTest, ExportNamesAreSafeAndOnlyLocalFilesAreWritten)
{
    // A slash and a control character each become a hyphen; spaces, the ampersand and the colon
    // are kept, and .m3u8 is appended.
    EXPECT_EQ(exportFileName(QStringLiteral("AC/DC\u0007 Live")), "AC-DC- Live.m3u8");
    EXPECT_EQ(exportFileName(QStringLiteral("Rock & Roll: 1970s")), "Rock & Roll: 1970s.m3u8");
    // 300 two-byte characters would be 600 UTF-8 bytes, so the name is cut to at most 255 bytes,
    // extension included.
    const QString longName = exportFileName(QString(300, QChar(u'\u00E9')));
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(".m3u8"));

    const Track a = add("A");
    const Playlist playlist = playlistWith("Mix", {a.id});
    PlaylistDetailController detail;
    detail.setLibrary(library.get());
    detail.setPlaylistID(text(playlist.id));

    // Every refusal is said in words for the window.
    const struct
    {
        QUrl to;
        QString said;
    } refused[] = {
        {QUrl(QStringLiteral("http://127.0.0.1/x.m3u8")),
         QStringLiteral("The playlist can only be exported to a file on this computer.")},
        // An address without a scheme, as a file dialog once handed over.
        {QUrl(appData.path("x.m3u8")), QStringLiteral("The playlist can only be exported to a file on this computer.")},
        {QUrl::fromLocalFile(appData.path("no/such/folder/x.m3u8")),
         QStringLiteral("The file “x.m3u8” couldn’t be saved: its folder is no longer there.")},
        // Refused even to root.
        {QUrl::fromLocalFile(QStringLiteral("/sys/x.m3u8")),
         QStringLiteral("The file “x.m3u8” couldn’t be saved: you don’t have permission.")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.to.toString().toStdString());
        // exportTo returns the message the window shows, or an empty string when the file was
        // written.
        EXPECT_EQ(detail.exportTo(c.to), c.said);
    }

    const QString target = appData.path("Mix.m3u8");
    EXPECT_FALSE(detail.exportTargetExists(QUrl::fromLocalFile(target)));
    ASSERT_EQ(detail.exportTo(QUrl::fromLocalFile(target)), QString());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The written file starts with the #EXTM3U header line.
    EXPECT_TRUE(file.readAll().startsWith("#EXTM3U\n"));
    EXPECT_TRUE(detail.exportTargetExists(QUrl::fromLocalFile(target)));
}

TEST_F(PlaylistScreensTest, EditorKeepsADraftAndReportsOnce)
{
    // Durations add up to 600 + 1100 + 170 + 30 = 1900 seconds, shown as 31:40; the years give two
    // decades, the 1950s and 1970s, and the undated track gives none.
    add("Blue Train", "Coltrane", "Jazz", 1957, 600);
    add("Close to the Edge", "Yes", "Progressive", 1972, 1100);
    add("Paranoid", "Black Sabbath", "Rock", 1970, 170);
    add("Undated", "Nobody", "Rock", std::nullopt, 30);

    SmartPlaylistEditorController editor;
    editor.setLibrary(library.get());
    editor.open(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.optionsReady() && editor.previewReady(); }, 5000));
    QAbstractItemModelTester tester(editor.genres(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto genres = [&] { return texts(*editor.genres(), FacetOptionModel::TextRole); };
    const auto previewSettled = [&](const QString &summary) {
        return QTest::qWaitFor([&] { return editor.summary() == summary; }, 5000);
    };

    EXPECT_EQ(editor.draft().name, "");
    EXPECT_EQ(editor.decades().size(), 2);
    EXPECT_TRUE(previewSettled("4 tracks \u00B7 31:40"));
    // A new draft has an empty name, and a name of only spaces and tabs still cannot be saved.
    EXPECT_FALSE(editor.canSave());
    editor.setName(QStringLiteral(" \t"));
    EXPECT_FALSE(editor.canSave());

    struct Search { QString text; QStringList shown; };
    // The search matches case-insensitively anywhere in the genre, in sorted order, and is not
    // trimmed: " rock" with its leading space matches nothing.
    const Search searches[] = {{"ro", {"Progressive", "Rock"}}, {"RO", {"Progressive", "Rock"}},
                               {"", {"Jazz", "Progressive", "Rock"}}, {"xyz", {}}, {" rock", {}}};
    for (const Search &search : searches) {
        SCOPED_TRACE(search.text.toStdString());
        editor.genres()->setSearch(search.text);
        EXPECT_EQ(genres(), search.shown);
    }

    // A selection the search hides still narrows the preview.
    editor.genres()->setSearch(QString());
    // Index 2 with no search is Rock in the sorted list Jazz, Progressive, Rock.
    editor.toggleGenre(2);  // Rock
    editor.genres()->setSearch(QStringLiteral("jazz"));
    EXPECT_EQ(genres(), QStringList{"Jazz"});
    // Rock alone leaves the 170- and 30-second tracks: 200 seconds, shown as 3:20.
    EXPECT_TRUE(previewSettled("2 tracks \u00B7 3:20"));
    editor.genres()->setSearch(QString());
    EXPECT_TRUE(editor.genres()->index(2, 0).data(FacetOptionModel::CheckedRole).toBool());

    // A pill pressed twice leaves the decades as they were.
    editor.toggleDecade(1970);
    // Rock in the 1970s leaves only the 170-second track: 2:50.
    EXPECT_TRUE(previewSettled("1 track \u00B7 2:50"));
    editor.toggleDecade(1970);
    EXPECT_TRUE(editor.draft().filterDecades.empty());

    QSignalSpy dismissed(&editor, &SmartPlaylistEditorController::dismissed);
    // Saving with a blank name does nothing; after a real name, the first save dismisses once, and
    // the second save and the cancel add nothing.
    editor.save();
    EXPECT_EQ(dismissed.count(), 0) << "blank names cannot be saved";
    editor.setName(QStringLiteral("  Heavy "));
    editor.save();
    editor.save();
    editor.cancel();
    EXPECT_EQ(dismissed.count(), 1);
    ASSERT_TRUE(editor.result());
    EXPECT_EQ(editor.result()->name, "Heavy");
    // The result carries the trimmed name while the draft keeps what was typed.
    EXPECT_EQ(editor.draft().name, "  Heavy ");
    EXPECT_EQ(editor.result()->filterGenres, (std::set<QString, CodePointLess>{"Rock"}));
}

TEST_F(PlaylistScreensTest, EditorKeepsValuesNoTrackCarriesAndCancelHandsBackNone)
{
    // The stored filter asks for Polka, which no track carries.
    add("Paranoid", "Black Sabbath", "Rock", 1970, 170);
    SmartPlaylist stored = library->createSmartPlaylist(QStringLiteral("Gone"));
    stored.filterGenres = {QStringLiteral("Polka")};
    library->updateSmartPlaylist(stored);
    stored = *library->findSmartPlaylist(stored.id);

    SmartPlaylistEditorController editor;
    editor.setLibrary(library.get());
    editor.openRecord(text(stored.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.optionsReady() && editor.previewReady(); }, 5000));
    // Options come only from genres the tracks carry, but the draft still keeps the stored Polka
    // filter, which matches nothing: 0 tracks, 0:00.
    EXPECT_EQ(texts(*editor.genres(), FacetOptionModel::TextRole), QStringList{"Rock"});
    EXPECT_EQ(editor.summary(), "0 tracks \u00B7 0:00");
    EXPECT_EQ(editor.draft(), stored);

    SmartPlaylistEditorController other;
    other.setLibrary(library.get());
    other.openRecord(text(stored.id));
    // Saving an unchanged record hands it back exactly as stored.
    other.save();
    EXPECT_EQ(other.result(), stored);

    // Cancelling after a change hands back nothing, and the editor itself never writes to the
    // library.
    editor.toggleGenre(0);
    editor.cancel();
    EXPECT_TRUE(editor.isDone());
    EXPECT_FALSE(editor.result());
    EXPECT_EQ(*library->findSmartPlaylist(stored.id), stored);
}

TEST_F(PlaylistScreensTest, EvaluatorCoalescesBurstsAndDropsStaleRuns)
{
    SmartPlaylist rock = library->createSmartPlaylist(QStringLiteral("Rock"));
    rock.filterGenres = {QStringLiteral("Rock")};
    library->updateSmartPlaylist(rock);
    add("One", "X", "Rock", 1970, 100);

    // Constructing the evaluator starts its first run at once.
    SmartPlaylistEvaluator evaluator(library.get());
    QSignalSpy results(&evaluator, &SmartPlaylistEvaluator::resultsChanged);
    // The first run is under way; these changes overtake it.
    for (int i = 0; i < 20; ++i)
        add(QStringLiteral("Burst %1").arg(i), "X", i % 2 ? "Rock" : "Jazz", 1980, 10);
    settle(&evaluator);

    // The first run plus one more for all twenty additions; the first run's result is dropped, so
    // only one result is reported.
    EXPECT_EQ(evaluator.startedCount(), 2) << "one run for the whole burst after the first";
    EXPECT_EQ(evaluator.landedCount(), 1) << "the overtaken run is dropped";
    EXPECT_EQ(results.count(), 1);
    ASSERT_TRUE(evaluator.result(rock.id));
    // Rock tracks are One plus the odd bursts 1, 3, ..., 19: 11 tracks, with 100 + 10 × 10 = 200
    // seconds.
    EXPECT_EQ(evaluator.result(rock.id)->trackIDs.size(), 11);
    EXPECT_DOUBLE_EQ(evaluator.result(rock.id)->duration, 200);

    // A change to the rules counts too.
    rock.filterGenres = {QStringLiteral("Jazz")};
    library->updateSmartPlaylist(rock);
    settle(&evaluator);
    // Jazz is the ten even bursts.
    EXPECT_EQ(evaluator.result(rock.id)->trackIDs.size(), 10);
    EXPECT_EQ(results.count(), 2);
}

} // namespace

// A playlist too long to look up on the window's thread: changes at a few
// places are made there by difference, others on the pool. After each one
// the rows, the total and a view kept only by the signals read as a detail
// opened afresh; rows waiting for a lookup never act on an entry that moved.
TEST_F(PlaylistScreensTest, ALongPlaylistEndsAsAFreshDetailAfterEachChange)
{
    QList<Track> tracks;
    // Seven thousand tracks of 60.25 to 66.25 seconds, added in one call.
    for (int i = 0; i < 7000; ++i)
        tracks.append(makeTrack(QStringLiteral("T%1").arg(i), "Artist", {}, {}, 60 + i % 7 + 0.25));
    library->addTracks(tracks);
    QList<QUuid> ids;
    QList<QUuid> missing;
    // A missing ID follows every i divisible by 97 (52 of them) and an earlier track repeats after
    // every i divisible by 501 (10 of them, for example tracks[250] after i = 501), giving 5062
    // entries.
    for (int i = 0; i < 5000; ++i) {
        ids.append(tracks[i].id);
        if (i % 97 == 0)
            ids.append(missing.emplace_back(QUuid::createUuid()));
        if (i % 501 == 0)
            ids.append(tracks[i / 2].id);  // listed twice
    }
    const Playlist playlist = playlistWith("Long", ids);

    PlaylistDetailController detail;
    detail.setLibrary(library.get());
    detail.setPlaylistID(text(playlist.id));
    QAbstractItemModelTester tester(detail.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Waits up to 20 seconds for the detail to finish loading or applying a change; it shadows the
    // model-level settle above.
    const auto settle = [](const PlaylistDetailController &controller) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.busy(); }, 20000));
    };
    settle(detail);
    // Created only once loading has finished, so it starts from the loaded rows.
    ShownRows view(*detail.rows());
    QStringList titles = texts(*detail.rows(), PlaylistTrackListModel::TitleRole);
    QObject::connect(detail.rows(), &QAbstractItemModel::rowsInserted, detail.rows(),
                     [&](const QModelIndex &, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             titles.insert(row, detail.rows()->index(row).data(PlaylistTrackListModel::TitleRole).toString());
                     });
    QObject::connect(detail.rows(), &QAbstractItemModel::rowsRemoved, detail.rows(),
                     [&](const QModelIndex &, int first, int last) { titles.remove(first, last - first + 1); });
    // The title mirror also follows dataChanged, since an edited track changes a row's data
    // without moving it.
    QObject::connect(detail.rows(), &QAbstractItemModel::dataChanged, detail.rows(),
                     [&](const QModelIndex &from, const QModelIndex &to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             titles[row] = detail.rows()->index(row).data(PlaylistTrackListModel::TitleRole).toString();
                     });
    // Opens a second detail on the same playlist and requires the same entries and summary, and
    // the same IDs and titles in both mirrors.
    const auto expectFresh = [&](const char *step) {
        settle(detail);
        PlaylistDetailController fresh;
        fresh.setLibrary(library.get());
        fresh.setPlaylistID(text(playlist.id));
        settle(fresh);
        ASSERT_EQ(detail.rows()->entries(), fresh.rows()->entries()) << step;
        EXPECT_EQ(detail.summary(), fresh.summary()) << step;
        EXPECT_EQ(view.shown, idsOf(fresh.rows()->entries())) << step;
        EXPECT_EQ(titles, texts(*fresh.rows(), PlaylistTrackListModel::TitleRole)) << step;
    };
    const auto stored = [&] { return library->findPlaylist(playlist.id)->trackIDs; };
    expectFresh("opened");

    // At a few places: by difference at once.
    detail.removeRow(10);
    EXPECT_FALSE(detail.busy());
    expectFresh("row removed");
    // Four rows, three at the top and one far down, move together to row 3000.
    detail.moveRows({0, 1, 2, 4000}, 3000);
    expectFresh("rows moved");
    library->addTracksToPlaylist({tracks[6000].id, tracks[6001].id, tracks[1].id}, playlist.id);
    expectFresh("two added");

    // Throughout the list: on the pool.
    QList<QUuid> rest;
    for (int i = 5000; i < 7000; ++i)
        rest.append(tracks[i].id);
    // Adding 2000 tracks reaches throughout the list, so the rows are worked out on the pool; the
    // edited track must show its new title and 100 extra seconds.
    library->addTracksToPlaylist(rest, playlist.id);
    library->modifyTrack(tracks[20].id, [](Track &t) {
        t.title = QStringLiteral("Edited");
        t.duration += 100;
    });
    expectFresh("many added, one edited");
    QSet<QUuid> gone;
    // Every 113th track, from 0 up to 5537, is removed from the library, some of them from the
    // block just added.
    for (int i = 0; i < 50; ++i)
        gone.insert(tracks[i * 113].id);
    library->removeTracks(gone);
    expectFresh("tracks removed");
    Track found = makeTrack("Found", "Artist", {}, {}, 30);
    // Taking the ID of the fourth missing entry turns that stored entry into a row.
    found.id = missing[3];
    library->addTrack(found);
    expectFresh("a missing track added");

    // Every entry moved, then a click before the rows follow: the row's
    // entry is elsewhere now, so nothing is removed.
    const int all = int(stored().size());
    QList<qsizetype> everything;
    // All odd stored places, 1, 3, 5 and so on.
    for (qsizetype i = 1; i < all; i += 2)
        everything.append(i);
    QList<QUuid> moved;
    {
        test::HeldPool held;
        library->moveTracks(playlist.id, everything, 0);
        ASSERT_TRUE(detail.busy());
        moved = stored();
        // The rows still show the old order, and row 0's entry is no longer at the stored place
        // the row holds, so the removal is skipped and the stored list is unchanged.
        detail.removeRow(0);
        EXPECT_EQ(stored(), moved);
    }
    expectFresh("every other entry moved");
    // Once the rows have caught up, removing row 0 does take out one entry.
    detail.removeRow(0);
    EXPECT_EQ(stored().size(), all - 1);
    expectFresh("first row removed");
}
