/*
 * Tests SyncDiff: where each track lands on the device, and how compute splits tracks and device
 * files into additions, unchanged copies and removals. Podcast changes are reported apart from
 * these, and DeviceProfileCheck must refuse unsafe profiles. Two global hooks stand in for a
 * device's file system: FoldCase sets DeviceFiles::foldCaseOverride for a scope, and
 * SyncDiffTesting::lookUp replaces how a relative name is looked up. Each test sets a hook, calls
 * compute and clears the hook again so it cannot reach later tests. The later tests run a real
 * SyncEngine sync and then delete or bypass the device's list of copies, to check how earlier
 * copies are taken.
 */
#include "sync/DeviceFiles.h"
#include "sync/DeviceProfileCheck.h"
#include "sync/SyncDiff.h"
#include "sync/SyncDiffTesting.h"
#include "sync/SyncEngine.h"
#include "SyncTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zelto;
using zelto::test::numberedId;
using zelto::test::setModificationTime;
using zelto::test::SyncWorld;

namespace {

// Turns the local file URLs of a diff into paths relative to the device root, so expected lists
// can be written as plain strings.
QStringList relativePaths(const QList<QUrl> &urls, const QString &root)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(QDir(root).relativeFilePath(url.toLocalFile()));
    return out;
}

// Dereferences each added track's optional number unchecked, so every track added in these tests
// must carry one. The result is in toAdd order.
QList<int> addedNumbers(const SyncDiff &diff)
{
    QList<int> out;
    for (const SyncDiff::AddItem &item : diff.toAdd)
        out.append(int(*item.track.trackNumber));
    return out;
}

// Sets the case-folding override for the object's lifetime and resets it on destruction, so a
// failing assertion that leaves the test early still restores the global.
struct FoldCase
{
    explicit FoldCase(bool fold) { DeviceFiles::foldCaseOverride = fold; }
    ~FoldCase() { DeviceFiles::foldCaseOverride.reset(); }
};

TEST(SyncDiffLayout, DestinationTable)
{
    DeviceProfile profile;
    profile.rootPath = QStringLiteral("/Volumes/PLAYER");
    // Only paths below this library root are mirrored; anything else falls back to its file name.
    const QUrl libraryRoot = QUrl::fromLocalFile(QStringLiteral("/Users/u/Lib"));
    const QString title300 = QString(300, QLatin1Char('t'));
    struct Case
    {
        const char *name;
        FolderStructure structure;
        OutputFormat format;
        QString path, title, artist, albumArtist, album;
        std::optional<qint64> number;
        QString expected;
        // Defaults to "Music"; only the last case sets it empty to put files straight under the
        // device root.
        QString musicFolder = QStringLiteral("Music");
    };
    // Worked cases. "AC/DC" becomes "AC-DC", a missing title takes the file's base name, and the
    // extension is lowercased (".FLAC" to ".flac"). Numbers pad to two digits (7 to "07", 0 to
    // "00") but 123 stays whole. Album artist wins over artist, a title of only dots becomes
    // "Track", and aac ends in ".m4a". Flat names read "Artist - Title", or just the title with no
    // artist. The 300-character title is cut to 255 - 3 ("01 ") - 4 (".mp3") = 248 characters, so
    // the whole name is 255.
    const Case cases[] = {
        {"artist falls back, title from file", FolderStructure::artistAlbumTrack, OutputFormat::keepSource,
         "/Users/u/Lib/x.FLAC", "", "AC/DC", "", "", 7, "Music/AC-DC/Unknown Album/07 x.flac"},
        {"album artist first, no number", FolderStructure::artistAlbumTrack, OutputFormat::mp3, "/a/s.flac", "Song",
         "A", "Various", "Hits", std::nullopt, "Music/Various/Hits/Song.mp3"},
        {"dots only title", FolderStructure::artistAlbumTrack, OutputFormat::aac, "/a/s.flac", "...", "", "", "", 12,
         "Music/Unknown Artist/Unknown Album/12 Track.m4a"},
        {"disc number plays no part, 0 and 123", FolderStructure::artistAlbumTrack, OutputFormat::keepSource,
         "/a/s.ogg", "T", "A", "", "B", 0, "Music/A/B/00 T.ogg"},
        {"three-digit number", FolderStructure::artistAlbumTrack, OutputFormat::keepSource, "/a/s.ogg", "T", "A", "",
         "B", 123, "Music/A/B/123 T.ogg"},
        {"300-byte title cut to one name", FolderStructure::artistAlbumTrack, OutputFormat::mp3, "/a/s.flac",
         title300, "A", "", "B", 1, "Music/A/B/01 " + QString(255 - 3 - 4, QLatin1Char('t')) + ".mp3"},
        {"flat, no artist", FolderStructure::flat, OutputFormat::mp3, "/a/s.flac", "Intro", "", "", "", 1,
         "Music/Intro.mp3"},
        {"flat never uses album artist", FolderStructure::flat, OutputFormat::keepSource, "/a/s.ogg", "Song", "Band",
         "Other", "", 1, "Music/Band - Song.ogg"},
        {"mirror below the root", FolderStructure::mirrorLibrary, OutputFormat::aac, "/Users/u/Lib/A/B/01 T.flac", "",
         "", "", "", 1, "Music/A/B/01 T.m4a"},
        {"mirror names pass the sanitiser", FolderStructure::mirrorLibrary, OutputFormat::keepSource,
         "/Users/u/Lib/Ask?/ ..dots../<Intro>.flac", "", "", "", "", 1, "Music/Ask-/dots/-Intro-.flac"},
        {"mirror outside the root", FolderStructure::mirrorLibrary, OutputFormat::keepSource, "/Other/x.wav", "", "",
         "", "", 1, "Music/x.wav"},
        {"/Lib is no prefix of /Library", FolderStructure::mirrorLibrary, OutputFormat::keepSource,
         "/Users/u/Library/A/x.flac", "", "", "", "", 1, "Music/x.flac"},
        {"mirror never climbs out", FolderStructure::mirrorLibrary, OutputFormat::keepSource,
         "/Users/u/Lib/../../../etc/x.flac", "", "", "", "", 1, "Music/x.flac"},
        {"music folder may be the root", FolderStructure::flat, OutputFormat::mp3, "/a/s.flac", "S", "", "", "", 1,
         "S.mp3", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Track track;
        track.url = QUrl::fromLocalFile(c.path);
        track.title = c.title;
        track.artist = c.artist;
        track.albumArtist = c.albumArtist;
        track.album = c.album;
        track.trackNumber = c.number;
        // Every case has disc number 2, and no expected path shows it.
        track.discNumber = 2;
        profile.folderStructure = c.structure;
        profile.outputFormat = c.format;
        profile.musicFolder = c.musicFolder;
        const QString result = SyncDiff::destinationURL(track, profile, libraryRoot).toLocalFile();
        EXPECT_EQ(result, QStringLiteral("/Volumes/PLAYER/") + c.expected);
    }
}

TEST(SyncDiffCompute, WhatIsAddedKeptAndRemoved)
{
    SyncWorld world;
    QList<Track> tracks{world.track(1, "a.flac", "One"), world.track(2, "b.flac", "Two"),
                        world.track(3, "c.flac", "Three"), world.track(4, "d.flac", "Four")};
    const DeviceProfile profile = world.profile();
    // Every library file gets the same modification time, so the offsets below are exact.
    const double libraryTime = 1'700'000'000.0;
    for (const Track &t : tracks)
        ASSERT_TRUE(setModificationTime(t.url.toLocalFile(), libraryTime));
    // Copies from before the device kept its list of copies, judged by
    // time and size: 1: 1.5 s older (current); 2: 2.5 s older (stale);
    // 3: absent; 4: newer (current).
    const auto copyAt = [&](const Track &t, double offset) {
        const QString path = SyncDiff::destinationURL(t, profile, world.libraryURL()).toLocalFile();
        world.put(QDir(world.device()).relativeFilePath(path), zelto::test::fixtureBytes("tiny.flac"));
        ASSERT_TRUE(setModificationTime(path, libraryTime + offset));
    };
    copyAt(tracks[0], -1.5);
    copyAt(tracks[1], -2.5);
    copyAt(tracks[3], +60);

    // Of all these, the test expects only the two audio files Music/loose.WAV and Old/x.mp3 to be
    // removed. Text and image files, hidden names, both podcast folders, the .zelto file and the
    // linked folder and file all stay.
    world.put("Old/x.mp3");
    world.put("Music/loose.WAV");
    world.put("Music/notes.txt");
    world.put("Music/cover.jpg");
    world.put(".hidden/y.mp3");
    world.put("Music/.z.mp3");
    world.put("Podcasts/e.mp3");
    world.put("Podcasts Old/o.mp3");
    world.put(".zelto", "{}");
    // A linked folder is not walked and a link to a file is not a file.
    QDir().mkpath(world.temp("Outside"));
    QFile(world.temp("Outside/far.mp3")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(world.temp("Outside"), world.devicePath("Link")));
    ASSERT_TRUE(QFile::link(world.temp("Outside/far.mp3"), world.devicePath("near.mp3")));

    const SyncDiff diff = SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {});
    EXPECT_FALSE(diff.refusal);
    // Track 2's stale copy and track 3's absent one are added. Tracks 1 and 4 count as unchanged.
    EXPECT_EQ(addedNumbers(diff), (QList<int>{2, 3}));
    EXPECT_EQ(diff.unchanged, 2);
    EXPECT_EQ(relativePaths(diff.toRemove, world.device()), (QStringList{"Music/loose.WAV", "Old/x.mp3"}));
    EXPECT_FALSE(diff.podcastChanges);
    // Every format is kept as it is, so no added track is converted.
    for (const SyncDiff::AddItem &item : diff.toAdd)
        EXPECT_FALSE(item.needsTranscode);

    // An empty selection lists every earlier copy, and still nothing else.
    DeviceProfile none = profile;
    none.syncScope = SyncScope::selectedPlaylists;
    const SyncDiff empty = SyncDiff::compute(tracks, {}, {}, none, world.libraryURL(), {});
    EXPECT_TRUE(empty.toAdd.isEmpty());
    EXPECT_EQ(empty.unchanged, 0);
    // Five removals: the three earlier copies of tracks 1, 2 and 4 plus Music/loose.WAV and
    // Old/x.mp3.
    EXPECT_EQ(empty.toRemove.size(), 5);
}

TEST(SyncDiffCompute, SelectionIsUnionInLibraryOrder)
{
    SyncWorld world;
    QList<Track> tracks{world.track(1, "a.flac", "One", "X"), world.track(2, "b.flac", "Two", "Y"),
                        world.track(3, "c.flac", "Three", "Z"), world.track(4, "d.flac", "Four", "Z")};
    // The playlist lists 3, then 1, then an id no track has, which adds nothing.
    Playlist playlist{numberedId(1, 0xBB), "P", {tracks[2].id, tracks[0].id, numberedId(99)}, 0, 0};
    SmartPlaylist smart;
    smart.id = numberedId(2, 0xBB);
    smart.filterArtists = {QStringLiteral("X")};
    DeviceProfile profile = world.profile();
    profile.syncScope = SyncScope::selectedPlaylists;
    profile.playlistIDs = {playlist.id};
    profile.smartPlaylistIDs = {smart.id};
    profile.manualTrackIDs = {tracks[0].id, tracks[3].id};
    const SyncDiff diff = SyncDiff::compute(tracks, {playlist}, {smart}, profile, world.libraryURL(), {});
    // Playlist {3, 1}, smart playlist by artist X {1} and manual {1, 4} unite to {1, 3, 4}. They
    // come out in library order, not playlist order, and track 1 only once.
    EXPECT_EQ(addedNumbers(diff), (QList<int>{1, 3, 4}));
}

TEST(SyncDiffCompute, SwitchingToMp3ReplacesOnlyOtherFormats)
{
    SyncWorld world;
    QList<Track> tracks{world.track(1, "a.flac", "One"),
                        world.track(2, "b.mp3", "Two", "Band", "Album", QStringLiteral("tiny.mp3"))};
    const DeviceProfile keep = world.profile();
    // Copies of both tracks under the keep-source layout: ".../01 One.flac" and ".../02 Two.mp3".
    for (const Track &t : tracks) {
        const QString path = SyncDiff::destinationURL(t, keep, world.libraryURL()).toLocalFile();
        world.put(QDir(world.device()).relativeFilePath(path), test::fileBytes(t.url.toLocalFile()));
    }
    // The MP3 on the device is one at the bit rate asked, as its headers say.
    DeviceProfile mp3 = world.profile(OutputFormat::mp3);
    mp3.transcodeBitrate = 32;
    const SyncDiff diff = SyncDiff::compute(tracks, {}, {}, mp3, world.libraryURL(), {});
    // Only the FLAC is added again, converted to ".mp3"; its old ".flac" copy is removed, and the
    // MP3 copy counts as unchanged.
    EXPECT_EQ(addedNumbers(diff), (QList<int>{1}));
    EXPECT_TRUE(diff.toAdd[0].needsTranscode);
    EXPECT_TRUE(diff.toAdd[0].destinationURL.toLocalFile().endsWith("01 One.mp3"));
    EXPECT_EQ(relativePaths(diff.toRemove, world.device()), (QStringList{"Music/Band/Album/01 One.flac"}));
    EXPECT_EQ(diff.unchanged, 1);
}

TEST(SyncDiffCompute, CaseAndNormalisationOnlyFoldOnCaseBlindDevices)
{
    SyncWorld world;
    QList<Track> tracks{world.track(1, "a.flac", QString::fromUtf8("Caf\u00e9"))};
    // What a FAT volume shows for the copy: other case, decomposed accent.
    world.put(QString::fromUtf8("music/BAND/album/01 Cafe\u0301.flac"));
    for (const bool fold : {true, false}) {
        SCOPED_TRACE(fold ? "vfat" : "ext4");
        FoldCase scope(fold);
        // The lookup is simulated for a device that folds case, or one that does not, so the
        // copy's differing name is either found or not.
        SyncDiffTesting::lookUp = [&](const QString &relative) {
            return test::fuseLookUp(world.device(), relative, fold);
        };
        const SyncDiff diff = SyncDiff::compute(tracks, {}, {}, world.profile(), world.libraryURL(), {});
        // Cleared at once after compute, before any check, so the capture of world cannot outlive
        // this loop pass.
        SyncDiffTesting::lookUp = nullptr;
        // When folding, the differing name is the track's copy and stays; without folding it is a
        // stray audio file and goes.
        EXPECT_EQ(diff.toRemove.size(), fold ? 0 : 1);
    }
}

TEST(SyncDiffCompute, Episodes)
{
    SyncWorld world;
    DeviceProfile profile = world.profile();
    profile.syncPodcasts = true;
    // The device folder for this title is "Tech- News-".
    Podcast podcast{numberedId(1, 0xCC), QStringLiteral("Tech: News?"), {}, {}, {}, {}, {}};
    // Optionally creates the local file, so an episode can be listed as downloaded while its file
    // is missing.
    const auto episode = [&](int n, bool localExists) {
        const QString local = world.temp(QStringLiteral("Lib/Podcasts/ep%1.mp3").arg(n));
        if (localExists) {
            QDir().mkpath(QFileInfo(local).path());
            QFile(local).open(QIODevice::WriteOnly);
        }
        Episode e;
        e.id = numberedId(n, 0xEE);
        e.podcastID = podcast.id;
        e.localURL = QUrl::fromLocalFile(local);
        e.downloadState = DownloadState::downloaded;
        return e;
    };
    world.put("Podcasts/Tech- News-/ep1.mp3");   // present
    world.put("Podcasts/Tech- News-/ep3.mp3");   // its local file is gone
    world.put("Podcasts/Gone/old.txt");
    world.put("Podcasts/.keep");
    // ep1 is local and on the device, so it is unchanged. ep2 is local only, so it is added. ep3
    // is on the device but its local file is gone, so its copy is removed.
    const QList<PodcastEpisodes> pairs{{podcast, {episode(1, true), episode(2, true), episode(3, false)}}};
    const SyncDiff diff = SyncDiff::compute({}, {}, {}, profile, world.libraryURL(), pairs);
    ASSERT_TRUE(diff.podcastChanges);
    ASSERT_EQ(diff.podcastChanges->toAdd.size(), 1);
    EXPECT_EQ(diff.podcastChanges->toAdd[0].second.id, numberedId(2, 0xEE));
    EXPECT_EQ(diff.podcastChanges->unchanged, 1);
    // Any file in the podcasts folder that no episode owns is removed, even a non-audio one. The
    // hidden .keep stays.
    EXPECT_EQ(relativePaths(diff.podcastChanges->toRemove, world.device()),
              (QStringList{"Podcasts/Gone/old.txt", "Podcasts/Tech- News-/ep3.mp3"}));
    // Podcast removals appear only in podcastChanges, never in the music removals.
    EXPECT_TRUE(diff.toRemove.isEmpty());
}

TEST(DeviceProfileCheck, RefusesEveryUnsafeRootAndFolder)
{
    SyncWorld world;
    // These folders are made to exist, so the cases that point at them are refused for where they
    // are, not for being missing.
    QDir().mkpath(world.temp("Lib/Sub"));
    const QString appDataRoot = world.appData().root();
    QDir().mkpath(appDataRoot);
    const QString device = world.device();
    struct Case
    {
        const char *name;
        std::function<void(DeviceProfile &)> edit;
        bool refused;
    };
    // Folder names are compared without regard to case ("podcasts" clashes with "Podcasts"). The
    // bit rate is checked only for formats that convert, so -1 passes when keeping the source.
    const Case cases[] = {
        {"plain profile", [](DeviceProfile &) {}, false},
        {"music folder is the root", [](DeviceProfile &p) { p.musicFolder = ""; }, false},
        {"deeper folders", [](DeviceProfile &p) { p.musicFolder = "Audio/Music"; }, false},
        {"relative root", [](DeviceProfile &p) { p.rootPath = "PLAYER"; }, true},
        {"file system root", [](DeviceProfile &p) { p.rootPath = "/"; }, true},
        {"unclean root", [&](DeviceProfile &p) { p.rootPath = device + "/"; }, true},
        {"dot-dot in root", [&](DeviceProfile &p) { p.rootPath = device + "/../PLAYER"; }, true},
        {"missing root", [&](DeviceProfile &p) { p.rootPath = device + "/Gone"; }, true},
        {"root is a file", [&](DeviceProfile &p) { p.rootPath = world.temp("Lib/a.flac"); }, true},
        {"home folder", [](DeviceProfile &p) { p.rootPath = QDir::homePath(); }, true},
        {"application data", [&](DeviceProfile &p) { p.rootPath = appDataRoot; }, true},
        {"library root", [&](DeviceProfile &p) { p.rootPath = world.libraryRoot(); }, true},
        {"inside the library", [&](DeviceProfile &p) { p.rootPath = world.temp("Lib/Sub"); }, true},
        {"containing the library", [&](DeviceProfile &p) { p.rootPath = QFileInfo(world.libraryRoot()).path(); }, true},
        {"absolute music folder", [](DeviceProfile &p) { p.musicFolder = "/etc"; }, true},
        {"climbing music folder", [](DeviceProfile &p) { p.musicFolder = "a/../../b"; }, true},
        {"dot music folder", [](DeviceProfile &p) { p.musicFolder = "."; }, true},
        {"empty component", [](DeviceProfile &p) { p.playlistsFolder = "a//b"; }, true},
        {"control character", [](DeviceProfile &p) { p.musicFolder = "Mu\nsic"; }, true},
        {"component over 255 bytes", [](DeviceProfile &p) { p.musicFolder = QString(256, 'm'); }, true},
        {"no podcasts folder", [](DeviceProfile &p) { p.podcastsFolder = ""; }, true},
        {"podcasts is music", [](DeviceProfile &p) { p.podcastsFolder = "Music"; }, true},
        {"podcasts inside music", [](DeviceProfile &p) { p.podcastsFolder = "Music/Pods"; }, true},
        {"podcasts contain music", [](DeviceProfile &p) { p.musicFolder = "Podcasts/Music"; }, true},
        {"podcasts is playlists", [](DeviceProfile &p) { p.playlistsFolder = "podcasts"; }, true},
        {"zero bit rate", [](DeviceProfile &p) { p.outputFormat = OutputFormat::mp3; p.transcodeBitrate = 0; }, true},
        {"overflowing bit rate",
         [](DeviceProfile &p) { p.outputFormat = OutputFormat::aac; p.transcodeBitrate = INT64_MAX; }, true},
        {"bit rate unused when copying",
         [](DeviceProfile &p) { p.outputFormat = OutputFormat::keepSource; p.transcodeBitrate = -1; }, false},
    };
    const Track track = world.track(1, "a.flac", "One");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceProfile profile = world.profile();
        c.edit(profile);
        const auto problem = DeviceProfileCheck::problem(profile, world.libraryRoot());
        EXPECT_EQ(problem.has_value(), c.refused) << problem.value_or(QString()).toStdString();
        // Each profile also goes through compute: a refused profile must yield a refusal and plan
        // nothing to add or remove.
        const SyncDiff diff = SyncDiff::compute({track}, {}, {}, profile, world.libraryURL(), {});
        EXPECT_EQ(diff.refusal.has_value(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(diff.toAdd.isEmpty());
            EXPECT_TRUE(diff.toRemove.isEmpty());
        }
    }
    // No check may create the missing root it was given.
    EXPECT_FALSE(QFileInfo::exists(device + "/Gone"));
}

} // namespace

TEST(SyncDiffCompute, AFileIsNeverBothKeptAndRemoved)
{
    // A device that folds case but keeps composed and decomposed names apart,
    // as exFAT does: two listed files share the track's name as compared
    // here, and its lookup finds one of them.
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a.flac", QString::fromUtf8("Caf\u00e9"))};
    const QByteArray copy = test::fileBytes(tracks[0].url.toLocalFile());
    // Both files hold the track's own bytes, one with an upper-case composed É and one with a
    // decomposed accent.
    world.put(QString::fromUtf8("Music/Band/Album/01 CAF\u00c9.flac"), copy);
    world.put(QString::fromUtf8("Music/Band/Album/01 Cafe\u0301.flac"), copy);
    FoldCase scope(true);
    // Compares names case-insensitively without normalising, so it finds the composed "CAFÉ" file
    // and not the decomposed one. lstat reports a link as itself.
    SyncDiffTesting::lookUp = [&](const QString &relative) -> std::optional<struct stat> {
        QDirIterator it(world.device(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString found = QDir(world.device()).relativeFilePath(it.next());
            struct stat info {};
            if (found.compare(relative, Qt::CaseInsensitive) == 0
                && ::lstat(QFile::encodeName(it.filePath()).constData(), &info) == 0)
                return info;
        }
        return std::nullopt;
    };
    const SyncDiff diff = SyncDiff::compute(tracks, {}, {}, world.profile(), world.libraryURL(), {});
    SyncDiffTesting::lookUp = nullptr;
    // Since the name matches two files, neither is taken as the copy. The track is written again,
    // both files are removed, and no copy is recorded.
    EXPECT_EQ(addedNumbers(diff), QList<int>{1});
    EXPECT_EQ(diff.unchanged, 0);
    EXPECT_EQ(diff.toRemove.size(), 2);
    EXPECT_TRUE(diff.copies.byPath.isEmpty());
}

namespace {

// The copy's bytes with one changed, at the same size: an edit a size and a
// time inside the device's step do not show.
void changeOneByte(const QString &path)
{
    QByteArray bytes = test::fileBytes(path);
    ASSERT_GT(bytes.size(), 100);
    // Flipping every bit of a byte near the end changes the content while keeping the size; the
    // size check keeps the index inside the file.
    bytes[bytes.size() - 50] = char(~bytes[bytes.size() - 50]);
    ASSERT_TRUE(test::writeFileBytes(path, bytes));
}

} // namespace

// A device without a list, its times kept in a FAT volume's 2 s steps: a
// copy from before is taken when it is the library file, and a file changed
// since is made again, however soon after.
TEST(SyncDiffCompute, ACopyFromBeforeTheListIsTakenOnlyWhenItHoldsTheLibraryFile)
{
    // A library time of x.4 s shows up on a FAT device as the whole second below it.
    const double synced = 1'700'000'000.4;   // the library file when it was copied
    const double step = 1'700'000'000.0;     // what a FAT volume keeps of that time
    struct Case
    {
        const char *name;
        OutputFormat format;
        bool edited;
        double libraryTime;   // after the edit, when there was one
        double deviceTime;    // NaN: as the sync left it
        bool added;
    };
    const double asLeft = std::nan("");
    // A copy is taken only when its content still matches. Edits 1.0 s or 2.5 s later are written
    // again, as is a conversion whose source changed 0.5 s after it was made.
    const Case cases[] = {
        {"a copy, unchanged", OutputFormat::keepSource, false, synced, step, false},
        {"a copy, edited in the same step", OutputFormat::keepSource, true, synced + 1.0, step, true},
        {"a copy, edited in the next step", OutputFormat::keepSource, true, synced + 2.5, step, true},
        {"a conversion, unchanged", OutputFormat::mp3, false, synced, asLeft, false},
        {"a conversion, edited as it was made", OutputFormat::mp3, true, 0.5, asLeft, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world per case, so no copy or list survives from one case to the next.
        SyncWorld world;
        const QList<Track> tracks{world.track(1, "a.flac", "One")};
        const QString library = tracks[0].url.toLocalFile();
        ASSERT_TRUE(setModificationTime(library, synced));
        DeviceProfile profile = world.profile(c.format);
        profile.transcodeBitrate = 128;
        const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
        const SyncDiff first = diff();
        ASSERT_EQ(first.toAdd.size(), 1);
        SyncEngine engine;
        (void)engine.syncNow(first, profile, {}, {}, tracks, world.libraryURL(), [](const SyncEngine::Progress &) { });
        // Deleting the device's list after a real sync leaves a device without one, holding a copy
        // from before.
        ASSERT_TRUE(QFile::remove(world.devicePath(".zelto-copies.json")));
        const QString copy = first.toAdd[0].destinationURL.toLocalFile();
        // For copies, the device time is set to the truncated step; conversions keep the time the
        // sync left.
        if (!std::isnan(c.deviceTime)) {
            ASSERT_TRUE(setModificationTime(copy, c.deviceTime));
        }
        if (c.edited)
            changeOneByte(library);
        // For a conversion, the time is counted from the moment it was made.
        const double made = QFileInfo(copy).lastModified().toMSecsSinceEpoch() / 1000.0;
        // For the edited conversion, the library time is the conversion's own time plus 0.5 s. In
        // the other cases it is the absolute time from the table.
        ASSERT_TRUE(setModificationTime(library, c.format == OutputFormat::mp3 && c.edited ? made + c.libraryTime
                                                                                            : c.libraryTime));
        const SyncDiff d = diff();
        EXPECT_EQ(d.toAdd.size(), c.added ? 1 : 0);
        EXPECT_EQ(d.unchanged, c.added ? 0 : 1);
        // Whatever the verdict, nothing is removed: the file either stands as the copy or is
        // replaced at the same name.
        EXPECT_TRUE(d.toRemove.isEmpty());
    }
}

TEST(SyncDiffCompute, AVariableRateMp3FromBeforeTheListIsTakenAtItsAverage)
{
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a.flac", "One")};
    // Six seconds of noise, over which the encoder's rate wanders.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=6:c=pink:a=0.3", "-ac",
                                           "2", "-ar", "44100", tracks[0].url.toLocalFile()}),
              0);
    DeviceProfile profile = world.profile(OutputFormat::mp3);
    const QString copy = SyncDiff::destinationURL(tracks[0], profile, world.libraryURL()).toLocalFile();
    QDir().mkpath(QFileInfo(copy).path());
    // Average-bit-rate encoding at 160 kbps straight to the track's destination, so the file
    // stands as a copy from before any list.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", tracks[0].url.toLocalFile(), "-c:a", "libmp3lame",
                                           "-abr", "1", "-b:a", "160k", copy}),
              0);
    // Its first frame, the one holding the average, is at a rate of its own.
    const QByteArray head = test::fileBytes(copy).left(4096);
    ASSERT_TRUE(head.contains("Xing"));
    // The average a player shows: the audio's bytes over its decoded seconds.
    const qint64 average = qRound64(double(QFileInfo(copy).size()) * 8 / test::decodedSeconds(copy) / 1000);
    // The measured average must match, and a rate 1.5 times it must not.
    for (const qint64 asked : {average, average * 3 / 2}) {
        SCOPED_TRACE(asked);
        profile.transcodeBitrate = asked;
        const SyncDiff d = SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {});
        EXPECT_EQ(d.unchanged, asked == average ? 1 : 0);
    }
}

// On a device that keeps a list, a file at a track's name that the list
// does not name is no copy of it, however alike; it is written again
// unless there is nothing to write it from.
TEST(SyncDiffCompute, ADeviceWithAListTakesNoFileItDoesNotName)
{
    SyncWorld world;
    const QList<Track> tracks{world.track(1, "a.flac", "One"), world.track(2, "b.flac", "Two")};
    const DeviceProfile profile = world.profile();
    const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
    SyncEngine engine;
    (void)engine.syncNow(SyncDiff::compute({tracks[0]}, {}, {}, profile, world.libraryURL(), {}), profile, {}, {},
                         {tracks[0]}, world.libraryURL(), [](const SyncEngine::Progress &) { });
    // Track 2's file put there by other means, the same bytes and time.
    ASSERT_TRUE(QFile::copy(tracks[1].url.toLocalFile(), world.devicePath("Music/Band/Album/02 Two.flac")));
    // Set 60 s newer than the library file, so time alone would not make the copy look stale.
    ASSERT_TRUE(setModificationTime(world.devicePath("Music/Band/Album/02 Two.flac"),
                                    QFileInfo(tracks[1].url.toLocalFile()).lastModified().toSecsSinceEpoch() + 60));
    // The list does not name it, so track 2 is still added.
    EXPECT_EQ(addedNumbers(diff()), QList<int>{2});
    ASSERT_TRUE(QFile::remove(tracks[1].url.toLocalFile()));
    const SyncDiff gone = diff();
    EXPECT_TRUE(gone.toAdd.isEmpty());
    // With no library file to write from, the unnamed file is counted unchanged and is not
    // removed.
    EXPECT_EQ(gone.unchanged, 2);
    EXPECT_TRUE(gone.toRemove.isEmpty());
}
