#pragma once

#include "platform/VolumeEventSource.h"

#include <QFile>

#include <memory>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zelto::test {

// Removable volumes fed by a test, reported on a thread of their own as the
// real layer does. The monitor owns the layer; the test keeps the feed:
//
//   auto feed = std::make_shared<FakeVolumeEventSource::Feed>();
//   feed->mount({"STICK", QUrl::fromLocalFile("/media/me/STICK")});
//   VolumeMonitor monitor(std::make_unique<FakeVolumeEventSource>(feed));
class FakeVolumeEventSource : public VolumeEventSource
{
public:
    class Feed
    {
    public:
        bool available = true;  // false: start() fails
        bool releaseSucceeds = true;

        void mount(const MountedVolume &volume)
        {
            std::unique_lock lock(m_mutex);
            m_mounted.append(volume);
            report(lock);
        }
        void unmount(const QString &mountPoint)
        {
            std::unique_lock lock(m_mutex);
            m_mounted.removeIf([&](const MountedVolume &v) { return v.path() == mountPoint; });
            report(lock);
        }

        [[nodiscard]] int starts() const { std::lock_guard lock(m_mutex); return m_starts; }
        // "unmount <path>" or "eject <path>", in call order.
        [[nodiscard]] QStringList releases() const { std::lock_guard lock(m_mutex); return m_releases; }

    private:
        friend class FakeVolumeEventSource;

        void report(std::unique_lock<std::mutex> &lock)
        {
            if (!m_changed)
                return;
            const ChangeHandler copy = m_changed;
            const QList<MountedVolume> present = m_mounted;
            lock.unlock();
            std::thread([&] { copy(present); }).join();
            lock.lock();
        }

        mutable std::mutex m_mutex;
        QList<MountedVolume> m_mounted;
        ChangeHandler m_changed;
        int m_starts = 0;
        QStringList m_releases;
    };

    explicit FakeVolumeEventSource(std::shared_ptr<Feed> feed) : m_feed(std::move(feed)) { }
    ~FakeVolumeEventSource() override { stop(); }

    QList<MountedVolume> scan() override
    {
        std::lock_guard lock(m_feed->m_mutex);
        return m_feed->m_mounted;
    }
    bool start(ChangeHandler changed) override
    {
        std::unique_lock lock(m_feed->m_mutex);
        if (!m_feed->available)
            return false;
        m_feed->m_changed = std::move(changed);
        ++m_feed->m_starts;
        m_feed->report(lock);
        return true;
    }
    void stop() override
    {
        std::lock_guard lock(m_feed->m_mutex);
        m_feed->m_changed = {};
    }
    void unmount(const QString &mountPoint, DoneHandler done) override { release(QStringLiteral("unmount "), mountPoint, done); }
    void eject(const QString &mountPoint, DoneHandler done) override { release(QStringLiteral("eject "), mountPoint, done); }

private:
    void release(const QString &verb, const QString &mountPoint, const DoneHandler &done)
    {
        bool succeeds = false;
        {
            std::lock_guard lock(m_feed->m_mutex);
            m_feed->m_releases.append(verb + mountPoint);
            succeeds = m_feed->releaseSucceeds;
        }
        done(succeeds, succeeds ? QString() : QStringLiteral("refused"));
    }

    std::shared_ptr<Feed> m_feed;
};

// A mount-table line for a folder standing in for a mounted volume, with the
// folder's own device number, as the kernel would list a real mount there.
inline MountEntry mountEntryFor(const QString &path, const QString &fsType = QStringLiteral("vfat"),
                                const QString &source = QStringLiteral("/dev/sdb1"))
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return {quint32(major(info.st_dev)), quint32(minor(info.st_dev)), path, fsType, source};
}

// The system disk at "/", for fake mount tables.
inline MountEntry systemDiskEntry()
{
    return {0, 1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/sda1")};
}

} // namespace zelto::test
