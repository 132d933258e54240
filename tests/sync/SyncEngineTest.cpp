#include "sync/DeviceWriter.h"
#include "sync/SyncEngine.h"
#include "sync/ZeltoDeviceFile.h"
#include "support/AwaitTask.h"
#include "SyncTestSupport.h"

#include <QProcess>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <thread>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::fileBytes;
using zelto::test::numberedId;
using zelto::test::SyncWorld;

namespace {

struct Recorder
{
    QList<SyncEngine::Progress> reports;
    SyncEngine::ProgressFunction function()
    {
        return [this](const SyncEngine::Progress &p) { reports.append(p); };
    }
};

class SyncEngineTest : public ::testing::Test
{
protected:
    SyncEngineTest()
    {
        tracks = {world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two"),
                  world.track(3, "b/3.flac", "", "Other", "B")};
        playlist = Playlist{numberedId(1, 0xBB), QStringLiteral("Mix/Road"), {tracks[1].id, tracks[0].id}, 0, 0};
        smart.id = numberedId(2, 0xBB);
        smart.name = QStringLiteral("Others");
        smart.filterArtists = {QStringLiteral("Other")};
    }

    SyncDiff diff(const DeviceProfile &profile) const
    {
        return SyncDiff::compute(tracks, {playlist}, {smart}, profile, world.libraryURL(), {});
    }

    void run(SyncEngine &engine, const SyncDiff &d, const DeviceProfile &profile, Recorder &recorder)
    {
        awaitTask(engine.sync(d, profile, {playlist}, {smart}, tracks, world.libraryURL(), recorder.function()));
    }

    SyncWorld world;
    QList<Track> tracks;
    Playlist playlist;
    SmartPlaylist smart;
};

TEST_F(SyncEngineTest, SyncBuildsTheTreeMarkerAndPlaylists)
{
    world.put("Old/x.mp3");
    world.put("Old/keep.txt");
    world.put(".zelto", R"({"id":"00000000-0000-0000-0000-000000000009"})");
    const DeviceProfile profile = world.profile();
    SyncEngine engine;
    Recorder recorder;
    run(engine, diff(profile), profile, recorder);

    EXPECT_EQ(world.deviceFiles(),
              (QStringList{".zelto", "Music/Band/Album/01 One.flac", "Music/Band/Album/02 Two.flac",
                           "Music/Other/B/03 3.flac", "Old/keep.txt", "Playlists/Mix-Road.m3u8",
                           "Playlists/Others.m3u8"}));
    EXPECT_EQ(fileBytes(world.devicePath(".zelto")), R"({"id":"DDAAAAAA-0000-0000-0000-000000000001"})");
    EXPECT_EQ(ZeltoDeviceFile::read(QUrl::fromLocalFile(world.device()))->id, profile.id);
    EXPECT_EQ(fileBytes(world.devicePath("Playlists/Mix-Road.m3u8")),
              "#EXTM3U\n#EXTINF:62,Band - Two\n../Music/Band/Album/02 Two.flac\n"
              "#EXTINF:61,Band - One\n../Music/Band/Album/01 One.flac\n");
    EXPECT_EQ(fileBytes(world.devicePath("Playlists/Others.m3u8")),
              "#EXTM3U\n#EXTINF:63,Other - \n../Music/Other/B/03 3.flac\n");
    EXPECT_EQ(fileBytes(world.devicePath("Music/Band/Album/01 One.flac")), fileBytes(tracks[0].url.toLocalFile()));

    using P = SyncEngine::Progress;
    EXPECT_EQ(recorder.reports, (QList<P>{{4, 1, "x.mp3"}, {4, 1, "One"}, {4, 2, "Two"}, {4, 3, ""}}));
    EXPECT_FALSE(engine.isSyncing());

    // Nothing left to do: the next diff finds every copy current.
    const SyncDiff again = diff(profile);
    EXPECT_TRUE(again.toAdd.isEmpty());
    EXPECT_TRUE(again.toRemove.isEmpty());
    EXPECT_EQ(again.unchanged, 3);
}

TEST_F(SyncEngineTest, TranscodesReplaceOldCopies)
{
    const DeviceProfile profile = world.profile(OutputFormat::mp3);
    world.put("Music/Band/Album/01 One.mp3", "old");
    ASSERT_TRUE(zelto::test::setModificationTime(world.devicePath("Music/Band/Album/01 One.mp3"), 1000));
    SyncEngine engine;
    Recorder recorder;
    run(engine, diff(profile), profile, recorder);
    for (const char *name : {"Music/Band/Album/01 One.mp3", "Music/Other/B/03 3.mp3"}) {
        SCOPED_TRACE(name);
        QProcess ffprobe;
        ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                  world.devicePath(name)});
        ffprobe.waitForFinished();
        EXPECT_EQ(ffprobe.readAllStandardOutput().trimmed(), "mp3");
    }
}

TEST_F(SyncEngineTest, OneSyncAtATime)
{
    const DeviceProfile profile = world.profile();
    const SyncDiff d = diff(profile);
    SyncEngine engine;
    QSemaphore inside, release;
    std::thread first([&] {
        engine.syncNow(d, profile, {}, {}, tracks, world.libraryURL(), [&](const SyncEngine::Progress &p) {
            if (p.completed == 0) {
                inside.release();
                release.acquire();
            }
        });
    });
    inside.acquire();
    EXPECT_TRUE(engine.isSyncing());
    Recorder recorder;
    try {
        run(engine, d, profile, recorder);
        ADD_FAILURE() << "a second sync was admitted";
    } catch (const SyncEngine::SyncError &error) {
        EXPECT_EQ(error.kind(), SyncEngine::SyncError::Kind::alreadySyncing);
    }
    EXPECT_TRUE(recorder.reports.isEmpty());
    release.release();
    first.join();
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_EQ(world.deviceFiles().size(), 1 + 3);
}

TEST_F(SyncEngineTest, AFailureStopsWithoutPlaylistsAndKeepsWhatWasDone)
{
    DeviceProfile profile = world.profile();
    const SyncDiff d = diff(profile);
    QFile::remove(tracks[1].url.toLocalFile());
    SyncEngine engine;
    Recorder recorder;
    EXPECT_THROW(run(engine, d, profile, recorder), DeviceWriteError);
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_EQ(world.deviceFiles(), (QStringList{".zelto", "Music/Band/Album/01 One.flac"}));
}

TEST_F(SyncEngineTest, RefusedProfilesTouchNothing)
{
    const DeviceProfile good = world.profile();
    struct Case
    {
        const char *name;
        std::function<void(DeviceProfile &, SyncDiff &)> edit;
    };
    const Case cases[] = {
        {"root gone since the diff",
         [&](DeviceProfile &p, SyncDiff &) { p.rootPath = world.devicePath("Unplugged"); }},
        {"root on another disk than at the diff", [](DeviceProfile &, SyncDiff &d) { *d.rootDevice += 1; }},
        {"diff made for other settings",
         [](DeviceProfile &p, SyncDiff &) { p.musicFolder = QStringLiteral("Elsewhere/../.."); }},
        {"diff of a refused profile", [](DeviceProfile &, SyncDiff &d) { d.refusal = QStringLiteral("no"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile profile = good;
        SyncDiff d = diff(good);
        c.edit(profile, d);
        SyncEngine engine;
        Recorder recorder;
        try {
            run(engine, d, profile, recorder);
            ADD_FAILURE() << "synced";
        } catch (const SyncEngine::SyncError &error) {
            EXPECT_EQ(error.kind(), SyncEngine::SyncError::Kind::profileRefused);
            EXPECT_FALSE(error.message().isEmpty());
        }
        EXPECT_TRUE(world.deviceFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(world.devicePath("Unplugged")));
    }
}

} // namespace
