#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace zelto {

// Which of the entries [from, to) of a list of `size` stay in place when the
// list is reordered: the longest run, in list order, whose new places
// (`placeOf(i)`, negative when the entry goes) ascend, so the fewest move.
// An entry placed after the run so far extends it at once, so a list that
// mostly kept its order costs one pass (patience sorting otherwise).
template<typename PlaceOf>
[[nodiscard]] std::vector<char> longestAscendingRun(size_t from, size_t to, size_t size, PlaceOf &&placeOf)
{
    std::vector<char> stays(size, 0);
    if (from >= to)
        return stays;
    std::vector<qsizetype> tailPlace;  // new place at the end of each run length
    std::vector<qsizetype> tailIndex;  // the entry that ends it
    std::vector<qsizetype> previous(size, -1);
    for (size_t i = from; i < to; ++i) {
        const qsizetype p = qsizetype(placeOf(i));
        if (p < 0)
            continue;
        size_t length = tailPlace.size();
        if (!tailPlace.empty() && p <= tailPlace.back())
            length = size_t(std::lower_bound(tailPlace.begin(), tailPlace.end(), p) - tailPlace.begin());
        previous[i] = length > 0 ? tailIndex[length - 1] : -1;
        if (length == tailPlace.size()) {
            tailPlace.push_back(p);
            tailIndex.push_back(qsizetype(i));
        } else {
            tailPlace[length] = p;
            tailIndex[length] = qsizetype(i);
        }
    }
    for (qsizetype i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[size_t(i)])
        stays[size_t(i)] = 1;
    return stays;
}

// One step of turning a list model's rows into the next list, read from the
// top: rows that stay (kept or shown anew), rows that go, rows that come.
struct ListStep
{
    enum Kind : quint8 { keep, change, remove, insert };
    Kind kind;
    size_t count;
};

// The steps from an old list to a next list of `nextSize` rows.
// `placeInNext[i]` is where old row i stands in the next list (-1 when it
// is gone); `same(i, j)` tells whether old row i shows as next row j does.
// The rows that stay are the longest run, in old order, whose places
// ascend; every other row goes and comes back where it belongs. Linear but
// for that run (n log n); neighbouring steps of a kind are one step.
template<typename Same>
[[nodiscard]] std::vector<ListStep> listSteps(const std::vector<qsizetype> &placeInNext, size_t nextSize,
                                              Same &&same)
{
    const std::vector<qsizetype> &place = placeInNext;
    const size_t oldSize = place.size();
    const std::vector<char> stays = longestAscendingRun(0, oldSize, oldSize, [&place](size_t i) { return place[i]; });

    // Between two rows that stay, the old rows go and the new ones come.
    std::vector<ListStep> steps;
    const auto add = [&steps](ListStep::Kind kind, size_t count) {
        if (count == 0)
            return;
        if (!steps.empty() && steps.back().kind == kind)
            steps.back().count += count;
        else
            steps.push_back({kind, count});
    };
    size_t fromOld = 0;
    size_t fromNext = 0;
    for (size_t i = 0; i < oldSize; ++i) {
        if (!stays[i])
            continue;
        const size_t j = size_t(place[i]);
        add(ListStep::remove, i - fromOld);
        add(ListStep::insert, j - fromNext);
        add(same(i, j) ? ListStep::keep : ListStep::change, 1);
        fromOld = i + 1;
        fromNext = j + 1;
    }
    add(ListStep::remove, oldSize - fromOld);
    add(ListStep::insert, nextSize - fromNext);
    return steps;
}

} // namespace zelto
