#pragma once

#include "library/RecordList.h"
#include "library/Track.h"

#include <QCollatorSortKey>
#include <QHash>
#include <QString>
#include <QUuid>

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
    struct Entry
    {
        QUuid id;
        // Lower-cased (Unicode default mapping) for the search.
        QString title;
        QString artist;
        QString album;
        qint64 numberKey = 0;
        std::optional<qint64> disc;
        std::optional<qint64> track;
        // Locale-aware, case-insensitive, numbers by value.
        std::optional<QCollatorSortKey> titleKey;
        std::optional<QCollatorSortKey> artistKey;
        std::optional<QCollatorSortKey> albumKey;
        // Interned album group key (album artist else artist, "::", album).
        int group = -1;
        bool alive = true;
    };

    // Builds the index of `tracks` (any thread).
    [[nodiscard]] static TrackIndex build(const RecordList<Track> &tracks);

    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }
    [[nodiscard]] int slotOf(const QUuid &id) const { return m_slotByID.value(id, -1); }
    [[nodiscard]] qsizetype liveCount() const { return qsizetype(m_entries.size()) - m_deadCount; }
    [[nodiscard]] qsizetype deadCount() const { return m_deadCount; }
    [[nodiscard]] int groupCount() const { return int(m_groupKeys.size()); }
    [[nodiscard]] const QString &groupKey(int group) const { return m_groupKeys[size_t(group)]; }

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

private:
    struct KeyCache;
    void fill(Entry &entry, const Track &track, KeyCache *cache);
    int internGroup(const Track &track);

    std::vector<Entry> m_entries;
    QHash<QUuid, int> m_slotByID;
    qsizetype m_deadCount = 0;
    std::vector<QString> m_groupKeys;
    QHash<QString, int> m_groupByKey;
};

} // namespace zelto
