/*
 * Runs the periodic jobs one after another on a timer that re-arms itself. run_maintenance_loop
 * passes the state to schedule, which posts a task that runs one cycle and only then posts the
 * next, so the cycles of one loop do not overlap and the first begins a full period after the
 * call. The job list is built anew for each cycle, while the period is settled once at the start.
 */
#include "core/maintenance.hpp"

#include <exception>

#include "api/care/insurance_card_appointments.hpp"
#include "api/orders/auto_archive.hpp"
#include "api/orders/medication_automations.hpp"
#include "core/backup_tick.hpp"
#include "core/util/env.hpp"
#include "core/util/log.hpp"

namespace veltrano {

std::vector<MaintenanceJob> maintenance_jobs() {
    // Still to come, before the reminder job: reset_quarterly_insurance_status.
    return {
        {"backup_tick", backup_tick},
        {"run_auto_archive", api::run_auto_archive},
        {"run_medication_automations", [](SharedState& shared) { api::run_medication_automations(shared); }},
        {"propose_insurance_card_appointments",
         [](SharedState& shared) { api::propose_insurance_card_appointments(shared); }},
    };
}

// Anything but one to nine decimal digits gives the default: "90" is 90 s, while "5s", "-5" and "
// 5" are turned down. Nine digits reach at most 999999999, so the sum cannot overflow.
std::chrono::steady_clock::duration maintenance_period() {
    const auto text = env_var(kMaintenancePeriodVariable);
    if (!text || text->empty() || text->size() > 9) return kMaintenancePeriod;
    std::int64_t seconds = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return kMaintenancePeriod;
        seconds = seconds * 10 + (c - '0');
    }
    // A period of zero would run the cycles back to back without a pause.
    if (seconds == 0) return kMaintenancePeriod;
    return std::chrono::seconds(seconds);
}

void run_maintenance_cycle(SharedState& shared, const std::vector<MaintenanceJob>& jobs) {
    for (const auto& job : jobs) {
        // An exception leaving this loop would also skip the schedule call after the cycle, and no
        // further cycle would be posted.
        try {
            job.run(shared);
        } catch (const std::exception& e) {
            log::error(log::kServer, "Wartungsaufgabe {} fehlgeschlagen: {}", job.name, e.what());
        } catch (...) {
            log::error(log::kServer, "Wartungsaufgabe {} fehlgeschlagen", job.name);
        }
    }
}

namespace {
void schedule(std::shared_ptr<SharedState> shared, TaskRuntime& runtime, std::chrono::steady_clock::duration period) {
    // The task's own shared_ptr keeps the state alive between cycles; the runtime is held by
    // reference and must outlive the pending task.
    runtime.post_after(period, [shared, &runtime, period] {
        run_maintenance_cycle(*shared, maintenance_jobs());
        schedule(shared, runtime, period);
    });
}
}  // namespace

void run_maintenance_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime,
                          std::chrono::steady_clock::duration period) {
    schedule(std::move(shared), runtime, period);
}

}  // namespace veltrano
