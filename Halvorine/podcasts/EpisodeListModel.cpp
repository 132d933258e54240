#include "podcasts/EpisodeListModel.h"

#include "Clock.h"
#include "podcasts/EpisodePresentation.h"
#include "podcasts/PodcastArtworkProvider.h"
#include "shell/RowDiff.h"

#include <algorithm>
#include <exception>

namespace zelto {

namespace {

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

EpisodeListModel::EpisodeListModel(QObject *parent) : QAbstractListModel(parent)
{
    // "Updated … ago" stays current while it is on screen.
    m_clockTick.setInterval(30 * 1000);
    connect(&m_clockTick, &QTimer::timeout, this, &EpisodeListModel::updatedTextChanged);
    m_clockTick.start();
}

int EpisodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QUuid EpisodeListModel::idAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    return m_keys.idOf(m_rows[size_t(row)]);
}

std::optional<double> EpisodeListModel::fraction(const QUuid &id) const
{
    const auto found = m_progress.constFind(id);
    return found == m_progress.cend() ? std::nullopt : std::optional<double>(*found);
}

QVariant EpisodeListModel::data(const QModelIndex &index, int role) const
{
    const QUuid id = idAt(index.row());
    const Episode *episode = m_library ? m_library->findEpisode(id) : nullptr;
    if (!episode)
        return {};
    switch (role) {
    case IdRole:
        return idText(episode->id);
    case TitleRole:
        return episode->title;
    case DateRole:
        return episodeDateText(episode->publishDate);
    case DurationRole:
        return episodeDurationText(episode->duration);
    case PlayedRole:
        return episode->isPlayed;
    case FormRole:
        return int(downloadForm(*m_library, *episode));
    case ProgressRole:
        return fraction(id).value_or(0.0);
    case TooltipRole:
        return downloadTooltip(*m_library, *episode);
    default:
        return {};
    }
}

QHash<int, QByteArray> EpisodeListModel::roleNames() const
{
    return {{IdRole, "episodeId"},     {TitleRole, "title"},        {DateRole, "dateText"},
            {DurationRole, "durationText"}, {PlayedRole, "played"}, {FormRole, "form"},
            {ProgressRole, "progress"},  {TooltipRole, "tooltip"}};
}

void EpisodeListModel::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    m_progress.clear();
    if (library) {
        connect(library, &Library::episodeRowsChanged, this, &EpisodeListModel::episodesChanged);
        connect(library, &Library::podcastsChanged, this, &EpisodeListModel::podcastChanged);
        // A refresh sets the fetch time: the line follows at once, not at the next tick.
        connect(library, &Library::podcastsChanged, this, &EpisodeListModel::updatedTextChanged);
        connect(library, &Library::downloadProgressChanged, this, &EpisodeListModel::progressChanged);
        m_progress = library->downloadProgress();
    }
    updateRows();
    Q_EMIT libraryChanged();
    Q_EMIT podcastChanged();
}

void EpisodeListModel::setWindowState(WindowState *state)
{
    if (state == m_windowState)
        return;
    m_windowState = state;
    Q_EMIT windowStateChanged();
}

QString EpisodeListModel::podcastId() const
{
    return m_podcast.id.isNull() ? QString() : idText(m_podcast.id);
}

void EpisodeListModel::setPodcastId(const QString &id)
{
    const QUuid uuid(id);
    if (uuid == m_podcast.id)
        return;
    const Podcast *found = m_library ? m_library->findPodcast(uuid) : nullptr;
    Podcast podcast = found ? *found : Podcast{};
    podcast.id = uuid;
    setPodcast(podcast);
}

void EpisodeListModel::setPodcast(const Podcast &podcast)
{
    m_podcast = podcast;
    updateRows();
    Q_EMIT podcastChanged();
    Q_EMIT updatedTextChanged();
}

void EpisodeListModel::setFilter(Filter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    updateRows();
    Q_EMIT filterChanged();
}

Podcast EpisodeListModel::currentPodcast() const
{
    const Podcast *stored = m_library ? m_library->findPodcast(m_podcast.id) : nullptr;
    return stored ? *stored : m_podcast;
}

QString EpisodeListModel::countText() const
{
    return episodeCountText(m_total);
}

QString EpisodeListModel::artworkSource() const
{
    return podcastArtworkSource(currentPodcast().artworkURL);
}

QString EpisodeListModel::updatedText() const
{
    const std::optional<Date> fetched = currentPodcast().lastFetched;
    return fetched ? zelto::updatedText(*fetched, currentDate()) : QString();
}

QString EpisodeListModel::feedCutText() const
{
    if (!currentPodcast().feedCut)
        return {};
    return QStringLiteral("Part of this feed was left out: it holds more episodes, or longer notes, than Halvorine "
                          "keeps for one podcast.");
}

QString EpisodeListModel::emptyTitle() const
{
    switch (m_filter) {
    case Filter::All:
        return QStringLiteral("No Episodes");
    case Filter::Downloaded:
        return QStringLiteral("No Downloaded Episodes");
    case Filter::Unplayed:
        return QStringLiteral("No Unplayed Episodes");
    }
    return {};
}

QString EpisodeListModel::emptyDescription() const
{
    return m_filter == Filter::All ? QStringLiteral("Refresh the feed to load episodes.")
                                   : QStringLiteral("Change the filter to see more episodes.");
}

bool EpisodeListModel::keeps(const Episode &episode) const
{
    switch (m_filter) {
    case Filter::All:
        return true;
    case Filter::Downloaded:
        return episode.downloadState == DownloadState::downloaded;
    case Filter::Unplayed:
        return !episode.isPlayed;
    }
    return true;
}

void EpisodeListModel::updateRows()
{
    std::vector<int> next;
    int total = 0;
    if (m_library && !m_podcast.id.isNull()) {
        const QList<Episode> episodes = m_library->episodes(m_podcast);  // newest first
        total = int(episodes.size());
        next.reserve(size_t(total));
        for (const Episode &episode : episodes) {
            if (!keeps(episode))
                continue;
            const int key = m_keys.keyOf(episode.id);
            next.push_back(key);
            if (size_t(key) >= m_dateOfKey.size())
                m_dateOfKey.resize(size_t(m_keys.limit()));
            m_dateOfKey[size_t(key)] = episode.publishDate;
        }
    }
    applyRows(*this, m_rows, next, m_keys.limit());
    m_rowOfId.clear();
    m_rowOfId.reserve(qsizetype(m_rows.size()));
    for (int row = 0; row < int(m_rows.size()); ++row)
        m_rowOfId.insert(m_keys.idOf(m_rows[size_t(row)]), row);
    if (total != m_total) {
        m_total = total;
        Q_EMIT countChanged();
    }
}

void EpisodeListModel::episodesChanged(const RecordChanges &changes)
{
    const auto ours = [this](const QUuid &id) {
        if (m_rowOfId.contains(id))
            return true;
        const Episode *episode = m_library ? m_library->findEpisode(id) : nullptr;
        return episode && episode->podcastID == m_podcast.id;
    };
    const bool touched = changes.reordered || !changes.removed.isEmpty()
                         || std::any_of(changes.added.cbegin(), changes.added.cend(), ours)
                         || std::any_of(changes.changed.cbegin(), changes.changed.cend(), ours);
    if (!touched)
        return;
    if (!changes.reordered && changes.added.isEmpty() && changes.removed.isEmpty() && changeInPlace(changes.changed))
        return;
    updateRows();
    for (const QUuid &id : changes.changed) {
        const int row = m_rowOfId.value(id, -1);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

bool EpisodeListModel::changeInPlace(const QList<QUuid> &changed)
{
    // Episodes keep their stored order, so one shown, still shown and of the
    // same date keeps its row.
    std::vector<int> rows;
    for (const QUuid &id : changed) {
        const Episode *episode = m_library ? m_library->findEpisode(id) : nullptr;
        const bool ours = episode && episode->podcastID == m_podcast.id;
        const int row = m_rowOfId.value(id, -1);
        if (row < 0) {
            if (ours && keeps(*episode))
                return false;
            continue;
        }
        if (!ours || !keeps(*episode) || episode->publishDate != m_dateOfKey[size_t(m_rows[size_t(row)])])
            return false;
        rows.push_back(row);
    }
    for (int row : rows)
        Q_EMIT dataChanged(index(row), index(row));
    return true;
}

void EpisodeListModel::progressChanged()
{
    const QHash<QUuid, double> before = std::exchange(m_progress, m_library->downloadProgress());
    const auto touch = [this](const QUuid &id) {
        const int row = m_rowOfId.value(id, -1);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {FormRole, ProgressRole, TooltipRole});
    };
    for (auto it = m_progress.cbegin(); it != m_progress.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend() || *old != it.value())
            touch(it.key());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!m_progress.contains(it.key()))
            touch(it.key());
    }
}

int EpisodeListModel::rowOf(const QString &episodeID) const
{
    return m_rowOfId.value(QUuid(episodeID), -1);
}

void EpisodeListModel::select(const QString &episodeID)
{
    if (!m_windowState)
        return;
    const Episode *episode = m_library && !episodeID.isEmpty() ? m_library->findEpisode(QUuid(episodeID)) : nullptr;
    m_windowState->setSelectedEpisode(episode ? std::optional<Episode>(*episode) : std::nullopt);
}

void EpisodeListModel::download(const QString &episodeID)
{
    startDownload(m_library, QUuid(episodeID));
}

void EpisodeListModel::setPlayed(const QString &episodeID, bool played)
{
    if (m_library)
        m_library->setPlayed(QUuid(episodeID), played);
}

void EpisodeListModel::deleteDownload(const QString &episodeID)
{
    if (m_library)
        m_library->deleteDownload(QUuid(episodeID));
}

} // namespace zelto
