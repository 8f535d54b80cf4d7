// Home visits: POST /hausbesuche (care services ask a partner practice),
// the list and the detail with its history, and the seven transitions that
// negotiate, carry out, complete or cancel a visit. No transition looks at
// the visit's status; two are for practices only and one for care services.
#include <functional>

#include "api/care/care.hpp"
#include "api/records/care_bodies.hpp"
#include "api/records/care_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/hausbesuche.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// Needs the row as read back from the database, since remote_ref is taken from it; run_transition
// later names the visit to the partner by the same stored reference. The content fields come over
// in one assignment through the shared base HausbesuchContent, so a field added there travels
// along without a change here. message_id is new on each call.
relay::HausbesuchNew hausbesuch_new_envelope(const fachdb::HausbesuchRow& row, const std::string& email) {
    relay::HausbesuchNew e;
    static_cast<fachdb::HausbesuchContent&>(e) = row;
    e.message_id = new_uuid_v4();
    e.remote_ref = row.remote_ref;
    e.created_by_email = email;
    return e;
}

// Which kind of organisation may run a transition. None adds no check of its own, so both sides
// get through; the other two are turned into require_praxis and require_pflegedienst in
// run_transition.
enum class Guard { None, Praxis, Pflegedienst };

// What one transition writes: the status change (or the cancellation), its
// history and audit entries and the envelope for the partner.
struct Transition {
    // The history action and the status are separate texts and may differ: a query is recorded as
    // "rueckfrage" while the visit moves to "in_pruefung".
    fachdb::VerlaufAktion aktion;
    fachdb::AuditAction audit_action;
    fachdb::HausbesuchStatus status{};
    bool cancel = false;  // "storniert": status and time only, its own envelope kind
    // These go into the own row, while texts below goes to the partner. A transition that sets a
    // value here has to set its counterpart there too, or the partner is not told what the own row
    // now holds.
    fachdb::HausbesuchStatusValues values{};
    // Text of the history entry. audit_detail is kept apart because the two can differ: a proposed
    // date has the comment here and the date in the audit log.
    std::optional<std::string> detail{};
    std::optional<std::string> audit_detail{};
    relay::HausbesuchStatusTexts texts{};
};

using Side = fachdb::OrgSide;
using MakeTransition = std::function<Transition(const fachdb::HausbesuchRow& visit, const Side& own_side)>;

// The frame of every transition. The visit is read first, so an unknown id
// answers 404 before anything is written; the change, its history entry and
// the envelope are one savepoint.
http::Response run_transition(const std::shared_ptr<SharedState>& shared, http::Request& req, Guard guard,
                              const MakeTransition& make) {
    auto frame = Frame::open(*shared, req);
    if (!frame) return frame.reply();
    // The role check stands before the schema check and before the visit is read, so a caller of
    // the wrong kind is refused in the same way whether or not the id exists.
    if (guard == Guard::Praxis) {
        if (auto denied = require_praxis(frame->state())) return *denied;
    } else if (guard == Guard::Pflegedienst) {
        if (auto denied = require_pflegedienst(frame->state())) return *denied;
    }
    const Side side = own_org_side(frame->state());
    const std::string email = frame->email();
    if (auto failed = frame->ensure_schema()) return *failed;
    auto& db = frame->data_db();
    const std::string id = req.path_params.at(0);
    auto visit = fachdb::get_hausbesuch(db, id);
    if (!visit) return fachdb_error_response(visit.error());
    // Built from the visit as it was before the change and outside the savepoint. Confirming
    // depends on this, because it copies the pending proposal out of that row.
    const Transition t = make(*visit, side);

    // Each step passes its error out of the lambda as std::unexpected, and that is how the
    // savepoint learns of it. A step whose error were swallowed would leave, for example, a
    // changed status without an envelope.
    auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::HausbesuchRow> {
        // The cancel flag picks the statement here and the envelope further down, and both places
        // must agree. The cancelling statement takes the id alone, so status, values and texts
        // have no part on that path.
        auto u = t.cancel ? fachdb::cancel_hausbesuch(db, id)
                          : fachdb::update_hausbesuch_status(db, id, t.status.str(), t.values);
        if (!u) return std::unexpected(u.error());
        if (auto h = fachdb::add_hausbesuch_verlauf(db, id, t.aktion, t.detail, email); !h)
            return std::unexpected(h.error());
        // Read again after the update, because the reply must show the new state. The same row
        // supplies partner_id and remote_ref for the envelope.
        auto row = fachdb::get_hausbesuch(db, id);
        if (!row) return row;
        if (auto r = fachdb::append_audit_entry(db, email, t.audit_action, std::string("hausbesuch"), id, t.audit_detail);
            !r)
            return std::unexpected(r.error());
        // Starts out as success. The two enqueue calls return different result types, so the
        // cancellation branch carries over just its error and one check after the branches covers
        // both.
        fachdb::FachResult<void> queued;
        if (t.cancel) {
            auto q = relay::enqueue_envelope(db, row->partner_id, relay::HausbesuchStorniert{new_uuid_v4(), row->remote_ref});
            if (!q) queued = std::unexpected(q.error());
        } else {
            // The partner gets the status together with the texts, and the e-mail of the user who
            // made the change.
            queued = relay::enqueue_hausbesuch_status_change(db, row->remote_ref, row->partner_id, email, t.status,
                                                             t.texts);
        }
        if (!queued) return std::unexpected(queued.error());
        return row;
    });
    if (!changed) return fachdb_error_response(changed.error());
    // Reached after the savepoint has succeeded, so a failed change answers with its error and
    // starts no relay pass. The row is moved into the reply, so changed must not be read after
    // this line.
    return relay::with_immediate_relay_pass(json::write_json_reply(HausbesuchReply(std::move(*changed))), shared);
}

}  // namespace

http::Handler post_hausbesuche(std::shared_ptr<SharedState> shared) {
    return json::with_body<NeuerHausbesuchRequest>([shared](http::Request& req, NeuerHausbesuchRequest& b) {
        // The role check is handed to open_for_data, so a practice is turned away here, before any
        // of the request is used.
        auto frame = Frame::open_for_data(*shared, req, require_pflegedienst);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        fachdb::NewHausbesuch h;
        // Moves just the HausbesuchContent part out of the request. partner_id lies outside that
        // base, so it is still intact in b and is moved on its own in the next line.
        static_cast<fachdb::HausbesuchContent&>(h) = std::move(static_cast<fachdb::HausbesuchContent&>(b));
        h.partner_id = std::move(b.partner_id);
        // Direction and creator are set by the server and not taken from the request. The visit
        // starts on this side, hence "outgoing".
        h.direction = "outgoing";
        h.created_by = email;
        // The insert yields just an id, so the row is read back before the envelope is built: h
        // gets no remote_ref here, but the envelope and the later transitions need one. If the
        // audit entry or the envelope fails, the new visit is undone as well.
        auto row = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::HausbesuchRow> {
            auto id = fachdb::insert_hausbesuch(db, h);
            if (!id) return std::unexpected(id.error());
            auto row = fachdb::get_hausbesuch(db, *id);
            if (!row) return row;
            if (auto r = fachdb::append_audit_entry(db, email, "hausbesuch.angefragt", std::string("hausbesuch"), *id,
                                                    std::nullopt);
                !r)
                return std::unexpected(r.error());
            if (auto q = relay::enqueue_envelope(db, row->partner_id, hausbesuch_new_envelope(*row, email)); !q)
                return std::unexpected(q.error());
            return row;
        });
        if (!row) return fachdb_error_response(row.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(HausbesuchReply(std::move(*row))), shared);
    });
}

http::Handler get_hausbesuche(std::shared_ptr<SharedState> shared) {
    return json::with_query<PartnerFilterQuery>([shared](http::Request& req, PartnerFilterQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_hausbesuche(frame->data_db(), q.partner_id);
        if (!rows) return fachdb_error_response(rows.error());
        // Each row is moved into its reply, so rows holds emptied records after the loop. With no
        // matching visit the reply is an empty array, not an error.
        std::vector<HausbesuchReply> out;
        out.reserve(rows->size());
        for (auto& r : *rows) out.emplace_back(std::move(r));
        return json::write_json_reply(out);
    });
}

http::Handler get_hausbesuch(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        // The visit is read before its history, so an unknown id ends with the error of this read
        // and not with an empty list of entries.
        auto row = fachdb::get_hausbesuch(db, req.path_params.at(0));
        if (!row) return fachdb_error_response(row.error());
        auto verlauf = fachdb::list_hausbesuch_verlauf(db, row->id);
        if (!verlauf) return fachdb_error_response(verlauf.error());
        json::Value::Array entries;
        entries.reserve(verlauf->size());
        for (auto& v : *verlauf) entries.push_back(json::to_json_value(HausbesuchVerlaufReply(std::move(v))));
        json::Value::Object reply;
        // The row is moved away only now, because the history query above still needed row->id.
        reply.emplace("hausbesuch", json::to_json_value(HausbesuchReply(std::move(*row))));
        reply.emplace("verlauf", json::Value(std::move(entries)));
        return json::write_json_reply(json::Value(std::move(reply)));
    };
}

http::Handler post_hausbesuch_termin_vorschlagen(std::shared_ptr<SharedState> shared) {
    return json::with_body<TerminVorschlagRequest>([shared](http::Request& req, TerminVorschlagRequest& b) {
        // The lambda holds b by reference, which works because run_transition calls it before it
        // returns. If the call were ever deferred, the lambda would need copies.
        return run_transition(shared, req, Guard::None, [&](const fachdb::HausbesuchRow&, const Side& side) {
            Transition t{.aktion = "termin_vorgeschlagen", .audit_action = "hausbesuch.termin_vorgeschlagen"};
            t.status = "termin_vorgeschlagen";
            // The proposal is stamped with the own side, so each organisation can tell who made
            // it. The row takes the side as text, the envelope below takes the OrgSide value
            // itself.
            t.values.vorgeschlagen_von = side.str();
            t.values.vorgeschlagener_termin = b.termin;
            t.detail = b.kommentar;
            // The audit log gets the proposed date, while the comment goes to the history and to
            // the partner.
            t.audit_detail = b.termin;
            t.texts.vorgeschlagen_von = side;
            t.texts.vorgeschlagener_termin = b.termin;
            t.texts.verlauf_detail = b.kommentar;
            return t;
        });
    });
}

http::Handler post_hausbesuch_bestaetigen(std::shared_ptr<SharedState> shared) {
    return json::with_body<HausbesuchKommentarRequest>([shared](http::Request& req, HausbesuchKommentarRequest& b) {
        return run_transition(shared, req, Guard::None, [&](const fachdb::HausbesuchRow& visit, const Side&) {
            Transition t{.aktion = "bestaetigt", .audit_action = "hausbesuch.bestaetigt"};
            t.status = "bestaetigt";
            // The agreed date is the stored proposal and not something from the request, whose
            // body supplies just the comment. A caller therefore cannot confirm a date that was
            // never proposed.
            t.values.bestaetigter_termin = visit.vorgeschlagener_termin;
            t.detail = b.kommentar;
            // The same source as the value for the own row, so that both sides end up with the
            // same agreed date. audit_detail stays empty in this transition: the comment is kept
            // in the history and the envelope.
            t.texts.bestaetigter_termin = visit.vorgeschlagener_termin;
            t.texts.verlauf_detail = b.kommentar;
            return t;
        });
    });
}

http::Handler post_hausbesuch_ablehnen(std::shared_ptr<SharedState> shared) {
    return json::with_body<HausbesuchAblehnenRequest>([shared](http::Request& req, HausbesuchAblehnenRequest& b) {
        return run_transition(shared, req, Guard::None, [&](const fachdb::HausbesuchRow&, const Side&) {
            Transition t{.aktion = "abgelehnt", .audit_action = "hausbesuch.abgelehnt"};
            t.status = "abgelehnt";
            // The one reason text is spread over all the records: the row, the history, the audit
            // log and the envelope, where it goes both as the reason and as the history detail.
            t.values.ablehnungsgrund = b.grund;
            t.detail = b.grund;
            t.audit_detail = b.grund;
            t.texts.ablehnungsgrund = b.grund;
            t.texts.verlauf_detail = b.grund;
            return t;
        });
    });
}

http::Handler post_hausbesuch_rueckfrage(std::shared_ptr<SharedState> shared) {
    return json::with_body<HausbesuchRueckfrageRequest>([shared](http::Request& req, HausbesuchRueckfrageRequest& b) {
        return run_transition(shared, req, Guard::Praxis, [&](const fachdb::HausbesuchRow&, const Side&) {
            Transition t{.aktion = "rueckfrage", .audit_action = "hausbesuch.rueckfrage"};
            // Status and action differ here on purpose of the record: the visit is under
            // examination, and the history says that a question was the cause. No row value is
            // set, so the text of the question lives in the history, the audit log and the
            // envelope.
            t.status = "in_pruefung";
            t.detail = b.frage;
            t.audit_detail = b.frage;
            t.texts.verlauf_detail = b.frage;
            return t;
        });
    });
}

http::Handler post_hausbesuch_durchfuehren(std::shared_ptr<SharedState> shared) {
    return json::with_body<HausbesuchKommentarRequest>([shared](http::Request& req, HausbesuchKommentarRequest& b) {
        return run_transition(shared, req, Guard::Praxis, [&](const fachdb::HausbesuchRow&, const Side&) {
            Transition t{.aktion = "durchgefuehrt", .audit_action = "hausbesuch.durchgefuehrt"};
            t.status = "durchgefuehrt";
            // The comment is kept in the row as the note on the visit, besides the history and
            // audit entries. The envelope carries it under the matching field, so the partner
            // receives the note too.
            t.values.durchfuehrung_notiz = b.kommentar;
            t.detail = b.kommentar;
            t.audit_detail = b.kommentar;
            t.texts.durchfuehrung_notiz = b.kommentar;
            t.texts.verlauf_detail = b.kommentar;
            return t;
        });
    });
}

http::Handler post_hausbesuch_abschliessen(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        // Takes no request body and sets nothing but the status, so the history and audit entries
        // are written without a detail. Either side may complete a visit.
        return run_transition(shared, req, Guard::None, [](const fachdb::HausbesuchRow&, const Side&) {
            Transition t{.aktion = "abgeschlossen", .audit_action = "hausbesuch.abgeschlossen"};
            t.status = "abgeschlossen";
            return t;
        });
    };
}

http::Handler post_hausbesuch_stornieren(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        // Reserved for care services, the same side that post_hausbesuche lets create visits.
        return run_transition(shared, req, Guard::Pflegedienst, [](const fachdb::HausbesuchRow&, const Side&) {
            Transition t{.aktion = "storniert", .audit_action = "hausbesuch.storniert"};
            t.status = "storniert";
            // Sends run_transition down its other path: the cancelling statement in place of the
            // status update, and a HausbesuchStorniert envelope that holds a message id and the
            // visit's reference.
            t.cancel = true;
            return t;
        });
    };
}

}  // namespace veltrano::api
