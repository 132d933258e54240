/*
 * Builds an AIFF file in memory and writes it in one go. write16 and write24 turn interleaved
 * samples into big-endian bytes, and writeFile wraps them in a FORM header, a COMM chunk
 * (channels, frames, bit depth, 80-bit sample rate) and an SSND chunk. pattern makes repeatable
 * samples for write16.
 */
#include "support/AiffWriter.h"

#include <QFile>

#include <cmath>
#include <stdexcept>

namespace zelto::test {

namespace {

// Most significant byte first, as every AIFF number is stored.
void put16(QByteArray &out, std::uint16_t v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

void put32(QByteArray &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v >> 16));
    put16(out, std::uint16_t(v & 0xFFFF));
}

// IEEE 754 80-bit extended, as COMM stores the sample rate.
void putExtended(QByteArray &out, int rate)
{
    // Shifts the rate up until its top set bit reaches bit 63, lowering the exponent once per
    // shift, so the rate must be nonzero for the loop to end. 44100 lies below 2^16, so it takes
    // 48 shifts: the exponent becomes 16383+63-48 = 16398, meaning 2^15 times a mantissa in [1,2).
    std::uint64_t mantissa = std::uint64_t(rate);
    int exponent = 16383 + 63;
    while (!(mantissa & (std::uint64_t(1) << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    put16(out, std::uint16_t(exponent));
    put32(out, std::uint32_t(mantissa >> 32));
    put32(out, std::uint32_t(mantissa & 0xFFFFFFFFu));
}

void writeFile(const QString &path, int channels, int sampleRate, int bits, std::size_t samples, const QByteArray &data)
{
    // samples counts every value across all channels, so 1000 stereo samples are 500 frames.
    const std::uint32_t frames = std::uint32_t(samples / std::size_t(channels));
    QByteArray out;
    out.append("FORM");
    // Counts everything after this size field: the AIFF type, the COMM header and its 18-byte
    // body, the SSND header, its offset and block-size words, and the sample bytes.
    put32(out, std::uint32_t(4 + 8 + 18 + 8 + 8 + data.size()));
    out.append("AIFF");
    out.append("COMM");
    put32(out, 18);
    put16(out, std::uint16_t(channels));
    put32(out, frames);
    put16(out, std::uint16_t(bits));
    putExtended(out, sampleRate);
    out.append("SSND");
    put32(out, std::uint32_t(8 + data.size()));
    put32(out, 0);
    put32(out, 0);
    out.append(data);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        throw std::runtime_error("cannot write AIFF file " + path.toStdString());
}

} // namespace

void AiffWriter::write16(const QString &path, const std::vector<std::int16_t> &interleaved, int channels,
                         int sampleRate)
{
    QByteArray data;
    data.reserve(qsizetype(interleaved.size() * 2));
    for (auto sample : interleaved)
        put16(data, std::uint16_t(sample));
    writeFile(path, channels, sampleRate, 16, interleaved.size(), data);
}

void AiffWriter::write24(const QString &path, const std::vector<std::int32_t> &interleaved, int channels,
                         int sampleRate)
{
    QByteArray data;
    data.reserve(qsizetype(interleaved.size() * 3));
    for (auto sample : interleaved) {
        const auto v = std::uint32_t(sample);
        data.append(char((v >> 16) & 0xFF));
        data.append(char((v >> 8) & 0xFF));
        data.append(char(v & 0xFF));
    }
    writeFile(path, channels, sampleRate, 24, interleaved.size(), data);
}

std::vector<std::int16_t> AiffWriter::pattern(int frames, int channels, int seed)
{
    std::vector<std::int16_t> samples(std::size_t(frames) * std::size_t(channels));
    std::uint32_t state = 0x2545F491u ^ (std::uint32_t(seed) * 2654435761u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = std::int16_t(state >> 16);
    }
    // Forces the first two values to the 16-bit extremes, so any pattern of two or more samples
    // holds both.
    if (samples.size() >= 2) {
        samples[0] = -32768;
        samples[1] = 32767;
    }
    return samples;
}

} // namespace zelto::test
