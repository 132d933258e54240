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
// entries.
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
    [[nodiscard]] int count() const { return int(rows().size()); }

    void setDiff(const SyncDiff &diff);
    void clear();

Q_SIGNALS:
    void countChanged();
};

} // namespace zelto
