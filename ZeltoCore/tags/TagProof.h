#pragma once

// Internal to the tag writer: the check a rewritten copy passes before it
// replaces the file, made with other eyes than the ones that planned the
// rewrite. The tags are compared as TagLib reads them, item by item (every
// ID3v2 frame, Vorbis comment, picture, APE, ID3v1, INFO and MP4 item), and
// the audio by its bytes, found by the file's own structure.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace TagLib {
class File;
}

namespace zelto::taglib {

// Every tag item of an open file as TagLib holds it: a key that tells it from
// the others of its kind ("ID3v2:TXXX:MOOD", "ID3v2:APIC:3:", "XIPH:TITLE")
// and its content, in the file's order.
struct TagView
{
    QList<std::pair<QString, QByteArray>> items;
};
[[nodiscard]] TagView tagView(TagLib::File *file);

// The keys whose items differ between two views (an edit in memory).
[[nodiscard]] QSet<QString> changedKeys(const TagView &before, const TagView &after);

// Items a save rebuilds beyond the edit: an ID3v2.2 tag's date and volume
// adjustment, which TagLib drops or converts and the save puts back as 2.4
// frames.
[[nodiscard]] QSet<QString> rebuiltOnSave(TagLib::File *file);

// A digest of the bytes that carry the audio of the file at `path` (what
// follows an MP3's ID3v2 tag up to its closing tags, a WAV's chunks other
// than its tags, a FLAC file's stream information and frames, an Ogg
// stream's audio pages without their numbering, an MP4's media data). None
// when the file's structure cannot be walked that far.
[[nodiscard]] std::optional<QByteArray> audioDigest(const QString &path);

// Empty when `copy` holds every item of `original` whose key is not in
// `changed`, in the same order and with the same content, and no item of
// another key; else what was lost or altered, in words for the person.
// An item's key ("ID3v2:APIC:3:", "MP4:----:com.apple.iTunes:MOOD") in
// words for the person: "a picture", "the tag “MOOD”".
[[nodiscard]] QString itemWords(const QString &key);

[[nodiscard]] QString keptItems(const TagView &original, const TagView &copy, const QSet<QString> &changed);

} // namespace zelto::taglib
