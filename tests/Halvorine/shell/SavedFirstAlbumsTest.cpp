#include "music/AlbumFirstPass.h"
#include "music/AlbumGroupModel.h"
#include "music/MusicTestSupport.h"
#include "music/SavedFirstAlbums.h"
#include "music/TrackTableModel.h"
#include "shell/AppCoordinator.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/ShellTestSupport.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "rip/CDRipController.h"
#include "stores/StoreLoadMarker.h"
#include "StoreLocations.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::test;

namespace {

QString libraryFile()
{
    return StoreLocations::libraryURL().toLocalFile();
}

QStringList keysOf(const std::vector<AlbumFirstPass::Album> &albums)
{
    QStringList keys;
    for (const AlbumFirstPass::Album &album : albums)
        keys.append(album.key);
    return keys;
}

TEST(SavedFirstAlbums, ComeBackOnlyForTheFileTheyWereSavedFor)
{
    TempAppData appData;
    QDir().mkpath(QFileInfo(libraryFile()).absolutePath());
    AlbumFirstPass::Album dated{QStringLiteral("A::One"), QStringLiteral("A"), QStringLiteral("One"), 1999,
                                QUuid::createUuid(), {QUuid::createUuid(), QUuid::createUuid()}};
    AlbumFirstPass::Album undated{QStringLiteral("B é 🎵::"), QStringLiteral("B é 🎵"), QString(), std::nullopt,
                                  QUuid::createUuid(), {QUuid::createUuid()}};
    const QByteArray identity("1 2 3 4 5");
    ASSERT_TRUE(SavedFirstAlbums::save(identity, {dated, undated}));

    const auto loaded = SavedFirstAlbums::load(identity);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const AlbumFirstPass::Album &want = i == 0 ? dated : undated;
        const AlbumFirstPass::Album &got = (*loaded)[i];
        EXPECT_EQ(got.key, want.key);
        EXPECT_EQ(got.artist, want.artist);
        EXPECT_EQ(got.album, want.album);
        EXPECT_EQ(got.year, want.year);
        EXPECT_EQ(got.cover, want.cover);
        EXPECT_EQ(got.tracks, want.tracks);
    }
    EXPECT_FALSE(SavedFirstAlbums::load("1 2 3 4 6")) << "another library file";
    EXPECT_FALSE(SavedFirstAlbums::load(QByteArray())) << "a file that could not be examined";

    QFile file(SavedFirstAlbums::path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    struct Damage
    {
        const char *what;
        QByteArray bytes;
    };
    QByteArray flipped = good;
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x20);
    // Whole and checked, but counting far more than the file holds.
    const auto counting = [&identity](quint32 albums, quint32 tracks) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << quint32(0x5a464131) << identity << albums << QStringLiteral("A::B") << QStringLiteral("A")
            << QStringLiteral("B") << false << qint64(0) << QUuid::createUuid() << tracks;
        out << qChecksum(bytes);
        return bytes;
    };
    for (const Damage &damage : {Damage{"cut short", good.left(good.size() - 7)}, Damage{"one byte changed", flipped},
                                 Damage{"empty", QByteArray()}, Damage{"one byte", QByteArray("Z")},
                                 Damage{"billions of tracks", counting(1, 0xfffffff0)},
                                 Damage{"too many albums", counting(90000, 0)}}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damage.bytes);
        file.close();
        EXPECT_FALSE(SavedFirstAlbums::load(identity)) << damage.what;
    }
    ASSERT_TRUE(QFile::remove(SavedFirstAlbums::path()));
    EXPECT_FALSE(SavedFirstAlbums::load(identity)) << "none saved";
}

// 50,000 tracks in 5,000 albums of ten, the albums' names in no order.
QList<Track> largeLibrary()
{
    QList<Track> tracks;
    tracks.reserve(50000);
    for (int album = 0; album < 5000; ++album) {
        const int name = (album * 7919) % 5000;
        for (int number = 1; number <= 10; ++number) {
            Track track = musicTrack(QStringLiteral("Song %1").arg(number),
                                     QStringLiteral("Artist %1").arg(name % 997, 3, 10, QLatin1Char('0')),
                                     QStringLiteral("Album %1").arg(name), 1, 11 - number);
            track.year = 1950 + name % 70;
            tracks.append(track);
        }
    }
    return tracks;
}

// The grid of one window as the music screen makes it.
struct WindowGrid
{
    explicit WindowGrid(ZeltoApp *app) : window(app, std::make_unique<CDRipController>())
    {
        tracks.setWindowState(&window);
        QObject::connect(&window, &WindowState::libraryChanged, &tracks, [this] { tracks.setLibrary(window.library()); });
        tracks.setLibrary(window.library());
        albums.setWindowState(&window);
        albums.setSource(&tracks);
    }
    // Everything a tile shows, a line each.
    [[nodiscard]] QStringList tiles() const
    {
        QStringList result;
        for (int row = 0; row < albums.rowCount(); ++row) {
            QStringList fields = tileFields(albums, row);
            fields.append(albums.data(albums.index(row), AlbumGroupModel::ArtworkSourceRole).toString());
            result.append(fields.join('|'));
        }
        return result;
    }

    WindowState window;
    TrackTableModel tracks;
    AlbumGroupModel albums;
};

// A start saves its first albums for the library file it read, and so does
// every save of the library; the next start with that very file shows them
// before it reads the library, and the tiles stay as they are once the
// library is open. A library file changed by another hand is read first.
TEST(SavedFirstAlbums, ALaterStartShowsThemBeforeTheLibraryIsReadAndOnlyForTheSameFile)
{
    ShellFixture fixture;
    std::unique_ptr<ZeltoApp> app = fixture.makeOnboardedApp();
    ZeltoApp::setInstance(app.get());
    app->coordinator()->library()->setTracks(largeLibrary());
    app.reset();  // saved as a run that quits
    ASSERT_TRUE(SavedFirstAlbums::load(storeFileIdentity(libraryFile()))) << "saved with the library";
    // As a library saved before there were saved albums.
    ASSERT_TRUE(QFile::remove(SavedFirstAlbums::path()));

    // A first start: read at once, the albums saved once the read is done.
    app = fixture.makeApp(AppCoordinator::StoresAhead::start());
    ZeltoApp::setInstance(app.get());
    {
        WindowGrid grid(app.get());
        EXPECT_EQ(grid.albums.count(), 0) << "nothing saved yet";
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->coordinator()->library() != nullptr; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo::exists(SavedFirstAlbums::path()); }, 20000));
        const auto saved = SavedFirstAlbums::load(storeFileIdentity(libraryFile()));
        ASSERT_TRUE(saved);
        EXPECT_EQ(keysOf(*saved),
                  keysOf(AlbumFirstPass::first(app->coordinator()->library()->tracks(), false,
                                               AlbumFirstPass::kScreenfulAlbums)));
    }
    app.reset();
    ZeltoApp::setInstance(nullptr);

    // The next start: the saved tiles at once, the read only once the window
    // has drawn (here: no window draws, so after the longest wait).
    app = fixture.makeApp(AppCoordinator::StoresAhead::start());
    ZeltoApp::setInstance(app.get());
    AppCoordinator *coordinator = app->coordinator();
    ASSERT_TRUE(coordinator->isOpening());
    QQmlEngine engine;
    addArtworkImageProvider(&engine);
    auto *artwork = dynamic_cast<QQuickAsyncImageProvider *>(engine.imageProvider(QStringLiteral("artwork")));
    ASSERT_NE(artwork, nullptr);
    {
        WindowGrid grid(app.get());
        ViewMirror shown(grid.albums, AlbumGroupModel::GroupIdRole);
        EXPECT_EQ(grid.albums.count(), AlbumFirstPass::kScreenfulAlbums);
        const QStringList before = grid.tiles();
        EXPECT_FALSE(grid.albums.group(0)) << "no album to open before the library is";
        // A tile's cover asked for meanwhile is answered once the library is open.
        const QString cover = grid.albums.data(grid.albums.index(0), AlbumGroupModel::ArtworkSourceRole)
                                  .toString()
                                  .mid(QStringLiteral("image://artwork/").size());
        QQuickImageResponse *response = artwork->requestImageResponse(cover, QSize(64, 64));
        QSignalSpy answered(response, &QQuickImageResponse::finished);
        QSignalSpy removed(&grid.albums, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&grid.albums, &QAbstractItemModel::modelReset);
        QTest::qWait(100);
        EXPECT_EQ(coordinator->library(), nullptr) << "the read waits for the window";
        EXPECT_EQ(answered.count(), 0);

        coordinator->readAfterFirstFrame();
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->library() != nullptr; }, 20000));
        EXPECT_TRUE(answered.count() == 1 || answered.wait(20000));
        delete response;
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid.tracks.ready(); }, 20000));
        // The grid takes the library's albums in over the pool: waited for,
        // however loaded the machine is.
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid.albums.group(0).has_value(); }, 20000))
            << "the albums open once the library is";
        EXPECT_EQ(grid.tiles().mid(0, before.size()), before) << "the same tiles from the library";
        EXPECT_EQ(shown.shown(), shown.now()) << "every change the grid made was signalled";
        EXPECT_EQ(removed.count(), 0);
        EXPECT_EQ(reset.count(), 0);
        const auto album = grid.albums.group(0);
        ASSERT_TRUE(album);
        EXPECT_EQ(album->tracks.size(), 10);
    }

    // A change saved: the albums are saved anew with it, and the next start
    // shows the changed ones.
    QList<Track> changed = coordinator->library()->tracks().toList();
    for (Track &track : changed)
        track.album = QStringLiteral("Renamed ") + track.album;
    coordinator->library()->setTracks(changed);
    app.reset();
    ZeltoApp::setInstance(nullptr);
    app = fixture.makeApp(AppCoordinator::StoresAhead::start());
    ZeltoApp::setInstance(app.get());
    {
        WindowGrid grid(app.get());
        ASSERT_EQ(grid.albums.count(), AlbumFirstPass::kScreenfulAlbums);
        EXPECT_TRUE(grid.tiles().constFirst().contains(QStringLiteral("|Renamed Album ")));
        EXPECT_EQ(app->coordinator()->library(), nullptr);
        app->coordinator()->readAfterFirstFrame();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->coordinator()->library() != nullptr; }, 20000));
    }
    app.reset();
    ZeltoApp::setInstance(nullptr);

    // The library file changed by another hand: its saved albums are stale,
    // and the start reads first.
    const QByteArray before = storeFileIdentity(libraryFile());
    {
        QFile file(libraryFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    const QByteArray touched = storeFileIdentity(libraryFile());
    ASSERT_NE(touched, before);
    app = fixture.makeApp(AppCoordinator::StoresAhead::start());
    ZeltoApp::setInstance(app.get());
    {
        WindowGrid grid(app.get());
        EXPECT_EQ(grid.albums.count(), 0) << "stale albums are not shown";
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->coordinator()->library() != nullptr; }, 20000))
            << "read at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return SavedFirstAlbums::load(touched).has_value(); }, 20000))
            << "saved for the file as it is now";
    }
    app.reset();
    ZeltoApp::setInstance(nullptr);
}

} // namespace
