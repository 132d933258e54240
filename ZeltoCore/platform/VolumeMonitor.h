#pragma once

#include "platform/VolumeEventSource.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace zelto {

// The mounted removable volumes, for the device screens. One per process,
// GUI thread; the list changes only there. Filled by one scan at creation;
// while started it follows the mount table.
class VolumeMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<zelto::MountedVolume> volumes READ volumes NOTIFY volumesChanged)
    Q_PROPERTY(QVariantList volumeList READ volumeList NOTIFY volumesChanged)

public:
    // The kernel mount table, udev and UDisks2.
    explicit VolumeMonitor(QObject *parent = nullptr);
    explicit VolumeMonitor(std::unique_ptr<VolumeEventSource> source, QObject *parent = nullptr);
    ~VolumeMonitor() override;

    [[nodiscard]] const QList<MountedVolume> &volumes() const { return m_volumes; }
    [[nodiscard]] QVariantList volumeList() const;
    [[nodiscard]] bool isStarted() const { return m_started; }

    // One scan; changes nothing.
    [[nodiscard]] QList<MountedVolume> refresh() const;

    // The mount points every monitor of the process lists now. Any thread:
    // the sync checks its device against it off the GUI thread.
    [[nodiscard]] static QStringList listedMountPoints();

    // Follows the mount table; the first report also drops the volumes that
    // went away while stopped. Does nothing when started.
    Q_INVOKABLE void start();
    // The list keeps its entries. Does nothing when not started.
    Q_INVOKABLE void stop();

    // Unmount, or unmount and eject, a volume this monitor lists; any other
    // path fails at once. Returns at once; the outcome comes as
    // volumeReleased.
    Q_INVOKABLE void unmount(const QString &mountPoint);
    Q_INVOKABLE void eject(const QString &mountPoint);

Q_SIGNALS:
    void volumesChanged();
    void volumeReleased(const QString &mountPoint, bool succeeded, const QString &message);

private:
    void apply(const QList<MountedVolume> &present);
    void publish() const;
    [[nodiscard]] bool lists(const QString &mountPoint) const;
    void release(const QString &mountPoint, bool ejectDrive);

    std::unique_ptr<VolumeEventSource> m_source;
    QList<MountedVolume> m_volumes;
    bool m_started = false;
    // Reports of an earlier session that arrive after a stop are dropped.
    quint64 m_session = 0;
};

} // namespace zelto
