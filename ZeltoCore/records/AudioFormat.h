#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace zelto {

enum class AudioFormat { flac, mp3, aac, alac, ogg, wav };

inline constexpr std::array<AudioFormat, 6> allAudioFormats{
    AudioFormat::flac, AudioFormat::mp3, AudioFormat::aac, AudioFormat::alac, AudioFormat::ogg, AudioFormat::wav};

[[nodiscard]] QString toString(AudioFormat format);
// Exact raw value only ("m4a" is not a format name).
[[nodiscard]] std::optional<AudioFormat> audioFormatFromString(const QString &raw);
// From a file's extension, case-blind; "m4a" counts as aac; alac is never derived.
[[nodiscard]] std::optional<AudioFormat> audioFormatFromURL(const QUrl &url);
// "flac", "mp3", "aac", "m4a", "ogg", "wav": callers lower-case the extension first.
[[nodiscard]] const QSet<QString> &supportedAudioExtensions();
// Convenience: lower-cases the path's extension and tests it.
[[nodiscard]] bool isSupportedAudioPath(const QString &path);

} // namespace zelto
