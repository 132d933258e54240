/*
 * Presents one episode for the detail column. setWindowState or show records the episode and its
 * podcast title, binds the library's episode and download signals, and starts the show-notes
 * conversion. The getters go through current(), which reads the library's record and falls back to
 * the kept copy, so they follow edits to the episode. convertDescription is a coroutine guarded by
 * a generation counter and a QPointer, so only the newest conversion, on a controller still alive,
 * writes m_description.
 */
#include "podcasts/EpisodeDetailController.h"

#include "podcasts/EpisodePresentation.h"
#include "podcasts/ShowNotes.h"

namespace zelto {

EpisodeDetailController::EpisodeDetailController(QObject *parent) : QObject(parent) { }

void EpisodeDetailController::setWindowState(WindowState *state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    Library *library = state ? state->library() : nullptr;
    QString podcastTitle;
    Episode episode;
    // Without a state or a selection the default Episode is shown; its null id makes the date text
    // empty and the actions do nothing.
    if (state && state->selectedEpisode()) {
        episode = *state->selectedEpisode();
        if (const Podcast *podcast = library ? library->findPodcast(episode.podcastID) : nullptr)
            podcastTitle = podcast->title;
    }
    show(library, episode, podcastTitle);
    Q_EMIT windowStateChanged();
}

void EpisodeDetailController::show(Library *library, const Episode &episode, const QString &podcastTitle)
{
    bindLibrary(library);
    m_episode = episode;
    m_podcastTitle = podcastTitle;
    Q_EMIT episodeChanged();
    Q_EMIT downloadChanged();
    Q_EMIT windowStateChanged();
    convertDescription();
}

void EpisodeDetailController::bindLibrary(Library *library)
{
    if (library == m_library)
        return;
    // Drops every connection from the old library to this controller, the progress lambda
    // included, since its context object is this.
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (!library)
        return;
    connect(library, &Library::episodeRowsChanged, this, &EpisodeDetailController::episodesChanged);
    connect(library, &Library::downloadProgressChanged, this, [this] {
        // Only a move of this episode's fraction redraws the section.
        const auto &progress = m_library->downloadProgress();
        const bool has = progress.contains(m_episode.id);
        const double value = progress.value(m_episode.id, 0.0);
        // Presence is compared as well as value, so an entry that disappears while at 0 still
        // redraws.
        if (has == m_hadProgress && value == m_lastProgress)
            return;
        m_hadProgress = has;
        m_lastProgress = value;
        Q_EMIT downloadChanged();
    });
}

void EpisodeDetailController::episodesChanged(const RecordChanges &changes)
{
    // A reorder names no ids, so it always counts as touching this episode.
    if (!changes.changed.contains(m_episode.id) && !changes.removed.contains(m_episode.id)
        && !changes.added.contains(m_episode.id) && !changes.reordered)
        return;
    Q_EMIT episodeChanged();
    Q_EMIT downloadChanged();
    convertDescription();
}

Episode EpisodeDetailController::current() const
{
    const StoredEpisode *stored = m_library ? m_library->findEpisode(m_episode.id) : nullptr;
    return stored ? stored->toEpisode() : m_episode;
}

QString EpisodeDetailController::dateText() const
{
    return m_episode.id.isNull() ? QString() : episodeDateText(current().publishDate);
}

QString EpisodeDetailController::durationText() const
{
    return episodeDurationText(current().duration);
}

int EpisodeDetailController::form() const
{
    const Episode episode = current();
    return int(m_library ? downloadForm(*m_library, episode) : downloadForm(episode, std::nullopt, false));
}

QString EpisodeDetailController::failureText() const
{
    return m_library && !m_episode.id.isNull() ? m_library->downloadFailure(m_episode.id) : QString();
}

double EpisodeDetailController::progress() const
{
    return m_library ? m_library->downloadProgress().value(m_episode.id, 0.0) : 0.0;
}

QCoro::Task<> EpisodeDetailController::convertDescription()
{
    // The coroutine may resume after the controller is destroyed; the QPointer is null by then.
    QPointer self(this);
    const Episode episode = current();
    // Skipped only when the last finished conversion was of this same text; one still awaiting
    // does not count, since m_hasConverted is set after it lands.
    if (m_hasConverted && episode.episodeDescription == m_convertedFrom)
        co_return;
    // Each start raises the generation, so an older conversion that finishes later sees a mismatch
    // and discards its text.
    const quint64 generation = ++m_generation;
    const QString plain = co_await ShowNotesCache::shared().plainText(episode.id, episode.episodeDescription);
    if (!self || generation != m_generation)
        co_return;  // another episode or description came meanwhile
    m_hasConverted = true;
    m_convertedFrom = episode.episodeDescription;
    // Only a different text notifies, so the same notes converted again cause no redraw.
    if (plain != m_description) {
        m_description = plain;
        Q_EMIT descriptionChanged();
    }
}

void EpisodeDetailController::setPlayed(bool played)
{
    if (m_library && !m_episode.id.isNull())
        m_library->setPlayed(m_episode.id, played);
}

void EpisodeDetailController::download()
{
    if (!m_episode.id.isNull())
        startDownload(m_library, m_episode.id);
}

void EpisodeDetailController::deleteDownload()
{
    if (m_library && !m_episode.id.isNull())
        m_library->deleteDownload(m_episode.id);
}

} // namespace zelto
