// A patient's medication list: read by both sides, kept by the practice,
// whose every change goes on to the care service the patient came from; the
// suggestions while a medication is typed, and whether a catalog item was
// ordered for a patient in the last two weeks.
#include "api/patients/medication.hpp"
#include "api/records/medication_bodies.hpp"
#include "api/records/medication_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/read_routes.hpp"
#include "core/json/route.hpp"
#include "core/util/utf8.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/order_catalog.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"
#include "fachdb/value_sets.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

constexpr std::int64_t kRecentOrderWindowDays = 14;

// The status is a parameter of its own because the row can be out of date: put_medication_status
// passes a row it read before the update, while post_patient_medication passes the row's own
// status. Each call makes a new message_id, but remote_ref is the medication's stored reference,
// so repeated messages about one medication carry the same reference.
relay::MedicationUpsert medication_envelope(const fachdb::MedicationRow& m, const std::string& patient_remote_ref,
                                            const fachdb::MedicationStatus& status) {
    relay::MedicationUpsert e;
    // Copies the content part that row and envelope share in one assignment; the references and
    // the status are set separately below.
    static_cast<fachdb::MedicationContent&>(e) = m;
    e.message_id = new_uuid_v4();
    e.remote_ref = m.remote_ref;
    e.patient_remote_ref = patient_remote_ref;
    e.status = status;
    return e;
}

}  // namespace

// The returned PatientContent owns the frame, so a caller must keep it alive for as long as it
// uses the database reference or the patient taken from it. The guard runs as part of opening the
// frame, so a caller from the wrong side is turned away before the patient is looked up.
std::expected<PatientContent, http::Response> open_patient_content(SharedState& shared, const http::Request& req,
                                                                  SideGuard guard, SharedState::UploadTurn turn) {
    auto frame = Frame::open_for_data(shared, req, guard, std::move(turn));
    if (!frame) return std::unexpected(frame.reply());
    std::string email = frame->email();
    auto patient = fachdb::get_patient(frame->data_db(), req.path_params.at(0));
    // An erased patient is turned into the error that stands for a missing one, so both leave
    // through the same check below and the caller cannot tell them apart.
    if (patient && fachdb::is_erased_patient(*patient)) patient = std::unexpected(fachdb::FachDbError::not_found());
    if (!patient) return std::unexpected(fachdb_error_response(patient.error()));
    return PatientContent{std::move(*frame), std::move(email), std::move(*patient)};
}

http::Handler get_patient_medications(std::shared_ptr<SharedState> shared) {
    return rows_route(std::move(shared), fachdb::list_patient_medications, MedicationView::of);
}

// Stores a medication under the patient of the path. The order is: find the care service, check
// the reference against its owner, then write the row, the audit entry and the envelope in one
// savepoint. The reply is built from the row as read back, not from the body.
http::Handler post_patient_medication(std::shared_ptr<SharedState> shared) {
    return json::with_body<UpsertPatientMedicationRequest>([shared](http::Request& req,
                                                                    UpsertPatientMedicationRequest& body) {
        auto opened = open_patient_content(*shared, req, require_praxis);
        if (!opened) return opened.error();
        const std::string& email = opened->email;
        const fachdb::PatientRow& patient = opened->patient;
        auto& db = opened->frame.data_db();
        const std::string patient_id = req.path_params.at(0);
        const auto care_service = fachdb::care_service_of_patient(db, patient);
        // A reference of another patient's medication would change that
        // medication and send it to the partner under this patient.
        if (body.remote_ref) {
            // Two levels are tested here: an outer error is a failed read and ends the request,
            // while an empty inner value means that no medication has this reference yet, and the
            // request goes on to the upsert.
            auto existing = fachdb::find_medication_by_remote_ref(db, *body.remote_ref);
            if (!existing) return fachdb_error_response(existing.error());
            if (*existing && (*existing)->patient_id != patient_id)
                return json_error(400, "Medikament gehört zu einem anderen Patienten");
        }
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::MedicationRow> {
            fachdb::NewMedication m;
            // The body supplies only the content and the reference. The patient comes from the
            // path and the creator from the frame.
            static_cast<fachdb::MedicationContent&>(m) = body;
            m.patient_id = patient_id;
            m.created_by = email;
            m.remote_ref = body.remote_ref;
            auto id = fachdb::upsert_medication(db, m);
            if (!id) return std::unexpected(id.error());
            if (auto audited = fachdb::append_audit_entry(db, email, "patient_medication.upsert",
                                                          std::string("patient"), patient_id, body.name);
                !audited)
                return std::unexpected(audited.error());
            // Reading the row again gives the envelope and the reply what the store now holds,
            // including the remote_ref, which the body may have left out.
            auto row = fachdb::get_medication(db, *id);
            if (!row) return row;
            // A patient without a known care service still gets the medication; there is just no
            // envelope to send. Plan versions differ here, as post_medication_plan refuses such a
            // patient.
            if (care_service) {
                if (auto q = relay::enqueue_envelope(db, *care_service,
                                                     medication_envelope(*row, patient.remote_ref, row->status));
                    !q)
                    return std::unexpected(q.error());
            }
            return row;
        });
        if (!stored) return fachdb_error_response(stored.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(MedicationView::of(std::move(*stored))),
                                                shared);
    });
}

// Opens the frame without the schema step, so that the side and the status word are checked first
// and a bad word gets its 400 before the schema or the records are touched.
http::Handler put_medication_status(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetPatientMedicationStatusRequest>([shared](http::Request& req,
                                                                       SetPatientMedicationStatusRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto denied = require_praxis(frame->state())) return *denied;
        const fachdb::MedicationStatus& status = body.status;
        if (!status.is_word()) return json_error(400, "status muss 'aktiv' oder 'abgesetzt' sein");
        const std::string email = frame->email();
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        // Read before the update, so an unknown id is answered without a write. From here on this
        // row still holds the old status; only its content, reference and patient id may be relied
        // on.
        auto medication = fachdb::get_medication(db, id);
        if (!medication) return fachdb_error_response(medication.error());
        auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::set_medication_status(db, id, status.str()); !r) return r;
            if (auto audited = fachdb::append_audit_entry(db, email, "patient_medication.status",
                                                          std::string("medication"), id, status.str());
                !audited)
                return std::unexpected(audited.error());
            // A failed read of the patient also fails the savepoint, so the status change does not
            // stand if it is not known whom to tell.
            auto patient = fachdb::get_patient(db, medication->patient_id);
            if (!patient) return std::unexpected(patient.error());
            const auto care_service = fachdb::care_service_of_patient(db, *patient);
            if (!care_service) return {};
            // The new status is passed explicitly because medication->status is the one from
            // before the change.
            if (auto q = relay::enqueue_envelope(db, *care_service,
                                                 medication_envelope(*medication, patient->remote_ref, status));
                !q)
                return std::unexpected(q.error());
            return {};
        });
        if (!changed) return fachdb_error_response(changed.error());
        return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
    });
}

http::Handler get_medication_suggestions(std::shared_ptr<SharedState> shared) {
    return json::with_query<SuggestionQuery>([shared](http::Request& req, SuggestionQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The text is trimmed before the search, so blanks typed around it do not count as part of
        // the name.
        auto rows = fachdb::suggest_medications(frame->data_db(), std::string(trim_unicode_white_space(q.q)));
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<MedicationSuggestionView> out;
        out.reserve(rows->size());
        for (auto& r : *rows)
            out.push_back(MedicationSuggestionView{std::move(r.name), std::move(r.staerke), std::move(r.wirkstoff)});
        return json::write_json_reply(out);
    });
}

http::Handler get_medication_recently_ordered(std::shared_ptr<SharedState> shared) {
    return json::with_query<RecentlyOrderedQuery>([shared](http::Request& req, RecentlyOrderedQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The person is identified by first name, last name and date of birth from the query, not
        // by a patient id, so the three must be given as the orders hold them. The window goes to
        // the store as a number of days.
        auto last = fachdb::last_catalog_order_date(frame->data_db(), q.first_name, q.last_name, q.dob,
                                                    q.catalog_item_id, kRecentOrderWindowDays);
        if (!last) return fachdb_error_response(last.error());
        return json::write_json_reply(LastOrderedReply{std::move(*last)});
    });
}

}  // namespace veltrano::api
