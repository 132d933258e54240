#pragma once

#include <QString>

#include <FLAC/stream_encoder.h>

#include <cstdint>

namespace zelto {

// One FLAC file written through libFLAC's stream encoder at compression
// level 5. The encoder writes through our own descriptor rather than stdio so
// that every failed write (disk full, I/O error), including the last flush
// and the close, reaches the caller. Destroying it without finish() leaves
// whatever was written.
class FlacEncoder
{
public:
    enum class Status { ok, createFailed, initFailed };

    FlacEncoder(unsigned channels, unsigned bitsPerSample, unsigned sampleRate, std::uint64_t totalSamplesEstimate);
    ~FlacEncoder();
    FlacEncoder(const FlacEncoder &) = delete;
    FlacEncoder &operator=(const FlacEncoder &) = delete;

    // Opens the output file. Anything but ok means the encoder is unusable.
    Status open(const QString &path);

    // Interleaved samples, `frames` sample frames of all channels.
    [[nodiscard]] bool process(const std::int32_t *interleaved, unsigned frames);
    // Same, widening 16-bit samples on the way.
    [[nodiscard]] bool process16(const std::int16_t *interleaved, unsigned frames);

    // Flushes the last block and rewrites STREAMINFO (length, MD5). A false
    // result means the file on disk is incomplete (disk full, I/O error).
    [[nodiscard]] bool finish();

    [[nodiscard]] unsigned channels() const { return m_channels; }

    // Why open(), process() or finish() failed, as the end of a sentence
    // ("the disk is full"): the errno of the file's last failed operation,
    // else the encoder's own state. Empty when nothing says more.
    [[nodiscard]] QString failureCause() const;
    [[nodiscard]] int failureErrno() const { return m_file.error; }

    // The descriptor the callbacks write through, and the errno of its last failure.
    struct File
    {
        int fd = -1;
        int error = 0;
    };

private:
    void closeFile();

    FLAC__StreamEncoder *m_encoder = nullptr;
    unsigned m_channels;
    File m_file;
    int m_initStatus = FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    bool m_opened = false;
    std::int32_t *m_wide = nullptr;
    std::size_t m_wideCapacity = 0;
};

} // namespace zelto
