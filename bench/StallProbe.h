#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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

// The one-minute load average, so every figure says how busy the machine was.
inline double loadAverage()
{
    double load[3] = {};
    return getloadavg(load, 3) > 0 ? load[0] : -1;
}

// A bench's stall figures, kept in order and printed as one table.
struct StallFigures
{
    struct Figure
    {
        std::string name;
        double cpu = 0;
        double gap = 0;
        double load = 0;
    };
    std::vector<Figure> figures;

    void add(const std::string &name, double cpuMs, double gapMs)
    {
        figures.push_back({name, cpuMs, gapMs, loadAverage()});
    }
    void add(const std::string &name, const StallProbe &probe) { add(name, probe.maxCpuGapMs(), probe.maxGapMs()); }
    void print() const
    {
        std::printf("\n%-24s %10s %10s %6s\n", "figure", "cpu ms", "gap ms", "load");
        for (const Figure &f : figures)
            std::printf("%-24s %10.1f %10.1f %6.2f\n", f.name.c_str(), f.cpu, f.gap, f.load);
    }
};

} // namespace zelto::bench
