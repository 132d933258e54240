/*
 * Runs the add-podcast sheet. Typed search terms wait kSearchPause through the replaceable
 * m_sleeper before the directory is asked, and each search carries a generation number so that
 * only the newest one's answer is applied. A tapped result or a typed address is fetched and
 * parsed, its description turned into plain text on a pool thread, and pushed as a preview page of
 * at most five episodes; back() pops it. Subscribing goes through the library and then asks the
 * sheet to close. After close(), m_closed and a bumped generation make the coroutines still
 * running drop their results, and a QPointer guards against the controller's destruction.
 */
#include "podcasts/PodcastSearchController.h"

#include "Clock.h"
#include "podcasts/EpisodePresentation.h"
#include "podcasts/PodcastArtworkProvider.h"
#include "podcasts/PodcastLog.h"
#include "podcasts/PodcastSearchClient.h"
#include "podcasts/RSSParser.h"
#include "podcasts/ShowNotes.h"

#include "Concurrency.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent>
#include <QTimer>

#include <exception>

namespace zelto {

namespace {

constexpr qsizetype kPreviewEpisodes = 5;
const QString kUnreadableAnswer = QStringLiteral("The podcast directory’s answer couldn’t be read. Try again later.");

// The default sleeper. The timer lives in the coroutine frame and so stays alive for the whole
// await; PreciseTimer keeps the pause close to the requested milliseconds.
QCoro::Task<> preciseSleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// The channel's description as the episode detail shows one: as text, with
// any HTML read on a pool thread.
QCoro::Task<QString> plainText(QString description)
{
    // Started before the co_await: g++ 12 destroys a lambda's captures twice
    // when the lambda is built inside a co_await expression.
    QFuture<QString> converting =
        QtConcurrent::run(userInitiatedPool(), [description] { return plainDescription(description); });
    co_return co_await converting;
}

} // namespace

QString trimHorizontalSpace(const QString &text)
{
    // Only spaces and tabs are trimmed: " \tfoo \n " becomes "foo \n", because the trailing
    // newline stops the scan from the end.
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Tests replace this sleeper through setSleeper to control when the pause ends.
PodcastSearchController::PodcastSearchController(QObject *parent) : QObject(parent), m_sleeper(preciseSleep) { }

PodcastSearchController::~PodcastSearchController() = default;

void PodcastSearchController::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    // A change to the library's podcasts can change whether the top page's feed is already
    // subscribed.
    if (library)
        connect(library, &Library::podcastsChanged, this, &PodcastSearchController::subscribedChanged);
    Q_EMIT libraryChanged();
    Q_EMIT subscribedChanged();
}

void PodcastSearchController::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    // A running preview is left to finish; the fields start over.
    setResults({});
    // When the old text is not empty, this bumps the generation and starts an empty search, which
    // clears the results at once; any sleeping search is then dropped.
    setSearchText({});
    setUrlText({});
    setUrlError({});
    setSearchFailure({});
}

void PodcastSearchController::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    // Bumped before anything else, so a search still sleeping or awaiting the directory sees a
    // newer generation and discards its answer.
    const quint64 generation = ++m_searchGeneration;
    setSearchFailure({});
    if (m_searching) {
        // The running request is abandoned: it ends as a failure would.
        setResults({});
        setSearching(false);
    }
    runSearch(text, generation);
}

QCoro::Task<> PodcastSearchController::runSearch(QString text, quint64 generation)
{
    QPointer self(this);
    // A query of only spaces and tabs clears the results without a pause and without ever setting
    // searching.
    if (trimHorizontalSpace(text).isEmpty()) {
        setResults({});
        co_return;
    }
    // A debounce: typing "a" then "b" quickly starts generations 1 and 2; when generation 1 wakes
    // it sees 2 and returns, and only the last keystroke's search reaches the directory.
    co_await m_sleeper(kSearchPause);
    if (!self || m_closed || generation != m_searchGeneration)
        co_return;
    setSearching(true);
    QList<PodcastSearchResult> found;
    QString failure;
    // A failed search is not an empty answer: it says so, and the typed term stays.
    try {
        found = co_await PodcastSearchClient::search(text);
    } catch (const PodcastSearchClient::SearchError &error) {
        found.clear();
        // Both kinds show the error's own message; they differ only in what is logged.
        if (error.kind() == PodcastSearchClient::SearchErrorKind::networkError) {
            // Said by its cause, as a feed's fetch says it.
            failure = error.message();
            qCWarning(lcPodcasts).noquote() << "Directory search failed:"
                                            << (error.underlying() ? error.underlying()->description : QString());
        } else {
            failure = error.message();
            if (error.underlying())
                qCWarning(lcPodcasts) << "Directory search: the directory answered HTTP" << error.underlying()->httpStatus;
            else
                qCWarning(lcPodcasts) << "Directory search: the answer has no results list";
        }
    } catch (const std::exception &error) {
        found.clear();
        failure = kUnreadableAnswer;
        qCWarning(lcPodcasts) << "Directory search: the answer is not JSON:" << error.what();
    }
    // Checked again because a newer search or close() may have come during the request.
    if (!self || m_closed || generation != m_searchGeneration)
        co_return;
    setResults(std::move(found));
    setSearchFailure(failure);
    setSearching(false);
}

void PodcastSearchController::setUrlText(const QString &text)
{
    if (text == m_urlText)
        return;
    m_urlText = text;
    Q_EMIT urlTextChanged();
    Q_EMIT canPreviewChanged();
}

QVariantList PodcastSearchController::results() const
{
    QVariantList list;
    for (const PodcastSearchResult &result : m_results) {
        QString meta;
        // For example, 42 episodes and the genres ["News"] give "42 episodes · News"; no count
        // gives "· News".
        if (result.episodeCount > 0)
            meta = QString::number(result.episodeCount) + QStringLiteral(" episodes");
        if (!result.genres.isEmpty())
            meta += (meta.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("· ") + result.genres.first();
        list.append(QVariantMap{{QStringLiteral("title"), result.title},
                                {QStringLiteral("author"), result.author},
                                {QStringLiteral("artworkSource"), podcastArtworkSource(result.artworkURL)},
                                {QStringLiteral("meta"), meta}});
    }
    return list;
}

void PodcastSearchController::setResults(QList<PodcastSearchResult> results)
{
    // Equal lists emit nothing, so clearing results that are already empty stays silent.
    if (results == m_results)
        return;
    m_results = std::move(results);
    Q_EMIT resultsChanged();
}

void PodcastSearchController::setSearching(bool searching)
{
    if (searching == m_searching)
        return;
    m_searching = searching;
    Q_EMIT searchingChanged();
}

void PodcastSearchController::setSearchFailure(const QString &failure)
{
    if (failure == m_searchFailure)
        return;
    m_searchFailure = failure;
    Q_EMIT searchFailureChanged();
}

void PodcastSearchController::setLoadingURL(bool loading)
{
    if (loading == m_loadingURL)
        return;
    m_loadingURL = loading;
    Q_EMIT loadingURLChanged();
    // canPreview depends on the loading flag as well as on the text.
    Q_EMIT canPreviewChanged();
}

void PodcastSearchController::setUrlError(const QString &error)
{
    if (error == m_urlError)
        return;
    m_urlError = error;
    Q_EMIT urlErrorChanged();
}

bool PodcastSearchController::canPreview() const
{
    return !m_loadingURL && !trimHorizontalSpace(m_urlText).isEmpty();
}

QVariantMap PodcastSearchController::preview() const
{
    if (m_pages.isEmpty())
        return {};
    // Only the top page is shown; earlier pages wait beneath it for back().
    const Page &page = m_pages.last();
    QVariantList episodes;
    for (const Episode &episode : page.episodes)
        episodes.append(QVariantMap{{QStringLiteral("title"), episode.title},
                                    {QStringLiteral("dateText"), episodeDateText(episode.publishDate)}});
    return {{QStringLiteral("title"), page.podcast.title},
            {QStringLiteral("description"), page.podcast.description},
            {QStringLiteral("artworkSource"), podcastArtworkSource(page.podcast.artworkURL)},
            {QStringLiteral("feedURL"), page.podcast.feedURL.toString()},
            {QStringLiteral("episodes"), episodes}};
}

bool PodcastSearchController::alreadySubscribed() const
{
    // The library refuses the same addresses when asked to subscribe.
    return !m_pages.isEmpty() && m_library && m_library->findPodcastByFeed(m_pages.last().podcast.feedURL);
}

void PodcastSearchController::push(Page page)
{
    // The cap is applied here whatever the caller passes.
    if (page.episodes.size() > kPreviewEpisodes)
        page.episodes.resize(kPreviewEpisodes);
    m_pages.append(std::move(page));
    Q_EMIT pagesChanged();
    Q_EMIT subscribedChanged();
}

void PodcastSearchController::back()
{
    if (m_pages.isEmpty())
        return;
    m_pages.removeLast();
    Q_EMIT pagesChanged();
    Q_EMIT subscribedChanged();
}

void PodcastSearchController::previewResult(int index)
{
    // An index outside the results is ignored.
    if (index >= 0 && index < m_results.size())
        runResultPreview(m_results[index].feedURL);
}

QCoro::Task<> PodcastSearchController::runResultPreview(QUrl feedURL)
{
    QPointer self(this);
    try {
        RSSParser::Feed feed = co_await RSSParser::fetch(feedURL, newUuid());
        // Each await is followed by a check, since the sheet may have closed or the controller
        // been destroyed meanwhile.
        if (!self || m_closed)
            co_return;
        feed.podcast.description = co_await plainText(feed.podcast.description);
        if (!self || m_closed)
            co_return;
        // A result preview sets no loading flag and shows no error.
        push({std::move(feed.podcast), feed.episodes.first(kPreviewEpisodes)});
    } catch (const std::exception &) {
        // A result whose feed cannot be read changes nothing.
    }
}

void PodcastSearchController::previewAddress()
{
    if (canPreview())
        runAddressPreview(m_urlText);
}

QCoro::Task<> PodcastSearchController::runAddressPreview(QString text)
{
    QPointer self(this);
    setLoadingURL(true);
    setUrlError({});
    // Surrounding spaces and tabs are removed before parsing, in tolerant mode.
    const QUrl url(trimHorizontalSpace(text), QUrl::TolerantMode);
    if (!url.isValid()) {
        setUrlError(QStringLiteral("Invalid URL."));
        setLoadingURL(false);
        co_return;
    }
    std::optional<RSSParser::Feed> feed;
    std::optional<RSSParser::ParseError> failure;
    try {
        feed = co_await RSSParser::fetch(url, newUuid());
    } catch (const RSSParser::ParseError &error) {
        failure = error;
    } catch (const std::exception &) {
        feed.reset();
    }
    if (!self || m_closed)
        co_return;
    if (feed) {
        feed->podcast.description = co_await plainText(feed->podcast.description);
        if (!self || m_closed)
            co_return;
    }
    if (feed)
        push({std::move(feed->podcast), feed->episodes.first(kPreviewEpisodes)});
    else
        setUrlError(feedLoadFailure(failure));
    setLoadingURL(false);
}

QString PodcastSearchController::feedLoadFailure(const std::optional<RSSParser::ParseError> &error)
{
    const QString advice = QStringLiteral("Could not load feed. Check the URL and try again.");
    if (!error)
        return advice;
    const QString cause = RSSParser::failureText(*error);
    // A name that does not resolve is said with the same advice.
    const bool advised = error->kind() == RSSParser::ParseErrorKind::networkError && error->underlying()
        && error->underlying()->code == QNetworkReply::HostNotFoundError && error->underlying()->httpStatus == 0;
    return advised ? QStringLiteral("Could not load feed.\n") + cause : advice + u'\n' + cause;
}

void PodcastSearchController::subscribe()
{
    // Nothing happens without a page or a library, while a subscription is running, or when the
    // feed is already in the library.
    if (m_pages.isEmpty() || m_subscribing || alreadySubscribed() || !m_library)
        return;
    runSubscribe(m_pages.last().podcast.feedURL);
}

QCoro::Task<> PodcastSearchController::runSubscribe(QUrl feedURL)
{
    QPointer self(this);
    QPointer<Library> library = m_library;
    // Set before the await, so repeated subscribe() calls return early until this one ends.
    m_subscribing = true;
    Q_EMIT subscribingChanged();
    QString failure;
    try {
        co_await library->subscribe(feedURL);
    } catch (const RSSParser::ParseError &error) {
        failure = RSSParser::failureText(error);
        qCWarning(lcPodcasts).noquote() << "Subscribing to" << feedURL.toDisplayString()
                                        << "failed:" << RSSParser::failureDetail(error);
    } catch (const Library::AlreadySubscribedError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QStringLiteral("The podcast couldn’t be added.");
        qCWarning(lcPodcasts).noquote() << "Subscribing to" << feedURL.toDisplayString() << "failed:" << error.what();
    }
    // The library stays as it was; the sheet closes all the same, and the
    // podcasts screen says what happened.
    if (!self)
        co_return;
    m_subscribing = false;
    Q_EMIT subscribingChanged();
    // subscribeFailed is sent even after close(); only closeRequested is held back.
    if (!failure.isEmpty())
        Q_EMIT subscribeFailed(QStringLiteral("Couldn’t subscribe. %1").arg(failure));
    if (!m_closed)
        Q_EMIT closeRequested();
}

void PodcastSearchController::close()
{
    m_closed = true;
    // The bump drops any pending search, while m_closed stops previews and the subscription's
    // close request.
    ++m_searchGeneration;
}

} // namespace zelto
