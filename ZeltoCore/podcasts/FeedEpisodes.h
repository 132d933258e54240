#pragma once

#include "podcasts/Episode.h"
#include "podcasts/StoredEpisode.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <iterator>

namespace zelto {

// The episodes of one fetched feed, held compactly until they are used: a
// small record each, and their texts and addresses as UTF-8 in shared
// blocks. An Episode costs some 500 bytes in memory whatever its size, many
// times a short item's share of the document; here a 60-byte item costs
// about 65. Episodes are made on demand, so a refresh that finds most of a
// feed stored already never makes most of them, and a preview makes five.
// Only what a feed gives is kept (no local file, played mark, download
// state or failure); all episodes are of one podcast. Implicitly shared:
// copies are cheap; any thread.
class FeedEpisodes
{
public:
    FeedEpisodes() = default;

    void reserve(qsizetype count) { m_records.reserve(count); }
    void append(const Episode &episode);

    [[nodiscard]] qsizetype size() const { return m_records.size(); }
    [[nodiscard]] bool isEmpty() const { return m_records.isEmpty(); }
    [[nodiscard]] Episode at(qsizetype index) const { return stored(index).toEpisode(); }
    // The episode as the library holds it, its texts left in this list's
    // blocks (which it then shares).
    [[nodiscard]] StoredEpisode stored(qsizetype index) const;
    [[nodiscard]] Episode operator[](qsizetype index) const { return at(index); }
    [[nodiscard]] Episode first() const { return at(0); }
    [[nodiscard]] Episode last() const { return at(size() - 1); }
    // The first `count` episodes (all of them when there are fewer).
    [[nodiscard]] QList<Episode> first(qsizetype count) const;
    [[nodiscard]] QList<Episode> toList() const { return first(size()); }

    // Yields each episode as a value, made when reached.
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Episode;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = Episode;

        const_iterator(const FeedEpisodes *list, qsizetype index) : m_list(list), m_index(index) { }
        Episode operator*() const { return m_list->at(m_index); }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }

    private:
        const FeedEpisodes *m_list;
        qsizetype m_index;
    };
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }

private:
    // One episode: where its entry (StoredEpisode::appendEntry) lies.
    struct Record
    {
        QUuid id;
        quint32 block = 0;
        quint32 offset = 0;
    };

    // Most texts share a block of this size; a longer one gets its own.
    static constexpr qsizetype kBlockBytes = 64 * 1024;

    QUuid m_podcastID;
    QList<Record> m_records;
    QList<StoredEpisode::BlockRef> m_blocks;
};

} // namespace zelto
