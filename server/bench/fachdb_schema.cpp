// Cost of one ensure_fachdb_schema call on an up-to-date data.db, which every
// handler, relay run and job pays before its first domain statement, and of
// the full run that the first call on a connection (or a change by another
// writer) makes. Reports the median and the 99th percentile over 1,000
// calls, on an empty file and on one whose audit log holds many entries (the
// back-fill check scans it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/datadb.hpp"

namespace {

using namespace veltrano;

// `full`: every call forgets what the last one saw, as on a new connection.
void run_guard(benchmark::State& state, bool full) {
    const auto dir = std::filesystem::temp_directory_path() / ("veltrano-bench-" + new_uuid_v4());
    std::filesystem::create_directories(dir);
    {
        const DataKey key = DataKey::random();
        auto conn = keystore::open_data_db(dir / "data.db", key);
        if (!conn) {
            state.SkipWithError(conn.error().text().c_str());
            return;
        }
        if (auto r = fachdb::ensure_fachdb_schema(*conn); !r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        (void)conn->execute_script("BEGIN");
        for (std::int64_t i = 0; i < state.range(0); ++i)
            (void)fachdb::append_audit_entry(*conn, "a@pflege.de", "request.status_change", "request", new_uuid_v4(), "x");
        (void)conn->execute_script("COMMIT");

        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(state.max_iterations));
        for (auto _ : state) {
            if (full) conn->set_schema_checked_at(std::nullopt);
            const auto t0 = std::chrono::steady_clock::now();
            auto r = fachdb::ensure_fachdb_schema(*conn);
            const auto t1 = std::chrono::steady_clock::now();
            if (!r) {
                state.SkipWithError(r.error().text().c_str());
                break;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        if (!micros.empty()) {
            std::sort(micros.begin(), micros.end());
            const auto at = [&](double q) {
                return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
            };
            state.counters["median_us"] = at(0.5);
            state.counters["p99_us"] = at(0.99);
            state.counters["calls"] = static_cast<double>(micros.size());
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void BM_EnsureSchemaUnchangedFile(benchmark::State& state) { run_guard(state, false); }
void BM_EnsureSchemaFullRun(benchmark::State& state) { run_guard(state, true); }

BENCHMARK(BM_EnsureSchemaUnchangedFile)
    ->ArgName("audit_entries")
    ->Arg(0)
    ->Arg(10000)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_EnsureSchemaFullRun)
    ->ArgName("audit_entries")
    ->Arg(0)
    ->Arg(10000)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
