#pragma once

#include "devices/KeyedListModel.h"
#include "sync/SyncDiff.h"

namespace zelto {

// One line of a diff's change list.
struct DiffChangeRow
{
    QString id;            // unique in the list: kind and the track, file or episode
    QString section;       // "Music to Add (3)", ...
    QString text;
    bool adds = true;
    bool transcodes = false;
    bool operator==(const DiffChangeRow &) const = default;
};

// The change list of a ready diff, in four sections (music to add and to
// remove, episodes to add and to remove), each present only when it has
// entries. A new diff's rows and their difference from the rows shown are
// made on the pool; the window's thread only plays the steps. The last diff
// given wins, whichever is ready first.
class DiffChangeModel : public KeyedListModel<DiffChangeRow>
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { SectionRole = Qt::UserRole + 1, TextRole, AddsRole, TranscodesRole };

    using KeyedListModel::KeyedListModel;

    [[nodiscard]] static std::vector<DiffChangeRow> rowsFor(const SyncDiff &diff);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return rowCount(); }
    // A diff given is still being made into rows or shown.
    [[nodiscard]] bool busy() const { return m_preparing || changing(); }

    void setDiff(const SyncDiff &diff);
    // Empties the list at once; a diff being made into rows is dropped.
    void clear();

Q_SIGNALS:
    void countChanged();

protected:
    void changePlayed() override;

private:
    quint64 m_generation = 0;
    bool m_preparing = false;
    int m_shownCount = 0;
};

} // namespace zelto
