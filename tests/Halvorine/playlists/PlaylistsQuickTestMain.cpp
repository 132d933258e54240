// Qt Quick tests of the playlists screens, offscreen, in the main window
// over an onboarded library seeded from the tests.
#include "shell/AppCoordinator.h"
#include "library/Library.h"
#include "QuickTestSetup.h"

#include <QDir>
#include <QFile>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

namespace {

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// What the QML tests reach besides the window: seeding and reading the library.
class TestSupport : public QObject
{
    Q_OBJECT

public:
    TestSupport(zelto::ZeltoApp *app, QString tempPath) : m_app(app), m_tempPath(std::move(tempPath)) { }

    // A new empty folder under the test's data folder.
    Q_INVOKABLE QString makeFolder(const QString &name) const
    {
        const QString path = m_tempPath + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    Q_INVOKABLE QString fileText(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Q_INVOKABLE QString addTrack(const QString &title, const QString &artist, const QString &genre, int year,
                                 double duration)
    {
        zelto::Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(QStringLiteral("/none/") + idText(track.id) + QStringLiteral(".flac"));
        track.title = title;
        track.artist = artist;
        track.genre = genre;
        track.year = year > 0 ? std::optional<qint64>(year) : std::nullopt;
        track.duration = duration;
        library()->addTrack(track);
        return idText(track.id);
    }
    Q_INVOKABLE QString addPlaylist(const QString &name, const QStringList &trackIDs)
    {
        zelto::Playlist playlist = library()->createPlaylist(name);
        for (const QString &id : trackIDs)
            playlist.trackIDs.append(QUuid(id));
        library()->updatePlaylist(playlist);
        return idText(playlist.id);
    }
    Q_INVOKABLE QString addDevice(const QString &name)
    {
        zelto::DeviceProfile profile = library()->addDeviceProfile(name, QStringLiteral("/media/") + name);
        profile.syncScope = zelto::SyncScope::selectedPlaylists;
        library()->updateDeviceProfile(profile);
        return idText(profile.id);
    }
    Q_INVOKABLE QStringList devicePlaylists(const QString &deviceID) const
    {
        QStringList ids;
        if (const zelto::DeviceProfile *profile = library()->findDeviceProfile(QUuid(deviceID))) {
            for (const QUuid &id : profile->playlistIDs)
                ids.append(idText(id));
        }
        return ids;
    }
    Q_INVOKABLE QStringList playlistTracks(const QString &id) const
    {
        QStringList ids;
        if (const zelto::Playlist *playlist = library()->findPlaylist(QUuid(id))) {
            for (const QUuid &track : playlist->trackIDs)
                ids.append(idText(track));
        }
        return ids;
    }
    Q_INVOKABLE QStringList smartPlaylistNames() const
    {
        QStringList names;
        for (const zelto::SmartPlaylist &smart : library()->smartPlaylists())
            names.append(smart.name);
        return names;
    }
    Q_INVOKABLE int playlistSaves() const { return library()->saveCount(zelto::Library::Store::playlists); }
    Q_INVOKABLE void clear()
    {
        library()->setPlaylists({});
        library()->setSmartPlaylists({});
        library()->setDeviceProfiles({});
    }

private:
    zelto::Library *library() const { return m_app->coordinator()->library(); }
    zelto::ZeltoApp *m_app;
    QString m_tempPath;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("testSupport"), Start::onboardedApp,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             return std::make_unique<TestSupport>(quick.app.get(),
                                                                                  quick.fixture->appData.root());
                         })
    {
    }
};

QUICK_TEST_MAIN_WITH_SETUP(playlistscreens, Setup)

#include "PlaylistsQuickTestMain.moc"
