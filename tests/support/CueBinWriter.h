#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace zelto::test {

// Writes a CD-DA disc image that libcdio opens with DRIVER_BINCUE: one .bin
// of raw 2352-byte sectors (16-bit little-endian stereo at 44.1 kHz, the byte
// order cdio_read_audio_sector returns) and a .cue naming each track.
//
//   CueBinWriter writer;
//   writer.addTrack(CueBinWriter::patternAudio(300, 1));   // 300 sectors
//   writer.addTrack(CueBinWriter::patternAudio(450, 2));
//   const auto image = writer.write(tempDir, "disc");
//   // image.cuePath -> cdio_open(path, DRIVER_BINCUE); image.trackStartLSN[0] == 0
class CueBinWriter
{
public:
    static constexpr int kSectorBytes = 2352;
    static constexpr int kLeadIn = 150;  // frames before LSN 0; absolute frame = LSN + 150

    struct Image
    {
        QString cuePath;
        QString binPath;
        std::vector<int> trackStartLSN;      // per track, sectors from the start of the .bin
        std::vector<int> trackLengthSectors; // per track
        int leadOutLSN = 0;                  // total sectors in the .bin

        // Absolute frames (150-frame lead-in included), as a disc TOC gives them.
        [[nodiscard]] std::vector<int> trackOffsets() const;
        [[nodiscard]] int leadOutOffset() const { return leadOutLSN + kLeadIn; }
    };

    // Raw PCM bytes of one track (interleaved 16-bit LE stereo); a length that
    // is not a whole number of sectors is padded with silence.
    void addTrack(QByteArray pcm);
    // A silent track of the given length, written as a hole in the .bin, so
    // full-length discs cost no disk space.
    void addSilentTrack(int sectors);
    // A data track (MODE1/2352) of zero sectors, as on an enhanced CD.
    void addDataTrack(int sectors);

    // Writes <directory>/<baseName>.bin and .cue; throws std::runtime_error on
    // a write failure.
    [[nodiscard]] Image write(const QString &directory, const QString &baseName) const;

    // Deterministic, non-silent audio of exactly `sectors` sectors; different
    // seeds give different bytes, so tests can tell tracks apart.
    [[nodiscard]] static QByteArray patternAudio(int sectors, int seed);

    // The PCM bytes of track `index` as written (with padding).
    [[nodiscard]] QByteArray paddedTrack(int index) const;

private:
    struct Track
    {
        QByteArray pcm;  // empty for a silent or data track
        int sectors = 0;
        bool data = false;
    };
    std::vector<Track> m_tracks;
};

} // namespace zelto::test
