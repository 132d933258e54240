/*
 * Sets up and drives the device screens for screenshot scripts. deviceShotsVolumes makes two
 * temporary folders as a player and a card, mounts both on a fake volume feed, and replaces the
 * mount table that the profile check reads. It returns the monitor, or null without the flag. Half
 * a second after showDeviceShots is called, it adds two profiles to the library. Then, by the word
 * after --devices, it opens the new-device sheet, the profile editor or a device's detail. Later
 * timed steps reach the editor or detail by searching the top-level windows' children.
 */
#include "DeviceShots.h"

#include "devices/DeviceDetailController.h"
#include "devices/DeviceProfileEditor.h"
#include "devices/DeviceSyncController.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "shell/AppCoordinator.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "support/FakeVolumeEventSource.h"
#include "sync/DeviceProfileCheck.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

namespace zelto::bench {

namespace {

// A function-local static, so it is made once and lasts until the program exits. Every path built
// from it stays valid after both functions return, and both functions see the same two folders.
QTemporaryDir &volumes()
{
    static QTemporaryDir dir;
    return dir;
}

QString playerPath() { return volumes().filePath(QStringLiteral("WALKMAN")); }
QString cardPath() { return volumes().filePath(QStringLiteral("SD CARD")); }

// Returns the first WindowState found under any top-level window, or null while none exists; the
// caller then does nothing.
WindowState *windowState()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *state = window->findChild<WindowState *>())
            return state;
    }
    return nullptr;
}

// The same search for any type; with several windows the first window holding a match wins.
template<typename T>
T *find()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *found = window->findChild<T *>())
            return found;
    }
    return nullptr;
}

// Ids reach the window as upper-case text without braces.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

std::unique_ptr<VolumeMonitor> deviceShotsVolumes(const QStringList &args)
{
    // Without the flag no folder is made and the mount table override is left unset.
    if (!args.contains(QLatin1String("--devices")))
        return nullptr;
    QDir().mkpath(playerPath() + QStringLiteral("/Music/Old Band"));
    QDir().mkpath(cardPath() + QStringLiteral("/lost+found"));
    QDir().mkpath(cardPath() + QStringLiteral("/DCIM"));
    // An empty file: it is opened for writing and closed when `stale` goes out of scope. Its
    // folder already exists from the mkpath above.
    QFile stale(playerPath() + QStringLiteral("/Music/Old Band/Forgotten Song.mp3"));
    stale.open(QIODevice::WriteOnly);
    // The feed is shared with the event source, and both mounts are queued on it before the
    // monitor is built.
    auto feed = std::make_shared<zelto::test::FakeVolumeEventSource::Feed>();
    feed->mount({QStringLiteral("WALKMAN"), QUrl::fromLocalFile(playerPath())});
    feed->mount({QStringLiteral("SD CARD"), QUrl::fromLocalFile(cardPath())});
    // The override is a static, so it holds for the rest of the process. It returns three entries:
    // the system disk, the player by path alone, and the card as exfat on /dev/sdc1.
    DeviceProfileCheck::mountTableOverride = [] {
        return QList<MountEntry>{zelto::test::systemDiskEntry(), zelto::test::mountEntryFor(playerPath()),
                                 zelto::test::mountEntryFor(cardPath(), QStringLiteral("exfat"), QStringLiteral("/dev/sdc1"))};
    };
    return std::make_unique<VolumeMonitor>(std::make_unique<zelto::test::FakeVolumeEventSource>(feed));
}

// With no word after --devices, or no flag at all, nothing happens.
void showDeviceShots(const QStringList &args)
{
    const qsizetype at = args.indexOf(QLatin1String("--devices"));
    if (at < 0 || at + 1 >= args.size())
        return;
    const QString state = args[at + 1];
    // If the library or the WindowState is still missing when the timer fires, nothing is shown
    // and there is no retry.
    QTimer::singleShot(500, [state] {
        Library *library = ZeltoApp::instance()->coordinator()->library();
        WindowState *window = windowState();
        if (!library || !window)
            return;
        // Tracks whose files exist, so a sync of them ends well.
        QList<QUuid> present;
        // Takes at most four tracks, in library order, whose local files exist.
        for (const Track &track : library->tracks()) {
            if (present.size() < 4 && QFile::exists(track.url.toLocalFile()))
                present.append(track.id);
        }
        // The profile is a value: the edits below reach the library only through
        // updateDeviceProfile.
        DeviceProfile player = library->addDeviceProfile(QStringLiteral("Walkman & Co"), playerPath());
        player.syncScope = SyncScope::selectedPlaylists;
        player.manualTrackIDs = present;
        player.outputFormat = OutputFormat::aac;
        player.transcodeBitrate = 256;
        player.folderStructure = FolderStructure::flat;
        player.syncPodcasts = false;
        if (state == QLatin1String("failed"))
            player.manualTrackIDs.append(library->tracks().constLast().id);   // its file is missing
        library->updateDeviceProfile(player);
        // A path neither fake volume mounts; only the "idle" state selects this profile.
        DeviceProfile car = library->addDeviceProfile(QStringLiteral("Car Stick"), QStringLiteral("/media/car"));
        library->updateDeviceProfile(car);

        window->select(WindowState::Sidebar::Devices);
        // After 300 ms the editor takes the first volume in its list. For "editor-folder" it also
        // opens the subfolder panel.
        if (state == QLatin1String("editor-new") || state == QLatin1String("editor-folder")) {
            window->setShowingNewDeviceSheet(true);
            QTimer::singleShot(300, [state] {
                auto *editor = find<DeviceProfileEditor>();
                if (!editor)
                    return;
                editor->chooseVolume(0);
                // The subfolder panel, as "Choose Subfolder…" opens it.
                if (state == QLatin1String("editor-folder"))
                    editor->chooseFolder();
            });
            return;
        }
        // Any other "editor-" word opens the player's profile for editing.
        if (state.startsWith(QLatin1String("editor-"))) {
            window->editDeviceProfile(idText(player.id));
            // A podcasts folder inside the music folder: Save refused, with the reason.
            if (state == QLatin1String("editor-refused"))
                QTimer::singleShot(300, [] {
                    if (auto *editor = find<DeviceProfileEditor>())
                        editor->setPodcastsFolder(QStringLiteral("Music/Podcasts"));
                });
            return;
        }
        // Every remaining word selects a device: the car for "idle", the player otherwise. The
        // sync controller is then watched.
        window->selectDevice(idText(state == QLatin1String("idle") ? car.id : player.id));
        DeviceSyncController *controller = window->deviceSync();
        // Runs on every state change but acts only on ready. The connection's context is the
        // controller, so it ends with the controller. A new sync starts only while the ready state
        // reports zero added.
        QObject::connect(controller, &DeviceSyncController::stateChanged, controller, [controller, state] {
            const auto kind = controller->state().kind;
            if (kind != SyncControllerState::Kind::ready)
                return;
            auto *detail = find<DeviceDetailController>();
            // Once the detail's own refreshes have settled.
            if (state == QLatin1String("ready"))
                QTimer::singleShot(800, [] {
                    // Looked up again after the wait instead of reusing the one found before it.
                    if (auto *shown = find<DeviceDetailController>())
                        shown->setShowDiffDetails(true);
                });
            else if ((state == QLatin1String("finished") || state == QLatin1String("failed")) && detail
                     && controller->state().added == 0)
                detail->syncNow();
        });
    });
}

} // namespace zelto::bench
