#pragma once

#include "records/Date.h"
#include "podcasts/Episode.h"
#include "podcasts/StoredEpisode.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zelto {

class Library;

// How an episode's download shows in a row and in the detail view.
class EpisodeDownload : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("values only")

public:
    // Download: not downloaded, unplayed. DownloadAgain: not downloaded,
    // played. Progress: running with a known fraction; Indeterminate: running
    // without one. Retry: failed.
    enum class Form { Download, DownloadAgain, Progress, Indeterminate, Downloaded, Retry };
    Q_ENUM(Form)
};

// The episode's download as the window shows it. "downloading" with no
// transfer running in this process can never finish, so it shows as failed
// (the store keeps what it holds until the next real change).
[[nodiscard]] EpisodeDownload::Form downloadForm(const Episode &episode, std::optional<double> fraction,
                                                 bool transferRunning);
// The same for an episode of this library, with its current fraction.
[[nodiscard]] EpisodeDownload::Form downloadForm(const Library &library, const Episode &episode);
[[nodiscard]] EpisodeDownload::Form downloadForm(const Library &library, const StoredEpisode &episode);
[[nodiscard]] QString downloadTooltip(EpisodeDownload::Form form);
// The same for an episode of this library: a failed one says why it failed.
[[nodiscard]] QString downloadTooltip(const Library &library, const Episode &episode);
[[nodiscard]] QString downloadTooltip(const Library &library, const StoredEpisode &episode);

// "1 episode", "N episodes".
[[nodiscard]] QString episodeCountText(qsizetype count);
// The date alone in the locale's short form; a stored date far outside any
// calendar is clamped first.
[[nodiscard]] QString episodeDateText(Date date);
// The duration as "m:ss"/"h:mm:ss", or empty when there is none to show
// (zero, negative, non-finite or absurdly large).
[[nodiscard]] QString episodeDurationText(double seconds);
// "Updated 5 minutes ago" for a fetch time, relative to `now`.
[[nodiscard]] QString updatedText(Date lastFetched, Date now);

// A download button's click: the library downloads the episode; a failure
// shows as the episode's failed state, with its reason in the Retry tooltip
// and the detail.
QCoro::Task<> startDownload(QPointer<Library> library, QUuid episodeID);

} // namespace zelto
