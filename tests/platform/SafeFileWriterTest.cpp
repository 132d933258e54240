#include "platform/FileError.h"
#include "platform/SafeFileWriter.h"

#include "support/AudioFixtures.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace zelto;
using zelto::test::fileBytes;
using zelto::test::FileSizeLimit;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(SafeFileWriter, ReplacesTheFileWholeAndKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/store.json"));
    writeWholeFile(path, QByteArrayLiteral("first"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    writeWholeFile(path, QByteArrayLiteral("second version"));

    EXPECT_EQ(fileBytes(path), QByteArrayLiteral("second version"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("store.json")});
}

TEST(SafeFileWriter, AFailedWriteKeepsTheOldFileAndNamesTheCause)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library.json"));
    writeWholeFile(path, QByteArrayLiteral("the library"));

    const QByteArray big(64 * 1024, 'x');
    try {
        FileSizeLimit limit(4096);
        writeWholeFile(path, big);
        FAIL() << "a write past the limit passed";
    } catch (const FileError &e) {
        EXPECT_EQ(e.kind(), FileError::Kind::writeFailed);
        EXPECT_EQ(e.errnoValue(), EFBIG);
        EXPECT_FALSE(e.cause().isEmpty());
    }
    EXPECT_EQ(fileBytes(path), QByteArrayLiteral("the library"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("library.json")});
}

TEST(SafeFileWriter, AWriterDroppedWithoutCommitLeavesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.m3u8"));
    {
        SafeFileWriter writer(path);
        writer.open();
        EXPECT_EQ(writer.write("half"), 4);
    }
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}
