#pragma once

#include <QAbstractItemModel>

#include <algorithm>
#include <vector>

namespace zelto {

// Turns a model's rows (`current`, each a small non-negative key) into `next`
// by removing and inserting ranges of rows, never by a reset, so views keep
// their selection and scroll position. Rows whose key survives in the same
// relative order stay where they are; the fewest rows move (those outside a
// longest increasing run of their new positions). `keyLimit` bounds the keys.
// Returns the rows that stayed, as their keys.
template<typename Model>
std::vector<int> applyRows(Model &model, std::vector<int> &current, const std::vector<int> &next, int keyLimit)
{
    std::vector<int> position(size_t(keyLimit), -1);
    for (int i = 0; i < int(next.size()); ++i)
        position[size_t(next[size_t(i)])] = i;

    // Longest increasing subsequence of the new positions (patience sorting).
    const int n = int(current.size());
    std::vector<int> tailPos;      // new position at the end of each run length
    std::vector<int> tailIndex;    // index in current of that end
    std::vector<int> previous(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const int p = position[size_t(current[size_t(i)])];
        if (p < 0)
            continue;
        const auto at = std::lower_bound(tailPos.begin(), tailPos.end(), p);
        const size_t length = size_t(at - tailPos.begin());
        previous[size_t(i)] = length > 0 ? tailIndex[length - 1] : -1;
        if (at == tailPos.end()) {
            tailPos.push_back(p);
            tailIndex.push_back(i);
        } else {
            *at = p;
            tailIndex[length] = i;
        }
    }
    std::vector<char> keep(size_t(n), 0);
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)])
        keep[size_t(i)] = 1;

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

} // namespace zelto
