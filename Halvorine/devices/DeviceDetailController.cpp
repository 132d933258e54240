/*
 * Drives one device profile's detail view from three sources: the library supplies the profile and
 * tracks, the volume monitor tells whether the device is mounted, and the sync controller holds
 * the diff and sync state. Their signals feed profilesChanged, refresh and stateChanged. These
 * copy the profile, rebuild the assigned-track and change models and re-emit property signals.
 * Diffs are requested from refresh, which runs once appeared has been called; getters read the
 * controller's current state on each call.
 */
#include "devices/DeviceDetailController.h"

#include "devices/DeviceSyncController.h"
#include "devices/DeviceTexts.h"
#include "devices/SourceSlot.h"
#include "files/LibraryOrganizer.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "sync/DeviceProfileCheck.h"

#include <QFileInfo>

namespace zelto {

using Kind = SyncControllerState::Kind;

DeviceDetailController::DeviceDetailController(QObject *parent) : QObject(parent), m_assigned(this), m_changes(this) { }

DeviceDetailController::~DeviceDetailController() = default;

void DeviceDetailController::setLibrary(Library *library)
{
    if (!rebind(m_library, library, this))
        return;
    if (m_library) {
        connect(m_library, &Library::deviceProfilesChanged, this, &DeviceDetailController::profilesChanged);
        connect(m_library, &Library::tracksChanged, this, &DeviceDetailController::rebuildAssigned);
    }
    Q_EMIT sourcesChanged();
    // Clearing the copy makes the new library's profile load as a first one, which does not reset
    // the controller.
    m_profile.reset();
    profilesChanged();
}

void DeviceDetailController::setVolumeMonitor(VolumeMonitor *monitor)
{
    if (!rebind(m_volumeMonitor, monitor, this))
        return;
    if (m_volumeMonitor) {
        connect(m_volumeMonitor, &VolumeMonitor::volumesChanged, this, [this] {
            Q_EMIT connectedChanged();
            // Before the view appears, volume changes only update connected and do not ask for a
            // diff.
            if (m_appeared)
                refresh();
        });
    }
    Q_EMIT sourcesChanged();
    Q_EMIT connectedChanged();
}

void DeviceDetailController::setController(DeviceSyncController *controller)
{
    if (!rebind(m_controller, controller, this))
        return;
    if (m_controller)
        connect(m_controller, &DeviceSyncController::stateChanged, this, &DeviceDetailController::stateChanged);
    Q_EMIT sourcesChanged();
    // Brings the change list and diff properties in line with the new controller's state.
    stateChanged();
}

QString DeviceDetailController::profileID() const
{
    return m_profileID.isNull() ? QString() : m_profileID.toString(QUuid::WithoutBraces).toUpper();
}

void DeviceDetailController::setProfileID(const QString &profileID)
{
    // An unparsable string gives a null id, which profilesChanged ignores, leaving no profile.
    const QUuid id(profileID);
    if (id == m_profileID)
        return;
    m_profileID = id;
    m_profile.reset();
    profilesChanged();
}

void DeviceDetailController::profilesChanged()
{
    if (!m_library || m_profileID.isNull())
        return;
    const DeviceProfile *found = m_library->findDeviceProfile(m_profileID);
    // A profile that went keeps its last value until the window moves on.
    if (!found || (m_profile && *m_profile == *found))
        return;
    const bool first = !m_profile;
    m_profile = *found;
    Q_EMIT profileChanged();
    Q_EMIT connectedChanged();
    rebuildAssigned();
    // The first load and a view not yet shown stop here. A later profile edit on screen discards
    // the controller's result and asks for a fresh diff, unless a sync is running.
    if (first || !m_appeared || !m_controller)
        return;
    if (m_controller->state().kind != Kind::syncing) {
        m_controller->reset();
        refresh();
    }
}

QString DeviceDetailController::summaryLine() const
{
    return m_profile ? DeviceTexts::summaryLine(*m_profile) : QString();
}

bool DeviceDetailController::selectedPlaylists() const
{
    return m_profile && m_profile->syncScope == SyncScope::selectedPlaylists;
}

bool DeviceDetailController::connected() const
{
    if (!m_profile || !m_volumeMonitor)
        return false;
    QStringList removable;
    for (const MountedVolume &volume : m_volumeMonitor->volumes())
        removable.append(volume.path());
    // The sync's own check: a mount folder left behind by an unmount is no device.
    return DeviceProfileCheck::isConnected(m_profile->rootPath, removable);
}

QString DeviceDetailController::ejectableMount() const
{
    if (!m_profile || !m_volumeMonitor)
        return {};
    const QString root = m_profile->rootPath;
    for (const MountedVolume &volume : m_volumeMonitor->volumes()) {
        const QString mount = volume.path();
        // Returns the first listed volume, other than "/" or an empty path, that is the root
        // itself or for which liesBelow(root, mount) holds.
        if (!mount.isEmpty() && mount != QLatin1String("/")
            && (root == mount || LibraryOrganizer::liesBelow(root, mount)))
            return mount;
    }
    return {};
}

void DeviceDetailController::setShowDiffDetails(bool show)
{
    if (show == m_showDiffDetails)
        return;
    m_showDiffDetails = show;
    Q_EMIT showDiffDetailsChanged();
    // Opening the list fills its rows from the current diff at once.
    rebuildChanges();
}

const SyncDiff *DeviceDetailController::readyDiff() const
{
    // The pointer reaches into the controller's state, so it holds only until that state next
    // changes.
    return m_controller && m_controller->state().kind == Kind::ready ? &m_controller->state().diff : nullptr;
}

bool DeviceDetailController::hasChanges() const
{
    const SyncDiff *ready = readyDiff();
    if (!ready)
        return false;
    const SyncDiff &diff = *ready;
    return !diff.toAdd.isEmpty() || !diff.toRemove.isEmpty()
           || (diff.podcastChanges && (!diff.podcastChanges->toAdd.isEmpty() || !diff.podcastChanges->toRemove.isEmpty()));
}

qint64 DeviceDetailController::toAddCount() const
{
    const SyncDiff *diff = readyDiff();
    // Track and podcast parts add up: 3 track adds and 2 podcast adds give 5.
    return !diff ? 0 : diff->toAdd.size() + (diff->podcastChanges ? diff->podcastChanges->toAdd.size() : 0);
}

qint64 DeviceDetailController::toRemoveCount() const
{
    const SyncDiff *diff = readyDiff();
    return !diff ? 0 : diff->toRemove.size() + (diff->podcastChanges ? diff->podcastChanges->toRemove.size() : 0);
}

qint64 DeviceDetailController::unchangedCount() const
{
    const SyncDiff *diff = readyDiff();
    return !diff ? 0 : diff->unchanged + (diff->podcastChanges ? diff->podcastChanges->unchanged : 0);
}

QString DeviceDetailController::resultText() const
{
    if (!m_controller)
        return {};
    return DeviceTexts::resultText(m_controller->state().added, m_controller->state().removed);
}

QString DeviceDetailController::failureText() const
{
    if (!m_controller)
        return {};
    const SyncControllerState &state = m_controller->state();
    const QString done = DeviceTexts::doneBeforeFailureText(state.added, state.removed);
    // For example, "Sync failed — " followed by the message, plus the done-before-failure text
    // after a space when that text is not empty.
    return QStringLiteral("Sync failed — ") + state.message + (done.isEmpty() ? QString() : QLatin1Char(' ') + done);
}

void DeviceDetailController::stateChanged()
{
    // A new diff that adds another number of tracks collapses the list.
    if (m_controller && m_controller->state().kind == Kind::ready) {
        const qsizetype adds = m_controller->state().diff.toAdd.size();
        // The list does not collapse for the first ready diff, nor for one adding the same count
        // as the last ready diff.
        if (m_readyAddCount && *m_readyAddCount != adds)
            setShowDiffDetails(false);
        m_readyAddCount = adds;
    }
    rebuildChanges();
    Q_EMIT diffChanged();
}

// Rows follow the ready diff only while the list is shown; with no ready diff they are cleared
// either way.
void DeviceDetailController::rebuildChanges()
{
    // A list being hidden keeps its rows, so it closes with them in view.
    if (const SyncDiff *diff = readyDiff(); m_showDiffDetails && diff)
        m_changes.setDiff(*diff);
    else if (!diff)
        m_changes.clear();
}

void DeviceDetailController::rebuildAssigned()
{
    // With no profile or library, the list empties rather than keeping old rows.
    if (!m_profile || !m_library) {
        m_assigned.setTracks({});
        return;
    }
    m_assigned.setTracks(AssignedTrackModel::assignedTracks(*m_profile, m_library->tracks()));
}

void DeviceDetailController::appeared()
{
    m_appeared = true;
    refresh();
}

void DeviceDetailController::refresh()
{
    if (!m_profile || !m_controller || !m_library)
        return;
    const Kind kind = m_controller->state().kind;
    if (connected()) {
        // A diff being computed or a sync in progress is left running; any other state gets a new
        // diff.
        if (kind != Kind::computingDiff && kind != Kind::syncing)
            m_controller->computeDiff(*m_profile, m_library);
    } else if (kind == Kind::ready || kind == Kind::finished || kind == Kind::failed) {
        // Once the device is gone, a ready, finished or failed result goes back to the
        // controller's reset state; a running sync or diff is not touched.
        m_controller->reset();
    }
}

void DeviceDetailController::syncNow()
{
    if (m_profile && m_controller && m_library && m_controller->state().kind == Kind::ready)
        m_controller->sync(*m_profile, m_library);
}

void DeviceDetailController::computeDiff()
{
    if (m_profile && m_controller && m_library)
        m_controller->computeDiff(*m_profile, m_library);
}

void DeviceDetailController::eject()
{
    const QString mount = ejectableMount();
    // The outcome is not looked at: the volume list tells what happened.
    if (!mount.isEmpty() && connected())
        m_volumeMonitor->eject(mount);
}

void DeviceDetailController::removeTrack(const QString &trackID)
{
    const QUuid id(trackID);
    if (m_library && m_profile && !id.isNull())
        m_library->removeTracks({id}, m_profile->id);
}

} // namespace zelto
