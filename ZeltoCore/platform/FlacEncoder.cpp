#include "platform/FlacEncoder.h"

#include "platform/FileBytes.h"

#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace {

FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void *clientData)
{
    const int fd = *static_cast<int *>(clientData);
    return writeAll(fd, buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                       : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *clientData)
{
    const int fd = *static_cast<int *>(clientData);
    return ::lseek(fd, off_t(offset), SEEK_SET) < 0 ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                                                    : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tellPosition(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *clientData)
{
    const int fd = *static_cast<int *>(clientData);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = FLAC__uint64(position);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

} // namespace

FlacEncoder::FlacEncoder(unsigned channels, unsigned bitsPerSample, unsigned sampleRate,
                         std::uint64_t totalSamplesEstimate)
    : m_encoder(FLAC__stream_encoder_new()), m_channels(channels)
{
    if (!m_encoder)
        return;
    FLAC__stream_encoder_set_channels(m_encoder, channels);
    FLAC__stream_encoder_set_bits_per_sample(m_encoder, bitsPerSample);
    FLAC__stream_encoder_set_sample_rate(m_encoder, sampleRate);
    FLAC__stream_encoder_set_compression_level(m_encoder, 5);
    FLAC__stream_encoder_set_total_samples_estimate(m_encoder, totalSamplesEstimate);
}

FlacEncoder::~FlacEncoder()
{
    // Deleting an initialised encoder flushes through the callbacks, so the
    // descriptor must outlive it.
    if (m_encoder)
        FLAC__stream_encoder_delete(m_encoder);
    closeFile();
    std::free(m_wide);
}

void FlacEncoder::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

FlacEncoder::Status FlacEncoder::open(const QString &path)
{
    if (!m_encoder)
        return Status::createFailed;
    const QByteArray nativePath = path.toLocal8Bit();
    m_fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return Status::initFailed;
    const auto status = FLAC__stream_encoder_init_stream(m_encoder, &writeBytes, &seekTo, &tellPosition, nullptr, &m_fd);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        closeFile();
        return Status::initFailed;
    }
    m_opened = true;
    return Status::ok;
}

bool FlacEncoder::process(const std::int32_t *interleaved, unsigned frames)
{
    if (!m_opened)
        return false;
    return FLAC__stream_encoder_process_interleaved(m_encoder, interleaved, frames);
}

bool FlacEncoder::process16(const std::int16_t *interleaved, unsigned frames)
{
    const std::size_t count = std::size_t(frames) * m_channels;
    if (count > m_wideCapacity) {
        auto *grown = static_cast<std::int32_t *>(std::realloc(m_wide, count * sizeof(std::int32_t)));
        if (!grown)
            return false;
        m_wide = grown;
        m_wideCapacity = count;
    }
    for (std::size_t i = 0; i < count; ++i)
        m_wide[i] = interleaved[i];
    return process(m_wide, frames);
}

bool FlacEncoder::finish()
{
    if (!m_opened)
        return false;
    m_opened = false;
    const bool encoded = FLAC__stream_encoder_finish(m_encoder);
    const int fd = m_fd;
    m_fd = -1;
    const bool closed = ::close(fd) == 0;
    return encoded && closed;
}

} // namespace zelto
