#pragma once

#include <QCoreApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace zelto::bench {

// The engines need a Qt application and its event loop around every
// benchmark: BenchRun().testPaths().prepare(...).run(argc, argv).
class BenchRun
{
public:
    // Stores and caches under the test locations.
    BenchRun &testPaths()
    {
        m_testPaths = true;
        return *this;
    }
    // Builds fixtures before any timing.
    BenchRun &prepare(std::function<void()> step)
    {
        m_prepare = std::move(step);
        return *this;
    }
    BenchRun &reporter(benchmark::BenchmarkReporter *reporter)
    {
        m_reporter = reporter;
        return *this;
    }
    // Another application than a QCoreApplication (one that shows windows).
    BenchRun &application(std::function<std::unique_ptr<QCoreApplication>(int &, char **)> make)
    {
        m_application = std::move(make);
        return *this;
    }
    BenchRun &printFigures(std::function<void()> print)
    {
        m_printFigures = std::move(print);
        return *this;
    }

    int run(int argc, char **argv) const
    {
        if (m_testPaths)
            QStandardPaths::setTestModeEnabled(true);
        const std::unique_ptr<QCoreApplication> app =
            m_application ? m_application(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (m_prepare)
            m_prepare();
        benchmark::RunSpecifiedBenchmarks(m_reporter);
        if (m_printFigures)
            m_printFigures();
        benchmark::Shutdown();
        return 0;
    }

private:
    bool m_testPaths = false;
    std::function<void()> m_prepare;
    benchmark::BenchmarkReporter *m_reporter = nullptr;
    std::function<void()> m_printFigures;
    std::function<std::unique_ptr<QCoreApplication>(int &, char **)> m_application;
};

} // namespace zelto::bench
