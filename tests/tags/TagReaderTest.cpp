#include "tags/TagReader.h"

#include "support/AudioFixtures.h"
#include "tags/TagFileInspector.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelto;
using namespace zelto::test;

namespace {

QUrl url(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

void setTitleBytes(const QString &path, const QByteArray &placeholder, const QByteArray &replacement)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray data = f.readAll();
    const qsizetype at = data.indexOf(placeholder);
    ASSERT_GE(at, 0);
    data.replace(at, placeholder.size(), replacement);
    f.seek(0);
    f.write(data);
}

} // namespace

TEST(TagReaderTest, readsAudioPropertiesAndFormatOfEachFixture)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        AudioFormat format;
        qint64 sampleRate;
    } cases[] = {
        {"tiny.flac", AudioFormat::flac, 44100}, {"tiny.mp3", AudioFormat::mp3, 44100},
        {"tiny.m4a", AudioFormat::aac, 44100},   {"tiny.ogg", AudioFormat::ogg, 44100},
        {"tiny.wav", AudioFormat::wav, 8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = TagReader::read(url(copyFixture(QString::fromLatin1(c.name), dir.path())));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->format, c.format);
        EXPECT_EQ(read->sampleRate, c.sampleRate);
        EXPECT_TRUE(read->bitrate && *read->bitrate > 0);
        EXPECT_EQ(read->duration, 0.0);  // a quarter second, in whole seconds
        EXPECT_TRUE(read->title.isEmpty());
        EXPECT_FALSE(read->year);
        EXPECT_FALSE(read->trackNumber);
        EXPECT_FALSE(read->externalID);
        EXPECT_FALSE(read->artworkData);
        EXPECT_TRUE(read->customTags.isEmpty());
    }
}

TEST(TagReaderTest, propertyTextsAreParsedByTheirRules)
{
    const struct
    {
        QString name;
        QString value;
        std::function<void(const TrackMetadata &)> check;
    } cases[] = {
        {"DISCNUMBER", "1/2", [](const auto &m) { EXPECT_EQ(m.discNumber, 1); }},
        {"DISCNUMBER", "1/", [](const auto &m) { EXPECT_FALSE(m.discNumber); }},
        {"DISCNUMBER", "1/2/3", [](const auto &m) { EXPECT_FALSE(m.discNumber); }},
        {"DISCNUMBER", "0", [](const auto &m) { EXPECT_EQ(m.discNumber, 0); }},
        {"DISCNUMBER", "+3", [](const auto &m) { EXPECT_EQ(m.discNumber, 3); }},
        {"DISCNUMBER", "3\n", [](const auto &m) { EXPECT_FALSE(m.discNumber); }},
        {"DISCNUMBER", "99999999999999999999", [](const auto &m) { EXPECT_FALSE(m.discNumber); }},
        // The lowest 64-bit number, which a track cannot hold, reads as one that does not fit.
        {"DISCNUMBER", "-9223372036854775808", [](const auto &m) { EXPECT_FALSE(m.discNumber); }},
        {"DISCNUMBER", "-9223372036854775807",
         [](const auto &m) { EXPECT_EQ(m.discNumber, -9223372036854775807); }},
        {"BPM", "-9223372036854775808", [](const auto &m) { EXPECT_FALSE(m.bpm); }},
        {"BPM", "120.5", [](const auto &m) { EXPECT_EQ(m.bpm, 121); }},
        {"BPM", "119.4", [](const auto &m) { EXPECT_EQ(m.bpm, 119); }},
        {"BPM", "-0.5", [](const auto &m) { EXPECT_EQ(m.bpm, -1); }},
        {"BPM", "fast", [](const auto &m) { EXPECT_FALSE(m.bpm); }},
        {"BPM", "1e300", [](const auto &m) { EXPECT_FALSE(m.bpm); }},
        {"ALBUMARTIST", "", [](const auto &m) { EXPECT_EQ(m.albumArtist, QStringLiteral("The Artist")); }},
        {"ALBUMARTIST", "Someone Else", [](const auto &m) { EXPECT_EQ(m.albumArtist, QStringLiteral("Someone Else")); }},
        {"ZELTO_TRACK_ID", "OWN-ID", [](const auto &m) { EXPECT_EQ(m.externalID, QStringLiteral("OWN-ID")); }},
        {"MUSICBRAINZ_RELEASEGROUPID", "", [](const auto &m) { EXPECT_FALSE(m.releaseGroupMBID); }},
        {"ZELTO_CUSTOM_KEYS", "a,,b,missing,a",
         [](const auto &m) {
             EXPECT_EQ(m.customTags, (QMap<QString, QString>{{"a", "A value"}, {"b", "B value"}}));
         }},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE((c.name + "=" + c.value).toStdString());
        const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
        setStoredProperty(path, QStringLiteral("ARTIST"), {QStringLiteral("The Artist")});
        setStoredProperty(path, QStringLiteral("ZELTO_CUSTOM_A"), {QStringLiteral("A value")});
        setStoredProperty(path, QStringLiteral("ZELTO_CUSTOM_B"), {QStringLiteral("B value")});
        setStoredProperty(path, c.name, c.value.isEmpty() ? QStringList{} : QStringList{c.value});
        const auto read = TagReader::read(url(path));
        ASSERT_TRUE(read);
        c.check(*read);
        QFile::remove(path);
    }
}

TEST(TagReaderTest, musicBrainzIdentifierWinsOverOwnTrackID)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.ogg"), dir.path());
    setStoredProperty(path, QStringLiteral("ZELTO_TRACK_ID"), {QStringLiteral("OWN")});
    setStoredProperty(path, QStringLiteral("MUSICBRAINZ_TRACKID"), {QStringLiteral("MB")});
    EXPECT_EQ(TagReader::read(url(path))->externalID, QStringLiteral("MB"));
}

TEST(TagReaderTest, backCoverAloneIsTheArtwork)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.mp3"), dir.path());
    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    addStoredPicture(path, jpeg, QStringLiteral("image/jpeg"), 4);
    EXPECT_EQ(TagReader::read(url(path))->artworkData, jpeg);
    EXPECT_EQ(TagReader::readArtwork(url(path)), jpeg);
}

TEST(TagReaderTest, unreadableFilesGiveNone)
{
    QTemporaryDir dir;
    const QByteArray flac = fixtureBytes(QStringLiteral("tiny.flac"));
    const auto write = [&dir](const QString &name, const QByteArray &data) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return f.fileName();
    };
    const QString cases[] = {
        copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("tiny.aiff")),  // not a library format
        copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("noextension")),
        write(QStringLiteral("empty.flac"), {}),
        write(QStringLiteral("text.mp3"), QByteArray("plain words, no audio\n").repeated(40)),
        write(QStringLiteral("cut.flac"), flac.left(30)),
        dir.filePath(QStringLiteral("missing.ogg")),
    };
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(TagReader::read(url(path)));
        EXPECT_FALSE(TagReader::readArtwork(url(path)));
    }
    EXPECT_FALSE(TagReader::read(QUrl(QStringLiteral("https://example.invalid/a.flac"))));
}

TEST(TagReaderTest, filesThatAreNotRegularGiveNoneAtOnce)
{
    // A FIFO named like audio: opening it to read waits for a writer.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.flac")));
    for (const QString &path : {fifo, dir.filePath(QStringLiteral("folder.flac"))}) {
        SCOPED_TRACE(path.toStdString());
        auto reading = std::async(std::launch::async, [path] {
            return !TagReader::read(url(path)) && !TagReader::readArtwork(url(path))
                && !TagReader::holdsAlbumArtist(url(path));
        });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Free the blocked reader so the test can end.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "the read blocked";
        }
        EXPECT_TRUE(reading.get());
    }
}

TEST(TagReaderTest, damagedFilesNeverCrashTheReader)
{
    QTemporaryDir dir;
    for (const char *ext : {"flac", "mp3", "m4a", "ogg", "wav"}) {
        const QByteArray whole = fixtureBytes(QStringLiteral("tiny.") + ext);
        for (const qsizetype length : {qsizetype(4), qsizetype(64), whole.size() / 3, whole.size() - 7}) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(length));
            const QString path = dir.filePath(QStringLiteral("cut%1.%2").arg(length).arg(ext));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(whole.left(length));
            f.close();
            // Whatever TagLib makes of a cut file, reading returns.
            (void)TagReader::read(url(path));
        }
    }
}

TEST(TagReaderTest, invalidUtf8TagTextStillReads)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    setStoredProperty(path, QStringLiteral("TITLE"), {QStringLiteral("PLACEHOLDER")});
    setStoredProperty(path, QStringLiteral("ARTIST"), {QStringLiteral("Intact")});
    setTitleBytes(path, "PLACEHOLDER", QByteArray("\xFF\xFEok\xC3\x28\x80zzzzz", 11));
    const auto read = TagReader::read(url(path));
    ASSERT_TRUE(read);
    // TagLib drops text it cannot decode; the rest of the file still reads.
    EXPECT_FALSE(read->title.contains(QStringLiteral("PLACEHOLDER")));
    EXPECT_EQ(read->artist, QStringLiteral("Intact"));
}
