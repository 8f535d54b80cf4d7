/*
 * Turns a patient id into the stored row and the partner it came from, or into an error reply the
 * route can return as it is.
 */
#include "api/patients/register_lookups.hpp"

#include "api/shared/frame.hpp"

namespace veltrano::api {

std::expected<MirroredPatient, http::Response> load_mirrored_patient(ServerState& state, db::Connection& conn,
                                                                     const std::string& patient_id) {
    if (auto refused = require_praxis(state)) return std::unexpected(std::move(*refused));
    auto patient = fachdb::get_patient(conn, patient_id);
    if (!patient) return std::unexpected(fachdb_error_response(patient.error()));
    if (!patient->source_partner_id) return std::unexpected(json_error(400, kOnlyMirroredPatients));
    // Copied before the row is moved, so routes get the partner without testing an optional.
    std::string partner = *patient->source_partner_id;
    return MirroredPatient{std::move(*patient), std::move(partner)};
}

}  // namespace veltrano::api
