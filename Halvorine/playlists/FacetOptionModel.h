#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace zelto {

// The genre or artist choices of the smart-playlist editor: every option of
// the library narrowed by a search, each with whether the draft selects it.
// The search hides rows only; it never changes what is selected. Rows change
// by difference.
class FacetOptionModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SmartPlaylistEditorController")
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The library offers at least one option (before any search).
    Q_PROPERTY(bool hasOptions READ hasOptions NOTIFY optionsChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, CheckedRole };
    using IsSelected = std::function<bool(const QString &)>;

    explicit FacetOptionModel(IsSelected isSelected, QObject *parent = nullptr);

    // Every option, in the order listed.
    void setOptions(const QStringList &options);
    [[nodiscard]] const QStringList &options() const { return m_options; }
    [[nodiscard]] const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    // The checked state of every row may have changed.
    void selectionChanged();
    [[nodiscard]] QString textAt(int row) const;

    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] bool hasOptions() const { return !m_options.isEmpty(); }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void searchChanged();
    void countChanged();
    void optionsChanged();

private:
    void filter();

    IsSelected m_isSelected;
    QStringList m_options;
    QStringList m_folded;       // the options case-folded, for the search
    QString m_search;
    std::vector<QString> m_rows;  // the options shown
};

} // namespace zelto
