/*
 * Keeps the GUI thread's list of removable volumes in step with a VolumeEventSource, and mirrors
 * each monitor's mount points into a mutex-guarded process-wide table that other threads can read.
 * Reports from the source's thread are copied and queued onto the monitor's thread, where a
 * session number drops those from an earlier start. Unmount and eject reach the source only for
 * paths the monitor lists, and the outcome comes back as volumeReleased.
 */
#include "platform/VolumeMonitor.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>

namespace zelto {

namespace {

// What each live monitor lists, for readers on other threads.
QMutex listedMutex;
// Keyed by monitor address; publish overwrites the entry and the destructor removes it.
QHash<const VolumeMonitor *, QStringList> listed;

} // namespace

QStringList VolumeMonitor::listedMountPoints()
{
    QMutexLocker lock(&listedMutex);
    QStringList all;
    // A mount point listed by several monitors appears once, in the order first met.
    for (const QStringList &points : std::as_const(listed)) {
        for (const QString &point : points) {
            if (!all.contains(point))
                all.append(point);
        }
    }
    return all;
}

void VolumeMonitor::publish() const
{
    QStringList points;
    for (const MountedVolume &volume : m_volumes)
        points.append(volume.path());
    QMutexLocker lock(&listedMutex);
    listed.insert(this, points);
}

VolumeMonitor::VolumeMonitor(QObject *parent) : VolumeMonitor(std::make_unique<MountTableVolumeSource>(), parent) { }

VolumeMonitor::VolumeMonitor(std::unique_ptr<VolumeEventSource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    m_volumes = refresh();
    publish();
}

VolumeMonitor::~VolumeMonitor()
{
    // The layer's thread must be quiet before the monitor goes.
    stop();
    QMutexLocker lock(&listedMutex);
    listed.remove(this);
}

QVariantList VolumeMonitor::volumeList() const
{
    QVariantList list;
    list.reserve(m_volumes.size());
    for (const MountedVolume &volume : m_volumes)
        list.append(QVariant::fromValue(volume));
    return list;
}

QList<MountedVolume> VolumeMonitor::refresh() const
{
    return m_source ? m_source->scan() : QList<MountedVolume>();
}

void VolumeMonitor::start()
{
    if (m_started || !m_source)
        return;
    // A report still queued after stop and a fresh start carries the old number, so it is dropped
    // rather than applied over the new session's reports.
    const quint64 session = ++m_session;
    m_started = m_source->start([this, session](const QList<MountedVolume> &present) {
        // On the layer's thread: carry a copy over. stop() joins that thread
        // before the monitor can go, so `this` is valid here.
        QMetaObject::invokeMethod(
            this,
            [this, session, present] {
                if (m_started && session == m_session)
                    apply(present);
            },
            Qt::QueuedConnection);
    });
}

void VolumeMonitor::stop()
{
    if (!m_started)
        return;
    // m_started is true only after a start that had a source, so m_source is non-null here.
    m_source->stop();
    m_started = false;
}

void VolumeMonitor::apply(const QList<MountedVolume> &present)
{
    const auto isPresent = [&](const QUrl &url) {
        return std::any_of(present.begin(), present.end(), [&](const MountedVolume &v) { return v.url == url; });
    };
    // Gone volumes are found by URL, new ones by local path; kept entries stay in place and new
    // ones go to the end, so earlier volumes keep their positions.
    bool changed = m_volumes.removeIf([&](const MountedVolume &volume) { return !isPresent(volume.url); }) > 0;
    for (const MountedVolume &volume : present) {
        if (!lists(volume.path())) {
            m_volumes.append(volume);
            changed = true;
        }
    }
    // A report that adds and removes nothing neither republishes nor emits.
    if (changed) {
        publish();
        Q_EMIT volumesChanged();
    }
}

bool VolumeMonitor::lists(const QString &mountPoint) const
{
    return std::any_of(m_volumes.begin(), m_volumes.end(),
                       [&](const MountedVolume &volume) { return volume.path() == mountPoint; });
}

void VolumeMonitor::unmount(const QString &mountPoint)
{
    release(mountPoint, false);
}

void VolumeMonitor::eject(const QString &mountPoint)
{
    release(mountPoint, true);
}

void VolumeMonitor::release(const QString &mountPoint, bool ejectDrive)
{
    // The handler can run after this call returns; through the QPointer it emits nothing once the
    // monitor is gone.
    QPointer self(this);
    auto done = [self, mountPoint](bool succeeded, const QString &message) {
        if (self)
            Q_EMIT self->volumeReleased(mountPoint, succeeded, message);
    };
    // For a path the monitor does not list, volumeReleased is emitted before release returns.
    if (!m_source || mountPoint.isEmpty() || !lists(mountPoint))
        return done(false, QStringLiteral("The volume is not one of the removable volumes."));
    if (ejectDrive)
        m_source->eject(mountPoint, std::move(done));
    else
        m_source->unmount(mountPoint, std::move(done));
}

} // namespace zelto
