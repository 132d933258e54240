/*
 * Checks CueBinWriter, the helper that writes CUE/BIN disc images, by opening its output with
 * libcdio and comparing the track table, lead-out and two audio sectors with what the writer
 * reports.
 */
#include "support/CueBinWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cdio/cdio.h>

using zelto::test::CueBinWriter;

// The image writer is what every disc test stands on, so check it against
// libcdio itself: track starts, lead-out and the audio bytes read back.
TEST(CueBinImage, LibcdioReadsTracksAndAudioBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CueBinWriter writer;
    writer.addTrack(CueBinWriter::patternAudio(300, 1));
    writer.addTrack(CueBinWriter::patternAudio(160, 2));
    writer.addTrack(QByteArray(1000, '\x11'));  // padded to one sector
    const auto image = writer.write(dir.path(), QStringLiteral("disc"));

    // Track starts are running sums of sector counts: 0, then 300, then 300 + 160 = 460; the
    // one-sector third track puts the lead-out at 461.
    EXPECT_EQ(image.trackStartLSN, (std::vector<int>{0, 300, 460}));
    EXPECT_EQ(image.leadOutLSN, 461);

    CdIo_t *cdio = cdio_open(image.cuePath.toLocal8Bit().constData(), DRIVER_BINCUE);
    ASSERT_NE(cdio, nullptr);
    EXPECT_EQ(cdio_get_first_track_num(cdio), 1);
    EXPECT_EQ(cdio_get_num_tracks(cdio), 3);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(cdio_get_track_lsn(cdio, track_t(t + 1)), image.trackStartLSN[size_t(t)]) << t;
        EXPECT_EQ(cdio_get_track_format(cdio, track_t(t + 1)), TRACK_FORMAT_AUDIO);
    }
    EXPECT_EQ(cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK), image.leadOutLSN);

    QByteArray sector(CueBinWriter::kSectorBytes, '\0');
    // Sector 301 is the second sector of the second track, which starts at 300; paddedTrack counts
    // tracks from zero.
    ASSERT_EQ(cdio_read_audio_sector(cdio, sector.data(), 301), DRIVER_OP_SUCCESS);
    EXPECT_EQ(sector, writer.paddedTrack(1).mid(CueBinWriter::kSectorBytes, CueBinWriter::kSectorBytes));
    // Sector 460 holds the third track: its 1000 bytes followed by zero padding to the sector
    // size.
    ASSERT_EQ(cdio_read_audio_sector(cdio, sector.data(), 460), DRIVER_OP_SUCCESS);
    EXPECT_EQ(sector.left(1000), QByteArray(1000, '\x11'));
    EXPECT_EQ(sector.mid(1000), QByteArray(CueBinWriter::kSectorBytes - 1000, '\0'));
    cdio_destroy(cdio);
}
