/*
 * Exercises SyncEngine end to end: each test builds library tracks and a device folder through
 * SyncWorld, computes a SyncDiff for a DeviceProfile, runs a sync with that diff, then checks the
 * device's files, its list of copies and a fresh diff. The usual order is diff, sync with that
 * same diff, then diff again to show nothing is left to do. Failures and interruptions come from
 * process-wide hooks: DeviceFilesTesting::beforeStep and afterWrite,
 * DeviceWriterTesting::refusesName, SyncDiffTesting::lookUp and DeviceFiles::foldCaseOverride.
 * Tests set these before a sync and clear them afterwards. Kills and pulls are modelled by copying
 * the device at a chosen step and restoring that copy.
 */
#include "sync/DeviceCopies.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceFilesTesting.h"
#include "sync/DeviceWriter.h"
#include "sync/DeviceWriterTesting.h"
#include "platform/FileError.h"
#include "sync/SyncEngine.h"
#include "sync/SyncDiffTesting.h"
#include "sync/ZeltoDeviceFile.h"
#include "support/AwaitTask.h"
#include "support/TestClock.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"
#include "SyncTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::fileBytes;
using zelto::test::numberedId;
using zelto::test::SyncWorld;

namespace {

// Changes one byte of a copy just written, before its read-back: the
// device keeps something other than what was sent.
void damageWorkingFile(int folderFd, const QByteArray &partName)
{
    // Opens the working file by its name relative to the folder's descriptor, read-write, so the
    // change lands in the very file the writer has just filled and not in any final name.
    const DeviceFiles::Fd fd(::openat(folderFd, partName.constData(), O_RDWR | O_CLOEXEC));
    char byte = 0;
    // Offset 200 needs a file longer than 200 bytes. On a shorter one pread returns 0, and the
    // ASSERT returns from this helper only, leaving the file unchanged.
    ASSERT_EQ(::pread(fd.get(), &byte, 1, 200), 1);
    // Inverting every bit guarantees the byte differs from what was written, whatever its value:
    // 0x41 becomes 0xBE, and 0x00 becomes 0xFF.
    byte = char(~byte);
    ASSERT_EQ(::pwrite(fd.get(), &byte, 1, 200), 1);
}

// Keeps every progress report in call order, so a test can compare the whole sequence in one
// expectation.
struct Recorder
{
    QList<SyncEngine::Progress> reports;
    SyncEngine::ProgressFunction function()
    {
        // The lambda captures this, so the Recorder must outlive every sync it is handed to.
        return [this](const SyncEngine::Progress &p) { reports.append(p); };
    }
};

// Fixture with three tracks, one plain playlist and one smart playlist. Each test gets a fresh
// SyncWorld, so no device state carries over between tests.
class SyncEngineTest : public ::testing::Test
{
protected:
    SyncEngineTest()
    {
        // The third track has an empty title and its own artist and album. It is the only one
        // placed under Music/Other/B, the only one the smart playlist's artist filter matches, and
        // it appears as "03 3.flac" in the expected tree.
        tracks = {world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two"),
                  world.track(3, "b/3.flac", "", "Other", "B")};
        // The playlist lists track two before track one, so the written m3u8 shows that playlist
        // order wins over library order. The slash in "Mix/Road" becomes a dash in the file name
        // Mix-Road.m3u8.
        playlist = Playlist{numberedId(1, 0xBB), QStringLiteral("Mix/Road"), {tracks[1].id, tracks[0].id}, 0, 0};
        smart.id = numberedId(2, 0xBB);
        smart.name = QStringLiteral("Others");
        smart.filterArtists = {QStringLiteral("Other")};
    }

    SyncDiff diff(const DeviceProfile &profile) const
    {
        // Computed against the device as it is at the moment of the call. Calling it again after a
        // sync shows what is still left to do.
        return SyncDiff::compute(tracks, {playlist}, {smart}, profile, world.libraryURL(), {});
    }

    void run(SyncEngine &engine, const SyncDiff &d, const DeviceProfile &profile, Recorder &recorder)
    {
        // Callers wrap run in try/catch for SyncError, so a sync that fails inside the awaited
        // task reaches them as an exception.
        awaitTask(engine.sync(d, profile, {playlist}, {smart}, tracks, world.libraryURL(), recorder.function()));
    }

    SyncWorld world;
    QList<Track> tracks;
    Playlist playlist;
    SmartPlaylist smart;
};

TEST_F(SyncEngineTest, SyncBuildsTheTreeMarkerAndPlaylists)
{
    // x.mp3 is an old music file the sync removes; keep.txt shows that a file of another kind
    // under the same folder stays.
    world.put("Old/x.mp3");
    world.put("Old/keep.txt");
    // A marker with another id is already there. The expectations below show the sync rewrites it
    // with the profile's id.
    world.put(".zelto", R"({"id":"00000000-0000-0000-0000-000000000009"})");
    const DeviceProfile profile = world.profile();
    SyncEngine engine;
    Recorder recorder;
    run(engine, diff(profile), profile, recorder);

    // The list is sorted by path. It holds the marker and the list of copies beside the music and
    // the two playlists, and Old/x.mp3 is gone.
    EXPECT_EQ(world.deviceFiles(),
              (QStringList{".zelto", ".zelto-copies.json", "Music/Band/Album/01 One.flac",
                           "Music/Band/Album/02 Two.flac", "Music/Other/B/03 3.flac", "Old/keep.txt",
                           "Playlists/Mix-Road.m3u8", "Playlists/Others.m3u8"}));
    EXPECT_EQ(fileBytes(world.devicePath(".zelto")), R"({"id":"DDAAAAAA-0000-0000-0000-000000000001"})");
    EXPECT_EQ(ZeltoDeviceFile::read(QUrl::fromLocalFile(world.device()))->id, profile.id);
    // Lines come in playlist order: Two, then One. The relative paths climb out of Playlists into
    // Music, and each EXTINF carries the track's length and "artist - title".
    EXPECT_EQ(fileBytes(world.devicePath("Playlists/Mix-Road.m3u8")),
              "#EXTM3U\n#EXTINF:62,Band - Two\n../Music/Band/Album/02 Two.flac\n"
              "#EXTINF:61,Band - One\n../Music/Band/Album/01 One.flac\n");
    EXPECT_EQ(fileBytes(world.devicePath("Playlists/Others.m3u8")),
              "#EXTM3U\n#EXTINF:63,Other - \n../Music/Other/B/03 3.flac\n");
    EXPECT_EQ(fileBytes(world.devicePath("Music/Band/Album/01 One.flac")), fileBytes(tracks[0].url.toLocalFile()));

    using P = SyncEngine::Progress;
    // One report for the removal, then one per copy. The name is the file removed or the track's
    // title, which is empty for the untitled third track.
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
    // With the mp3 format, each FLAC source is converted rather than copied, so the device names
    // end in .mp3.
    const DeviceProfile profile = world.profile(OutputFormat::mp3);
    // A stale file already sits under track one's target name, with a modification time of 1000
    // seconds, far older than its source. The sync must replace it rather than keep it as current.
    world.put("Music/Band/Album/01 One.mp3", "old");
    ASSERT_TRUE(zelto::test::setModificationTime(world.devicePath("Music/Band/Album/01 One.mp3"), 1000));
    SyncEngine engine;
    Recorder recorder;
    run(engine, diff(profile), profile, recorder);
    for (const char *name : {"Music/Band/Album/01 One.mp3", "Music/Other/B/03 3.mp3"}) {
        SCOPED_TRACE(name);
        QProcess ffprobe;
        // ffprobe prints only each stream's codec name. Checking both the replaced name and a
        // newly made one shows each holds mp3 audio rather than the stale bytes. The check needs
        // ffprobe on the PATH.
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
    // The first sync runs on its own thread and parks inside its first progress call, the one with
    // completed == 0, until the main thread releases it. This holds the engine busy at a known
    // point.
    std::thread first([&] {
        engine.syncNow(d, profile, {}, {}, tracks, world.libraryURL(), [&](const SyncEngine::Progress &p) {
            if (p.completed == 0) {
                inside.release();
                release.acquire();
            }
        });
    });
    // Returns only once the first sync is parked inside its callback, so isSyncing is already true
    // when it is checked.
    inside.acquire();
    EXPECT_TRUE(engine.isSyncing());
    Recorder recorder;
    // A second sync on the same engine must be turned away with alreadySyncing before it reports
    // any progress.
    try {
        run(engine, d, profile, recorder);
        ADD_FAILURE() << "a second sync was admitted";
    } catch (const SyncEngine::SyncError &error) {
        EXPECT_EQ(error.kind(), SyncEngine::SyncError::Kind::alreadySyncing);
    }
    EXPECT_TRUE(recorder.reports.isEmpty());
    // Released only after the refusal has been checked. Releasing earlier could let the first sync
    // finish, and the second would then be admitted.
    release.release();
    first.join();
    EXPECT_FALSE(engine.isSyncing());
    // The first sync was given no playlists, so the device holds the marker and the list of copies
    // plus the three copies: 2 + 3 = 5 files.
    EXPECT_EQ(world.deviceFiles().size(), 2 + 3);
}

TEST_F(SyncEngineTest, AFailureStopsWithoutPlaylistsAndKeepsWhatWasDone)
{
    DeviceProfile profile = world.profile();
    const SyncDiff d = diff(profile);
    // The second track's source is deleted after the diff was computed, so its copy fails in the
    // middle of the sync, after track one's copy is already made.
    QFile::remove(tracks[1].url.toLocalFile());
    SyncEngine engine;
    Recorder recorder;
    // This failure surfaces as a DeviceWriteError, not as a SyncError.
    EXPECT_THROW(run(engine, d, profile, recorder), DeviceWriteError);
    EXPECT_FALSE(engine.isSyncing());
    // Track one's copy stays along with the marker and the list; track three is never written, and
    // neither playlist is.
    EXPECT_EQ(world.deviceFiles(), (QStringList{".zelto", ".zelto-copies.json", "Music/Band/Album/01 One.flac"}));
}

TEST_F(SyncEngineTest, RefusedProfilesTouchNothing)
{
    const DeviceProfile good = world.profile();
    struct Case
    {
        const char *name;
        std::function<void(DeviceProfile &, SyncDiff &)> edit;
    };
    // Each case makes the profile and the diff disagree. The root path points at a folder that
    // does not exist; the diff's recorded root device number is shifted by one; the music folder
    // climbs out of the root with ".."; or the diff already carries a refusal.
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
        // The diff is always computed from the good profile before the edit, so each case models a
        // diff that no longer fits the profile it is synced with.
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
        // A refused sync writes nothing at all, not even the marker, and does not create the
        // missing root folder.
        EXPECT_TRUE(world.deviceFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(world.devicePath("Unplugged")));
    }
}

} // namespace

namespace {

// A whole sync as the controller runs it; the failure's text, or nothing.
std::optional<QString> syncFailure(const SyncDiff &d, const DeviceProfile &profile, const QList<Track> &tracks,
                                   const QList<Playlist> &playlists, const QUrl &libraryRoot)
{
    // Runs the sync on the calling thread through syncNow, with no smart playlists and a progress
    // function that drops every report. Any Error is turned into its message, so tests compare the
    // text a user would see. Exceptions not derived from Error still propagate.
    SyncEngine engine;
    try {
        (void)engine.syncNow(d, profile, playlists, {}, tracks, libraryRoot, [](const SyncEngine::Progress &) { });
    } catch (const Error &error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace

TEST(SyncEngineConnection, AMountFolderLeftByAnUnmountIsNoDevice)
{
    // An unmount can leave the mount folder behind in two ways: the folder drops off the volume
    // list, or it drops out of the mount table. Both must count as a disconnected device.
    enum class Left { offTheVolumeList, outOfTheMountTable };
    for (const Left left : {Left::offTheVolumeList, Left::outOfTheMountTable}) {
        SCOPED_TRACE(int(left));
        SyncWorld world;
        const QList<Track> tracks{world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two")};
        const Playlist playlist{numberedId(1, 0xBB), QStringLiteral("Mix"), {tracks[0].id}, 0, 0};
        const DeviceProfile profile = world.profile();
        // While mounted, the diff has no refusal and plans both tracks.
        const SyncDiff whileMounted = SyncDiff::compute(tracks, {playlist}, {}, profile, world.libraryURL(), {});
        ASSERT_FALSE(whileMounted.refusal) << whileMounted.refusal->toStdString();
        ASSERT_EQ(whileMounted.toAdd.size(), 2);

        // What a plain unmount leaves: the folder, on the system disk.
        if (left == Left::offTheVolumeList)
            world.unlist();
        else
            test::StandInMounts::remove(world.device());
        // Once unmounted, a fresh diff is refused with the connection message and plans nothing.
        const SyncDiff bare = SyncDiff::compute(tracks, {playlist}, {}, profile, world.libraryURL(), {});
        EXPECT_EQ(bare.refusal, QStringLiteral("The device isn’t connected."));
        EXPECT_TRUE(bare.toAdd.isEmpty());

        // Neither the stale diff nor the new one writes anything there.
        for (const SyncDiff &d : {whileMounted, bare})
            EXPECT_EQ(syncFailure(d, profile, tracks, {playlist}, world.libraryURL()),
                      QStringLiteral("The device isn’t connected."));
        // Both the stale diff made while mounted and the refused one fail at sync time with the
        // same message, and the bare folder stays empty.
        EXPECT_EQ(world.deviceFiles(), QStringList());
    }
}

TEST(SyncEngineNames, TwoTracksNeverBecomeOneFile)
{
    struct Case
    {
        const char *name;
        bool foldCase;
        FolderStructure structure;
        QList<std::array<const char *, 4>> tracks;   // library file, title, artist, album
        QStringList expected;                           // below the music folder
    };
    // The same word written two ways: é as one precomposed code point, or as e followed by a
    // combining accent. The bytes differ, yet the expected device paths show both spelled as
    // "Café".
    const char *nfc = "Caf\u00e9", *nfd = "Cafe\u0301";
    // In the first two cases, names that differ only in case collide on a case-blind device, and
    // the second gets " (2)". In the third, the two spellings of the album collide. Because track
    // three owns "Song (2)" as its real title, track two moves on to " (3)".
    const Case cases[] = {
        {"case-blind device", true, FolderStructure::artistAlbumTrack,
         {{"1.mp3", "Waterloo", "ABBA", "Gold"}, {"2.mp3", "waterloo", "Abba", "gold"}},
         {"ABBA/Gold/01 Waterloo.mp3", "Abba/gold/01 waterloo (2).mp3"}},
        {"case-blind device, mirrored library", true, FolderStructure::mirrorLibrary,
         {{"ABBA/Song.flac", "", "", ""}, {"Abba/song.flac", "", "", ""}},
         {"ABBA/Song.flac", "Abba/song (2).flac"}},
        {"album spelled composed and decomposed", false, FolderStructure::artistAlbumTrack,
         {{"1.mp3", "Song", "Band", nfc}, {"2.mp3", "Song", "Band", nfd}, {"3.mp3", "Song (2)", "Band", nfc}},
         // A numbered name another track has as its own stays that track's.
         {QString::fromUtf8("Band/Café/01 Song.mp3"), QString::fromUtf8("Band/Café/01 Song (3).mp3"),
          QString::fromUtf8("Band/Café/01 Song (2).mp3")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Forces the device to be treated as comparing names case-blind or not, whatever the
        // underlying file system does. It is process-wide, so it is reset at the end of each
        // iteration.
        DeviceFiles::foldCaseOverride = c.foldCase;
        SyncWorld world;
        QList<Track> tracks;
        for (const auto &[file, title, artist, album] : c.tracks) {
            Track t = world.track(int(tracks.size()) + 1, QString::fromUtf8(file), QString::fromUtf8(title),
                                  QString::fromUtf8(artist), QString::fromUtf8(album), QStringLiteral("tiny.mp3"));
            // Every track gets number 1, so the "01 " prefix is identical and only title, artist
            // and album can tell the names apart.
            t.trackNumber = 1;
            tracks.append(t);
        }
        Playlist playlist{numberedId(1, 0xBB), QStringLiteral("All"), {}, 0, 0};
        for (const Track &t : tracks)
            playlist.trackIDs.append(t.id);
        const DeviceProfile profile = world.profile(OutputFormat::keepSource, c.structure);

        const SyncDiff first = SyncDiff::compute(tracks, {playlist}, {}, profile, world.libraryURL(), {});
        ASSERT_EQ(first.toAdd.size(), tracks.size());
        QStringList placed;
        QSet<QString> keys;
        for (const SyncDiff::AddItem &item : first.toAdd) {
            // Destinations are collected relative to the Music folder, in toAdd order, which
            // follows track order in the expected list.
            placed.append(QDir(world.devicePath("Music")).relativeFilePath(item.destinationURL.toLocalFile()));
            // nameKey gives the name as the device compares it under this folding. Fewer distinct
            // keys than tracks would mean two tracks writing one file.
            keys.insert(DeviceFiles::nameKey(item.destinationURL.toLocalFile(), c.foldCase));
        }
        EXPECT_EQ(placed, c.expected);
        EXPECT_EQ(keys.size(), tracks.size()) << "two tracks share a name as the device compares names";
        ASSERT_EQ(syncFailure(first, profile, tracks, {playlist}, world.libraryURL()), std::nullopt);

        // Each track is its own file, the playlist finds each, and the next
        // sync finds every one in place.
        for (const SyncDiff::AddItem &item : first.toAdd)
            EXPECT_EQ(fileBytes(item.destinationURL.toLocalFile()), fileBytes(item.track.url.toLocalFile()));
        const QString m3u = QString::fromUtf8(fileBytes(world.devicePath("Playlists/All.m3u8")));
        for (const QString &path : c.expected)
            EXPECT_TRUE(m3u.contains("../Music/" + path)) << m3u.toStdString();
        // After the sync, the diff must find every placed name holding its own track, including
        // the numbered ones.
        const SyncDiff second = SyncDiff::compute(tracks, {playlist}, {}, profile, world.libraryURL(), {});
        EXPECT_TRUE(second.toAdd.isEmpty());
        EXPECT_TRUE(second.toRemove.isEmpty());
        EXPECT_EQ(second.unchanged, tracks.size());
        DeviceFiles::foldCaseOverride.reset();
    }
}

namespace {

// The artist and title the file's own tags give.
QString tagsOf(const QString &path)
{
    // Skips the picture, since only artist and title are compared. A file that cannot be read
    // yields a fixed text, so the comparison still runs and fails visibly.
    const auto metadata = TagReader::read(QUrl::fromLocalFile(path), TagReader::Picture::skip);
    return metadata ? metadata->artist + QStringLiteral(" – ") + metadata->title : QStringLiteral("(unreadable)");
}

} // namespace

TEST(SyncEngineTwins, TheTwinLeftKeepsItsOwnAudio)
{
    struct Case
    {
        const char *name;
        FolderStructure structure;
        OutputFormat format;
        // library file, fixture, title, artist; the first twin leaves the library
        std::array<std::array<const char *, 4>, 2> twins;
        QString firstPlaces, secondPlaces, secondAlone;   // below the music folder
    };
    // Each case has two tracks whose device names collide, so the second first lands under " (2)".
    // When the first leaves the library, the second takes the plain name and must bring its own
    // audio, not inherit the first's file still sitting there.
    const Case cases[] = {
        {"case twins, copied", FolderStructure::artistAlbumTrack, OutputFormat::keepSource,
         {{{"1.mp3", "tiny.mp3", "Song", "ABBA"}, {"2.mp3", "tiny.mp3", "song", "Abba"}}},
         "ABBA/Gold/01 Song.mp3", "Abba/Gold/01 song (2).mp3", "Abba/Gold/01 song.mp3"},
        {"case twins, converted", FolderStructure::artistAlbumTrack, OutputFormat::mp3,
         {{{"1.wav", "tiny.wav", "Song", "ABBA"}, {"2.flac", "tiny.flac", "song", "Abba"}}},
         "ABBA/Gold/01 Song.mp3", "Abba/Gold/01 song (2).mp3", "Abba/Gold/01 song.mp3"},
        {"composed and decomposed, mirrored", FolderStructure::mirrorLibrary, OutputFormat::keepSource,
         {{{"Caf\u00e9/Song.flac", "tiny.flac", "Song", "One"}, {"Cafe\u0301/Song.flac", "tiny.flac", "Song", "Two"}}},
         // Names on the device are composed: both land in one folder.
         QString::fromUtf8("Caf\u00e9/Song.flac"), QString::fromUtf8("Caf\u00e9/Song (2).flac"),
         QString::fromUtf8("Caf\u00e9/Song.flac")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Folding is on in every case, so the case twins collide. The composed/decomposed pair
        // collides because names on the device are composed.
        DeviceFiles::foldCaseOverride = true;
        SyncWorld world;
        QList<Track> tracks;
        for (const auto &[file, fixture, title, artist] : c.twins) {
            Track t = world.track(int(tracks.size()) + 1, QString::fromUtf8(file), QString::fromUtf8(title),
                                  QString::fromUtf8(artist), QStringLiteral("Gold"), QString::fromUtf8(fixture));
            t.trackNumber = 1;
            // For copied files, each twin's own tags are written into its source, so tagsOf can
            // tell the two copies apart. Conversions are judged by bytes only.
            if (c.format == OutputFormat::keepSource)
                TagWriter::write(t);
            tracks.append(t);
        }
        const Playlist playlist{numberedId(1, 0xBB), QStringLiteral("All"), {tracks[0].id, tracks[1].id}, 0, 0};
        const DeviceProfile profile = world.profile(c.format, c.structure);
        const auto diff = [&] { return SyncDiff::compute(tracks, {playlist}, {}, profile, world.libraryURL(), {}); };
        const auto music = [&](const QString &relative) { return world.devicePath("Music/" + relative); };

        ASSERT_EQ(syncFailure(diff(), profile, tracks, {playlist}, world.libraryURL()), std::nullopt);
        ASSERT_TRUE(QFileInfo::exists(music(c.firstPlaces)));
        // The second twin's bytes under its numbered name. After the hand-over, the file under the
        // plain name must hold exactly these bytes.
        const QByteArray secondsCopy = fileBytes(music(c.secondPlaces));
        ASSERT_FALSE(secondsCopy.isEmpty());

        // The first twin leaves: the name it had is the second's now.
        tracks.removeFirst();
        const SyncDiff second = diff();
        // One add, the second twin at its plain name, and zero unchanged: its old copy under the
        // numbered name does not count as current at the new name.
        EXPECT_EQ(second.toAdd.size(), 1);
        EXPECT_EQ(second.unchanged, 0);
        ASSERT_EQ(syncFailure(second, profile, tracks, {playlist}, world.libraryURL()), std::nullopt);

        QStringList musicFiles;
        for (const QString &file : world.deviceFiles()) {
            if (file.startsWith("Music/"))
                musicFiles.append(file.mid(6));
        }
        // Only the plain name is left: the numbered copy and the first twin's file are both gone.
        EXPECT_EQ(musicFiles, QStringList{c.secondAlone});
        EXPECT_EQ(fileBytes(music(c.secondAlone)), secondsCopy) << "the device holds another track's audio";
        if (c.format == OutputFormat::keepSource) {
            EXPECT_EQ(tagsOf(music(c.secondAlone)), tagsOf(tracks[0].url.toLocalFile()));
        }
        EXPECT_TRUE(QString::fromUtf8(fileBytes(world.devicePath("Playlists/All.m3u8"))).contains("../Music/" + c.secondAlone));

        // A third diff finds the single remaining copy current and has nothing to do.
        const SyncDiff third = diff();
        EXPECT_TRUE(third.toAdd.isEmpty());
        EXPECT_TRUE(third.toRemove.isEmpty());
        EXPECT_EQ(third.unchanged, 1);
        DeviceFiles::foldCaseOverride.reset();
    }
}

TEST(SyncEngineChanges, ATagEditInsideTheDevicesTwoSecondStepReachesIt)
{
    SyncWorld world;
    Track track = world.track(1, "a/1.flac", "One");
    TagWriter::write(track);
    const QString library = track.url.toLocalFile();
    // Half a second into a FAT volume's two-second step.
    const double synced = 1'700'000'000.5;
    ASSERT_TRUE(test::setModificationTime(library, synced));
    const DeviceProfile profile = world.profile();
    const auto diff = [&] { return SyncDiff::compute({track}, {}, {}, profile, world.libraryURL(), {}); };
    ASSERT_EQ(syncFailure(diff(), profile, {track}, {}, world.libraryURL()), std::nullopt);
    const QString copy = world.devicePath("Music/Band/Album/01 One.flac");
    // What the volume keeps of the copy's time.
    ASSERT_TRUE(test::setModificationTime(copy, 1'700'000'000.0));

    // Edited a second later, within the step.
    track.title = QStringLiteral("One (live)");
    TagWriter::write(track);
    // The edit moves the library time to 1'700'000'001.5. That still lies in the same two-second
    // step, from 1'700'000'000 to 1'700'000'002, as the stored copy time, yet the diff must still
    // plan a new copy.
    ASSERT_TRUE(test::setModificationTime(library, synced + 1.0));
    // The title is set back so the device name stays the same and only the file's content has
    // changed.
    track.title = QStringLiteral("One");   // the device name stays
    const SyncDiff edited = diff();
    ASSERT_EQ(edited.toAdd.size(), 1);
    ASSERT_EQ(syncFailure(edited, profile, {track}, {}, world.libraryURL()), std::nullopt);
    EXPECT_EQ(fileBytes(copy), fileBytes(library));
    // Once the edited file is copied, the copy matches the library byte for byte and the next diff
    // is empty.
    EXPECT_TRUE(diff().toAdd.isEmpty());
}

TEST(SyncEngineChanges, ADeviceWithoutItsListOfCopiesIsNeitherWipedNorCopiedAgain)
{
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a/1.flac", "One"), world.track(2, "a/2.mp3", "Two", "Band", "Album",
                                                                              QStringLiteral("tiny.mp3"))};
    for (const OutputFormat format : {OutputFormat::keepSource, OutputFormat::mp3}) {
        SCOPED_TRACE(int(format));
        const DeviceProfile profile = world.profile(format);
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
        const QString list = world.devicePath(".zelto-copies.json");
        // Synced before the list was kept, or a list that cannot be read.
        for (const QByteArray &found : {QByteArray(), QByteArray("{\"version\":1,\"copies\":[{\"path\":"),
                                        QByteArray(100000, '[')}) {
            SCOPED_TRACE(found.left(20).toStdString());
            // The list is removed first in every round, so an empty found leaves the device with
            // no list at all.
            QFile::remove(list);
            if (!found.isEmpty()) {
                ASSERT_TRUE(test::writeFileBytes(list, found));
            }
            // Without a readable list, the diff adopts both existing copies as unchanged rather
            // than wiping or rewriting them, and sets copiesChanged so the sync writes the list
            // again.
            const SyncDiff older = diff();
            EXPECT_TRUE(older.toAdd.isEmpty());
            EXPECT_TRUE(older.toRemove.isEmpty());
            EXPECT_EQ(older.unchanged, 2);
            EXPECT_TRUE(older.copiesChanged);
            // The sync writes the list again, and from then on it decides.
            ASSERT_EQ(syncFailure(older, profile, tracks, {}, world.libraryURL()), std::nullopt);
            // decode yields nothing for bytes it cannot parse. After the sync, the list on the
            // device must parse and hold both copies.
            const auto copies = DeviceCopies::decode(fileBytes(list));
            ASSERT_TRUE(copies);
            EXPECT_EQ(copies->size(), 2);
            // With the list written back, it again matches the device, so the next diff no longer
            // flags it as changed.
            EXPECT_FALSE(diff().copiesChanged);
        }
    }
}

TEST(SyncEngineNames, ASpellingTheDeviceFoldsIsOneFileWhateverItsInodeNumber)
{
    struct Case
    {
        const char *name;
        bool fold;
        const char *title;
        QString written, shown;   // below the music folder: what the sync wrote, what the device lists
    };
    // Each case has a file the sync wrote under one spelling ("written") and that the device lists
    // under another ("shown"): a different folder case, a different file case, or a decomposed
    // accent.
    const Case cases[] = {
        {"folder case, folding", true, "Two", "Abba/Other/02 Two.flac", "ABBA/Other/02 Two.flac"},
        {"file case, folding", true, "Two", "Abba/Other/02 Two.flac", "ABBA/Other/02 TWO.flac"},
        {"composed and decomposed, folding", true, "Caf\u00e9", QString::fromUtf8("Abba/Other/02 Caf\u00e9.flac"),
         QString::fromUtf8("ABBA/Other/02 Cafe\u0301.flac")},
        {"folder case, not folding", false, "Two", "Abba/Other/02 Two.flac", "ABBA/Other/02 Two.flac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFiles::foldCaseOverride = c.fold;
        SyncWorld world;
        const QList<Track> tracks{world.track(1, "a/1.flac", "One", "ABBA", "Gold"),
                                  world.track(2, "b/2.flac", QString::fromUtf8(c.title), "Abba", "Other")};
        const DeviceProfile profile = world.profile();
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
        const QString music = world.devicePath("Music/");
        // Where the device keeps the file: in the artist folder spelled
        // first, under the spelling it shows.
        QDir().mkpath(QFileInfo(music + c.shown).path());
        ASSERT_TRUE(QFile::rename(music + c.written, music + c.shown));
        ASSERT_TRUE(QDir(music).rmpath("Abba/Other"));
        // The diff's device lookups go through test::fuseLookUp with this case's folding, so names
        // are matched as this case's device would match them.
        SyncDiffTesting::lookUp = [&](const QString &relative) {
            return test::fuseLookUp(world.device(), relative, c.fold);
        };
        // Four rounds of diff then sync. With folding, every round finds both copies current.
        // Without folding, only round one replaces the file under the shown spelling, and later
        // rounds find the device settled.
        for (int round = 1; round <= 4; ++round) {
            SCOPED_TRACE(round);
            const SyncDiff d = diff();
            const bool replaced = !c.fold && round == 1;
            EXPECT_EQ(d.toAdd.size(), replaced ? 1 : 0);
            EXPECT_EQ(d.unchanged, replaced ? 1 : 2);
            EXPECT_EQ(d.toRemove, replaced ? QList<QUrl>{QUrl::fromLocalFile(music + c.shown)} : QList<QUrl>{});
            ASSERT_EQ(syncFailure(d, profile, tracks, {}, world.libraryURL()), std::nullopt);
        }
        // Both hooks are cleared so later tests see real lookups and real folding.
        SyncDiffTesting::lookUp = nullptr;
        DeviceFiles::foldCaseOverride.reset();
    }
}

// More tracks than a group of copies holds, one name the device refuses,
// and at the tenth file synced or read back a full disk, or at the fortieth
// written a byte the device changed. A failure of the whole device ends the
// sync as if each file had been finished at once: the copies before it stay
// and are vouched for, none after it is left. Each track passed over is said
// once, in the order of the tracks, and the next sync writes only what is
// missing.
TEST(SyncEngineCopies, GroupsOfCopiesKeepWhatCameBeforeAFailureAndSayEachTrackOnceInTurn)
{
    // 70 tracks is more than one group of copies holds, so the failure points below fall inside a
    // sync that spans groups.
    constexpr int kTracks = 70;
    const QString refused = QStringLiteral("Couldn’t copy “Track 2”: the device refused the name.");
    const QString damaged = QStringLiteral("Couldn’t copy “Track 41”: the copy read back from the device didn’t "
                                           "match what was written, so it was removed.");
    struct Case
    {
        const char *failingStep;   // a full disk there, the tenth time
        int damagedFile;           // the file written that many times over, 0 for none
        std::optional<QString> failure;
        QStringList skipped;
        int added;
    };
    const QString full = QStringLiteral("The disk is full. Couldn’t copy “Track 11” to the device.");
    // A full disk at the tenth settle or read back leaves tracks 1 to 10 minus the refused track
    // 2, so 9 are added. With no refusal, track 2 is never written, so the 40th write is track 41.
    // Damaging it leaves 70 − 2 = 68 added.
    const Case cases[] = {
        {"settle", 0, full, {refused}, 9},
        {"read back", 0, full, {refused}, 9},
        {nullptr, 40, std::nullopt, {refused, damaged}, kTracks - 2},
        {nullptr, 0, std::nullopt, {refused}, kTracks - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failingStep ? c.failingStep : c.damagedFile ? "damaged" : "no failure");
        SyncWorld world;
        QList<Track> tracks;
        for (int n = 1; n <= kTracks; ++n)
            tracks.append(world.track(n, QStringLiteral("a/%1.flac").arg(n), QStringLiteral("Track %1").arg(n)));
        const DeviceProfile profile = world.profile();
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        // The device refuses exactly one name, with EINVAL; every other name is accepted (0).
        DeviceWriterTesting::refusesName = [](const QByteArray &name) { return name == "02 Track 2.flac" ? EINVAL : 0; };
        std::atomic<int> reached = 0;
        DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *step) {
            // Throws on the tenth run of the chosen step, as a full disk while writing track 11's
            // file.
            if (c.failingStep && QByteArray(step) == c.failingStep && ++reached == 10)
                throw FileError(FileError::Kind::writeFailed, QStringLiteral("11 Track 11.flac"), ENOSPC);
        };
        std::atomic<int> written = 0;
        DeviceFiles::DeviceFilesTesting::afterWrite = [&](int folderFd, const QByteArray &partName) {
            // Counts every file written; only the write whose count equals damagedFile is damaged,
            // and 0 never matches.
            if (++written != c.damagedFile)
                return;
            damageWorkingFile(folderFd, partName);
        };
        SyncEngine engine;
        SyncEngine::Outcome done;
        std::optional<QString> failure;
        try {
            (void)engine.syncNow(diff(), profile, {}, {}, tracks, world.libraryURL(),
                                 [](const SyncEngine::Progress &) { }, &done);
        } catch (const Error &error) {
            failure = error.message();
        }
        // Hooks are cleared before the checks, so the next case and the next diff run without
        // them.
        DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
        DeviceFiles::DeviceFilesTesting::afterWrite = nullptr;
        DeviceWriterTesting::refusesName = nullptr;

        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(done.skipped, c.skipped);
        EXPECT_EQ(done.added, c.added);
        QStringList expected;
        // With a failure, only numbers 1 to 10 remain; otherwise all 70 do. Number 2 is always
        // left out, and 41 too when a file was damaged. arg(n, 2, 10, '0') pads 1 to "01" to match
        // the track prefix.
        for (int n = 1; n <= (c.failure ? 10 : kTracks); ++n) {
            if (n != 2 && !(c.damagedFile && n == 41))
                expected.append(QStringLiteral("Music/Band/Album/%1 Track %2.flac").arg(n, 2, 10, QLatin1Char('0')).arg(n));
        }
        const QStringList files = world.deviceFiles();
        EXPECT_EQ(files.filter(QRegularExpression(QStringLiteral("^Music/"))), expected);
        for (const QString &file : files)
            EXPECT_FALSE(file.endsWith(".part")) << file.toStdString();
        for (qsizetype i = 0; i < expected.size(); ++i)
            EXPECT_EQ(fileBytes(world.devicePath(expected[i])), fileBytes(tracks[0].url.toLocalFile()));
        // The list vouches for the copies kept: the next sync writes the rest only.
        const SyncDiff next = diff();
        // The list vouches exactly for the copies kept. For the full-disk cases, the next diff
        // adds 70 − 9 = 61 and counts 9 unchanged.
        EXPECT_EQ(next.toAdd.size(), kTracks - c.added);
        EXPECT_EQ(next.unchanged, c.added);
    }
}

namespace {

// Two tracks with one device name in the flat layout whose files have the
// same size and different bytes, and a third of another name.
struct SameSizeTwins
{
    explicit SameSizeTwins(SyncWorld &world)
    {
        // Every track is made from the same tiny.mp3 fixture, with its own tags written in. The
        // album text differs between a and b, so their files end up the same size but different
        // bytes, as the test asserts.
        const auto make = [&](int n, const char *title, const char *album) {
            Track t = world.track(n, QStringLiteral("%1.mp3").arg(n), QString::fromUtf8(title), "Band",
                                  QString::fromUtf8(album), QStringLiteral("tiny.mp3"));
            TagWriter::write(t);
            return t;
        };
        // a and b share the flat device name "Band - Song"; c is "Band - Other".
        a = make(1, "Song", "Gold");
        b = make(2, "Song", "Blue");
        c = make(3, "Other", "Blue");
    }
    Track a, b, c;
};

} // namespace

TEST(SyncEngineCopies, ASyncCutShortLeavesNoEntryVouchingForAFileItDidNotSeeWritten)
{
    SyncWorld world;
    SameSizeTwins twins(world);
    const QString a = twins.a.url.toLocalFile(), b = twins.b.url.toLocalFile();
    ASSERT_EQ(QFileInfo(a).size(), QFileInfo(b).size());
    ASSERT_NE(fileBytes(a), fileBytes(b));
    const DeviceProfile profile = world.profile(OutputFormat::keepSource, FolderStructure::flat);
    const auto diff = [&](const QList<Track> &tracks) {
        return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {});
    };
    // After this sync, a holds the plain name and b holds the numbered " (2)" name.
    ASSERT_EQ(syncFailure(diff({twins.a, twins.b}), profile, {twins.a, twins.b}, {}, world.libraryURL()),
              std::nullopt);
    const QString name = world.devicePath("Music/Band - Song.mp3");
    ASSERT_EQ(fileBytes(name), fileBytes(a));

    // A leaves: B is written over A's name, and the process dies at the
    // next step, with the device as it is at that moment.
    const QList<Track> without{twins.b, twins.c};
    const QString snapshot = world.temp("snapshot");
    SyncEngine engine;
    // B's rename is the first that follows a read-back (the list's own
    // write comes before it).
    QList<QByteArray> steps;
    // Copies the whole device once, with cp -a, at the step right after the first rename that
    // followed a read back. By then, B's file has been renamed onto the plain name and the list
    // has not yet recorded it.
    DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *step) {
        if (steps.size() >= 2 && steps.last() == "rename" && steps[steps.size() - 2] == "read back"
            && !QFileInfo::exists(snapshot))
            QProcess::execute("cp", {"-a", world.device(), snapshot});
        steps.append(step);
    };
    (void)engine.syncNow(diff(without), profile, {}, {}, without, world.libraryURL(),
                         [](const SyncEngine::Progress &) { });
    DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
    ASSERT_EQ(fileBytes(name), fileBytes(b));
    // The device is replaced by that snapshot, as if the process had died at that step.
    ASSERT_TRUE(QDir(world.device()).removeRecursively());
    ASSERT_EQ(QProcess::execute("cp", {"-a", snapshot, world.device()}), 0);
    ASSERT_EQ(fileBytes(name), fileBytes(b));

    // A comes back: its name holds B's audio, so it is copied again.
    const QList<Track> all{twins.a, twins.b, twins.c};
    // A returns, and its name holds B's bytes. These are the same size as A's, so the size alone
    // cannot tell; the diff must still plan A's copy.
    const SyncDiff back = diff(all);
    QList<QUuid> added;
    for (const SyncDiff::AddItem &item : back.toAdd)
        added.append(item.track.id);
    EXPECT_TRUE(added.contains(twins.a.id));
    ASSERT_EQ(syncFailure(back, profile, all, {}, world.libraryURL()), std::nullopt);
    EXPECT_EQ(fileBytes(name), fileBytes(a));
    // B moves back to the numbered name with its own audio, and the device is settled afterwards.
    EXPECT_EQ(fileBytes(world.devicePath("Music/Band - Song (2).mp3")), fileBytes(b));
    EXPECT_TRUE(diff(all).toAdd.isEmpty());
}

TEST(SyncEngineChanges, ADeviceThatLostItsListAdoptsOnlyWhatTheOldRuleProves)
{
    SyncWorld world;
    SameSizeTwins twins(world);
    const DeviceProfile profile = world.profile(OutputFormat::keepSource, FolderStructure::flat);
    const QList<Track> all{twins.a, twins.b, twins.c};
    ASSERT_EQ(syncFailure(SyncDiff::compute(all, {}, {}, profile, world.libraryURL(), {}), profile, all, {},
                          world.libraryURL()),
              std::nullopt);
    // The list is removed after a sync of all three tracks: A holds the plain name, B holds "
    // (2)", C holds its own name.
    ASSERT_TRUE(QFile::remove(world.devicePath(".zelto-copies.json")));
    struct Case
    {
        const char *name;
        QList<Track> selection;
        QList<QUuid> added;
    };
    // With no list, a copy is adopted only when no other track could have held that name. C's name
    // is unique, so it is adopted. The twins' names are shared, so each twin is copied again even
    // where its file happens to be right.
    const Case cases[] = {
        // B's name now is A's old one, which still holds A's audio.
        {"the twin that stays", {twins.b, twins.c}, {twins.b.id}},
        {"both twins", all, {twins.a.id, twins.b.id}},
        {"a name no other track had", {twins.c}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncDiff d = SyncDiff::compute(c.selection, {}, {}, profile, world.libraryURL(), {});
        QList<QUuid> added;
        for (const SyncDiff::AddItem &item : d.toAdd)
            added.append(item.track.id);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(d.unchanged, c.selection.size() - c.added.size());
        // What is taken is taken for good, and only that.
        EXPECT_EQ(d.copies.byPath.size(), c.selection.size() - c.added.size());
    }
}

TEST(SyncEngineChanges, AConversionFromBeforeTheListIsTakenOnlyAtTheBitRateItsHeadersGive)
{
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a/1.flac", "One"), world.track(2, "a/2.wav", "Two", "Band", "Album",
                                                                              QStringLiteral("tiny.wav"))};
    for (const OutputFormat format : {OutputFormat::mp3, OutputFormat::aac}) {
        SCOPED_TRACE(toString(format).toStdString());
        DeviceProfile profile = world.profile(format);
        // The first sync converts at 128, and the list is then removed, so only the files' own
        // headers can tell the rate.
        profile.transcodeBitrate = 128;
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
        ASSERT_TRUE(QFile::remove(world.devicePath(".zelto-copies.json")));
        // The rate was changed while the device had no list: made again.
        profile.transcodeBitrate = 320;
        EXPECT_EQ(diff().toAdd.size(), 2);
        // Back at 128, the headers match and both files are adopted.
        profile.transcodeBitrate = 128;
        const SyncDiff same = diff();
        EXPECT_TRUE(same.toAdd.isEmpty());
        ASSERT_EQ(syncFailure(same, profile, tracks, {}, world.libraryURL()), std::nullopt);
        // Taken at the rate found, so a later change makes them again.
        profile.transcodeBitrate = 192;
        EXPECT_EQ(diff().toAdd.size(), 2);
    }
}

// A device that lost its list, where another track's conversion (same
// format, same bit rate, newer than the library file) sits under a name: it
// is taken only when its own length and tags say it is that track.
TEST(SyncEngineChanges, AnotherTracksConversionIsNeverTakenForATracksCopy)
{
    SyncWorld world;
    // Writes a tone of the given length and pitch as WAV, then encodes it to FLAC with title and
    // artist tags, so every track has its own length, tags and audio.
    const auto make = [&](int n, const char *title, double seconds, double hertz) {
        const QString wav = world.temp(QStringLiteral("src%1.wav").arg(n));
        EXPECT_TRUE(test::writeFileBytes(wav, test::toneWav(seconds, hertz)));
        const QString file = world.libraryRoot() + QStringLiteral("/%1.flac").arg(n);
        EXPECT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", wav, "-metadata",
                                               QStringLiteral("title=%1").arg(QLatin1String(title)), "-metadata",
                                               "artist=Band", file}),
                  0);
        return test::audioTrack(n, file, title, seconds);
    };
    const QList<Track> tracks{make(1, "One", 2.0, 440), make(2, "Two", 4.0, 660), make(3, "Three", 2.0, 550),
                              make(4, "Four", 2.5, 330)};
    for (const OutputFormat format : {OutputFormat::mp3, OutputFormat::aac}) {
        SCOPED_TRACE(toString(format).toStdString());
        DeviceProfile profile = world.profile(format, FolderStructure::flat);
        profile.transcodeBitrate = 128;
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
        ASSERT_TRUE(QFile::remove(world.devicePath(".zelto-copies.json")));
        const QString extension = format == OutputFormat::mp3 ? QStringLiteral("mp3") : QStringLiteral("m4a");
        const auto onDevice = [&](const Track &t) { return world.devicePath("Music/Band - " + t.title + "." + extension); };
        QHash<QUuid, QByteArray> own;
        for (const Track &t : tracks)
            own.insert(t.id, fileBytes(onDevice(t)));
        // One's name gets Two's audio (another length); Three's gets One's
        // (the same length, another title). Four keeps its own.
        ASSERT_TRUE(test::writeFileBytes(onDevice(tracks[0]), own.value(tracks[1].id)));
        ASSERT_TRUE(test::writeFileBytes(onDevice(tracks[2]), own.value(tracks[0].id)));

        const SyncDiff d = diff();
        QList<QUuid> added;
        for (const SyncDiff::AddItem &item : d.toAdd)
            added.append(item.track.id);
        // Only One and Three are planned, in track order; Two and Four are adopted.
        EXPECT_EQ(added, (QList<QUuid>{tracks[0].id, tracks[2].id}));
        EXPECT_EQ(d.unchanged, 2);
        ASSERT_EQ(syncFailure(d, profile, tracks, {}, world.libraryURL()), std::nullopt);
        for (const Track &t : tracks) {
            // After the sync, each file's decoded length matches its track within 0.06 s and its
            // title tag names it.
            EXPECT_NEAR(test::decodedSeconds(onDevice(t)), t.duration, 0.06) << t.title.toStdString();
            const auto tags = TagReader::read(QUrl::fromLocalFile(onDevice(t)), TagReader::Picture::skip);
            ASSERT_TRUE(tags.has_value());
            EXPECT_EQ(tags->title, t.title);
        }
        EXPECT_TRUE(diff().toAdd.isEmpty());
        // Music is removed so the next format starts on a device with no conversions of the last
        // one.
        QDir(world.devicePath("Music")).removeRecursively();
    }
}

TEST(SyncEngineCopies, AListThatCannotBeWrittenStopsTheSyncBeforeAnythingChanges)
{
    struct Case
    {
        const char *name;
        // When false, the list is marked immutable instead of being replaced by a folder.
        bool folder;   // a folder in the list's place; else the list is locked
        QString words;
    };
    const Case cases[] = {
        {"a folder in its place", true,
         "Couldn’t write the list of copies “.zelto-copies.json”: something else on the device is in the way. "
         "Nothing on the device was changed."},
        {"a locked list", false,
         "Couldn’t write the list of copies “.zelto-copies.json”: it is locked on the device. Nothing on the device "
         "was changed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld world;
        QList<Track> tracks{world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two")};
        const DeviceProfile profile = world.profile();
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
        // Work due: a tag edit, a new track, a file to remove.
        ASSERT_TRUE(test::setModificationTime(tracks[1].url.toLocalFile(), 2'000'000'000));
        tracks.append(world.track(3, "a/3.flac", "Three"));
        world.put("Music/Old/x.mp3");
        const QString list = world.devicePath(".zelto-copies.json");
        test::Immutable locks;
        if (c.folder) {
            ASSERT_TRUE(QFile::remove(list));
            ASSERT_TRUE(QDir().mkpath(list));
        } else if (!locks.add(list)) {
            GTEST_SKIP() << "marking a file immutable needs root on ext4 or tmpfs";
        }
        // Every file's bytes are recorded before the sync, so any change is caught, not just added
        // or removed files.
        QHash<QString, QByteArray> before;
        for (const QString &file : world.deviceFiles())
            before.insert(file, fileBytes(world.devicePath(file)));

        const SyncDiff d = diff();
        // Two adds: the edited track two and the new track three.
        ASSERT_EQ(d.toAdd.size(), 2);
        EXPECT_EQ(syncFailure(d, profile, tracks, {}, world.libraryURL()), c.words);
        QHash<QString, QByteArray> after;
        for (const QString &file : world.deviceFiles())
            after.insert(file, fileBytes(world.devicePath(file)));
        // The failed write of the list stops the sync before any copy, rename or removal happens.
        EXPECT_EQ(after, before);
    }
}

TEST(SyncEngineCopies, WorkingCopiesAnInterruptedSyncLeftGoAtTheNextAndNothingElse)
{
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a/1.flac", "One")};
    const DeviceProfile profile = world.profile();
    const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
    ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);

    // What a kill or a pull left a moment ago (one beside the list, as a
    // pull during its write leaves); only our exact working names go.
    const QStringList left{"Music/Band/Album/.zelto-copy-0123456789ab.part", "Playlists/.zelto-copy-aaaaaaaaaaaa.part",
                           ".zelto-copy-bbbbbbbbbbbb.part"};
    const QStringList kept{"Music/Band/Album/.zelto-copy-mine.part", "Music/Band/Album/.zelto-copy-0123456789AB.part"};
    for (const QString &file : left + kept)
        world.put(file);
    // One a write of this process is making now stays.
    const DeviceFiles::Fd album(
        ::open(QFile::encodeName(world.devicePath("Music/Band/Album")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A working file created now in this process, with its descriptor still open, stands for a
    // write in progress. The sync must leave it alone.
    DeviceFiles::PartFile writing(album.get(), QByteArrayLiteral("02 Two.flac"));
    const DeviceFiles::Fd written = writing.create();
    const QString beingWritten = "Music/Band/Album/" + QString::fromLatin1(writing.partName());

    const SyncDiff d = diff();
    EXPECT_TRUE(d.toAdd.isEmpty());
    EXPECT_TRUE(d.toRemove.isEmpty());
    // The diff has nothing to add or remove, yet the sync still clears the leftover working files.
    ASSERT_EQ(syncFailure(d, profile, tracks, {}, world.libraryURL()), std::nullopt);
    const QStringList files = world.deviceFiles();
    for (const QString &file : left)
        EXPECT_FALSE(files.contains(file)) << file.toStdString();
    for (const QString &file : kept + QStringList{beingWritten})
        EXPECT_TRUE(files.contains(file)) << file.toStdString();
    EXPECT_TRUE(diff().toAdd.isEmpty());
}

// Copies are written a group at a time and made durable together. A pull
// before the group is synced may leave its files torn: the list vouches for
// none of them, and the next sync makes each whole.
TEST(SyncEngineCopies, AGroupPulledBeforeItIsSyncedIsWrittenAgainByTheNext)
{
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two"),
                              world.track(3, "b/3.flac", "Three")};
    const DeviceProfile profile = world.profile();
    const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
    // An earlier sync's list, so the device is one that keeps a list.
    ASSERT_EQ(syncFailure(SyncDiff::compute({}, {}, {}, profile, world.libraryURL(), {}), profile, {}, {},
                          world.libraryURL()),
              std::nullopt);
    const test::DeviceSnapshot empty(world.device(), world.temp("empty"));
    int settles = 0;
    // Counts settle steps in a full sync of three tracks; the test expects three.
    DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *step) { settles += QByteArray(step) == "settle"; };
    ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
    ASSERT_EQ(settles, 3);

    for (int at = 0; at < settles; ++at) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(empty.restore());
        std::optional<test::DeviceSnapshot> pulled;
        int reached = 0;
        DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *step) {
            // Acts once, before the chosen settle: it halves every music file and snapshots the
            // device. The pulled guard keeps later settles from taking a second snapshot.
            if (QByteArray(step) != "settle" || reached++ != at || pulled)
                return;
            // Torn, as a pull leaves what was not yet synced.
            for (const QString &file : world.deviceFiles()) {
                if (file.startsWith("Music/"))
                    QFile(world.devicePath(file)).resize(QFileInfo(world.devicePath(file)).size() / 2);
            }
            pulled.emplace(world.device(), world.temp("pulled"));
        };
        (void)syncFailure(diff(), profile, tracks, {}, world.libraryURL());
        DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
        // The torn snapshot becomes the device. The list read back from it must vouch for no copy.
        ASSERT_TRUE(pulled && pulled->restore());
        const DeviceWriter device(world.device());
        for (const DeviceCopies::Copy &copy : DeviceCopies::read(device, false).byPath)
            ADD_FAILURE() << "the list vouches for " << copy.path.toStdString();

        ASSERT_EQ(syncFailure(diff(), profile, tracks, {}, world.libraryURL()), std::nullopt);
        // deviceDestinations gives each track's device path in track order, so destinations[i]
        // pairs with tracks[i].
        const QList<QUrl> destinations = SyncDiff::deviceDestinations(tracks, profile, world.libraryURL(), false);
        for (qsizetype i = 0; i < tracks.size(); ++i)
            EXPECT_EQ(fileBytes(destinations[i].toLocalFile()), fileBytes(tracks[i].url.toLocalFile()));
        EXPECT_TRUE(diff().toAdd.isEmpty());
    }
}

namespace {

// Two tracks with one device name in the flat layout ("Band - Song"), each
// its own audio, and a third of another name.
struct HandOver
{
    // WAV sources are copied unchanged; other extensions are encoded with ffmpeg. With sameSize, a
    // and b are both 2.0 s, so their WAV files have the same size.
    HandOver(SyncWorld &world, const char *extension, bool sameSize)
    {
        const auto make = [&](int n, const char *title, double seconds, double hertz) {
            const QString wav = world.temp(QStringLiteral("src%1.wav").arg(n));
            EXPECT_TRUE(test::writeFileBytes(wav, test::toneWav(seconds, hertz)));
            const QString file = world.libraryRoot() + QStringLiteral("/%1.%2").arg(n).arg(QLatin1String(extension));
            if (QLatin1String(extension) == QLatin1String("wav"))
                EXPECT_TRUE(QFile::copy(wav, file));
            else
                EXPECT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", wav, file}), 0);
            return test::audioTrack(n, file, title, seconds);
        };
        a = make(1, "Song", 2.0, 440);
        b = make(2, "Song", sameSize ? 2.0 : 2.5, 660);
        c = make(3, "Other", 1.5, 550);
    }
    Track a, b, c;
};

} // namespace

// A name that changes hands (its twin leaves) and whose write is cut short
// at each point a kill or an unplug can land: the next sync puts the right
// audio there, and the one after has nothing to do.
TEST(SyncEngineTwins, AnInterruptedHandOverIsFinishedByTheNextSync)
{
    struct Case
    {
        const char *name;
        const char *extension;
        bool sameSize;
        OutputFormat format;
    };
    const Case cases[] = {
        {"copies of other lengths", "flac", false, OutputFormat::keepSource},
        {"copies of one size", "wav", true, OutputFormat::keepSource},
        {"conversions", "flac", false, OutputFormat::mp3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld world;
        HandOver tracks(world, c.extension, c.sameSize);
        if (c.sameSize) {
            ASSERT_EQ(QFileInfo(tracks.a.url.toLocalFile()).size(), QFileInfo(tracks.b.url.toLocalFile()).size());
        }
        const DeviceProfile profile = world.profile(c.format, FolderStructure::flat);
        const auto diff = [&](const QList<Track> &selection) {
            return SyncDiff::compute(selection, {}, {}, profile, world.libraryURL(), {});
        };
        // Conversions land as mp3; copies keep the source extension.
        const QString extension = c.format == OutputFormat::mp3 ? QStringLiteral("mp3") : QLatin1String(c.extension);
        const QString plain = world.devicePath("Music/Band - Song." + extension);
        const QString numbered = world.devicePath("Music/Band - Song (2)." + extension);
        ASSERT_EQ(syncFailure(diff({tracks.a, tracks.b}), profile, {tracks.a, tracks.b}, {}, world.libraryURL()),
                  std::nullopt);
        // Snapshot after a and b are synced: a holds the plain name, b the numbered one.
        const test::DeviceSnapshot synced(world.device(), world.temp("synced"));

        // A leaves; B's write onto the plain name is stopped at each step.
        const QList<Track> without{tracks.b, tracks.c};
        QStringList steps;
        // A full run of the hand-over records every step name, so each can be targeted below.
        DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *step) { steps.append(step); };
        ASSERT_EQ(syncFailure(diff(without), profile, without, {}, world.libraryURL()), std::nullopt);
        DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
        ASSERT_FALSE(steps.isEmpty());
        // stop runs from 0 to steps.size() inclusive. The last value matches no step and stands
        // for an uninterrupted sync.
        for (qsizetype stop = 0; stop <= steps.size(); ++stop) {
            SCOPED_TRACE(stop < steps.size() ? QStringLiteral("stopped before step %1, %2").arg(stop).arg(steps[stop]).toStdString()
                                             : std::string("not stopped"));
            ASSERT_TRUE(synced.restore());
            std::optional<test::DeviceSnapshot> killed;
            qsizetype reached = 0;
            // At step number stop, before it runs, the device is snapshotted. The sync carries on,
            // but that snapshot is restored afterwards as what a kill at that point would leave.
            DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *) {
                if (reached++ == stop)
                    killed.emplace(world.device(), world.temp("killed"));
            };
            (void)syncFailure(diff(without), profile, without, {}, world.libraryURL());
            DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
            if (killed) {
                ASSERT_TRUE(killed->restore());
            }

            // Whatever state was left, the next sync must finish the hand-over: nothing under the
            // numbered name, B's audio under the plain name, and C's under its own.
            ASSERT_EQ(syncFailure(diff(without), profile, without, {}, world.libraryURL()), std::nullopt);
            EXPECT_FALSE(QFileInfo::exists(numbered));
            for (const auto &[track, path] : {std::pair{tracks.b, plain},
                                              std::pair{tracks.c, world.devicePath("Music/Band - Other." + extension)}}) {
                if (c.format == OutputFormat::keepSource) {
                    EXPECT_EQ(fileBytes(path), fileBytes(track.url.toLocalFile())) << path.toStdString();
                } else {
                    EXPECT_NEAR(test::decodedSeconds(path), track.duration, 0.06) << path.toStdString();
                }
            }
            // The sync after that has nothing to do, with both tracks counted as unchanged.
            const SyncDiff after = diff(without);
            EXPECT_TRUE(after.toAdd.isEmpty());
            EXPECT_TRUE(after.toRemove.isEmpty());
            EXPECT_EQ(after.unchanged, 2);
        }
    }
}

// A device (or its driver) that keeps other bytes than it was given: the
// file is read back before the list vouches for it, goes, and is said by
// its track; the rest of the sync goes on, and the next one tries it again.
TEST(SyncEngineCopies, AFileTheDeviceDamagedIsRemovedSaidAndTheRestGoesOn)
{
    for (const OutputFormat format : {OutputFormat::keepSource, OutputFormat::mp3}) {
        SCOPED_TRACE(toString(format).toStdString());
        SyncWorld world;
        const QList<Track> tracks{world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two"),
                                  world.track(3, "a/3.flac", "Three")};
        const DeviceProfile profile = world.profile(format);
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        int written = 0;
        // The second file written comes back with one byte changed.
        DeviceFiles::DeviceFilesTesting::afterWrite = [&](int folderFd, const QByteArray &partName) {
            if (++written != 2)
                return;
            damageWorkingFile(folderFd, partName);
        };
        SyncEngine engine;
        SyncEngine::Outcome outcome;
        // Damage to one file is reported in skipped, not thrown, so the sync completes and adds
        // the other two.
        EXPECT_NO_THROW(outcome = engine.syncNow(diff(), profile, {}, {}, tracks, world.libraryURL(),
                                                 [](const SyncEngine::Progress &) { }));
        DeviceFiles::DeviceFilesTesting::afterWrite = nullptr;
        const QString extension = format == OutputFormat::mp3 ? QStringLiteral("mp3") : QStringLiteral("flac");
        EXPECT_EQ(outcome.added, 2);
        // The message names the track, and its verb follows the format: "convert" for mp3, "copy"
        // otherwise.
        EXPECT_EQ(outcome.skipped,
                  QStringList{QStringLiteral("Couldn’t %1 “Two”: the copy read back from the device didn’t match "
                                             "what was written, so it was removed.")
                                  .arg(format == OutputFormat::mp3 ? "convert" : "copy")});
        const QStringList files = world.deviceFiles();
        EXPECT_TRUE(files.contains("Music/Band/Album/01 One." + extension));
        EXPECT_FALSE(files.contains("Music/Band/Album/02 Two." + extension));
        EXPECT_TRUE(files.contains("Music/Band/Album/03 Three." + extension));
        for (const QString &file : files)
            EXPECT_FALSE(file.endsWith(".part")) << file.toStdString();

        // The next sync writes what is missing, and only that.
        const SyncDiff again = diff();
        // Only track two is missing, so the next diff plans only it. After that sync, the list
        // matches the device.
        ASSERT_EQ(again.toAdd.size(), 1);
        EXPECT_EQ(again.toAdd[0].track.id, tracks[1].id);
        ASSERT_EQ(syncFailure(again, profile, tracks, {}, world.libraryURL()), std::nullopt);
        const SyncDiff after = diff();
        EXPECT_TRUE(after.toAdd.isEmpty());
        EXPECT_FALSE(after.copiesChanged);
    }
}
