#pragma once

#include "shell/RowDiff.h"

#include <QHash>

#include <vector>

namespace zelto {

// applyRows for rows named by any hashable key: turns `current` into `next`
// by removing and inserting rows, never by a reset. Keys must be unique
// within each list. Returns whether anything moved.
template<typename Model, typename Key>
bool applyKeyedRows(Model &model, std::vector<Key> &current, const std::vector<Key> &next)
{
    if (current == next)
        return false;
    QHash<Key, int> number;
    number.reserve(qsizetype(current.size() + next.size()));
    std::vector<Key> byNumber;
    const auto numberOf = [&](const Key &key) {
        const auto it = number.constFind(key);
        if (it != number.cend())
            return it.value();
        const int fresh = int(byNumber.size());
        number.insert(key, fresh);
        byNumber.push_back(key);
        return fresh;
    };
    std::vector<int> from;
    from.reserve(current.size());
    for (const Key &key : current)
        from.push_back(numberOf(key));
    std::vector<int> to;
    to.reserve(next.size());
    for (const Key &key : next)
        to.push_back(numberOf(key));

    // applyRows edits its own list between the model's begin and end calls;
    // the keyed list follows it through this adapter.
    struct Adapter
    {
        Model &model;
        std::vector<Key> &rows;
        std::vector<int> &numbers;
        const std::vector<Key> &keys;
        int pending = 0;
        void beginRemoveRowsPublic(int first, int last) { model.beginRemoveRowsPublic(first, last); pending = first; }
        void endRemoveRowsPublic()
        {
            rows.erase(rows.begin() + pending, rows.begin() + pending + qsizetype(rows.size() - numbers.size()));
            model.endRemoveRowsPublic();
        }
        void beginInsertRowsPublic(int first, int last) { model.beginInsertRowsPublic(first, last); pending = first; }
        void endInsertRowsPublic()
        {
            const size_t added = numbers.size() - rows.size();
            std::vector<Key> fresh;
            fresh.reserve(added);
            for (size_t i = 0; i < added; ++i)
                fresh.push_back(keys[size_t(numbers[size_t(pending) + i])]);
            rows.insert(rows.begin() + pending, fresh.begin(), fresh.end());
            model.endInsertRowsPublic();
        }
    };
    Adapter adapter{model, current, from, byNumber};
    applyRows(adapter, from, to, int(byNumber.size()));
    return true;
}

} // namespace zelto
