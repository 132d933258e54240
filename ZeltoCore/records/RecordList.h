#pragma once

#include "Concurrency.h"

#include <QList>
#include <QSharedData>
#include <QtGlobal>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelto {

template<typename T>
class RecordCollection;

// A read-only list of records in which each record is held once and shared.
// Records sit in chunks of shared pointers, so copying the list (a snapshot
// for the store writer) shares everything, and a later change copies one
// chunk of pointers, not the records: a single-record edit costs the same at
// 100,000 records as at ten. Reads like a const QList<T> and converts to one
// (that conversion copies every record).
template<typename T>
class RecordList
{
    struct Node : QSharedData
    {
        explicit Node(T v) : value(std::move(v)) {}
        T value;
    };
    using NodeRef = QExplicitlySharedDataPointer<Node>;
    struct Chunk : QSharedData
    {
        QList<NodeRef> nodes;
        // Rises along the list and stays with the chunk's records while they
        // are there, so a record's chunk can be found again by it
        // (RecordCollection keeps it beside each record it indexes).
        qsizetype serial = 0;
    };
    using ChunkRef = QExplicitlySharedDataPointer<Chunk>;
    // Every read goes through this. A chunk copied for an edit shares its
    // list of pointers with the old one until the copy changes, and a
    // ChunkRef's `->` hands out a non-const chunk even from a const list:
    // a read through it would detach the old chunk's list, a write that
    // races every other thread reading that chunk.
    static const QList<NodeRef> &nodesOf(const ChunkRef &chunk) { return chunk.constData()->nodes; }
    // Enough to keep the copy of one chunk small, few enough chunks that
    // copying their pointers is cheap too.
    static constexpr qsizetype kChunk = 512;

public:
    using value_type = T;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using const_reference = const T &;
    using reference = const T &;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        const T &operator*() const { return nodesOf(m_list->m_chunks[m_chunk])[m_offset]->value; }
        const T *operator->() const { return &**this; }
        const T &operator[](qsizetype n) const { return *(*this + n); }
        const_iterator &operator++()
        {
            if (++m_offset == nodesOf(m_list->m_chunks[m_chunk]).size()) {
                ++m_chunk;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            auto before = *this;
            ++*this;
            return before;
        }
        const_iterator &operator--()
        {
            if (m_offset == 0) {
                --m_chunk;
                m_offset = nodesOf(m_list->m_chunks[m_chunk]).size();
            }
            --m_offset;
            return *this;
        }
        const_iterator operator--(int)
        {
            auto before = *this;
            --*this;
            return before;
        }
        const_iterator &operator+=(qsizetype n)
        {
            *this = m_list->iteratorAt(index() + n);
            return *this;
        }
        const_iterator &operator-=(qsizetype n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, qsizetype n) { return it += n; }
        friend const_iterator operator+(qsizetype n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, qsizetype n) { return it -= n; }
        friend qsizetype operator-(const const_iterator &a, const const_iterator &b) { return a.index() - b.index(); }
        bool operator==(const const_iterator &o) const { return m_chunk == o.m_chunk && m_offset == o.m_offset; }
        auto operator<=>(const const_iterator &o) const { return index() <=> o.index(); }

    private:
        friend class RecordList;
        const_iterator(const RecordList *list, qsizetype chunk, qsizetype offset)
            : m_list(list), m_chunk(chunk), m_offset(offset)
        {
        }
        qsizetype index() const { return m_list->chunkStart(m_chunk) + m_offset; }

        const RecordList *m_list = nullptr;
        qsizetype m_chunk = 0;
        qsizetype m_offset = 0;
    };
    using iterator = const_iterator;

    // Records made on one thread each (a parallel decode) and joined into one
    // list without copying them. A part fills chunks of its own, so the join
    // only takes their pointers, and the chunks lie in the memory of the
    // thread that made the records.
    class Part
    {
    public:
        void append(T record)
        {
            if (m_chunks.isEmpty() || m_chunks.constLast()->nodes.size() >= kChunk) {
                m_chunks.append(ChunkRef(new Chunk));
                m_chunks.last()->nodes.reserve(kChunk);
            }
            m_chunks.last()->nodes.append(NodeRef(new Node(std::move(record))));
            ++m_size;
        }
        [[nodiscard]] qsizetype size() const { return m_size; }

    private:
        friend class RecordList;
        QList<ChunkRef> m_chunks;
        qsizetype m_size = 0;
    };

    RecordList() = default;
    // A part's last chunk may be short; the list allows chunks of any size.
    static RecordList join(std::vector<Part> parts)
    {
        RecordList out;
        qsizetype total = 0;
        for (Part &part : parts) {
            for (ChunkRef &chunk : part.m_chunks) {
                chunk->serial = out.m_chunks.size();
                total += chunk->nodes.size();
                out.m_chunks.append(std::move(chunk));
                out.m_ends.append(total);
            }
            part = {};
        }
        return out;
    }
    static RecordList fromList(QList<T> list)
    {
        RecordList out;
        // Moving out of a shared list would first copy it whole.
        if (list.isDetached()) {
            for (T &record : list)
                out.append(std::move(record));
        } else {
            for (const T &record : std::as_const(list))
                out.append(record);
        }
        return out;
    }

    [[nodiscard]] qsizetype size() const { return m_ends.isEmpty() ? 0 : m_ends.constLast(); }
    [[nodiscard]] qsizetype count() const { return size(); }
    [[nodiscard]] qsizetype length() const { return size(); }
    [[nodiscard]] bool isEmpty() const { return m_chunks.isEmpty(); }
    [[nodiscard]] bool empty() const { return isEmpty(); }

    [[nodiscard]] const T &at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < size());
        const qsizetype c = chunkOf(i);
        return nodesOf(m_chunks[c])[i - chunkStart(c)]->value;
    }
    [[nodiscard]] const T &operator[](qsizetype i) const { return at(i); }
    [[nodiscard]] const T &first() const { return nodesOf(m_chunks.constFirst()).constFirst()->value; }
    [[nodiscard]] const T &last() const { return nodesOf(m_chunks.constLast()).constLast()->value; }
    [[nodiscard]] const T &constFirst() const { return first(); }
    [[nodiscard]] const T &constLast() const { return last(); }

    [[nodiscard]] const_iterator begin() const { return const_iterator(this, 0, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(this, m_chunks.size(), 0); }
    [[nodiscard]] const_iterator cbegin() const { return begin(); }
    [[nodiscard]] const_iterator cend() const { return end(); }
    [[nodiscard]] const_iterator constBegin() const { return begin(); }
    [[nodiscard]] const_iterator constEnd() const { return end(); }

    [[nodiscard]] QList<T> toList() const
    {
        QList<T> out;
        out.reserve(size());
        for (const T &record : *this)
            out.append(record);
        return out;
    }
    operator QList<T>() const { return toList(); }
    // Into a list of what a record converts to (an Episode from the form
    // the library holds it in).
    template<typename U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<const T &, U>)
    operator QList<U>() const // NOLINT
    {
        QList<U> out;
        out.reserve(size());
        for (const T &record : *this)
            out.append(U(record));
        return out;
    }

    // Whether both hold the very same record objects in the same order: a
    // copy taken earlier proves the list has not changed since.
    [[nodiscard]] bool sameRecords(const RecordList &other) const
    {
        if (size() != other.size())
            return false;
        for (auto a = begin(), b = other.begin(); a != end(); ++a, ++b) {
            if (&*a != &*b)
                return false;
        }
        return true;
    }

    // The very records of `other` in its very chunks, as a copy of it holds
    // until either changes: a check over chunks, not records.
    [[nodiscard]] bool holdsSameRecords(const RecordList &other) const { return m_chunks == other.m_chunks; }

    // The same record object (not only an equal one) at both places.
    [[nodiscard]] bool sharesRecord(qsizetype i, const RecordList &other, qsizetype j) const
    {
        return &at(i) == &other.at(j);
    }

    bool operator==(const RecordList &other) const
    {
        if (size() != other.size())
            return false;
        auto b = other.begin();
        for (auto a = begin(); a != end(); ++a, ++b) {
            if (&*a != &*b && !(*a == *b))
                return false;
        }
        return true;
    }
    template<typename U>
        requires requires(const T &t, const U &u) { t == u; }
    friend bool operator==(const RecordList &a, const QList<U> &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    friend class RecordCollection<T>;

    qsizetype chunkStart(qsizetype chunk) const { return chunk == 0 ? 0 : m_ends[chunk - 1]; }
    qsizetype chunkOf(qsizetype i) const
    {
        return std::upper_bound(m_ends.cbegin(), m_ends.cend(), i) - m_ends.cbegin();
    }
    const_iterator iteratorAt(qsizetype i) const
    {
        if (i >= size())
            return end();
        const qsizetype c = chunkOf(i);
        return const_iterator(this, c, i - chunkStart(c));
    }
    const NodeRef &nodeAt(qsizetype i) const
    {
        const qsizetype c = chunkOf(i);
        return nodesOf(m_chunks[c])[i - chunkStart(c)];
    }

    // Changes, for RecordCollection: each detaches only the chunk it touches.
    const Node *append(T record)
    {
        if (m_chunks.isEmpty() || m_chunks.constLast()->nodes.size() >= kChunk) {
            const qsizetype serial = m_chunks.isEmpty() ? 0 : m_chunks.constLast()->serial + 1;
            m_chunks.append(ChunkRef(new Chunk));
            m_chunks.last()->serial = serial;
            m_ends.append(size());
        }
        ChunkRef &chunk = m_chunks.last();
        chunk.detach();
        chunk->nodes.append(NodeRef(new Node(std::move(record))));
        ++m_ends.last();
        return chunk->nodes.constLast().data();
    }
    // Appends copies of all, made on the cores in whole chunks (the last
    // chunk before them may stay short); then placed(i, node, serial) for
    // each in order, on the calling thread.
    template<typename Placed>
    void appendCopies(const QList<T> &records, Placed &&placed)
    {
        const qsizetype parts = (records.size() + kChunk - 1) / kChunk;
        QList<ChunkRef> made(parts);
        parallelFor(int(parts), [&](int part) {
            ChunkRef chunk(new Chunk);
            const qsizetype from = qsizetype(part) * kChunk;
            const qsizetype to = std::min(records.size(), from + kChunk);
            chunk->nodes.reserve(to - from);
            for (qsizetype i = from; i < to; ++i)
                chunk->nodes.append(NodeRef(new Node(records[i])));
            made[part] = std::move(chunk);
        });
        qsizetype serial = m_chunks.isEmpty() ? 0 : m_chunks.constLast()->serial + 1;
        qsizetype i = 0;
        for (ChunkRef &chunk : made) {
            chunk->serial = serial;
            m_ends.append(size() + nodesOf(chunk).size());
            m_chunks.append(chunk);
            for (const NodeRef &node : nodesOf(chunk))
                placed(i++, node.data(), serial);
            ++serial;
        }
    }
    const Node *replace(qsizetype i, T record)
    {
        const qsizetype c = chunkOf(i);
        ChunkRef &chunk = m_chunks[c];
        chunk.detach();
        NodeRef &slot = chunk->nodes[i - chunkStart(c)];
        slot = NodeRef(new Node(std::move(record)));
        return slot.data();
    }
    void removeAt(qsizetype i)
    {
        const qsizetype c = chunkOf(i);
        ChunkRef &chunk = m_chunks[c];
        if (chunk->nodes.size() == 1) {
            m_chunks.removeAt(c);
            m_ends.removeAt(c);
        } else {
            chunk.detach();
            chunk->nodes.removeAt(i - chunkStart(c));
        }
        for (qsizetype k = c; k < m_ends.size(); ++k)
            --m_ends[k];
    }
    // Removes the records for which remove(record) is true; chunks without a
    // removal stay shared.
    template<typename F>
    qsizetype removeIf(F &&remove)
    {
        QList<ChunkRef> chunks;
        QList<qsizetype> ends;
        qsizetype total = 0;
        qsizetype removed = 0;
        for (const ChunkRef &chunk : std::as_const(m_chunks)) {
            const auto &nodes = nodesOf(chunk);
            const bool any = std::any_of(nodes.cbegin(), nodes.cend(), [&](const NodeRef &n) { return remove(n->value); });
            if (!any) {
                chunks.append(chunk);
                total += nodes.size();
                ends.append(total);
                continue;
            }
            ChunkRef kept(new Chunk);
            kept->serial = chunk->serial;
            for (const NodeRef &n : nodes) {
                if (remove(n->value))
                    ++removed;
                else
                    kept->nodes.append(n);
            }
            if (kept->nodes.isEmpty())
                continue;
            total += kept->nodes.size();
            chunks.append(std::move(kept));
            ends.append(total);
        }
        m_chunks = std::move(chunks);
        m_ends = std::move(ends);
        return removed;
    }
    // Removes the nodes given, each with the serial of its chunk, sorted.
    // Only the chunks holding them change, and no record is read: a chunk
    // this list alone holds loses them in place. Returns how many left.
    qsizetype removeNodes(const std::vector<std::pair<qsizetype, const Node *>> &leaving)
    {
        qsizetype removed = 0;
        auto next = leaving.cbegin();
        for (qsizetype c = 0; c < m_chunks.size() && next != leaving.cend(); ++c) {
            const qsizetype serial = m_chunks.at(c)->serial;
            while (next != leaving.cend() && next->first < serial)
                ++next;
            const auto from = next;
            while (next != leaving.cend() && next->first == serial)
                ++next;
            if (from == next)
                continue;
            ChunkRef &chunk = m_chunks[c];
            chunk.detach();
            removed += chunk->nodes.removeIf([from, to = next, serial](const NodeRef &node) {
                return std::binary_search(from, to, std::pair<qsizetype, const Node *>(serial, node.data()));
            });
        }
        m_chunks.removeIf([](const ChunkRef &chunk) { return nodesOf(chunk).isEmpty(); });
        m_ends.resize(m_chunks.size());
        qsizetype total = 0;
        for (qsizetype c = 0; c < m_chunks.size(); ++c) {
            total += nodesOf(m_chunks.at(c)).size();
            m_ends[c] = total;
        }
        return removed;
    }
    // The serial of the chunk that the last append went to.
    [[nodiscard]] qsizetype lastChunkSerial() const { return m_chunks.constLast()->serial; }

    // The place of a node in the chunk with the serial given: a binary search
    // over the chunks and a scan of one; the whole list only when the node is
    // not there.
    qsizetype indexOfNode(const Node *node, qsizetype serial) const
    {
        const auto chunk = std::lower_bound(m_chunks.cbegin(), m_chunks.cend(), serial,
                                            [](const ChunkRef &c, qsizetype s) { return c->serial < s; });
        if (chunk != m_chunks.cend() && (*chunk)->serial == serial) {
            const auto &nodes = nodesOf(*chunk);
            for (qsizetype k = 0; k < nodes.size(); ++k) {
                if (nodes[k].data() == node)
                    return chunkStart(chunk - m_chunks.cbegin()) + k;
            }
        }
        Q_ASSERT(false);
        return indexOfNode(node);
    }
    // A scan over pointers only: no record is read.
    qsizetype indexOfNode(const Node *node) const
    {
        for (qsizetype c = 0; c < m_chunks.size(); ++c) {
            const auto &nodes = nodesOf(m_chunks[c]);
            for (qsizetype k = 0; k < nodes.size(); ++k) {
                if (nodes[k].data() == node)
                    return chunkStart(c) + k;
            }
        }
        return -1;
    }
    // The nodes sorted by their place in the list, in one scan over
    // pointers that stops once all are found; nodes not in it are dropped.
    std::vector<const Node *> inListOrder(std::vector<const Node *> nodes) const
    {
        std::sort(nodes.begin(), nodes.end());
        std::vector<const Node *> ordered;
        ordered.reserve(nodes.size());
        for (const ChunkRef &chunk : m_chunks) {
            for (const NodeRef &node : nodesOf(chunk)) {
                if (std::binary_search(nodes.cbegin(), nodes.cend(), node.data())) {
                    ordered.push_back(node.data());
                    if (ordered.size() == nodes.size())
                        return ordered;
                }
            }
        }
        return ordered;
    }
    template<typename F>
    void forEachNode(F &&f) const
    {
        for (const ChunkRef &chunk : m_chunks) {
            for (const NodeRef &node : nodesOf(chunk))
                f(node.data());
        }
    }
    // f(node, serial of its chunk).
    template<typename F>
    void forEachPlacedNode(F &&f) const
    {
        for (const ChunkRef &chunk : m_chunks) {
            for (const NodeRef &node : nodesOf(chunk))
                f(node.data(), chunk->serial);
        }
    }

    QList<ChunkRef> m_chunks;
    // One past the last index of each chunk.
    QList<qsizetype> m_ends;
};

} // namespace zelto
