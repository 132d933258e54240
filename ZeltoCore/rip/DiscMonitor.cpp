#include "rip/DiscMonitor.h"

#include <QMetaObject>

namespace zelto {

DiscMonitor::DiscMonitor(QObject *parent) : DiscMonitor(std::make_unique<UdevDiskEventSource>(), parent) { }

DiscMonitor::DiscMonitor(std::unique_ptr<DiskEventSource> events, QObject *parent)
    : QObject(parent), m_events(std::move(events))
{
}

DiscMonitor::~DiscMonitor()
{
    // The layer's thread must be quiet before the monitor goes.
    stop();
}

void DiscMonitor::start()
{
    if (m_started || !m_events)
        return;
    // The handlers run on the layer's thread and only carry the name over to
    // this object's thread; stop() guarantees none runs after the monitor is gone.
    DiskEventSource::Handlers handlers;
    handlers.appeared = [this](const std::optional<DiskDescription> &description) {
        if (!description || description->whole != true || description->mediaKind != DiskDescription::audioCDMediaKind
            || !description->bsdName)
            return;
        QMetaObject::invokeMethod(this, [this, name = *description->bsdName] { diskAppeared(name); },
                                  Qt::QueuedConnection);
    };
    handlers.disappeared = [this](const std::optional<DiskDescription> &description) {
        if (!description || !description->bsdName)
            return;
        QMetaObject::invokeMethod(this, [this, name = *description->bsdName] { diskDisappeared(name); },
                                  Qt::QueuedConnection);
    };
    m_started = m_events->start(std::move(handlers));
}

void DiscMonitor::stop()
{
    if (!m_started)
        return;
    m_events->stop();
    m_started = false;
}

void DiscMonitor::diskAppeared(const QString &bsdName)
{
    for (const DiscInfo &disc : std::as_const(m_insertedDiscs)) {
        if (disc.bsdName == bsdName)
            return;
    }
    m_insertedDiscs.append(DiscInfo{bsdName});
    Q_EMIT insertedDiscsChanged();
}

void DiscMonitor::diskDisappeared(const QString &bsdName)
{
    if (m_insertedDiscs.removeIf([&](const DiscInfo &disc) { return disc.bsdName == bsdName; }) > 0)
        Q_EMIT insertedDiscsChanged();
}

} // namespace zelto
