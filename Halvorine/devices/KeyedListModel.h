#pragma once

#include <QAbstractListModel>
#include <QSet>

#include <algorithm>
#include <vector>

namespace zelto {

// A list model over small value rows that each carry a unique `id`. A new
// list reaches the view as removed, inserted and changed rows, never as a
// reset, so a one-row change costs one row and the view keeps its place.
template<typename Row>
class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }

protected:
    [[nodiscard]] const Row *rowAt(const QModelIndex &index) const
    {
        return checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
                   ? &m_rows[size_t(index.row())]
                   : nullptr;
    }

    // Rows keep their relative order in the lists shown here; a row that
    // moved is taken out and put back.
    void replaceRows(std::vector<Row> next)
    {
        QSet<decltype(Row::id)> nextIDs;
        for (const Row &row : next)
            nextIDs.insert(row.id);
        for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
            if (nextIDs.contains(m_rows[size_t(i)].id))
                continue;
            int first = i;
            while (first > 0 && !nextIDs.contains(m_rows[size_t(first - 1)].id))
                --first;
            beginRemoveRows({}, first, i);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
            endRemoveRows();
            i = first;
        }
        QSet<decltype(Row::id)> kept;
        for (const Row &row : m_rows)
            kept.insert(row.id);
        for (size_t i = 0; i < next.size(); ++i) {
            if (i < m_rows.size() && m_rows[i].id == next[i].id) {
                if (!(m_rows[i] == next[i])) {
                    m_rows[i] = next[i];
                    Q_EMIT dataChanged(index(int(i)), index(int(i)));
                }
                continue;
            }
            const auto later = std::find_if(m_rows.begin() + qsizetype(i), m_rows.end(),
                                            [&](const Row &row) { return row.id == next[i].id; });
            if (later != m_rows.end()) {
                const int row = int(later - m_rows.begin());
                beginRemoveRows({}, row, row);
                m_rows.erase(later);
                endRemoveRows();
            }
            // A run of rows new here goes in at once.
            size_t end = i + 1;
            while (end < next.size() && !kept.contains(next[end].id))
                ++end;
            beginInsertRows({}, int(i), int(end) - 1);
            m_rows.insert(m_rows.begin() + qsizetype(i), next.begin() + qsizetype(i), next.begin() + qsizetype(end));
            endInsertRows();
            i = end - 1;
        }
    }

private:
    std::vector<Row> m_rows;
};

} // namespace zelto
