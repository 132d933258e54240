/*
 * Checks ArtworkCache's reading rules: requests made while a read runs share it, and results are
 * kept by track id even after the file moves. An absence is remembered until invalidation, and
 * `setArtwork` answers without any read. A read that finishes after newer artwork was set, or
 * after invalidation, must not replace the cached value. `GatedReader` counts reads and can hold
 * each one on a semaphore, so the tests can issue requests while a read is still running. The last
 * test reads real fixture files through a default-constructed cache.
 */
#include "tags/ArtworkCache.h"

#include "support/AudioFixtures.h"
#include "support/AwaitTask.h"
#include "tags/TagFileInspector.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>

using namespace zelto;
using namespace zelto::test;

namespace {

// Counts reads; each read waits until the test lets it finish, so requests
// can be made while it runs.
struct GatedReader
{
    // Incremented on entry to every read, before any wait, so it also counts reads still held at
    // the gate.
    std::atomic<int> reads{0};
    // Starts with no permits; while closed, each read blocks until the test releases one.
    QSemaphore gate;
    // The gate is used only while this is false.
    std::atomic<bool> open{true};
    // What every read returns; tests change it to return an absence or a different picture.
    std::optional<QByteArray> result = QByteArray("picture");

    // The lambda captures `this`, so the GatedReader must outlive the cache; each test declares it
    // before the cache for that reason.
    ArtworkCache::Reader reader()
    {
        return [this](const QUrl &) {
            ++reads;
            // Each held read takes one permit, so the test must release one for every read it
            // started.
            if (!open)
                gate.acquire();
            // `result` is loaded only after the gate is passed, so a change made while a read
            // waits reaches that read as well.
            return result;
        };
    }
};

// All tracks share one default path; the cache must tell them apart by id alone.
Track track(int n, const QString &path = QStringLiteral("/nowhere/a.flac"))
{
    Track t;
    t.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
    t.url = QUrl::fromLocalFile(path);
    return t;
}

} // namespace

TEST(ArtworkCacheTest, concurrentRequestsShareOneRead)
{
    GatedReader gated;
    // Closed before any request, so the second request arrives while the first read is still held.
    gated.open = false;
    ArtworkCache cache(gated.reader());
    auto first = cache.artwork(track(1));
    auto second = cache.artwork(track(1));
    gated.gate.release();
    EXPECT_EQ(awaitTask(std::move(first)), QByteArray("picture"));
    EXPECT_EQ(awaitTask(std::move(second)), QByteArray("picture"));
    // A single read served both waiting requests.
    EXPECT_EQ(gated.reads.load(), 1);

    // Answered from the cache from now on, also after the file moved.
    EXPECT_EQ(awaitTask(cache.artwork(track(1, QStringLiteral("/elsewhere/b.flac")))), QByteArray("picture"));
    EXPECT_EQ(gated.reads.load(), 1);
}

TEST(ArtworkCacheTest, absenceIsRememberedUntilInvalidated)
{
    GatedReader gated;
    gated.result = std::nullopt;
    ArtworkCache cache(gated.reader());
    EXPECT_FALSE(awaitTask(cache.artwork(track(2))));
    EXPECT_FALSE(awaitTask(cache.artwork(track(2))));
    EXPECT_EQ(gated.reads.load(), 1);

    // Clears the remembered absence, so the next request must read again.
    cache.invalidate(track(2).id);
    gated.result = QByteArray("new");
    EXPECT_EQ(awaitTask(cache.artwork(track(2))), QByteArray("new"));
    EXPECT_EQ(gated.reads.load(), 2);
}

TEST(ArtworkCacheTest, setArtworkAnswersWithoutReading)
{
    GatedReader gated;
    ArtworkCache cache(gated.reader());
    cache.setArtwork(QByteArray("given"), track(3).id);
    // `nullopt` records a known absence, which is answered as no picture.
    cache.setArtwork(std::nullopt, track(4).id);
    EXPECT_EQ(awaitTask(cache.artwork(track(3))), QByteArray("given"));
    EXPECT_FALSE(awaitTask(cache.artwork(track(4))));
    EXPECT_EQ(gated.reads.load(), 0);
}

TEST(ArtworkCacheTest, lateResultOfACancelledReadNeverReplacesNewerArtwork)
{
    GatedReader gated;
    gated.open = false;
    gated.result = QByteArray("stale file picture");
    ArtworkCache cache(gated.reader());

    auto running = cache.artwork(track(5));
    // Set while the read for track 5 is held at the gate, so the read finishes after it.
    cache.setArtwork(QByteArray("newer"), track(5).id);
    gated.gate.release();
    // The read's own caller still gets what was read...
    EXPECT_EQ(awaitTask(std::move(running)), QByteArray("stale file picture"));
    // ...but the cache keeps the newer value.
    EXPECT_EQ(awaitTask(cache.artwork(track(5))), QByteArray("newer"));

    // Invalidated mid-read, then asked again: the second read is the one kept.
    auto old = cache.artwork(track(6));
    // Invalidated while the first read for track 6 is still held.
    cache.invalidate(track(6).id);
    gated.result = QByteArray("fresh");
    auto fresh = cache.artwork(track(6));
    // Two permits, one for each read of track 6 that may be waiting.
    gated.gate.release(2);
    (void)awaitTask(std::move(old));
    EXPECT_EQ(awaitTask(std::move(fresh)), QByteArray("fresh"));
    // Opened so that any further read would not block, letting the count below show whether one
    // happened.
    gated.open = true;
    const int reads = gated.reads.load();
    EXPECT_EQ(awaitTask(cache.artwork(track(6))), QByteArray("fresh"));
    EXPECT_EQ(gated.reads.load(), reads);
}

TEST(ArtworkCacheTest, readsRealFiles)
{
    QTemporaryDir dir;
    const QString withCover = copyFixture(QStringLiteral("tiny.ogg"), dir.path());
    const QByteArray png = fixtureBytes(QStringLiteral("cover.png"));
    addStoredPicture(withCover, png, QStringLiteral("image/png"), 3);
    ArtworkCache cache;
    EXPECT_EQ(awaitTask(cache.artwork(track(7, withCover))), png);
    // A file that does not exist yields no picture.
    EXPECT_FALSE(awaitTask(cache.artwork(track(8, dir.filePath(QStringLiteral("missing.flac"))))));
    // A WAV fixture with no picture added yields no picture.
    EXPECT_FALSE(awaitTask(cache.artwork(track(9, copyFixture(QStringLiteral("tiny.wav"), dir.path())))));
}
