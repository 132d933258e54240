#pragma once

#include "playlists/PlaylistTrackListController.h"

#include <QUuid>

Q_MOC_INCLUDE("playlists/SmartPlaylistEditorController.h")

namespace zelto {

class SmartPlaylistEditorController;
class SmartPlaylistEvaluator;

// One smart playlist's detail: its name, the summary and rows of its current
// matches (from the library's evaluator), the editor it opens on itself, and
// the export of its matches.
class SmartPlaylistDetailController : public PlaylistTrackListController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString smartPlaylistID READ smartPlaylistIDText WRITE setSmartPlaylistID NOTIFY recordChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY matchesChanged)
    // The matches are known (the first evaluation landed).
    Q_PROPERTY(bool ready READ ready NOTIFY matchesChanged)
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY editorChanged)

public:
    explicit SmartPlaylistDetailController(QObject *parent = nullptr);

    [[nodiscard]] QString smartPlaylistIDText() const;
    void setSmartPlaylistID(const QString &id);
    [[nodiscard]] QString name() const override;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] bool editorOpen() const { return m_editorOpen; }

    Q_INVOKABLE void edit();
    // The editor reported: a saved record replaces the stored one (nothing
    // when it is gone); then the editor closes.
    Q_INVOKABLE void finishEditing(zelto::SmartPlaylistEditorController *editor);

Q_SIGNALS:
    void matchesChanged();
    void editorChanged();

protected:
    void connectLibrary() override;
    void writeExport(const QUrl &url) const override;

private:
    void refresh();

    QPointer<SmartPlaylistEvaluator> m_evaluator;
    QUuid m_smartPlaylistID;
    double m_duration = 0;
    qsizetype m_matchCount = 0;
    bool m_ready = false;
    bool m_editorOpen = false;
};

} // namespace zelto
