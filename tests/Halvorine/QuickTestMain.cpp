// Qt Quick tests of the window, offscreen, over fake disc and volume layers
// and a recording eject tool.
#include "shell/AppCoordinator.h"
#include "shell/AppSettings.h"
#include "rip/DiscEject.h"
#include "library/Library.h"
#include "sync/DeviceProfile.h"
#include "QuickTestSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

// What the QML tests reach besides the application: disc events and the ejects.
class TestSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList ejects MEMBER m_ejects NOTIFY ejectsChanged)
    Q_PROPERTY(QString tempPath READ tempPath CONSTANT)

public:
    explicit TestSupport(zelto::test::ShellFixture *fixture) : m_fixture(fixture)
    {
        zelto::setDiscEjector(zelto::DiscEjector(QStringLiteral("eject"),
                                                 [this](const QString &program, const QStringList &arguments) {
                                                     m_ejects.append(program + QLatin1Char(' ') + arguments.join(' '));
                                                     Q_EMIT ejectsChanged();
                                                     return true;
                                                 }));
    }
    Q_INVOKABLE void insertDisc(const QString &name)
    {
        m_fixture->discs->insert(zelto::test::FakeDiskEventSource::audioCD(name));
    }
    Q_INVOKABLE void removeDisc(const QString &name)
    {
        m_fixture->discs->remove(zelto::test::FakeDiskEventSource::audioCD(name));
    }
    [[nodiscard]] QString tempPath() const { return m_fixture->appData.root(); }
    // A stored list of numbers as the next start reads it: from the file the
    // application wrote. Settings objects of one process share what they hold
    // in memory, so a copy of the file is read instead.
    Q_INVOKABLE QList<double> storedLayoutNumbers(const QString &key) const
    {
        zelto::ZeltoApp::instance()->settings()->sync();
        const QString file = QSettings(zelto::AppSettings::organization, zelto::AppSettings::application).fileName();
        const QString copy = tempPath() + QStringLiteral("/settings-copy.conf");
        QFile::remove(copy);
        if (!QFile::copy(file, copy))
            return {};
        zelto::AppSettings fresh(copy);
        return fresh.windowLayoutNumbers(key);
    }
    // Seeds the open library (after onboarding) for the music screen's tests.
    Q_INVOKABLE QString addTrack(const QString &title, const QString &artist, const QString &album, int trackNumber,
                                 int discNumber = 0)
    {
        zelto::Library *library = zelto::ZeltoApp::instance()->coordinator()->library();
        zelto::Track track;
        track.id = QUuid::createUuid();
        track.url = QUrl::fromLocalFile(tempPath() + QStringLiteral("/none/") + track.id.toString() + ".flac");
        track.title = title;
        track.artist = artist;
        track.album = album;
        track.trackNumber = trackNumber > 0 ? std::optional<qint64>(trackNumber) : std::nullopt;
        track.discNumber = discNumber > 0 ? std::optional<qint64>(discNumber) : std::nullopt;
        library->addTrack(track);
        return track.id.toString(QUuid::WithoutBraces).toUpper();
    }
    Q_INVOKABLE QString addPlaylist(const QString &name)
    {
        zelto::Library *library = zelto::ZeltoApp::instance()->coordinator()->library();
        return library->createPlaylist(name).id.toString(QUuid::WithoutBraces).toUpper();
    }
    Q_INVOKABLE QStringList playlistTracks(const QString &id) const
    {
        const zelto::Library *library = zelto::ZeltoApp::instance()->coordinator()->library();
        QStringList ids;
        if (const zelto::Playlist *playlist = library->findPlaylist(QUuid(id))) {
            for (const QUuid &track : playlist->trackIDs)
                ids.append(track.toString(QUuid::WithoutBraces).toUpper());
        }
        return ids;
    }

    // A device profile whose folder exists, so its detail shows it connected.
    Q_INVOKABLE QString addDevice(const QString &name)
    {
        zelto::Library *library = zelto::ZeltoApp::instance()->coordinator()->library();
        zelto::DeviceProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = name;
        profile.rootPath = tempPath() + QStringLiteral("/device");
        QDir().mkpath(profile.rootPath);
        library->setDeviceProfiles({profile});
        return profile.id.toString(QUuid::WithoutBraces).toUpper();
    }
    // The music mode as the next start reads it, through a settings object of its own.
    Q_INVOKABLE QString storedMusicViewMode() const
    {
        zelto::ZeltoApp::instance()->settings()->sync();
        return zelto::AppSettings().musicViewMode();
    }
    // A folder of `count` copies of a tiny audio file, for an import.
    Q_INVOKABLE QString makeAudioFolder(const QString &name, int count)
    {
        const QString folder = tempPath() + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        for (int i = 1; i <= count; ++i)
            QFile::copy(QStringLiteral(ZELTO_FIXTURES_DIR "/tiny.flac"), folder + QStringLiteral("/song%1.flac").arg(i));
        return folder;
    }
    // The online services at a closed local port: sheets that ask them get
    // a refusal at once, and nothing leaves the machine.
    Q_INVOKABLE void refuseOnlineServices()
    {
        for (const char *name : {"ZELTO_MUSICBRAINZ_BASE", "ZELTO_COVERART_BASE", "ZELTO_ITUNES_BASE"})
            qputenv(name, "http://127.0.0.1:9");
    }
    // What the next start reads: the stored widths through a settings object
    // of its own.
    Q_INVOKABLE QList<qreal> storedColumnWidths(const QString &screen) const
    {
        zelto::ZeltoApp::instance()->settings()->sync();
        return zelto::AppSettings().columnWidths(screen);
    }

Q_SIGNALS:
    void ejectsChanged();

private:
    zelto::test::ShellFixture *m_fixture;
    QStringList m_ejects;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    Setup()
        : QuickTestSetup(QStringLiteral("testSupport"), Start::app,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             return std::make_unique<TestSupport>(quick.fixture.get());
                         })
    {
    }
};

QUICK_TEST_MAIN_WITH_SETUP(shell, Setup)

#include "QuickTestMain.moc"
