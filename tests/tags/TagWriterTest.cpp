/*
 * Tests TagWriter end to end on small fixture files in five containers. Each test copies a fixture
 * into a temporary folder, writes fields and/or a cover through TagWriter, and checks the result
 * two ways: through TagReader, and through inspector helpers that read the stored tags directly. A
 * few tests also check the result with external tools. The parameterized tests repeat the same
 * checks for each extension. The plain tests cover refusals, damaged files, number ranges,
 * permissions, links, concurrency and large pictures. Throughout, a refused write must leave the
 * file's bytes unchanged and leave no ".zelto-tags-" entries in the folder.
 */
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"
#include "support/RenameCounter.h"
#include "tags/TagFileInspector.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace zelto;
using namespace zelto::test;
using WriteError = TagWriter::WriteError;

namespace {

// The same identifier appears twice: as a QUuid for Track::id, and as braceless text. The text
// form is what the tests expect under ZELTO_TRACK_ID and as the read-back externalID when the
// track has none.
const QUuid trackID(QStringLiteral("{6B1D3C2A-0F4E-4A7B-9C55-2D8E1F3A4B60}"));
const QString trackIDText = QStringLiteral("6B1D3C2A-0F4E-4A7B-9C55-2D8E1F3A4B60");

// Fills every field, with non-ASCII text in several of them, so a round trip also checks text
// encoding. The custom keys mix case and contain a space. Since 'K' sorts before 'm', they are
// expected back in ZELTO_CUSTOM_KEYS as "Key With Space,mood".
Track fullTrack(const QString &path)
{
    Track t;
    t.id = trackID;
    t.url = QUrl::fromLocalFile(path);
    t.title = QStringLiteral("Süßes Lied ♫");
    t.artist = QStringLiteral("Ärtist");
    t.albumArtist = QStringLiteral("Various Artists");
    t.album = QStringLiteral("Großes Album");
    t.genre = QStringLiteral("Jazz");
    t.year = 1999;
    t.trackNumber = 7;
    t.discNumber = 2;
    t.externalID = QStringLiteral("b1a9c0e8-9c2d-4a1e-8a57-4e2b1d1f6c11");
    t.releaseMBID = QStringLiteral("c2b8d1f7-1111-4222-8333-944455556666");
    t.releaseGroupMBID = QStringLiteral("d3c7e2a6-7777-4888-9999-aaaabbbbcccc");
    t.bpm = 128;
    t.customTags = {{QStringLiteral("mood"), QStringLiteral("calm ☕")},
                    {QStringLiteral("Key With Space"), QStringLiteral("second")}};
    return t;
}

// Includes hidden and system entries and leaves out only "." and "..", so a leftover temporary
// copy is seen even when its name starts with a dot.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Returns the kind of the WriteError the call throws. If nothing is thrown, a non-fatal failure is
// recorded and saveFailed is returned so the caller's comparison can still run. Other exception
// types propagate to GoogleTest.
WriteError::Kind writeErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const WriteError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no WriteError thrown";
    return WriteError::Kind::saveFailed;
}

// Waits up to 30 seconds and returns only standard output decoded as UTF-8. The exit status and
// standard error are ignored, so callers judge the tool by what it printed.
QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Each test instance gets its own temporary folder with a fresh copy of "tiny.<ext>". If the
// folder cannot be made, the fatal assertion in SetUp stops the test body from running.
class TagWriterFormatTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = copyFixture(QStringLiteral("tiny.") + GetParam(), m_dir.path());
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_P(TagWriterFormatTest, everyFieldRoundTrips)
{
    const Track track = fullTrack(m_path);
    TagWriter::write(track);

    const auto read = TagReader::read(track.url);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, track.title);
    EXPECT_EQ(read->artist, track.artist);
    EXPECT_EQ(read->albumArtist, track.albumArtist);
    EXPECT_EQ(read->album, track.album);
    EXPECT_EQ(read->genre, track.genre);
    EXPECT_EQ(read->year, track.year);
    EXPECT_EQ(read->trackNumber, track.trackNumber);
    EXPECT_EQ(read->discNumber, track.discNumber);
    EXPECT_EQ(read->externalID, track.externalID);
    EXPECT_EQ(read->releaseMBID, track.releaseMBID);
    EXPECT_EQ(read->releaseGroupMBID, track.releaseGroupMBID);
    EXPECT_EQ(read->bpm, track.bpm);
    EXPECT_EQ(read->customTags, track.customTags);
    EXPECT_EQ(read->format, audioFormatFromURL(track.url));
    // Writing tags alone must not produce artwork.
    EXPECT_FALSE(read->artworkData);

    // These read the raw stored properties, so they check the on-disk key names independently of
    // TagReader's mapping.
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("ZELTO_TRACK_ID")), QStringList{trackIDText});
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_KEYS")),
              QStringList{QStringLiteral("Key With Space,mood")});
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_mood")), QStringList{QStringLiteral("calm ☕")});

    // Without a MusicBrainz identifier the file gives back its own track id.
    Track own = track;
    own.externalID.reset();
    // Starts again from an untagged copy at the same path, so own.url stays valid. Otherwise the
    // MusicBrainz id written above would survive, as the next test shows identifiers do, and the
    // check would not reach the track-id fallback.
    QFile::remove(m_path);
    m_path = copyFixture(QStringLiteral("tiny.") + GetParam(), m_dir.path());
    TagWriter::write(own);
    EXPECT_EQ(TagReader::read(own.url)->externalID, trackIDText);
}

// Fields cleared on the track disappear from the file, while the three MusicBrainz identifiers it
// omits keep their earlier stored values.
TEST_P(TagWriterFormatTest, removesWhatTheTrackLacksAndKeepsIdentifiersItHasNot)
{
    TagWriter::write(fullTrack(m_path));

    Track second = fullTrack(m_path);
    second.albumArtist.clear();
    second.discNumber.reset();
    second.bpm.reset();
    second.externalID = trackIDText;  // equal to its own id: no MusicBrainz id written
    second.releaseMBID.reset();
    second.releaseGroupMBID.reset();
    second.year.reset();
    second.trackNumber.reset();
    second.customTags = {{QStringLiteral("c"), QStringLiteral("3")}};
    TagWriter::write(second);

    const auto read = TagReader::read(second.url);
    ASSERT_TRUE(read);
    // With ALBUMARTIST removed, the reader falls back to the artist. The next line confirms the
    // property itself is gone, not merely hidden.
    EXPECT_EQ(read->albumArtist, second.artist);
    EXPECT_TRUE(storedProperty(m_path, QStringLiteral("ALBUMARTIST")).isEmpty());
    EXPECT_FALSE(read->discNumber);
    EXPECT_FALSE(read->bpm);
    EXPECT_FALSE(read->year);
    EXPECT_FALSE(read->trackNumber);
    // These identifiers were absent from the second track, yet the values from the first write
    // remain.
    EXPECT_EQ(read->externalID, fullTrack(m_path).externalID);
    EXPECT_EQ(read->releaseMBID, fullTrack(m_path).releaseMBID);
    EXPECT_EQ(read->releaseGroupMBID, fullTrack(m_path).releaseGroupMBID);
    EXPECT_EQ(read->customTags, second.customTags);
    // Properties for custom keys no longer present must be deleted, not left orphaned next to the
    // new key list.
    EXPECT_TRUE(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_mood")).isEmpty());
    EXPECT_TRUE(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_Key With Space")).isEmpty());
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_KEYS")), QStringList{QStringLiteral("c")});

    Track third = second;
    // Whatever order the keys come in, the stored list is sorted ("a,z"), and the property of the
    // dropped key "c" is removed.
    third.customTags = {{QStringLiteral("z"), QStringLiteral("26")}, {QStringLiteral("a"), QStringLiteral("1")}};
    TagWriter::write(third);
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_KEYS")), QStringList{QStringLiteral("a,z")});
    EXPECT_TRUE(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_c")).isEmpty());

    Track none = third;
    none.customTags.clear();
    // An empty custom tag set removes the key list property entirely rather than storing an empty
    // list.
    TagWriter::write(none);
    EXPECT_TRUE(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_KEYS")).isEmpty());
    EXPECT_TRUE(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_a")).isEmpty());
    EXPECT_TRUE(TagReader::read(none.url)->customTags.isEmpty());
}

TEST_P(TagWriterFormatTest, artworkReplacesTheFrontCoverAndKeepsTheBackCover)
{
    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    const QByteArray png = fixtureBytes(QStringLiteral("cover.png"));
    // In the standard picture types, 4 is the back cover and 3 the front cover. The back cover is
    // added first, so the front cover is not the first picture.
    addStoredPicture(m_path, jpeg, QStringLiteral("image/jpeg"), 4);  // back cover first
    addStoredPicture(m_path, png, QStringLiteral("image/png"), 3);
    ASSERT_EQ(storedPictures(m_path).size(), 2);
    // The front cover is shown, wherever it stands; MP4 covers have no type
    // and the first is shown.
    const bool typed = storedPictures(m_path)[0].type != -1;
    EXPECT_EQ(TagReader::readArtwork(QUrl::fromLocalFile(m_path)), typed ? png : jpeg);
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(m_path))->artworkData, typed ? png : jpeg);

    const QByteArray other = fixtureBytes(QStringLiteral("tagged/front.png"));
    // Typed formats should end up with the back cover in place and the front replaced, giving
    // [jpeg/4, other/3]. Untyped formats should have the first picture replaced, giving [other,
    // png].
    TagWriter::writeArtwork(other, QStringLiteral("image/png"), QUrl::fromLocalFile(m_path));
    const auto pictures = storedPictures(m_path);
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_EQ(pictures[0].data, typed ? jpeg : other);
    EXPECT_EQ(pictures[1].data, typed ? other : png);
    if (typed) {
        EXPECT_EQ(pictures[0].type, 4);
        EXPECT_EQ(pictures[1].type, 3);
        EXPECT_EQ(pictures[1].mimeType, QStringLiteral("image/png"));
    }
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(m_path))->artworkData, other);

    // Tags and artwork are written independently of each other.
    TagWriter::write(fullTrack(m_path));
    EXPECT_EQ(TagReader::readArtwork(QUrl::fromLocalFile(m_path)), other);
}

// One writeWithCover call must leave the same pictures and fields as write followed by
// writeArtwork on a twin file. It must also touch the file with one counted rename instead of two.
TEST_P(TagWriterFormatTest, fieldsAndACoverAreOneRewriteHoldingWhatTwoWritesWould)
{
    const QString ext = QString::fromLatin1(GetParam());
    const QString twin = copyFixture(QStringLiteral("tiny.") + ext, m_dir.path(), QStringLiteral("twin.") + ext);
    const QByteArray back = fixtureBytes(QStringLiteral("cover.jpg"));
    const QByteArray front = fixtureBytes(QStringLiteral("tagged/front.png"));
    // Both copies start with the same back cover, so the comparison also covers how an existing
    // picture is kept beside the new one.
    for (const QString &path : {m_path, twin})
        addStoredPicture(path, back, QStringLiteral("image/jpeg"), 4);
    const Track track = fullTrack(m_path);
    const Track twinTrack = fullTrack(twin);

    RenameCounter renames(m_path);
    RenameCounter twinRenames(twin);
    // writeWithCover returns the cover bytes it stored. A PNG is expected back unchanged.
    EXPECT_EQ(TagWriter::writeWithCover(track, track.url, front), front);
    TagWriter::write(twinTrack);
    TagWriter::writeArtwork(front, QStringLiteral("image/png"), twinTrack.url);
    EXPECT_EQ(renames.count(), 1);
    EXPECT_EQ(twinRenames.count(), 2);

    // Read below the writer, through TagLib: the same pictures and fields as
    // the two writes leave.
    const auto pictures = storedPictures(m_path);
    const auto twinPictures = storedPictures(twin);
    ASSERT_EQ(pictures.size(), twinPictures.size());
    // Comparing index by index also requires that the pictures come out in the same order.
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].data, twinPictures[i].data) << i;
        EXPECT_EQ(pictures[i].type, twinPictures[i].type) << i;
        EXPECT_EQ(pictures[i].mimeType, twinPictures[i].mimeType) << i;
    }
    EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [&](const auto &p) { return p.data == front; }));
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("TITLE")), QStringList{track.title});
    EXPECT_EQ(storedProperty(m_path, QStringLiteral("ZELTO_CUSTOM_KEYS")),
              storedProperty(twin, QStringLiteral("ZELTO_CUSTOM_KEYS")));
    auto read = TagReader::read(track.url);
    auto twinRead = TagReader::read(twinTrack.url);
    ASSERT_TRUE(read && twinRead);
    EXPECT_EQ(read->artworkData, front);
    // The bit rate may follow the file's size.
    read->bitrate = twinRead->bitrate = std::nullopt;
    // Apart from the bit rate, every field TagReader reports must match between the two files.
    EXPECT_EQ(*read, *twinRead);
    EXPECT_EQ(folderEntries(m_dir.path()).filter(QStringLiteral(".zelto-tags-")), QStringList());
}

// Custom keys are checked before anything is written. A few rules are per format: Vorbis comment
// field names are limited to ASCII 0x20–0x7D without '=', so non-ASCII text and '~' (0x7E) are
// refused only for FLAC and Ogg, and ':' only for MP4.
TEST_P(TagWriterFormatTest, refusesCustomKeysThatCannotBeStoredFaithfully)
{
    const bool vorbis = QString::fromLatin1(GetParam()) == u"flac" || QString::fromLatin1(GetParam()) == u"ogg";
    const bool mp4 = QString::fromLatin1(GetParam()) == u"m4a";
    const struct
    {
        QStringList keys;
        bool refused;
    } cases[] = {
        {{QStringLiteral("a,b")}, true},
        {{QStringLiteral("a=b")}, true},
        {{QStringLiteral("tab\there")}, true},
        {{QStringLiteral("line\nbreak")}, true},
        {{QString()}, true},
        {{QStringLiteral("Mood"), QStringLiteral("mood")}, true},
        {{QStringLiteral("Stimmung ä")}, vorbis},
        {{QStringLiteral("tilde~")}, vorbis},
        {{QStringLiteral("Plain key (1)!")}, false},
        {{QStringLiteral("keys")}, true},  // would overwrite the key list
        {{QStringLiteral("a:b")}, mp4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys.join(u'|').toStdString());
        // Each case works on a fresh copy named "k.<ext>", removed at the end, so no case sees
        // tags left by another.
        const QString path = copyFixture(QStringLiteral("tiny.") + GetParam(), m_dir.path(), QStringLiteral("k.") + GetParam());
        Track track = fullTrack(path);
        for (const QString &key : c.keys)
            track.customTags.insert(key, QStringLiteral("value"));
        const QByteArray before = fileBytes(path);

        // checkCustomKeys judges the keys without opening the file. A reported problem's message
        // must name the offending key.
        const auto problem = TagWriter::checkCustomKeys(track.customTags.keys(), audioFormatFromURL(track.url));
        EXPECT_EQ(problem.has_value(), c.refused);
        if (problem) {
            EXPECT_TRUE(problem->message().contains(problem->key())) << problem->message().toStdString();
        }
        if (c.refused) {
            // The writer must refuse the same keys itself, with invalidCustomKey, and leave the
            // file byte for byte as it was.
            EXPECT_EQ(writeErrorOf([&] { TagWriter::write(track); }), WriteError::Kind::invalidCustomKey);
            EXPECT_EQ(fileBytes(path), before);
        } else {
            TagWriter::write(track);
            EXPECT_EQ(TagReader::read(track.url)->customTags, track.customTags);
        }
        QFile::remove(path);
    }
}

// Runs every TEST_P once per extension. The name generator uses the extension as the suffix, for
// example everyFieldRoundTrips/flac.
INSTANTIATE_TEST_SUITE_P(Formats, TagWriterFormatTest, ::testing::Values("flac", "mp3", "m4a", "ogg", "wav"),
                         [](const auto &info) { return std::string(info.param); });

// M4A must keep the writer's own keys as freeform items, and WAV as ID3v2 user text descriptions.
// The custom key "mood" is looked up as ZELTO_CUSTOM_MOOD, and the WAV lookup ignores case.
TEST(TagWriterTest, ownKeysLiveInMp4FreeformItemsAndWavId3v2)
{
    QTemporaryDir dir;
    const QString m4a = copyFixture(QStringLiteral("tiny.m4a"), dir.path());
    const QString wav = copyFixture(QStringLiteral("tiny.wav"), dir.path());
    TagWriter::write(fullTrack(m4a));
    TagWriter::write(fullTrack(wav));

    for (const char *name : {"ZELTO_TRACK_ID", "ZELTO_CUSTOM_KEYS", "ZELTO_CUSTOM_MOOD"})
        EXPECT_TRUE(hasMp4FreeformItem(m4a, QString::fromLatin1(name))) << name;
    const QStringList descriptions = wavId3v2UserTextDescriptions(wav);
    for (const char *name : {"ZELTO_TRACK_ID", "ZELTO_CUSTOM_KEYS", "ZELTO_CUSTOM_MOOD"})
        EXPECT_TRUE(descriptions.contains(QString::fromLatin1(name), Qt::CaseInsensitive)) << name;
}

// Each block runs only when its tool is on the PATH, so the test passes without checking anything
// on machines that lack metaflac or ffprobe.
TEST(TagWriterTest, otherToolsReadOurFiles)
{
    QTemporaryDir dir;
    const QByteArray png = fixtureBytes(QStringLiteral("cover.png"));
    if (!QStandardPaths::findExecutable(QStringLiteral("metaflac")).isEmpty()) {
        const QString flac = copyFixture(QStringLiteral("tiny.flac"), dir.path());
        TagWriter::write(fullTrack(flac));
        TagWriter::writeArtwork(png, QStringLiteral("image/png"), QUrl::fromLocalFile(flac));
        // "--export-tags-to=-" prints the Vorbis comments as NAME=value lines on standard output.
        const QString tags = runTool(QStringLiteral("metaflac"), {QStringLiteral("--export-tags-to=-"), flac});
        EXPECT_TRUE(tags.contains(QStringLiteral("TITLE=Süßes Lied ♫"))) << tags.toStdString();
        EXPECT_TRUE(tags.contains(QStringLiteral("ZELTO_TRACK_ID=") + trackIDText)) << tags.toStdString();
        EXPECT_TRUE(tags.contains(QStringLiteral("ZELTO_CUSTOM_KEYS=Key With Space,mood"))) << tags.toStdString();
        const QString picture = dir.filePath(QStringLiteral("picture.out"));
        runTool(QStringLiteral("metaflac"), {QStringLiteral("--export-picture-to=") + picture, flac});
        // The exported picture must equal the PNG byte for byte, so FLAC covers are stored without
        // re-encoding.
        EXPECT_EQ(fileBytes(picture), png);
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        for (const char *ext : {"mp3", "m4a", "ogg"}) {
            SCOPED_TRACE(ext);
            const QString path = copyFixture(QStringLiteral("tiny.") + ext, dir.path());
            TagWriter::write(fullTrack(path));
            // Ogg keeps its comments with the stream, so ffprobe lists them there.
            const QString format =
                runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                    QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path});
            // ffprobe prints key=value lines whose key names vary by container, so only the "="
            // and the value are matched.
            EXPECT_TRUE(format.contains(QStringLiteral("=Süßes Lied ♫"))) << format.toStdString();
            EXPECT_TRUE(format.contains(QStringLiteral("=Ärtist"))) << format.toStdString();
            EXPECT_TRUE(format.contains(trackIDText)) << format.toStdString();
        }
    }
}

// Every refused call here throws a specific WriteError kind and leaves no file changed and no
// entry added in the folder.
TEST(TagWriterTest, failureLeavesTheOriginalAndNoCopyBehind)
{
    QTemporaryDir dir;
    const QString m4a = copyFixture(QStringLiteral("tiny.m4a"), dir.path());
    const QString empty = dir.filePath(QStringLiteral("empty.flac"));
    // A zero-byte file with an audio extension.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    {
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        // About 700 bytes of plain text under an .mp3 name.
        f.write(QByteArray("just some words, not audio at all\n").repeated(20));
    }
    // A folder named as a library file (any other name is refused by its kind).
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.flac")));
    const QStringList entries = folderEntries(dir.path());
    const QByteArray m4aBefore = fileBytes(m4a);

    // Bytes that are no picture cannot become a cover.
    EXPECT_EQ(writeErrorOf([&] {
                  // The picture is judged before the file is touched; the m4a bytes are compared
                  // afterwards.
                  TagWriter::writeArtwork("not a picture", QStringLiteral("image/x-unknown"), QUrl::fromLocalFile(m4a));
              }),
              WriteError::Kind::notAPicture);
    // An empty file, non-audio content and a directory all give invalidFile. Only a missing path
    // gives fileNotFound.
    EXPECT_EQ(writeErrorOf([&] { TagWriter::write(fullTrack(empty)); }), WriteError::Kind::invalidFile);
    EXPECT_EQ(writeErrorOf([&] { TagWriter::write(fullTrack(text)); }), WriteError::Kind::invalidFile);
    EXPECT_EQ(writeErrorOf([&] { TagWriter::write(fullTrack(dir.filePath(QStringLiteral("folder.flac")))); }),
              WriteError::Kind::invalidFile);
    EXPECT_EQ(writeErrorOf([&] { TagWriter::write(fullTrack(dir.filePath(QStringLiteral("gone.flac")))); }),
              WriteError::Kind::fileNotFound);
    EXPECT_EQ(writeErrorOf([&] {
                  // A missing file is reported even with empty picture data, so existence is
                  // checked before the empty-data shortcut below.
                  TagWriter::writeArtwork({}, QStringLiteral("image/png"),
                                          QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.flac"))));
              }),
              WriteError::Kind::fileNotFound);

    EXPECT_EQ(fileBytes(m4a), m4aBefore);
    EXPECT_EQ(fileBytes(empty), QByteArray());
    EXPECT_EQ(folderEntries(dir.path()), entries);

    // Empty picture data on an existing file does nothing, not even open it.
    TagWriter::writeArtwork({}, QStringLiteral("image/png"), QUrl::fromLocalFile(empty));
}

// Every case must fail before the FLAC file is opened, leaving its bytes and the folder's single
// entry unchanged.
TEST(TagWriterTest, aCoverNotYetAsFilesHoldItIsRefusedBeforeTheFileIsOpened)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    const Track track = fullTrack(path);
    const QByteArray before = fileBytes(path);
    const struct
    {
        const char *name;
        QByteArray cover;
        WriteError::Kind kind;
    } cases[] = {
        {"WebP, a picture but not one every player shows", fixtureBytes(QStringLiteral("cover.webp")),
         WriteError::Kind::notAPicture},
        {"GIF", fixtureBytes(QStringLiteral("cover.gif")), WriteError::Kind::notAPicture},
        {"no picture at all", QByteArray("not a picture"), WriteError::Kind::notAPicture},
        {"a PNG larger than any file holds",
         QByteArray("\x89PNG\r\n\x1A\n") + QByteArray(CoverPicture::maxBytes(QStringLiteral("image/png")), '\0'),
         WriteError::Kind::saveFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeErrorOf([&] { (void)TagWriter::writeWithCover(track, track.url, c.cover); }), c.kind);
        EXPECT_EQ(fileBytes(path), before);
    }
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("tiny.flac")});
}

// Truncated copies of every fixture must either take the write or refuse it cleanly.
TEST(TagWriterTest, damagedFilesAreWrittenOrRefusedNeverBroken)
{
    QTemporaryDir dir;
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.jpg"));
    for (const char *ext : {"flac", "mp3", "m4a", "ogg", "wav"}) {
        const QByteArray whole = fixtureBytes(QStringLiteral("tiny.") + ext);
        // Cuts at 4 bytes, at 64, at a third, and at all but the last 7. For a 3000-byte fixture
        // the last two are 1000 and 2993.
        for (const qsizetype length : {qsizetype(4), qsizetype(64), whole.size() / 3, whole.size() - 7}) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(length));
            const QString path = dir.filePath(QStringLiteral("cut%1.%2").arg(length).arg(ext));
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(whole.left(length));
            }
            // Either call may succeed on what TagLib still accepts; a refusal
            // is a WriteError that leaves the bytes as they were.
            for (const auto &call : std::initializer_list<std::function<void()>>{
                     [&] { TagWriter::write(fullTrack(path)); },
                     [&] { TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path)); }}) {
                // Taken per call, because the first call may legitimately have changed the file.
                const QByteArray before = fileBytes(path);
                try {
                    // Success is acceptable. Only a WriteError is checked for unchanged bytes; any
                    // other exception fails the test.
                    call();
                } catch (const WriteError &) {
                    EXPECT_EQ(fileBytes(path), before);
                }
            }
        }
    }
    EXPECT_EQ(folderEntries(dir.path()).filter(QStringLiteral(".zelto-tags-")), QStringList());
}

// Writing through a symbolic link must update the target in place, keeping its mode and, when run
// as root, its owner. The link must stay a link.
TEST(TagWriterTest, keepsPermissionsAndSymbolicLinks)
{
    QTemporaryDir dir;
    const QString flac = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    ASSERT_EQ(::chmod(QFile::encodeName(flac).constData(), 0640), 0);
    // Run as root, the writer may hand the file back to its owner.
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root can give the file an arbitrary owner and group, so the ownership checks below
        // run only in that case.
        ASSERT_EQ(::chown(QFile::encodeName(flac).constData(), 4321, 4322), 0);
    }
    const QString link = dir.filePath(QStringLiteral("link.flac"));
    ASSERT_TRUE(QFile::link(flac, link));

    TagWriter::write(fullTrack(link));
    TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.png")), QStringLiteral("image/png"),
                            QUrl::fromLocalFile(link));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(flac).constData(), &st), 0);
    // Masking with 07777 compares the permission bits along with setuid, setgid and sticky, so any
    // of those appearing would also fail.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(flac))->title, fullTrack(flac).title);
    // Exactly the two original entries, so no temporary copy is left beside the target.
    EXPECT_EQ(folderEntries(dir.path()), (QStringList{QStringLiteral("link.flac"), QStringLiteral("tiny.flac")}));
}

// Eight threads each do ten tag writes plus cover writes in rounds 0, 3, 6 and 9: 80 tag saves and
// 32 cover saves on one FLAC file. Afterwards the file must hold one writer's consistent state and
// still decode.
TEST(TagWriterTest, concurrentWritesToOneFileTakeTurns)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.jpg"));
    constexpr int threads = 8;
    constexpr int rounds = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                Track track = fullTrack(path);
                const QString mark = QStringLiteral("%1-%2").arg(t).arg(r);
                track.title = QStringLiteral("writer ") + mark;
                // Each writer's tags grow differently, so overlapping saves would tear the file.
                track.customTags = {{QStringLiteral("writer"), mark.repeated(t * 20 + r + 1)}};
                try {
                    TagWriter::write(track);
                    if (r % 3 == 0)
                        TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), track.url);
                } catch (const WriteError &) {
                    ++failures;
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();

    // No save may be refused for contention.
    EXPECT_EQ(failures.load(), 0);
    const auto read = TagReader::read(QUrl::fromLocalFile(path));
    ASSERT_TRUE(read);
    // The title names the last writer, e.g. "writer 5-3" gives t = 5 and r = 3. Its custom tag
    // must be that same writer's, so title and tag came from a single save.
    const QString mark = read->title.mid(QStringLiteral("writer ").size());
    const int t = mark.section(u'-', 0, 0).toInt();
    const int r = mark.section(u'-', 1, 1).toInt();
    EXPECT_EQ(read->customTags.value(QStringLiteral("writer")), mark.repeated(t * 20 + r + 1));
    // Every thread writes the same cover in round 0, and later tag saves must keep it.
    EXPECT_EQ(read->artworkData, cover);
    // The stream properties must still read as before, showing the audio data was not disturbed.
    EXPECT_EQ(read->sampleRate, 44100);
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("tiny.flac")});
    if (!QStandardPaths::findExecutable(QStringLiteral("flac")).isEmpty()) {
        // "flac -t -s" decodes the whole file silently and returns 0 only if it is intact.
        EXPECT_EQ(QProcess::execute(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}), 0);
    }
}

// Each case first writes the full track, then tries the given numbers. Out-of-range values throw
// numberOutOfRange with a "from 0 to" message and leave the bytes as they were. Fitting values
// read back unchanged.
TEST(TagWriterTest, numbersTheFormatCannotHoldAreRefusedAndTheLargestFit)
{
    QTemporaryDir dir;
    const struct
    {
        const char *fixture;
        std::optional<qint64> year, trackNumber, discNumber;
        bool fits;
        std::optional<qint64> bpm = std::nullopt;
    } cases[] = {
        {"tiny.mp3", 9999, 2147483647, 2147483647, true},
        {"tiny.m4a", 9999, 65535, 65535, true},
        {"tiny.flac", 0, 1, 0, true},
        {"tiny.mp3", 10000, {}, {}, false},
        {"tiny.mp3", 4294967295LL, {}, {}, false},
        {"tiny.ogg", -5, {}, {}, false},
        {"tiny.mp3", {}, 2147483648LL, {}, false},
        {"tiny.wav", {}, 4294967295LL, {}, false},
        {"tiny.m4a", {}, 65536, {}, false},
        {"tiny.m4a", {}, {}, 65536, false},
        {"tiny.flac", {}, {}, -1, false},
        // BPM as MP4 keeps it (16 bits) and as text elsewhere.
        {"tiny.m4a", {}, {}, {}, true, 65535},
        {"tiny.mp3", {}, {}, {}, true, 2147483647},
        {"tiny.m4a", {}, {}, {}, false, -5},
        {"tiny.m4a", {}, {}, {}, false, 65536},
        {"tiny.mp3", {}, {}, {}, false, 1LL << 40},
        {"tiny.ogg", {}, {}, {}, false, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << " " << c.year.value_or(-99) << " "
                                        << c.trackNumber.value_or(-99) << " " << c.discNumber.value_or(-99));
        const QString path = copyFixture(QString::fromLatin1(c.fixture), dir.path());
        Track track = fullTrack(path);
        // Writing first means the refused write is compared against an already-tagged file, not
        // the bare fixture.
        TagWriter::write(track);
        const QByteArray before = fileBytes(path);
        track.year = c.year;
        track.trackNumber = c.trackNumber;
        track.discNumber = c.discNumber;
        track.bpm = c.bpm;
        if (!c.fits) {
            try {
                TagWriter::write(track);
                // Reached only if the refused write returned normally.
                ADD_FAILURE() << "written";
            } catch (const WriteError &error) {
                EXPECT_EQ(error.kind(), WriteError::Kind::numberOutOfRange);
                EXPECT_TRUE(error.message().contains(QStringLiteral(" must be a number from 0 to "))) << error.message().toStdString();
            }
            EXPECT_EQ(fileBytes(path), before);
            continue;
        }
        EXPECT_NO_THROW(TagWriter::write(track));
        const auto read = TagReader::read(track.url);
        EXPECT_EQ(read->year, c.year == 0 ? std::nullopt : c.year);
        EXPECT_EQ(read->trackNumber, c.trackNumber);
        EXPECT_EQ(read->discNumber, c.discNumber);
        EXPECT_EQ(read->bpm, c.bpm);
    }
}

// A BMP is written to M4A. It must come back as a single JPEG of the same 6×4 size.
TEST(TagWriterTest, mp4CoverThatIsNeitherJpegNorPngBecomesJpegWhenOpaque)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.m4a"), dir.path());
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "BMP"));

    TagWriter::writeArtwork(bmp, QStringLiteral("image/bmp"), QUrl::fromLocalFile(path));
    const auto pictures = storedPictures(path);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].mimeType, QStringLiteral("image/jpeg"));
    const QImage back = QImage::fromData(pictures[0].data, "JPEG");
    EXPECT_EQ(back.size(), image.size());
    const QColor corner = back.pixelColor(0, 0);
    // JPEG is lossy, so the corner only has to be near pure green, not exactly 0,255,0.
    EXPECT_LT(corner.red() + corner.blue(), 16);
    EXPECT_GT(corner.green(), 240);
}

TEST(TagWriterTest, largePicturesAndUnusualPaths)
{
    QTemporaryDir dir;
    // A nested folder with non-ASCII letters, a dash and spaces, plus a file name with '#', '&'
    // and a note sign, to exercise path handling in every format.
    const QString folder = dir.filePath(QStringLiteral("Mötley Crüe — Live/Disc 1"));
    // A PNG of noise does not compress: over 8 MiB, kept as it is.
    QImage noise(1700, 1700, QImage::Format_RGB32);
    // A fixed seed makes the noise, and so the PNG size, the same on each run.
    QRandomGenerator generator(11);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    QByteArray big;
    {
        QBuffer buffer(&big);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise.save(&buffer, "PNG"));
    }
    // 1700 × 1700 pixels × 3 bytes is 8,670,000 bytes, more than 8 MiB (8,388,608), and noise
    // barely compresses. The PNG must still be stored whole.
    ASSERT_GT(big.size(), 8 * 1024 * 1024);

    for (const char *ext : {"flac", "mp3", "m4a", "ogg", "wav"}) {
        SCOPED_TRACE(ext);
        const QString path = copyFixture(QStringLiteral("tiny.") + ext, folder,
                                         QStringLiteral("01 Señorita #1 & more ♫.") + ext);
        const QUrl url = QUrl::fromLocalFile(path);
        TagWriter::write(fullTrack(path));
        TagWriter::writeArtwork(big, QStringLiteral("image/png"), url);
        const auto read = TagReader::read(url);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->title, fullTrack(path).title);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print two arrays of several
        // megabytes.
        EXPECT_TRUE(read->artworkData == big);
    }
}
