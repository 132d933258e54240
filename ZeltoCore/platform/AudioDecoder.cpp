/*
 * Opens a local file through FFmpeg with only the file protocol and the allowed containers, picks
 * one audio stream and opens its decoder, then hands out the decoded audio block by block. The
 * constructor does all the setup and records the Format. When the decoder's sample format differs
 * from the requested one, it also builds a resampler that changes only the sample format. Each
 * readBlock call feeds packets to the decoder and collects frames until it has some samples, or
 * until it reaches the end. At the end it flushes the decoder, drains the resampler and checks the
 * decoded length against the declared frame count. The FFmpeg objects live in State, which is
 * owned through m_state.
 */
#include "platform/AudioDecoder.h"

#include "ErrorWords.h"
#include "platform/MediaLibraries.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace zelto {

// m_state is built before the constructor body runs, so when setup throws part-way this destructor
// still runs and frees whatever had been made; FFmpeg's free functions accept null pointers and
// reset the ones they free.
struct AudioDecoder::State
{
    const MediaLibraries::FFmpeg &av = MediaLibraries::ffmpeg();
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    // It stays -1 until a stream is chosen; when no audio stream is found, it holds a negative
    // AVERROR instead.
    int streamIndex = -1;

    ~State()
    {
        av.av_frame_free(&frame);
        av.av_packet_free(&packet);
        av.swr_free(&resampler);
        av.avcodec_free_context(&codec);
        av.avformat_close_input(&format);
    }
};

QString AudioDecoder::DecodeError::message() const
{
    // FFmpeg's codes for system failures are negated errnos.
    const QString cause = ErrorWords::fileCause(m_code < 0 && m_code > -4096 ? -m_code : 0);
    switch (m_kind) {
    case Kind::openFailed:
        // An empty cause falls back to the generic sentence.
        if (!cause.isEmpty())
            return QStringLiteral("The file couldn’t be opened: %1.").arg(cause);
        return QStringLiteral("The file couldn’t be opened as audio.");
    case Kind::noAudioStream:
        return QStringLiteral("The file holds no audio.");
    case Kind::unsupportedFormat:
        return QStringLiteral("The file’s audio format isn’t supported.");
    case Kind::decodeFailed:
        return QStringLiteral("The audio couldn’t be decoded; the file may be damaged.");
    case Kind::truncated:
        return QStringLiteral("The file ends before its audio does; it may be incomplete.");
    }
    // Reached only when m_kind holds a value outside the enum.
    return {};
}

// The default Options decode to int16, allow the library's containers, let FFmpeg pick the best
// stream and do not check the length.
AudioDecoder::AudioDecoder(const QString &path) : AudioDecoder(path, Options{}) { }

AudioDecoder::AudioDecoder(const QString &path, Options options) : m_state(std::make_unique<State>()), m_options(options)
{
    using Kind = DecodeError::Kind;
    auto &s = *m_state;
    const auto &av = s.av;
    // Local files only, through FFmpeg's own "file:" so no other protocol
    // can be named by the path, and only the containers the caller expects.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVDictionary *openOptions = nullptr;
    av.av_dict_set(&openOptions, "protocol_whitelist", "file", 0);
    av.av_dict_set(&openOptions, "format_whitelist", m_options.allowedFormats.constData(), 0);
    // When opening fails, avformat_open_input frees the context and nulls s.format, so State has
    // nothing left to close; the dictionary is freed either way.
    const int opened = av.avformat_open_input(&s.format, url.constData(), nullptr, &openOptions);
    av.av_dict_free(&openOptions);
    if (opened < 0)
        throw DecodeError(Kind::openFailed, opened);
    // Reading stream info fills in the codec parameters that the stream choice and
    // avcodec_parameters_to_context need.
    if (int rc = av.avformat_find_stream_info(s.format, nullptr); rc < 0)
        throw DecodeError(Kind::openFailed, rc);

    const AVCodec *decoder = nullptr;
    if (m_options.firstAudioStream) {
        // The loop condition stops at the first audio stream found; if no decoder exists for its
        // codec, decoder stays null and the check below reports noAudioStream.
        for (unsigned i = 0; i < s.format->nb_streams && s.streamIndex < 0; ++i) {
            if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                s.streamIndex = int(i);
                decoder = av.avcodec_find_decoder(s.format->streams[i]->codecpar->codec_id);
            }
        }
        if (s.streamIndex < 0)
            s.streamIndex = AVERROR_STREAM_NOT_FOUND;
    } else {
        // Returns the stream index or a negative AVERROR, and sets decoder to the chosen stream's
        // decoder.
        s.streamIndex = av.av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    }
    // A stream found with no decoder is also reported as noAudioStream; the error's code is then
    // the non-negative index.
    if (s.streamIndex < 0 || !decoder)
        throw DecodeError(Kind::noAudioStream, s.streamIndex);
    AVStream *stream = s.format->streams[s.streamIndex];
    // Keep the demuxer from reading packets of other streams into memory.
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (int(i) != s.streamIndex)
            s.format->streams[i]->discard = AVDISCARD_ALL;

    s.codec = av.avcodec_alloc_context3(decoder);
    if (!s.codec)
        throw DecodeError(Kind::openFailed, AVERROR(ENOMEM));
    if (int rc = av.avcodec_parameters_to_context(s.codec, stream->codecpar); rc < 0)
        throw DecodeError(Kind::openFailed, rc);
    if (int rc = av.avcodec_open2(s.codec, decoder, nullptr); rc < 0)
        throw DecodeError(Kind::openFailed, rc);

    // Both values must be positive: the sample rate is also the denominator of the time base used
    // for declaredFrames below.
    m_format.sampleRate = s.codec->sample_rate;
    m_format.channels = s.codec->ch_layout.nb_channels;
    if (m_format.sampleRate <= 0 || m_format.channels <= 0)
        throw DecodeError(Kind::unsupportedFormat);
    // The raw bit depth wins when the stream gives one; otherwise the codec's exact bits per
    // sample is used, which is 0 for compressed codecs.
    m_format.sourceBitsPerSample = stream->codecpar->bits_per_raw_sample > 0
                                       ? stream->codecpar->bits_per_raw_sample
                                       : av.av_get_exact_bits_per_sample(stream->codecpar->codec_id);
    // Example: a duration of 900000 in a 1/90000 time base gives 10.0 s, and rescaled to 1/48000
    // gives 480000 declared frames.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
        m_format.duration = double(stream->duration) * av_q2d(stream->time_base);
        m_format.declaredFrames =
            av.av_rescale_q(stream->duration, stream->time_base, AVRational{1, m_format.sampleRate});
    } else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration >= 0) {
        // The container's duration, in AV_TIME_BASE units, gives seconds only; declaredFrames
        // stays empty, so checkLength skips this file.
        m_format.duration = double(s.format->duration) / AV_TIME_BASE;
    }

    const AVSampleFormat output =
        m_options.sampleFormat == Options::SampleFormat::float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    // The layout and rate are the same in and out, so the resampler only changes the sample layout
    // and type, for example planar float from an MP3 decoder to interleaved S16.
    if (s.codec->sample_fmt != output) {
        AVChannelLayout layout{};
        // A layout with unspecified order is replaced by the default layout for the channel count,
        // so the resampler gets a layout it can use.
        if (s.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av.av_channel_layout_default(&layout, m_format.channels);
        else
            av.av_channel_layout_copy(&layout, &s.codec->ch_layout);
        const int rc = av.swr_alloc_set_opts2(&s.resampler, &layout, output, m_format.sampleRate, &layout,
                                              s.codec->sample_fmt, m_format.sampleRate, 0, nullptr);
        // The layout has been copied into the resampler options by now, so the local one can be
        // released.
        av.av_channel_layout_uninit(&layout);
        // swr_init runs only when allocation succeeded; a failed init is reported with the
        // allocation's rc.
        if (rc < 0 || av.swr_init(s.resampler) < 0)
            throw DecodeError(Kind::unsupportedFormat, rc);
    }

    s.packet = av.av_packet_alloc();
    s.frame = av.av_frame_alloc();
    if (!s.packet || !s.frame)
        throw DecodeError(Kind::openFailed, AVERROR(ENOMEM));
}

AudioDecoder::~AudioDecoder() = default;

// Takes every frame the decoder has ready and appends its samples to the vector. It returns
// whether the vector holds any samples by the time the decoder asks for input (EAGAIN) or signals
// its end (EOF); EOF also sets m_finished.
template<typename Sample>
bool AudioDecoder::receiveFrames(std::vector<Sample> &samples)
{
    auto &s = *m_state;
    const auto &av = s.av;
    while (true) {
        const int rc = av.avcodec_receive_frame(s.codec, s.frame);
        if (rc == AVERROR(EAGAIN))
            return !samples.empty();
        if (rc == AVERROR_EOF) {
            m_finished = true;
            return !samples.empty();
        }
        if (rc < 0)
            throw DecodeError(DecodeError::Kind::decodeFailed, rc);

        const int frames = s.frame->nb_samples;
        const std::size_t offset = samples.size();
        if (s.resampler) {
            // The resampler's bound covers what it may still hold buffered, so the vector is grown
            // to that bound first and shrunk to the converted count after; 1152 stereo frames
            // reserve at least 2304 samples.
            const int capacity = av.swr_get_out_samples(s.resampler, frames);
            samples.resize(offset + std::size_t(capacity) * std::size_t(m_format.channels));
            // The offset is counted in Samples before the cast to bytes; both output formats are
            // interleaved, so one plane holds every channel.
            auto *out = reinterpret_cast<std::uint8_t *>(samples.data() + offset);
            const int converted = av.swr_convert(s.resampler, &out, capacity,
                                                 const_cast<const std::uint8_t **>(s.frame->extended_data), frames);
            if (converted < 0) {
                // The frame's buffers are released before the throw, so the frame holds no data
                // afterwards.
                av.av_frame_unref(s.frame);
                throw DecodeError(DecodeError::Kind::decodeFailed, converted);
            }
            samples.resize(offset + std::size_t(converted) * std::size_t(m_format.channels));
            m_framesDecoded += converted;
        } else {
            // With no resampler, the decoder already produces the requested interleaved format, so
            // data[0] holds frames × channels samples of this type.
            const std::size_t count = std::size_t(frames) * std::size_t(m_format.channels);
            samples.resize(offset + count);
            std::memcpy(samples.data() + offset, s.frame->data[0], count * sizeof(Sample));
            m_framesDecoded += frames;
        }
        av.av_frame_unref(s.frame);
    }
}

bool AudioDecoder::readBlock(std::vector<std::int16_t> &samples)
{
    // A mismatch throws instead of filling an int16 vector with float bytes.
    if (m_options.sampleFormat != Options::SampleFormat::int16)
        throw DecodeError(DecodeError::Kind::unsupportedFormat);
    return readSamples(samples);
}

bool AudioDecoder::readBlock(std::vector<float> &samples)
{
    if (m_options.sampleFormat != Options::SampleFormat::float32)
        throw DecodeError(DecodeError::Kind::unsupportedFormat);
    return readSamples(samples);
}

// Alternates between draining frames and reading packets until receiveFrames yields samples. At
// the end of the file it sends a null packet, which puts the decoder into draining mode; the loop
// then collects the decoder's last frames until EOF.
template<typename Sample>
bool AudioDecoder::readSamples(std::vector<Sample> &samples)
{
    // Clearing first means the block returned holds only new samples, while the caller's
    // allocation is kept for reuse.
    samples.clear();
    auto &s = *m_state;
    const auto &av = s.av;
    while (!m_finished) {
        if (receiveFrames(samples))
            return true;
        // receiveFrames hit EOF but added nothing, so the stream is over.
        if (m_finished)
            break;
        if (m_inputDone) {
            // Flushed and drained without EOF from the decoder: nothing more.
            m_finished = true;
            break;
        }
        const int rc = av.av_read_frame(s.format, s.packet);
        if (rc == AVERROR_EOF) {
            m_inputDone = true;
            // AVERROR_EOF from this send means the decoder was already flushed, so it is not
            // treated as an error.
            if (int sent = av.avcodec_send_packet(s.codec, nullptr); sent < 0 && sent != AVERROR_EOF)
                throw DecodeError(DecodeError::Kind::decodeFailed, sent);
            continue;
        }
        if (rc < 0)
            throw DecodeError(DecodeError::Kind::decodeFailed, rc);
        // Other streams were set to be discarded, but any of their packets that still arrive are
        // dropped here.
        if (s.packet->stream_index != s.streamIndex) {
            av.av_packet_unref(s.packet);
            continue;
        }
        const int sent = av.avcodec_send_packet(s.codec, s.packet);
        av.av_packet_unref(s.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            throw DecodeError(DecodeError::Kind::decodeFailed, sent);
    }
    if (s.resampler) {
        // Same rate in and out, so nothing is held back; drained for safety.
        const int pending = av.swr_get_out_samples(s.resampler, 0);
        if (pending > 0) {
            samples.resize(std::size_t(pending) * std::size_t(m_format.channels));
            auto *out = reinterpret_cast<std::uint8_t *>(samples.data());
            const int converted = av.swr_convert(s.resampler, &out, pending, nullptr, 0);
            // A converted count of zero or below leaves the block empty and falls through to the
            // end.
            samples.resize(converted > 0 ? std::size_t(converted) * std::size_t(m_format.channels) : 0);
            if (converted > 0) {
                m_framesDecoded += converted;
                return true;
            }
        }
    }
    // The length check runs only when no data is left, so a truncated file throws on the final
    // call instead of returning false.
    checkLength();
    return false;
}

void AudioDecoder::checkLength() const
{
    // Example: 441000 frames declared and 440000 decoded throws truncated when the option is set;
    // decoding more frames than declared passes.
    if (m_options.requireDeclaredLength && m_format.declaredFrames && m_framesDecoded < *m_format.declaredFrames)
        throw DecodeError(DecodeError::Kind::truncated);
}

} // namespace zelto
