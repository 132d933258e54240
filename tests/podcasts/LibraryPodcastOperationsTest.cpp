/*
 * Integration tests that drive a Library against a loopback HTTP server, a temporary app-data
 * folder and a fixed clock. They cover subscribing, refreshing and merging, refresh-all
 * concurrency, large feeds landing in slices, downloads, file deletion and automatic-download
 * rules. The fixture serves feeds and files by path; a test rewrites a reply to change what the
 * next fetch sees. Tests await each Library task to completion and compare the in-memory podcasts
 * and episodes with what saved() reads back from the store file. Tests that restart the app
 * destroy and recreate the Library on the same root.
 */
#include "library/Library.h"
#include "library/LibraryPodcastTesting.h"
#include "podcasts/EpisodeDownloader.h"
#include "podcasts/RSSParser.h"
#include "stores/StoreCodec.h"

#include "podcasts/PodcastTestSupport.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/SmallFileSystem.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::LoopbackHttpServer;
using zelto::test::rssDocument;
using zelto::test::TempAppData;
using Reply = LoopbackHttpServer::Reply;
using DownloadError = EpisodeDownloader::DownloadError;

namespace {

// The scoped clock starts here, so every date below is an offset of whole days (86400 s) or hours
// from it.
constexpr Date kNow = 800000000.0;  // 2026-05-09 (seconds since 2001)

// Formats a Date as an RSS pubDate. The zone text is fixed as +0000, and Qt 6 writes day and month
// names in English, so Latin-1 holds the whole string.
QByteArray rfc822(Date date)
{
    return dateTimeFromDate(date).toString(QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")).toLatin1();
}

// Describes one feed item for serveFeed.
struct Item
{
    QByteArray title;
    QByteArray path;  // enclosure path on the server
    QByteArray guid;  // empty: none
    // When this is unset, the item gets no pubDate and the library stores the episode as undated.
    std::optional<Date> date;
};

class LibraryPodcastTest : public ::testing::Test
{
protected:
    // Members are constructed before this body runs, so the clock, app data and server already
    // exist when the Library opens its Music root.
    LibraryPodcastTest() { library = std::make_unique<Library>(QUrl::fromLocalFile(root())); }
    // The Library is torn down while the server, app data and clock it may still touch are alive.
    ~LibraryPodcastTest() override { library.reset(); }

    QString root() const { return appData.path(QStringLiteral("Music")); }
    QString podcastsFolder() const { return root() + QStringLiteral("/Podcasts"); }

    // Builds an RSS channel from the items and sets it as the reply at path, replacing any earlier
    // reply; calling it again is how a test changes a feed before a refresh. Enclosures point at
    // this server. A guid or pubDate is written only when the item has one. The extra text lands
    // after the description, where channel tags such as artwork go.
    void serveFeed(const QString &path, const QByteArray &title, const QList<Item> &items, const QByteArray &extra = {})
    {
        QByteArray channel = "<title>" + title + "</title><description>About</description>" + extra;
        for (const Item &item : items) {
            channel += "<item><title>" + item.title + "</title><enclosure url=\""
                + server.url(QString::fromLatin1(item.path)).toEncoded() + "\"/>";
            if (!item.guid.isEmpty())
                channel += "<guid>" + item.guid + "</guid>";
            if (item.date)
                channel += "<pubDate>" + rfc822(*item.date) + "</pubDate>";
            channel += "</item>";
        }
        server.setReply(path, Reply::bytes(rssDocument(channel), "application/rss+xml"));
    }

    void serveFile(const QString &path, const QByteArray &content)
    {
        server.setReply(path, Reply::bytes(content, "audio/mpeg"));
    }

    // Blocks until the subscription finishes; an error thrown by the task, such as a refusal,
    // reaches the caller.
    Podcast subscribe(const QString &path)
    {
        return awaitTask(library->subscribe(server.url(path)));
    }

    // Returns a copy of the first stored episode with that title, or nothing. Later library
    // changes do not alter what was returned.
    std::optional<Episode> episode(const QString &title) const
    {
        for (const StoredEpisode &e : library->episodes()) {
            if (e.title() == title)
                return e.toEpisode();
        }
        return std::nullopt;
    }

    // A missing title records a test failure but returns a null id instead of aborting, so the
    // test goes on to report its other checks.
    QUuid idOf(const QString &title) const
    {
        const std::optional<Episode> e = episode(title);
        EXPECT_TRUE(e) << title.toStdString();
        return e ? e->id : QUuid();
    }

    // The store as written, after the writer has caught up.
    PodcastStore::Store saved() const
    {
        // Flushing first makes the file hold every pending change before it is decoded.
        library->flush();
        return StoreCodec::decodePodcastStore(appData.read(TempAppData::storePath(Library::Store::podcasts)));
    }

    // Every file below the root, relative, hidden ones included, but for the root's own marker.
    QStringList fileTree() const
    {
        // Lists regular, hidden and system files, recursing into subfolders; directories
        // themselves never appear.
        QStringList files;
        QDirIterator it(root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(root()).relativeFilePath(it.next()));
        // The root's marker exists whatever the test does, so dropping it lets an untouched
        // library compare equal to an empty list.
        files.removeAll(Library::rootMarkerName);
        // Sorting makes the comparison independent of directory iteration order.
        files.sort();
        return files;
    }

    // Gives empty bytes when the file can't be opened, so a missing file reads the same as an
    // empty one. Tests that need absence check QFileInfo::exists instead.
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared first so it is in force before the Library reads the time, since members initialize
    // in declaration order.
    zelto::test::ScopedClock clock{kNow};
    TempAppData appData;
    LoopbackHttpServer server;
    // A pointer so tests can destroy and rebuild the Library to mimic a restart or a quit.
    std::unique_ptr<Library> library;
};

} // namespace

TEST_F(LibraryPodcastTest, SubscribeRefreshDownloadPlayAndUnsubscribe)
{
    // Three episodes dated one, two and three days back, plus a channel artwork tag.
    serveFeed(QStringLiteral("/feed"), "Talk: Weekly",
              {{"Ep 3", "/3.mp3", "g3", kNow - 1 * 86400}, {"Ep 2", "/2.mp3", "g2", kNow - 2 * 86400},
               {"Ep 1", "/1.mp3", "g1", kNow - 3 * 86400}},
              "<itunes:image href=\"https://img.example/cover.png\"/>");
    // /4.mp3 is served already, ahead of the feed that will list it.
    for (const char *name : {"/1.mp3", "/2.mp3", "/3.mp3", "/4.mp3"})
        serveFile(QString::fromLatin1(name), QByteArray("audio of ") + name);

    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    EXPECT_EQ(podcast.title, QStringLiteral("Talk: Weekly"));
    // A fresh subscription has no automatic-download rule.
    EXPECT_EQ(podcast.autoDownloadRule, PodcastAutoDownloadRule::none());
    EXPECT_EQ(library->podcasts(), QList<Podcast>{podcast});
    ASSERT_EQ(library->episodes().size(), 3);
    EXPECT_EQ(saved().podcasts, library->podcasts());
    EXPECT_TRUE(fileTree().filter(QStringLiteral("Podcasts/")).isEmpty());  // subscribing downloads nothing

    // Setting a rule records it but starts no download until the next refresh applies it.
    library->setAutoDownloadRule(PodcastAutoDownloadRule::latestN(2), podcast);
    EXPECT_TRUE(server.requests(QStringLiteral("/3.mp3")).isEmpty());  // a rule alone starts nothing

    // The feed moves Ep 3 to a new address, drops its artwork and adds Ep 4.
    clock.advance(3600);
    // Ep 3 keeps guid g3 but gets a new title and address, so the refresh must match it by guid;
    // Ep 4 is new; the artwork tag is gone.
    serveFeed(QStringLiteral("/feed"), "Talk: Weekly",
              {{"Ep 4", "/4.mp3", "g4", kNow}, {"Ep 3 (new cut)", "/3b.mp3", "g3", kNow},
               {"Ep 2", "/2.mp3", "g2", kNow - 2 * 86400}, {"Ep 1", "/1.mp3", "g1", kNow - 3 * 86400}});
    serveFile(QStringLiteral("/3b.mp3"), "audio of /3b.mp3");
    // The refresh runs one clock hour after subscribing.
    awaitTask(library->refreshPodcast(podcast));

    const Podcast refreshed = library->podcasts().first();
    // Artwork missing from the feed clears the stored artwork instead of keeping the old one.
    EXPECT_EQ(refreshed.artworkURL, std::nullopt);
    // lastFetched is the clock at the refresh: kNow + 3600.
    EXPECT_EQ(refreshed.lastFetched, std::optional<Date>(kNow + 3600));
    EXPECT_EQ(refreshed.autoDownloadRule, PodcastAutoDownloadRule::latestN(2));
    ASSERT_EQ(library->episodes().size(), 4);
    const std::optional<Episode> ep3 = episode(QStringLiteral("Ep 3 (new cut)"));
    ASSERT_TRUE(ep3);
    EXPECT_EQ(ep3->publishDate, kNow - 86400);  // the stored date stays
    // The address does follow the feed, unlike the date.
    EXPECT_EQ(ep3->remoteURL, server.url(QStringLiteral("/3b.mp3")));

    // The refresh returned after its automatic downloads: the two newest.
    const QString folder = podcastsFolder() + QStringLiteral("/Talk- Weekly");
    EXPECT_EQ(episode(QStringLiteral("Ep 4"))->downloadState, DownloadState::downloaded);
    EXPECT_EQ(episode(QStringLiteral("Ep 4"))->localURL, QUrl::fromLocalFile(folder + QStringLiteral("/Ep 4.mp3")));
    EXPECT_EQ(ep3->downloadState, DownloadState::downloaded);
    // Ep 2 is the third newest, outside latestN(2).
    EXPECT_EQ(episode(QStringLiteral("Ep 2"))->downloadState, DownloadState::notDownloaded);
    EXPECT_EQ(contents(folder + QStringLiteral("/Ep 3 (new cut).mp3")), "audio of /3b.mp3");
    // Progress entries go once their downloads finish.
    EXPECT_TRUE(library->downloadProgress().isEmpty());

    // Marking played removes the download: the state goes back to notDownloaded, localURL is
    // cleared and the file goes, as the file tree below shows.
    library->setPlayed(idOf(QStringLiteral("Ep 4")), true);
    EXPECT_EQ(episode(QStringLiteral("Ep 4"))->downloadState, DownloadState::notDownloaded);
    EXPECT_FALSE(episode(QStringLiteral("Ep 4"))->localURL.has_value());
    EXPECT_TRUE(episode(QStringLiteral("Ep 4"))->isPlayed);
    // Marking unplayed again does not bring the file back.
    library->setPlayed(idOf(QStringLiteral("Ep 4")), false);
    EXPECT_EQ(fileTree(), QStringList{QStringLiteral("Podcasts/Talk- Weekly/Ep 3 (new cut).mp3")});

    // The store written before unsubscribing must match memory, so the empty store checked
    // afterwards is a real change.
    const PodcastStore::Store beforeUnsubscribe = saved();
    EXPECT_EQ(beforeUnsubscribe.podcasts, library->podcasts());
    EXPECT_EQ(beforeUnsubscribe.episodes, library->episodes());

    // Unsubscribing drops the podcast, its episodes and their downloaded files.
    library->unsubscribe(refreshed);
    EXPECT_TRUE(library->podcasts().isEmpty());
    EXPECT_TRUE(library->episodes().isEmpty());
    EXPECT_EQ(fileTree(), QStringList());
    EXPECT_TRUE(QFileInfo(folder).isDir());  // the folder stays
    // The store file is rewritten as an empty store, not deleted.
    EXPECT_EQ(appData.read(TempAppData::storePath(Library::Store::podcasts)).isEmpty(), false);
    EXPECT_EQ(saved(), PodcastStore::Store{});
}

// The library holds one podcast per feed address: a second subscription is
// refused and says so, whether the first ended long ago or while the second
// was fetching. The address is compared as the add sheet compares it.
TEST_F(LibraryPodcastTest, ASecondSubscriptionToAnAddressIsRefused)
{
    // The title is XML-escaped in the feed; the refusal message shows it decoded as "&".
    serveFeed(QStringLiteral("/feed"), "Talk &amp; Tea", {{"Ep 1", "/1.mp3", "g1", kNow}});
    // "/feed/" gets a reply of its own, to show below that it counts as another feed.
    serveFeed(QStringLiteral("/feed/"), "Slashed", {{"Ep 1", "/1.mp3", "g1", kNow}});
    const Podcast first = subscribe(QStringLiteral("/feed"));
    // Saves and requests are counted so the test can show a refusal costs neither a fetch nor a
    // write.
    const int savesBefore = library->saveCount(Library::Store::podcasts);
    const int requestsBefore = int(server.requests(QStringLiteral("/feed")).size());

    try {
        awaitTask(library->subscribe(server.url(QStringLiteral("/feed"))));
        ADD_FAILURE() << "subscribed twice";
    } catch (const Library::AlreadySubscribedError &error) {
        // The message names the existing podcast by its title.
        EXPECT_EQ(error.message(), QStringLiteral("You’re already subscribed to “Talk & Tea”."));
    }
    EXPECT_EQ(server.requests(QStringLiteral("/feed")).size(), requestsBefore);  // refused before fetching
    EXPECT_EQ(library->podcasts(), QList<Podcast>{first});
    EXPECT_EQ(library->episodes().size(), 1);
    EXPECT_EQ(library->saveCount(Library::Store::podcasts), savesBefore);
    // findPodcastByFeed finds the first podcast by the same address.
    EXPECT_EQ(library->findPodcastByFeed(server.url(QStringLiteral("/feed")))->id, first.id);

    // A trailing slash is another feed.
    awaitTask(library->subscribe(server.url(QStringLiteral("/feed/"))));
    // The feed at "/feed/" becomes a second podcast.
    EXPECT_EQ(library->podcasts().size(), 2);

    // Two subscriptions to one new address at once: the one that ends second
    // is refused, whichever of the two that is.
    serveFeed(QStringLiteral("/new"), "New", {{"Ep 1", "/n1.mp3", "n1", kNow}});
    // Both tasks exist before either is awaited, so the two subscriptions overlap.
    auto one = library->subscribe(server.url(QStringLiteral("/new")));
    auto two = library->subscribe(server.url(QStringLiteral("/new")));
    int refused = 0;
    // Each task is awaited in turn, and each refusal is counted rather than failing the test.
    for (auto *task : {&one, &two}) {
        try {
            awaitTask(std::move(*task));
        } catch (const Library::AlreadySubscribedError &) {
            ++refused;
        }
    }
    // Exactly one of the two is refused, whichever finished second.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(library->podcasts().size(), 3);
    // Three episodes in all, one each from "/feed", "/feed/" and "/new": the refused subscription
    // added nothing.
    EXPECT_EQ(library->episodes().size(), 3);
    EXPECT_EQ(saved().podcasts, library->podcasts());
}

// One feed is one podcast under any spelling of its address, and through
// any address that redirects to it.
TEST_F(LibraryPodcastTest, OneFeedUnderAnotherSpellingIsRefused)
{
    serveFeed(QStringLiteral("/feed"), "Talk", {{"Ep 1", "/1.mp3", "g1", kNow}});
    // "/moved" answers 301 with an absolute address, while "/hop" redirects by a relative path to
    // "/moved", so the feed is two hops away.
    server.setReply(QStringLiteral("/moved"), Reply::redirect(server.url(QStringLiteral("/feed")).toString(), 301));
    server.setReply(QStringLiteral("/hop"), Reply::redirect(QStringLiteral("/moved")));
    subscribe(QStringLiteral("/feed"));
    const QString port = QString::number(server.port());
    // The first five spellings share a key with "/feed" and are refused without a fetch. The two
    // redirects must be fetched to learn where they lead.
    const char *const spellings[] = {"/feed#x", "/feed?", "/./feed", "/a/../feed", "/%66eed", "/moved", "/hop"};
    for (const char *spelling : spellings) {
        SCOPED_TRACE(spelling);
        EXPECT_THROW(awaitTask(library->subscribe(server.url(QString::fromLatin1(spelling)))),
                     Library::AlreadySubscribedError);
    }
    // An upper-case scheme with the port written out, and an address with a fragment: the key
    // treats both as "/feed".
    for (const QString &address : {QStringLiteral("HTTP://127.0.0.1:%1/feed").arg(port),
                                   QStringLiteral("http://127.0.0.1:%1/feed#top").arg(port)}) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_THROW(awaitTask(library->subscribe(QUrl(address))), Library::AlreadySubscribedError);
    }
    EXPECT_EQ(library->podcasts().size(), 1);
    EXPECT_EQ(library->episodes().size(), 1);
    // Only the redirects were fetched: a spelling is refused before.
    EXPECT_EQ(server.requests(QStringLiteral("/feed")).size(), 3);

    // Subscribed through a redirect, the feed is known by where it led.
    serveFeed(QStringLiteral("/other"), "Other", {{"Ep 1", "/o1.mp3", "o1", kNow}});
    // A 301 and a 302 both lead to "/other", so the check covers either kind of redirect.
    server.setReply(QStringLiteral("/old-other"), Reply::redirect(QStringLiteral("/other"), 301));
    server.setReply(QStringLiteral("/also-other"), Reply::redirect(QStringLiteral("/other"), 302));
    // Subscribed through "/old-other", the podcast is also known by "/other", where it led.
    subscribe(QStringLiteral("/old-other"));
    // "/other" is refused by its destination; "/also-other" is refused after it is fetched and
    // found to lead there too.
    for (const char *spelling : {"/other", "/also-other"}) {
        SCOPED_TRACE(spelling);
        EXPECT_THROW(awaitTask(library->subscribe(server.url(QString::fromLatin1(spelling)))),
                     Library::AlreadySubscribedError);
    }
    EXPECT_EQ(library->podcasts().size(), 2);
}

// Where a feed led is kept with its podcast: after a restart, its own
// address is still the podcast subscribed through a redirect. A store from
// before that was kept learns it at the next refresh.
TEST_F(LibraryPodcastTest, AFeedSubscribedThroughARedirectStaysOnePodcastAfterARestart)
{
    serveFeed(QStringLiteral("/feed"), "Talk", {{"Ep 1", "/1.mp3", "g1", kNow}, {"Ep 2", "/2.mp3", "g2", kNow}});
    server.setReply(QStringLiteral("/old"), Reply::redirect(server.url(QStringLiteral("/feed")).toString(), 301));
    // Flushes before destroying the Library so the next one loads every change from the store
    // file.
    const auto restart = [this] {
        library->flush();
        library.reset();
        library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
    };
    // True only for a refusal; any other error propagates out of the test. A subscription that
    // succeeds returns false.
    const auto refused = [this](const QString &path) {
        try {
            subscribe(path);
        } catch (const Library::AlreadySubscribedError &) {
            return true;
        }
        return false;
    };

    const Podcast podcast = subscribe(QStringLiteral("/old"));
    // feedURL keeps the address the user gave, while the saved sourceURL records where the
    // redirect led.
    EXPECT_EQ(podcast.feedURL, server.url(QStringLiteral("/old")));
    EXPECT_EQ(saved().podcasts.first().sourceURL, server.url(QStringLiteral("/feed")));
    restart();
    // After the restart, "/feed" is still refused because sourceURL was loaded from the store.
    EXPECT_TRUE(refused(QStringLiteral("/feed")));
    EXPECT_EQ(library->podcasts().size(), 1);
    EXPECT_EQ(library->episodes().size(), 2);

    // A store written before the field was kept: unknown until fetched.
    Podcast older = library->podcasts().first();
    // Clearing the field lets the store written next look like one from before the field was kept.
    older.sourceURL.reset();
    const QList<Episode> episodes = library->episodes();
    // The Library is destroyed before the file is written, so the next Library loads the file as
    // written here.
    library.reset();
    const QByteArray json = StoreCodec::encodePodcastStore({older}, episodes);
    // The encoder omits an unset sourceURL entirely, not writing it as null.
    EXPECT_FALSE(json.contains("sourceURL"));
    appData.write(TempAppData::storePath(Library::Store::podcasts), json);
    library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
    EXPECT_FALSE(library->podcasts().first().sourceURL.has_value());
    // The refresh follows "/old" to "/feed" and records the destination; the restart after it
    // shows the value was saved.
    awaitTask(library->refreshPodcast(library->podcasts().first()));
    restart();
    EXPECT_EQ(library->podcasts().first().sourceURL, server.url(QStringLiteral("/feed")));
    EXPECT_TRUE(refused(QStringLiteral("/feed")));
    EXPECT_EQ(library->podcasts().size(), 1);
    EXPECT_EQ(library->episodes().size(), 2);
}

// A feed that later moves onto a feed subscribed already would make two
// podcasts of one feed: its refresh says so and changes nothing, and the
// podcast subscribed there refreshes as before.
TEST_F(LibraryPodcastTest, AFeedMovedOntoASubscribedOneIsSaidAndNotMerged)
{
    serveFeed(QStringLiteral("/talk"), "Talk", {{"Ep 1", "/1.mp3", "g1", kNow}});
    serveFeed(QStringLiteral("/news"), "News", {{"N 1", "/n1.mp3", "n1", kNow}});
    const Podcast talk = subscribe(QStringLiteral("/talk"));
    const Podcast news = subscribe(QStringLiteral("/news"));

    // After both subscriptions, "/news" starts redirecting to "/talk", which is subscribed
    // already.
    server.setReply(QStringLiteral("/news"), Reply::redirect(server.url(QStringLiteral("/talk")).toString(), 301));
    try {
        awaitTask(library->refreshPodcast(news));
        ADD_FAILURE() << "the move was not said";
    } catch (const Library::AlreadySubscribedError &error) {
        // moved() tells this case apart from refusing a new subscription.
        EXPECT_TRUE(error.moved());
        EXPECT_EQ(error.message(), QStringLiteral("Its feed now comes from the feed of “Talk”, which you’re already subscribed to."));
    }
    awaitTask(library->refreshPodcast(talk));
    library->flush();
    // Checks both memory and the saved store: News is still second, and its sourceURL is still
    // "/news", not "/talk".
    for (const auto &podcasts : {QList<Podcast>(library->podcasts()), saved().podcasts}) {
        ASSERT_EQ(podcasts.size(), 2);
        EXPECT_EQ(podcasts[1].title, QStringLiteral("News"));
        EXPECT_EQ(podcasts[1].sourceURL, server.url(QStringLiteral("/news")));
    }
    // Each podcast still holds its own single episode: nothing was merged.
    EXPECT_EQ(library->episodes(news).size(), 1);
    EXPECT_EQ(library->episodes(talk).size(), 1);

    // Refreshing all says it too, and the rest goes on.
    QStringList failed;
    // The callback receives each failed podcast, with its place and error, while the other
    // refreshes go on.
    awaitTask(library->refreshAllPodcasts([&failed](qsizetype, const Podcast &podcast, const std::exception &) {
        failed.append(podcast.title);
    }));
    EXPECT_EQ(failed, QStringList{QStringLiteral("News")});
    // Two episodes remain, one per podcast.
    EXPECT_EQ(library->episodes().size(), 2);
}

TEST_F(LibraryPodcastTest, MergeMatchesByGuidThenAddressAndKeepsOrder)
{
    // A has no guid; Dup 1 and Dup 2 share the guid "dup"; the last three items share one date, to
    // test how ties are ordered.
    serveFeed(QStringLiteral("/feed"), "Show",
              {{"A", "/a.mp3", "", kNow - 10}, {"B", "/b.mp3", "gb", kNow - 20}, {"Dup 1", "/d1.mp3", "dup", kNow - 30},
               {"Dup 2", "/d2.mp3", "dup", kNow - 30}, {"Same date", "/s.mp3", "", kNow - 30}});
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    ASSERT_EQ(library->episodes().size(), 5);
    const QUuid a = idOf(QStringLiteral("A"));
    const QUuid b = idOf(QStringLiteral("B"));

    // Equal dates keep their stored order.
    QStringList order;
    // Sorted newest first: A at kNow - 10, B at kNow - 20, then the three tied at kNow - 30 in
    // their stored order.
    for (const Episode &e : library->episodes(podcast))
        order.append(e.title);
    EXPECT_EQ(order, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Dup 1"),
                                  QStringLiteral("Dup 2"), QStringLiteral("Same date")}));

    // A gains a guid through its address; B keeps its identity on a new
    // address; both duplicates match the later of the two.
    serveFeed(QStringLiteral("/feed"), "Show",
              {{"A2", "/a.mp3", "ga", kNow}, {"B2", "/b2.mp3", "gb", kNow}, {"Dup 3", "/d3.mp3", "dup", kNow}});
    // A2 has A's address and now a guid, so it matches by address. B2 keeps guid gb at a new
    // address. Dup 3 carries the shared guid "dup".
    awaitTask(library->refreshPodcast(podcast));
    // Still five episodes: nothing was added, and the episodes missing from the new feed are kept.
    ASSERT_EQ(library->episodes().size(), 5);
    EXPECT_EQ(episode(QStringLiteral("A2"))->id, a);
    EXPECT_EQ(episode(QStringLiteral("A2"))->guid, std::optional<QString>(QStringLiteral("ga")));
    // A2 keeps A's stored date, not the feed's kNow.
    EXPECT_EQ(episode(QStringLiteral("A2"))->publishDate, kNow - 10);
    EXPECT_EQ(episode(QStringLiteral("B2"))->id, b);
    EXPECT_EQ(episode(QStringLiteral("B2"))->remoteURL, server.url(QStringLiteral("/b2.mp3")));
    // Dup 1 is left alone, because Dup 3 took the place of Dup 2.
    EXPECT_TRUE(episode(QStringLiteral("Dup 1")));
    EXPECT_EQ(episode(QStringLiteral("Dup 3"))->remoteURL, server.url(QStringLiteral("/d3.mp3")));
    // In store order (A, B, Dup 1, Dup 2, Same date), index 3 held Dup 2 and now holds Dup 3, so
    // the match is updated in place.
    EXPECT_EQ(library->episodes()[3].title(), QStringLiteral("Dup 3"));
}

// A refresh edits only the episodes whose feed text changed, so an
// unchanged feed publishes no episode at all; each merged field still counts.
TEST_F(LibraryPodcastTest, RefreshChangesOnlyWhatTheFeedChanged)
{
    // The defaults describe the baseline feed; each case below overrides one field with a
    // designated initializer.
    struct Fields
    {
        QByteArray title = "T";
        QByteArray description = "D";
        QByteArray duration = "60";
        QByteArray path = "/x.mp3";
        QByteArray guid = "g";
    };
    // Serves the feed with the described item plus an "Other" item that never changes, so any
    // publication must come from the first item.
    const auto serve = [&](const Fields &f) {
        const QByteArray item = "<item><title>" + f.title + "</title><description>" + f.description
            + "</description><itunes:duration>" + f.duration + "</itunes:duration><guid>" + f.guid
            + "</guid><enclosure url=\"" + server.url(QString::fromLatin1(f.path)).toEncoded() + "\"/></item>";
        const QByteArray other = "<item><title>Other</title><guid>o</guid><enclosure url=\""
            + server.url(QStringLiteral("/o.mp3")).toEncoded() + "\"/></item>";
        server.setReply(QStringLiteral("/feed"), Reply::bytes(rssDocument("<title>Show</title>" + item + other),
                                                              "application/rss+xml"));
    };
    serve({});
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    ASSERT_EQ(library->episodes().size(), 2);
    const QUuid id = idOf(QStringLiteral("T"));
    // Every episodeRowsChanged publication is recorded so the test can count them and inspect
    // which rows they name.
    QList<RecordChanges> published;
    QObject::connect(library.get(), &Library::episodeRowsChanged,
                     [&](const RecordChanges &changes) { published.append(changes); });

    // Refreshing the unchanged feed must publish nothing.
    awaitTask(library->refreshPodcast(podcast));
    EXPECT_TRUE(published.isEmpty());

    const QList<std::pair<const char *, Fields>> cases{
        {"title", {.title = "T2"}},
        {"description", {.description = "D2"}},
        {"duration", {.duration = "120"}},
        {"address (matched by guid)", {.path = "/y.mp3"}},
        {"guid (matched by address)", {.guid = "g2"}},
    };
    for (const auto &[name, fields] : cases) {
        SCOPED_TRACE(name);
        published.clear();
        serve(fields);
        awaitTask(library->refreshPodcast(podcast));
        // Exactly one publication, naming only the edited episode and adding none.
        ASSERT_EQ(published.size(), 1);
        EXPECT_EQ(published.first().changed, QList<QUuid>{id});
        EXPECT_TRUE(published.first().added.isEmpty());
        const std::optional<Episode> stored =
            library->findEpisode(id) ? std::optional<Episode>(*library->findEpisode(id)) : std::nullopt;
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, QString::fromLatin1(fields.title));
        EXPECT_EQ(stored->episodeDescription, QString::fromLatin1(fields.description));
        // The duration text "120" is stored as 120 seconds.
        EXPECT_EQ(stored->duration, fields.duration.toDouble());
        EXPECT_EQ(stored->remoteURL, server.url(QString::fromLatin1(fields.path)));
        EXPECT_EQ(stored->guid, std::optional<QString>(QString::fromLatin1(fields.guid)));
        serve({});  // back to the start for the next case
        // The restoring refresh publishes too; that is why published is cleared at the start of
        // each case.
        awaitTask(library->refreshPodcast(podcast));
    }
    // Two episodes remain: no case added one through a failed match.
    EXPECT_EQ(library->episodes().size(), 2);
}

TEST_F(LibraryPodcastTest, RefreshAfterUnsubscribeChangesNothing)
{
    serveFeed(QStringLiteral("/feed"), "Show", {{"A", "/a.mp3", "ga", kNow}});
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    Reply slow = Reply::bytes(rssDocument("<title>Later</title>"), "application/rss+xml");
    // The reply is held back 200 ms, so the unsubscribe below happens while the refresh is still
    // fetching.
    server.setReply(QStringLiteral("/feed"), slow.after(200ms));
    auto refresh = library->refreshPodcast(podcast);
    library->unsubscribe(podcast);
    // The refresh ends without error and adds nothing back for the removed podcast.
    awaitTask(std::move(refresh));
    EXPECT_TRUE(library->podcasts().isEmpty());
    EXPECT_TRUE(library->episodes().isEmpty());

    // A failed refresh reaches the caller and changes nothing; refreshing all drops it.
    serveFeed(QStringLiteral("/feed2"), "Other", {{"B", "/b.mp3", "gb", kNow}});
    const Podcast other = subscribe(QStringLiteral("/feed2"));
    // A 500 answer with an HTML body is what the single refresh reports as a ParseError.
    server.setReply(QStringLiteral("/feed2"), Reply::html("<html>gone</html>", 500));
    EXPECT_THROW(awaitTask(library->refreshPodcast(other)), RSSParser::ParseError);
    // With no failure callback, refreshing all swallows the error instead of throwing.
    awaitTask(library->refreshAllPodcasts());
    // The failed refresh left the stored title as it was.
    EXPECT_EQ(library->podcasts().first().title, QStringLiteral("Other"));
}

// Refreshing all runs a few feeds at a time: one that never answers holds
// its own lane until its deadline, while the others come in meanwhile.
TEST_F(LibraryPodcastTest, RefreshAllIsNotHeldByAStalledFeed)
{
    // The stalled feed has a server of its own, so closing it ends the fetch.
    auto stalling = std::make_unique<LoopbackHttpServer>();
    // Served normally at first so the subscription succeeds; it is switched to a reply that never
    // comes after the others are set up.
    stalling->setReply(QStringLiteral("/feed"), Reply::bytes(rssDocument("<title>Stalled</title>"), "application/rss+xml"));
    awaitTask(library->subscribe(stalling->url(QStringLiteral("/feed"))));
    const int others = 5;
    for (int i = 0; i < others; ++i) {
        const QByteArray n = QByteArray::number(i);
        serveFeed("/feed" + n, "Show " + n, {{"Old " + n, "/old" + n + ".mp3", "old" + n, kNow}});
        subscribe(QString::fromLatin1("/feed" + n));
    }
    // The deadline is set for this scope. It is longer than the 15 s waits below, so the stalled
    // fetch can end only when its server is closed.
    const zelto::test::ScopedNetworkOptions deadline([](PodcastNetwork::Options &o) { o.fetchDeadline = 20s; });
    stalling->setReply(QStringLiteral("/feed"), Reply::stalled());
    for (int i = 0; i < others; ++i) {
        const QByteArray n = QByteArray::number(i);
        Reply fresh = Reply::bytes(rssDocument("<title>Show " + n + " again</title>"
                                               + zelto::test::rssItem("New " + n, "https://a.example/new" + n + ".mp3")
                                               + zelto::test::rssItem("Old " + n, "https://a.example/old" + n + ".mp3",
                                                                      "<guid>old" + n + "</guid>")),
                                   "application/rss+xml");
        // Each other feed answers 100 ms late with a new episode and its old one, matched by guid.
        server.setReply(QString::fromLatin1("/feed" + n), fresh.after(100ms));
    }
    const int savesBefore = library->saveCount(Library::Store::podcasts);

    bool finished = false;
    // The task records when refreshing all has finished, so the test can see the others land while
    // it is still running.
    const auto refreshAll = [&]() -> QCoro::Task<> {
        co_await library->refreshAllPodcasts();
        finished = true;
    };
    auto running = refreshAll();
    const auto othersDone = [&] {
        for (int i = 0; i < others; ++i) {
            if (!episode(QStringLiteral("New %1").arg(i)))
                return false;
        }
        return true;
    };
    // Polls for up to 15 s until every "New n" episode has landed.
    ASSERT_TRUE(zelto::test::waitUntil(othersDone, 15s));
    EXPECT_FALSE(finished);
    // Two requests reached the stalled server: the subscription's and the refresh's.
    EXPECT_EQ(stalling->requests(QStringLiteral("/feed")).size(), 2);  // the subscription's and the refresh's
    // Three lanes were left beside the stalled one.
    EXPECT_LE(server.maxConcurrentRequests(), 3);
    // At least two overlapping requests show that the others ran side by side, not one at a time.
    EXPECT_GE(server.maxConcurrentRequests(), 2);

    // Closing its server ends the stalled fetch with a failure.
    stalling.reset();
    ASSERT_TRUE(zelto::test::waitUntil([&] { return finished; }, 15s));
    // The failed refresh changed nothing: the stalled podcast keeps its title.
    EXPECT_EQ(library->podcasts().first().title, QStringLiteral("Stalled"));
    // Places 1 to 5 hold the other feeds in subscription order, so place i shows "Show i-1 again".
    for (int i = 1; i <= others; ++i)
        EXPECT_EQ(library->podcasts().at(i).title, QStringLiteral("Show %1 again").arg(i - 1));
    // Ten episodes: an old and a new one for each of the five feeds.
    EXPECT_EQ(library->episodes().size(), 2 * others);
    // At most one save for each refresh that changed something (refreshes
    // landing together share one), and the file holds it all.
    EXPECT_GT(library->saveCount(Library::Store::podcasts), savesBefore);
    EXPECT_LE(library->saveCount(Library::Store::podcasts), savesBefore + others);
    // The final save holds every episode in memory.
    EXPECT_EQ(saved().episodes, library->episodes());
}

// Hung feeds at the head of the list hold none of the good ones back: those
// are applied as they come, long before the hung ones reach their deadline,
// and each failure reaches the caller with its place in the list.
TEST_F(LibraryPodcastTest, RefreshAllAppliesGoodFeedsBesideHungOnes)
{
    // The hung feeds have their own server, so closing it ends their fetches before the deadline.
    auto hanging = std::make_unique<LoopbackHttpServer>();
    const int hung = 4;
    const int good = 8;
    // Subscribed first, the hung feeds take places 0 to 3 in the podcast list.
    for (int i = 0; i < hung; ++i) {
        const QString path = QStringLiteral("/hung%1").arg(i);
        hanging->setReply(path, Reply::bytes(rssDocument("<title>Hung " + QByteArray::number(i) + "</title>"),
                                             "application/rss+xml"));
        awaitTask(library->subscribe(hanging->url(path)));
    }
    for (int i = 0; i < good; ++i) {
        const QByteArray n = QByteArray::number(i);
        serveFeed("/good" + n, "Good " + n, {{"Old " + n, "/old" + n + ".mp3", "old" + n, kNow}});
        subscribe(QString::fromLatin1("/good" + n));
    }
    const auto deadline = 10s;
    const zelto::test::ScopedNetworkOptions options([&](PodcastNetwork::Options &o) { o.fetchDeadline = deadline; });
    // Every hung feed now stalls; "/hung3" is switched next to a reply that trickles.
    for (int i = 0; i < hung; ++i) {
        hanging->setReply(QStringLiteral("/hung%1").arg(i), Reply::stalled());
    }
    // One good feed trickles: it holds back nothing either, and fails at the deadline.
    hanging->setReply(QStringLiteral("/hung3"), Reply::bytes(rssDocument("<title>Slow</title>"), "application/rss+xml")
                                                    .trickled(200ms));
    // Every good feed gets a new title and a new episode to bring in.
    for (int i = 0; i < good; ++i) {
        const QByteArray n = QByteArray::number(i);
        serveFeed("/good" + n, "Good " + n + " again", {{"New " + n, "/new" + n + ".mp3", "new" + n, kNow}});
    }

    bool finished = false;
    QList<qsizetype> failedPlaces;
    const auto refreshAll = [&]() -> QCoro::Task<> {
        // Each failure must be a ParseError, and its place in the list is recorded.
        Library::RefreshFailure noteFailure = [&](qsizetype place, const Podcast &, const std::exception &error) {
            EXPECT_NE(dynamic_cast<const RSSParser::ParseError *>(&error), nullptr);
            failedPlaces.append(place);
        };
        co_await library->refreshAllPodcasts(std::move(noteFailure));
        finished = true;
    };
    auto running = refreshAll();
    const auto goodDone = [&] {
        for (int i = 0; i < good; ++i) {
            if (!episode(QStringLiteral("New %1").arg(i)))
                return false;
        }
        return true;
    };
    // The good feeds must land within half the deadline, so none waited for a hung one.
    ASSERT_TRUE(zelto::test::waitUntil(goodDone, deadline / 2));
    EXPECT_FALSE(finished);
    for (int i = 0; i < good; ++i)
        EXPECT_EQ(library->podcasts().at(hung + i).title, QStringLiteral("Good %1 again").arg(i));

    // The hung ones fail (their server goes, sooner than their deadline) and change nothing.
    hanging.reset();
    // Waits up to the deadline plus 5 s for refreshing all to finish.
    ASSERT_TRUE(zelto::test::waitUntil([&] { return finished; }, deadline + 5s));
    // Failures arrive as the fetches end, not in list order, so they are sorted before the
    // comparison.
    std::sort(failedPlaces.begin(), failedPlaces.end());
    // Places 0 to 3 fail, the trickling feed at place 3 among them.
    EXPECT_EQ(failedPlaces, (QList<qsizetype>{0, 1, 2, 3}));
    for (int i = 0; i < hung; ++i)
        EXPECT_EQ(library->podcasts().at(i).title, QStringLiteral("Hung %1").arg(i));
    // Sixteen episodes: an old and a new one for each of the eight good feeds.
    EXPECT_EQ(library->episodes().size(), 2 * good);
}

// A large feed lands a slice at a time, its podcast first, each slice a
// publication of whole episodes in feed order, so the window runs between
// them; a refresh asked for meanwhile waits for it and adds nothing twice,
// and an unsubscribe meanwhile stops it with nothing left behind.
TEST_F(LibraryPodcastTest, ALargeFeedLandsInSlices)
{
    // Twenty thousand items, so the landing needs more than one slice.
    constexpr int kItems = 20000;
    // Builds a feed whose items have titles, guids and enclosures numbered in feed order, so order
    // can be checked by title.
    const auto serveLarge = [this](const QString &path, const QByteArray &title) {
        QByteArray channel = "<title>" + title + "</title>";
        for (int i = 0; i < kItems; ++i) {
            const QByteArray n = QByteArray::number(i);
            channel += "<item><title>" + title + " " + n + "</title><guid>" + title + n + "</guid><enclosure url=\"http://c.example/"
                + title + n + ".mp3\"/></item>";
        }
        server.setReply(path, Reply::bytes(rssDocument(channel), "application/rss+xml"));
    };
    serveLarge(QStringLiteral("/large"), "Large");
    serveLarge(QStringLiteral("/other"), "Other");

    // Records the size of each publication that added rows.
    QList<qsizetype> arrivals;
    // A one-shot hook. std::exchange empties it before calling it, so it runs on the first arrival
    // only.
    std::function<void()> onFirstArrival;
    // The library is the connection's context, so the slot runs on the library's thread.
    QObject::connect(library.get(), &Library::episodeRowsChanged, library.get(), [&](const RecordChanges &changes) {
        if (changes.added.isEmpty())
            return;
        // Whatever has landed is whole and in feed order, under a podcast already there.
        const StoredEpisode *last = library->findEpisode(changes.added.last());
        ASSERT_NE(last, nullptr);
        EXPECT_NE(library->findPodcast(last->podcastID), nullptr);
        arrivals.append(changes.added.size());
        if (onFirstArrival)
            std::exchange(onFirstArrival, {})();
    });

    // Set by the hook during the first slice, so the refresh is asked for while the landing is
    // still going on.
    std::optional<QCoro::Task<>> refresh;
    onFirstArrival = [&] { refresh = library->refreshPodcast(library->podcasts().first()); };
    const Podcast large = subscribe(QStringLiteral("/large"));
    // The subscription's landing ran the hook.
    ASSERT_TRUE(refresh.has_value());
    awaitTask(std::move(*refresh));
    // More than one publication shows the feed landed in slices.
    EXPECT_GT(arrivals.size(), 1);
    const QList<Episode> landed = library->episodes();
    ASSERT_EQ(landed.size(), kItems);
    // A step of 997 samples about twenty positions to check feed order.
    for (int i = 0; i < kItems; i += 997)
        EXPECT_EQ(landed[i].title, QStringLiteral("Large %1").arg(i));
    EXPECT_EQ(saved().episodes.size(), kItems);

    // The next landing unsubscribes every podcast except Large, which removes the podcast still
    // landing.
    onFirstArrival = [&] {
        const QList<Podcast> podcasts = library->podcasts();
        for (const Podcast &podcast : podcasts) {
            if (podcast.id != large.id)
                library->unsubscribe(podcast);
        }
    };
    // The subscription still returns without an error, although its podcast is gone.
    subscribe(QStringLiteral("/other"));
    // Only Large is left, in memory and in the store, with nothing added by the stopped landing.
    EXPECT_EQ(library->podcasts().size(), 1);
    EXPECT_EQ(library->episodes().size(), kItems);
    EXPECT_EQ(saved().episodes.size(), kItems);
    EXPECT_EQ(saved().podcasts.size(), 1);

    // The store is written once for a whole landing, however many slices.
    arrivals.clear();
    // The hook has already run, so this landing goes to the end.
    const int savesBefore = library->saveCount(Library::Store::podcasts);
    subscribe(QStringLiteral("/other"));
    EXPECT_GT(arrivals.size(), 1);
    // Exactly one save for the whole landing.
    EXPECT_EQ(library->saveCount(Library::Store::podcasts), savesBefore + 1);
    // Forty thousand episodes: both feeds, whole.
    EXPECT_EQ(saved().episodes.size(), 2 * kItems);
}

// Quitting while a large feed lands keeps what has landed: the podcast and
// the episodes published so far are in the store, whole, and nothing else.
TEST_F(LibraryPodcastTest, AQuitWhileAFeedLandsKeepsWhatLanded)
{
    constexpr int kItems = 20000;
    QByteArray channel = "<title>Large</title>";
    for (int i = 0; i < kItems; ++i) {
        const QByteArray n = QByteArray::number(i);
        // These items have no guid, unlike the large feed in the previous test.
        channel += "<item><title>E" + n + "</title><enclosure url=\"http://c.example/" + n + ".mp3\"/></item>";
    }
    server.setReply(QStringLiteral("/large"), Reply::bytes(rssDocument(channel), "application/rss+xml"));

    QList<Episode> landed;
    bool quitting = false;
    // The exchange sets the flag on the first publication with added rows, so only one quit is
    // scheduled.
    QObject::connect(library.get(), &Library::episodeRowsChanged, library.get(), [&](const RecordChanges &changes) {
        if (changes.added.isEmpty() || std::exchange(quitting, true))
            return;
        // The quit comes from the event loop between two slices.
        QTimer::singleShot(0, [&] {
            // A snapshot of what has landed is taken just before the Library is destroyed.
            landed = library->episodes();
            library.reset();
        });
    });
    // The subscription's task must return although its Library is gone.
    awaitTask(library->subscribe(server.url(QStringLiteral("/large"))));
    // A null Library confirms the timer ran during the landing.
    ASSERT_EQ(library, nullptr);
    ASSERT_FALSE(landed.isEmpty());
    // Fewer than all items had landed, so the quit cut the landing short.
    EXPECT_LT(landed.size(), kItems);
    // The file is read directly, because saved() needs a Library.
    const PodcastStore::Store stored =
        StoreCodec::decodePodcastStore(appData.read(TempAppData::storePath(Library::Store::podcasts)));
    ASSERT_EQ(stored.podcasts.size(), 1);
    EXPECT_EQ(stored.podcasts.first().title, QStringLiteral("Large"));
    // The store holds exactly what had landed at the quit.
    EXPECT_EQ(stored.episodes, landed);
}

// A refresh's merge is planned on a pool thread over a snapshot and applied
// on the GUI thread; what changed while it was planned is kept.
TEST_F(LibraryPodcastTest, MergeIsPlannedOffTheGuiThreadAndKeepsChangesMadeMeanwhile)
{
    // meanwhile runs on the library's thread while a merge is being planned; check then inspects
    // the result.
    struct Case
    {
        const char *name;
        std::function<void(const Podcast &)> meanwhile;
        std::function<void(const Podcast &)> check;
    };
    // Sorted titles, each marked if played, so the checks don't depend on list order.
    const auto titles = [&](const Podcast &podcast) {
        QStringList list;
        for (const Episode &e : library->episodes(podcast))
            list.append(e.title + (e.isPlayed ? QStringLiteral(" (played)") : QString()));
        list.sort();
        return list;
    };
    // In the first case, played status must survive the merge that renames A to A2 by guid. In the
    // second, C, merged meanwhile, must not be added a second time. In the third, the unsubscribed
    // podcast must not come back.
    const Case cases[] = {
        {"an episode is marked played",
         [&](const Podcast &) { library->setPlayed(idOf(QStringLiteral("A")), true); },
         [&](const Podcast &p) { EXPECT_EQ(titles(p), (QStringList{"A2 (played)", "B", "C"})); }},
        {"another merge brings the new episode first",
         [&](const Podcast &p) {
             Episode c;
             c.id = QUuid::createUuid();
             c.podcastID = p.id;
             c.title = QStringLiteral("C");
             c.guid = QStringLiteral("gc");
             c.remoteURL = server.url(QStringLiteral("/c.mp3"));
             // C carries guid gc, the same guid the refreshing feed brings.
             library->mergeEpisodes({c}, p.id);
         },
         [&](const Podcast &p) { EXPECT_EQ(titles(p), (QStringList{"A2", "B", "C"})); }},
        {"the podcast is unsubscribed",
         [&](const Podcast &p) { library->unsubscribe(p); },
         [&](const Podcast &p) {
             EXPECT_EQ(library->findPodcast(p.id), nullptr);
             EXPECT_TRUE(library->episodes().isEmpty());
         }},
    };
    QThread *planThread = nullptr;
    const auto serve = [&](const QList<Item> &items) { serveFeed(QStringLiteral("/feed"), "Show", items); };
    // Each case subscribes again and unsubscribes at the end, so the next one isn't refused.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve({{"A", "/a.mp3", "ga", kNow}, {"B", "/b.mp3", "gb", kNow}});
        const Podcast podcast = subscribe(QStringLiteral("/feed"));
        // The new feed renames A to A2 and adds C.
        serve({{"A2", "/a.mp3", "ga", kNow}, {"B", "/b.mp3", "gb", kNow}, {"C", "/c.mp3", "gc", kNow}});
        bool changed = false;
        // The hook runs on the planning thread. It records that thread, and on the first call only
        // runs meanwhile on the library's thread and waits for it, so the change lands between the
        // snapshot and the apply.
        LibraryPodcasts::testing::whileMergePlanned = [&] {
            planThread = QThread::currentThread();
            if (std::exchange(changed, true))
                return;
            // A blocking queued call deadlocks when caller and receiver share a thread, so this
            // call also depends on the plan running on another thread.
            QMetaObject::invokeMethod(library.get(), [&] { c.meanwhile(podcast); }, Qt::BlockingQueuedConnection);
        };
        awaitTask(library->refreshPodcast(podcast));
        // Cleared so the hook can't run in later merges, such as the next case's subscription.
        LibraryPodcasts::testing::whileMergePlanned = nullptr;
        EXPECT_TRUE(changed);
        EXPECT_NE(planThread, nullptr);
        // Checks that the plan did not run on the main thread.
        EXPECT_NE(planThread, QCoreApplication::instance()->thread());
        c.check(podcast);
        // The store written after the merge matches memory.
        EXPECT_EQ(saved().episodes, library->episodes());
        library->unsubscribe(podcast);
    }
}

// A merge whose podcast changes under every plan is planned again, always
// on a pool thread, until a plan holds; nothing lands twice.
TEST_F(LibraryPodcastTest, AMergeOvertakenAgainAndAgainIsStillPlannedOffTheGuiThread)
{
    serveFeed(QStringLiteral("/feed"), "Show", {{"A", "/a.mp3", "ga", kNow}});
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    serveFeed(QStringLiteral("/feed"), "Show", {{"A", "/a.mp3", "ga", kNow}, {"B", "/b.mp3", "gb", kNow}});
    QList<QThread *> planThreads;
    // Each plan merges one more episode meanwhile, which overtakes that plan. The fifth plan sees
    // no change and holds.
    LibraryPodcasts::testing::whileMergePlanned = [&] {
        planThreads.append(QThread::currentThread());
        // The fifth and any later call return at once.
        if (planThreads.size() > 4)
            return;
        const int n = int(planThreads.size());
        QMetaObject::invokeMethod(
            library.get(),
            [&, n] {
                Episode e;
                e.id = QUuid::createUuid();
                e.podcastID = podcast.id;
                e.title = QStringLiteral("Meanwhile %1").arg(n);
                e.remoteURL = server.url(QStringLiteral("/m%1.mp3").arg(n));
                // The episode the feed brings, under another guid, then with its own.
                if (n == 4) {
                    e.title = QStringLiteral("B");
                    e.remoteURL = server.url(QStringLiteral("/b.mp3"));
                }
                // These episodes have no guid. The fourth has B's address, so the feed's B matches
                // it by address and gives it guid gb.
                library->mergeEpisodes({e}, podcast.id);
            },
            Qt::BlockingQueuedConnection);
    };
    awaitTask(library->refreshPodcast(podcast));
    LibraryPodcasts::testing::whileMergePlanned = nullptr;
    // Five plans: four overtaken and the one that held.
    ASSERT_EQ(planThreads.size(), 5);
    for (QThread *thread : std::as_const(planThreads))
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
    QStringList titles;
    for (const Episode &e : library->episodes(podcast))
        titles.append(e.title);
    titles.sort();
    // B appears once, and the three earlier "Meanwhile" episodes are kept.
    EXPECT_EQ(titles, (QStringList{"A", "B", "Meanwhile 1", "Meanwhile 2", "Meanwhile 3"}));
    // The B merged meanwhile got its guid from the feed.
    EXPECT_EQ(library->findEpisode(idOf(QStringLiteral("B")))->guid(), QStringLiteral("gb"));
    EXPECT_EQ(saved().episodes, library->episodes());
}

// Each podcast's episode list comes from an index built on a pool thread and
// kept up with every change, also with changes made while it was built.
TEST_F(LibraryPodcastTest, EpisodeListsFollowEveryChange)
{
    QList<Podcast> podcasts;
    QList<Episode> episodes;
    // Three podcasts with forty episodes each, stored podcast by podcast.
    for (int p = 0; p < 3; ++p) {
        // Id, title and feed address; the remaining members stay default.
        podcasts.append({QUuid::createUuid(), QStringLiteral("Show %1").arg(p), QUrl(QStringLiteral("https://a.example/%1").arg(p)),
                         {}, {}, {}, {}});
        for (int i = 0; i < 40; ++i) {
            Episode e;
            e.id = QUuid::createUuid();
            e.podcastID = podcasts[p].id;
            e.title = QStringLiteral("%1-%2").arg(p).arg(i);
            e.remoteURL = QUrl(QStringLiteral("https://a.example/%1/%2.mp3").arg(p).arg(i));
            // Dates repeat every seven episodes, so many episodes share a date and ties must keep
            // their stored order.
            e.publishDate = kNow - (i % 7) * 86400;  // equal dates keep their stored order
            episodes.append(e);
        }
    }
    library->setPodcastsAndEpisodes(podcasts, episodes);
    // The expected list is every episode of the podcast in store order, stable-sorted newest
    // first. Equal dates therefore keep their store order.
    const auto expectLists = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const Podcast &podcast : podcasts) {
            QList<Episode> expected;
            for (const StoredEpisode &e : library->episodes()) {
                if (e.podcastID == podcast.id)
                    expected.append(e);
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Episode &a, const Episode &b) { return a.publishDate > b.publishDate; });
            EXPECT_EQ(library->episodes(podcast), expected);
        }
    };
    // The condition is never true, so this just runs the event loop for 200 ms to let a pool-built
    // index land.
    const auto settle = [] { zelto::test::waitUntil([] { return false; }, 200ms); };
    // A new episode with the first episode's date and other fields; only the id, podcast, title
    // and address change.
    const auto added = [&](int p, int i) {
        Episode e = episodes.first();
        e.id = QUuid::createUuid();
        e.podcastID = podcasts[p].id;
        e.title = QStringLiteral("new %1").arg(i);
        e.remoteURL = QUrl(QStringLiteral("https://a.example/new/%1.mp3").arg(i));
        return e;
    };

    // The first listing starts the build; these changes land while it runs.
    expectLists("first listing");
    // These changes land while the index started by the first listing is still being built.
    library->mergeEpisodes({added(0, 1), added(0, 2)}, podcasts[0].id);
    // Index 45 is podcast 1's episode 5.
    library->setPlayed(episodes[45].id, true);
    // Podcast 1 stays in the local list, so its expected list is checked as empty.
    library->unsubscribe(podcasts[1]);
    expectLists("while the index is built");
    settle();
    expectLists("after it landed");

    // Index 3 belongs to podcast 0, and index 90 is podcast 2's episode 10.
    library->removeEpisodes({episodes[3].id, episodes[90].id});
    library->addEpisodes({added(2, 3)});
    expectLists("after removals and an arrival");
    // Reversing store order flips which of the equal-date episodes comes first in each list.
    QList<Episode> reversed = library->episodes();
    std::reverse(reversed.begin(), reversed.end());
    library->setEpisodes(reversed);
    expectLists("after a reorder");
    settle();
    // This change reaches an index built after the reorder.
    library->mergeEpisodes({added(2, 4)}, podcasts[2].id);
    expectLists("after the rebuild");
}

TEST_F(LibraryPodcastTest, DownloadStatesProgressAndFailures)
{
    serveFeed(QStringLiteral("/feed"), "Show", {{"Held", "/held.mp3", "", kNow}, {"Broken", "/broken.mp3", "", kNow}});
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    // A 64 KiB body.
    const QByteArray data(64 * 1024, 'x');
    Reply held = Reply::bytes(data, "audio/mpeg");
    // The reply sends a quarter, 16384 of 65536 bytes, then holds the connection open.
    held.cutAfter = data.size() / 4;
    held.holdAfterCut = true;
    server.setReply(QStringLiteral("/held.mp3"), held);
    // "/broken.mp3" always answers 404.
    server.setReply(QStringLiteral("/broken.mp3"), Reply::withStatus(404));

    const QUuid heldID = idOf(QStringLiteral("Held"));
    // The task is kept unawaited so the transfer stays in progress.
    auto running = library->downloadEpisode(heldID);
    EXPECT_EQ(episode(QStringLiteral("Held"))->downloadState, DownloadState::downloading);
    EXPECT_EQ(saved().episodes.first().downloadState, DownloadState::downloading);  // saved before the transfer
    // The progress is exactly 16384 / 65536 = 0.25 once the cut is reached.
    ASSERT_TRUE(zelto::test::waitUntil([&] { return library->downloadProgress().value(heldID) == 0.25; }));

    // A second download of the running episode is refused and disturbs nothing.
    EXPECT_THROW(awaitTask(library->downloadEpisode(heldID)), DownloadError);
    // The refused second request left the first one's state and progress untouched.
    EXPECT_EQ(episode(QStringLiteral("Held"))->downloadState, DownloadState::downloading);
    EXPECT_EQ(library->downloadProgress().value(heldID), 0.25);

    // Releasing the held reply lets the transfer finish.
    server.releaseHeld();
    awaitTask(std::move(running));
    EXPECT_EQ(episode(QStringLiteral("Held"))->downloadState, DownloadState::downloaded);
    EXPECT_TRUE(library->downloadProgress().isEmpty());
    const QUrl heldFile = *episode(QStringLiteral("Held"))->localURL;

    // Downloading again replaces the same file; a failure keeps the old localURL.
    server.setReply(QStringLiteral("/held.mp3"), Reply::bytes("again", "audio/mpeg"));
    // The second download overwrites the same path.
    awaitTask(library->downloadEpisode(heldID));
    EXPECT_EQ(episode(QStringLiteral("Held"))->localURL, heldFile);
    EXPECT_EQ(contents(heldFile.toLocalFile()), "again");
    server.setReply(QStringLiteral("/held.mp3"), Reply::withStatus(500));
    // A 500 answer fails the download and marks the episode failed.
    EXPECT_THROW(awaitTask(library->downloadEpisode(heldID)), DownloadError);
    EXPECT_EQ(episode(QStringLiteral("Held"))->downloadState, DownloadState::failed);
    // Said in words beside Retry and in the row's tooltip; the log has the address.
    EXPECT_EQ(library->downloadFailure(heldID), QStringLiteral("Couldn’t download “Held”: the server answered 500."));
    // The earlier file and its address survive the failure.
    EXPECT_EQ(episode(QStringLiteral("Held"))->localURL, heldFile);
    EXPECT_EQ(contents(heldFile.toLocalFile()), "again");

    // Broken has never downloaded; in the store it is at index 1.
    EXPECT_THROW(awaitTask(library->downloadEpisode(idOf(QStringLiteral("Broken")))), DownloadError);
    const PodcastStore::Store store = saved();
    EXPECT_EQ(store.episodes[1].downloadState, DownloadState::failed);
    EXPECT_FALSE(store.episodes[1].localURL.has_value());
    EXPECT_TRUE(library->downloadProgress().isEmpty());

    // A failed download is not "downloaded": deleting it does nothing.
    library->deleteDownload(heldID);
    // Its file and address are still there.
    EXPECT_EQ(episode(QStringLiteral("Held"))->localURL, heldFile);
    EXPECT_TRUE(QFileInfo::exists(heldFile.toLocalFile()));
    // An unknown episode id completes without error and does nothing.
    awaitTask(library->downloadEpisode(QUuid::createUuid()));  // an unknown id is no error

    // Why it failed is kept with the episode, so a restart still says it;
    // the next download that works forgets it.
    library->flush();
    // Destroying and rebuilding the Library checks that the failure reasons were saved.
    library.reset();
    library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
    EXPECT_EQ(library->downloadFailure(heldID), QStringLiteral("Couldn’t download “Held”: the server answered 500."));
    EXPECT_EQ(library->downloadFailure(idOf(QStringLiteral("Broken"))),
              QStringLiteral("Couldn’t download “Broken”: the server answered 404."));
    serveFile(QStringLiteral("/broken.mp3"), "fixed");
    awaitTask(library->downloadEpisode(idOf(QStringLiteral("Broken"))));
    // A download that works clears the reason, in memory and in the store.
    EXPECT_EQ(library->downloadFailure(idOf(QStringLiteral("Broken"))), QString());
    EXPECT_EQ(saved().episodes[1].failureReason, QString());
    EXPECT_EQ(saved().episodes[0].failureReason, QStringLiteral("Couldn’t download “Held”: the server answered 500."));
}

TEST_F(LibraryPodcastTest, FoldersComeFromSafeNames)
{
    const QByteArray longTitle = QString(150, u'é').toUtf8();  // 300 bytes
    serveFeed(QStringLiteral("/long"), longTitle, {{"E", "/e.mp3", "", kNow}});
    // A title of only spaces and dots leaves no usable folder name.
    serveFeed(QStringLiteral("/dots"), " .. ", {{"F", "/e.mp3", "", kNow}});
    // Both feeds point at the same file.
    serveFile(QStringLiteral("/e.mp3"), "e");
    subscribe(QStringLiteral("/long"));
    const Podcast dots = subscribe(QStringLiteral("/dots"));
    awaitTask(library->downloadEpisode(idOf(QStringLiteral("E"))));
    awaitTask(library->downloadEpisode(idOf(QStringLiteral("F"))));
    const QString e = episode(QStringLiteral("E"))->localURL->toLocalFile();
    // Dropping the last path component of the episode's folder must give the Podcasts folder, so
    // the folder sits one level down.
    EXPECT_EQ(QFileInfo(e).absolutePath().section(u'/', 0, -2), podcastsFolder());
    // At most 255 bytes, although the 150 two-byte characters come to 300.
    EXPECT_LE(QFileInfo(QFileInfo(e).absolutePath()).fileName().toUtf8().size(), 255);
    // A title that leaves no name shares no made-up folder: straight into Podcasts.
    EXPECT_EQ(episode(QStringLiteral("F"))->localURL->toLocalFile(), podcastsFolder() + QStringLiteral("/F.mp3"));

    // An episode whose podcast is gone goes under "Unknown Podcast" too.
    QList<Episode> episodes = library->episodes();
    // The episode now points at a podcast that doesn't exist, and its local address is cleared so
    // the download picks a new path.
    episodes.first().podcastID = QUuid::createUuid();
    episodes.first().localURL.reset();
    library->setEpisodes(episodes);
    awaitTask(library->downloadEpisode(episodes.first().id));
    EXPECT_EQ(library->episodes().first().localURL()->toLocalFile(),
              podcastsFolder() + QStringLiteral("/Unknown Podcast/E.mp3"));
    // Unsubscribing the dotted podcast deletes its file, though the file sits directly in
    // Podcasts.
    library->unsubscribe(dots);
    EXPECT_FALSE(QFileInfo::exists(podcastsFolder() + QStringLiteral("/F.mp3")));
}

TEST_F(LibraryPodcastTest, DeletesOnlyRegularFilesBelowThePodcastsFolder)
{
    // This file is outside the library root.
    const QString outside = appData.path(QStringLiteral("outside.mp3"));
    // This file is inside the root but outside the Podcasts folder.
    const QString music = root() + QStringLiteral("/Artist/song.mp3");
    // A folder link inside Podcasts that leads to the app-data root.
    const QString linkedFolder = podcastsFolder() + QStringLiteral("/Linked");
    // A file link inside Podcasts that leads to the outside file.
    const QString link = podcastsFolder() + QStringLiteral("/Show/link.mp3");
    const QString inside = podcastsFolder() + QStringLiteral("/Show/real.mp3");
    QDir().mkpath(root() + QStringLiteral("/Artist"));
    QDir().mkpath(podcastsFolder() + QStringLiteral("/Show"));
    for (const QString &path : {outside, music, inside}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(outside, link));
    ASSERT_TRUE(QFile::link(appData.root(), linkedFolder));

    const QUuid podcastID = QUuid::createUuid();
    // Six stored paths: the outside file, the music file, the file link, a file reached through
    // the folder link, a ".." path that leaves Podcasts, and the one real file inside.
    const QStringList stored = {outside, music, link, linkedFolder + QStringLiteral("/outside.mp3"),
                                podcastsFolder() + QStringLiteral("/Show/../../Artist/song.mp3"), inside};
    QList<Episode> episodes;
    for (const QString &path : stored) {
        Episode e;
        e.id = QUuid::createUuid();
        e.podcastID = podcastID;
        e.title = path;
        e.remoteURL = QUrl(QStringLiteral("https://a.example/x.mp3"));
        e.localURL = QUrl::fromLocalFile(path);
        e.downloadState = DownloadState::downloaded;
        episodes.append(e);
    }
    library->setPodcastsAndEpisodes({Podcast{podcastID, QStringLiteral("Show"), QUrl(QStringLiteral("https://a.example/f")),
                                             {}, {}, {}, {}}},
                                    episodes);
    // Deleting the download forgets the outside file's address but leaves the file itself.
    library->deleteDownload(episodes[0].id);
    // Marking played does the same for the music file.
    library->setPlayed(episodes[1].id, true);
    EXPECT_FALSE(episode(outside)->localURL.has_value());
    EXPECT_FALSE(episode(music)->localURL.has_value());
    // Unsubscribing tries every remaining path at once.
    library->unsubscribe(library->podcasts().first());

    EXPECT_EQ(contents(outside), "keep");
    EXPECT_EQ(contents(music), "keep");
    // The link itself is kept, not only what it leads to.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Only the real file inside Podcasts is deleted.
    EXPECT_FALSE(QFileInfo::exists(inside));
}

// With the library folder not available (its drive not mounted: the bare
// mount point holds other files at the episodes' paths), marking played,
// deleting a download and unsubscribing delete nothing and keep the
// records that point at the real files; once the folder is back they work.
TEST_F(LibraryPodcastTest, EpisodeFilesAreNeitherDeletedNorForgottenWhileTheRootIsUnavailable)
{
    serveFeed(QStringLiteral("/feed"), "Show", {{"A", "/a.mp3", "", kNow}, {"B", "/b.mp3", "", kNow - 60}});
    serveFile(QStringLiteral("/a.mp3"), "a");
    serveFile(QStringLiteral("/b.mp3"), "b");
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    const QUuid a = idOf(QStringLiteral("A"));
    const QUuid b = idOf(QStringLiteral("B"));
    awaitTask(library->downloadEpisode(a));
    awaitTask(library->downloadEpisode(b));
    const QString fileA = episode(QStringLiteral("A"))->localURL->toLocalFile();
    const QString fileB = episode(QStringLiteral("B"))->localURL->toLocalFile();
    ASSERT_TRUE(library->isRootAvailable());

    // The drive goes; the mount point it leaves holds files of the same names.
    const QString away = appData.path(QStringLiteral("Unplugged"));
    // The real root moves away; files of the same names are then written into a new folder at the
    // old paths.
    ASSERT_TRUE(QDir().rename(root(), away));
    for (const QString &path : {fileA, fileB}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mount point");
    }

    // Each of these three actions would delete a file or a record if the root were treated as
    // available.
    library->setPlayed(a, true);
    library->deleteDownload(b);
    library->unsubscribe(podcast);
    EXPECT_FALSE(library->isRootAvailable());
    EXPECT_EQ(contents(fileA), "mount point");
    EXPECT_EQ(contents(fileB), "mount point");
    // The podcast outlives the unsubscribe.
    ASSERT_EQ(library->podcasts().size(), 1);
    ASSERT_TRUE(episode(QStringLiteral("A")));
    EXPECT_TRUE(episode(QStringLiteral("A"))->isPlayed);
    for (const QString &title : {QStringLiteral("A"), QStringLiteral("B")}) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(episode(title)->downloadState, DownloadState::downloaded);
        EXPECT_TRUE(episode(title)->localURL.has_value());
    }
    // The store still holds both episodes.
    EXPECT_EQ(saved().episodes.size(), 2);

    // The drive is back: the same actions delete the real files.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    ASSERT_TRUE(QDir().rename(away, root()));
    // With the root back, deleting B's download removes the real file and leaves A's.
    library->deleteDownload(b);
    EXPECT_FALSE(QFileInfo::exists(fileB));
    EXPECT_EQ(contents(fileA), "a");
    // Unsubscribing now removes A's file and every record.
    library->unsubscribe(podcast);
    EXPECT_FALSE(QFileInfo::exists(fileA));
    EXPECT_TRUE(library->podcasts().isEmpty());
    EXPECT_TRUE(library->episodes().isEmpty());
}

// A download onto a full disk (a real tmpfs) says so and names the file, in
// the error and in the reason the window shows beside Retry; a later
// download that works clears it.
TEST_F(LibraryPodcastTest, ADownloadOntoAFullDiskSaysTheDiskIsFull)
{
    // A 256 KiB filesystem.
    zelto::test::SmallFileSystem disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root; CI runs as root";
    // Assigning destroys the fixture's Library and opens a new one on the small disk.
    library = std::make_unique<Library>(QUrl::fromLocalFile(disk.path(QStringLiteral("Music"))));
    serveFeed(QStringLiteral("/feed"), "Show", {{"Big", "/big.mp3", "", kNow}});
    // A 1 MiB file, four times the size of the disk.
    serveFile(QStringLiteral("/big.mp3"), QByteArray(1024 * 1024, 'x'));
    subscribe(QStringLiteral("/feed"));
    const QUuid big = idOf(QStringLiteral("Big"));

    try {
        awaitTask(library->downloadEpisode(big));
        ADD_FAILURE() << "a download onto a full disk passed";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("The disk is full. “Big.mp3” couldn’t be saved."));
    }
    EXPECT_EQ(episode(QStringLiteral("Big"))->downloadState, DownloadState::failed);
    EXPECT_EQ(library->downloadFailure(big), QStringLiteral("The disk is full. “Big.mp3” couldn’t be saved."));

    serveFile(QStringLiteral("/big.mp3"), "small");
    awaitTask(library->downloadEpisode(big));
    EXPECT_EQ(library->downloadFailure(big), QString());
    // The disk is unmounted when the test body ends, before the fixture's destructor runs, so the
    // Library must be gone first.
    library.reset();
}

TEST_F(LibraryPodcastTest, AStaleDownloadingEpisodeLoadsAsFailedWithoutASave)
{
    // Id, title and feed address; the remaining members stay default.
    const Podcast show{QUuid::createUuid(), QStringLiteral("Show"), QUrl(QStringLiteral("https://a.example/f")),
                       {}, {}, {}, {}};
    Episode stale;
    stale.id = QUuid::createUuid();
    stale.podcastID = show.id;
    stale.remoteURL = QUrl(QStringLiteral("https://a.example/x.mp3"));
    stale.downloadState = DownloadState::downloading;
    // A copy with a new id that was not downloading, so its leftover file must be kept.
    Episode other = stale;
    other.id = QUuid::createUuid();
    other.downloadState = DownloadState::notDownloaded;
    // The Library is gone before the store file is written, so the next one loads this exact
    // content.
    library.reset();
    const QByteArray json = StoreCodec::encodePodcastStore({show}, {stale, other});
    appData.write(TempAppData::storePath(Library::Store::podcasts), json);

    // The interrupted download's partial file goes at once, however new;
    // nothing else in the folder is touched.
    const QString folder = podcastsFolder() + QStringLiteral("/Show/");
    QDir().mkpath(folder);
    // One partial file per episode, plus an ordinary file that must not be touched.
    const QStringList names = {EpisodeDownloader::temporaryName(stale.id), EpisodeDownloader::temporaryName(other.id),
                               QStringLiteral("kept.mp3")};
    for (const QString &name : names) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("part");
    }

    library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
    // The episode stored as downloading loads as failed.
    EXPECT_EQ(library->episodes().first().downloadState, DownloadState::failed);
    EXPECT_EQ(library->downloadFailure(stale.id),
              QStringLiteral("Couldn’t download the episode: Halvorine closed before it finished."));
    // Nothing was saved, and the file on disk is byte for byte what was written.
    EXPECT_EQ(library->saveCount(Library::Store::podcasts), 0);
    EXPECT_EQ(appData.read(TempAppData::storePath(Library::Store::podcasts)), json);
    EXPECT_FALSE(QFileInfo::exists(folder + names[0]));
    // Only the interrupted download's partial file was removed.
    EXPECT_TRUE(QFileInfo::exists(folder + names[1]));
    EXPECT_TRUE(QFileInfo::exists(folder + names[2]));
}

TEST_F(LibraryPodcastTest, AutomaticDownloadRules)
{
    const Date day = 86400;
    // Newest first: 0 and 1 downloaded, 2 and 3 failed, then 4..9 not downloaded.
    QList<Item> items;
    // Episode Ei is dated i days back.
    for (int i = 0; i < 10; ++i)
        items.append({"E" + QByteArray::number(i), "/e" + QByteArray::number(i) + ".mp3", "", kNow - i * day});
    items.append({"Undated", "/u.mp3", "", std::nullopt});
    // One episode is dated a day ahead.
    items.append({"Future", "/f.mp3", "", kNow + day});
    // Each file's content is its title.
    for (const Item &item : items)
        serveFile(QString::fromLatin1(item.path), item.title);
    serveFeed(QStringLiteral("/feed"), "Show", items);
    const Podcast podcast = subscribe(QStringLiteral("/feed"));
    ASSERT_TRUE(episode(QStringLiteral("Undated"))->undated);
    // An undated episode gets the current time as its date.
    EXPECT_EQ(episode(QStringLiteral("Undated"))->publishDate, kNow);

    // Builds one character per episode in display order: D for downloaded, F for failed, "."
    // otherwise.
    const auto states = [&] {
        QString text;
        for (const Episode &e : library->episodes(podcast))
            text += e.downloadState == DownloadState::downloaded ? u'D' : e.downloadState == DownloadState::failed ? u'F' : u'.';
        return text;  // in display order: Future, then E0 (with Undated, same date, after it) ...
    };
    // Display order: Future, E0, Undated (dated now too, stored later), E1 ... E9.
    const auto apply = [&](PodcastAutoDownloadRule rule) {
        library->setAutoDownloadRule(rule, podcast);
        awaitTask(library->applyAutoDownloadRule(podcast));
    };

    // latestN(0) downloads nothing.
    apply(PodcastAutoDownloadRule::latestN(0));
    EXPECT_EQ(states(), QStringLiteral("............"));
    // Only Future, dated a day ahead, qualifies for newerThan(-1).
    apply(PodcastAutoDownloadRule::newerThan(-1));
    EXPECT_EQ(states(), QStringLiteral("D..........."));

    for (const char *name : {"/e2.mp3", "/e3.mp3"})
        server.setReply(QString::fromLatin1(name), Reply::withStatus(404));
    apply(PodcastAutoDownloadRule::latestN(4));  // E0, Undated, E1, E2 (fails)
    // Future, E0, Undated and E1 are downloaded; E2 failed.
    EXPECT_EQ(states(), QStringLiteral("DDDDF......."));
    apply(PodcastAutoDownloadRule::latestN(2));  // failed ones are not retried: E3 (fails), E4
    // E3 is now F and E4 D, while E2 stays F.
    EXPECT_EQ(states(), QStringLiteral("DDDDFFD....."));

    // Exactly seven calendar days back counts; an undated episode never does.
    library->setPlayed(idOf(QStringLiteral("Undated")), true);
    apply(PodcastAutoDownloadRule::newerThan(7));
    // E4 to E7 are downloaded, E7 being exactly seven days back; E8 and E9 are not. Undated stays
    // "." because marking it played removed its file.
    EXPECT_EQ(states(), QStringLiteral("DD.DFFDDDD.."));
    EXPECT_EQ(episode(QStringLiteral("Undated"))->downloadState, DownloadState::notDownloaded);
}
