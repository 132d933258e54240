#pragma once

#include "playlists/PlaylistTrackListModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("shell/WindowState.h")

namespace zelto {

class Library;
class WindowState;
struct RecordChanges;

// One playlist's detail: its name, the summary (every stored entry counted,
// the duration of the rows shown), its rows, renaming, removing and moving
// entries, and the export. Rows carry the stored position they stand for.
class PlaylistDetailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY libraryChanged)
    Q_PROPERTY(QString playlistID READ playlistIDText WRITE setPlaylistID NOTIFY playlistChanged)
    Q_PROPERTY(QString name READ name NOTIFY playlistChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY playlistChanged)
    // No stored entry at all (entries naming missing tracks count).
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY playlistChanged)
    Q_PROPERTY(QString exportFileName READ exportFileName NOTIFY playlistChanged)
    Q_PROPERTY(zelto::PlaylistTrackListModel *rows READ rows CONSTANT)

public:
    explicit PlaylistDetailController(QObject *parent = nullptr);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] QString playlistIDText() const;
    void setPlaylistID(const QString &id);
    [[nodiscard]] WindowState *windowState() const;
    void setWindowState(WindowState *windowState);
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] QString exportFileName() const;
    [[nodiscard]] PlaylistTrackListModel *rows() { return &m_rows; }

    // The rename alert's "Rename": a blank name changes nothing.
    Q_INVOKABLE void rename(const QString &name);
    // "Remove from Playlist" on a row: the entry that row stands for.
    Q_INVOKABLE void removeRow(int row);
    // A drag released: the dragged rows go before the row at `toRow` (after
    // every entry when it is the row count), in one library call.
    Q_INVOKABLE void moveRows(const QList<int> &rows, int toRow);
    // A click: the row's track becomes the window's selected track.
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE bool exportTargetExists(const QUrl &url) const;
    // Writes the stored playlist with paths relative to the file's folder;
    // false (and a log line) when it could not.
    Q_INVOKABLE bool exportTo(const QUrl &url);

Q_SIGNALS:
    void libraryChanged();
    void playlistChanged();

private:
    void refresh();
    void playlistsChanged(const RecordChanges &changes);

    QPointer<Library> m_library;
    QPointer<WindowState> m_windowState;
    QUuid m_playlistID;
    PlaylistTrackListModel m_rows;
    double m_duration = 0;
};

} // namespace zelto
