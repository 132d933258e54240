/*
 * Drives Library's playlist and smart-playlist operations in a temporary app-data folder with a
 * fixed clock and sequential UUIDs. Save counts per store show that each accepted change writes
 * once and each refused request writes nothing. A second Library opened over the same files shows
 * what reached disk. The export tests write M3U files through Library and read them back line by
 * line, including real audio files that TagReader reads again.
 */
#include "library/Library.h"
#include "playlists/PlaylistExporter.h"
#include "support/AudioFixtures.h"
#include "support/TempAppData.h"
#include "support/TestClock.h"
#include "tags/TagReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace zelto;
using zelto::test::ScopedClock;
using zelto::test::ScopedSequentialUuids;
using zelto::test::TempAppData;
using Store = Library::Store;

namespace {

// Builds a fixed UUID whose last group is n padded with zeros to twelve digits, so id(3) ends in
// 000000000003.
QUuid id(int n)
{
    return QUuid(QStringLiteral("AAAAAAAA-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

class LibraryPlaylists : public ::testing::Test
{
protected:
    LibraryPlaylists() { open(); }

    void open()
    {
        // Resets first, so the old instance is destroyed before the new one opens the same folder.
        library.reset();
        library = std::make_unique<Library>(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    }
    // A second library over the same files: what the stores hold on disk.
    std::unique_ptr<Library> reopened()
    {
        // Flushes first, so the returned library sees what the current one holds rather than an
        // older saved state.
        library->flush();
        return std::make_unique<Library>(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
    }
    int saves(Store store) const { return library->saveCount(store); }

    // The duration is 100 + n and the file lies at Music/<artist>/n.flac, so track(1) lasts 101
    // seconds.
    Track track(int n, const QString &artist = QStringLiteral("Quill"), const QString &genre = QStringLiteral("Rock"))
    {
        Track t;
        t.id = id(n);
        t.title = QStringLiteral("Song %1").arg(n);
        t.artist = artist;
        t.genre = genre;
        t.duration = 100 + n;
        t.url = QUrl::fromLocalFile(appData.path(QStringLiteral("Music/%1/%2.flac").arg(artist).arg(n)));
        return t;
    }
    Playlist playlist(const QUuid &pid, QList<QUuid> entries)
    {
        // Name P, creation time 100 and modification time 200; a modification time still at 200
        // shows that an operation left the playlist alone.
        return Playlist{pid, QStringLiteral("P"), std::move(entries), 100.0, 200.0};
    }

    TempAppData appData;
    // The clock starts at 700000000 seconds and moves only through advance(); uuids hands out
    // distinct ids in sequence.
    ScopedClock clock{700000000.0};
    ScopedSequentialUuids uuids;
    std::unique_ptr<Library> library;
};

} // namespace

TEST_F(LibraryPlaylists, CreateAddRemoveUpdateAndDeleteSaveOnlyWhenTheyChange)
{
    const Playlist a = library->createPlaylist(QStringLiteral("Mix"));
    clock.advance(1);
    // Each create saves the playlists store once, keeps the name exactly as given, spaces and tabs
    // included, and stamps both dates with the current time.
    const Playlist b = library->createPlaylist(QStringLiteral("Mix"));
    const Playlist c = library->createPlaylist(QStringLiteral("  Road trip \t"));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.dateCreated, 700000000.0);
    EXPECT_EQ(a.dateModified, a.dateCreated);
    EXPECT_TRUE(a.trackIDs.isEmpty());
    EXPECT_EQ(library->playlists(), QList<Playlist>({a, b, c}));
    EXPECT_EQ(c.name, QStringLiteral("  Road trip \t"));
    EXPECT_EQ(saves(Store::playlists), 3);

    clock.advance(10);
    // Adding to b stamps its modification time with 700000011 (start + 1 + 10), while its creation
    // time stays at 700000001.
    library->addTrack(id(1), b.id);
    library->addTrack(id(2), b.id);
    EXPECT_EQ(saves(Store::playlists), 5);
    EXPECT_EQ(library->playlists()[1].trackIDs, QList<QUuid>({id(1), id(2)}));
    EXPECT_EQ(library->playlists()[1].dateModified, 700000011.0);
    EXPECT_EQ(library->playlists()[1].dateCreated, 700000001.0);

    clock.advance(10);
    const QList<Playlist> before = library->playlists();
    // Each request below is refused: a duplicate entry, an unknown playlist, positions outside
    // 0..size-1, and an update for an id that is not listed. None of them changes the list or
    // saves.
    library->addTrack(id(1), b.id);       // already there
    library->addTrack(id(3), id(999));    // no such playlist
    library->removePlaylistEntry(-1, b.id);
    library->removePlaylistEntry(2, b.id);        // one past the end
    library->removePlaylistEntry(0, id(999));
    library->updatePlaylist(playlist(id(999), {id(1)}));
    EXPECT_EQ(library->playlists(), before);
    EXPECT_EQ(saves(Store::playlists), 5);

    library->removePlaylistEntry(0, b.id);
    EXPECT_EQ(library->playlists()[1].trackIDs, QList<QUuid>({id(2)}));
    EXPECT_EQ(library->playlists()[1].dateModified, 700000021.0);

    Playlist renamed = library->playlists()[1];
    renamed.name = QStringLiteral("Renamed");
    renamed.dateCreated = 5;
    // updatePlaylist takes the name, creation date and entries from the argument, duplicates
    // included; only the modification time comes from the clock.
    renamed.trackIDs = {id(7), id(7)};
    clock.advance(1);
    library->updatePlaylist(renamed);
    renamed.dateModified = 700000022.0;
    EXPECT_EQ(library->playlists()[1], renamed);
    EXPECT_EQ(saves(Store::playlists), 7);

    // Deleting an unknown id changes nothing but still saves once, unlike the refused edits above.
    library->deletePlaylist(id(999));
    EXPECT_EQ(library->playlists().size(), 3);
    EXPECT_EQ(saves(Store::playlists), 8);
    library->deletePlaylist(a.id);
    EXPECT_EQ(library->playlists(), QList<Playlist>({renamed, c}));
    EXPECT_EQ(saves(Store::playlists), 9);
    // Playlist operations write neither the smart-playlist store nor the track store.
    EXPECT_EQ(saves(Store::smartPlaylists), 0);
    EXPECT_EQ(saves(Store::library), 0);

    EXPECT_EQ(reopened()->playlists(), library->playlists());
}

TEST_F(LibraryPlaylists, DeleteRemovesEveryPlaylistWithTheId)
{
    // Two records share id(1); addTrack changes only the first of them, while deletion removes
    // both.
    library->setPlaylists({playlist(id(1), {}), playlist(id(2), {}), playlist(id(1), {id(5)})});
    library->addTrack(id(6), id(1)); // the first record with the id
    EXPECT_EQ(library->playlists()[0].trackIDs, QList<QUuid>({id(6)}));
    EXPECT_EQ(library->playlists()[2].trackIDs, QList<QUuid>({id(5)}));
    library->deletePlaylist(id(1));
    EXPECT_EQ(library->playlists(), QList<Playlist>({playlist(id(2), {})}));
}

TEST_F(LibraryPlaylists, MovesFollowTheDestinationBeforeTheMove)
{
    const QUuid A = id(1), B = id(2), C = id(3), D = id(4);
    const QList<QUuid> start = {A, B, C, D};
    struct Case
    {
        QList<qsizetype> from;
        qsizetype to;
        QList<QUuid> expected; // empty: the request is refused
    };
    // Positions refer to the list before the move: the picked tracks, in list order with
    // duplicates dropped, are taken out and put in front of whatever was at index to. For {0, 2}
    // to 4, A and C go after D, giving B, D, A, C. A target past the end is clamped to the end; a
    // negative target or any position outside 0..3 refuses the whole request.
    const Case cases[] = {
        {{0}, 2, {B, A, C, D}},
        {{0}, 4, {B, C, D, A}},
        {{3}, 0, {D, A, B, C}},
        {{0, 2}, 4, {B, D, A, C}},
        {{2, 0}, 4, {B, D, A, C}},
        {{0, 2, 0}, 4, {B, D, A, C}},
        {{1}, 1, start},
        {{1}, 2, start},
        {{}, 2, start},
        {{0, 1, 2, 3}, 1, start},
        {{1, 2}, 0, {B, C, A, D}},
        {{0}, 100, {B, C, D, A}},
        {{3}, -1, {}},
        {{4}, 0, {}},
        {{-1}, 0, {}},
        {{0, 4}, 2, {}},
    };
    const QUuid pid = id(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from.size() << " positions to " << c.to);
        // Each case starts from a fresh pair, so that playlist id(49) can show that only the
        // target playlist changes.
        library->setPlaylists({playlist(id(49), start), playlist(pid, start)});
        const int savesBefore = saves(Store::playlists);
        clock.advance(1);
        library->moveTracks(pid, c.from, c.to);
        const Playlist &p = library->playlists()[1];
        // An empty expected list marks a refused move, which leaves the playlist and the save
        // count as they were; every other case is stamped and saved once, even when the order
        // stays the same, as with {1} to 2 or no positions.
        if (c.expected.isEmpty()) {
            EXPECT_EQ(p, playlist(pid, start));
            EXPECT_EQ(saves(Store::playlists), savesBefore);
        } else {
            EXPECT_EQ(p.trackIDs, c.expected);
            EXPECT_EQ(p.dateModified, clock.now());
            EXPECT_EQ(saves(Store::playlists), savesBefore + 1);
        }
        EXPECT_EQ(library->playlists()[0], playlist(id(49), start));
    }

    const int savesBefore = saves(Store::playlists);
    library->moveTracks(id(999), {0}, 2);
    EXPECT_EQ(saves(Store::playlists), savesBefore);
}

TEST_F(LibraryPlaylists, PruningDropsDanglingEntriesAndSavesOnce)
{
    library->setTracks({track(1), track(2)});
    library->setPlaylists({playlist(id(10), {id(1), id(8), id(2), id(9)}), playlist(id(11), {id(2), id(1)}),
                           playlist(id(12), {})});
    const int savesBefore = saves(Store::playlists);
    // One pass drops every id without a track from all playlists and saves once; only the playlist
    // that lost entries gets a new modification time.
    library->pruneDanglingPlaylistEntries();
    EXPECT_EQ(saves(Store::playlists), savesBefore + 1);
    Playlist pruned = playlist(id(10), {id(1), id(2)});
    pruned.dateModified = clock.now();
    EXPECT_EQ(library->playlists(),
              QList<Playlist>({pruned, playlist(id(11), {id(2), id(1)}), playlist(id(12), {})}));

    // A second pass finds nothing to drop and does not save.
    library->pruneDanglingPlaylistEntries();
    EXPECT_EQ(saves(Store::playlists), savesBefore + 1);
    EXPECT_EQ(reopened()->playlists(), library->playlists());

    // A library that really has no tracks loses every entry.
    library->setTracks({});
    library->pruneDanglingPlaylistEntries();
    EXPECT_TRUE(library->playlists()[1].trackIDs.isEmpty());
    EXPECT_EQ(library->playlists()[1].dateModified, clock.now());
    // The playlist that was already empty keeps its old modification time.
    EXPECT_EQ(library->playlists()[2].dateModified, 200.0);
}

TEST_F(LibraryPlaylists, PruningIsSkippedWhileTheTrackStoreFailedToLoad)
{
    library->setTracks({track(1)});
    library->setPlaylists({playlist(id(10), {id(1), id(2)})});
    // Closes the library, then truncates the track store's JSON, so the next open reports that
    // store as failed to load.
    library.reset();
    appData.write(QStringLiteral("Halvorine/library.json"), "[{\"id\":");
    open();
    ASSERT_TRUE(library->storeFailedToLoad(Store::library));
    ASSERT_TRUE(library->tracks().isEmpty());

    // With the track store unloaded, an empty track list does not mean the tracks are gone, so
    // pruning leaves the entries alone and saves nothing.
    library->pruneDanglingPlaylistEntries();
    EXPECT_EQ(library->playlists(), QList<Playlist>({playlist(id(10), {id(1), id(2)})}));
    EXPECT_EQ(saves(Store::playlists), 0);
}

TEST_F(LibraryPlaylists, SmartPlaylistOperations)
{
    library->setTracks({track(1, QStringLiteral("Quill")), track(2, QStringLiteral("Other"), QStringLiteral("Jazz")),
                        track(3, QStringLiteral("Quill"), QStringLiteral("Jazz"))});
    const SmartPlaylist a = library->createSmartPlaylist(QStringLiteral(" Mine "));
    const SmartPlaylist b = library->createSmartPlaylist(QStringLiteral(" Mine "));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, QStringLiteral(" Mine "));
    EXPECT_EQ(a.dateCreated, clock.now());
    EXPECT_EQ(library->smartPlaylists(), QList<SmartPlaylist>({a, b}));
    // A new smart playlist matches every track, in library order.
    EXPECT_EQ(library->tracks(a), library->tracks());
    EXPECT_EQ(saves(Store::smartPlaylists), 2);

    SmartPlaylist jazz = a;
    jazz.id = id(20);
    jazz.filterGenres = {QStringLiteral("Jazz")};
    jazz.dateCreated = 1;
    jazz.dateModified = 2;
    // addSmartPlaylist keeps the given id and dates, and it appends even when the id is already
    // present, so jazz is listed twice.
    EXPECT_EQ(library->addSmartPlaylist(jazz), jazz);
    library->addSmartPlaylist(jazz);
    EXPECT_EQ(library->smartPlaylists(), QList<SmartPlaylist>({a, b, jazz, jazz}));
    EXPECT_EQ(saves(Store::smartPlaylists), 4);
    // The genre filter keeps tracks 2 and 3, in library order.
    const QList<Track> matched = library->tracks(jazz);
    ASSERT_EQ(matched.size(), 2);
    EXPECT_EQ(matched[0].id, id(2));
    EXPECT_EQ(matched[1].id, id(3));

    SmartPlaylist unknown = jazz;
    unknown.id = id(21);
    // Updating an id that is not listed changes nothing and saves nothing.
    library->updateSmartPlaylist(unknown);
    EXPECT_EQ(library->smartPlaylists().size(), 4);
    EXPECT_EQ(saves(Store::smartPlaylists), 4);

    clock.advance(5);
    SmartPlaylist quill = jazz;
    quill.filterArtists = {QStringLiteral("Quill")};
    // Update replaces only the first record with the id: it keeps creation time 1 and stamps the
    // modification time, while the copy at index 3 keeps the old filters.
    library->updateSmartPlaylist(quill);
    EXPECT_EQ(library->smartPlaylists()[2].dateCreated, 1);
    EXPECT_EQ(library->smartPlaylists()[2].dateModified, clock.now());
    EXPECT_EQ(library->smartPlaylists()[3], jazz);
    // With both an artist filter and a genre filter set, only track 3 matches.
    EXPECT_EQ(library->tracks(library->smartPlaylists()[2]).size(), 1);

    // Deleting removes both records with id 20; deleting the unknown id 21 still saves, which
    // makes seven saves in all.
    library->deleteSmartPlaylist(id(20));
    EXPECT_EQ(library->smartPlaylists(), QList<SmartPlaylist>({a, b}));
    library->deleteSmartPlaylist(id(21));
    EXPECT_EQ(saves(Store::smartPlaylists), 7);
    EXPECT_EQ(saves(Store::playlists), 0);
    EXPECT_EQ(reopened()->smartPlaylists(), library->smartPlaylists());
}

TEST_F(LibraryPlaylists, ExportsRealTracksThatReadBackLineByLine)
{
    // Real audio files below the library root, found again through the
    // written locations.
    const struct
    {
        const char *fixture;
        QString folder;
        QString artist;
    } files[] = {
        {"tiny.flac", QStringLiteral("Quill/Northern Glass"), QStringLiteral("Quill")},
        {"tiny.mp3", QStringLiteral("Åsa Öberg/Live, 1999"), QStringLiteral("Åsa Öberg")},
        {"tiny.m4a", QStringLiteral("Quill/Northern Glass"), QString()},
    };
    QList<Track> tracks;
    for (int i = 0; i < 3; ++i) {
        const QString folder = appData.path(QStringLiteral("Music/") + files[i].folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        // Each fixture is copied under a name such as 01 Track #1.flac, so the exported locations
        // must carry spaces and a hash sign.
        const QString path = test::copyFixture(QLatin1String(files[i].fixture), folder,
                                               QStringLiteral("0%1 Track #%1.%2").arg(i + 1).arg(
                                                   QFileInfo(QLatin1String(files[i].fixture)).suffix()));
        const auto metadata = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(metadata.has_value()) << path.toStdString();
        Track t = Track::fromMetadata(*metadata, id(i + 1), QUrl::fromLocalFile(path), 0);
        // Artist and title are overwritten after reading the tags, so the expected EXTINF text
        // does not depend on the fixtures; the third track has no artist.
        t.artist = files[i].artist;
        t.title = QStringLiteral("Title %1").arg(i + 1);
        tracks.append(t);
    }
    library->setTracks(tracks);
    const Playlist mix = library->createPlaylist(QStringLiteral("Mix"));
    // id(9) has no track, so the export lists tracks 3, 1 and 2, which is the order {2, 0, 1}
    // below.
    for (const QUuid &entry : {id(3), id(9), id(1), id(2)})
        library->addTrack(entry, mix.id);
    const int savesBefore = saves(Store::playlists);

    ASSERT_TRUE(QDir().mkpath(appData.path(QStringLiteral("Desktop"))));
    const QString target = appData.path(QStringLiteral("Desktop/mix.m3u8"));
    const QList<int> order = {2, 0, 1};
    // The same target is written twice, first relative and then absolute, and each pass replaces
    // the file.
    for (bool relative : {true, false}) {
        SCOPED_TRACE(relative);
        library->exportPlaylist(mix.id, QUrl::fromLocalFile(target), relative);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_EQ(file.readLine(), QByteArray("#EXTM3U\n"));
        for (int i : order) {
            const Track &t = tracks[i];
            const QString info = QString::fromUtf8(file.readLine());
            const QString expectedTitle = t.artist.isEmpty() ? t.title : t.artist + QStringLiteral(" - ") + t.title;
            // The info line holds the duration in whole seconds and "artist - title", or the title
            // alone when the artist is empty.
            EXPECT_EQ(info, QStringLiteral("#EXTINF:%1,%2\n").arg(qint64(t.duration)).arg(expectedTitle));
            const QString location = QString::fromUtf8(file.readLine()).chopped(1);
            // Relative locations start from the Desktop folder, so they climb one level into
            // Music; both forms resolve back to the track's file.
            EXPECT_EQ(location.startsWith(QLatin1Char('/')), !relative);
            if (relative) {
                EXPECT_TRUE(location.startsWith(QStringLiteral("../Music/")));
            }
            const QString resolved = QDir(appData.path(QStringLiteral("Desktop"))).absoluteFilePath(location);
            EXPECT_EQ(QDir::cleanPath(resolved), t.url.toLocalFile());
            const auto again = TagReader::read(QUrl::fromLocalFile(QDir::cleanPath(resolved)));
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->format, t.format);
        }
        EXPECT_TRUE(file.atEnd());
    }
    // Exporting does not save the playlists store.
    EXPECT_EQ(saves(Store::playlists), savesBefore);

    // Unknown ids write nothing and do not throw; a missing folder throws.
    const QString nothing = appData.path(QStringLiteral("Desktop/none.m3u8"));
    library->exportPlaylist(id(999), QUrl::fromLocalFile(nothing), true);
    library->exportSmartPlaylist(id(999), QUrl::fromLocalFile(nothing), true);
    EXPECT_FALSE(QFileInfo::exists(nothing));
    EXPECT_THROW(library->exportPlaylist(mix.id, QUrl::fromLocalFile(appData.path(QStringLiteral("No/mix.m3u8"))), true),
                 PlaylistExporter::WriteError);
}

TEST_F(LibraryPlaylists, SmartExportFollowsTheLibrary)
{
    // Tracks 1 and 2 get durations 101 and 102, which appear in the expected EXTINF lines.
    library->setTracks({track(1), track(2, QStringLiteral("Other"))});
    SmartPlaylist none = library->createSmartPlaylist(QStringLiteral("None"));
    none.filterGenres = {QStringLiteral("Polka")};
    library->updateSmartPlaylist(none);
    const SmartPlaylist all = library->createSmartPlaylist(QStringLiteral("All"));
    ASSERT_TRUE(QDir().mkpath(appData.path(QStringLiteral("Music"))));
    const QString target = appData.path(QStringLiteral("Music/smart.m3u8"));

    // A smart playlist that matches nothing still writes the header.
    library->exportSmartPlaylist(none.id, QUrl::fromLocalFile(target), true);
    EXPECT_EQ(appData.read(QStringLiteral("Music/smart.m3u8")), QByteArray("#EXTM3U\n"));

    // The target sits inside the Music root, so relative locations are <artist>/n.flac with no ../
    // step.
    library->exportSmartPlaylist(all.id, QUrl::fromLocalFile(target), true);
    EXPECT_EQ(appData.read(QStringLiteral("Music/smart.m3u8")),
              QByteArray("#EXTM3U\n#EXTINF:101,Quill - Song 1\nQuill/1.flac\n"
                         "#EXTINF:102,Other - Song 2\nOther/2.flac\n"));

    // A track put at the front of the library comes first in the next export, which uses absolute
    // paths.
    QList<Track> more = library->tracks();
    more.prepend(track(3, QStringLiteral("New")));
    library->setTracks(more);
    library->exportSmartPlaylist(all.id, QUrl::fromLocalFile(target), false);
    EXPECT_EQ(appData.read(QStringLiteral("Music/smart.m3u8")),
              QStringLiteral("#EXTM3U\n#EXTINF:103,New - Song 3\n%1\n#EXTINF:101,Quill - Song 1\n%2\n"
                             "#EXTINF:102,Other - Song 2\n%3\n")
                  .arg(more[0].url.toLocalFile(), more[1].url.toLocalFile(), more[2].url.toLocalFile())
                  .toUtf8());
}
