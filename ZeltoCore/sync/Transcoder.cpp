#include "sync/Transcoder.h"

#include "Concurrency.h"
#include "ErrorWords.h"
#include "platform/AudioDecoder.h"
#include "platform/FileBytes.h"
#include "platform/FileError.h"
#include "platform/MediaLibraries.h"
#include "sync/DeviceFiles.h"
#include "sync/PoolCall.h"
#include "tags/CoverPicture.h"
#include "tags/TagLibSupport.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <taglib/fileref.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::Transcoder {

QString TranscodeError::message() const
{
    // FFmpeg's codes for system failures are negated errnos.
    const int errnoValue = m_code < 0 && m_code > -4096 ? -m_code : 0;
    const QString cause = ErrorWords::fileCause(errnoValue);
    switch (m_kind) {
    case Kind::noAudioTrack:
        return QStringLiteral("The file holds no audio.");
    case Kind::readFailed:
        if (!cause.isEmpty())
            return QStringLiteral("The file couldn’t be read: %1.").arg(cause);
        return QStringLiteral("The file couldn’t be decoded; it may be damaged.");
    case Kind::writeFailed:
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
    return {};
}

bool isValidBitrate(qint64 kbps)
{
    static_assert(kMaxBitrateKbps <= std::numeric_limits<qint64>::max() / 1000);
    return kbps >= kMinBitrateKbps && kbps <= kMaxBitrateKbps;
}

EncoderSettings encoderSettings(OutputFormat format, qint64 bitrateKbps)
{
    if (format == OutputFormat::keepSource)
        qFatal("Transcoder.encoderSettings: called with .keepSource");
    if (!isValidBitrate(bitrateKbps))
        throw TranscodeError(TranscodeError::Kind::invalidBitrate);
    EncoderSettings settings;
    settings.bitRate = bitrateKbps * 1000;
    if (format == OutputFormat::mp3) {
        settings.muxer = "mp3";
        settings.encoder = "libmp3lame";
    } else {
        settings.muxer = "ipod";
        settings.encoder = "aac";
    }
    return settings;
}

namespace {

using Kind = TranscodeError::Kind;

void check(int rc, Kind kind)
{
    if (rc < 0)
        throw TranscodeError(kind, rc);
}

// The encoder side: resampler, FIFO, encoder and muxer writing one file.
class Encoder
{
public:
    // Delegates, so a setup that throws part-way still runs the destructor
    // and frees what it had made.
    Encoder(const EncoderSettings &settings, int outFd, int sourceRate, int sourceChannels) : Encoder(outFd)
    {
        const AVOutputFormat *muxer = m_av.av_guess_format(settings.muxer.constData(), nullptr, nullptr);
        const AVCodec *codec = m_av.avcodec_find_encoder_by_name(settings.encoder.constData());
        if (!muxer || !codec)
            throw TranscodeError(Kind::writeFailed, AVERROR_ENCODER_NOT_FOUND);
        check(m_av.avformat_alloc_output_context2(&m_output, muxer, nullptr, nullptr), Kind::writeFailed);
        // No "encoder" text in the file and the same bytes on every run.
        m_output->flags |= AVFMT_FLAG_BITEXACT;
        m_stream = m_av.avformat_new_stream(m_output, nullptr);
        m_codec = m_av.avcodec_alloc_context3(codec);
        if (!m_stream || !m_codec)
            throw TranscodeError(Kind::writeFailed, AVERROR(ENOMEM));

        m_codec->sample_rate = settings.sampleRate;
        m_av.av_channel_layout_default(&m_codec->ch_layout, settings.channels);
        m_codec->bit_rate = settings.bitRate;
        m_codec->time_base = AVRational{1, settings.sampleRate};
        m_codec->sample_fmt = pickSampleFormat(codec);
        m_codec->flags |= AV_CODEC_FLAG_BITEXACT;
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(m_av.avcodec_open2(m_codec, codec, nullptr), Kind::writeFailed);
        check(m_av.avcodec_parameters_from_context(m_stream->codecpar, m_codec), Kind::writeFailed);
        m_stream->time_base = m_codec->time_base;
        m_frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1152;
        m_smallLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

        AVChannelLayout in{};
        m_av.av_channel_layout_default(&in, sourceChannels);
        const int rc = m_av.swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, m_codec->sample_fmt,
                                                settings.sampleRate, &in, AV_SAMPLE_FMT_S16, sourceRate, 0, nullptr);
        m_av.av_channel_layout_uninit(&in);
        check(rc, Kind::writeFailed);
        if (sourceChannels == 1) {
            // The default matrix puts a mono source 3 dB down on each side;
            // a device copy keeps the source's level.
            const double matrix[2] = {1.0, 1.0};
            check(m_av.swr_set_matrix(m_resampler, matrix, 1), Kind::writeFailed);
        }
        check(m_av.swr_init(m_resampler), Kind::writeFailed);

        m_fifo = m_av.av_audio_fifo_alloc(m_codec->sample_fmt, settings.channels, m_frameSize * 4);
        m_frame = m_av.av_frame_alloc();
        m_packet = m_av.av_packet_alloc();
        if (!m_fifo || !m_frame || !m_packet)
            throw TranscodeError(Kind::writeFailed, AVERROR(ENOMEM));

        // Written through the caller's descriptor: the file was made relative
        // to a folder that may no longer be reachable by its path.
        auto *buffer = static_cast<unsigned char *>(m_av.av_malloc(kIOBufferBytes));
        if (!buffer)
            throw TranscodeError(Kind::writeFailed, AVERROR(ENOMEM));
        m_output->pb =
            m_av.avio_alloc_context(buffer, kIOBufferBytes, 1, this, nullptr, &Encoder::writeOut, &Encoder::seekOut);
        if (!m_output->pb) {
            m_av.av_free(buffer);
            throw TranscodeError(Kind::writeFailed, AVERROR(ENOMEM));
        }
        m_output->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary *options = nullptr;
        if (settings.muxer == "mp3") {
            // No ID3 tag; the Xing/Info frame stays so players know the length.
            m_av.av_dict_set(&options, "id3v2_version", "0", 0);
            m_av.av_dict_set(&options, "write_id3v1", "0", 0);
            m_av.av_dict_set(&options, "write_xing", "1", 0);
        }
        const int written = m_av.avformat_write_header(m_output, &options);
        m_av.av_dict_free(&options);
        check(written, Kind::writeFailed);
    }

    ~Encoder()
    {
        m_av.av_packet_free(&m_packet);
        m_av.av_frame_free(&m_frame);
        if (m_fifo)
            m_av.av_audio_fifo_free(m_fifo);
        m_av.swr_free(&m_resampler);
        m_av.avcodec_free_context(&m_codec);
        if (m_output) {
            if (m_output->pb) {
                m_av.av_freep(&m_output->pb->buffer);
                m_av.avio_context_free(&m_output->pb);
            }
            m_av.avformat_free_context(m_output);
        }
    }

    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Interleaved 16-bit source samples.
    void push(const std::int16_t *samples, int frames)
    {
        const auto *in = reinterpret_cast<const std::uint8_t *>(samples);
        resample(&in, frames);
        drain(false);
    }

    void finish()
    {
        resample(nullptr, 0);
        drain(true);
        check(m_av.avcodec_send_frame(m_codec, nullptr), Kind::writeFailed);
        receivePackets();
        check(m_av.av_write_trailer(m_output), Kind::writeFailed);
        m_av.avio_flush(m_output->pb);
        check(m_output->pb->error, Kind::writeFailed);
    }

private:
    static constexpr int kIOBufferBytes = 64 * 1024;

    explicit Encoder(int outFd) : m_outFd(outFd) { }

    static int writeOut(void *opaque, std::uint8_t *data, int size)
    {
        const int fd = static_cast<Encoder *>(opaque)->m_outFd;
        if (!writeAll(fd, data, std::size_t(size)))
            return AVERROR(errno);
        return size;
    }

    static std::int64_t seekOut(void *opaque, std::int64_t offset, int whence)
    {
        const int fd = static_cast<Encoder *>(opaque)->m_outFd;
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(fd, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
        }
        const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : std::int64_t(position);
    }

    static AVSampleFormat pickSampleFormat(const AVCodec *codec)
    {
        const AVSampleFormat *formats = codec->sample_fmts;
        if (!formats)
            return AV_SAMPLE_FMT_FLTP;
        for (const AVSampleFormat *f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_FLTP)
                return *f;
        }
        return formats[0];
    }

    void resample(const std::uint8_t **in, int frames)
    {
        const int capacity = m_av.swr_get_out_samples(m_resampler, frames);
        if (capacity <= 0)
            return;
        std::uint8_t **out = nullptr;
        check(m_av.av_samples_alloc_array_and_samples(&out, nullptr, m_codec->ch_layout.nb_channels, capacity,
                                                      m_codec->sample_fmt, 0),
              Kind::writeFailed);
        const int converted = m_av.swr_convert(m_resampler, out, capacity, in, frames);
        int stored = 0;
        if (converted > 0)
            stored = m_av.av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(out), converted);
        m_av.av_freep(&out[0]);
        m_av.av_freep(&out);
        check(converted, Kind::writeFailed);
        if (converted > 0 && stored < converted)
            throw TranscodeError(Kind::writeFailed, stored < 0 ? stored : AVERROR(ENOMEM));
    }

    // Sends whole frames from the FIFO; at the end also the last partial one.
    void drain(bool atEnd)
    {
        while (m_av.av_audio_fifo_size(m_fifo) >= m_frameSize || (atEnd && m_av.av_audio_fifo_size(m_fifo) > 0)) {
            const int available = m_av.av_audio_fifo_size(m_fifo);
            const int take = std::min(available, m_frameSize);
            m_av.av_frame_unref(m_frame);
            m_frame->nb_samples = m_smallLastFrame ? take : m_frameSize;
            m_frame->format = m_codec->sample_fmt;
            m_frame->sample_rate = m_codec->sample_rate;
            check(m_av.av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout), Kind::writeFailed);
            check(m_av.av_frame_get_buffer(m_frame, 0), Kind::writeFailed);
            if (take < m_frame->nb_samples)
                m_av.av_samples_set_silence(m_frame->extended_data, take, m_frame->nb_samples - take,
                                            m_codec->ch_layout.nb_channels, m_codec->sample_fmt);
            if (m_av.av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(m_frame->extended_data), take) != take)
                throw TranscodeError(Kind::writeFailed);
            m_frame->pts = m_nextPts;
            m_nextPts += m_frame->nb_samples;
            check(m_av.avcodec_send_frame(m_codec, m_frame), Kind::writeFailed);
            receivePackets();
        }
    }

    void receivePackets()
    {
        while (true) {
            const int rc = m_av.avcodec_receive_packet(m_codec, m_packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc, Kind::writeFailed);
            m_av.av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            const int written = m_av.av_interleaved_write_frame(m_output, m_packet);
            m_av.av_packet_unref(m_packet);
            check(written, Kind::writeFailed);
        }
    }

    const MediaLibraries::FFmpeg &m_av = MediaLibraries::ffmpeg();
    int m_outFd = -1;
    AVFormatContext *m_output = nullptr;
    AVStream *m_stream = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_resampler = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    int m_frameSize = 0;
    bool m_smallLastFrame = false;
    std::int64_t m_nextPts = 0;
};

// Length in milliseconds of the audio TagLib finds in the file, or -1.
int audioLength(TagLib::File &file)
{
    const TagLib::AudioProperties *audio = file.isValid() ? file.audioProperties() : nullptr;
    return audio ? audio->lengthInMilliseconds() : -1;
}

std::unique_ptr<TagLib::File> openOutput(TagLib::IOStream *stream, OutputFormat format)
{
    if (format == OutputFormat::mp3)
        return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true);
    return std::make_unique<TagLib::MP4::File>(stream, true);
}

// Gives the written file the source's tags and first picture, so a player
// shows more than file names. The result is read back: TagLib reports
// success after failed writes.
void copyTags(const QString &from, int outFd, OutputFormat format)
{
    const QByteArray sourcePath = taglib::encodedPath(from);
    TagLib::FileStream sourceStream(sourcePath.constData(), true);
    TagLib::FileRef source(&sourceStream, false);
    if (source.isNull() || !source.file()->isValid())
        return;
    TagLib::PropertyMap properties = source.file()->properties();
    // These say how the source was encoded, not how this file was.
    for (const char *key : {"ENCODER", "ENCODING", "ENCODEDBY"})
        properties.erase(key);
    const std::optional<QByteArray> picture = taglib::firstPicture(source.file());
    if (properties.isEmpty() && !picture)
        return;

    // TagLib's stream closes the descriptor it is given.
    const auto ownStream = [outFd](bool readOnly) { return std::make_unique<TagLib::FileStream>(::dup(outFd), readOnly); };
    int length = -1;
    {
        const auto stream = ownStream(false);
        const auto output = openOutput(stream.get(), format);
        length = audioLength(*output);
        if (length < 0)
            throw TranscodeError(Kind::writeFailed);
        output->setProperties(properties);
        // The copy's cover follows the rule of every file the library writes.
        if (const auto cover = picture ? CoverPicture::forFiles(*picture).picture : std::nullopt)
            (void)taglib::replacePictures(output.get(), cover->data, cover->mimeType);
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
    if (audioLength(*output) != length || output->properties().value("TITLE") != title)
        throw TranscodeError(Kind::writeFailed, AVERROR(EIO));
}

} // namespace

void transcodeInto(const QString &from, int folderFd, const QByteArray &name, OutputFormat format,
                   qint64 bitrateKbps)
{
    const EncoderSettings settings = encoderSettings(format, bitrateKbps);
    std::optional<AudioDecoder> decoder;
    try {
        decoder.emplace(from, AudioDecoder::Options{.firstAudioStream = true});
    } catch (const AudioDecoder::DecodeError &error) {
        throw TranscodeError(error.kind() == AudioDecoder::DecodeError::Kind::noAudioStream ? Kind::noAudioTrack
                                                                                          : Kind::readFailed,
                             error.code());
    }

    DeviceFiles::PartFile part(folderFd, name);
    DeviceFiles::Fd out = part.create();
    {
        Encoder encoder(settings, out.get(), decoder->format().sampleRate, decoder->format().channels);
        std::vector<std::int16_t> block;
        const int channels = decoder->format().channels;
        while (true) {
            bool more = false;
            try {
                more = decoder->readBlock(block);
            } catch (const AudioDecoder::DecodeError &error) {
                throw TranscodeError(Kind::readFailed, error.code());
            }
            if (!more)
                break;
            encoder.push(block.data(), int(block.size() / std::size_t(channels)));
        }
        encoder.finish();
    }
    copyTags(from, out.get(), format);
    const QString shownName = QFile::decodeName(name);
    if (::fsync(out.get()) != 0)
        throw FileError(FileError::Kind::writeFailed, shownName, errno);
    if (const int error = out.close())
        throw FileError(FileError::Kind::writeFailed, shownName, error);
    part.commit();
}

void transcodeFile(const QString &from, const QString &to, OutputFormat format, qint64 bitrateKbps)
{
    const DeviceFiles::Fd folder = DeviceFiles::openParentFolder(to);
    transcodeInto(from, folder.get(), QFile::encodeName(QFileInfo(to).fileName()), format, bitrateKbps);
}

QThreadPool *queue()
{
    static QThreadPool *pool = makeSerialQueue("com.zelto.transcode");
    return pool;
}

QCoro::Task<> transcode(QUrl from, QUrl to, OutputFormat format, qint64 bitrateKbps)
{
    QFuture<std::exception_ptr> future =
        runCatching(queue(), [from = from.toLocalFile(), to = to.toLocalFile(), format, bitrateKbps] {
            transcodeFile(from, to, format, bitrateKbps);
        });
    rethrowIfSet(co_await future);
}

void transcodeOnQueue(const QString &from, int folderFd, const QByteArray &name, OutputFormat format,
                      qint64 bitrateKbps)
{
    rethrowIfSet(runCatching(queue(), [from, folderFd, name, format, bitrateKbps] {
                     transcodeInto(from, folderFd, name, format, bitrateKbps);
                 }).result());
}

} // namespace zelto::Transcoder
