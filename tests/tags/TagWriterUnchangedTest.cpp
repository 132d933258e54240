// What a write does not change stays as the file had it, and what TagLib
// would lose or write in another form comes out as other tools read it:
// checked from outside with mutagen, exiftool and ffprobe.
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"
#include "tags/ImportedTrack.h"
#include "tags/TagItems.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/relativevolumeframe.h>

using namespace zelto;
using namespace zelto::test;

namespace {

// Standard output of a program; empty when it is not installed.
QString run(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What mutagen (Debian's python3-mutagen, under the system Python) makes of
// the file's ID3 tag: the lines the script prints, joined by "|".
std::string mutagen(const QString &path, const QString &script)
{
    const QString program = QStringLiteral("/usr/bin/python3");
    const QString text = run(program, {"-c", QStringLiteral("import sys\nfrom mutagen.id3 import ID3\ntags = ID3(sys.argv[1])\n")
                                                 + script,
                                       path});
    return text.split(u'\n', Qt::SkipEmptyParts).join(u'|').toStdString();
}

bool mutagenInstalled()
{
    return run(QStringLiteral("/usr/bin/python3"), {"-c", "import mutagen; print('yes')"}) == QStringLiteral("yes");
}

QString ffprobeTag(const QString &path, const QString &tag)
{
    return run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                                           "default=nw=1:nk=1", path});
}

QByteArray item(const QList<TagItem> &items, const QString &name)
{
    for (const TagItem &each : items) {
        if (each.name == name)
            return each.bytes;
    }
    return {};
}

// An INFO item's text as stored, without its NUL and pad byte.
std::string infoText(const QString &path, const char *id)
{
    const QByteArray stored = item(tagItems(path), QStringLiteral("INFO:") + QLatin1String(id));
    return stored.mid(8).left(stored.mid(8).indexOf('\0')).toStdString();
}

} // namespace

TEST(TagWriterUnchangedTest, aWriteThatChangesNoValueLeavesEveryTaggedFixtureByteForByte)
{
    QTemporaryDir dir;
    const QDir tagged(QStringLiteral(ZELTO_FIXTURES_DIR "/tagged"));
    QStringList alreadyOurs;
    for (const QString &name : tagged.entryList(QDir::Files)) {
        if (!audioFormatFromURL(QUrl::fromLocalFile(name)))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QString path = copyFixture(QStringLiteral("tagged/") + name, dir.path(), name);
        const QByteArray original = fileBytes(path);
        std::optional<QUuid> ownID;
        if (!TagReader::read(QUrl::fromLocalFile(path), TagReader::Picture::skip, &ownID))
            continue;
        Track track = importedTrack(path);
        try {
            TagWriter::write(track);
        } catch (const TagWriter::WriteError &) {
            // A file the writer refuses stays as it was.
            EXPECT_TRUE(fileBytes(path) == original);
            continue;
        }
        // A file that holds the track's id already has nothing new to take.
        if (ownID == importedTrackID) {
            alreadyOurs.append(name);
            EXPECT_TRUE(fileBytes(path) == original);
        }
        // Written again as the track stands, and as the file now reads.
        const QByteArray written = fileBytes(path);
        TagWriter::write(track);
        EXPECT_TRUE(fileBytes(path) == written);
        TagWriter::write(importedTrack(path));
        EXPECT_TRUE(fileBytes(path) == written);
    }
    EXPECT_TRUE(alreadyOurs.contains(QStringLiteral("mbid-upper.mp3"))) << alreadyOurs.join(u' ').toStdString();
}

TEST(TagWriterUnchangedTest, musicBrainzFramesKeepTheirSpellingUntilTheirValueChanges)
{
    if (!mutagenInstalled())
        GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/mbid-upper.mp3"), dir.path(), QStringLiteral("a.mp3"));
    const QString userTexts = QStringLiteral("for f in sorted(tags.getall('TXXX'), key=lambda f: f.desc):\n"
                                             "    print(f.desc + '=' + '/'.join(f.text))\n");
    const std::string before = mutagen(path, userTexts);
    ASSERT_EQ(before,
              "MUSICBRAINZ ALBUM ID=8b7a5e0a-1111-4c1b-9e4a-0123456789ab|"
              "MUSICBRAINZ RELEASE GROUP ID=5d3c1f2e-2222-4a7b-8c9d-0123456789ab|"
              "ZELTO_TRACK_ID=0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E");
    Track track = importedTrack(path);
    ASSERT_EQ(track.releaseMBID, QStringLiteral("8b7a5e0a-1111-4c1b-9e4a-0123456789ab"));
    ASSERT_EQ(track.releaseGroupMBID, QStringLiteral("5d3c1f2e-2222-4a7b-8c9d-0123456789ab"));

    // Another field changes: the identifiers' frames stay as they were.
    const QList<TagItem> items = tagItems(path);
    track.title = QStringLiteral("Another title");
    TagWriter::write(track);
    EXPECT_EQ(mutagen(path, userTexts), before);
    for (const char *name : {"TXXX:MUSICBRAINZ ALBUM ID", "TXXX:MUSICBRAINZ RELEASE GROUP ID"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(item(tagItems(path), QLatin1String(name)) == item(items, QLatin1String(name)));
    }

    // The album id changes: its one frame takes the spelling Picard and
    // mutagen read; the release group's keeps its own.
    track.releaseMBID = QStringLiteral("f00dfeed-0000-4000-8000-000000000002");
    TagWriter::write(track);
    EXPECT_EQ(mutagen(path, userTexts),
              "MUSICBRAINZ RELEASE GROUP ID=5d3c1f2e-2222-4a7b-8c9d-0123456789ab|"
              "MusicBrainz Album Id=f00dfeed-0000-4000-8000-000000000002|"
              "ZELTO_TRACK_ID=0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E");
    const auto read = TagReader::read(track.url);
    EXPECT_EQ(read->releaseMBID, track.releaseMBID);
    EXPECT_EQ(read->releaseGroupMBID, track.releaseGroupMBID);
}

TEST(TagWriterUnchangedTest, wavInfoTextsAreWrittenInTheListsOwnEncodingWithTheTrackTotal)
{
    const struct
    {
        const char *fixture;
        std::string title;  // "Nëw Títle" as the INFO list gets it
        std::string track;  // track 4
    } cases[] = {
        // Plain ASCII, as Windows writes it: Latin-1, and the total the ID3 chunk has.
        {"info-ascii.wav", "N\xEBw T\xEDtle", "4/12"},
        // Latin-1 with a total of its own.
        {"info-id3.wav", "N\xEBw T\xEDtle", "4/12"},
        // UTF-8, as ffmpeg writes it (the track as IPRT).
        {"info-only.wav", "N\xC3\xABw T\xC3\xADtle", "4"},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + c.fixture, dir.path(), c.fixture);
        Track track = importedTrack(path);
        track.title = QStringLiteral("Nëw Títle");
        track.trackNumber = 4;
        TagWriter::write(track);
        EXPECT_EQ(infoText(path, "INAM"), c.title);
        EXPECT_EQ(infoText(path, path.endsWith(QStringLiteral("info-only.wav")) ? "IPRT" : "ITRK"), c.track);
        EXPECT_EQ(TagReader::read(track.url)->title, track.title);
        // ffmpeg reads the track from INFO.
        if (const QString ffprobe = ffprobeTag(path, QStringLiteral("track")); !ffprobe.isEmpty()) {
            EXPECT_EQ(ffprobe.toStdString(), c.track);
        }
    }

    // exiftool reads INFO as Latin-1; a text Latin-1 cannot hold is UTF-8,
    // read whole by ffmpeg and TagLib and kept whole in the ID3 chunk. An
    // item the list lacks joins it in the list's encoding.
    const QString path = copyFixture(QStringLiteral("tagged/info-ascii.wav"), dir.path(), QStringLiteral("a.wav"));
    Track track = importedTrack(path);
    track.title = QStringLiteral("Nëw Títle");
    track.artist = QStringLiteral("東京 Artist");
    track.genre = QStringLiteral("Música");
    TagWriter::write(track);
    EXPECT_EQ(infoText(path, "IART"), "東京 Artist");
    EXPECT_EQ(infoText(path, "IGNR"), "M\xFAsica");
    EXPECT_EQ(infoText(path, "ICMT"), "Comment");
    const auto read = TagReader::read(track.url);
    EXPECT_EQ(read->artist, track.artist);
    EXPECT_EQ(read->genre, track.genre);
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    EXPECT_EQ(run(QStringLiteral("exiftool"), {"-s", "-s", "-s", "-RIFF:Title", "-RIFF:Genre", "-ID3:Artist", path})
                  .toStdString(),
              "Nëw Títle\nMúsica\n東京 Artist");
}

namespace {

// The ID3v2 frames of an MP3 or WAV as stored (id and every byte), in order;
// read by hand, apart from the code under test.
QList<QPair<QByteArray, QByteArray>> storedId3v2Frames(const QString &path)
{
    const QByteArray data = fileBytes(path);
    qsizetype at = 0;
    if (path.endsWith(QStringLiteral(".wav"))) {
        for (qsizetype pos = 12; pos + 8 <= data.size();) {
            const quint32 size = qFromLittleEndian<quint32>(data.constData() + pos + 4);
            if (data.mid(pos, 4).toLower() == "id3 ") {
                at = pos + 8;
                break;
            }
            pos += 8 + size + (size & 1);
        }
    }
    QList<QPair<QByteArray, QByteArray>> frames;
    if (data.mid(at, 3) != "ID3")
        return frames;
    const auto syncSafe = [&data](qsizetype i) {
        return (quint32(uchar(data[i])) << 21) | (quint32(uchar(data[i + 1])) << 14) | (quint32(uchar(data[i + 2])) << 7)
            | quint32(uchar(data[i + 3]));
    };
    const int version = data[at + 3];
    const qsizetype end = at + 10 + syncSafe(at + 6);
    for (qsizetype pos = at + 10; pos + 10 <= end && data[pos] != 0;) {
        const quint32 size = version == 4 ? syncSafe(pos + 4) : qFromBigEndian<quint32>(data.constData() + pos + 4);
        frames.append({data.mid(pos, 4), data.mid(pos, 10 + size)});
        pos += 10 + size;
    }
    return frames;
}

} // namespace

TEST(TagWriterUnchangedTest, anEditLeavesEveryOtherFrameByteForByteInItsPlace)
{
    // ID3v2.3 and 2.4 tags by other taggers (Picard, ffmpeg, mutagen): a 2.3
    // genre or date in UTF-16, credits, frames TagLib drops, user texts.
    const char *const fixtures[] = {
        "picard.mp3", "picard.wav",     "v23-frames.mp3", "v23-rvad.mp3",       "info.wav",
        "info-id3.wav", "info-ascii.wav", "ffmpeg.mp3",   "credits.mp3",        "id3v1-unicode.mp3",
        "mbid-upper.mp3", "multi.mp3",  "pictures.mp3",   "pictures.wav",       "ape-copy.mp3",
    };
    const struct
    {
        const char *what;
        std::function<void(Track &)> edit;
        QByteArray frame;  // the one frame the edit changes, besides our track id
    } edits[] = {
        {"title", [](Track &t) { t.title = QStringLiteral("Another title"); }, "TIT2"},
        {"bpm", [](Track &t) { t.bpm = 133; }, "TBPM"},
        {"album artist", [](Track &t) { t.albumArtist = QStringLiteral("Another band"); }, "TPE2"},
    };
    const QString idName = QStringLiteral("ZELTO_TRACK_ID");
    const QByteArray utf16(reinterpret_cast<const char *>(idName.utf16()), idName.size() * 2);
    const auto others = [&utf16](QList<QPair<QByteArray, QByteArray>> frames, const QByteArray &edited) {
        frames.removeIf([&](const auto &frame) {
            return frame.first == edited
                || (frame.first == "TXXX" && (frame.second.contains("ZELTO_TRACK_ID") || frame.second.contains(utf16)));
        });
        return frames;
    };
    QTemporaryDir dir;
    for (const char *fixture : fixtures) {
        for (const auto &e : edits) {
            SCOPED_TRACE(std::string(fixture) + " " + e.what);
            const QString path = copyFixture(QStringLiteral("tagged/") + fixture, dir.path(),
                                             QString::fromLatin1(e.what).replace(u' ', u'-') + QLatin1Char('-') + fixture);
            const auto before = storedId3v2Frames(path);
            ASSERT_FALSE(before.isEmpty());
            Track track = importedTrack(path);
            e.edit(track);
            TagWriter::write(track);
            const auto after = storedId3v2Frames(path);
            EXPECT_EQ(others(after, e.frame), others(before, e.frame));
            EXPECT_EQ(after.size() - others(after, e.frame).size(), 2);
        }
    }
}

namespace {

// A FLAC file's Vorbis comments as stored ("Name=value"), in order.
QList<QByteArray> storedComments(const QString &path)
{
    const QByteArray data = fileBytes(path);
    QList<QByteArray> comments;
    for (qsizetype pos = 4; pos + 4 <= data.size();) {
        const bool last = uchar(data[pos]) & 0x80;
        const quint32 size = qFromBigEndian<quint32>(data.constData() + pos) & 0xFFFFFF;
        if ((uchar(data[pos]) & 0x7F) == 4) {
            const QByteArray block = data.mid(pos + 4, size);
            qsizetype at = 4 + qFromLittleEndian<quint32>(block.constData());
            const quint32 count = qFromLittleEndian<quint32>(block.constData() + at);
            at += 4;
            for (quint32 i = 0; i < count; ++i) {
                const quint32 length = qFromLittleEndian<quint32>(block.constData() + at);
                comments.append(block.mid(at + 4, length));
                at += 4 + length;
            }
        }
        if (last)
            break;
        pos += 4 + size;
    }
    return comments;
}

} // namespace

TEST(TagWriterUnchangedTest, anEditLeavesEveryOtherVorbisCommentAsStoredInItsPlace)
{
    QTemporaryDir dir;
    // Names as other taggers spell them, in their order.
    const QString mixed = copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("mixed.flac"));
    QProcess metaflac;
    metaflac.start(QStringLiteral("metaflac"), {"--remove-all-tags", "--set-tag=title=Old", "--set-tag=Artist=Singer",
                                                "--set-tag=albumartist=The Band", "--set-tag=Comment=kept as it is",
                                                "--set-tag=bpm=98", "--set-tag=ALBUM=Album", mixed});
    ASSERT_TRUE(metaflac.waitForFinished());
    ASSERT_EQ(metaflac.exitCode(), 0);
    const struct
    {
        const char *what;
        std::function<void(Track &)> edit;
        QByteArray name;  // the one field the edit changes, besides our track id
    } edits[] = {
        {"title", [](Track &t) { t.title = QStringLiteral("Another title"); }, "TITLE"},
        {"bpm", [](Track &t) { t.bpm = 133; }, "BPM"},
    };
    const auto others = [](QList<QByteArray> comments, const QByteArray &edited) {
        comments.removeIf([&edited](const QByteArray &comment) {
            const QByteArray name = comment.left(comment.indexOf('=')).toUpper();
            return name == edited || name == "ZELTO_TRACK_ID";
        });
        return comments;
    };
    for (const QString &original : {mixed, copyFixture(QStringLiteral("tagged/picard.flac"), dir.path(), QStringLiteral("picard.flac")),
                                    copyFixture(QStringLiteral("tagged/multi.flac"), dir.path(), QStringLiteral("multi.flac"))}) {
        for (const auto &e : edits) {
            SCOPED_TRACE(QFileInfo(original).fileName().toStdString() + " " + e.what);
            const QString path = dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(e.what), QFileInfo(original).fileName()));
            ASSERT_TRUE(QFile::copy(original, path));
            const auto before = storedComments(path);
            ASSERT_FALSE(before.isEmpty());
            Track track = importedTrack(path);
            e.edit(track);
            TagWriter::write(track);
            const auto after = storedComments(path);
            EXPECT_EQ(others(after, e.name), others(before, e.name));
            // The edited field keeps its place and its name's spelling.
            const auto position = [&e](const QList<QByteArray> &comments) -> qsizetype {
                for (qsizetype i = 0; i < comments.size(); ++i) {
                    if (comments[i].left(comments[i].indexOf('=')).toUpper() == e.name)
                        return i;
                }
                return -1;
            };
            if (position(before) >= 0) {
                EXPECT_EQ(position(after), position(before));
                EXPECT_EQ(after[position(after)].left(e.name.size()), before[position(before)].left(e.name.size()));
            }
        }
    }
}

TEST(TagWriterUnchangedTest, latin1InfoTextEndingInAnAccentReadsAndStaysLatin1)
{
    // An INFO list alone, in Latin-1, whose title ends in a byte above 0x7F:
    // the start of a UTF-8 sequence that never ends.
    const auto item = [](const char *id, const QByteArray &text) {
        QByteArray value = text + '\0';
        if (value.size() & 1)
            value += '\0';
        QByteArray bytes(id, 4);
        const quint32 size = quint32(text.size() + 1);
        for (int i = 0; i < 4; ++i)
            bytes += char((size >> (8 * i)) & 0xFF);
        return bytes + value;
    };
    const QByteArray items = QByteArray("INFO") + item("INAM", "Caf\xE9") + item("IART", "Chanteuse");
    QByteArray list("LIST", 4);
    for (int i = 0; i < 4; ++i)
        list += char((quint32(items.size()) >> (8 * i)) & 0xFF);
    QByteArray wav = fixtureBytes(QStringLiteral("tiny.wav")) + list + items;
    for (int i = 0; i < 4; ++i)
        wav[4 + i] = char((quint32(wav.size() - 8) >> (8 * i)) & 0xFF);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cafe.wav"));
    ASSERT_TRUE(writeFileBytes(path, wav));

    Track track = importedTrack(path);
    EXPECT_EQ(track.title, QStringLiteral("Café"));
    track.title = QStringLiteral("Nouveau Café");
    TagWriter::write(track);
    EXPECT_EQ(infoText(path, "INAM"), "Nouveau Caf\xE9");
    EXPECT_EQ(TagReader::read(track.url)->title, track.title);
}

TEST(TagWriterUnchangedTest, id3v22VolumeAdjustmentBecomesRva2AndNumberedGenresStayReadable)
{
    if (!mutagenInstalled())
        GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    const QString volume = QStringLiteral("for f in tags.getall('RVA2'):\n"
                                          "    print('%r %d %.2f %.3f' % (f.desc, f.channel, f.gain, f.peak))\n"
                                          "print('/'.join(tags['TCON'].genres), tags.version)\n");
    const struct
    {
        const char *fixture;
        std::string mutagen;
        // Per channel (RVA2 numbering): adjustment in 1/512 dB, peak bits.
        QList<std::tuple<int, short, int>> channels;
    } cases[] = {
        // Both channels 6.02 dB down, peaks at half of full scale.
        {"v22-rva.mp3", "'' 1 -6.02 0.500|Jazz (2, 4, 0)", {{1, -3083, 16}}},
        // mutagen shows the first channel, the right one, 1.94 dB up.
        {"v22-rva-balance.mp3", "'' 2 1.94 0.750|Jazz (2, 4, 0)", {{2, 992, 8}, {3, -3083, 8}}},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyFixture(QStringLiteral("tagged/") + c.fixture, dir.path(), c.fixture);
        Track track = importedTrack(path);
        EXPECT_EQ(track.genre, QStringLiteral("Jazz"));
        // TagLib writes the tag back as 2.4, twice over: the second write
        // reads the RVA2 frame the first one made.
        for (const char *title : {"Another title", "A third title"}) {
            track.title = QString::fromLatin1(title);
            TagWriter::write(track);
            EXPECT_EQ(mutagen(path, volume), c.mutagen);
        }
        EXPECT_EQ(TagReader::read(track.url)->genre, QStringLiteral("Jazz"));
        if (const QString ffprobe = ffprobeTag(path, QStringLiteral("genre")); !ffprobe.isEmpty()) {
            EXPECT_EQ(ffprobe.toStdString(), "Jazz");
        }

        TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
        const auto frames = file.ID3v2Tag()->frameList("RVA2");
        ASSERT_EQ(frames.size(), 1u);
        const auto *rva2 = dynamic_cast<const TagLib::ID3v2::RelativeVolumeFrame *>(frames.front());
        ASSERT_TRUE(rva2);
        QList<std::tuple<int, short, int>> channels;
        for (const auto channel : rva2->channels()) {
            channels.append({static_cast<int>(channel), rva2->volumeAdjustmentIndex(channel),
                             rva2->peakVolume(channel).bitsRepresentingPeak});
        }
        EXPECT_EQ(channels, c.channels);
    }
}

TEST(TagWriterUnchangedTest, id3v23FramesTagLibDiscardsStayInA23Tag)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tagged/v23-rvad.mp3"), dir.path(), QStringLiteral("a.mp3"));
    // Each frame as stored: a four-letter id, a 32-bit size, two flag bytes.
    const QByteArray original = fileBytes(path);
    QMap<QByteArray, QByteArray> frames;
    for (const char *id : {"RVAD", "TRDA", "TSIZ"}) {
        const qsizetype at = original.indexOf(id);
        ASSERT_GT(at, 0) << id;
        frames.insert(id, original.mid(at, 10 + qFromBigEndian<quint32>(original.constData() + at + 4)));
    }
    Track track = importedTrack(path);
    track.title = QStringLiteral("Another title");
    TagWriter::write(track);
    const QByteArray written = fileBytes(path);
    EXPECT_EQ(written.left(4), QByteArray("ID3\x03"));
    for (auto it = frames.cbegin(); it != frames.cend(); ++it)
        EXPECT_EQ(written.count(it.value()), 1) << it.key().toStdString();
    EXPECT_EQ(TagReader::read(track.url)->title, track.title);
    if (const QString ffprobe = ffprobeTag(path, QStringLiteral("TRDA")); !ffprobe.isEmpty()) {
        EXPECT_EQ(ffprobe.toStdString(), "May 12, 1990");
    }
    if (mutagenInstalled()) {
        const QString frameIds = QStringLiteral("tags = ID3(sys.argv[1], translate=False)\n"
                                                "print(' '.join(sorted(tags.keys())))\n");
        EXPECT_EQ(mutagen(path, frameIds), "RVAD TIT2 TRDA TSIZ TXXX:ZELTO_TRACK_ID");
    }
}
