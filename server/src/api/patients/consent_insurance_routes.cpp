// The practice's decisions on a patient mirrored from a care service:
// consent, the proof of insurance, the emergency release, and the note that
// documents were checked. Each decision on one patient travels back to the
// care service it came from, stored and queued together.
#include "api/patients/register.hpp"
#include "api/patients/register_lookups.hpp"
#include "api/patients/whole_array_body.hpp"
#include "api/records/patients_register.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/utf8.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

using Statement = fachdb::FachResult<void> (*)(db::Connection&, const std::string&);

// What sets one proof decision apart from another; insurance_route supplies the steps they share.
// The status is sent as given here and not read back from the row, so it has to agree with what
// the statement writes: change one and the other must follow.
struct InsuranceDecision {
    Statement statement;
    fachdb::VersicherungStatus status;  // as sent to the care service
    std::optional<fachdb::AuditAction> audit_action;  // none: not audited
    bool sends_stored_reason;         // the release survives this decision
};

// One of the three proof routes: the statement, its audit entry and the
// envelope with the status and release reason the row now has.
http::Handler insurance_route(std::shared_ptr<SharedState> shared, InsuranceDecision d) {
    // The decision is captured by value because the handler runs long after the factory has
    // returned and its parameter is gone.
    return [shared, d](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        // The patient is read before the change, so `mirrored` shows the row as it was. A failure
        // here already carries a finished reply and is returned as it is, unlike the store's
        // errors, which are converted first.
        auto mirrored = load_mirrored_patient(frame->state(), db, id);
        if (!mirrored) return mirrored.error();
        // The reason comes from the row as it was before the statement, which is right only for a
        // decision that leaves the release alone. With a stored reason, a request for proof sends
        // "angefordert" plus that reason, while a confirmation sends "bestaetigt" and no reason.
        const std::optional<std::string> reason =
            d.sends_stored_reason ? mirrored->patient.versicherung_override_grund : std::nullopt;
        auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = d.statement(db, id); !r) return r;
            if (d.audit_action) {
                if (auto audited = fachdb::append_audit_entry(db, email, *d.audit_action, std::string("patient"), id,
                                                              std::nullopt);
                    !audited)
                    return std::unexpected(audited.error());
            }
            // The result of queueing is the result of the whole lambda, so a decision whose
            // envelope cannot be queued fails as a whole and is not reported as saved.
            return relay::enqueue_versicherung_status_change(db, mirrored->patient.remote_ref,
                                                             mirrored->source_partner_id, d.status, reason);
        });
        if (!changed) return fachdb_error_response(changed.error());
        // Reached only after the savepoint has succeeded, so the envelope is already queued when
        // the relay pass is asked for.
        return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
    };
}

// Sets the emergency release with its reason (`grund`) or takes it back
// (none). The proof's own status stays as it is and goes to the care service
// together with the reason the release now has.
http::Response change_insurance_override(const std::shared_ptr<SharedState>& shared, http::Request& req,
                                         const std::optional<std::string>& grund) {
    auto frame = Frame::open(*shared, req);
    if (!frame) return frame.reply();
    const std::string email = frame->email();
    // An empty reason and no reason mean different things: none takes the release back and passes
    // this check, while an empty text is an attempt to set a release without a reason and gets
    // 400.
    if (grund && grund->empty()) return json_error(400, "ein Grund für die Notfall-Freischaltung ist erforderlich");
    if (auto failed = frame->ensure_schema()) return *failed;
    auto& db = frame->data_db();
    const std::string id = req.path_params.at(0);
    auto mirrored = load_mirrored_patient(frame->state(), db, id);
    if (!mirrored) return mirrored.error();
    auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
        // From here on `grund` alone decides the direction. The same value picks the statement and
        // the audit action, becomes the detail of the audit entry and goes into the envelope, so
        // the four cannot disagree.
        auto r = grund ? fachdb::set_insurance_override(db, id, *grund) : fachdb::clear_insurance_override(db, id);
        if (!r) return r;
        const fachdb::AuditAction action = grund ? fachdb::AuditAction("patient.versicherung_override_gesetzt")
                                                 : fachdb::AuditAction("patient.versicherung_override_zurueckgenommen");
        if (auto audited = fachdb::append_audit_entry(db, email, action, std::string("patient"), id, grund); !audited)
            return std::unexpected(audited.error());
        // The status is the one read before the change, since only the release is altered. For a
        // proof at "angefordert", setting a release sends "angefordert" with the new reason, and
        // taking it back sends "angefordert" with none.
        return relay::enqueue_versicherung_status_change(db, mirrored->patient.remote_ref,
                                                         mirrored->source_partner_id,
                                                         mirrored->patient.versicherung_status, grund);
    });
    if (!changed) return fachdb_error_response(changed.error());
    return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
}

}  // namespace

http::Handler post_patient_zustimmung(std::shared_ptr<SharedState> shared) {
    return json::with_body<ZustimmungRequest>([shared](http::Request& req, ZustimmungRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const fachdb::ZustimmungStatus& status = body.status;
        // "ausstehend" has to be excluded by name: it stands for a consent still open, so it is a
        // status but not a decision the practice can send.
        if (!status.is_word() || status == "ausstehend")
            return json_error(400, "status muss 'angenommen' oder 'abgelehnt' sein");
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        auto patient = fachdb::get_patient(db, id);
        if (!patient) return fachdb_error_response(patient.error());
        // A patient without a source partner has no care service to receive the decision, so the
        // request ends before anything is written. The dereference of source_partner_id below
        // relies on this check.
        if (!patient->source_partner_id) return json_error(400, kOnlyMirroredPatients);
        auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::set_patient_consent(db, id, status.str()); !r) return r;
            // The envelope names the patient by remote_ref, not by the local id from the path, and
            // gets a fresh UUID each time. The value returned by the queue is not needed, only its
            // error is passed on.
            auto q = relay::enqueue_envelope(db, *patient->source_partner_id,
                                             relay::PatientApprovalStatus{new_uuid_v4(), patient->remote_ref, status});
            if (!q) return std::unexpected(q.error());
            return {};
        });
        if (!changed) return fachdb_error_response(changed.error());
        return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
    });
}

http::Handler post_versicherung_anfordern(std::shared_ptr<SharedState> shared) {
    // Asking for proof leaves an emergency release in force, so `true` sends its stored reason
    // along and the care service keeps seeing it.
    return insurance_route(std::move(shared), {fachdb::request_insurance_check, "angefordert", std::nullopt, true});
}

http::Handler post_versicherung_bestaetigen(std::shared_ptr<SharedState> shared) {
    // With `false` the envelope carries no release reason, as the release does not outlast a
    // confirmation. The rejection below does the same.
    return insurance_route(std::move(shared),
                           {fachdb::confirm_insurance, "bestaetigt", fachdb::AuditAction("patient.versicherung_bestaetigt"), false});
}

http::Handler post_versicherung_ablehnen(std::shared_ptr<SharedState> shared) {
    return insurance_route(std::move(shared),
                           {fachdb::reject_insurance, "abgelehnt", fachdb::AuditAction("patient.versicherung_abgelehnt"), false});
}

http::Handler post_versicherung_override(std::shared_ptr<SharedState> shared) {
    return json::with_body<VersicherungOverrideRequest>([shared](http::Request& req, VersicherungOverrideRequest& body) {
        // Trimming comes before the check for an empty reason, so a text of blanks only becomes
        // empty and is refused with 400. The trimmed text is also what gets stored, audited and
        // sent.
        return change_insurance_override(shared, req, std::string(trim_unicode_white_space(body.grund)));
    });
}

http::Handler post_versicherung_override_zuruecknehmen(std::shared_ptr<SharedState> shared) {
    // Needs no body: the missing reason is what tells change_insurance_override to take the
    // release back.
    return [shared](http::Request& req) { return change_insurance_override(shared, req, std::nullopt); };
}

http::Handler post_dokumente_pruefung(std::shared_ptr<SharedState> shared) {
    return with_whole_array_body<DokumentePruefungRequest, DokumentePruefungArray>(
        [shared](http::Request& req, DokumentePruefungRequest& body) {
            auto frame = Frame::open_for_data(*shared, req, require_praxis);
            if (!frame) return frame.reply();
            const std::string email = frame->email();
            auto& db = frame->data_db();
            // Only the audit entry uses this single target, and wg_id wins if both are given. The
            // marking itself receives both values as they came.
            const std::optional<std::string> target = body.wg_id ? body.wg_id : body.partner_id;
            auto count = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::int64_t> {
                auto marked = fachdb::mark_documents_checked(db, body.wg_id, body.partner_id);
                if (!marked) return marked;
                // The number of marked documents is the entry's detail. A count of 0 is not
                // treated as an error: it is audited and answered like any other.
                if (auto audited = fachdb::append_audit_entry(db, email, "patients.dokumente_geprueft", std::nullopt,
                                                              target, std::to_string(*marked));
                    !audited)
                    return std::unexpected(audited.error());
                return marked;
            });
            if (!count) return fachdb_error_response(count.error());
            // No envelope is queued here, so the reply goes out without a relay pass.
            return json::write_json_reply(DokumentePruefungReply{*count, true});
        });
}

}  // namespace veltrano::api
