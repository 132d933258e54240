/*
 * Tests for the sweep that removes the working copies a crash leaves behind: hidden, prefixed
 * regular files of the tag, move, write and device-copy kinds, once they are stale. A shared
 * helper fills a folder with such copies, beside names that only look alike, a link and a folder
 * bearing the prefix. Each test then moves the test clock forward and checks what went. One test
 * calls the sweep directly at two clock times, one shows that a copy carrying an old modification
 * time still counts as fresh, and one runs each scanning, organising or writing path and checks
 * that it clears its own folder the same way.
 */
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "library/LibraryOpsSupport.h"
#include "platform/SafeFileWriter.h"
#include "platform/StaleTemporaries.h"
#include "support/AudioFixtures.h"
#include "support/TestClock.h"
#include "sync/DeviceFiles.h"
#include "tags/TagWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zelto;
using zelto::test::copyFixture;

namespace {

// Read from the system rather than the test clock, so each offset counts from when the litter was
// really written.
Date realNow()
{
    return dateFromDateTime(QDateTime::currentDateTimeUtc());
}

// ASSERT_TRUE in a void helper returns only from this helper on failure, so the calling test
// carries on.
void writeFile(const QString &path, const QByteArray &bytes = "left behind")
{
    ASSERT_TRUE(test::writeFileBytes(path, bytes));
}

// Hidden and System bring in dot-files and links; sorting by name lets the result compare equal to
// a sorted list.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What a crash leaves in a folder, beside names that only look alike and
// things that are not regular files.
struct Litter
{
    QStringList ours;     // stale working copies: must go
    QStringList foreign;  // must stay, whatever their age
};

// Neither kind nor middle alone decides: ".zelto-tags-9a" is ours, but ".zelto-tags-" with nothing
// after the prefix is not. A move copy counts only with a UUID-shaped middle and its own suffix,
// so ".zelto-move-mine.tmp" and ".zelto-move-x.part" stay.
Litter litter(const QString &folder, const QString &outside)
{
    Litter l;
    l.ours = {QStringLiteral(".zelto-tags-1f2e3d.flac"), QStringLiteral(".zelto-tags-9a"),
              QStringLiteral(".zelto-move-0b7c1c7e-5a3e-4b1a-9d57-1b2c3d4e5f60.tmp"),
              QStringLiteral(".zelto-write-0b7c1c7e-5a3e-4b1a-9d57-1b2c3d4e5f60.tmp"),
              QStringLiteral(".zelto-copy-0b7c1c7e5a3e.part")};
    for (const QString &name : l.ours)
        writeFile(QDir(folder).filePath(name));
    const QStringList lookalikes{QStringLiteral(".zelto-tags-"), QStringLiteral(".zelto-move-x.part"),
                                 QStringLiteral(".zelto-move-.tmp"), QStringLiteral(".zelto-move-mine.tmp"),
                                 QStringLiteral(".zelto-write-x"),
                                 QStringLiteral("zelto-tags-x.flac"), QStringLiteral(".zelto-settings.tmp"),
                                 QStringLiteral(".zelto-copy-.part"),
                                 QStringLiteral("song.flac"), QStringLiteral(".hidden")};
    for (const QString &name : lookalikes)
        writeFile(QDir(folder).filePath(name));
    // The look-alikes start the list of what must stay; the link and the folder join it below.
    l.foreign = lookalikes;
    // A link with our name pointing at a regular file elsewhere, and a folder
    // with our name: neither is ours to remove, nor is what the link names.
    writeFile(outside);
    EXPECT_TRUE(QFile::link(outside, QDir(folder).filePath(QStringLiteral(".zelto-tags-link.flac"))));
    EXPECT_TRUE(QDir(folder).mkdir(QStringLiteral(".zelto-tags-folder")));
    // A working-copy name inside the prefixed folder shows whether the sweep descends into folders
    // it must leave.
    writeFile(QDir(folder).filePath(QStringLiteral(".zelto-tags-folder/.zelto-tags-inside.flac")));
    l.foreign << QStringLiteral(".zelto-tags-link.flac") << QStringLiteral(".zelto-tags-folder");
    // Sorted to match the name-ordered listing taken after the sweep.
    l.foreign.sort();
    return l;
}

} // namespace

TEST(StaleTemporaries, removesOnlyOurOwnRegularFilesOnceAnHourOld)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Album"));
    const QString outside = dir.filePath(QStringLiteral("elsewhere/.zelto-tags-target.flac"));
    const Litter l = litter(folder, outside);

    {
        // Fresh: a write may still be using them.
        test::ScopedClock clock(realNow() + 60);
        // A minute after writing, every entry is still there.
        EXPECT_EQ(StaleTemporaries::removeStale(folder), 0);
        EXPECT_EQ(namesIn(folder).size(), l.ours.size() + l.foreign.size());
    }
    {
        test::ScopedClock clock(realNow() + 2 * 3600);
        // Two hours on, exactly the five working copies go, and the return value counts them.
        EXPECT_EQ(StaleTemporaries::removeStale(folder), l.ours.size());
    }
    EXPECT_EQ(namesIn(folder), l.foreign);
    // Removing nothing through the link leaves its target in place.
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral(".zelto-tags-folder/.zelto-tags-inside.flac"))));
}

TEST(StaleTemporaries, aCopyWithItsSourcesOldTimesIsStillInUse)
{
    // A move across file systems gives its copy the source's modification
    // time while it is still writing it: the inode's change time tells.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral(".zelto-move-0b7c1c7e-5a3e-4b1a-9d57-1b2c3d4e5f60.tmp"));
    writeFile(copy);
    // Access and modification times set far in the past; setting them still gives the inode a
    // change time of now.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), old, 0), 0);

    // Only a minute past that change time, so the sweep keeps the copy despite its old
    // modification time.
    test::ScopedClock clock(realNow() + 60);
    EXPECT_EQ(StaleTemporaries::removeStale(dir.path()), 0);
    EXPECT_TRUE(QFile::exists(copy));
}

// Each place that scans, organises or writes a folder clears it of stale
// working copies, and touches nothing else there.
TEST(StaleTemporaries, scanOrganiseTagWriteAndWholeFileWriteClearTheirFolder)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &root, const QString &folder)> run;
    };
    const Case cases[] = {
        {"folder scan",
         [](const QString &root, const QString &) { (void)Library::scanFolder(QUrl::fromLocalFile(root)); }},
        {"organise",
         [](const QString &root, const QString &folder) {
             Track track;
             track.id = QUuid::createUuid();
             track.url = QUrl::fromLocalFile(copyFixture(QStringLiteral("tiny.flac"), root, QStringLiteral("loose.flac")));
             track.artist = QStringLiteral("Artist");
             track.album = QStringLiteral("Album");
             track.title = QStringLiteral("Song");
             // Pins that the organised file lands in the littered folder, so the organise really
             // works there.
             ASSERT_EQ(LibraryOrganizer::destinationURL(track, QUrl::fromLocalFile(root)).toLocalFile(),
                       folder + QStringLiteral("/Song.flac"));
             (void)LibraryOrganizer::organize(track, QUrl::fromLocalFile(root), false);
         }},
        {"tag write",
         [](const QString &, const QString &folder) {
             Track track;
             track.id = QUuid::createUuid();
             track.url = QUrl::fromLocalFile(copyFixture(QStringLiteral("tiny.flac"), folder, QStringLiteral("track.flac")));
             track.title = QStringLiteral("Retitled");
             TagWriter::write(track);
         }},
        {"whole-file write",
         [](const QString &, const QString &folder) { writeWholeFile(folder + QStringLiteral("/list.m3u8"), "#EXTM3U\n"); }},
        {"copy onto a device",
         [](const QString &root, const QString &folder) {
             const QString source = copyFixture(QStringLiteral("tiny.flac"), root, QStringLiteral("source.flac"));
             DeviceFiles::copyFile(source, folder + QStringLiteral("/song.flac"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Music"));
        const QString folder = root + QStringLiteral("/Artist/Album");
        const Litter l = litter(folder, dir.filePath(QStringLiteral("elsewhere/target.flac")));
        // Two hours on, every working copy is stale and only the name and the kind of entry
        // decide.
        test::ScopedClock clock(realNow() + 2 * 3600);

        c.run(root, folder);

        // Checked by membership, not equality, since each run adds its own file to the folder.
        const QStringList left = namesIn(folder);
        for (const QString &name : l.ours)
            EXPECT_FALSE(left.contains(name)) << name.toStdString();
        for (const QString &name : l.foreign)
            EXPECT_TRUE(left.contains(name)) << name.toStdString();
    }
}
