/*
 * Exercises the album re-fetch controller in two ways. Fixture-free tests check its static text
 * helpers and the subtitle shown right after open. Fixture tests run the full flow against a
 * loopback HTTP server whose replies are set per path or by a handler. The fixture writes tagged
 * files under root() and adds matching tracks to m_library. Each flow calls open, waits for the
 * asynchronous search, then may select, retry, apply or close, and checks controller state, the
 * finished and dismissRequested signals, and the tags read back from disk.
 */
#include "ControllerLibraryTest.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "music/AlbumRefetchController.h"
#include "tags/TagReader.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace zelto;
using Reply = zelto::test::LoopbackHttpServer::Reply;
using Request = zelto::test::LoopbackHttpServer::Request;

namespace {

// kRelease is the id of the first edition in searchReply and of the release in releaseReply;
// kGroup is the release group in releaseReply and the hint carried by track 2.
const QString kRelease = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kGroup = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Two editions with the same title: the first has a date and one medium, and the second has a
// disambiguation and two media, which yields its "2 discs (CD1: 2, CD2: 5)" label.
QByteArray searchReply()
{
    return R"({"releases": [
        {"id": "11111111-1111-4111-8111-111111111111", "title": "Album", "date": "1999-02-03",
         "artist-credit": [{"artist": {"name": "Band"}}], "media": [{"position": 1, "track-count": 2}]},
        {"id": "33333333-3333-4333-8333-333333333333", "title": "Album", "disambiguation": "deluxe",
         "artist-credit": [{"artist": {"name": "Band"}}],
         "media": [{"position": 1, "track-count": 2}, {"position": 2, "track-count": 5}]}]})";
}

// Holds a single track (medium 1, number 1), so a two-track album matches only one track and the
// rest count as unmatched.
QByteArray releaseReply()
{
    return R"json({"id": "11111111-1111-4111-8111-111111111111", "title": "Album (Remaster)", "date": "1999-02-03",
        "artist-credit": [{"artist": {"name": "Band"}}], "release-group": {"id": "22222222-2222-4222-8222-222222222222"},
        "media": [{"position": 1, "tracks": [
            {"number": "1", "recording": {"id": "rec-1", "title": "Opening", "length": 0,
                                          "artist-credit": [{"artist": {"name": "Band"}}]}}]}]})json";
}

class AlbumRefetch : public zelto::test::ControllerLibraryTest<AlbumRefetchController>
{
protected:
    // An album of real files; the second track carries the release group.
    AlbumGroup album(int tracks)
    {
        // Disk tags and Track fields get the same title, artist, album and number, so the library
        // and the files agree before any re-fetch.
        AlbumGroup group;
        group.artist = QStringLiteral("Band");
        group.album = QStringLiteral("Album");
        for (int n = 1; n <= tracks; ++n) {
            const QString path = zelto::test::writeTaggedFile(root(), QStringLiteral("Band/Album/%1.flac").arg(n),
                                                              {QStringLiteral("T%1").arg(n), group.artist, group.album, n});
            Track track;
            track.id = QUuid::createUuid();
            track.url = QUrl::fromLocalFile(path);
            track.title = QStringLiteral("T%1").arg(n);
            track.artist = group.artist;
            track.album = group.album;
            track.trackNumber = n;
            // Only the second track carries the group, so the search test can show the hint comes
            // from the first track that has one, not simply track 1.
            if (n == 2)
                track.releaseGroupMBID = kGroup;
            m_library->addTrack(track);
            group.tracks.append(track);
        }
        return group;
    }

    void waitForSearch()
    {
        // The search runs asynchronously, so this polls the event loop for up to 20 seconds until
        // it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isSearching(), 20000);
    }
};

TEST(AlbumRefetchTexts, CandidateLabelsAndResultMessages)
{
    const struct
    {
        ReleaseCandidate candidate;
        const char *label;
    } labels[] = {
        {{"a", "Title", "Artist", 2001, QStringLiteral("live"), {3, 4}}, "Title — Artist (2001) · live · 2 discs (CD1: 3, CD2: 4)"},
        {{"b", "Title", "Artist", std::nullopt, QString(), {1}}, "Title — Artist · 1 tracks"},
        {{"c", "Title", "Artist", std::nullopt, std::nullopt, {}}, "Title — Artist"},
    };
    for (const auto &c : labels) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AlbumRefetchController::candidateLabel(c.candidate), QString::fromUtf8(c.label));
    }

    const struct
    {
        Library::AlbumRefetchSummary summary;
        const char *message;
    } messages[] = {
        {{10, 10, true}, "Updated 10 tracks."},
        {{1, 1, true}, "Updated 1 track."},
        {{3, 10, false}, "Updated 3 of 10 tracks — 7 unmatched. Artwork wasn't available for this release."},
        {{0, 0, false}, "Updated 0 tracks. Artwork wasn't available for this release."},
    };
    for (const auto &c : messages) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(AlbumRefetchController::resultMessage(c.summary), QString::fromUtf8(c.message));
    }
}

TEST_F(AlbumRefetch, SearchListsEditionsWithTheFirstChosenAndTheGroupHint)
{
    // The tester checks model invariants on every reset or insert the search causes.
    QAbstractItemModelTester tester(controller.candidates());
    // Group-filtered queries get an empty list, so the two rows must come from the query without
    // the group filter.
    server.setHandler([](const Request &request) {
        if (request.query.hasQueryItem(QStringLiteral("release-group")))
            return Reply::json(R"({"releases": []})");
        return Reply::json(searchReply());
    });
    const AlbumGroup group = album(2);

    controller.open(group);
    // The searching state is set synchronously by open, and applying stays off until a candidate
    // is selected.
    EXPECT_TRUE(controller.isSearching());
    EXPECT_FALSE(controller.canApply());
    waitForSearch();

    EXPECT_FALSE(controller.hasSearchError());
    ASSERT_EQ(controller.candidates()->rowCount(), 2);
    // The first candidate becomes the selection without any call to setSelectedIDText.
    EXPECT_EQ(controller.selectedID(), kRelease);
    EXPECT_TRUE(controller.canApply());
    EXPECT_EQ(controller.subtitle(), QStringLiteral("\"Album\" by Band"));
    EXPECT_EQ(controller.note(), QStringLiteral("Overwrites title, artist, year, track numbers, disc numbers, and "
                                                "artwork for all 2 tracks in this album. This can't be undone."));
    EXPECT_EQ(controller.candidates()->index(1).data(ReleaseCandidateModel::LabelRole).toString(),
              QStringLiteral("Album — Band · deluxe · 2 discs (CD1: 2, CD2: 5)"));
    // The release group of the first track that has one is asked first.
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().first().queryValue(QStringLiteral("release-group")), kGroup);
}

// The heading names an album without a name or artist as the albums grid does.
TEST(AlbumRefetchTexts, SubtitleOfAnAlbumWithoutANameOrArtist)
{
    const struct
    {
        const char *album;
        const char *artist;
        const char *subtitle;
    } cases[] = {
        {"", "", "\"Unknown Album\" by Unknown Artist"},
        {"Album", "", "\"Album\" by Unknown Artist"},
        {"", "Band", "\"Unknown Album\" by Band"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subtitle);
        // No server is needed here: the subtitle is computed at open, and close ends the search
        // the open started.
        AlbumRefetchController controller;
        AlbumGroup group;
        group.album = QString::fromUtf8(c.album);
        group.artist = QString::fromUtf8(c.artist);
        controller.open(group);
        EXPECT_EQ(controller.subtitle(), QString::fromUtf8(c.subtitle));
        controller.close();
    }
}

TEST_F(AlbumRefetch, AFailedSearchShowsItsTextAndRetryKeepsTheEarlierList)
{
    server.setReply(QStringLiteral("/ws/2/release"), Reply::json(searchReply()));
    const AlbumGroup group = album(1);
    controller.open(group);
    waitForSearch();
    ASSERT_EQ(controller.candidates()->rowCount(), 2);
    // Picking the second edition lets the test show that a failed retry keeps a selection that
    // isn't the default.
    controller.setSelectedIDText(QStringLiteral("33333333-3333-4333-8333-333333333333"));

    server.clear();
    server.setReply(QStringLiteral("/ws/2/release"), Reply::json(R"({"releases": []})"));
    controller.retry();
    EXPECT_TRUE(controller.isSearching());
    // While the retry runs, the earlier rows stay listed rather than being cleared.
    EXPECT_EQ(controller.candidates()->rowCount(), 2);
    waitForSearch();

    EXPECT_EQ(controller.searchError(), QStringLiteral("No matching release found on MusicBrainz."));
    // An empty reply sets searchError but keeps the previous rows and selection.
    EXPECT_EQ(controller.candidates()->rowCount(), 2);
    EXPECT_EQ(controller.selectedID(), QStringLiteral("33333333-3333-4333-8333-333333333333"));
}

TEST_F(AlbumRefetch, ASearchThatReachesNothingSaysSoRatherThanNoMatch)
{
    // Binding a free local port and closing it gives an address with nothing listening, so the
    // search fails to connect instead of getting an empty result.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QByteArray closed = "http://127.0.0.1:" + QByteArray::number(probe.serverPort());
    probe.close();
    // The variable is saved and put back only after the search ends, so the search reads the
    // closed address.
    const QByteArray before = qgetenv("ZELTO_MUSICBRAINZ_BASE");
    qputenv("ZELTO_MUSICBRAINZ_BASE", closed);
    const AlbumGroup group = album(2);
    controller.open(group);
    waitForSearch();
    qputenv("ZELTO_MUSICBRAINZ_BASE", before);

    EXPECT_EQ(controller.searchError(), QStringLiteral("Couldn’t reach MusicBrainz; check your internet connection and try again."));
}

TEST_F(AlbumRefetch, ASearchOfAClosedSheetLeavesNoTrace)
{
    // The 200 ms delay lets close run before the reply arrives.
    server.setReply(QStringLiteral("/ws/2/release"), Reply::json(searchReply()).after(std::chrono::milliseconds(200)));
    controller.open(album(1));
    controller.close();
    // Waiting for the request and then 600 ms more lets the delayed reply land. The controller
    // stays as close left it: still searching, with no rows and no selection.
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 10000);
    QTest::qWait(600);
    EXPECT_TRUE(controller.isSearching());
    EXPECT_EQ(controller.candidates()->rowCount(), 0);
    EXPECT_FALSE(controller.selectedID());
}

TEST_F(AlbumRefetch, AReFetchOutlivesItsSheetAndReportsOnce)
{
    server.setReply(QStringLiteral("/ws/2/release"), Reply::json(searchReply()));
    // Delaying the release lookup keeps the apply running when close is called.
    server.setReply(QStringLiteral("/ws/2/release/") + kRelease,
                    Reply::json(releaseReply()).after(std::chrono::milliseconds(200)));
    const AlbumGroup group = album(2);
    controller.open(group);
    waitForSearch();
    ASSERT_TRUE(controller.canApply());

    QSignalSpy finished(&controller, &AlbumRefetchController::finished);
    QSignalSpy dismissed(&controller, &AlbumRefetchController::dismissRequested);
    ASSERT_TRUE(controller.apply());
    EXPECT_TRUE(controller.isApplying());
    EXPECT_FALSE(controller.canApply());
    // A second apply is refused while one is running.
    EXPECT_FALSE(controller.apply());
    // Closing mid-apply doesn't cancel it: finished still fires and dismissRequested doesn't.
    controller.close();

    ASSERT_TRUE(finished.wait(20000));
    // Two album tracks against a one-track release give 1 of 2 updated and 1 unmatched.
    EXPECT_EQ(finished.first().first().toString(),
              QStringLiteral("Updated 1 of 2 tracks — 1 unmatched. Artwork wasn't available for this release."));
    EXPECT_TRUE(dismissed.isEmpty());
    EXPECT_FALSE(controller.isApplying());
    // The first file is rewritten with the recording title and the release title.
    const auto tags = TagReader::read(group.tracks.first().url);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, QStringLiteral("Opening"));
    EXPECT_EQ(tags->album, QStringLiteral("Album (Remaster)"));
    // The extra wait checks that no second finished signal follows.
    QTest::qWait(100);
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(AlbumRefetch, AFailedReFetchIsAMessageToo)
{
    server.setReply(QStringLiteral("/ws/2/release"), Reply::json(searchReply()));
    // A 404 on the release lookup makes apply fail after a good search.
    server.setReply(QStringLiteral("/ws/2/release/") + kRelease, Reply::withStatus(404));
    const AlbumGroup group = album(1);
    controller.open(group);
    waitForSearch();

    QSignalSpy finished(&controller, &AlbumRefetchController::finished);
    QSignalSpy dismissed(&controller, &AlbumRefetchController::dismissRequested);
    ASSERT_TRUE(controller.apply());
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.first().first().toString(),
              QStringLiteral("Re-fetch failed: No matching release found on MusicBrainz."));
    // Unlike the closed-sheet case, a failure asks for dismissal once, and the file keeps its
    // original title T1.
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(TagReader::read(group.tracks.first().url)->title, QStringLiteral("T1"));
}

} // namespace
