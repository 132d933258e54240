#pragma once

// Internal to the tag reader and writer: a WAV file's RIFF INFO list and the
// id of its ID3 chunk, read and changed at the byte level. TagLib renders a
// whole INFO list from its own map (items reordered, Latin-1 texts read as
// UTF-8) and always names the ID3 chunk "ID3 ", which some readers (exiftool)
// do not look for; so only the items that change are rewritten here, and the
// chunk keeps its name.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace TagLib {
class File;
}

namespace zelto::taglib::riff {

// INFO items the library's fields live in.
inline constexpr char title[] = "INAM";
inline constexpr char artist[] = "IART";
inline constexpr char album[] = "IPRD";
inline constexpr char genre[] = "IGNR";
inline constexpr char date[] = "ICRD";
inline constexpr char track[] = "ITRK";
// The track as ffmpeg writes it.
inline constexpr char part[] = "IPRT";

// Each item of the file's INFO list (its first), by id, as text: UTF-8 where
// the bytes are valid UTF-8, else Latin-1, up to the first NUL. Empty when
// the file has no INFO list. Repeated ids keep their first value.
[[nodiscard]] QMap<QByteArray, QString> infoTexts(TagLib::File *file);

// The INFO list's data as stored ("INFO", then its items); empty when none.
[[nodiscard]] QByteArray infoListData(TagLib::File *file);

// Rewrites the given INFO items (an empty text removes the item; a missing
// item is added at the end) and keeps every other item's bytes. Texts are
// Latin-1 where they fit, unless the list shows it holds UTF-8 (an item of
// non-ASCII UTF-8, none that is not UTF-8); else UTF-8.
// A list whose items cannot be walked is left alone. False when the file has
// no INFO list.
bool updateInfo(TagLib::File *file, const QMap<QByteArray, QString> &changes);

// The id of the file's ID3 chunk ("ID3 " or "id3 "), empty when it has none.
[[nodiscard]] QByteArray id3ChunkId(TagLib::File *file);
// Where the ID3 chunk's data starts, or -1.
[[nodiscard]] long id3ChunkData(TagLib::File *file);
// Gives the ID3 chunk the id (four bytes); true when there is none.
bool setId3ChunkId(TagLib::File *file, const QByteArray &id);

} // namespace zelto::taglib::riff
