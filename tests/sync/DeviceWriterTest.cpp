/*
 * Tests that syncing to a player's folder writes only where intended and reports each failure by
 * item and cause. The cases cover mounts detached or swapped mid-sync, symbolic links in place of
 * folders, full, read-only and locked devices, names a driver refuses, and marker files that are
 * not regular files. The DeviceSafety fixture builds a SyncWorld with three library tracks and a
 * two-track playlist. Its sync helper runs SyncEngine::syncNow over a freshly computed SyncDiff
 * and turns a thrown Error into its message. Mounts and mountFuseFat stack real file systems over
 * the device folder when run as root, and the tests skip otherwise.
 * DeviceWriterTesting::refusesName and DeviceFilesTesting::beforeStep are global hooks that each
 * test sets and must clear again.
 */
#include "platform/MediaLibraries.h"
#include "platform/MediaLibrariesTesting.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceWriter.h"
#include "sync/DeviceFilesTesting.h"
#include "sync/DeviceWriterTesting.h"
#include "sync/PodcastSyncer.h"
#include "sync/SyncEngine.h"
#include "sync/Transcoder.h"
#include "platform/FileError.h"
#include "sync/ZeltoDeviceFile.h"
#include "SyncTestSupport.h"
#include "support/Unprivileged.h"

#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelto;
using zelto::test::numberedId;
using zelto::test::SyncWorld;

namespace {

// Mounts over the world's device folder (root only); everything mounted
// there is gone again when it is destroyed.
class Mounts
{
public:
    // Takes the folder path; nothing is mounted until tmpfs is called, and copying is deleted so
    // only one owner ever unmounts.
    explicit Mounts(QString at) : m_at(std::move(at)) { }
    ~Mounts()
    {
        // Each tmpfs call stacks another mount on the same path, so detaching is repeated until
        // umount2 fails, popping every layer; MNT_DETACH lets a busy mount go lazily instead of
        // failing.
        while (::umount2(native().constData(), MNT_DETACH) == 0) { }
    }
    Mounts(const Mounts &) = delete;
    Mounts &operator=(const Mounts &) = delete;

    // Mounts a new tmpfs on top of whatever is at the folder; the option string sets its size, so
    // "size=8k" gives a volume that fills almost at once. A false result is taken by callers as
    // lacking root.
    bool tmpfs(const char *options = "size=16m")
    {
        return ::mount("zelto-test", native().constData(), "tmpfs", 0, options) == 0;
    }
    // Lazily unmounts only the topmost mount, so the path falls back to whatever lies below it.
    bool detach() { return ::umount2(native().constData(), MNT_DETACH) == 0; }
    bool remountReadOnly()
    {
        // MS_REMOUNT with MS_RDONLY changes the flags of the existing top mount rather than
        // replacing it, so files already put there stay in place and readable.
        return ::mount(nullptr, native().constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    // mount and umount2 take a byte path, so the QString is encoded with Qt's local file-name
    // encoding.
    QByteArray native() const { return QFile::encodeName(m_at); }
    QString m_at;
};

// Reports success only if the program finished within 60 seconds, did not crash and exited with
// code 0; its output is never read.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Mounts a fresh FAT image of `bytes` over the world's device folder
// through fusefat (the caller's Mounts takes it down); why it could not.
std::optional<QString> mountFuseFat(SyncWorld &world, qint64 bytes)
{
    // mkfs.vfat often sits outside a user's PATH, so the sbin folders are searched as well.
    const QString fusefat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"), {"/usr/sbin", "/sbin"});
    // A missing prerequisite returns a reason, which callers turn into a skip rather than a
    // failure.
    if (fusefat.isEmpty() || mkfs.isEmpty() || ::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("needs fusefat, mkfs.vfat, root and /dev/fuse");
    const QString image = world.temp("fat.img");
    QFile file(image);
    // The image is an empty file sized to `bytes` and then formatted; with all prerequisites
    // present a failure here is also recorded as a test failure, not only returned.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes) || !runQuietly(mkfs, {image})) {
        ADD_FAILURE() << "no FAT image could be made";
        return QStringLiteral("no FAT image");
    }
    // "rw+" mounts the image writable over the device folder; the caller's Mounts destructor takes
    // it down again.
    if (!runQuietly(fusefat, {"-o", "rw+", image, world.device()}))
        return QStringLiteral("fusefat could not mount here");
    return std::nullopt;
}

// Fixture shared by the sync tests: a SyncWorld whose library holds One and Two in folder a and
// Three in b, plus a playlist "Mix".
class DeviceSafety : public ::testing::Test
{
protected:
    DeviceSafety()
    {
        tracks = {world.track(1, "a/1.flac", "One"), world.track(2, "a/2.flac", "Two"),
                  world.track(3, "b/3.flac", "Three")};
        // The playlist lists Two before One, an order the expected m3u8 contents below rely on.
        playlist = Playlist{numberedId(1, 0xBB), QStringLiteral("Mix"), {tracks[1].id, tracks[0].id}, 0, 0};
    }

    SyncDiff diff(const DeviceProfile &profile) const
    {
        // The remaining inputs to the diff are passed empty.
        return SyncDiff::compute(tracks, {playlist}, {}, profile, world.libraryURL(), {});
    }

    // Runs a whole sync; the message of its failure, or nothing.
    std::optional<QString> sync(const DeviceProfile &profile, const SyncEngine::ProgressFunction &progress = {},
                                QStringList *skipped = nullptr)
    {
        // The diff is recomputed on each call, so a second sync sees whatever the first one left
        // on the device.
        const SyncDiff d = diff(profile);
        SyncEngine engine;
        try {
            const SyncEngine::Outcome result = engine.syncNow(
                d, profile, {playlist}, {}, tracks, world.libraryURL(),
                progress ? progress : [](const SyncEngine::Progress &) { });
            // Skipped items are handed back only when the caller passes a list to receive them.
            if (skipped)
                *skipped = result.skipped;
        } catch (const Error &error) {
            // Any Error becomes its message, so tests compare the exact words a person would see.
            return error.message();
        }
        return std::nullopt;
    }

    // Episode `n` of `podcast`, downloaded to `local` (below the world's
    // temporary folder).
    Episode downloadedEpisode(const Podcast &podcast, int n, const QString &title, const QString &local)
    {
        // The episode's file gets placeholder bytes so there is something to copy, and its parent
        // folders are made first.
        const QString path = world.temp(local);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(test::writeFileBytes(path, "episode"));
        Episode e;
        e.id = numberedId(n, 0xEE);
        e.podcastID = podcast.id;
        e.localURL = QUrl::fromLocalFile(path);
        e.downloadState = DownloadState::downloaded;
        e.title = title;
        return e;
    }

    [[nodiscard]] static QStringList filesBelow(const QString &folder)
    {
        QStringList files;
        // Hidden and system files are included so the marker and copy list show up; paths are
        // relative to the folder and sorted, so comparisons never depend on directory order.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(folder).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    SyncWorld world;
    QList<Track> tracks;
    Playlist playlist;
};

// Runs once with the tmpfs detached and once with a second tmpfs stacked over it, both after the
// first copy.
TEST_F(DeviceSafety, ARootUnmountedOrReplacedBetweenTwoFilesWritesNothingElsewhere)
{
    enum class Event { unmounted, replaced };
    for (const Event event : {Event::unmounted, Event::replaced}) {
        SCOPED_TRACE(int(event));
        // Each round gets its own SyncWorld, and tracks is rebuilt from it, so neither files nor
        // mounts carry over between rounds.
        SyncWorld here;
        tracks = {here.track(1, "a/1.flac", "One"), here.track(2, "a/2.flac", "Two"),
                  here.track(3, "b/3.flac", "Three")};
        Mounts mounts(here.device());
        // GTEST_SKIP inside the loop ends the whole test, so without root neither event is tried.
        if (!mounts.tmpfs())
            GTEST_SKIP() << "mounting needs root";
        const DeviceProfile profile = here.profile();
        const SyncDiff d = SyncDiff::compute(tracks, {playlist}, {}, profile, here.libraryURL(), {});
        SyncEngine engine;
        bool happened = false;
        // The callback runs inside syncNow; completed == 1 marks the moment one item has finished,
        // and happened keeps it from firing on later reports.
        const auto progress = [&](const SyncEngine::Progress &p) {
            // After the first copy, before the second.
            if (p.completed == 1 && !happened) {
                // Detaching uncovers the bare folder, while mounting again hides the first volume
                // under an empty one; either way the path no longer leads to the volume the sync
                // opened.
                happened = event == Event::unmounted ? mounts.detach() : mounts.tmpfs();
                // ASSERT_TRUE here returns only from the lambda; the EXPECT_TRUE after the sync is
                // what reports an event that never happened.
                ASSERT_TRUE(happened);
            }
        };
        try {
            engine.syncNow(d, profile, {playlist}, {}, tracks, here.libraryURL(), progress);
            ADD_FAILURE() << "the sync went on";
        } catch (const DeviceWriteError &error) {
            // Both events must give the same disconnected message.
            EXPECT_EQ(error.message(), "The device was disconnected.");
        }
        EXPECT_TRUE(happened);
        // Whatever the path leads to now holds nothing of the sync.
        EXPECT_EQ(here.deviceFiles(), QStringList());

        // The podcast copy that follows refuses the folder as well.
        const Podcast show{numberedId(1, 0xCC), "Show", {}, {}, {}, {}, {}};
        Episode episode;
        episode.id = numberedId(1, 0xEE);
        episode.podcastID = show.id;
        episode.localURL = tracks[0].url;
        // The root recorded in the diff is passed along, and the podcast copy must refuse the
        // folder that now answers to the path.
        EXPECT_THROW(PodcastSyncer::sync({{show, {episode}}}, QUrl::fromLocalFile(here.device()), "Podcasts",
                                         d.rootDevice),
                     DeviceWriteError);
        EXPECT_EQ(here.deviceFiles(), QStringList());
    }
}

// The folder of the last write is kept open only while its path still
// leads to it: one renamed away between two writes keeps only the first,
// and a link put in its place is never followed.
TEST_F(DeviceSafety, AFolderReplacedBetweenTwoWritesIsOpenedAgain)
{
    // Writes bytes through DeviceWriter::put, whose callback receives an open folder descriptor
    // and the bare file name; a PartFile is created in that folder, written, then committed.
    const auto put = [](const DeviceWriter &device, const QString &relative, const QByteArray &bytes) {
        device.put(relative, QStringLiteral("copy"), QStringLiteral("x"), [&](int folderFd, const QByteArray &name) {
            DeviceFiles::PartFile part(folderFd, name);
            const DeviceFiles::Fd fd = part.create();
            ASSERT_EQ(::write(fd.get(), bytes.constData(), std::size_t(bytes.size())), bytes.size());
            part.commit();
        });
    };
    // Runs twice: Music/A is renamed away, then replaced either by a fresh folder or by a symbolic
    // link to a folder outside the device.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link in its place" : "a new folder in its place");
        // Each round starts from an empty device and an empty Elsewhere.
        QDir(world.device()).removeRecursively();
        QDir().mkpath(world.device());
        QDir(world.temp("Elsewhere")).removeRecursively();
        QDir().mkpath(world.temp("Elsewhere"));
        // One writer serves both writes, so a folder it kept open after the first write is still
        // held at the second.
        const DeviceWriter device(world.device());
        put(device, "Music/A/1.flac", "one");
        // After the rename, the folder the first write used lives on as Music/Old.
        ASSERT_TRUE(QDir(world.device()).rename("Music/A", "Music/Old"));
        if (link) {
            ASSERT_TRUE(QFile::link(world.temp("Elsewhere"), world.devicePath("Music/A")));
            // A link in place of Music/A must be refused rather than followed.
            EXPECT_THROW(put(device, "Music/A/2.flac", "two"), DeviceWriteError);
        } else {
            ASSERT_TRUE(QDir().mkpath(world.devicePath("Music/A")));
            // A plain new folder is opened afresh and receives the second file.
            put(device, "Music/A/2.flac", "two");
            EXPECT_EQ(zelto::test::fileBytes(world.devicePath("Music/A/2.flac")), "two");
        }
        // In both rounds the renamed folder holds only the first file and Elsewhere stays empty.
        EXPECT_EQ(filesBelow(world.devicePath("Music/Old")), QStringList{"1.flac"});
        EXPECT_TRUE(QDir(world.temp("Elsewhere")).isEmpty());
    }
}

// Each top-level folder in turn becomes a symbolic link to a folder outside the device.
TEST_F(DeviceSafety, LinkedFoldersOnTheDeviceAreNeverFollowed)
{
    const QString elsewhere = world.temp("Elsewhere");
    QDir().mkpath(elsewhere);
    const Podcast show{numberedId(1, 0xCC), "Show", {}, {}, {}, {}, {}};
    Episode episode;
    episode.id = numberedId(1, 0xEE);
    episode.podcastID = show.id;
    // The episode reuses the first track's file as its download.
    episode.localURL = tracks[0].url;

    for (const char *linked : {"Music", "Playlists", "Podcasts"}) {
        SCOPED_TRACE(linked);
        QDir(world.device()).removeRecursively();
        QDir().mkpath(world.device());
        ASSERT_TRUE(QFile::link(elsewhere, world.devicePath(linked)));
        // The profile check refuses the device before anything is written...
        const std::optional<QString> failure = sync(world.profile());
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains(QString::fromLatin1(linked))) << failure->toStdString();
        // ...and the writes themselves refuse the link where that check is not made.
        if (QByteArray(linked) == "Podcasts") {
            std::optional<QString> refused;
            try {
                PodcastSyncer::sync({{show, {episode}}}, QUrl::fromLocalFile(world.device()), "Podcasts");
            } catch (const Error &error) {
                refused = error.message();
            }
            EXPECT_EQ(refused, "Couldn’t create the folder “Show”: a folder on the device is a link.");
        }
        // Nothing may land in the link's target, whichever folder was linked.
        EXPECT_EQ(filesBelow(elsewhere), QStringList());
    }
}

TEST_F(DeviceSafety, FailuresNameTheItemAndTheCause)
{
    const DeviceProfile profile = world.profile();
    // With Two's library file gone, its copy fails and ends the sync.
    QFile::remove(tracks[1].url.toLocalFile());
    EXPECT_EQ(sync(profile), "Couldn’t copy “Two”: the file is missing from the library.");

    const QString garbage = tracks[1].url.toLocalFile();
    // 4096 bytes of 'g' in place of the FLAC still exist as a file but fail to decode when
    // converting to mp3.
    ASSERT_TRUE(zelto::test::writeFileBytes(garbage, QByteArray(4096, 'g')));
    EXPECT_EQ(sync(world.profile(OutputFormat::mp3)), "Couldn’t convert “Two”: the file couldn’t be decoded.");
    // The garbage is replaced by the tiny.flac fixture under the same name, so later cases can
    // convert Two.
    ASSERT_TRUE(QFile::remove(garbage));
    (void)zelto::test::copyFixture(QStringLiteral("tiny.flac"), QFileInfo(garbage).path(), "2.flac");

    {
        // FFmpeg is loaded at the first conversion, so its absence is a
        // conversion's failure.
        MediaLibrariesTesting::replaceFiles(
            {{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "libzelto-missing.so.0"}});
        // libavcodec's file name, built from the major version in FFmpeg's headers, now maps to a
        // library that does not exist, so the mp3 conversion fails while loading it.
        EXPECT_EQ(sync(world.profile(OutputFormat::mp3)),
                  "Couldn’t convert “Two”: FFmpeg’s library “libzelto-missing.so.0” couldn’t be loaded; install "
                  "FFmpeg’s libraries, then try again.");
        // An empty map clears the replacement so later conversions load the real library.
        MediaLibrariesTesting::replaceFiles({});
    }

    // Each case mounts a tmpfs with the given options, may make it read-only, and expects the
    // exact message for its output format.
    struct Case
    {
        const char *options;
        bool readOnly;
        OutputFormat format;
        const char *failure;
    };
    // Two pages: the list of copies and the marker take them, so the first
    // copy finds the device full.
    const Case cases[] = {
        {"size=8k", false, OutputFormat::keepSource, "The disk is full. Couldn’t copy “One” to the device."},
        {"size=8k", false, OutputFormat::mp3, "The disk is full. Couldn’t convert “One” to the device."},
        // A device that cannot take the list fails there, before anything else.
        {"size=1m", true, OutputFormat::keepSource,
         "Couldn’t write the list of copies “.zelto-copies.json”: the device is read-only. Nothing on the device "
         "was changed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failure);
        // A new Mounts for each case, so each volume is taken down at the end of its own
        // iteration.
        Mounts mounts(world.device());
        if (!mounts.tmpfs(c.options))
            GTEST_SKIP() << "mounting needs root";
        if (c.readOnly) {
            ASSERT_TRUE(mounts.remountReadOnly());
        }
        // The two size=8k cases differ only in the verb, copy or convert, which follows the output
        // format.
        EXPECT_EQ(sync(world.profile(c.format)), c.failure);
    }
}

TEST_F(DeviceSafety, ANameTheDeviceRefusesIsSkippedAndTheSyncGoesOn)
{
    // Two's title now holds å, which the non-ASCII rule catches; the kernel-driver rule matches
    // the bytes "Tv" in its file name.
    tracks[1].title = QString::fromUtf8("Två");
    struct Case
    {
        const char *name;
        // Returns the errno a write of that file name should fail with, or 0 to let it through.
        std::function<int(const QByteArray &)> refuses;
        std::optional<QString> failure;
        QStringList skipped;
    };
    // In UTF-8 only bytes of multi-byte characters have the high bit set, so this matches any name
    // holding non-ASCII text.
    const auto nonAscii = [](const QByteArray &name) {
        return std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
    };
    const Case cases[] = {
        {"a FAT volume's kernel driver", [](const QByteArray &name) { return name.contains("Tv") ? EINVAL : 0; },
         std::nullopt, {"Couldn’t copy “Två”: the device refused the name."}},
        // A FUSE FAT driver says EPERM for each name it cannot store...
        {"a FUSE FAT driver", [&](const QByteArray &name) { return nonAscii(name) ? EPERM : 0; }, std::nullopt,
         {"Couldn’t copy “Två”: the device refused the name."}},
        // ...and a device that refuses everything says the same for every name.
        {"a device refusing every name", [](const QByteArray &) { return EPERM; },
         QStringLiteral("Couldn’t copy “One”: the device refused access."), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(world.device()).removeRecursively();
        QDir().mkpath(world.device());
        // The hook is global: it is set before each sync and cleared right after, so neither later
        // cases nor later tests inherit it.
        DeviceWriterTesting::refusesName = c.refuses;
        QStringList skipped;
        const std::optional<QString> failure = sync(world.profile(), {}, &skipped);
        DeviceWriterTesting::refusesName = nullptr;
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(skipped, c.skipped) << skipped.join(" | ").toStdString();
        // When the sync went on, One and Three sit beside the marker and the copy list, and Two is
        // absent.
        if (!c.failure) {
            EXPECT_EQ(world.deviceFiles(),
                      (QStringList{".zelto", ".zelto-copies.json", "Music/Band/Album/01 One.flac",
                                   "Music/Band/Album/03 Three.flac", "Playlists/Mix.m3u8"}));
            // The playlist names only what is on the device.
            EXPECT_EQ(zelto::test::fileBytes(world.devicePath("Playlists/Mix.m3u8")),
                      "#EXTM3U\n#EXTINF:61,Band - One\n../Music/Band/Album/01 One.flac\n");
        }
    }
}

// A name the device refused is tried again by every sync; with nothing
// else to do, that sync changes nothing on the device: not the list of
// copies, not the playlist, not the marker.
TEST_F(DeviceSafety, ANameRefusedAgainLeavesTheDeviceUntouched)
{
    // The same hook refuses Two on every attempt, and qScopeGuard clears it even when an assertion
    // returns early.
    tracks[1].title = QString::fromUtf8("Två");
    DeviceWriterTesting::refusesName = [](const QByteArray &name) { return name.contains("Tv") ? EINVAL : 0; };
    const auto restore = qScopeGuard([] { DeviceWriterTesting::refusesName = nullptr; });
    const QStringList said{"Couldn’t copy “Två”: the device refused the name."};
    QStringList skipped;
    ASSERT_EQ(sync(world.profile(), {}, &skipped), std::nullopt);
    ASSERT_EQ(skipped, said);
    // Times far back, so a rewrite shows whatever the clock's step.
    const QStringList kept{".zelto-copies.json", "Playlists/Mix.m3u8", ".zelto"};
    // Bytes are kept in the same order as kept, to compare after the second sync.
    QList<QByteArray> bytes;
    for (const QString &file : kept) {
        // Each file's time is set to 1'000'000'000 seconds since the epoch, so a rewrite would
        // show in its time as well as its bytes.
        ASSERT_TRUE(zelto::test::setModificationTime(world.devicePath(file), 1'000'000'000));
        bytes.append(zelto::test::fileBytes(world.devicePath(file)));
    }
    QStringList steps;
    // beforeStep records each step DeviceFiles takes; the second sync must take none at all.
    DeviceFiles::DeviceFilesTesting::beforeStep = [&steps](const char *step) { steps.append(step); };
    const auto stopCounting = qScopeGuard([] { DeviceFiles::DeviceFilesTesting::beforeStep = nullptr; });
    // The second sync again skips Two with the same message.
    ASSERT_EQ(sync(world.profile(), {}, &skipped), std::nullopt);
    EXPECT_EQ(skipped, said);
    EXPECT_EQ(steps, QStringList{});
    for (qsizetype i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].toStdString());
        EXPECT_EQ(zelto::test::fileBytes(world.devicePath(kept[i])), bytes[i]);
        // Both contents and modification time must be unchanged.
        EXPECT_EQ(QFileInfo(world.devicePath(kept[i])).lastModified().toSecsSinceEpoch(), 1'000'000'000);
    }
}

TEST_F(DeviceSafety, ALinkedArtistFolderIsNotTakenForTheTracks)
{
    // Another folder holding files with the very names the sync would give.
    const QString elsewhere = world.temp("Elsewhere");
    // A path starting with ../Elsewhere writes outside the device, into the folder the link will
    // point to, under the names the sync would use.
    for (const char *name : {"Album/01 One.flac", "Album/02 Two.flac"})
        world.put(QStringLiteral("../Elsewhere/") + name);
    QDir().mkpath(world.devicePath("Music"));
    // Music/Band becomes a link to Elsewhere, so the copies' paths resolve there.
    ASSERT_TRUE(QFile::link(elsewhere, world.devicePath("Music/Band")));

    // The diff does not take the linked files for copies: nothing is refused, all three tracks are
    // to add and none counts as unchanged.
    const SyncDiff d = diff(world.profile());
    EXPECT_FALSE(d.refusal);
    EXPECT_EQ(d.toAdd.size(), 3);
    EXPECT_EQ(d.unchanged, 0);
    const std::optional<QString> failure = sync(world.profile());
    // The first copy through the link fails the whole sync, and Elsewhere keeps exactly its two
    // files.
    EXPECT_EQ(failure, "Couldn’t copy “One”: a folder on the device is a link.");
    EXPECT_EQ(filesBelow(elsewhere), (QStringList{"Album/01 One.flac", "Album/02 Two.flac"}));
}

TEST_F(DeviceSafety, ALockedFolderIsPassedOverAndAReadOnlyDeviceFailsTheSync)
{
    // A read-only player with only removals to do: the marker fails first.
    {
        // Runs only when tmpfs can be mounted, without skipping the cases below.
        Mounts mounts(world.device());
        if (mounts.tmpfs()) {
            for (int n = 1; n <= 5; ++n)
                world.put(QStringLiteral("Music/Old/%1.mp3").arg(n));
            ASSERT_TRUE(mounts.remountReadOnly());
            const DeviceProfile profile = world.profile();
            // With an empty library and no playlists, the diff's only work is removing the five
            // files put there.
            const SyncDiff removalsOnly = SyncDiff::compute({}, {}, {}, profile, world.libraryURL(), {});
            ASSERT_EQ(removalsOnly.toRemove.size(), 5);
            SyncEngine engine;
            // The sync must throw, and all five files remain.
            EXPECT_THROW(engine.syncNow(removalsOnly, profile, {}, {}, {}, world.libraryURL(),
                                        [](const SyncEngine::Progress &) { }),
                         DeviceWriteError);
            EXPECT_EQ(filesBelow(world.devicePath("Music/Old")).size(), 5);
        }
    }
    // A folder the device will not change, where the marker can be written:
    // its files are passed over and the sync goes on; a playlist it cannot
    // write still fails the sync.
    struct Case
    {
        const char *locked;
        std::optional<QString> failure;
        QStringList skipped;
        QStringList kept;
    };
    // With Music/Old locked, its two files cannot be removed and are skipped while the copies and
    // playlist still land; with Playlists locked, the playlist write fails the sync after the
    // three copies.
    const Case cases[] = {
        {"Music/Old",
         std::nullopt,
         {"Couldn’t remove “1.mp3”: it is locked on the device.", "Couldn’t remove “2.mp3”: it is locked on the device."},
         {"Music/Old/1.mp3", "Music/Old/2.mp3", "Music/Band/Album/01 One.flac", "Playlists/Mix.m3u8"}},
        {"Playlists",
         QStringLiteral("Couldn’t write the playlist “Mix.m3u8”: the device refused access."),
         {},
         {"Music/Band/Album/01 One.flac", "Music/Band/Album/02 Two.flac", "Music/Other/B/03 Three.flac"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locked);
        // Each case has its own world: three tracks, the third under another artist and album, a
        // playlist of One alone, two old files and an existing Playlists folder.
        SyncWorld here;
        const QList<Track> own{here.track(1, "a/1.flac", "One"), here.track(2, "a/2.flac", "Two"),
                               here.track(3, "b/3.flac", "Three", "Other", "B")};
        const Playlist mix{numberedId(1, 0xBB), QStringLiteral("Mix"), {own[0].id}, 0, 0};
        here.put("Music/Old/1.mp3");
        here.put("Music/Old/2.mp3");
        QDir().mkpath(here.devicePath("Playlists"));
        const DeviceProfile profile = here.profile();
        // chmod 0555 stops writes only for a process without root, so the body runs through
        // runUnprivileged.
        test::runUnprivileged({QFileInfo(here.device()).path()}, [&] {
            // 0555 leaves the folder readable and enterable, but entries can be neither added nor
            // removed.
            ASSERT_EQ(::chmod(QFile::encodeName(here.devicePath(c.locked)).constData(), 0555), 0);
            const SyncDiff d = SyncDiff::compute(own, {mix}, {}, profile, here.libraryURL(), {});
            SyncEngine engine;
            std::optional<QString> failure;
            SyncEngine::Outcome done;
            // The outcome pointer lets counts and skipped items be checked even when syncNow
            // throws.
            try {
                (void)engine.syncNow(d, profile, {mix}, {}, own, here.libraryURL(), [](const SyncEngine::Progress &) { },
                                     &done);
            } catch (const Error &error) {
                failure = error.message();
            }
            EXPECT_EQ(failure, c.failure);
            EXPECT_EQ(done.skipped, c.skipped);
            // All three copies count as added in both cases, since only the playlist write fails
            // in the second.
            EXPECT_EQ(done.added, 3);
            const QStringList files = here.deviceFiles();
            for (const QString &kept : c.kept)
                EXPECT_TRUE(files.contains(kept)) << kept.toStdString();
        });
    }
}

using zelto::test::Immutable;

TEST_F(DeviceSafety, ALockedFileOrFolderIsPassedOverAndTheSyncGoesOn)
{
    const DeviceProfile profile = world.profile();
    ASSERT_EQ(sync(profile), std::nullopt);
    world.put("Music/Old/stale1.mp3");
    world.put("Music/Old/stale2.mp3");
    // A re-copy due for each track: a tag edit in the library.
    for (const Track &t : tracks)
        ASSERT_TRUE(zelto::test::setModificationTime(t.url.toLocalFile(), 2'000'000'000));
    // Four is new, and its folder Music/Other/B will be locked, so its copy cannot be made.
    tracks.append(world.track(4, "b/4.flac", "Four", "Other", "B"));
    const QString one = world.devicePath("Music/Band/Album/01 One.flac");
    // One's first copy is kept, to show the locked file is left as it was.
    const QByteArray oldOne = zelto::test::fileBytes(one);

    Immutable locks;
    // The first lock decides whether the test can run here at all.
    if (!locks.add(world.devicePath("Music/Old/stale2.mp3")))
        GTEST_SKIP() << "marking a file immutable needs root on ext4 or tmpfs";
    // Locks: stale2.mp3 cannot be removed, One's copy cannot be replaced, and nothing can be
    // created in Four's folder.
    ASSERT_TRUE(locks.add(one));
    QDir().mkpath(world.devicePath("Music/Other/B"));
    ASSERT_TRUE(locks.add(world.devicePath("Music/Other/B")));

    const SyncDiff d = diff(profile);
    // Two stale files to remove and four tracks to add: three re-copies after the newer library
    // times, plus Four.
    ASSERT_EQ(d.toRemove.size(), 2);
    ASSERT_EQ(d.toAdd.size(), 4);
    SyncEngine engine;
    const SyncEngine::Outcome done =
        engine.syncNow(d, profile, {playlist}, {}, tracks, world.libraryURL(), [](const SyncEngine::Progress &) { });
    // Said in the order the sync went through the items, though the locked
    // file is found only when its copy takes its name, after the locked
    // folder of a later track.
    EXPECT_EQ(done.skipped, (QStringList{"Couldn’t remove “stale2.mp3”: it is locked on the device.",
                                         "Couldn’t copy “One”: “01 One.flac” is locked on the device.",
                                         "Couldn’t copy “Four”: the folder “B” is locked on the device."}))
        << done.skipped.join(" | ").toStdString();
    // Only stale1 is removed, and of the four copies only Two and Three land.
    EXPECT_EQ(done.removed, 1);
    EXPECT_EQ(done.added, 2);
    const QStringList files = world.deviceFiles();
    EXPECT_FALSE(files.contains("Music/Old/stale1.mp3"));
    EXPECT_TRUE(files.contains("Music/Old/stale2.mp3"));
    EXPECT_EQ(zelto::test::fileBytes(one), oldOne);
    EXPECT_EQ(zelto::test::fileBytes(world.devicePath("Music/Band/Album/02 Two.flac")),
              zelto::test::fileBytes(tracks[1].url.toLocalFile()));
    // The older copy of One stays on the device, so the playlist still names it.
    EXPECT_EQ(zelto::test::fileBytes(world.devicePath("Playlists/Mix.m3u8")),
              "#EXTM3U\n#EXTINF:62,Band - Two\n../Music/Band/Album/02 Two.flac\n"
              "#EXTINF:61,Band - One\n../Music/Band/Album/01 One.flac\n");
    // What was passed over is still to do.
    const SyncDiff next = diff(profile);
    // The next diff still has One and Four to add and stale2 to remove.
    EXPECT_EQ(next.toAdd.size(), 2);
    EXPECT_EQ(next.toRemove.size(), 1);
}

TEST_F(DeviceSafety, ACopyOverAnOlderOneKeepsItsMode)
{
    const DeviceProfile profile = world.profile();
    ASSERT_EQ(sync(profile), std::nullopt);
    const QString copy = world.devicePath("Music/Band/Album/01 One.flac");
    // The mode is changed on the device, then the library file is made newer so that a re-copy is
    // due.
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0640), 0);
    ASSERT_TRUE(zelto::test::setModificationTime(tracks[0].url.toLocalFile(), 2'000'000'000));
    ASSERT_EQ(diff(profile).toAdd.size(), 1);
    ASSERT_EQ(sync(profile), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
    // The replacement keeps 0640 and carries the library file's modification time.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtime, 2'000'000'000);
}

TEST(DeviceCaseProbe, DecidesByLookingNamesUpInTheOtherCase)
{
    // A folder in memory that compares names case-blind or not.
    struct FakeFolder
    {
        // Entries in the folder, whether lookups ignore case, and whether creating a name
        // succeeds.
        QList<QByteArray> names;
        bool caseBlind = false;
        bool writable = true;

        // A name is present when it matches exactly, or, for a case-blind folder, when both sides
        // match after lowering.
        [[nodiscard]] bool has(const QByteArray &name) const
        {
            for (const QByteArray &entry : names) {
                if (entry == name || (caseBlind && entry.toLower() == name.toLower()))
                    return true;
            }
            return false;
        }
        // Hands probeFoldsCase four callbacks over this folder: list names, look one up, create
        // one (refused when not writable) and remove one.
        DeviceFiles::ProbeFolder probe()
        {
            return {[this] { return names; }, [this](const QByteArray &name) { return has(name); },
                    [this](const QByteArray &name) {
                        if (writable)
                            names.append(name);
                        return writable;
                    },
                    [this](const QByteArray &name) { names.removeAll(name); }};
        }
    };
    struct Case
    {
        const char *name;
        FakeFolder folder;
        std::optional<bool> folds;
    };
    // folds is the expected answer; an empty folder that cannot be written gives no answer, since
    // nothing can be created to look up.
    Case cases[] = {
        {"case-blind with entries", {{"Music", ".zelto"}, true}, true},
        {"case-sensitive with entries", {{"Music", ".zelto"}, false}, false},
        {"twins spelled both ways say nothing", {{"a", "A", "Music"}, false}, false},
        {"case-blind and empty", {{}, true}, true},
        {"case-blind, no letters", {{"01", "02"}, true}, true},
        {"case-sensitive and empty", {{}, false}, false},
        {"empty and read-only", {{}, true, false}, std::nullopt},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Names are copied first, to check the probe leaves the folder exactly as found.
        const QList<QByteArray> before = c.folder.names;
        EXPECT_EQ(DeviceFiles::probeFoldsCase(c.folder.probe()), c.folds);
        EXPECT_EQ(c.folder.names, before) << "the probe leaves nothing behind";
    }

    // A real folder on this machine's case-sensitive file system.
    QTemporaryDir dir;
    // Real folders: empty, one entry, and two names that differ only in case.
    for (const QStringList &entries : {QStringList{}, QStringList{"Music"}, QStringList{"x", "X"}}) {
        SCOPED_TRACE(entries.join(',').toStdString());
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        for (const QString &entry : entries)
            ASSERT_TRUE(zelto::test::writeFileBytes(dir.filePath(entry), "x"));
        // On this machine's file system foldsCase must be false, and the entry count shows the
        // probe left nothing behind.
        const auto root = DeviceFiles::openRoot(dir.path());
        ASSERT_TRUE(root);
        EXPECT_FALSE(root->foldsCase);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  entries.size());
    }
}

TEST(DeviceMarker, OnlyARegularFileIsRead)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(".zelto");
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    // A marker with an id in JSON, which read must return only from a regular file.
    const QByteArray valid = R"({"id":"DDAAAAAA-0000-0000-0000-000000000001"})";

    ASSERT_TRUE(zelto::test::writeFileBytes(marker, valid));
    EXPECT_EQ(ZeltoDeviceFile::read(folder)->id, numberedId(1, 0xDD));

    ASSERT_TRUE(QFile::remove(marker));
    const QString elsewhere = dir.filePath("real");
    ASSERT_TRUE(zelto::test::writeFileBytes(elsewhere, valid));
    // The same contents reached through a symbolic link must not be read.
    ASSERT_TRUE(QFile::link(elsewhere, marker));
    EXPECT_EQ(ZeltoDeviceFile::read(folder), std::nullopt);

    ASSERT_TRUE(QFile::remove(marker));
    // A FIFO named as the marker would block a plain open for reading until a writer appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(marker).constData(), 0600), 0);
    // Reading runs on another thread, so a block shows up as a timeout instead of hanging the
    // test.
    auto reading = std::async(std::launch::async, [folder] { return ZeltoDeviceFile::read(folder); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocked";
        // Let the blocked open go so the test can end.
        ::close(::open(QFile::encodeName(marker).constData(), O_WRONLY | O_NONBLOCK));
    }
    // Once it returns, the FIFO must still yield no marker.
    EXPECT_EQ(reading.get(), std::nullopt);
}

} // namespace

TEST_F(DeviceSafety, ALockedEpisodeOrPodcastFolderIsPassedOverAndTheCopyGoesOn)
{
    // Episode n is downloaded to Pod/epn.mp3 with the title "Part n".
    const auto episode = [&](const Podcast &podcast, int n) {
        return downloadedEpisode(podcast, n, QStringLiteral("Part %1").arg(n), QStringLiteral("Pod/ep%1.mp3").arg(n));
    };
    const Podcast open{numberedId(1, 0xCC), QStringLiteral("Open"), {}, {}, {}, {}, {}};
    const Podcast shut{numberedId(2, 0xCC), QStringLiteral("Shut"), {}, {}, {}, {}, {}};
    // Neither old file on the device belongs to an episode being copied, so both are due for
    // removal.
    world.put("Podcasts/Old/old-locked.mp3");
    world.put("Podcasts/Old/old.mp3");
    // Podcasts/Shut exists beforehand and is locked, so the Shut episode cannot be written into
    // it.
    QDir().mkpath(world.devicePath("Podcasts/Shut"));
    Immutable locks;
    if (!locks.add(world.devicePath("Podcasts/Old/old-locked.mp3")))
        GTEST_SKIP() << "marking a file immutable needs root on ext4 or tmpfs";
    ASSERT_TRUE(locks.add(world.devicePath("Podcasts/Shut")));

    SyncEngine::Outcome done;
    EXPECT_NO_THROW(done = PodcastSyncer::sync({{open, {episode(open, 1)}}, {shut, {episode(shut, 2)}}},
                                               QUrl::fromLocalFile(world.device()), "Podcasts"));
    // An episode is named by its title with its podcast in parentheses; the refused copy is
    // reported before the refused removal.
    EXPECT_EQ(done.skipped, (QStringList{"Couldn’t copy “Part 2 (Shut)”: the folder “Shut” is locked on the device.",
                                         "Couldn’t remove “old-locked.mp3”: it is locked on the device."}));
    EXPECT_EQ(done.added, 1);
    EXPECT_EQ(done.removed, 1);
    const QStringList files = world.deviceFiles();
    EXPECT_TRUE(files.contains("Podcasts/Open/ep1.mp3"));
    EXPECT_FALSE(files.contains("Podcasts/Old/old.mp3"));
    EXPECT_TRUE(files.contains("Podcasts/Old/old-locked.mp3"));
}

// An episode whose name the device refuses is said by its title and its
// podcast, once, though two podcasts sharing a folder both bring a file of
// that name; an episode without a title is said by its file.
TEST_F(DeviceSafety, ARefusedEpisodeIsSaidOnceByTitleAndPodcast)
{
    const auto episode = [&](const Podcast &podcast, int n, const QString &title, const QString &file) {
        return downloadedEpisode(podcast, n, title, QStringLiteral("Pod%1/%2").arg(n).arg(file));
    };
    // Both titles give the folder "Tech- News".
    const Podcast colon{numberedId(1, 0xCC), QStringLiteral("Tech: News"), {}, {}, {}, {}, {}};
    const Podcast query{numberedId(2, 0xCC), QStringLiteral("Tech? News"), {}, {}, {}, {}, {}};
    // Every file name starting with "ep" is refused; kept.mp3 passes.
    DeviceWriterTesting::refusesName = [](const QByteArray &name) { return name.startsWith("ep") ? EINVAL : 0; };
    const auto restore = qScopeGuard([] { DeviceWriterTesting::refusesName = nullptr; });
    SyncEngine::Outcome done;
    EXPECT_NO_THROW(done = PodcastSyncer::sync(
                        {{colon, {episode(colon, 1, "Chips", "ep.mp3"), episode(colon, 2, {}, "ep2.mp3")}},
                         {query, {episode(query, 3, "Cables", "ep.mp3"), episode(query, 4, "Kept", "kept.mp3")}}},
                        QUrl::fromLocalFile(world.device()), "Podcasts"));
    // Both podcasts bring ep.mp3 into the one folder, yet only the first, Chips, is said; the
    // untitled episode is said by its file name ep2.mp3.
    EXPECT_EQ(done.skipped, (QStringList{"Couldn’t copy “Chips (Tech: News)”: the device refused the name.",
                                         "Couldn’t copy “ep2.mp3 (Tech: News)”: the device refused the name."}));
    EXPECT_EQ(done.added, 1);
    EXPECT_EQ(world.deviceFiles(), QStringList{"Podcasts/Tech- News/kept.mp3"});
}

// A FUSE driver that ended, or lost its device, fails writes with errors
// of connections; a person is told the device went away.
TEST(DeviceWriterWords, ADeviceThatWentAwayIsSaidSo)
{
    SyncWorld world;
    const DeviceWriter device(world.device());
    struct Case
    {
        const char *name;
        std::function<void()> fail;
    };
    // Each case fails from inside put's callback, as a copy or conversion would on a vanished
    // device: ECONNABORTED or ENOTCONN, with the code passed negated to the transcoder error.
    const Case cases[] = {
        {"connection aborted", [] { throw FileError(FileError::Kind::writeFailed, "a.mp3", ECONNABORTED); }},
        {"not connected", [] { throw FileError(FileError::Kind::moveFailed, "a.mp3", ENOTCONN); }},
        {"not connected, while converting",
         [] { throw Transcoder::TranscodeError(Transcoder::TranscodeError::Kind::writeFailed, -ENOTCONN); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The callback ignores the folder and name and only fails.
            device.put("Music/a.mp3", "copy", "a.flac", [&](int, const QByteArray &) { c.fail(); });
            ADD_FAILURE() << "no failure";
        } catch (const DeviceWriteError &error) {
            EXPECT_EQ(error.kind(), DeviceWriteError::Kind::disconnected);
            EXPECT_EQ(error.message(), "The device was disconnected.");
        }
    }
    // itemFailureText gives the same words for a removal that failed with ENOTCONN.
    EXPECT_EQ(itemFailureText("remove", "x.mp3",
                              std::make_exception_ptr(FileError(FileError::Kind::removeFailed, "x.mp3", ENOTCONN))),
              "The device was disconnected.");
}

// A FUSE FAT driver (fusefat) misplaces a write that starts before a file's
// end and ends past it, as tag writes in place make: conversions reach such
// a volume whole, byte for byte what the computer makes of them.
TEST(DeviceFuseFat, AConversionReachesTheVolumeByteForByte)
{
    SyncWorld world;
    const Track track = world.track(1, "a/1.flac", "One");
    // Tags of some kilobytes, so the converted file's tag is as large.
    ASSERT_TRUE(runQuietly("metaflac", {"--set-tag=COMMENT=" + QString(4000, 'c'), track.url.toLocalFile()}));
    // Mounts is made before mounting, so its destructor takes the FUSE mount down even after a
    // failed assertion.
    Mounts mounts(world.device());
    // 32 << 20 is 33,554,432 bytes, a 32 MiB image.
    if (const auto why = mountFuseFat(world, 32 << 20))
        GTEST_SKIP() << why->toStdString();

    const DeviceProfile profile = world.profile(OutputFormat::mp3);
    // The diff is computed after mounting, against the empty FAT volume.
    const SyncDiff diff = SyncDiff::compute({track}, {}, {}, profile, world.libraryURL(), {});
    ASSERT_FALSE(diff.refusal) << diff.refusal->toStdString();
    SyncEngine engine;
    EXPECT_NO_THROW((void)engine.syncNow(diff, profile, {}, {}, {track}, world.libraryURL(),
                                         [](const SyncEngine::Progress &) { }));
    const QString local = world.temp("local.mp3");
    // The same conversion made locally is the reference the device copy must match.
    Transcoder::transcodeFile(track.url.toLocalFile(), local, OutputFormat::mp3, profile.transcodeBitrate);
    const QByteArray onDevice = zelto::test::fileBytes(world.devicePath("Music/Band/Album/01 One.mp3"));
    // More than 4000 bytes shows the large tag went through, and every byte must equal the local
    // conversion.
    EXPECT_GT(onDevice.size(), 4000);
    EXPECT_TRUE(onDevice == zelto::test::fileBytes(local));
}

// fusefat refuses names it cannot store ("Café", "Crème"): each track is
// said once, by its title; nothing stays marked as being written, so a sync
// with nothing else to do finds the list as it left it.
TEST(DeviceFuseFat, NamesTheVolumeRefusesAreSaidOnceByTrackAndLeaveNoMark)
{
    SyncWorld world;
    // Tracks 2 and 3 have artist Café and album Crème, which the FUSE FAT driver refuses, while
    // Plain goes to the default folders.
    const QList<Track> tracks{world.track(1, "a/1.flac", "Plain"),
                              world.track(2, "b/1.flac", QString::fromUtf8("Un"), QString::fromUtf8("Café"),
                                          QString::fromUtf8("Crème")),
                              world.track(3, "c/1.flac", QString::fromUtf8("Deux"), QString::fromUtf8("Café"),
                                          QString::fromUtf8("Crème"))};
    Mounts mounts(world.device());
    if (const auto why = mountFuseFat(world, 32 << 20))
        GTEST_SKIP() << why->toStdString();

    DeviceProfile profile = world.profile();
    // Playlists are off, so the copy list is the only file whose change would show.
    profile.syncPlaylists = false;
    const auto diff = [&] { return SyncDiff::compute(tracks, {}, {}, profile, world.libraryURL(), {}); };
    SyncEngine engine;
    // One engine, with a fresh diff for each run.
    const auto sync = [&] {
        return engine.syncNow(diff(), profile, {}, {}, tracks, world.libraryURL(), [](const SyncEngine::Progress &) { });
    };
    SyncEngine::Outcome first;
    ASSERT_NO_THROW(first = sync());
    EXPECT_EQ(first.added, 1);
    // Each refused track is said once, by its title, though both share the refused folder names.
    EXPECT_EQ(first.skipped, (QStringList{"Couldn’t copy “Un”: the device refused the name.",
                                          "Couldn’t copy “Deux”: the device refused the name."}));
    const QByteArray list = zelto::test::fileBytes(world.devicePath(".zelto-copies.json"));
    // No entry in the copy list may stay marked "writing" after a refused name.
    EXPECT_FALSE(list.contains("\"writing\"")) << list.toStdString();
    // Tried again by the next sync, which changes nothing else.
    const SyncDiff again = diff();
    // The next diff sees no change to the copy list but still has both refused tracks to add.
    EXPECT_FALSE(again.copiesChanged);
    EXPECT_EQ(again.toAdd.size(), 2);
    SyncEngine::Outcome second;
    ASSERT_NO_THROW(second = sync());
    EXPECT_EQ(second.skipped, first.skipped);
    // The second run skips the same tracks and leaves the copy list byte for byte as it was.
    EXPECT_EQ(zelto::test::fileBytes(world.devicePath(".zelto-copies.json")), list);
}
