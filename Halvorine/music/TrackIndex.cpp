#include "music/TrackIndex.h"

#include "TextOrder.h"

#include <QCollator>
#include <QLocale>
#include <QMutex>

#include <algorithm>
#include <deque>
#include <iterator>
#include <limits>
#include <type_traits>

namespace zelto {

namespace {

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
        made.setNumericMode(true);
        return made;
    }();
    return c;
}

int compareKeys(const TrackIndex::SortKey &a, const TrackIndex::SortKey &b)
{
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
    if (multiDisc && track.discNumber)
        return QString::number(*track.discNumber) + QLatin1Char('-') + QString::number(*track.trackNumber);
    return QString::number(*track.trackNumber);
}

// Growing the index moves its entries rather than copying them.
static_assert(std::is_nothrow_move_constructible_v<TrackIndex::Entry>);

// Where the entries' sort keys live: appended to (under a lock, as copies
// of an index on several threads may add keys) and never moved or dropped,
// so an entry holds a plain pointer. Keys of texts no entry holds any more
// stay until the index is built afresh.
class TrackIndex::KeyStore
{
public:
    SortKey add(const QString &text)
    {
        QCollatorSortKey key = collator().sortKey(text);
        const QMutexLocker lock(&m_mutex);
        return &m_keys.emplace_back(std::move(key));
    }
    [[nodiscard]] qsizetype size()
    {
        const QMutexLocker lock(&m_mutex);
        return qsizetype(m_keys.size());
    }

private:
    QMutex m_mutex;
    std::deque<QCollatorSortKey> m_keys;
};

TrackIndex::SortKey TrackIndex::keyOf(const QString &text)
{
    if (!m_keys)
        m_keys = std::make_shared<KeyStore>();
    return m_keys->add(text);
}

bool TrackIndex::wantsRebuild() const
{
    if (m_deadCount > 4096 && m_deadCount > liveCount())
        return true;
    // Three keys a slot at most when built; edits add more.
    return m_keys && m_keys->size() > 6 * liveCount() + 65536;
}

// Sort keys by text while building: artists and albums repeat a lot.
struct TrackIndex::KeyCache
{
    QHash<QString, SortKey> keys;

    SortKey key(TrackIndex &index, const QString &text)
    {
        auto found = keys.constFind(text);
        if (found == keys.cend())
            found = keys.insert(text, index.keyOf(text));
        return *found;
    }
};

void TrackIndex::placeText(Entry &entry, int slot, const QString &title, const QString &artist, const QString &album)
{
    dropText(entry);
    entry.textBegin = m_text.size();
    entry.titleLength = int(title.size());
    entry.artistLength = int(artist.size());
    entry.textLength = int(title.size() + artist.size() + album.size() + 2);
    for (const QString *field : {&title, &artist, &album}) {
        m_text += *field;
        m_text += QChar(0);
        for (const QChar c : *field)
            ++m_charCount[c.unicode()];
    }
    m_spans.push_back({entry.textBegin, slot});
}

void TrackIndex::dropText(Entry &entry)
{
    if (entry.textLength == 0)
        return;
    m_staleText += entry.textLength + 1;
    entry.textLength = 0;
    entry.titleLength = 0;
    entry.artistLength = 0;
}

void TrackIndex::compactText()
{
    QString text;
    text.reserve(m_text.size() - m_staleText);
    std::vector<Span> spans;
    spans.reserve(m_entries.size());
    for (size_t slot = 0; slot < m_entries.size(); ++slot) {
        Entry &entry = m_entries[slot];
        if (entry.textLength == 0)
            continue;
        const qsizetype begin = text.size();
        text += QStringView(m_text).sliced(entry.textBegin, entry.textLength + 1);
        entry.textBegin = begin;
        spans.push_back({begin, int(slot)});
    }
    m_text = std::move(text);
    m_spans = std::move(spans);
    m_staleText = 0;
}

void TrackIndex::fill(Entry &entry, int slot, const Track &track, KeyCache *cache)
{
    entry.id = track.id;
    placeText(entry, slot, track.title.toLower(), track.artist.toLower(), track.album.toLower());
    if (m_staleText > 1024 * 1024 && m_staleText > m_text.size() / 2)
        compactText();
    entry.numberKey = numberSortKey(track);
    entry.year = track.year;
    entry.noArtist = isBlank(track.artist);
    entry.noAlbum = isBlank(track.album);
    if (cache) {
        entry.titleKey = cache->key(*this, track.title);
        entry.artistKey = cache->key(*this, track.artist);
        entry.albumKey = cache->key(*this, track.album);
    } else {
        entry.titleKey = keyOf(track.title);
        entry.artistKey = keyOf(track.artist);
        entry.albumKey = keyOf(track.album);
    }
    entry.group = internGroup(track);
    if (size_t(slot) >= m_slotGroup.size()) {
        m_slotGroup.resize(size_t(slot) + 1, -1);
        m_slotNumbers.resize(size_t(slot) + 1);
        m_slotDiscs.resize(size_t(slot) + 1);
    }
    m_slotGroup[size_t(slot)] = entry.group;
    m_slotNumbers[size_t(slot)] = {track.discNumber.value_or(0), track.trackNumber.value_or(0)};
    m_slotDiscs[size_t(slot)] = track.discNumber;
}

int TrackIndex::internGroup(const Track &track)
{
    const QString &artistKey = track.albumArtist.isEmpty() ? track.artist : track.albumArtist;
    const QString key = artistKey + QStringLiteral("::") + track.album;
    auto found = m_groupByKey.constFind(key);
    if (found == m_groupByKey.cend()) {
        found = m_groupByKey.insert(key, int(m_groups.size()));
        m_groups.push_back({key, artistKey, track.album, artistKey.normalized(QString::NormalizationForm_C),
                            track.album.normalized(QString::NormalizationForm_C), 0, 0, false});
        m_groups.back().blankArtist = isBlank(m_groups.back().sortArtist);
        m_groups.back().blankAlbum = isBlank(m_groups.back().sortAlbum);
        m_groupsRanked = false;
    } else {
        Group &group = m_groups[size_t(*found)];
        if (!group.ambiguous && group.album.size() != track.album.size())
            group.ambiguous = true;
    }
    return *found;
}

TrackIndex TrackIndex::build(const RecordList<Track> &tracks)
{
    TrackIndex index;
    KeyCache cache;
    index.m_entries.resize(size_t(tracks.size()));
    index.m_slotByID.reserve(tracks.size());
    index.m_spans.reserve(size_t(tracks.size()));
    index.m_slotGroup.resize(size_t(tracks.size()), -1);
    index.m_slotNumbers.resize(size_t(tracks.size()));
    index.m_slotDiscs.resize(size_t(tracks.size()));
    qsizetype textSize = 0;
    for (const Track &track : tracks)
        textSize += track.title.size() + track.artist.size() + track.album.size() + 3;
    index.m_text.reserve(textSize);
    int slot = 0;
    for (const Track &track : tracks) {
        index.fill(index.m_entries[size_t(slot)], slot, track, &cache);
        // The first record of an id is the one the library finds.
        if (!index.m_slotByID.contains(track.id))
            index.m_slotByID.insert(track.id, slot);
        ++slot;
    }
    index.rankGroups();
    index.reserveRoom();
    return index;
}

namespace {

qsizetype withRoom(qsizetype size)
{
    return size + std::max<qsizetype>(1024, size / 8);
}

template<typename T>
void copyInto(std::vector<T> &to, const std::vector<T> &from, qsizetype more)
{
    to.reserve(size_t(withRoom(qsizetype(from.size()) + more)));
    to.assign(from.begin(), from.end());
}

} // namespace

void TrackIndex::reserveRoom()
{
    // Growing one of these copies all of it: at 200,000 tracks tens of
    // milliseconds, too long for one edit on the window's thread.
    const qsizetype slots = qsizetype(m_entries.size());
    if (qsizetype(m_entries.capacity()) < slots + 64) {
        m_entries.reserve(size_t(withRoom(slots)));
        m_slotGroup.reserve(size_t(withRoom(slots)));
        m_slotNumbers.reserve(size_t(withRoom(slots)));
        m_slotDiscs.reserve(size_t(withRoom(slots)));
    }
    if (qsizetype(m_spans.capacity()) < qsizetype(m_spans.size()) + 64)
        m_spans.reserve(size_t(withRoom(qsizetype(m_spans.size()))));
    if (m_text.capacity() < m_text.size() + 64 * 1024)
        m_text.reserve(withRoom(m_text.size()) + 64 * 1024);
    if (m_slotByID.capacity() < m_slotByID.size() + 64)
        m_slotByID.reserve(withRoom(m_slotByID.size()));
}

TrackIndex TrackIndex::copyWithRoom(qsizetype more) const
{
    TrackIndex copy;
    copy.m_keys = m_keys;
    copyInto(copy.m_entries, m_entries, more);
    copyInto(copy.m_spans, m_spans, more);
    copyInto(copy.m_slotGroup, m_slotGroup, more);
    copyInto(copy.m_slotNumbers, m_slotNumbers, more);
    copyInto(copy.m_slotDiscs, m_slotDiscs, more);
    // A shared text would be copied at its size by the first append.
    const qsizetype perSlot = m_entries.empty() ? 64 : m_text.size() / qsizetype(m_entries.size()) + 1;
    copy.m_text.reserve(withRoom(m_text.size() + more * perSlot) + 64 * 1024);
    copy.m_text.append(m_text);
    copy.m_staleText = m_staleText;
    copy.m_charCount = m_charCount;
    // Detached once, into room for the new slots.
    copy.m_slotByID = m_slotByID;
    copy.m_slotByID.reserve(withRoom(m_slotByID.size() + more));
    copy.m_deadCount = m_deadCount;
    copy.m_groups = m_groups;
    copy.m_groupsByArtist = m_groupsByArtist;
    copy.m_groupsByAlbum = m_groupsByAlbum;
    copy.m_groupByKey = m_groupByKey;
    copy.m_groupsRanked = m_groupsRanked;
    return copy;
}

int TrackIndex::compareGroups(int a, int b, bool byAlbum) const
{
    const Group &x = m_groups[size_t(a)];
    const Group &y = m_groups[size_t(b)];
    // The stored texts are composed already; a blank one goes last.
    const auto artists = [&] {
        return x.blankArtist != y.blankArtist ? (x.blankArtist ? 1 : -1) : compareComposed(x.sortArtist, y.sortArtist);
    };
    const auto albums = [&] {
        return x.blankAlbum != y.blankAlbum ? (x.blankAlbum ? 1 : -1) : compareComposed(x.sortAlbum, y.sortAlbum);
    };
    const int first = byAlbum ? albums() : artists();
    if (first != 0)
        return first;
    return byAlbum ? artists() : albums();
}

void TrackIndex::rankGroups()
{
    const auto rank = [this](bool byAlbum, std::vector<int> &order) {
        const auto less = [this, byAlbum](int a, int b) { return compareGroups(a, b, byAlbum) < 0; };
        // Groups are never taken away: only the new ones need placing.
        std::vector<int> added;
        for (size_t g = order.size(); g < m_groups.size(); ++g)
            added.push_back(int(g));
        std::sort(added.begin(), added.end(), less);
        if (order.empty()) {
            order = std::move(added);
        } else if (!added.empty()) {
            std::vector<int> merged;
            merged.reserve(order.size() + added.size());
            std::merge(order.begin(), order.end(), added.begin(), added.end(), std::back_inserter(merged), less);
            order = std::move(merged);
        }
        int place = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && compareGroups(order[i - 1], order[i], byAlbum) != 0)
                ++place;
            Group &group = m_groups[size_t(order[i])];
            (byAlbum ? group.rankByAlbum : group.rankByArtist) = place;
        }
    };
    rank(false, m_groupsByArtist);
    rank(true, m_groupsByAlbum);
    m_groupsRanked = true;
}

int TrackIndex::append(const Track &track)
{
    const int slot = int(m_entries.size());
    m_entries.emplace_back();
    fill(m_entries.back(), slot, track, nullptr);
    m_slotByID.insert(track.id, slot);
    return slot;
}

void TrackIndex::update(int slot, const Track &track)
{
    fill(m_entries[size_t(slot)], slot, track, nullptr);
}

void TrackIndex::remove(int slot)
{
    Entry &entry = m_entries[size_t(slot)];
    if (!entry.alive)
        return;
    entry.alive = false;
    entry.titleKey = nullptr;
    entry.artistKey = nullptr;
    entry.albumKey = nullptr;
    dropText(entry);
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
        // Tracks without an artist go last, whichever way the column runs,
        // among themselves in library order.
        if (x.noArtist != y.noArtist)
            return y.noArtist;
        c = x.noArtist ? 0 : compareKeys(x.artistKey, y.artistKey);
        break;
    case TrackSortColumn::album:
        // The same for tracks without an album.
        if (x.noAlbum != y.noAlbum)
            return y.noAlbum;
        c = x.noAlbum ? 0 : compareKeys(x.albumKey, y.albumKey);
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
    const QStringView search = text(entry);
    if (search.isEmpty())
        return false;
    // Without U+0000 in the search a hit never spans two fields.
    if (!lowered.contains(QChar(0)))
        return search.contains(lowered);
    const QStringView title = search.first(entry.titleLength);
    const QStringView artist = search.sliced(entry.titleLength + 1, entry.artistLength);
    const QStringView album = search.sliced(entry.titleLength + entry.artistLength + 2);
    return title.contains(lowered) || artist.contains(lowered) || album.contains(lowered);
}

std::vector<char> TrackIndex::matching(const QString &lowered, const std::vector<char> *within) const
{
    std::vector<char> hits(m_entries.size(), 0);
    const auto candidate = [within](size_t slot) { return slot < within->size() && (*within)[slot] != 0; };
    qsizetype candidates = liveCount();
    if (within)
        candidates = std::count(within->begin(), within->end(), char(1));
    // A few candidates, or a search that could span fields: one by one.
    if (lowered.isEmpty() || lowered.contains(QChar(0)) || candidates * 8 < liveCount()) {
        for (size_t slot = 0; slot < m_entries.size(); ++slot) {
            if (within ? candidate(slot) : m_entries[slot].alive)
                hits[slot] = matches(int(slot), lowered) ? 1 : 0;
        }
        return hits;
    }
    // Else one walk over the whole text: each hit marks the slot whose text
    // it falls in, and the walk goes on after that text.
    // The search's rarest character in the texts is found with the
    // vectorised character scan and the whole search compared there (a
    // skip-table search barely skips with the two or three letters typed).
    const QStringView all(m_text);
    qsizetype pivot = 0;
    for (qsizetype i = 1; i < lowered.size(); ++i) {
        if (m_charCount[lowered[i].unicode()] < m_charCount[lowered[pivot].unicode()])
            pivot = i;
    }
    const QChar rare = lowered[pivot];
    const qsizetype length = lowered.size();
    const auto next = [&](qsizetype from) {
        for (qsizetype at = all.indexOf(rare, from + pivot); at >= 0; at = all.indexOf(rare, at + 1)) {
            const qsizetype start = at - pivot;
            if (start + length <= all.size()
                && std::equal(lowered.cbegin(), lowered.cend(), all.cbegin() + start))
                return start;
        }
        return qsizetype(-1);
    };
    size_t span = 0;
    for (qsizetype at = next(0); at >= 0;) {
        while (span + 1 < m_spans.size() && m_spans[span + 1].begin <= at)
            ++span;
        const Span &found = m_spans[span];
        const Entry &entry = m_entries[size_t(found.slot)];
        // Texts follow each other without gaps: a stale one ends where the next begins.
        const bool current = entry.textBegin == found.begin && entry.textLength > 0;
        if (current && (!within || candidate(size_t(found.slot))))
            hits[size_t(found.slot)] = 1;
        const qsizetype following = span + 1 < m_spans.size() ? m_spans[span + 1].begin : all.size();
        at = following < all.size() ? next(following) : -1;
    }
    return hits;
}

} // namespace zelto
