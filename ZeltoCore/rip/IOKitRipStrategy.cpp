/*
 * Rips a disc by reading raw sectors from the drive and encoding them to FLAC, one file per track.
 * Both rip calls first check the table with isUsableTOC, then probe the device and create the
 * folder. For each track they hand ripRange the sector range that trackRange derives. ripRange
 * opens the encoder on the calling side, then runs the blocking loop built by sectorWork on a
 * one-thread queue of its own and awaits it. The loop's exceptions reach the awaiting coroutine
 * unchanged.
 */
#include "rip/IOKitRipStrategy.h"

#include "platform/FileError.h"
#include "platform/FlacEncoder.h"
#include "platform/SectorSource.h"
#include "rip/RipQueue.h"

#include <QDir>
#include <QThread>

#include <cerrno>
#include <limits>
#include <vector>

namespace zelto {

using CDRipper::RipError;

namespace {

struct TrackRange
{
    qint64 start = 0;
    qint64 count = 0;
};

TrackRange trackRange(const DiscTOC &toc, qint64 index)
{
    // The index must be below trackCount and trackOffsets must hold that many entries; the callers
    // ensure this through their bounds check and isUsableTOC.
    const qint64 start = toc.trackOffsets[size_t(index)];
    // The last track ends at the lead-out. For example, offsets {150, 20000} with lead-out 45000
    // give 150 plus 19850 sectors, then 20000 plus 25000.
    const qint64 end = index + 1 < toc.trackCount ? toc.trackOffsets[size_t(index + 1)] : toc.leadOutOffset;
    return {start, end - start};
}

} // namespace

IOKitRipStrategy::IOKitRipStrategy() : IOKitRipStrategy(std::make_shared<CdioSectorSource>()) { }

IOKitRipStrategy::IOKitRipStrategy(std::shared_ptr<SectorSource> source, Sleeper sleeper)
    : m_source(std::move(source)), m_sleeper(std::move(sleeper))
{
    if (!m_sleeper)
        m_sleeper = [](double seconds) { QThread::usleep(static_cast<unsigned long>(seconds * 1e6)); };
}

bool IOKitRipStrategy::isUsableTOC(const DiscTOC &toc)
{
    if (toc.trackCount < 1 || qint64(toc.trackOffsets.size()) < toc.trackCount)
        return false;
    // Starting at the lead-in length rejects any track that begins before it. An equal next start
    // passes, so a track may have zero sectors.
    qint64 previous = SectorDevice::kLeadInFrames;
    for (qint64 i = 0; i < toc.trackCount; ++i) {
        if (toc.trackOffsets[size_t(i)] < previous)
            return false;
        previous = toc.trackOffsets[size_t(i)];
    }
    // readSector takes a qint32, so every frame, which is below the lead-out, must fit in one.
    return toc.leadOutOffset > previous && toc.leadOutOffset <= std::numeric_limits<qint32>::max();
}

void IOKitRipStrategy::probe(const QString &bsdName) const
{
    // The name becomes a device path; refuse anything that could leave /dev.
    if (!isValidDeviceName(bsdName))
        throw RipError::deviceOpenFailed(ENODEV);
    // The opened device is dropped at the end of this call, so the drive is only shown to open;
    // sectorWork opens it again on the track's queue.
    const auto opened = m_source->open(bsdName);
    if (!opened.device)
        throw RipError::deviceOpenFailed(opened.error);
}

QCoro::Task<QUrl> IOKitRipStrategy::ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                                             CDRipper::ProgressCallback onProgress) const
{
    // The index check comes before the table check, so trackRange can use the index as it is.
    if (toc.trackCount < 1 || trackIndex < 0 || trackIndex >= toc.trackCount || !isUsableTOC(toc))
        throw RipError(RipError::Kind::noAudioTracks);
    // Here the device is probed before the folder is created, so a missing drive leaves no new
    // folder. ripAllTracks does the two steps the other way round.
    probe(bsdName);
    const QString folder = destination.toLocalFile();
    createFolder(folder);

    const auto range = trackRange(toc, trackIndex);
    const QString output = QDir(folder).filePath(CDRipper::trackFileName(trackIndex));
    // Every co_await here takes a named object: g++ 12 destroys temporaries
    // of a co_await expression twice when the awaited work throws.
    auto ripping = ripRange(bsdName, range.start, range.count, trackIndex + 1, toc.trackCount, output,
                            std::move(onProgress));
    co_await ripping;
    co_return QUrl::fromLocalFile(output);
}

QCoro::Task<QList<QUrl>> IOKitRipStrategy::ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                                        CDRipper::ProgressCallback onProgress) const
{
    if (toc.trackCount < 1 || !isUsableTOC(toc))
        throw RipError(RipError::Kind::noAudioTracks);
    const QString folder = destination.toLocalFile();
    createFolder(folder);
    probe(bsdName);

    QList<QUrl> files;
    for (qint64 i = 0; i < toc.trackCount; ++i) {
        const auto range = trackRange(toc, i);
        const QString output = QDir(folder).filePath(CDRipper::trackFileName(i));
        // onProgress is copied, not moved, because every track needs it.
        auto ripping = ripRange(bsdName, range.start, range.count, i + 1, toc.trackCount, output, onProgress);
        // A throwing track ends the loop here; the files of earlier tracks stay on disk and are
        // not returned.
        co_await ripping;
        files.append(QUrl::fromLocalFile(output));
    }
    co_return files;
}

QCoro::Task<> IOKitRipStrategy::ripRange(QString bsdName, qint64 startSector, qint64 sectorCount, qint64 trackNumber,
                                         qint64 totalTracks, QString outputPath,
                                         CDRipper::ProgressCallback onProgress) const
{
    // 588 stereo 16-bit frames fill one 2352-byte sector (588 * 2 channels * 2 bytes), so the
    // encoder is told the exact sample count ahead.
    auto encoder = std::make_shared<FlacEncoder>(2, 16, 44100, quint64(sectorCount) * kFramesPerSector);
    // Opening here, before the queue starts, reports an encoder that cannot open before any sector
    // is read.
    if (encoder->open(outputPath) != FlacEncoder::Status::ok)
        throw RipError::encoderInitFailed(encoder->failureCause(), encoder->failureErrno());
    // A new queue for each track, named by its 1-based number.
    auto reading = runOnTrackQueue(QStringLiteral("com.zelto.iokit.track%1").arg(trackNumber),
                                   sectorWork(m_source, m_sleeper, bsdName, startSector, sectorCount, encoder,
                                              onProgress, trackNumber, totalTracks));
    co_await reading;
}

std::function<void()> IOKitRipStrategy::sectorWork(std::shared_ptr<SectorSource> source, Sleeper sleeper,
                                                   QString bsdName, qint64 startSector, qint64 sectorCount,
                                                   std::shared_ptr<FlacEncoder> encoder,
                                                   CDRipper::ProgressCallback onProgress, qint64 trackNumber,
                                                   qint64 totalTracks)
{
    // Everything is captured by value and the encoder is a shared_ptr, so the lambda depends on
    // nothing owned by the coroutine that queued it.
    return [source = std::move(source), sleeper = std::move(sleeper), bsdName = std::move(bsdName), startSector,
            sectorCount, encoder = std::move(encoder), onProgress = std::move(onProgress), trackNumber, totalTracks] {
        auto opened = source->open(bsdName);
        if (!opened.device)
            throw RipError::deviceOpenFailed(opened.error);
        std::unique_ptr<SectorDevice> device = std::move(opened.device);
        const auto finish = [&] {
            // The device is closed before the encoder writes its last block, on success and for a
            // zero-length track alike.
            device.reset();
            // A last block that never reached the disk is a failed track,
            // not a success with a broken file.
            if (!encoder->finish())
                throw RipError::encoderWriteFailed(encoder->failureCause(), encoder->failureErrno());
        };
        // A zero-length track, which isUsableTOC allows, still gets a finished file with no
        // samples.
        if (sectorCount == 0) {
            finish();
            return;
        }

        std::vector<unsigned char> buffer(kSectorBytes);
        std::vector<std::int32_t> samples(kSectorBytes / 2);
        qint64 done = 0;
        for (qint64 sector = startSector; sector < startSector + sectorCount; ++sector) {
            auto *bytes = reinterpret_cast<char *>(buffer.data());
            int error = device->readSector(qint32(sector), bytes);
            // Up to kRetries further reads. Each waits, closes the device and opens it afresh; a
            // reopen that fails throws at once, without further tries.
            for (int retry = 0; error != 0 && retry < kRetries; ++retry) {
                sleeper(kRetryDelay);
                device.reset();
                auto reopened = source->open(bsdName);
                if (!reopened.device)
                    throw RipError::deviceOpenFailed(reopened.error);
                device = std::move(reopened.device);
                error = device->readSector(qint32(sector), bytes);
            }
            // The error carries the absolute sector (lead-in included), as RipError::sector()
            // documents.
            if (error != 0)
                throw RipError::readFailed(error, sector);

            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = std::int16_t(std::uint16_t(buffer[2 * i] | (buffer[2 * i + 1] << 8)));
            if (!encoder->process(samples.data(), kFramesPerSector))
                throw RipError::encoderWriteFailed(encoder->failureCause(), encoder->failureErrno());
            ++done;
            if (onProgress)
                onProgress({trackNumber, totalTracks, double(done) / double(sectorCount)});
        }
        finish();
    };
}

} // namespace zelto
