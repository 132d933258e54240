// ID3v2 tags of the shapes other programs write and TagLib reads whole
// (2.4 sizes written as plain integers, unsynchronisation for the whole tag,
// an extended header with a footer, compressed, encrypted and grouped
// frames, a WAV chunk without padding): an edit and a cover write keep every
// other frame as mutagen reads it and the audio bytes after the tag, or are
// refused with the file untouched. A file another program writes while it is
// saved is left as that program wrote it.
#include "tags/TagProof.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"
#include "tags/TagWriterTesting.h"

#include "support/AudioFixtures.h"
#include "tags/ImportedTrack.h"
#include "tags/TagFileInspector.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>
#include <map>
#include <string>
#include <utility>

using namespace zelto;
using namespace zelto::test;

namespace {

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray syncSafe(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (7 * (3 - i))) & 0x7F);
    return bytes;
}

// ID3v2 unsynchronisation: a zero after every 0xFF that a zero or a byte of
// 0xE0 and above follows, and after a final 0xFF.
QByteArray unsynchronised(const QByteArray &data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (uchar(data[i]) == 0xFF && (i + 1 == data.size() || data[i + 1] == 0 || uchar(data[i + 1]) >= 0xE0))
            out.append('\0');
    }
    return out;
}

struct Frame
{
    Frame(QByteArray frameId, QByteArray frameContent, uchar statusFlags = 0, uchar formatFlags = 0, QByteArray before = {})
        : id(std::move(frameId)), content(std::move(frameContent)), status(statusFlags), format(formatFlags),
          extra(std::move(before))
    {
    }
    QByteArray id;
    QByteArray content;
    uchar status;
    uchar format;
    QByteArray extra;  // what the format flags put before the content
};

QByteArray text(const QString &value)
{
    return QByteArray(1, '\3') + value.toUtf8();
}

QByteArray userText(const QString &description, const QString &value, bool utf16 = false)
{
    if (utf16) {
        const auto wide = [](const QString &s) {
            return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
        };
        return QByteArray(1, '\1') + wide(description) + QByteArray(2, '\0') + wide(value);
    }
    return QByteArray(1, '\3') + description.toUtf8() + '\0' + value.toUtf8();
}

QByteArray picture(int type, const QString &description, const QByteArray &data)
{
    return QByteArray(1, '\0') + "image/jpeg" + '\0' + char(type) + description.toLatin1() + '\0' + data;
}

// Bytes that look like a JPEG: many 0xFF followed by high bytes, which
// unsynchronisation changes.
QByteArray jpegLike(int size)
{
    QByteArray data("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; data.size() < size; ++i)
        data.append(char(i % 7 == 0 ? 0xFF : (i * 37) & 0xFF));
    return data;
}

enum class Sizes { syncSafe, plain };

QByteArray renderFrame(const Frame &frame, int version, Sizes sizes = Sizes::syncSafe, bool unsync = false)
{
    QByteArray body = frame.extra + frame.content;
    if (unsync)
        body = unsynchronised(body);
    const QByteArray size = version == 4 && sizes == Sizes::syncSafe ? syncSafe(quint32(body.size())) : be32(quint32(body.size()));
    return frame.id + size + char(frame.status) + char(frame.format) + body;
}

QByteArray tagOf(int version, uchar flags, const QByteArray &body)
{
    return QByteArray("ID3") + char(version) + '\0' + char(flags) + syncSafe(quint32(body.size())) + body;
}

QByteArray mp3Audio()
{
    return fixtureBytes(QStringLiteral("tiny.mp3"));
}

// A WAV whose "id3 " chunk holds the tag (after its audio, as most writers put it).
QByteArray wavWith(const QByteArray &tag)
{
    QByteArray wav = fixtureBytes(QStringLiteral("tiny.wav"));
    QByteArray chunk = "id3 " + QByteArray(4, '\0') + tag;
    qToLittleEndian(quint32(tag.size()), chunk.data() + 4);
    if (tag.size() % 2)
        chunk.append('\0');
    wav.append(chunk);
    qToLittleEndian(quint32(wav.size() - 8), wav.data() + 4);
    return wav;
}

// The common frames of the shapes: several above 127 bytes, so a plain size
// and a sync-safe one differ.
QList<Frame> commonFrames()
{
    return {
        {"TIT2", text(QStringLiteral("Title"))},
        {"TPE1", text(QStringLiteral("Artist"))},
        {"TALB", text(QStringLiteral("An album with a long name ") + QString(120, u'x'))},
        {"TRCK", text(QStringLiteral("3/12"))},
        {"TCON", text(QStringLiteral("Jazz"))},
        {"USLT", QByteArray("\3eng") + '\0' + QString(400, u'l').toUtf8()},
        {"COMM", QByteArray("\3eng") + '\0' + "A comment"},
        {"POPM", QByteArray("someone@example.org") + '\0' + char(196) + be32(7)},
        {"PRIV", QByteArray("com.example.player") + '\0' + jpegLike(200)},
        {"TXXX", userText(QStringLiteral("Mood"), QStringLiteral("Calm \u00e9t\u00e9"), true)},
        {"APIC", picture(3, QString(), jpegLike(1500))},
        {"APIC", picture(4, QStringLiteral("back"), jpegLike(700))},
    };
}

QByteArray framesOf(const QList<Frame> &frames, int version, Sizes sizes = Sizes::syncSafe, bool unsync = false)
{
    QByteArray body;
    for (const Frame &frame : frames)
        body += renderFrame(frame, version, sizes, unsync);
    return body;
}

struct Shape
{
    const char *name;
    const char *extension;
    std::function<QByteArray()> file;
    // The frame a save cannot carry, so the save is refused; none when it is kept.
    const char *refusedFor = nullptr;
};

QByteArray compressed(const QByteArray &content)
{
    return qCompress(content).mid(4);  // zlib data, without Qt's length
}

const QList<Shape> &shapes()
{
    static const QList<Shape> list = {
        {"v24-plain-sizes", "mp3",
         [] { return tagOf(4, 0, framesOf(commonFrames(), 4, Sizes::plain) + QByteArray(64, '\0')) + mp3Audio(); }},
        {"v24-plain-sizes-no-padding", "mp3",
         [] { return tagOf(4, 0, framesOf(commonFrames(), 4, Sizes::plain)) + mp3Audio(); }},
        {"v24-tag-unsynchronised", "mp3",
         [] { return tagOf(4, 0x80, framesOf(commonFrames(), 4, Sizes::syncSafe, true) + QByteArray(64, '\0')) + mp3Audio(); }},
        {"v24-tag-unsynchronised-wav", "wav",
         [] { return wavWith(tagOf(4, 0x80, framesOf(commonFrames(), 4, Sizes::syncSafe, true) + QByteArray(64, '\0'))); }},
        {"v24-extended-header-and-footer", "mp3",
         [] {
             // An extended header of six bytes (no flags), frames, no padding, a footer.
             const QByteArray body = syncSafe(6) + QByteArray("\1\0", 2) + framesOf(commonFrames(), 4);
             QByteArray tag = tagOf(4, 0x50, body);
             QByteArray footer = tag.left(10);
             footer.replace(0, 3, "3DI");
             return tag + footer + mp3Audio();
         }},
        {"v23-grouped-encrypted-compressed", "mp3",
         [] {
             QList<Frame> frames = commonFrames();
             frames.append({"TXXX", userText(QStringLiteral("Grouped"), QStringLiteral("a grouped user text of 42")), 0,
                            0x20, QByteArray(1, '\x07')});
             frames.append({"PRIV", QByteArray("\x13\x37\xFF\x00 secret owner and data", 24), 0, 0x40,
                            QByteArray(1, '\x81')});
             const QByteArray packed = userText(QStringLiteral("Packed"), QString(300, u'p'));
             frames.append({"TXXX", compressed(packed), 0, 0x80, be32(quint32(packed.size()))});
             frames.append({"TYER", text(QStringLiteral("1999")).replace(0, 1, QByteArray(1, '\0'))});
             frames.append({"TCON", QByteArray(1, '\0') + "(17)"});
             frames.removeIf([](const Frame &f) { return f.id == "TCON" && f.content.startsWith('\3'); });
             return tagOf(3, 0, framesOf(frames, 3) + QByteArray(64, '\0')) + mp3Audio();
         }},
        {"v24-grouped-encrypted-compressed", "mp3",
         [] {
             QList<Frame> frames = commonFrames();
             frames.append({"TXXX", userText(QStringLiteral("Grouped"), QStringLiteral("a grouped user text of 42")), 0,
                            0x40, QByteArray(1, '\x07')});
             frames.append({"PRIV", QByteArray("\x13\x37\xFF\x00 secret owner and data", 24), 0, 0x04,
                            QByteArray(1, '\x81')});
             const QByteArray packed = userText(QStringLiteral("Packed"), QString(300, u'p'));
             frames.append({"TXXX", compressed(packed), 0, 0x09, syncSafe(quint32(packed.size()))});
             return tagOf(4, 0, framesOf(frames, 4) + QByteArray(64, '\0')) + mp3Audio();
         }},
        {"v23-stray-footer-flag", "mp3",
         [] {
             QList<Frame> frames = commonFrames();
             return tagOf(3, 0x10, framesOf(frames, 3) + QByteArray(32, '\0')) + mp3Audio();
         }},
        {"wav-no-padding-preserved-frame", "wav",
         [] {
             QList<Frame> frames = commonFrames();
             // Tag-alter preservation: a frame TagLib leaves out when it renders.
             frames.append({"TXXX", userText(QStringLiteral("Kept"), QStringLiteral("only if the tag is not rewritten")),
                            0x40, 0});
             return wavWith(tagOf(4, 0, framesOf(frames, 4)));
         }},
        {"v22-experimental-frame", "mp3",
         [] {
             const auto frame2 = [](const QByteArray &id, const QByteArray &content) {
                 return id + be32(quint32(content.size())).mid(1) + content;
             };
             const QByteArray body = frame2("TT2", QByteArray(1, '\0') + "Title") + frame2("TP1", QByteArray(1, '\0') + "Artist")
                 + frame2("TAL", QByteArray(1, '\0') + "Album") + frame2("XRG", "experimental data 123")
                 + QByteArray(32, '\0');
             return tagOf(2, 0, body) + mp3Audio();
         },
         "XRG"},
    };
    return list;
}

QString runPython(const QString &script, const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {"-c", script, path});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool mutagenInstalled()
{
    return runPython(QStringLiteral("import mutagen; print('yes')"), {}).trimmed() == QStringLiteral("yes");
}

// Every ID3v2 frame as mutagen reads it (its key, a digest of its content),
// frames it cannot read as "unknown:<id>".
using Frames = std::map<std::string, std::string>;
Frames mutagenFrames(const QString &path)
{
    static const QString script = QStringLiteral(R"(import sys, hashlib
import mutagen
f = mutagen.File(sys.argv[1])
tags = f.tags
for frame in tags.values():
    print(frame.HashKey + "\t" + hashlib.sha1(frame._writeData()).hexdigest())
for raw in tags.unknown_frames:
    print("unknown:" + raw[:4].decode("latin-1") + "\t" + hashlib.sha1(raw[10:]).hexdigest())
)");
    Frames frames;
    for (const QString &line : runPython(script, path).split(u'\n', Qt::SkipEmptyParts)) {
        std::string key = line.section(u'\t', 0, 0).toStdString();
        if (frames.count(key))
            key += "#2";
        frames[key] = line.section(u'\t', 1).toStdString();
    }
    return frames;
}

QString mutagenText(const QString &path, const QString &key)
{
    return runPython(QStringLiteral("import sys, mutagen\nf = mutagen.File(sys.argv[1])\nprint(f.tags['%1'])").arg(key),
                     path)
        .trimmed();
}

// The bytes after an MP3's ID3v2 tag (its footer only in 2.4), or a WAV's
// "data" chunk.
QByteArray audioBytes(const QByteArray &file)
{
    if (file.startsWith("RIFF")) {
        for (qsizetype at = 12; at + 8 <= file.size();) {
            const quint32 length = qFromLittleEndian<quint32>(file.constData() + at + 4);
            if (file.mid(at, 4) == "data")
                return file.mid(at + 8, length);
            at += 8 + length + (length & 1);
        }
        return {};
    }
    if (!file.startsWith("ID3"))
        return file;
    quint32 size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (uchar(file[i]) & 0x7F);
    const bool footer = file[3] == 4 && (uchar(file[5]) & 0x10);
    return file.mid(10 + size + (footer ? 10 : 0));
}

enum class Operation { edit, cover, editWithCover };

} // namespace

TEST(TagWriterShapes, EditsAndCoversKeepEveryOtherFrameAndTheAudio)
{
    if (!mutagenInstalled())
        GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    QTemporaryDir dir;
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.jpg"));
    for (const Shape &shape : shapes()) {
        for (const Operation operation : {Operation::edit, Operation::cover, Operation::editWithCover}) {
            SCOPED_TRACE(std::string(shape.name) + " / " + std::to_string(int(operation)));
            const QString path = dir.filePath(QStringLiteral("%1-%2.%3")
                                                  .arg(QString::fromLatin1(shape.name))
                                                  .arg(int(operation))
                                                  .arg(QString::fromLatin1(shape.extension)));
            const QByteArray original = shape.file();
            ASSERT_TRUE(writeFileBytes(path, original));
            // mutagen refuses a footer flag on a 2.3 tag, which means nothing there.
            QByteArray readable = original;
            if (readable.startsWith("ID3") && readable[3] < 4)
                readable[5] = char(uchar(readable[5]) & ~0x10);
            ASSERT_TRUE(writeFileBytes(path + QStringLiteral(".before"), readable));
            const Frames before = mutagenFrames(path + QStringLiteral(".before"));
            EXPECT_FALSE(before.empty());

            QStringList changed;
            try {
                if (operation == Operation::edit) {
                    Track track = importedTrack(path);
                    track.title = QStringLiteral("Nouveau titre");
                    TagWriter::write(track);
                    changed = {"TIT2", "TXXX:ZELTO_TRACK_ID"};
                } else if (operation == Operation::cover) {
                    TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
                    changed = {"APIC:"};
                } else {
                    // The track editor's save: the fields and the cover in one write.
                    Track track = importedTrack(path);
                    track.title = QStringLiteral("Nouveau titre");
                    TagWriter::writeWithCover(track, track.url, cover);
                    changed = {"TIT2", "TXXX:ZELTO_TRACK_ID", "APIC:"};
                }
            } catch (const TagWriter::WriteError &error) {
                // A refusal leaves the file as it was, and says why.
                EXPECT_TRUE(fileBytes(path) == original) << error.message().toStdString();
                if (!shape.refusedFor)
                    ADD_FAILURE() << "refused: " << error.message().toStdString();
                else
                    EXPECT_TRUE(error.message().contains(QLatin1String(shape.refusedFor))) << error.message().toStdString();
                continue;
            }
            EXPECT_EQ(shape.refusedFor, nullptr) << "saved, though it loses a frame";

            const QByteArray saved = fileBytes(path);
            EXPECT_TRUE(audioBytes(saved) == audioBytes(original)) << "the audio after the tag changed";
            Frames after = mutagenFrames(path);
            Frames kept = before;
            for (const QString &key : changed) {
                kept.erase(key.toStdString());
                after.erase(key.toStdString());
            }
            EXPECT_EQ(after, kept);
            if (operation != Operation::cover) {
                EXPECT_EQ(mutagenText(path, QStringLiteral("TIT2")), QStringLiteral("Nouveau titre"));
            }
            if (operation != Operation::edit) {
                const auto read = TagReader::read(QUrl::fromLocalFile(path));
                ASSERT_TRUE(read.has_value());
                EXPECT_EQ(read->artworkData, cover);
            }
        }
    }
}

TEST(TagWriterShapes, AFileWrittenByAnotherProgramMeanwhileIsLeftAsThatProgramWroteIt)
{
    QTemporaryDir dir;
    for (const char *name : {"tiny.mp3", "tiny.flac", "tiny.ogg", "tiny.wav", "tiny.m4a"}) {
        SCOPED_TRACE(name);
        const QString path = copyFixture(QString::fromLatin1(name), dir.path());
        Track track = importedTrack(path);
        track.title = QStringLiteral("Edited while appended to");
        const QByteArray appended(552, 'z');
        TagWriter::testing::beforeReplacing = [&] {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(appended);
        };
        const QByteArray before = fileBytes(path);
        try {
            TagWriter::write(track);
            ADD_FAILURE() << "the save was reported done";
        } catch (const TagWriter::WriteError &error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("another program"))) << error.message().toStdString();
        }
        TagWriter::testing::beforeReplacing = nullptr;
        EXPECT_TRUE(fileBytes(path) == before + appended);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".zelto")), QStringList());
    }
}

namespace {

QByteArray flacBlock(int type, const QByteArray &data, bool last = false)
{
    QByteArray header(4, '\0');
    header[0] = char((last ? 0x80 : 0) | type);
    header[1] = char((data.size() >> 16) & 0xFF);
    header[2] = char((data.size() >> 8) & 0xFF);
    header[3] = char(data.size() & 0xFF);
    return header + data;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// tiny.flac's stream information and frames, with an application block and
// a described picture before comments spelt as other programs spell them
// (mixed case, an empty value, a name that is not ASCII), and no padding.
QByteArray flacWithoutPadding()
{
    const QByteArray tiny = fixtureBytes(QStringLiteral("tiny.flac"));
    qsizetype at = 4;
    QByteArray streamInfo;
    for (bool last = false; !last;) {
        last = uchar(tiny[at]) & 0x80;
        const int length = (uchar(tiny[at + 1]) << 16) | (uchar(tiny[at + 2]) << 8) | uchar(tiny[at + 3]);
        if ((uchar(tiny[at]) & 0x7F) == 0)
            streamInfo = tiny.mid(at + 4, length);
        at += 4 + length;
    }
    const QByteArray audio = tiny.mid(at);
    QByteArray comments = le32(6) + "ffmpeg";
    const QList<QByteArray> entries = {"title=Old title", "EMPTY=", "N\xC3\x84ME=not ascii", "Artist=Someone",
                                       "zzz=last in the file", "ALBUM=Album"};
    comments += le32(quint32(entries.size()));
    for (const QByteArray &entry : entries)
        comments += le32(quint32(entry.size())) + entry;
    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    const QByteArray picture = QByteArray(3, '\0') + char(3) + QByteArray(3, '\0') + char(10) + "image/jpeg"
        + QByteArray(3, '\0') + char(10) + "front side" + QByteArray(16, '\0') + be32(quint32(jpeg.size())) + jpeg;
    return "fLaC" + flacBlock(0, streamInfo) + flacBlock(2, "ZELT" + QByteArray("application data")) + flacBlock(6, picture)
        + flacBlock(4, comments, true) + audio;
}

// What metaflac lists: each block's type in order, the comments as stored,
// the pictures' descriptions.
QStringList metaflacList(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("metaflac"), {"--list", path});
    process.waitForFinished(30000);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("type:")) || trimmed.startsWith(QStringLiteral("comment"))
            || trimmed.startsWith(QStringLiteral("description:")) || trimmed.startsWith(QStringLiteral("vendor")))
            lines.append(trimmed);
    }
    lines.removeAll(QStringLiteral("type: 1 (PADDING)"));
    return lines;
}

QByteArray flacFrames(const QByteArray &file)
{
    qsizetype at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        last = uchar(file[at]) & 0x80;
        at += 4 + ((uchar(file[at + 1]) << 16) | (uchar(file[at + 2]) << 8) | uchar(file[at + 3]));
    }
    return file.mid(at);
}

} // namespace

TEST(TagWriterShapes, FlacWithoutPaddingKeepsItsCommentsAndBlocksAsStored)
{
    if (QStandardPaths::findExecutable(QStringLiteral("metaflac")).isEmpty())
        GTEST_SKIP() << "metaflac (flac) is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.flac"));
    const QByteArray original = flacWithoutPadding();
    ASSERT_TRUE(writeFileBytes(path, original));
    QStringList expected = metaflacList(path);
    ASSERT_TRUE(expected.contains(QStringLiteral("comment[2]: N\u00c4ME=not ascii")));

    Track track = importedTrack(path);
    track.title = QStringLiteral("A much longer title than the file had room for");
    TagWriter::write(track);

    // The title in its place and spelling, the track id added at the end,
    // every other comment and block as it was, in order.
    expected.replace(expected.indexOf(QStringLiteral("comment[0]: title=Old title")),
                     QStringLiteral("comment[0]: title=A much longer title than the file had room for"));
    expected.replace(expected.indexOf(QStringLiteral("comments: 6")), QStringLiteral("comments: 7"));
    expected.append(QStringLiteral("comment[6]: ZELTO_TRACK_ID=") + importedTrackID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(metaflacList(path), expected);
    EXPECT_TRUE(flacFrames(fileBytes(path)) == flacFrames(original));
}

TEST(TagWriterShapes, FlacCoverWritesKeepTheBlocksInTheirPlaces)
{
    if (QStandardPaths::findExecutable(QStringLiteral("metaflac")).isEmpty())
        GTEST_SKIP() << "metaflac (flac) is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.flac"));
    const QByteArray original = flacWithoutPadding();
    ASSERT_TRUE(writeFileBytes(path, original));
    const QStringList before = metaflacList(path);
    ASSERT_TRUE(before.contains(QStringLiteral("description: front side")));

    // The same cover again changes nothing, its description included.
    TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.jpg")), QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
    EXPECT_EQ(metaflacList(path), before);

    // Another takes the picture block's place; comments and blocks stay.
    TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.png")), QStringLiteral("image/png"), QUrl::fromLocalFile(path));
    QStringList expected = before;
    expected.replace(expected.indexOf(QStringLiteral("description: front side")), QStringLiteral("description:"));
    EXPECT_EQ(metaflacList(path), expected);
    EXPECT_TRUE(flacFrames(fileBytes(path)) == flacFrames(original));

    // An older second front cover goes with the new one; the others stay.
    addStoredPicture(path, fixtureBytes(QStringLiteral("cover.jpg")), QStringLiteral("image/jpeg"), 4);
    addStoredPicture(path, fixtureBytes(QStringLiteral("cover.jpg")), QStringLiteral("image/jpeg"), 3);
    TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.jpg")), QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
    QList<int> types;
    for (const StoredPicture &picture : storedPictures(path))
        types.append(picture.type);
    EXPECT_EQ(types, QList<int>({3, 4}));
}

namespace {

// Runs a mutagen script on a file; its printed lines.
QStringList mutagenLines(const QString &script, const QString &path)
{
    return runPython(QStringLiteral("import sys, hashlib, mutagen\nfrom mutagen.id3 import ID3, TXXX, TPE1, TIT2\n"
                                    "from mutagen.oggvorbis import OggVorbis\nfrom mutagen.flac import FLAC\n")
                         + script,
                     path)
        .split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(TagWriterShapes, OggCommentsKeepTheirSpellingOrderAndAudio)
{
    if (!mutagenInstalled())
        GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.ogg"), dir.path());
    mutagenLines(QStringLiteral("f = OggVorbis(sys.argv[1])\nf.tags.clear()\n"
                                "f.tags.extend([('title', 'Old title'), ('EMPTY', ''), ('Artist', 'Someone'), "
                                "('zzz', 'last in the file'), ('ALBUM', 'Album'), ('Artist', 'Someone else')])\nf.save()\n"),
                 path);
    // Comments in order as stored, and a digest of the audio packets.
    const QString list = QStringLiteral(
        "for k, v in OggVorbis(sys.argv[1]).tags: print(k + '=' + v)\n"
        "from mutagen.ogg import OggPage\n"
        "pages = []\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    while True:\n"
        "        try: pages.append(OggPage(f))\n"
        "        except EOFError: break\n"
        "print('audio ' + hashlib.sha1(b''.join(OggPage.to_packets(pages, strict=False)[3:])).hexdigest())\n");
    QStringList expected = mutagenLines(list, path);
    ASSERT_TRUE(expected.contains(QStringLiteral("EMPTY=")));

    Track track = importedTrack(path);
    track.title = QStringLiteral("A much longer title, so the comment packet takes more room than it had");
    TagWriter::write(track);

    expected.replace(0, QStringLiteral("title=") + track.title);
    expected.insert(expected.size() - 1,
                    QStringLiteral("ZELTO_TRACK_ID=") + importedTrackID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(mutagenLines(list, path), expected);
}

TEST(TagWriterShapes, AnAlbumArtistSpeltWithASpaceIsReadAndReplaced)
{
    if (!mutagenInstalled())
        GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    QTemporaryDir dir;
    struct Case
    {
        const char *fixture;
        const char *tag;   // writes the alias
        const char *read;  // prints the album artist other players read, then any alias left
    };
    const Case cases[] = {
        {"tiny.mp3",
         "t = ID3()\nt.add(TPE1(encoding=3, text=['Someone']))\n"
         "t.add(TXXX(encoding=3, desc='ALBUM ARTIST', text=['Various Artists']))\nt.save(sys.argv[1])\n",
         "t = ID3(sys.argv[1])\nprint(t['TPE2'] if 'TPE2' in t else '')\n"
         "print([f.desc for f in t.getall('TXXX') if f.desc.upper() in ('ALBUM ARTIST', 'ALBUM_ARTIST')])\n"},
        {"tiny.flac",
         "f = FLAC(sys.argv[1])\nf['ARTIST'] = 'Someone'\nf['ALBUM ARTIST'] = 'Various Artists'\nf.save()\n",
         "f = FLAC(sys.argv[1])\nprint(';'.join(f.get('albumartist', [])))\n"
         "print([k for k, v in f.tags if k.upper() in ('ALBUM ARTIST', 'ALBUM_ARTIST')])\n"},
        {"tiny.ogg",
         "f = OggVorbis(sys.argv[1])\nf['ARTIST'] = 'Someone'\nf['ALBUM_ARTIST'] = 'Various Artists'\nf.save()\n",
         "f = OggVorbis(sys.argv[1])\nprint(';'.join(f.get('albumartist', [])))\n"
         "print([k for k, v in f.tags if k.upper() in ('ALBUM ARTIST', 'ALBUM_ARTIST')])\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = copyFixture(QString::fromLatin1(c.fixture), dir.path());
        mutagenLines(QString::fromLatin1(c.tag), path);
        Track track = importedTrack(path);
        EXPECT_EQ(track.albumArtist, QStringLiteral("Various Artists"));

        track.albumArtist = QStringLiteral("The Band");
        TagWriter::write(track);
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->albumArtist, QStringLiteral("The Band"));
        EXPECT_EQ(mutagenLines(QString::fromLatin1(c.read), path), QStringList({"The Band", "[]"}));
    }
}

TEST(TagWriterShapes, TheAudioCheckSeesTheAudioBytesWhateverTheTags)
{
    QTemporaryDir dir;
    const auto digest = [&dir](const QByteArray &bytes, const char *extension) {
        const QString path = dir.filePath(QStringLiteral("file.") + QLatin1String(extension));
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return taglib::audioDigest(path);
    };
    const QByteArray audio = mp3Audio();
    const QByteArray v23 = tagOf(3, 0, framesOf(commonFrames(), 3));
    const QByteArray v24 = tagOf(4, 0, framesOf(commonFrames().mid(0, 3), 4) + QByteArray(500, '\0'));
    const auto plain = digest(audio, "mp3");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(digest(v23 + audio, "mp3"), plain);
    EXPECT_EQ(digest(v24 + audio, "mp3"), plain);
    // A footer flag means nothing on a 2.3 tag: the ten bytes after it are audio.
    QByteArray strayFooter = v23;
    strayFooter[5] = char(0x10);
    EXPECT_EQ(digest(strayFooter + audio, "mp3"), plain);
    EXPECT_NE(digest(v23 + audio.mid(10), "mp3"), plain);

    EXPECT_EQ(digest(wavWith(v23), "wav"), digest(wavWith(v24), "wav"));
    QByteArray changedSample = wavWith(v23);
    changedSample[100] = char(changedSample[100] ^ 1);
    EXPECT_NE(digest(changedSample, "wav"), digest(wavWith(v23), "wav"));

    EXPECT_EQ(digest(flacWithoutPadding(), "flac"), digest(fixtureBytes(QStringLiteral("tiny.flac")), "flac"));
}
