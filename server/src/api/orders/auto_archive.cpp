/*
 * Runs one archiving pass under the state lock, which is held from the check for the unlocked
 * state until the result is logged. A schema failure ends it silently, an archiving failure with a
 * warning.
 */
#include "api/orders/auto_archive.hpp"

#include "core/util/log.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/requests_archive.hpp"

namespace veltrano::api {

void run_auto_archive(SharedState& shared) {
    auto state = shared.lock();
    if (!state->unlocked) return;
    db::Connection& conn = state->unlocked->data_db;
    if (!fachdb::ensure_fachdb_schema(conn)) return;
    auto archived = fachdb::archive_finished_requests(conn);
    if (!archived) {
        log::warn(log::kServer, "Automatische Archivierung fehlgeschlagen: {}", archived.error().text());
        return;
    }
    if (*archived > 0) log::info(log::kServer, "{} Anfrage(n) automatisch archiviert", *archived);
}

}  // namespace veltrano::api
