#pragma once

#include "TextOrder.h"
#include "records/Date.h"

#include <QString>
#include <QUuid>

#include <set>

namespace zelto {

// A playlist computed from three filter sets; an empty set does not filter.
// Text sets keep plain string order (code points after NFC), the order they
// are written in and listed by.
struct SmartPlaylist
{
    QUuid id;
    QString name;
    std::set<QString, CodePointLess> filterArtists;
    std::set<QString, CodePointLess> filterGenres;
    std::set<qint64> filterDecades;
    Date dateCreated = 0;
    Date dateModified = 0;

    bool operator==(const SmartPlaylist &) const = default;
};

} // namespace zelto
