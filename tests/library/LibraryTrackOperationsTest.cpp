/*
 * Exercises Library's track operations against a temporary app-data folder: replacing a track
 * found by signature, looking tracks up by signature, writing an edit to the file's tags before
 * the library takes it, and removing tracks. makeTrack builds tracks whose id, place and dateAdded
 * follow from a number, so expectations can name them. The fixture opens its Library lazily on
 * first use and counts how often the library store was saved. Each test compares that count before
 * and after an operation to tell which operations save. Artwork is checked through the library's
 * artwork cache, awaited with the test task helper.
 */
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

using namespace zelto;
using zelto::test::TempAppData;
using Store = Library::Store;

namespace {

// Everything but the names and duration follows from n. For n = 3 the id is taken at sequential
// index 1003, the url is /nowhere/3.flac and dateAdded is 103. The album artist is set equal to
// the artist.
Track makeTrack(int n, const QString &artist, const QString &album, const QString &title, double duration)
{
    Track t;
    t.id = test::ScopedSequentialUuids::nth(quint64(1000 + n));
    t.url = QUrl::fromLocalFile(QStringLiteral("/nowhere/%1.flac").arg(n));
    t.artist = artist;
    t.albumArtist = artist;
    t.album = album;
    t.title = title;
    t.duration = duration;
    t.dateAdded = 100 + n;
    return t;
}

// Blocks on the cache's asynchronous lookup and hands back its optional result as it comes.
std::optional<QByteArray> cachedArtwork(Library &library, const Track &track)
{
    return test::awaitTask(library.artworkCache().artwork(track));
}

class LibraryTrackOperations : public ::testing::Test
{
protected:
    // The library is opened on first call, not in the constructor, so a test can write files under
    // m_appData before any library exists.
    Library &library()
    {
        if (!m_library)
            m_library = std::make_unique<Library>(QUrl::fromLocalFile(m_appData.path(QStringLiteral("Music"))));
        return *m_library;
    }
    // Read before and after an operation; the difference says how many saves that operation
    // caused.
    int saves() { return library().saveCount(Store::library); }

    TempAppData m_appData;
    // Declared after m_appData, so it is destroyed first and the library closes while its folder
    // still exists.
    std::unique_ptr<Library> m_library;
};

} // namespace

TEST_F(LibraryTrackOperations, addOrReplaceReplacesOnlyTheFirstMatchAndKeepsItsIdentity)
{
    Track first = makeTrack(1, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Song"), 180);
    first.customTags = {{QStringLiteral("MOOD"), QStringLiteral("calm")}};
    const Track second = makeTrack(2, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Song"), 181);
    library().addTrack(first);
    library().addTrack(second);
    const int before = saves();

    // This differs from the first track only in the case and the surrounding whitespace of artist,
    // album and title, in album artist, and in duration (2 s from first, 1 s from second). The
    // test expects it to replace first, the earlier of the two matching tracks.
    Track rip = makeTrack(3, QStringLiteral(" ARTIST "), QStringLiteral("album"), QStringLiteral("song\t"), 182);
    rip.url = QUrl::fromLocalFile(QStringLiteral("/lib/new.flac"));
    rip.albumArtist = QStringLiteral("Someone else");
    rip.artworkData = QByteArray("picture");
    const Track returned = library().addOrReplaceTrack(rip);

    ASSERT_EQ(library().tracks().size(), 2);
    const Track &replaced = library().tracks()[0];
    EXPECT_EQ(returned, replaced);
    // The replaced track keeps first's id, dateAdded and customTags and takes rip's url and title,
    // in one save.
    EXPECT_EQ(replaced.id, first.id);
    EXPECT_EQ(replaced.dateAdded, first.dateAdded);
    EXPECT_EQ(replaced.customTags, first.customTags);
    EXPECT_EQ(replaced.url, rip.url);
    EXPECT_EQ(replaced.title, rip.title);
    EXPECT_EQ(library().tracks()[1], second);
    EXPECT_EQ(saves(), before + 1);
    // The picture reaches the cache under the kept id.
    QCoreApplication::processEvents();
    EXPECT_EQ(cachedArtwork(library(), replaced), QByteArray("picture"));

    // Same names, but 184.5 s lies more than 2 s from every stored duration (182 or 180 for the
    // replaced track, 181 for second). Nothing matches, so the track is appended as given.
    const Track other = makeTrack(4, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Song"), 184.5);
    EXPECT_EQ(library().addOrReplaceTrack(other), other);
    ASSERT_EQ(library().tracks().size(), 3);
    EXPECT_EQ(library().tracks()[2].id, other.id);
}

// A ripped file carries its track's id, so the watcher can add it under that
// id before the rip adds its track; when the two differ in signature (the
// file's title came from its name), the rip's track replaces that one rather
// than making a second track with one id.
TEST_F(LibraryTrackOperations, addOrReplaceTakesOverTheTrackWithItsIdWhenNoSignatureMatches)
{
    Track watched = makeTrack(1, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("01 Track"), 180);
    library().addTrack(watched);
    Track rip = watched;
    rip.title = QString();
    rip.dateAdded = 500;

    // A signature with an empty title matches no stored track. The library already holds this id,
    // so the test expects that track to be taken over whole, dateAdded 500 included, leaving one
    // track.
    EXPECT_EQ(library().addOrReplaceTrack(rip), rip);
    ASSERT_EQ(library().tracks().size(), 1);
    EXPECT_EQ(library().tracks()[0], rip);
}

TEST_F(LibraryTrackOperations, existingTrackMatchesBySignatureOncePerTrack)
{
    const Track a = makeTrack(1, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("One"), 180);
    const Track b = makeTrack(2, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Two"), 0);
    const Track c = makeTrack(3, QStringLiteral("Artist"), QStringLiteral("Other"), QStringLiteral("One"), 180);
    for (const Track &t : {a, b, c})
        library().addTrack(t);
    const int before = saves();

    struct Case
    {
        const char *name;
        QList<TrackSignature> signatures;
        QList<QUuid> expected;
    };
    // Every signature uses "artist " in lower case with a trailing space against the stored
    // "Artist", so each case also checks that artist comparison ignores case and surrounding
    // whitespace.
    const auto sig = [](const char *album, const char *title, double duration) {
        return TrackSignature(QStringLiteral("artist "), QString::fromUtf8(album), QString::fromUtf8(title), duration);
    };
    // 182.0 lies 2.0 s from a's 180 and matches, while 182.1 does not. A duration of 0 on either
    // side matches any duration, so b (stored 0) matches 999. A track matched by two signatures is
    // listed once. Results follow library order, a before c, whatever order the signatures come
    // in.
    const Case cases[] = {
        {"empty list", {}, {}},
        {"2.0 s apart", {sig("Album", "One", 182.0)}, {a.id}},
        {"2.1 s apart", {sig("Album", "One", 182.1)}, {}},
        {"given duration 0", {sig("Album", "One", 0)}, {a.id}},
        {"stored duration 0", {sig("ALBUM", "two", 999)}, {b.id}},
        {"two signatures, one track", {sig("Album", "One", 180), sig("album", "one", 181)}, {a.id}},
        {"library order", {sig("Other", "One", 180), sig("Album", "One", 180)}, {a.id, c.id}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QUuid> found;
        for (const Track &t : library().existingTrack(c.signatures))
            found.append(t.id);
        EXPECT_EQ(found, c.expected);
    }
    // Lookups by signature never save the library.
    EXPECT_EQ(saves(), before);
}

TEST_F(LibraryTrackOperations, updateTrackWritesTheFileThenTheLibrary)
{
    // A real tagged file is needed because updateTrack rewrites the file's tags before touching
    // the library.
    const QString path = test::writeTaggedFile(m_appData.path(QStringLiteral("Music")), QStringLiteral("a.flac"),
                                               {QStringLiteral("Old"), QStringLiteral("Artist"), QStringLiteral("Album")});
    Track track = makeTrack(1, QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Old"), 0);
    track.url = QUrl::fromLocalFile(path);
    library().addTrack(track);
    int before = saves();

    Track edited = track;
    edited.title = QStringLiteral("New");
    edited.artworkData = QByteArray("cover");
    // After the task the file's title, the stored track and the artwork cache all carry the edit,
    // at the cost of one save.
    test::awaitTask(library().updateTrack(edited));
    EXPECT_EQ(TagReader::read(edited.url)->title, QStringLiteral("New"));
    EXPECT_EQ(library().tracks(), QList<Track>{edited});
    EXPECT_EQ(cachedArtwork(library(), edited), QByteArray("cover"));
    EXPECT_EQ(saves(), before + 1);

    // Not in the library: nothing written, nothing saved.
    before = saves();
    Track stranger = edited;
    // A fresh id makes this track unknown to the library.
    stranger.id = QUuid::createUuid();
    stranger.title = QStringLiteral("Stranger");
    test::awaitTask(library().updateTrack(stranger));
    EXPECT_EQ(TagReader::read(edited.url)->title, QStringLiteral("New"));
    EXPECT_EQ(saves(), before);

    // Organised while the tags were written: the library keeps the new place.
    Track renamed = edited;
    renamed.title = QStringLiteral("Renamed");
    // Held unawaited so setTracks below runs while the tag write is still pending. The finished
    // update must apply the new title on top of the url setTracks put in place.
    QCoro::Task<> writing = library().updateTrack(renamed);
    Track organised = edited;
    organised.url = QUrl::fromLocalFile(m_appData.path(QStringLiteral("Music/Artist/Album/New.flac")));
    library().setTracks({organised});
    test::awaitTask(std::move(writing));
    renamed.url = organised.url;
    EXPECT_EQ(library().tracks(), QList<Track>{renamed});
    // Puts the track back at its original path for the failure case below.
    library().setTracks({edited});

    // A vanished file: the write error comes through and the library keeps its values.
    before = saves();
    ASSERT_TRUE(QFile::remove(path));
    Track again = edited;
    again.title = QStringLiteral("Lost");
    try {
        test::awaitTask(library().updateTrack(again));
        // Reached only if updateTrack did not throw.
        ADD_FAILURE() << "no error";
    } catch (const TagWriter::WriteError &error) {
        EXPECT_EQ(error.kind(), TagWriter::WriteError::Kind::fileNotFound);
    }
    EXPECT_EQ(library().tracks(), QList<Track>{edited});
    EXPECT_EQ(saves(), before);
}

TEST_F(LibraryTrackOperations, removeTrackSavesEvenWhenNothingWasRemoved)
{
    const Track a = makeTrack(1, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), 1);
    const Track b = makeTrack(2, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D"), 1);
    library().addTrack(a);
    library().addTrack(b);
    int before = saves();
    // An id the library does not hold changes no track yet still counts one save.
    library().removeTrack(QUuid::createUuid());
    EXPECT_EQ(library().tracks(), (QList<Track>{a, b}));
    EXPECT_EQ(saves(), before + 1);
    library().removeTrack(a.id);
    EXPECT_EQ(library().tracks(), QList<Track>{b});
    // flush writes pending saves so the store file can be read. Ids are searched in it as
    // upper-case text without braces.
    library().flush();
    EXPECT_FALSE(m_appData.read(TempAppData::storePath(Store::library)).contains(a.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    EXPECT_TRUE(m_appData.read(TempAppData::storePath(Store::library)).contains(b.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
}
