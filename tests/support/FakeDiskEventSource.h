#pragma once

#include "platform/DiskEventSource.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelto::test {

// Disk events fed by a test, delivered on a thread of their own as the real
// layer does. The monitor owns the layer; the test keeps the feed:
//
//   auto feed = std::make_shared<FakeDiskEventSource::Feed>();
//   DiscMonitor monitor(std::make_unique<FakeDiskEventSource>(feed));
//   monitor.start();
//   feed->insert(FakeDiskEventSource::audioCD("sr9"));
class FakeDiskEventSource : public DiskEventSource
{
public:
    class Feed
    {
    public:
        bool available = true;  // false: start() fails, as without udev

        // Attaches a disk: reported as appeared when started, and again at
        // each later start while attached.
        void insert(const DiskDescription &disk)
        {
            std::unique_lock lock(m_mutex);
            m_attached.push_back(disk);
            deliver(lock, m_handlers.appeared, std::optional(disk));
        }
        // Detaches every disk of that name and reports the description.
        void remove(const DiskDescription &disk)
        {
            std::unique_lock lock(m_mutex);
            std::erase_if(m_attached, [&](const DiskDescription &d) { return d.bsdName == disk.bsdName; });
            deliver(lock, m_handlers.disappeared, std::optional(disk));
        }
        // Raw events, with or without a description.
        void appeared(const std::optional<DiskDescription> &disk)
        {
            std::unique_lock lock(m_mutex);
            deliver(lock, m_handlers.appeared, disk);
        }
        void disappeared(const std::optional<DiskDescription> &disk)
        {
            std::unique_lock lock(m_mutex);
            deliver(lock, m_handlers.disappeared, disk);
        }

        [[nodiscard]] int starts() const { std::lock_guard lock(m_mutex); return m_starts; }
        [[nodiscard]] bool started() const { std::lock_guard lock(m_mutex); return m_started; }

    private:
        friend class FakeDiskEventSource;

        using Handler = std::function<void(const std::optional<DiskDescription> &)>;

        void deliver(std::unique_lock<std::mutex> &lock, const Handler &handler,
                     const std::optional<DiskDescription> &disk)
        {
            if (!m_started || !handler)
                return;
            Handler copy = handler;
            lock.unlock();
            std::thread([&] { copy(disk); }).join();
            lock.lock();
        }

        mutable std::mutex m_mutex;
        std::vector<DiskDescription> m_attached;
        DiskEventSource::Handlers m_handlers;
        bool m_started = false;
        int m_starts = 0;
    };

    explicit FakeDiskEventSource(std::shared_ptr<Feed> feed) : m_feed(std::move(feed)) { }
    ~FakeDiskEventSource() override { stop(); }

    bool start(Handlers handlers) override
    {
        std::unique_lock lock(m_feed->m_mutex);
        if (!m_feed->available)
            return false;
        m_feed->m_handlers = std::move(handlers);
        m_feed->m_started = true;
        ++m_feed->m_starts;
        const auto present = m_feed->m_attached;
        for (const DiskDescription &disk : present)
            m_feed->deliver(lock, m_feed->m_handlers.appeared, std::optional(disk));
        return true;
    }

    void stop() override
    {
        std::lock_guard lock(m_feed->m_mutex);
        m_feed->m_started = false;
        m_feed->m_handlers = {};
    }

    // A whole disk with an audio CD in it.
    [[nodiscard]] static DiskDescription audioCD(const QString &bsdName)
    {
        return DiskDescription{true, DiskDescription::audioCDMediaKind, bsdName};
    }

private:
    std::shared_ptr<Feed> m_feed;
};

} // namespace zelto::test
