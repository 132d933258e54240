// Every format's save proved item by item by another reader (mutagen):
// what an edit or a cover write was not asked to change stays as stored
// (MP4 freeform items whose names hold ":", integers of any width, second
// covers, chapters); damaged tags are refused by one rule in every
// container; ordinary shapes (an ID3v2.2 tag with a picture, a FLAC file
// without comments) are taken; a file another program writes just as the
// copy replaces it gets that program's version back.
#include "tags/TagProof.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"
#include "tags/TagWriterTesting.h"

#include "support/AudioFixtures.h"
#include "tags/ImportedTrack.h"
#include "tags/TagItems.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

using namespace zelto;
using namespace zelto::test;

namespace {

// Starts the program and waits up to 60 seconds for it. A timeout, a crash or a nonzero exit code
// adds a test failure with the program's standard error and returns an empty string. Callers
// therefore go on with empty output instead of stopping, so one broken tool fails the test without
// hiding later checks.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Every tag item as mutagen reads it: key to the list of its values, each
// with its data type and bytes, for any format mutagen opens.
QJsonObject mutagenItems(const QString &path)
{
    // The script prints one JSON object: each tag key maps to a list of its values. MP4 freeform
    // items become ["freeform", data format, hex bytes], MP4 covers become ["cover", image format,
    // hex], pictures become ["picture", MIME, type, hex], and text frames become ["text",
    // strings]. Anything else is its Python repr, so a plain string value shows as 'Jazz' with the
    // quotes. Hex bytes let a comparison catch a change in any single byte. A file without tags
    // prints {}.
    static const char *const script = R"(
import json, sys, base64, mutagen
from mutagen.mp4 import MP4Cover, MP4FreeForm
f = mutagen.File(sys.argv[1])
out = {}
for key, value in (f.tags.items() if f.tags is not None else []):
    values = value if isinstance(value, list) else [value]
    items = []
    for v in values:
        if isinstance(v, MP4FreeForm):
            items.append(["freeform", int(v.dataformat), bytes(v).hex()])
        elif isinstance(v, MP4Cover):
            items.append(["cover", int(v.imageformat), bytes(v).hex()])
        elif hasattr(v, "data") and hasattr(v, "mime"):
            items.append(["picture", v.mime, int(v.type), v.data.hex()])
        elif hasattr(v, "text"):
            items.append(["text", [str(t) for t in v.text]])
        else:
            items.append(repr(v))
    out[str(key)] = items
print(json.dumps(out))
)";
    // When run fails it returns an empty string, fromJson gives a null document, and object()
    // yields an empty object. A failed read then compares as "no items" after the failure has
    // already been recorded.
    return QJsonDocument::fromJson(
               run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path})
                   .toUtf8())
        .object();
}

// The items of `after` and `before` other than the ones named, compared.
void expectKept(const QJsonObject &before, const QJsonObject &after, const QStringList &changed)
{
    // Works on copies so the callers' objects keep every key. Removing a key that either side
    // lacks does nothing. A key that was added, dropped or changed but is not named in `changed`
    // makes the texts differ, and both texts are printed.
    QJsonObject kept = before;
    QJsonObject found = after;
    for (const QString &key : changed) {
        kept.remove(key);
        found.remove(key);
    }
    EXPECT_EQ(QJsonDocument(found).toJson().toStdString(), QJsonDocument(kept).toJson().toStdString());
}

// The decoded audio's digest, as FFmpeg decodes it.
QString decodedAudio(const QString &path)
{
    // With -map 0:a only the audio streams are decoded and hashed, so tag and cover changes leave
    // the digest alone. Any change to the audio payload changes it.
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                QStringLiteral("0:a"), QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")});
}

QString chapters(const QString &path)
{
    // Prints one compact line per chapter. The caller compares the text before and after a write,
    // so a lost or moved chapter shows as a difference.
    return run(QStringLiteral("ffprobe"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"), QStringLiteral("-of"),
                QStringLiteral("compact"), path});
}

// Each write either refused with the file untouched (and the words saying
// the tag is damaged), or done; which one, per write.
bool refusedAsDamaged(const std::function<void()> &write, const QString &path)
{
    // The bytes are read before the write so that a refusal can be checked to have left the file
    // exactly as it was. A WriteError of any other kind, or one without the word "damaged", fails
    // the expectations but still counts as a refusal. Exceptions of other types propagate to the
    // test.
    const QByteArray before = fileBytes(path);
    try {
        write();
        return false;
    } catch (const TagWriter::WriteError &error) {
        EXPECT_EQ(error.kind(), TagWriter::WriteError::Kind::saveFailed);
        EXPECT_TRUE(error.message().contains(QStringLiteral("damaged"))) << error.message().toStdString();
        EXPECT_TRUE(fileBytes(path) == before) << "a refused write changed the file";
        return true;
    }
}

// Offset of the first metadata block of `type` in a FLAC file's bytes.
qsizetype flacBlock(const QByteArray &data, int type)
{
    // Scans the metadata blocks after the 4-byte "fLaC" marker. Each block has a 4-byte header:
    // the top bit of the first byte marks the last block, its low 7 bits give the type, and the
    // next three bytes give a big-endian length. For example, a STREAMINFO block at 4 with length
    // 34 puts the next header at 4 + 4 + 34 = 42. The scan stops after the last block and returns
    // -1 if the type was not found.
    for (qsizetype at = 4; at + 4 <= data.size();) {
        if ((uchar(data[at]) & 0x7F) == type)
            return at;
        if (uchar(data[at]) & 0x80)
            break;
        at +=
            4 + ((qsizetype(uchar(data[at + 1])) << 16) | (qsizetype(uchar(data[at + 2])) << 8) | uchar(data[at + 3]));
    }
    return -1;
}

// Offset of the data of a WAV file's "id3 " chunk.
qsizetype id3Chunk(const QByteArray &data)
{
    // Chunks start after the 12-byte RIFF/WAVE header. Each chunk has a 4-byte id and a
    // little-endian 4-byte size. The id is lowered so that both "id3 " and "ID3 " match.
    for (qsizetype at = 12; at + 8 <= data.size();) {
        if (data.mid(at, 4).toLower() == "id3 ")
            return at + 8;
        at += 8 + qFromLittleEndian<quint32>(data.constData() + at + 4);
        // A chunk with an odd size is followed by a pad byte. For example, a chunk at 12 with size
        // 17 ends at 37, and the next chunk starts at 38.
        at += at & 1;
    }
    return -1;
}

// An Ogg file's bytes with the first comment's length set past its packet,
// the page's checksum made right again.
QByteArray oggCommentPastItsPacket(QByteArray data)
{
    // The comment header packet starts with byte 3 followed by "vorbis", and the page holding it
    // is the last "OggS" before it. Without either one, an empty array is returned and the damaged
    // case then has no file content to test.
    const qsizetype packet = data.indexOf("\x03vorbis");
    const qsizetype page = data.lastIndexOf("OggS", packet);
    if (packet < 0 || page < 0)
        return {};
    // The packet has 7 bytes of marker, a 4-byte vendor length at +7, the vendor string from +11,
    // a 4-byte comment count, and then the first comment's length at +15+vendor. That length is
    // set far beyond the packet's end.
    const quint32 vendor = qFromLittleEndian<quint32>(data.constData() + packet + 7);
    qToLittleEndian<quint32>(0x7FFFFFF0, data.data() + packet + 15 + vendor);
    // A page header is 27 bytes; byte 26 counts the lacing values that follow, and the page's data
    // is their sum. For example, 2 segments of 255 and 30 give 27 + 2 + 285 = 314 bytes to
    // checksum.
    const int segments = uchar(data[page + 26]);
    qsizetype length = 27 + segments;
    for (int i = 0; i < segments; ++i)
        length += uchar(data[page + 27 + i]);
    // The checksum field must be zero while the CRC is computed over the whole page. Without
    // recomputing it, readers would reject the page for its checksum instead of for the comment
    // length being tested.
    qToLittleEndian<quint32>(0, data.data() + page + 22);
    // Ogg's CRC-32: polynomial 0x04C11DB7, initial value 0, processed from the top bit without
    // reflection, stored little-endian at offset 22.
    quint32 crc = 0;
    for (qsizetype i = page; i < page + length; ++i) {
        crc ^= quint32(uchar(data[i])) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    qToLittleEndian<quint32>(crc, data.data() + page + 22);
    return data;
}

// An M4A file's bytes with the first item of its list sized 64 KiB longer.
QByteArray itemSizedPastItsList(QByteArray data)
{
    // The four bytes right after the "ilst" type are the size of the list's first item. Adding
    // 0x10000 makes that item claim 64 KiB more than the list holds.
    const qsizetype list = data.indexOf("ilst");
    if (list < 0)
        return {};
    const qsizetype item = list + 4;
    qToBigEndian<quint32>(qFromBigEndian<quint32>(data.constData() + item) + 0x10000, data.data() + item);
    return data;
}

} // namespace

TEST(TagWriterItems, AnM4AKeepsEveryItemItWasNotAskedToChangeAsStored)
{
    QTemporaryDir dir;
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.png"));
    const struct
    {
        const char *what;
        std::function<void(const QString &)> write;
        // Every edit through TagWriter::write lists the ZELTO_TRACK_ID freeform item among its
        // changed keys; a cover write changes only "covr".
        QStringList changed; // mutagen's keys
        const char *fixture = "tagged/matrix.m4a";
    } cases[] = {
        {"title edited",
         [](const QString &path) {
             Track track = importedTrack(path);
             track.title = QStringLiteral("New title");
             TagWriter::write(track);
         },
         {QStringLiteral("\u00A9nam"), QStringLiteral("----:com.apple.iTunes:ZELTO_TRACK_ID")}},
        {"custom tag and BPM edited",
         [](const QString &path) {
             Track track = importedTrack(path);
             track.customTags.insert(QStringLiteral("Mood"), QStringLiteral("bright"));
             track.bpm = 96;
             TagWriter::write(track);
         },
         {QStringLiteral("tmpo"), QStringLiteral("----:com.apple.iTunes:ZELTO_TRACK_ID"),
          QStringLiteral("----:com.apple.iTunes:ZELTO_CUSTOM_MOOD"),
          QStringLiteral("----:com.apple.iTunes:ZELTO_CUSTOM_KEYS")}},
        // Stored as a genre number ("gnre"), which TagLib reads as a name.
        {"genre edited",
         [](const QString &path) {
             Track track = importedTrack(path);
             EXPECT_EQ(track.genre, QStringLiteral("Rock"));
             track.genre = QStringLiteral("Jazz");
             TagWriter::write(track);
         },
         {QStringLiteral("\u00A9gen"), QStringLiteral("----:com.apple.iTunes:ZELTO_TRACK_ID")}},
        {"cover written",
         [cover](const QString &path) { TagWriter::writeArtwork(cover, {}, QUrl::fromLocalFile(path)); },
         {QStringLiteral("covr")}},
        // A list longer than the room left after it: TagLib's list, without
        // the items it drops, would still fit.
        {"title grown in a file without room",
         [](const QString &path) {
             Track track = importedTrack(path);
             // Sixty characters is enough to outgrow the tight fixture's free room after the list,
             // so the list must move or grow instead of being rewritten in place.
             track.title = QString(60, u'y');
             TagWriter::write(track);
         },
         {QStringLiteral("\u00A9nam"), QStringLiteral("----:com.apple.iTunes:ZELTO_TRACK_ID")},
         "tagged/matrix-tight.m4a"},
        {"long title written",
         [](const QString &path) {
             Track track = importedTrack(path);
             // Five thousand characters are far larger than any padding, so the whole list has to
             // be laid out anew in the standard fixture too.
             track.title = QString(5000, u'x');
             TagWriter::write(track);
         },
         {QStringLiteral("\u00A9nam"), QStringLiteral("----:com.apple.iTunes:ZELTO_TRACK_ID")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh copy of its fixture, so no case sees an earlier case's
        // edits.
        const QString path = copyFixture(QString::fromLatin1(c.fixture), dir.path(), QStringLiteral("matrix.m4a"));
        const QJsonObject before = mutagenItems(path);
        // The freeform item named "a:b" must be present, or the test would not exercise names that
        // hold ":".
        ASSERT_TRUE(before.contains(QStringLiteral("----:com.apple.iTunes:a:b")));
        // The raw items are captured before the write so they can be compared byte for byte
        // afterwards by atom name.
        const QList<TagItem> stored = tagItems(path);
        const QString chaptersBefore = chapters(path);
        const QString audioBefore = decodedAudio(path);
        c.write(path);
        EXPECT_EQ(decodedAudio(path), audioBefore);
        const QJsonObject after = mutagenItems(path);
        expectKept(before, after, c.changed);
        // As stored, byte for byte, in their places (the tempo's four bytes too).
        QStringList changedAtoms;
        // Maps mutagen keys to the item names itemsOtherThan is given. section(u':', 2) keeps only
        // the third field, so "----:com.apple.iTunes:ZELTO_TRACK_ID" becomes
        // "----:ZELTO_TRACK_ID", while keys such as "tmpo" pass through unchanged.
        for (const QString &key : c.changed)
            changedAtoms.append(key.startsWith(QStringLiteral("----:")) ? QStringLiteral("----:") + key.section(u':', 2)
                                                                        : key);
        // A genre edit replaces the numeric "gnre" item with a "©gen" text item, so both names are
        // excluded from the byte comparison. The count then proves that exactly one genre item
        // remains.
        if (c.changed.contains(QStringLiteral("\u00A9gen"))) {
            changedAtoms.append(QStringLiteral("gnre")); // the genre's number form
            // One genre, the new one, where the number was.
            int genres = 0;
            for (const TagItem &item : tagItems(path))
                genres += item.name == QStringLiteral("gnre") || item.name == QStringLiteral("\u00A9gen");
            EXPECT_EQ(genres, 1);
            EXPECT_EQ(after.value(QStringLiteral("\u00A9gen")).toArray(), QJsonArray({QStringLiteral("'Jazz'")}));
        }
        EXPECT_EQ(itemsOtherThan(tagItems(path), changedAtoms), itemsOtherThan(stored, changedAtoms));
        EXPECT_EQ(chapters(path), chaptersBefore);
        EXPECT_FALSE(fileBytes(path).contains("org.zelto"));
        // And the file reads back as written, audio included.
        const auto read = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(read.has_value());
        // A positive sample rate shows that the audio properties still parse after the write, not
        // just the tags.
        EXPECT_GT(read->sampleRate.value_or(0), 0);
    }
}

TEST(TagWriterItems, DamagedTagsAreRefusedByOneRuleInEveryContainer)
{
    QTemporaryDir dir;
    const QByteArray mp3 = fixtureBytes(QStringLiteral("tagged/v23-frames.mp3"));
    const QByteArray wav = fixtureBytes(QStringLiteral("tagged/picard.wav"));
    // The fixture's ID3 tag lives inside a RIFF chunk. Its data must start with "ID3" so that the
    // header offsets used below hit the intended bytes.
    const qsizetype wavTag = id3Chunk(wav);
    ASSERT_GT(wavTag, 0);
    ASSERT_EQ(wav.mid(wavTag, 3), "ID3");
    const QByteArray flac = fixtureBytes(QStringLiteral("tagged/picard.flac"));
    // Type 4 is the Vorbis comment block. An offset of 0 or -1 would mean the fixture lacks it.
    const qsizetype comments = flacBlock(flac, 4);
    ASSERT_GT(comments, 0);
    // Takes the bytes by value and returns the changed copy, so mp3, wav and flac stay undamaged
    // for the second loop.
    const auto setByte = [](QByteArray data, qsizetype at, char value) {
        data[at] = value;
        return data;
    };
    // A FLAC file's last block, its comments, stated 16 bytes short: other
    // readers read its comments anyway, TagLib reads none.
    QByteArray shortBlock = flac;
    {
        // The comment block's 24-bit length. The padding block must follow it directly, and its
        // header byte 0x81 is the last-block flag plus type 1.
        const quint32 length = (quint32(uchar(flac[comments + 1])) << 16) | (quint32(uchar(flac[comments + 2])) << 8) |
                               uchar(flac[comments + 3]);
        const qsizetype padding = comments + 4 + length;
        ASSERT_EQ(uchar(flac[padding]), 0x81); // the last block, padding
        const quint32 paddingLength = (quint32(uchar(flac[padding + 1])) << 16) |
                                      (quint32(uchar(flac[padding + 2])) << 8) | uchar(flac[padding + 3]);
        // Dropping the padding block makes the comment block the last one. Its header becomes
        // 0x84, the last-block flag with type 4, and its stated length is cut by 16 in the two low
        // bytes; for example, 300 becomes 284, written as 0x01 and 0x1C.
        shortBlock.remove(padding, 4 + paddingLength);
        shortBlock[comments] = char(0x84);
        shortBlock[comments + 2] = char(((length - 16) >> 8) & 0xFF);
        shortBlock[comments + 3] = char((length - 16) & 0xFF);
    }
    const struct
    {
        const char *what;
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"MP3: a size byte out of range", "size.mp3", setByte(mp3, 7, char(0x80 | mp3[7]))},
        {"MP3: a flag no version defines", "flag.mp3", setByte(mp3, 5, char(mp3[5] | 0x01))},
        {"WAV: a size byte out of range", "size.wav", setByte(wav, wavTag + 8, char(0x80 | wav[wavTag + 8]))},
        {"WAV: a flag no version defines", "flag.wav", setByte(wav, wavTag + 5, char(wav[wavTag + 5] | 0x02))},
        {"FLAC: a comment block stated too short", "short.flac", shortBlock},
        {"M4A: an item sized past its list", "past.m4a",
         itemSizedPastItsList(fixtureBytes(QStringLiteral("tagged/matrix.m4a")))},
        {"Ogg: a comment running past its packet", "past.ogg",
         oggCommentPastItsPacket(fixtureBytes(QStringLiteral("tagged/multi.ogg")))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFileBytes(path, c.bytes));
        // Only the FLAC case is checked against mutagen, to show that its damage still leaves
        // comments another reader can read. Refusing it is then what keeps the file from losing
        // them.
        if (QString::fromLatin1(c.name).endsWith(QStringLiteral(".flac"))) {
            EXPECT_FALSE(mutagenItems(path).isEmpty()) << "mutagen reads no comments in the damaged block";
        }
        Track track = importedTrack(path);
        // If the importer takes nothing from the damaged file, a track with empty metadata is made
        // for the same path so that both writes are still attempted.
        if (track.url.isEmpty())
            track = Track::fromMetadata(TrackMetadata{}, importedTrackID, QUrl::fromLocalFile(path), 0);
        track.title = QStringLiteral("Another title");
        EXPECT_TRUE(refusedAsDamaged([&] { TagWriter::write(track); }, path));
        EXPECT_TRUE(refusedAsDamaged(
            [&] { TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.jpg")), {}, QUrl::fromLocalFile(path)); },
            path));
    }
    // The same files undamaged are written.
    for (const auto &[name, bytes] :
         {std::pair{"whole.mp3", mp3}, std::pair{"whole.wav", wav}, std::pair{"whole.flac", flac}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeFileBytes(path, bytes));
        Track track = importedTrack(path);
        track.title = QStringLiteral("Another title");
        EXPECT_NO_THROW(TagWriter::write(track));
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, QStringLiteral("Another title"));
    }
}

TEST(TagWriterItems, OrdinaryShapesAreTaken)
{
    QTemporaryDir dir;
    {
        SCOPED_TRACE("an ID3v2.2 tag with a picture");
        const QString path =
            copyFixture(QStringLiteral("tagged/v22-picture.mp3"), dir.path(), QStringLiteral("v22.mp3"));
        const QJsonObject before = mutagenItems(path);
        // The fixture's picture must be present before the edit, or keeping it would prove
        // nothing.
        ASSERT_TRUE(before.contains(QStringLiteral("APIC:")));
        Track track = importedTrack(path);
        track.title = QStringLiteral("Edited");
        ASSERT_NO_THROW(TagWriter::write(track));
        // Only the title and the track-id item may change; the picture and every other item must
        // come back as stored.
        expectKept(before, mutagenItems(path), {QStringLiteral("TIT2"), QStringLiteral("TXXX:ZELTO_TRACK_ID")});
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, QStringLiteral("Edited"));
        // A cover written into such a tag replaces its picture.
        const QString other =
            copyFixture(QStringLiteral("tagged/v22-picture.mp3"), dir.path(), QStringLiteral("v22-cover.mp3"));
        const QByteArray cover = fixtureBytes(QStringLiteral("cover.jpg"));
        ASSERT_NO_THROW(TagWriter::writeArtwork(cover, {}, QUrl::fromLocalFile(other)));
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(other))->artworkData, cover);
        expectKept(before, mutagenItems(other), {QStringLiteral("APIC:")});
    }
    {
        SCOPED_TRACE("an M4A file with an ID3v1 tag appended");
        // An ID3v1 tag is 128 bytes: "TAG" followed by 125 bytes, with the title at the start and
        // the rest padded with zero bytes.
        const QByteArray id3v1 = QByteArray("TAG") + QByteArray("Old title").leftJustified(125, '\0');
        const QString path = dir.filePath(QStringLiteral("appended.m4a"));
        ASSERT_TRUE(writeFileBytes(path, fixtureBytes(QStringLiteral("tagged/matrix.m4a")) + id3v1));
        Track track = importedTrack(path);
        track.title = QStringLiteral("Edited");
        ASSERT_NO_THROW(TagWriter::write(track));
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, QStringLiteral("Edited"));
        // The appended ID3v1 bytes must still end the file after the M4A items are rewritten.
        EXPECT_TRUE(fileBytes(path).endsWith(id3v1));
    }
    {
        SCOPED_TRACE("a FLAC file without comments");
        const QString path =
            copyFixture(QStringLiteral("tagged/no-comments.flac"), dir.path(), QStringLiteral("plain.flac"));
        Track track = importedTrack(path);
        ASSERT_FALSE(track.url.isEmpty());
        track.title = QStringLiteral("Tagged at last");
        track.artist = QStringLiteral("Someone");
        ASSERT_NO_THROW(TagWriter::write(track));
        // The title is read back by metaflac, a separate reader, rather than by the code under
        // test.
        EXPECT_EQ(run(QStringLiteral("metaflac"), {QStringLiteral("--show-tag=TITLE"), path}).trimmed(),
                  QStringLiteral("TITLE=Tagged at last"));
        // flac -t decodes the whole stream; a failure shows through run as a test failure.
        run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
        const QByteArray cover = fixtureBytes(QStringLiteral("cover.png"));
        ASSERT_NO_THROW(TagWriter::writeArtwork(cover, {}, QUrl::fromLocalFile(path)));
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->artworkData, cover);
    }
}

TEST(TagWriterItems, AFileWrittenInPlaceJustAsItIsReplacedGetsThatVersionBack)
{
    QTemporaryDir dir;
    const char *const names[] = {"tiny.mp3", "tiny.flac", "tiny.ogg", "tiny.wav", "tagged/matrix.m4a"};
    for (int round = 0; round < 10; ++round) {
        // Rounds 0 to 4 use name swapping and rounds 5 to 9 rename over the file, with each
        // fixture used once in each mode.
        const char *name = names[round % 5];
        const bool swapping = round < 5;
        SCOPED_TRACE(name);
        SCOPED_TRACE(swapping ? "names swapped" : "renamed over");
        // The testing switches are global to TagWriter, so both are reset after every round and
        // again before the test ends.
        TagWriter::testing::withoutSwappingNames = !swapping;
        // The round number prefixes the name so each round has its own file; for example, round 7
        // uses "7matrix.m4a".
        const QString path = copyFixture(QString::fromLatin1(name), dir.path(),
                                         QString::number(round) + QFileInfo(QString::fromLatin1(name)).fileName());
        // An old time, so the other program's write shows in the file's time
        // however coarse the clock.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Sets both the access and modification times far in the past, so an in-place write by the
        // other program moves the modification time even on a coarse clock.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
        Track track = importedTrack(path);
        track.title = QStringLiteral("Edited while written in place");
        QByteArray theirs;
        // Runs inside the write, before the writer's copy takes the file's name. It inverts the
        // byte two from the end in place, keeping the size, and keeps the whole resulting content
        // as `theirs`.
        TagWriter::testing::beforeRenaming = [&] {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            theirs = file.readAll();
            const qsizetype at = theirs.size() - 2;
            theirs[at] = char(~theirs[at]);
            file.seek(at);
            file.write(theirs.mid(at, 1));
        };
        // The write must throw. Reaching the next line means the other program's change was
        // silently replaced.
        try {
            TagWriter::write(track);
            ADD_FAILURE() << "the save was reported done";
        } catch (const TagWriter::WriteError &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("another program"))) << error.message().toStdString();
        }
        TagWriter::testing::beforeRenaming = nullptr;
        TagWriter::testing::withoutSwappingNames = false;
        // After the refusal the file must hold exactly the other program's version, and no
        // temporary ".zelto" file, hidden or not, may be left in the directory.
        EXPECT_TRUE(fileBytes(path) == theirs);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".zelto")),
                  QStringList());
    }
    // Where no one else writes, a rename over the file saves.
    TagWriter::testing::withoutSwappingNames = true;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("alone.flac"));
    Track track = importedTrack(path);
    track.title = QStringLiteral("Saved");
    EXPECT_NO_THROW(TagWriter::write(track));
    TagWriter::testing::withoutSwappingNames = false;
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, QStringLiteral("Saved"));
}

TEST(TagWriterItems, AFilesOwnCoverWrittenAgainWritesNothing)
{
    QTemporaryDir dir;
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.png"));
    for (const char *name :
         {"tagged/pictures.mp3", "tagged/pictures.ogg", "tagged/pictures.m4a", "tagged/pictures.flac", "tiny.wav"}) {
        SCOPED_TRACE(name);
        const QString path =
            copyFixture(QString::fromLatin1(name), dir.path(), QFileInfo(QString::fromLatin1(name)).fileName());
        // The first write puts the cover in place. Only the second write, of the same bytes, is
        // under test.
        ASSERT_NO_THROW(TagWriter::writeArtwork(cover, {}, QUrl::fromLocalFile(path)));
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
        const QByteArray once = fileBytes(path);
        // Writing the cover the file already holds must leave its bytes unchanged.
        ASSERT_NO_THROW(TagWriter::writeArtwork(cover, {}, QUrl::fromLocalFile(path)));
        EXPECT_TRUE(fileBytes(path) == once) << "the same cover was written again";
        struct stat now
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
        // The modification time still being the old value shows the file was not rewritten at all,
        // not even with identical bytes.
        EXPECT_EQ(now.st_mtim.tv_sec, 1000000000);
    }
}

TEST(TagWriterItems, AnID3v23TagBeforeAFlacStreamStaysAsItIs)
{
    // Some taggers put an ID3v2 tag before a FLAC stream; TagLib reads it
    // and would write it back as 2.4.
    const QByteArray frame =
        QByteArray("TIT2") + QByteArray::fromHex("00000006") + QByteArray(2, '\0') + '\0' + "Title";
    // The synchsafe size 00 00 01 14 is 1 × 128 + 20 = 148 bytes. That is the 16-byte TIT2 frame
    // (a 10-byte header plus 6 bytes: an encoding byte and "Title") plus 132 bytes of zero
    // padding. The whole tag is therefore 158 bytes.
    const QByteArray tag = QByteArray("ID3\x03\x00\x00", 6) + QByteArray::fromHex("00000114") + frame +
                           QByteArray(148 - frame.size(), '\0');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("leading.flac"));
    ASSERT_TRUE(writeFileBytes(path, tag + fixtureBytes(QStringLiteral("tiny.flac"))));
    Track track = importedTrack(path);
    ASSERT_FALSE(track.url.isEmpty());
    track.title = QStringLiteral("Edited");
    track.genre = QStringLiteral("Ambient");
    ASSERT_NO_THROW(TagWriter::write(track));
    // The first 158 bytes must be unchanged, so the tag was neither rewritten as ID3v2.4 nor
    // re-padded.
    EXPECT_TRUE(fileBytes(path).left(tag.size()) == tag) << "the ID3v2 tag was rewritten";
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, QStringLiteral("Edited"));
    run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
}

namespace {

// An Ogg Vorbis file's comments as mutagen reads them, in their order, names
// as spelt: the picture comments apart.
std::pair<QJsonArray, QJsonArray> oggComments(const QString &path)
{
    // Prints the comments as [name, value] pairs in the order they are stored, with names spelt as
    // in the file.
    static const char *const script = R"(
import json, sys
from mutagen.oggvorbis import OggVorbis
print(json.dumps(list(OggVorbis(sys.argv[1]).tags)))
)";
    const QJsonArray all =
        QJsonDocument::fromJson(
            run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path}).toUtf8())
            .array();
    QJsonArray comments;
    QJsonArray pictures;
    for (const auto &entry : all) {
        // Names are uppercased only to sort them into two lists; each entry is kept with its name
        // as spelt.
        const QString key = entry.toArray().at(0).toString().toUpper();
        (key == QStringLiteral("METADATA_BLOCK_PICTURE") || key == QStringLiteral("COVERART") ? pictures : comments)
            .append(entry);
    }
    return {comments, pictures};
}

} // namespace

TEST(TagWriterItems, AnOggCoverIsWrittenIntoTheCommentsAsStored)
{
    QTemporaryDir dir;
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.png"));
    for (const char *name : {"tagged/legacy-cover.ogg", "tagged/pictures.ogg"}) {
        SCOPED_TRACE(name);
        const QString path =
            copyFixture(QString::fromLatin1(name), dir.path(), QFileInfo(QString::fromLatin1(name)).fileName());
        const auto [comments, pictures] = oggComments(path);
        ASSERT_NO_THROW(TagWriter::writeArtwork(cover, {}, QUrl::fromLocalFile(path)));
        const auto [commentsAfter, picturesAfter] = oggComments(path);
        // Every other comment as stored: "EMPTY=", names as spelt, in order.
        EXPECT_EQ(commentsAfter, comments);
        // Pictures are replaced in place, so their count and positions stay the same. The
        // comparison is position by position, and exactly one entry must differ.
        ASSERT_EQ(picturesAfter.size(), pictures.size());
        int replaced = 0;
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            if (picturesAfter[i] == pictures[i])
                continue;
            ++replaced;
            // A picture block with its type (front cover) and MIME type.
            const QJsonArray entry = picturesAfter[i].toArray();
            EXPECT_EQ(entry[0].toString(), QStringLiteral("METADATA_BLOCK_PICTURE"));
            // The decoded value is a FLAC picture block: a big-endian picture type, then a
            // big-endian MIME length, then the MIME string. For "image/png" the length is 9 and
            // the MIME occupies bytes 8 to 16.
            const QByteArray block = QByteArray::fromBase64(entry[1].toString().toLatin1());
            ASSERT_GT(block.size(), 8);
            EXPECT_EQ(qFromBigEndian<quint32>(block.constData()), 3u);
            EXPECT_EQ(block.mid(8, qFromBigEndian<quint32>(block.constData() + 4)), "image/png");
        }
        EXPECT_EQ(replaced, 1);
        const auto read = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(read.has_value());
        // The reader must return the exact PNG bytes that were written, whether the fixture's old
        // cover used COVERART or METADATA_BLOCK_PICTURE.
        EXPECT_EQ(read->artworkData, cover);
    }
}
