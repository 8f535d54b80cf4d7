// Calendar appointments: creation (private, or shared with one partner and
// then proposed by the own side), the range list, one appointment, deletion
// of private ones, editing, and the negotiation of shared ones: propose,
// confirm, reject, cancel. No route looks at the status; only the proposal
// needs a shared appointment. Each change and its envelope are one savepoint.
#include <functional>

#include "api/care/care.hpp"
#include "api/records/care_bodies.hpp"
#include "api/records/care_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// Target kind in the audit entries of these routes. The insurance-card job writes the same text
// for its appointments, so the two must stay equal for entries to be found together.
constexpr const char* kTarget = "kalender_termin";

// Takes the row by value, so callers move theirs in. It is meant for changes that have succeeded,
// because it also starts the relay pass that sends the queued envelope.
http::Response termin_reply(fachdb::KalenderTerminRow row, const std::shared_ptr<SharedState>& shared) {
    return relay::with_immediate_relay_pass(json::write_json_reply(KalenderTerminReply(std::move(row))), shared);
}

// The change of one negotiation route, run inside the savepoint after the
// appointment was found: its statement, and the envelope for a shared
// appointment as re-read after it.
struct Decision {
    // Runs after the function that built it has returned. The lambdas stored here and in queue
    // therefore capture ids, values and the e-mail by copy; a reference to a local would dangle.
    std::function<fachdb::FachResult<void>(db::Connection&)> change;
    fachdb::AuditAction audit_action;
    std::optional<std::string> audit_detail;
    // Called for private appointments as well, because run_decision does not look at partner_id.
    // Each route has to deal with a missing partner in its own lambda.
    std::function<fachdb::FachResult<void>(db::Connection&, const fachdb::KalenderTerminRow&)> queue;
};

using MakeDecision = std::function<std::expected<Decision, http::Response>(const fachdb::KalenderTerminRow& loaded,
                                                                            const fachdb::OrgSide& own_side,
                                                                            const std::string& email)>;

// Common path of editing, proposing, confirming, rejecting and cancelling. The route supplies a
// function that turns the loaded appointment into a Decision, or into a finished response that
// ends the request before anything is written.
http::Response run_decision(const std::shared_ptr<SharedState>& shared, http::Request& req, const MakeDecision& make) {
    auto frame = Frame::open(*shared, req);
    if (!frame) return frame.reply();
    const fachdb::OrgSide side = own_org_side(frame->state());
    const std::string email = frame->email();
    if (auto failed = frame->ensure_schema()) return *failed;
    auto& db = frame->data_db();
    const std::string id = req.path_params.at(0);
    // Found first, so an unknown id writes nothing.
    auto loaded = fachdb::get_kalender_termin(db, id);
    if (!loaded) return fachdb_error_response(loaded.error());
    // The function sees the appointment as it was before the change. Confirming needs that, since
    // the proposal it copies is cleared by the update.
    auto decision = make(*loaded, side, email);
    if (!decision) return decision.error();
    // The change must come first, so that the row read after it holds the new state for the
    // envelope and the reply. An error in any step leaves the lambda and undoes the steps before
    // it, so no change stands without its audit entry and envelope.
    auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::KalenderTerminRow> {
        if (auto c = decision->change(db); !c) return std::unexpected(c.error());
        auto row = fachdb::get_kalender_termin(db, id);
        if (!row) return row;
        if (auto r = fachdb::append_audit_entry(db, email, decision->audit_action, std::string(kTarget), id,
                                                decision->audit_detail);
            !r)
            return std::unexpected(r.error());
        if (auto q = decision->queue(db, *row); !q) return std::unexpected(q.error());
        return row;
    });
    if (!changed) return fachdb_error_response(changed.error());
    // The relay pass begins only after the savepoint has succeeded.
    return termin_reply(std::move(*changed), shared);
}

}  // namespace

http::Handler post_kalender_termin(std::shared_ptr<SharedState> shared) {
    return json::with_body<NeuerKalenderTerminRequest>([shared](http::Request& req, NeuerKalenderTerminRequest& b) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const fachdb::OrgSide side = own_org_side(frame->state());
        const std::string email = frame->email();
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        fachdb::NewKalenderTermin t;
        // Moves just the shared content part out of the request; partner_id lies outside that base
        // and is still intact for the next line.
        static_cast<fachdb::KalenderTerminContent&>(t) = std::move(static_cast<fachdb::KalenderTerminContent&>(b));
        t.partner_id = std::move(b.partner_id);
        // The creator's side comes from the server's own organisation, not from the request, so a
        // client cannot create an appointment in the partner's name.
        t.ersteller_rolle = side;
        auto row = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::KalenderTerminRow> {
            // The insert returns an id only. The row is read back because the envelope and the
            // reply are both built from the stored appointment.
            auto id = fachdb::insert_kalender_termin(db, t);
            if (!id) return std::unexpected(id.error());
            auto row = fachdb::get_kalender_termin(db, *id);
            if (!row) return row;
            if (auto r = fachdb::append_audit_entry(db, email, "kalender.termin_erstellt", std::string(kTarget), *id,
                                                    std::nullopt);
                !r)
                return std::unexpected(r.error());
            // Called without a look at partner_id, unlike the edit and cancel routes, which test
            // it themselves before they build an envelope.
            if (auto q = relay::enqueue_kalender_termin_new(db, *row, email); !q) return std::unexpected(q.error());
            return row;
        });
        if (!row) return fachdb_error_response(row.error());
        return termin_reply(std::move(*row), shared);
    });
}

http::Handler get_kalender_termine(std::shared_ptr<SharedState> shared) {
    return json::with_query<DateRangeQuery>([shared](http::Request& req, DateRangeQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_kalender_termine_in_range(frame->data_db(), q.von, q.bis);
        if (!rows) return fachdb_error_response(rows.error());
        // The rows are already in memory, so the frame is released before the text is built and a
        // long list does not hold it meanwhile. Nothing below this line may use the database or
        // the state.
        frame->unlock();
        std::string out;
        // An estimate that saves repeated growth: 10 rows reserve 64 + 7000 = 7064 bytes. Longer
        // records merely make the string grow.
        out.reserve(64 + rows->size() * 700);
        out.push_back('[');
        bool first = true;
        for (auto& r : *rows) {
            // The comma goes before every record but the first, so one record has none and an
            // empty range gives "[]".
            if (!first) out.push_back(',');
            first = false;
            json::write_record(out, KalenderTerminReply(std::move(r)));
        }
        out.push_back(']');
        return http::Response::json(200, std::move(out));
    });
}

http::Handler get_kalender_termin(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // An unknown id comes back as an error of this read and is answered as such, not with an
        // empty object.
        auto row = fachdb::get_kalender_termin(frame->data_db(), req.path_params.at(0));
        if (!row) return fachdb_error_response(row.error());
        return json::write_json_reply(KalenderTerminReply(std::move(*row)));
    };
}

http::Handler delete_kalender_termin(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        auto row = fachdb::get_kalender_termin(db, id);
        if (!row) return fachdb_error_response(row.error());
        // Deleting queues no envelope, so a partner would never hear of it and would keep the
        // appointment. Shared ones have to go through the cancel route, which tells the partner.
        if (row->partner_id) return json_error(400, "geteilte Termine können nur storniert, nicht gelöscht werden");
        // The audit entry names the id and is written together with the deletion, so a removed
        // appointment still leaves a trace, and a failing entry keeps the appointment in place.
        auto removed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::delete_kalender_termin(db, id); !r) return std::unexpected(r.error());
            return fachdb::append_audit_entry(db, email, "kalender.termin_geloescht", std::string(kTarget), id,
                                              std::nullopt);
        });
        if (!removed) return fachdb_error_response(removed.error());
        // No relay pass here, because nothing was queued.
        return ok_reply();
    };
}

http::Handler post_kalender_termin_bearbeiten(std::shared_ptr<SharedState> shared) {
    return json::with_body<KalenderTerminBearbeitenRequest>([shared](http::Request& req,
                                                                     KalenderTerminBearbeitenRequest& b) {
        return run_decision(shared, req, [&](const fachdb::KalenderTerminRow&, const fachdb::OrgSide&,
                                             const std::string& email) -> std::expected<Decision, http::Response> {
            // Copies the editable part out of the request, as the change runs later from inside
            // the Decision and must not refer to b. Fields of the request outside
            // KalenderTerminDetails do not reach the update.
            fachdb::KalenderTerminDetails edit = b;
            const std::string id = req.path_params.at(0);
            return Decision{
                [edit, id](db::Connection& db) { return fachdb::update_kalender_termin(db, id, edit); },
                "kalender.termin_bearbeitet", std::nullopt,
                [email](db::Connection& db, const fachdb::KalenderTerminRow& r) -> fachdb::FachResult<void> {
                    // A private appointment has nobody to inform; returning success lets the edit
                    // stand.
                    if (!r.partner_id) return {};
                    relay::KalenderTerminAktualisiert e;
                    // Taken from the row read after the update, not from the request, so the
                    // partner receives exactly what is stored.
                    static_cast<fachdb::KalenderTerminDetails&>(e) = r;
                    e.message_id = new_uuid_v4();
                    // The reference names the appointment to the partner; the local id is not put
                    // into the envelope.
                    e.remote_ref = r.remote_ref;
                    e.geaendert_von_email = email;
                    auto q = relay::enqueue_envelope(db, *r.partner_id, e);
                    if (!q) return std::unexpected(q.error());
                    return {};
                }};
        });
    });
}

http::Handler post_kalender_termin_vorschlagen(std::shared_ptr<SharedState> shared) {
    return json::with_body<KalenderTerminVorschlagenRequest>([shared](http::Request& req,
                                                                      KalenderTerminVorschlagenRequest& b) {
        return run_decision(shared, req, [&](const fachdb::KalenderTerminRow& loaded, const fachdb::OrgSide& side,
                                             const std::string& email) -> std::expected<Decision, http::Response> {
            // Refused before the savepoint opens, so a private appointment is left unchanged and
            // gets no audit entry.
            if (!loaded.partner_id) return std::unexpected(json_error(400, "nur bei geteilten Terminen möglich"));
            // Fills only the proposal fields. The agreed start and end are not set by this route;
            // confirming sets them from the proposal.
            fachdb::KalenderTerminStatusValues v;
            v.vorgeschlagen_von = side.str();
            v.vorgeschlagener_start = b.start;
            v.vorgeschlagener_ende = b.ende;
            const std::string id = loaded.id;
            return Decision{
                [v, id](db::Connection& db) { return fachdb::update_kalender_termin_status(db, id, "vorgeschlagen", v); },
                "kalender.termin_vorgeschlagen", std::nullopt,
                [v, email, side](db::Connection& db, const fachdb::KalenderTerminRow& r) {
                    // The braced texts are filled by position: side, start, end. Reordering the
                    // fields of that type would send the wrong values without any change here. The
                    // times come from the same v as the update, so row and envelope agree.
                    return relay::enqueue_kalender_status_change(
                        db, r.remote_ref, r.partner_id, email, "vorgeschlagen",
                        {side, v.vorgeschlagener_start, v.vorgeschlagener_ende});
                }};
        });
    });
}

http::Handler post_kalender_termin_bestaetigen(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        return run_decision(shared, req, [](const fachdb::KalenderTerminRow& loaded, const fachdb::OrgSide&,
                                            const std::string& email) -> std::expected<Decision, http::Response> {
            // The pending proposal becomes the agreed time and is cleared in one statement.
            fachdb::KalenderTerminStatusValues v;
            // Both times come from the loaded appointment. The route reads no body, so the caller
            // can accept only what is stored as the proposal.
            v.start = loaded.vorgeschlagener_start;
            v.ende = loaded.vorgeschlagener_ende;
            const std::string id = loaded.id;
            return Decision{
                [v, id](db::Connection& db) { return fachdb::update_kalender_termin_status(db, id, "bestaetigt", v); },
                "kalender.termin_bestaetigt", std::nullopt,
                [v, email](db::Connection& db, const fachdb::KalenderTerminRow& r) {
                    // The times are taken from the captured v, the same values that the update
                    // wrote, since the proposal is no longer in the row that arrives here.
                    relay::KalenderStatusTexts texts;
                    texts.start = v.start;
                    texts.ende = v.ende;
                    return relay::enqueue_kalender_status_change(db, r.remote_ref, r.partner_id, email, "bestaetigt",
                                                                 texts);
                }};
        });
    };
}

http::Handler post_kalender_termin_ablehnen(std::shared_ptr<SharedState> shared) {
    return json::with_body<KalenderTerminAblehnenRequest>([shared](http::Request& req,
                                                                   KalenderTerminAblehnenRequest& b) {
        return run_decision(shared, req, [&](const fachdb::KalenderTerminRow& loaded, const fachdb::OrgSide&,
                                             const std::string& email) -> std::expected<Decision, http::Response> {
            fachdb::KalenderTerminStatusValues v;
            // The reason is stored with the appointment, copied into the audit entry and sent to
            // the partner. This is the only route here that gives run_decision an audit detail.
            v.ablehnungsgrund = b.grund;
            const std::string id = loaded.id;
            return Decision{
                [v, id](db::Connection& db) { return fachdb::update_kalender_termin_status(db, id, "abgelehnt", v); },
                "kalender.termin_abgelehnt", b.grund,
                [v, email](db::Connection& db, const fachdb::KalenderTerminRow& r) {
                    // Only the reason is set; the envelope brings no times, because a rejection
                    // does not agree on any.
                    relay::KalenderStatusTexts texts;
                    texts.ablehnungsgrund = v.ablehnungsgrund;
                    return relay::enqueue_kalender_status_change(db, r.remote_ref, r.partner_id, email, "abgelehnt",
                                                                 texts);
                }};
        });
    });
}

http::Handler post_kalender_termin_stornieren(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        return run_decision(shared, req, [](const fachdb::KalenderTerminRow& loaded, const fachdb::OrgSide&,
                                            const std::string&) -> std::expected<Decision, http::Response> {
            const std::string id = loaded.id;
            // Cancelling has a statement of its own that needs just the id, so no status values
            // are prepared as in the other negotiation routes.
            return Decision{[id](db::Connection& db) { return fachdb::cancel_kalender_termin(db, id); },
                            "kalender.termin_storniert", std::nullopt,
                            [](db::Connection& db, const fachdb::KalenderTerminRow& r) -> fachdb::FachResult<void> {
                                // A private appointment can be cancelled too. It succeeds without
                                // an envelope, as there is no partner to tell.
                                if (!r.partner_id) return {};
                                // The cancellation is an envelope kind of its own with a new
                                // message id and the reference; it does not go through
                                // enqueue_kalender_status_change.
                                auto q = relay::enqueue_envelope(db, *r.partner_id,
                                                                 relay::KalenderTerminStorniert{new_uuid_v4(), r.remote_ref});
                                if (!q) return std::unexpected(q.error());
                                return {};
                            }};
        });
    };
}

}  // namespace veltrano::api
