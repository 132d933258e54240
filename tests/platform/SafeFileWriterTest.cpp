/*
 * Checks SafeFileWriter and writeWholeFile, which write into a temporary file and put it over the
 * destination only on commit. Each test lists the folder afterwards with entries, hidden files
 * included, to show no temporary file is left. The cases cover keeping an existing file's mode, a
 * write refused by a file size limit, a writer dropped without commit, and background syncing
 * while a large file grows.
 */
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

// Every entry except . and .., hidden ones included, sorted by name.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(SafeFileWriter, ReplacesTheFileWholeAndKeepsItsPermissions)
{
    QTemporaryDir dir;
    // The sub folder doesn't exist yet, so the first write must create it.
    const QString path = dir.filePath(QStringLiteral("sub/store.json"));
    writeWholeFile(path, QByteArrayLiteral("first"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    writeWholeFile(path, QByteArrayLiteral("second version"));

    EXPECT_EQ(fileBytes(path), QByteArrayLiteral("second version"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Only the destination remains in the folder after the replace.
    EXPECT_EQ(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("store.json")});
}

TEST(SafeFileWriter, AFailedWriteKeepsTheOldFileAndNamesTheCause)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library.json"));
    writeWholeFile(path, QByteArrayLiteral("the library"));

    const QByteArray big(64 * 1024, 'x');
    try {
        // The limit lives inside the try block, so it is lifted during unwinding before the old
        // file is read back.
        FileSizeLimit limit(4096);
        writeWholeFile(path, big);
        FAIL() << "a write past the limit passed";
    } catch (const FileError &e) {
        EXPECT_EQ(e.kind(), FileError::Kind::writeFailed);
        // The errno of the failed write is kept; EFBIG is what a write past RLIMIT_FSIZE gets.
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
    // Leaving scope without commit removes the temporary file, and no destination was ever made.
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

// A large file synced in the background while it grows: the whole file, or on
// a failed write the old one and no temporary file (the sync that may still
// run holds the descriptor being closed).
TEST(SafeFileWriter, SyncsWhileWritingAndStillCommitsWholeOrNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("episode.mp3"));
    constexpr int kPieces = 72;
    // Each 1 MiB piece is a single letter, cycling through 26, so a misplaced piece shows in the
    // compare.
    const auto piece = [](int i) { return QByteArray(1024 * 1024, char('a' + i % 26)); };
    {
        SafeFileWriter writer(path);
        writer.setSyncsWhileWriting(true);
        writer.open();
        for (int i = 0; i < kPieces; ++i)
            ASSERT_EQ(writer.write(piece(i)), 1024 * 1024);
        writer.commit();
    }
    const QByteArray written = fileBytes(path);
    ASSERT_EQ(written.size(), qsizetype(kPieces) * 1024 * 1024);
    for (int i = 0; i < kPieces; ++i)
        ASSERT_EQ(written.mid(qsizetype(i) * 1024 * 1024, 1024 * 1024), piece(i)) << i;

    {
        SafeFileWriter writer(path);
        writer.setSyncsWhileWriting(true);
        writer.open();
        // The 40 MiB limit is set after open, so exactly 40 full pieces fit and the 41st write
        // falls short.
        FileSizeLimit limit(40 * 1024 * 1024);
        int i = 0;
        while (i < kPieces && writer.write(piece(i)) == 1024 * 1024)
            ++i;
        EXPECT_EQ(i, 40);
        EXPECT_EQ(writer.writeErrno(), EFBIG);
        // commit must throw once a write has failed.
        EXPECT_THROW(writer.commit(), FileError);
    }
    // The first version, all 72 MiB, is still in place, and no temporary file is left.
    EXPECT_EQ(fileBytes(path).size(), written.size());
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("episode.mp3")});
}
