#pragma once

// Console output as usual, and the median of each repeated benchmark kept for the summary that
// bench/run-all.sh collects (lines starting with "| ").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace quellbrook::bench {

struct Median {
    double realTime = 0;  // in the benchmark's time unit
    benchmark::UserCounters counters;
};

class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so saved output stays plain text.
    MedianReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // A benchmark run once stands for its own median.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!single && (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median"))
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            medians_[name] = {run.GetAdjustedRealTime(), run.counters};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Zero when that benchmark did not run.
    const Median& median(const std::string& name) const
    {
        static const Median kNone;
        const auto found = medians_.find(name);
        return found == medians_.end() ? kNone : found->second;
    }

private:
    std::map<std::string, Median> medians_;
};

// Runs the benchmarks with their order shuffled between repetitions, so a busy spell on a shared
// machine falls on both sides of a comparison rather than on one.
inline void RunInterleaved(int argc, char** argv, MedianReporter& reporter)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

}  // namespace quellbrook::bench
