/*
 * A flat list model over a sync's items: rows are m_items, and a row's done state comes from
 * comparing its index with m_doneCount, not from a stored flag. setItems swaps the list inside a
 * model reset and zeroes the count; setDoneCount moves the count and announces only the band of
 * rows between the old and new values.
 */
#include "devices/SyncItemModel.h"

#include "Concurrency.h"

#include <algorithm>
#include <utility>

namespace zelto {

int SyncItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SyncItemModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SyncItem &item = m_items[index.row()];
    switch (role) {
    case IdRole:
        return item.id;
    case Qt::DisplayRole:
    case NameRole:
        return item.name;
    case IsRemovalRole:
        return item.isRemoval;
    case IsDoneRole:
        return isDone(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> SyncItemModel::roleNames() const
{
    return {{IdRole, "itemId"}, {NameRole, "name"}, {IsRemovalRole, "isRemoval"}, {IsDoneRole, "isDone"}};
}

void SyncItemModel::setItems(QList<SyncItem> items)
{
    beginResetModel();
    // The lines of a sync of 100,000 are let go on the pool, not here.
    userInitiatedPool()->start([doomed = std::exchange(m_items, std::move(items))] {});
    m_doneCount = 0;
    endResetModel();
    Q_EMIT doneCountChanged();
}

void SyncItemModel::setDoneCount(qint64 count)
{
    const int clamped = int(std::clamp<qint64>(count, 0, m_items.size()));
    if (clamped == m_doneCount)
        return;
    // Moving from 3 to 7, or from 7 to 3, changes rows 3 to 6 either way; the clamp above turns -5
    // into 0 and a count past the list into its size.
    const int first = std::min(clamped, m_doneCount);
    const int last = std::max(clamped, m_doneCount) - 1;
    m_doneCount = clamped;
    Q_EMIT dataChanged(index(first), index(last), {IsDoneRole});
    Q_EMIT doneCountChanged();
}

} // namespace zelto
