/*
 * Tests the mount-table parser, the rule that turns a mount plus device facts into a removable
 * volume, and VolumeMonitor. The monitor takes its list from a scan at construction and then
 * follows reports that an event source delivers from another thread. A shared
 * FakeVolumeEventSource::Feed lets each test mount and unmount volumes and count starts and
 * release requests, and settle() lets queued reports reach the monitor before each check.
 */
#include "platform/MountTable.h"
#include "platform/VolumeMonitor.h"

#include "support/FakeVolumeEventSource.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zelto;
using zelto::test::FakeVolumeEventSource;

namespace {

// Builds an expected volume from a display name and a local path turned into a file URL.
MountedVolume volume(const char *name, const char *path)
{
    return MountedVolume{QString::fromUtf8(name), QUrl::fromLocalFile(QString::fromUtf8(path))};
}

} // namespace

TEST(MountTable, ParsesFieldsEscapesAndOptionalFieldsAndSkipsBrokenLines)
{
    // Only the first three lines are well formed; the garbage line, the non-numeric device number
    // and the line with no dash separator are dropped without failing the parse. Optional fields
    // such as master:2 sit before the dash and are skipped, and \\134 decodes to a backslash.
    const QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "40 22 8:17 / /media/me/My\\040Stick rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw\n"
                            "41 22 0:52 / /media/me/Back\\134slash rw - fuseblk /dev/sdc1 rw\n"
                            "garbage line\n"
                            "42 22 x:1 / /broken rw - ext4 /dev/sdd1 rw\n"
                            "43 22 8:33 / /no/separator rw ext4 /dev/sde1 rw\n"
                            "\n";
    const QList<MountEntry> expected{
        {8, 1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/sda1")},
        {8, 17, QStringLiteral("/media/me/My Stick"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1")},
        {0, 52, QStringLiteral("/media/me/Back\\slash"), QStringLiteral("fuseblk"), QStringLiteral("/dev/sdc1")},
    };
    EXPECT_EQ(parseMountInfo(text), expected);
    // An unreadable file gives an empty table rather than an error.
    EXPECT_TRUE(readMountTable(QStringLiteral("/nonexistent/mountinfo")).isEmpty());
    EXPECT_FALSE(readMountTable().isEmpty());  // this process's own table
}

TEST(VolumeEventSource, KeepsRemovableUsbAndCardVolumesNamedByLabelOrFolder)
{
    const MountEntry stick{8, 17, QStringLiteral("/media/me/STICK"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1")};
    struct Case
    {
        const char *what;
        VolumeDeviceFacts facts;
        MountEntry mount;
        std::optional<MountedVolume> expected;
    };
    // A volume is expected when the device is removable, on USB or a memory card, unless the
    // ignore flag is set or the mount point gives no name; a label wins over the folder name.
    const Case cases[] = {
        {"removable disk, labelled", {QStringLiteral("sdb1"), true, {}, false, false, QStringLiteral("Player")}, stick,
         volume("Player", "/media/me/STICK")},
        {"USB disk, no label: folder name", {QStringLiteral("sdb1"), false, QStringLiteral("usb"), false, false, {}},
         stick, volume("STICK", "/media/me/STICK")},
        {"MMC card", {QStringLiteral("mmcblk0p1"), false, {}, true, false, {}}, stick, volume("STICK", "/media/me/STICK")},
        {"internal SATA disk", {QStringLiteral("sda1"), false, QStringLiteral("ata"), false, false, {}}, stick,
         std::nullopt},
        {"removable but UDISKS_IGNORE", {QStringLiteral("sdb1"), true, QStringLiteral("usb"), false, true, {}}, stick,
         std::nullopt},
        {"mounted at / (no name)", {QStringLiteral("sdb1"), true, {}, false, false, {}},
         {8, 17, QStringLiteral("/"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1")}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VolumeEventSource::removableVolume(c.mount, c.facts), c.expected);
    }
}

class VolumeMonitorTest : public ::testing::Test
{
protected:
    // Reports come from the layer's thread and land on ours.
    static void settle() { QCoreApplication::processEvents(); }

    // Shared by the test and the fake source, so the test can keep changing what is mounted after
    // the monitor has taken ownership of the source.
    std::shared_ptr<FakeVolumeEventSource::Feed> feed = std::make_shared<FakeVolumeEventSource::Feed>();
};

TEST_F(VolumeMonitorTest, ScansAtCreationAndFollowsMountsOnceStarted)
{
    feed->mount(volume("STICK", "/media/me/STICK"));
    VolumeMonitor monitor(std::make_unique<FakeVolumeEventSource>(feed));
    EXPECT_EQ(monitor.volumes(), QList{volume("STICK", "/media/me/STICK")});
    QSignalSpy changes(&monitor, &VolumeMonitor::volumesChanged);

    // The second start is a no-op: the feed counts one start, and the scanned volume reported
    // again is not listed twice, so no change is signalled.
    monitor.start();
    monitor.start();
    settle();
    EXPECT_EQ(feed->starts(), 1);
    EXPECT_EQ(monitor.volumes().size(), 1) << "the scan's volume, reported again, is listed once";
    EXPECT_EQ(changes.size(), 0);

    feed->mount(volume("CARD", "/media/me/CARD"));
    feed->mount(volume("Player", "/run/media/me/PLAYER"));
    settle();
    EXPECT_EQ(monitor.volumes(), (QList{volume("STICK", "/media/me/STICK"), volume("CARD", "/media/me/CARD"),
                                       volume("Player", "/run/media/me/PLAYER")}));

    feed->unmount(QStringLiteral("/media/me/CARD"));
    // Unmounting a path that was never listed changes nothing, so the spy counts three changes:
    // two mounts and one unmount.
    feed->unmount(QStringLiteral("/media/me/NOT-THERE"));
    settle();
    EXPECT_EQ(monitor.volumes(),
              (QList{volume("STICK", "/media/me/STICK"), volume("Player", "/run/media/me/PLAYER")}));
    EXPECT_EQ(changes.size(), 3);
}

TEST_F(VolumeMonitorTest, StoppedKeepsItsListAndStartReconcilesWithWhatIsMountedNow)
{
    VolumeMonitor monitor(std::make_unique<FakeVolumeEventSource>(feed));
    monitor.stop();  // without a start: nothing
    monitor.start();
    feed->mount(volume("OLD", "/media/me/OLD"));
    settle();
    // Once stopped, reports from the feed are ignored and the list stays as it was.
    monitor.stop();

    feed->unmount(QStringLiteral("/media/me/OLD"));
    feed->mount(volume("NEW", "/media/me/NEW"));
    settle();
    EXPECT_EQ(monitor.volumes(), QList{volume("OLD", "/media/me/OLD")}) << "stopped: unchanged";

    // Starting again replaces the list with what is mounted now instead of only applying later
    // events.
    monitor.start();
    settle();
    EXPECT_EQ(monitor.volumes(), QList{volume("NEW", "/media/me/NEW")})
        << "a volume that went away while stopped must not stay listed";
}

TEST_F(VolumeMonitorTest, UnmountsAndEjectsOnlyListedVolumes)
{
    feed->mount(volume("STICK", "/media/me/STICK"));
    VolumeMonitor monitor(std::make_unique<FakeVolumeEventSource>(feed));
    QSignalSpy released(&monitor, &VolumeMonitor::volumeReleased);

    monitor.eject(QStringLiteral("/media/me/STICK"));
    monitor.unmount(QStringLiteral("/media/me/STICK"));
    // Paths that are not exactly a listed volume, such as the root, the empty path, a parent step
    // or a subfolder, lead to no release request.
    for (const char *path : {"/", "/home", "", "/media/me/STICK/..", "/media/me/STICK/sub"})
        monitor.eject(QString::fromUtf8(path));

    EXPECT_EQ(feed->releases(),
              (QStringList{QStringLiteral("eject /media/me/STICK"), QStringLiteral("unmount /media/me/STICK")}));
    // Each of the seven calls emits volumeReleased once, with the path first and a success flag
    // second; the first request succeeds and the five unlisted paths report failure.
    ASSERT_EQ(released.size(), 7);
    EXPECT_TRUE(released[0][1].toBool());
    for (qsizetype i = 2; i < released.size(); ++i)
        EXPECT_FALSE(released[i][1].toBool()) << released[i][0].toString().toStdString();
}

TEST(MountTableVolumeSource, ScansStartsAndStopsWhereverItRuns)
{
    // Runs against this process's real table, so it checks only that names are non-empty and that
    // start and stop work.
    MountTableVolumeSource source;
    const QList<MountedVolume> scanned = source.scan();
    for (const MountedVolume &volume : scanned)
        EXPECT_FALSE(volume.name.isEmpty());
    std::atomic<int> reports = 0;
    ASSERT_TRUE(source.start([&](const QList<MountedVolume> &) { ++reports; }));
    source.stop();
    // At most one report may arrive between start and stop.
    EXPECT_LE(reports.load(), 1);
    EXPECT_FALSE(MountTableVolumeSource(QStringLiteral("/nonexistent/mountinfo")).start([](const auto &) { }));
}
