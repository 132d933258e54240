// A tag write changes only what changed, in files other tools tagged, and
// writes what those tools read.
#include "tags/ArtworkCache.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "tags/ImportedTrack.h"
#include "tags/TagFileInspector.h"
#include "tags/TagItems.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

using namespace zelto;
using namespace zelto::test;

namespace {

// Gives the descriptions of all user text frames in the file's ID3v2 tag, sorted, or an empty list
// when there is no ID3v2 tag, so tests can compare them with a sorted literal list.
QStringList userTextDescriptions(const QString &path)
{
    // Passing false skips reading the audio properties; only the tag is needed.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    QStringList descriptions;
    if (!file.hasID3v2Tag())
        return descriptions;
    for (auto *frame : file.ID3v2Tag()->frameList("TXXX")) {
        // The cast skips any frame in the list that is not a user text frame.
        if (auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame))
            descriptions.append(QString::fromStdString(text->description().to8Bit(true)));
    }
    // QStringList::sort compares case-sensitively, so "MUSICBRAINZ ALBUM ID" sorts before
    // "MusicBrainz Release Group Id".
    descriptions.sort();
    return descriptions;
}

// Encodes the image into memory in the given format. Nothing is written when the format cannot be
// encoded, and the WebP test reads an empty result as a missing plugin.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// One field as the track editor changes it, and the items that field lives in.
struct FieldEdit
{
    // Used only as the trace label for the edit.
    const char *field;
    // Changes the track as the editor would. The test applies these edits one after another to the
    // same track, so each edit keeps the values set by earlier ones.
    std::function<void(Track &)> edit;
    // Checks the metadata read back from the file after the write.
    std::function<bool(const TrackMetadata &)> readsBack;
    // Names of the items the field may change, one list per container: id3 serves MP3 and WAV, mp4
    // serves m4a, and vorbis serves FLAC and Ogg. A "TXXX:" or "----:" prefix names a user text
    // item by its description.
    QStringList id3, vorbis, mp4;
    // When set, the ID3v1 tag may also change, because it has room for this field.
    bool inId3v1 = false;
    // Copies beside the main tag that follow the field: a WAV's INFO items,
    // an MP3's APE items.
    QStringList copies = {};
};

// Built once as a function-local static. Order matters: the test applies the edits in turn to one
// file, and each edit must change something there.
const QList<FieldEdit> &editorFieldEdits()
{
    static const QList<FieldEdit> edits = {
        {"title", [](Track &t) { t.title = QStringLiteral("Nouveau titre"); },
         [](const TrackMetadata &m) { return m.title == QStringLiteral("Nouveau titre"); }, {"TIT2"}, {"TITLE"},
         {QStringLiteral("\u00A9nam")}, true, {"INFO:INAM", "APE:TITLE"}},
        // As the editor does: an album artist the file lacks follows the artist.
        {"artist",
         [](Track &t) {
             // Asked at edit time, so it sees the file as earlier edits left it.
             if (!TagReader::holdsAlbumArtist(t.url))
                 t.albumArtist = QStringLiteral("Neuer Künstler");
             t.artist = QStringLiteral("Neuer Künstler");
         },
         [](const TrackMetadata &m) { return m.artist == QStringLiteral("Neuer Künstler"); }, {"TPE1"}, {"ARTIST"},
         {QStringLiteral("\u00A9ART")}, true, {"INFO:IART", "APE:ARTIST"}},
        {"album artist", [](Track &t) { t.albumArtist = QStringLiteral("Various Artists"); },
         [](const TrackMetadata &m) { return m.albumArtist == QStringLiteral("Various Artists"); }, {"TPE2"},
         {"ALBUMARTIST"}, {"aART"}, false, {"APE:ALBUM ARTIST"}},
        {"album", [](Track &t) { t.album = QStringLiteral("Another Album"); },
         [](const TrackMetadata &m) { return m.album == QStringLiteral("Another Album"); }, {"TALB"}, {"ALBUM"},
         {QStringLiteral("\u00A9alb")}, true, {"INFO:IPRD", "APE:ALBUM"}},
        {"year", [](Track &t) { t.year = 2004; }, [](const TrackMetadata &m) { return m.year == 2004; },
         {"TDRC", "TDAT"}, {"DATE"}, {QStringLiteral("\u00A9day")}, true, {"INFO:ICRD", "APE:YEAR"}},
        {"genre", [](Track &t) { t.genre = QStringLiteral("Rock"); },
         [](const TrackMetadata &m) { return m.genre == QStringLiteral("Rock"); }, {"TCON"}, {"GENRE"},
         {QStringLiteral("\u00A9gen")}, true, {"INFO:IGNR", "APE:GENRE"}},
        {"track", [](Track &t) { t.trackNumber = 4; }, [](const TrackMetadata &m) { return m.trackNumber == 4; },
         {"TRCK"}, {"TRACKNUMBER"}, {"trkn"}, true, {"INFO:ITRK", "INFO:IPRT", "APE:TRACK"}},
        {"disc", [](Track &t) { t.discNumber = 2; }, [](const TrackMetadata &m) { return m.discNumber == 2; },
         {"TPOS"}, {"DISCNUMBER"}, {"disk"}, false, {"APE:DISC"}},
        {"custom tag", [](Track &t) { t.customTags.insert(QStringLiteral("mood"), QStringLiteral("calm")); },
         [](const TrackMetadata &m) { return m.customTags.value(QStringLiteral("mood")) == QStringLiteral("calm"); },
         {"TXXX:ZELTO_CUSTOM_MOOD", "TXXX:ZELTO_CUSTOM_KEYS"}, {"ZELTO_CUSTOM_MOOD", "ZELTO_CUSTOM_KEYS"},
         {"----:ZELTO_CUSTOM_MOOD", "----:ZELTO_CUSTOM_KEYS"}},
        // Written by the album re-fetch and the rip rather than the editor.
        {"tempo", [](Track &t) { t.bpm = 98; }, [](const TrackMetadata &m) { return m.bpm == 98; }, {"TBPM"}, {"BPM"},
         {"tmpo"}, false, {"APE:BPM"}},
        {"recording id", [](Track &t) { t.externalID = QStringLiteral("f00dfeed-0000-4000-8000-000000000001"); },
         [](const TrackMetadata &m) { return m.externalID == QStringLiteral("f00dfeed-0000-4000-8000-000000000001"); },
         {"UFID"}, {"MUSICBRAINZ_TRACKID"}, {"----:MusicBrainz Track Id"}, false, {"APE:MUSICBRAINZ_TRACKID"}},
    };
    // A custom tag also changes the keys item that lists the custom tags, so both items are
    // allowed to change.
    return edits;
}

} // namespace

// For each fixture this checks three writes. An import write adds only the track id item. Writing
// the same track again leaves the bytes unchanged. Each field edit changes only that field's
// items.
TEST(TagWriterKeepsTest, filesTaggedByOtherToolsKeepEveryTagTheWriteDoesNotChange)
{
    const struct
    {
        const char *fixture;
        // The item name as it appears in tagItems for this container, added by the import write.
        QString idItem;  // what the new track id is stored as
        // Items the write renders anew although their values stay (none:
        // an ID3v2.3 date, genre and credits keep their own form too).
        QStringList rewritten = {};
        // Items that appear only after the import, beyond the id item and any rewritten ones. In
        // these cases only info-only.wav gains any, an ID3v2.4 tag in a new "id3 " chunk.
        QStringList alsoAdded = {};
    } cases[] = {
        {"picard.mp3", "TXXX:ZELTO_TRACK_ID"},
        {"ffmpeg.mp3", "TXXX:ZELTO_TRACK_ID"},
        {"picard.wav", "TXXX:ZELTO_TRACK_ID"},
        {"picard.flac", "ZELTO_TRACK_ID"},
        {"picard.ogg", "ZELTO_TRACK_ID"},
        {"picard.m4a", "----:ZELTO_TRACK_ID"},
        // Credits with lower-case roles, ID3v1 beside ID3v2.4, a user text
        // without description.
        {"credits.mp3", "TXXX:ZELTO_TRACK_ID"},
        {"id3v1-unicode.mp3", "TXXX:ZELTO_TRACK_ID"},
        // ID3v2.3 with frames only 2.4 defines, and IPLS credits.
        {"v23-frames.mp3", "TXXX:ZELTO_TRACK_ID"},
        // INFO list (Latin-1) beside an ID3v2.3 chunk with credits.
        {"info.wav", "TXXX:ZELTO_TRACK_ID"},
        {"info-id3.wav", "TXXX:ZELTO_TRACK_ID"},
        // INFO alone, as ffmpeg writes it: an "id3 " chunk joins it.
        {"info-only.wav", "TXXX:ZELTO_TRACK_ID", {}, {"ID3v2.4", "chunk:id3 "}},
        // An APEv2 copy of every field beside ID3v2.4.
        {"ape-copy.mp3", "TXXX:ZELTO_TRACK_ID"},
        // Several pictures; several artists and genres.
        {"pictures.mp3", "TXXX:ZELTO_TRACK_ID"},
        {"pictures.flac", "ZELTO_TRACK_ID"},
        {"pictures.ogg", "ZELTO_TRACK_ID"},
        {"pictures.m4a", "----:ZELTO_TRACK_ID"},
        {"multi.mp3", "TXXX:ZELTO_TRACK_ID"},
        {"multi.flac", "ZELTO_TRACK_ID"},
        {"multi.ogg", "ZELTO_TRACK_ID"},
        {"multi.m4a", "----:ZELTO_TRACK_ID"},
        // ID3v2.3 with unsynchronisation or an extended header, which TagLib
        // does not write: the frames stay.
        {"v23-unsync.mp3", "TXXX:ZELTO_TRACK_ID"},
        {"v23-extended.mp3", "TXXX:ZELTO_TRACK_ID"},
    };
    // The directory and every copied fixture are deleted when the test ends.
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + c.fixture, dir.path(), c.fixture);
        const QList<TagItem> original = tagItems(path);
        // A fixture without items would make every "kept" check below pass trivially.
        ASSERT_FALSE(original.isEmpty());
        const auto before = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(before);

        // The import: read, then written back with only a new track id.
        Track track = importedTrack(path);
        TagWriter::write(track);
        const QList<TagItem> imported = tagItems(path);
        // Every item of the original that is gone after the write must be one listed as rewritten.
        // Every case here lists none.
        EXPECT_EQ(itemsMissingFrom(original, imported), c.rewritten);
        // The expected list is sorted before comparing, so the order of the case fields does not
        // matter.
        QStringList added = c.rewritten + c.alsoAdded + QStringList{c.idItem};
        added.sort();
        EXPECT_EQ(itemsMissingFrom(imported, original), added);
        auto after = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(after);
        // An existing recording id must survive. Without one, the reader falls back to the
        // imported track id, written in upper case without braces.
        EXPECT_EQ(after->externalID.value_or(QString()),
                  before->externalID.value_or(importedTrackID.toString(QUuid::WithoutBraces).toUpper()));
        // The track id is the only value allowed to differ, so it is copied over before comparing
        // the remaining metadata.
        after->externalID = before->externalID;
        EXPECT_EQ(*after, *before);

        // Nothing new: the file is not rewritten at all.
        const QByteArray bytes = fileBytes(path);
        // The track matches the file, so this write must not touch it at all.
        TagWriter::write(track);
        EXPECT_EQ(fileBytes(path), bytes);

        // Each field the editor offers, changed alone: every other item stays.
        const bool id3 = path.endsWith(QStringLiteral(".mp3")) || path.endsWith(QStringLiteral(".wav"));
        for (const FieldEdit &edit : editorFieldEdits()) {
            SCOPED_TRACE(edit.field);
            // Taken anew for each edit, since earlier edits changed the file.
            const QList<TagItem> unedited = tagItems(path);
            edit.edit(track);
            TagWriter::write(track);
            QStringList names = id3 ? edit.id3 : path.endsWith(QStringLiteral(".m4a")) ? edit.mp4 : edit.vorbis;
            if (edit.inId3v1)
                names.append(QStringLiteral("ID3v1"));
            names += edit.copies;
            const QList<TagItem> edited = tagItems(path);
            // Once the field's own items are set aside, nothing may be lost…
            EXPECT_EQ(itemsMissingFrom(itemsOtherThan(unedited, names), itemsOtherThan(edited, names)), QStringList());
            // …and nothing may be added.
            EXPECT_EQ(itemsMissingFrom(itemsOtherThan(edited, names), itemsOtherThan(unedited, names)), QStringList());
            // The edit must actually reach the file, so the checks above cannot pass on a write
            // that did nothing.
            EXPECT_NE(edited, unedited);
            const auto read = TagReader::read(QUrl::fromLocalFile(path));
            ASSERT_TRUE(read);
            EXPECT_TRUE(edit.readsBack(*read));
        }
    }
}

TEST(TagWriterKeepsTest, userTextWithoutDescriptionKeepsItsBytes)
{
    // TagLib reads its text as the description: only the file's bytes show it.
    const QByteArray frame = QByteArray("\x03\0no description", 16);
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/credits.mp3"), dir.path(), QStringLiteral("credits.mp3"));
    // The fixture must really hold the frame, or the checks below would prove nothing.
    ASSERT_TRUE(fileBytes(path).contains(frame));
    Track track = importedTrack(path);
    TagWriter::write(track);
    EXPECT_TRUE(fileBytes(path).contains(frame));
    track.title = QStringLiteral("Another title");
    TagWriter::write(track);
    // The frame's bytes must also survive a write that changes another field.
    EXPECT_TRUE(fileBytes(path).contains(frame));
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, track.title);
}

TEST(TagWriterKeepsTest, totalsStayWhenTheNumberChanges)
{
    QTemporaryDir dir;
    // Each of these fixtures stores totals beside its track and disc numbers.
    for (const char *fixture : {"picard.mp3", "picard.ogg", "picard.m4a", "credits.mp3"}) {
        SCOPED_TRACE(fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + fixture, dir.path(), fixture);
        Track track = importedTrack(path);
        track.trackNumber = 4;
        track.discNumber = 2;
        TagWriter::write(track);
        // TagLib gives every format's numbers as "n/N".
        EXPECT_EQ(storedProperty(path, QStringLiteral("TRACKNUMBER")), QStringList{"4/12"});
        // The same holds for the disc: the total of 2 stays.
        EXPECT_EQ(storedProperty(path, QStringLiteral("DISCNUMBER")), QStringList{"2/2"});
    }
}

TEST(TagWriterKeepsTest, id3v1TagChangesOnlyInTheFieldsThatChangedAndAsItCanHoldThem)
{
    QTemporaryDir dir;
    // An ID3v1 tag is the fixed 128-byte block at the end of the file.
    const auto id3v1 = [](const QString &path) { return fileBytes(path).right(128); };
    const QString path = copyFixture(QStringLiteral("tagged/id3v1-unicode.mp3"), dir.path(),
                                     QStringLiteral("id3v1-unicode.mp3"));
    const QByteArray original = id3v1(path);
    Track track = importedTrack(path);
    TagWriter::write(track);
    // The import changes nothing ID3v1 holds, so the block stays byte for byte.
    EXPECT_EQ(id3v1(path), original);

    // Year and track as ID3v1 holds them: four digits, and a byte after a zero.
    track.year = 2004;
    track.trackNumber = 7;
    TagWriter::write(track);
    QByteArray expected = original;
    // In the ID3v1 layout the year is four ASCII digits at offset 93.
    expected.replace(93, 4, "2004");
    // A zero at offset 125 marks the following byte as the track number, as in ID3v1.1.
    expected[125] = '\0';
    expected[126] = 7;
    EXPECT_EQ(id3v1(path), expected);

    // A title Latin-1 cannot hold leaves the old one; one it can hold is written.
    track.title = QStringLiteral("東京");
    TagWriter::write(track);
    // A title with characters outside Latin-1 leaves the old ID3v1 title in place…
    EXPECT_EQ(id3v1(path), expected);
    // …while the ID3v2 tag still carries the new title.
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, track.title);
    track.title = QStringLiteral("Straße");
    TagWriter::write(track);
    // The title field spans offsets 3 to 32 and is zero-padded: "Straße" takes 6 bytes, ß being
    // 0xDF, plus 24 zeros. The literal is split because a hex escape would otherwise swallow the
    // following "e".
    expected.replace(3, 30, QByteArray("Stra\xDF" "e") + QByteArray(24, '\0'));
    EXPECT_EQ(id3v1(path), expected);

    // A file without ID3v1 is given none.
    const QString plain = copyFixture(QStringLiteral("tagged/picard.mp3"), dir.path(), QStringLiteral("picard.mp3"));
    Track other = importedTrack(plain);
    other.year = 2004;
    TagWriter::write(other);
    // The block would start with "TAG" if an ID3v1 tag had been appended.
    EXPECT_NE(fileBytes(plain).right(128).left(3), QByteArray("TAG"));
}

TEST(TagWriterKeepsTest, numbersWithTotalsReadAsTheirFirstNumberAndChangeAlone)
{
    QTemporaryDir dir;
    for (const char *fixture : {"picard.mp3", "picard.ogg", "picard.m4a"}) {
        SCOPED_TRACE(fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + fixture, dir.path(), fixture);
        Track track = importedTrack(path);
        // These fixtures hold numbers with totals. Only the first number is read: disc 1, track 3,
        // year 1990.
        EXPECT_EQ(track.discNumber, 1);
        EXPECT_EQ(track.trackNumber, 3);
        EXPECT_EQ(track.year, 1990);
        track.discNumber = 2;
        TagWriter::write(track);
        const auto read = TagReader::read(QUrl::fromLocalFile(path));
        EXPECT_EQ(read->discNumber, 2);
        // Changing only the disc must leave the track number and year reading as before.
        EXPECT_EQ(read->trackNumber, 3);
        EXPECT_EQ(read->year, 1990);
    }
}

TEST(TagWriterKeepsTest, musicBrainzIdentifiersUseThePicardSpellingInId3)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.mp3"), dir.path());
    Track track = importedTrack(path);
    // A null id would mean the import gave the track none to write.
    ASSERT_FALSE(track.id.isNull());

    // A file an older writer gave TagLib's own spelling.
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        // addFrame hands ownership of the frame to the tag, so it is not deleted here.
        auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        frame->setDescription("MUSICBRAINZ ALBUM ID");
        frame->setText("old-release");
        file.ID3v2Tag(true)->addFrame(frame);
        // Only the ID3v2 tag is saved, and StripNone keeps any other tags in the file.
        file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
    }
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->releaseMBID, QStringLiteral("old-release"));

    // Unchanged, it keeps its spelling; new values take Picard's.
    track.releaseMBID = QStringLiteral("old-release");
    track.releaseGroupMBID = QStringLiteral("new-group");
    TagWriter::write(track);
    EXPECT_EQ(userTextDescriptions(path),
              (QStringList{"MUSICBRAINZ ALBUM ID", "MusicBrainz Release Group Id", "ZELTO_TRACK_ID"}));
    auto read = TagReader::read(QUrl::fromLocalFile(path));
    EXPECT_EQ(read->releaseMBID, QStringLiteral("old-release"));
    EXPECT_EQ(read->releaseGroupMBID, QStringLiteral("new-group"));
    // Once the value changes, the frame is written under the new spelling and the old one is gone.
    track.releaseMBID = QStringLiteral("new-release");
    TagWriter::write(track);
    EXPECT_EQ(userTextDescriptions(path),
              (QStringList{"MusicBrainz Album Id", "MusicBrainz Release Group Id", "ZELTO_TRACK_ID"}));
    read = TagReader::read(QUrl::fromLocalFile(path));
    EXPECT_EQ(read->releaseMBID, QStringLiteral("new-release"));

    // Picard's frames are read, and replaced by one frame each.
    const QString picard = copyFixture(QStringLiteral("tagged/picard.mp3"), dir.path(), QStringLiteral("picard.mp3"));
    Track picardTrack = importedTrack(picard);
    EXPECT_EQ(picardTrack.releaseMBID, QStringLiteral("8b7a5e0a-1111-4c1b-9e4a-0123456789ab"));
    EXPECT_EQ(picardTrack.externalID, QStringLiteral("e2a7c6f1-3333-4d5e-9f0a-0123456789ab"));
    picardTrack.releaseMBID = QStringLiteral("another-release");
    TagWriter::write(picardTrack);
    // Exactly one frame, so the old one was replaced rather than duplicated.
    EXPECT_EQ(userTextDescriptions(picard).count(QStringLiteral("MusicBrainz Album Id")), 1);
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(picard))->releaseMBID, QStringLiteral("another-release"));
}

TEST(TagWriterKeepsTest, apeCoverOfAnMp3IsReadAndReplaced)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/ape-cover.mp3"), dir.path(), QStringLiteral("ape-cover.mp3"));
    // The reader takes the cover from the APE tag, since the fixture's picture is stored there.
    EXPECT_EQ(TagReader::readArtwork(QUrl::fromLocalFile(path)), fixtureBytes(QStringLiteral("cover.png")));

    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    TagWriter::writeArtwork(jpeg, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
    EXPECT_EQ(TagReader::readArtwork(QUrl::fromLocalFile(path)), jpeg);
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    ASSERT_TRUE(file.hasAPETag());
    QStringList covers;
    // Lists every cover item, to check that the new cover replaced the old rather than joining it.
    for (const auto &item : file.APETag()->itemListMap()) {
        if (item.first.startsWith("COVER ART"))
            covers.append(QString::fromStdString(item.first.to8Bit()));
    }
    EXPECT_EQ(covers, QStringList{"COVER ART (FRONT)"});
    const TagLib::ByteVector value = file.APETag()->itemListMap()["COVER ART (FRONT)"].binaryData();
    // The binary item holds a prefix before the picture data, so only its end is compared.
    EXPECT_TRUE(QByteArray(value.data(), value.size()).endsWith(jpeg));
}

TEST(TagWriterKeepsTest, flacPicturesStateTheirSize)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    // RGB32 has no alpha, so the expected colour depth is 24.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // The geometry checked below is taken from the encoded picture, because no width or height is
    // passed in.
    TagWriter::writeArtwork(encoded(image, "PNG"), QStringLiteral("image/png"), QUrl::fromLocalFile(path));
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    ASSERT_EQ(file.pictureList().size(), 1u);
    EXPECT_EQ(file.pictureList().front()->width(), 40);
    EXPECT_EQ(file.pictureList().front()->height(), 30);
    EXPECT_EQ(file.pictureList().front()->colorDepth(), 24);
}

TEST(TagWriterKeepsTest, opaqueWebpCoversAreStoredAsJpegThatStatesItsSize)
{
    QTemporaryDir dir;
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray webp = encoded(image, "WEBP");
    // encoded returns empty when Qt cannot write WebP, so the test stops with a hint rather than
    // failing later.
    ASSERT_FALSE(webp.isEmpty()) << "Qt's WebP plugin (qt6-image-formats-plugins) is missing";
    for (const char *fixture : {"tiny.m4a", "tiny.flac", "tiny.ogg"}) {
        SCOPED_TRACE(fixture);
        const QString path = copyFixture(QString::fromLatin1(fixture), dir.path());
        TagWriter::writeArtwork(webp, QStringLiteral("image/webp"), QUrl::fromLocalFile(path));
        const QList<StoredPicture> pictures = storedPictures(path);
        ASSERT_EQ(pictures.size(), 1);
        EXPECT_EQ(pictures[0].mimeType, QStringLiteral("image/jpeg"));
        // Every JPEG begins with these three bytes.
        EXPECT_TRUE(pictures[0].data.startsWith("\xFF\xD8\xFF"));
        EXPECT_EQ(QImage::fromData(pictures[0].data).size(), QSize(16, 12));
        // Only FLAC and Ogg picture blocks are checked for the geometry below.
        if (QString::fromLatin1(fixture).endsWith(QStringLiteral(".m4a")))
            continue;
        // Players lay covers out by what the picture block states.
        const auto expectGeometry = [](const TagLib::List<TagLib::FLAC::Picture *> &blocks) {
            // An ASSERT inside the lambda returns only from the lambda, so it skips the remaining
            // checks for this block.
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks.front()->width(), 16);
            EXPECT_EQ(blocks.front()->height(), 12);
            EXPECT_EQ(blocks.front()->colorDepth(), 24);
        };
        if (path.endsWith(QStringLiteral(".flac")))
            expectGeometry(TagLib::FLAC::File(QFile::encodeName(path).constData(), false).pictureList());
        else
            expectGeometry(TagLib::Ogg::Vorbis::File(QFile::encodeName(path).constData(), false).tag()->pictureList());
    }
}

TEST(TagWriterKeepsTest, artworkCacheKeepsOneCopyOfEqualPictures)
{
    // Each read yields its own buffer, as reading a file does.
    ArtworkCache cache([](const QUrl &url) -> std::optional<QByteArray> {
        // Names starting with "none" stand for files without a picture.
        if (url.fileName().startsWith(QStringLiteral("none")))
            return std::nullopt;
        // Names starting with "a" get 100,000 bytes of 'a', any other name 100,000 bytes of 'b'.
        // Each call allocates a new buffer.
        return QByteArray(100'000, url.fileName().startsWith(QStringLiteral("a")) ? 'a' : 'b');
    });
    const auto track = [](int n, const QString &name) {
        Track t;
        // The number fills the last group of the id, zero-padded to 12 digits; n = 7 gives
        // "00000000-0000-0000-0000-000000000007".
        t.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
        t.url = QUrl::fromLocalFile(QStringLiteral("/music/") + name);
        return t;
    };
    QList<QByteArray> pictures;
    for (int n = 1; n <= 5; ++n)
        pictures.append(*awaitTask(cache.artwork(track(n, QStringLiteral("a%1.flac").arg(n)))));
    // Five equal pictures are held once: 100,000 bytes rather than 500,000.
    EXPECT_EQ(cache.heldBytes(), 100'000);
    // The same data pointer shows that all five share one buffer.
    EXPECT_EQ(pictures[0].constData(), pictures[4].constData());
    EXPECT_EQ(awaitTask(cache.artwork(track(6, QStringLiteral("none.flac")))), std::nullopt);

    // Track 1 now holds 'b', while tracks 2 to 5 still hold the 'a' picture.
    cache.setArtwork(QByteArray(100'000, 'b'), track(1, {}).id);
    EXPECT_EQ(*awaitTask(cache.artwork(track(7, QStringLiteral("b.flac")))), QByteArray(100'000, 'b'));
    // The 'a' buffer still held by tracks 2 to 5 and the 'b' buffer shared by tracks 1 and 7 make
    // 200,000 bytes.
    EXPECT_EQ(cache.heldBytes(), 200'000);
    for (int n = 2; n <= 5; ++n)
        cache.invalidate(track(n, {}).id);
    // Invalidating the last tracks that held 'a' releases its buffer, leaving only the 'b' one.
    EXPECT_EQ(cache.heldBytes(), 100'000);
    EXPECT_EQ(awaitTask(cache.artwork(track(1, {}))), QByteArray(100'000, 'b'));
}
