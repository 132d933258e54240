/*
 * Writes a small mountinfo table to a temporary file and checks that MountInfoVolumeLocator reads
 * it: one device's mount points, with escapes decoded, and the list of mounted volumes without the
 * proc and tmpfs entries.
 */
#include "platform/VolumeLocator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zelto;

TEST(MountInfoVolumeLocator, FindsTheDiscsMountsAndSkipsKernelFileSystems)
{
    QTemporaryDir dir;
    QFile info(dir.filePath(QStringLiteral("mountinfo")));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // In the sr0 line, \\040 is the table's escape for a space, so the expected path reads Audio
    // CD.
    info.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "23 22 0:5 / /proc rw shared:2 - proc proc rw\n"
               "24 22 0:6 / /run/user/1000 rw - tmpfs tmpfs rw\n"
               "40 22 11:0 / /media/me/Audio\\040CD rw - fuse.cddafs /dev/sr0 ro\n"
               "41 22 8:17 / /run/media/me/STICK rw - vfat /dev/sdb1 rw\n"
               "42 22 11:1 / /media/other rw - iso9660 /dev/sr1 ro\n");
    info.close();
    MountInfoVolumeLocator locator(info.fileName());
    EXPECT_EQ(locator.discVolumes(QStringLiteral("sr0")), QStringList{QStringLiteral("/media/me/Audio CD")});
    EXPECT_TRUE(locator.discVolumes(QStringLiteral("sr2")).isEmpty());
    // A name with a path part finds nothing, even though sda1 is mounted.
    EXPECT_TRUE(locator.discVolumes(QStringLiteral("../sda1")).isEmpty());
    EXPECT_EQ(locator.mountedVolumes(),
              (QStringList{QStringLiteral("/"), QStringLiteral("/media/me/Audio CD"),
                           QStringLiteral("/run/media/me/STICK"), QStringLiteral("/media/other")}));
}
