#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace zelto {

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
    // Patience sorting: tails[k] is the row ending the best ascending run of
    // length k + 1 found so far; before[] links each row to the one ahead
    // of it in its run.
    std::vector<size_t> tails;
    std::vector<qsizetype> before(oldSize, -1);
    for (size_t i = 0; i < oldSize; ++i) {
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
    std::vector<bool> stays(oldSize, false);
    for (qsizetype row = tails.empty() ? -1 : qsizetype(tails.back()); row >= 0; row = before[size_t(row)])
        stays[size_t(row)] = true;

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
