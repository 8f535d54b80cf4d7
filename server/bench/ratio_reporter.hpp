#pragma once
// Keeps Google Benchmark's console output and remembers the real time of
// every run, so a benchmark can print ratios between its runs at the end.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // Under the full name ("BM_X/min_time:2.000") and the plain one.
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};
