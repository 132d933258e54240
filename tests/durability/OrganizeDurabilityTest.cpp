#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "podcasts/Episode.h"
#include "podcasts/Podcast.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "stores/StoreCodec.h"
#include "support/SmallFileSystem.h"
#include "support/TestClock.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace zelto;
using zelto::test::Tags;
using zelto::test::writeTaggedFile;

using zelto::test::trackReadFrom;

namespace {

// The journal an organise keeps beside "library.json" while it moves files.
QString movesJournal()
{
    return QFileInfo(Library::libraryURL().toLocalFile()).absolutePath() + QStringLiteral("/.zelto-organize-moves");
}

QByteArray journalLine(const Track &track, const QUrl &destination, const QString &workingCopy)
{
    return track.id.toByteArray(QUuid::WithoutBraces) + ' ' + track.url.toEncoded() + ' ' + destination.toEncoded() + ' '
        + workingCopy.toUtf8() + '\n';
}

} // namespace

// A move whose new place never reached "library.json" (the run was killed
// in between) leaves the file at the track's place and the track pointing
// at where it was: organising again takes the file there when its tags say
// it is the track's, and only then.
TEST(OrganizeDurability, organiseAdoptsTheTracksFileAlreadyAtItsPlace)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    const Track moved = trackReadFrom(writeTaggedFile(root, QStringLiteral("in/a.flac"),
                                                 Tags(QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("X"), 1)));
    const Track other = trackReadFrom(writeTaggedFile(root, QStringLiteral("in/b.flac"),
                                                 Tags(QStringLiteral("Two"), QStringLiteral("Ann"), QStringLiteral("X"), 2)));
    Library library(QUrl::fromLocalFile(root));
    library.addTracks({moved, other});
    const QString movedPlace = LibraryOrganizer::destinationURL(moved, library.rootURL()).toLocalFile();
    const QString otherPlace = LibraryOrganizer::destinationURL(other, library.rootURL()).toLocalFile();
    QDir().mkpath(QFileInfo(movedPlace).path());
    ASSERT_TRUE(QFile::rename(moved.url.toLocalFile(), movedPlace));
    // Another recording sits at the second track's place, whose own file is gone.
    ASSERT_TRUE(QFile::remove(other.url.toLocalFile()));
    writeTaggedFile(QFileInfo(otherPlace).path(), QFileInfo(otherPlace).fileName(),
                    Tags(QStringLiteral("Something Else"), QStringLiteral("Bo"), QStringLiteral("Y"), 2));

    test::awaitTask(library.organizeFiles());
    EXPECT_EQ(library.findTrack(moved.id)->url.toLocalFile(), movedPlace);
    EXPECT_EQ(library.findTrack(other.id)->url, other.url);
}

// Names typed composed and decomposed look the same and must make one folder.
TEST(OrganizeDurability, composedAndDecomposedNamesMakeOnePlace)
{
    Track composed;
    composed.url = QUrl::fromLocalFile(QStringLiteral("/in/a.flac"));
    composed.artist = QStringLiteral("Caf\u00e9");
    composed.album = QStringLiteral("Cr\u00e8me");
    composed.title = QStringLiteral("No\u00ebl");
    Track decomposed = composed;
    decomposed.artist = QStringLiteral("Cafe\u0301");
    decomposed.album = QStringLiteral("Cre\u0300me");
    decomposed.title = QStringLiteral("Noe\u0308l");
    const QUrl root = QUrl::fromLocalFile(QStringLiteral("/music"));
    EXPECT_EQ(LibraryOrganizer::destinationURL(decomposed, root), LibraryOrganizer::destinationURL(composed, root));
    EXPECT_EQ(LibraryOrganizer::destinationURL(decomposed, root).toLocalFile(),
              QStringLiteral("/music/Caf\u00e9/Cr\u00e8me/No\u00ebl.flac"));
}

// A move across file systems that fails (the library's drive is full) keeps
// the source and takes away the artist and album folders it made.
TEST(OrganizeDurability, aFailedMoveAcrossFileSystemsLeavesNoEmptyFolders)
{
    test::SmallFileSystem small(2 << 20);
    if (!small.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    test::TempAppData appData;
    const QString root = small.path(QStringLiteral("Music"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Kept")));
    const Track track = trackReadFrom(writeTaggedFile(appData.path(QStringLiteral("outside")), QStringLiteral("a.flac"),
                                                 Tags(QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("X"), 1)));
    const QByteArray source = test::fileBytes(track.url.toLocalFile());
    small.fill();

    try {
        (void)LibraryOrganizer::organize(track, QUrl::fromLocalFile(root), false);
        ADD_FAILURE() << "the move into a full file system succeeded";
    } catch (const std::exception &) {
    }
    EXPECT_EQ(test::fileBytes(track.url.toLocalFile()), source);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Kept")});
}

// Downloaded episodes are library tracks too, but their files belong to their
// records: organising leaves every file an episode names (inside the podcasts
// folder or, from an older layout, anywhere else) and still files the music.
TEST(OrganizeDurability, organiseLeavesDownloadedEpisodesWhereTheirRecordsSay)
{
    test::TempAppData appData;
    const QString root = appData.path(QStringLiteral("Music"));
    Library library(QUrl::fromLocalFile(root));
    Podcast show;
    show.id = QUuid::createUuid();
    show.title = QStringLiteral("Talk Weekly");
    show.feedURL = QUrl(QStringLiteral("https://example.org/feed.xml"));

    struct File
    {
        QString relative;
        Tags tags;
        bool episode;
    };
    const File files[] = {
        // No tags worth a place: organising would file it under "Unknown Artist".
        {QStringLiteral("Podcasts/Talk Weekly/episode-1.mp3"), Tags(QString(), QString(), QString()), true},
        {QStringLiteral("Podcasts/Talk Weekly/episode-2.mp3"), Tags(QStringLiteral("Episode Two"), QString(), QString()), true},
        {QStringLiteral("Old Downloads/episode-3.mp3"), Tags(QStringLiteral("Three"), QStringLiteral("Host"), QString()), true},
        // Music is organised wherever it lies: kept below the podcasts
        // folder, or filed there before under an artist of that name.
        {QStringLiteral("Podcasts/Mixes/mine.flac"), Tags(QStringLiteral("Mine"), QStringLiteral("Bo"), QStringLiteral("Y"), 2), false},
        {QStringLiteral("Podcasts/Old Title/03 Pods.flac"), Tags(QStringLiteral("Pods"), QStringLiteral("Podcasts"), QStringLiteral("New Title"), 3), false},
        {QStringLiteral("in/song.flac"), Tags(QStringLiteral("Song"), QStringLiteral("Ann"), QStringLiteral("X"), 1), false},
    };
    QList<Track> tracks;
    QList<Episode> episodes;
    for (const File &file : files) {
        const Track track = trackReadFrom(writeTaggedFile(root, file.relative, file.tags));
        tracks.append(track);
        if (!file.episode)
            continue;
        Episode episode;
        episode.id = QUuid::createUuid();
        episode.podcastID = show.id;
        episode.title = file.relative;
        episode.remoteURL = QUrl(QStringLiteral("https://example.org/") + QFileInfo(file.relative).fileName());
        episode.localURL = track.url;
        episode.downloadState = DownloadState::downloaded;
        episodes.append(episode);
    }
    library.addTracks(tracks);
    library.setPodcastsAndEpisodes({show}, episodes);

    test::awaitTask(library.organizeFiles());

    for (const Episode &episode : QList<Episode>(library.episodes())) {
        SCOPED_TRACE(episode.title.toStdString());
        ASSERT_TRUE(episode.localURL);
        EXPECT_TRUE(QFileInfo::exists(episode.localURL->toLocalFile()));
        EXPECT_EQ(episode.downloadState, DownloadState::downloaded);
        bool tracked = false;
        for (const Track &track : library.tracks())
            tracked |= track.url == *episode.localURL;
        EXPECT_TRUE(tracked);
    }
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Unknown Artist")));
    for (const Track &music : tracks.mid(3)) {
        SCOPED_TRACE(music.title.toStdString());
        const QString place = LibraryOrganizer::destinationURL(music, library.rootURL()).toLocalFile();
        EXPECT_TRUE(QFileInfo::exists(place));
        EXPECT_EQ(library.findTrack(music.id)->url.toLocalFile(), place);
    }
    EXPECT_EQ(library.findTrack(tracks[4].id)->url.toLocalFile(), root + QStringLiteral("/Podcasts/New Title/03 Pods.flac"));
}

// A move across file systems killed while copying leaves a full-size working
// copy beside its destination, fresh enough that the hourly clean-up keeps
// it. The next start removes it when the run's journal names it, and the
// next organise into that folder once it is stale; nothing else goes: not a
// fresh copy no journal names, not a person's file that only looks like one,
// not another kind of working copy, not a folder or a link with such a name.
TEST(OrganizeDurability, leftoverMoveCopiesGoOnlyWhenNamedOrStale)
{
    for (const bool byOrganise : {false, true}) {
        SCOPED_TRACE(byOrganise ? "next organise, an hour later" : "next start, named by the journal");
        test::TempAppData appData;
        const QString root = appData.path(QStringLiteral("Music"));
        const Track track = trackReadFrom(writeTaggedFile(root, QStringLiteral("in/a.flac"),
                                                          Tags(QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("X"), 1)));
        const QUrl destination = LibraryOrganizer::destinationURL(track, QUrl::fromLocalFile(root));
        const QString folder = QFileInfo(destination.toLocalFile()).path();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString leftoverName = LibraryOrganizer::newMoveCopyName();
        const QString leftover = folder + u'/' + leftoverName;
        ASSERT_TRUE(test::writeFileBytes(leftover, QByteArray(1 << 20, 'a')));
        const QString outside = appData.path(QStringLiteral("outside.tmp"));
        ASSERT_TRUE(test::writeFileBytes(outside, "keep"));
        QStringList kept{
            folder + QStringLiteral("/zelto-move-1234.tmp"),
            folder + QStringLiteral("/.zelto-move-1234.flac"),
            folder + QStringLiteral("/.zelto-move-mine.tmp"),
            folder + QStringLiteral("/.zelto-move-folder.tmp"),
            folder + QStringLiteral("/.zelto-move-link.tmp"),
        };
        ASSERT_TRUE(test::writeFileBytes(kept[0], "mine"));
        ASSERT_TRUE(test::writeFileBytes(kept[1], "mine"));
        ASSERT_TRUE(test::writeFileBytes(kept[2], "mine"));
        ASSERT_TRUE(QDir().mkpath(kept[3]));
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(kept[4]).constData()), 0);

        if (byOrganise) {
            test::ScopedClock later(dateFromDateTime(QDateTime::currentDateTimeUtc()) + 2 * 3600);
            Library library(QUrl::fromLocalFile(root));
            library.addTracks({track});
            test::awaitTask(library.organizeFiles());
            EXPECT_EQ(library.findTrack(track.id)->url, destination);
        } else {
            // Fresh, and named by no journal: a move of another run may own it.
            const QString unnamed = folder + u'/' + LibraryOrganizer::newMoveCopyName();
            ASSERT_TRUE(test::writeFileBytes(unnamed, "in use"));
            kept.append(unnamed);
            // Another kind of working copy, which the journal never names.
            kept.append(folder + QStringLiteral("/.zelto-copy-1234.part"));
            ASSERT_TRUE(test::writeFileBytes(kept.last(), "device copy"));
            // The journal the killed run left beside "library.json".
            ASSERT_TRUE(QDir().mkpath(QFileInfo(movesJournal()).path()));
            ASSERT_TRUE(test::writeFileBytes(movesJournal(), journalLine(track, destination, leftoverName)));
            Library library(QUrl::fromLocalFile(root));
            library.flush();
            EXPECT_EQ(library.tracks().size(), 0);
            EXPECT_TRUE(QFileInfo::exists(track.url.toLocalFile()));
        }
        EXPECT_FALSE(QFileInfo::exists(leftover));
        for (const QString &path : kept)
            EXPECT_TRUE(QFileInfo(path).isSymLink() || QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(test::fileBytes(outside), QByteArray("keep"));
    }
}

// An organise killed after the copy got its new name and before the source
// was removed leaves both: the next start finishes the move when the copy is
// whole and equal to the source, and leaves both otherwise.
TEST(OrganizeDurability, aMoveKilledBeforeTheSourceWentIsFinishedAtTheNextStart)
{
    enum class AtDestination { wholeCopy, copyCutShort, anotherFile };
    for (const AtDestination at : {AtDestination::wholeCopy, AtDestination::copyCutShort, AtDestination::anotherFile}) {
        SCOPED_TRACE(int(at));
        test::TempAppData appData;
        const QString root = appData.path(QStringLiteral("Music"));
        const Track track = trackReadFrom(writeTaggedFile(root, QStringLiteral("in/a.flac"),
                                                          Tags(QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("X"), 1)));
        {
            Library library(QUrl::fromLocalFile(root));
            library.addTracks({track});
        }
        const QUrl destination = LibraryOrganizer::destinationURL(track, QUrl::fromLocalFile(root));
        const QByteArray bytes = test::fileBytes(track.url.toLocalFile());
        QByteArray placed = bytes;
        if (at == AtDestination::copyCutShort)
            placed = bytes.left(bytes.size() / 2);
        if (at == AtDestination::anotherFile)
            placed = QByteArray(bytes.size() / 2, 'p');
        ASSERT_TRUE(QDir().mkpath(QFileInfo(destination.toLocalFile()).path()));
        ASSERT_TRUE(test::writeFileBytes(destination.toLocalFile(), placed));
        ASSERT_TRUE(test::writeFileBytes(movesJournal(),
                                         journalLine(track, destination, LibraryOrganizer::newMoveCopyName())));

        Library library(QUrl::fromLocalFile(root));
        library.flush();
        ASSERT_EQ(library.tracks().size(), 1);
        const bool finished = at == AtDestination::wholeCopy;
        EXPECT_EQ(library.tracks()[0].url, finished ? destination : track.url.toUrl());
        EXPECT_EQ(QFileInfo::exists(track.url.toLocalFile()), !finished);
        EXPECT_EQ(StoreCodec::decodeTracks(test::fileBytes(Library::libraryURL().toLocalFile())), library.tracks().toList());
        // A copy cut short is ours and goes, so the track is organised again;
        // a file that is no part of the source is left alone.
        EXPECT_EQ(QFileInfo::exists(destination.toLocalFile()), at != AtDestination::copyCutShort);
        if (at == AtDestination::anotherFile) {
            EXPECT_EQ(test::fileBytes(destination.toLocalFile()), placed);
        }
        test::awaitTask(library.organizeFiles());
        EXPECT_EQ(library.tracks()[0].url, at == AtDestination::anotherFile ? track.url.toUrl() : destination);
        if (at != AtDestination::anotherFile) {
            EXPECT_EQ(test::fileBytes(destination.toLocalFile()), bytes);
        }
    }
}
