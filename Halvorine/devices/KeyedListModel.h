#pragma once

#include <QAbstractListModel>
#include <QHash>

#include <algorithm>
#include <iterator>
#include <utility>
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
        return parent.isValid() ? 0 : int(m_rows.size() + (m_rest.size() - m_restStart));
    }
    // The whole list whenever no change is being signalled.
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }

protected:
    [[nodiscard]] const Row *rowAt(const QModelIndex &index) const
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return nullptr;
        const size_t row = size_t(index.row());
        return row < m_rows.size() ? &m_rows[row] : &m_rest[m_restStart + (row - m_rows.size())];
    }

    // Rows keep their relative order in the lists shown here; a row that
    // moved is taken out and put back. Each pass walks the list once: while
    // the view hears of a change, the rows before it are in m_rows and those
    // after it in m_rest from m_restStart, so no run is moved in the middle
    // of a vector.
    void replaceRows(std::vector<Row> next)
    {
        using Key = decltype(Row::id);
        QHash<Key, qsizetype> placeInNext;
        placeInNext.reserve(qsizetype(next.size()));
        for (size_t i = 0; i < next.size(); ++i)
            placeInNext.insert(next[i].id, qsizetype(i));
        const std::vector<bool> stays = rowsInOrder(placeInNext);

        // Removed and moved rows go, a run at a time.
        m_rest = std::exchange(m_rows, {});
        m_rows.reserve(m_rest.size());
        m_restStart = 0;
        while (m_restStart < m_rest.size()) {
            if (stays[m_restStart]) {
                m_rows.push_back(std::move(m_rest[m_restStart++]));
                continue;
            }
            size_t end = m_restStart + 1;
            while (end < m_rest.size() && !stays[end])
                ++end;
            const int first = int(m_rows.size());
            beginRemoveRows({}, first, first + int(end - m_restStart) - 1);
            m_restStart = end;
            endRemoveRows();
        }

        // What is left is in the order of `next`: the rest are new or moved
        // rows, put in a run at a time.
        m_rest = std::exchange(m_rows, {});
        m_rows.reserve(next.size());
        m_restStart = 0;
        const auto isKept = [this](const Row &row) {
            return m_restStart < m_rest.size() && m_rest[m_restStart].id == row.id;
        };
        for (size_t i = 0; i < next.size(); ++i) {
            if (isKept(next[i])) {
                const bool changed = !(m_rest[m_restStart] == next[i]);
                ++m_restStart;
                m_rows.push_back(std::move(next[i]));
                if (changed)
                    Q_EMIT dataChanged(index(int(i)), index(int(i)));
                continue;
            }
            size_t end = i + 1;
            while (end < next.size() && !isKept(next[end]))
                ++end;
            beginInsertRows({}, int(i), int(end) - 1);
            std::move(next.begin() + qsizetype(i), next.begin() + qsizetype(end), std::back_inserter(m_rows));
            endInsertRows();
            i = end - 1;
        }
        m_rest.clear();
        m_restStart = 0;
    }

private:
    // Which rows stay where they are: the longest run of rows, in their
    // present order, whose places in the next list ascend. Every other row
    // is gone from the next list or has to move.
    template<typename Places>
    [[nodiscard]] std::vector<bool> rowsInOrder(const Places &placeInNext) const
    {
        std::vector<qsizetype> place(m_rows.size(), -1);
        for (size_t i = 0; i < m_rows.size(); ++i)
            place[i] = placeInNext.value(m_rows[i].id, -1);
        // Patience sorting: tails[k] is the row ending the best ascending
        // run of length k + 1 found so far; before[] links each row to the
        // one ahead of it in its run.
        std::vector<size_t> tails;
        std::vector<qsizetype> before(m_rows.size(), -1);
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (place[i] < 0)
                continue;
            const auto at = std::lower_bound(tails.begin(), tails.end(), place[i],
                                             [&place](size_t row, qsizetype value) { return place[row] < value; });
            if (at != tails.begin())
                before[i] = qsizetype(*(at - 1));
            if (at == tails.end())
                tails.push_back(i);
            else
                *at = i;
        }
        std::vector<bool> stays(m_rows.size(), false);
        for (qsizetype row = tails.empty() ? -1 : qsizetype(tails.back()); row >= 0; row = before[size_t(row)])
            stays[size_t(row)] = true;
        return stays;
    }

    std::vector<Row> m_rows;
    std::vector<Row> m_rest;  // only while a change is signalled
    size_t m_restStart = 0;
};

} // namespace zelto
