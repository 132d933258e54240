/*
 * Tracks what the playlists screen has selected, what its detail pane shows and which smart
 * playlist its editor is open on, and turns the screen's calls into library writes. The selection
 * is a kind and id pair that always changes through setSelection, which mirrors it into the
 * sidebar model and emits selectionChanged and detailChanged. The detail kind is worked out from
 * the library on each read. When the library's playlist signals re-emit detailChanged, a record
 * deleted elsewhere falls back to the placeholder. The editor keeps a copy of the record it opened
 * on until handleEditorResult stores the result and clears it. Row menus get their device items
 * from the device profiles that sync selected playlists.
 */
#include "playlists/PlaylistsController.h"

#include "Clock.h"
#include "library/Library.h"
#include "playlists/SmartPlaylistEditorController.h"
#include "shell/Formatters.h"

#include <algorithm>
#include <cstdlib>

namespace zelto {

namespace {

// The uppercase, brace-free text form of an id, which QML receives as selectedID, editorRecordID
// and deviceID.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Only playlist and smart-playlist rows are records; headers and any other kind never become the
// selection.
bool isRecordKind(PlaylistSidebarModel::Kind kind)
{
    return kind == PlaylistSidebarModel::Kind::Playlist || kind == PlaylistSidebarModel::Kind::SmartPlaylist;
}

} // namespace

PlaylistsController::PlaylistsController(QObject *parent) : QObject(parent) { }

void PlaylistsController::setLibrary(Library *library)
{
    // An unchanged library keeps its connections, and no signals are emitted.
    if (library == m_library)
        return;
    // Drops every connection from the old library to this controller, so its playlist signals no
    // longer reach detailChanged.
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    m_sidebar.setLibrary(library);
    if (m_library) {
        // Adding or removing a record can switch the detail between a record and the placeholder,
        // so both record signals make detail be read again.
        connect(m_library, &Library::playlistsChanged, this, &PlaylistsController::detailChanged);
        connect(m_library, &Library::smartPlaylistsChanged, this, &PlaylistsController::detailChanged);
    }
    Q_EMIT libraryChanged();
    // detail depends on the library, so it is signalled even when the selection stays the same.
    Q_EMIT detailChanged();
}

std::optional<QUuid> PlaylistsController::selectedID() const
{
    return m_selection ? std::optional(m_selection->second) : std::nullopt;
}

QString PlaylistsController::selectedIDText() const
{
    return m_selection ? idText(m_selection->second) : QString();
}

PlaylistsController::Detail PlaylistsController::detail() const
{
    if (!m_selection || !m_library)
        return Detail::Placeholder;
    // A selected record no longer found in the library shows the placeholder, for example after it
    // was deleted elsewhere.
    if (m_selection->first == Kind::Playlist)
        return m_library->findPlaylist(m_selection->second) ? Detail::Playlist : Detail::Placeholder;
    return m_library->findSmartPlaylist(m_selection->second) ? Detail::SmartPlaylist : Detail::Placeholder;
}

QString PlaylistsController::editorRecordID() const
{
    // A record without a name opens the editor as for a new one.
    if (!m_editing || m_editing->name.isEmpty())
        return {};
    return idText(m_editing->id);
}

void PlaylistsController::setSelection(std::optional<std::pair<Kind, QUuid>> selection)
{
    // An equal kind and id emit nothing, so clicking the selected row again does nothing.
    if (selection == m_selection)
        return;
    m_selection = selection;
    // The sidebar mirrors the selection; with none it gets the header kind and a null id, the same
    // kind that selectionKind reports.
    if (m_selection)
        m_sidebar.setSelection(m_selection->first, m_selection->second);
    else
        m_sidebar.setSelection(Kind::PlaylistsHeader, {});
    Q_EMIT selectionChanged();
    Q_EMIT detailChanged();
}

void PlaylistsController::selectRow(int row)
{
    const auto &rows = m_sidebar.rows();
    // Rows out of range and header rows are ignored, and the selection stays as it was.
    if (row < 0 || row >= int(rows.size()) || !isRecordKind(rows[size_t(row)].kind))
        return;
    setSelection(std::pair(rows[size_t(row)].kind, rows[size_t(row)].id));
}

void PlaylistsController::select(int rowKind, const QString &id)
{
    const Kind kind = Kind(rowKind);
    // The int arrives from QML as the model's Kind value; non-record kinds and text that does not
    // parse to a UUID are ignored.
    if (!isRecordKind(kind) || QUuid(id).isNull())
        return;
    setSelection(std::pair(kind, QUuid(id)));
}

void PlaylistsController::clearSelection()
{
    setSelection(std::nullopt);
}

int PlaylistsController::selectedRow() const
{
    const auto &rows = m_sidebar.rows();
    // A linear search by kind and id; with no selection the loop never runs and -1 is returned.
    for (int row = 0; m_selection && row < int(rows.size()); ++row) {
        if (rows[size_t(row)].kind == m_selection->first && rows[size_t(row)].id == m_selection->second)
            return row;
    }
    return -1;
}

void PlaylistsController::selectNext(int step)
{
    const auto &rows = m_sidebar.rows();
    const int at = selectedRow();
    // A step of zero counts as forward, and the max below makes it one row.
    const int direction = step < 0 ? -1 : 1;
    // As many playlists on as asked, the headers skipped, stopping at the last.
    qint64 remaining = std::max<qint64>(1, std::abs(qint64(step)));
    int reached = -1;
    // With nothing selected, going back starts one past the end and going forward starts at -1, so
    // the first step lands on the last or first row. Example: rows [header, A, header, B, C] with
    // A selected (row 1) and step 2: row 2 is a header and is skipped, row 3 is B (one left), row
    // 4 is C (none left), so C is selected.
    for (int row = at < 0 && direction < 0 ? int(rows.size()) : at; remaining > 0;) {
        row += direction;
        if (row < 0 || row >= int(rows.size()))
            break;
        if (isRecordKind(rows[size_t(row)].kind)) {
            reached = row;
            --remaining;
        }
    }
    // Running off either end keeps the last record reached, so a large step stops at the first or
    // last record; if no record was reached the selection stays.
    if (reached >= 0)
        selectRow(reached);
}

bool PlaylistsController::createPlaylist(const QString &name)
{
    // The name is trimmed of spaces and tabs before the blank test, and the trimmed form is what
    // gets stored.
    const QString trimmed = trimSpacesAndTabs(name);
    if (trimmed.isEmpty() || !m_library)
        return false;
    const Playlist created = m_library->createPlaylist(trimmed);
    // The created playlist's id is selected, so the new playlist opens in the detail pane.
    setSelection(std::pair(Kind::Playlist, created.id));
    return true;
}

void PlaylistsController::deleteRecord(int rowKind, const QString &id)
{
    const Kind kind = Kind(rowKind);
    const QUuid uuid(id);
    if (!m_library || !isRecordKind(kind) || uuid.isNull())
        return;
    // The selection is cleared before the library deletes the record, so the detail pane has
    // already left it when the library reports the change.
    if (m_selection && m_selection->first == kind && m_selection->second == uuid)
        setSelection(std::nullopt);
    if (kind == Kind::Playlist)
        m_library->deletePlaylist(uuid);
    else
        m_library->deleteSmartPlaylist(uuid);
}

void PlaylistsController::newSmartPlaylist()
{
    // One date serves as both creation and modification stamp, so a fresh record's two stamps are
    // equal.
    const Date now = currentDate();
    SmartPlaylist fresh;
    fresh.id = newUuid();
    fresh.dateCreated = now;
    fresh.dateModified = now;
    // The fresh record is not added to the library here; it is added only if the editor saves, in
    // handleEditorResult. Its name is empty, so editorRecordID reports it as new.
    m_editing = fresh;
    Q_EMIT editorChanged();
}

void PlaylistsController::editSmartPlaylist(const QString &id)
{
    // A missing library or an unknown id leaves the editor closed.
    const SmartPlaylist *stored = m_library ? m_library->findSmartPlaylist(QUuid(id)) : nullptr;
    if (!stored)
        return;
    // A copy of the stored record, used only to tell the editor which record it opens on.
    m_editing = *stored;
    Q_EMIT editorChanged();
}

void PlaylistsController::finishEditing(SmartPlaylistEditorController *editor)
{
    // Only an open editor that has finished counts; a call while the editor is still working, or
    // after it was closed, does nothing.
    if (!m_editing || !editor || !editor->isDone())
        return;
    handleEditorResult(editor->result());
}

void PlaylistsController::handleEditorResult(const std::optional<SmartPlaylist> &result)
{
    if (result && m_library) {
        // A result whose id is stored replaces that record. An unknown id is added and then
        // selected; this covers a new playlist or one deleted while it was being edited.
        if (m_library->findSmartPlaylist(result->id)) {
            m_library->updateSmartPlaylist(*result);
        } else {
            const SmartPlaylist added = m_library->addSmartPlaylist(*result);
            setSelection(std::pair(Kind::SmartPlaylist, added.id));
        }
    }
    // A cancelled editor (no result) also closes here; editorChanged fires only if the editor was
    // open.
    if (m_editing) {
        m_editing.reset();
        Q_EMIT editorChanged();
    }
}

QVariantMap PlaylistsController::deviceMenu(int rowKind, const QString &id) const
{
    const Kind kind = Kind(rowKind);
    QVariantList items;
    const QUuid uuid(id);
    if (m_library && isRecordKind(kind)) {
        // Only profiles that sync selected playlists get an item. Each item records whether this
        // record's id is in the profile's playlist or smart-playlist id list, whichever matches
        // the row kind.
        for (const DeviceProfile &profile : m_library->deviceProfiles()) {
            if (profile.syncScope != SyncScope::selectedPlaylists)
                continue;
            const auto &ids = kind == Kind::Playlist ? profile.playlistIDs : profile.smartPlaylistIDs;
            items.append(QVariantMap{{QStringLiteral("deviceID"), idText(profile.id)},
                                     {QStringLiteral("name"), profile.name},
                                     {QStringLiteral("held"), ids.contains(uuid)}});
        }
    }
    // No matching profile, no library or a non-record row gives style none with an empty item
    // list.
    QString style = QStringLiteral("none");
    // One device gives a flat item whose text says what a click does; a single profile named Car
    // that holds the record gets "Remove from Car".
    if (items.size() == 1) {
        style = QStringLiteral("single");
        QVariantMap item = items.constFirst().toMap();
        const QString name = item.value(QStringLiteral("name")).toString();
        item.insert(QStringLiteral("text"), item.value(QStringLiteral("held")).toBool()
                                                ? QStringLiteral("Remove from ") + name
                                                : QStringLiteral("Add to ") + name);
        items[0] = item;
    } else if (items.size() > 1) {
        style = QStringLiteral("submenu");
        for (QVariant &entry : items) {
            QVariantMap item = entry.toMap();
            const QString name = item.value(QStringLiteral("name")).toString();
            item.insert(QStringLiteral("text"),
                        item.value(QStringLiteral("held")).toBool() ? name + QStringLiteral(" \u2713") : name);
            entry = item;
        }
    }
    return {{QStringLiteral("style"), style}, {QStringLiteral("items"), items}};
}

void PlaylistsController::toggleDeviceMembership(int rowKind, const QString &id, const QString &deviceID, bool held)
{
    const Kind kind = Kind(rowKind);
    const QUuid uuid(id);
    if (!m_library || !isRecordKind(kind) || uuid.isNull())
        return;
    // The profile as stored now: the menu's copy may be stale, and writing
    // it back would undo changes made since the menu opened.
    const DeviceProfile *stored = m_library->findDeviceProfile(QUuid(deviceID));
    if (!stored)
        return;
    // A copy is edited and then written back whole through updateDeviceProfile.
    DeviceProfile profile = *stored;
    QList<QUuid> &ids = kind == Kind::Playlist ? profile.playlistIDs : profile.smartPlaylistIDs;
    // held means the record is in the profile now, so the click removes it. Removing every
    // occurrence keeps a duplicate from leaving the record held. Either way, nothing is written
    // when nothing changed.
    if (held) {
        if (ids.removeAll(uuid) == 0)
            return;
    } else {
        if (ids.contains(uuid))
            return;
        ids.append(uuid);
    }
    m_library->updateDeviceProfile(profile);
}

} // namespace zelto
