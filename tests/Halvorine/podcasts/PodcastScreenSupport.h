/*
 * Builders for podcasts and episodes with fresh random ids and addresses under the reserved
 * .invalid domain, which never resolves, plus idText for the upper-case, brace-less id form the
 * models take. PodcastLibrary gives each test a library in a temporary app-data folder and a
 * window state without the application.
 */
#pragma once

#include "library/Library.h"
#include "rip/CDRipController.h"
#include "shell/WindowState.h"
#include "support/TempAppData.h"

#include <QUuid>

#include <memory>

namespace zelto::test {

inline Podcast screenPodcast(const QString &title)
{
    Podcast p;
    p.id = QUuid::createUuid();
    p.title = title;
    p.feedURL = QUrl(QStringLiteral("https://feeds.invalid/") + p.id.toString(QUuid::WithoutBraces));
    return p;
}

inline Episode screenEpisode(const Podcast &podcast, const QString &title, Date published,
                             DownloadState state = DownloadState::notDownloaded, bool played = false)
{
    Episode e;
    e.id = QUuid::createUuid();
    e.podcastID = podcast.id;
    e.title = title;
    e.publishDate = published;
    e.remoteURL = QUrl(QStringLiteral("https://media.invalid/") + e.id.toString(QUuid::WithoutBraces) + ".mp3");
    e.downloadState = state;
    e.isPlayed = played;
    return e;
}

inline QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A library in a temporary folder and a window state without the application.
struct PodcastLibrary
{
    TempAppData appData;
    // Declared after appData, so the temporary folder exists before the library's Music path is
    // taken from it.
    Library library{QUrl::fromLocalFile(appData.path(QStringLiteral("Music")))};
    WindowState window{nullptr, std::make_unique<CDRipController>()};
};

} // namespace zelto::test
