#pragma once

#include "music/AlbumFirstPass.h"
#include "music/TrackTableModel.h"
#include "records/AlbumGroup.h"
#include "shell/RowDiff.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelto {

// The albums grid: the tracks passing the search (the songs table's rows)
// grouped into albums in C++, sorted by artist or album in code-point order.
// Regrouping after a keystroke or a library change reaches the grid as
// inserted, removed and changed tiles, never as a reset.
class AlbumGroupModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::TrackTableModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY windowStateChanged)
    Q_PROPERTY(SortOption sortOption READ sortOption WRITE setSortOption NOTIFY sortOptionChanged)
    // Grouping runs only while the grid is shown.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // While the library is first indexed, this many tiles from the top come
    // from a quick pass over the tracks; the view asks for at least a screenful.
    Q_PROPERTY(int firstPassRows READ firstPassRows WRITE setFirstPassRows NOTIFY firstPassRowsChanged)

public:
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        AlbumRole,
        ArtistRole,
        YearRole,
        FirstTrackIdRole,
        TrackCountRole,
        ArtworkSourceRole,
    };
    Q_ENUM(Role)
    enum class SortOption { Artist, Album };
    Q_ENUM(SortOption)

    explicit AlbumGroupModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] TrackTableModel *source() const { return m_source; }
    void setSource(TrackTableModel *source);
    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *state);
    [[nodiscard]] SortOption sortOption() const { return m_sortOption; }
    void setSortOption(SortOption option);
    [[nodiscard]] bool active() const { return m_active; }
    void setActive(bool active);
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] int firstPassRows() const { return m_firstPassRows; }
    void setFirstPassRows(int rows);

    // The whole group of a tile, its tracks as the library holds them now.
    [[nodiscard]] std::optional<AlbumGroup> group(int row) const;
    // The same as a QVariant holding the AlbumGroup (none for a bad row), for QML.
    Q_INVOKABLE QVariant groupAt(int row) const;
    // A click on a tile: the selected track goes, then the album is selected.
    Q_INVOKABLE void activate(int row);
    // Leaving the albums mode clears the selected album.
    Q_INVOKABLE void clearSelectedAlbum();
    Q_INVOKABLE QString groupIDAt(int row) const;
    // The ids of a tile's tracks, for the context menu.
    Q_INVOKABLE QStringList trackIDs(int row) const;

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void sourceChanged();
    void windowStateChanged();
    void sortOptionChanged();
    void activeChanged();
    void countChanged();
    void firstPassRowsChanged();

private:
    struct Group
    {
        QString artist;
        QString album;
        std::optional<qint64> year;
        QUuid first;         // first after the disc and track sort
        int count = 0;       // tracks shown
        int slotsBegin = 0;  // the tracks' slots in m_slots (ids in m_firstPassTracks), library order
        int firstSlot = -1;  // the first track's slot, for ties in the order
        // Named by its first track shown (a key two splits share): the NFC
        // texts it sorts by, else the index's.
        bool namedByTrack = false;
        QString sortArtist;
        QString sortAlbum;
        [[nodiscard]] bool sameTile(const Group &other) const
        {
            return artist == other.artist && album == other.album && year == other.year && first == other.first
                   && count == other.count;
        }
    };

    [[nodiscard]] const Group *groupByKey(int key) const;
    void regroup();
    // After a change of the sort option; false when the grid has to be made whole.
    bool resort();
    // After a change of a few slots: only the groups they left or joined are
    // made again and put in place. False when the grid has to be made whole.
    bool regroupSlots(const std::vector<int> &changed);
    // The group's texts, year and cover from its tracks' slots (library order).
    void nameGroup(Group &group, int key, const TrackIndex &index, Library &lib, const int *slots, int count) const;
    // Whether group a sorts before group b: by rank or texts, ties by first track.
    [[nodiscard]] bool groupBefore(const TrackIndex &index, int a, const Group &x, int b, const Group &y) const;
    void startFirstPass();
    void showFirstPass(std::vector<AlbumFirstPass::Album> albums);
    // Makes `groups` the grid's, its rows `order` (keys of `groupOfKey`);
    // `translate` gives a row's key among the new groups, or -1 when it goes.
    template<typename Translate>
    void publish(std::vector<Group> groups, std::vector<int> groupOfKey, const std::vector<int> &order,
                 Translate translate);
    // The window's album, when the grid still holds it, as the grid groups it now.
    void refreshSelectedAlbum();
    void artworkChanged(const QUuid &trackID);
    void allArtworkChanged();
    [[nodiscard]] Library *library() const;
    [[nodiscard]] QString artworkSource(const QUuid &trackID) const;

    QPointer<TrackTableModel> m_source;
    QPointer<WindowState> m_windowState;
    QPointer<Library> m_connectedLibrary;
    SortOption m_sortOption = SortOption::Artist;
    bool m_active = true;
    RowList m_rows;                     // interned group keys, in display order
    std::vector<Group> m_groups;        // in library order of their first track
    std::vector<int> m_groupOfKey;      // by group key: its place in m_groups, or -1
    std::vector<int> m_slots;           // every group's slots, one run after another
    // The storage of the grid made whole before, kept for the next: a large
    // library's grid would otherwise touch megabytes of fresh memory on the
    // window's thread each time.
    std::vector<Group> m_spareGroups;
    std::vector<int> m_spareSlots;
    // By slot: the group key it is counted in, or -1; kept while only a few
    // slots change at a time.
    std::vector<int> m_keyOfSlot;
    bool m_keysCurrent = false;
    size_t m_unusedSlots = 0;  // in m_slots, no group's since the grid was made whole
    // While the rows come from a first pass: keys are places in its result.
    bool m_showingFirstPass = false;
    bool m_showingSaved = false;  // that pass saved by an earlier start, with no library yet
    std::vector<QString> m_firstPassKeys;   // by key: the group key text
    std::vector<QUuid> m_firstPassTracks;   // every group's tracks, one run after another
    int m_firstPassRows = AlbumFirstPass::kScreenfulAlbums;
    quint64 m_firstPassGeneration = 0;
    // What the pass running or shown was made for.
    QPointer<Library> m_firstPassLibrary;
    std::optional<SortOption> m_firstPassSort;
    QHash<QUuid, int> m_groupByFirstTrack;
    QHash<QUuid, int> m_artworkRevision;
    // Raised when every picture may have changed. Both only grow, so their
    // sum, in every address, changes with either.
    int m_artworkEpoch = 0;
};

} // namespace zelto
