// A tag TagLib reads only in part (a damaged frame, then more frames) is
// never rewritten: a save would keep only the part it read.
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"
#include "tags/ImportedTrack.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

using namespace zelto;
using namespace zelto::test;

namespace {

// Offsets of the frames of the fixture's ID3v2.3 tag (no extended header,
// no unsynchronisation), read independently of the code under test.
QList<qsizetype> frameOffsets(const QByteArray &data)
{
    QList<qsizetype> offsets;
    for (qsizetype at = 10; at + 10 <= data.size() && data[at] != 0;) {
        offsets.append(at);
        at += 10 + qFromBigEndian<quint32>(data.constData() + at + 4);
    }
    return offsets;
}

QStringList frameIds(const QString &path)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    QStringList ids;
    if (file.hasID3v2Tag()) {
        for (const auto *frame : file.ID3v2Tag()->frameList())
            ids.append(QString::fromLatin1(frame->frameID().data(), frame->frameID().size()));
    }
    return ids;
}

enum class Outcome { refused, written };

// Edits the title, then the cover, of the file; each write is either refused
// with the file untouched, or written.
Outcome editTitleAndCover(const QString &path)
{
    const QByteArray before = fileBytes(path);
    const QUrl url = QUrl::fromLocalFile(path);
    Track track = importedTrack(path);
    if (track.url.isEmpty())
        return Outcome::refused;  // nothing to edit: the library never takes it
    track.title = QStringLiteral("Another title");
    bool refused = false;
    for (const auto &write : std::initializer_list<std::function<void()>>{
             [&] { TagWriter::write(track); },
             [&] { TagWriter::writeArtwork(fixtureBytes(QStringLiteral("cover.jpg")), {}, url); }}) {
        try {
            write();
        } catch (const TagWriter::WriteError &error) {
            EXPECT_EQ(error.kind(), TagWriter::WriteError::Kind::saveFailed);
            EXPECT_TRUE(error.message().contains(QStringLiteral("damaged"))) << error.message().toStdString();
            EXPECT_EQ(fileBytes(path), before);
            refused = true;
        }
    }
    return refused ? Outcome::refused : Outcome::written;
}

} // namespace

TEST(TagWriterDamagedTagTest, tagReadInPartIsRefusedWithTheFileUntouched)
{
    const QByteArray original = fixtureBytes(QStringLiteral("tagged/v23-frames.mp3"));
    const QList<qsizetype> frames = frameOffsets(original);
    ASSERT_GE(frames.size(), 6);
    const auto setByte = [](qsizetype at, char value) {
        return [at, value](QByteArray &data) { data[at] = value; };
    };
    QTemporaryDir dir;
    const QString wholePath = dir.filePath(QStringLiteral("whole.mp3"));
    ASSERT_TRUE(writeFileBytes(wholePath, original));
    const qsizetype wholeCount = frameIds(wholePath).size();
    const struct
    {
        const char *what;
        std::function<void(QByteArray &)> damage;
        bool readInPart = true;
    } cases[] = {
        {"first frame id", setByte(frames[0], '!')},
        {"second frame id", setByte(frames[1] + 3, '!')},
        {"a frame sized past the tag", setByte(frames[2] + 4, '\x7F')},
        {"a frame of size 0", [at = frames[3]](QByteArray &data) { data.replace(at + 4, 4, QByteArray(4, '\0')); }},
        {"a frame id starting like padding", setByte(frames[4], '\0')},
        // Padding is zeros: anything else there is not TagLib's to drop.
        {"bytes in the padding", setByte(frames.back() + 200, 'X'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = original;
        c.damage(damaged);
        const QString path = dir.filePath(QStringLiteral("damaged.mp3"));
        ASSERT_TRUE(writeFileBytes(path, damaged));
        if (c.readInPart) {
            EXPECT_LT(frameIds(path).size(), wholeCount);
        }
        EXPECT_EQ(editTitleAndCover(path), Outcome::refused);
    }
    // The whole tag is written as before.
    EXPECT_EQ(editTitleAndCover(wholePath), Outcome::written);
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(wholePath))->title, QStringLiteral("Another title"));
}

TEST(TagWriterDamagedTagTest, fuzzedFrameHeadersLoseNoFrameTagLibCanRead)
{
    // Random bytes in the frame headers: a write is refused with the file
    // untouched, or every frame read before the write is still there after.
    const QByteArray original = fixtureBytes(QStringLiteral("tagged/v23-frames.mp3"));
    const QList<qsizetype> frames = frameOffsets(original);
    QRandomGenerator random(68);
    QTemporaryDir dir;
    int refused = 0;
    for (int round = 0; round < 60; ++round) {
        QByteArray damaged = original;
        const qsizetype at = frames[random.bounded(int(frames.size()))] + random.bounded(8);
        damaged[at] = char(random.bounded(256));
        SCOPED_TRACE(QStringLiteral("byte %1 = %2").arg(at).arg(uchar(damaged[at])).toStdString());
        const QString path = dir.filePath(QStringLiteral("fuzzed-%1.mp3").arg(round));
        ASSERT_TRUE(writeFileBytes(path, damaged));
        QStringList expected = frameIds(path);
        if (editTitleAndCover(path) == Outcome::refused) {
            ++refused;
            continue;
        }
        expected.removeAll(QStringLiteral("TIT2"));
        expected.removeAll(QStringLiteral("APIC"));
        QStringList after = frameIds(path);
        for (const QString &id : expected) {
            EXPECT_TRUE(after.removeOne(id)) << id.toStdString() << " lost";
        }
    }
    EXPECT_GT(refused, 0);
}
