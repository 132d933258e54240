#pragma once

#include "Concurrency.h"
#include "records/RecordChanges.h"
#include "records/RecordList.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace zelto {

// Records by a hash that several may share. Most hashes (a track's
// signature) hold one record: that one sits in a plain hash, and only the
// further records of a hash in a multi-hash beside it, whose entries cost
// a block of their own each.
template<typename P>
class SharedHashGroups
{
public:
    void insert(size_t hash, P value)
    {
        const qsizetype held = m_first.size();
        P &first = m_first[hash];
        if (m_first.size() == held)
            m_more.insert(hash, value);
        else
            first = value;
    }
    void remove(size_t hash, P value)
    {
        const auto first = m_first.find(hash);
        if (first == m_first.end())
            return;
        if (first.value() != value) {
            m_more.remove(hash, value);
            return;
        }
        const auto next = m_more.find(hash);
        if (next == m_more.end()) {
            m_first.erase(first);
            return;
        }
        first.value() = next.value();
        m_more.erase(next);
    }
    // f(value) for each value of the hash, in no set order.
    template<typename F>
    void forEach(size_t hash, F &&f) const
    {
        const auto first = m_first.constFind(hash);
        if (first == m_first.cend())
            return;
        f(first.value());
        if (m_more.isEmpty())
            return;
        for (auto it = m_more.constFind(hash); it != m_more.cend() && it.key() == hash; ++it)
            f(it.value());
    }
    // Of the plain hash, which holds an entry per distinct hash: what grows.
    [[nodiscard]] qsizetype size() const { return m_first.size(); }
    [[nodiscard]] qsizetype capacity() const { return m_first.capacity(); }
    void reserve(qsizetype size) { m_first.reserve(size); }
    void clear()
    {
        m_first.clear();
        m_more.clear();
    }

private:
    QHash<size_t, P> m_first;
    QMultiHash<size_t, P> m_more;
};

// One collection of the Library: its records, an index by id, and what
// changed since the last publication. Lives on the GUI thread; snapshots of
// list() go to the store writer. Records are found by the first one with an
// id, as the operations always found them.
//
// Optionally also records grouped by a hash that many may share (a track's
// signature), so a lookup by it costs the group, not the collection.
template<typename T>
class RecordCollection
{
    using Node = typename RecordList<T>::Node;
    using NodeRef = typename RecordList<T>::NodeRef;
    // A record and the serial of its chunk, so its place is found without
    // scanning the list.
    struct Placed
    {
        const Node *node = nullptr;
        qsizetype chunk = 0;
    };
    using Index = QHash<QUuid, Placed>;

public:
    using GroupHash = size_t (*)(const T &);

    RecordCollection() = default;
    explicit RecordCollection(GroupHash groupHash) : m_groupHash(groupHash) {}

    // The records in the groups `hashes` for which matches(record) holds,
    // each once, in list order. The groups are built on first use (one hash
    // per record) and then kept with every change.
    template<typename F>
    [[nodiscard]] QList<const T *> findInGroups(const QList<size_t> &hashes, F &&matches) const
    {
        Q_ASSERT(m_groupHash);
        std::vector<const Node *> found;
        for (const size_t hash : hashes) {
            groups().forEach(hash, [&](const Node *node) {
                if (matches(node->value) && std::find(found.begin(), found.end(), node) == found.end())
                    found.push_back(node);
            });
        }
        if (found.size() > 1)
            found = m_list.inListOrder(std::move(found));
        QList<const T *> records;
        records.reserve(qsizetype(found.size()));
        for (const Node *node : found)
            records.append(&node->value);
        return records;
    }

    [[nodiscard]] const RecordList<T> &list() const { return m_list; }

    [[nodiscard]] const T *find(const QUuid &id) const
    {
        const Node *node = index().value(id).node;
        return node ? &node->value : nullptr;
    }

    void append(T record)
    {
        index();
        const QUuid id = record.id;
        touch(id);
        const Node *stored = m_list.append(std::move(record));
        group(stored);
        if (m_index.contains(id))
            m_duplicates = true;
        else
            m_index.insert(id, {stored, m_list.lastChunkSerial()});
    }

    // Appends all in order, as one append() after another would; the group
    // hashes of many are worked out on the cores. When nothing here is
    // unpublished, the publication of the new ids is noted whole instead of
    // one record at a time.
    void append(const QList<T> &records)
    {
        if (records.isEmpty())
            return;
        index();
        std::vector<size_t> hashes;
        if (m_grouped && records.size() >= kParallelHashes)
            hashes = groupHashes(records.size(), [&records](qsizetype i) -> const T & { return records[i]; });
        const bool wholeAtOnce = !hasChanges();
        RecordChanges arrived;
        if (wholeAtOnce)
            arrived.added.reserve(records.size());
        else
            m_before.reserve(m_before.size() + records.size());
        m_index.reserve(m_index.size() + records.size());
        const auto place = [&](qsizetype i, const Node *stored, qsizetype serial) {
            const QUuid id = stored->value.id;
            if (!wholeAtOnce)
                touch(id);
            if (m_grouped)
                m_groups.insert(hashes.empty() ? m_groupHash(stored->value) : hashes[size_t(i)], stored);
            const qsizetype held = m_index.size();
            Placed &slot = m_index[id];
            if (m_index.size() == held) {
                // Its first record stays the one found: nothing to publish.
                m_duplicates = true;
                return;
            }
            slot = {stored, serial};
            if (wholeAtOnce)
                arrived.added.append(id);
        };
        if (records.size() >= kParallelHashes) {
            m_list.appendCopies(records, place);
        } else {
            for (qsizetype i = 0; i < records.size(); ++i) {
                const Node *stored = m_list.append(records[i]);
                place(i, stored, m_list.lastChunkSerial());
            }
        }
        if (wholeAtOnce && !arrived.added.isEmpty()) {
            m_pending = std::move(arrived);
            m_pendingNoted = false;
        }
    }

    // Replaces the first record with the record's id; false when none has it.
    bool replace(T record)
    {
        const Placed current = index().value(record.id);
        if (!current.node)
            return false;
        const qsizetype i = m_list.indexOfNode(current.node, current.chunk);
        const QUuid id = record.id;
        touch(id);
        ungroup(current.node);
        const Node *stored = m_list.replace(i, std::move(record));
        m_index.insert(id, {stored, current.chunk});
        group(stored);
        return true;
    }

    // Edits a copy of the first record with the id and stores it; an edit
    // that changes the id is refused (the record stays as it was).
    bool modify(const QUuid &id, const std::function<void(T &)> &edit)
    {
        const T *current = find(id);
        if (!current)
            return false;
        T copy = *current;
        edit(copy);
        if (copy.id != id)
            return false;
        return replace(std::move(copy));
    }

    // Removes every record with one of the ids; returns how many left.
    qsizetype remove(const QSet<QUuid> &ids)
    {
        QSet<QUuid> present;
        for (const QUuid &id : ids) {
            if (index().contains(id))
                present.insert(id);
        }
        if (present.isEmpty())
            return 0;
        for (const QUuid &id : std::as_const(present))
            touch(id);
        // A few single removals look in their chunks; many go in one pass.
        if (present.size() <= 16 && !m_duplicates) {
            for (const QUuid &id : std::as_const(present)) {
                const Placed placed = m_index.take(id);
                ungroup(placed.node);
                m_list.removeAt(m_list.indexOfNode(placed.node, placed.chunk));
            }
            return present.size();
        }
        if (m_duplicates) {
            dropGroups();
            const qsizetype removed =
                m_list.removeIf([&present](const T &record) { return present.contains(record.id); });
            rebuildIndex();
            return removed;
        }
        // Found through the index: only the chunks holding them are rebuilt,
        // and no record is read.
        std::vector<std::pair<qsizetype, const Node *>> leaving;
        leaving.reserve(size_t(present.size()));
        for (const QUuid &id : std::as_const(present)) {
            const Placed placed = m_index.take(id);
            leaving.push_back({placed.chunk, placed.node});
        }
        if (m_grouped) {
            const std::vector<size_t> hashes = groupHashes(
                qsizetype(leaving.size()), [&leaving](qsizetype i) -> const T & { return leaving[size_t(i)].second->value; });
            for (size_t i = 0; i < leaving.size(); ++i)
                m_groups.remove(hashes[i], leaving[i].second);
        }
        std::sort(leaving.begin(), leaving.end());
        return m_list.removeNodes(leaving);
    }

    // Moves the records with the ids, in the order given, behind all others.
    void moveToEnd(const QList<QUuid> &ids)
    {
        QList<T> moving;
        QSet<QUuid> present;
        for (const QUuid &id : ids) {
            if (const T *record = find(id); record && !present.contains(id)) {
                present.insert(id);
                moving.append(*record);
            }
        }
        if (moving.isEmpty())
            return;
        remove(present);
        for (T &record : moving)
            append(std::move(record));
        m_reordered = true;
    }

    // A copy of a collection that changes apart from it, on any one thread
    // (a pool's), and is then taken in whole by adopt(): many changes cost
    // the window's thread one exchange instead of one step each. It starts
    // from the list given, with nothing noted as changed.
    [[nodiscard]] RecordCollection workingCopy(const RecordList<T> &from) const
    {
        RecordCollection copy(m_groupHash);
        copy.load(from);
        return copy;
    }

    // On the working copy's thread, once its changes are made: works out what
    // they change, and the groups when `withGroups`, so that taking it in
    // and publishing it costs no step per record.
    void prepareToAdopt(bool withGroups)
    {
        index();
        if (withGroups && m_groupHash)
            groups();
        makeRoom();
        makeRoom();
        // Records appended whole to a copy with no other change have theirs already.
        if (!m_pending) {
            m_pending = peekChanges();
            m_pendingNoted = true;
        }
    }

    [[nodiscard]] bool isGrouped() const { return m_grouped; }
    [[nodiscard]] bool isIndexed() const { return m_indexed; }

    // The index, and the groups when `withGroups`, of a working copy built on
    // the copy's thread (a pool's), ahead of a first use that would build
    // them on the window's thread.
    void buildLookups(bool withGroups)
    {
        index();
        if (withGroups && m_groupHash)
            groups();
        // Room ahead, so the next arrivals do not grow them on the window's thread.
        makeRoom();
        makeRoom();
    }
    // Takes in what buildLookups() built on a working copy made from `base`,
    // for what this has not built itself, while this still holds the very
    // records of `base` (an index and groups are of the records, not of what
    // was published). False when nothing was taken. The copy keeps the rest,
    // to be freed off the window's thread.
    bool takeLookups(RecordCollection &copy, const RecordList<T> &base)
    {
        if (!m_list.holdsSameRecords(base) || copy.m_groupHash != m_groupHash)
            return false;
        bool took = false;
        if (!m_indexed && copy.m_indexed) {
            std::swap(m_index, copy.m_index);
            std::swap(m_duplicates, copy.m_duplicates);
            m_indexed = true;
            copy.m_indexed = false;
            took = true;
        }
        if (!m_grouped && copy.m_grouped) {
            std::swap(m_groups, copy.m_groups);
            m_grouped = true;
            copy.m_grouped = false;
            took = true;
        }
        return took;
    }

    // Room in the index (and the groups, when kept) for `more` records
    // besides those held, so records arriving a few at a time never grow it.
    void reserve(qsizetype more)
    {
        if (more <= 0)
            return;
        index();
        m_index.reserve(m_index.size() + more);
        if (m_grouped)
            m_groups.reserve(m_groups.size() + more);
    }

    // Growing the index or the groups copies every entry in one go: done
    // ahead, in an event of its own, the records arriving later do not pay
    // it. Whether either is nearly full...
    [[nodiscard]] bool wantsRoom() const { return nearlyFull(m_index) || (m_grouped && nearlyFull(m_groups)); }
    // ...and one of them made larger, the index first.
    void makeRoom()
    {
        if (nearlyFull(m_index))
            m_index.reserve(m_index.capacity() * 2);
        else if (m_grouped && nearlyFull(m_groups))
            m_groups.reserve(m_groups.capacity() * 2);
    }

    // Takes in a working copy made from `base` in place of this collection,
    // with its changes noted as if they had been made here (prepareToAdopt()
    // worked out their publication). Only while this collection still holds
    // the very records of `base` and nothing here is unpublished; false
    // (nothing changes) otherwise. The copy is left holding what this held,
    // to be freed where it costs the window nothing.
    bool adopt(RecordCollection &copy, const RecordList<T> &base)
    {
        if (hasChanges() || !m_list.holdsSameRecords(base) || copy.m_groupHash != m_groupHash)
            return false;
        std::swap(m_list, copy.m_list);
        std::swap(m_index, copy.m_index);
        std::swap(m_indexed, copy.m_indexed);
        std::swap(m_duplicates, copy.m_duplicates);
        std::swap(m_groups, copy.m_groups);
        std::swap(m_grouped, copy.m_grouped);
        std::swap(m_touched, copy.m_touched);
        std::swap(m_before, copy.m_before);
        std::swap(m_reordered, copy.m_reordered);
        std::swap(m_pending, copy.m_pending);
        std::swap(m_pendingNoted, copy.m_pendingNoted);
        return true;
    }

    // Replaces the whole list, noting what differs from the list before.
    void assign(RecordList<T> list)
    {
        settlePending();
        this->index();
        Index index;
        index.reserve(list.size());
        bool duplicates = false;
        list.forEachPlacedNode([&](const Node *node, qsizetype chunk) {
            if (index.contains(node->value.id))
                duplicates = true;
            else
                index.insert(node->value.id, {node, chunk});
        });
        for (auto it = m_index.cbegin(); it != m_index.cend(); ++it) {
            const Node *now = index.value(it.key()).node;
            if (!now || (now != it.value().node && !(now->value == it.value().node->value)))
                touch(it.key());
        }
        for (auto it = index.cbegin(); it != index.cend(); ++it) {
            if (!m_index.contains(it.key()))
                touch(it.key());
        }
        if (!m_reordered)
            m_reordered = orderDiffers(m_list, m_index, list, index);
        m_list = std::move(list);
        m_index = std::move(index);
        m_indexed = true;
        m_duplicates = duplicates;
        dropGroups();
    }

    // Loads without noting changes (nothing was published before).
    void load(RecordList<T> list)
    {
        m_pending.reset();
        m_list = std::move(list);
        m_index.clear();
        m_indexed = false;
        dropGroups();
        m_touched.clear();
        m_before.clear();
        m_reordered = false;
    }

    [[nodiscard]] bool hasChanges() const { return !m_touched.isEmpty() || m_reordered || m_pending; }

    // What changed since the last call, compared record by record with the
    // state before the first change.
    RecordChanges takeChanges()
    {
        if (m_pending) {
            // Worked out ahead, and nothing changed since.
            RecordChanges changes = std::move(*m_pending);
            m_pending.reset();
            if (m_touched.size() >= kParallelHashes)
                releaseOnPool(std::exchange(m_touched, {}), std::exchange(m_before, {}));
            m_touched.clear();
            m_before.clear();
            m_reordered = false;
            return changes;
        }
        RecordChanges changes = peekChanges();
        m_touched.clear();
        m_before.clear();
        m_reordered = false;
        return changes;
    }

private:
    // Built on first use: a start that only shows the list never needs it.
    const Index &index() const
    {
        if (!m_indexed)
            rebuildIndex();
        return m_index;
    }

    // Keeps the record as it was before the first change since the last
    // publication (shared, not copied); null when there was none.
    void touch(const QUuid &id)
    {
        settlePending();
        if (m_before.contains(id))
            return;
        m_before.insert(id, NodeRef(const_cast<Node *>(m_index.value(id).node)));
        m_touched.append(id);
    }

    // Before any other change: a publication worked out ahead no longer
    // holds. Records only it names are noted as touch() would have noted them.
    void settlePending()
    {
        if (!m_pending)
            return;
        if (!m_pendingNoted) {
            Q_ASSERT(m_pending->changed.isEmpty() && m_pending->removed.isEmpty() && !m_pending->reordered);
            m_before.reserve(m_before.size() + m_pending->added.size());
            for (const QUuid &id : std::as_const(m_pending->added)) {
                m_before.insert(id, NodeRef());
                m_touched.append(id);
            }
        }
        m_pending.reset();
    }

    // Past three quarters of what it holds before it grows (for the groups,
    // of their plain hash, one entry per distinct hash).
    template<typename Hash>
    static bool nearlyFull(const Hash &hash)
    {
        return hash.size() >= kParallelHashes && hash.size() > hash.capacity() / 4 * 3;
    }

    // The group hash of each of `count` records, on the cores when there are many.
    template<typename At>
    std::vector<size_t> groupHashes(qsizetype count, At &&at) const
    {
        std::vector<size_t> hashes(static_cast<size_t>(count));
        const int parts = int((count + kParallelHashes - 1) / kParallelHashes);
        parallelFor(parts, [&](int part) {
            const qsizetype end = std::min(count, qsizetype(part + 1) * kParallelHashes);
            for (qsizetype i = qsizetype(part) * kParallelHashes; i < end; ++i)
                hashes[size_t(i)] = m_groupHash(at(i));
        });
        return hashes;
    }

    RecordChanges peekChanges() const
    {
        RecordChanges changes;
        changes.reordered = m_reordered;
        for (const QUuid &id : std::as_const(m_touched)) {
            const NodeRef &before = *m_before.constFind(id);
            const Node *now = m_index.value(id).node;
            if (!before) {
                if (now)
                    changes.added.append(id);
            } else if (!now) {
                changes.removed.append(id);
            } else if (now != before.data() && !(now->value == before->value)) {
                changes.changed.append(id);
            }
        }
        return changes;
    }

    const SharedHashGroups<const Node *> &groups() const
    {
        if (!m_grouped) {
            m_grouped = true;
            // A track's hash normalises three texts: worth the cores at 100,000.
            std::vector<const Node *> nodes;
            nodes.reserve(size_t(m_list.size()));
            m_list.forEachNode([&nodes](const Node *node) { nodes.push_back(node); });
            std::vector<size_t> hashes(nodes.size());
            constexpr size_t kPart = 4096;
            parallelFor(int((nodes.size() + kPart - 1) / kPart), [&](int part) {
                const size_t end = std::min(nodes.size(), size_t(part + 1) * kPart);
                for (size_t i = size_t(part) * kPart; i < end; ++i)
                    hashes[i] = m_groupHash(nodes[i]->value);
            });
            m_groups.reserve(qsizetype(nodes.size()));
            for (size_t i = 0; i < nodes.size(); ++i)
                m_groups.insert(hashes[i], nodes[i]);
        }
        return m_groups;
    }
    void group(const Node *node)
    {
        if (m_grouped)
            m_groups.insert(m_groupHash(node->value), node);
    }
    void ungroup(const Node *node)
    {
        if (m_grouped)
            m_groups.remove(m_groupHash(node->value), node);
    }
    void dropGroups()
    {
        m_grouped = false;
        m_groups.clear();
    }

    void rebuildIndex() const
    {
        m_indexed = true;
        m_index.clear();
        m_index.reserve(m_list.size());
        m_duplicates = false;
        m_list.forEachPlacedNode([this](const Node *node, qsizetype chunk) {
            if (m_index.contains(node->value.id))
                m_duplicates = true;
            else
                m_index.insert(node->value.id, {node, chunk});
        });
    }

    // Whether the records present in both lists come in another order
    // (first records per id only).
    static bool orderDiffers(const RecordList<T> &before, const Index &beforeIndex, const RecordList<T> &after,
                             const Index &afterIndex)
    {
        QList<QUuid> a;
        QList<QUuid> b;
        before.forEachNode([&](const Node *node) {
            if (beforeIndex.value(node->value.id).node == node && afterIndex.contains(node->value.id))
                a.append(node->value.id);
        });
        after.forEachNode([&](const Node *node) {
            if (afterIndex.value(node->value.id).node == node && beforeIndex.contains(node->value.id))
                b.append(node->value.id);
        });
        return a != b;
    }

    RecordList<T> m_list;
    mutable Index m_index;
    mutable bool m_indexed = true;
    mutable bool m_duplicates = false;
    GroupHash m_groupHash = nullptr;
    mutable SharedHashGroups<const Node *> m_groups;
    mutable bool m_grouped = false;
    QList<QUuid> m_touched;
    QHash<QUuid, NodeRef> m_before;
    bool m_reordered = false;
    // The next publication, worked out ahead (an adopted working copy, many
    // records appended at once), while nothing changed since; whether
    // m_touched and m_before note it too.
    std::optional<RecordChanges> m_pending;
    bool m_pendingNoted = false;
    // Below this many, hashing or freeing on another thread costs more than it saves.
    static constexpr qsizetype kParallelHashes = 4096;
};

} // namespace zelto
