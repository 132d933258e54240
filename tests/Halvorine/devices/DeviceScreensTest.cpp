/*
 * Tests the device screens' models, texts and controllers against a temporary library and a fake
 * device folder. List-model tests attach a Replay that rebuilds what a view would see from the
 * model's insert, remove and change signals alone, and compare it with the list the model should
 * end on. QAbstractItemModelTester runs alongside in fatal mode to catch inconsistent signals.
 * Fixture tests share one library, a fake volume feed driving a VolumeMonitor, and a sync
 * controller. They mount and unmount through the feed and spin the event loop until the monitor,
 * editor or controller has caught up.
 */
#include "devices/AssignedTrackModel.h"
#include "devices/DeviceDetailController.h"
#include "devices/DeviceListModel.h"
#include "devices/DeviceMenuEntries.h"
#include "devices/DeviceProfileEditor.h"
#include "devices/DeviceSyncController.h"
#include "devices/DeviceTexts.h"
#include "devices/DiffChangeModel.h"
#include "devices/KeyedListModel.h"
#include "Concurrency.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "support/FakeVolumeEventSource.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/SyncTestSupport.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace zelto;
using zelto::test::FakeVolumeEventSource;
using zelto::test::numberedId;
using zelto::test::SyncWorld;
using Kind = SyncControllerState::Kind;

namespace {

// A library, the device folder standing in for a mounted player, the volume
// monitor over a fed layer and the window's sync controller.
class DeviceScreens : public ::testing::Test
{
protected:
    // Members are built before this body in declaration order (world, library pointer, feed,
    // monitor, engine, controller), so the library is created here on the world's folder and the
    // monitor is started over the already wired fake source.
    DeviceScreens()
    {
        library = std::make_unique<Library>(world.libraryURL());
        monitor.start();
        // Makes the profile check see the system disk and the device folder as mounted. The lambda
        // captures this, so the destructor must clear it before the fixture dies, or a later test
        // would call into a destroyed object.
        DeviceProfileCheck::mountTableOverride = [this] {
            return QList<MountEntry>{test::systemDiskEntry(), test::mountEntryFor(world.device())};
        };
    }
    ~DeviceScreens() override
    {
        DeviceProfileCheck::mountTableOverride = {};
        library->flush();
    }

    // Mounts a volume labelled PLAYER at the device folder and waits until the monitor lists more
    // volumes than before. It only checks for an increase, so mounting a folder the monitor
    // already counts would run into the timeout.
    void plugIn()
    {
        const qsizetype before = monitor.volumes().size();
        feed->mount({QStringLiteral("PLAYER"), QUrl::fromLocalFile(world.device())});
        waitFor([&] { return monitor.volumes().size() > before; });
    }
    // Unmounts the device folder and waits for the monitor's count to drop below what it was.
    void unplug()
    {
        const qsizetype before = monitor.volumes().size();
        feed->unmount(world.device());
        waitFor([&] { return monitor.volumes().size() < before; });
    }
    // Adds a profile for the device folder, turns podcast syncing off and writes it back,
    // returning the written copy so its id matches the stored one.
    DeviceProfile storedProfile()
    {
        DeviceProfile added = library->addDeviceProfile(QStringLiteral("Player"), world.device());
        added.syncPodcasts = false;
        library->updateDeviceProfile(added);
        return added;
    }
    // Polls for up to 20000 ms, each pass letting events run and waiting at most 10 ms for new
    // ones. ASSERT_TRUE here only returns from this helper, so a timeout marks the test failed but
    // the calling test body keeps running.
    void waitFor(const std::function<bool()> &condition)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        ASSERT_TRUE(condition());
    }

    SyncWorld world{false};
    std::unique_ptr<Library> library;
    // Shared with the fake source the monitor owns, so tests push mounts and unmounts through it;
    // declared before monitor because members are initialised in declaration order.
    std::shared_ptr<FakeVolumeEventSource::Feed> feed = std::make_shared<FakeVolumeEventSource::Feed>();
    VolumeMonitor monitor{std::make_unique<FakeVolumeEventSource>(feed)};
    SyncEngine engine;
    // Holds the engine by reference; engine is declared first so it is destroyed after the
    // controller.
    DeviceSyncController controller{engine};
};

} // namespace

namespace {

// The id is the key the diff matches rows by; text is the payload, and the defaulted equality
// compares both, so a changed text makes a row unequal.
struct NumberedRow
{
    int id = 0;
    QString text;
    bool operator==(const NumberedRow &) const = default;
};

// Exposes the protected list operations for tests and answers Qt::UserRole with the id and
// Qt::DisplayRole with the text.
class NumberedRows : public KeyedListModel<NumberedRow>
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        // An index that yields no row gives an empty QVariant for every role.
        const NumberedRow *row = rowAt(index);
        if (!row)
            return {};
        if (role == Qt::UserRole)
            return row->id;
        return role == Qt::DisplayRole ? QVariant(row->text) : QVariant();
    }
    using KeyedListModel::replaceRows;
    using KeyedListModel::takeChange;
    using KeyedListModel::removeAllRows;
};

// The list a view rebuilds from a model's signals alone, reading each row
// it is told of through `read`; a reset fails the test.
template<typename Seen>
class Replay
{
public:
    // Takes a snapshot of the current rows, then edits the snapshot at the positions each signal
    // reports. Inserted and changed rows are read back from the model inside the handler, so the
    // model must already hold the new row when it emits.
    Replay(QAbstractItemModel &model, std::function<Seen(const QModelIndex &)> read) : m_read(std::move(read))
    {
        for (int row = 0; row < model.rowCount(); ++row)
            seen.push_back(m_read(model.index(row, 0)));
        const auto rowAt = [this, &model](int row) { return m_read(model.index(row, 0)); };
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context,
                         [this](const QModelIndex &, int first, int last) {
                             // The reported range is inclusive, hence the +1 on the end iterator.
                             seen.erase(seen.begin() + first, seen.begin() + last + 1);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this, rowAt](const QModelIndex &, int first, int last) {
                             // Inserting in ascending order puts each row at its reported index,
                             // because earlier ones in the range are already in place.
                             for (int row = first; row <= last; ++row)
                                 seen.insert(seen.begin() + row, rowAt(row));
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this, rowAt](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             // Columns are ignored; every row from the top to the bottom of the
                             // range is read again.
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                                 seen[size_t(row)] = rowAt(row);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [] { ADD_FAILURE() << "reset"; });
    }
    std::vector<Seen> seen;

private:
    std::function<Seen(const QModelIndex &)> m_read;
    // Used as the connection context so the lambdas, which capture this, are disconnected when the
    // Replay is destroyed.
    QObject m_context;
};

// index.data() with no role reads Qt::DisplayRole, which gives the text.
NumberedRow readNumbered(const QModelIndex &index)
{
    return {index.data(Qt::UserRole).toInt(), index.data().toString()};
}

// The Replay is attached after the model already holds its current rows, so only replaceRows'
// signals are replayed and the result is what a view would end up showing.
std::vector<NumberedRow> replayedRows(NumberedRows &model, const std::vector<NumberedRow> &next)
{
    Replay<NumberedRow> replay(model, readNumbered);
    model.replaceRows(next);
    return replay.seen;
}

// numbered({1, 2}) gives {1, "row1"} and {2, "row2"}; a shared text makes rows differ only by id.
std::vector<NumberedRow> numbered(std::initializer_list<int> ids, const QString &text = QStringLiteral("row"))
{
    std::vector<NumberedRow> rows;
    for (int id : ids)
        rows.push_back({id, text + QString::number(id)});
    return rows;
}

} // namespace

// Each case starts a fresh model from `before`, then checks that the replayed view, the model's
// rows and its row count all match `after`.
TEST(KeyedListModel, SignalsRebuildTheNextListFromAnyList)
{
    struct Case
    {
        const char *name;
        std::vector<NumberedRow> before;
        std::vector<NumberedRow> after;
    };
    std::vector<NumberedRow> edited = numbered({1, 2, 3, 4});
    edited[2].text = QStringLiteral("edited");
    std::vector<NumberedRow> spreadBefore;
    std::vector<NumberedRow> spreadAfter;
    // spreadBefore drops ids with remainder 1 mod 3 (1, 4, 7 …), keeping 200 of 300; spreadAfter
    // drops multiples of 5 (0, 5, 10 …), keeping 240, so removals and insertions are scattered
    // through the list.
    for (int id = 0; id < 300; ++id) {
        if (id % 3 != 1)
            spreadBefore.push_back({id, QString::number(id)});
        if (id % 5 != 0)
            spreadAfter.push_back({id, QString::number(id)});
    }
    std::vector<NumberedRow> shuffled = spreadAfter;
    // A fixed seed makes the shuffled case the same on every run.
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // "a key twice" gives the same id at two positions in the target, so the model must still
    // reproduce the list when keys repeat.
    const std::vector<Case> cases = {
        {"empty to rows", {}, numbered({1, 2, 3})},
        {"rows to empty", numbered({1, 2, 3}), {}},
        {"one row edited", numbered({1, 2, 3, 4}), edited},
        {"runs in and out", numbered({1, 2, 3, 4, 5, 6}), numbered({0, 2, 7, 8, 5, 9})},
        {"first row moved last", numbered({1, 2, 3, 4}), numbered({2, 3, 4, 1})},
        {"last row moved first", numbered({1, 2, 3, 4}), numbered({4, 1, 2, 3})},
        {"reversed", numbered({1, 2, 3, 4, 5}), numbered({5, 4, 3, 2, 1})},
        {"nothing in common", numbered({1, 2}), numbered({3, 4})},
        {"a key twice", numbered({1, 2}), numbered({2, 1, 2})},
        {"spread inserts and removals", spreadBefore, spreadAfter},
        {"shuffled", spreadBefore, shuffled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NumberedRows model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.replaceRows(c.before);
        ASSERT_EQ(model.rows(), c.before);
        EXPECT_EQ(replayedRows(model, c.after), c.after);
        EXPECT_EQ(model.rows(), c.after);
        EXPECT_EQ(model.rowCount(), int(c.after.size()));
    }
}

// Editing only the third row's text must come out as a single dataChanged at row 2, with no rows
// inserted or removed.
TEST(KeyedListModel, OneEditedRowIsOneChangedRow)
{
    NumberedRows model;
    model.replaceRows(numbered({1, 2, 3, 4}));
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    std::vector<NumberedRow> next = numbered({1, 2, 3, 4});
    next[2].text = QStringLiteral("edited");
    model.replaceRows(next);
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().at(0).toModelIndex().row(), 2);

    // A row moved ahead is taken out and put back; the others stay put.
    model.replaceRows(numbered({4, 1, 2, 3}));
    // The spies keep counting across both replaceRows calls; the edit added none, so moving row 4
    // to the front is exactly one removal and one insertion.
    EXPECT_EQ(removals.count(), 1);
    EXPECT_EQ(inserts.count(), 1);
}

// Two changes given with a zero interval are played out over many event-loop passes, and the
// replayed view must end on the second target.
TEST(KeyedListModel, AChangePlayedOverManyEventsShowsWholeRowsThroughout)
{
    std::vector<NumberedRow> before;
    std::vector<NumberedRow> middle;
    // middle drops ids with remainder 1 mod 4 (150 of 200 stay) and renames the kept multiples of
    // 9, e.g. 18 and 36, while 9 itself is dropped.
    for (int id = 0; id < 200; ++id) {
        before.push_back({id, QString::number(id)});
        if (id % 4 != 1)
            middle.push_back({id, id % 9 == 0 ? QStringLiteral("edited") : QString::number(id)});
    }
    std::vector<NumberedRow> after = middle;
    std::mt19937 random(11);
    std::shuffle(after.begin(), after.end(), random);
    after.push_back({1000, QStringLiteral("new")});

    NumberedRows model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.replaceRows(before);
    Replay<NumberedRow> replay(model, readNumbered);
    // A step per event; the second change comes while the first plays, so
    // the first is played out before it.
    model.takeChange(NumberedRows::diffRows(model.targetRows(), middle), std::chrono::milliseconds(0));
    ASSERT_TRUE(model.changing());
    model.takeChange(NumberedRows::diffRows(model.targetRows(), after), std::chrono::milliseconds(0));
    int events = 0;
    // The cap on passes keeps a model that never stops changing from hanging the test.
    while (model.changing() && events < 100000) {
        QCoreApplication::processEvents();
        ++events;
    }
    // More than one pass shows the change was spread out rather than applied in one go.
    EXPECT_GT(events, 1);
    EXPECT_EQ(replay.seen, after);
    EXPECT_EQ(model.rows(), after);

    // Emptied while a change plays: the rest of the change never shows.
    model.takeChange(NumberedRows::diffRows(model.targetRows(), before), std::chrono::milliseconds(0));
    ASSERT_TRUE(model.changing());
    model.removeAllRows();
    EXPECT_FALSE(model.changing());
    QCoreApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(replay.seen.empty());
}

namespace {

// A diff with `adds` tracks to add (every seventh untitled, so it shows its
// file's name; every other one transcoded), `removes` files to remove and
// `episodes` episodes to add.
SyncDiff changeDiff(const std::vector<int> &adds, const std::vector<int> &removes = {},
                    const std::vector<int> &episodes = {}, const QString &titleWord = QStringLiteral("Song"))
{
    // For n = 14 the title is empty and the transcode flag (the entry's third field) is true; for
    // n = 15 the title is "Song 15" and the flag false.
    SyncDiff diff;
    for (int n : adds) {
        Track track;
        track.id = numberedId(n);
        track.title = n % 7 == 0 ? QString() : titleWord + QLatin1Char(' ') + QString::number(n);
        diff.toAdd.append({track, QUrl::fromLocalFile(QStringLiteral("/device/Music/%1.mp3").arg(n)), n % 2 == 0});
    }
    for (int n : removes)
        diff.toRemove.append(QUrl::fromLocalFile(QStringLiteral("/device/Music/old %1.mp3").arg(n)));
    if (!episodes.empty()) {
        // The podcast section is optional and only created when episodes are given, so a diff
        // without episodes has no podcast changes at all.
        diff.podcastChanges.emplace();
        Podcast podcast;
        // Every episode is added under the same podcast.
        podcast.id = numberedId(1, 0xDD);
        for (int n : episodes) {
            Episode episode;
            episode.id = numberedId(n, 0xEE);
            episode.title = QStringLiteral("Episode %1").arg(n);
            diff.podcastChanges->toAdd.append({podcast, episode});
        }
    }
    return diff;
}

// numbersTo(10, 7) gives 1–6, 8 and 9: 0 and 7 are skipped because both are multiples of 7; a skip
// of 0 keeps every number.
std::vector<int> numbersTo(int count, int skipEvery = 0)
{
    std::vector<int> numbers;
    for (int n = 0; n < count; ++n) {
        if (skipEvery == 0 || n % skipEvery != 0)
            numbers.push_back(n);
    }
    return numbers;
}

// Spins the event loop until the model reports it is no longer busy, failing after 20000 ms.
void settle(const DiffChangeModel &model)
{
    QElapsedTimer clock;
    clock.start();
    while (model.busy() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    ASSERT_FALSE(model.busy());
}

// Every preparation made so far has finished and reported.
void drainPool()
{
    // Waits for the pool's threads, then lets events run for about 50 ms so results they posted
    // back reach the model.
    userInitiatedPool()->waitForDone();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

using ChangeLine = std::tuple<QString, QString, bool, bool>;

// Reads a row as its section, text, adds flag and transcodes flag, the fields the test compares.
ChangeLine readChange(const QModelIndex &index)
{
    return {index.data(DiffChangeModel::SectionRole).toString(), index.data(DiffChangeModel::TextRole).toString(),
            index.data(DiffChangeModel::AddsRole).toBool(), index.data(DiffChangeModel::TranscodesRole).toBool()};
}

} // namespace

// For each pair, a model moved from one diff to another must end with the same rows, count and
// visible lines as a fresh model given only the second diff, and without a reset.
TEST(DiffChangeModel, AChangedDiffShowsTheListAFreshModelShows)
{
    std::vector<int> reversed = numbersTo(60);
    std::reverse(reversed.begin(), reversed.end());
    // all holds 60 additions, 3 removals and 2 episodes, so every section is filled.
    const SyncDiff all = changeDiff(numbersTo(60), {1, 2, 3}, {1, 2});
    const struct
    {
        const char *name;
        SyncDiff before;
        SyncDiff after;
    } cases[] = {
        {"nothing to every section", {}, all},
        {"rows missing at spread places to all", changeDiff(numbersTo(60, 7), {1, 2, 3}, {1, 2}), all},
        {"all to rows missing at spread places", all, changeDiff(numbersTo(60, 7), {2}, {})},
        {"reversed and retitled", all, changeDiff(reversed, {3, 2, 1}, {2, 1}, QStringLiteral("Tune"))},
        {"the same diff again", all, all},
        {"all to nothing", all, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiffChangeModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setDiff(c.before);
        settle(model);
        Replay<ChangeLine> replay(model, readChange);
        const int countBefore = model.count();
        QSignalSpy counts(&model, &DiffChangeModel::countChanged);
        model.setDiff(c.after);
        settle(model);

        DiffChangeModel fresh;
        fresh.setDiff(c.after);
        settle(fresh);
        EXPECT_EQ(model.rows(), fresh.rows());
        EXPECT_EQ(model.count(), fresh.count());
        // countChanged must fire exactly once when the count differs and not at all when it is
        // unchanged.
        EXPECT_EQ(counts.count(), countBefore == fresh.count() ? 0 : 1);
        std::vector<ChangeLine> freshLines;
        for (int row = 0; row < fresh.rowCount(); ++row)
            freshLines.push_back(readChange(fresh.index(row)));
        EXPECT_EQ(replay.seen, freshLines);
    }
}

// The big diff's preparation may still be running when the small one replaces it.
TEST(DiffChangeModel, TheLastDiffGivenWinsAndClearEmptiesAtOnce)
{
    const SyncDiff big = changeDiff(numbersTo(30000));
    const SyncDiff small = changeDiff({1, 2, 3});
    DiffChangeModel model;
    model.setDiff(big);
    model.setDiff(small);
    settle(model);
    // Draining after settling lets any late result from the big diff arrive, so the check shows a
    // stale result does not replace the newer rows.
    drainPool();
    EXPECT_EQ(model.rows(), DiffChangeModel::rowsFor(small));

    model.setDiff(big);
    // Clearing while the big diff is pending empties the model and ends busy at once, and a result
    // arriving afterwards must not refill it.
    model.clear();
    EXPECT_EQ(model.count(), 0);
    EXPECT_FALSE(model.busy());
    drainPool();
    EXPECT_EQ(model.count(), 0);
    EXPECT_TRUE(model.rows().empty());
}

TEST(DeviceTexts, SummaryLineAndResult)
{
    struct Case
    {
        const char *name;
        std::function<void(DeviceProfile &)> edit;
        const char *line;
    };
    const QUuid a = numberedId(1), b = numberedId(2);
    // The "only the podcasts" case sets no podcast flag and still reads "Podcasts only", so a
    // default profile syncs podcasts; the "nothing chosen" case turns that off.
    const Case cases[] = {
        {"full library whatever its lists", [&](DeviceProfile &p) { p.playlistIDs = {a}; },
         "Full Library  ·  Original format  ·  Artist/Album/Track"},
        {"nothing chosen",
         [](DeviceProfile &p) {
             p.syncScope = SyncScope::selectedPlaylists;
             p.syncPodcasts = false;
         },
         "No content selected  ·  Original format  ·  Artist/Album/Track"},
        {"only the podcasts", [](DeviceProfile &p) { p.syncScope = SyncScope::selectedPlaylists; },
         "Podcasts only  ·  Original format  ·  Artist/Album/Track"},
        {"playlist and smart playlist, one track",
         [&](DeviceProfile &p) {
             // A playlist and a smart playlist together count as "2 playlists"; the one manual
             // track is counted separately.
             p.syncScope = SyncScope::selectedPlaylists;
             p.playlistIDs = {a};
             p.smartPlaylistIDs = {b};
             p.manualTrackIDs = {a};
             p.outputFormat = OutputFormat::mp3;
             p.transcodeBitrate = 256;
             p.folderStructure = FolderStructure::mirrorLibrary;
         },
         "2 playlists · 1 track  ·  MP3 · 256 kbps  ·  Mirror Library"},
        {"one playlist, tracks only counted when there",
         [&](DeviceProfile &p) {
             p.syncScope = SyncScope::selectedPlaylists;
             p.playlistIDs = {a};
             p.outputFormat = OutputFormat::aac;
             p.transcodeBitrate = 200;
             p.folderStructure = FolderStructure::flat;
         },
         "1 playlist  ·  AAC · 200 kbps  ·  Flat"},
        {"tracks only",
         [&](DeviceProfile &p) {
             p.syncScope = SyncScope::selectedPlaylists;
             p.manualTrackIDs = {a, b};
         },
         "2 tracks  ·  Original format  ·  Artist/Album/Track"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile profile;
        c.edit(profile);
        EXPECT_EQ(DeviceTexts::summaryLine(profile), QString::fromUtf8(c.line));
    }
    // A zero count drops its part of the line, as the (0, 1) case shows; both zero gives "Up to
    // date".
    EXPECT_EQ(DeviceTexts::resultText(0, 0), "Up to date");
    EXPECT_EQ(DeviceTexts::resultText(1, 3), QString::fromUtf8("1 item added  ·  3 items removed"));
    EXPECT_EQ(DeviceTexts::resultText(0, 1), "1 item removed");
    EXPECT_EQ(DeviceTexts::doneBeforeFailureText(207, 2),
              QString::fromUtf8("Done before it stopped: 207 items added  ·  2 items removed."));
    // Nothing done before the failure gives an empty text rather than a sentence.
    EXPECT_EQ(DeviceTexts::doneBeforeFailureText(0, 0), QString());
}

TEST_F(DeviceScreens, ListStatusFollowsSyncThenListedVolumeThenNothing)
{
    // missing points at a folder that was never created, so that profile cannot be connected.
    const DeviceProfile profile = world.profile();
    DeviceProfile missing = profile;
    missing.rootPath = world.devicePath("Gone");
    const QStringList listed{world.device()};
    struct Case
    {
        const char *name;
        // The profile is held by reference; the referenced locals live until the end of the test,
        // longer than the case array.
        const DeviceProfile &profile;
        std::optional<QUuid> syncing;
        QStringList removable;
        DeviceListModel::Status status;
    };
    // Syncing wins whenever the sync id equals the profile's id, even with the folder gone;
    // another device's sync leaves the status to the volume check. The last case shows an existing
    // folder still needs a listed volume to count as connected.
    const Case cases[] = {
        {"syncing and connected", profile, profile.id, listed, DeviceListModel::Status::Syncing},
        {"syncing though unplugged", missing, profile.id, listed, DeviceListModel::Status::Syncing},
        {"connected", profile, std::nullopt, listed, DeviceListModel::Status::Connected},
        {"another device syncing", profile, numberedId(9), listed, DeviceListModel::Status::Connected},
        {"not connected", missing, std::nullopt, listed, DeviceListModel::Status::NotConnected},
        // What a plain unmount leaves: the mount folder, on no listed volume.
        {"bare mount folder", profile, std::nullopt, {}, DeviceListModel::Status::NotConnected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceListModel::statusOf(c.profile, c.syncing, c.removable), c.status);
    }
}

// Two added profiles must arrive as two insertions, status changes as dataChanged, and a deletion
// as a removal, with no reset at any point.
TEST_F(DeviceScreens, ListRowsChangeByRowNeverByReset)
{
    DeviceListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setLibrary(library.get());
    model.setVolumeMonitor(&monitor);
    model.setController(&controller);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    plugIn();

    const DeviceProfile first = library->addDeviceProfile(QStringLiteral("A & B"), world.device());
    const DeviceProfile second = library->addDeviceProfile(QStringLiteral("Gone"), world.devicePath("Gone"));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data(DeviceListModel::NameRole), "A & B");
    EXPECT_EQ(model.index(0).data(DeviceListModel::StatusTextRole), "Connected");
    EXPECT_EQ(model.index(1).data(DeviceListModel::StatusTextRole), "Not connected");

    // The folder appearing is only seen once the volumes change.
    QDir().mkpath(world.devicePath("Gone"));
    // Mounting an unrelated card only makes the volumes change, which is what prompts the model to
    // look at the Gone folder again.
    feed->mount({QStringLiteral("CARD"), QUrl::fromLocalFile(world.temp("CARD"))});
    waitFor([&] { return model.index(1).data(DeviceListModel::StatusTextRole) == "Connected"; });

    library->deleteDeviceProfile(first.id);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.rowOf(second.id.toString()), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 2);
    EXPECT_GE(changes.count(), 1);
}

TEST_F(DeviceScreens, AssignedTracksSortByArtistAlbumDiscAndTrack)
{
    // Builds a track whose file name carries a second dot, so the untitled-row check below shows
    // only the last extension is cut.
    const auto track = [](int n, const char *albumArtist, const char *artist, const char *album,
                          std::optional<qint64> disc, std::optional<qint64> number, const char *title = "T") {
        Track t;
        t.id = numberedId(n);
        t.url = QUrl::fromLocalFile(QStringLiteral("/x/%1 file.name.flac").arg(n));
        t.albumArtist = albumArtist;
        t.artist = artist;
        t.album = album;
        t.discNumber = disc;
        t.trackNumber = number;
        t.title = title;
        return t;
    };
    // Track 7 is in the library but not assigned; id 99 is assigned but absent and id 1 is
    // assigned twice.
    const QList<Track> tracks{track(1, "", "Zed", "A", 1, 2),   track(2, "Abba", "x", "B", 1, 1),
                              track(3, "Abba", "y", "A", 2, 1), track(4, "Abba", "z", "A", 1, 3),
                              track(5, "", "Abba", "A", {}, {}, ""), track(6, "abba", "", "A", 1, 1),
                              track(7, "Zed", "", "A", 1, 1)};
    DeviceProfile profile;
    profile.manualTrackIDs = {numberedId(1), numberedId(2), numberedId(3), numberedId(4), numberedId(5),
                              numberedId(6), numberedId(99), numberedId(1)};
    QList<int> order;
    for (const Track &t : AssignedTrackModel::assignedTracks(profile, tracks))
        order.append(int(tracks.indexOf(t)) + 1);
    // Tracks with the album artist "Abba", or with that artist and no album artist, come first:
    // track 5 with no disc or track number precedes 4 (disc 1, track 3), which precedes 3 (disc 2,
    // track 1), then album B. Zed follows, and track 6, whose album artist differs only by case,
    // comes last. The missing id and the duplicate add nothing.
    EXPECT_EQ(order, (QList<int>{5, 4, 3, 2, 1, 6}));
    // The same from the library's records, also when every assigned track is found before the end.
    DeviceProfile found = profile;
    // Without the missing id every assigned track is found before the end of the list, the case
    // the comparison below also covers.
    found.manualTrackIDs.removeAll(numberedId(99));
    for (const DeviceProfile &p : {profile, found})
        EXPECT_EQ(AssignedTrackModel::assignedTracks(p, RecordList<Track>::fromList(tracks)),
                  AssignedTrackModel::assignedTracks(p, tracks));

    // The untitled track takes its file name without the last extension; its subtitle joins artist
    // and album, and is empty when both are.
    const AssignedTrackRow untitled = AssignedTrackModel::rowFor(tracks[4]);
    EXPECT_EQ(untitled.title, "5 file.name");
    EXPECT_EQ(untitled.subtitle, "Abba — A");
    EXPECT_EQ(AssignedTrackModel::rowFor(track(8, "", "", "", {}, {})).subtitle, "");
}

TEST(DeviceMenuEntries, AddAndRemoveListsOfEachCandidate)
{
    using K = DeviceMenuEntries::Entry::Kind;
    const QUuid t1 = numberedId(1), t2 = numberedId(2);
    // Each device gets its own id and name; the scope and the held manual tracks decide whether it
    // is a candidate and what it offers.
    const auto device = [](int n, SyncScope scope, QList<QUuid> held) {
        DeviceProfile p;
        p.id = numberedId(n, 0xDD);
        p.name = QStringLiteral("D%1").arg(n);
        p.syncScope = scope;
        p.manualTrackIDs = held;
        return p;
    };
    const DeviceProfile full = device(1, SyncScope::fullLibrary, {});
    const DeviceProfile none = device(2, SyncScope::selectedPlaylists, {});
    const DeviceProfile all = device(3, SyncScope::selectedPlaylists, {t1, t2});
    const DeviceProfile some = device(4, SyncScope::selectedPlaylists, {t2});
    const QList<QUuid> both{t1, t2};
    struct Case
    {
        const char *name;
        QList<DeviceProfile> profiles;
        QList<QUuid> tracks;
        QList<DeviceMenuEntries::Entry> entries;
    };
    // Full-library devices are never candidates. Any candidate brings a leading separator. A
    // single device offers Add when it lacks some track and Remove when it holds any; several
    // devices collapse into submenus listing those devices, in the given order and with repeats
    // kept.
    Case cases[] = {
        {"no candidate", {full}, both, {}},
        {"one, holding none", {full, none}, both, {{K::separator, {}, {}}, {K::add, "Add to D2", {none.id}}}},
        {"one, holding all", {all}, both, {{K::separator, {}, {}}, {K::remove, "Remove from D3", {all.id}}}},
        {"one, holding some", {some}, both,
         {{K::separator, {}, {}}, {K::add, "Add to D4", {some.id}}, {K::remove, "Remove from D4", {some.id}}}},
        {"several", {all, none, some}, both,
         {{K::separator, {}, {}},
          {K::addMenu, "Add to Device", {none.id, some.id}},
          {K::removeMenu, "Remove from Device", {all.id, some.id}}}},
        {"several holding all", {all, all}, both, {{K::separator, {}, {}}, {K::removeMenu, "Remove from Device", {all.id, all.id}}}},
        {"no tracks", {none}, {}, {{K::separator, {}, {}}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceMenuEntries::entriesFor(c.profiles, c.tracks), c.entries);
        // The same for tracks not listed yet, told apart one by one.
        std::reverse(c.tracks.begin(), c.tracks.end());
        EXPECT_EQ(DeviceMenuEntries::entriesFor(c.profiles, c.tracks), c.entries) << "reversed";
        const auto among = [&c](const QUuid &id) { return c.tracks.contains(id); };
        EXPECT_EQ(DeviceMenuEntries::entriesFor(c.profiles, int(c.tracks.size()), among), c.entries) << "unlisted";
    }
}

// A new editor has nothing to offer until volumes appear, and saving is impossible without one.
TEST_F(DeviceScreens, EditorOffersUnboundVolumesAndOnlyThePersonClearsTheSubfolder)
{
    DeviceProfileEditor editor;
    editor.setLibrary(library.get());
    editor.setVolumeMonitor(&monitor);
    EXPECT_FALSE(editor.hasVolumes());
    EXPECT_FALSE(editor.canSave());

    plugIn();
    const QString stick = world.temp("STICK");
    QDir().mkpath(stick + "/Music");
    feed->mount({QStringLiteral("STICK"), QUrl::fromLocalFile(stick)});
    // Waits on the editor's own list, since it only learns of the second volume through the
    // monitor's signals.
    waitFor([&] { return editor.availableVolumeList().size() == 2; });

    // Index 0 is the PLAYER volume, as the name taken from its label shows.
    editor.chooseVolume(0);
    EXPECT_EQ(editor.name(), "PLAYER");
    editor.setName(QStringLiteral("  My Player "));
    // The chosen subfolder does not exist yet when it is chosen; it is created before the root
    // path is checked.
    editor.chooseFolder();
    editor.folderChosen(QUrl::fromLocalFile(world.devicePath("Sub")));
    QDir().mkpath(world.devicePath("Sub"));
    EXPECT_EQ(editor.chosenRootPath(), world.devicePath("Sub"));

    // A volume going away changes neither the selection nor the subfolder.
    feed->unmount(stick);
    waitFor([&] { return editor.availableVolumeList().size() == 1; });
    EXPECT_EQ(editor.chosenRootPath(), world.devicePath("Sub"));
    EXPECT_EQ(editor.problem(), "");
    ASSERT_TRUE(editor.canSave());

    // The person picking a volume again does clear it, and keeps a typed name.
    editor.chooseVolume(0);
    EXPECT_EQ(editor.chosenRootPath(), world.device());
    EXPECT_EQ(editor.name(), "  My Player ");

    // A blank music folder saves as "Music", the podcasts folder and the name are trimmed, and the
    // bitrate typed under AAC stays after switching to the original format.
    editor.setMusicFolder(QStringLiteral("  "));
    editor.setPodcastsFolder(QStringLiteral(" Pods "));
    editor.setOutputFormat(int(OutputFormat::aac));
    editor.setTranscodeBitrate(192);
    editor.setOutputFormat(int(OutputFormat::keepSource));   // hidden, kept
    ASSERT_TRUE(editor.save());
    ASSERT_EQ(library->deviceProfiles().size(), 1);
    const DeviceProfile saved = library->deviceProfiles().first();
    EXPECT_EQ(saved.name, "My Player");
    EXPECT_EQ(saved.rootPath, world.device());
    EXPECT_EQ(saved.musicFolder, "Music");
    EXPECT_EQ(saved.podcastsFolder, "Pods");
    EXPECT_EQ(saved.transcodeBitrate, 192);
    EXPECT_TRUE(saved.syncPlaylists);

    // Bound now: no longer offered.
    DeviceProfileEditor next;
    next.setLibrary(library.get());
    next.setVolumeMonitor(&monitor);
    EXPECT_TRUE(next.hasVolumes());
    EXPECT_TRUE(next.availableVolumeList().isEmpty());
}

TEST_F(DeviceScreens, EditorKeepsAnOffListBitRateAndRefusesUnsafeFolders)
{
    plugIn();
    // 200 kbps with MP3 is a rate the editor must keep as loaded, along with the manual tracks and
    // podcast settings it does not edit.
    DeviceProfile stored = storedProfile();
    stored.outputFormat = OutputFormat::mp3;
    stored.transcodeBitrate = 200;
    stored.manualTrackIDs = {numberedId(5)};
    stored.podcastConfigs.insert(numberedId(7), {false});
    library->updateDeviceProfile(stored);

    DeviceProfileEditor editor;
    editor.setLibrary(library.get());
    editor.setVolumeMonitor(&monitor);
    editor.setExistingProfileID(stored.id.toString());
    EXPECT_FALSE(editor.isNew());
    EXPECT_EQ(editor.transcodeBitrate(), 200);

    // Folders outside the device never save.
    editor.setPodcastsFolder(QStringLiteral("Music/Podcasts"));
    EXPECT_FALSE(editor.canSave());
    EXPECT_FALSE(editor.problem().isEmpty());
    editor.setPodcastsFolder(QStringLiteral("../Podcasts"));
    EXPECT_FALSE(editor.canSave());
    editor.folderChosen(QUrl::fromLocalFile(QDir::homePath()));
    editor.setPodcastsFolder(QStringLiteral("Podcasts"));
    EXPECT_FALSE(editor.canSave());
    EXPECT_FALSE(editor.save());
    editor.folderChosen(QUrl::fromLocalFile(world.device()));
    editor.setName(QStringLiteral("Renamed"));
    // The problem text is streamed only if the save fails.
    ASSERT_TRUE(editor.save()) << editor.problem().toStdString();

    const DeviceProfile saved = library->deviceProfiles().first();
    // Saving an existing profile keeps its id and every field the editor did not change.
    EXPECT_EQ(saved.id, stored.id);
    EXPECT_EQ(saved.transcodeBitrate, 200);
    EXPECT_EQ(saved.manualTrackIDs, stored.manualTrackIDs);
    EXPECT_EQ(saved.podcastConfigs, stored.podcastConfigs);
    EXPECT_EQ(saved.name, "Renamed");
}

TEST_F(DeviceScreens, NewProfileStartsFromTheFormatSettings)
{
    QTemporaryDir settingsDir;
    // Points user-scope settings at a temporary folder so the test neither reads nor writes the
    // person's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    {
        // Written inside a block so this QSettings object is destroyed, and its values written,
        // before the editor reads them.
        QSettings settings(QStringLiteral("Zelto"), QStringLiteral("Halvorine"));
        settings.setValue(QStringLiteral("defaultOutputFormat"), QStringLiteral("mp3"));
        settings.setValue(QStringLiteral("defaultBitrate"), 256);
    }
    DeviceProfileEditor editor;
    EXPECT_EQ(editor.outputFormat(), int(OutputFormat::mp3));
    EXPECT_EQ(editor.transcodeBitrate(), 256);
    // Removes the written defaults before the temporary folder goes away.
    QSettings(QStringLiteral("Zelto"), QStringLiteral("Halvorine")).clear();
}

TEST_F(DeviceScreens, DetailKeepsTheControllerInStepWithTheDevice)
{
    library->setTracks({world.track(1, "1.flac", "One")});
    const DeviceProfile profile = storedProfile();
    // Deleting the device folder stands for an unplugged player: the profile's root no longer
    // exists.
    QDir(world.device()).removeRecursively();   // unplugged

    DeviceDetailController detail;
    detail.setLibrary(library.get());
    detail.setVolumeMonitor(&monitor);
    detail.setController(&controller);
    detail.setProfileID(profile.id.toString());
    detail.appeared();
    EXPECT_FALSE(detail.connected());
    EXPECT_FALSE(detail.canEject());
    // With no device the controller has nothing to compute and stays idle.
    EXPECT_EQ(controller.state().kind, Kind::idle);

    // Plugging in computes a diff with no action of the person.
    QDir().mkpath(world.device());
    plugIn();
    waitFor([&] { return controller.state().kind == Kind::ready; });
    // The refusal message is only streamed when the assertion fails, which is exactly when a
    // refusal is present.
    ASSERT_FALSE(controller.state().diff.refusal) << controller.state().diff.refusal->toStdString();
    EXPECT_TRUE(detail.canEject());
    EXPECT_EQ(detail.toAddCount(), 1);
    // Showing the details starts the change list's preparation; the count is only read once it is
    // no longer busy.
    detail.setShowDiffDetails(true);
    waitFor([&] { return !detail.changes()->busy(); });
    EXPECT_EQ(detail.changes()->count(), 1);

    // An edit resets and computes again; a different number of additions
    // collapses the list.
    library->setTracks({world.track(1, "1.flac", "One"), world.track(2, "2.flac", "Two")});
    DeviceProfile edited = profile;
    edited.syncPodcasts = false;
    edited.outputFormat = OutputFormat::keepSource;
    edited.folderStructure = FolderStructure::flat;
    library->updateDeviceProfile(edited);
    waitFor([&] { return controller.state().kind == Kind::ready && detail.toAddCount() == 2; });
    EXPECT_FALSE(detail.showDiffDetails());

    detail.syncNow();
    waitFor([&] { return controller.state().kind == Kind::finished; });
    EXPECT_EQ(detail.resultText(), "2 items added");

    // Ejecting goes through the monitor for the listed volume only.
    detail.eject();
    // The feed records each release request, so exactly one eject of the device folder must have
    // gone through the monitor.
    EXPECT_EQ(feed->releases(), QStringList{"eject " + world.device()});

    // Unplugged while a result shows: back to idle.
    QDir(world.device()).removeRecursively();
    unplug();
    waitFor([&] { return controller.state().kind == Kind::idle; });
}
