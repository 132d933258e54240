/*
 * Checks that ArtworkCache keeps its pictures within a byte budget, drops the least recently used
 * picture first and keeps remembered absences. It also checks that the cache signals changes to a
 * track's picture, and that a scanned track whose record holds no picture bytes still gets its
 * cover from the file through the library's cache. The first two tests give the cache a reader
 * lambda in place of real files, and `track(n)` builds tracks whose ids and file names follow from
 * `n`.
 */
#include "files/FolderScanner.h"
#include "library/Library.h"
#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "support/TempAppData.h"
#include "tags/ArtworkCache.h"
#include "tags/TagFileInspector.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>

using namespace zelto;
using namespace zelto::test;

namespace {

Track track(int n)
{
    Track t;
    // The id's last group is `n` zero-padded to 12 digits, so track 9 gets `...-000000000009`; the
    // URL's file name becomes `9.flac`, which the reader below keys on.
    t.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
    t.url = QUrl::fromLocalFile(QStringLiteral("/nowhere/%1.flac").arg(n));
    return t;
}

} // namespace

TEST(ArtworkBudget, LeastRecentlyUsedPicturesGoFirstAbsencesStay)
{
    std::atomic<int> reads{0};
    // Track 9 has no picture; every other one its own 100 bytes.
    ArtworkCache cache([&reads](const QUrl &url) -> std::optional<QByteArray> {
        ++reads;
        const QString name = url.fileName();
        if (name == QStringLiteral("9.flac"))
            return std::nullopt;
        // The fill byte is the file name's first character, so track 2's picture is 100 bytes of
        // '2', which is compared later.
        return QByteArray(100, name.at(0).toLatin1());
    });
    // 250 bytes hold two 100-byte pictures but not three.
    cache.setByteBudget(250);

    EXPECT_FALSE(awaitTask(cache.artwork(track(9))));
    EXPECT_TRUE(awaitTask(cache.artwork(track(1))));
    EXPECT_TRUE(awaitTask(cache.artwork(track(2))));
    EXPECT_TRUE(awaitTask(cache.artwork(track(1))));  // 1 is now the more recent
    // The reads are for 9, 1 and 2; the second request for 1 is answered from the cache.
    EXPECT_EQ(reads.load(), 3);
    // Adding 3 would make 300 bytes, over 250, so 2, the least recently used, is dropped and 1 and
    // 3 remain, 200 bytes.
    EXPECT_TRUE(awaitTask(cache.artwork(track(3))));

    EXPECT_EQ(cache.heldBytes(), 200);
    EXPECT_EQ(cache.knownPresence(track(1).id), true);
    EXPECT_EQ(cache.knownPresence(track(2).id), std::nullopt);  // dropped: read again when asked
    EXPECT_EQ(cache.knownPresence(track(9).id), false);         // absence kept
    EXPECT_EQ(awaitTask(cache.artwork(track(2))), QByteArray(100, '2'));
    // Asking for 2 again is the fifth read, and another picture must give way to keep the total
    // within 250.
    EXPECT_EQ(reads.load(), 5);
    EXPECT_LE(cache.heldBytes(), 250);

    // A smaller budget trims at once.
    cache.setByteBudget(100);
    // Only one 100-byte picture fits; 2, the most recently read, is the one kept.
    EXPECT_EQ(cache.heldBytes(), 100);
    EXPECT_EQ(cache.knownPresence(track(2).id), true);
}

TEST(ArtworkBudget, SignalsWhenATracksPictureChanges)
{
    ArtworkCache cache([](const QUrl &) { return std::optional<QByteArray>(); });
    QSignalSpy changed(&cache, &ArtworkCache::artworkChanged);
    cache.setArtwork(QByteArray("a"), track(1).id);
    cache.setArtwork(QByteArray("a"), track(1).id);  // the same picture: no news
    cache.setArtwork(QByteArray("b"), track(1).id);
    cache.setArtwork(std::nullopt, track(1).id);
    cache.invalidate(track(1).id);
    // Four signals are expected: "a", "b", the absence and the invalidation; the repeated "a" adds
    // none.
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(changed[0][0].toUuid(), track(1).id);
}

// The scan keeps no picture bytes; the library's cache still finds the
// picture in the file instead of remembering an absence.
TEST(ArtworkBudget, ScannedTracksCarryNoPictureYetShowTheirCover)
{
    TempAppData appData;
    const QString folder = appData.path(QStringLiteral("Music"));
    QDir().mkpath(folder);
    const QString path = copyFixture(QStringLiteral("tiny.flac"), folder);
    const QByteArray jpeg = fixtureBytes(QStringLiteral("cover.jpg"));
    // Type 3 is the front cover in FLAC/ID3v2 picture numbering.
    addStoredPicture(path, jpeg, QStringLiteral("image/jpeg"), 3);

    const QList<Track> scanned = FolderScanner::scan(QUrl::fromLocalFile(folder), 1);
    ASSERT_EQ(scanned.size(), 1);
    EXPECT_FALSE(scanned[0].artworkData);

    Library library(QUrl::fromLocalFile(folder));
    library.addTrack(scanned[0]);
    QCoreApplication::processEvents();
    // The result must be exactly the embedded JPEG, so it was read from the file and not taken as
    // an absence from the scan.
    EXPECT_EQ(awaitTask(library.artworkCache().artwork(scanned[0])), jpeg);
}
