#pragma once

#include "platform/MountTable.h"
#include "platform/VolumeMonitor.h"
#include "support/FakeVolumeEventSource.h"
#include "sync/DeviceProfileCheck.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace zelto::test {

// Folders standing in for mounted removable volumes: each is a mount in
// the mount table the device checks read (the real table, then these).
class StandInMounts
{
public:
    static void add(const QString &path)
    {
        folders().append(path);
        DeviceProfileCheck::mountTableOverride = [] {
            QList<MountEntry> mounts = readMountTable();
            for (const QString &folder : folders())
                mounts.append(mountEntryFor(folder));
            return mounts;
        };
    }
    static void remove(const QString &path)
    {
        folders().removeAll(path);
        if (folders().isEmpty())
            DeviceProfileCheck::mountTableOverride = {};
    }

private:
    static QStringList &folders()
    {
        static QStringList list;
        return list;
    }
};

// A folder standing in for a removable volume: mounted (StandInMounts) and
// listed by a volume monitor of its own, while this lives.
class StandInVolume
{
public:
    explicit StandInVolume(const QString &path) : m_path(path)
    {
        StandInMounts::add(path);
        auto feed = std::make_shared<FakeVolumeEventSource::Feed>();
        feed->mount({QFileInfo(path).fileName(), QUrl::fromLocalFile(path)});
        m_monitor = std::make_unique<VolumeMonitor>(std::make_unique<FakeVolumeEventSource>(feed));
    }
    ~StandInVolume() { StandInMounts::remove(m_path); }
    StandInVolume(const StandInVolume &) = delete;
    StandInVolume &operator=(const StandInVolume &) = delete;

private:
    QString m_path;
    std::unique_ptr<VolumeMonitor> m_monitor;
};

} // namespace zelto::test
