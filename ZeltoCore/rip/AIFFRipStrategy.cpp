#include "rip/AIFFRipStrategy.h"

#include "platform/AudioDecoder.h"
#include "platform/FileError.h"
#include "platform/FlacEncoder.h"
#include "platform/VolumeLocator.h"
#include "rip/RipQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace zelto {

using CDRipper::RipError;

namespace {

// Copies in one piece, as the source is a CD track of at most ~800 MB and the
// copy must be complete before it is decoded.
void copyWhole(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw FileError(FileError::Kind::readFailed, from, errno != 0 ? errno : EIO);
    const QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw FileError(FileError::Kind::readFailed, from, EIO);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(FileError::Kind::writeFailed, to, errno != 0 ? errno : EIO);
    if (out.write(data) != data.size() || !out.flush())
        throw FileError(FileError::Kind::writeFailed, to, errno != 0 ? errno : EIO);
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw FileError(FileError::Kind::writeFailed, to, EIO);
}

void encodeFile(const QString &copy, const QString &output, qint64 trackNumber, qint64 totalTracks,
                const CDRipper::ProgressCallback &onProgress)
{
    using DecodeKind = AudioDecoder::DecodeError::Kind;
    std::unique_ptr<AudioDecoder> decoder;
    try {
        // The declared length must arrive: a cut-off file is a failed track,
        // not a short success.
        decoder = std::make_unique<AudioDecoder>(
            copy, AudioDecoder::Options{.requireDeclaredLength = true, .allowedFormats = QByteArrayLiteral("aiff")});
    } catch (const AudioDecoder::DecodeError &error) {
        if (error.kind() == DecodeKind::noAudioStream)
            throw RipError(RipError::Kind::noAudioTracks);
        if (error.kind() == DecodeKind::openFailed)
            throw;
        throw RipError(RipError::Kind::audioReadFailed);
    }

    const auto &format = decoder->format();
    if (format.sampleRate <= 0 || format.channels <= 0)
        throw RipError(RipError::Kind::audioReadFailed);
    const double frames = std::trunc(format.duration * format.sampleRate);
    const quint64 estimate =
        std::isfinite(frames) && frames > 0 && frames < 9.0e18 ? quint64(frames) : 0;

    // The decoder hands over 16-bit samples whatever the source depth, so the
    // encoder is told 16 bits.
    FlacEncoder encoder(unsigned(format.channels), 16, unsigned(format.sampleRate), estimate);
    if (encoder.open(output) != FlacEncoder::Status::ok)
        throw RipError::encoderInitFailed(encoder.failureCause(), encoder.failureErrno());

    std::vector<std::int16_t> block;
    quint64 framesDone = 0;
    while (true) {
        bool more = false;
        try {
            more = decoder->readBlock(block);
        } catch (const AudioDecoder::DecodeError &) {
            throw RipError(RipError::Kind::audioReadFailed);
        }
        if (!more)
            break;
        const auto blockFrames = unsigned(block.size() / size_t(format.channels));
        if (blockFrames == 0)
            continue;
        if (!encoder.process16(block.data(), blockFrames))
            throw RipError::encoderWriteFailed(encoder.failureCause(), encoder.failureErrno());
        framesDone += blockFrames;
        if (onProgress) {
            const double fraction = estimate >= 1 ? std::min(double(framesDone) / double(estimate), 1.0) : 0.0;
            onProgress({trackNumber, totalTracks, fraction});
        }
    }
    if (!encoder.finish())
        throw RipError::encoderWriteFailed(encoder.failureCause(), encoder.failureErrno());
}

std::function<void()> fileWork(QString source, QString copy, QString output, qint64 trackNumber, qint64 totalTracks,
                               CDRipper::ProgressCallback onProgress)
{
    return [source = std::move(source), copy = std::move(copy), output = std::move(output), trackNumber, totalTracks,
            onProgress = std::move(onProgress)] {
        copyWhole(source, copy);
        encodeFile(copy, output, trackNumber, totalTracks, onProgress);
    };
}

} // namespace

AIFFRipStrategy::AIFFRipStrategy() : AIFFRipStrategy(std::make_shared<MountInfoVolumeLocator>()) { }

AIFFRipStrategy::AIFFRipStrategy(std::shared_ptr<const VolumeLocator> locator) : m_locator(std::move(locator)) { }

bool AIFFRipStrategy::fileNameLess(const QString &a, const QString &b)
{
    // ASCII digits only: a run of other scripts' digits would sit between
    // letters by code and by value at once, and std::sort needs an order
    // without cycles.
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Compare by value: drop leading zeros, then length, then digits.
            qsizetype si = i;
            qsizetype sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0'))
                ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0'))
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            if (const int c = QStringView(a).sliced(si, ei - si).compare(QStringView(b).sliced(sj, ej - sj)); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b;
}

QStringList AIFFRipStrategy::aiffFiles(const QString &folder)
{
    QDir dir(folder);
    // QDir's default filter leaves hidden entries out.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList names;
    for (const auto &entry : entries)
        if (entry.suffix().toLower() == QLatin1String("aiff"))
            names.append(entry.fileName());
    std::sort(names.begin(), names.end(), &AIFFRipStrategy::fileNameLess);
    QStringList paths;
    for (const auto &name : names)
        paths.append(dir.filePath(name));
    return paths;
}

QStringList AIFFRipStrategy::findTrackFiles(const QString &bsdName, qint64 expectedTracks) const
{
    for (const auto &volume : m_locator->discVolumes(bsdName)) {
        const QStringList files = aiffFiles(volume);
        if (!files.isEmpty())
            return files;
    }
    for (const auto &volume : m_locator->mountedVolumes()) {
        const QStringList files = aiffFiles(volume);
        if (files.size() >= 2 && files.size() == expectedTracks)
            return files;
    }
    return {};
}

QCoro::Task<QUrl> AIFFRipStrategy::ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                                            CDRipper::ProgressCallback onProgress) const
{
    const QStringList files = findTrackFiles(bsdName, toc.trackCount);
    if (files.isEmpty() || trackIndex < 0 || trackIndex >= files.size())
        throw RipError(RipError::Kind::noAudioTracks);
    const QString folder = destination.toLocalFile();
    createFolder(folder);
    // Every co_await here takes a named object: g++ 12 destroys temporaries of
    // a co_await expression twice when the awaited work throws.
    auto ripping = ripFile(files[trackIndex], trackIndex, toc.trackCount, folder, std::move(onProgress));
    co_return co_await ripping;
}

QCoro::Task<QList<QUrl>> AIFFRipStrategy::ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                                       CDRipper::ProgressCallback onProgress) const
{
    const QStringList files = findTrackFiles(bsdName, toc.trackCount);
    if (files.isEmpty())
        throw RipError(RipError::Kind::noAudioTracks);
    const QString folder = destination.toLocalFile();
    createFolder(folder);
    QList<QUrl> outputs;
    for (qint64 i = 0; i < files.size(); ++i) {
        auto ripping = ripFile(files[i], i, files.size(), folder, onProgress);
        outputs.append(co_await ripping);
    }
    co_return outputs;
}

QCoro::Task<QUrl> AIFFRipStrategy::ripFile(QString source, qint64 trackIndex, qint64 totalTracks, QString folder,
                                           CDRipper::ProgressCallback onProgress) const
{
    const QString output = QDir(folder).filePath(CDRipper::trackFileName(trackIndex));
    const QString copy = QDir(folder).filePath(CDRipper::trackFileName(trackIndex, QStringLiteral("_src.aiff")));
    const qint64 trackNumber = trackIndex + 1;
    // The copy, the decode and the encode all block, so all run on the
    // track's queue.
    auto encoding = runOnTrackQueue(QStringLiteral("com.zelto.aiff.track%1").arg(trackNumber),
                                    fileWork(source, copy, output, trackNumber, totalTracks, onProgress));
    co_await encoding;
    QFile::remove(copy);
    co_return QUrl::fromLocalFile(output);
}

} // namespace zelto
