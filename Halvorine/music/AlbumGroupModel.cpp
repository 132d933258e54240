/*
 * Builds the album grid's tiles from a TrackTableModel source. It groups the source's shown slots
 * by the track index's group key, names each group, picks its cover track, and orders the tiles by
 * the index's ranks or by comparing sort texts. Before a library's first index exists, it shows
 * albums from AlbumFirstPass, or albums saved by an earlier start; when the index lands, it maps
 * them onto index groups by their key text. Rows are kept as keys in m_rows, and publish, resort
 * and regroupSlots each hand a new key order to RowChange. Small edits take regroupSlots, which
 * remakes only the groups whose slots changed and appends their slots to m_slots. Artwork
 * revisions change tile addresses, and the window's selected album is refreshed after each change.
 */
#include "music/AlbumGroupModel.h"

#include "TextOrder.h"
#include "library/Library.h"
#include "music/TrackTableModel.h"
#include "shell/RowDiff.h"
#include "shell/WindowState.h"
#include "tags/ArtworkCache.h"

#include <QFuture>

#include <algorithm>

namespace zelto {

AlbumGroupModel::AlbumGroupModel(QObject *parent) : QAbstractListModel(parent) { }

int AlbumGroupModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AlbumGroupModel::data(const QModelIndex &index, int role) const
{
    // A row whose key no longer has a group yields no data.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Group *found = groupByKey(m_rows[size_t(index.row())]);
    if (!found)
        return {};
    const Group &group = *found;
    switch (role) {
    case GroupIdRole:
        // The same artist "::" album form that AlbumFirstPass uses for its keys.
        return group.artist + QStringLiteral("::") + group.album;
    case Qt::DisplayRole:
    case AlbumRole:
        return group.album;
    case ArtistRole:
        return group.artist;
    case YearRole:
        return group.year ? QString::number(*group.year) : QString();
    case FirstTrackIdRole:
        return group.first.toString(QUuid::WithoutBraces).toUpper();
    case TrackCountRole:
        return group.count;
    case ArtworkSourceRole:
        return artworkSource(group.first);
    default:
        return {};
    }
}

QHash<int, QByteArray> AlbumGroupModel::roleNames() const
{
    return {{GroupIdRole, "groupID"},       {AlbumRole, "album"},           {ArtistRole, "artist"},
            {YearRole, "year"},             {FirstTrackIdRole, "firstTrackID"}, {TrackCountRole, "trackCount"},
            {ArtworkSourceRole, "artworkSource"}};
}

// The address is the upper-case id, then "/", then the track's own revision plus the global epoch.
// For example, a revision of 2 with an epoch of 1 ends in "/3"; raising either changes the
// address.
QString AlbumGroupModel::artworkSource(const QUuid &trackID) const
{
    if (trackID.isNull())
        return {};
    // The revision changes the address when the track's picture changes, so
    // the tile asks again.
    return QStringLiteral("image://artwork/") + trackID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/')
           + QString::number(m_artworkRevision.value(trackID) + m_artworkEpoch);
}

Library *AlbumGroupModel::library() const
{
    return m_source ? m_source->library() : nullptr;
}

void AlbumGroupModel::setSource(TrackTableModel *source)
{
    if (source == m_source)
        return;
    // Every signal from the old source to this model is cut before switching, so the old source
    // cannot trigger a regroup.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        // An edit ends in contentChanged too, so it is not heard twice.
        connect(m_source, &TrackTableModel::contentChanged, this, &AlbumGroupModel::regroup);
        connect(m_source, &TrackTableModel::libraryChanged, this, &AlbumGroupModel::regroup);
        // Before the first index lands a search changes no rows of the
        // source, but it decides whether a first pass may show.
        connect(m_source, &TrackTableModel::searchTextChanged, this, [this] {
            if (!m_source->trackIndex())
                regroup();
        });
    }
    Q_EMIT sourceChanged();
    // Runs even for a null source; while active, that publishes an empty grid.
    regroup();
}

void AlbumGroupModel::setWindowState(WindowState *state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    Q_EMIT windowStateChanged();
}

void AlbumGroupModel::setSortOption(SortOption option)
{
    if (option == m_sortOption)
        return;
    m_sortOption = option;
    Q_EMIT sortOptionChanged();
    // The cheap reorder is tried first; whenever it cannot apply, a full regroup takes its place.
    if (!resort())
        regroup();
}

bool AlbumGroupModel::resort()
{
    // The same groups in the other order: only the tiles are put in place.
    const auto index = m_source ? m_source->trackIndex() : nullptr;
    // First-pass rows use places rather than index keys, and stale keys may name groups that are
    // gone, so both cases need a full regroup.
    if (!m_active || !m_keysCurrent || m_showingFirstPass || !index || !library())
        return false;
    std::vector<int> order(m_rows.begin(), m_rows.end());
    // Every shown key must still have a group before groupByKey is dereferenced in the sort.
    for (int key : order) {
        if (!groupByKey(key))
            return false;
    }
    // groupBefore already breaks ties on firstSlot, so the result is fully determined.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return groupBefore(*index, a, *groupByKey(a), b, *groupByKey(b)); });
    std::vector<char> keep = rowsThatStay(m_rows.whole(), order, int(m_groupOfKey.size()));
    RowChange(m_rows, std::move(order), std::move(keep)).step(*this);
    return true;
}

void AlbumGroupModel::setFirstPassRows(int rows)
{
    if (rows == m_firstPassRows)
        return;
    m_firstPassRows = rows;
    Q_EMIT firstPassRowsChanged();
}

void AlbumGroupModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    // While inactive, regroup only marks the keys stale, so becoming active must rebuild.
    if (m_active)
        regroup();
}

void AlbumGroupModel::regroup()
{
    Library *lib = library();
    // The artwork connections follow the library even while inactive, so revisions keep counting.
    if (lib != m_connectedLibrary) {
        if (m_connectedLibrary)
            disconnect(&m_connectedLibrary->artworkCache(), nullptr, this, nullptr);
        m_connectedLibrary = lib;
        if (lib) {
            connect(&lib->artworkCache(), &ArtworkCache::artworkChanged, this, &AlbumGroupModel::artworkChanged);
            connect(&lib->artworkCache(), &ArtworkCache::allArtworkChanged, this, &AlbumGroupModel::allArtworkChanged);
        }
    }
    if (!m_active) {
        m_keysCurrent = false;
        return;
    }
    // This is the incremental path: the keys match the current index and the source names the
    // changed slots. When regroupSlots returns false, it falls through to the full rebuild.
    if (m_keysCurrent && m_source && !m_showingFirstPass && m_source->changedSlots()
        && regroupSlots(*m_source->changedSlots()))
        return;
    m_keysCurrent = false;
    // The flag is cleared here and set again only in the saved branch below, so any other path
    // ends the saved display.
    const bool showingSaved = std::exchange(m_showingSaved, false);
    if (!lib && m_source && m_source->searchText().isEmpty()) {
        // While a start reads the library, the albums an earlier start saved
        // for this very file; they stay until the library is open.
        if (showingSaved && m_showingFirstPass) {
            m_showingSaved = true;
            return;
        }
        // takeSaved yields nothing for album order and hands the saved albums out only once.
        if (auto saved = AlbumFirstPass::takeSaved(m_sortOption == SortOption::Album)) {
            // A new generation discards any pending first-pass result.
            ++m_firstPassGeneration;
            m_firstPassLibrary = nullptr;
            m_firstPassSort = m_sortOption;
            showFirstPass(std::move(*saved));
            // showFirstPass can refuse, for example when an index already exists, so the flag
            // follows what it actually showed.
            m_showingSaved = m_showingFirstPass;
            return;
        }
    }
    const auto index = m_source ? m_source->trackIndex() : nullptr;
    // A non-null library implies a source, since library() reads it from the source.
    if (!index && lib && m_source->searchText().isEmpty()) {
        // The first index of a large library takes a while: the top of the
        // grid comes from a quick pass meanwhile, and stays when it lands.
        startFirstPass();
        return;
    }
    // A full rebuild follows. Clearing the pass library and sort lets a later startFirstPass run
    // again instead of returning early.
    ++m_firstPassGeneration;
    m_firstPassLibrary = nullptr;
    m_firstPassSort.reset();

    // Buffers from the previous rebuild are reused for their capacity.
    std::vector<Group> groups = std::exchange(m_spareGroups, {});
    std::vector<int> groupOfKey;
    std::vector<int> slots = std::exchange(m_spareSlots, {});
    groups.clear();
    slots.clear();
    std::vector<int> order;
    if (index && lib) {
        const std::vector<char> &shown = m_source->shown();
        const std::vector<int> &slotGroups = index->slotGroups();
        const auto &numbers = index->slotNumbers();
        // The shorter of the two vectors bounds the walk.
        const size_t slotCount = std::min(slotGroups.size(), shown.size());
        // Maps an index key to its position in groups; -1 means the key has not been seen among
        // the shown slots.
        groupOfKey.assign(size_t(index->groupCount()), -1);
        groups.reserve(size_t(index->groupCount()));
        order.reserve(size_t(index->groupCount()));
        // One pass in library order: the first track of a group names it;
        // the first by disc, then track number (absent ones as 0), ties in
        // library order, is its cover.
        std::vector<int> firstSlot;
        std::vector<int> coverSlot;
        firstSlot.reserve(size_t(index->groupCount()));
        coverSlot.reserve(size_t(index->groupCount()));
        for (size_t slot = 0; slot < slotCount; ++slot) {
            if (!shown[slot])
                continue;
            const int key = slotGroups[slot];
            int &at = groupOfKey[size_t(key)];
            // The first shown slot of a key creates its group, so order starts out in order of
            // first appearance.
            if (at < 0) {
                at = int(groups.size());
                groups.emplace_back();
                firstSlot.push_back(int(slot));
                coverSlot.push_back(int(slot));
                order.push_back(key);
            }
            ++groups[size_t(at)].count;
            // A strict comparison means equal numbers keep the earlier slot as cover.
            if (numbers[slot] < numbers[size_t(coverSlot[size_t(at)])])
                coverSlot[size_t(at)] = int(slot);
        }
        // Each group's slots as one run, in library order.
        int begin = 0;
        // Prefix sums give each group its run: counts 3, 2 and 4 give begins 0, 3 and 5 and nine
        // slots in all.
        for (Group &group : groups) {
            group.slotsBegin = begin;
            begin += group.count;
        }
        slots.resize(size_t(begin));
        // A write cursor per group; the second walk fills each run in library order.
        std::vector<int> filled(groups.size(), 0);
        for (size_t slot = 0; slot < slotCount; ++slot) {
            if (!shown[slot])
                continue;
            const int at = groupOfKey[size_t(slotGroups[slot])];
            slots[size_t(groups[size_t(at)].slotsBegin + filled[size_t(at)]++)] = int(slot);
        }
        // Texts from the index; a key two splits share names its group by
        // the first track shown, as the library holds it.
        for (size_t at = 0; at < groups.size(); ++at) {
            const int key = order[at];
            Group &group = groups[at];
            group.firstSlot = firstSlot[at];
            const int cover = coverSlot[at];
            // A count of -1 passes the cover slot alone; the group's count and firstSlot are
            // already set.
            nameGroup(group, key, *index, *lib, &cover, -1);
        }
        // The index ranks every group once per build; texts are compared
        // only for a group named by its shown track.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const Group &x = groups[size_t(groupOfKey[size_t(a)])];
            const Group &y = groups[size_t(groupOfKey[size_t(b)])];
            // Equal ranks compare false, so the stable sort keeps first-appearance order, which
            // matches groupBefore's firstSlot tie.
            if (index->groupsRanked() && !x.namedByTrack && !y.namedByTrack)
                return index->groupRank(a, m_sortOption == SortOption::Album)
                       < index->groupRank(b, m_sortOption == SortOption::Album);
            return groupBefore(*index, a, x, b, y);
        });
        // Records the key each shown slot is counted in, with -1 for hidden slots; regroupSlots
        // reads it as the slot's old key.
        m_keyOfSlot.assign(slotCount, -1);
        for (size_t slot = 0; slot < slotCount; ++slot) {
            if (shown[slot])
                m_keyOfSlot[slot] = slotGroups[slot];
        }
        // Keys count as current only when they were built from an index.
        m_keysCurrent = true;
    }

    const bool fromFirstPass = std::exchange(m_showingFirstPass, false);
    const std::vector<QString> passKeys = std::exchange(m_firstPassKeys, {});
    m_firstPassTracks.clear();
    // The new runs replace m_slots, and the old vector is kept as spare capacity.
    m_spareSlots = std::exchange(m_slots, std::move(slots));
    m_unusedSlots = 0;
    // This decides which old rows keep their tile. With no index, none do. Rows from a first pass
    // were keyed by place and are looked up by key text in the new index. Rows from an earlier
    // index keep their key.
    publish(std::move(groups), std::move(groupOfKey), order, [&](int key) {
        if (!index)
            return -1;
        if (fromFirstPass)
            return key < int(passKeys.size()) ? index->groupOf(passKeys[size_t(key)]) : -1;
        // The same index, or keys of an older one that are gone above its own.
        return key;
    });
}

// With count >= 0, slots holds the group's members in library order: the first member names the
// group, and the earliest one with the lowest numbers is the cover.
void AlbumGroupModel::nameGroup(Group &group, int key, const TrackIndex &index, Library &lib, const int *slots,
                                int count) const
{
    // count < 0: `slots` holds the cover slot alone, the rest is set.
    const auto &entries = index.entries();
    if (count >= 0) {
        const auto &numbers = index.slotNumbers();
        group.count = count;
        group.firstSlot = slots[0];
        int cover = slots[0];
        for (int i = 1; i < count; ++i) {
            if (numbers[size_t(slots[i])] < numbers[size_t(cover)])
                cover = slots[i];
        }
        group.first = entries[size_t(cover)].id;
    } else {
        group.first = entries[size_t(slots[0])].id;
    }
    const auto &first = entries[size_t(group.firstSlot)];
    group.year = first.year;
    // Texts come from the library's track only when the index marks the key ambiguous; their sort
    // texts are composed here. Otherwise they are cleared, and groupBefore reads the index's sort
    // texts instead.
    const Track *track = index.groupAmbiguous(key) ? lib.findTrack(first.id) : nullptr;
    group.namedByTrack = track != nullptr;
    if (track) {
        group.artist = track->albumArtist.isEmpty() ? track->artist : track->albumArtist;
        group.album = track->album;
        group.sortArtist = group.artist.normalized(QString::NormalizationForm_C);
        group.sortAlbum = group.album.normalized(QString::NormalizationForm_C);
    } else {
        group.artist = index.groupArtist(key);
        group.album = index.groupAlbum(key);
        group.sortArtist.clear();
        group.sortAlbum.clear();
    }
}

bool AlbumGroupModel::groupBefore(const TrackIndex &index, int a, const Group &x, int b, const Group &y) const
{
    const bool byAlbum = m_sortOption == SortOption::Album;
    int c = 0;
    if (index.groupsRanked() && !x.namedByTrack && !y.namedByTrack) {
        // For example, ranks 7 and 4 give c = 3, so b sorts before a.
        c = index.groupRank(a, byAlbum) - index.groupRank(b, byAlbum);
    } else {
        const QString &artistA = x.namedByTrack ? x.sortArtist : index.groupSortArtist(a);
        const QString &albumA = x.namedByTrack ? x.sortAlbum : index.groupSortAlbum(a);
        const QString &artistB = y.namedByTrack ? y.sortArtist : index.groupSortArtist(b);
        const QString &albumB = y.namedByTrack ? y.sortAlbum : index.groupSortAlbum(b);
        // The sort option picks the primary text, and the other text breaks ties.
        c = byAlbum ? compareAlbums(albumA, albumB) : compareArtists(artistA, artistB);
        if (c == 0)
            c = byAlbum ? compareArtists(artistA, artistB) : compareAlbums(albumA, albumB);
    }
    return c != 0 ? c < 0 : x.firstSlot < y.firstSlot;
}

bool AlbumGroupModel::regroupSlots(const std::vector<int> &changed)
{
    Library *lib = library();
    const auto index = m_source->trackIndex();
    // Ranks are needed for the merge's ordering to agree with the rows already shown.
    if (!lib || !index || !index->groupsRanked())
        return false;
    const std::vector<char> &shown = m_source->shown();
    const std::vector<int> &slotGroups = index->slotGroups();
    const size_t slotCount = std::min(slotGroups.size(), shown.size());
    // Slots and keys added since the last build start out as -1.
    m_keyOfSlot.resize(slotCount, -1);
    m_groupOfKey.resize(size_t(index->groupCount()), -1);

    // The groups the changed slots left or joined.
    std::vector<int> slots = changed;
    // Sorted and without duplicates, so the binary searches below work.
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    std::vector<int> keys;
    std::vector<std::pair<int, int>> moves;  // slot, key it is counted in now
    for (int slot : slots) {
        // An out-of-range slot falls back to a full rebuild.
        if (slot < 0 || size_t(slot) >= slotCount)
            return false;
        // Each changed slot affects both the group it was counted in and the group it now joins; a
        // hidden slot joins none.
        const int was = m_keyOfSlot[size_t(slot)];
        const int now = shown[size_t(slot)] ? slotGroups[size_t(slot)] : -1;
        for (int key : {was, now})
            if (key >= 0)
                keys.push_back(key);
        moves.emplace_back(slot, now);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Past this the grid is made whole, which also drops the slots and
    // tiles left behind by earlier changes.
    if (keys.size() > 2048 || m_unusedSlots > m_slots.size() / 2 || m_groups.size() > 2 * m_rows.size() + 1024)
        return false;
    // By the key they join, in slot order.
    std::vector<std::pair<int, int>> arrivals;
    for (const auto &[slot, now] : moves) {
        m_keyOfSlot[size_t(slot)] = now;
        if (now >= 0)
            arrivals.emplace_back(now, slot);
    }
    // Sorted by key, then slot, so each key's arrivals form one run in slot order.
    std::sort(arrivals.begin(), arrivals.end());
    const auto affected = [&keys](int key) { return std::binary_search(keys.begin(), keys.end(), key); };

    // Groups no slot changed stay as they are, where they are; the others
    // are made again from their slots, which go after the rest of m_slots.
    std::vector<int> order;
    order.reserve(m_rows.size() + keys.size());
    // Unaffected tiles keep their current relative order.
    for (int key : m_rows) {
        if (!affected(key))
            order.push_back(key);
    }
    std::vector<std::pair<int, Group>> before;  // the tiles made again, as they were
    std::vector<int> remade;
    for (int key : keys) {
        std::vector<int> members;
        const int at = m_groupOfKey[size_t(key)];
        if (at >= 0) {
            const Group &was = m_groups[size_t(at)];
            // A group keeps its old members minus the changed slots; a changed slot that still
            // belongs comes back only as an arrival.
            for (int i = was.slotsBegin; i < was.slotsBegin + was.count; ++i) {
                const int slot = m_slots[size_t(i)];
                if (!std::binary_search(slots.begin(), slots.end(), slot))
                    members.push_back(slot);
            }
            // The old run stays in m_slots unused and is counted toward the rebuild threshold.
            m_unusedSlots += was.count;
            // The entry is removed only if it still points at this key.
            if (m_groupByFirstTrack.value(was.first, -1) == key)
                m_groupByFirstTrack.remove(was.first);
            // A copy of the old tile, to tell afterwards whether the row now reads differently.
            before.emplace_back(key, was);
        }
        const size_t kept = members.size();
        const auto joining = std::equal_range(arrivals.begin(), arrivals.end(), std::pair(key, 0),
                                              [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto it = joining.first; it != joining.second; ++it)
            members.push_back(it->second);
        // Both halves are already in slot order, so merging gives library order, which nameGroup
        // relies on to choose firstSlot.
        std::inplace_merge(members.begin(), members.begin() + qsizetype(kept), members.end());
        if (members.empty()) {
            // The old entry in m_groups stays behind until a full rebuild.
            m_groupOfKey[size_t(key)] = -1;
            continue;
        }
        Group group;
        // Each remade group's run is appended after everything already in m_slots.
        group.slotsBegin = int(m_slots.size());
        nameGroup(group, key, *index, *lib, members.data(), int(members.size()));
        m_slots.insert(m_slots.end(), members.begin(), members.end());
        m_groupByFirstTrack.insert(group.first, key);
        if (at >= 0) {
            m_groups[size_t(at)] = std::move(group);
        } else {
            m_groupOfKey[size_t(key)] = int(m_groups.size());
            m_groups.push_back(std::move(group));
        }
        remade.push_back(key);
    }
    const auto sortsBefore = [&](int a, int b) { return groupBefore(*index, a, *groupByKey(a), b, *groupByKey(b)); };
    std::sort(remade.begin(), remade.end(), sortsBefore);
    std::vector<int> merged;
    merged.reserve(order.size() + remade.size());
    // The merge requires the kept rows to already follow sortsBefore, as the last rebuild, resort
    // or merge left them.
    std::merge(order.begin(), order.end(), remade.begin(), remade.end(), std::back_inserter(merged), sortsBefore);

    std::vector<char> keep = rowsThatStay(m_rows.whole(), merged, int(m_groupOfKey.size()));
    RowChange(m_rows, std::move(merged), std::move(keep)).step(*this);
    // Tiles that stayed in place but read differently now.
    std::vector<const Group *> wasOfKey(m_groupOfKey.size(), nullptr);
    for (const auto &[key, was] : before)
        wasOfKey[size_t(key)] = &was;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const int key = m_rows[size_t(row)];
        // Rows that stayed in place but whose remade tile differs are told to repaint.
        if (wasOfKey[size_t(key)] && !wasOfKey[size_t(key)]->sameTile(*groupByKey(key))) {
            const QModelIndex at = this->index(row);
            Q_EMIT dataChanged(at, at);
        }
    }
    Q_EMIT countChanged();
    refreshSelectedAlbum();
    return true;
}

void AlbumGroupModel::startFirstPass()
{
    Library *lib = library();
    // A pass for this library and sort is either running or shown, so another would be redundant.
    if (m_firstPassLibrary == lib && m_firstPassSort == m_sortOption)
        return;  // running or shown already
    m_firstPassLibrary = lib;
    m_firstPassSort = m_sortOption;
    // The result is shown only if no later regroup or pass has raised the generation.
    const quint64 generation = ++m_firstPassGeneration;
    const RecordList<Track> snapshot = lib->tracks();
    const bool byAlbum = m_sortOption == SortOption::Album;
    const int rows = m_firstPassRows;
    // At start, begun when the library was read, and done or nearly so by
    // the time the window asks: waited for, so the window's first frame
    // holds the tiles rather than coming first without them.
    if (auto albums = AlbumFirstPass::takeAhead(snapshot, byAlbum, rows)) {
        showFirstPass(std::move(*albums));
        return;
    }
    QFuture<std::vector<AlbumFirstPass::Album>> pass = AlbumFirstPass::start(snapshot, byAlbum, rows);
    // The continuation runs in this object's context; a stale generation drops the albums.
    pass.then(this, [this, generation](std::vector<AlbumFirstPass::Album> albums) {
        if (generation == m_firstPassGeneration)
            showFirstPass(std::move(albums));
    });
}

void AlbumGroupModel::showFirstPass(std::vector<AlbumFirstPass::Album> albums)
{
    // Resetting the sort makes a later startFirstPass for the same sort run again instead of
    // returning early.
    if (!m_active || !m_source || m_source->trackIndex() || !m_source->searchText().isEmpty()) {
        m_firstPassSort.reset();
        return;
    }
    std::vector<Group> groups;
    std::vector<int> order;
    std::vector<QString> keys;
    std::vector<QUuid> tracks;
    QHash<QString, int> placeOfKey;
    groups.reserve(albums.size());
    // Each album becomes a group keyed by its place, and its track ids form one run in
    // m_firstPassTracks.
    for (AlbumFirstPass::Album &album : albums) {
        const int place = int(groups.size());
        Group group;
        group.artist = std::move(album.artist);
        group.album = std::move(album.album);
        group.year = album.year;
        group.first = album.cover;
        group.count = int(album.tracks.size());
        group.slotsBegin = int(tracks.size());
        groups.push_back(std::move(group));
        tracks.insert(tracks.end(), album.tracks.cbegin(), album.tracks.cend());
        placeOfKey.insert(album.key, place);
        keys.push_back(std::move(album.key));
        order.push_back(place);
    }
    const bool fromFirstPass = std::exchange(m_showingFirstPass, true);
    const std::vector<QString> oldKeys = std::exchange(m_firstPassKeys, std::move(keys));
    m_firstPassTracks = std::move(tracks);
    m_slots.clear();
    m_unusedSlots = 0;
    // First-pass keys are places, not index keys, so resort and the incremental path stay off.
    m_keysCurrent = false;
    std::vector<int> groupOfKey = order;
    // Rows from an earlier first pass move to their album's new place, matched by key text; all
    // others are new.
    publish(std::move(groups), std::move(groupOfKey), order, [&](int key) {
        return fromFirstPass && key < int(oldKeys.size()) ? placeOfKey.value(oldKeys[size_t(key)], -1) : -1;
    });
}

template<typename Translate>
void AlbumGroupModel::publish(std::vector<Group> groups, std::vector<int> groupOfKey, const std::vector<int> &order,
                              Translate translate)
{
    std::vector<Group> before = std::exchange(m_groups, std::move(groups));
    const std::vector<int> oldOfKey = std::exchange(m_groupOfKey, std::move(groupOfKey));
    const int keyLimit = int(m_groupOfKey.size());
    // Each row under its new key, with where its tile stood among the old
    // groups; a row whose group is gone takes a key of its own above them.
    std::vector<int> beforeOfKey(size_t(keyLimit), -1);
    std::vector<char> taken(size_t(keyLimit), 0);
    // Rows with no mapping get distinct keys at keyLimit and above: with a keyLimit of 50, two
    // unmapped rows get 50 and 51. The taken flags stop two old rows from claiming the same new
    // key.
    int gone = keyLimit;
    m_rows.rekey([&](int key) {
        const int old = key >= 0 && key < int(oldOfKey.size()) ? oldOfKey[size_t(key)] : -1;
        const int mapped = translate(key);
        if (mapped >= 0 && mapped < keyLimit && !taken[size_t(mapped)]) {
            taken[size_t(mapped)] = 1;
            beforeOfKey[size_t(mapped)] = old;
            return mapped;
        }
        return gone++;
    });
    std::vector<char> keep = rowsThatStay(m_rows.whole(), order, gone);
    RowChange(m_rows, order, std::move(keep)).step(*this);

    // Rebuilt from the rows now shown, for artworkChanged to find a tile by its cover track.
    m_groupByFirstTrack.clear();
    m_groupByFirstTrack.reserve(qsizetype(m_rows.size()));
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const int key = m_rows[size_t(row)];
        const Group &now = *groupByKey(key);
        m_groupByFirstTrack.insert(now.first, key);
        const int old = beforeOfKey[size_t(key)];
        if (old >= 0 && !before[size_t(old)].sameTile(now)) {
            const QModelIndex at = this->index(row);
            Q_EMIT dataChanged(at, at);
        }
    }
    // Emptied but kept for its capacity; regroup takes it back as m_spareGroups.
    before.clear();
    m_spareGroups = std::move(before);
    Q_EMIT countChanged();
    refreshSelectedAlbum();
}

void AlbumGroupModel::refreshSelectedAlbum()
{
    if (!m_windowState || !m_windowState->selectedAlbum())
        return;
    const AlbumGroup &shown = *m_windowState->selectedAlbum();
    // The album is matched by artist and album text, and only the first matching row is used.
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const Group *candidate = groupByKey(m_rows[size_t(row)]);
        if (!candidate || candidate->artist != shown.artist || candidate->album != shown.album)
            continue;
        std::optional<AlbumGroup> now = group(row);
        // The window is updated only when the tracks or year differ, so an unchanged album is not
        // set again.
        if (now && (now->tracks != shown.tracks || now->year != shown.year))
            m_windowState->setSelectedAlbum(std::move(now));
        return;
    }
}

const AlbumGroupModel::Group *AlbumGroupModel::groupByKey(int key) const
{
    if (key < 0 || key >= int(m_groupOfKey.size()))
        return nullptr;
    const int at = m_groupOfKey[size_t(key)];
    return at >= 0 ? &m_groups[size_t(at)] : nullptr;
}

void AlbumGroupModel::artworkChanged(const QUuid &trackID)
{
    const auto key = m_groupByFirstTrack.constFind(trackID);
    // A track with no revision entry gets none; a tile made later reads the current value anyway.
    if (key == m_groupByFirstTrack.cend()) {
        // Not shown now; a tile made later asks afresh anyway.
        if (m_artworkRevision.contains(trackID))
            ++m_artworkRevision[trackID];
        return;
    }
    ++m_artworkRevision[trackID];
    // A linear search for the row holding this key.
    const auto row = std::find(m_rows.begin(), m_rows.end(), *key);
    if (row != m_rows.end()) {
        const QModelIndex at = index(int(row - m_rows.begin()));
        Q_EMIT dataChanged(at, at, {ArtworkSourceRole});
    }
}

void AlbumGroupModel::allArtworkChanged()
{
    // The epoch is part of every address, so all tiles ask for their pictures again.
    ++m_artworkEpoch;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {ArtworkSourceRole});
}

std::optional<AlbumGroup> AlbumGroupModel::group(int row) const
{
    Library *lib = library();
    const auto index = m_source ? m_source->trackIndex() : nullptr;
    // Needs a library and either an index or first-pass rows, since those are the two places track
    // ids come from.
    if (!lib || (!index && !m_showingFirstPass) || row < 0 || row >= int(m_rows.size()))
        return std::nullopt;
    const Group *found = groupByKey(m_rows[size_t(row)]);
    if (!found)
        return std::nullopt;
    const Group &group = *found;
    AlbumGroup album{group.artist, group.album, group.year, std::nullopt, {}};
    for (int i = group.slotsBegin; i < group.slotsBegin + group.count; ++i) {
        // First-pass runs hold track ids directly; index runs hold slots into the index's entries.
        const QUuid &id = m_showingFirstPass ? m_firstPassTracks[size_t(i)]
                                             : index->entries()[size_t(m_slots[size_t(i)])].id;
        const Track *track = lib->findTrack(id);
        // Ids the library no longer finds are skipped.
        if (!track)
            continue;
        album.tracks.append(*track);
        if (!album.artworkData)
            album.artworkData = track->artworkData;
    }
    // Disc, then track number, with absent ones as 0; a stable sort keeps run order for ties.
    std::stable_sort(album.tracks.begin(), album.tracks.end(), [](const Track &a, const Track &b) {
        return std::pair(a.discNumber.value_or(0), a.trackNumber.value_or(0))
               < std::pair(b.discNumber.value_or(0), b.trackNumber.value_or(0));
    });
    return album;
}

QVariant AlbumGroupModel::groupAt(int row) const
{
    const auto album = group(row);
    return album ? QVariant::fromValue(*album) : QVariant();
}

void AlbumGroupModel::activate(int row)
{
    auto album = group(row);
    if (!album || !m_windowState)
        return;
    // The selected track is cleared before the album is set.
    m_windowState->setSelectedTrack(std::nullopt);
    m_windowState->setSelectedAlbum(std::move(album));
}

void AlbumGroupModel::clearSelectedAlbum()
{
    if (m_windowState && m_windowState->selectedAlbum())
        m_windowState->setSelectedAlbum(std::nullopt);
}

QString AlbumGroupModel::groupIDAt(int row) const
{
    // An out-of-range row gives an invalid index, so the result is empty.
    return data(index(row), GroupIdRole).toString();
}

// Ids come in the album's disc and track order, upper case without braces.
QStringList AlbumGroupModel::trackIDs(int row) const
{
    QStringList ids;
    if (const auto album = group(row)) {
        for (const Track &track : album->tracks)
            ids.append(track.id.toString(QUuid::WithoutBraces).toUpper());
    }
    return ids;
}

} // namespace zelto
