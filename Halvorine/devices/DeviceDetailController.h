#pragma once

#include "devices/AssignedTrackModel.h"
#include "devices/DiffChangeModel.h"
#include "sync/DeviceProfile.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

Q_MOC_INCLUDE("library/Library.h")
Q_MOC_INCLUDE("platform/VolumeMonitor.h")
Q_MOC_INCLUDE("devices/DeviceSyncController.h")

namespace zelto {

class DeviceSyncController;
class Library;
class VolumeMonitor;

// The device detail of one profile: whether it is plugged in, what it
// syncs, its hand-assigned tracks and the change list of its diff; keeps the
// window's sync controller in step with the device (a fresh diff while
// connected and idle, back to idle when it goes). GUI thread.
class DeviceDetailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY sourcesChanged)
    Q_PROPERTY(zelto::VolumeMonitor *volumeMonitor READ volumeMonitor WRITE setVolumeMonitor NOTIFY sourcesChanged)
    Q_PROPERTY(zelto::DeviceSyncController *controller READ controller WRITE setController NOTIFY sourcesChanged)
    Q_PROPERTY(QString profileID READ profileID WRITE setProfileID NOTIFY profileChanged)
    Q_PROPERTY(QString name READ name NOTIFY profileChanged)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY profileChanged)
    Q_PROPERTY(bool selectedPlaylists READ selectedPlaylists NOTIFY profileChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool canEject READ canEject NOTIFY connectedChanged)
    Q_PROPERTY(bool showDiffDetails READ showDiffDetails WRITE setShowDiffDetails NOTIFY showDiffDetailsChanged)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY diffChanged)
    Q_PROPERTY(qint64 toAddCount READ toAddCount NOTIFY diffChanged)
    Q_PROPERTY(qint64 toRemoveCount READ toRemoveCount NOTIFY diffChanged)
    Q_PROPERTY(qint64 unchangedCount READ unchangedCount NOTIFY diffChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY diffChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY diffChanged)
    Q_PROPERTY(zelto::AssignedTrackModel *assignedTracks READ assignedTracks CONSTANT)
    Q_PROPERTY(zelto::DiffChangeModel *changes READ changes CONSTANT)

public:
    explicit DeviceDetailController(QObject *parent = nullptr);
    ~DeviceDetailController() override;

    [[nodiscard]] Library *library() const { return m_library; }
    [[nodiscard]] VolumeMonitor *volumeMonitor() const { return m_volumeMonitor; }
    [[nodiscard]] DeviceSyncController *controller() const { return m_controller; }
    void setLibrary(Library *library);
    void setVolumeMonitor(VolumeMonitor *monitor);
    void setController(DeviceSyncController *controller);
    [[nodiscard]] QString profileID() const;
    void setProfileID(const QString &profileID);

    [[nodiscard]] const std::optional<DeviceProfile> &profile() const { return m_profile; }
    [[nodiscard]] QString name() const { return m_profile ? m_profile->name : QString(); }
    [[nodiscard]] QString summaryLine() const;
    [[nodiscard]] bool selectedPlaylists() const;
    [[nodiscard]] bool connected() const;
    // Only a volume the monitor lists is ever ejected, never the system disk.
    [[nodiscard]] bool canEject() const { return connected() && !ejectableMount().isEmpty(); }
    [[nodiscard]] bool showDiffDetails() const { return m_showDiffDetails; }
    void setShowDiffDetails(bool show);
    [[nodiscard]] bool hasChanges() const;
    [[nodiscard]] qint64 toAddCount() const;
    [[nodiscard]] qint64 toRemoveCount() const;
    [[nodiscard]] qint64 unchangedCount() const;
    [[nodiscard]] QString resultText() const;
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] AssignedTrackModel *assignedTracks() { return &m_assigned; }
    [[nodiscard]] DiffChangeModel *changes() { return &m_changes; }

    // The view came on screen: a connected device gets a fresh diff.
    Q_INVOKABLE void appeared();
    // "Sync Now": only from ready.
    Q_INVOKABLE void syncNow();
    // "Sync Again" and "Retry".
    Q_INVOKABLE void computeDiff();
    Q_INVOKABLE void eject();
    Q_INVOKABLE void removeTrack(const QString &trackID);

Q_SIGNALS:
    void sourcesChanged();
    void profileChanged();
    void connectedChanged();
    void showDiffDetailsChanged();
    void diffChanged();

private:
    void refresh();
    void profilesChanged();
    void stateChanged();
    void rebuildAssigned();
    void rebuildChanges();
    // The controller's diff while it is ready.
    [[nodiscard]] const SyncDiff *readyDiff() const;
    [[nodiscard]] QString ejectableMount() const;

    QPointer<Library> m_library;
    QPointer<VolumeMonitor> m_volumeMonitor;
    QPointer<DeviceSyncController> m_controller;
    QUuid m_profileID;
    std::optional<DeviceProfile> m_profile;
    bool m_appeared = false;
    bool m_showDiffDetails = false;
    std::optional<qsizetype> m_readyAddCount;
    AssignedTrackModel m_assigned;
    DiffChangeModel m_changes;
};

} // namespace zelto
