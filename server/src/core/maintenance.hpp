#pragma once
// The maintenance loop: every period (300 s by default), counted from the end
// of the previous cycle, it runs the periodic jobs in their fixed order on the
// main runtime. Each job takes the state lock itself, does nothing while the
// server is locked and reports its own failures; one failing job never stops
// the ones after it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/util/runtime.hpp"

namespace veltrano {

inline constexpr auto kMaintenancePeriod = std::chrono::seconds(300);

// A test setting: whole seconds between cycles in place of the 300.
inline constexpr const char* kMaintenancePeriodVariable = "ORG_MAINTENANCE_INTERVAL_SECS";

// kMaintenancePeriod, or the positive whole seconds of
// ORG_MAINTENANCE_INTERVAL_SECS when that is set; read when called.
std::chrono::steady_clock::duration maintenance_period();

struct MaintenanceJob {
    std::string name;
    std::function<void(SharedState&)> run;
};

// The jobs in their order: backup tick, automatic archiving, medication
// automations, quarterly insurance reset, insurance-card reminders.
std::vector<MaintenanceJob> maintenance_jobs();

// Runs one cycle of `jobs`; an exception of a job is logged and the next job runs.
void run_maintenance_cycle(SharedState& shared, const std::vector<MaintenanceJob>& jobs);

void run_maintenance_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime,
                          std::chrono::steady_clock::duration period = maintenance_period());

}  // namespace veltrano
