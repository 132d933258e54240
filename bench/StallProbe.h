#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace zelto::bench {

// The longest gap between ticks of a 1 ms timer on the GUI thread: how long
// the thread was kept from its events while the probe lived.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_maxGapNs = std::max(m_maxGapNs, now - m_last);
            m_last = now;
            const qint64 cpu = threadCpuNs();
            m_maxCpuGapNs = std::max(m_maxCpuGapNs, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }
    [[nodiscard]] double maxGapMs() const { return double(m_maxGapNs) / 1e6; }
    // The most processor time the thread spent between two ticks: the
    // longest event's own work, whether or not the machine was busy.
    [[nodiscard]] double maxCpuGapMs() const { return double(m_maxCpuGapNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGapNs = 0;
    qint64 m_lastCpu = 0;
    qint64 m_maxCpuGapNs = 0;

    static qint64 threadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
};

} // namespace zelto::bench
