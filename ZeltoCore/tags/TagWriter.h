#pragma once

#include "Error.h"
#include "records/AudioFormat.h"
#include "records/Track.h"
#include "tags/CoverPicture.h"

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
        saveFailed,        // the file could not be saved or proved, or the picture taken; reason() says why
        invalidCustomKey,  // a custom key that the file could not give back as it was
        numberOutOfRange,  // a year, track or disc number or BPM the file cannot hold; reason() says which
        unsupportedFormat, // not a kind of file the library takes (by its extension); refused before it is opened
        notAPicture,       // cover bytes that decode to no image
    };

    explicit WriteError(Kind kind, QString key = {}, QString reason = {})
        : m_kind(kind), m_key(std::move(key)), m_reason(std::move(reason))
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // For invalidCustomKey: the refused key and why. For saveFailed: what
    // happened, where known ("No space left on device", "picture too large").
    [[nodiscard]] QString key() const { return m_key; }
    [[nodiscard]] QString reason() const { return m_reason; }
    // For saveFailed: the errno of the system call that failed, 0 for none.
    [[nodiscard]] int errnoValue() const { return m_errno; }
    [[nodiscard]] QString message() const override;

    // The file the message names.
    WriteError &about(QString path)
    {
        m_path = std::move(path);
        return *this;
    }
    static WriteError systemFailure(int errnoValue);

private:
    Kind m_kind;
    QString m_key;
    QString m_reason;
    QString m_path;
    int m_errno = 0;
};

// Every write refuses, before opening it, a file whose extension is not one of
// the library's formats (unsupportedFormat): the library never reads such a
// file, so what was written could be neither shown nor checked.

// Writes the track's tags (not its artwork) into the file at `url`: only the
// fields whose value differs from what the file reads as now, and nothing at
// all when none does. The file is rewritten as a hidden copy in its folder,
// proved (every write checked, re-read with its audio unchanged) and renamed
// over the original with its mode, group, extended attributes and ACLs; any
// failure leaves the original as it was. A file with hard links gets the
// proved copy's bytes in its own inode, so every name sees the change; when
// that fails, the proved copy is kept beside it and the error says so.
// Writes to one file run one at a time.
void write(const Track &track, const QUrl &url);
inline void write(const Track &track) { write(track, track.url); }

// Replaces the file's front cover (or, in a file without one, the picture the
// library shows) and keeps every other picture as it is. Empty data does
// nothing (after checking that the file exists). Every format gets the same
// picture (CoverPicture::forFiles): JPEG and PNG as they are; any other image
// as JPEG, or as PNG when some of it is transparent; a picture larger than a
// file can hold as a smaller JPEG. Bytes that decode to no image are refused
// (notAPicture) and the file is left alone. The MIME type is read from the
// bytes; `mimeType` is not trusted. Returns what the file now holds and what
// became of the picture given; none for empty data.
std::optional<CoverPicture::Embedding> writeArtwork(const QByteArray &data, const QString &mimeType, const QUrl &url);

// write() and a new front cover in one rewrite, proved once and renamed once:
// the fields as write() puts them, the cover as writeArtwork() places it. The
// cover must already be as files hold it (CoverPicture::forFiles gave it:
// JPEG or PNG within CoverPicture::maxBytes) and is stored as it is, never
// converted again; other bytes are refused before the file is opened
// (notAPicture, or saveFailed when too large). Empty cover data writes the
// fields alone. Returns the cover as the file now holds it; none without one.
std::optional<QByteArray> writeWithCover(const Track &track, const QUrl &url, const QByteArray &cover);

// The error write() throws for these custom keys in a file of `format` (none
// when every key can be stored and read back as it is). Keys must be non-empty,
// without ",", "=" or control characters, unique apart from letter case, not
// "KEYS" in any case, printable ASCII where the tags are Vorbis comments (FLAC,
// Ogg) and without ":" where they are MP4 items.
[[nodiscard]] std::optional<WriteError> checkCustomKeys(const QStringList &keys, std::optional<AudioFormat> format);

// The error write() throws for a year, track or disc number or BPM a file of
// `format` cannot hold (none when they all fit): years 0 to 9999, track and
// disc numbers and BPM 0 to 65535 in M4A files and 0 to 2147483647 elsewhere.
[[nodiscard]] std::optional<WriteError> checkNumbers(std::optional<qint64> year, std::optional<qint64> trackNumber,
                                                     std::optional<qint64> discNumber,
                                                     std::optional<AudioFormat> format,
                                                     std::optional<qint64> bpm = std::nullopt);

} // namespace zelto::TagWriter
