/*
 * Tests Library::syncDevice end to end on a SyncWorld: a library of two tracks, one stale copy on
 * the device, and sometimes one downloaded podcast episode. Each test plans with planDeviceSync,
 * then syncs through the fixture's engine while Reports records every progress report and the
 * thread it came on. The tests check the outcome's counts, what lands on the device, and the order
 * of reports. They also check what failures and stops leave behind, and that the next plan picks
 * up where a stopped sync ended.
 */
#include "Clock.h"
#include "library/Library.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "sync/DeviceCopies.h"
#include "sync/DeviceSync.h"
#include "sync/DeviceWriterTesting.h"
#include "sync/SyncTestSupport.h"
#include "sync/ZeltoDeviceFile.h"

#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::fileBytes;
using zelto::test::numberedId;
using zelto::test::SyncWorld;
using Progress = SyncEngine::Progress;

namespace {

// The reports of one sync, each with whether it came on the caller's thread.
struct Reports
{
    struct Entry
    {
        Progress progress;
        bool onCaller = false;
    };
    QMutex mutex;
    QList<Entry> entries;
    // Called with each report's place; may ask for a stop.
    std::function<void(qsizetype, const Progress &)> onReport;

    // The function may be called from any thread. The mutex guards entries, and onReport runs
    // after the lock is released, so it can ask for a stop without holding up other reports.
    SyncEngine::ProgressFunction function()
    {
        return [this](const Progress &progress) {
            qsizetype place = 0;
            {
                QMutexLocker lock(&mutex);
                // The count before appending is the report's place, so the first report has place
                // 0.
                place = entries.size();
                // A report counts as the caller's when it runs on the application's main thread,
                // where the tests wait.
                entries.append({progress, QThread::currentThread() == QCoreApplication::instance()->thread()});
            }
            if (onReport)
                onReport(place, progress);
        };
    }
    // Copies out, under the lock, only the reports made on the main thread.
    QList<Entry> onCallersThread()
    {
        QMutexLocker lock(&mutex);
        QList<Entry> found;
        for (const Entry &entry : entries) {
            if (entry.onCaller)
                found.append(entry);
        }
        return found;
    }
};

QStringList namesOf(const QList<SyncItem> &items)
{
    QStringList names;
    for (const SyncItem &item : items)
        names.append(item.name);
    return names;
}

class DeviceSyncTest : public ::testing::Test
{
protected:
    // world is declared before library, so it exists before the Library is built on it. The
    // pointer lets a test drop the Library and make a new one.
    DeviceSyncTest() : library(std::make_unique<Library>(world.libraryURL()))
    {
        // Track 2 has an empty title, so the plan names it "02 2.flac", from its number and file
        // name.
        library->setTracks({world.track(1, "1.flac", "One"), world.track(2, "2.flac", "")});
        // A copy the library does not have, so every plan here removes one file.
        world.put("Music/stale.mp3");
    }

    // One show with one downloaded episode, untitled; the profile takes it.
    DeviceProfile withEpisode() { return withEpisodeIn(world); }
    DeviceProfile withEpisodeIn(SyncWorld &in)
    {
        const Podcast podcast{numberedId(1, 0xCC), "Show", {}, {}, {}, {}, {}};
        const QString local = in.temp("Lib/Podcasts/ep.mp3");
        QDir().mkpath(QFileInfo(local).path());
        // The episode file is created empty; only its existence and downloaded state matter.
        QFile(local).open(QIODevice::WriteOnly);
        Episode episode;
        episode.id = numberedId(1, 0xEE);
        episode.podcastID = podcast.id;
        episode.localURL = QUrl::fromLocalFile(local);
        episode.downloadState = DownloadState::downloaded;
        // Replaces the library's podcasts and episodes with this one show and episode.
        library->setPodcastsAndEpisodes({podcast}, {episode});
        DeviceProfile profile = in.profile();
        profile.syncPodcasts = true;
        return profile;
    }

    DeviceSync::Plan plan(const DeviceProfile &profile)
    {
        // awaitTask waits for the planning task; its result is dereferenced and moved out.
        return std::move(*awaitTask(library->planDeviceSync(profile)));
    }

    SyncEngine::Outcome sync(const DeviceSync::Plan &planned, const DeviceProfile &profile, Reports &reports,
                             std::shared_ptr<SyncEngine::Outcome> done = {}, std::stop_token stop = {})
    {
        // Only the plan's diff goes to the sync. done, when given, holds the counts of what was
        // done even when the sync throws, as the failure and stop tests read it.
        return awaitTask(library->syncDevice(engine, planned.diff, profile, reports.function(), std::move(done),
                                             std::move(stop)));
    }

    SyncWorld world;
    std::unique_ptr<Library> library;
    SyncEngine engine;
};

TEST_F(DeviceSyncTest, MusicThenEpisodesReportedAgainstEveryLineAndCountedTogether)
{
    const DeviceProfile profile = withEpisode();
    const DeviceSync::Plan planned = plan(profile);
    // Plan order: the removal, the two additions, then the episode; each line counts once toward
    // the total of 4.
    EXPECT_EQ(namesOf(planned.items), (QStringList{"stale.mp3", "One", "02 2.flac", "Podcast Episode"}));
    EXPECT_EQ(DeviceSync::progressTotal(planned.diff), 4);

    Reports reports;
    const SyncEngine::Outcome outcome = sync(planned, profile, reports);
    // Three added: the two tracks and the episode.
    EXPECT_EQ(outcome.added, 3);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_TRUE(outcome.skipped.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(world.devicePath("Podcasts/Show/ep.mp3")));
    EXPECT_FALSE(QFileInfo::exists(world.devicePath("Music/stale.mp3")));

    // The engine's reports come from its worker thread, the steps between
    // the parts on the caller's, last and in this order.
    for (const auto &entry : reports.entries)
        EXPECT_EQ(entry.progress.total, 4);
    const QList<Reports::Entry> steps = reports.onCallersThread();
    ASSERT_EQ(steps.size(), 2);
    // After the engine's three items, completed is 3 when the podcasts begin and 4 at the end,
    // with empty text.
    EXPECT_EQ(steps[0].progress, (Progress{4, 3, QStringLiteral("Syncing podcasts…")}));
    EXPECT_EQ(steps[1].progress, (Progress{4, 4, QString()}));
    EXPECT_EQ(reports.entries.constLast().progress, steps[1].progress);
    // More than these two reports means the engine reported too.
    EXPECT_GT(reports.entries.size(), 2);
}

TEST_F(DeviceSyncTest, WithoutPodcastsNothingIsReportedAfterTheEngine)
{
    const DeviceProfile profile = world.profile();
    const DeviceSync::Plan planned = plan(profile);
    EXPECT_FALSE(planned.diff.podcastChanges);
    // Three items: the stale removal and the two additions, with no episode line.
    EXPECT_EQ(planned.items.size(), 3);

    Reports reports;
    const SyncEngine::Outcome outcome = sync(planned, profile, reports);
    EXPECT_EQ(outcome.added, 2);
    EXPECT_EQ(outcome.removed, 1);
    // No part follows the engine, so no report comes from the main thread.
    EXPECT_TRUE(reports.onCallersThread().isEmpty());
    ASSERT_FALSE(reports.entries.isEmpty());
    // The engine reports nothing after the last addition.
    EXPECT_LT(reports.entries.constLast().progress.completed, 3);
}

// The lines are made with the diff on the pool, and the playlists go out
// from the library as it is when the sync starts.
TEST_F(DeviceSyncTest, TheLinesAreMadeOffTheCallersThreadAndPlaylistsComeFromTheLibrary)
{
    std::atomic<int> onCaller{0};
    // Counts UUIDs made on the main thread during planning and syncing; the guard clears the
    // source however the test ends.
    setUuidSource([&onCaller] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onCaller;
        return QUuid::createUuid();
    });
    const auto restore = qScopeGuard([] { setUuidSource({}); });
    const DeviceProfile profile = world.profile();
    const DeviceSync::Plan planned = plan(profile);
    const QList<Track> tracks = library->tracks();
    // The playlist is set after planning, with the tracks in reverse order. The written file
    // follows this order, so playlists are read when the sync starts, not taken from the plan.
    library->setPlaylists({Playlist{numberedId(1, 0xBB), "Mix", {tracks[1].id, tracks[0].id}, 0, 0}});

    Reports reports;
    (void)sync(planned, profile, reports);
    EXPECT_EQ(onCaller.load(), 0);
    QSet<QUuid> ids;
    for (const SyncItem &item : planned.items)
        ids.insert(item.id);
    // One distinct id per item.
    EXPECT_EQ(ids.size(), 3);
    // Track 2 comes first, as in the playlist, each with its duration and artist - title and a
    // path relative to the Playlists folder.
    EXPECT_EQ(fileBytes(world.devicePath("Playlists/Mix.m3u8")),
              "#EXTM3U\n#EXTINF:62,Band - \n../Music/Band/Album/02 2.flac\n"
              "#EXTINF:61,Band - One\n../Music/Band/Album/01 One.flac\n");
}

TEST_F(DeviceSyncTest, WhatTheDeviceRefusesIsPassedOverAndBothPartsCountWhatTheyDid)
{
    const DeviceProfile profile = withEpisode();
    world.put("Podcasts/Gone/old.mp3");
    // The writer refuses the episode's name and every name starting with "01 ", which is the first
    // track's file name on the device.
    DeviceWriterTesting::refusesName = [](const QByteArray &name) {
        return name == "ep.mp3" || name.startsWith("01 ") ? EINVAL : 0;
    };
    const auto restore = qScopeGuard([] { DeviceWriterTesting::refusesName = nullptr; });
    Reports reports;
    const SyncEngine::Outcome outcome = sync(plan(profile), profile, reports);
    EXPECT_EQ(outcome.skipped, (QStringList{"Couldn’t copy “One”: the device refused the name.",
                                            "Couldn’t copy “ep.mp3 (Show)”: the device refused the name."}));
    // Only track 2 is added; the two removals are the stale track and the old episode of a show
    // the library does not have.
    EXPECT_EQ(outcome.added, 1);
    EXPECT_EQ(outcome.removed, 2);
}

TEST_F(DeviceSyncTest, FailuresSayWhatAndWhatWasDoneBeforeThem)
{
    struct Case
    {
        const char *name;
        std::function<DeviceProfile()> before;   // before the plan
        std::function<void()> after;             // between the plan and the sync
        QString message;                         // empty: only that it names "Music"
        qint64 removed;
        qint64 added;
        std::function<void()> check;
    };
    // A second profile rooted at a folder that does not exist.
    DeviceProfile missing = world.profile();
    missing.id = numberedId(2, 0xDD);
    missing.rootPath = world.temp("MISSING");
    // The first case expects exactly the refusal SyncDiff computes for that profile, and that
    // nothing is created at the root. The second expects a failure naming Music, with nothing
    // written through the link. The third deletes track 2's file after planning: the stale copy is
    // removed and track 1 copied (1 and 1) before track 2 fails.
    const Case cases[] = {
        {"a root that is no device", [&] { return missing; }, [] {},
         *SyncDiff::compute({}, {}, {}, missing, world.libraryURL(), {}).refusal, 0, 0,
         [&] { EXPECT_FALSE(QFileInfo::exists(world.temp("MISSING"))); }},
        {"a music folder become a link elsewhere",
         [&] {
             // The device's Music folder becomes a link to a folder off the device.
             QDir(world.devicePath("Music")).removeRecursively();
             QDir().mkpath(world.temp("Elsewhere"));
             EXPECT_TRUE(QFile::link(world.temp("Elsewhere"), world.devicePath("Music")));
             return world.profile();
         },
         [] {}, {}, 0, 0, [&] { EXPECT_TRUE(QDir(world.temp("Elsewhere")).isEmpty()); }},
        {"a library file gone since the plan", [&] { return world.profile(); },
         [&] { QFile::remove(world.libraryRoot() + "/2.flac"); },
         "Couldn’t copy “02 2.flac”: the file is missing from the library.", 1, 1,
         [&] { EXPECT_FALSE(QFileInfo::exists(world.devicePath("Music/stale.mp3"))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceProfile profile = c.before();
        const DeviceSync::Plan planned = plan(profile);
        c.after();
        Reports reports;
        // done is shared with the sync, so its counts can be read after the exception.
        auto done = std::make_shared<SyncEngine::Outcome>();
        try {
            (void)sync(planned, profile, reports, done);
            ADD_FAILURE() << "the sync succeeded";
        } catch (const Error &error) {
            if (c.message.isEmpty())
                EXPECT_TRUE(error.message().contains("“Music”")) << error.message().toStdString();
            else
                EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(done->removed, c.removed);
        EXPECT_EQ(done->added, c.added);
        c.check();
        // The next one starts from the two tracks on a device holding only the stale copy.
        QFile::remove(world.devicePath("Music"));
        // After the second case Music is a link, so it goes as a file first; a real folder is
        // removed here.
        QDir(world.devicePath("Music")).removeRecursively();
        library->setTracks({world.track(1, "1.flac", "One"), world.track(2, "2.flac", "")});
        world.put("Music/stale.mp3");
    }
}

// A stop asked for at any report ends the sync there: what was done stays
// and is counted, the device's list of copies says so (the next plan does
// not copy it again), and nothing after the stop is written.
TEST_F(DeviceSyncTest, AStopEndsTheSyncWhereverItIsAsked)
{
    struct Case
    {
        const char *name;
        qsizetype atReport;   // -1: before the sync starts
        qint64 removed;
        qint64 added;
        bool playlist;
    };
    // Reports: the removal done, then before each of the two additions,
    // then the podcasts' turn.
    const Case cases[] = {
        {"before anything", -1, 0, 0, false},
        {"after the removal", 0, 1, 0, false},
        {"while the first track goes", 1, 1, 1, false},
        {"while the last track goes", 2, 1, 2, false},
        {"when the podcasts' turn comes", 3, 1, 2, true},
    };
    // The library is always dropped before the world it points into, here and at the end of each
    // case.
    library.reset();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld fresh;
        library = std::make_unique<Library>(fresh.libraryURL());
        library->setTracks({fresh.track(1, "1.flac", "One"), fresh.track(2, "2.flac", "")});
        const QList<Track> tracks = library->tracks();
        // The playlist holds only track 1, so whether it was written shows how far the sync got.
        library->setPlaylists({Playlist{numberedId(1, 0xBB), "Mix", {tracks[0].id}, 0, 0}});
        fresh.put("Music/stale.mp3");
        DeviceProfile profile = withEpisodeIn(fresh);
        const DeviceSync::Plan planned = plan(profile);

        std::stop_source stop;
        // -1 asks for the stop before the sync starts: nothing is done and no marker is written.
        if (c.atReport < 0)
            stop.request_stop();
        Reports reports;
        // Places count from 0. Stopping at place 1, before the first addition, still gives added 1
        // in the table, so the copy in progress when the stop is asked finishes and counts.
        reports.onReport = [&](qsizetype place, const Progress &) {
            if (place == c.atReport)
                stop.request_stop();
        };
        auto done = std::make_shared<SyncEngine::Outcome>();
        try {
            (void)awaitTask(
                library->syncDevice(engine, planned.diff, profile, reports.function(), done, stop.get_token()));
            ADD_FAILURE() << "the sync was not stopped";
        } catch (const SyncEngine::SyncError &error) {
            EXPECT_EQ(error.kind(), SyncEngine::SyncError::Kind::cancelled);
        }
        // A stopped sync leaves the engine free for the next one.
        EXPECT_FALSE(engine.isSyncing());
        EXPECT_EQ(done->removed, c.removed);
        EXPECT_EQ(done->added, c.added);
        // The stale copy stays exactly when the stop came before the removal.
        EXPECT_EQ(QFileInfo::exists(fresh.devicePath("Music/stale.mp3")), c.removed == 0);
        // The device marker exists in every case except a stop asked before the sync began.
        EXPECT_EQ(QFileInfo::exists(fresh.devicePath(ZeltoDeviceFile::fileName)), c.atReport >= 0);
        // The playlist is written only when the stop comes at the podcasts' turn, after the music
        // part has finished.
        EXPECT_EQ(QFileInfo::exists(fresh.devicePath("Playlists/Mix.m3u8")), c.playlist);
        // The episode is never copied, since every stop comes at the podcasts' turn or earlier.
        EXPECT_FALSE(QFileInfo::exists(fresh.devicePath("Podcasts/Show/ep.mp3")));
        if (c.added > 0) {
            EXPECT_TRUE(QFileInfo::exists(fresh.devicePath(DeviceCopies::fileName)));
        }
        // A new plan sees what was recorded before the stop. For example, with one track added,
        // one addition and no removal are left.
        const DeviceSync::Plan next = plan(profile);
        EXPECT_EQ(next.diff.toAdd.size(), 2 - c.added);
        EXPECT_EQ(next.diff.toRemove.size(), 1 - c.removed);
        library.reset();
    }
}

// The episode part alone does not look at the profile's switch, and a stop
// asked for before it writes nothing.
TEST_F(DeviceSyncTest, TheEpisodePartAlone)
{
    DeviceProfile profile = withEpisode();
    profile.syncPodcasts = false;
    // The source holds the library's podcasts and episodes, with its first three fields empty.
    const DeviceSyncSource source{{}, {}, {}, world.libraryURL(), library->podcasts(), library->episodes()};
    std::stop_source stop;
    // Stopped before the call: copyPodcasts throws SyncError and creates no Podcasts folder.
    stop.request_stop();
    EXPECT_THROW(awaitTask(DeviceSync::copyPodcasts(world.device(), profile, source, std::nullopt, {},
                                                    stop.get_token())),
                 SyncEngine::SyncError);
    EXPECT_FALSE(QFileInfo::exists(world.devicePath("Podcasts")));

    auto done = std::make_shared<SyncEngine::Outcome>();
    // Without a stop, the episode is copied even though syncPodcasts is false.
    awaitTask(DeviceSync::copyPodcasts(world.device(), profile, source, std::nullopt, done));
    EXPECT_TRUE(QFileInfo::exists(world.devicePath("Podcasts/Show/ep.mp3")));
    EXPECT_EQ(done->added, 1);
}

} // namespace
