#pragma once
// The entry check of the practice's routes that act on one patient mirrored
// from a care service: only a practice may call them, the patient must
// exist (deleted ones count) and must have come from a care service.
// Caller holds the frame's lock and has run the schema check.
#include <expected>
#include <string>

#include "core/http/types.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/patients.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

struct MirroredPatient {
    fachdb::PatientRow patient;  // as stored before the route's change
    std::string source_partner_id;
};

// 403 "diese Aktion ist ausschließlich Praxen vorbehalten" (500 when the
// organisation type cannot be read), 404 "Datensatz nicht gefunden", 400
// "nur bei vom Pflegedienst gespiegelten Patienten möglich", in this order.
std::expected<MirroredPatient, http::Response> load_mirrored_patient(ServerState& state, db::Connection& conn,
                                                                     const std::string& patient_id);

// 400 "nur bei vom Pflegedienst gespiegelten Patienten möglich" unless the
// patient came from a care service.
inline constexpr const char* kOnlyMirroredPatients = "nur bei vom Pflegedienst gespiegelten Patienten möglich";

}  // namespace veltrano::api
