#pragma once

#include "library/Library.h"
#include "shell/AppCoordinator.h"
#include "shell/Updater.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("shell/AppCoordinator.h")
Q_MOC_INCLUDE("shell/AppSettings.h")
Q_MOC_INCLUDE("maintenance/MaintenanceController.h")

#include <functional>
#include <memory>
#include <optional>

namespace zelto {

class AppSettings;
class MaintenanceController;

// The application: owns for the life of the process the settings, the
// updater, the coordinator (and through it the Library) and the two
// monitors. QML reaches it as the singleton "App". GUI thread.
class ZeltoApp : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(zelto::AppSettings *settings READ settings CONSTANT)
    Q_PROPERTY(zelto::AppCoordinator *coordinator READ coordinator CONSTANT)
    Q_PROPERTY(zelto::Updater *updater READ updater CONSTANT)
    Q_PROPERTY(zelto::DiscMonitor *discMonitor READ discMonitor CONSTANT)
    Q_PROPERTY(zelto::VolumeMonitor *volumeMonitor READ volumeMonitor CONSTANT)
    Q_PROPERTY(int shownMainWindows READ shownMainWindows NOTIFY shownMainWindowsChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(zelto::MaintenanceController *maintenance READ maintenance CONSTANT)
    // The library's notices (live folder watching, saving, its folder), one
    // line per kind, shown in every main window until read or resolved; ""
    // when there is none. Writing "" marks them read.
    Q_PROPERTY(QString watchNotice READ watchNotice WRITE setWatchNotice NOTIFY watchNoticeChanged)

public:
    // The platform pieces; tests pass monitors over their own layers.
    struct Parts
    {
        std::unique_ptr<DiscMonitor> discMonitor;
        std::unique_ptr<VolumeMonitor> volumeMonitor;
        std::unique_ptr<Updater> updater;
        // Shows a file or folder in the file manager.
        std::function<void(const QString &path)> showInFileManager;
        // The library's stores when read ahead (AppCoordinator::readStoresAhead());
        // else they are read as the application is made.
        std::optional<Library::StoreContents> stores;
        // Or a read still going on: the application is made at once and the
        // library opens when the read ends.
        AppCoordinator::StoresAhead storesAhead;
    };

    // udev, the mount table, the build's update feed, the desktop's file manager.
    // With the library's stores when read ahead.
    explicit ZeltoApp(std::optional<Library::StoreContents> stores = std::nullopt, QObject *parent = nullptr);
    explicit ZeltoApp(Parts parts, QObject *parent = nullptr);
    ~ZeltoApp() override;

    // The one the QML singleton "App" hands out; set by whoever creates the
    // application, before the QML engine.
    [[nodiscard]] static ZeltoApp *instance();
    static void setInstance(ZeltoApp *app);

    [[nodiscard]] AppSettings *settings() const { return m_settings.get(); }
    [[nodiscard]] AppCoordinator *coordinator() const { return m_coordinator.get(); }
    [[nodiscard]] Updater *updater() const { return m_parts.updater.get(); }
    [[nodiscard]] DiscMonitor *discMonitor() const { return m_parts.discMonitor.get(); }
    [[nodiscard]] VolumeMonitor *volumeMonitor() const { return m_parts.volumeMonitor.get(); }
    [[nodiscard]] int shownMainWindows() const { return m_shownMainWindows; }
    [[nodiscard]] static QString version();
    // The maintenance screen's runs, shared by every window.
    [[nodiscard]] MaintenanceController *maintenance() const { return m_maintenance.get(); }

    // A main window's content came on screen or left it. The first one
    // starts the library's folder watching, the disc monitor and the volume
    // monitor; the last one to leave stops them in the same order, so
    // closing one of two windows stops nothing.
    void mainWindowShown();
    void mainWindowHidden();

    // "Show in File Manager": the file manager's ShowItems over D-Bus, else
    // the folder opened. Does nothing for an empty path.
    Q_INVOKABLE void showInFileManager(const QString &path) const;
    // The stored library folder, "" when none.
    Q_INVOKABLE static QString libraryRootPath();

    // The desktop's file manager, for the default part.
    static void showInDesktopFileManager(const QString &path);

    [[nodiscard]] QString watchNotice() const;
    void setWatchNotice(const QString &notice);
    // The library's notice of the kind; "" resolves it.
    // The engine's words, with where to act in the window's own.
    void setLibraryNotice(zelto::Library::NoticeKind kind, const QString &words,
                          zelto::Library::NoticeRemedy remedy = zelto::Library::NoticeRemedy::none);

Q_SIGNALS:
    void shownMainWindowsChanged();
    void watchNoticeChanged();

private:
    std::unique_ptr<AppSettings> m_settings;
    Parts m_parts;
    std::unique_ptr<AppCoordinator> m_coordinator;
    int m_shownMainWindows = 0;
    std::unique_ptr<MaintenanceController> m_maintenance;
    struct Notice
    {
        QString words;
        bool read = false;
    };
    // Kept until resolved, in the order of the kinds.
    QMap<Library::NoticeKind, Notice> m_notices;
};

} // namespace zelto
