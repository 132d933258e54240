/*
 * Checks that DiscMonitor keeps a list of inserted audio CDs from disk events, and that the udev
 * source turns device properties into disk descriptions. The fixture wires a monitor to
 * FakeDiskEventSource through a shared Feed. Through the Feed a test inserts, removes or reports
 * disks and controls whether the service is available. Events reach the list only after settle
 * processes the queued events. Discs are listed by bsdName in arrival order, and
 * insertedDiscsChanged is counted to show that ignored events emit nothing.
 */
#include "rip/DiscMonitor.h"

#include "support/FakeDiskEventSource.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using zelto::DiscInfo;
using zelto::DiscMonitor;
using zelto::DiskDescription;
using zelto::UdevDiskEventSource;
using zelto::test::FakeDiskEventSource;

namespace {

class DiscMonitorTest : public ::testing::Test
{
protected:
    // The layer reports from its own thread; the list changes on ours.
    void settle() { QCoreApplication::processEvents(); }

    // Reduces the list to names in list order, so tests compare the order as well as the content.
    QStringList names() const
    {
        QStringList names;
        for (const DiscInfo &disc : monitor.insertedDiscs())
            names.append(disc.bsdName);
        return names;
    }

    // Shared so the test keeps driving the feed after the monitor takes ownership of its source.
    std::shared_ptr<FakeDiskEventSource::Feed> feed = std::make_shared<FakeDiskEventSource::Feed>();
    // Built but not started; each test decides when start runs.
    DiscMonitor monitor{std::make_unique<FakeDiskEventSource>(feed)};
};

TEST_F(DiscMonitorTest, OnlyWholeAudioCDsWithANameAppear)
{
    struct Case
    {
        const char *what;
        std::optional<DiskDescription> disk;
        bool added;
    };
    // A disc is added only if it is known to be whole, has the audio CD media kind and has a name.
    // Unknown wholeness, any missing field or no description at all leaves it out.
    const Case cases[] = {
        {"whole audio CD", FakeDiskEventSource::audioCD("sr0"), true},
        {"slice of a CD", DiskDescription{false, DiskDescription::audioCDMediaKind, QStringLiteral("sr0p1")}, false},
        {"whole disk of unknown wholeness", DiskDescription{std::nullopt, DiskDescription::audioCDMediaKind, QStringLiteral("sr1")}, false},
        {"hard disk", DiskDescription{true, QStringLiteral("disk"), QStringLiteral("sda")}, false},
        {"data CD or DVD", DiskDescription{true, QStringLiteral("data-cd"), QStringLiteral("sr2")}, false},
        {"no media kind", DiskDescription{true, std::nullopt, QStringLiteral("sr3")}, false},
        {"no name", DiskDescription{true, DiskDescription::audioCDMediaKind, std::nullopt}, false},
        {"no description", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh monitor for each case, so each count starts from an empty list.
        DiscMonitor fresh(std::make_unique<FakeDiskEventSource>(feed));
        fresh.start();
        feed->appeared(c.disk);
        settle();
        EXPECT_EQ(fresh.insertedDiscs().size(), c.added ? 1 : 0);
    }
}

TEST_F(DiscMonitorTest, KeepsArrivalOrderWithoutDuplicatesAndRemovesByName)
{
    // Counts each emission so the test can see that a duplicate or an unrelated removal emits
    // nothing.
    QSignalSpy changes(&monitor, &DiscMonitor::insertedDiscsChanged);
    monitor.start();
    feed->insert(FakeDiskEventSource::audioCD("sr0"));
    feed->insert(FakeDiskEventSource::audioCD("sr1"));
    // A second sr0 report changes neither the list nor the signal count, which stays at two.
    feed->appeared(FakeDiskEventSource::audioCD("sr0"));
    settle();
    EXPECT_EQ(names(), (QStringList{"sr0", "sr1"}));
    EXPECT_EQ(changes.size(), 2);

    // A removal needs only the name, whatever the disk is now.
    feed->remove(DiskDescription{std::nullopt, std::nullopt, QStringLiteral("sr0")});
    // Removals of a disk that is not listed, and one with no description, are ignored, so there is
    // one more signal in all, for sr0.
    feed->disappeared(DiskDescription{true, QStringLiteral("disk"), QStringLiteral("sda")});
    feed->disappeared(std::nullopt);
    settle();
    EXPECT_EQ(names(), QStringList{"sr1"});
    EXPECT_EQ(changes.size(), 3);
}

TEST_F(DiscMonitorTest, ReportsDiscsPresentAtStartAndSurvivesStopAndStart)
{
    feed->insert(FakeDiskEventSource::audioCD("sr4"));
    monitor.start();
    // feed->starts() staying at 1 proves that the second start did not restart the source.
    monitor.start();  // already started: nothing more
    settle();
    EXPECT_EQ(names(), QStringList{"sr4"});
    EXPECT_EQ(feed->starts(), 1);

    monitor.stop();
    EXPECT_FALSE(feed->started());
    // While the monitor is stopped the source does not report, so sr5 is missed until the next
    // start.
    feed->insert(FakeDiskEventSource::audioCD("sr5"));  // unnoticed while stopped
    settle();
    EXPECT_EQ(names(), QStringList{"sr4"});

    // On restart the discs present at start are reported, so sr5 joins after the kept sr4.
    monitor.start();
    settle();
    EXPECT_EQ(names(), (QStringList{"sr4", "sr5"}));
}

TEST_F(DiscMonitorTest, StaysSilentlyStoppedWithoutTheService)
{
    // With the service unavailable, start leaves the monitor stopped, throws nothing and ignores
    // sr0, which is already in the feed.
    feed->available = false;
    feed->insert(FakeDiskEventSource::audioCD("sr0"));
    monitor.start();
    settle();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(monitor.insertedDiscs().isEmpty());
}

TEST(UdevDiskEventSourceTest, DescribesDevicesFromTheirProperties)
{
    using Properties = std::map<std::string, std::string>;
    struct Case
    {
        const char *what;
        Properties properties;
        DiskDescription expected;
    };
    // Wholeness comes from DEVTYPE alone. A disk without ID_CDROM is a plain disk, and a drive
    // without ID_CDROM_MEDIA is none. 12 or 9 audio tracks give the audio CD kind even beside a
    // data track, and 0 gives data-cd. A partition gets no media kind.
    const Case cases[] = {
        {"audio CD in a drive",
         {{"DEVTYPE", "disk"}, {"ID_CDROM", "1"}, {"ID_CDROM_MEDIA", "1"}, {"ID_CDROM_MEDIA_TRACK_COUNT_AUDIO", "12"}},
         {true, DiskDescription::audioCDMediaKind, QStringLiteral("sr0")}},
        {"enhanced CD: audio and data",
         {{"DEVTYPE", "disk"}, {"ID_CDROM", "1"}, {"ID_CDROM_MEDIA", "1"}, {"ID_CDROM_MEDIA_TRACK_COUNT_AUDIO", "9"},
          {"ID_CDROM_MEDIA_TRACK_COUNT_DATA", "1"}},
         {true, DiskDescription::audioCDMediaKind, QStringLiteral("sr0")}},
        {"data disc", {{"DEVTYPE", "disk"}, {"ID_CDROM", "1"}, {"ID_CDROM_MEDIA", "1"}, {"ID_CDROM_MEDIA_TRACK_COUNT_AUDIO", "0"}},
         {true, QStringLiteral("data-cd"), QStringLiteral("sr0")}},
        {"empty drive", {{"DEVTYPE", "disk"}, {"ID_CDROM", "1"}}, {true, QStringLiteral("none"), QStringLiteral("sr0")}},
        {"partition", {{"DEVTYPE", "partition"}}, {false, std::nullopt, QStringLiteral("sr0")}},
        {"hard disk", {{"DEVTYPE", "disk"}}, {true, QStringLiteral("disk"), QStringLiteral("sr0")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Stands in for the udev property lookup: a missing key yields nullptr, which describe
        // must handle.
        const auto property = [&](const char *key) -> const char * {
            const auto found = c.properties.find(key);
            return found == c.properties.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(UdevDiskEventSource::describe(property, "sr0"), c.expected);
    }
}

TEST(UdevDiskEventSourceTest, StartsAndStopsCleanlyWhereverUdevRuns)
{
    // Containers often have no udev daemon: the monitor then simply stays
    // stopped. Either way stop() must end the layer's thread.
    DiscMonitor monitor;
    monitor.start();
    QCoreApplication::processEvents();
    monitor.stop();
    // After stop, isStarted is false whether or not start found a daemon.
    EXPECT_FALSE(monitor.isStarted());
}

} // namespace
