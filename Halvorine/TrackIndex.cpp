/*
 * Keeps, per slot, a track's lower-cased search text, collation sort keys, a disc-and-track number
 * key and an album group. build fills every slot from a list and shares sort keys across repeated
 * texts. append, update and remove then change single slots; removal only marks a slot dead, so
 * slot numbers stay fixed. sorted and less order live slots by one column, with slot order
 * breaking ties, and matches tests a slot's lower-cased texts.
 */
#include "TrackIndex.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace zelto {

namespace {

// Computes disc × 10000 + track, clamped to the qint64 limits. Disc 2, track 5 gives 20005. A disc
// whose product overflows gives the max or min by the disc's sign, and an overflowing sum does the
// same by the track's sign.
qint64 saturatingKey(qint64 disc, qint64 track)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 scaled = 0;
    if (__builtin_mul_overflow(disc, qint64(10000), &scaled))
        return disc > 0 ? kMax : kMin;
    qint64 sum = 0;
    if (__builtin_add_overflow(scaled, track, &sum))
        return track > 0 ? kMax : kMin;
    return sum;
}

// One per thread: a collator is not safe to share between threads. Under
// the C locale Qt compares code units, so numbers would not sort by value:
// the root collation of English serves there.
QCollator &collator()
{
    thread_local QCollator c = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made{locale};
        made.setCaseSensitivity(Qt::CaseInsensitive);
        // Numeric mode orders "Track 2" before "Track 10".
        made.setNumericMode(true);
        return made;
    }();
    return c;
}

int compareKeys(const std::optional<QCollatorSortKey> &a, const std::optional<QCollatorSortKey> &b)
{
    // Both keys must be set. Only live entries carry them, and sorted passes only live slots.
    return a->compare(*b);
}

} // namespace

qint64 numberSortKey(const Track &track)
{
    return saturatingKey(track.discNumber.value_or(0), track.trackNumber.value_or(0));
}

QString numberText(const Track &track, bool multiDisc)
{
    if (!track.trackNumber)
        return QStringLiteral("\u2013");
    // Disc 2, track 5 in a multi-disc list reads "2-5"; otherwise it reads just "5".
    if (multiDisc && track.discNumber)
        return QString::number(*track.discNumber) + QLatin1Char('-') + QString::number(*track.trackNumber);
    return QString::number(*track.trackNumber);
}

// Sort keys by text while building: artists and albums repeat a lot.
struct TrackIndex::KeyCache
{
    QHash<QString, QCollatorSortKey> keys;

    QCollatorSortKey key(const QString &text)
    {
        auto found = keys.constFind(text);
        if (found == keys.cend())
            found = keys.insert(text, collator().sortKey(text));
        return *found;
    }
};

void TrackIndex::fill(Entry &entry, const Track &track, KeyCache *cache)
{
    entry.id = track.id;
    // Lower-cased for the case-sensitive contains() in matches; the sort keys below are built from
    // the original text.
    entry.title = track.title.toLower();
    entry.artist = track.artist.toLower();
    entry.album = track.album.toLower();
    entry.numberKey = numberSortKey(track);
    entry.disc = track.discNumber;
    entry.track = track.trackNumber;
    if (cache) {
        entry.titleKey = cache->key(track.title);
        entry.artistKey = cache->key(track.artist);
        entry.albumKey = cache->key(track.album);
    } else {
        entry.titleKey = collator().sortKey(track.title);
        entry.artistKey = collator().sortKey(track.artist);
        entry.albumKey = collator().sortKey(track.album);
    }
    entry.group = internGroup(track);
}

int TrackIndex::internGroup(const Track &track)
{
    const QString &artistKey = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
    const QString key = artistKey + QStringLiteral("::") + track.album;
    auto found = m_groupByKey.constFind(key);
    if (found == m_groupByKey.cend()) {
        // Group numbers are handed out in first-seen order and never reused: the first new key
        // gets 0, the next gets 1, and groupKey(n) reads the key back from m_groupKeys.
        found = m_groupByKey.insert(key, int(m_groupKeys.size()));
        m_groupKeys.push_back(key);
    }
    return *found;
}

TrackIndex TrackIndex::build(const RecordList<Track> &tracks)
{
    TrackIndex index;
    KeyCache cache;
    // Sized up front so that slot n is the nth track of the list.
    index.m_entries.resize(size_t(tracks.size()));
    index.m_slotByID.reserve(tracks.size());
    int slot = 0;
    for (const Track &track : tracks) {
        index.fill(index.m_entries[size_t(slot)], track, &cache);
        // The first record of an id is the one the library finds.
        if (!index.m_slotByID.contains(track.id))
            index.m_slotByID.insert(track.id, slot);
        ++slot;
    }
    return index;
}

int TrackIndex::append(const Track &track)
{
    const int slot = int(m_entries.size());
    m_entries.emplace_back();
    fill(m_entries.back(), track, nullptr);
    // QHash::insert replaces any earlier mapping, so slotOf then gives this newest slot.
    m_slotByID.insert(track.id, slot);
    return slot;
}

void TrackIndex::update(int slot, const Track &track)
{
    fill(m_entries[size_t(slot)], track, nullptr);
}

void TrackIndex::remove(int slot)
{
    Entry &entry = m_entries[size_t(slot)];
    // A repeated removal returns here, so each dead slot is counted once.
    if (!entry.alive)
        return;
    // The slot stays in place so later slots keep their numbers. Its texts and keys are dropped,
    // and it no longer matches or sorts.
    entry.alive = false;
    entry.titleKey.reset();
    entry.artistKey.reset();
    entry.albumKey.reset();
    entry.title.clear();
    entry.artist.clear();
    entry.album.clear();
    // The id is unmapped only if it points here; a duplicate id mapped to another slot is left
    // alone.
    if (m_slotByID.value(entry.id, -1) == slot)
        m_slotByID.remove(entry.id);
    ++m_deadCount;
}

bool TrackIndex::less(int a, int b, const TrackSortOrder &order) const
{
    const Entry &x = m_entries[size_t(a)];
    const Entry &y = m_entries[size_t(b)];
    int c = 0;
    switch (order.column) {
    case TrackSortColumn::number:
        c = x.numberKey < y.numberKey ? -1 : (x.numberKey > y.numberKey ? 1 : 0);
        break;
    case TrackSortColumn::title:
        c = compareKeys(x.titleKey, y.titleKey);
        break;
    case TrackSortColumn::artist:
        c = compareKeys(x.artistKey, y.artistKey);
        break;
    case TrackSortColumn::album:
        c = compareKeys(x.albumKey, y.albumKey);
        break;
    }
    if (c != 0)
        return order.ascending ? c < 0 : c > 0;
    return a < b;
}

std::vector<int> TrackIndex::sorted(const TrackSortOrder &order) const
{
    std::vector<int> slots;
    slots.reserve(size_t(liveCount()));
    for (int slot = 0; slot < int(m_entries.size()); ++slot) {
        if (m_entries[size_t(slot)].alive)
            slots.push_back(slot);
    }
    // Ties are broken by slot, so a plain sort is stable in library order.
    std::sort(slots.begin(), slots.end(), [this, &order](int a, int b) { return less(a, b, order); });
    return slots;
}

bool TrackIndex::matches(int slot, const QString &lowered) const
{
    const Entry &entry = m_entries[size_t(slot)];
    // The caller must lower-case the query, because the stored texts are lower-case and the search
    // is case-sensitive.
    return entry.title.contains(lowered) || entry.artist.contains(lowered) || entry.album.contains(lowered);
}

} // namespace zelto
