#pragma once

#include "playlists/PlaylistSidebarModel.h"
#include "playlists/SmartPlaylist.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("playlists/SmartPlaylistEditorController.h")

namespace zelto {

class Library;
class SmartPlaylistEditorController;

// The playlists screen: what its sidebar selects, creating and deleting
// playlists and smart playlists, the smart-playlist editor it opens, and the
// device items of its rows' menus. Holds no records: every change goes
// through the library, and the sidebar follows the library's changes.
class PlaylistsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(zelto::PlaylistSidebarModel *sidebar READ sidebar CONSTANT)
    Q_PROPERTY(zelto::PlaylistSidebarModel::Kind selectionKind READ selectionKind NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectionChanged)
    // What the detail pane shows: the selected record while it exists.
    Q_PROPERTY(Detail detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY editorChanged)
    // The smart playlist the editor opens on; empty for a new one.
    Q_PROPERTY(QString editorRecordID READ editorRecordID NOTIFY editorChanged)

public:
    // Row kinds reach these as the model's ints (PlaylistSidebarModel::Kind).
    enum class Detail { Placeholder, Playlist, SmartPlaylist };
    Q_ENUM(Detail)
    using Kind = PlaylistSidebarModel::Kind;

    explicit PlaylistsController(QObject *parent = nullptr);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] PlaylistSidebarModel *sidebar() { return &m_sidebar; }
    [[nodiscard]] Kind selectionKind() const { return m_selection ? m_selection->first : Kind::PlaylistsHeader; }
    [[nodiscard]] std::optional<QUuid> selectedID() const;
    [[nodiscard]] QString selectedIDText() const;
    [[nodiscard]] Detail detail() const;
    [[nodiscard]] bool editorOpen() const { return m_editing.has_value(); }
    [[nodiscard]] QString editorRecordID() const;

    // A click on a sidebar row; headers select nothing.
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE void select(int kind, const QString &id);
    Q_INVOKABLE void clearSelection();
    // The sidebar's keys: `step` record rows on (negative: back), past
    // headers, stopping at the first or last; with nothing selected, from
    // the edge.
    Q_INVOKABLE void selectNext(int step);
    // The selected row of the sidebar; -1 when none.
    Q_INVOKABLE int selectedRow() const;

    // "Create" in the "New Playlist" alert: a blank name makes nothing;
    // otherwise the new playlist is selected. Returns whether one was made.
    Q_INVOKABLE bool createPlaylist(const QString &name);
    // No confirmation; a selected row leaves the selection first.
    Q_INVOKABLE void deleteRecord(int kind, const QString &id);

    // "New Smart Playlist" and a row's "Edit…": open the editor.
    Q_INVOKABLE void newSmartPlaylist();
    Q_INVOKABLE void editSmartPlaylist(const QString &id);
    // The editor reported (saved or cancelled): store its result and close it.
    Q_INVOKABLE void finishEditing(zelto::SmartPlaylistEditorController *editor);
    void handleEditorResult(const std::optional<SmartPlaylist> &result);

    // The device items of a row's menu, from the profiles that sync selected
    // playlists: {style: "none" | "single" | "submenu", items: [{deviceID,
    // text, held}]}; texts as drawn (names verbatim, not yet escaped for a menu).
    Q_INVOKABLE QVariantMap deviceMenu(int kind, const QString &id) const;
    // A device item: adds the record to the profile as it is stored now, or
    // (held) removes every occurrence; nothing when the profile is gone.
    Q_INVOKABLE void toggleDeviceMembership(int kind, const QString &id, const QString &deviceID, bool held);

Q_SIGNALS:
    void libraryChanged();
    void selectionChanged();
    void detailChanged();
    void editorChanged();

private:
    void setSelection(std::optional<std::pair<Kind, QUuid>> selection);

    QPointer<Library> m_library;
    PlaylistSidebarModel m_sidebar;
    std::optional<std::pair<Kind, QUuid>> m_selection;
    // The smart playlist the editor was opened with (a fresh one for "New").
    std::optional<SmartPlaylist> m_editing;
};

} // namespace zelto
