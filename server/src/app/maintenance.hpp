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

#include "core/util/runtime.hpp"
#include "keystore/state.hpp"

namespace veltrano {

inline constexpr auto kMaintenancePeriod = std::chrono::seconds(300);

// A test setting: whole seconds between cycles in place of the 300.
inline constexpr const char* kMaintenancePeriodVariable = "ORG_MAINTENANCE_INTERVAL_SECS";

// kMaintenancePeriod, or the positive whole seconds of
// ORG_MAINTENANCE_INTERVAL_SECS when that is set; read when called.
std::chrono::steady_clock::duration maintenance_period();

// What a job tells the loop: whether it queued envelopes for partners, which
// should then leave at once rather than with the relay loop's next run.
enum class JobResult { nothing_queued, envelopes_queued };

struct MaintenanceJob {
    std::string name;
    std::function<JobResult(SharedState&)> run;
};

// The jobs in their order: backup tick, automatic archiving, medication
// automations, quarterly insurance reset, insurance-card reminders, and the
// removal of answers kept for Idempotency-Keys past their day.
std::vector<MaintenanceJob> maintenance_jobs();

// Runs one cycle of `jobs`; an exception of a job is logged and the next job
// runs. Whether any job queued envelopes.
JobResult run_maintenance_cycle(SharedState& shared, const std::vector<MaintenanceJob>& jobs);

// Called on the loop's thread, with no lock held, after a cycle that queued
// envelopes; the server registers its immediate relay run here, since the
// loop itself knows nothing of the relay.
using EnvelopesQueuedHook = std::function<void()>;

void run_maintenance_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime,
                          std::chrono::steady_clock::duration period = maintenance_period(),
                          EnvelopesQueuedHook on_envelopes_queued = {});

}  // namespace veltrano
