/*
 * Runs Library's artwork and album re-fetch operations end to end, with the cover archive, release
 * search, release lookup and iTunes search answered by a loopback HTTP server. The fixture creates
 * the Library lazily over a temporary Music root and fills it with real tagged FLAC files, or with
 * tracks whose files do not exist. Results are checked through the returned summaries, tags read
 * back from the files, the library's track list, its artwork cache and its save count. Each test
 * awaits one asynchronous task at a time through awaitTask.
 */
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "metadata/MetadataServiceTest.h"
#include "metadata/MusicBrainzReleaseLookup.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"
#include "tags/CoverPicture.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>

using namespace zelto;
using zelto::test::awaitTask;
using zelto::test::fileBytes;
using Reply = zelto::test::LoopbackHttpServer::Reply;
using Store = Library::Store;

namespace {

const QByteArray kJPEG = zelto::test::fileBytes(QStringLiteral(ZELTO_FIXTURES_DIR "/cover.jpg"));
const QByteArray kPNG = zelto::test::fileBytes(QStringLiteral(ZELTO_FIXTURES_DIR "/cover.png"));
const QString kRelease = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kGroup = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Server paths the tests answer. releaseFront takes an id so that a second release can have its
// own cover.
QString releaseFront(const QString &id = kRelease) { return QStringLiteral("/caa/release/%1/front").arg(id); }
QString groupFront() { return QStringLiteral("/caa/release-group/%1/front").arg(kGroup); }
const QString kSearch = QStringLiteral("/ws/2/release");
const QString kITunes = QStringLiteral("/itunes/search");

// One track of a release built for the lookup reply. When disc is absent, its medium is written
// without a position, and lengthMs 0 goes into the JSON as is.
struct ReleaseTrack
{
    std::optional<int> disc;  // the medium's position
    int number;
    QString title;
    int lengthMs = 0;
};

// Builds the release lookup JSON. Runs of equal discs become media, for example discs {1,1,2} give
// two media holding two tracks and one track. withDate and withGenre drop those fields so that a
// test can check the case where a release lacks them.
QByteArray releaseJSON(const QList<ReleaseTrack> &tracks, bool withDate = true, bool withGenre = true)
{
    // One medium per run of equal disc numbers, in the given order.
    QString media;
    // The outer optional means a medium is open. The inner optional is that medium's disc, which
    // may itself be absent, so a track without a disc still opens a medium.
    std::optional<std::optional<int>> open;
    QString items;
    // Writes the open medium into media, with a comma before every medium but the first. Before
    // the first track it does nothing, so an empty list yields an empty media array.
    const auto close = [&] {
        if (!open)
            return;
        if (!media.isEmpty())
            media += u',';
        media += QStringLiteral(R"({%1"tracks":[%2]})")
                     .arg(*open ? QStringLiteral(R"("position":%1,)").arg(**open) : QString(), items);
        items.clear();
    };
    for (const ReleaseTrack &track : tracks) {
        // Any change of disc, including from a set disc to none, closes the current medium. Equal
        // discs that are not adjacent therefore land in separate media.
        if (!open || *open != track.disc) {
            close();
            open = track.disc;
        }
        if (!items.isEmpty())
            items += u',';
        // The recording id is 'rec-' plus the title, so a test can check externalID against the
        // title that matched.
        items += QStringLiteral(R"({"number":"%1","recording":{"id":"rec-%2","title":"%2","length":%3,)"
                                R"("artist-credit":[{"artist":{"name":"Performer"}}]}})")
                     .arg(track.number)
                     .arg(track.title)
                     .arg(track.lengthMs);
    }
    // The loop leaves the last medium open; this writes it out.
    close();
    return QStringLiteral(R"({"id":"%1","title":"New Album",%2"artist-credit":[{"artist":{"name":"Band"}}],)"
                          R"("release-group":{"id":"%3"},%4"media":[%5]})")
        .arg(kRelease, withDate ? QStringLiteral(R"("date":"1999-02-03",)") : QString(), kGroup,
             withGenre ? QStringLiteral(R"("genres":[{"name":"rock","count":3}],)") : QString(), media)
        .toUtf8();
}

class LibraryArtwork : public zelto::test::MetadataServiceTest
{
protected:
    // The Library is created on first use, so after m_library.reset() the next call builds a new
    // one over the same root, as after a restart.
    Library &library()
    {
        if (!m_library)
            m_library = std::make_unique<Library>(QUrl::fromLocalFile(root()));
        return *m_library;
    }
    QString root() const { return m_appData.path(QStringLiteral("Music")); }
    // Counts saves of the library store; tests compare it before and after a run to tell whether
    // the run committed.
    int saves() { return library().saveCount(Store::library); }

    // A real FLAC below the root, in the library, without a picture.
    Track addFile(int n, const QString &album, std::optional<QString> releaseMBID = std::nullopt,
                  std::optional<QString> groupMBID = std::nullopt, const QString &artist = QStringLiteral("Artist"))
    {
        // The file is tagged with title 'T<n>', the artist, the album and track number n, the same
        // values memoryTrack gives the library entry.
        const QString path = zelto::test::writeTaggedFile(root(), QStringLiteral("%1/%2.flac").arg(album).arg(n),
                                                          {QStringLiteral("T%1").arg(n), artist, album, n});
        Track track = memoryTrack(n, album, releaseMBID, groupMBID, artist);
        track.url = QUrl::fromLocalFile(path);
        library().addTrack(track);
        return track;
    }

    // A library track whose file does not exist, so every write fails.
    Track memoryTrack(int n, const QString &album, std::optional<QString> releaseMBID = std::nullopt,
                      std::optional<QString> groupMBID = std::nullopt, const QString &artist = QStringLiteral("Artist"))
    {
        Track track;
        // Ids are derived from 5000 + n, so each n used in a test gets its own id.
        track.id = zelto::test::ScopedSequentialUuids::nth(quint64(5000 + n));
        track.url = QUrl::fromLocalFile(root() + QStringLiteral("/missing/%1.flac").arg(n));
        track.title = QStringLiteral("T%1").arg(n);
        track.artist = artist;
        track.album = album;
        track.trackNumber = n;
        track.releaseMBID = std::move(releaseMBID);
        track.releaseGroupMBID = std::move(groupMBID);
        return track;
    }

    // Both search results list a 100x100 artwork URL, but the picture is served only at the
    // 1200x1200 path. Tests that expect the iTunes cover therefore depend on the lookup asking for
    // that larger size instead of the listed one.
    void answerITunes(const QByteArray &picture)
    {
        const QString artwork = server.url(QStringLiteral("/img/100x100bb.jpg")).toString();
        server.setReply(kITunes, Reply::json(QStringLiteral(R"({"results": [
                            {"artistName": "Artist", "collectionName": "Album", "artworkUrl100": "%1"},
                            {"artistName": "Band", "collectionName": "New Album", "artworkUrl100": "%1"}]})")
                                                 .arg(artwork)
                                                 .toUtf8()));
        server.setReply(QStringLiteral("/img/1200x1200bb.jpg"), Reply::bytes(picture, "image/jpeg"));
    }

    // Returns null once the id has left the library, which the tests use to check removals.
    const Track *inLibrary(const QUuid &id)
    {
        for (const Track &track : library().tracks()) {
            if (track.id == id)
                return &track;
        }
        return nullptr;
    }

    zelto::test::TempAppData m_appData;
    std::unique_ptr<Library> m_library;
};

} // namespace

TEST_F(LibraryArtwork, AnAlbumCostsOneLookupAndEveryFileGetsTheCover)
{
    QList<Track> album;
    for (int n = 1; n <= 10; ++n)
        album.append(addFile(n, QStringLiteral("Album"), kRelease));
    server.setReply(releaseFront(), Reply::bytes(kJPEG, "image/jpeg"));
    const int savesBefore = saves();

    // Ten tracks of one release cost a single cover request. The summary reads 10 fetched of 10
    // missing, and the whole run commits with one save.
    const auto summary = awaitTask(library().fetchMissingArtwork());

    EXPECT_EQ(summary, (Library::MissingArtworkSummary{10, 10}));
    EXPECT_EQ(server.requests(releaseFront()).size(), 1);
    EXPECT_EQ(saves(), savesBefore + 1);
    for (const Track &track : album) {
        EXPECT_EQ(TagReader::readArtwork(track.url), kJPEG);
        EXPECT_EQ(inLibrary(track.id)->artworkData, kJPEG);
        // The cache learns that these tracks have artwork without having to read the files.
        EXPECT_EQ(library().artworkCache().knownPresence(track.id), true);
    }
    // metaflac sees one front cover in the first file.
    QProcess metaflac;
    // metaflac gives an outside check that exactly one front-cover picture block was written, not
    // several.
    metaflac.start(QStringLiteral("metaflac"), {QStringLiteral("--list"), QStringLiteral("--block-type=PICTURE"),
                                               album.first().url.toLocalFile()});
    ASSERT_TRUE(metaflac.waitForFinished());
    const QByteArray listing = metaflac.readAllStandardOutput();
    EXPECT_EQ(listing.count("type: 3 (Cover (front))"), 1) << listing.toStdString();

    // Nothing is missing any more, and the second run asks nobody.
    EXPECT_TRUE(awaitTask(library().tracksMissingArtwork()).isEmpty());
}

TEST_F(LibraryArtwork, FailedLookupsChangeNoFileAndAreNotRemembered)
{
    const Track first = addFile(1, QStringLiteral("Album"));
    const Track second = addFile(2, QStringLiteral("Album"));
    // This track has no album and its file is absent, so it cannot be grouped with the others but
    // still counts as missing.
    const Track noAlbum = memoryTrack(3, QString());
    library().addTrack(noAlbum);
    const QByteArray before = fileBytes(first.url.toLocalFile());
    // The release search fails with 500 and the iTunes search returns nothing, so no track gets a
    // cover.
    server.setReply(kSearch, Reply::withStatus(500));
    server.setReply(kITunes, Reply::json(R"({"results": []})"));

    const auto summary = awaitTask(library().fetchMissingArtwork());

    // No covers were fetched out of three missing tracks, and the first file's bytes stay
    // unchanged.
    EXPECT_EQ(summary, (Library::MissingArtworkSummary{0, 3}));
    EXPECT_EQ(fileBytes(first.url.toLocalFile()), before);
    EXPECT_EQ(server.requests(kITunes).size(), 2);  // one full lookup per track of the album
    // A failed lookup leaves artworkData unset; it does not record that the track has no cover.
    EXPECT_FALSE(inLibrary(second.id)->artworkData);
}

TEST_F(LibraryArtwork, LookupOrderFollowsTheIdentifiersATrackHas)
{
    // Only a release group: its front cover, no search.
    const Track grouped = addFile(1, QStringLiteral("Grouped"), std::nullopt, kGroup);
    // No identifiers, best hit scoring 79: no archive, iTunes instead.
    const Track unknown = addFile(2, QStringLiteral("Album"));
    server.setReply(groupFront(), Reply::bytes(kPNG, "image/png"));
    server.setReply(kSearch, Reply::json(R"({"releases": [{"id": "33333333-3333-4333-8333-333333333333", "score": 79}]})"));
    answerITunes(kJPEG);

    // refetchAllArtwork also takes tracks that already have covers; here both are bare. The
    // expected traffic is one group cover request, one search made only for the unidentified
    // track, and one iTunes query.
    const auto summary = awaitTask(library().refetchAllArtwork());

    EXPECT_EQ(summary, (Library::MissingArtworkSummary{2, 2}));
    EXPECT_EQ(server.requests(groupFront()).size(), 1);
    EXPECT_EQ(server.requests(kSearch).size(), 1);
    EXPECT_EQ(server.requests(kITunes).size(), 1);
    EXPECT_EQ(inLibrary(grouped.id)->artworkData, kPNG);
    EXPECT_EQ(inLibrary(unknown.id)->artworkData, kJPEG);
    // A cover found through iTunes is recorded in the cache like one from the archive.
    EXPECT_EQ(library().artworkCache().knownPresence(unknown.id), true);
}

TEST_F(LibraryArtwork, ACoverTheFileDidNotTakeIsNeitherShownNorCounted)
{
    // A file gone from under the library, and one whose tag Zelto won't
    // rewrite: neither takes the cover.
    const Track gone = memoryTrack(1, QStringLiteral("Album"), kRelease);
    library().addTrack(gone);
    // This MP3 copy has a tag the writer will not rewrite; the 'extended header' reason checked
    // below confirms why.
    Track refused = memoryTrack(2, QStringLiteral("Album"), kRelease);
    refused.url = QUrl::fromLocalFile(
        zelto::test::copyFixture(QStringLiteral("tagged/v23-extended-6.mp3"), root() + QStringLiteral("/Album"),
                                 QStringLiteral("2.mp3")));
    library().addTrack(refused);
    const Track taken = addFile(3, QStringLiteral("Album"), kRelease);
    // Its bytes are kept to prove that the refused file is never touched.
    const QByteArray refusedBytes = fileBytes(refused.url.toLocalFile());
    server.setReply(releaseFront(), Reply::bytes(kJPEG, "image/jpeg"));

    const auto summary = awaitTask(library().fetchMissingArtwork());

    EXPECT_EQ(summary.fetchedCount, 1);
    // notSaved lists the ids in the order the tracks were added, and a reason is given for the
    // first of them.
    EXPECT_EQ(summary.notSaved, (QList<QUuid>{gone.id, refused.id}));
    EXPECT_FALSE(summary.firstNotSavedReason.isEmpty());
    EXPECT_EQ(inLibrary(taken.id)->artworkData, kJPEG);
    for (const Track &track : {gone, refused}) {
        EXPECT_FALSE(inLibrary(track.id)->artworkData);
        // EXPECT_NE against true accepts both a recorded absence and an unknown state; only a
        // recorded presence would be wrong.
        EXPECT_NE(library().artworkCache().knownPresence(track.id), true);
    }
    EXPECT_EQ(fileBytes(refused.url.toLocalFile()), refusedBytes);

    // A picture put on by hand (a rip's cover) alike.
    const auto applied = awaitTask(library().applyArtwork({kPNG, QStringLiteral("image/png")}, {refused.id, taken.id}));
    EXPECT_EQ(applied.appliedCount, 1);
    EXPECT_EQ(applied.notSaved, QList<QUuid>{refused.id});
    EXPECT_TRUE(applied.firstNotSavedReason.contains(QStringLiteral("extended header")))
        << applied.firstNotSavedReason.toStdString();
    EXPECT_FALSE(inLibrary(refused.id)->artworkData);
    EXPECT_NE(library().artworkCache().knownPresence(refused.id), true);
    EXPECT_EQ(inLibrary(taken.id)->artworkData, kPNG);
    EXPECT_EQ(fileBytes(refused.url.toLocalFile()), refusedBytes);
}

TEST_F(LibraryArtwork, ChangesMadeDuringARunSurviveItsCommit)
{
    const Track first = addFile(1, QStringLiteral("Album"), kRelease);
    const Track leaving = addFile(2, QStringLiteral("Other"), kRelease);
    // The cover reply is delayed by 300 ms, so the timer's changes at 50 ms land while the run is
    // still waiting.
    server.setReply(releaseFront(), Reply::bytes(kJPEG, "image/jpeg").after(std::chrono::milliseconds(300)));

    Track arriving = memoryTrack(9, QStringLiteral("Late"));
    // While the run is in flight, a track arrives, another leaves, and the first is edited and
    // moved on disk, with the whole list replaced.
    QTimer::singleShot(50, &library(), [&] {
        library().addTrack(arriving);
        library().removeTrack(leaving.id);
        // The organizer moves the first file meanwhile.
        Track edited = *inLibrary(first.id);
        edited.bpm = 128;
        edited.url = QUrl::fromLocalFile(root() + QStringLiteral("/moved.flac"));
        ASSERT_TRUE(QFile::rename(first.url.toLocalFile(), edited.url.toLocalFile()));
        QList<Track> tracks = library().tracks();
        tracks[0] = edited;
        library().setTracks(tracks);
    });

    const auto summary = awaitTask(library().refetchAllArtwork());

    // totalMissing counts the two tracks taken at the start. The commit merges into the current
    // list, so the new track stays, the removed one stays gone, the bpm edit survives and the
    // cover goes to the moved file.
    EXPECT_EQ(summary.totalMissing, 2);
    ASSERT_TRUE(inLibrary(arriving.id));
    EXPECT_FALSE(inLibrary(leaving.id));
    EXPECT_EQ(inLibrary(first.id)->bpm, 128);
    EXPECT_EQ(inLibrary(first.id)->artworkData, kJPEG);
    EXPECT_EQ(TagReader::readArtwork(inLibrary(first.id)->url), kJPEG);
    EXPECT_FALSE(QFile::exists(first.url.toLocalFile()));
    EXPECT_EQ(library().tracks().size(), 2);
}

TEST_F(LibraryArtwork, MissingTracksAreFoundWithoutKeepingPictures)
{
    const Track bare = addFile(1, QStringLiteral("Album"));
    const Track covered = addFile(2, QStringLiteral("Album"));
    // The cover is written straight to the file, past the library, so only reading the file can
    // reveal it.
    TagWriter::writeArtwork(kJPEG, QStringLiteral("image/jpeg"), covered.url);
    // As after a restart: nothing is cached yet.
    m_library.reset();
    // Builds a new Library over the same root, with nothing cached.
    library();

    const QList<Track> missing = awaitTask(library().tracksMissingArtwork());

    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.first().id, bare.id);
    // Scanning the files records no presence for the covered track, so the picture it read is not
    // kept.
    EXPECT_FALSE(library().artworkCache().knownPresence(covered.id));
}

TEST_F(LibraryArtwork, ApplyArtworkIgnoresUnknownIdsAndPicturesThatAreNot)
{
    const Track track = addFile(1, QStringLiteral("Album"));
    const int savesBefore = saves();

    // The unknown id is skipped without error, and the known track still takes the PNG.
    awaitTask(library().applyArtwork({kPNG, QStringLiteral("image/png")},
                                     {track.id, QUuid::fromString(QStringLiteral("{99999999-9999-4999-8999-999999999999}"))}));
    EXPECT_EQ(inLibrary(track.id)->artworkData, kPNG);
    EXPECT_EQ(TagReader::readArtwork(track.url), kPNG);

    const QByteArray html("<html>not found</html>");
    // HTML bytes labelled as JPEG are not a picture, so the file keeps its PNG.
    awaitTask(library().applyArtwork({html, QStringLiteral("image/jpeg")}, {track.id}));
    EXPECT_EQ(TagReader::readArtwork(track.url), kPNG);
    EXPECT_EQ(saves(), savesBefore + 2);  // published and saved even when nothing changed
}

TEST_F(LibraryArtwork, RefetchMatchingRules)
{
    // Number 5 appears on both discs. Disc 2's track 7 lasts 100 s and track 8 has length 0, which
    // counts as unknown.
    const QList<ReleaseTrack> twoDiscs = {{1, 5, QStringLiteral("One Five"), 200000},
                                          {1, 6, QStringLiteral("One Six"), 200000},
                                          {2, 5, QStringLiteral("Two Five"), 200000},
                                          {2, 7, QStringLiteral("Two Seven"), 100000},
                                          {2, 8, QStringLiteral("Two Eight"), 0}};
    // laterDiscs has no disc 1, shortFirst has no number 6 on disc 1, repeated holds one position
    // twice, and noDisc has a medium without a position.
    const QList<ReleaseTrack> laterDiscs = {{2, 5, QStringLiteral("Two Five"), 0}, {3, 5, QStringLiteral("Three Five"), 0}};
    const QList<ReleaseTrack> shortFirst = {{1, 1, QStringLiteral("One One"), 0}, {2, 6, QStringLiteral("Two Six"), 200000}};
    const QList<ReleaseTrack> repeated = {{1, 4, QStringLiteral("First Four"), 0}, {1, 4, QStringLiteral("Later Four"), 0}};
    const QList<ReleaseTrack> noDisc = {{std::nullopt, 3, QStringLiteral("Plain Three"), 0}};

    const struct
    {
        const char *name;
        QList<ReleaseTrack> release;
        std::optional<qint64> disc;
        std::optional<qint64> number;
        double duration;
        const char *matched;  // the title taken, or nullptr
    } cases[] = {
        {"disc and number, no duration check", twoDiscs, 2, 7, 160, "Two Seven"},
        {"a disc the release lacks", twoDiscs, 3, 5, 200, nullptr},
        {"no disc: 1::n first", twoDiscs, std::nullopt, 5, 200, "One Five"},
        {"10.0 s apart passes", twoDiscs, std::nullopt, 6, 210, "One Six"},
        {"10.5 s apart fails", twoDiscs, std::nullopt, 6, 210.5, nullptr},
        {"unknown duration passes", twoDiscs, std::nullopt, 6, 0, "One Six"},
        {"release duration 0 passes", twoDiscs, std::nullopt, 8, 999, "Two Eight"},
        {"number map when 1::n is absent", shortFirst, std::nullopt, 6, 205, "Two Six"},
        {"ambiguous number without 1::n", laterDiscs, std::nullopt, 5, 0, nullptr},
        {"no track number", twoDiscs, 1, std::nullopt, 200, nullptr},
        {"a later duplicate position wins", repeated, 1, 4, 0, "Later Four"},
        {"a release track without disc is disc 1", noDisc, std::nullopt, 3, 0, "Plain Three"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Track track = memoryTrack(1, QStringLiteral("Old Album"));
        track.discNumber = c.disc;
        track.trackNumber = c.number;
        track.duration = c.duration;
        track.genre = QStringLiteral("jazz");
        // Each case resets the library to this one track, carrying the stale 'jazz' genre that a
        // match must replace.
        library().setTracks({track});
        server.clear();
        // Clearing first ensures each case sees only its own release reply and its own requests.
        server.setReply(QStringLiteral("/ws/2/release/") + kRelease, Reply::json(releaseJSON(c.release)));

        const auto summary = awaitTask(library().refetchAlbum({track}, kRelease));

        EXPECT_EQ(summary.totalCount, 1);
        EXPECT_EQ(summary.matchedCount, c.matched ? 1 : 0);
        // No cover reply is set, so no artwork is fetched in any case.
        EXPECT_FALSE(summary.artworkFetched);
        const Track &now = library().tracks().first();
        if (c.matched) {
            EXPECT_EQ(now.title, QString::fromUtf8(c.matched));
            EXPECT_EQ(now.album, QStringLiteral("New Album"));
            EXPECT_EQ(now.albumArtist, QStringLiteral("Band"));
            EXPECT_EQ(now.artist, QStringLiteral("Performer"));
            // The release genre 'rock' comes back capitalised and the year comes from its date.
            // The duration stays the track's own, not the release's.
            EXPECT_EQ(now.genre, QStringLiteral("Rock"));
            EXPECT_EQ(now.year, 1999);
            EXPECT_EQ(now.releaseMBID, kRelease);
            EXPECT_EQ(now.releaseGroupMBID, kGroup);
            EXPECT_EQ(now.externalID, QStringLiteral("rec-") + QString::fromUtf8(c.matched));
            EXPECT_EQ(now.duration, c.duration);
        } else {
            // An unmatched track is left exactly as it was.
            EXPECT_EQ(now, track);
        }
    }
}

TEST_F(LibraryArtwork, RefetchRetagsFilesAndKeepsCoversWhenNoneIsFound)
{
    Track track = addFile(5, QStringLiteral("Old Album"));
    TagWriter::writeArtwork(kJPEG, QStringLiteral("image/jpeg"), track.url);
    server.setReply(QStringLiteral("/ws/2/release/") + kRelease,
                    Reply::json(releaseJSON({{1, 5, QStringLiteral("Fresh"), 0}}, false, false)));
    // There is no cover archive reply and the iTunes search is empty, so no new cover is found.
    server.setReply(kITunes, Reply::json(R"({"results": []})"));
    const int savesBefore = saves();

    const auto summary = awaitTask(library().refetchAlbum({track}, kRelease));

    // One track in total, one matched, and no artwork fetched, committed with a single save.
    EXPECT_EQ(summary, (Library::AlbumRefetchSummary{1, 1, false}));
    EXPECT_EQ(saves(), savesBefore + 1);
    const auto tags = TagReader::read(track.url);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->title, QStringLiteral("Fresh"));
    EXPECT_EQ(tags->album, QStringLiteral("New Album"));
    EXPECT_EQ(library().tracks().first().year, std::nullopt);
    // The cache reads the file's cover again instead of recording an absence.
    EXPECT_EQ(awaitTask(library().artworkCache().artwork(library().tracks().first())), kJPEG);
}

TEST_F(LibraryArtwork, RefetchErrorsChangeNothing)
{
    const Track track = addFile(5, QStringLiteral("Old Album"));
    const QByteArray before = fileBytes(track.url.toLocalFile());
    const QString path = QStringLiteral("/ws/2/release/") + kRelease;

    const struct
    {
        Reply reply;
        Library::AlbumRefetchError::Kind kind;
        const char *textStart;
    } cases[] = {
        {Reply::withStatus(404), Library::AlbumRefetchError::Kind::noMatchFound,
         "No matching release found on MusicBrainz."},
        {Reply::withStatus(503), Library::AlbumRefetchError::Kind::networkError, "MusicBrainz is busy; try again in a moment."},
        {Reply::json("not json"), Library::AlbumRefetchError::Kind::noMatchFound,
         "No matching release found on MusicBrainz."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.textStart);
        server.clear();
        server.setReply(path, c.reply);
        const int savesBefore = saves();
        try {
            awaitTask(library().refetchAlbum({track}, kRelease));
            ADD_FAILURE() << "no error";
        } catch (const Library::AlbumRefetchError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.textStart))) << error.message().toStdString();
        }
        EXPECT_EQ(saves(), savesBefore);
        EXPECT_EQ(fileBytes(track.url.toLocalFile()), before);
        EXPECT_EQ(library().tracks().first(), track);
    }

    // No tracks: no request at all.
    server.clear();
    EXPECT_EQ(awaitTask(library().refetchAlbum({}, kRelease)), Library::AlbumRefetchSummary{});
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LibraryArtwork, CandidatesPutTheReleaseGroupFirstAndSearchTwentyFive)
{
    // The release-group browse returns g1 and shared, and the text search returns shared and s1.
    server.setHandler([](const zelto::test::LoopbackHttpServer::Request &request) {
        if (request.query.hasQueryItem(QStringLiteral("release-group")))
            return Reply::json(R"({"releases": [{"id": "g1"}, {"id": "shared"}]})");
        return Reply::json(R"({"releases": [{"id": "shared", "score": 100}, {"id": "s1", "score": 90}]})");
    });
    const auto ids = [](const std::vector<ReleaseCandidate> &candidates) {
        QStringList out;
        for (const ReleaseCandidate &candidate : candidates)
            out.append(candidate.id);
        return out;
    };

    // The group's releases come first, and the duplicate from the search is dropped, keeping its
    // earlier place.
    EXPECT_EQ(ids(awaitTask(library().searchReleaseCandidates(QStringLiteral("A"), QStringLiteral("B"), kGroup))),
              (QStringList{"g1", "shared", "s1"}));
    EXPECT_EQ(server.requests(kSearch).last().queryValue(QStringLiteral("limit")), QStringLiteral("25"));

    server.clear();
    server.setReply(kSearch, Reply::json(R"({"releases": []})"));
    // Without a group and with no search hits, a LookupError is thrown after exactly one request.
    EXPECT_THROW(awaitTask(library().searchReleaseCandidates(QStringLiteral("A"), QStringLiteral("B"), std::nullopt)),
                 MusicBrainzReleaseLookup::LookupError);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(LibraryArtwork, LibraryAndCacheHoldEveryCoverAsTheFileHoldsItAlsoAfterARestart)
{
    // A cover arrives three ways, each in a format few players show; the
    // files get PNG or JPEG, and so must the library and its cache.
    const auto fixture = [](const char *name) { return zelto::test::fixtureBytes(QString::fromLatin1(name)); };
    const QString otherRelease = QStringLiteral("33333333-3333-4333-8333-333333333333");
    int n = 0;
    // Each call numbers a new track and copies a tiny audio fixture of the given format into the
    // album's folder.
    const auto addCopy = [&](const QString &album, const char *format, std::optional<QString> release) {
        ++n;
        Track track = memoryTrack(n, album, std::move(release));
        track.url = QUrl::fromLocalFile(zelto::test::copyFixture(QStringLiteral("tiny.") + format,
                                                                 root() + QLatin1Char('/') + album));
        library().addTrack(track);
        return track;
    };
    struct Covered
    {
        Track track;
        QByteArray given;
    };
    QList<Covered> covered;

    // Put on by a rip's cover.
    QSet<QUuid> applied;
    for (const char *format : {"mp3", "wav"}) {
        covered.append({addCopy(QStringLiteral("Applied"), format, std::nullopt), fixture("cover.gif")});
        applied.insert(covered.last().track.id);
    }
    awaitTask(library().applyArtwork({fixture("cover.gif"), QStringLiteral("image/gif")}, applied));

    // Found by the missing-artwork run.
    for (const char *format : {"mp3", "flac", "ogg", "m4a", "wav"})
        covered.append({addCopy(QStringLiteral("Fetched"), format, otherRelease), fixture("cover.webp")});
    server.setReply(releaseFront(otherRelease), Reply::bytes(fixture("cover.webp"), "image/webp"));
    EXPECT_EQ(awaitTask(library().fetchMissingArtwork()).fetchedCount, 5);

    // Taken with a re-fetched release.
    const Track refetched = addCopy(QStringLiteral("Old Album"), "m4a", std::nullopt);
    server.setReply(QStringLiteral("/ws/2/release/") + kRelease,
                    Reply::json(releaseJSON({{1, int(*refetched.trackNumber), QStringLiteral("Fresh"), 0}}, false, false)));
    server.setReply(releaseFront(), Reply::bytes(fixture("cover.tiff"), "image/tiff"));
    // This time the release has a cover, so artworkFetched is reported.
    EXPECT_TRUE(awaitTask(library().refetchAlbum({refetched}, kRelease)).artworkFetched);
    covered.append({refetched, fixture("cover.tiff")});

    QHash<QUuid, QByteArray> inFiles;
    for (const Covered &c : std::as_const(covered)) {
        SCOPED_TRACE(c.track.url.fileName().toStdString() + " in " + c.track.album.toStdString());
        const auto file = TagReader::readArtwork(c.track.url);
        ASSERT_TRUE(file);
        // PNG where the picture has transparency (WebP, TIFF), else JPEG (GIF).
        const auto expected = CoverPicture::forFiles(c.given).picture;
        ASSERT_TRUE(expected);
        EXPECT_EQ(*file, expected->data);
        // Checks for the PNG signature when the expected type is PNG, and for the JPEG one
        // otherwise.
        EXPECT_TRUE(file->startsWith(expected->mimeType == QStringLiteral("image/png") ? "\x89PNG" : "\xFF\xD8\xFF"));
        ASSERT_TRUE(inLibrary(c.track.id));
        EXPECT_EQ(inLibrary(c.track.id)->artworkData, file);
        EXPECT_EQ(awaitTask(library().artworkCache().artwork(*inLibrary(c.track.id))), file);
        inFiles.insert(c.track.id, *file);
    }

    // A restart reads the files, and shows the very same pictures.
    m_library.reset();
    for (const Covered &c : std::as_const(covered)) {
        ASSERT_TRUE(inLibrary(c.track.id));
        EXPECT_EQ(awaitTask(library().artworkCache().artwork(*inLibrary(c.track.id))), inFiles.value(c.track.id));
    }

    // A picture that only starts like one is not put on anything.
    const Track bare = addCopy(QStringLiteral("Bare"), "mp3", std::nullopt);
    const QByteArray before = fileBytes(bare.url.toLocalFile());
    // A GIF header followed by filler cannot be decoded, so nothing is written to the file, stored
    // in the library or cached.
    awaitTask(library().applyArtwork({QByteArray("GIF89a") + QByteArray(300, '\x5A'), QStringLiteral("image/gif")},
                                     {bare.id}));
    EXPECT_FALSE(inLibrary(bare.id)->artworkData);
    EXPECT_EQ(fileBytes(bare.url.toLocalFile()), before);
    EXPECT_EQ(awaitTask(library().artworkCache().artwork(*inLibrary(bare.id))), std::nullopt);
}
