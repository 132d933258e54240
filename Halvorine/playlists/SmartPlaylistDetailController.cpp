#include "playlists/SmartPlaylistDetailController.h"

#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "playlists/SmartPlaylistEditorController.h"
#include "playlists/SmartPlaylistEvaluator.h"
#include "shell/WindowState.h"

namespace zelto {

SmartPlaylistDetailController::SmartPlaylistDetailController(QObject *parent) : QObject(parent) { }

WindowState *SmartPlaylistDetailController::windowState() const
{
    return m_windowState;
}

void SmartPlaylistDetailController::setWindowState(WindowState *windowState)
{
    m_windowState = windowState;
}

void SmartPlaylistDetailController::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    if (m_evaluator)
        disconnect(m_evaluator, nullptr, this, nullptr);
    m_library = library;
    m_evaluator = SmartPlaylistEvaluator::of(library);
    m_rows.setLibrary(library);
    if (m_library) {
        connect(m_library, &Library::smartPlaylistsChanged, this, &SmartPlaylistDetailController::smartPlaylistChanged);
        connect(m_library, &Library::trackRowsChanged, &m_rows, &PlaylistTrackListModel::tracksChanged);
        connect(m_evaluator, &SmartPlaylistEvaluator::resultsChanged, this, [this](const QList<QUuid> &changed) {
            if (!m_ready || changed.contains(m_smartPlaylistID))
                refresh();
        });
    }
    Q_EMIT libraryChanged();
    Q_EMIT smartPlaylistChanged();
    refresh();
}

QString SmartPlaylistDetailController::smartPlaylistIDText() const
{
    return m_smartPlaylistID.isNull() ? QString() : m_smartPlaylistID.toString(QUuid::WithoutBraces).toUpper();
}

void SmartPlaylistDetailController::setSmartPlaylistID(const QString &id)
{
    const QUuid uuid(id);
    if (uuid == m_smartPlaylistID)
        return;
    m_smartPlaylistID = uuid;
    Q_EMIT smartPlaylistChanged();
    refresh();
}

void SmartPlaylistDetailController::refresh()
{
    const SmartPlaylistEvaluator::Result *result = m_evaluator ? m_evaluator->result(m_smartPlaylistID) : nullptr;
    std::vector<PlaylistTrackListModel::Entry> entries;
    if (result) {
        entries.reserve(size_t(result->trackIDs.size()));
        for (qsizetype i = 0; i < result->trackIDs.size(); ++i)
            entries.push_back({result->trackIDs[i], i});
    }
    m_duration = result ? result->duration : 0;
    m_ready = result != nullptr;
    m_rows.setEntries(entries);
    Q_EMIT matchesChanged();
}

QString SmartPlaylistDetailController::name() const
{
    const SmartPlaylist *smart = m_library ? m_library->findSmartPlaylist(m_smartPlaylistID) : nullptr;
    return smart ? smart->name : QString();
}

QString SmartPlaylistDetailController::summary() const
{
    return trackSummaryText(m_rows.count(), m_duration);
}

QString SmartPlaylistDetailController::exportFileName() const
{
    return zelto::exportFileName(name());
}

void SmartPlaylistDetailController::edit()
{
    if (m_editorOpen)
        return;
    m_editorOpen = true;
    Q_EMIT editorChanged();
}

void SmartPlaylistDetailController::finishEditing(SmartPlaylistEditorController *editor)
{
    if (!m_editorOpen || !editor || !editor->isDone())
        return;
    if (const auto result = editor->result(); result && m_library)
        m_library->updateSmartPlaylist(*result);
    m_editorOpen = false;
    Q_EMIT editorChanged();
}

void SmartPlaylistDetailController::selectRow(int row)
{
    const auto &entries = m_rows.entries();
    if (!m_library || !m_windowState || row < 0 || row >= int(entries.size()))
        return;
    if (const Track *track = m_library->findTrack(entries[size_t(row)].trackID))
        m_windowState->setSelectedTrack(*track);
}

bool SmartPlaylistDetailController::exportTargetExists(const QUrl &url) const
{
    return zelto::exportTargetExists(url);
}

bool SmartPlaylistDetailController::exportTo(const QUrl &url)
{
    if (!m_library)
        return false;
    const Library *library = m_library;
    const QUuid id = m_smartPlaylistID;
    return exportPlaylistFile(url, [library, id, url] { library->exportSmartPlaylist(id, url, true); });
}

} // namespace zelto
