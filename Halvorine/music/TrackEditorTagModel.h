#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// The track editor's custom-tag rows, in display order. Rows are told apart
// by their own id only, so two may hold the same key; such rows (equal after
// trimming, or differing only in letter case: one key in the file) are
// marked as conflicting.
class TrackEditorTagModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each track editor owns its rows")
    Q_PROPERTY(bool hasConflict READ hasConflict NOTIFY conflictsChanged)

public:
    enum Role { IDRole = Qt::UserRole + 1, KeyRole, ValueRole, ConflictRole };

    struct Row
    {
        QUuid id;
        QString key;
        QString value;
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }
    // One new row per pair, in the plain text order of the keys.
    void seed(const QMap<QString, QString> &tags);
    // Pairs of trimmed non-empty keys and their values; a later row of the
    // same key wins (Save is blocked while two rows share a key).
    [[nodiscard]] QMap<QString, QString> tagMap() const;
    [[nodiscard]] bool hasConflict() const { return !m_conflicts.isEmpty(); }

    Q_INVOKABLE void addRow();
    Q_INVOKABLE void removeRow(const QString &id);
    Q_INVOKABLE void setKey(int row, const QString &key);
    Q_INVOKABLE void setValue(int row, const QString &value);

    // Leading and trailing spaces (Unicode Zs) and tabs; line breaks stay.
    [[nodiscard]] static QString trimmedKey(const QString &key);

Q_SIGNALS:
    void rowsEdited();
    void conflictsChanged();

private:
    void updateConflicts();

    QList<Row> m_rows;
    QSet<QUuid> m_conflicts;
};

} // namespace zelto
