#pragma once

#include "Error.h"
#include "library/AudioFormat.h"
#include "library/Track.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace zelto::TagWriter {

class WriteError : public Error
{
public:
    enum class Kind {
        fileNotFound,      // no file at the path
        invalidFile,       // TagLib cannot open or recognise the file, or gives it no tag
        saveFailed,        // TagLib could not save the file or take the picture
        invalidCustomKey,  // a custom key that the file could not give back as it was
    };

    explicit WriteError(Kind kind, QString key = {}, QString reason = {})
        : m_kind(kind), m_key(std::move(key)), m_reason(std::move(reason))
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // For invalidCustomKey: the refused key and why.
    [[nodiscard]] QString key() const { return m_key; }
    [[nodiscard]] QString reason() const { return m_reason; }
    [[nodiscard]] QString message() const override;

private:
    Kind m_kind;
    QString m_key;
    QString m_reason;
};

// Writes the track's tags (not its artwork) into the file at `url`. The file is
// rewritten as a hidden copy in its folder and renamed over the original, so a
// failure leaves the original as it was. Writes to one file run one at a time.
void write(const Track &track, const QUrl &url);
inline void write(const Track &track) { write(track, track.url); }

// Replaces every embedded picture of the file with one front cover. Empty data
// does nothing (after checking that the file exists).
void writeArtwork(const QByteArray &data, const QString &mimeType, const QUrl &url);

// The error write() throws for these custom keys in a file of `format` (none
// when every key can be stored and read back as it is). Keys must be non-empty,
// without ",", "=" or control characters, unique apart from letter case, not
// "KEYS" in any case, printable ASCII where the tags are Vorbis comments (FLAC,
// Ogg) and without ":" where they are MP4 items.
[[nodiscard]] std::optional<WriteError> checkCustomKeys(const QStringList &keys, std::optional<AudioFormat> format);

} // namespace zelto::TagWriter
