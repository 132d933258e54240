#pragma once

#include "music/TrackIndex.h"
#include "shell/RowDiff.h"
#include "shell/TrackTargets.h"
#include "shell/WindowState.h"
#include "library/Library.h"
#include "records/RecordChanges.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <memory>
#include <vector>

namespace zelto {

// The highlighted rows as a window keeps them for a table made later: the
// ids, never written out as text; many are listed on the pool.
struct KeptSelection
{
    QFuture<QList<QUuid>> ids;
    // Waits for the listing when it is still under way.
    [[nodiscard]] QList<QUuid> list() const { return ids.isValid() ? ids.result() : QList<QUuid>(); }
};

// The songs table: the library's tracks narrowed by the search text and
// ordered by one sortable column, ties in library order. The whole library
// is sorted once per sort order off the GUI thread; a keystroke walks that
// order once. Library changes reach the rows by difference (inserted,
// removed, changed rows), never by a reset; the selection is kept by slot
// and follows the tracks when the index is made anew.
// Many tracks arriving or changing at once are indexed and placed off the
// GUI thread, and their rows signalled in slices.
class TrackTableModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY windowStateChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(Column sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending NOTIFY sortChanged)
    // The sort as [column, ascending], plain values a window can keep and
    // give back to a table made later.
    Q_PROPERTY(QVariantList sortState READ sortState WRITE setSortState NOTIFY sortChanged)
    Q_PROPERTY(bool multiDisc READ multiDisc NOTIFY multiDiscChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    // The tracks the open context menu acts on (takeMenuTargets).
    Q_PROPERTY(zelto::TrackTargets *menuTargets READ menuTargets CONSTANT)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NumberRole,
        TitleRole,
        ArtistRole,
        AlbumRole,
        YearRole,
        DurationRole,
        FormatRole,
        SelectedRole,
    };
    Q_ENUM(Role)
    enum class Column { Number, Title, Artist, Album };
    Q_ENUM(Column)

    explicit TrackTableModel(QObject *parent = nullptr);
    ~TrackTableModel() override;

    // Declared in QML: the library is indexed once every property is set,
    // so a kept sort is not preceded by a sort by title.
    void classBegin() override { m_declaring = true; }
    void componentComplete() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *state);
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] Column sortColumn() const { return Column(int(m_sort.column)); }
    [[nodiscard]] bool sortAscending() const { return m_sort.ascending; }
    [[nodiscard]] bool multiDisc() const { return m_multiDisc; }
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] bool ready() const { return m_index != nullptr; }
    // Whether a library change is still being indexed or its rows
    // signalled, a search looked for or a sort made.
    [[nodiscard]] bool changing() const
    {
        return buildRunning() || m_rowChange.active() || m_searchWanted || (m_index && !m_orderCurrent);
    }
    // From this many tracks on, a search is looked for on the pool and its
    // rows land in slices (tests lower it).
    static inline qsizetype searchOnPoolFrom = 20000;
    [[nodiscard]] int selectionCount() const { return m_index ? m_selectedCount : int(m_selectionWaiting.size()); }

    // A click on a column header: that column first, a second click reverses it.
    Q_INVOKABLE void sortBy(zelto::TrackTableModel::Column column);
    [[nodiscard]] QVariantList sortState() const;
    void setSortState(const QVariantList &state);
    void setSortOrder(TrackSortOrder order);
    [[nodiscard]] TrackSortOrder sortOrder() const { return m_sort; }

    // A click on a row with the keyboard modifiers of the click: alone it
    // selects the row, Ctrl toggles it, Shift extends from the last click.
    Q_INVOKABLE void clickRow(int row, int modifiers = 0);
    Q_INVOKABLE void clearSelection();
    // A table made anew starts with no row highlighted; what the window
    // shows is left as it is.
    Q_INVOKABLE void forgetSelection();
    [[nodiscard]] QSet<QUuid> selection() const;
    // The highlighted rows, to be highlighted again in a table made later
    // (a KeptSelection); restoring leaves what the window shows as it is.
    Q_INVOKABLE QVariant keptSelection() const;
    Q_INVOKABLE void restoreSelection(const QVariant &kept);
    // Whether a kept selection holds the track.
    Q_INVOKABLE bool keptSelectionHolds(const QVariant &kept, const QString &trackID) const;
    // The ids a context menu on `row` acts on: the selection in display
    // order when the row is part of it, else the row alone; none below the
    // last row.
    [[nodiscard]] QList<QUuid> targetsAt(int row) const;
    // Takes targetsAt(row) into menuTargets (many are listed on the pool);
    // returns how many there are.
    Q_INVOKABLE int takeMenuTargets(int row);
    [[nodiscard]] TrackTargets *menuTargets() const { return m_menuTargets; }
    // The library's playlists as {id, name}, in the library's order.
    Q_INVOKABLE QVariantList playlistChoices() const;
    Q_INVOKABLE void addToPlaylist(zelto::TrackTargets *targets, const QString &playlistID);
    void addToPlaylist(const QList<QUuid> &trackIDs, const QUuid &playlistID);
    // "New Playlist": the name without leading and trailing spaces and tabs;
    // an empty name makes nothing and returns false.
    Q_INVOKABLE bool createPlaylist(const QString &name, zelto::TrackTargets *targets);
    bool createPlaylist(const QString &name, const QList<QUuid> &trackIDs);

    // For the albums grid: the index and the slots passing the search.
    [[nodiscard]] std::shared_ptr<const TrackIndex> trackIndex() const { return m_index; }
    // By slot: whether the slot is one of the rows.
    [[nodiscard]] const std::vector<char> &shown() const { return m_shown; }
    // While contentChanged is sent for a change of a few rows: the slots
    // whose rows came, went or changed (slots kept their tracks); else null.
    [[nodiscard]] const std::vector<int> *changedSlots() const { return m_changedSlots; }
    [[nodiscard]] QUuid idAt(int row) const;

    void beginRemoveRowsPublic(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemoveRowsPublic() { endRemoveRows(); }
    void beginInsertRowsPublic(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertRowsPublic() { endInsertRows(); }

Q_SIGNALS:
    void libraryChanged();
    void windowStateChanged();
    void searchTextChanged();
    void sortChanged();
    void multiDiscChanged();
    void countChanged();
    void readyChanged();
    void selectionChanged();
    // The set of rows passing the search, or the library, changed.
    void contentChanged();
    // Tracks whose fields changed, for the albums grid.
    void tracksEdited(const QSet<QUuid> &ids);

private:
    // Many ids are read and told apart on the pool, then appended.
    void addLater(const QList<QUuid> &trackIDs, const QUuid &playlistID);
    void rebuild();
    [[nodiscard]] bool buildRunning() const;
    void applyLibraryChanges(const RecordChanges &changes);
    // Many tracks at once: the index and order are brought up to date on the
    // pool, then the rows change in slices.
    void prepareChanges(const RecordChanges &changes);
    void continueRowChange();
    // Carries a sliced row change to its end at once, for work that needs
    // the rows as the order gives them.
    void settleRows();
    // After the rows took a library change: redraws, counts and the grid.
    void rowsTookChanges(const RowChange &change, const QSet<QUuid> &edited, const std::vector<int> &touched);
    void takePending();
    void startSort();
    // Looks for the search text's rows on the pool, once the rows shown
    // hold still; they land by difference.
    void startSearch();
    // The rows were just made from the search text as it is.
    void rowsMatchSearch();
    // Whether every row the search can let through is shown now.
    [[nodiscard]] bool narrowsRows() const;
    // Rows from the sorted order and the search; `narrowing` when the old
    // rows already hold every row that can pass.
    [[nodiscard]] std::vector<int> filtered(bool narrowing) const;
    // The rows after a few tracks changed (`isTouched` by slot; the order
    // placed them already), from the rows shown under the search they
    // follow: untouched slots stay as shown, touched ones are matched again.
    [[nodiscard]] std::vector<int> rowsAfterEdits(const std::vector<char> &isTouched) const;
    void resetRows(std::vector<int> rows);
    // Also brings `m_shown` up to the rows: call it after every change of them.
    void updateMultiDisc();
    // The same after `change`, looking only at the rows it moved and the
    // `touched` slots.
    void updateMultiDisc(const RowChange &change, const std::vector<int> &touched);
    void publishMultiDisc(bool multi);
    void markShown();
    void selectedTrackFromSelection();
    [[nodiscard]] std::vector<int> targetSlotsAt(int row) const;
    [[nodiscard]] bool isSelected(int slot) const
    {
        return size_t(slot) < m_selected.size() && m_selected[size_t(slot)] != 0;
    }
    // The selected tracks' ids, in slot order.
    [[nodiscard]] QList<QUuid> selectedIDList() const;
    // Takes `selected` (by slot of the index) as the selection; false when
    // it is the selection already.
    bool takeSelection(std::vector<char> selected);
    void selectionTaken();
    // Selected tracks among the touched slots that left the library leave
    // the selection.
    void pruneSelection(const std::vector<int> &touched);
    // A search that matches nothing leaves nothing for the detail to show.
    void clearDetailWithoutMatches();
    TrackIndex &mutableIndex();

    QPointer<Library> m_library;
    QPointer<WindowState> m_windowState;
    QString m_searchText;
    QString m_lowered;
    QString m_rowsLowered;  // the search the rows shown were made from
    bool m_searchWanted = false;  // the rows do not follow m_lowered yet
    quint64 m_searchGeneration = 0;
    TrackSortOrder m_sort;
    std::shared_ptr<TrackIndex> m_index;
    std::vector<int> m_order;   // every live slot, in sort order
    RowList m_rows;             // the slots shown
    // A large change being signalled, and what is owed when it is done.
    RowChange m_rowChange;
    const std::vector<int> *m_changedSlots = nullptr;
    QSet<QUuid> m_changeEdited;
    std::vector<int> m_changeTouched;
    quint64 m_rowsVersion = 0;  // raised whenever m_rows is set outside a prepared change
    std::vector<char> m_shown;  // by slot: one of m_rows
    // How many rows shown have each disc number, and by slot the disc
    // counted for it.
    struct DiscCount
    {
        std::array<int, 64> small{};
        QHash<qint64, int> other;
        int distinct = 0;
        void add(qint64 disc, int by);
    };
    DiscCount m_discs;
    std::vector<OptionalInt> m_countedDisc;
    bool m_orderCurrent = false;
    bool m_multiDisc = false;
    quint64 m_buildGeneration = 0;
    quint64 m_landedGeneration = 0;
    quint64 m_sortGeneration = 0;
    // The sort under way (0 none), and what it sorts.
    quint64 m_sortRunning = 0;
    const TrackIndex *m_sortingIndex = nullptr;
    TrackSortOrder m_sortingOrder;
    QString m_sortingLowered;
    // Changes that arrived while the index was being built.
    RecordChanges m_pending;
    bool m_pendingRebuild = false;
    // By slot of the index: whether the track is highlighted. Ids restored
    // or held while there is no index wait for it.
    std::vector<char> m_selected;
    int m_selectedCount = 0;
    QList<QUuid> m_selectionWaiting;
    quint64 m_selectionVersion = 0;
    TrackTargets *m_menuTargets = nullptr;
    int m_anchorRow = -1;
    bool m_declaring = false;
};

} // namespace zelto

Q_DECLARE_METATYPE(zelto::KeptSelection)
