/*
 * Encodes interleaved signed 16-bit PCM with the encoder and container that Settings names,
 * writing the bytes through the caller's file descriptor via custom AVIO callbacks. The
 * constructor sets up the muxer, the codec, a resampler from the source rate, channel count and
 * S16 to the codec's rate, layout and format, and a FIFO, then writes the container header. push
 * converts samples into the FIFO and encodes every whole codec frame it holds. finish, called
 * after the last push, flushes the resampler, sends the final partial frame, drains the encoder,
 * writes the trailer and reports any write error left on the I/O context. Every failing FFmpeg
 * call becomes an EncodeError carrying its AVERROR.
 */
#include "platform/AudioEncoder.h"

#include "ErrorWords.h"
#include "platform/FileBytes.h"
#include "platform/MediaLibraries.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto {

QString AudioEncoder::EncodeError::message() const
{
    // AVERROR(e) is -e, so -28 gives errno 28 to the disk-full test and to fileCause; FFmpeg's own
    // codes give 0, which leaves only the generic sentence.
    const int errnoValue = m_code < 0 && m_code > -4096 ? -m_code : 0;
    if (ErrorWords::isDiskFull(errnoValue))
        return QStringLiteral("The disk is full. The file couldn’t be written.");
    const QString cause = ErrorWords::fileCause(errnoValue);
    if (!cause.isEmpty())
        return QStringLiteral("The file couldn’t be encoded: %1.").arg(cause);
    return QStringLiteral("The file couldn’t be encoded.");
}

namespace {

// Any negative FFmpeg return becomes an EncodeError carrying that code; zero or positive returns
// pass.
void check(int rc)
{
    if (rc < 0)
        throw AudioEncoder::EncodeError(rc);
}

} // namespace

class AudioEncoder::Impl
{
public:
    // Delegates, so a setup that throws part-way still runs the destructor
    // and frees what it had made.
    Impl(const Settings &settings, int outFd, int sourceRate, int sourceChannels) : Impl(outFd)
    {
        // Both are looked up by the short names in Settings; if either is unknown, setup ends with
        // AVERROR_ENCODER_NOT_FOUND.
        const AVOutputFormat *muxer = m_av.av_guess_format(settings.muxer.constData(), nullptr, nullptr);
        const AVCodec *codec = m_av.avcodec_find_encoder_by_name(settings.encoder.constData());
        if (!muxer || !codec)
            throw EncodeError(AVERROR_ENCODER_NOT_FOUND);
        check(m_av.avformat_alloc_output_context2(&m_output, muxer, nullptr, nullptr));
        // No "encoder" text in the file and the same bytes on every run.
        m_output->flags |= AVFMT_FLAG_BITEXACT;
        m_stream = m_av.avformat_new_stream(m_output, nullptr);
        m_codec = m_av.avcodec_alloc_context3(codec);
        if (!m_stream || !m_codec)
            throw EncodeError(AVERROR(ENOMEM));

        m_codec->sample_rate = settings.sampleRate;
        m_av.av_channel_layout_default(&m_codec->ch_layout, settings.channels);
        m_codec->bit_rate = settings.bitRate;
        // The time base is one sample, so a frame's pts is its position in samples.
        m_codec->time_base = AVRational{1, settings.sampleRate};
        m_codec->sample_fmt = pickSampleFormat(codec);
        m_codec->flags |= AV_CODEC_FLAG_BITEXACT;
        // A muxer that wants codec setup data in its header gets it as extradata instead of inside
        // the stream.
        if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(m_av.avcodec_open2(m_codec, codec, nullptr));
        // The parameters are copied after avcodec_open2, so extradata made by the encoder reaches
        // the stream.
        check(m_av.avcodec_parameters_from_context(m_stream->codecpar, m_codec));
        m_stream->time_base = m_codec->time_base;
        // A codec that takes any frame size reports 0; 1152 samples then serve as the chunk size
        // fed to it.
        m_frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1152;
        // Without this capability, the last partial frame is padded with silence to the full frame
        // size in drain.
        m_smallLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

        AVChannelLayout in{};
        m_av.av_channel_layout_default(&in, sourceChannels);
        // The source rate and channel count may differ from the output's, for example 44100 Hz
        // mono S16 into 48000 Hz stereo FLTP; all the conversion happens here.
        const int rc = m_av.swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, m_codec->sample_fmt,
                                                settings.sampleRate, &in, AV_SAMPLE_FMT_S16, sourceRate, 0, nullptr);
        m_av.av_channel_layout_uninit(&in);
        check(rc);
        if (sourceChannels == 1) {
            // The default matrix puts a mono source 3 dB down on each side;
            // a device copy keeps the source's level.
            const double matrix[2] = {1.0, 1.0};
            // The matrix has one input column with a stride of 1, one gain of 1.0 per output
            // channel.
            check(m_av.swr_set_matrix(m_resampler, matrix, 1));
        }
        check(m_av.swr_init(m_resampler));

        // Room for four frames to start with; av_audio_fifo_write grows the FIFO when more is
        // written.
        m_fifo = m_av.av_audio_fifo_alloc(m_codec->sample_fmt, settings.channels, m_frameSize * 4);
        m_frame = m_av.av_frame_alloc();
        m_packet = m_av.av_packet_alloc();
        if (!m_fifo || !m_frame || !m_packet)
            throw EncodeError(AVERROR(ENOMEM));

        // Written through the caller's descriptor: the file was made relative
        // to a folder that may no longer be reachable by its path.
        auto *buffer = static_cast<unsigned char *>(m_av.av_malloc(kIOBufferBytes));
        if (!buffer)
            throw EncodeError(AVERROR(ENOMEM));
        // The context can write (flag 1), has no read callback, and can seek, which muxers use to
        // rewrite earlier bytes such as the MP3 Info frame. On success the buffer belongs to the
        // context, so the destructor frees pb->buffer rather than this pointer.
        m_output->pb =
            m_av.avio_alloc_context(buffer, kIOBufferBytes, 1, this, nullptr, &Impl::writeOut, &Impl::seekOut);
        if (!m_output->pb) {
            m_av.av_free(buffer);
            throw EncodeError(AVERROR(ENOMEM));
        }
        // This marks pb as the caller's, so freeing the format context leaves pb alone and the
        // destructor frees it itself.
        m_output->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary *options = nullptr;
        if (settings.muxer == "mp3") {
            // No ID3 tag; the Xing/Info frame stays so players know the length.
            m_av.av_dict_set(&options, "id3v2_version", "0", 0);
            m_av.av_dict_set(&options, "write_id3v1", "0", 0);
            m_av.av_dict_set(&options, "write_xing", "1", 0);
        }
        // Whatever options the muxer did not consume are freed before the result is checked.
        const int written = m_av.avformat_write_header(m_output, &options);
        m_av.av_dict_free(&options);
        check(written);
    }

    // Each pointer starts null, so a setup that stopped part-way frees only what it made; the I/O
    // buffer and context go before the format context that points to them.
    ~Impl()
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

    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    // Interleaved 16-bit source samples.
    void push(const std::int16_t *samples, int frames)
    {
        const auto *in = reinterpret_cast<const std::uint8_t *>(samples);
        resample(&in, frames);
        drain(false);
    }

    void finish()
    {
        // A null input flushes the samples the resampler holds back for rate conversion; when it
        // holds none, resample returns at once.
        resample(nullptr, 0);
        drain(true);
        // The null frame starts draining; receivePackets then writes packets until the encoder
        // answers EOF.
        check(m_av.avcodec_send_frame(m_codec, nullptr));
        receivePackets();
        check(m_av.av_write_trailer(m_output));
        // Flushing pushes the buffered bytes through writeOut, and a failed write is recorded in
        // pb->error, which check turns into an EncodeError.
        m_av.avio_flush(m_output->pb);
        check(m_output->pb->error);
    }

private:
    static constexpr int kIOBufferBytes = 64 * 1024;

    explicit Impl(int outFd) : m_outFd(outFd) { }

    // Returns size once every byte is written; otherwise returns errno as an AVERROR, which FFmpeg
    // records on the I/O context.
    static int writeOut(void *opaque, std::uint8_t *data, int size)
    {
        const int fd = static_cast<Impl *>(opaque)->m_outFd;
        if (!writeAll(fd, data, std::size_t(size)))
            return AVERROR(errno);
        return size;
    }

    static std::int64_t seekOut(void *opaque, std::int64_t offset, int whence)
    {
        const int fd = static_cast<Impl *>(opaque)->m_outFd;
        // AVSEEK_SIZE asks for the output's total size, which fstat provides without moving the
        // file offset.
        if (whence & AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(fd, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is an FFmpeg hint that lseek does not know, so it is masked out of whence
        // first.
        const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : std::int64_t(position);
    }

    // FLTP is preferred wherever the encoder lists it; an encoder listing no formats also gets
    // FLTP; otherwise the first listed is used. An encoder listing only S16 gets S16.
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

    // Converts into temporary planes sized for the resampler's bound and appends them to the FIFO.
    // The planes are freed before any error is checked, so a throw leaves nothing allocated.
    void resample(const std::uint8_t **in, int frames)
    {
        const int capacity = m_av.swr_get_out_samples(m_resampler, frames);
        if (capacity <= 0)
            return;
        std::uint8_t **out = nullptr;
        check(m_av.av_samples_alloc_array_and_samples(&out, nullptr, m_codec->ch_layout.nb_channels, capacity,
                                                      m_codec->sample_fmt, 0));
        const int converted = m_av.swr_convert(m_resampler, out, capacity, in, frames);
        int stored = 0;
        if (converted > 0)
            stored = m_av.av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(out), converted);
        m_av.av_freep(&out[0]);
        m_av.av_freep(&out);
        check(converted);
        // A short FIFO write throws with the FIFO's own error, or with ENOMEM when it merely wrote
        // less.
        if (converted > 0 && stored < converted)
            throw EncodeError(stored < 0 ? stored : AVERROR(ENOMEM));
    }

    // Sends whole frames from the FIFO; at the end also the last partial one.
    void drain(bool atEnd)
    {
        // Example: with a 1152-sample frame and 2500 samples queued, two frames are sent and 196
        // samples wait for the next push, or for finish, which sends them as the last frame.
        while (m_av.av_audio_fifo_size(m_fifo) >= m_frameSize || (atEnd && m_av.av_audio_fifo_size(m_fifo) > 0)) {
            const int available = m_av.av_audio_fifo_size(m_fifo);
            const int take = std::min(available, m_frameSize);
            m_av.av_frame_unref(m_frame);
            // A codec that cannot take a short last frame gets a full-size one, with the missing
            // tail filled with silence.
            m_frame->nb_samples = m_smallLastFrame ? take : m_frameSize;
            m_frame->format = m_codec->sample_fmt;
            m_frame->sample_rate = m_codec->sample_rate;
            check(m_av.av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout));
            check(m_av.av_frame_get_buffer(m_frame, 0));
            if (take < m_frame->nb_samples)
                m_av.av_samples_set_silence(m_frame->extended_data, take, m_frame->nb_samples - take,
                                            m_codec->ch_layout.nb_channels, m_codec->sample_fmt);
            if (m_av.av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(m_frame->extended_data), take) != take)
                throw EncodeError(AVERROR(EIO));
            // With 1152-sample frames, the pts values run 0, 1152, 2304 and so on.
            m_frame->pts = m_nextPts;
            m_nextPts += m_frame->nb_samples;
            check(m_av.avcodec_send_frame(m_codec, m_frame));
            receivePackets();
        }
    }

    // Writes each packet the encoder has ready; EAGAIN means it needs more frames, and EOF comes
    // once the drain started in finish is done.
    void receivePackets()
    {
        while (true) {
            const int rc = m_av.avcodec_receive_packet(m_codec, m_packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            check(rc);
            // The muxer may have chosen its own stream time base while writing the header, so
            // timestamps are converted from the codec's one.
            m_av.av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            const int written = m_av.av_interleaved_write_frame(m_output, m_packet);
            m_av.av_packet_unref(m_packet);
            check(written);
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
    // Samples per channel in each frame sent to the encoder; it is set once in the constructor.
    int m_frameSize = 0;
    bool m_smallLastFrame = false;
    std::int64_t m_nextPts = 0;
};

// When Impl's setup throws, the EncodeError leaves this constructor, and Impl's destructor has
// already freed what was made.
AudioEncoder::AudioEncoder(const Settings &settings, int outFd, int sourceRate, int sourceChannels)
    : m_impl(std::make_unique<Impl>(settings, outFd, sourceRate, sourceChannels))
{
}

AudioEncoder::~AudioEncoder() = default;

void AudioEncoder::push(const std::int16_t *samples, int frames)
{
    m_impl->push(samples, frames);
}

// Called once, after the last push; it writes the trailer and reports any write error still
// pending.
void AudioEncoder::finish()
{
    m_impl->finish();
}

} // namespace zelto
