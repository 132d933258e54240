/*
 * Turns episode and library state into the download-button forms and the text that episode rows
 * and the detail view show. The templates in the anonymous namespace serve both Episode and
 * StoredEpisode. formOf maps the stored download state to a Form, formIn adds the library's live
 * fraction and its running flag, and tooltipIn appends the library's failure reason for Retry. The
 * text helpers check for non-finite, negative or extreme numbers before formatting. startDownload
 * awaits the library's download as a coroutine and swallows any std::exception it throws.
 */
#include "podcasts/EpisodePresentation.h"

#include "library/Library.h"
#include "shell/Formatters.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <exception>

namespace zelto {

namespace {

// About year 1 to year 9999: what a calendar shows without surprises.
constexpr Date kEarliest = -63113904000.0;
// Dates are clamped into this range by episodeDateText before they reach QDateTime.
constexpr Date kLatest = 252423993600.0;
// Durations above this bound are shown as no duration at all.
constexpr double kLongestDuration = 1e15;

} // namespace

namespace {

template<typename E>
EpisodeDownload::Form formOf(const E &episode, std::optional<double> fraction, bool transferRunning)
{
    using Form = EpisodeDownload::Form;
    // A stored "downloading" with no transfer running is treated as failed. An episode left
    // mid-download by an earlier run therefore shows Retry, not a spinner that never ends.
    const DownloadState state = episode.downloadState == DownloadState::downloading && !transferRunning
                                    ? DownloadState::failed
                                    : episode.downloadState;
    switch (state) {
    case DownloadState::notDownloaded:
        // Played and not downloaded offers DownloadAgain; unplayed offers Download.
        return episode.isPlayed ? Form::DownloadAgain : Form::Download;
    case DownloadState::downloading:
        // Progress needs a published fraction; without one the row shows Indeterminate.
        return fraction ? Form::Progress : Form::Indeterminate;
    case DownloadState::downloaded:
        return Form::Downloaded;
    case DownloadState::failed:
        return Form::Retry;
    }
    // Reached only by a state value outside the listed cases.
    return Form::Download;
}

template<typename E>
EpisodeDownload::Form formIn(const Library &library, const E &episode)
{
    const auto found = library.downloadProgress().constFind(episode.id);
    // There is a fraction only while the library's progress table holds this episode.
    const std::optional<double> fraction =
        found == library.downloadProgress().cend() ? std::nullopt : std::optional<double>(*found);
    return formOf(episode, fraction, library.isDownloadRunning(episode.id));
}

template<typename E>
QString tooltipIn(const Library &library, const E &episode)
{
    const EpisodeDownload::Form form = formIn(library, episode);
    // The library is asked for a failure reason only for Retry, so other forms never carry stale
    // failure text.
    const QString reason = form == EpisodeDownload::Form::Retry ? library.downloadFailure(episode.id) : QString();
    // A failed episode with reason "timeout" gives "Retry download\ntimeout"; an empty reason
    // leaves the plain tooltip.
    return reason.isEmpty() ? downloadTooltip(form) : downloadTooltip(form) + u'\n' + reason;
}

} // namespace

EpisodeDownload::Form downloadForm(const Episode &episode, std::optional<double> fraction, bool transferRunning)
{
    return formOf(episode, fraction, transferRunning);
}

EpisodeDownload::Form downloadForm(const Library &library, const Episode &episode)
{
    return formIn(library, episode);
}

EpisodeDownload::Form downloadForm(const Library &library, const StoredEpisode &episode)
{
    return formIn(library, episode);
}

QString downloadTooltip(EpisodeDownload::Form form)
{
    switch (form) {
    case EpisodeDownload::Form::Download:
        return QStringLiteral("Download episode");
    case EpisodeDownload::Form::DownloadAgain:
        return QStringLiteral("Played — tap to download again");
    case EpisodeDownload::Form::Retry:
        return QStringLiteral("Retry download");
    // Progress, Indeterminate and Downloaded get no tooltip.
    default:
        return {};
    }
}

QString downloadTooltip(const Library &library, const Episode &episode)
{
    return tooltipIn(library, episode);
}

QString downloadTooltip(const Library &library, const StoredEpisode &episode)
{
    return tooltipIn(library, episode);
}

QString episodeCountText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" episode") : QStringLiteral(" episodes"));
}

QString episodeDateText(Date date)
{
    // A NaN or infinite date is set to 0 first, because clamping it would give no usable date.
    if (!std::isfinite(date))
        date = 0;
    date = std::clamp(date, kEarliest, kLatest);
    // The date is taken after conversion to local time, so it is the user's calendar day.
    return QLocale().toString(dateTimeFromDate(date).toLocalTime().date(), QLocale::ShortFormat);
}

QString episodeDurationText(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > kLongestDuration)
        return {};
    return formatDuration(seconds);
}

QString updatedText(Date lastFetched, Date now)
{
    // elapsed is never negative: a fetch time after `now` reads "0 seconds", and non-finite input
    // counts as 0.
    const double elapsed = std::isfinite(lastFetched) && std::isfinite(now) ? std::max(0.0, now - lastFetched) : 0;
    const auto unit = [](qint64 n, const char *one, const char *many) {
        return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
    };
    QString span;
    // Each span truncates to the largest unit below its next threshold: 7200 s gives "2 hours", 90
    // s gives "1 minute". Months use 30.44 days and years 365.25.
    if (elapsed < 60)
        span = unit(qint64(elapsed), "second", "seconds");
    else if (elapsed < 3600)
        span = unit(qint64(elapsed / 60), "minute", "minutes");
    else if (elapsed < 86400)
        span = unit(qint64(elapsed / 3600), "hour", "hours");
    else if (elapsed < 86400 * 7)
        span = unit(qint64(elapsed / 86400), "day", "days");
    else if (elapsed < 86400 * 30.44)
        span = unit(qint64(elapsed / (86400 * 7)), "week", "weeks");
    else if (elapsed < 86400 * 365.25)
        span = unit(qint64(elapsed / (86400 * 30.44)), "month", "months");
    else
        span = unit(qint64(std::min(elapsed / (86400 * 365.25), 1e9)), "year", "years");
    return QStringLiteral("Updated ") + span + QStringLiteral(" ago");
}

QCoro::Task<> startDownload(QPointer<Library> library, QUuid episodeID)
{
    // A library destroyed before the click ran ends the task without doing anything.
    if (!library)
        co_return;
    // Exceptions stop here, so they never escape the coroutine.
    try {
        co_await library->downloadEpisode(episodeID);
    } catch (const std::exception &) {
        // The episode shows as failed with Retry, which says why.
    }
}

} // namespace zelto
