// Medication plan versions: the practice's upload of a new current version,
// which goes on to the care service the patient came from, the list of a
// patient's versions and the download of any version; and the retention
// review of patients whose last request is long past.
#include <chrono>
#include <limits>

#include "api/patients/medication.hpp"
#include "api/records/medication_bodies.hpp"
#include "api/records/medication_replies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/records/patients_register.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/read_routes.hpp"
#include "core/json/route.hpp"
#include "core/util/hex.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/medication_plans.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// Whether now minus `days` days is a moment the clock can hold.
bool cutoff_representable(std::int64_t days) {
    // The type is 128 bits wide because the product in nanoseconds outgrows 64 bits at about
    // 106,752 days. __extension__ keeps pedantic builds from warning about the non-standard type.
    __extension__ using Wide = __int128;
    // Each operand is widened before the arithmetic, so neither the product nor the difference can
    // overflow. For 200,000 days the product is 1.728e19, and taking it from the present moment
    // gives a value far below the 64-bit minimum of about -9.22e18, so the answer is false; 30
    // days are only 2.592e15 and pass.
    const Wide cutoff_ns = Wide(now().time_since_epoch().count()) - Wide(days) * 86'400 * 1'000'000'000;
    // Both ends are tested because a negative number of days puts the cut-off in the future, where
    // it can pass the maximum.
    return cutoff_ns >= Wide(std::numeric_limits<std::int64_t>::min()) &&
           cutoff_ns <= Wide(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

// Adds a plan version and sends it on. As with documents, the file is prepared before the frame is
// opened and its error is reported after the checks on the patient.
http::Handler post_medication_plan(std::shared_ptr<SharedState> shared) {
    return json::with_body<UploadMedicationPlanRequest>([shared](http::Request& req,
                                                                 UploadMedicationPlanRequest& body) {
        auto upload = ready_upload(*shared, body.file_hex);
        auto opened = open_patient_content(*shared, req, require_praxis, std::move(upload.turn));
        if (!opened) return opened.error();
        const std::string& email = opened->email;
        const fachdb::PatientRow& patient = opened->patient;
        auto& db = opened->frame.data_db();
        const std::string patient_id = req.path_params.at(0);
        const auto care_service = fachdb::care_service_of_patient(db, patient);
        // A plan is refused outright when there is no care service to receive it, and this happens
        // before anything is written. The code below can therefore dereference care_service
        // without another test.
        if (!care_service)
            return json_error(400,
                              "dieser Patient gehört keinem bekannten Pflegedienst-Partner — Medikamentenplan kann "
                              "nicht zugeordnet werden");
        if (!upload.file) return upload.file.error();
        // Made once, outside the savepoint, because the stored version and its envelope must carry
        // the same reference.
        const std::string remote_ref = new_uuid_v4();
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::string> {
            auto added = fachdb::add_medication_plan_version(
                db, {.patient_id = patient_id, .file_name = body.file_name, .mime_type = upload.file->mime,
                     .bytes = std::move(upload.file->bytes), .uploaded_by = email, .remote_ref = remote_ref});
            if (!added) return std::unexpected(added.error());
            if (auto audited = fachdb::append_audit_entry(db, email, "medication_plan.upload", std::string("patient"),
                                                          patient_id, body.file_name);
                !audited)
                return std::unexpected(audited.error());
            relay::MedicationPlanUpsert e;
            e.message_id = new_uuid_v4();
            e.remote_ref = remote_ref;
            e.patient_remote_ref = patient.remote_ref;
            // The version's details come from what the store returned for the new row, so the
            // partner receives the same values that were saved here.
            static_cast<fachdb::MedicationPlanVersion&>(e) = *added;
            e.file_hex = upload.envelope_hex();
            e.uploaded_by_email = email;
            if (auto q = relay::enqueue_envelope(db, *care_service, e); !q)
                return std::unexpected(q.error());
            // The id is moved out last, after the envelope has taken its copy from the same
            // record.
            return std::move(added->id);
        });
        if (!stored) return fachdb_error_response(stored.error());
        // The frame is asked for its saved version after the savepoint has ended, so the upload
        // has already been written by then.
        return relay::with_immediate_relay_pass(
            json::write_json_reply(MedicationPlanUploadedReply{*stored, opened->frame.saved_version()}), shared);
    });
}

http::Handler get_medication_plan_versions(std::shared_ptr<SharedState> shared) {
    return rows_route(std::move(shared), fachdb::list_medication_plans, MedicationPlanVersionView::of);
}

http::Handler get_medication_plan(std::shared_ptr<SharedState> shared) {
    return download_route(std::move(shared), fachdb::get_medication_plan_file, "medication_plan.download", "patient");
}

http::Handler get_retention_review(std::shared_ptr<SharedState> shared) {
    return json::with_query<RetentionQuery>([shared](http::Request& req, RetentionQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // Checked before the store is given the number, so a span the clock cannot express becomes
        // a 400 and never reaches the listing.
        if (!cutoff_representable(q.cutoff_days)) return json_error(400, "ungültiger Wert für cutoff_days");
        auto rows = fachdb::list_retention_candidates(frame->data_db(), q.cutoff_days);
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<RequestPatientJson> out;
        out.reserve(rows->size());
        // The values are matched to RequestPatientJson by position. Swapping two of the text
        // fields would still compile, so the order here must follow the order of its members.
        for (auto& r : *rows)
            out.push_back({std::move(r.patient_dob), std::move(r.patient_first_name), std::move(r.patient_last_name),
                           std::move(r.last_activity), r.open_count, r.request_count});
        return json::write_json_reply(out);
    });
}

}  // namespace veltrano::api
