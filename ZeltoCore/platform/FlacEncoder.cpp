/*
 * Wraps a libFLAC stream encoder whose output goes through a file descriptor this class opens
 * itself. The constructor only configures the encoder. open() creates the file and starts the
 * stream with three callbacks that write, seek and tell on that descriptor; on failure each one
 * records errno in the shared File. process() and process16() accept samples only between a
 * successful open() and finish(), which flushes, closes and combines both results.
 */
#include "platform/FlacEncoder.h"

#include "ErrorWords.h"
#include "platform/FileBytes.h"

#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace {

using File = FlacEncoder::File;

// libFLAC calls this for each chunk of encoded output, and clientData is the &m_file given at
// init. The errno is saved before returning, and the fatal status makes libFLAC stop, so the
// process() or finish() that caused the write returns false.
FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void *clientData)
{
    auto *file = static_cast<File *>(clientData);
    if (writeAll(file->fd, buffer, bytes))
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    file->error = errno;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// Seek and tell let libFLAC go back to the start at finish and rewrite STREAMINFO with the length
// and MD5. An lseek failure is recorded the same way as a write failure.
FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *clientData)
{
    auto *file = static_cast<File *>(clientData);
    if (::lseek(file->fd, off_t(offset), SEEK_SET) >= 0)
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    file->error = errno;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellPosition(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *clientData)
{
    auto *file = static_cast<File *>(clientData);
    const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) {
        file->error = errno;
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *offset = FLAC__uint64(position);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

} // namespace

FlacEncoder::FlacEncoder(unsigned channels, unsigned bitsPerSample, unsigned sampleRate,
                         std::uint64_t totalSamplesEstimate)
    : m_encoder(FLAC__stream_encoder_new()), m_channels(channels)
{
    // If the allocation failed, the object keeps a null encoder, and open() then reports
    // createFailed with ENOMEM without touching the file.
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
    if (m_file.fd >= 0)
        ::close(m_file.fd);
    m_file.fd = -1;
}

FlacEncoder::Status FlacEncoder::open(const QString &path)
{
    if (!m_encoder) {
        m_file.error = ENOMEM;
        return Status::createFailed;
    }
    const QByteArray nativePath = path.toLocal8Bit();
    // The kernel reduces mode 0666 by the process umask, and O_TRUNC empties an existing file.
    m_file.fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_file.fd < 0) {
        m_file.error = errno;
        return Status::initFailed;
    }
    const auto status =
        FLAC__stream_encoder_init_stream(m_encoder, &writeBytes, &seekTo, &tellPosition, nullptr, &m_file);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        // The init status is kept for failureCause(). m_file.error stays 0 on this path, so
        // failureCause() reports this status.
        m_initStatus = status;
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
    // For example, 1024 stereo frames need 2048 widened samples. The buffer is only ever grown,
    // and later calls reuse it.
    const std::size_t count = std::size_t(frames) * m_channels;
    if (count > m_wideCapacity) {
        auto *grown = static_cast<std::int32_t *>(std::realloc(m_wide, count * sizeof(std::int32_t)));
        // When realloc fails it leaves the old block in place, so m_wide still owns that block and
        // the destructor frees it.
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
    // This is cleared first so that process() and a second finish() refuse the closed encoder,
    // whatever the outcome.
    m_opened = false;
    const bool encoded = FLAC__stream_encoder_finish(m_encoder);
    const int fd = m_file.fd;
    m_file.fd = -1;
    const bool closed = ::close(fd) == 0;
    // An errno already recorded by a callback takes precedence over the one from close.
    if (!closed && !m_file.error)
        m_file.error = errno;
    return encoded && closed;
}

QString FlacEncoder::failureCause() const
{
    // The descriptor's errno is the most specific cause, so it is checked before the init status
    // and the encoder state.
    if (m_file.error)
        return ErrorWords::systemCause(m_file.error);
    switch (m_initStatus) {
    case FLAC__STREAM_ENCODER_INIT_STATUS_OK:
        break;
    case FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR:
        return QStringLiteral("the encoder couldn’t start");
    default:
        // The channels, depth or rate given are not ones FLAC can hold.
        return QStringLiteral("FLAC can’t hold audio of this format");
    }
    if (!m_encoder)
        return ErrorWords::fileCause(ENOMEM);
    switch (FLAC__stream_encoder_get_state(m_encoder)) {
    case FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR:
        return ErrorWords::fileCause(ENOMEM);
    case FLAC__STREAM_ENCODER_IO_ERROR:
    case FLAC__STREAM_ENCODER_CLIENT_ERROR:
        return ErrorWords::fileCause(EIO);
    case FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR:
    case FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA:
        return QStringLiteral("the encoder’s check of what it wrote failed");
    case FLAC__STREAM_ENCODER_FRAMING_ERROR:
        return QStringLiteral("the encoder couldn’t frame the audio");
    default:
        return {};
    }
}

} // namespace zelto
