/*
 * Turns the tracks a TrackTableModel currently shows into a flat list with one row per album
 * group, using the group number that each track-index entry carries. regroup rebuilds the groups
 * and their sorted order from the source's visible rows. It runs when the source's content, edits
 * or library change, when the sort option changes, or when the model becomes active, and it does
 * nothing more while the model is inactive. Rows hold group keys in m_rows, and the group details
 * live in m_groups. m_groupByFirstTrack and m_artworkRevision let an artwork change from the
 * library's cache refresh only the affected tile's image address. group() builds a full AlbumGroup
 * with copies of its tracks on demand, for selection and for track-ID queries.
 */
#include "AlbumGroupModel.h"

#include "RowDiff.h"
#include "TextOrder.h"
#include "TrackTableModel.h"
#include "WindowState.h"
#include "library/ArtworkCache.h"
#include "library/Library.h"

#include <algorithm>

namespace zelto {

AlbumGroupModel::AlbumGroupModel(QObject *parent) : QAbstractListModel(parent) { }

int AlbumGroupModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AlbumGroupModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    // Each row holds a group key; a key with no entry in m_groups gives an empty value.
    const auto found = m_groups.constFind(m_rows[size_t(index.row())]);
    if (found == m_groups.cend())
        return {};
    const Group &group = *found;
    switch (role) {
    case GroupIdRole:
        // For example, artist "A" and album "B" give the ID "A::B".
        return group.artist + QStringLiteral("::") + group.album;
    case Qt::DisplayRole:
    case AlbumRole:
        return group.album;
    case ArtistRole:
        return group.artist;
    case YearRole:
        // A missing year gives an empty string rather than "0".
        return group.year ? QString::number(*group.year) : QString();
    case FirstTrackIdRole:
        return group.first.toString(QUuid::WithoutBraces).toUpper();
    case TrackCountRole:
        return int(group.slots.size());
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

QString AlbumGroupModel::artworkSource(const QUuid &trackID) const
{
    // A null ID, as in a group without a first track, gives no image address.
    if (trackID.isNull())
        return {};
    // The revision changes the address when the track's picture changes, so
    // the tile asks again.
    return QStringLiteral("image://artwork/") + trackID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/')
           + QString::number(m_artworkRevision.value(trackID));
}

Library *AlbumGroupModel::library() const
{
    // The library is reached only through the source, so it is null while no source is set.
    return m_source ? m_source->library() : nullptr;
}

void AlbumGroupModel::setSource(TrackTableModel *source)
{
    if (source == m_source)
        return;
    // Dropping every connection from the old source keeps its signals from regrouping this model
    // after the switch.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        connect(m_source, &TrackTableModel::contentChanged, this, &AlbumGroupModel::regroup);
        connect(m_source, &TrackTableModel::tracksEdited, this, &AlbumGroupModel::regroup);
        connect(m_source, &TrackTableModel::libraryChanged, this, &AlbumGroupModel::regroup);
    }
    Q_EMIT sourceChanged();
    // Rows are rebuilt at once so that they match the new source without waiting for one of its
    // signals.
    regroup();
}

void AlbumGroupModel::setWindowState(WindowState *state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    // Setting the window state does not regroup; only activate and clearSelectedAlbum use it.
    Q_EMIT windowStateChanged();
}

void AlbumGroupModel::setSortOption(SortOption option)
{
    if (option == m_sortOption)
        return;
    m_sortOption = option;
    Q_EMIT sortOptionChanged();
    regroup();
}

void AlbumGroupModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    // Turning inactive keeps the current rows as they are; only turning active rebuilds them.
    if (m_active)
        regroup();
}

void AlbumGroupModel::regroup()
{
    Library *lib = library();
    // The artwork connection follows the library even while inactive, because this step comes
    // before the m_active check.
    if (lib != m_connectedLibrary) {
        if (m_connectedLibrary)
            disconnect(&m_connectedLibrary->artworkCache(), nullptr, this, nullptr);
        m_connectedLibrary = lib;
        if (lib)
            connect(&lib->artworkCache(), &ArtworkCache::artworkChanged, this, &AlbumGroupModel::artworkChanged);
    }
    // While inactive, groups, rows and the first-track map are all left as they were.
    if (!m_active)
        return;

    QHash<int, Group> groups;
    std::vector<int> order;
    // Without an index or a library, groups and order stay empty, so applyRows below empties the
    // list.
    const auto index = m_source ? m_source->trackIndex() : nullptr;
    if (index && lib) {
        const auto &entries = index->entries();
        // shown marks the index slots that appear among the source's current rows, which are used
        // here as slot numbers into entries.
        std::vector<char> shown(entries.size(), 0);
        for (int slot : m_source->rows())
            shown[size_t(slot)] = 1;
        // Library order: the first track of a group names it.
        for (int slot = 0; slot < int(entries.size()); ++slot) {
            if (!shown[size_t(slot)])
                continue;
            const auto &entry = entries[size_t(slot)];
            // The first shown entry of a group key creates the group; later entries only add their
            // slot.
            auto found = groups.find(entry.group);
            if (found == groups.end()) {
                const Track *track = lib->findTrack(entry.id);
                // If the creating track is missing from the library, the entry is skipped, and a
                // later entry with the same key may still create the group.
                if (!track)
                    continue;
                Group group;
                // The album artist is used, falling back to the track artist when it is empty.
                group.artist = track->albumArtist.isEmpty() ? track->artist : track->albumArtist;
                group.album = track->album;
                group.year = track->year;
                found = groups.insert(entry.group, std::move(group));
                // order keeps keys in first-appearance order, which the stable sort below keeps
                // for ties.
                order.push_back(entry.group);
            }
            found->slots.push_back(slot);
        }
        for (Group &group : groups) {
            // The first by disc, then track number, absent ones as 0; ties in library order.
            const auto key = [&entries](int slot) {
                const auto &e = entries[size_t(slot)];
                return std::pair(e.disc.value_or(0), e.track.value_or(0));
            };
            // min_element returns the first of equal minima, so ties go to the lowest slot. For
            // example, (1,3), absent (0,0) and (1,1) pick the absent one.
            const int first = *std::min_element(group.slots.begin(), group.slots.end(),
                                                [&key](int a, int b) { return key(a) < key(b); });
            group.first = entries[size_t(first)].id;
        }
        // Normalised once here rather than in every comparison.
        QHash<int, std::pair<QString, QString>> normalised;
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            // NFC makes composed and decomposed forms of the same text compare equal under
            // code-point comparison.
            normalised.insert(it.key(), {it->artist.normalized(QString::NormalizationForm_C),
                                         it->album.normalized(QString::NormalizationForm_C)});
        }
        const bool byAlbum = m_sortOption == SortOption::Album;
        // When sorting by album, ("B","X") and ("A","X") tie on album "X", so artist "A" comes
        // first.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const auto &[artistA, albumA] = normalised[a];
            const auto &[artistB, albumB] = normalised[b];
            const int first = byAlbum ? compareCodePoints(albumA, albumB) : compareCodePoints(artistA, artistB);
            if (first != 0)
                return first < 0;
            return (byAlbum ? compareCodePoints(artistA, artistB) : compareCodePoints(albumA, albumB)) < 0;
        });
    }

    // The previous groups are kept to find rows whose contents changed.
    const QHash<int, Group> before = std::exchange(m_groups, std::move(groups));
    const int keyLimit = index ? index->groupCount() : 0;
    // Keys of an older index that are gone: give them room above the new ones.
    int limit = keyLimit;
    // For example, keyLimit 5 with an old key 7 in m_rows gives a limit of 8, above every old and
    // new key.
    for (int key : m_rows)
        limit = std::max(limit, key + 1);
    applyRows(*this, m_rows, order, limit);

    // The map is rebuilt from the final rows, so it holds only groups that are shown now.
    m_groupByFirstTrack.clear();
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const int key = m_rows[size_t(row)];
        const Group &now = m_groups[key];
        m_groupByFirstTrack.insert(now.first, key);
        const auto old = before.constFind(key);
        // Only keys present both before and now with differing contents get dataChanged here.
        if (old != before.cend() && !(*old == now)) {
            const QModelIndex at = this->index(row);
            Q_EMIT dataChanged(at, at);
        }
    }
    // countChanged is emitted on every completed regroup, even when the count is the same.
    Q_EMIT countChanged();
}

void AlbumGroupModel::artworkChanged(const QUuid &trackID)
{
    // Only the first tracks of shown groups give a tile its picture.
    const auto key = m_groupByFirstTrack.constFind(trackID);
    if (key == m_groupByFirstTrack.cend()) {
        // Not shown now; a tile made later asks afresh anyway.
        if (m_artworkRevision.contains(trackID))
            ++m_artworkRevision[trackID];
        return;
    }
    // operator[] inserts 0 for a new ID, so the first change gives revision 1.
    ++m_artworkRevision[trackID];
    // The row of the key is found by a linear search, because the map stores keys, not rows.
    const auto row = std::find(m_rows.begin(), m_rows.end(), *key);
    if (row != m_rows.end()) {
        const QModelIndex at = index(int(row - m_rows.begin()));
        // Only the artwork role is named, so the other roles of the tile are not reread.
        Q_EMIT dataChanged(at, at, {ArtworkSourceRole});
    }
}

std::optional<AlbumGroup> AlbumGroupModel::group(int row) const
{
    Library *lib = library();
    const auto index = m_source ? m_source->trackIndex() : nullptr;
    // A missing library or index, or an out-of-range row, gives no group.
    if (!lib || !index || row < 0 || row >= int(m_rows.size()))
        return std::nullopt;
    const Group &group = m_groups[m_rows[size_t(row)]];
    // The cover comes from the first track, in library order, that carries artwork data.
    AlbumGroup album{group.artist, group.album, group.year, std::nullopt, {}};
    for (int slot : group.slots) {
        const Track *track = lib->findTrack(index->entries()[size_t(slot)].id);
        if (!track)
            continue;
        album.tracks.append(*track);
        if (!album.artworkData)
            album.artworkData = track->artworkData;
    }
    // The sort is stable, so tracks with the same disc and number (absent ones as 0) keep library
    // order.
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
    // The track selection is cleared before the album is set.
    m_windowState->setSelectedTrack(std::nullopt);
    m_windowState->setSelectedAlbum(std::move(album));
}

void AlbumGroupModel::clearSelectedAlbum()
{
    // The setter is called only when an album is selected, which avoids a needless change.
    if (m_windowState && m_windowState->selectedAlbum())
        m_windowState->setSelectedAlbum(std::nullopt);
}

QString AlbumGroupModel::groupIDAt(int row) const
{
    // An invalid row gives an empty string, because data() returns an empty QVariant.
    return data(index(row), GroupIdRole).toString();
}

QStringList AlbumGroupModel::trackIDs(int row) const
{
    QStringList ids;
    // The IDs follow group()'s order, by disc and then track number.
    if (const auto album = group(row)) {
        for (const Track &track : album->tracks)
            ids.append(track.id.toString(QUuid::WithoutBraces).toUpper());
    }
    return ids;
}

} // namespace zelto
