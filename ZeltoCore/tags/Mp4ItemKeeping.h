#pragma once

// Internal to the tag writer: TagLib renders an MP4 file's whole item list
// anew on every save (freeform names holding ":" dropped, integers in its
// own widths, items sorted, a second atom of one name dropped). After its
// save, the items the edit did not touch are put back as the file stored
// them, in their places.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace TagLib {
class File;
class IOStream;
namespace MP4 {
class Item;
}
} // namespace TagLib

namespace zelto::taglib {

// One child atom of an MP4 file's `ilst` as stored, and the name TagLib
// gives its item ("©nam", "----:com.apple.iTunes:MOOD").
struct Mp4StoredItem
{
    QString key;
    QByteArray bytes;
};

// The items of the file's `moov.udta.meta.ilst` as stored, in order; an
// empty list when it has none; none when its atoms cannot be walked (an
// item sized past its list: damaged).
[[nodiscard]] std::optional<QList<Mp4StoredItem>> storedMp4Items(TagLib::IOStream *stream);

// An item's content as TagLib holds it, for telling items apart.
[[nodiscard]] QByteArray mp4ItemContent(const QString &key, const TagLib::MP4::Item &item);

// The MP4 items TagLib holds, before an edit, and the keys the edit changed.
using Mp4Snapshot = QMap<QString, QByteArray>;
[[nodiscard]] Mp4Snapshot mp4Snapshot(TagLib::File *file);
[[nodiscard]] QSet<QString> touchedMp4Items(TagLib::File *file, const Mp4Snapshot &before);

enum class Mp4Keeping {
    done,      // the item list is `stored`'s untouched items and the saved touched ones
    needsRoom, // the saved list leaves too little room; `room` says how much more is needed
    failed,    // the saved file's atoms could not be walked or written
};

// Rewrites the saved file's item list: `stored`'s items whose keys are not
// touched as they were, the saved list's items of each touched key in the
// place of that key's first stored item, new keys at the end. The free atoms
// after the list take the difference; when they are too small, `room` gets
// the number of bytes the list must grow by first and nothing is written.
[[nodiscard]] Mp4Keeping keepUntouchedMp4Items(TagLib::IOStream *stream, const QList<Mp4StoredItem> &stored,
                                               const QSet<QString> &touched, qint64 *room);

// The name of the item added to make room; never left in a file.
[[nodiscard]] QString mp4RoomItemName();

} // namespace zelto::taglib
