/*
 * Presents the stored device profiles to QML as rows of id, name and status, one row per distinct
 * profile id, in library order. The library, volume monitor and sync controller come in through
 * their setters, and each setter hooks that source's change signal to rebuild. So a change in any
 * source recomputes every row. rebuild gathers the syncing id and the mounted volume paths once,
 * then asks statusOf for each profile.
 */
#include "devices/DeviceListModel.h"

#include "devices/DeviceSyncController.h"
#include "devices/SourceSlot.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "sync/DeviceProfileCheck.h"

#include <QFileInfo>
#include <QSet>

namespace zelto {

DeviceListModel::Status DeviceListModel::statusOf(const DeviceProfile &profile, const std::optional<QUuid> &syncingID,
                                                  const QStringList &removableMounts)
{
    // The syncing test comes first, so a device being synced shows Syncing even once its mount is
    // gone. An empty optional never equals a profile id.
    if (syncingID == profile.id)
        return Status::Syncing;
    // A mount folder left behind by an unmount is no device.
    return DeviceProfileCheck::isConnected(profile.rootPath, removableMounts) ? Status::Connected
                                                                              : Status::NotConnected;
}

QString DeviceListModel::statusText(Status status)
{
    switch (status) {
    case Status::Syncing:
        return QStringLiteral("Syncing…");
    case Status::Connected:
        return QStringLiteral("Connected");
    case Status::NotConnected:
        return QStringLiteral("Not connected");
    }
    // Reached only for a value outside the three enumerators; QML then gets an empty string.
    return {};
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    const DeviceListRow *found = rowAt(index);
    if (!found)
        return {};
    const DeviceListRow &row = *found;
    switch (role) {
    case ProfileIDRole:
        return row.id.toString(QUuid::WithoutBraces).toUpper();
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case StatusRole:
        return row.status;
    case StatusTextRole:
        return statusText(Status(row.status));
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    return {{ProfileIDRole, "profileID"}, {NameRole, "name"}, {StatusRole, "status"}, {StatusTextRole, "statusText"}};
}

void DeviceListModel::setLibrary(Library *library)
{
    // When rebind returns false, nothing is connected, announced or rebuilt.
    if (!rebind(m_library, library, this))
        return;
    if (m_library)
        connect(m_library, &Library::deviceProfilesChanged, this, &DeviceListModel::rebuild);
    Q_EMIT sourcesChanged();
    rebuild();
}

void DeviceListModel::setVolumeMonitor(VolumeMonitor *monitor)
{
    if (!rebind(m_volumeMonitor, monitor, this))
        return;
    if (m_volumeMonitor)
        connect(m_volumeMonitor, &VolumeMonitor::volumesChanged, this, &DeviceListModel::rebuild);
    Q_EMIT sourcesChanged();
    rebuild();
}

void DeviceListModel::setController(DeviceSyncController *controller)
{
    if (!rebind(m_controller, controller, this))
        return;
    if (m_controller)
        connect(m_controller, &DeviceSyncController::currentProfileIDChanged, this, &DeviceListModel::rebuild);
    Q_EMIT sourcesChanged();
    rebuild();
}

int DeviceListModel::rowOf(const QString &profileID) const
{
    const QUuid id(profileID);
    // Linear walk that returns the first matching row. Id text that QUuid cannot parse becomes the
    // null id.
    for (size_t i = 0; i < rows().size(); ++i) {
        if (rows()[i].id == id)
            return int(i);
    }
    return -1;
}

void DeviceListModel::deleteProfile(const QString &profileID)
{
    const QUuid id(profileID);
    // Unparsable text gives the null id and is ignored, as is a call made with no library.
    if (m_library && !id.isNull())
        m_library->deleteDeviceProfile(id);
}

void DeviceListModel::rebuild()
{
    std::vector<DeviceListRow> next;
    // Without a library the list empties, whatever the monitor or controller hold.
    if (m_library) {
        // With no controller, no row can show Syncing.
        const std::optional<QUuid> syncing = m_controller ? m_controller->currentProfileID() : std::nullopt;
        QStringList removable;
        if (m_volumeMonitor) {
            for (const MountedVolume &volume : m_volumeMonitor->volumes())
                removable.append(volume.path());
        }
        QSet<QUuid> seen;
        for (const DeviceProfile &profile : m_library->deviceProfiles()) {
            // A second record with the same id is not shown twice.
            if (seen.contains(profile.id))
                continue;
            seen.insert(profile.id);
            next.push_back({profile.id, profile.name, int(statusOf(profile, syncing, removable))});
        }
    }
    // countChanged fires only when the number of rows differs. A rebuild that only moves a device
    // from Not connected to Connected keeps the count and emits nothing for it.
    const int before = count();
    replaceRows(std::move(next));
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace zelto
