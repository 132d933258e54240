#pragma once

#include "sync/DeviceSync.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUuid>

namespace zelto {

// The lines of a running sync. Items are handled in order, so "done" is a
// count: the first doneCount rows are done. Moving the count announces only
// the rows that changed.
class SyncItemModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int doneCount READ doneCount NOTIFY doneCountChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, IsRemovalRole, IsDoneRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(QList<SyncItem> items);
    [[nodiscard]] const QList<SyncItem> &items() const { return m_items; }
    [[nodiscard]] int doneCount() const { return m_doneCount; }
    [[nodiscard]] bool isDone(int row) const { return row < m_doneCount; }
    // Clamped to the item count.
    void setDoneCount(qint64 count);

Q_SIGNALS:
    void doneCountChanged();

private:
    QList<SyncItem> m_items;
    int m_doneCount = 0;
};

} // namespace zelto
