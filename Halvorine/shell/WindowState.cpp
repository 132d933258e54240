/*
 * Keeps one main window's sidebar selection, selected items and sheets, and works out the content
 * and detail columns from them each time they are read rather than storing them. The constructor
 * wires the window's own DeviceSyncController to this object's diff and reset requests and mirrors
 * its state into deviceSyncRunning and deviceSyncProgress. It also passes the rip controller's
 * pending eject on to ejectDisc. With an app present, it copies the disc monitor's inserted discs,
 * follows their changes, and reconnects to whichever library the coordinator holds. shown() and
 * hidden() pair up against ZeltoApp's count of shown windows, and the destructor closes an open
 * pair.
 */
#include "shell/WindowState.h"

#include "shell/AppCoordinator.h"
#include "rip/CDRipController.h"
#include "devices/DeviceSyncController.h"
#include "rip/DiscEject.h"
#include "shell/ZeltoApp.h"
#include "library/Library.h"
#include "rip/DiscMonitor.h"

#include <QFileInfo>
#include <QJSValue>
#include <QVariantMap>

#include <array>

namespace zelto {

WindowState::WindowState(QObject *parent)
    : WindowState(ZeltoApp::instance(), std::make_unique<CDRipController>(), parent)
{
}

// The rip controller is taken over, while the device sync controller is always created here. A
// null app leaves the window without discs or library: library() returns null and shown() does
// nothing.
WindowState::WindowState(ZeltoApp *app, std::unique_ptr<CDRipController> ripController, QObject *parent)
    : QObject(parent), m_app(app), m_ripController(std::move(ripController)),
      m_deviceSync(std::make_unique<DeviceSyncController>())
{
    // The diff uses the library current when the request is made; with no library the request is
    // dropped.
    connect(this, &WindowState::deviceDiffRequested, this, [this](const DeviceProfile &profile) {
        if (Library *lib = library())
            m_deviceSync->computeDiff(profile, lib);
    });
    connect(this, &WindowState::deviceSyncResetRequested, m_deviceSync.get(), &DeviceSyncController::reset);
    // The Devices row's ring follows the sync.
    const auto follow = [this] {
        // Both controller signals feed the same lambda, so running and progress are always read
        // together; setDeviceSync ignores a report where neither changed.
        setDeviceSync(m_deviceSync->state().kind == SyncControllerState::Kind::syncing, m_deviceSync->syncProgress());
    };
    connect(m_deviceSync.get(), &DeviceSyncController::stateChanged, this, follow);
    connect(m_deviceSync.get(), &DeviceSyncController::progressChanged, this, follow);
    // ejectRequested returns at once when no name is pending, so clearing the name after an eject
    // stops there.
    connect(m_ripController.get(), &CDRipController::pendingEjectBSDNameChanged, this, &WindowState::ejectRequested);
    if (!m_app)
        return;
    // The list is seeded without emitting discsChanged, since nothing can be bound to this object
    // while it is still being built.
    for (const DiscInfo &disc : m_app->discMonitor()->insertedDiscs())
        m_discs.append(disc.bsdName);
    connect(m_app->discMonitor(), &DiscMonitor::insertedDiscsChanged, this, &WindowState::discsUpdated);
    connect(m_app->coordinator(), &AppCoordinator::libraryChanged, this, &WindowState::connectLibrary);
    // Called once by hand so the first library is connected and QML rereads library, detail and
    // store notices.
    connectLibrary();
}

WindowState::~WindowState()
{
    // Balances a shown() that never got its hidden(), so ZeltoApp's count of shown windows does
    // not stay raised after the window goes.
    hidden();
}

Library *WindowState::library() const
{
    return m_app ? m_app->coordinator()->library() : nullptr;
}

void WindowState::connectLibrary()
{
    // Only the library's connections to this object are dropped. Because m_connectedLibrary is a
    // QPointer, a library that was destroyed reads as null and is skipped.
    if (m_connectedLibrary)
        disconnect(m_connectedLibrary, nullptr, this, nullptr);
    m_connectedLibrary = library();
    if (m_connectedLibrary) {
        // Which detail shows depends on whether the selected profile and
        // podcast still exist.
        connect(m_connectedLibrary, &Library::deviceProfilesChanged, this, &WindowState::detailChanged);
        connect(m_connectedLibrary, &Library::podcastsChanged, this, &WindowState::detailChanged);
    }
    Q_EMIT libraryChanged();
    Q_EMIT detailChanged();
    Q_EMIT storeNoticesChanged();
}

QVariantList WindowState::storeNotices() const
{
    const Library *lib = library();
    if (!lib || m_storeNoticesDismissed)
        return {};
    // Indexed by Library::Store, so the order must match the stores'; the array's size is tied to
    // storeCount.
    static const std::array<const char *, Library::storeCount> kWhat{"library", "playlists", "smart playlists",
                                                                     "device profiles", "podcasts"};
    QVariantList notices;
    for (int s = 0; s < Library::storeCount; ++s) {
        // A store left alone outranks one that was moved aside: its words are shown with the
        // store's own path, and its moved-aside path is not looked at.
        if (const QString words = lib->leftAloneWords(Library::Store(s)); !words.isEmpty()) {
            notices.append(QVariantMap{{QStringLiteral("text"), words},
                                       {QStringLiteral("path"), Library::storeURL(Library::Store(s)).toLocalFile()}});
            continue;
        }
        const QString path = lib->movedAsidePath(Library::Store(s));
        if (path.isEmpty())
            continue;
        // For store 1, for example, the text reads "Your playlists file couldn't be read…" with
        // only the kept file's name, while path holds the full path.
        notices.append(QVariantMap{
            {QStringLiteral("text"), tr("Your %1 file couldn’t be read and was kept as “%2”.")
                                         .arg(QLatin1String(kWhat[size_t(s)]), QFileInfo(path).fileName())},
            {QStringLiteral("path"), path}});
    }
    // Removed tracks follow the same precedence, so they add at most one notice.
    if (!lib->removedTracksLeftAloneWords().isEmpty()) {
        notices.append(QVariantMap{{QStringLiteral("text"), lib->removedTracksLeftAloneWords()},
                                   {QStringLiteral("path"), RemovedTracks::path()}});
    } else if (!lib->removedTracksKeptAs().isEmpty()) {
        notices.append(QVariantMap{
            {QStringLiteral("text"), tr("Your list of removed tracks couldn’t be read and was kept as “%1”.")
                                         .arg(QFileInfo(lib->removedTracksKeptAs()).fileName())},
            {QStringLiteral("path"), lib->removedTracksKeptAs()}});
    }
    // Empty when there is no library or the notices were dismissed.
    return notices;
}

void WindowState::dismissStoreNotices()
{
    // Nothing in this file clears the flag, so from here on storeNotices returns an empty list for
    // this window, even after a library change.
    if (m_storeNoticesDismissed)
        return;
    m_storeNoticesDismissed = true;
    Q_EMIT storeNoticesChanged();
}

// Any other value is stored as given. A key kept again replaces its earlier value.
void WindowState::keep(const QString &key, const QVariant &value)
{
    // A JavaScript array arrives as a QJSValue: keep the plain values it holds.
    m_kept.insert(key, value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant()
                                                                           : value);
}

void WindowState::shown()
{
    // A second shown() without hidden() counts once, so each window raises ZeltoApp's count by at
    // most one.
    if (m_shown || !m_app)
        return;
    m_shown = true;
    m_app->mainWindowShown();
}

void WindowState::hidden()
{
    if (!m_shown)
        return;
    m_shown = false;
    if (m_app)
        m_app->mainWindowHidden();
}

WindowState::Content WindowState::content() const
{
    switch (m_selection) {
    case Sidebar::None:
        return Content::SelectAnItem;
    case Sidebar::Music:
        return Content::Music;
    case Sidebar::Playlists:
        return Content::Playlists;
    case Sidebar::Podcasts:
        return Content::Podcasts;
    case Sidebar::Devices:
        return Content::Devices;
    case Sidebar::Library:
        return Content::Maintenance;
    case Sidebar::CdRip:
        return Content::CdRip;
    }
    // The switch covers every enumerator, so this is reached only by a value outside them.
    return Content::SelectAnItem;
}

WindowState::Detail WindowState::detail() const
{
    const Library *lib = library();
    // On Devices and Podcasts the detail depends only on that screen's selection; a selected track
    // or album is not consulted.
    if (m_selection == Sidebar::Devices) {
        const bool exists = m_selectedDeviceID && lib
                            && std::any_of(lib->deviceProfiles().begin(), lib->deviceProfiles().end(),
                                           [&](const DeviceProfile &p) { return p.id == *m_selectedDeviceID; });
        return exists ? Detail::Device : Detail::NoDeviceSelected;
    }
    if (m_selection == Sidebar::Podcasts) {
        // Only the episode's podcast is checked against the library, not the episode itself.
        const bool exists = m_selectedEpisode && lib
                            && std::any_of(lib->podcasts().begin(), lib->podcasts().end(),
                                           [&](const Podcast &p) { return p.id == m_selectedEpisode->podcastID; });
        return exists ? Detail::Episode : Detail::NoEpisodeSelected;
    }
    // Track comes before album, so Music with both set shows Track. Playlists with no track gives
    // SelectTrack, and Library with no track gives Empty.
    if (m_selectedTrack)
        return Detail::Track;
    if (m_selection == Sidebar::Music && m_selectedAlbum)
        return Detail::Album;
    if (m_selection == Sidebar::Library)
        return Detail::Empty;
    return m_selection == Sidebar::Music ? Detail::SelectTrackOrAlbum : Detail::SelectTrack;
}

void WindowState::select(Sidebar item, const QString &bsdName)
{
    // The disc name counts only for the rip screen, so a name passed with any other row cannot
    // make the same row look different.
    const QString disc = item == Sidebar::CdRip ? bsdName : QString();
    // Choosing the current row again keeps the selected track and album.
    if (item == m_selection && disc == m_selectedDisc)
        return;
    // A screen change clears the track and album the detail shows (the
    // lists may keep their highlighted rows); Podcasts comes back to the
    // episode it had, as the library holds it now, unless it went.
    if (m_selection == Sidebar::Podcasts)
        m_keptEpisode = m_selectedEpisode;
    // The kept episode is replaced by the library's current copy; if the library no longer has it,
    // Podcasts opens with no episode.
    std::optional<Episode> episode;
    if (item == Sidebar::Podcasts && m_keptEpisode) {
        const Library *lib = library();
        const StoredEpisode *now = lib ? lib->findEpisode(m_keptEpisode->id) : nullptr;
        episode = now ? std::optional<Episode>(now->toEpisode()) : std::nullopt;
    }
    m_selection = item;
    m_selectedDisc = disc;
    m_selectedTrack.reset();
    m_selectedAlbum.reset();
    m_selectedEpisode = std::move(episode);
    Q_EMIT selectionChanged();
    Q_EMIT detailChanged();
    // A sync in progress is never reset by a screen change; only a controller that is not syncing
    // goes back to idle.
    if (item == Sidebar::Devices)
        requestDeviceDiff();
    else if (!m_deviceSyncRunning)
        Q_EMIT deviceSyncResetRequested();
}

void WindowState::requestDeviceDiff()
{
    const Library *lib = library();
    if (!m_selectedDeviceID || !lib)
        return;
    // The first profile with that id is used. With no match nothing is requested, and detail
    // reports NoDeviceSelected.
    for (const DeviceProfile &profile : lib->deviceProfiles()) {
        if (profile.id == *m_selectedDeviceID) {
            Q_EMIT deviceDiffRequested(profile);
            return;
        }
    }
}

void WindowState::selectDevice(const QString &profileID)
{
    // An empty or unparsable string gives a null QUuid, which is taken as no selection.
    const QUuid id(profileID);
    const std::optional<QUuid> selected = id.isNull() ? std::nullopt : std::optional(id);
    if (selected == m_selectedDeviceID)
        return;
    // Before the new detail comes on screen and asks for its diff.
    if (selected != m_deviceSync->currentProfileID())
        m_deviceSync->reset();
    setSelectedDeviceID(selected);
}

void WindowState::deviceListShown()
{
    // This restores the device only when nothing is selected, so a device the user picked stays.
    if (m_deviceSync->currentProfileID() && !m_selectedDeviceID)
        setSelectedDeviceID(m_deviceSync->currentProfileID());
}

void WindowState::discsUpdated()
{
    // Connected only when m_app exists, so m_app is non-null here.
    QStringList discs;
    for (const DiscInfo &disc : m_app->discMonitor()->insertedDiscs())
        discs.append(disc.bsdName);
    // The lists are compared whole, so a change of order alone also emits.
    if (discs != m_discs) {
        m_discs = discs;
        Q_EMIT discsChanged();
    }
    // A rip screen whose disc went away falls back to Music, which also clears the track and
    // album.
    if (m_selection == Sidebar::CdRip && !m_discs.contains(m_selectedDisc))
        select(Sidebar::Music);
}

void WindowState::ejectRequested()
{
    const auto bsdName = m_ripController->pendingEjectBSDName();
    if (!bsdName)
        return;
    ejectDisc(*bsdName);
    // Clearing the name comes after the eject, so the request is consumed only once it has been
    // handed on.
    m_ripController->setPendingEjectBSDName(std::nullopt);
}

void WindowState::setSelectedTrack(std::optional<Track> track)
{
    m_selectedTrack = std::move(track);
    Q_EMIT detailChanged();
}

void WindowState::setSelectedAlbum(std::optional<AlbumGroup> album)
{
    m_selectedAlbum = std::move(album);
    Q_EMIT detailChanged();
}

void WindowState::setSelectedEpisode(std::optional<Episode> episode)
{
    m_selectedEpisode = std::move(episode);
    Q_EMIT detailChanged();
}

void WindowState::setSelectedDeviceID(std::optional<QUuid> id)
{
    // These setters emit even when the value is unchanged.
    m_selectedDeviceID = id;
    Q_EMIT detailChanged();
}

void WindowState::setDeviceSync(bool running, std::optional<double> progress)
{
    if (running == m_deviceSyncRunning && progress == m_deviceSyncProgress)
        return;
    m_deviceSyncRunning = running;
    m_deviceSyncProgress = progress;
    Q_EMIT deviceSyncChanged();
}

void WindowState::setShowingNewDeviceSheet(bool showing)
{
    if (showing == m_showingNewDeviceSheet)
        return;
    m_showingNewDeviceSheet = showing;
    Q_EMIT sheetsChanged();
}

QString WindowState::editingDeviceProfileID() const
{
    // Ids go to QML in uppercase without braces, and as an empty string when there is none; the
    // selected track, episode and device ids use the same form.
    return m_editingDeviceProfileID ? m_editingDeviceProfileID->toString(QUuid::WithoutBraces).toUpper() : QString();
}

void WindowState::editDeviceProfile(const QString &profileID)
{
    const QUuid id(profileID);
    // An id that doesn't parse leaves the editor state as it was.
    if (id.isNull())
        return;
    m_editingDeviceProfileID = id;
    Q_EMIT sheetsChanged();
}

void WindowState::closeDeviceProfileEditor()
{
    // Closing clears both the editor and the new-device sheet and sends one signal.
    if (!m_editingDeviceProfileID && !m_showingNewDeviceSheet)
        return;
    m_editingDeviceProfileID.reset();
    m_showingNewDeviceSheet = false;
    Q_EMIT sheetsChanged();
}

QString WindowState::selectedTrackID() const
{
    return m_selectedTrack ? m_selectedTrack->id.toString(QUuid::WithoutBraces).toUpper() : QString();
}

QString WindowState::selectedAlbumID() const
{
    return m_selectedAlbum ? m_selectedAlbum->id() : QString();
}

QString WindowState::selectedEpisodeID() const
{
    return m_selectedEpisode ? m_selectedEpisode->id.toString(QUuid::WithoutBraces).toUpper() : QString();
}

QString WindowState::selectedDeviceIDText() const
{
    return m_selectedDeviceID ? m_selectedDeviceID->toString(QUuid::WithoutBraces).toUpper() : QString();
}

QVariant WindowState::deviceSyncProgressVariant() const
{
    // With no progress known this returns an invalid QVariant, undefined in QML, so QML can tell
    // it apart from 0.
    return m_deviceSyncProgress ? QVariant(*m_deviceSyncProgress) : QVariant();
}

} // namespace zelto
