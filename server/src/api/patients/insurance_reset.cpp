/*
 * Sends insurance proofs confirmed before the current Berlin quarter back for checking and queues
 * a status message for those whose patient came from a partner. The cut-off function turns the
 * current time into text, the store resets what lies before it, and the loop works on the rows the
 * store returns. The state lock is held throughout.
 */
#include "api/patients/insurance_reset.hpp"

#include "api/shared/frame.hpp"
#include "core/util/berlin.hpp"
#include "core/util/log.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"

namespace veltrano::api {

std::string insurance_quarter_cutoff(TimePoint t) {
    using namespace std::chrono;
    const year_month_day today = berlin_date(t);
    // Integer division groups the months in threes: August gives (8 - 1) / 3 * 3 + 1 = 7, so July,
    // and December gives 11 / 3 * 3 + 1 = 10.
    const unsigned first_month = (static_cast<unsigned>(today.month()) - 1) / 3 * 3 + 1;
    const sys_days first_day{today.year() / month(first_month) / day(1)};
    // Midnight on Berlin's clocks, as the zone database places it.
    return rfc3339(berlin_wall_clock_instant(first_day.time_since_epoch()));
}

bool reset_quarterly_insurance_status(SharedState& shared) {
    auto state = shared.lock();
    if (!state->unlocked) return false;
    auto praxis = org_is_praxis(*state);
    if (!praxis || !*praxis) return false;
    db::Connection& conn = state->unlocked->data_db;
    if (!fachdb::ensure_fachdb_schema(conn)) return false;

    // The reset and its envelopes stand or fall together.
    auto reset = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<std::size_t> {
        auto rows = fachdb::reset_quarterly_insurance(conn, insurance_quarter_cutoff(now()));
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : *rows) {
            // A row without a source partner has nobody to tell, but it stays reset and still
            // counts in the returned size.
            if (!row.source_partner_id) continue;
            if (auto q = relay::enqueue_versicherung_status_change(conn, row.remote_ref, *row.source_partner_id,
                                                                   "angefordert", row.versicherung_override_grund);
                !q)
                return std::unexpected(q.error());
        }
        return rows->size();
    });
    if (!reset) {
        log::warn(log::kServer, "Quartalsweiser Versicherungs-Reset fehlgeschlagen: {}", reset.error().text());
        return false;
    }
    if (*reset > 0)
        log::info(log::kServer, "{} Versicherungsnachweis(e) zum Quartalswechsel zur erneuten Prüfung zurückgesetzt",
                  *reset);
    return *reset > 0;
}

}  // namespace veltrano::api
