/*
 * Builds a two-track cue/bin image in a temporary folder and checks that CdioSectorSource opens it
 * through a name-to-path resolver, reads sectors by absolute frame and turns bad device names into
 * error codes.
 */
#include "platform/SectorSource.h"
#include "support/CueBinWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>

using namespace zelto;
using zelto::test::CueBinWriter;

TEST(CdioSectorSource, ReadsImageSectorsByAbsoluteFrame)
{
    QTemporaryDir dir;
    CueBinWriter writer;
    writer.addTrack(CueBinWriter::patternAudio(10, 1));
    writer.addTrack(CueBinWriter::patternAudio(5, 2));
    const auto image = writer.write(dir.path(), QStringLiteral("disc"));
    CdioSectorSource source([&](const QString &name) {
        return name == QLatin1String("sr7") ? image.cuePath : dir.filePath(name);
    });

    auto opened = source.open(QStringLiteral("sr7"));
    ASSERT_TRUE(opened.device) << opened.error;
    QByteArray sector(SectorDevice::kSectorBytes, '\0');
    // Frame 150 + 11 must hold the bytes one sector into the second track's padded data, and frame
    // 149 is refused, so frames below 150 lie outside the image.
    ASSERT_EQ(opened.device->readSector(150 + 11, sector.data()), 0);
    EXPECT_EQ(sector, writer.paddedTrack(1).mid(SectorDevice::kSectorBytes, SectorDevice::kSectorBytes));
    EXPECT_EQ(opened.device->readSector(149, sector.data()), EINVAL);

    EXPECT_EQ(source.open(QStringLiteral("sr8")).error, ENOENT);
    // Malformed names give ENODEV, unlike sr8, which is well formed but resolves to a file in the
    // temporary folder that does not exist and gives ENOENT.
    for (const char *bad : {"../sr7", "sr7/..", "", "sr 7", "sr7.cue"})
        EXPECT_EQ(source.open(QString::fromLatin1(bad)).error, ENODEV) << bad;
    EXPECT_EQ(CdioSectorSource::devicePath(QStringLiteral("sr0")), QStringLiteral("/dev/sr0"));
}
