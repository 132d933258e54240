// Qt Quick tests of the device screens, offscreen, in the real window over
// an onboarded library: a temporary folder stands in for a mounted player,
// announced by a fed volume layer.
#include "devices/DeviceProfileEditor.h"
#include "support/FakeVolumeEventSource.h"
#include "sync/DeviceProfileCheck.h"
#include "library/Library.h"
#include "shell/AppCoordinator.h"
#include "tags/TagWriter.h"
#include "support/AudioFixtures.h"
#include "QuickTestSetup.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

namespace {

using zelto::Library;

// The form the QML tests compare ids in: no braces, upper case.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The object QML reaches as deviceSupport: it mounts and unmounts a fake player folder and seeds
// the open library's tracks and device profiles.
class DeviceSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString devicePath READ devicePath CONSTANT)

public:
    explicit DeviceSupport(zelto::test::ShellFixture *fixture) : m_fixture(fixture)
    {
        // The device check's mount lookups see the system disk plus the player folder; the
        // override calls devicePath each time, so this object must stay alive until the destructor
        // clears it.
        zelto::DeviceProfileCheck::mountTableOverride = [this] {
            return QList<zelto::MountEntry>{zelto::test::systemDiskEntry(), zelto::test::mountEntryFor(devicePath())};
        };
    }
    ~DeviceSupport() override
    {
        zelto::DeviceProfileCheck::mountTableOverride = {};
        // Flushed while the application still exists, since library() goes through the running
        // instance.
        library()->flush();
    }

    [[nodiscard]] static Library *library() { return zelto::ZeltoApp::instance()->coordinator()->library(); }
    [[nodiscard]] QString devicePath() const { return m_fixture->appData.path(QStringLiteral("PLAYER")); }

    Q_INVOKABLE void plugIn()
    {
        QDir().mkpath(devicePath());
        // The folder exists on disk before the volume is announced, so anything reacting to the
        // mount finds it.
        m_fixture->volumes->mount({QStringLiteral("PLAYER"), QUrl::fromLocalFile(devicePath())});
    }
    Q_INVOKABLE void unplug()
    {
        // The folder goes first, so anything reacting to the unmount already finds it gone.
        QDir(devicePath()).removeRecursively();
        m_fixture->volumes->unmount(devicePath());
    }
    // A real FLAC file in the library folder, tagged as its record says: the
    // library's folder watcher takes it in (on a loaded machine, after a
    // sync) and must find nothing to change, or the next diff rightly
    // moves its copy.
    Q_INVOKABLE QString addTrack(const QString &title)
    {
        const QString folder = library()->rootURL().toLocalFile();
        zelto::Track track;
        track.id = QUuid::createUuid();
        // A copy of the fixture file named after the title, inside the library's own folder.
        track.url = QUrl::fromLocalFile(zelto::test::copyFixture(QStringLiteral("tiny.flac"), folder, title + ".flac"));
        track.title = title;
        track.artist = QStringLiteral("Band");
        track.album = QStringLiteral("Album");
        // Tags are written before the record is added, so the file already matches it.
        zelto::TagWriter::write(track);
        library()->addTrack(track);
        return idText(track.id);
    }
    // A profile taking single tracks, holding these.
    Q_INVOKABLE QString addProfile(const QString &name, bool selectedPlaylists, const QStringList &held)
    {
        zelto::DeviceProfile profile = library()->addDeviceProfile(name, devicePath());
        // false takes the whole library; the held ids go into manualTrackIDs and the edited copy
        // is stored back through updateDeviceProfile.
        profile.syncScope = selectedPlaylists ? zelto::SyncScope::selectedPlaylists : zelto::SyncScope::fullLibrary;
        for (const QString &id : held)
            profile.manualTrackIDs.append(QUuid(id));
        library()->updateDeviceProfile(profile);
        return idText(profile.id);
    }
    Q_INVOKABLE void setBitrate(const QString &profileID, int format, int bitrate)
    {
        // Dereferenced unchecked, so the id must name an existing profile; format indexes
        // allOutputFormats and must be in range.
        zelto::DeviceProfile profile = *library()->findDeviceProfile(QUuid(profileID));
        profile.outputFormat = zelto::allOutputFormats[size_t(format)];
        profile.transcodeBitrate = bitrate;
        library()->updateDeviceProfile(profile);
    }
    Q_INVOKABLE void clearProfiles()
    {
        // Re-reads the list after each delete and removes the first until none remain.
        while (!library()->deviceProfiles().isEmpty())
            library()->deleteDeviceProfile(library()->deviceProfiles().first().id);
    }
    Q_INVOKABLE QVariantList profiles() const
    {
        QVariantList list;
        for (const zelto::DeviceProfile &p : library()->deviceProfiles())
            list.append(QVariantMap{{"id", idText(p.id)}, {"name", p.name}, {"rootPath", p.rootPath},
                                    {"transcodeBitrate", p.transcodeBitrate}, {"manualTracks", p.manualTrackIDs.size()}});
        return list;
    }
    // Files on the device, relative, sorted; hidden ones too.
    Q_INVOKABLE QStringList deviceFiles() const
    {
        QStringList files;
        // Subdirectories are walked and hidden files included; paths are made relative to the
        // device folder and sorted, so the result does not depend on directory order.
        QDirIterator it(devicePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(devicePath()).relativeFilePath(it.next()));
        files.sort();
        return files;
    }
    Q_INVOKABLE void makeFolder(const QString &name) { QDir().mkpath(devicePath() + QLatin1Char('/') + name); }
    Q_INVOKABLE bool folderExists(const QString &name) const
    {
        return QFileInfo(devicePath() + QLatin1Char('/') + name).isDir();
    }
    // The release requests the fake volume layer recorded, as the fixture's feed holds them.
    Q_INVOKABLE QStringList releases() const { return m_fixture->volumes->releases(); }

private:
    zelto::test::ShellFixture *m_fixture;
};

class Setup : public zelto::test::QuickTestSetup
{
public:
    // Starts the onboarded application before the support object is made, so library() resolves
    // from the first call.
    Setup()
        : QuickTestSetup(QStringLiteral("deviceSupport"), Start::onboardedApp,
                         [](zelto::test::QuickTestApp &quick) -> std::unique_ptr<QObject> {
                             return std::make_unique<DeviceSupport>(quick.fixture.get());
                         })
    {
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(devicescreens, Setup)

#include "DeviceQuickTestMain.moc"
