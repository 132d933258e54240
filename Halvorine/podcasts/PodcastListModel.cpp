/*
 * Shows the library's podcasts as a flat QML list, each row stored as a small integer key from
 * m_keys so that rows change through inserts and removes computed by applyRows rather than by a
 * reset. The library's podcast-row and episode-row signals drive updateRows and the per-podcast
 * episode counts in m_counts, and setLibrary wires both and rebuilds them. Refresh and unsubscribe
 * requests go to the library; refresh failures end up in statusText. The coroutines keep a
 * QPointer to the model and check it after awaiting before they touch its state.
 */
#include "podcasts/PodcastListModel.h"

#include "podcasts/EpisodePresentation.h"
#include "podcasts/PodcastArtworkProvider.h"
#include "shell/RowDiff.h"

#include "podcasts/PodcastLog.h"
#include "podcasts/RSSParser.h"

#include <QMap>
#include <QSet>
#include <QPointer>

#include <exception>
#include <memory>

namespace zelto {

namespace {

// A failed refresh in words, for the window.
QString refreshFailureText(const std::exception &error)
{
    // Most specific wording first: a feed parse error gets the parser's sentence, then any other
    // Error its own message, and anything else a generic sentence.
    if (const auto *parse = dynamic_cast<const RSSParser::ParseError *>(&error))
        return RSSParser::failureText(*parse);
    if (const auto *said = dynamic_cast<const Error *>(&error))
        return said->message();
    return QStringLiteral("The podcast couldn’t be updated.");
}

} // namespace

PodcastListModel::PodcastListModel(QObject *parent) : QAbstractListModel(parent) { }

int PodcastListModel::rowCount(const QModelIndex &parent) const
{
    // A list model has no children: any valid parent has zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

const Podcast *PodcastListModel::podcastAt(int row) const
{
    // The row holds only a key; the podcast is looked up in the library on each call, so data()
    // reflects the library's current record or gives nothing when the row or library is gone.
    if (!m_library || row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return m_library->findPodcast(m_keys.idOf(m_rows[size_t(row)]));
}

QVariant PodcastListModel::data(const QModelIndex &index, int role) const
{
    const Podcast *podcast = podcastAt(index.row());
    if (!podcast)
        return {};
    switch (role) {
    case IdRole:
        // Uppercase and without braces; rowOf, contains, refresh and unsubscribe turn this string
        // back into a QUuid.
        return podcast->id.toString(QUuid::WithoutBraces).toUpper();
    case TitleRole:
        return podcast->title;
    case ArtworkRole:
        return podcastArtworkSource(podcast->artworkURL);
    case CountTextRole:
        // value() yields 0 for a podcast with no episodes, which is also what is shown for it.
        return episodeCountText(m_counts.value(podcast->id));
    case EpisodeCountRole:
        return m_counts.value(podcast->id);
    default:
        return {};
    }
}

QHash<int, QByteArray> PodcastListModel::roleNames() const
{
    return {{IdRole, "podcastId"},
            {TitleRole, "title"},
            {ArtworkRole, "artworkSource"},
            {CountTextRole, "countText"},
            {EpisodeCountRole, "episodeCount"}};
}

void PodcastListModel::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    // Every connection from the old library to this model is dropped, so its later signals cannot
    // reach the new list.
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (library) {
        connect(library, &Library::podcastRowsChanged, this, &PodcastListModel::podcastsChanged);
        connect(library, &Library::episodeRowsChanged, this, &PodcastListModel::episodesChanged);
    }
    // Counts are rebuilt before rows so that a view reading data() for newly inserted rows already
    // sees their episode counts.
    recount();
    updateRows();
    Q_EMIT libraryChanged();
}

void PodcastListModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    updateRows();
    Q_EMIT filterTextChanged();
}

int PodcastListModel::podcastCount() const
{
    return m_library ? int(m_library->podcasts().size()) : 0;
}

void PodcastListModel::recount()
{
    m_counts.clear();
    if (!m_library)
        return;
    for (const StoredEpisode &episode : m_library->episodes())
        ++m_counts[episode.podcastID];
}

void PodcastListModel::updateRows()
{
    std::vector<int> next;
    if (m_library) {
        QSet<QUuid> seen;
        for (const Podcast &podcast : m_library->podcasts()) {
            if (seen.contains(podcast.id))
                continue;  // a record is found by the first with its id
            seen.insert(podcast.id);
            // Exactly empty shows all: a filter of one space is a filter.
            if (m_filterText.isEmpty() || podcast.title.contains(m_filterText, Qt::CaseInsensitive))
                next.push_back(m_keys.keyOf(podcast.id));
        }
    }
    // The view sees inserts and removes, not a reset. The key-to-row map is rebuilt afterwards
    // because any row may have shifted: keys [3,7,9] with 7 filtered out become [3,9], giving
    // {3:0, 9:1}.
    applyRows(*this, m_rows, next, m_keys.limit());
    m_rowOfKey.clear();
    for (int row = 0; row < int(m_rows.size()); ++row)
        m_rowOfKey.insert(m_rows[size_t(row)], row);
    // Emitted on every pass, which also covers podcastCount since both share this signal.
    Q_EMIT countChanged();
}

void PodcastListModel::podcastsChanged(const RecordChanges &changes)
{
    // Rows come first so the row numbers found below belong to the updated list.
    updateRows();
    for (const QUuid &id : changes.changed) {
        const int row = rowOf(id.toString());
        // A changed podcast hidden by the filter has no row and gets no dataChanged.
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

void PodcastListModel::episodesChanged(const RecordChanges &changes)
{
    // A changed episode keeps its podcast: only arrivals and departures move counts.
    if (changes.added.isEmpty() && changes.removed.isEmpty() && !changes.reordered)
        return;
    // A snapshot, so that only rows whose count actually moved are reported below.
    const QHash<QUuid, int> before = m_counts;
    if (changes.removed.isEmpty() && !changes.reordered) {
        // Arrivals alone count themselves: a large feed landing in slices
        // costs each slice its own episodes, not the whole library.
        for (const QUuid &id : changes.added) {
            // An added id the library cannot find is skipped.
            if (const StoredEpisode *episode = m_library->findEpisode(id))
                ++m_counts[episode->podcastID];
        }
    } else {
        // Removals or a reorder rebuild the whole table from the library's episodes.
        recount();
    }
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const QUuid &id = m_keys.idOf(m_rows[size_t(row)]);
        // For example, A had 3 episodes and two of its episodes arrive: 3 against 5 differs, so
        // only A's row is told, and only its two count roles.
        if (before.value(id) != m_counts.value(id))
            Q_EMIT dataChanged(index(row), index(row), {CountTextRole, EpisodeCountRole});
    }
}

int PodcastListModel::rowOf(const QString &podcastID) const
{
    // -1 when the id has no row in the current, filtered list.
    return m_rowOfKey.value(m_keys.find(QUuid(podcastID)), -1);
}

bool PodcastListModel::contains(const QString &podcastID) const
{
    // Unlike rowOf, this ignores the filter: a podcast hidden by the filter still counts.
    return m_library && m_library->findPodcast(QUuid(podcastID));
}

void PodcastListModel::clearSelectedEpisode()
{
    if (m_windowState)
        m_windowState->setSelectedEpisode(std::nullopt);
}

void PodcastListModel::refresh(const QString &podcastID)
{
    if (!m_library)
        return;
    if (const Podcast *podcast = m_library->findPodcast(QUuid(podcastID)))
        runRefresh(*podcast);
}

QCoro::Task<> PodcastListModel::runRefresh(Podcast podcast)
{
    QPointer self(this);
    QPointer<Library> library = m_library;
    // A previous failure message is cleared when the new refresh starts.
    showStatus({});
    try {
        // The podcast is a by-value parameter, so the coroutine frame holds its own copy while the
        // library's records may change during the await.
        co_await library->refreshPodcast(podcast);
    } catch (const std::exception &error) {
        const QString reason = refreshFailureText(error);
        const auto *parse = dynamic_cast<const RSSParser::ParseError *>(&error);
        // The log gets the parser's detail; the window gets only the short reason.
        qCWarning(lcPodcasts).noquote() << "Refresh of" << podcast.feedURL.toDisplayString() << "failed:"
                                        << (parse ? RSSParser::failureDetail(*parse) : QString::fromUtf8(error.what()));
        // The model may have been destroyed during the await; then nothing is shown.
        if (self)
            showStatus(QStringLiteral("Couldn’t update “%1”. %2").arg(podcast.title, reason));
    }
}

void PodcastListModel::showStatus(const QString &text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void PodcastListModel::refreshAll()
{
    // At most one refresh-all runs at a time.
    if (m_library && !m_refreshingAll)
        runRefreshAll();
}

QCoro::Task<> PodcastListModel::runRefreshAll()
{
    QPointer self(this);
    QPointer<Library> library = m_library;
    setRefreshingAll(true);
    showStatus({});
    // The failures are gathered by place in the list, so they are named in its
    // order; the library logs them.
    auto failedTitles = std::make_shared<QMap<qsizetype, QString>>();
    auto reasons = std::make_shared<QSet<QString>>();
    auto lastReason = std::make_shared<QString>();
    // Made before the co_await: g++ 12 destroys a lambda's captures twice
    // when the lambda is built inside a co_await expression.
    Library::RefreshFailure noteFailure = [failedTitles, reasons, lastReason](qsizetype place, const Podcast &podcast,
                                                                              const std::exception &error) {
        *lastReason = refreshFailureText(error);
        reasons->insert(*lastReason);
        // Keyed by the podcast's place, so the QMap iterates in list order and first() is the
        // earliest failure.
        failedTitles->insert(place, podcast.title);
    };
    co_await library->refreshAllPodcasts(std::move(noteFailure));
    if (!self)
        co_return;
    // Not reached when the model is gone, so refreshingAll is left alone then.
    setRefreshingAll(false);
    // With one failure, lastReason is that failure's own reason.
    if (failedTitles->size() == 1) {
        showStatus(QStringLiteral("Couldn’t update “%1”. %2").arg(failedTitles->first(), *lastReason));
    } else if (failedTitles->size() > 1) {
        QStringList quoted;
        for (const QString &title : std::as_const(*failedTitles))
            quoted.append(QStringLiteral("“%1”").arg(title));
        QString text = QStringLiteral("Couldn’t update %1 podcasts: %2.").arg(failedTitles->size()).arg(quoted.join(QStringLiteral(", ")));
        // One cause for all is worth saying; several would make a list of their own.
        if (reasons->size() == 1)
            text += u' ' + *lastReason;
        showStatus(text);
    }
}

void PodcastListModel::setRefreshingAll(bool running)
{
    if (running == m_refreshingAll)
        return;
    m_refreshingAll = running;
    Q_EMIT refreshingAllChanged();
}

void PodcastListModel::unsubscribe(const QString &podcastID)
{
    if (!m_library)
        return;
    if (const Podcast *podcast = m_library->findPodcast(QUuid(podcastID))) {
        // Copied first so unsubscribe does not receive a reference into the library's own records
        // while it changes them.
        const Podcast copy = *podcast;
        m_library->unsubscribe(copy);
    }
}

} // namespace zelto
