#include "core/maintenance.hpp"

#include <exception>

#include "core/util/log.hpp"

namespace veltrano {

std::vector<MaintenanceJob> maintenance_jobs() {
    // Filled in as the jobs exist: backup_tick, run_auto_archive,
    // run_medication_automations, reset_quarterly_insurance_status,
    // propose_insurance_card_appointments.
    return {};
}

void run_maintenance_cycle(SharedState& shared, const std::vector<MaintenanceJob>& jobs) {
    for (const auto& job : jobs) {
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
