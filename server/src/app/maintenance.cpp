/*
 * Runs the periodic jobs one after another and posts itself again after each cycle. The first
 * cycle is due one period after the loop is started; each cycle builds the job list, runs it and
 * merges the jobs' answers into one. If that says envelopes were queued, the hook is called once
 * for the whole cycle, before the next one is posted. The tasks share ownership of the state but
 * hold the runtime by reference, so the runtime must outlive them.
 */
#include "app/maintenance.hpp"

#include <exception>

#include "api/admin/backup_tick.hpp"
#include "api/care/insurance_card_appointments.hpp"
#include "api/orders/auto_archive.hpp"
#include "api/orders/medication_automations.hpp"
#include "api/patients/insurance_reset.hpp"
#include "api/shared/idempotency.hpp"
#include "core/util/env.hpp"
#include "core/util/log.hpp"

namespace veltrano {

std::vector<MaintenanceJob> maintenance_jobs() {
    return {
        {"backup_tick",
         [](SharedState& shared) {
             backup_tick(shared);
             return JobResult::nothing_queued;
         }},
        {"run_auto_archive",
         [](SharedState& shared) {
             api::run_auto_archive(shared);
             return JobResult::nothing_queued;
         }},
        {"run_medication_automations",
         [](SharedState& shared) {
             return api::run_medication_automations(shared) ? JobResult::envelopes_queued
                                                            : JobResult::nothing_queued;
         }},
        {"reset_quarterly_insurance_status",
         [](SharedState& shared) {
             return api::reset_quarterly_insurance_status(shared) ? JobResult::envelopes_queued
                                                                  : JobResult::nothing_queued;
         }},
        {"propose_insurance_card_appointments",
         [](SharedState& shared) {
             return api::propose_insurance_card_appointments(shared) ? JobResult::envelopes_queued
                                                                     : JobResult::nothing_queued;
         }},
        {"prune_idempotency_keys",
         [](SharedState& shared) {
             api::prune_idempotency_keys(shared);
             return JobResult::nothing_queued;
         }},
    };
}

std::chrono::steady_clock::duration maintenance_period() {
    // The loop is given this value once at its start and keeps it, so a later change of the
    // variable does not reach a loop already running.
    return env_positive_seconds(kMaintenancePeriodVariable).value_or(kMaintenancePeriod);
}

JobResult run_maintenance_cycle(SharedState& shared, const std::vector<MaintenanceJob>& jobs) {
    JobResult result = JobResult::nothing_queued;
    for (const auto& job : jobs) {
        try {
            // The result is only ever raised: one job that queued envelopes decides the cycle,
            // even if later ones queue nothing or throw.
            if (job.run(shared) == JobResult::envelopes_queued) result = JobResult::envelopes_queued;
        } catch (const std::exception& e) {
            log::error(log::kServer, "Wartungsaufgabe {} fehlgeschlagen: {}", job.name, e.what());
        } catch (...) {
            log::error(log::kServer, "Wartungsaufgabe {} fehlgeschlagen", job.name);
        }
    }
    return result;
}

namespace {
void schedule(std::shared_ptr<SharedState> shared, TaskRuntime& runtime, std::chrono::steady_clock::duration period,
              EnvelopesQueuedHook on_queued) {
    // The lambda is mutable so that the hook can be moved on to the next task instead of copied.
    runtime.post_after(period, [shared, &runtime, period, on_queued = std::move(on_queued)]() mutable {
        if (run_maintenance_cycle(*shared, maintenance_jobs()) == JobResult::envelopes_queued && on_queued) {
            // A std::exception from the hook stops here, so the next cycle is still posted below.
            try {
                on_queued();
            } catch (const std::exception& e) {
                log::error(log::kServer, "Sofort-Synchronisation nach der Wartung nicht gestartet: {}", e.what());
            }
        }
        // Posted last, so the cycle's own run time adds to the period: with 300 s and a cycle of
        // 20 s, the next starts 320 s after this one did.
        schedule(shared, runtime, period, std::move(on_queued));
    });
}
}  // namespace

void run_maintenance_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime,
                          std::chrono::steady_clock::duration period, EnvelopesQueuedHook on_envelopes_queued) {
    schedule(std::move(shared), runtime, period, std::move(on_envelopes_queued));
}

}  // namespace veltrano
