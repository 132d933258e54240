// A tag write changes only what changed, in files other tools tagged, and
// writes what those tools read.
#include "library/ArtworkCache.h"
#include "library/TagReader.h"
#include "library/TagWriter.h"

#include "library/TagItems.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

using namespace zelto;
using namespace zelto::test;

namespace {

// A fixed id makes the value the import stores predictable; the expected read-back is its
// uppercase form without braces.
const QUuid newID(QStringLiteral("{0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E}"));

Track importedTrack(const QString &path)
{
    // A file that cannot be read gives a default Track, whose null id one test asserts against.
    const auto metadata = TagReader::read(QUrl::fromLocalFile(path));
    if (!metadata)
        return {};
    return Track::fromMetadata(*metadata, newID, QUrl::fromLocalFile(path), 0);
}

QStringList userTextDescriptions(const QString &path)
{
    // Passing false skips reading audio properties; only the tags are needed.
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    QStringList descriptions;
    if (!file.hasID3v2Tag())
        return descriptions;
    // Collects the description of every TXXX frame, and returns an empty list when the file has no
    // ID3v2 tag. The result is sorted, so callers can compare against a fixed list.
    for (auto *frame : file.ID3v2Tag()->frameList("TXXX")) {
        if (auto *text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(frame))
            descriptions.append(QString::fromStdString(text->description().to8Bit(true)));
    }
    descriptions.sort();
    return descriptions;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If Qt has no writer for the format, save fails and the returned bytes stay empty.
    image.save(&buffer, format);
    return bytes;
}

} // namespace

TEST(TagWriterKeepsTest, filesTaggedByOtherToolsKeepEveryTagTheWriteDoesNotChange)
{
    // One row per fixture. rewritten names the original items that the import write may change; it
    // is empty where every original item must survive byte for byte.
    const struct
    {
        const char *fixture;
        QString idItem;     // what the new track id is stored as
        QString titleItem;  // what the title is stored as
        // TagLib 1.13 writes an ID3v2.3 date and genre in its own form
        // (TYER+TDAT, "(8)"); their values stay, as the reader shows.
        QStringList rewritten = {};
    } cases[] = {
        {"picard.mp3", "TXXX", "TIT2", {"TCON", "TDRC"}},
        {"ffmpeg.mp3", "TXXX", "TIT2"},
        {"picard.wav", "TXXX", "TIT2", {"TCON", "TDRC"}},
        {"picard.flac", "ZELTO_TRACK_ID", "TITLE"},
        {"picard.ogg", "ZELTO_TRACK_ID", "TITLE"},
        {"picard.m4a", "----:ZELTO_TRACK_ID", QString::fromLatin1("\xA9nam")},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + c.fixture, dir.path(), c.fixture);
        const QList<TagItem> original = tagItems(path);
        ASSERT_FALSE(original.isEmpty());
        const auto before = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(before);

        // The import: read, then written back with only a new track id.
        Track track = importedTrack(path);
        TagWriter::write(track);
        const QList<TagItem> imported = tagItems(path);
        // Only the items listed in rewritten may drop out of the original.
        EXPECT_EQ(itemsMissingFrom(original, imported), c.rewritten);
        // New items are the id item plus the rewritten ones in their new form. For ID3v2.3 files
        // the date also produces a TDAT item, so picard.mp3 expects TCON, TDAT, TDRC and TXXX.
        QStringList added = c.rewritten + QStringList{c.idItem};
        if (!c.rewritten.isEmpty())
            added.append(QStringLiteral("TDAT"));
        added.sort();
        EXPECT_EQ(itemsMissingFrom(imported, original), added);
        auto after = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(after);
        // A file that already carries an external id keeps it. Otherwise the new id is what gets
        // read back.
        EXPECT_EQ(after->externalID.value_or(QString()),
                  before->externalID.value_or(newID.toString(QUuid::WithoutBraces).toUpper()));
        // Once the id is ignored, every other field read after the import must equal what was read
        // before it.
        after->externalID = before->externalID;
        EXPECT_EQ(*after, *before);

        // Nothing new: the file is not rewritten at all.
        const QByteArray bytes = fileBytes(path);
        // Writing the same track again must leave every byte unchanged.
        TagWriter::write(track);
        EXPECT_EQ(fileBytes(path), bytes);

        // One field changed: only its item differs.
        track.title = QStringLiteral("Another title");
        TagWriter::write(track);
        const QList<TagItem> edited = tagItems(path);
        // The title edit is checked in both directions, so exactly one item differs and nothing
        // else is added or lost.
        EXPECT_EQ(itemsMissingFrom(imported, edited), QStringList{c.titleItem});
        EXPECT_EQ(itemsMissingFrom(edited, imported), QStringList{c.titleItem});
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, track.title);
    }
}

TEST(TagWriterKeepsTest, numbersWithTotalsReadAsTheirFirstNumberAndChangeAlone)
{
    QTemporaryDir dir;
    // In these fixtures the disc and track numbers are stored with their totals, and the reader
    // must take the first number (disc 1, track 3). Changing only the disc must leave the track
    // number and the year as they were.
    for (const char *fixture : {"picard.mp3", "picard.ogg", "picard.m4a"}) {
        SCOPED_TRACE(fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + fixture, dir.path(), fixture);
        Track track = importedTrack(path);
        EXPECT_EQ(track.discNumber, 1);
        EXPECT_EQ(track.trackNumber, 3);
        EXPECT_EQ(track.year, 1990);
        track.discNumber = 2;
        TagWriter::write(track);
        const auto read = TagReader::read(QUrl::fromLocalFile(path));
        EXPECT_EQ(read->discNumber, 2);
        EXPECT_EQ(read->trackNumber, 3);
        EXPECT_EQ(read->year, 1990);
    }
}

TEST(TagWriterKeepsTest, musicBrainzIdentifiersUseThePicardSpellingInId3)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.mp3"), dir.path());
    Track track = importedTrack(path);
    ASSERT_FALSE(track.id.isNull());

    // A file an older writer gave TagLib's own spelling.
    {
        // Adds a TXXX frame in the all-caps spelling. Only the ID3v2 tag is saved, and StripNone
        // keeps any other tags in the file.
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        frame->setDescription("MUSICBRAINZ ALBUM ID");
        frame->setText("old-release");
        file.ID3v2Tag(true)->addFrame(frame);
        file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
    }
    // The reader accepts the old spelling.
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->releaseMBID, QStringLiteral("old-release"));

    // Unchanged, it is still respelled; new values take the same spelling.
    track.releaseMBID = QStringLiteral("old-release");
    track.releaseGroupMBID = QStringLiteral("new-group");
    TagWriter::write(track);
    // The write respells the unchanged release id as well, so the old frame is gone and each
    // description appears once next to the new group id and the track id.
    EXPECT_EQ(userTextDescriptions(path),
              (QStringList{"MusicBrainz Album Id", "MusicBrainz Release Group Id", "ZELTO_TRACK_ID"}));
    const auto read = TagReader::read(QUrl::fromLocalFile(path));
    EXPECT_EQ(read->releaseMBID, QStringLiteral("old-release"));
    EXPECT_EQ(read->releaseGroupMBID, QStringLiteral("new-group"));

    // Picard's frames are read, and replaced by one frame each.
    const QString picard = copyFixture(QStringLiteral("tagged/picard.mp3"), dir.path(), QStringLiteral("picard.mp3"));
    Track picardTrack = importedTrack(picard);
    EXPECT_EQ(picardTrack.releaseMBID, QStringLiteral("8b7a5e0a-1111-4c1b-9e4a-0123456789ab"));
    EXPECT_EQ(picardTrack.externalID, QStringLiteral("e2a7c6f1-3333-4d5e-9f0a-0123456789ab"));
    picardTrack.releaseMBID = QStringLiteral("another-release");
    TagWriter::write(picardTrack);
    // The Picard fixture's release id ends up in exactly one frame after the write.
    EXPECT_EQ(userTextDescriptions(picard).count(QStringLiteral("MusicBrainz Album Id")), 1);
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(picard))->releaseMBID, QStringLiteral("another-release"));
}

TEST(TagWriterKeepsTest, apeCoverOfAnMp3IsReadAndReplaced)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/ape-cover.mp3"), dir.path(), QStringLiteral("ape-cover.mp3"));
    // The existing cover is read from the MP3's APE tag.
    EXPECT_EQ(TagReader::readArtwork(QUrl::fromLocalFile(path)), fixtureBytes(QStringLiteral("cover.png")));

    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    TagWriter::writeArtwork(jpeg, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
    EXPECT_EQ(TagReader::readArtwork(QUrl::fromLocalFile(path)), jpeg);
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    ASSERT_TRUE(file.hasAPETag());
    QStringList covers;
    // Collects every APE item whose key starts with COVER ART. Exactly one front cover must
    // remain, so the old item was replaced rather than added to.
    for (const auto &item : file.APETag()->itemListMap()) {
        if (item.first.startsWith("COVER ART"))
            covers.append(QString::fromStdString(item.first.to8Bit()));
    }
    EXPECT_EQ(covers, QStringList{"COVER ART (FRONT)"});
    const TagLib::ByteVector value = file.APETag()->itemListMap()["COVER ART (FRONT)"].binaryData();
    // Other bytes may come before the image in an APE cover value, so only the end is compared
    // with the JPEG.
    EXPECT_TRUE(QByteArray(value.data(), value.size()).endsWith(jpeg));
}

TEST(TagWriterKeepsTest, flacPicturesStateTheirSize)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    // A 40×30 RGB32 image; the FLAC picture block must record these dimensions and a colour depth
    // of 24.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    TagWriter::writeArtwork(encoded(image, "PNG"), QStringLiteral("image/png"), QUrl::fromLocalFile(path));
    TagLib::FLAC::File file(QFile::encodeName(path).constData(), false);
    ASSERT_EQ(file.pictureList().size(), 1u);
    EXPECT_EQ(file.pictureList().front()->width(), 40);
    EXPECT_EQ(file.pictureList().front()->height(), 30);
    EXPECT_EQ(file.pictureList().front()->colorDepth(), 24);
}

TEST(TagWriterKeepsTest, webpCoverGoesIntoM4aAsPng)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.m4a"), dir.path());
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray webp = encoded(image, "WEBP");
    // An empty result means Qt could not encode WebP, so the test stops here instead of failing
    // further down.
    ASSERT_FALSE(webp.isEmpty()) << "Qt's WebP plugin (qt6-image-formats-plugins) is missing";
    TagWriter::writeArtwork(webp, QStringLiteral("image/webp"), QUrl::fromLocalFile(path));
    const auto stored = TagReader::readArtwork(QUrl::fromLocalFile(path));
    ASSERT_TRUE(stored);
    // The stored picture starts with the PNG signature and keeps its 16×16 size, which shows the
    // WebP was converted.
    EXPECT_TRUE(stored->startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(*stored).size(), QSize(16, 16));
}

TEST(TagWriterKeepsTest, artworkCacheKeepsOneCopyOfEqualPictures)
{
    // Each read yields its own buffer, as reading a file does.
    ArtworkCache cache([](const QUrl &url) -> std::optional<QByteArray> {
        if (url.fileName().startsWith(QStringLiteral("none")))
            return std::nullopt;
        return QByteArray(100'000, url.fileName().startsWith(QStringLiteral("a")) ? 'a' : 'b');
    });
    const auto track = [](int n, const QString &name) {
        Track t;
        // The track number is zero-padded to 12 digits to form the last group of the UUID.
        t.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
        t.url = QUrl::fromLocalFile(QStringLiteral("/music/") + name);
        return t;
    };
    QList<QByteArray> pictures;
    for (int n = 1; n <= 5; ++n)
        pictures.append(*awaitTask(cache.artwork(track(n, QStringLiteral("a%1.flac").arg(n)))));
    // Five equal pictures are held once: 100000 bytes, not 500000.
    EXPECT_EQ(cache.heldBytes(), 100'000);
    // The same data pointer shows that tracks 1 and 5 share one buffer.
    EXPECT_EQ(pictures[0].constData(), pictures[4].constData());
    EXPECT_EQ(awaitTask(cache.artwork(track(6, QStringLiteral("none.flac")))), std::nullopt);

    cache.setArtwork(QByteArray(100'000, 'b'), track(1, {}).id);
    // b.flac loads bytes equal to track 1's new picture, yet two pictures are now held, because
    // tracks 2 to 5 still use the 'a' picture.
    EXPECT_EQ(*awaitTask(cache.artwork(track(7, QStringLiteral("b.flac")))), QByteArray(100'000, 'b'));
    EXPECT_EQ(cache.heldBytes(), 200'000);
    // Invalidating tracks 2 to 5 drops the last users of the 'a' picture, so only the shared 'b'
    // bytes remain.
    for (int n = 2; n <= 5; ++n)
        cache.invalidate(track(n, {}).id);
    EXPECT_EQ(cache.heldBytes(), 100'000);
    // Track 1 still returns the picture set for it, not one reloaded from its url.
    EXPECT_EQ(awaitTask(cache.artwork(track(1, {}))), QByteArray(100'000, 'b'));
}
