#pragma once

#include "rip/DiscRipStrategy.h"

#include <QStringList>

#include <memory>

namespace zelto {

class VolumeLocator;

// Rips from the AIFF files that a CD-audio file system shows for the disc:
// copies the track's file into the destination, decodes the copy to 16-bit
// PCM through FFmpeg and encodes it to FLAC at the source's rate and channels.
class AIFFRipStrategy : public DiscRipStrategy
{
public:
    // Mounts from /proc/self/mountinfo.
    AIFFRipStrategy();
    explicit AIFFRipStrategy(std::shared_ptr<const VolumeLocator> locator);

    QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                          CDRipper::ProgressCallback onProgress) const override;
    QCoro::Task<QUrl> ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                               CDRipper::ProgressCallback onProgress) const override;

    // The disc's tracks: the AIFF files of the disc's own volume (one file is
    // enough), else of the first mounted volume holding exactly
    // `expectedTracks` of them (at least two), so another volume's files are
    // never taken for this disc. Sorted by name; empty when none.
    [[nodiscard]] QStringList findTrackFiles(const QString &bsdName, qint64 expectedTracks) const;

    // A folder's visible "*.aiff" files (any letter case), not descending,
    // in file-browser order (digit runs by value).
    [[nodiscard]] static QStringList aiffFiles(const QString &folder);
    // File-browser name order: digit runs compare by value, letters without case.
    [[nodiscard]] static bool fileNameLess(const QString &a, const QString &b);

private:
    QCoro::Task<QUrl> ripFile(QString source, qint64 trackIndex, qint64 totalTracks, QString folder,
                              CDRipper::ProgressCallback onProgress) const;

    std::shared_ptr<const VolumeLocator> m_locator;
};

} // namespace zelto
