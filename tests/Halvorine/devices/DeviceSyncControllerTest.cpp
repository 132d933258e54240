/*
 * Tests the device sync controller from diff to finished sync, over a temporary library and device
 * folder made by SyncWorld. Each test awaits computeDiff for a profile, which should leave the
 * state ready, then awaits sync, which ends in finished or failed. Calling sync in any other state
 * does nothing. The fixture's two tracks and one stale device file mean a plain sync adds two and
 * removes one. DeviceWriterTesting::refusesName is shared static state: tests set it to make the
 * writer refuse chosen names and clear it straight after the sync.
 */
#include "Clock.h"
#include "devices/DeviceSyncController.h"
#include "library/Library.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/HeldPool.h"
#include "sync/DeviceWriter.h"
#include "sync/DeviceWriterTesting.h"
#include "sync/SyncTestSupport.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::fileBytes;
using zelto::test::HeldPool;
using zelto::test::numberedId;
using zelto::test::SyncWorld;
using Kind = SyncControllerState::Kind;

namespace {

class DeviceSyncControllerTest : public ::testing::Test
{
protected:
    // The library is opened on the world's library folder, so the paths of world.track() resolve
    // inside it.
    DeviceSyncControllerTest() : library(std::make_unique<Library>(world.libraryURL()))
    {
        // The second track's title is empty, which is why its item is named "02 2.flac" and its
        // playlist line reads "Band - ".
        library->setTracks({world.track(1, "1.flac", "One"), world.track(2, "2.flac", "")});
        // This file is on the device but not in the library, so every sync here removes it and
        // counts one removal.
        world.put("Music/stale.mp3");
    }

    SyncWorld world;
    std::unique_ptr<Library> library;
    // Declared before the controller, which takes it by reference; members are built in
    // declaration order and destroyed in reverse.
    SyncEngine engine;
    DeviceSyncController controller{engine};
    // Watches the controller's item model for the whole test and aborts on the first inconsistent
    // signal or row.
    QAbstractItemModelTester tester{controller.items(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(DeviceSyncControllerTest, SyncWithPodcastsEndsWithEveryItemDone)
{
    // Added 3 below is the two tracks plus this podcast's one episode; removed 1 is stale.mp3.
    const Podcast podcast{numberedId(1, 0xCC), "Show", {}, {}, {}, {}, {}};
    const QString local = world.temp("Lib/Podcasts/ep.mp3");
    QDir().mkpath(QFileInfo(local).path());
    // An empty file is enough: the episode only needs a local file to copy.
    QFile(local).open(QIODevice::WriteOnly);
    Episode episode;
    episode.id = numberedId(1, 0xEE);
    episode.podcastID = podcast.id;
    episode.localURL = QUrl::fromLocalFile(local);
    episode.downloadState = DownloadState::downloaded;
    library->setPodcastsAndEpisodes({podcast}, {episode});
    DeviceProfile profile = world.profile();
    profile.syncPodcasts = true;

    awaitTask(controller.computeDiff(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::ready);
    EXPECT_EQ(controller.lastProfileID(), profile.id);

    // Each progress signal records the current item, so the podcast phase can be seen even though
    // it is over when sync returns.
    QList<QString> currentItems;
    QObject::connect(&controller, &DeviceSyncController::progressChanged,
                     [&] { currentItems.append(controller.currentItem()); });
    awaitTask(controller.sync(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::finished) << controller.state().message.toStdString();
    EXPECT_EQ(controller.state().added, 3);
    EXPECT_EQ(controller.state().removed, 1);
    // A finished sync clears the running profile and the progress, leaving only the result in the
    // state.
    EXPECT_FALSE(controller.currentProfileID());
    EXPECT_FALSE(controller.syncProgress());
    EXPECT_TRUE(currentItems.contains(QStringLiteral("Syncing podcasts…")));

    QStringList names;
    for (const SyncItem &item : controller.items()->items())
        names.append(item.name);
    EXPECT_EQ(names, (QStringList{"stale.mp3", "One", "02 2.flac", "Podcast Episode"}));
    // All four lines are marked done here, the podcast line included.
    EXPECT_EQ(controller.items()->doneCount(), 4);
    EXPECT_TRUE(QFileInfo::exists(world.devicePath("Podcasts/Show/ep.mp3")));
}

TEST_F(DeviceSyncControllerTest, AnEpisodeTheDeviceRefusesIsPassedOverAndBothPartsCountWhatTheyDid)
{
    const Podcast podcast{numberedId(1, 0xCC), "Show", {}, {}, {}, {}, {}};
    const QString local = world.temp("Lib/Podcasts/ep.mp3");
    QDir().mkpath(QFileInfo(local).path());
    QFile(local).open(QIODevice::WriteOnly);
    Episode episode;
    episode.id = numberedId(1, 0xEE);
    episode.podcastID = podcast.id;
    episode.localURL = QUrl::fromLocalFile(local);
    episode.downloadState = DownloadState::downloaded;
    episode.title = QStringLiteral("Opening Night");
    library->setPodcastsAndEpisodes({podcast}, {episode});
    // A podcast folder on the device with no podcast in the library, expected to be removed along
    // with stale.mp3.
    world.put("Podcasts/Gone/old.mp3");
    DeviceProfile profile = world.profile();
    profile.syncPodcasts = true;

    // refusesName returns an errno for a name; EINVAL for the episode's file, 0 lets every other
    // name through.
    DeviceWriterTesting::refusesName = [](const QByteArray &name) { return name == "ep.mp3" ? EINVAL : 0; };
    awaitTask(controller.computeDiff(profile, library.get()));
    awaitTask(controller.sync(profile, library.get()));
    // Cleared before any ASSERT, which would otherwise leave the test early with the hook still
    // set.
    DeviceWriterTesting::refusesName = nullptr;
    ASSERT_EQ(controller.state().kind, Kind::finished) << controller.state().message.toStdString();
    // The refused episode is named by its title with the podcast's name in parentheses.
    EXPECT_EQ(controller.finishedSkipped(), QStringList{"Couldn’t copy “Opening Night (Show)”: the device refused the name."});
    // The two tracks; the refused episode is skipped, not counted, and the sync still finishes.
    EXPECT_EQ(controller.finishedAdded(), 2);
    EXPECT_EQ(controller.finishedRemoved(), 2);
}

TEST_F(DeviceSyncControllerTest, WithoutPodcastsTheItemsAreNotMarkedAtTheEnd)
{
    const DeviceProfile profile = world.profile();
    awaitTask(controller.computeDiff(profile, library.get()));
    awaitTask(controller.sync(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::finished);
    // Compare the podcast test, where all four lines end done.
    EXPECT_FALSE(controller.state().diff.podcastChanges);
    // The engine reports nothing after the last addition.
    EXPECT_LT(controller.items()->doneCount(), 3);
}

// The window's thread only hands over: the lines are made with the diff on
// the pool, and the playlists go out from the library as it is at "Sync Now".
TEST_F(DeviceSyncControllerTest, TheLinesAreMadeOffTheWindowsThreadAndPlaylistsComeFromTheLibrary)
{
    std::atomic<int> onWindowThread{0};
    // Counts every UUID made on the main thread; item IDs come from this source, so zero means the
    // lines were built elsewhere.
    setUuidSource([&onWindowThread] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onWindowThread;
        return QUuid::createUuid();
    });
    // Puts the default source back when the test leaves, even through a failed ASSERT.
    const auto restore = qScopeGuard([] { setUuidSource({}); });
    const DeviceProfile profile = world.profile();
    awaitTask(controller.computeDiff(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::ready);
    const QList<Track> tracks = library->tracks();
    // The playlist is added after the diff and names track 2 before track 1, so the m3u8 order
    // proves it was read at sync time.
    library->setPlaylists({Playlist{numberedId(1, 0xBB), "Mix", {tracks[1].id, tracks[0].id}, 0, 0}});

    awaitTask(controller.sync(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::finished) << controller.state().message.toStdString();
    EXPECT_EQ(onWindowThread.load(), 0);
    QStringList names;
    QSet<QUuid> ids;
    for (const SyncItem &item : controller.items()->items()) {
        names.append(item.name);
        ids.insert(item.id);
    }
    EXPECT_EQ(names, (QStringList{"stale.mp3", "One", "02 2.flac"}));
    // Three distinct IDs for three lines: no line shares an ID.
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(fileBytes(world.devicePath("Playlists/Mix.m3u8")),
              "#EXTM3U\n#EXTINF:62,Band - \n../Music/Band/Album/02 2.flac\n"
              "#EXTINF:61,Band - One\n../Music/Band/Album/01 One.flac\n");
}

TEST_F(DeviceSyncControllerTest, AProfileEditedSinceItsDiffIsNeverSyncedAtTheOldRoot)
{
    const DeviceProfile profile = world.profile();
    awaitTask(controller.computeDiff(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::ready);

    QDir().mkpath(world.temp("OTHER"));
    // Kept alive to the end of the test so OTHER can be synced to in the second sync.
    const test::StandInVolume other(world.temp("OTHER"));
    DeviceProfile edited = profile;
    edited.rootPath = world.temp("OTHER");
    // A profile that differs from the diff's does not sync: the diff is worked out again for it
    // and the state goes back to ready.
    awaitTask(controller.sync(edited, library.get()));
    EXPECT_EQ(controller.state().kind, Kind::ready);
    EXPECT_EQ(controller.diffProfile(), edited);
    // Neither root gets the ".zelto" entry that a finished sync writes.
    EXPECT_FALSE(QFileInfo::exists(world.devicePath(".zelto")));
    EXPECT_FALSE(QFileInfo::exists(world.temp("OTHER/.zelto")));
    EXPECT_TRUE(QFileInfo::exists(world.devicePath("Music/stale.mp3")));
    EXPECT_EQ(controller.state().diff.toAdd.first().destinationURL.toLocalFile(),
              world.temp("OTHER/Music/Band/Album/01 One.flac"));

    // The diff now matches the edited profile, so this sync goes ahead, at OTHER only.
    awaitTask(controller.sync(edited, library.get()));
    EXPECT_EQ(controller.state().kind, Kind::finished);
    EXPECT_TRUE(QFileInfo::exists(world.temp("OTHER/.zelto")));
    EXPECT_TRUE(QFileInfo::exists(world.devicePath("Music/stale.mp3")));
}

TEST_F(DeviceSyncControllerTest, LateDiffsAreDroppedAndRefusalsFail)
{
    const DeviceProfile a = world.profile();
    // Reset while computing: the result is dropped. The diff is worked out
    // on the pool, held here so it cannot be done before the reset.
    std::optional<HeldPool> held(std::in_place);
    QCoro::Task<> running = controller.computeDiff(a, library.get());
    EXPECT_EQ(controller.state().kind, Kind::computingDiff);
    QCoro::Task<> again = controller.computeDiff(a, library.get());   // ignored while computing
    controller.reset();
    // Releases the pool only after the reset, so the diff lands late and must be dropped.
    held.reset();
    awaitTask(std::move(again));
    awaitTask(std::move(running));
    EXPECT_EQ(controller.state().kind, Kind::idle);
    // Idle, not ready, so sync returns without touching the device.
    awaitTask(controller.sync(a, library.get()));   // not ready: nothing
    EXPECT_EQ(controller.state().kind, Kind::idle);

    // Another device asked for meanwhile wins.
    DeviceProfile b = a;
    b.id = numberedId(2, 0xDD);
    // A root that does not exist, which makes the diff carry a refusal instead of failing to
    // compute.
    b.rootPath = world.temp("MISSING");
    QCoro::Task<> first = controller.computeDiff(a, library.get());
    // The reset discards a's pending diff, so when it lands after b's it cannot replace it.
    controller.reset();
    awaitTask(controller.computeDiff(b, library.get()));
    awaitTask(std::move(first));
    ASSERT_EQ(controller.state().kind, Kind::ready);
    EXPECT_EQ(controller.diffProfile(), b);
    ASSERT_TRUE(controller.state().diff.refusal);

    awaitTask(controller.sync(b, library.get()));
    EXPECT_EQ(controller.state().kind, Kind::failed);
    // The failure message is the refusal text itself, the same as SyncDiff::compute gives for b
    // with empty inputs.
    EXPECT_EQ(controller.state().message, *SyncDiff::compute({}, {}, {}, b, world.libraryURL(), {}).refusal);
    // A refused diff never creates the missing root.
    EXPECT_FALSE(QFileInfo::exists(world.temp("MISSING")));
}

TEST_F(DeviceSyncControllerTest, RefusedNamesAreListedAtTheEndAndFailuresSayWhat)
{
    const DeviceProfile profile = world.profile();
    // Refuses every name beginning "01 ", which hits only One's file, "01 One.flac".
    DeviceWriterTesting::refusesName = [](const QByteArray &name) { return name.startsWith("01 ") ? EINVAL : 0; };
    awaitTask(controller.computeDiff(profile, library.get()));
    awaitTask(controller.sync(profile, library.get()));
    DeviceWriterTesting::refusesName = nullptr;
    ASSERT_EQ(controller.state().kind, Kind::finished) << controller.state().message.toStdString();
    EXPECT_EQ(controller.finishedSkipped(), QStringList{"Couldn’t copy “One”: the device refused the name."});
    // Only track 2 is added; the refused one is listed as skipped, not as a failure.
    EXPECT_EQ(controller.finishedAdded(), 1);

    // A player whose music folder became a link to somewhere else.
    QDir(world.devicePath("Music")).removeRecursively();
    QDir().mkpath(world.temp("Elsewhere"));
    // The music folder is replaced by a symbolic link to a folder outside the device.
    ASSERT_TRUE(QFile::link(world.temp("Elsewhere"), world.devicePath("Music")));
    awaitTask(controller.computeDiff(profile, library.get()));
    awaitTask(controller.sync(profile, library.get()));
    EXPECT_EQ(controller.state().kind, Kind::failed);
    EXPECT_TRUE(controller.failureMessage().contains("“Music”")) << controller.failureMessage().toStdString();
    // The sync fails naming "Music" and writes nothing through the link.
    EXPECT_TRUE(QDir(world.temp("Elsewhere")).isEmpty());
}

TEST_F(DeviceSyncControllerTest, AFailedSyncSaysWhatWasDoneBeforeIt)
{
    library->setTracks({world.track(1, "1.flac", "One"), world.track(2, "2.flac", "Two"),
                        world.track(3, "3.flac", "Three")});
    const DeviceProfile profile = world.profile();
    awaitTask(controller.computeDiff(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::ready);
    // The file vanishes between diff and sync, so the diff still plans to copy it.
    QFile::remove(world.libraryRoot() + "/2.flac");
    awaitTask(controller.sync(profile, library.get()));
    ASSERT_EQ(controller.state().kind, Kind::failed);
    EXPECT_EQ(controller.failureMessage(), "Couldn’t copy “Two”: the file is missing from the library.");
    // The stale removal and the copy of One happened before the sync stopped at Two, and are
    // reported.
    EXPECT_EQ(controller.finishedRemoved(), 1);
    EXPECT_EQ(controller.finishedAdded(), 1);
    EXPECT_FALSE(QFileInfo::exists(world.devicePath("Music/stale.mp3")));
}

} // namespace
