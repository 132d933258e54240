/*
 * Tests a Library's device operations against a temporary SyncWorld. They cover which profile
 * edits write the device-profiles store, which downloaded episodes are picked for a device and in
 * what order, the podcast copy that owns its device folder, and the refusal to plan or run a sync
 * after the library file failed to load. The LibraryDevices fixture builds the world first and
 * then opens a Library on the world's library URL. Its episode helper writes a real local file for
 * each episode, so copies on the device can be checked by their bytes.
 */
#include "library/Library.h"
#include "sync/PodcastSyncer.h"
#include "sync/SyncEngine.h"
#include "support/AwaitTask.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::numberedId;
using zelto::test::SyncWorld;
using zelto::test::TempAppData;
using Store = Library::Store;

namespace {

class LibraryDevices : public ::testing::Test
{
protected:
    // The initializer reads world, which works only because world is declared above library:
    // members are built in declaration order, whatever order the initializer list gives.
    LibraryDevices() : library(std::make_unique<Library>(world.libraryURL())) { }

    // Counts saves of the device-profiles store alone; the tests compare this cumulative number
    // after each operation to learn whether that operation wrote the store.
    int saves() const { return library->saveCount(Store::deviceProfiles); }

    // The local file holds the decimal text of n, so a device copy can be matched to its episode
    // by content: episode 2's copy must read "2". Ids use numberedId(n, 0xEE), which the tests
    // rebuild to check order.
    Episode episode(int n, const Podcast &podcast, double published, DownloadState state = DownloadState::downloaded)
    {
        const QString local = world.temp(QStringLiteral("Lib/Podcasts/%1/ep%2.mp3").arg(podcast.title).arg(n));
        // The per-podcast folder under Lib/Podcasts may not exist yet, and QFile would not create
        // it.
        QDir().mkpath(QFileInfo(local).path());
        QFile file(local);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(n));
        Episode e;
        e.id = numberedId(n, 0xEE);
        e.podcastID = podcast.id;
        e.title = QStringLiteral("Episode %1").arg(n);
        e.publishDate = published;
        e.localURL = QUrl::fromLocalFile(local);
        e.downloadState = state;
        return e;
    }

    SyncWorld world;
    std::unique_ptr<Library> library;
};

TEST_F(LibraryDevices, ProfileOperationsSaveOnlyWhenTheyMust)
{
    // A new profile starts at 320 for the bit rate, the full library as scope, and playlists and
    // podcasts both on. Making it is the first save.
    const DeviceProfile made = library->addDeviceProfile("Player", world.device());
    EXPECT_EQ(made.transcodeBitrate, 320);
    EXPECT_EQ(made.syncScope, SyncScope::fullLibrary);
    EXPECT_TRUE(made.syncPlaylists && made.syncPodcasts);
    EXPECT_EQ(saves(), 1);

    const QUuid a = numberedId(1), b = numberedId(2);
    // Each step runs one operation and then checks the cumulative save count and the manual track
    // ids of the only profile.
    struct Step
    {
        const char *name;
        std::function<void()> run;
        int savesAfter;
        QList<QUuid> manual;
    };
    // Read as a table, the steps show that adding ids already present, or adding to an unknown
    // profile, does not save. Removing from an unknown profile and updating a profile whose id
    // matches none do not save either. Removing ids the profile lacks and deleting an unknown
    // profile do save. The count climbs from 1 to 5.
    const Step steps[] = {
        {"add two", [&] { library->addTracks(QSet<QUuid>{a, b}, made.id); }, 2, {a, b}},
        {"add known only", [&] { library->addTracks(QSet<QUuid>{a}, made.id); }, 2, {a, b}},
        {"add to no profile", [&] { library->addTracks(QSet<QUuid>{numberedId(3)}, numberedId(9)); }, 2, {a, b}},
        {"remove unknown still saves", [&] { library->removeTracks({numberedId(3)}, made.id); }, 3, {a, b}},
        {"remove from no profile", [&] { library->removeTracks({a}, numberedId(9)); }, 3, {a, b}},
        {"remove one", [&] { library->removeTracks({a}, made.id); }, 4, {b}},
        {"replace unknown id", [&] { DeviceProfile p = made; p.id = numberedId(9); library->updateDeviceProfile(p); }, 4,
         {b}},
        {"delete unknown id still saves", [&] { library->deleteDeviceProfile(numberedId(9)); }, 5, {b}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(saves(), step.savesAfter);
        // Identifiers added together come in no particular order.
        const QList<QUuid> manual = library->deviceProfiles().at(0).manualTrackIDs;
        // The size is checked apart from the set, because a set comparison alone would hide a
        // duplicated id.
        EXPECT_EQ(manual.size(), step.manual.size());
        EXPECT_EQ(QSet<QUuid>(manual.begin(), manual.end()), QSet<QUuid>(step.manual.begin(), step.manual.end()));
    }
    DeviceProfile renamed = library->deviceProfiles().at(0);
    renamed.name = "Renamed";
    // A real update saves (6), and deleting the existing profile saves once more (7).
    library->updateDeviceProfile(renamed);
    library->deleteDeviceProfile(made.id);
    EXPECT_TRUE(library->deviceProfiles().isEmpty());
    EXPECT_EQ(saves(), 7);
}

TEST_F(LibraryDevices, EpisodesToSyncAreDownloadedNewestFirstUnlessSwitchedOff)
{
    const Podcast podcast{numberedId(1, 0xCC), "Show", {}, {}, {}, {}, {}};
    const Podcast other{numberedId(2, 0xCC), "Other", {}, {}, {}, {}, {}};
    // Podcast "Show" has four downloaded episodes, 1 at 100, 2 at 300, 3 at 200 and 8 at 200, and
    // three in other download states. Episode 7 belongs to the other podcast.
    library->setPodcastsAndEpisodes({podcast, other},
                                    {episode(1, podcast, 100), episode(2, podcast, 300), episode(3, podcast, 200),
                                     episode(4, podcast, 400, DownloadState::downloading),
                                     episode(5, podcast, 500, DownloadState::failed),
                                     episode(6, podcast, 600, DownloadState::notDownloaded), episode(7, other, 700),
                                     episode(8, podcast, 200)});
    DeviceProfile profile = world.profile();
    QList<QUuid> ids;
    for (const Episode &e : library->episodesToSync(podcast, profile))
        ids.append(e.id);
    // Newest first gives 2 (300), then 3 and 8 (both 200), then 1 (100). The tie comes out in the
    // order the episodes were given to the library, and only downloaded episodes of this podcast
    // appear.
    EXPECT_EQ(ids, (QList<QUuid>{numberedId(2, 0xEE), numberedId(3, 0xEE), numberedId(8, 0xEE), numberedId(1, 0xEE)}));
    // A profile with no config for the podcast already syncs it. A config that switches it on
    // changes nothing, and one that switches it off leaves nothing.
    profile.podcastConfigs.insert(podcast.id, PodcastDeviceConfig{true});
    EXPECT_EQ(library->episodesToSync(podcast, profile).size(), 4);
    profile.podcastConfigs.insert(podcast.id, PodcastDeviceConfig{false});
    EXPECT_TRUE(library->episodesToSync(podcast, profile).isEmpty());

    // Every podcast at once, from the library's snapshots, as asking for each
    // in turn: in the library's order, those with nothing to sync left out.
    const Podcast quiet{numberedId(3, 0xCC), "Quiet", {}, {}, {}, {}, {}};
    // The same episodes under a new podcast order, with "Quiet" owning none, so the batch call
    // must follow this order and drop Quiet.
    library->setPodcastsAndEpisodes({other, quiet, podcast}, library->episodes());
    for (const bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff);
        profile.podcastConfigs.insert(podcast.id, PodcastDeviceConfig{!switchedOff});
        QList<PodcastEpisodes> oneByOne;
        for (const Podcast &p : library->podcasts()) {
            if (QList<Episode> episodes = library->episodesToSync(p, profile); !episodes.isEmpty())
                oneByOne.append({p, episodes});
        }
        // Switched on, "Other" and "Show" each have episodes (2). Switched off, only "Other"
        // remains (1).
        EXPECT_EQ(oneByOne.size(), switchedOff ? 1 : 2);
        EXPECT_EQ(PodcastSyncer::episodesToSync(library->podcasts(), library->episodes(), profile), oneByOne);
    }
}

TEST_F(LibraryDevices, PodcastCopyOwnsThePodcastsFolder)
{
    // The ':' and '?' in this title become '-' on the device, giving the folder "Tech- News-".
    const Podcast tech{numberedId(1, 0xCC), "Tech: News?", {}, {}, {}, {}, {}};
    const Podcast off{numberedId(2, 0xCC), "Off", {}, {}, {}, {}, {}};
    // A title that leaves no name puts its episodes straight into the
    // podcasts folder; no title names a folder outside it.
    const Podcast dots{numberedId(3, 0xCC), "...", {}, {}, {}, {}, {}};
    const Podcast climber{numberedId(4, 0xCC), "../../Music", {}, {}, {}, {}, {}};
    Episode gone = episode(4, dots, 10);
    // This episode is listed as downloaded but its local file is gone; the expected device files
    // hold no ep4.
    QFile::remove(gone.localURL->toLocalFile());
    library->setPodcastsAndEpisodes({tech, off, dots, climber},
                                    {episode(1, tech, 1), episode(2, tech, 2), episode(3, off, 3), gone,
                                     episode(5, dots, 5), episode(6, climber, 6)});
    DeviceProfile profile = world.profile();
    // Even with syncPodcasts off, the copy below still fills the podcasts folder.
    profile.syncPodcasts = false;   // the copy does not look at the switch
    profile.podcastConfigs.insert(off.id, PodcastDeviceConfig{false});
    // Files placed on the device beforehand. The switched-off podcast's episode and the stray text
    // file are expected to go. The older Tech episode with other bytes, the hidden file and the
    // file outside the podcasts folder are expected to stay.
    world.put("Podcasts/Off/ep3.mp3");
    world.put("Podcasts/Tech- News-/ep1.mp3", "kept as it is");
    world.put("Podcasts/stray.txt");
    world.put("Podcasts/.hidden");
    world.put("Music/song.mp3");

    awaitTask(library->syncPodcasts(world.device(), profile));
    // "../../Music" becomes the folder "-..-Music", which stays inside Podcasts. The "..."
    // podcast's ep5 lands straight in Podcasts. ep2 is copied, and ep1 is left with the bytes
    // already there.
    EXPECT_EQ(world.deviceFiles(), (QStringList{"Music/song.mp3", "Podcasts/-..-Music/ep6.mp3", "Podcasts/.hidden",
                                                "Podcasts/Tech- News-/ep1.mp3", "Podcasts/Tech- News-/ep2.mp3",
                                                "Podcasts/ep5.mp3"}));
    EXPECT_EQ(zelto::test::fileBytes(world.devicePath("Podcasts/Tech- News-/ep1.mp3")), "kept as it is");
    EXPECT_EQ(zelto::test::fileBytes(world.devicePath("Podcasts/Tech- News-/ep2.mp3")), "2");
    // The switched-off podcast loses its episode but keeps its folder.
    EXPECT_TRUE(QFileInfo(world.devicePath("Podcasts/Off")).isDir());
    EXPECT_FALSE(QFileInfo::exists(world.devicePath("Podcasts/Unknown Podcast")));

    // An empty, climbing or absolute podcasts folder must make the copy throw SyncError.
    for (const QString &bad : {QStringLiteral(""), QStringLiteral("../x"), QStringLiteral("/abs")}) {
        SCOPED_TRACE(bad.toStdString());
        profile.podcastsFolder = bad;
        EXPECT_THROW(awaitTask(library->syncPodcasts(world.device(), profile)), SyncEngine::SyncError);
    }
    profile.podcastsFolder = "Podcasts";
    // A device root that does not exist also throws, and the copy must not create it.
    EXPECT_THROW(awaitTask(library->syncPodcasts(world.devicePath("Unplugged"), profile)), SyncEngine::SyncError);
    EXPECT_FALSE(QFileInfo::exists(world.devicePath("Unplugged")));
}

} // namespace

// With "library.json" not taken in at start the list of tracks is empty, not
// the library: a sync would remove every file it once put on the device, so
// it is refused in words, planned or run, and the device is left as it is.
TEST_F(LibraryDevices, ASyncIsRefusedWhileTheLibraryFileWasNotOpened)
{
    world.put("Music/once.mp3");
    // The old Library is dropped before the store file is broken, so the new one reads the broken
    // file when it opens.
    library.reset();
    // Truncated JSON, so loading the library store fails.
    world.appData().write(TempAppData::storePath(Store::library), "[{\"id\":");
    library = std::make_unique<Library>(world.libraryURL());
    ASSERT_TRUE(library->storeFailedToLoad(Store::library));
    ASSERT_FALSE(library->notOpenedWords().isEmpty());

    const DeviceProfile profile = world.profile();
    // The plan carries the same words as its refusal and plans no removal and no items.
    const std::shared_ptr<DeviceSync::Plan> planned = awaitTask(library->planDeviceSync(profile));
    EXPECT_EQ(planned->diff.refusal, library->notOpenedWords());
    EXPECT_TRUE(planned->diff.toRemove.isEmpty());
    EXPECT_TRUE(planned->items.isEmpty());
    SyncEngine engine;
    // Running the sync with that refused diff must throw LibraryNotOpenedError with the same words
    // rather than return.
    try {
        (void)awaitTask(library->syncDevice(engine, planned->diff, profile, {}));
        ADD_FAILURE() << "the sync ran";
    } catch (const Library::LibraryNotOpenedError &e) {
        EXPECT_EQ(e.message(), library->notOpenedWords());
    }
    // The file the device held before is still there.
    EXPECT_TRUE(QFileInfo::exists(world.devicePath("Music/once.mp3")));
}
