/*
 * Turns one audio file into an MP3 or AAC-in-MPEG-4 copy, and reads back what made files say of
 * themselves. transcodeInto decodes the source's first audio stream block by block into an
 * AudioEncoder that writes an unnamed scratch file. copyTags then puts the source's tags and cover
 * into that file and checks them by reopening it, and only the finished bytes go to
 * DeviceFiles::writeProved for the open device folder. transcode and transcodeOnQueue run that
 * work on one process-wide serial pool, so conversions never overlap. madeFileFacts and
 * sourceFacts read rate, length, title and artist through TagLib, and variableRateAverage parses
 * an MP3's first frame for a variable-rate average.
 */
#include "sync/Transcoder.h"

#include "Concurrency.h"
#include "ErrorWords.h"
#include "platform/AudioDecoder.h"
#include "platform/AudioEncoder.h"
#include "platform/FileError.h"
#include "sync/DeviceFiles.h"
#include "sync/PoolCall.h"
#include "tags/CoverPicture.h"
#include "tags/TagLibSupport.h"
#include "tags/TagPictures.h"

#include <QCoroFuture>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <taglib/fileref.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/tfilestream.h>

#include <cerrno>
#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::Transcoder {

QString TranscodeError::message() const
{
    // FFmpeg's codes for system failures are negated errnos.
    const int errnoValue = m_code < 0 && m_code > -4096 ? -m_code : 0;
    // A code from -4095 to -1 becomes its errno (-N gives N); any other code, 0 included, gives 0,
    // so cause is empty and each branch falls back to its text without a cause.
    const QString cause = ErrorWords::fileCause(errnoValue);
    switch (m_kind) {
    case Kind::noAudioTrack:
        return QStringLiteral("The file holds no audio.");
    case Kind::readFailed:
        if (!cause.isEmpty())
            return QStringLiteral("The file couldn’t be read: %1.").arg(cause);
        return QStringLiteral("The file couldn’t be decoded; it may be damaged.");
    case Kind::writeFailed:
        // A full disk gets its own sentence, checked before the general cause words.
        if (ErrorWords::isDiskFull(errnoValue))
            return QStringLiteral("The disk is full. The converted file couldn’t be written.");
        if (!cause.isEmpty())
            return QStringLiteral("The converted file couldn’t be written: %1.").arg(cause);
        return QStringLiteral("The converted file couldn’t be written.");
    case Kind::invalidBitrate:
        return QStringLiteral("The bit rate can’t be used. Choose one from %1 to %2 kbps.")
            .arg(kMinBitrateKbps)
            .arg(kMaxBitrateKbps);
    }
    // Reached only for a Kind value outside the enumerators, which gets an empty message.
    return {};
}

bool isValidBitrate(qint64 kbps)
{
    // Guarantees that the kbps * 1000 in encoderSettings cannot overflow for any accepted rate.
    static_assert(kMaxBitrateKbps <= std::numeric_limits<qint64>::max() / 1000);
    // Both ends are accepted: 8 and 320 pass, 7 and 321 do not.
    return kbps >= kMinBitrateKbps && kbps <= kMaxBitrateKbps;
}

EncoderSettings encoderSettings(OutputFormat format, qint64 bitrateKbps)
{
    // keepSource means no conversion at all, so reaching here aborts the process instead of
    // throwing.
    if (format == OutputFormat::keepSource)
        qFatal("Transcoder.encoderSettings: called with .keepSource");
    if (!isValidBitrate(bitrateKbps))
        throw TranscodeError(TranscodeError::Kind::invalidBitrate);
    EncoderSettings settings;
    // The settings take bits per second: 128 kbps gives 128000.
    settings.bitRate = bitrateKbps * 1000;
    if (format == OutputFormat::mp3) {
        settings.muxer = "mp3";
        settings.encoder = "libmp3lame";
    } else {
        // Any format other than mp3 is written as AAC through the muxer FFmpeg calls ipod, which
        // makes an MPEG-4 file.
        settings.muxer = "ipod";
        settings.encoder = "aac";
    }
    return settings;
}

namespace {

using Kind = TranscodeError::Kind;

// Length in milliseconds of the audio TagLib finds in the file, or -1.
int audioLength(TagLib::File &file)
{
    // An invalid file, or one without audio properties, gives -1, which copyTags treats as a
    // failed write.
    const TagLib::AudioProperties *audio = file.isValid() ? file.audioProperties() : nullptr;
    return audio ? audio->lengthInMilliseconds() : -1;
}

std::unique_ptr<TagLib::File> openOutput(TagLib::IOStream *stream, OutputFormat format)
{
    // The returned file keeps only a pointer to the stream, so the stream must outlive it; true
    // asks TagLib to read audio properties.
    if (format == OutputFormat::mp3)
        return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true);
    return std::make_unique<TagLib::MP4::File>(stream, true);
}

} // namespace

std::optional<qint64> variableRateAverage(QByteArrayView frame, qint64 bytesFromFrame)
{
    // Four bytes are the smallest frame header; anything shorter has nothing to parse.
    if (frame.size() < 4)
        return std::nullopt;
    const auto byte = [&frame](qsizetype i) { return quint32(quint8(frame[i])); };
    const auto be32 = [&](qsizetype i) { return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); };
    // Frame header: 11 sync bits, version, layer, then rates and channel mode.
    if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0)
        return std::nullopt;
    const quint32 version = (byte(1) >> 3) & 3;   // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const quint32 layer = (byte(1) >> 1) & 3;     // 1: layer III
    const quint32 rateIndex = (byte(2) >> 2) & 3;
    // Rejects the version code missing from the list above, any layer but III, and rate index 3.
    if (version == 1 || layer != 1 || rateIndex == 3)
        return std::nullopt;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    // MPEG-2 halves the base rate and MPEG-2.5 quarters it: index 1 gives 48000, 24000 or 12000
    // Hz.
    const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
    const qint64 sampleRate = kRates[rateIndex] / divisor;
    const qint64 samplesPerFrame = version == 3 ? 1152 : 576;
    const bool mono = ((byte(3) >> 6) & 3) == 3;
    const qsizetype sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);

    qint64 frames = 0;
    qint64 bytes = 0;
    // A clear protection bit means a two-byte CRC follows the header and pushes the Xing tag back.
    const qsizetype crc = (byte(1) & 1) ? 0 : 2;
    // The Xing tag sits after the header, CRC and side info: MPEG-1 stereo without a CRC puts it
    // at 4 + 0 + 32 = 36.
    const qsizetype xing = 4 + crc + sideInfo;
    // A VBRI tag always sits 32 bytes past the header, whatever the version or mode.
    const qsizetype vbri = 4 + 32;
    if (frame.size() >= xing + 8 && frame.sliced(xing, 4) == QByteArrayView("Xing")) {
        // "Info" marks a file of one rate: its frames say it.
        const quint32 flags = be32(xing + 4);
        qsizetype at = xing + 8;
        // Flag bit 1 means a frame count follows and bit 2 a byte count; each is read only when
        // the frame is long enough to hold it.
        if (flags & 1) {
            if (frame.size() < at + 4)
                return std::nullopt;
            frames = be32(at);
            at += 4;
        }
        if (flags & 2) {
            if (frame.size() < at + 4)
                return std::nullopt;
            bytes = be32(at);
        }
        // Without a byte count, the file's length from this frame on is used instead.
        if (!(flags & 2))
            bytes = bytesFromFrame;
    } else if (frame.size() >= vbri + 18 && frame.sliced(vbri, 4) == QByteArrayView("VBRI")) {
        // The VBRI tag holds the byte count 10 bytes in and the frame count 14 bytes in.
        bytes = be32(vbri + 10);
        frames = be32(vbri + 14);
    } else {
        return std::nullopt;
    }
    // A zero count would divide by zero or give no rate, so it means no average.
    if (frames <= 0 || bytes <= 0)
        return std::nullopt;
    // Bits over seconds, rounded to whole kbit/s.
    const qint64 bitsPerSecondTimesFrames = bytes * 8 * sampleRate;
    const qint64 denominator = frames * samplesPerFrame * 1000;
    // Adding half the denominator rounds to nearest: 4,000,000 bytes over 10,000 MPEG-1 frames at
    // 44100 Hz is 122.5 kbit/s, and (1.4112e12 + 5.76e9) / 1.152e10 gives 123.
    const qint64 kbps = (bitsPerSecondTimesFrames + denominator / 2) / denominator;
    return kbps > 0 ? std::optional<qint64>(kbps) : std::nullopt;
}

namespace {

QString firstValue(const TagLib::PropertyMap &properties, const char *key)
{
    const TagLib::StringList values = properties.value(key);
    // Only the first of a key's values is taken; a missing key gives an empty string.
    return values.isEmpty() ? QString() : taglib::fromTagLib(values.front());
}

} // namespace

std::optional<AudioFacts> sourceFacts(const QString &path)
{
    const QByteArray native = taglib::encodedPath(path);
    // Opened read-only, so reading the facts never changes the library file.
    TagLib::FileStream stream(native.constData(), true);
    if (!stream.isOpen())
        return std::nullopt;
    TagLib::FileRef file(&stream, true);
    // A file TagLib cannot type, or one without valid audio properties, gives nothing.
    if (file.isNull() || !file.file()->isValid() || !file.audioProperties())
        return std::nullopt;
    const TagLib::PropertyMap properties = file.file()->properties();
    return AudioFacts{qint64(file.audioProperties()->bitrate()), file.audioProperties()->lengthInMilliseconds(),
                      firstValue(properties, "TITLE"), firstValue(properties, "ARTIST")};
}

std::optional<qint64> madeBitrateKbps(int fd, OutputFormat format)
{
    const auto facts = madeFileFacts(fd, format);
    return facts ? std::optional<qint64>(facts->kbps) : std::nullopt;
}

std::optional<AudioFacts> madeFileFacts(int fd, OutputFormat format)
{
    // keepSource names no output type to parse, so it gives nothing, as a negative descriptor
    // does.
    if (fd < 0 || format == OutputFormat::keepSource)
        return std::nullopt;
    // The stream never closes the caller's descriptor.
    const int own = ::dup(fd);
    if (own < 0)
        return std::nullopt;
    // The stream owns the duplicate and closes it when it goes; the duplicate shares the caller's
    // file offset, so the reads below move that offset too.
    TagLib::FileStream stream(own, true);
    if (!stream.isOpen()) {
        ::close(own);
        return std::nullopt;
    }
    const std::unique_ptr<TagLib::File> file = openOutput(&stream, format);
    const TagLib::AudioProperties *audio = file->isValid() ? file->audioProperties() : nullptr;
    if (!audio)
        return std::nullopt;
    int kbps = audio->bitrate();
    if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file.get())) {
        // The frames' own rate: an average over a short file counts the
        // encoder's padding. A file of many rates says its average in its
        // first frame, which holds no audio and has a rate of its own.
        const long first = mpeg->firstFrameOffset();
        const TagLib::MPEG::Header header(mpeg, first);
        // With no first frame, or an unreadable header there, the rate can't be known.
        if (first < 0 || !header.isValid())
            return std::nullopt;
        mpeg->seek(first);
        // At least four bytes are read so variableRateAverage can always see a whole header.
        const TagLib::ByteVector frame = mpeg->readBlock(std::size_t(std::max(header.frameLength(), 4)));
        // The bytes from the first frame to the end stand in for a Xing header without a byte
        // count.
        const auto average = variableRateAverage(QByteArrayView(frame.data(), frame.size()),
                                                 qint64(mpeg->length()) - first);
        // A constant-rate file has no average header, so the first frame's own rate is used.
        kbps = average ? int(*average) : header.bitrate();
    } else {
        const auto *mp4 = dynamic_cast<const TagLib::MP4::Properties *>(audio);
        // An MPEG-4 file holding anything but AAC gives nothing; for AAC the rate TagLib reports
        // is kept.
        if (!mp4 || mp4->codec() != TagLib::MP4::Properties::AAC)
            return std::nullopt;
    }
    // A rate of zero or below counts as unknown.
    if (kbps <= 0)
        return std::nullopt;
    const TagLib::PropertyMap properties = file->properties();
    return AudioFacts{qint64(kbps), audio->lengthInMilliseconds(), firstValue(properties, "TITLE"),
                      firstValue(properties, "ARTIST")};
}

namespace {

// Gives the written file the source's tags and first picture, so a player
// shows more than file names. The result is read back: TagLib reports
// success after failed writes.
void copyTags(const QString &from, int outFd, OutputFormat format)
{
    const QByteArray sourcePath = taglib::encodedPath(from);
    TagLib::FileStream sourceStream(sourcePath.constData(), true);
    // false: only tags are wanted here, so no audio properties are read.
    TagLib::FileRef source(&sourceStream, false);
    if (source.isNull() || !source.file()->isValid())
        return;
    TagLib::PropertyMap properties = source.file()->properties();
    // These say how the source was encoded, not how this file was.
    for (const char *key : {"ENCODER", "ENCODING", "ENCODEDBY"})
        properties.erase(key);
    const std::optional<QByteArray> picture = taglib::firstPicture(source.file());
    // A source with no tags left and no picture leaves the made file untouched.
    if (properties.isEmpty() && !picture)
        return;

    // TagLib's stream closes the descriptor it is given.
    const auto ownStream = [outFd](bool readOnly) { return std::make_unique<TagLib::FileStream>(::dup(outFd), readOnly); };
    // The audio length before tagging, kept to check that saving the tags left the audio whole.
    int length = -1;
    {
        // This inner scope destroys the writing file and stream, closing their descriptor, before
        // the file is reopened for the check.
        const auto stream = ownStream(false);
        const auto output = openOutput(stream.get(), format);
        length = audioLength(*output);
        // A made file TagLib can't read as audio can't be tagged, so that counts as a failed
        // write.
        if (length < 0)
            throw TranscodeError(Kind::writeFailed);
        output->setProperties(properties);
        // The copy's cover follows the rule of every file the library writes.
        if (const auto cover = picture ? CoverPicture::forFiles(*picture).picture : std::nullopt)
            (void)taglib::replacePictures(output.get(), cover->data, cover->mimeType);
        // MP3 tags are saved as ID3v2.4 alone, stripping other tag kinds; the static_cast holds
        // because openOutput makes an MPEG file for mp3.
        const bool saved = format == OutputFormat::mp3
                               ? static_cast<TagLib::MPEG::File *>(output.get())
                                     ->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)
                               : output->save();
        if (!saved)
            throw TranscodeError(Kind::writeFailed);
    }
    const auto stream = ownStream(true);
    const auto output = openOutput(stream.get(), format);
    const TagLib::StringList title = properties.value("TITLE");
    // The length must match the one before tagging and the title the one written; otherwise the
    // write fails with EIO, so the message names an I/O cause.
    if (audioLength(*output) != length || output->properties().value("TITLE") != title)
        throw TranscodeError(Kind::writeFailed, -EIO);
}

} // namespace

namespace {

// An unnamed file on the computer for the work before the device's copy is
// written: the tags go in there, so the device only ever takes one plain
// write of the finished bytes.
DeviceFiles::Fd scratchFile()
{
    // O_TMPFILE makes a file with no name in the temporary folder, readable only by this user,
    // that vanishes when closed.
    DeviceFiles::Fd fd(::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        fd = DeviceFiles::Fd(::memfd_create("zelto-transcode", MFD_CLOEXEC));
    if (fd.get() < 0)
        throw TranscodeError(Kind::writeFailed, -errno);
    return fd;
}

} // namespace

void transcodeInto(const QString &from, int folderFd, const QByteArray &name, OutputFormat format,
                   qint64 bitrateKbps)
{
    // The settings are checked first, so a bad bit rate throws before the source is opened.
    const EncoderSettings settings = encoderSettings(format, bitrateKbps);
    std::optional<AudioDecoder> decoder;
    try {
        decoder.emplace(from, AudioDecoder::Options{.firstAudioStream = true});
    } catch (const AudioDecoder::DecodeError &error) {
        // A source with no audio stream becomes noAudioTrack and any other open failure
        // readFailed, both keeping FFmpeg's code.
        throw TranscodeError(error.kind() == AudioDecoder::DecodeError::Kind::noAudioStream ? Kind::noAudioTrack
                                                                                          : Kind::readFailed,
                             error.code());
    }

    const DeviceFiles::Fd out = scratchFile();
    try {
        AudioEncoder encoder(settings, out.get(), decoder->format().sampleRate, decoder->format().channels);
        std::vector<std::int16_t> block;
        const int channels = decoder->format().channels;
        while (true) {
            bool more = false;
            // Decode errors become readFailed here; the outer catch takes only encoder errors, so
            // they pass through it unchanged.
            try {
                more = decoder->readBlock(block);
            } catch (const AudioDecoder::DecodeError &error) {
                throw TranscodeError(Kind::readFailed, error.code());
            }
            if (!more)
                break;
            // The encoder counts samples per channel: 2048 interleaved stereo values are 1024 per
            // channel.
            encoder.push(block.data(), int(block.size() / std::size_t(channels)));
        }
        encoder.finish();
    } catch (const AudioEncoder::EncodeError &error) {
        throw TranscodeError(Kind::writeFailed, error.code());
    }
    // Tags go into the scratch file, so a tag failure throws before the device is touched.
    copyTags(from, out.get(), format);
    // copyTags works through duplicates of out, which share its file offset, so the offset is put
    // back at the start before DeviceFiles::writeProved copies the file into the folder; its
    // result is dropped.
    if (::lseek(out.get(), 0, SEEK_SET) != 0)
        throw TranscodeError(Kind::writeFailed, -errno);
    (void)DeviceFiles::writeProved(out.get(), from, folderFd, name);
}

void transcodeFile(const QString &from, const QString &to, OutputFormat format, qint64 bitrateKbps)
{
    // The parent folder's descriptor is held in folder, so it stays open until transcodeInto
    // returns.
    const DeviceFiles::Fd folder = DeviceFiles::openParentFolder(to);
    transcodeInto(from, folder.get(), QFile::encodeName(QFileInfo(to).fileName()), format, bitrateKbps);
}

QThreadPool *queue()
{
    // Made once, on the first call; every caller shares the same serial pool.
    static QThreadPool *pool = makeSerialQueue("com.zelto.transcode");
    return pool;
}

QCoro::Task<> transcode(QUrl from, QUrl to, OutputFormat format, qint64 bitrateKbps)
{
    // The paths are taken from the URLs before queueing, and runCatching hands back any exception
    // as a value instead of throwing on the pool thread.
    QFuture<std::exception_ptr> future =
        runCatching(queue(), [from = from.toLocalFile(), to = to.toLocalFile(), format, bitrateKbps] {
            transcodeFile(from, to, format, bitrateKbps);
        });
    // After the await, a failure from the queue is thrown again in this coroutine.
    rethrowIfSet(co_await future);
}

void transcodeOnQueue(const QString &from, int folderFd, const QByteArray &name, OutputFormat format,
                      qint64 bitrateKbps)
{
    // result() blocks this thread until the queue has run the job; folderFd is copied as a number,
    // so the folder must stay open meanwhile.
    rethrowIfSet(runCatching(queue(), [from, folderFd, name, format, bitrateKbps] {
                     transcodeInto(from, folderFd, name, format, bitrateKbps);
                 }).result());
}

} // namespace zelto::Transcoder
