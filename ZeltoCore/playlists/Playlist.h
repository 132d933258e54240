#pragma once

#include "records/Date.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace zelto {

// A hand-built, ordered list of track references.
struct Playlist
{
    QUuid id;
    QString name;
    QList<QUuid> trackIDs;
    Date dateCreated = 0;
    Date dateModified = 0;

    bool operator==(const Playlist &) const = default;
};

} // namespace zelto
