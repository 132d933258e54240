#pragma once

#include "playlists/PlaylistTrackListModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("shell/WindowState.h")
Q_MOC_INCLUDE("playlists/SmartPlaylistEditorController.h")

namespace zelto {

class Library;
class SmartPlaylistEditorController;
class SmartPlaylistEvaluator;
class WindowState;
struct RecordChanges;

// One smart playlist's detail: its name, the summary and rows of its current
// matches (from the library's evaluator), the editor it opens on itself, and
// the export of its matches.
class SmartPlaylistDetailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY libraryChanged)
    Q_PROPERTY(QString smartPlaylistID READ smartPlaylistIDText WRITE setSmartPlaylistID NOTIFY smartPlaylistChanged)
    Q_PROPERTY(QString name READ name NOTIFY smartPlaylistChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY matchesChanged)
    // The matches are known (the first evaluation landed).
    Q_PROPERTY(bool ready READ ready NOTIFY matchesChanged)
    Q_PROPERTY(QString exportFileName READ exportFileName NOTIFY smartPlaylistChanged)
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY editorChanged)
    Q_PROPERTY(zelto::PlaylistTrackListModel *rows READ rows CONSTANT)

public:
    explicit SmartPlaylistDetailController(QObject *parent = nullptr);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] QString smartPlaylistIDText() const;
    void setSmartPlaylistID(const QString &id);
    [[nodiscard]] WindowState *windowState() const;
    void setWindowState(WindowState *windowState);
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] QString exportFileName() const;
    [[nodiscard]] bool editorOpen() const { return m_editorOpen; }
    [[nodiscard]] PlaylistTrackListModel *rows() { return &m_rows; }

    Q_INVOKABLE void edit();
    // The editor reported: a saved record replaces the stored one (nothing
    // when it is gone); then the editor closes.
    Q_INVOKABLE void finishEditing(zelto::SmartPlaylistEditorController *editor);
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE bool exportTargetExists(const QUrl &url) const;
    Q_INVOKABLE bool exportTo(const QUrl &url);

Q_SIGNALS:
    void libraryChanged();
    void smartPlaylistChanged();
    void matchesChanged();
    void editorChanged();

private:
    void refresh();

    QPointer<Library> m_library;
    QPointer<WindowState> m_windowState;
    QPointer<SmartPlaylistEvaluator> m_evaluator;
    QUuid m_smartPlaylistID;
    PlaylistTrackListModel m_rows;
    double m_duration = 0;
    bool m_ready = false;
    bool m_editorOpen = false;
};

} // namespace zelto
