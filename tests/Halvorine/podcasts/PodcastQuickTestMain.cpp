// Qt Quick tests of the podcast screens, offscreen, over an onboarded
// application, with a loopback server standing in for the feeds' hosts.
#include "shell/AppCoordinator.h"
#include "QuickTestSetup.h"
#include "shell/WindowState.h"
#include "library/Library.h"
#include "support/LoopbackHttpServer.h"
#include "Clock.h"

#include <QBuffer>
#include <QImage>

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

// Links the statically built QML modules into this executable so the QML tests can import them.
Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

namespace {

using Reply = zelto::test::LoopbackHttpServer::Reply;

// What the QML tests reach: the library's podcasts and episodes, and what
// the server was asked.
class PodcastSupport : public QObject
{
    Q_OBJECT

public:
    // The loopback server starts with the object; its base address goes into ZELTO_ITUNES_BASE so
    // directory searches made by the screens reach it. The destructor unsets the variable.
    explicit PodcastSupport(zelto::Library *library) : m_library(library)
    {
        qputenv("ZELTO_ITUNES_BASE", m_server.baseUrl().toString().toUtf8());
    }
    ~PodcastSupport() override { qunsetenv("ZELTO_ITUNES_BASE"); }

    // The directory's host closes every connection without an answer, as when offline.
    Q_INVOKABLE void dropSearches() { m_server.setReply(QStringLiteral("/search"), Reply::dropped()); }
    // A feed at path: a real one, or a page that is no feed.
    Q_INVOKABLE void serveFeed(const QString &path, bool valid)
    {
        // A valid feed is a minimal RSS channel titled "New Show"; otherwise an HTML page is
        // served with the helper's default status, so the address answers but holds no feed.
        m_server.setReply(path, valid ? Reply::bytes(R"(<?xml version="1.0"?><rss version="2.0"><channel>)"
                                                     "<title>New Show</title></channel></rss>",
                                                     "application/rss+xml")
                                      : Reply::html("<html><body>Moved</body></html>"));
    }

    // Empties both podcasts and episodes in one call.
    Q_INVOKABLE void clear() { m_library->setPodcastsAndEpisodes({}, {}); }
    // Appends to a copy of the podcast list and writes the whole list back. The feed address is
    // /feed/<id> on the loopback server, and the id comes back in the upper-case, brace-less form
    // that text makes.
    Q_INVOKABLE QString addPodcast(const QString &title)
    {
        zelto::Podcast p;
        p.id = QUuid::createUuid();
        p.title = title;
        p.feedURL = m_server.url(QStringLiteral("/feed/") + p.id.toString(QUuid::WithoutBraces));
        QList<zelto::Podcast> podcasts = m_library->podcasts();
        podcasts.append(p);
        m_library->setPodcasts(podcasts);
        return text(p.id);
    }
    // state: 0 not downloaded, 1 downloading, 2 downloaded, 3 failed.
    Q_INVOKABLE QString addEpisode(const QString &podcastID, const QString &title, int state, bool played)
    {
        zelto::Episode e;
        e.id = QUuid::createUuid();
        e.podcastID = QUuid(podcastID);
        e.title = title;
        // Each episode is dated 86400 later per episode already in the library, so episodes added
        // in turn get increasing publish dates.
        e.publishDate = 790000000.0 + m_library->episodes().size() * 86400.0;
        e.duration = 1865;
        e.remoteURL = m_server.url(QStringLiteral("/media/") + e.id.toString(QUuid::WithoutBraces) + ".mp3");
        e.downloadState = zelto::DownloadState(state);
        e.isPlayed = played;
        e.episodeDescription = QStringLiteral("<p>Notes with <b>markup</b> &amp; more.</p>");
        m_library->addEpisodes({e});
        return text(e.id);
    }
    Q_INVOKABLE void selectEpisode(zelto::WindowState *window, const QString &episodeID)
    {
        // The id must name an existing episode: the result of findEpisode is dereferenced without
        // a check.
        window->setSelectedEpisode(*m_library->findEpisode(QUuid(episodeID)));
    }
    Q_INVOKABLE bool isPlayed(const QString &episodeID) const
    {
        return m_library->findEpisode(QUuid(episodeID))->isPlayed;
    }
    Q_INVOKABLE void setPlayed(const QString &episodeID, bool played) { m_library->setPlayed(QUuid(episodeID), played); }
    Q_INVOKABLE QString rule(const QString &podcastID) const
    {
        // Returns the rule as "kind:value" with the kind as its integer, e.g. kind 1 with value 3
        // gives "1:3", so QML can compare one string.
        const zelto::PodcastAutoDownloadRule rule = m_library->findPodcast(QUuid(podcastID))->autoDownloadRule;
        return QStringLiteral("%1:%2").arg(int(rule.kind)).arg(rule.value);
    }
    Q_INVOKABLE QString serverUrl(const QString &path) const { return m_server.url(path).toString(); }
    // A podcast's artwork address on the server; with `served` a small PNG
    // answers there, else the server's 404.
    Q_INVOKABLE void setArtwork(const QString &podcastID, const QString &path, bool served)
    {
        // With served, an 8 by 8 image is encoded as PNG into memory through QBuffer and served at
        // path as image/png.
        if (served) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            m_server.setReply(path, zelto::test::LoopbackHttpServer::Reply::bytes(png, "image/png"));
        }
        // The artwork address is set whether or not it is served, so an unserved path makes the
        // screen fetch a 404.
        changePodcast(podcastID, [&](zelto::Podcast &p) { p.artworkURL = m_server.url(path); });
    }
    // The podcast's last fetch, this many seconds before now.
    Q_INVOKABLE void setFetched(const QString &podcastID, double secondsAgo)
    {
        // secondsAgo is subtracted from currentDate(), so 0 means fetched just now.
        changePodcast(podcastID, [&](zelto::Podcast &p) { p.lastFetched = zelto::currentDate() - secondsAgo; });
    }
    Q_INVOKABLE int requestCount() const { return int(m_server.requests().size()); }
    Q_INVOKABLE QString requestPaths() const
    {
        QStringList paths;
        for (const auto &request : m_server.requests())
            paths.append(request.path);
        // Paths are joined by single spaces in the order the server received them.
        return paths.join(u' ');
    }

private:
    static QString text(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
    template<typename Change>
    void changePodcast(const QString &podcastID, Change change)
    {
        // Applies change to the podcast with the matching id in a copy, then writes the whole list
        // back; an unknown id changes nothing, yet the list is still set.
        QList<zelto::Podcast> podcasts = m_library->podcasts();
        for (zelto::Podcast &p : podcasts) {
            if (p.id == QUuid(podcastID))
                change(p);
        }
        m_library->setPodcasts(podcasts);
    }

    // Not owned: the application coordinator's library, which outlives this object.
    zelto::Library *m_library;
    zelto::test::LoopbackHttpServer m_server;
};

// Starts an onboarded application and exposes a PodcastSupport over that application's library to
// the QML tests under the name "podcastSupport".
class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("podcastSupport"), Start::onboardedApp,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             return std::make_unique<PodcastSupport>(quick.app->coordinator()->library());
                         })
    {
    }
};

} // namespace

// Runs the QML test cases named podcastscreens, with Setup building the application and support
// object first.
QUICK_TEST_MAIN_WITH_SETUP(podcastscreens, Setup)

#include "PodcastQuickTestMain.moc"
