// Files the library does not take are never tagged, though TagLib could tag
// them: the library would not read back what it wrote.
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace zelto;
using namespace zelto::test;

TEST(TagWriterOtherKindsTest, aFileOfAnotherKindIsRefusedBeforeItIsOpenedAndKeepsItsBytes)
{
    const struct
    {
        const char *fixture;
        const char *name;
    } cases[] = {
        {"reading/tiny.opus", "05 Ashes.opus"},
        {"reading/tiny.aiff", "05 Ashes.aiff"},
        // A library file under a further extension (a download's part file).
        {"tiny.flac", "05 Ashes.flac.part"},
        {"tiny.mp3", "05 Ashes"},
    };
    const QByteArray cover = fixtureBytes(QStringLiteral("cover.jpg"));
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = copyFixture(QString::fromLatin1(c.fixture), dir.path(), QString::fromUtf8(c.name));
        // Not readable as a library file either: nothing to start a track from.
        EXPECT_FALSE(TagReader::read(QUrl::fromLocalFile(path)));
        Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(path);
        track.title = QStringLiteral("Ashes");
        const QByteArray before = fileBytes(path);

        const std::function<void()> writes[] = {
            [&] { TagWriter::write(track); },
            [&] { TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), track.url); },
            [&] { TagWriter::writeArtwork({}, QStringLiteral("image/jpeg"), track.url); },
        };
        for (const auto &write : writes) {
            try {
                write();
                ADD_FAILURE() << "written";
            } catch (const TagWriter::WriteError &error) {
                EXPECT_EQ(error.kind(), TagWriter::WriteError::Kind::unsupportedFormat);
                EXPECT_EQ(error.message(), QStringLiteral("“%1” can’t be tagged: only FLAC, MP3, M4A, AAC, Ogg and "
                                                          "WAV files can.")
                                               .arg(QString::fromUtf8(c.name)));
            }
            EXPECT_EQ(fileBytes(path), before);
        }
        // Refused before it is looked for: the reason is the kind of file.
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_THROW(
            {
                try {
                    TagWriter::writeArtwork(cover, QStringLiteral("image/jpeg"), track.url);
                } catch (const TagWriter::WriteError &error) {
                    EXPECT_EQ(error.kind(), TagWriter::WriteError::Kind::unsupportedFormat);
                    throw;
                }
            },
            TagWriter::WriteError);
    }
}
