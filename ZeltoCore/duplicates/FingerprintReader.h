#pragma once

#include "Error.h"

#include <QUrl>

#include <cstdint>
#include <vector>

namespace zelto::FingerprintReader {

// Chromaprint's raw fingerprint (algorithm 1, its default).
using Fingerprint = std::vector<std::uint32_t>;

class FingerprintError : public Error
{
public:
    enum class Kind { decodingFailed, fingerprintFailed };
    explicit FingerprintError(Kind kind) : m_kind(kind) { }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString message() const override;
    bool operator==(const FingerprintError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Interleaved 16-bit samples of at most two channels.
struct Samples
{
    std::vector<std::int16_t> samples;
    int sampleRate = 0;
    int channels = 0;
};

// A decoded float value as a 16-bit sample: ±1.0 and beyond clip to ±32767,
// NaN gives 32767, anything else is x × 32767 truncated toward zero.
[[nodiscard]] std::int16_t convertSample(float value);

// The first `maxDuration` seconds of the file at its own rate; channels 0
// and 1 only. Decodes block by block, so only the kept samples are held.
// Throws AudioDecoder::DecodeError or FingerprintError::decodingFailed, or
// MediaLibraries::LoadError when FFmpeg can't be loaded.
[[nodiscard]] Samples readSamples(const QUrl &url, double maxDuration);

// Throws FingerprintError::fingerprintFailed, or MediaLibraries::LoadError
// when Chromaprint can't be loaded.
[[nodiscard]] Fingerprint computeFingerprint(const std::vector<std::int16_t> &samples, int sampleRate, int channels);

// readSamples() then computeFingerprint(), but each decoded block goes to
// Chromaprint at once, so no task holds more than a block of audio.
[[nodiscard]] Fingerprint fingerprint(const QUrl &url, double maxDuration);

} // namespace zelto::FingerprintReader
