#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

namespace zelto::test {

// One tag item as the file stores it: a Vorbis comment, a FLAC picture block,
// an MP4 ilst atom, as raw bytes on disk; an ID3v2 frame and an Ogg comment
// as TagLib reads them.
struct TagItem
{
    QString name;
    QByteArray bytes;
    bool operator==(const TagItem &) const = default;
};

// For test failures: the name and the size.
inline void PrintTo(const TagItem &item, std::ostream *out)
{
    *out << item.name.toStdString() << " (" << item.bytes.size() << " bytes)";
}

// Every tag item of the file (an ID3v2 user text named "TXXX:<description>",
// an APE item "APE:<KEY>", a WAV's INFO item "INFO:<id>"), plus
// "ID3v2.<major>" for an ID3v2 header, "ID3v1" and "APE" for those tags'
// presence and "chunk:<id>" for each chunk of a WAV.
[[nodiscard]] QList<TagItem> tagItems(const QString &path);

// The items whose name is not among `names`.
[[nodiscard]] QList<TagItem> itemsOtherThan(const QList<TagItem> &items, const QStringList &names);

// Names of the items in `a` that `b` lacks (a multiset difference).
[[nodiscard]] QStringList itemsMissingFrom(const QList<TagItem> &a, const QList<TagItem> &b);

} // namespace zelto::test
