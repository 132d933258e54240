#pragma once

#include "playlists/FacetOptionModel.h"
#include "playlists/PlaylistTrackListModel.h"
#include "playlists/SmartPlaylist.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

Q_MOC_INCLUDE("library/Library.h")

namespace zelto {

class Library;

// The smart-playlist editor: a private draft (name, decades, genres,
// artists), the library's choices for each facet with the genre and artist
// searches, and a preview of the tracks the draft matches. The choices are
// computed off the GUI thread once per opening and per library change; the
// preview only when a set changes. Saving or cancelling reports once; the
// presenter stores the result and closes the sheet.
class SmartPlaylistEditorController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY nameChanged)
    // [{decade, title, selected}], ascending.
    Q_PROPERTY(QVariantList decades READ decades NOTIFY decadesChanged)
    Q_PROPERTY(zelto::FacetOptionModel *genres READ genres CONSTANT)
    Q_PROPERTY(zelto::FacetOptionModel *artists READ artists CONSTANT)
    // The choices have been computed for the library as it is.
    Q_PROPERTY(bool optionsReady READ optionsReady NOTIFY optionsReadyChanged)
    Q_PROPERTY(zelto::PlaylistTrackListModel *preview READ preview CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY previewChanged)
    Q_PROPERTY(bool previewReady READ previewReady NOTIFY previewChanged)
    Q_PROPERTY(bool done READ isDone NOTIFY doneChanged)

public:
    explicit SmartPlaylistEditorController(QObject *parent = nullptr);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);

    // Starts the draft: the given record as it is, or a new one (new id,
    // empty name and sets, both dates now). Once per editor.
    void open(const std::optional<SmartPlaylist> &smartPlaylist);
    // From QML: the stored smart playlist with this id, or a new draft when
    // the id is empty or names none.
    Q_INVOKABLE void openRecord(const QString &id);

    [[nodiscard]] const SmartPlaylist &draft() const { return m_draft; }
    [[nodiscard]] const QString &name() const { return m_draft.name; }
    void setName(const QString &name);
    [[nodiscard]] bool canSave() const;
    [[nodiscard]] QVariantList decades() const;
    [[nodiscard]] FacetOptionModel *genres() { return &m_genres; }
    [[nodiscard]] FacetOptionModel *artists() { return &m_artists; }
    [[nodiscard]] bool optionsReady() const { return m_optionsReady; }
    [[nodiscard]] PlaylistTrackListModel *preview() { return &m_preview; }
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool previewReady() const { return m_previewReady; }

    // Each press flips membership.
    Q_INVOKABLE void toggleDecade(qint64 decade);
    Q_INVOKABLE void toggleGenre(int row);
    Q_INVOKABLE void toggleArtist(int row);
    // Report once: the draft with its name trimmed (only while saving is
    // allowed), or none. Later presses are ignored.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    [[nodiscard]] bool isDone() const { return m_done; }
    [[nodiscard]] const std::optional<SmartPlaylist> &result() const { return m_result; }

Q_SIGNALS:
    void libraryChanged();
    void nameChanged();
    void decadesChanged();
    void optionsReadyChanged();
    void previewChanged();
    void doneChanged();
    // Saved or cancelled; `result()` holds what to store.
    void dismissed();

private:
    void computeOptions();
    void evaluatePreview();
    void toggle(std::set<QString, CodePointLess> &set, const QString &value);

    QPointer<Library> m_library;
    SmartPlaylist m_draft;
    bool m_opened = false;
    FacetOptionModel m_genres;
    FacetOptionModel m_artists;
    QList<qint64> m_decadeOptions;
    bool m_optionsReady = false;
    PlaylistTrackListModel m_preview;
    double m_previewDuration = 0;
    qsizetype m_previewCount = 0;
    bool m_previewReady = false;
    // Library changes are gathered for a moment before the work runs again.
    QTimer m_libraryChanged;
    quint64 m_optionsGeneration = 0;
    quint64 m_previewGeneration = 0;
    bool m_done = false;
    std::optional<SmartPlaylist> m_result;
};

} // namespace zelto
