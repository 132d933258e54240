#pragma once

#include "playlists/PlaylistTrackListController.h"

#include <QUuid>

namespace zelto {

struct RecordChanges;

// One playlist's detail: its name, the summary (every stored entry counted,
// the duration of the rows shown), its rows, renaming, removing and moving
// entries, and the export. Rows carry the stored position they stand for.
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
    void refresh();
    void playlistsChanged(const RecordChanges &changes);

    QUuid m_playlistID;
    double m_duration = 0;
};

} // namespace zelto
