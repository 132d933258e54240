#include "library/Library.h"
#include "platform/FileError.h"
#include "support/AwaitTask.h"
#include "sync/DeviceFiles.h"
#include "sync/DeviceFilesTesting.h"
#include "sync/DeviceSync.h"
#include "sync/SyncDiff.h"
#include "sync/SyncEngine.h"
#include "SyncTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using namespace zelto;
using zelto::test::fileBytes;
using zelto::test::numberedId;
using zelto::test::SyncWorld;

namespace {

// A library whose every track and episode is audio of its own length, so a
// device file is known by what it decodes to; and the two selections of a
// scripted pair of syncs: the second has a twin hand its name over, a track
// leave, one arrive, one change, a playlist follow and an episode make way
// for another.
struct Script
{
    explicit Script(SyncWorld &world) : world(world)
    {
        const auto source = [&](const QString &name, double seconds, double hertz) {
            const QString path = world.libraryRoot() + QLatin1Char('/') + name;
            EXPECT_TRUE(test::writeFileBytes(path, test::toneWav(seconds, hertz)));
            return path;
        };
        const auto track = [&](int n, const char *title, double seconds) {
            return test::audioTrack(n, source(QStringLiteral("%1.wav").arg(n), seconds, 300 + 50 * n), title, seconds);
        };
        a = track(1, "Song", 1.0);
        b = track(2, "Song", 1.25);
        c = track(3, "Other", 1.5);
        d = track(4, "Gone", 1.75);
        e = track(5, "New", 2.0);
        podcast = Podcast{numberedId(1, 0xCC), QStringLiteral("Show"), {}, {}, {}, {}, {}};
        const auto episode = [&](int n, double seconds) {
            Episode ep;
            ep.id = numberedId(n, 0xEE);
            ep.podcastID = podcast.id;
            ep.localURL = QUrl::fromLocalFile(source(QStringLiteral("ep%1.wav").arg(n), seconds, 900 + 50 * n));
            ep.downloadState = DownloadState::downloaded;
            return ep;
        };
        first = episode(1, 0.5);
        second = episode(2, 0.75);
    }

    struct Selection
    {
        QList<Track> tracks;
        Playlist playlist;
        QList<Episode> downloaded;
    };

    Selection before() const
    {
        return {{a, b, c, d}, Playlist{numberedId(1, 0xBB), QStringLiteral("Mix"), {a.id, b.id, c.id}, 0, 0},
                {first}};
    }
    Selection after() const
    {
        return {{b, c, e}, Playlist{numberedId(1, 0xBB), QStringLiteral("Mix"), {b.id, c.id, e.id}, 0, 0},
                {second}};
    }

    // A whole sync as the device screen starts it: the library planned and
    // synced the device in one engine operation. The failure's words, or
    // nothing.
    std::optional<QString> sync(const Selection &selection, const DeviceProfile &profile) const
    {
        library->setTracks(selection.tracks);
        library->setPlaylists({selection.playlist});
        library->setPodcastsAndEpisodes({podcast}, selection.downloaded);
        SyncEngine engine;
        try {
            const auto plan = test::awaitTask(library->planDeviceSync(profile));
            (void)test::awaitTask(
                library->syncDevice(engine, plan->diff, profile, [](const SyncEngine::Progress &) { }));
        } catch (const Error &error) {
            return error.message();
        }
        return std::nullopt;
    }

    SyncWorld &world;
    std::unique_ptr<Library> library = std::make_unique<Library>(world.libraryURL());
    Track a, b, c, d, e;
    Podcast podcast;
    Episode first, second;
};

// Every file of the device against what the selection puts there: each
// music file is the track its name belongs to (the same bytes, or for a
// conversion the same length of audio), the playlist names them, the
// episodes are theirs, and nothing else is left.
void expectConverged(const Script &script, const Script::Selection &selection, const DeviceProfile &profile)
{
    const SyncWorld &world = script.world;
    const QList<QUrl> destinations = SyncDiff::deviceDestinations(selection.tracks, profile, world.libraryURL(), false);
    QStringList expected{".zelto", ".zelto-copies.json", "Playlists/Mix.m3u8"};
    for (qsizetype i = 0; i < selection.tracks.size(); ++i) {
        const Track &track = selection.tracks[i];
        const QString path = destinations[i].toLocalFile();
        expected.append(QDir(world.device()).relativeFilePath(path));
        if (profile.outputFormat == OutputFormat::keepSource) {
            EXPECT_EQ(fileBytes(path), fileBytes(track.url.toLocalFile())) << path.toStdString();
        } else {
            EXPECT_NEAR(test::decodedSeconds(path), track.duration, 0.06) << path.toStdString();
        }
    }
    for (const Episode &episode : selection.downloaded) {
        const QString name = QFileInfo(episode.localURL->toLocalFile()).fileName();
        expected.append("Podcasts/Show/" + name);
        EXPECT_EQ(fileBytes(world.devicePath("Podcasts/Show/" + name)), fileBytes(episode.localURL->toLocalFile()));
    }
    expected.sort();
    // A kill leaves its working copy; it goes once it is hours old.
    QStringList files = world.deviceFiles();
    files.removeIf([](const QString &file) { return QFileInfo(file).fileName().startsWith(".zelto-copy-"); });
    EXPECT_EQ(files, expected);
    const QString m3u = QString::fromUtf8(fileBytes(world.devicePath("Playlists/Mix.m3u8")));
    for (const QUrl &destination : destinations)
        EXPECT_TRUE(m3u.contains("../Music/" + destination.fileName())) << m3u.toStdString();

    const SyncDiff again = SyncDiff::compute(selection.tracks, {selection.playlist}, {}, profile, world.libraryURL(),
                                             {{script.podcast, selection.downloaded}});
    EXPECT_TRUE(again.toAdd.isEmpty());
    EXPECT_TRUE(again.toRemove.isEmpty());
    EXPECT_FALSE(again.copiesChanged);
    ASSERT_TRUE(again.podcastChanges);
    EXPECT_TRUE(again.podcastChanges->toAdd.isEmpty());
    EXPECT_TRUE(again.podcastChanges->toRemove.isEmpty());
}

} // namespace

// The second of two scripted syncs is killed, or fails, before each step
// that changes the device in turn; one more sync then brings every file of
// the device to the audio its name belongs to.
TEST(SyncInterruption, ASyncStoppedAnywhereIsMadeWholeByTheNext)
{
    enum class Stop { kill, fail };
    for (const OutputFormat format : {OutputFormat::keepSource, OutputFormat::mp3}) {
        SCOPED_TRACE(toString(format).toStdString());
        SyncWorld world;
        const Script script(world);
        DeviceProfile profile = world.profile(format, FolderStructure::flat);
        profile.syncPodcasts = true;
        profile.transcodeBitrate = 128;
        ASSERT_EQ(script.sync(script.before(), profile), std::nullopt);
        const test::DeviceSnapshot synced(world.device(), world.temp("synced"));
        // The changed track: its library file is newer than its copy.
        ASSERT_TRUE(test::setModificationTime(script.c.url.toLocalFile(), 2'000'000'000));

        QStringList steps;
        DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *step) { steps.append(step); };
        ASSERT_EQ(script.sync(script.after(), profile), std::nullopt);
        DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
        expectConverged(script, script.after(), profile);
        ASSERT_GT(steps.size(), 10);

        for (const Stop stop : {Stop::kill, Stop::fail}) {
            for (qsizetype at = 0; at < steps.size(); ++at) {
                SCOPED_TRACE(QStringLiteral("%1 before step %2 (%3)")
                                 .arg(stop == Stop::kill ? "killed" : "failed")
                                 .arg(at)
                                 .arg(steps[at])
                                 .toStdString());
                ASSERT_TRUE(synced.restore());
                std::optional<test::DeviceSnapshot> killed;
                qsizetype reached = 0;
                DeviceFiles::DeviceFilesTesting::beforeStep = [&](const char *) {
                    if (reached++ != at)
                        return;
                    if (stop == Stop::kill)
                        killed.emplace(world.device(), world.temp("killed"));
                    else
                        throw FileError(FileError::Kind::writeFailed, QStringLiteral("step"), EIO);
                };
                const auto failure = script.sync(script.after(), profile);
                DeviceFiles::DeviceFilesTesting::beforeStep = nullptr;
                if (stop == Stop::fail) {
                    EXPECT_TRUE(failure.has_value());
                }
                if (killed) {
                    ASSERT_TRUE(killed->restore());
                }
                ASSERT_EQ(script.sync(script.after(), profile), std::nullopt);
                expectConverged(script, script.after(), profile);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}
