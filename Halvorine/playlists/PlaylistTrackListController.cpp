/*
 * Base for the playlist detail controllers. It holds the library and the window, passes the
 * library to the row model, selects a clicked row's track, and runs exports, leaving library
 * connections and the writing itself to the subclass. Setting a library clears the old connections
 * and then calls connectLibrary, so the subclass builds its rows against the new one.
 */
#include "playlists/PlaylistTrackListController.h"

#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "shell/WindowState.h"

namespace zelto {

PlaylistTrackListController::PlaylistTrackListController(QObject *parent) : QObject(parent) { }

void PlaylistTrackListController::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library) {
        // Connections made to this object or to the rows both go, so nothing from the old library
        // lingers.
        disconnect(m_library, nullptr, this, nullptr);
        disconnect(m_library, nullptr, &m_rows, nullptr);
    }
    m_library = library;
    m_rows.setLibrary(library);
    // The rows have the new library before the subclass connects and refreshes, so the refresh
    // reads through it.
    connectLibrary();
    Q_EMIT libraryChanged();
    Q_EMIT recordChanged();
}

WindowState *PlaylistTrackListController::windowState() const
{
    return m_windowState;
}

void PlaylistTrackListController::setWindowState(WindowState *windowState)
{
    if (windowState == m_windowState)
        return;
    m_windowState = windowState;
    Q_EMIT libraryChanged();
}

QString PlaylistTrackListController::exportFileName() const
{
    return zelto::exportFileName(name());
}

void PlaylistTrackListController::selectRow(int row)
{
    const auto &entries = m_rows.entries();
    if (!m_library || !m_windowState || row < 0 || row >= int(entries.size()))
        return;
    // A row whose track has left the library selects nothing.
    if (const Track *track = m_library->findTrack(entries[size_t(row)].trackID))
        m_windowState->setSelectedTrack(*track);
}

bool PlaylistTrackListController::exportTargetExists(const QUrl &url) const
{
    return zelto::exportTargetExists(url);
}

QString PlaylistTrackListController::exportTo(const QUrl &url)
{
    if (!m_library)
        return tr("The library isn’t open yet.");
    // exportPlaylistFile calls the writer before returning, so capturing this here is not used
    // after the call ends.
    return exportPlaylistFile(url, [this, url] { writeExport(url); });
}

} // namespace zelto
