/*
 * Tests EpisodeDetailController against a PodcastLibrary. show() binds the controller to a
 * library, an episode and a podcast title, and the controller then follows later changes to that
 * episode's stored record. The first test walks one episode through its downloaded form, being
 * marked played, an edited description and removal from the library. The second checks that a
 * failed download's reason reaches the detail and the row tooltip.
 */
#include "podcasts/EpisodeDetailController.h"

#include "podcasts/EpisodePresentation.h"
#include "podcasts/PodcastScreenSupport.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace zelto;
using namespace zelto::test;
using Form = EpisodeDownload::Form;

TEST(EpisodeDetailControllerTest, FollowsTheLibrarysRecord)
{
    PodcastLibrary s;
    const Podcast p = screenPodcast(QStringLiteral("Show"));
    Episode e = screenEpisode(p, QStringLiteral("Title"), 1, DownloadState::downloaded);
    // 3725 s is 1 h, 2 min and 5 s, which is why the expected text is "1:02:05".
    e.duration = 3725;
    const QString file = s.library.podcastsFolder() + QStringLiteral("/Show/Title.mp3");
    QDir().mkpath(QFileInfo(file).absolutePath());
    // An empty file is enough to give the episode a real local file, and marking it played is
    // expected to delete it.
    QFile(file).open(QIODevice::WriteOnly);
    e.localURL = QUrl::fromLocalFile(file);
    // The stored notes are HTML with an entity. The shown description is expected as plain text,
    // with the tags dropped and the ampersand decoded, and it is awaited rather than read at once.
    e.episodeDescription = QStringLiteral("<p>Notes &amp; more</p>");
    s.library.setPodcastsAndEpisodes({p}, {e});

    EpisodeDetailController detail;
    detail.show(&s.library, e, p.title);
    EXPECT_EQ(detail.durationText(), QStringLiteral("1:02:05"));
    EXPECT_EQ(detail.form(), int(Form::Downloaded));
    ASSERT_TRUE(waitUntil([&] { return detail.description() == QStringLiteral("Notes & more"); }));

    // Marking it played takes the file away: the section shows its played form.
    QSignalSpy changed(&detail, &EpisodeDetailController::episodeChanged);
    detail.setPlayed(true);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(detail.played());
    EXPECT_EQ(detail.form(), int(Form::DownloadAgain));
    EXPECT_FALSE(QFile::exists(file));

    // The edit goes straight to the library, not through the controller, so the empty description
    // can only come from following the record.
    s.library.modifyEpisode(e.id, [](Episode &stored) { stored.episodeDescription.clear(); });
    ASSERT_TRUE(waitUntil([&] { return detail.description().isEmpty(); }));

    // Gone from the library: the copy stands in.
    s.library.setPodcastsAndEpisodes({}, {});
    EXPECT_EQ(detail.title(), QStringLiteral("Title"));
    EXPECT_EQ(detail.podcastTitle(), QStringLiteral("Show"));
}

// A failed download says why: in the detail beside Retry and in the row's
// Retry tooltip.
TEST(EpisodeDetailControllerTest, AFailedDownloadSaysWhy)
{
    PodcastLibrary s;
    // The library root is made on disk first, so the download attempt can run.
    QDir().mkpath(s.library.rootURL().toLocalFile());
    const Podcast p = screenPodcast(QStringLiteral("Show"));
    Episode e = screenEpisode(p, QStringLiteral("Title"), 1);
    // An ftp address is not a web address, so the download has to fail with the reason checked
    // below.
    e.remoteURL = QUrl(QStringLiteral("ftp://a.example/x.mp3"));
    s.library.setPodcastsAndEpisodes({p}, {e});
    EpisodeDetailController detail;
    detail.show(&s.library, e, p.title);
    EXPECT_EQ(detail.failureText(), QString());

    QSignalSpy changed(&detail, &EpisodeDetailController::downloadChanged);
    // awaitTask blocks until the download task has ended, so the form and reason are final when
    // read.
    awaitTask(startDownload(&s.library, e.id));
    EXPECT_EQ(detail.form(), int(Form::Retry));
    const QString reason = s.library.downloadFailure(e.id);
    EXPECT_EQ(reason, QStringLiteral("Couldn’t download “Title”: the address isn’t a web address."));
    EXPECT_EQ(detail.failureText(), reason);
    EXPECT_FALSE(changed.isEmpty());
    // The row tooltip is "Retry download", a newline, then the same reason the detail shows.
    EXPECT_EQ(downloadTooltip(s.library, *s.library.findEpisode(e.id)), QStringLiteral("Retry download\n") + reason);
}
