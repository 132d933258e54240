// Files other taggers wrote read as those taggers read them: ID3v2.3 tags
// with an extended header TagLib cannot read past, damaged frames in such a
// tag, and several album artists in one field.
#include "records/AlbumGroup.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace zelto;
using namespace zelto::test;

namespace {

QUrl url(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// What a peer tool prints as JSON (mutagen through Debian's python, which
// has it; the python on PATH may not).
QJsonObject peerJson(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// The ID3v2 frames mutagen reads, by its key ("TIT2", "TXXX:ZELTO_TRACK_ID",
// "UFID:http://musicbrainz.org"), each as its list of texts.
QJsonObject mutagenId3(const QString &path)
{
    static const char *const script = R"(
import json, sys
from mutagen.id3 import ID3
tags = ID3(sys.argv[1])
out = {}
for key, frame in tags.items():
    if hasattr(frame, "text"):
        out[key] = [str(t) for t in frame.text]
    elif key.startswith("UFID"):
        out[key] = [frame.data.decode()]
    elif key.startswith("APIC"):
        out[key] = [frame.data.hex()]
print(json.dumps(out))
)";
    return peerJson(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
}

// Album artists as mutagen's easy interface reads them, in any format.
QStringList mutagenAlbumArtists(const QString &path)
{
    static const char *const script = R"(
import json, sys, mutagen
f = mutagen.File(sys.argv[1], easy=True)
print(json.dumps({"albumartist": f.get("albumartist", []), "title": f.get("title", [])}))
)";
    const QJsonObject tags =
        peerJson(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    QStringList values;
    for (const auto &value : tags.value(QStringLiteral("albumartist")).toArray())
        values.append(value.toString());
    return values;
}

QString text(const QJsonObject &tags, const char *key)
{
    const QJsonArray values = tags.value(QLatin1String(key)).toArray();
    return values.isEmpty() ? QString() : values.first().toString();
}

} // namespace

TEST(TagReaderOtherTaggersTest, id3v23TagWithAnExtendedHeaderReadsWhatTheFileHolds)
{
    // The extended header sized as the 2.3 text gives it (6, or 10 with a
    // CRC), plain, unsynchronised, and in a WAV's ID3 chunk.
    const QByteArray front = fixtureBytes(QStringLiteral("reading/front.png"));
    const QString mbRecording = QStringLiteral("6a0c8fd1-8a4f-4b0e-9a58-8e3f4f2b7c11");
    const QString mbRelease = QStringLiteral("0e4b2a66-1f0e-4d55-9f0f-2c8b7d0a1e22");
    const QString mbGroup = QStringLiteral("7d1f9e33-5b2a-4c8e-8f6d-1a2b3c4d5e33");
    const QString ownID = QStringLiteral("5B8E2C1A-7F3D-4E9B-A6C2-0D1E2F3A4B5C");

    QTemporaryDir dir;
    // What mutagen reads in the plain copy is what the library must show.
    const QJsonObject mutagen =
        mutagenId3(copyFixture(QStringLiteral("reading/v23-exthdr.mp3"), dir.path(), QStringLiteral("mutagen.mp3")));
    EXPECT_EQ(text(mutagen, "TIT2"), QStringLiteral("Tïtle"));
    EXPECT_EQ(text(mutagen, "TPE1"), QStringLiteral("Ärtist"));
    EXPECT_EQ(text(mutagen, "TALB"), QStringLiteral("Albüm"));
    EXPECT_EQ(text(mutagen, "TPE2"), QStringLiteral("Bänd"));
    EXPECT_EQ(text(mutagen, "TCON"), QStringLiteral("Jazz"));
    EXPECT_EQ(text(mutagen, "TDRC"), QStringLiteral("1999-04-03"));
    EXPECT_EQ(text(mutagen, "TRCK"), QStringLiteral("3/12"));
    EXPECT_EQ(text(mutagen, "TPOS"), QStringLiteral("2/2"));
    EXPECT_EQ(text(mutagen, "TBPM"), QStringLiteral("121"));
    EXPECT_EQ(text(mutagen, "UFID:http://musicbrainz.org"), mbRecording);
    EXPECT_EQ(text(mutagen, "TXXX:MusicBrainz Album Id"), mbRelease);
    EXPECT_EQ(text(mutagen, "TXXX:MusicBrainz Release Group Id"), mbGroup);
    EXPECT_EQ(text(mutagen, "TXXX:ZELTO_TRACK_ID"), ownID);
    EXPECT_EQ(text(mutagen, "TXXX:ZELTO_CUSTOM_MOOD"), QStringLiteral("cälm"));
    EXPECT_EQ(text(mutagen, "APIC:"), QString::fromLatin1(front.toHex()));

    for (const char *fixture : {"v23-exthdr.mp3", "v23-exthdr-crc-unsync.mp3", "v23-exthdr.wav"}) {
        SCOPED_TRACE(fixture);
        const QString path =
            copyFixture(QStringLiteral("reading/") + fixture, dir.path(), QString::fromLatin1(fixture));
        std::optional<QUuid> libraryID;
        const auto read = TagReader::read(url(path), TagReader::Picture::read, &libraryID);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->title, QStringLiteral("Tïtle"));
        EXPECT_EQ(read->artist, QStringLiteral("Ärtist"));
        EXPECT_EQ(read->album, QStringLiteral("Albüm"));
        EXPECT_EQ(read->albumArtist, QStringLiteral("Bänd"));
        EXPECT_EQ(read->genre, QStringLiteral("Jazz"));
        EXPECT_EQ(read->year, 1999);
        EXPECT_EQ(read->trackNumber, 3);
        EXPECT_EQ(read->discNumber, 2);
        EXPECT_EQ(read->bpm, 121);
        EXPECT_EQ(read->externalID, mbRecording);
        EXPECT_EQ(read->releaseMBID, mbRelease);
        EXPECT_EQ(read->releaseGroupMBID, mbGroup);
        EXPECT_EQ(read->customTags, (QMap<QString, QString>{{QStringLiteral("MOOD"), QStringLiteral("cälm")}}));
        EXPECT_EQ(read->artworkData, front);
        EXPECT_EQ(libraryID, QUuid::fromString(ownID));
        EXPECT_EQ(TagReader::readArtwork(url(path)), front);
        EXPECT_TRUE(TagReader::holdsAlbumArtist(url(path)));

        // Such a tag is still never rewritten: a write that changes nothing
        // is none, and one that changes something is refused.
        const QByteArray before = fileBytes(path);
        Track track = Track::fromMetadata(*read, *libraryID, url(path), 0);
        EXPECT_NO_THROW(TagWriter::write(track));
        track.title = QStringLiteral("Another title");
        EXPECT_THROW(TagWriter::write(track), TagWriter::WriteError);
        EXPECT_EQ(fileBytes(path), before);
    }
}

TEST(TagReaderOtherTaggersTest, damagedFramesBehindAnExtendedHeaderAreLeftOutAndNothingPastTheTagIsRead)
{
    // A title, then an artist in an encoding that does not exist, an album
    // "compressed" with no zlib stream in it, a genre, then a frame that
    // claims more than the tag holds, with an album artist hidden behind it.
    QTemporaryDir dir;
    const QString path =
        copyFixture(QStringLiteral("reading/v23-exthdr-damaged.mp3"), dir.path(), QStringLiteral("damaged.mp3"));
    const auto read = TagReader::read(url(path));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, QStringLiteral("Kept title"));
    EXPECT_EQ(read->artist, QString());
    EXPECT_EQ(read->album, QString());
    EXPECT_EQ(read->genre, QStringLiteral("Rock"));
    EXPECT_EQ(read->albumArtist, QString());
    EXPECT_FALSE(TagReader::holdsAlbumArtist(url(path)));

    // Any one byte of a good tag changed reads without reading outside the
    // tag; one in its padding changes nothing.
    const QByteArray good = fixtureBytes(QStringLiteral("reading/v23-exthdr.mp3"));
    const int tagEnd = 10 + ((good[6] << 21) | (good[7] << 14) | (good[8] << 7) | good[9]);
    const int paddingStart = tagEnd - 16;
    const QString changed = dir.filePath(QStringLiteral("changed.mp3"));
    for (int at = 3; at < tagEnd; ++at) {
        for (const char value : {'\xFF', '\x00', '\x0A'}) {
            QByteArray bytes = good;
            bytes[at] = value;
            ASSERT_TRUE(writeFileBytes(changed, bytes));
            const auto read = TagReader::read(url(changed));
            if (at >= paddingStart) {
                ASSERT_TRUE(read) << at;
                EXPECT_EQ(read->title, QStringLiteral("Tïtle")) << at;
                EXPECT_EQ(read->artworkData, fixtureBytes(QStringLiteral("reading/front.png"))) << at;
            }
        }
    }
}

TEST(TagReaderOtherTaggersTest, severalAlbumArtistsReadJoinedGroupAsOneAndStayApartThroughAWrite)
{
    QTemporaryDir dir;
    const QStringList both{QStringLiteral("Ann"), QStringLiteral("Böb")};
    for (const char *fixture : {"albumartists.mp3", "albumartists.flac", "albumartists.ogg", "albumartists.m4a"}) {
        SCOPED_TRACE(fixture);
        const QString path =
            copyFixture(QStringLiteral("reading/") + fixture, dir.path(), QString::fromLatin1(fixture));
        ASSERT_EQ(mutagenAlbumArtists(path), both);
        const auto read = TagReader::read(url(path));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->artist, QStringLiteral("Ann"));
        EXPECT_EQ(read->albumArtist, QStringLiteral("Ann; Böb"));

        // The album shows under both names, with all its tracks whatever
        // their artists.
        Track track = Track::fromMetadata(*read, QUuid::createUuid(), url(path), 0);
        Track other = track;
        other.id = QUuid::createUuid();
        other.artist = QStringLiteral("Böb");
        const QList<AlbumGroup> groups = groupAlbums({track, other});
        ASSERT_EQ(groups.size(), 1);
        EXPECT_EQ(groups.first().artist, QStringLiteral("Ann; Böb"));

        // A write that leaves the album artist alone keeps its two values.
        track.title = QStringLiteral("Another title");
        TagWriter::write(track);
        EXPECT_EQ(mutagenAlbumArtists(path), both);
        EXPECT_EQ(TagReader::read(url(path))->albumArtist, QStringLiteral("Ann; Böb"));
        EXPECT_EQ(TagReader::read(url(path))->title, QStringLiteral("Another title"));

        // One that changes it writes what was typed.
        track.albumArtist = QStringLiteral("Cy");
        TagWriter::write(track);
        EXPECT_EQ(mutagenAlbumArtists(path), QStringList{QStringLiteral("Cy")});
        EXPECT_EQ(TagReader::read(url(path))->albumArtist, QStringLiteral("Cy"));
    }
}

TEST(TagReaderOtherTaggersTest, aFrameSizeThatWrapsPastTheEndOfMemoryEndsOurOwnWalk)
{
    // A 2.3 title frame, then an artist frame whose size added to its place
    // comes round to 0: a walk that adds up sizes unchecked returns to the
    // title and goes on forever.
    auto frame = [](const char *id, quint32 size, const QByteArray &content) {
        QByteArray bytes(id, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((size >> shift) & 0xFF));
        return bytes + QByteArray(2, '\0') + content;
    };
    QByteArray frames = frame("TIT2", 20, QByteArray(1, '\0') + QByteArray("Kept title").leftJustified(19, '\0'));
    frames += frame("TPE1", 0xFFFFFFFFu - quint32(frames.size()) - 10 + 1, QByteArray(1, '\0') + "Artist");
    frames += QByteArray(64, '\0');
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((frames.size() >> shift) & 0x7F));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wraps.mp3"));
    ASSERT_TRUE(writeFileBytes(path, tag + frames + fixtureBytes(QStringLiteral("tiny.mp3"))));
    const auto read = TagReader::read(url(path));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, QStringLiteral("Kept title"));

    // The artist frame is damaged: a write ends, refused, with the file as it was.
    const QByteArray before = fileBytes(path);
    Track track = Track::fromMetadata(*read, QUuid::createUuid(), url(path), 0);
    track.title = QStringLiteral("New title");
    EXPECT_THROW(TagWriter::write(track), TagWriter::WriteError);
    EXPECT_EQ(fileBytes(path), before);
}
