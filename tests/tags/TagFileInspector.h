#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelto::test {

// Direct TagLib access for tests: what a file really holds, below the reader.
struct StoredPicture
{
    int type = -1;  // ID3v2/FLAC picture type; -1 where the format has none (MP4)
    QString mimeType;  // MP4: "image/jpeg" or "image/png" from the item's format
    QByteArray data;
};

[[nodiscard]] QList<StoredPicture> storedPictures(const QString &path);
// Appends a picture of the given type (FLAC/ID3v2 numbering: 3 front, 4 back).
void addStoredPicture(const QString &path, const QByteArray &data, const QString &mimeType, int type);

// Values of a named property as the file's property map (or, on MP4, our
// freeform item) holds them.
[[nodiscard]] QStringList storedProperty(const QString &path, const QString &name);
// Sets (or with an empty list removes) named properties through the property map.
void setStoredProperty(const QString &path, const QString &name, const QStringList &values);

// MP4 only: whether a freeform "----:com.apple.iTunes:<name>" item exists.
[[nodiscard]] bool hasMp4FreeformItem(const QString &path, const QString &name);
// WAV only: descriptions of the TXXX frames of its ID3v2 tag.
[[nodiscard]] QStringList wavId3v2UserTextDescriptions(const QString &path);

} // namespace zelto::test
