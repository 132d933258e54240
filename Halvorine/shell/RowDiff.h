#pragma once

#include "shell/ListSteps.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>

#include <algorithm>
#include <iterator>
#include <vector>

namespace zelto {

// Which rows of `current` (each a small non-negative key below `keyLimit`)
// stay where they are on the way to `next`: the longest run of rows whose
// places in `next` ascend, so the fewest rows move. The common head and tail
// of the two lists stay without being looked at; inside, a row that comes
// after the run so far extends it at once, so a list that mostly kept its
// order costs one pass. Any thread.
inline std::vector<char> rowsThatStay(const std::vector<int> &current, const std::vector<int> &next, int keyLimit)
{
    const size_t n = current.size();
    size_t head = 0;
    while (head < n && head < next.size() && current[head] == next[head])
        ++head;
    size_t tail = 0;
    while (tail < n - head && tail < next.size() - head && current[n - 1 - tail] == next[next.size() - 1 - tail])
        ++tail;
    std::vector<int> position;
    if (head + tail < n) {
        position.assign(size_t(keyLimit), -1);
        for (size_t i = head; i < next.size() - tail; ++i)
            position[size_t(next[i])] = int(i);
    }
    std::vector<char> keep =
        longestAscendingRun(head, n - tail, n, [&](size_t i) { return position[size_t(current[i])]; });
    std::fill(keep.begin(), keep.begin() + qsizetype(head), 1);
    std::fill(keep.end() - qsizetype(tail), keep.end(), 1);
    return keep;
}

// Turns a model's rows (`current`, each a small non-negative key) into `next`
// by removing and inserting ranges of rows, never by a reset, so views keep
// their selection and scroll position. Rows whose key survives in the same
// relative order stay where they are; the fewest rows move. `keyLimit`
// bounds the keys. Returns the rows that stayed, as their keys.
template<typename Model>
std::vector<int> applyRows(Model &model, std::vector<int> &current, const std::vector<int> &next, int keyLimit)
{
    const std::vector<char> keep = rowsThatStay(current, next, keyLimit);
    const int n = int(current.size());

    // Remove from the bottom up, one range at a time.
    for (int end = n - 1; end >= 0;) {
        if (keep[size_t(end)]) {
            --end;
            continue;
        }
        int begin = end;
        while (begin > 0 && !keep[size_t(begin - 1)])
            --begin;
        model.beginRemoveRowsPublic(begin, end);
        current.erase(current.begin() + begin, current.begin() + end + 1);
        model.endRemoveRowsPublic();
        end = begin - 1;
    }
    std::vector<int> stayed = current;

    // What is left is in next's order: insert the missing runs.
    size_t j = 0;
    for (size_t i = 0; i < next.size();) {
        if (j < current.size() && current[j] == next[i]) {
            ++i;
            ++j;
            continue;
        }
        size_t runEnd = i;
        while (runEnd < next.size() && !(j < current.size() && current[j] == next[runEnd]))
            ++runEnd;
        model.beginInsertRowsPublic(int(j), int(j + (runEnd - i)) - 1);
        current.insert(current.begin() + qsizetype(j), next.begin() + qsizetype(i), next.begin() + qsizetype(runEnd));
        model.endInsertRowsPublic();
        j += runEnd - i;
        i = runEnd;
    }
    return stayed;
}

// A model's rows as keys, kept so that a change can be signalled a run at a
// time without moving the rest of the list: while a change is under way the
// rows before its point sit in `head` and those after it in `tail` from
// `tailStart`. Reads see the rows the view was last told of.
class RowList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        using pointer = const int *;
        using reference = int;

        const_iterator() = default;
        const_iterator(const RowList *list, size_t at) : m_list(list), m_at(at) { }
        int operator*() const { return (*m_list)[m_at]; }
        int operator[](difference_type n) const { return (*m_list)[size_t(difference_type(m_at) + n)]; }
        const_iterator &operator++() { ++m_at; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++m_at; return was; }
        const_iterator &operator--() { --m_at; return *this; }
        const_iterator &operator+=(difference_type n) { m_at = size_t(difference_type(m_at) + n); return *this; }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        const_iterator operator+(difference_type n) const { const_iterator c = *this; return c += n; }
        const_iterator operator-(difference_type n) const { const_iterator c = *this; return c -= n; }
        difference_type operator-(const const_iterator &other) const
        {
            return difference_type(m_at) - difference_type(other.m_at);
        }
        bool operator==(const const_iterator &other) const { return m_at == other.m_at; }
        auto operator<=>(const const_iterator &other) const { return m_at <=> other.m_at; }

    private:
        const RowList *m_list = nullptr;
        size_t m_at = 0;
    };

    RowList() = default;
    explicit RowList(std::vector<int> rows) : m_head(std::move(rows)) { }

    [[nodiscard]] size_t size() const { return m_head.size() + (m_tail.size() - m_tailStart); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] int operator[](size_t row) const
    {
        return row < m_head.size() ? m_head[row] : m_tail[m_tailStart + (row - m_head.size())];
    }
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }
    // The rows as one list, while no change is under way.
    [[nodiscard]] const std::vector<int> &whole() const
    {
        Q_ASSERT(m_tail.empty());
        return m_head;
    }
    void assign(std::vector<int> rows)
    {
        m_head = std::move(rows);
        m_tail.clear();
        m_tailStart = 0;
    }
    // Gives every row a new key (the change point stays where it is).
    template<typename F>
    void rekey(F &&f)
    {
        for (int &key : m_head)
            key = f(key);
        for (size_t i = m_tailStart; i < m_tail.size(); ++i)
            m_tail[i] = f(m_tail[i]);
    }

private:
    friend class RowChange;
    std::vector<int> m_head;
    std::vector<int> m_tail;
    size_t m_tailStart = 0;
};

// A change of a model's rows into `next`, signalled as removed and inserted
// runs (no row moves but those outside the rows that stay), that can be
// carried out in slices: step() does what fits before a deadline and
// returns whether the change is done; between slices the model's rows are
// consistent with what its views were told. Each pass walks the list once.
class RowChange
{
public:
    RowChange() = default;
    // `keep` as rowsThatStay(rows, next) gives it for the rows as they are now.
    RowChange(RowList &rows, std::vector<int> next, std::vector<char> keep)
        : m_rows(&rows), m_next(std::move(next)), m_keep(std::move(keep))
    {
        m_rows->m_tail = std::exchange(m_rows->m_head, {});
        m_rows->m_head.reserve(m_rows->m_tail.size());
        m_rows->m_tailStart = 0;
    }
    [[nodiscard]] bool active() const { return m_rows != nullptr; }
    // The keys of the rows taken out and put in so far (a moved row is in both).
    [[nodiscard]] const std::vector<int> &removed() const { return m_removed; }
    [[nodiscard]] const std::vector<int> &inserted() const { return m_inserted; }

    // Carries the change on until done, or until `slice` has run for `budgetNs`
    // (never less than one run). Returns true once the rows are `next`.
    template<typename Model>
    bool step(Model &model, qint64 budgetNs = -1)
    {
        if (!m_rows)
            return true;
        QElapsedTimer slice;
        slice.start();
        const auto overBudget = [&] { return budgetNs >= 0 && slice.nsecsElapsed() > budgetNs; };
        RowList &rows = *m_rows;
        if (!m_inserting) {
            // Removed and moved rows go, a run at a time.
            while (rows.m_tailStart < rows.m_tail.size()) {
                if (m_keep[rows.m_tailStart]) {
                    rows.m_head.push_back(rows.m_tail[rows.m_tailStart++]);
                    continue;
                }
                size_t end = rows.m_tailStart + 1;
                while (end < rows.m_tail.size() && !m_keep[end])
                    ++end;
                const int first = int(rows.m_head.size());
                m_removed.insert(m_removed.end(), rows.m_tail.begin() + qsizetype(rows.m_tailStart),
                                 rows.m_tail.begin() + qsizetype(end));
                model.beginRemoveRowsPublic(first, first + int(end - rows.m_tailStart) - 1);
                rows.m_tailStart = end;
                model.endRemoveRowsPublic();
                if (overBudget())
                    return false;
            }
            m_keep = {};
            m_inserting = true;
            rows.m_tail = std::exchange(rows.m_head, {});
            rows.m_head.reserve(m_next.size());
            rows.m_tailStart = 0;
        }
        // What is left is in the order of `next`: the rest are new or
        // moved rows, put in a run at a time.
        const auto kept = [&rows](int key) {
            return rows.m_tailStart < rows.m_tail.size() && rows.m_tail[rows.m_tailStart] == key;
        };
        while (m_at < m_next.size()) {
            if (kept(m_next[m_at])) {
                rows.m_head.push_back(m_next[m_at++]);
                ++rows.m_tailStart;
                continue;
            }
            size_t end = m_at + 1;
            while (end < m_next.size() && !kept(m_next[end]))
                ++end;
            const int first = int(rows.m_head.size());
            m_inserted.insert(m_inserted.end(), m_next.begin() + qsizetype(m_at), m_next.begin() + qsizetype(end));
            model.beginInsertRowsPublic(first, first + int(end - m_at) - 1);
            rows.m_head.insert(rows.m_head.end(), m_next.begin() + qsizetype(m_at), m_next.begin() + qsizetype(end));
            m_at = end;
            model.endInsertRowsPublic();
            if (overBudget() && m_at < m_next.size())
                return false;
        }
        rows.m_tail.clear();
        rows.m_tailStart = 0;
        m_rows = nullptr;
        m_next = {};
        return true;
    }

private:
    RowList *m_rows = nullptr;
    std::vector<int> m_next;
    std::vector<char> m_keep;
    std::vector<int> m_removed;
    std::vector<int> m_inserted;
    bool m_inserting = false;
    size_t m_at = 0;
};

} // namespace zelto
