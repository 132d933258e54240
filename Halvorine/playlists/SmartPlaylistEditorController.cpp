/*
 * Drives the smart-playlist editor. It holds a draft record the user edits, the decade, genre and
 * artist choices found in the library, and a live preview of the tracks the draft matches. open
 * fills the draft once; from then on every filter toggle runs the preview again. Library track
 * changes run both the options and the preview again after a short coalescing timer. Both
 * computations run on the compute pool over the library's tracks taken at call time, and a
 * generation counter discards every result but the latest. save or cancel sets the result once and
 * emits dismissed; later calls do nothing.
 */
#include "playlists/SmartPlaylistEditorController.h"

#include "Clock.h"
#include "Concurrency.h"
#include "library/Library.h"
#include "playlists/PlaylistScreenSupport.h"
#include "playlists/SmartRuleEngine.h"
#include "shell/Formatters.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zelto {

namespace {

// The choices found in the library's tracks, built on the pool and moved into the lists when the
// task lands.
struct Options
{
    QList<qint64> decades;
    QStringList genres;
    QStringList artists;
};

// The preview's rows, each with the match's index as its stored position, and their summed
// duration.
struct Matches
{
    std::vector<PlaylistTrackListModel::Entry> entries;
    double duration = 0;
};

} // namespace

SmartPlaylistEditorController::SmartPlaylistEditorController(QObject *parent)
    : QObject(parent),
      m_genres([this](const QString &genre) { return m_draft.filterGenres.contains(genre); }),
      m_artists([this](const QString &artist) { return m_draft.filterArtists.contains(artist); })
{
    // Track changes can arrive in bursts; a single-shot 30 ms timer turns a burst into one options
    // pass and one preview pass.
    m_libraryChanged.setSingleShot(true);
    m_libraryChanged.setInterval(30);
    connect(&m_libraryChanged, &QTimer::timeout, this, [this] {
        computeOptions();
        evaluatePreview();
    });
}

void SmartPlaylistEditorController::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    m_preview.setLibrary(library);
    if (m_library) {
        connect(m_library, &Library::trackRowsChanged, this, [this](const RecordChanges &changes) {
            m_preview.tracksChanged(changes);
            // The timer starts only when idle, so the 30 ms run from the first change of a burst
            // instead of being pushed back by each change.
            if (!m_libraryChanged.isActive())
                m_libraryChanged.start();
        });
    }
    Q_EMIT libraryChanged();
    // Before open there is no draft to evaluate, so this work waits until open runs it.
    if (m_opened) {
        computeOptions();
        evaluatePreview();
    }
}

void SmartPlaylistEditorController::open(const std::optional<SmartPlaylist> &smartPlaylist)
{
    // The draft is filled once; a second open, even with another record, is ignored.
    if (m_opened)
        return;
    m_opened = true;
    if (smartPlaylist) {
        m_draft = *smartPlaylist;
    } else {
        const Date now = currentDate();
        m_draft = SmartPlaylist{};
        m_draft.id = newUuid();
        m_draft.dateCreated = now;
        m_draft.dateModified = now;
    }
    Q_EMIT nameChanged();
    Q_EMIT decadesChanged();
    computeOptions();
    evaluatePreview();
}

void SmartPlaylistEditorController::openRecord(const QString &id)
{
    const SmartPlaylist *stored = m_library && !id.isEmpty() ? m_library->findSmartPlaylist(QUuid(id)) : nullptr;
    open(stored ? std::optional(*stored) : std::nullopt);
}

void SmartPlaylistEditorController::setName(const QString &name)
{
    if (name == m_draft.name)
        return;
    m_draft.name = name;
    Q_EMIT nameChanged();
}

bool SmartPlaylistEditorController::canSave() const
{
    return !trimSpacesAndTabs(m_draft.name).isEmpty();
}

QVariantList SmartPlaylistEditorController::decades() const
{
    QVariantList list;
    for (qint64 decade : m_decadeOptions) {
        list.append(QVariantMap{{QStringLiteral("decade"), decade},
                                {QStringLiteral("title"), QString::number(decade) + QLatin1Char('s')},
                                {QStringLiteral("selected"), m_draft.filterDecades.contains(decade)}});
    }
    return list;
}

QString SmartPlaylistEditorController::summary() const
{
    return trackSummaryText(m_previewCount, m_previewDuration);
}

void SmartPlaylistEditorController::computeOptions()
{
    if (!m_library)
        return;
    // Each call raises the counter. A result whose generation is no longer the latest is dropped,
    // so an older pass that finishes last cannot overwrite a newer one.
    const quint64 generation = ++m_optionsGeneration;
    // The tracks are captured by value into the task, so the pool reads them and not the library.
    const RecordList<Track> tracks = m_library->tracks();
    whenFinished(this, QtConcurrent::run(computePool(), [tracks] {
        // The engine's lists take a QList; walk the snapshot once into one.
        const QList<Track> list(tracks.begin(), tracks.end());
        return Options{SmartRuleEngine::availableDecades(list), SmartRuleEngine::availableGenres(list),
                       SmartRuleEngine::availableArtists(list)};
    }), [this, generation](Options options) {
        if (generation != m_optionsGeneration)
            return;
        m_decadeOptions = std::move(options.decades);
        m_genres.setOptions(options.genres);
        m_artists.setOptions(options.artists);
        Q_EMIT decadesChanged();
        // optionsReadyChanged fires only when the first options land.
        if (!m_optionsReady) {
            m_optionsReady = true;
            Q_EMIT optionsReadyChanged();
        }
    });
}

void SmartPlaylistEditorController::evaluatePreview()
{
    if (!m_library)
        return;
    const quint64 generation = ++m_previewGeneration;
    const RecordList<Track> tracks = m_library->tracks();
    // The draft is copied into the task, so edits on the main thread do not reach a running pass;
    // each edit starts its own pass instead.
    const SmartPlaylist draft = m_draft;
    whenFinished(this, QtConcurrent::run(computePool(), [tracks, draft] {
        Matches matches;
        const QList<Track> found = SmartRuleEngine::tracks(draft, tracks);
        matches.entries.reserve(size_t(found.size()));
        for (qsizetype i = 0; i < found.size(); ++i) {
            matches.entries.push_back({found[i].id, i});
            matches.duration += found[i].duration;
        }
        return matches;
    }), [this, generation](Matches matches) {
        if (generation != m_previewGeneration)
            return;
        // The count is taken before the entries are moved into the model.
        m_previewCount = qsizetype(matches.entries.size());
        m_preview.takeEntries(std::move(matches.entries));
        m_previewDuration = matches.duration;
        m_previewReady = true;
        Q_EMIT previewChanged();
    });
}

void SmartPlaylistEditorController::toggle(std::set<QString, CodePointLess> &set, const QString &value)
{
    // erase returns zero when the value was absent, and then the value is added; otherwise the
    // erase has removed it.
    if (set.erase(value) == 0)
        set.insert(value);
    evaluatePreview();
}

void SmartPlaylistEditorController::toggleDecade(qint64 decade)
{
    if (m_draft.filterDecades.erase(decade) == 0)
        m_draft.filterDecades.insert(decade);
    Q_EMIT decadesChanged();
    evaluatePreview();
}

void SmartPlaylistEditorController::toggleGenre(int row)
{
    const QString genre = m_genres.textAt(row);
    if (row < 0 || row >= m_genres.count())
        return;
    toggle(m_draft.filterGenres, genre);
    m_genres.selectionChanged();
}

void SmartPlaylistEditorController::toggleArtist(int row)
{
    const QString artist = m_artists.textAt(row);
    if (row < 0 || row >= m_artists.count())
        return;
    toggle(m_draft.filterArtists, artist);
    m_artists.selectionChanged();
}

void SmartPlaylistEditorController::save()
{
    // canSave needs a name that is not blank after trimming. Once the editor is done, neither save
    // nor cancel does anything more.
    if (m_done || !canSave())
        return;
    SmartPlaylist saved = m_draft;
    // The stored name is trimmed, while the draft keeps what was typed.
    saved.name = trimSpacesAndTabs(m_draft.name);
    m_result = saved;
    m_done = true;
    Q_EMIT doneChanged();
    Q_EMIT dismissed();
}

void SmartPlaylistEditorController::cancel()
{
    if (m_done)
        return;
    // An empty result tells the caller that the edit was cancelled.
    m_result.reset();
    m_done = true;
    Q_EMIT doneChanged();
    Q_EMIT dismissed();
}

} // namespace zelto
