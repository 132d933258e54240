#pragma once

#include "records/CompactUrl.h"
#include "records/Date.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <optional>

namespace zelto {

enum class DownloadState : quint8 { notDownloaded, downloading, downloaded, failed };

inline constexpr std::array<DownloadState, 4> allDownloadStates{
    DownloadState::notDownloaded, DownloadState::downloading, DownloadState::downloaded, DownloadState::failed};

[[nodiscard]] QString toString(DownloadState state);
[[nodiscard]] std::optional<DownloadState> downloadStateFromString(const QString &raw);

// One item of a feed; belongs to its podcast through podcastID only.
struct Episode
{
    QUuid id;
    QUuid podcastID;
    QString title;
    QString episodeDescription;
    Date publishDate = 0;
    double duration = 0;
    // Kept as its encoded text: a feed may bring 250,000 of them.
    CompactUrl remoteURL;
    std::optional<QUrl> localURL;
    bool isPlayed = false;
    DownloadState downloadState = DownloadState::notDownloaded;
    std::optional<QString> guid;
    // The feed gave no date that could be read: publishDate is when the
    // episode was first seen, which must not count as its age. Stored as
    // "undated" only when true.
    bool undated = false;
    // Why the last download failed, in words for the window; kept while the
    // state is failed. Stored as "failureReason" only when not empty.
    QString failureReason{};

    bool operator==(const Episode &) const = default;
};

} // namespace zelto
