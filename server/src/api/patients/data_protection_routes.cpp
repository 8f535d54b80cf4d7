// GET /patients, GET /patients/export, GET /patients/history and
// POST /patients/erase: a patient's right of access and of erasure over
// everything stored under the patient key. The chained audit log cannot be
// changed afterwards, so its entries here carry counts, never the key.
#include "api/patients/register.hpp"
#include "api/records/care_replies.hpp"
#include "api/records/medication_replies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/records/patients_register.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/automations.hpp"
#include "fachdb/hausbesuche.hpp"
#include "fachdb/patient_erasure.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/store.hpp"

namespace veltrano::api {

namespace {

// The key's requests, newest first, each with its medication lines and
// status history, and for the export the stored files' metadata
// (`attachments`); a list that cannot be read is shown empty.
fachdb::FachResult<std::vector<json::Value>> build_patient_request_history(db::Connection& conn,
                                                                            const fachdb::PatientKey& key,
                                                                            bool with_attachments = false) {
    // Only a failure of this first query fails the whole history; it decides which requests exist
    // at all. The lists read per request below are additions to a row already found.
    auto rows = fachdb::list_requests_for_patient(conn, key.first_name, key.last_name, key.dob);
    if (!rows) return std::unexpected(rows.error());
    std::vector<json::Value> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        json::Value::Array medications;
        if (auto meds = fachdb::list_request_medications(conn, row.id)) {
            for (const auto& m : *meds) {
                json::Value::Object o;
                json::put_optional_text_entry(o, "dosage", m.dosage);
                json::put_optional_text_entry(o, "duration", m.duration);
                json::put_optional_text_entry(o, "frequency", m.frequency);
                json::put_text_entry(o, "medication_name", m.medication_name);
                json::put_optional_text_entry(o, "rejection_reason", m.rejection_reason);
                json::put_text_entry(o, "status", m.status.text());
                medications.emplace_back(std::move(o));
            }
        }
        json::Value::Array history;
        if (auto entries = fachdb::list_status_history(conn, row.id)) {
            for (const auto& h : *entries) {
                json::Value::Object o;
                json::put_text_entry(o, "changed_at", h.changed_at);
                json::put_text_entry(o, "changed_by", h.changed_by);
                json::put_optional_text_entry(o, "comment", h.comment);
                json::put_text_entry(o, "new_status", h.new_status.text());
                json::put_text_entry(o, "old_status", h.old_status.text());
                history.emplace_back(std::move(o));
            }
        }
        // The nested lists are added to the object made from the row. insert_or_assign would
        // replace an entry of the same name, so request_to_json must not use these keys for
        // anything that has to survive.
        json::Value request = request_to_json(row);
        request.as_object().insert_or_assign("medications", json::Value(std::move(medications)));
        request.as_object().insert_or_assign("history", json::Value(std::move(history)));
        // Without the flag the key is left out altogether instead of being sent as an empty list.
        // A reader of the export can therefore rely on "attachments" being there, while the
        // history reply never has it.
        if (with_attachments) {
            json::Value::Array attachments;
            if (auto files = fachdb::list_request_attachments(conn, row.id))
                for (auto& f : *files) attachments.push_back(json::to_json_value(AttachmentJson::of(std::move(f))));
            request.as_object().insert_or_assign("attachments", json::Value(std::move(attachments)));
        }
        out.push_back(std::move(request));
    }
    return out;
}

// Takes the row by value and empties it piece by piece, so callers hand over a row they no longer
// need. The patient's own fields form the object, and the lists belonging to the patient are then
// added to it.
json::Value register_row_to_json(fachdb::PatientExportRow row) {
    json::Value patient = json::to_json_value(patient_to_json(std::move(row.patient)));
    json::Value::Array documents;
    for (auto& d : row.documents) documents.push_back(json::to_json_value(PatientDocumentView::of(std::move(d))));
    json::Value::Array plans;
    for (auto& p : row.medication_plans)
        plans.push_back(json::to_json_value(MedicationPlanVersionView::of(std::move(p))));
    json::Value::Array medications;
    for (auto& m : row.medications) medications.push_back(json::to_json_value(MedicationView::of(std::move(m))));
    auto& object = patient.as_object();
    // The key "wg" is written in either case, with an empty value for a patient without one, so
    // the shape of the reply does not depend on the data.
    object.insert_or_assign("wg", row.wg ? json::to_json_value(wg_to_json(std::move(*row.wg))) : json::Value());
    object.insert_or_assign("documents", json::Value(std::move(documents)));
    object.insert_or_assign("medication_plans", json::Value(std::move(plans)));
    object.insert_or_assign("medications", json::Value(std::move(medications)));
    return patient;
}

// A record's reply with the replies of its own rows (those `list_rows`
// reads for its id) under `key`: a visit with its documents, a thread with
// its messages.
template <class Reply, class RowReply, class Record, class ListRows>
fachdb::FachResult<json::Value> reply_with_rows(db::Connection& conn, Record record, ListRows list_rows,
                                                const char* key) {
    // The rows have to be read first, while record.id is still intact: further down the record is
    // moved into its reply. A failed read is passed on as an error, so a visit or thread is not
    // shown as if it had no rows.
    auto rows = list_rows(conn, record.id);
    if (!rows) return std::unexpected(rows.error());
    json::Value::Array list;
    for (auto& r : *rows) list.push_back(json::to_json_value(RowReply(std::move(r))));
    json::Value reply = json::to_json_value(Reply(std::move(record)));
    reply.as_object().insert_or_assign(key, json::Value(std::move(list)));
    return reply;
}

// Tells whether an automation belongs to the patient, by either of two routes: all three parts of
// the key are equal, or its remote_ref equals that of one of the patient's register rows. An
// automation whose stored name is spelled differently is thus still found through the reference,
// and one without a register row is found through the key.
bool automation_names(const fachdb::MedicationAutomationRow& a, const fachdb::PatientKey& key,
                      const std::vector<fachdb::PatientExportRow>& patients) {
    if (a.patient_first_name == key.first_name && a.patient_last_name == key.last_name && a.patient_dob == key.dob)
        return true;
    for (const auto& p : patients)
        if (a.patient_remote_ref == p.patient.remote_ref) return true;
    return false;
}

}  // namespace

http::Handler get_request_patients(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_request_patients(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<RequestPatientJson> out;
        out.reserve(rows->size());
        // The fields are filled by position, so this order must match the declaration of
        // RequestPatientJson. The names and dates are easily swapped without an error from the
        // compiler.
        for (auto& r : *rows)
            out.push_back({std::move(r.patient_dob), std::move(r.patient_first_name), std::move(r.patient_last_name),
                           std::move(r.last_activity), r.open_count, r.request_count});
        return json::write_json_reply(out);
    });
}

// Works in stages: read every source, give up with 404 if all are empty, build the JSON, check the
// size, write the audit entry, and only then return the reply. An error in any of these queries
// ends the export, with no audit entry written.
http::Handler get_patient_export(std::shared_ptr<SharedState> shared) {
    return json::with_query<PatientKeyQuery>([shared](http::Request& req, PatientKeyQuery& query) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const fachdb::PatientKey& key = query;

        auto requests = build_patient_request_history(db, key, true);
        if (!requests) return fachdb_error_response(requests.error());
        // The register rows are needed early because they supply the remote_refs by which
        // automations, visits, appointments and threads are found in addition to the key.
        auto patients = fachdb::export_register_rows(db, key);
        if (!patients) return fachdb_error_response(patients.error());
        auto automations = fachdb::list_automations(db);
        if (!automations) return fachdb_error_response(automations.error());
        auto responsibility = fachdb::get_patient_responsibility(db, key.first_name, key.last_name, key.dob);
        if (!responsibility) return fachdb_error_response(responsibility.error());

        json::Value::Array automation_list;
        // list_automations is not limited to one patient, so the filter happens here. Only
        // matching rows are moved into the reply; without the filter, other patients' automations
        // would be exported.
        for (auto& a : *automations) {
            if (!automation_names(a, key, *patients)) continue;
            automation_list.push_back(json::to_json_value(AutomationJson(std::move(a))));
        }
        // The set starts with the key alone and then gains the remote_ref of each register row.
        // The three care queries below share it, so they all search for the same patient in the
        // same way.
        fachdb::CarePatientSet care{{}, {key}};
        for (const auto& p : *patients) care.remote_refs.push_back(p.patient.remote_ref);
        auto visits = fachdb::list_hausbesuche_of_patients(db, care);
        if (!visits) return fachdb_error_response(visits.error());
        auto appointments = fachdb::list_kalender_termine_of_patients(db, care);
        if (!appointments) return fachdb_error_response(appointments.error());
        auto threads = fachdb::list_threads_of_patients(db, care);
        if (!threads) return fachdb_error_response(threads.error());

        // 404 needs all seven sources to be empty. A patient known only through one calendar
        // appointment still gets an export. The test uses the filtered automation_list, because
        // the unfiltered automations may hold rows of other patients.
        if (requests->empty() && patients->empty() && automation_list.empty() && !*responsibility &&
            visits->empty() && appointments->empty() && threads->empty())
            return json_error(404, "keine Anfragen zu diesem Patienten gefunden");

        // Nothing is left out quietly here: if the documents of one visit cannot be read, the
        // whole export fails. The same holds for the messages of a thread.
        json::Value::Array visit_list;
        for (auto& v : *visits) {
            auto visit = reply_with_rows<HausbesuchReply, HausbesuchDokumentReply>(db, std::move(v),
                                                                                  fachdb::list_hausbesuch_dokumente, "dokumente");
            if (!visit) return fachdb_error_response(visit.error());
            visit_list.push_back(std::move(*visit));
        }
        json::Value::Array appointment_list;
        for (auto& t : *appointments) appointment_list.push_back(json::to_json_value(KalenderTerminReply(std::move(t))));
        json::Value::Array thread_list;
        for (auto& t : *threads) {
            auto thread = reply_with_rows<ThreadReply, NachrichtReply>(db, std::move(t), fachdb::list_nachrichten, "nachrichten");
            if (!thread) return fachdb_error_response(thread.error());
            thread_list.push_back(std::move(*thread));
        }

        // Goes into the audit entry and counts requests only: three requests give "3 Anfrage(n)",
        // whatever else was exported. It can be 0 when the patient was found through another
        // source.
        const std::size_t request_count = requests->size();
        json::Value::Array patient_list;
        // This empties the register rows, so it has to come after the automation filter and the
        // care set, which both read remote_ref from them.
        for (auto& p : *patients) patient_list.push_back(register_row_to_json(std::move(p)));
        json::Value::Object reply;
        reply.insert_or_assign("automations", json::Value(std::move(automation_list)));
        reply.insert_or_assign("hausbesuche", json::Value(std::move(visit_list)));
        reply.insert_or_assign("kalender_termine", json::Value(std::move(appointment_list)));
        reply.insert_or_assign("kommunikation", json::Value(std::move(thread_list)));
        reply.insert_or_assign("patients", json::Value(std::move(patient_list)));
        // The move iterators hand over each request's JSON tree instead of copying it, which
        // matters for a long history. The elements left in `requests` must not be read afterwards.
        reply.insert_or_assign("requests", json::Value(json::Value::Array(std::make_move_iterator(requests->begin()),
                                                                          std::make_move_iterator(requests->end()))));
        // Like "wg" above, the key is always present and holds an empty value when nobody is
        // assigned.
        reply.insert_or_assign("responsibility",
                               *responsibility ? json::to_json_value(ResponsibilityJson{
                                                     (*responsibility)->deputy_employee_email,
                                                     (*responsibility)->primary_employee_email})
                                               : json::Value());
        // The reply is serialised before the audit entry is written because the size check needs
        // the length of the finished body.
        auto exported = json::write_json_reply(json::Value(std::move(reply)));
        // The entry says the data went out: it is written only once the
        // reply is sure to.
        if (!req.room_for_reply(exported.body.size())) return http::over_budget_reply();
        // Data that leaves without its entry would leave no trace.
        if (auto audited = fachdb::append_audit_entry(db, email, "patient.export", std::string("patient"),
                                                      std::nullopt, std::to_string(request_count) + " Anfrage(n)");
            !audited)
            return fachdb_error_response(audited.error());
        return exported;
    });
}

// Uses the same builder as the export but without attachments, and covers requests only. A key
// without requests is not an error here: the reply is an empty "requests" list, where the export
// may answer 404.
http::Handler get_patient_history(std::shared_ptr<SharedState> shared) {
    return json::with_query<PatientKeyQuery>([shared](http::Request& req, PatientKeyQuery& query) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto requests = build_patient_request_history(frame->data_db(), query);
        if (!requests) return fachdb_error_response(requests.error());
        json::Value::Object reply;
        reply.insert_or_assign("requests", json::Value(json::Value::Array(std::make_move_iterator(requests->begin()),
                                                                          std::make_move_iterator(requests->end()))));
        return json::write_json_reply(json::Value(std::move(reply)));
    });
}

http::Handler post_patient_erase(std::shared_ptr<SharedState> shared) {
    return json::with_body<ErasePatientRequest>([shared](http::Request& req, ErasePatientRequest& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        // Erasure and audit entry share one savepoint, and a failed entry is returned as the error
        // of the whole step. The caller is therefore not told that data was erased when the log
        // could not record it.
        auto erased = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::ErasureResult> {
            auto r = fachdb::erase_patient_data(db, body);
            if (!r) return r;
            // The detail is built from the result of the erasure, so the entry can only be written
            // after it: two anonymised requests give "2 Anfrage(n) anonymisiert".
            if (auto audited = fachdb::append_audit_entry(
                    db, email, "patient.erase", std::string("patient"), std::nullopt,
                    std::to_string(r->requests_anonymised) + " Anfrage(n) anonymisiert");
                !audited)
                return std::unexpected(audited.error());
            return r;
        });
        if (!erased) return fachdb_error_response(erased.error());
        // The reply reports the same count as the audit entry. A count of 0 is still a success
        // here, since only an error from the store leads to an error reply.
        return json::write_json_reply(EraseReply{erased->requests_anonymised, true});
    });
}

}  // namespace veltrano::api
