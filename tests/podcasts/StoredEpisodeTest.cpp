#include "library/Library.h"
#include "podcasts/StoredEpisode.h"
#include "stores/StoreCodec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zelto;

namespace {

// Every text form the stored entry spells differently, with the fields
// beside it set and unset.
QList<Episode> episodesOfEveryForm(const QUuid &podcastID, const QString &folder)
{
    QList<Episode> list;
    const auto add = [&](const QString &title, const QUrl &remote) -> Episode & {
        Episode e;
        e.id = QUuid::createUuid();
        e.podcastID = podcastID;
        e.title = title;
        e.remoteURL = remote;
        e.publishDate = 800000000.25 + double(list.size());
        list.append(e);
        return list.last();
    };
    add(QStringLiteral("Plain"), QUrl(QStringLiteral("http://a.example/1.mp3")));
    Episode &full = add(QStringLiteral("“Café” 🎧"), QUrl(QStringLiteral("https://b.example/p%20q/e.m4a?x=1#t")));
    full.episodeDescription = QStringLiteral("<p>Notes</p>\nwith lines");
    full.duration = 3723.5;
    full.guid = QStringLiteral("guid-é");
    full.isPlayed = true;
    full.downloadState = DownloadState::downloaded;
    full.localURL = QUrl::fromLocalFile(folder + QStringLiteral("/Show/ep #1 %20 ü.m4a"));
    Episode &failed = add(QString(), QUrl(QStringLiteral("http://a.example/2.mp3")));
    failed.guid = QString();
    failed.undated = true;
    failed.downloadState = DownloadState::failed;
    failed.failureReason = QStringLiteral("Couldn’t download: the server answered 404.");
    // Addresses whose encoded text does not read back the same.
    add(QStringLiteral("Odd address"), QUrl(QStringLiteral("http://c.example/a b[1].mp3"), QUrl::TolerantMode));
    Episode &elsewhere = add(QStringLiteral("Not a file"), QUrl(QStringLiteral("http://c.example/x.mp3")));
    elsewhere.localURL = QUrl(QStringLiteral("http://d.example/kept.mp3"));
    Episode &emptyLocal = add(QStringLiteral("Empty local"), QUrl(QStringLiteral("http://c.example/y.mp3")));
    emptyLocal.localURL = QUrl();
    return list;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Held in the stored form, each episode reads back as it went in, and
// compares as the Episode it stands for; a change of a mark keeps the texts.
TEST(StoredEpisode, ReadsBackEveryFormAsGiven)
{
    const QList<Episode> given = episodesOfEveryForm(QUuid::createUuid(), QStringLiteral("/music/Podcasts"));
    for (const Episode &episode : given) {
        SCOPED_TRACE(episode.title.toStdString());
        const StoredEpisode stored(episode);
        EXPECT_EQ(stored.toEpisode(), episode);
        EXPECT_EQ(stored.toEpisode().remoteURL.toEncoded(), episode.remoteURL.toEncoded());
        EXPECT_EQ(stored.hasLocalURL(), episode.localURL.has_value());
        EXPECT_TRUE(stored == episode);
        EXPECT_TRUE(stored == StoredEpisode(episode));
        Episode other = episode;
        other.title += u'!';
        EXPECT_FALSE(stored == StoredEpisode(other));
        other = episode;
        other.isPlayed = !other.isPlayed;
        EXPECT_FALSE(stored == StoredEpisode(other));
    }
}

// The store written from the stored form, read back and written again, is
// the same bytes; the episodes read back are those given.
TEST(StoredEpisode, StoreWrittenReadAndWrittenAgainIsTheSameBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Library::libraryURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("library.json")));
    Library::playlistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("playlists.json")));
    Library::smartPlaylistsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("smartplaylists.json")));
    Library::deviceProfilesURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("device_profiles.json")));
    Library::podcastsURLOverride = QUrl::fromLocalFile(dir.filePath(QStringLiteral("podcasts.json")));
    const QString store = dir.filePath(QStringLiteral("podcasts.json"));
    const QUrl root = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Music")));

    Podcast podcast;
    podcast.id = QUuid::createUuid();
    podcast.title = QStringLiteral("Show");
    podcast.feedURL = QUrl(QStringLiteral("https://f.example/feed"));
    // The forms a store file holds (its reader refuses an address it
    // could not have written).
    QList<Episode> given = episodesOfEveryForm(podcast.id, dir.filePath(QStringLiteral("Music/Podcasts")));
    given.removeIf([](const Episode &e) {
        return e.title == u"Odd address" || e.title == u"Not a file" || e.title == u"Empty local";
    });
    QByteArray first;
    {
        Library library(root);
        library.setPodcastsAndEpisodes({podcast}, given);
        library.flush();
        first = fileBytes(store);
    }
    ASSERT_FALSE(first.isEmpty());
    const auto stored = StoreCodec::decodePodcastStore(first);
    const QList<Episode> read = stored.episodes;
    QFile::remove(store);
    {
        Library library(root);
        library.setPodcastsAndEpisodes(stored.podcasts, read);
        library.flush();
    }
    EXPECT_EQ(fileBytes(store), first);
    ASSERT_EQ(read.size(), given.size());
    // Only the address that no text gives back exactly may differ after
    // a store; every other field reads back as given.
    for (qsizetype i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(given[i].title.toStdString());
        EXPECT_EQ(read[i].title, given[i].title);
        EXPECT_EQ(read[i].episodeDescription, given[i].episodeDescription);
        EXPECT_EQ(read[i].guid, given[i].guid);
        EXPECT_EQ(read[i].localURL, given[i].localURL);
        EXPECT_EQ(read[i].failureReason, given[i].failureReason);
        EXPECT_EQ(read[i].downloadState, given[i].downloadState);
        EXPECT_EQ(read[i].isPlayed, given[i].isPlayed);
        EXPECT_EQ(read[i].undated, given[i].undated);
        EXPECT_EQ(read[i].duration, given[i].duration);
    }
    Library::libraryURLOverride.reset();
    Library::playlistsURLOverride.reset();
    Library::smartPlaylistsURLOverride.reset();
    Library::deviceProfilesURLOverride.reset();
    Library::podcastsURLOverride.reset();
}
