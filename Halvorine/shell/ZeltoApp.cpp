/*
 * Owns the application-wide pieces (settings, coordinator, maintenance controller, disc and volume
 * monitors, updater), built from a Parts bundle whose empty slots are filled with defaults. A
 * count of shown main windows starts library watching and both monitors when the first window
 * shows, and stops them when the last one hides. Library notices are kept per kind and joined into
 * watchNotice; clearing it marks them read rather than removing them. Showing a path goes through
 * the freedesktop FileManager1 D-Bus service and falls back to opening the folder.
 */
#include "shell/ZeltoApp.h"

#include "shell/AppCoordinator.h"
#include "shell/AppSettings.h"
#include "maintenance/MaintenanceController.h"
#include "shell/Updater.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace zelto {

namespace {

// Set by setInstance. The destructor clears it only while it still points at the app being
// destroyed.
ZeltoApp *g_instance = nullptr;

// The folder watcher comes with its own issue; until the Library has it
// there is nothing to start.
template<typename L>
void startWatching(L *library)
{
    // The requires check is made at compile time; a null library is skipped at run time.
    if constexpr (requires { library->startWatching(); }) {
        if (library)
            library->startWatching();
    }
}

template<typename L>
void stopWatching(L *library)
{
    if constexpr (requires { library->stopWatching(); }) {
        if (library)
            library->stopWatching();
    }
}

} // namespace

// The empty braces leave storesAhead unstarted, so the coordinator is built from stores.
ZeltoApp::ZeltoApp(std::optional<Library::StoreContents> stores, QObject *parent)
    : ZeltoApp(Parts{std::make_unique<DiscMonitor>(), std::make_unique<VolumeMonitor>(), std::make_unique<Updater>(),
                     &ZeltoApp::showInDesktopFileManager, std::move(stores), {}},
               parent)
{
}

ZeltoApp::ZeltoApp(Parts parts, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<AppSettings>()), m_parts(std::move(parts))
{
    // A started storesAhead wins and stores goes unused. Otherwise stores is moved in. Either way
    // stores is reset afterwards.
    m_coordinator = m_parts.storesAhead.started()
                        ? std::make_unique<AppCoordinator>(m_settings.get(), std::move(m_parts.storesAhead))
                        : std::make_unique<AppCoordinator>(m_settings.get(), std::move(m_parts.stores));
    m_parts.stores.reset();
    // Empty slots get defaults, so later start, stop and connect calls need no null checks.
    if (!m_parts.discMonitor)
        m_parts.discMonitor = std::make_unique<DiscMonitor>();
    if (!m_parts.volumeMonitor)
        m_parts.volumeMonitor = std::make_unique<VolumeMonitor>();
    if (!m_parts.updater)
        m_parts.updater = std::make_unique<Updater>();

    m_maintenance = std::make_unique<MaintenanceController>();
    // Set now and again on each libraryChanged, so maintenance always works on the coordinator's
    // current library.
    m_maintenance->setLibrary(m_coordinator->library());
    connect(m_coordinator.get(), &AppCoordinator::libraryChanged, m_maintenance.get(),
            [this] { m_maintenance->setLibrary(m_coordinator->library()); });

    const auto followWatchNotices = [this] {
        if (Library *library = m_coordinator->library()) {
            // UniqueConnection keeps a library that comes back from being connected twice, because
            // this runs at start and on every library change.
            connect(library, &Library::notice, this, &ZeltoApp::setLibraryNotice, Qt::UniqueConnection);
        }
    };
    followWatchNotices();
    connect(m_coordinator.get(), &AppCoordinator::libraryChanged, this, followWatchNotices);
    // A library opened while a window shows (read at start, or chosen anew)
    // is watched as one open when the window came would be.
    connect(m_coordinator.get(), &AppCoordinator::libraryChanged, this, [this] {
        if (m_shownMainWindows > 0)
            startWatching(m_coordinator->library());
    });
    // A drive just mounted may hold the library: seen available, it is watched again.
    connect(m_parts.volumeMonitor.get(), &VolumeMonitor::volumesChanged, this, [this] {
        if (Library *library = m_coordinator->library())
            library->checkRoot();
    });
}

QString ZeltoApp::watchNotice() const
{
    QStringList shown;
    // Only unread notices are shown, joined by newlines.
    for (auto it = m_notices.cbegin(); it != m_notices.cend(); ++it) {
        if (!it->read)
            shown.append(it->words);
    }
    return shown.join(u'\n');
}

void ZeltoApp::setWatchNotice(const QString &notice)
{
    // Read: what shows now is put away; each kind shows again with new words.
    if (notice.isEmpty()) {
        // The signal goes out only if something was showing before.
        const QString before = watchNotice();
        for (Notice &kept : m_notices)
            kept.read = true;
        if (!before.isEmpty())
            Q_EMIT watchNoticeChanged();
        return;
    }
    // A non-empty notice set from outside counts as the live-updates kind.
    setLibraryNotice(Library::NoticeKind::liveUpdates, notice);
}

void ZeltoApp::setLibraryNotice(Library::NoticeKind kind, const QString &words, Library::NoticeRemedy remedy)
{
    const QString before = watchNotice();
    // The remedy sentence is appended to the words, so rescan yields the words followed by "Scan &
    // Reconcile in Maintenance brings the library up to date."
    QString shown = words;
    switch (remedy) {
    case Library::NoticeRemedy::none:
        break;
    case Library::NoticeRemedy::rescan:
        shown += tr(" Scan & Reconcile in Maintenance brings the library up to date.");
        break;
    case Library::NoticeRemedy::rescanMeanwhile:
        shown += tr(" Until then, Scan & Reconcile in Maintenance brings in changes made outside Halvorine.");
        break;
    }
    // Empty words remove that kind. New words replace the kind's entry and mark it unread, so a
    // notice already read shows again.
    if (words.isEmpty())
        m_notices.remove(kind);
    else
        m_notices.insert(kind, Notice{shown, false});
    // Comparing the shown text means a change to a read notice alone sends no signal.
    if (watchNotice() != before)
        Q_EMIT watchNoticeChanged();
}

ZeltoApp::~ZeltoApp()
{
    if (g_instance == this)
        g_instance = nullptr;
}

ZeltoApp *ZeltoApp::instance()
{
    return g_instance;
}

void ZeltoApp::setInstance(ZeltoApp *app)
{
    g_instance = app;
}

QString ZeltoApp::version()
{
    return QCoreApplication::applicationVersion();
}

void ZeltoApp::mainWindowShown()
{
    // Only the step from 0 to 1 starts watching and the monitors.
    if (++m_shownMainWindows == 1) {
        startWatching(m_coordinator->library());
        m_parts.discMonitor->start();
        m_parts.volumeMonitor->start();
    }
    Q_EMIT shownMainWindowsChanged();
}

void ZeltoApp::mainWindowHidden()
{
    // A hide with no window shown is ignored, so the count never drops below zero.
    if (m_shownMainWindows == 0)
        return;
    if (--m_shownMainWindows == 0) {
        stopWatching(m_coordinator->library());
        m_parts.discMonitor->stop();
        m_parts.volumeMonitor->stop();
    }
    Q_EMIT shownMainWindowsChanged();
}

void ZeltoApp::showInFileManager(const QString &path) const
{
    if (!path.isEmpty() && m_parts.showInFileManager)
        m_parts.showInFileManager(path);
}

QString ZeltoApp::libraryRootPath()
{
    const auto root = AppCoordinator::libraryRootURL();
    return root ? root->toLocalFile() : QString();
}

void ZeltoApp::showInDesktopFileManager(const QString &path)
{
    const QUrl item = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, left empty here.
    call.setArguments({QStringList{item.toString(QUrl::FullyEncoded)}, QString()});
    const auto openFolder = [path] {
        // No file manager on the bus: open the folder itself, or the one
        // holding the file.
        const QFileInfo info(path);
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? path : info.absolutePath()));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openFolder();
    // The call times out after 5000 ms. The watcher deletes itself when it finishes, and any
    // error, a timeout included, falls back to opening the folder.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         if (finished->isError())
                             openFolder();
                     });
}

} // namespace zelto
