#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zelto::bench {

// The console report, plus each run's adjusted real time by benchmark name
// ("load/100000/…" -> time in the run's unit), for the figure lines a bench
// prints at the end.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // No colour codes, whatever the terminal: the output is read as text.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}

    std::map<std::string, double> figures;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration)
                figures[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace zelto::bench
