// GET /patients/responsibility, POST /patients/responsibility and
// GET /patients/responsibilities: who looks after a patient, kept by the
// patient key and internal to the organisation (no envelope).
#include "api/patients/register.hpp"
#include "api/records/patients_register.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"

namespace veltrano::api {

// Reads and sets the responsible employees of a patient, found by first name, last name and date
// of birth. Both reads open the frame with open_for_data and turn the rows into reply records. The
// write opens the plain frame, because its admin check has to come before the schema step, and
// then stores the assignment and its audit entry together.
http::Handler get_patient_responsibility(std::shared_ptr<SharedState> shared) {
    return json::with_query<PatientKeyQuery>([shared](http::Request& req, PatientKeyQuery& key) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto entry = fachdb::get_patient_responsibility(frame->data_db(), key.first_name, key.last_name, key.dob);
        if (!entry) return fachdb_error_response(entry.error());
        // Two layers are tested: the outer result fails when the query fails, the inner optional
        // is empty when nobody is assigned. The latter is a normal answer, 200 with a JSON null,
        // not an error.
        if (!*entry) return http::Response::json(200, "null");
        return json::write_json_reply(
            ResponsibilityJson{std::move((*entry)->deputy_employee_email), std::move((*entry)->primary_employee_email)});
    });
}

http::Handler post_patient_responsibility(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetPatientResponsibilityRequest>(
        [shared](http::Request& req, SetPatientResponsibilityRequest& body) {
            auto frame = Frame::open(*shared, req);
            if (!frame) return frame.reply();
            const std::string email = frame->email();
            // Comes before ensure_schema, so a refused caller gets the denial before this handler
            // touches the schema.
            if (auto denied = require_admin(frame->state(), email)) return *denied;
            if (auto failed = frame->ensure_schema()) return *failed;
            auto& db = frame->data_db();
            // One savepoint ties the assignment to its audit entry, so that neither is meant to
            // stay without the other. An error of either call becomes the lambda's result.
            auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
                // A failed upsert returns here, before anything is logged. The acting user's email
                // goes into both calls.
                if (auto r = fachdb::upsert_patient_responsibility(db, body.first_name, body.last_name, body.dob,
                                                                   body.primary_employee_email,
                                                                   body.deputy_employee_email, email);
                    !r)
                    return r;
                // The chained log cannot be changed after an erasure, so its
                // entry names the employee, never the patient.
                return fachdb::append_audit_entry(db, email, "patient_responsibility.set", std::string("patient"),
                                                  std::nullopt, "-> " + body.primary_employee_email);
            });
            if (!stored) return fachdb_error_response(stored.error());
            return ok_reply();
        });
}

http::Handler get_patient_responsibilities(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_patient_responsibilities(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<ResponsibilityListJson> out;
        out.reserve(rows->size());
        // The braces fill the record by position, deputy first and primary last, so the order must
        // follow ResponsibilityListJson. The strings are moved out, which leaves `rows` unusable
        // afterwards.
        for (auto& r : *rows)
            out.push_back({std::move(r.deputy_employee_email), std::move(r.dob), std::move(r.first_name),
                           std::move(r.last_name), std::move(r.primary_employee_email)});
        return json::write_json_reply(out);
    };
}

}  // namespace veltrano::api
