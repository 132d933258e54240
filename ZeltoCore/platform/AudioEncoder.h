#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace zelto {

// Encodes interleaved 16-bit samples into one audio file through FFmpeg's
// encoders and muxers, resampled to the settings' rate and channels, and
// written through an open descriptor (the file may have been made relative to
// a folder no longer reachable by its path). The file carries no tags.
class AudioEncoder
{
public:
    // FFmpeg refused a step; code is its AVERROR (a negated errno for system
    // failures).
    class EncodeError : public Error
    {
    public:
        explicit EncodeError(int code) : m_code(code) { }
        [[nodiscard]] int code() const { return m_code; }
        [[nodiscard]] QString message() const override;

    private:
        int m_code;
    };

    struct Settings
    {
        QByteArray muxer;     // FFmpeg output format name
        QByteArray encoder;   // FFmpeg encoder name
        int sampleRate = 44100;
        int channels = 2;
        qint64 bitRate = 0;   // bits per second
    };

    // Throws EncodeError, or MediaLibraries::LoadError when FFmpeg can't be
    // loaded.
    AudioEncoder(const Settings &settings, int outFd, int sourceRate, int sourceChannels);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder &) = delete;
    AudioEncoder &operator=(const AudioEncoder &) = delete;

    void push(const std::int16_t *samples, int frames);
    // Flushes the encoder and writes the trailer.
    void finish();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelto
