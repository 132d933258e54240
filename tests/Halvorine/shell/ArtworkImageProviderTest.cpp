#include "shell/ArtworkImageProvider.h"

#include "records/AlbumGroup.h"
#include "library/Library.h"
#include "music/AlbumDetailModel.h"
#include "music/TrackEditorController.h"
#include "shell/WindowState.h"
#include "support/AwaitTask.h"
#include "support/HeldPool.h"
#include "support/TempAppData.h"
#include "tags/ArtworkCache.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQuickImageResponse>
#include <QTest>

#include <optional>

using namespace zelto;
using zelto::test::TempAppData;

namespace {

QByteArray encoded(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct Fixture
{
    TempAppData appData;
    Library library{QUrl::fromLocalFile(appData.path(QStringLiteral("Music")))};
    ArtworkImageProvider provider{[this] { return &library; }};
    Track track;

    Fixture()
    {
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(appData.path("Music/none.flac"));
        library.addTrack(track);
        QCoreApplication::processEvents();
    }

    // The image a request delivers, or a null image; whether it finished.
    std::pair<QImage, bool> request(const QString &id, const QSize &size, bool cancel = false)
    {
        std::unique_ptr<ArtworkImageResponse> response(
            static_cast<ArtworkImageResponse *>(provider.requestImageResponse(id, size)));
        // As the engine does: the response may finish on a decoder thread.
        QObject context;
        bool finished = false;
        QObject::connect(response.get(), &QQuickImageResponse::finished, &context, [&] { finished = true; },
                         Qt::QueuedConnection);
        if (cancel)
            response->cancel();
        const bool done = QTest::qWaitFor([&] { return finished; }, 5000);
        return {response->image(), done};
    }
};

} // namespace

TEST(ArtworkImageProvider, DecodesAtTheAskedSize)
{
    const QByteArray jpeg = encoded({1200, 800}, "JPG");
    const struct
    {
        QSize asked;
        QSize got;
    } cases[] = {
        {{160, 160}, {160, 106}},
        {{320, 0}, {320, 213}},
        {{0, 0}, {1200, 800}},
        {{2000, 2000}, {1200, 800}},  // never enlarged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked.width());
        EXPECT_EQ(ArtworkImageProvider::decode(jpeg, c.asked).size(), c.got);
    }
    EXPECT_TRUE(ArtworkImageProvider::decode("not a picture", {160, 160}).isNull());
}

TEST(ArtworkImageProvider, ServesThumbnailsFromItsCacheUntilTheArtworkChanges)
{
    Fixture f;
    const QString id = f.track.id.toString(QUuid::WithoutBraces).toUpper();
    f.library.artworkCache().setArtwork(encoded({600, 600}, "PNG"), f.track.id);

    auto [first, done] = f.request(id + "/0", {100, 100});
    ASSERT_TRUE(done);
    EXPECT_EQ(first.size(), QSize(100, 100));
    EXPECT_EQ(f.provider.decodeCount(), 1);
    EXPECT_GT(f.provider.thumbnails().heldBytes(), 0);

    // The same address again: no decode.
    EXPECT_EQ(f.request(id + "/0", {100, 100}).first.size(), QSize(100, 100));
    EXPECT_EQ(f.provider.decodeCount(), 1);

    // A new picture drops the old thumbnails; the tile's next address decodes it.
    f.library.artworkCache().setArtwork(encoded({50, 80}, "PNG"), f.track.id);
    EXPECT_EQ(f.provider.thumbnails().heldBytes(), 0);
    EXPECT_EQ(f.request(id + "/1", {100, 100}).first.size(), QSize(50, 80));
    EXPECT_EQ(f.provider.decodeCount(), 2);

    // Unknown tracks and bad ids finish without a picture.
    EXPECT_TRUE(f.request(QUuid::createUuid().toString(QUuid::WithoutBraces), {100, 100}).first.isNull());
    EXPECT_TRUE(f.request("nonsense", {100, 100}).first.isNull());
}

TEST(ArtworkImageProvider, ACancelledRequestFinishesWithoutDecoding)
{
    Fixture f;
    f.library.artworkCache().setArtwork(encoded({400, 400}, "PNG"), f.track.id);
    const auto [image, done] = f.request(f.track.id.toString(QUuid::WithoutBraces), {100, 100}, true);
    EXPECT_TRUE(done);
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(f.provider.decodeCount(), 0);
}

// The detail views show covers through the provider: a changed picture must
// give them a new address, or the engine keeps showing the old image.
TEST(ArtworkImageProvider, DetailViewsAskAgainWhenTheirCoverChanges)
{
    Fixture f;
    const QList<AlbumGroup> groups = groupAlbums(f.library.tracks());
    AlbumDetailModel album(&f.library, groups.constFirst());
    TrackEditorController editor(&f.library, f.track);
    const QString id = f.track.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(album.coverSource().startsWith("image://artwork/" + id + "/"));
    EXPECT_TRUE(editor.viewArtworkSource().startsWith("image://artwork/" + id + "/"));
    EXPECT_EQ(editor.editArtworkSource(), editor.viewArtworkSource());

    const auto sources = [&] {
        return QStringList{album.coverSource(), editor.viewArtworkSource(), editor.editArtworkSource()};
    };
    // A picture written to the file (the cache hears of it), then one put on
    // the record in memory.
    QStringList before = sources();
    f.library.artworkCache().setArtwork(encoded({64, 64}, "PNG"), f.track.id);
    for (int n = 0; n < 3; ++n)
        EXPECT_NE(sources()[n], before[n]) << n;
    before = sources();
    f.library.modifyTrack(f.track.id, [](Track &t) { t.artworkData = encoded({32, 32}, "PNG"); });
    QCoreApplication::processEvents();
    EXPECT_NE(album.coverSource(), before[0]);

    // A picture chosen in the editor shows from its own bytes until Cancel.
    editor.startEditing();
    test::awaitTask(editor.takeArtworkPaste({encoded({20, 20}, "PNG"), {}}));
    EXPECT_TRUE(editor.editArtworkSource().startsWith("data:image/png;base64,"));
    editor.cancelEditing();
    EXPECT_EQ(editor.editArtworkSource(), editor.viewArtworkSource());
}

// Covers asked for at a start, while a large library's track index is built
// on the pool, wait for it rather than build it on the window's thread.
TEST(ArtworkImageProvider, CoversAskedWhileTheIndexIsBuiltWaitForIt)
{
    TempAppData appData;
    Library::StoreContents stores;
    QList<Track> tracks;
    for (int n = 0; n < 5000; ++n) {
        Track t;
        t.id = QUuid::createUuid();
        t.url = QUrl::fromLocalFile(appData.path(QStringLiteral("Music/%1.flac").arg(n)));
        tracks.append(t);
    }
    tracks[4321].artworkData = encoded({300, 200}, "PNG");
    stores.tracks = RecordList<Track>::fromList(tracks);
    std::optional<zelto::test::HeldPool> held(std::in_place, utilityPool());
    Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))), std::move(stores));
    ASSERT_TRUE(library.isBuildingTrackLookups());
    ArtworkImageProvider provider{[&library] { return &library; }};

    std::unique_ptr<ArtworkImageResponse> response(static_cast<ArtworkImageResponse *>(
        provider.requestImageResponse(tracks[4321].id.toString(QUuid::WithoutBraces) + "/0", {150, 150})));
    QObject context;
    bool finished = false;
    QObject::connect(response.get(), &QQuickImageResponse::finished, &context, [&] { finished = true; },
                     Qt::QueuedConnection);
    // The request has reached the library.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(library.isTrackIndexed());
    EXPECT_FALSE(finished);

    held.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 30000));
    EXPECT_EQ(response->image().size(), QSize(150, 100));
    EXPECT_TRUE(library.isTrackIndexed());
}
