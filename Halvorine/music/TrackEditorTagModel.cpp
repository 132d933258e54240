/*
 * Holds a track's custom tags as editable rows for a list model, each tagged with its own UUID so
 * that two rows may share a key. seed() replaces every row with one row per pair, sorted by key.
 * addRow, removeRow, setKey and setValue change single rows and emit rowsEdited. updateConflicts
 * runs after key changes and removals and marks rows whose trimmed keys fold to the same file key.
 * tagMap() turns the rows back into pairs.
 */
#include "music/TrackEditorTagModel.h"

#include "shell/Formatters.h"

#include "TextOrder.h"

#include <algorithm>

namespace zelto {

namespace {

// Two keys land on one key in the file when they match apart from letter case.
QString fileKey(const QString &trimmed)
{
    // NFC and then case folding, so "Genre" and "GENRE" both give "genre" and count as one key.
    return trimmed.normalized(QString::NormalizationForm_C).toCaseFolded();
}

} // namespace

QString TrackEditorTagModel::trimmedKey(const QString &key)
{
    return trimSpacesAndTabs(key);
}

int TrackEditorTagModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TrackEditorTagModel::data(const QModelIndex &index, int role) const
{
    // Rejects rows outside m_rows before indexing it.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case IDRole:
        return row.id.toString(QUuid::WithoutBraces);
    case KeyRole:
        return row.key;
    case ValueRole:
        return row.value;
    case ConflictRole:
        return m_conflicts.contains(row.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackEditorTagModel::roleNames() const
{
    return {{IDRole, "rowID"}, {KeyRole, "key"}, {ValueRole, "value"}, {ConflictRole, "conflicting"}};
}

void TrackEditorTagModel::seed(const QMap<QString, QString> &tags)
{
    QStringList keys = tags.keys();
    std::stable_sort(keys.begin(), keys.end(), CodePointLess());
    // A whole new set of rows with new ids: the one reset this small list gets.
    beginResetModel();
    m_rows.clear();
    for (const QString &key : std::as_const(keys))
        m_rows.append(Row{QUuid::createUuid(), key, tags.value(key)});
    endResetModel();
    // Runs after the reset, so ConflictRole and hasConflict match the new rows.
    updateConflicts();
    Q_EMIT rowsEdited();
}

QMap<QString, QString> TrackEditorTagModel::tagMap() const
{
    QMap<QString, QString> map;
    for (const Row &row : m_rows) {
        const QString key = trimmedKey(row.key);
        // Rows with a blank key are left out; QMap::insert overwrites, so a later row replaces an
        // earlier row with the same key.
        if (!key.isEmpty())
            map.insert(key, row.value);
    }
    return map;
}

void TrackEditorTagModel::addRow()
{
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    // The empty key is skipped by updateConflicts, so a new row can't change the conflicts and
    // none are recomputed.
    m_rows.append(Row{QUuid::createUuid(), {}, {}});
    endInsertRows();
    Q_EMIT rowsEdited();
}

void TrackEditorTagModel::removeRow(const QString &id)
{
    const QUuid uuid(id);
    const auto found = std::find_if(m_rows.cbegin(), m_rows.cend(), [&uuid](const Row &row) { return row.id == uuid; });
    // An id that matches no row leaves the rows unchanged and emits nothing.
    if (found == m_rows.cend())
        return;
    const int at = int(found - m_rows.cbegin());
    beginRemoveRows({}, at, at);
    m_rows.removeAt(at);
    endRemoveRows();
    updateConflicts();
    Q_EMIT rowsEdited();
}

void TrackEditorTagModel::setKey(int row, const QString &key)
{
    // A row out of range or an unchanged key does nothing and emits no signals.
    if (row < 0 || row >= m_rows.size() || m_rows[row].key == key)
        return;
    m_rows[row].key = key;
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {KeyRole});
    updateConflicts();
    Q_EMIT rowsEdited();
}

void TrackEditorTagModel::setValue(int row, const QString &value)
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].value == value)
        return;
    m_rows[row].value = value;
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {ValueRole});
    // Conflicts depend only on keys, so a value change doesn't recompute them.
    Q_EMIT rowsEdited();
}

void TrackEditorTagModel::updateConflicts()
{
    QHash<QString, QList<QUuid>> byKey;
    for (const Row &row : std::as_const(m_rows)) {
        const QString key = trimmedKey(row.key);
        if (!key.isEmpty())
            byKey[fileKey(key)].append(row.id);
    }
    QSet<QUuid> conflicts;
    for (const QList<QUuid> &ids : std::as_const(byKey)) {
        if (ids.size() > 1)
            conflicts.unite(QSet<QUuid>(ids.cbegin(), ids.cend()));
    }
    if (conflicts == m_conflicts)
        return;
    // Rows that gained or lost a mark are repainted. For example, if "genre" and "Genre" conflict
    // and one is renamed "mood", both are in touched and both get dataChanged.
    const QSet<QUuid> touched = conflicts + m_conflicts;
    const bool hadConflict = !m_conflicts.isEmpty();
    m_conflicts = conflicts;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (touched.contains(m_rows[row].id))
            Q_EMIT dataChanged(index(row), index(row), {ConflictRole});
    }
    // Only emitted when hasConflict turns on or off.
    if (hadConflict != !m_conflicts.isEmpty())
        Q_EMIT conflictsChanged();
}

} // namespace zelto
