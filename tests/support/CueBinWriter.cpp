/*
 * Collects tracks in memory and lays them out back to back in one .bin, numbering sectors from 0
 * as LSNs, while building the .cue text that marks where each track starts. Audio tracks keep
 * their padded bytes. Silent and data tracks keep only a sector count and become zero-filled runs.
 * The returned Image records each track's start and length so tests can compare them with what a
 * reader reports.
 */
#include "support/CueBinWriter.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace zelto::test {

namespace {

QByteArray padToSector(QByteArray pcm)
{
    const auto rest = pcm.size() % CueBinWriter::kSectorBytes;
    // Rounds up to whole sectors, and an empty track still becomes one silent sector. For 5000
    // bytes the rest is 296, so 2056 zeros are added to make 7056 bytes, three sectors.
    if (rest != 0 || pcm.isEmpty())
        pcm.append(QByteArray(pcm.isEmpty() ? CueBinWriter::kSectorBytes : CueBinWriter::kSectorBytes - rest, '\0'));
    return pcm;
}

QString msf(int lsn)
{
    // 75 frames per second: LSN 4500 is 01:00:00 and LSN 300 is 00:04:00.
    const int minutes = lsn / (75 * 60);
    const int seconds = (lsn / 75) % 60;
    const int frames = lsn % 75;
    return QStringLiteral("%1:%2:%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(frames, 2, 10, QLatin1Char('0'));
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    // QSaveFile puts the file in place only on commit, so a failed write leaves no partial .cue
    // behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("CueBinWriter: cannot write " + path.toStdString());
}

} // namespace

std::vector<int> CueBinWriter::Image::trackOffsets() const
{
    std::vector<int> offsets;
    offsets.reserve(trackStartLSN.size());
    for (int lsn : trackStartLSN)
        offsets.push_back(lsn + kLeadIn);
    return offsets;
}

void CueBinWriter::addTrack(QByteArray pcm)
{
    QByteArray padded = padToSector(std::move(pcm));
    const int sectors = int(padded.size() / kSectorBytes);
    m_tracks.push_back({std::move(padded), sectors, false});
}

void CueBinWriter::addSilentTrack(int sectors)
{
    m_tracks.push_back({{}, sectors, false});
}

void CueBinWriter::addDataTrack(int sectors)
{
    m_tracks.push_back({{}, sectors, true});
}

QByteArray CueBinWriter::paddedTrack(int index) const
{
    const Track &track = m_tracks.at(size_t(index));
    if (!track.pcm.isEmpty())
        return track.pcm;
    return QByteArray(qsizetype(track.sectors) * kSectorBytes, '\0');
}

CueBinWriter::Image CueBinWriter::write(const QString &directory, const QString &baseName) const
{
    if (!QDir().mkpath(directory))
        throw std::runtime_error("CueBinWriter: cannot create " + directory.toStdString());

    Image image;
    image.binPath = QDir(directory).filePath(baseName + QStringLiteral(".bin"));
    image.cuePath = QDir(directory).filePath(baseName + QStringLiteral(".cue"));

    QFile bin(image.binPath);
    if (!bin.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("CueBinWriter: cannot write " + image.binPath.toStdString());
    QString cue = QStringLiteral("FILE \"%1.bin\" BINARY\n").arg(baseName);
    int lsn = 0;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        const Track &track = m_tracks[i];
        image.trackStartLSN.push_back(lsn);
        image.trackLengthSectors.push_back(track.sectors);
        cue += QStringLiteral("  TRACK %1 %2\n")
                   .arg(int(i + 1), 2, 10, QLatin1Char('0'))
                   .arg(track.data ? QStringLiteral("MODE1/2352") : QStringLiteral("AUDIO"));
        cue += QStringLiteral("    INDEX 01 %1\n").arg(msf(lsn));
        lsn += track.sectors;
        const qint64 end = qint64(lsn) * kSectorBytes;
        // For a track without bytes, growing the file to the track's end and seeking there leaves
        // a zero-filled run without writing it. A track with bytes is written at the current
        // position, which the previous step left at the end of the prior track.
        const bool ok = track.pcm.isEmpty() ? bin.resize(end) && bin.seek(end) : bin.write(track.pcm) == track.pcm.size();
        if (!ok)
            throw std::runtime_error("CueBinWriter: cannot write " + image.binPath.toStdString());
    }
    // After the loop, lsn is the sector just past the last track, which equals the total number of
    // sectors in the .bin.
    image.leadOutLSN = lsn;
    bin.close();

    writeWhole(image.cuePath, cue.toUtf8());
    return image;
}

QByteArray CueBinWriter::patternAudio(int sectors, int seed)
{
    QByteArray pcm(qsizetype(sectors) * kSectorBytes, Qt::Uninitialized);
    // A small linear congruential generator: cheap, deterministic, never all zero.
    quint32 state = 0x9E3779B9u ^ quint32(seed) * 2654435761u;
    for (qsizetype i = 0; i < pcm.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        pcm[i] = char(state >> 24);
    }
    return pcm;
}

} // namespace zelto::test
