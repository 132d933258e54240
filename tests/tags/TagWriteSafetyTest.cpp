// A tag write never damages or loses the file it writes: failed writes,
// pictures too large for the format, and what a replaced file must keep.
#include "tags/TagReader.h"
#include "tags/TagWriter.h"
#include "tags/TagWriterTesting.h"

#include "support/AudioFixtures.h"
#include "support/FileSizeLimit.h"
#include "tags/TagFileInspector.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace zelto;
using namespace zelto::test;
using WriteError = TagWriter::WriteError;

namespace {

const char *const formats[] = {"flac", "mp3", "m4a", "ogg", "wav"};

// Bytes that claim to be a JPEG but hold noise: no picture at all.
QByteArray randomJpegBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    return bytes;
}

// A real JPEG of noise, which does not compress: about 200 KB at 300x300.
QByteArray noiseJpeg(int side)
{
    QImage noise(side, side, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "JPEG", 100);
    return jpeg;
}

QStringList workingCopies(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".zelto-*")}, QDir::Files | QDir::Hidden);
}

QString writeErrorMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const WriteError &error) {
        EXPECT_EQ(error.kind(), WriteError::Kind::saveFailed);
        return error.message();
    }
    ADD_FAILURE() << "no WriteError thrown";
    return {};
}

Track trackFor(const QString &path)
{
    Track track = Track::fromMetadata(*TagReader::read(QUrl::fromLocalFile(path)),
                                      QUuid(QStringLiteral("{0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E}")),
                                      QUrl::fromLocalFile(path), 0);
    track.title = QStringLiteral("A new title");
    return track;
}

} // namespace

TEST(TagWriteSafetyTest, failedWritesKeepTheOriginalAndSayWhy)
{
    QTemporaryDir dir;
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const QString path = copyFixture(QStringLiteral("tiny.") + format, dir.path());
        const QByteArray original = fileBytes(path);
        // The working copy fits; the tag with its picture does not.
        const QByteArray picture = noiseJpeg(300);
        ASSERT_GT(picture.size(), 100'000);
        QString message;
        {
            const FileSizeLimit limit(rlim_t(original.size()) + 20'000);
            message = writeErrorMessage([&] {
                TagWriter::writeArtwork(picture, QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
            });
        }
        EXPECT_EQ(message, QStringLiteral("The tags couldn’t be saved: the file is too large for the disk."));
        EXPECT_EQ(fileBytes(path), original);
        EXPECT_EQ(workingCopies(dir.path()), QStringList());
    }
}

TEST(TagWriteSafetyTest, picturesTooLargeForTheFormatAreScaledDownAsJpeg)
{
    // Noise does not compress: a PNG above the 16 MiB a FLAC block holds.
    QImage noise(2400, 2400, QImage::Format_RGB32);
    QRandomGenerator generator(3);
    for (int y = 0; y < noise.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise.save(&buffer, "PNG", 100));
    }
    ASSERT_GT(png.size(), 16 << 20);

    QTemporaryDir dir;
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const QString path = copyFixture(QStringLiteral("tiny.") + format, dir.path());
        TagWriter::writeArtwork(png, QStringLiteral("image/png"), QUrl::fromLocalFile(path));
        const auto read = TagReader::read(QUrl::fromLocalFile(path));
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->artworkData);
        EXPECT_TRUE(read->artworkData->startsWith("\xFF\xD8\xFF"));
        EXPECT_LE(read->artworkData->size(), 16 << 20);
        const QImage stored = QImage::fromData(*read->artworkData);
        EXPECT_FALSE(stored.isNull());
        EXPECT_EQ(stored.width(), stored.height());
        if (QString::fromLatin1(format) == QStringLiteral("flac")) {
            QProcess flac;
            flac.start(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path});
            ASSERT_TRUE(flac.waitForFinished(60000));
            EXPECT_EQ(flac.exitCode(), 0) << flac.readAllStandardError().toStdString();
        }
    }

    // Too large and no picture at all: refused, the file untouched.
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path(), QStringLiteral("refused.flac"));
    const QByteArray original = fileBytes(path);
    try {
        TagWriter::writeArtwork(randomJpegBytes(17 << 20), QStringLiteral("image/jpeg"), QUrl::fromLocalFile(path));
        ADD_FAILURE() << "no WriteError thrown";
    } catch (const WriteError &error) {
        EXPECT_EQ(error.kind(), WriteError::Kind::notAPicture);
    }
    EXPECT_EQ(fileBytes(path), original);
}

TEST(TagWriteSafetyTest, keepsExtendedAttributesAclsAndMode)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_EQ(::chmod(encoded.constData(), 0640), 0);
    if (::setxattr(encoded.constData(), "user.origin", "ripped", 6, 0) != 0)
        GTEST_SKIP() << "this file system takes no user extended attributes";
    // An access ACL granting user 4242 read and write (version 2; tag, permissions, id).
    QByteArray acl;
    const auto entry = [&acl](quint16 tag, quint16 permissions, quint32 id) {
        acl.append(reinterpret_cast<const char *>(&tag), 2);
        acl.append(reinterpret_cast<const char *>(&permissions), 2);
        acl.append(reinterpret_cast<const char *>(&id), 4);
    };
    const quint32 version = 2;
    acl.append(reinterpret_cast<const char *>(&version), 4);
    entry(0x01, 6, quint32(-1));  // owner
    entry(0x02, 6, 4242);         // user 4242
    entry(0x04, 4, quint32(-1));  // owning group
    entry(0x10, 6, quint32(-1));  // mask
    entry(0x20, 0, quint32(-1));  // others
    const bool hasAcl = ::setxattr(encoded.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);

    TagWriter::write(trackFor(path));

    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->title, QStringLiteral("A new title"));
    char value[64] = {};
    EXPECT_EQ(::getxattr(encoded.constData(), "user.origin", value, sizeof value), 6);
    EXPECT_EQ(QByteArray(value), QByteArray("ripped"));
    if (hasAcl) {
        QByteArray kept(256, '\0');
        const ssize_t size = ::getxattr(encoded.constData(), "system.posix_acl_access", kept.data(), size_t(kept.size()));
        EXPECT_EQ(kept.left(size), acl);
    }
    struct stat after {};
    ASSERT_EQ(::stat(encoded.constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST(TagWriteSafetyTest, fileWithHardLinksIsWrittenInPlaceForEveryName)
{
    QTemporaryDir dir;
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const QString path = copyFixture(QStringLiteral("tiny.") + format, dir.path());
        const QString other = dir.filePath(QStringLiteral("other name.") + format);
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        Track track = trackFor(path);
        // Longer than any padding, so the file grows.
        track.title = QString(9000, u'x');

        TagWriter::write(track);

        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_GT(after.st_size, before.st_size);
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(other))->title, track.title);
        EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(path))->externalID, track.id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(workingCopies(dir.path()), QStringList());
        QFile::remove(path);
        QFile::remove(other);
    }
}

TEST(TagWriteSafetyTest, failedWriteInPlaceKeepsTheOriginalAndTheProvedCopy)
{
    QTemporaryDir dir;
    const QString path = copyFixture(QStringLiteral("tiny.flac"), dir.path());
    const QString other = dir.filePath(QStringLiteral("other name.flac"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    const QByteArray original = fileBytes(path);
    Track track = trackFor(path);
    track.title = QString(9000, u'x');
    // The proved copy is made; growing the original then fails.
    std::optional<FileSizeLimit> limit;
    TagWriter::testing::beforeWritingInPlace = [&] { limit.emplace(rlim_t(original.size())); };

    const QString message = writeErrorMessage([&] { TagWriter::write(track); });
    limit.reset();
    TagWriter::testing::beforeWritingInPlace = nullptr;

    EXPECT_TRUE(message.contains(QStringLiteral("the file is unchanged"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("tiny.flac.tagged"))) << message.toStdString();
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_EQ(fileBytes(other), original);
    const QString kept = path + QStringLiteral(".tagged");
    ASSERT_TRUE(QFile::exists(kept));
    QFile::rename(kept, dir.filePath(QStringLiteral("kept.flac")));
    EXPECT_EQ(TagReader::read(QUrl::fromLocalFile(dir.filePath(QStringLiteral("kept.flac"))))->title, track.title);
    EXPECT_EQ(workingCopies(dir.path()), QStringList());
}

TEST(TagWriteSafetyTest, folderThatCannotTakeAWorkingCopyIsRefusedClearly)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    const QString path = copyFixture(QStringLiteral("tiny.ogg"), folder);
    const QByteArray original = fileBytes(path);
    const Track track = trackFor(path);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

    // Root writes into any folder: the write runs in a child as "nobody", who
    // owns the file but may not add to the folder.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        QByteArray message = "no error";
        try {
            TagWriter::write(track);
        } catch (const WriteError &error) {
            message = error.message().toUtf8();
        }
        [[maybe_unused]] const auto written = ::write(pipeFds[1], message.constData(), size_t(message.size()));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    EXPECT_EQ(message, "The tags couldn’t be saved: you don’t have permission.") << message.toStdString();
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_EQ(workingCopies(folder), QStringList());
}
