/*
 * Keeps every option string beside a case-folded copy and shows those whose folded text contains
 * the folded search. setOptions and setSearch both refilter. filter hands the new list to
 * applyKeyedRows, which edits m_rows through the model's public begin/end row calls. Checked state
 * is never stored: data asks the IsSelected callback per row, so selectionChanged only repaints
 * CheckedRole.
 */
#include "playlists/FacetOptionModel.h"

#include "playlists/KeyedRows.h"

namespace zelto {

FacetOptionModel::FacetOptionModel(IsSelected isSelected, QObject *parent)
    : QAbstractListModel(parent), m_isSelected(std::move(isSelected))
{
}

void FacetOptionModel::setOptions(const QStringList &options)
{
    if (options == m_options)
        return;
    // Read before and after so optionsChanged fires only when the list turns empty or non-empty.
    const bool had = hasOptions();
    m_options = options;
    // m_folded stays aligned by index with m_options, as filter reads m_folded[i] for option i.
    m_folded.clear();
    m_folded.reserve(options.size());
    for (const QString &option : options)
        m_folded.append(option.toCaseFolded());
    filter();
    if (had != hasOptions())
        Q_EMIT optionsChanged();
}

void FacetOptionModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    filter();
    Q_EMIT searchChanged();
}

void FacetOptionModel::filter()
{
    // Taken as typed: a leading space is part of what is looked for.
    const QString folded = m_search.toCaseFolded();
    std::vector<QString> next;
    next.reserve(size_t(m_options.size()));
    for (qsizetype i = 0; i < m_options.size(); ++i) {
        // An empty search passes every option; otherwise "Rock" folds to "rock" and passes search
        // "OC".
        if (folded.isEmpty() || m_folded[i].contains(folded))
            next.push_back(m_options[i]);
    }
    // Sampled first because applyKeyedRows changes m_rows in place.
    const int before = count();
    applyKeyedRows(*this, m_rows, next);
    if (before != count())
        Q_EMIT countChanged();
}

void FacetOptionModel::selectionChanged()
{
    // With no rows, index(count() - 1) would be index(-1).
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1), {CheckedRole});
}

QString FacetOptionModel::textAt(int row) const
{
    return row >= 0 && row < count() ? m_rows[size_t(row)] : QString();
}

int FacetOptionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FacetOptionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &text = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return text;
    case CheckedRole:
        return m_isSelected(text);
    default:
        return {};
    }
}

QHash<int, QByteArray> FacetOptionModel::roleNames() const
{
    return {{TextRole, "optionText"}, {CheckedRole, "optionChecked"}};
}

} // namespace zelto
