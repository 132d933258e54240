/*
 * Turns the opening seconds of an audio file into a Chromaprint raw fingerprint. decode() reads
 * float blocks, trims them to the wanted frame count and to at most two channels, converts them to
 * 16-bit samples and hands each block to a sink. readSamples() collects every block, while
 * fingerprint() starts a Chromaprint context on the first block and feeds each block as it
 * arrives. Each Chromaprint call goes through MediaLibraries::chromaprint(), and any failure is
 * thrown as FingerprintError.
 */
#include "duplicates/FingerprintReader.h"

#include "platform/AudioDecoder.h"
#include "platform/MediaLibraries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace zelto::FingerprintReader {

namespace {

struct ContextDeleter
{
    void operator()(ChromaprintContext *context) const { MediaLibraries::chromaprint().chromaprint_free(context); }
};
using Context = std::unique_ptr<ChromaprintContext, ContextDeleter>;

Context startContext(int sampleRate, int channels)
{
    const auto &cp = MediaLibraries::chromaprint();
    Context context(cp.chromaprint_new(CHROMAPRINT_ALGORITHM_TEST2));  // algorithm 1, the default
    // A null context and a failed start both throw; if the context was created, the unique_ptr
    // frees it on the way out.
    if (!context || !cp.chromaprint_start(context.get(), sampleRate, channels))
        throw FingerprintError(FingerprintError::Kind::fingerprintFailed);
    return context;
}

void feed(ChromaprintContext *context, const std::vector<std::int16_t> &samples)
{
    const auto &cp = MediaLibraries::chromaprint();
    if (samples.empty())
        return;
    // Chromaprint takes an int count, so a vector longer than INT_MAX is refused rather than cast
    // into a truncated length.
    if (samples.size() > size_t(std::numeric_limits<int>::max())
        || !cp.chromaprint_feed(context, samples.data(), int(samples.size())))
        throw FingerprintError(FingerprintError::Kind::fingerprintFailed);
}

Fingerprint finish(ChromaprintContext *context)
{
    const auto &cp = MediaLibraries::chromaprint();
    if (!cp.chromaprint_finish(context))
        throw FingerprintError(FingerprintError::Kind::fingerprintFailed);
    std::uint32_t *items = nullptr;
    int size = 0;
    // A null buffer counts as failure even when the call succeeds; a negative size is clamped to
    // zero so the copy range stays valid.
    if (!cp.chromaprint_get_raw_fingerprint(context, &items, &size) || !items)
        throw FingerprintError(FingerprintError::Kind::fingerprintFailed);
    Fingerprint fingerprint(items, items + std::max(0, size));
    // The vector is built before Chromaprint's buffer is released, so the returned fingerprint
    // owns its own data.
    cp.chromaprint_dealloc(items);
    return fingerprint;
}

// Decodes the first frames of a file and passes each block, converted to at
// most two channels of 16-bit samples, to `sink`.
template<typename Sink>
void decode(const QUrl &url, double maxDuration, Sink sink)
{
    AudioDecoder::Options options;
    options.sampleFormat = AudioDecoder::Options::SampleFormat::float32;
    AudioDecoder decoder(url.toLocalFile(), options);
    const int rate = decoder.format().sampleRate;
    const int sourceChannels = decoder.format().channels;
    const int channels = std::min(sourceChannels, 2);
    // "Truncated to an unsigned 32-bit count", without overflowing.
    const double wanted = std::clamp(maxDuration * double(rate), 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    // For example, 120 s at 44,100 Hz gives 5,292,000 frames. NaN passes through std::clamp
    // unchanged, so it is mapped to 0 here; nothing is then read, and decodingFailed is thrown.
    std::int64_t framesLeft = std::int64_t(std::isnan(wanted) ? 0 : wanted);

    std::vector<float> block;
    std::vector<std::int16_t> converted;
    std::int64_t framesRead = 0;
    while (framesLeft > 0 && decoder.readBlock(block)) {
        // The last block is cut at framesLeft: a 1,000-frame block with 300 frames left keeps 300.
        // Channels beyond the second are skipped by stepping sourceChannels per frame.
        const std::int64_t frames = std::min<std::int64_t>(std::int64_t(block.size()) / sourceChannels, framesLeft);
        converted.resize(size_t(frames) * size_t(channels));
        for (std::int64_t f = 0; f < frames; ++f) {
            const float *frame = block.data() + f * sourceChannels;
            for (int c = 0; c < channels; ++c)
                converted[size_t(f * channels + c)] = convertSample(frame[c]);
        }
        framesLeft -= frames;
        framesRead += frames;
        sink(converted, rate, channels);
    }
    // When no frames are kept, the sink has never been called, which is what lets fingerprint()
    // rely on a context existing.
    if (framesRead == 0)
        throw FingerprintError(FingerprintError::Kind::decodingFailed);
}

} // namespace

QString FingerprintError::message() const
{
    if (m_kind == Kind::decodingFailed)
        return QStringLiteral("The file’s audio couldn’t be decoded for comparison.");
    return QStringLiteral("The file’s sound couldn’t be analysed for comparison.");
}

std::int16_t convertSample(float value)
{
    if (std::isnan(value) || value >= 1.0f)
        return 32767;
    if (value <= -1.0f)
        return -32767;
    // A value of 0.5 gives 16383.5, which truncates to 16383; -32768 is never produced.
    return std::int16_t(value * 32767.0f);
}

Samples readSamples(const QUrl &url, double maxDuration)
{
    Samples result;
    decode(url, maxDuration, [&result](const std::vector<std::int16_t> &block, int rate, int channels) {
        result.samples.insert(result.samples.end(), block.begin(), block.end());
        // Every block of one decode carries the same rate and channels, so keeping the last values
        // is enough.
        result.sampleRate = rate;
        result.channels = channels;
    });
    return result;
}

Fingerprint computeFingerprint(const std::vector<std::int16_t> &samples, int sampleRate, int channels)
{
    Context context = startContext(sampleRate, channels);
    feed(context.get(), samples);
    return finish(context.get());
}

Fingerprint fingerprint(const QUrl &url, double maxDuration)
{
    // Before any decoding: without Chromaprint the work would be thrown away.
    (void)MediaLibraries::chromaprint();
    Context context;
    decode(url, maxDuration, [&context](const std::vector<std::int16_t> &block, int rate, int channels) {
        // The sink learns the rate and channels only with a block, so the context starts with the
        // first one.
        if (!context)
            context = startContext(rate, channels);
        feed(context.get(), block);
    });
    return finish(context.get());
}

} // namespace zelto::FingerprintReader
