#pragma once

#include "Concurrency.h"
#include "shell/ListSteps.h"

#include <QAbstractListModel>
#include <QDeadlineTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace zelto {

// A list model over small value rows that each carry a unique `id`. A new
// list reaches the view as removed, inserted and changed rows, never as a
// reset, so a one-row change costs one row and the view keeps its place.
//
// A change is worked out in two halves: diffRows compares two lists and
// writes the steps between them (any thread; the lists are never written to
// once made), and the model plays the steps as signals on its own thread. A
// long list of steps plays a slice at a time, so the window keeps drawing.
template<typename Row>
class KeyedListModel : public QAbstractListModel
{
public:
    using Rows = std::vector<Row>;
    using SharedRows = std::shared_ptr<const Rows>;

    using Step = ListStep;
    // The steps that turn `base` into `next`.
    struct Change
    {
        SharedRows base;
        SharedRows next;
        std::vector<Step> steps;
    };

    using QAbstractListModel::QAbstractListModel;
    ~KeyedListModel() override
    {
        releaseRows(std::move(m_old));
        releaseRows(std::move(m_next));
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_done + (m_old ? m_old->size() - m_oldAt : 0));
    }
    // The whole list whenever no change is being played.
    [[nodiscard]] const Rows &rows() const { return *m_next; }
    // The list the model holds once the change being played is through.
    [[nodiscard]] SharedRows targetRows() const { return m_next; }
    [[nodiscard]] bool changing() const { return m_old != nullptr; }

    // Rows keep their relative order in the lists shown here; a row that
    // moved is taken out and put back (see listSteps).
    [[nodiscard]] static Change diffRows(SharedRows base, Rows nextRows)
    {
        using Key = decltype(Row::id);
        Change change{std::move(base), std::make_shared<const Rows>(std::move(nextRows)), {}};
        const Rows &old = *change.base;
        const Rows &next = *change.next;
        QHash<Key, qsizetype> placeInNext;
        placeInNext.reserve(qsizetype(next.size()));
        for (size_t i = 0; i < next.size(); ++i)
            placeInNext.insert(next[i].id, qsizetype(i));
        std::vector<qsizetype> place(old.size(), -1);
        for (size_t i = 0; i < old.size(); ++i)
            place[i] = placeInNext.value(old[i].id, -1);
        change.steps = listSteps(place, next.size(), [&](size_t i, size_t j) { return old[i] == next[j]; });
        return change;
    }

protected:
    [[nodiscard]] const Row *rowAt(const QModelIndex &index) const
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return nullptr;
        const size_t row = size_t(index.row());
        return row < m_done ? &(*m_next)[row] : &(*m_old)[m_oldAt + (row - m_done)];
    }

    // The whole change at once.
    void replaceRows(Rows next)
    {
        finishChange();
        playChange(diffRows(m_next, std::move(next)), QDeadlineTimer::Forever);
    }

    // Plays a change made against targetRows(): as much as fits in a slice
    // now, the rest a slice per event. A change still being played finishes
    // first.
    void takeChange(Change change, std::chrono::milliseconds slice = std::chrono::milliseconds(8))
    {
        finishChange();
        m_slice = slice;
        playChange(std::move(change), QDeadlineTimer(slice));
    }

    // Plays what is left of the change under way, at once.
    void finishChange()
    {
        if (m_old)
            playSteps(QDeadlineTimer::Forever);
    }

    // Every row goes, at once; a change under way goes with them.
    void removeAllRows()
    {
        const int count = rowCount();
        if (count > 0)
            beginRemoveRows({}, 0, count - 1);
        releaseRows(std::exchange(m_next, std::make_shared<const Rows>()));
        releaseRows(std::exchange(m_old, nullptr));
        m_steps.clear();
        ++m_serial;
        m_step = 0;
        m_done = 0;
        m_oldAt = 0;
        if (count > 0)
            endRemoveRows();
        if (count > 0)
            changePlayed();
    }

    // The last step of a change was played.
    virtual void changePlayed() { }

private:
    void playChange(Change change, QDeadlineTimer deadline)
    {
        Q_ASSERT(change.base == m_next);
        m_old = std::move(change.base);
        m_next = std::move(change.next);
        m_steps = std::move(change.steps);
        ++m_serial;
        m_step = 0;
        m_done = 0;
        m_oldAt = 0;
        playSteps(deadline);
    }

    // While a change plays, the view sees the next list up to m_done and
    // the old list from m_oldAt on; each step moves one of the two marks.
    void playSteps(QDeadlineTimer deadline)
    {
        while (m_step < m_steps.size()) {
            const Step step = m_steps[m_step++];
            const int first = int(m_done);
            const int last = first + int(step.count) - 1;
            switch (step.kind) {
            case Step::keep:
                m_done += step.count;
                m_oldAt += step.count;
                break;
            case Step::change:
                m_done += step.count;
                m_oldAt += step.count;
                Q_EMIT dataChanged(index(first), index(last));
                break;
            case Step::remove:
                beginRemoveRows({}, first, last);
                m_oldAt += step.count;
                endRemoveRows();
                break;
            case Step::insert:
                beginInsertRows({}, first, last);
                m_done += step.count;
                endInsertRows();
                break;
            }
            if (m_step < m_steps.size() && deadline.hasExpired()) {
                QTimer::singleShot(0, this, [this, serial = m_serial] {
                    // Only the change this slice belongs to goes on, if
                    // nothing played it out meanwhile.
                    if (serial == m_serial && m_old)
                        playSteps(QDeadlineTimer(m_slice));
                });
                return;
            }
        }
        m_steps = {};
        m_step = 0;
        releaseRows(std::exchange(m_old, nullptr));
        m_oldAt = 0;
        changePlayed();
    }

    // A list of many rows takes long to free; whoever lets go of it last
    // frees it.
    static void releaseRows(SharedRows rows)
    {
        if (rows && rows->size() > 1000)
            releaseOnPool(std::move(rows));
    }

    SharedRows m_next = std::make_shared<const Rows>();
    SharedRows m_old;   // only while a change plays
    std::vector<Step> m_steps;
    std::chrono::milliseconds m_slice{8};
    quint64 m_serial = 0;   // which change the steps belong to
    size_t m_step = 0;
    size_t m_done = 0;
    size_t m_oldAt = 0;
};

} // namespace zelto
