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
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/shared/frame.hpp"
#include "core/http/types.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/patients.hpp"
#include "keystore/state.hpp"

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

// The start of a route that adds a medication, plan version or document: the
// frame, open for the acting user after the side's guard and with the domain
// schema ensured, and the patient of the first path parameter, deleted or
// not. An erased patient keeps none of them, so it is NotFound.
struct PatientContent {
    Frame frame;
    std::string email;
    fachdb::PatientRow patient;
};
std::expected<PatientContent, http::Response> open_patient_content(SharedState& shared, const http::Request& req,
                                                                  SideGuard guard, SharedState::UploadTurn turn = {});

}  // namespace veltrano::api
