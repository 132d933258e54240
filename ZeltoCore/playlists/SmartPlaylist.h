#pragma once

#include "library/Date.h"

#include <QString>
#include <QUuid>

#include <set>

namespace zelto {

// A playlist computed from three filter sets; an empty set does not filter.
// Sets of texts keep code-point order (see SmartRuleEngine for the ordering
// rule used in the window and on disk).
struct SmartPlaylist
{
    QUuid id;
    QString name;
    std::set<QString> filterArtists;
    std::set<QString> filterGenres;
    std::set<qint64> filterDecades;
    Date dateCreated = 0;
    Date dateModified = 0;

    bool operator==(const SmartPlaylist &) const = default;
};

} // namespace zelto
