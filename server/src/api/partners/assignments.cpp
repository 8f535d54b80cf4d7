// GET and POST /partners/{id}/assignments, DELETE
// /partners/{id}/assignments/{employee_email} and GET /me/assignments. The
// e-mails are stored and matched byte for byte, never folded.
#include "api/partners/partners.hpp"
#include "api/records/partners_bodies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/json/value.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/store.hpp"

namespace veltrano::api {

namespace {

// Both list routes answer a bare JSON array of texts without a wrapping object; an empty list
// gives [] and not null.
http::Response text_list_reply(const std::vector<std::string>& texts) {
    return json::write_json_reply(json::strings_to_json_array(texts));
}

}  // namespace

http::Handler get_partner_assignments(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        const std::string partner_id = req.path_params.at(0);
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // Goes from the partner to its employees; get_me_assignments asks the same relation from
        // the other side.
        auto emails = fachdb::list_partner_employees(frame->data_db(), partner_id);
        if (!emails) return fachdb_error_response(emails.error());
        return text_list_reply(*emails);
    };
}

http::Handler post_partner_assignments(std::shared_ptr<SharedState> shared) {
    return json::with_body<PartnerAssignmentRequest>([shared](http::Request& req, PartnerAssignmentRequest& body) {
        const std::string partner_id = req.path_params.at(0);
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // The admin check stands before the schema step and the savepoint, so a refused caller
        // causes neither an assignment nor an audit entry.
        if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            // Two e-mails of the same type stand side by side: first the employee being assigned,
            // then the administrator who assigns. Swapping them would still compile and would
            // store the wrong person.
            if (auto r = fachdb::add_partner_assignment(db, partner_id, body.employee_email, frame->email()); !r)
                return r;
            // Shares the savepoint with the assignment, so an assignment whose entry cannot be
            // written is not kept.
            return fachdb::append_audit_entry(db, frame->email(), "partner_assignment.set", "partner", partner_id,
                                              body.employee_email);
        });
        if (!stored) return fachdb_error_response(stored.error());
        return ok_reply();
    });
}

http::Handler delete_partner_assignment(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        const std::string partner_id = req.path_params.at(0);
        // The parameters are taken by position: 0 is the partner id, 1 the e-mail, in the order of
        // the route's path. The e-mail must match the stored one exactly, including upper and
        // lower case.
        const std::string employee_email = req.path_params.at(1);
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // The removal reports only success or failure, so an entry is written whenever it
        // succeeds. If the entry fails, the assignment stays in place.
        auto removed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::remove_partner_assignment(db, partner_id, employee_email); !r) return r;
            return fachdb::append_audit_entry(db, frame->email(), "partner_assignment.remove", "partner", partner_id,
                                              employee_email);
        });
        if (!removed) return fachdb_error_response(removed.error());
        // Nothing is queued for partners here, so the reply starts no relay run.
        return ok_reply();
    };
}

http::Handler get_me_assignments(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The address comes from the opened frame and not from the path or a body, so the route
        // lists the caller's own assignments.
        const std::string email = frame->email();
        auto ids = fachdb::list_employee_partners(frame->data_db(), email);
        if (!ids) return fachdb_error_response(ids.error());
        // The reply holds partner ids, not names.
        return text_list_reply(*ids);
    };
}

}  // namespace veltrano::api
