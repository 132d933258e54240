// What other taggers put beside the fields the library edits: several
// pictures, a WAV's INFO list, an MP3's APE copy, flagged ID3v2 tags,
// several values of one field, an ID3v2.2 date. A write keeps them and, where
// they mirror an edited field, updates them so other programs see the edit.
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"
#include "tags/ImportedTrack.h"
#include "tags/TagFileInspector.h"
#include "tags/TagItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

using namespace zelto;
using namespace zelto::test;

namespace {

// Standard output of a peer tool; empty when it is not installed.
QString peer(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QMap<QString, QByteArray> itemBytes(const QString &path)
{
    QMap<QString, QByteArray> items;
    for (const TagItem &item : tagItems(path))
        items.insert(item.name, item.bytes);
    return items;
}

// An INFO item as stored: id, size, text, NUL and pad byte.
QByteArray infoItem(const char *id, const QByteArray &text)
{
    const QByteArray value = text + '\0';
    QByteArray item = QByteArray(id, 4);
    const quint32 size = quint32(value.size());
    for (int i = 0; i < 4; ++i)
        item += char((size >> (8 * i)) & 0xFF);
    item += value;
    if (value.size() & 1)
        item += '\0';
    return item;
}

QString apeText(const QString &path, const char *key)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.hasAPETag())
        return {};
    const auto &items = file.APETag()->itemListMap();
    const auto it = items.find(TagLib::String(key).upper());
    return it == items.end() ? QString() : QString::fromStdString(it->second.toString().to8Bit(true));
}

} // namespace

TEST(TagWriterOtherTaggersTest, aNewFrontCoverReplacesTheFrontCoverAndKeepsEveryOtherPicture)
{
    // Each fixture's pictures were written back cover first (M4A covers have
    // no type: the first is the one shown).
    const QByteArray front = fixtureBytes(QStringLiteral("tagged/front.png"));
    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    const struct
    {
        const char *fixture;
        QStringList changedItems;  // tag items the new cover lives in
    } cases[] = {
        {"pictures.mp3", {"APIC", "APE:COVER ART (FRONT)"}},
        {"pictures.flac", {"PICTURE"}},
        {"pictures.ogg", {"PICTURE"}},
        {"pictures.m4a", {"covr"}},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + c.fixture, dir.path(), c.fixture);
        const QUrl url = QUrl::fromLocalFile(path);
        const QList<StoredPicture> before = storedPictures(path);
        ASSERT_GT(before.size(), 1);
        const qsizetype frontAt = std::find_if(before.cbegin(), before.cend(), [&front](const StoredPicture &p) {
                                      return p.data == front;
                                  }) - before.cbegin();
        ASSERT_LT(frontAt, before.size());
        // Typed pictures are stored with another one first.
        EXPECT_TRUE(frontAt > 0 || before[0].type == -1);
        // The library shows the front cover, not the first picture.
        EXPECT_EQ(TagReader::readArtwork(url), front);
        EXPECT_EQ(TagReader::read(url)->artworkData, front);
        const QList<TagItem> items = tagItems(path);
        const QString attached = peer(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                                                  "stream_disposition=attached_pic", "-of", "csv", path});

        TagWriter::writeArtwork(jpeg, QStringLiteral("image/jpeg"), url);

        const QList<StoredPicture> after = storedPictures(path);
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(i);
            if (i == frontAt) {
                EXPECT_EQ(after[i].data, jpeg);
                EXPECT_EQ(after[i].mimeType, QStringLiteral("image/jpeg"));
                EXPECT_TRUE(after[i].type == 3 || after[i].type == -1) << after[i].type;
            } else {
                EXPECT_EQ(after[i].type, before[i].type);
                EXPECT_EQ(after[i].mimeType, before[i].mimeType);
                EXPECT_EQ(after[i].data, before[i].data);
            }
        }
        EXPECT_EQ(TagReader::readArtwork(url), jpeg);
        // Every other item, the other covers of the MP3's APE copy among
        // them, keeps its bytes; each changed item changed once.
        const QList<TagItem> written = tagItems(path);
        QStringList changed = c.changedItems;
        changed.sort();
        EXPECT_EQ(itemsMissingFrom(items, written), changed);
        EXPECT_EQ(itemsMissingFrom(written, items), changed);
        // ffmpeg still finds every picture.
        if (!attached.isEmpty()) {
            EXPECT_EQ(peer(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream_disposition=attached_pic",
                                                       "-of", "csv", path}),
                      attached);
        }
    }
}

TEST(TagWriterOtherTaggersTest, wavEditsReachTheInfoListAndTheId3ChunkKeepsItsName)
{
    QTemporaryDir dir;
    // Latin-1 INFO items beside an "id3 " chunk.
    const QString path = copyFixture(QStringLiteral("tagged/info-id3.wav"), dir.path(), QStringLiteral("info-id3.wav"));
    const QMap<QString, QByteArray> before = itemBytes(path);
    Track track = importedTrack(path);
    track.title = QStringLiteral("Ærø Title");
    track.artist = QStringLiteral("東京 Artist");  // more than Latin-1 holds
    track.album = QStringLiteral("Another Album");
    track.genre.clear();
    track.year = 2004;
    track.trackNumber = 4;
    TagWriter::write(track);

    const QMap<QString, QByteArray> after = itemBytes(path);
    EXPECT_TRUE(after.contains(QStringLiteral("chunk:id3 ")));
    EXPECT_FALSE(after.contains(QStringLiteral("chunk:ID3 ")));
    EXPECT_EQ(after.value(QStringLiteral("INFO:INAM")), infoItem("INAM", "\xC6r\xF8 Title"));
    EXPECT_EQ(after.value(QStringLiteral("INFO:IART")), infoItem("IART", QStringLiteral("東京 Artist").toUtf8()));
    EXPECT_EQ(after.value(QStringLiteral("INFO:IPRD")), infoItem("IPRD", "Another Album"));
    EXPECT_EQ(after.value(QStringLiteral("INFO:ICRD")), infoItem("ICRD", "2004"));
    EXPECT_EQ(after.value(QStringLiteral("INFO:ITRK")), infoItem("ITRK", "4/12"));
    EXPECT_FALSE(after.contains(QStringLiteral("INFO:IGNR")));
    for (const char *kept : {"INFO:ICMT", "INFO:ISFT", "chunk:fmt ", "chunk:data"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(after.contains(QString::fromLatin1(kept)));
        EXPECT_EQ(after.value(QString::fromLatin1(kept)), before.value(QString::fromLatin1(kept)));
    }
    const auto read = TagReader::read(track.url);
    EXPECT_EQ(read->title, track.title);
    EXPECT_EQ(read->artist, track.artist);
    EXPECT_EQ(read->genre, QString());
    EXPECT_EQ(read->trackNumber, 4);

    // ffmpeg reads INFO first; exiftool finds the ID3 chunk by its name.
    track.title = QStringLiteral("Plain Title");
    TagWriter::write(track);
    const QString ffprobe = peer(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=title",
                                                             "-of", "default=nw=1", path});
    if (!ffprobe.isEmpty()) {
        EXPECT_EQ(ffprobe.trimmed(), QStringLiteral("TAG:title=Plain Title"));
    }
    const QString exiftool = peer(QStringLiteral("exiftool"), {"-s", "-s", "-s", "-ID3:Title", path});
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    EXPECT_EQ(exiftool.trimmed(), QStringLiteral("Plain Title"));
}

TEST(TagWriterOtherTaggersTest, wavWithAnInfoListAloneReadsItAndGainsALowerCaseId3Chunk)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/info-only.wav"), dir.path(), QStringLiteral("info-only.wav"));
    const auto read = TagReader::read(QUrl::fromLocalFile(path));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, QStringLiteral("Café Title"));
    EXPECT_EQ(read->artist, QStringLiteral("Artist One"));
    EXPECT_EQ(read->album, QStringLiteral("Album"));
    EXPECT_EQ(read->genre, QStringLiteral("Jazz"));
    EXPECT_EQ(read->year, 2003);
    EXPECT_EQ(read->trackNumber, 3);

    // ffmpeg's UTF-8 INFO takes UTF-8, and its IPRT track number follows.
    Track track = importedTrack(path);
    track.title = QStringLiteral("Straße");
    track.trackNumber = 5;
    TagWriter::write(track);
    const QMap<QString, QByteArray> after = itemBytes(path);
    EXPECT_TRUE(after.contains(QStringLiteral("chunk:id3 ")));
    EXPECT_EQ(after.value(QStringLiteral("INFO:INAM")), infoItem("INAM", QStringLiteral("Straße").toUtf8()));
    EXPECT_EQ(after.value(QStringLiteral("INFO:IPRT")), infoItem("IPRT", "5"));
    EXPECT_FALSE(after.contains(QStringLiteral("INFO:ITRK")));
    const auto again = TagReader::read(track.url);
    EXPECT_EQ(again->title, track.title);
    EXPECT_EQ(again->artist, QStringLiteral("Artist One"));
    EXPECT_EQ(again->trackNumber, 5);

    // A WAV without tags gets a lower-case chunk and no INFO list; one
    // whose chunk is upper-case keeps it so.
    const QString plain = copyFixture(QStringLiteral("tiny.wav"), dir.path());
    Track plainTrack = importedTrack(plain);
    TagWriter::write(plainTrack);
    QMap<QString, QByteArray> items = itemBytes(plain);
    EXPECT_TRUE(items.contains(QStringLiteral("chunk:id3 ")));
    EXPECT_FALSE(items.contains(QStringLiteral("chunk:LIST")));
    {
        QByteArray bytes = fileBytes(plain);
        const qsizetype at = bytes.indexOf("id3 ");
        ASSERT_GT(at, 0);
        bytes.replace(at, 4, "ID3 ");
        ASSERT_TRUE(writeFileBytes(plain, bytes));
    }
    plainTrack.title = QStringLiteral("Another");
    TagWriter::write(plainTrack);
    items = itemBytes(plain);
    EXPECT_TRUE(items.contains(QStringLiteral("chunk:ID3 ")));
    EXPECT_EQ(TagReader::read(plainTrack.url)->title, QStringLiteral("Another"));
}

TEST(TagWriterOtherTaggersTest, apeCopyFollowsEveryEditedFieldAndKeepsItsTotals)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/ape-copy.mp3"), dir.path(), QStringLiteral("ape-copy.mp3"));
    Track track = importedTrack(path);
    ASSERT_EQ(track.trackNumber, 3);
    track.title = QStringLiteral("Nouveau");
    track.albumArtist = QStringLiteral("Various Artists");
    track.year = 2004;
    track.trackNumber = 4;
    track.discNumber = 2;
    track.bpm = 98;
    track.externalID = QStringLiteral("f00dfeed-0000-4000-8000-000000000001");
    track.releaseMBID = QStringLiteral("f00dfeed-0000-4000-8000-000000000002");
    const QList<TagItem> before = tagItems(path);
    TagWriter::write(track);

    const struct
    {
        const char *key;
        const char *value;
    } expected[] = {
        {"Title", "Nouveau"}, {"Album Artist", "Various Artists"}, {"Year", "2004"}, {"Track", "4/12"},
        {"Disc", "2/2"}, {"BPM", "98"}, {"MUSICBRAINZ_TRACKID", "f00dfeed-0000-4000-8000-000000000001"},
        {"MUSICBRAINZ_ALBUMID", "f00dfeed-0000-4000-8000-000000000002"},
        // Not edited.
        {"Artist", "Artist One"}, {"Album", "Album"}, {"Genre", "Jazz"}, {"Comment", "A comment"},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(apeText(path, e.key), QString::fromUtf8(e.value));
    }
    // Nothing joins the copy that it did not have.
    const auto apeNames = [](const QList<TagItem> &items) {
        QStringList names;
        for (const TagItem &item : items) {
            if (item.name.startsWith(QStringLiteral("APE:")))
                names.append(item.name);
        }
        return names;
    };
    EXPECT_EQ(apeNames(tagItems(path)), apeNames(before));

    // A field cleared goes from the copy too.
    track.albumArtist.clear();
    TagWriter::write(track);
    EXPECT_EQ(apeText(path, "Album Artist"), QString());
    EXPECT_EQ(apeText(path, "Track"), QStringLiteral("4/12"));
}

TEST(TagWriterOtherTaggersTest, userTextWithoutDescriptionKeepsItsPlaceInFlaggedId3v23Tags)
{
    // The frame as an unflagged tag stores it: Latin-1, an empty description, the text.
    const QByteArray frame = QByteArray("\0\0no description", 16);
    QTemporaryDir dir;
    for (const char *fixture : {"v23-unsync.mp3", "v23-extended.mp3"}) {
        SCOPED_TRACE(fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + fixture, dir.path(), fixture);
        Track track = importedTrack(path);
        ASSERT_EQ(track.artist, QStringLiteral("Ärtist"));
        track.title = QStringLiteral("Another title");
        TagWriter::write(track);
        EXPECT_TRUE(fileBytes(path).contains(frame));
        const auto read = TagReader::read(track.url);
        EXPECT_EQ(read->title, track.title);
        EXPECT_EQ(read->artist, QStringLiteral("Ärtist"));
        // exiftool shows a description in brackets before the text.
        const QStringList texts = peer(QStringLiteral("exiftool"), {"-a", "-s", "-s", "-s", "-ID3:UserDefinedText", path})
                                      .split(u'\n', Qt::SkipEmptyParts);
        if (!texts.isEmpty()) {
            EXPECT_TRUE(texts.contains(QStringLiteral("no description"))) << texts.join(u'|').toStdString();
            EXPECT_TRUE(texts.contains(QStringLiteral("(CATALOGNUMBER) CAT-1"))) << texts.join(u'|').toStdString();
        }
    }
}

TEST(TagWriterOtherTaggersTest, id3v23TagTagLibCannotReadPastIsRefusedRatherThanLost)
{
    // An extended header sized as the 2.3 text gives it: TagLib reads no
    // frames, so a write would leave the new ones alone in the tag.
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/v23-extended-6.mp3"), dir.path(), QStringLiteral("a.mp3"));
    const QByteArray bytes = fileBytes(path);
    Track track = importedTrack(path);
    track.title = QStringLiteral("Another title");
    const auto refused = [](const std::function<void()> &write) {
        try {
            write();
        } catch (const TagWriter::WriteError &error) {
            // Zelto shows its fields: what it won't do is rewrite it.
            EXPECT_TRUE(error.message().contains(QStringLiteral("extended header"))) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("reads"))) << error.message().toStdString();
            EXPECT_FALSE(error.message().contains(QStringLiteral("read past"))) << error.message().toStdString();
            return error.kind() == TagWriter::WriteError::Kind::saveFailed;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { TagWriter::write(track); }));
    EXPECT_TRUE(refused([&] {
        TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.jpg")), QStringLiteral("image/jpeg"), track.url);
    }));
    EXPECT_EQ(fileBytes(path), bytes);
}

TEST(TagWriterOtherTaggersTest, severalArtistsAndGenresReadAlikeInEveryFormat)
{
    QTemporaryDir dir;
    for (const char *fixture : {"multi.mp3", "multi.flac", "multi.ogg", "multi.m4a"}) {
        SCOPED_TRACE(fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + fixture, dir.path(), fixture);
        const auto read = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->artist, QStringLiteral("Artist One; Ärtist Twö"));
        EXPECT_EQ(read->genre, QStringLiteral("Jazz; Rock"));
        // Written back unchanged, the values stay apart.
        const QList<TagItem> before = tagItems(path);
        Track track = importedTrack(path);
        track.title = QStringLiteral("Another title");
        TagWriter::write(track);
        const QStringList touched = {"TIT2", "TITLE", QStringLiteral("\u00A9nam"), "TXXX:ZELTO_TRACK_ID",
                                     "ZELTO_TRACK_ID", "----:ZELTO_TRACK_ID"};
        EXPECT_EQ(itemsOtherThan(tagItems(path), touched), itemsOtherThan(before, touched));
        EXPECT_EQ(TagReader::read(track.url)->artist, read->artist);
    }
}

TEST(TagWriterOtherTaggersTest, id3v22DateKeepsItsDayMonthAndTime)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/v22-date.mp3"), dir.path(), QStringLiteral("v22-date.mp3"));
    Track track = importedTrack(path);
    EXPECT_EQ(track.year, 1990);
    TagWriter::write(track);
    const auto dates = [&path] {
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        QStringList texts;
        for (const auto *frame : file.ID3v2Tag()->frameList("TDRC"))
            texts.append(QString::fromStdString(frame->toString().to8Bit(true)));
        return texts;
    };
    EXPECT_EQ(dates(), QStringList{"1990-05-12T10:30"});
    const auto read = TagReader::read(track.url);
    EXPECT_EQ(read->year, 1990);
    EXPECT_EQ(read->title, QStringLiteral("Title"));
    EXPECT_EQ(read->trackNumber, 3);
    const QString ffprobe = peer(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=date",
                                                             "-of", "default=nw=1", path});
    if (!ffprobe.isEmpty()) {
        EXPECT_EQ(ffprobe.trimmed(), QStringLiteral("TAG:date=1990-05-12T10:30"));
    }

    // A new year is a year alone, as in every other file.
    track.year = 2004;
    TagWriter::write(track);
    EXPECT_EQ(dates(), QStringList{"2004"});
}

namespace {

void addUserText(const QString &path, const char *description, const char *text)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
    frame->setDescription(description);
    frame->setText(text);
    file.ID3v2Tag(true)->addFrame(frame);
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4));
}

void addFreeform(const QString &path, const char *name, const char *text)
{
    TagLib::MP4::File file(QFile::encodeName(path).constData(), false);
    file.tag()->setItem(TagLib::String("----:com.apple.iTunes:") + name, TagLib::MP4::Item(TagLib::StringList(text)));
    ASSERT_TRUE(file.save());
}

// Vorbis comment names as other taggers spell them (TagLib writes them upper-cased).
void addVorbisComment(const QString &path, const char *name, const char *text)
{
    QProcess metaflac;
    metaflac.start(QStringLiteral("metaflac"),
                   {QStringLiteral("--set-tag=%1=%2").arg(QLatin1String(name), QLatin1String(text)), path});
    ASSERT_TRUE(metaflac.waitForFinished());
    ASSERT_EQ(metaflac.exitCode(), 0);
}

} // namespace

TEST(TagWriterOtherTaggersTest, otherTaggersSpellingsOfAFieldReadAndEditCleanly)
{
    const QString oldId = QStringLiteral("8b7a5e0a-1111-4c1b-9e4a-0123456789ab");
    const QString newId = QStringLiteral("f00dfeed-0000-4000-8000-000000000002");
    const struct
    {
        const char *format;
        std::function<void(const QString &)> spell;
        std::function<QString(const Track &)> field;
        std::function<void(Track &)> edit;
        QString before;
        QString after;
    } cases[] = {
        {"mp3", [](const QString &p) { addUserText(p, "MUSICBRAINZ_ALBUMID", "8b7a5e0a-1111-4c1b-9e4a-0123456789ab"); },
         [](const Track &t) { return t.releaseMBID.value_or(QString()); },
         [&](Track &t) { t.releaseMBID = newId; }, oldId, newId},
        {"mp3", [](const QString &p) { addUserText(p, "musicbrainz_albumid", "8b7a5e0a-1111-4c1b-9e4a-0123456789ab"); },
         [](const Track &t) { return t.releaseMBID.value_or(QString()); },
         [&](Track &t) { t.releaseMBID = newId; }, oldId, newId},
        {"mp3", [](const QString &p) { addUserText(p, "MUSICBRAINZ_TRACKID", "8b7a5e0a-1111-4c1b-9e4a-0123456789ab"); },
         [](const Track &t) { return t.externalID.value_or(QString()); },
         [&](Track &t) { t.externalID = newId; }, oldId, newId},
        {"mp3", [](const QString &p) { addUserText(p, "ALBUMARTIST", "Old Band"); },
         [](const Track &t) { return t.albumArtist; },
         [](Track &t) { t.albumArtist = QStringLiteral("New Band"); }, "Old Band", "New Band"},
        {"mp3", [](const QString &p) { addUserText(p, "albumartist", "Old Band"); },
         [](const Track &t) { return t.albumArtist; },
         [](Track &t) { t.albumArtist = QStringLiteral("New Band"); }, "Old Band", "New Band"},
        {"mp3", [](const QString &p) { addUserText(p, "bpm", "98"); },
         [](const Track &t) { return t.bpm ? QString::number(*t.bpm) : QString(); },
         [](Track &t) { t.bpm = 140; }, "98", "140"},
        {"m4a", [](const QString &p) { addFreeform(p, "MUSICBRAINZ_ALBUMID", "8b7a5e0a-1111-4c1b-9e4a-0123456789ab"); },
         [](const Track &t) { return t.releaseMBID.value_or(QString()); },
         [&](Track &t) { t.releaseMBID = newId; }, oldId, newId},
        {"m4a", [](const QString &p) { addFreeform(p, "MusicBrainz_ReleaseGroupId", "8b7a5e0a-1111-4c1b-9e4a-0123456789ab"); },
         [](const Track &t) { return t.releaseGroupMBID.value_or(QString()); },
         [&](Track &t) { t.releaseGroupMBID = newId; }, oldId, newId},
        {"flac", [](const QString &p) { addVorbisComment(p, "albumartist", "Old Band"); },
         [](const Track &t) { return t.albumArtist; },
         [](Track &t) { t.albumArtist = QStringLiteral("New Band"); }, "Old Band", "New Band"},
        {"flac", [](const QString &p) { addVorbisComment(p, "bpm", "98"); },
         [](const Track &t) { return t.bpm ? QString::number(*t.bpm) : QString(); },
         [](Track &t) { t.bpm = 140; }, "98", "140"},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("case %1 (%2)").arg(n).arg(QLatin1String(c.format)).toStdString());
        const QString path = copyFixture(QStringLiteral("tiny.") + c.format, dir.path(),
                                         QStringLiteral("%1.%2").arg(n++).arg(QLatin1String(c.format)));
        c.spell(path);
        Track track = importedTrack(path);
        EXPECT_EQ(c.field(track), c.before);
        c.edit(track);
        ASSERT_NO_THROW(TagWriter::write(track));
        EXPECT_EQ(c.field(importedTrack(path)), c.after);
        // The old value is nowhere in the tags any more (too short a text
        // could be in the audio).
        if (c.before.size() > 4) {
            EXPECT_FALSE(fileBytes(path).contains(c.before.toUtf8())) << c.before.toStdString();
        }
    }
}

TEST(TagWriterOtherTaggersTest, mp3WhoseOnlyTagIsApeEditsThereAndGainsNoId3v2)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.mp3"), dir.path(), QStringLiteral("ape.mp3"));
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        TagLib::APE::Tag *ape = file.APETag(true);
        ape->addValue("Title", "Old title");
        ape->addValue("Artist", "Singer");
        ape->addValue("Album Artist", "The Band");
        ape->addValue("Disc", "2");
        ASSERT_TRUE(file.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
    }
    Track track = importedTrack(path);
    ASSERT_EQ(track.albumArtist, QStringLiteral("The Band"));
    track.title = QStringLiteral("New title");
    track.bpm = 120;
    TagWriter::write(track);
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.jpg"));
    TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), track.url);

    EXPECT_FALSE(fileBytes(path).startsWith("ID3"));
    const auto read = TagReader::read(track.url);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, QStringLiteral("New title"));
    EXPECT_EQ(read->albumArtist, QStringLiteral("The Band"));
    EXPECT_EQ(read->discNumber, 2);
    EXPECT_EQ(read->bpm, 120);
    EXPECT_EQ(read->artworkData, cover);
    EXPECT_EQ(apeText(path, "Title"), QStringLiteral("New title"));
}
