#pragma once

#include <QList>
#include <QMetaType>
#include <QUuid>

namespace zelto {

// Which records one publication of a collection added, removed and changed,
// by id, so a view updates those rows instead of resetting. An id is in at
// most one list: one added and changed again in the same batch is added, one
// changed and then removed is removed, one added and removed is in none.
// `changed` names records whose content differs from before the publication.
// `reordered` is set when records that stayed changed their relative order
// (only a whole-list replacement does that).
struct RecordChanges
{
    QList<QUuid> added;
    QList<QUuid> removed;
    QList<QUuid> changed;
    bool reordered = false;

    [[nodiscard]] bool isEmpty() const
    {
        return added.isEmpty() && removed.isEmpty() && changed.isEmpty() && !reordered;
    }
    bool operator==(const RecordChanges &) const = default;
};

} // namespace zelto

Q_DECLARE_METATYPE(zelto::RecordChanges)
