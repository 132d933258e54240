#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace zelto::bench {

// The longest gap between ticks of a 1 ms timer on the GUI thread: how long
// the thread was kept from its events while the probe lived. On a loaded
// machine a long gap may be time the thread was not running at all, so the
// probe also keeps the thread's own processor time and its wait for a
// processor (runnable but not running) within that gap, and the most
// processor time spent between any two ticks.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const qint64 wait = runQueueWaitNs();
            if (gap > m_maxGapNs) {
                m_maxGapNs = gap;
                m_maxGapCpuNs = cpu - m_cpuAtTick;
                m_maxGapWaitNs = wait - m_waitAtTick;
            }
            m_maxCpuGapNs = std::max(m_maxCpuGapNs, cpu - m_cpuAtTick);
            m_cpuAtTick = cpu;
            m_waitAtTick = wait;
            m_sinceTick.restart();
        });
        m_cpuAtTick = threadCpuNs();
        m_waitAtTick = runQueueWaitNs();
        m_sinceTick.start();
        m_timer.start();
    }
    [[nodiscard]] double maxGapMs() const { return double(m_maxGapNs) / 1e6; }
    // Within the longest gap: the thread's own processor time, and its wait for one.
    [[nodiscard]] double maxGapCpuMs() const { return double(m_maxGapCpuNs) / 1e6; }
    [[nodiscard]] double maxGapWaitMs() const { return double(m_maxGapWaitNs) / 1e6; }
    // The most processor time the thread spent between two ticks: the
    // longest event's own work, whether or not the machine was busy.
    [[nodiscard]] double maxCpuGapMs() const { return double(m_maxCpuGapNs) / 1e6; }

    // This thread's processor time so far.
    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

private:
    // How long this thread has waited runnable for a processor (0 where the
    // kernel does not say).
    static qint64 runQueueWaitNs()
    {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stat.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() : 0;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_maxGapNs = 0;
    qint64 m_maxGapCpuNs = 0;
    qint64 m_maxGapWaitNs = 0;
    qint64 m_maxCpuGapNs = 0;
    qint64 m_cpuAtTick = 0;
    qint64 m_waitAtTick = 0;
};

} // namespace zelto::bench
