/*
 * Stages the app's podcast screens in named states for screenshots. A loopback HTTP server
 * supplies artwork, a feed, search results and media, and the library is filled with made-up
 * shows. showPodcastShots reads the state word that follows "--podcasts" and polls until the main
 * window is exposed and a window state exists, then calls show once. show registers the server's
 * replies, fills the library unless the state is "empty", and drives the QML screen through
 * chained 300 ms timers so each step finds the objects the previous step caused to be built.
 */
#include "PodcastShots.h"

#include "MaintenanceShots.h"

#include "library/Library.h"
#include "podcasts/PodcastSearchController.h"
#include "shell/AppCoordinator.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

namespace zelto::bench {

namespace {

using Reply = zelto::test::LoopbackHttpServer::Reply;
constexpr Date kNow = 787000000.0;  // December 2025

// Paints a 300 by 300 diagonal gradient from one colour to the other, centres the text in bold
// white, and returns the image as PNG bytes for an artwork reply.
QByteArray artwork(QColor from, QColor to, const QString &text)
{
    QImage image(300, 300, QImage::Format_RGB32);
    {
        // The painter lives in its own scope so painting has ended before the image is saved.
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 300, 300);
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("Sans"), 64, QFont::Bold));
        painter.drawText(image.rect(), Qt::AlignCenter, text);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds an RSS channel with eight items whose enclosures point back at this server. Item i is
// numbered 40 - i and dated day 1 + i, so i = 0 gives Episode 40 on 01 Dec and i = 7 gives Episode
// 33 on 08 Dec; the "0" prefix yields two digits only because i stays below 9.
QByteArray feed(const zelto::test::LoopbackHttpServer &server)
{
    QByteArray items;
    for (int i = 0; i < 8; ++i) {
        items += "<item><title>Episode " + QByteArray::number(40 - i) + ": The long road to somewhere</title>"
                 "<pubDate>Mon, 0" + QByteArray::number(1 + i) + " Dec 2025 08:00:00 +0000</pubDate>"
                 "<enclosure url=\"" + server.url(QStringLiteral("/media/p%1.mp3").arg(i)).toEncoded()
                 + "\" type=\"audio/mpeg\" length=\"1\"/></item>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
           "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Slow History</title>"
           "<description>A patient walk through the centuries, one small story at a time.</description>"
           "<itunes:image href=\"" + server.url(QStringLiteral("/art/1.png")).toEncoded() + "\"/>"
           + items + "</channel></rss>";
}

// Fills the library with four shows holding 7, 1, 0 and 12 episodes, and hands back the first
// show's id and its first episode's id as uppercase text without braces.
void populate(Library *library, zelto::test::LoopbackHttpServer *server, QString &firstPodcast, QString &firstEpisode)
{
    struct Show
    {
        const char *title;
        const char *art;
        int episodes;
    } shows[] = {{"Slow History", "/art/1.png", 7}, {"The Kitchen Table", "/art/2.png", 1},
                 {"Field Recordings & Notes", "/art/missing.png", 0}, {"Night Shift Radio", "/art/3.png", 12}};
    QList<Podcast> podcasts;
    QList<Episode> episodes;
    for (const Show &show : shows) {
        Podcast p;
        p.id = QUuid::createUuid();
        p.title = QString::fromUtf8(show.title);
        p.feedURL = server->url(QStringLiteral("/feed/") + p.id.toString(QUuid::WithoutBraces));
        p.description = QStringLiteral("About the show.");
        // Every entry has a non-empty art path, so each show gets an artwork address;
        // "/art/missing.png" gets no reply from show().
        if (*show.art)
            p.artworkURL = server->url(QString::fromLatin1(show.art));
        p.lastFetched = kNow - 3 * 3600;
        // The first show's feed was cut short: its list header says so.
        p.feedCut = podcasts.isEmpty();
        podcasts.append(p);
        for (int i = 0; i < show.episodes; ++i) {
            Episode e;
            e.id = QUuid::createUuid();
            e.podcastID = p.id;
            // Titles count down from the show's episode count, so Slow History runs Episode 7 to
            // Episode 1; odd positions get the short title.
            e.title = QStringLiteral("Episode %1: %2").arg(show.episodes - i).arg(
                i % 2 ? QStringLiteral("A short one") : QStringLiteral("The long road to somewhere, and back again"));
            // Each episode is one week older than the one before it.
            e.publishDate = kNow - i * 7 * 86400.0;
            // The fourth episode has no duration; the rest grow by 421 s, so i = 2 gives 2642 s.
            e.duration = i == 3 ? 0 : 1800 + i * 421;
            e.remoteURL = server->url(QStringLiteral("/media/%1.mp3").arg(e.id.toString(QUuid::WithoutBraces)));
            e.episodeDescription = QStringLiteral(
                "<p>This week: how a river changed a town, and the town changed back. "
                "With <b>guests</b> from the archive &amp; a <a href=\"https://example.invalid\">reading list</a>.</p>"
                "<ul><li>Part one: the flood</li><li>Part two: the bridge</li></ul>");
            // Only shows with more than four episodes have played ones: Slow History and Night
            // Shift Radio.
            e.isPlayed = i >= 4;
            // Position 1 is downloaded and position 2 failed, so only shows with at least three
            // episodes have a failed one.
            e.downloadState = i == 1 ? DownloadState::downloaded : i == 2 ? DownloadState::failed
                                                                          : DownloadState::notDownloaded;
            episodes.append(e);
        }
    }
    library->setPodcastsAndEpisodes(podcasts, episodes);
    // The first show has episodes, so both lists are non-empty and first() is the newest Slow
    // History episode.
    firstPodcast = podcasts.first().id.toString(QUuid::WithoutBraces).toUpper();
    firstEpisode = episodes.first().id.toString(QUuid::WithoutBraces).toUpper();

    // The newest episode downloads and stays at 40 %.
    const QByteArray data(200 * 1024, 'x');
    Reply held = Reply::bytes(data, "audio/mpeg");
    // 204800 * 2 / 5 = 81920 bytes are sent before the reply stops and is held open.
    held.cutAfter = data.size() * 2 / 5;
    held.holdAfterCut = true;
    // The held reply is registered before the download starts so the request receives it.
    server->setReply(episodes.first().remoteURL.path(), held);
    library->downloadEpisode(episodes.first().id);
}

void show(const QString &state)
{
    QQuickWindow *window = mainWindow();
    WindowState *windowState = firstWindowState();
    Library *library = ZeltoApp::instance()->coordinator()->library();
    if (!window || !windowState || !library)
        return;
    // Parented to the window, the server stays alive for every later timer and request.
    auto *server = new zelto::test::LoopbackHttpServer(window);
    // Points the iTunes base variable at this server so the search requests made later can be
    // answered by the /search reply.
    qputenv("ZELTO_ITUNES_BASE", server->baseUrl().toString().toUtf8());
    server->setReply(QStringLiteral("/art/1.png"), Reply::bytes(artwork(0x2b4c7e, 0xe08e45, "SH"), "image/png"));
    server->setReply(QStringLiteral("/art/2.png"), Reply::bytes(artwork(0x3f7d4e, 0xd8c25a, "KT"), "image/png"));
    server->setReply(QStringLiteral("/art/3.png"), Reply::bytes(artwork(0x1d1d3a, 0x8a4fd0, "NS"), "image/png"));
    server->setReply(QStringLiteral("/feed.rss"), Reply::bytes(feed(*server), "application/rss+xml"));
    // Result URLs append "1.png" and "3.png" to this prefix; the third result has no artwork
    // field, and the second reports zero tracks and a feed under the reserved .invalid domain.
    const QByteArray art = server->url(QStringLiteral("/art/")).toEncoded();
    server->setReply(QStringLiteral("/search"),
                     Reply::json(R"({"results":[
        {"trackId":1,"trackName":"Slow History","artistName":"Ada Lindqvist","feedUrl":")"
                                 + server->url(QStringLiteral("/feed.rss")).toEncoded() + R"(","artworkUrl600":")" + art
                                 + R"(1.png","trackCount":214,"genres":["History","Society"]},
        {"trackId":2,"trackName":"History of the Small Things","artistName":"Two Friends Media","feedUrl":"https://f.invalid/2","artworkUrl600":")"
                                 + art + R"(3.png","trackCount":0,"genres":["Education"]},
        {"trackId":3,"trackName":"A History Podcast With a Very Long Name That Does Not Fit","artistName":"Independent","feedUrl":"https://f.invalid/3","trackCount":37}]})"));

    // Replaces the /search reply registered above with a dropped connection.
    if (state == QLatin1String("offline"))
        server->setReply(QStringLiteral("/search"), Reply::dropped());

    // "empty" only selects the Podcasts sidebar and leaves the library unfilled.
    if (state != QLatin1String("empty")) {
        QString podcast, episode;
        populate(library, server, podcast, episode);
        windowState->select(WindowState::Sidebar::Podcasts);
        const QString feedURL = server->url(QStringLiteral("/feed.rss")).toString();
        // The delay gives the sidebar selection time to create the podcasts screen; everything the
        // lambda needs is captured by value.
        QTimer::singleShot(300, window, [window, windowState, library, podcast, episode, state, feedURL] {
            QObject *screen = window->findChild<QObject *>(QStringLiteral("podcastsScreen"));
            if (!screen)
                return;
            if (state == QLatin1String("status")) {
                if (auto *list = window->findChild<QObject *>(QStringLiteral("podcastListModel")))
                    QMetaObject::invokeMethod(list, "showStatus", Q_ARG(QString, QStringLiteral(
                        "Couldn’t update “Slow History”. The server didn’t answer.")));
            }
            if (state == QLatin1String("list") || state == QLatin1String("settings") || state == QLatin1String("status")) {
                screen->setProperty("selectedPodcastID", podcast);
                // The episode id comes from populate, so the lookup finds it.
                windowState->setSelectedEpisode(*library->findEpisode(QUuid(episode)));
            }
            // The episode whose download failed, with its Retry.
            if (state == QLatin1String("failed")) {
                screen->setProperty("selectedPodcastID", podcast);
                // Scans for the first failed episode of the first show, which is its third
                // episode.
                for (const StoredEpisode &e : library->episodes()) {
                    if (e.podcastID == QUuid(podcast) && e.downloadState == DownloadState::failed) {
                        windowState->setSelectedEpisode(e.toEpisode());
                        break;
                    }
                }
            }
            // The nested wait lets the episode list appear; returning here keeps the settings
            // state out of the search branch below.
            if (state == QLatin1String("settings")) {
                QTimer::singleShot(300, window, [window] {
                    if (QObject *list = window->findChild<QObject *>(QStringLiteral("episodeListView")))
                        list->setProperty("showingSyncSettings", true);
                });
                return;
            }
            if (state == QLatin1String("search") || state == QLatin1String("preview") || state == QLatin1String("offline")
                || state == QLatin1String("bad-address")) {
                // The sheet is opened first, and the next timer waits for its search controller to
                // exist.
                screen->setProperty("showingSearchSheet", true);
                QTimer::singleShot(300, window, [window, state, feedURL] {
                    auto *search = window->findChild<PodcastSearchController *>();
                    if (!search)
                        return;
                    if (state == QLatin1String("search")) {
                        search->setSearchText(QStringLiteral("history"));
                    } else if (state == QLatin1String("offline")) {
                        search->setSearchText(QStringLiteral("jazz"));
                    } else if (state == QLatin1String("bad-address")) {
                        // An address the server does not know: the line and its cause below it.
                        search->setMode(PodcastSearchController::Mode::Url);
                        // The server has no reply for gone.rss, so the preview fails.
                        search->setUrlText(QString(feedURL).replace(QStringLiteral("feed.rss"), QStringLiteral("gone.rss")));
                        search->previewAddress();
                    } else {
                        // "preview" loads the served feed through the same address path.
                        search->setMode(PodcastSearchController::Mode::Url);
                        search->setUrlText(feedURL);
                        search->previewAddress();
                    }
                });
            }
        });
    } else {
        windowState->select(WindowState::Sidebar::Podcasts);
    }
}

} // namespace

// Does nothing without the flag. A missing state word reads as an empty string, which fills the
// library and selects Podcasts but matches no further state.
void showPodcastShots(QQmlApplicationEngine &engine, const QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--podcasts"));
    if (at < 0)
        return;
    const QString state = args.value(at + 1);
    // Parented to the engine; it is stopped before show runs, so show is called only once.
    auto *poll = new QTimer(&engine);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, &engine, [poll, state] {
        QQuickWindow *window = mainWindow();
        if (!window || !window->isExposed() || !firstWindowState())
            return;
        poll->stop();
        show(state);
    });
    poll->start();
}

} // namespace zelto::bench
