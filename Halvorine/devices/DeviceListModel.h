#pragma once

#include "devices/KeyedListModel.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("platform/VolumeMonitor.h")
Q_MOC_INCLUDE("devices/DeviceSyncController.h")

namespace zelto {

class DeviceSyncController;
class Library;
class VolumeMonitor;
struct DeviceProfile;

// The device list: one row per stored profile, in library order, with its
// status. Rebuilt when the profiles, the mounted volumes or the syncing
// device change, by inserting, removing and changing rows.
// One row of the device list.
struct DeviceListRow
{
    QUuid id;
    QString name;
    int status = 0;
    bool operator==(const DeviceListRow &) const = default;
};

class DeviceListModel : public KeyedListModel<DeviceListRow>
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY sourcesChanged)
    Q_PROPERTY(zelto::VolumeMonitor *volumeMonitor READ volumeMonitor WRITE setVolumeMonitor NOTIFY sourcesChanged)
    Q_PROPERTY(zelto::DeviceSyncController *controller READ controller WRITE setController NOTIFY sourcesChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // In the order they win: a device being synced shows that, whatever else.
    enum class Status { Syncing, Connected, NotConnected };
    Q_ENUM(Status)
    enum Role { ProfileIDRole = Qt::UserRole + 1, NameRole, StatusRole, StatusTextRole };

    using KeyedListModel::KeyedListModel;

    // Connected: the root exists on one of `removableMounts` (the volumes
    // the monitor lists), the check the sync itself makes.
    [[nodiscard]] static Status statusOf(const DeviceProfile &profile, const std::optional<QUuid> &syncingID,
                                         const QStringList &removableMounts);
    [[nodiscard]] static QString statusText(Status status);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] Library *library() const { return m_library; }
    [[nodiscard]] VolumeMonitor *volumeMonitor() const { return m_volumeMonitor; }
    [[nodiscard]] DeviceSyncController *controller() const { return m_controller; }
    void setLibrary(Library *library);
    void setVolumeMonitor(VolumeMonitor *monitor);
    void setController(DeviceSyncController *controller);
    [[nodiscard]] int count() const { return int(rows().size()); }

    // The row of a profile id, -1 when none.
    Q_INVOKABLE int rowOf(const QString &profileID) const;
    // No confirmation; the library stores the profiles at once.
    Q_INVOKABLE void deleteProfile(const QString &profileID);

Q_SIGNALS:
    void sourcesChanged();
    void countChanged();

private:
    void rebuild();

    QPointer<Library> m_library;
    QPointer<VolumeMonitor> m_volumeMonitor;
    QPointer<DeviceSyncController> m_controller;
};

} // namespace zelto
