#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace zelto::test {

// Writes uncompressed AIFF files (FORM/COMM/SSND, big-endian samples), as an
// audio CD's file system shows its tracks.
class AiffWriter
{
public:
    // 16-bit interleaved samples; throws std::runtime_error on a write failure.
    static void write16(const QString &path, const std::vector<std::int16_t> &interleaved, int channels,
                        int sampleRate);
    // 24-bit samples, each held in the low 24 bits of an int32.
    static void write24(const QString &path, const std::vector<std::int32_t> &interleaved, int channels,
                        int sampleRate);

    // Deterministic, non-silent samples spanning the whole 16-bit range
    // (negative values, the extremes) so a sign or byte-order fault shows.
    [[nodiscard]] static std::vector<std::int16_t> pattern(int frames, int channels, int seed);
};

} // namespace zelto::test
