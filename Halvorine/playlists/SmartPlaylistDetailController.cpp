/*
 * Shows one smart playlist's current matches by reading the results of the library's
 * smart-playlist evaluator into the inherited row model. connectLibrary wires up the library's
 * smart-playlist and track signals and the evaluator's results signal. refresh then rebuilds the
 * rows, the match count, the duration and the ready flag from the latest result. The editor flag
 * only records whether the editor is open; a save is written through the library.
 */
#include "playlists/SmartPlaylistDetailController.h"

#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "playlists/SmartPlaylistEditorController.h"
#include "playlists/SmartPlaylistEvaluator.h"

namespace zelto {

SmartPlaylistDetailController::SmartPlaylistDetailController(QObject *parent)
    : PlaylistTrackListController(parent)
{
}

void SmartPlaylistDetailController::connectLibrary()
{
    // The evaluator is looked up from the library, so the old one's connections are dropped before
    // switching.
    if (m_evaluator)
        disconnect(m_evaluator, nullptr, this, nullptr);
    m_evaluator = SmartPlaylistEvaluator::of(m_library);
    if (m_library) {
        connect(m_library, &Library::smartPlaylistsChanged, this, &SmartPlaylistDetailController::recordChanged);
        connect(m_library, &Library::trackRowsChanged, &m_rows, &PlaylistTrackListModel::tracksChanged);
        // Until a first result has landed, any report refreshes; after that, only reports that
        // name this playlist do.
        connect(m_evaluator, &SmartPlaylistEvaluator::resultsChanged, this, [this](const QList<QUuid> &changed) {
            if (!m_ready || changed.contains(m_smartPlaylistID))
                refresh();
        });
    }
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
    Q_EMIT recordChanged();
    refresh();
}

void SmartPlaylistDetailController::refresh()
{
    // With no evaluator or no result yet, there are zero rows, zero duration and ready is false.
    // Each match's stored position is its index in the result.
    const SmartPlaylistEvaluator::Result *result = m_evaluator ? m_evaluator->result(m_smartPlaylistID) : nullptr;
    std::vector<PlaylistTrackListModel::Entry> entries;
    if (result) {
        entries.reserve(size_t(result->trackIDs.size()));
        for (qsizetype i = 0; i < result->trackIDs.size(); ++i)
            entries.push_back({result->trackIDs[i], i});
    }
    m_duration = result ? result->duration : 0;
    m_matchCount = qsizetype(entries.size());
    m_ready = result != nullptr;
    // takeEntries may tell the rows apart on the pool, so the summary reads m_matchCount rather
    // than the row count.
    m_rows.takeEntries(std::move(entries));
    Q_EMIT matchesChanged();
}

QString SmartPlaylistDetailController::name() const
{
    const SmartPlaylist *smart = m_library ? m_library->findSmartPlaylist(m_smartPlaylistID) : nullptr;
    return smart ? smart->name : QString();
}

QString SmartPlaylistDetailController::summary() const
{
    // The matches', which the rows may take a moment to show.
    return trackSummaryText(m_matchCount, m_duration);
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

void SmartPlaylistDetailController::writeExport(const QUrl &url) const
{
    m_library->exportSmartPlaylist(m_smartPlaylistID, url, true);
}

} // namespace zelto
