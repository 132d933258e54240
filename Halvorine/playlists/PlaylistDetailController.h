#pragma once

#include "playlists/PlaylistTrackListController.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <vector>

namespace zelto {

struct RecordChanges;

// One playlist's detail: its name, the summary (every stored entry counted,
// the duration of the rows shown), its rows, renaming, removing and moving
// entries, and the export. Rows carry the stored position they stand for.
// A change at a few places is looked up at those places; a long playlist
// changed throughout, or tracks of the library coming, going or changing,
// is looked up on the pool and its rows land by difference.
class PlaylistDetailController : public PlaylistTrackListController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString playlistID READ playlistIDText WRITE setPlaylistID NOTIFY recordChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY recordChanged)
    // No stored entry at all (entries naming missing tracks count).
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY recordChanged)

public:
    explicit PlaylistDetailController(QObject *parent = nullptr);

    [[nodiscard]] QString playlistIDText() const;
    void setPlaylistID(const QString &id);
    [[nodiscard]] QString name() const override;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool isEmpty() const;
    // The rows wait for a lookup on the pool or are still told apart.
    [[nodiscard]] bool busy() const { return m_resolving || m_rows.busy(); }

    // The rename alert's "Rename": a blank name changes nothing.
    Q_INVOKABLE void rename(const QString &name);
    // "Remove from Playlist" on a row: the entry that row stands for.
    Q_INVOKABLE void removeRow(int row);
    // A drag released: the dragged rows go before the row at `toRow` (after
    // every entry when it is the row count), in one library call.
    Q_INVOKABLE void moveRows(const QList<int> &rows, int toRow);

protected:
    void connectLibrary() override;
    void writeExport(const QUrl &url) const override;

private:
    using Entry = PlaylistTrackListModel::Entry;
    // `edited`: tracks whose texts changed, whose rows are drawn again;
    // `entriesOnly`: only the stored entries changed, not the library's tracks.
    void refresh(const QSet<QUuid> &edited = {}, bool entriesOnly = false);
    // The rows from the stored entries at once, on this thread.
    void refreshNow(const QSet<QUuid> &edited);
    // Only the entries between the ends both lists share are looked up;
    // false when the difference is too large or the rows are not current.
    bool refreshByDifference(const QList<QUuid> &ids);
    void refreshOnPool(const QSet<QUuid> &edited);
    void playlistsChanged(const RecordChanges &changes);
    void tracksChanged(const RecordChanges &changes);
    // Whether the row stands for the entry still stored at its position:
    // rows waiting for a lookup on the pool may stand for moved entries.
    [[nodiscard]] bool storedAsShown(const Entry &entry) const;

    QUuid m_playlistID;
    // Whole microseconds, so a total kept by difference equals one summed afresh.
    qint64 m_durationUs = 0;
    // The stored entries the rows were made from.
    QList<QUuid> m_ids;
    quint64 m_generation = 0;
    bool m_resolving = false;
};

} // namespace zelto
