/*
 * Checks PlaylistExporter's M3U output: m3uText compared with golden files, how ids are mapped to
 * tracks, relative paths worked out component by component, and write(), which either replaces the
 * target file whole or throws WriteError and leaves the target as it was. The fixture gathers tag
 * and path values that the format's one-entry-per-line structure cannot hold as they are.
 */
#include "playlists/PlaylistExporter.h"
#include "support/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace zelto;

namespace {

QUuid uuid(int n)
{
    // Builds a UUID whose last group is n padded to twelve digits; uuid(99) matches no fixture
    // track.
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

Track track(int n, const QString &artist, const QString &title, double duration, const QString &path)
{
    Track t;
    t.id = uuid(n);
    t.artist = artist;
    t.title = title;
    t.duration = duration;
    t.url = QUrl::fromLocalFile(path);
    return t;
}

QByteArray golden(const char *name)
{
    // Reads an expected output file from the fixtures folder that the build supplies.
    return zelto::test::fileBytes(QStringLiteral(ZELTO_FIXTURES_DIR "/playlists/") + QLatin1String(name));
}

// Tracks under /home/me/Music with the awkward cases a tag can bring: a
// comma, an empty artist or title, control characters, a line break in the
// path, a non-finite duration, a literal percent sign.
struct Fixture
{
    QList<Track> tracks = {
        track(1, QStringLiteral("Quill"), QStringLiteral("Low Tide"), 271.6,
              QStringLiteral("/home/me/Music/Quill/Northern Glass/07 Low Tide.flac")),
        track(2, {}, QStringLiteral("Intro, Part 1"), 0.4, QStringLiteral("/home/me/Music/Ünïcode/01 Intro, Part 1.mp3")),
        track(3, QStringLiteral("Harbour Choir"), {}, 245.9, QStringLiteral("/home/me/Music/Harbour Choir/x.m4a")),
        track(4, QStringLiteral("Evil\r\nArtist"), QStringLiteral("Bad\ttitle\u007f\u0085\u2028end"), -3.7,
              QStringLiteral("/home/me/Music/e/evil.flac")),
        track(5, QStringLiteral("Forger"), QStringLiteral("x"), 10, QStringLiteral("/home/me/Music/x\n/etc/passwd")),
        track(6, QStringLiteral("Ω"), QStringLiteral("∞"), std::numeric_limits<double>::infinity(),
              QStringLiteral("/home/me/Music/%41 100%.flac")),
    };
    // The entries include uuid(1) twice and uuid(99), which has no track.
    Playlist playlist{uuid(100), QStringLiteral("Mix"),
                      {uuid(1), uuid(99), uuid(2), uuid(3), uuid(1), uuid(4), uuid(5), uuid(6)}, 0, 0};
};

} // namespace

TEST(PlaylistExporter, TextMatchesGoldenFilesByteForByte)
{
    const Fixture f;
    EXPECT_EQ(PlaylistExporter::m3uText(f.playlist, f.tracks).toUtf8(), golden("absolute.m3u8"));
    // With a base folder the locations are written relative to it; without one they are absolute.
    EXPECT_EQ(PlaylistExporter::m3uText(f.playlist, f.tracks, QUrl::fromLocalFile(QStringLiteral("/home/me/Desktop")))
                  .toUtf8(),
              golden("relative-desktop.m3u8"));
}

TEST(PlaylistExporter, EmptyOrUnresolvedPlaylistIsHeaderOnly)
{
    const Fixture f;
    EXPECT_EQ(PlaylistExporter::m3uText(Playlist{}, f.tracks), QStringLiteral("#EXTM3U\n"));
    Playlist dangling = f.playlist;
    dangling.trackIDs = {uuid(98), uuid(99)};
    EXPECT_EQ(PlaylistExporter::m3uText(dangling, f.tracks), QStringLiteral("#EXTM3U\n"));
    // A playlist with no entries, with only unknown ids, or with no tracks to look them up in
    // gives just the header line.
    EXPECT_EQ(PlaylistExporter::m3uText(f.playlist, {}), QStringLiteral("#EXTM3U\n"));
}

TEST(PlaylistExporter, UrlForTrackAndRepeatedTrackIds)
{
    Fixture f;
    // A list holding one id twice lists the first track.
    f.tracks.append(track(1, QStringLiteral("Other"), QStringLiteral("Copy"), 1, QStringLiteral("/elsewhere.flac")));
    Playlist p;
    p.trackIDs = {uuid(1)};
    // The callback takes the place of each track's own URL, so the location comes from the title
    // rather than from the stored path.
    const auto onDevice = [](const Track &t) {
        return QUrl::fromLocalFile(QStringLiteral("/media/player/Music/") + t.title + QStringLiteral(".flac"));
    };
    // The first record with uuid(1) is used, its 271.6 seconds are written as 271, and the
    // location relative to Playlists climbs into the sibling Music folder.
    EXPECT_EQ(PlaylistExporter::m3uText(p, f.tracks, QUrl::fromLocalFile(QStringLiteral("/media/player/Playlists")),
                                        onDevice),
              QStringLiteral("#EXTM3U\n#EXTINF:271,Quill - Low Tide\n../Music/Low Tide.flac\n"));
    // With no base folder, the callback's URL is written as an absolute path.
    EXPECT_EQ(PlaylistExporter::m3uText(p, f.tracks, std::nullopt, onDevice),
              QStringLiteral("#EXTM3U\n#EXTINF:271,Quill - Low Tide\n/media/player/Music/Low Tide.flac\n"));
}

TEST(PlaylistExporter, RelativeLocationNeverReadsAsAComment)
{
    const QList<Track> tracks = {track(1, QStringLiteral("#1"), QStringLiteral("Hit"), 60,
                                       QStringLiteral("/m/#1 Hits/#2.flac"))};
    Playlist p;
    p.trackIDs = {uuid(1)};
    // A relative location that would begin with # gets a ./ prefix so it is not read as a comment
    // line; an absolute one starts with / and needs none.
    EXPECT_EQ(PlaylistExporter::m3uText(p, tracks, QUrl::fromLocalFile(QStringLiteral("/m"))),
              QStringLiteral("#EXTM3U\n#EXTINF:60,#1 - Hit\n./#1 Hits/#2.flac\n"));
    EXPECT_EQ(PlaylistExporter::m3uText(p, tracks, QUrl::fromLocalFile(QStringLiteral("/m/#1 Hits"))),
              QStringLiteral("#EXTM3U\n#EXTINF:60,#1 - Hit\n./#2.flac\n"));
    EXPECT_EQ(PlaylistExporter::m3uText(p, tracks), QStringLiteral("#EXTM3U\n#EXTINF:60,#1 - Hit\n/m/#1 Hits/#2.flac\n"));
}

TEST(PlaylistExporter, RelativePathByComponents)
{
    struct Case
    {
        QString from, to, expected;
    };
    const QString lowTide = QStringLiteral("/home/me/Music/Quill/Northern Glass/07 Low Tide.flac");
    // Empty components are ignored, so trailing and doubled slashes do not matter, and a path
    // equal to the base gives ".". Comparison is case-sensitive, yet a precomposed é and e plus a
    // combining accent count as the same component.
    const Case cases[] = {
        {QStringLiteral("/home/me/Music"), lowTide, QStringLiteral("Quill/Northern Glass/07 Low Tide.flac")},
        {QStringLiteral("/home/me/Desktop"), lowTide, QStringLiteral("../Music/Quill/Northern Glass/07 Low Tide.flac")},
        {QStringLiteral("/home/me/Desktop"), QStringLiteral("/media/me/Music/x.flac"),
         QStringLiteral("../../../media/me/Music/x.flac")},
        {QStringLiteral("/a/b"), QStringLiteral("/a/b"), QStringLiteral(".")},
        {QStringLiteral("/a/b/"), QStringLiteral("/a//b/c.flac"), QStringLiteral("c.flac")},
        {QStringLiteral("/a/b/c"), QStringLiteral("/a/b"), QStringLiteral("..")},
        {QStringLiteral("/"), QStringLiteral("/x.flac"), QStringLiteral("x.flac")},
        {QStringLiteral("/a/Music"), QStringLiteral("/a/music/x.flac"), QStringLiteral("../music/x.flac")},
        {QStringLiteral("/a/Caf\u00e9"), QStringLiteral("/a/Cafe\u0301/x.flac"), QStringLiteral("x.flac")},
        // Components are text: "." and ".." are not resolved, symlinks not followed.
        {QStringLiteral("/a/./b"), QStringLiteral("/a/b/x.flac"), QStringLiteral("../../b/x.flac")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.from + QStringLiteral(" -> ") + c.to).toStdString());
        EXPECT_EQ(PlaylistExporter::relativePath(c.from, c.to), c.expected);
    }
}

TEST(PlaylistExporter, WriteReplacesAtomicallyAndReadsBackLineByLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    const QStringList names = {QStringLiteral("Quill/Northern Glass/07 Low Tide.flac"),
                               QStringLiteral("Åsa/Ünïcode, Part 1/01 #1 hit.mp3"), QStringLiteral("top.wav")};
    QList<Track> tracks;
    Playlist p;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = root + QStringLiteral("/Music/") + names[i];
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        tracks.append(track(i + 1, QStringLiteral("A"), QStringLiteral("T%1").arg(i), 60 + i, path));
        // Entries are prepended, so the playlist lists the tracks in reverse, and the checks below
        // read the tracks from the end.
        p.trackIDs.prepend(tracks.last().id);
    }
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Lists")));
    const QString target = root + QStringLiteral("/Lists/mix.m3u8");
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // An older, longer file with a CRLF ending must be replaced completely, which the check
        // for no \r confirms.
        old.write("old content that is longer than nothing\r\n");
    }

    for (bool relative : {true, false}) {
        SCOPED_TRACE(relative);
        PlaylistExporter::write(p, tracks, QUrl::fromLocalFile(target), relative);
        const QByteArray bytes = zelto::test::fileBytes(target);
        EXPECT_FALSE(bytes.contains('\r'));
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
        ASSERT_TRUE(bytes.endsWith('\n'));
        // Dropping the final newline and splitting gives one header line plus two lines per entry.
        const QStringList lines = QString::fromUtf8(bytes.chopped(1)).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 1 + 2 * p.trackIDs.size());
        EXPECT_EQ(lines[0], QStringLiteral("#EXTM3U"));
        for (int i = 0; i < p.trackIDs.size(); ++i) {
            const Track &t = tracks[tracks.size() - 1 - i];
            // Durations 60, 61 and 62 are written as whole seconds.
            EXPECT_EQ(lines[1 + 2 * i], QStringLiteral("#EXTINF:%1,A - %2").arg(int(t.duration)).arg(t.title));
            const QString location = lines[2 + 2 * i];
            EXPECT_EQ(QFileInfo(location).isRelative(), relative);
            const QString resolved = QDir(root + QStringLiteral("/Lists")).absoluteFilePath(location);
            EXPECT_TRUE(QFileInfo::exists(resolved)) << resolved.toStdString();
            // Canonical paths compare the resolved location with the track's file once any . or ..
            // steps are resolved.
            EXPECT_EQ(QFileInfo(resolved).canonicalFilePath(), QFileInfo(t.url.toLocalFile()).canonicalFilePath());
        }
    }
    // Only mix.m3u8 is left in the folder, hidden files included, so no temporary file stays
    // behind.
    EXPECT_EQ(QDir(root + QStringLiteral("/Lists")).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("mix.m3u8")}));
}

TEST(PlaylistExporter, WriteFailureThrowsAndLeavesTargetAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Fixture f;

    const QString missing = dir.path() + QStringLiteral("/no such folder/mix.m3u8");
    EXPECT_THROW(PlaylistExporter::write(f.playlist, f.tracks, QUrl::fromLocalFile(missing), true),
                 PlaylistExporter::WriteError);
    // The missing folder is not created.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(missing).path()));

    // A folder standing where the file should go cannot be replaced.
    const QString occupied = dir.path() + QStringLiteral("/taken.m3u8");
    ASSERT_TRUE(QDir().mkpath(occupied));
    try {
        // The thrown error carries the target path and a non-empty message, and the folder stays
        // in place with nothing written beside it.
        PlaylistExporter::write(f.playlist, f.tracks, QUrl::fromLocalFile(occupied), false);
        ADD_FAILURE() << "no error thrown";
    } catch (const PlaylistExporter::WriteError &e) {
        EXPECT_EQ(e.path(), occupied);
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(occupied).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("taken.m3u8")}));
}
