// POST /patients, DELETE /patients/{id}, PUT /patients/{id}/favorite and the
// three patient lists. The practice a patient is shared with keeps a mirror:
// every store of a shared patient sends it the patient (with the WG and the
// documents it may lack, relay/queue.hpp), and a practice that loses the
// patient (moved, unassigned, deleted) gets a deletion.
#include "api/patients/register.hpp"
#include "api/records/patients_register.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/reply_size.hpp"
#include "core/json/route.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// One message kind serves both for storing and for deletion; the flag tells them apart. The flag
// is the caller's decision and is not read from the row, since a practice that loses a patient
// gets a deletion while the patient lives on here. Without a living group, wg_remote_ref is left
// unset.
relay::PatientUpsert patient_envelope(const fachdb::PatientRow& p, const std::optional<fachdb::WgRow>& wg,
                                      bool deleted) {
    relay::PatientUpsert e;
    e.message_id = new_uuid_v4();
    e.remote_ref = p.remote_ref;
    if (wg) e.wg_remote_ref = wg->remote_ref;
    static_cast<fachdb::PatientKey&>(e) = p;
    e.deleted = deleted;
    e.aufnahme_notiz = p.aufnahme_notiz;
    return e;
}

// A list written out as the store reads it, each row in its reply's form
// (PatientJson, PatientListJson) from where the store holds it, without
// being read into a record or copied.
template <class Fields>
http::Response list_reply(ReplySize& size, const Fields& fields,
                          const std::function<fachdb::FachResult<void>(const fachdb::RowUse&)>& list) {
    std::string out;
    // Room is reserved from what the route's earlier replies have taught its ReplySize, which
    // saves the text from growing step by step on long lists.
    out.reserve(size.expected());
    out.push_back('[');
    fachdb::ColumnsAsJson columns(fields);
    auto listed = list([&](const db::Row& row) -> db::DbResult<void> {
        // Only the opening bracket is there before the first row, so a size of 1 means that no
        // comma is due. An empty list comes out as [].
        if (out.size() > 1) out.push_back(',');
        out.push_back('{');
        columns.write_members(out, row);
        out.push_back('}');
        // The state of the column writer goes back to the store with each row, so a value it could
        // not write surfaces as an error of the listing.
        return columns.status();
    });
    // Nothing has been sent yet, so a list that breaks off halfway is dropped and replaced by the
    // error reply. Its size is not noted either.
    if (!listed) return fachdb_error_response(listed.error());
    out.push_back(']');
    size.note(out.size());
    return http::Response::json(200, std::move(out));
}

}  // namespace

PatientJson patient_to_json(fachdb::PatientRow p) { return PatientJson{std::move(p)}; }

// Takes the row apart in two moves that do not overlap: the patient is a member of the row, the
// figures are its base class.
PatientListJson patient_list_to_json(fachdb::PatientListRow r) {
    PatientListJson out;
    static_cast<PatientJson&>(out) = patient_to_json(std::move(r.patient));
    static_cast<fachdb::PatientListFigures&>(out) = std::move(static_cast<fachdb::PatientListFigures&>(r));
    return out;
}

// Stores a patient and tells up to two practices: the one now assigned and, after a move, the one
// before. The living group and the former partner are read ahead of the savepoint, and the
// envelopes are built from the row read back after the upsert.
http::Handler post_patient(std::shared_ptr<SharedState> shared) {
    return json::with_body<UpsertPatientRequest>([shared](http::Request& req, UpsertPatientRequest& body) {
        auto frame = Frame::open_for_data(*shared, req, require_pflegedienst);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        std::optional<fachdb::WgRow> wg;
        if (body.wg_id) {
            // An unknown living group ends the request before anything is stored. The row is kept
            // because the envelopes need its remote_ref, which the body does not supply.
            auto found = fachdb::get_wg(db, *body.wg_id);
            if (!found) return fachdb_error_response(found.error());
            wg = std::move(*found);
        }
        // The practice that held the patient until now, if any; a failed read
        // only means nobody is told of a move.
        std::optional<std::string> former_partner;
        // This has to be read before the upsert, which replaces the assignment. Without a
        // reference in the body no earlier partner is looked for.
        if (body.remote_ref) {
            if (auto before = fachdb::get_patient_by_remote_ref(db, *body.remote_ref); before && *before)
                former_partner = (*before)->assigned_partner_id;
        }

        fachdb::NewPatient p;
        static_cast<fachdb::PatientKey&>(p) = body;
        p.wg_id = body.wg_id;
        p.remote_ref = body.remote_ref;
        p.assigned_partner_id = body.assigned_partner_id;
        p.aufnahme_notiz = body.aufnahme_notiz;
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::PatientRow> {
            auto id = fachdb::upsert_patient(db, p);
            if (!id) return std::unexpected(id.error());
            if (auto audited = fachdb::append_audit_entry(db, email, "patient.upsert", std::string("patient"), *id,
                                                          std::nullopt);
                !audited)
                return std::unexpected(audited.error());
            auto row = fachdb::get_patient(db, *id);
            if (!row) return row;
            // The stored row decides who is told, not the assignment in the body.
            if (row->assigned_partner_id) {
                if (auto q = relay::enqueue_patient_upsert(db, *row->assigned_partner_id,
                                                           patient_envelope(*row, wg, false), *row);
                    !q)
                    return std::unexpected(q.error());
            }
            // An empty assignment also differs from a former partner. From A to B, B gets the
            // patient and A a deletion; from A to nobody, A gets just the deletion; from A to A,
            // only the normal update is sent.
            if (former_partner && former_partner != row->assigned_partner_id) {
                if (auto q = relay::enqueue_patient_upsert(db, *former_partner, patient_envelope(*row, wg, true), *row);
                    !q)
                    return std::unexpected(q.error());
            }
            return row;
        });
        if (!stored) return fachdb_error_response(stored.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(patient_to_json(std::move(*stored))), shared);
    });
}

http::Handler delete_patient(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req, require_pflegedienst);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        // Read before the patient is marked, so an unknown id is answered first. The envelope is
        // built from this earlier row, which is why it is given the deleted flag explicitly.
        auto patient = fachdb::get_patient(db, id);
        if (!patient) return fachdb_error_response(patient.error());
        std::optional<fachdb::WgRow> wg;
        if (patient->wg_id) {
            auto found = fachdb::get_wg(db, *patient->wg_id);
            if (!found) return fachdb_error_response(found.error());
            wg = std::move(*found);
        }
        auto deleted = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::mark_patient_deleted(db, id); !r) return r;
            if (auto audited = fachdb::append_audit_entry(db, email, "patient.delete", std::string("patient"), id,
                                                          std::nullopt);
                !audited)
                return std::unexpected(audited.error());
            // A patient who is not shared is marked and audited, and the savepoint ends there
            // without an envelope.
            if (!patient->assigned_partner_id) return {};
            return relay::enqueue_patient_upsert(db, *patient->assigned_partner_id, patient_envelope(*patient, wg, true),
                                                 *patient);
        });
        if (!deleted) return fachdb_error_response(deleted.error());
        return relay::with_immediate_relay_pass(ok_reply(), shared);
    };
}

// The favourite mark is a local matter: either side may set it, and no audit entry or envelope is
// written. That is why the plain saved reply is returned without starting a relay pass.
http::Handler put_patient_favorite(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetFavoriteRequest>([shared](http::Request& req, SetFavoriteRequest& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string id = req.path_params.at(0);
        if (auto r = fachdb::set_patient_favorite(frame->data_db(), id, body.favorite); !r)
            return fachdb_error_response(r.error());
        return frame->saved_reply();
    });
}

http::Handler get_patients_all(std::shared_ptr<SharedState> shared) {
    return json::with_query<PartnerFilterQuery>([shared](http::Request& req, PartnerFilterQuery& query) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // Static, so the size learned from one request serves the next. Each of the three lists
        // has its own, because their replies differ in length and row form.
        static ReplySize size;
        // The field list must fit the rows the listing yields: this one carries the figures as
        // well, while the two lists below use the plain patient form. The rows are read inside
        // list_reply, while the frame is still open.
        return list_reply(size, PatientListJson::json_fields(), [&](const auto& use) {
            return fachdb::for_each_patient_with_stats(frame->data_db(), query.partner_id, use);
        });
    });
}

http::Handler get_patients_in_wg(std::shared_ptr<SharedState> shared) {
    return json::with_query<WgFilterQuery>([shared](http::Request& req, WgFilterQuery& query) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        static ReplySize size;
        return list_reply(size, PatientJson::json_fields(), [&](const auto& use) {
            return fachdb::for_each_patient_in_wg(frame->data_db(), query.wg_id, use);
        });
    });
}

http::Handler get_patients_ohne_wg(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        static ReplySize size;
        return list_reply(size, PatientJson::json_fields(), [&](const auto& use) {
            return fachdb::for_each_patient_without_wg(frame->data_db(), use);
        });
    });
}

}  // namespace veltrano::api
