#pragma once

#include "records/RecordList.h"
#include "records/Track.h"

#include <QCollatorSortKey>
#include <QHash>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace zelto {

// The songs table's "#" key: disc × 10000 + track, absent numbers as 0. Tag
// values can be any 64-bit number, so the key saturates instead of overflowing.
[[nodiscard]] qint64 numberSortKey(const Track &track);
// "–" without a track number; "disc-track" in a multi-disc list when the disc is known.
[[nodiscard]] QString numberText(const Track &track, bool multiDisc);

enum class TrackSortColumn { number, title, artist, album };

struct TrackSortOrder
{
    TrackSortColumn column = TrackSortColumn::title;
    bool ascending = true;
    bool operator==(const TrackSortOrder &) const = default;
};

// What the music screen needs of each library track, one slot per track in
// library order: the lower-cased texts the search looks in, the sort keys of
// the sortable columns and the album group it falls in. Built off the GUI
// thread from a snapshot; later library changes are applied per track.
class TrackIndex
{
public:
    // Into the index's key store, which copies of the index share: a key
    // once made stays there, unchanged and in place, while any copy lives.
    using SortKey = const QCollatorSortKey *;

    struct Entry
    {
        QUuid id;
        // Title, artist and album lower-cased (Unicode default mapping) for
        // the search, joined by U+0000, at [textBegin, +textLength) of the
        // index's one search text; the field lengths split it again.
        qsizetype textBegin = 0;
        int textLength = 0;
        int titleLength = 0;
        int artistLength = 0;
        // Interned album group key (album artist else artist, "::", album).
        int group = -1;
        qint64 numberKey = 0;
        OptionalInt year;
        // Locale-aware, case-insensitive, numbers by value; equal texts
        // hold one key.
        SortKey titleKey = nullptr;
        SortKey artistKey = nullptr;
        SortKey albumKey = nullptr;
        bool noArtist = false;
        bool noAlbum = false;
        bool alive = true;
    };

    // Builds the index of `tracks` (any thread).
    [[nodiscard]] static TrackIndex build(const RecordList<Track> &tracks);

    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }
    [[nodiscard]] int slotOf(const QUuid &id) const { return m_slotByID.value(id, -1); }
    [[nodiscard]] qsizetype liveCount() const { return qsizetype(m_entries.size()) - m_deadCount; }
    [[nodiscard]] qsizetype deadCount() const { return m_deadCount; }
    // Whether so many slots went, or keys were made for texts since
    // replaced, that the index is better built afresh.
    [[nodiscard]] bool wantsRebuild() const;
    // By slot, packed for the grid's walks over every slot: the group and
    // the (disc, track) its cover is chosen by, absent numbers as 0.
    [[nodiscard]] const std::vector<int> &slotGroups() const { return m_slotGroup; }
    [[nodiscard]] const std::vector<std::pair<qint64, qint64>> &slotNumbers() const { return m_slotNumbers; }
    // By slot, packed: the disc number as the tag gives it.
    [[nodiscard]] const std::vector<OptionalInt> &slotDiscs() const { return m_slotDiscs; }
    [[nodiscard]] int groupCount() const { return int(m_groups.size()); }
    [[nodiscard]] const QString &groupKey(int group) const { return m_groups[size_t(group)].key; }
    // The group of a key text (album artist else artist, "::", album), or -1.
    [[nodiscard]] int groupOf(const QString &key) const { return m_groupByKey.value(key, -1); }
    // The artist (album artist else artist) and album of the group's first
    // track. `ambiguous` when tracks with another split of the same key
    // ("A::B" + "C", "A" + "B::C") share it: ask a track then.
    [[nodiscard]] const QString &groupArtist(int group) const { return m_groups[size_t(group)].artist; }
    [[nodiscard]] const QString &groupAlbum(int group) const { return m_groups[size_t(group)].album; }
    [[nodiscard]] bool groupAmbiguous(int group) const { return m_groups[size_t(group)].ambiguous; }
    // The groups' places in the grid's two orders (code points of the NFC
    // texts: artist then album, or album then artist); equal texts share a
    // place. Current after build(); after appends that made new groups,
    // rankGroups() brings them up to date.
    [[nodiscard]] bool groupsRanked() const { return m_groupsRanked; }
    void rankGroups();
    [[nodiscard]] int groupRank(int group, bool byAlbum) const
    {
        const Group &g = m_groups[size_t(group)];
        return byAlbum ? g.rankByAlbum : g.rankByArtist;
    }
    // The group's artist and album in NFC, as the orders compare them.
    [[nodiscard]] const QString &groupSortArtist(int group) const { return m_groups[size_t(group)].sortArtist; }
    [[nodiscard]] const QString &groupSortAlbum(int group) const { return m_groups[size_t(group)].sortAlbum; }

    // Room to grow by an eighth without copying what is held; call it off
    // the window's thread after many appends.
    void reserveRoom();
    // A copy with that room beyond `more` further slots, made in one go: a
    // plain copy holds no room, so its first appends would grow each part
    // to twice the library.
    [[nodiscard]] TrackIndex copyWithRoom(qsizetype more) const;
    // A track added to the library: a new slot at the end (library order).
    int append(const Track &track);
    // A track whose fields changed: its slot keeps its place.
    void update(int slot, const Track &track);
    void remove(int slot);

    // Whether slot a sorts before slot b; ties keep library (slot) order.
    [[nodiscard]] bool less(int a, int b, const TrackSortOrder &order) const;
    // Every live slot in the given order (any thread).
    [[nodiscard]] std::vector<int> sorted(const TrackSortOrder &order) const;
    // Whether the slot's title, artist or album contains `lowered`.
    [[nodiscard]] bool matches(int slot, const QString &lowered) const;
    // Marks, in slot order, the live slots whose texts contain `lowered`;
    // with `within`, only slots already marked there are looked at.
    [[nodiscard]] std::vector<char> matching(const QString &lowered, const std::vector<char> *within = nullptr) const;

private:
    struct KeyCache;
    class KeyStore;
    // A key kept in the store for `text`.
    [[nodiscard]] SortKey keyOf(const QString &text);
    void fill(Entry &entry, int slot, const Track &track, KeyCache *cache);
    // Puts the slot's texts at the end of the search text.
    void placeText(Entry &entry, int slot, const QString &title, const QString &artist, const QString &album);
    void dropText(Entry &entry);
    // Writes the search text anew in slot order once most of it is stale.
    void compactText();
    [[nodiscard]] QStringView text(const Entry &entry) const
    {
        return QStringView(m_text).sliced(entry.textBegin, entry.textLength);
    }
    int internGroup(const Track &track);

    // copyWithRoom() copies each member below: a new one goes there too.
    std::shared_ptr<KeyStore> m_keys;
    std::vector<Entry> m_entries;
    // Every slot's search texts one after another, each ended by U+0000, so
    // a search walks one block of memory; `m_spans` tells whose text starts
    // where (in text order; a span whose slot has moved on is stale).
    struct Span
    {
        qsizetype begin;
        int slot;
    };
    QString m_text;
    std::vector<Span> m_spans;
    std::vector<int> m_slotGroup;
    std::vector<std::pair<qint64, qint64>> m_slotNumbers;
    std::vector<OptionalInt> m_slotDiscs;
    qsizetype m_staleText = 0;
    // How often each UTF-16 unit was put into the text: a search scans for its rarest.
    std::vector<quint32> m_charCount = std::vector<quint32>(65536, 0);
    QHash<QUuid, int> m_slotByID;
    qsizetype m_deadCount = 0;
    struct Group
    {
        QString key;
        QString artist;
        QString album;
        QString sortArtist;
        QString sortAlbum;
        int rankByArtist = 0;
        int rankByAlbum = 0;
        bool ambiguous = false;
        bool blankArtist = false;
        bool blankAlbum = false;
    };
    // Two groups in one of the grid's orders, as compareArtists() and
    // compareAlbums() order their texts.
    [[nodiscard]] int compareGroups(int a, int b, bool byAlbum) const;
    std::vector<Group> m_groups;
    // The groups ranked so far, in each order.
    std::vector<int> m_groupsByArtist;
    std::vector<int> m_groupsByAlbum;
    QHash<QString, int> m_groupByKey;
    bool m_groupsRanked = true;
};

} // namespace zelto
