#pragma once
// The routes of a patient's medications, medication plan versions and
// documents, and the read-only helpers beside them (medication suggestions,
// recent orders of a catalog item, the retention review). A practice keeps
// medications and plans and sends each change to the care service the
// patient came from; a care service uploads documents and sends them to the
// practice the patient is assigned to. Every change is written together with
// its audit entry and its envelope in one savepoint; the immediate relay run
// starts after the reply. Each factory returns the route's handler bound to
// the shared state.
#include <memory>
#include <string_view>

#include "core/http/types.hpp"
#include "core/state.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/patients.hpp"

namespace veltrano::api {

http::Handler get_patient_medications(std::shared_ptr<SharedState> shared);
http::Handler post_patient_medication(std::shared_ptr<SharedState> shared);
http::Handler put_medication_status(std::shared_ptr<SharedState> shared);
http::Handler get_medication_suggestions(std::shared_ptr<SharedState> shared);
http::Handler get_medication_recently_ordered(std::shared_ptr<SharedState> shared);

http::Handler post_medication_plan(std::shared_ptr<SharedState> shared);
http::Handler get_medication_plan_versions(std::shared_ptr<SharedState> shared);
http::Handler get_medication_plan(std::shared_ptr<SharedState> shared);
http::Handler get_retention_review(std::shared_ptr<SharedState> shared);

http::Handler post_patient_document(std::shared_ptr<SharedState> shared);
http::Handler get_patient_documents(std::shared_ptr<SharedState> shared);
http::Handler get_patient_document(std::shared_ptr<SharedState> shared);

// The patient that a new medication, plan version or document is for,
// deleted or not. An erased patient keeps none of them, so it is NotFound.
fachdb::FachResult<fachdb::PatientRow> patient_taking_content(db::Connection& conn, const std::string& patient_id);

}  // namespace veltrano::api
