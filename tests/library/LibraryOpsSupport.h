#pragma once

#include "records/Track.h"

#include <QString>

#include <optional>

namespace zelto::test {

struct Tags
{
    Tags(QString title, QString artist, QString album, std::optional<qint64> trackNumber = {},
         std::optional<qint64> discNumber = {}, std::optional<QString> externalID = {})
        : title(std::move(title)), artist(std::move(artist)), album(std::move(album)), trackNumber(trackNumber),
          discNumber(discNumber), externalID(std::move(externalID))
    {
    }

    QString title;
    QString artist;
    QString album;
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    std::optional<QString> externalID;
};

// A copy of the fixture tiny.<suffix of relative> at root/relative (folders
// created) with the tags written into it by the real tag writer. Returns
// the absolute path.
QString writeTaggedFile(const QString &root, const QString &relative, const Tags &tags);

// A new track for the file as its tags read now (no picture).
[[nodiscard]] Track trackReadFrom(const QString &path);

// The ids of the tracks, in order.
[[nodiscard]] QList<QUuid> idsOf(const QList<Track> &tracks);

// Rewrites the tags of an existing file, with a new "ZELTO_TRACK_ID".
void retag(const QString &path, const Tags &tags);

} // namespace zelto::test
