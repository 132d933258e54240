#pragma once

#include "rip/DiscRipStrategy.h"

#include <functional>
#include <memory>

namespace zelto {

class FlacEncoder;
class SectorSource;

// Rips by reading raw 2352-byte CD-DA sectors, one at a time, from the disc's
// device and streaming them into libFLAC. A failing sector is retried four
// times, 0.2 s apart, each time on a freshly opened device.
class IOKitRipStrategy : public DiscRipStrategy
{
public:
    using Sleeper = std::function<void(double seconds)>;

    static constexpr int kSectorBytes = 2352;
    static constexpr int kFramesPerSector = 588;
    static constexpr int kRetries = 4;
    static constexpr double kRetryDelay = 0.2;

    // The drive through libcdio, real sleeps.
    IOKitRipStrategy();
    explicit IOKitRipStrategy(std::shared_ptr<SectorSource> source, Sleeper sleeper = {});

    QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                          CDRipper::ProgressCallback onProgress) const override;
    QCoro::Task<QUrl> ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                               CDRipper::ProgressCallback onProgress) const override;

    // A table with at least one track whose starts are all present, in order,
    // not before frame 150, with the lead-out after the last start, and every
    // frame within what a sector read can address.
    [[nodiscard]] static bool isUsableTOC(const DiscTOC &toc);

private:
    void probe(const QString &bsdName) const;
    QCoro::Task<> ripRange(QString bsdName, qint64 startSector, qint64 sectorCount, qint64 trackNumber,
                           qint64 totalTracks, QString outputPath, CDRipper::ProgressCallback onProgress) const;

    // The blocking sector loop of one track, run on the track's queue.
    static std::function<void()> sectorWork(std::shared_ptr<SectorSource> source, Sleeper sleeper, QString bsdName,
                                            qint64 startSector, qint64 sectorCount,
                                            std::shared_ptr<FlacEncoder> encoder,
                                            CDRipper::ProgressCallback onProgress, qint64 trackNumber,
                                            qint64 totalTracks);

    std::shared_ptr<SectorSource> m_source;
    Sleeper m_sleeper;
};

} // namespace zelto
