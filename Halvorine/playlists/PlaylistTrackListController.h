#pragma once

#include "playlists/PlaylistTrackListModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("shell/WindowState.h")

namespace zelto {

class Library;
class WindowState;

// What the playlist and smart-playlist details share: the library and the
// window, the numbered rows, a click that selects a row's track for the
// window, and the export of the record shown.
class PlaylistTrackListController : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY libraryChanged)
    Q_PROPERTY(QString name READ name NOTIFY recordChanged)
    Q_PROPERTY(QString exportFileName READ exportFileName NOTIFY recordChanged)
    Q_PROPERTY(zelto::PlaylistTrackListModel *rows READ rows CONSTANT)

public:
    explicit PlaylistTrackListController(QObject *parent = nullptr);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] WindowState *windowState() const;
    void setWindowState(WindowState *windowState);
    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] QString exportFileName() const;
    [[nodiscard]] PlaylistTrackListModel *rows() { return &m_rows; }

    // A click: the row's track becomes the window's selected track.
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE bool exportTargetExists(const QUrl &url) const;
    // Writes the stored record with paths relative to the file's folder.
    // Empty when written, else why not, in words for the window.
    Q_INVOKABLE QString exportTo(const QUrl &url);

Q_SIGNALS:
    void libraryChanged();
    void recordChanged();

protected:
    // The library changed (connections to the old one are gone).
    virtual void connectLibrary() = 0;
    virtual void writeExport(const QUrl &url) const = 0;

    QPointer<Library> m_library;
    PlaylistTrackListModel m_rows;

private:
    QPointer<WindowState> m_windowState;
};

} // namespace zelto
