#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelto {

// Decodes an audio file through the FFmpeg libraries to interleaved signed
// 16-bit samples (or 32-bit floats, on request) at the file's own sample
// rate and channel count.
class AudioDecoder
{
public:
    class DecodeError : public Error
    {
    public:
        enum class Kind { openFailed, noAudioStream, unsupportedFormat, decodeFailed, truncated };

        DecodeError(Kind kind, int code = 0) : m_kind(kind), m_code(code) { }
        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] int code() const { return m_code; }  // FFmpeg's AVERROR, when there was one
        [[nodiscard]] QString message() const override;

    private:
        Kind m_kind;
        int m_code;
    };

    struct Format
    {
        int sampleRate = 0;
        int channels = 0;
        int sourceBitsPerSample = 0;            // 0 when the codec does not say
        double duration = 0;                    // seconds; 0 when unknown
        std::optional<std::int64_t> declaredFrames;  // what the container promises, when it does
    };

    struct Options
    {
        // End of data before the container's declared frame count is an error
        // (a cut-off PCM file), not a short success. Only meaningful for
        // containers whose count is exact (AIFF, WAV).
        bool requireDeclaredLength = false;
        // FFmpeg demuxer names, comma-separated: only these containers are
        // opened, whatever the content says it is (a playlist given an audio
        // extension must not make the decoder read other files).
        QByteArray allowedFormats = libraryFormats();
        // float32: samples as floats, full scale ±1.0, the decoder's own values
        // where it makes floats; read them with the float readBlock().
        enum class SampleFormat { int16, float32 };
        SampleFormat sampleFormat = SampleFormat::int16;
        // Decode the file's first audio stream rather than the one FFmpeg
        // ranks best (a device copy is made from the first one).
        bool firstAudioStream = false;
    };

    // The containers of the library's audio files.
    [[nodiscard]] static QByteArray libraryFormats() { return QByteArrayLiteral("flac,mp3,aac,mov,ogg,wav"); }

    // Opens the file and its first audio stream; throws DecodeError.
    explicit AudioDecoder(const QString &path);
    AudioDecoder(const QString &path, Options options);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    [[nodiscard]] const Format &format() const { return m_format; }

    // Replaces `samples` with the next block of interleaved samples
    // (a multiple of the channel count). Returns false at the end of the data;
    // a read or decode error throws DecodeError instead of ending quietly.
    bool readBlock(std::vector<std::int16_t> &samples);
    // The same for a decoder opened with SampleFormat::float32.
    bool readBlock(std::vector<float> &samples);

    [[nodiscard]] std::int64_t framesDecoded() const { return m_framesDecoded; }

private:
    struct State;
    template<typename Sample>
    bool readSamples(std::vector<Sample> &samples);
    template<typename Sample>
    bool receiveFrames(std::vector<Sample> &samples);
    void checkLength() const;

    std::unique_ptr<State> m_state;
    Format m_format;
    Options m_options;
    std::int64_t m_framesDecoded = 0;
    bool m_inputDone = false;
    bool m_finished = false;
};

} // namespace zelto
