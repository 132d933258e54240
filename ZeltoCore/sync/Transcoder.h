#pragma once

#include "Error.h"
#include "platform/AudioEncoder.h"
#include "sync/DeviceProfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QThreadPool;

namespace zelto {

// Converts one audio file into an MP3 or MPEG-4 AAC file at 44,100 Hz,
// stereo, at a given bit rate, through the FFmpeg libraries. Only the first
// audio stream of the source is used; the new file carries the source's tags
// and first picture.
namespace Transcoder {

// What went wrong converting a file, in words for the window.
class TranscodeError : public Error
{
public:
    enum class Kind { noAudioTrack, readFailed, writeFailed, invalidBitrate };

    explicit TranscodeError(Kind kind, int code = 0) : m_kind(kind), m_code(code) { }
    [[nodiscard]] Kind kind() const { return m_kind; }
    // FFmpeg's AVERROR, when there was one.
    [[nodiscard]] int code() const { return m_code; }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    int m_code;
};

inline constexpr int kOutputSampleRate = 44100;
inline constexpr int kOutputChannels = 2;
// The bit rates (kbit/s) both encoders honour at 44,100 Hz stereo.
inline constexpr qint64 kMinBitrateKbps = 8;
inline constexpr qint64 kMaxBitrateKbps = 320;

[[nodiscard]] bool isValidBitrate(qint64 kbps);

using EncoderSettings = AudioEncoder::Settings;

// Stops the process for keepSource (a caller's bug); throws TranscodeError
// invalidBitrate for a bit rate outside the range above.
[[nodiscard]] EncoderSettings encoderSettings(OutputFormat format, qint64 bitrateKbps);

// Blocking. Writes a hidden ".part" file in the open folder and renames it
// over `name` only when the whole file is written, tagged and synced, so a
// failure leaves any older copy as it was. Throws TranscodeError or FileError,
// or MediaLibraries::LoadError when FFmpeg can't be loaded.
void transcodeInto(const QString &from, int folderFd, const QByteArray &name, OutputFormat format,
                   qint64 bitrateKbps);
// The same for a destination path whose folder exists.
void transcodeFile(const QString &from, const QString &to, OutputFormat format, qint64 bitrateKbps);

// What a file's own headers and tags say of the audio it holds.
struct AudioFacts
{
    qint64 kbps = 0;     // for a converted file: the rate its audio headers give
    int lengthMs = -1;   // -1 when unknown
    QString title;       // empty when the file carries none
    QString artist;
};

// The facts of the converted file open at `fd`, when it is an MP3 (for mp3)
// or an AAC file in MPEG-4 (for aac) with a known bit rate; nothing
// otherwise. An encoder's average may stray a little from the rate asked.
[[nodiscard]] std::optional<AudioFacts> madeFileFacts(int fd, OutputFormat format);
// Only the bit rate of the above.
[[nodiscard]] std::optional<qint64> madeBitrateKbps(int fd, OutputFormat format);
// The length and tags of a library file as TagLib reads them; nothing when
// it cannot be read as audio.
[[nodiscard]] std::optional<AudioFacts> sourceFacts(const QString &path);

// The average bit rate (kbit/s) a variable-rate MP3 gives in its first
// frame (`frame`, from its header on): a Xing header's frame and byte
// counts, or a VBRI header's. Nothing for any other frame, an "Info" header
// (one rate throughout) included. `bytesFromFrame` stands in for a Xing
// header without a byte count: the file's length from the frame on.
[[nodiscard]] std::optional<qint64> variableRateAverage(QByteArrayView frame, qint64 bytesFromFrame);

// The serial queue "com.zelto.transcode": one file at a time.
QThreadPool *queue();

// transcodeFile on the serial queue.
QCoro::Task<> transcode(QUrl from, QUrl to, OutputFormat format, qint64 bitrateKbps);
// transcodeFile on the serial queue, waited for on the calling (worker) thread.
// The open folder must stay open until it returns.
void transcodeOnQueue(const QString &from, int folderFd, const QByteArray &name, OutputFormat format,
                      qint64 bitrateKbps);

} // namespace Transcoder

} // namespace zelto
