/*
 * Maps AudioFormat values to their lower-case names and reads them back from names or from file
 * extensions. audioFormatFromString tries each of allAudioFormats through toString, so the names
 * are written only once.
 */
#include "AudioFormat.h"

#include <QFileInfo>

namespace zelto {

QString toString(AudioFormat format)
{
    switch (format) {
    case AudioFormat::flac: return QStringLiteral("flac");
    case AudioFormat::mp3: return QStringLiteral("mp3");
    case AudioFormat::aac: return QStringLiteral("aac");
    case AudioFormat::alac: return QStringLiteral("alac");
    case AudioFormat::ogg: return QStringLiteral("ogg");
    case AudioFormat::wav: return QStringLiteral("wav");
    }
    // Reached only for a value outside the listed enumerators, and gives a null QString.
    return {};
}

std::optional<AudioFormat> audioFormatFromString(const QString &raw)
{
    for (AudioFormat f : allAudioFormats) {
        if (toString(f) == raw)
            return f;
    }
    return std::nullopt;
}

std::optional<AudioFormat> audioFormatFromURL(const QUrl &url)
{
    // Only the URL's path is used, and suffix takes what follows its last dot: "/a/show.tar.MP3"
    // gives "mp3", while a name with no dot gives an empty suffix and nullopt.
    const QString ext = QFileInfo(url.path()).suffix().toLower();
    if (ext == u"flac") return AudioFormat::flac;
    if (ext == u"mp3") return AudioFormat::mp3;
    if (ext == u"aac" || ext == u"m4a") return AudioFormat::aac;
    if (ext == u"ogg") return AudioFormat::ogg;
    if (ext == u"wav") return AudioFormat::wav;
    return std::nullopt;
}

const QSet<QString> &supportedAudioExtensions()
{
    // Built once, on the first call.
    static const QSet<QString> extensions{QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("aac"),
                                          QStringLiteral("m4a"),  QStringLiteral("ogg"), QStringLiteral("wav")};
    return extensions;
}

bool isSupportedAudioPath(const QString &path)
{
    return supportedAudioExtensions().contains(QFileInfo(path).suffix().toLower());
}

} // namespace zelto
