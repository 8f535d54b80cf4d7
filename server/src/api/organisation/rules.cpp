// The organisation's rules and the rules its partners announced:
// GET/PUT /archive-settings, /deadline-settings, /annahmezeiten-regel and
// /versichertenkarten-regel, PUT /partners/{id}/request-limit, and the
// partner lists GET /partner-deadline-settings, /partner-request-limits and
// /partner-annahmezeiten.
//
// A practice's rule that its partners must learn of is written together with
// its outbox rows in one savepoint, so a rule never stands without its
// envelopes; the immediate relay run starts after the reply has gone out.
#include <algorithm>

#include "api/organisation/deadlines.hpp"
#include "api/organisation/insurance_card_rule.hpp"
#include "api/organisation/organisation.hpp"
#include "api/records/organisation_bodies.hpp"
#include "api/records/organisation_replies.hpp"
#include "api/records/partners_bodies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/json/writer.hpp"
#include "core/util/berlin.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/requests_archive.hpp"
#include "fachdb/value_sets.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// Answers 200 with a JSON null when the organisation has not stored the rule yet, so a client can
// tell "nothing set" from a failed read, which gets an error reply.
http::Response null_reply() { return http::Response::json(200, "null"); }

// The name of the first listed partner with this id, or the empty text.
std::string partner_name_for_id(const std::vector<fachdb::PartnerRow>& partners, const std::string& id) {
    // A plain scan over a list the caller has already loaded, which spares the list routes one
    // query for each row. The empty text lets a row stay in the reply when its partner is not in
    // the list.
    for (const auto& p : partners)
        if (p.id == id) return p.name;
    return {};
}

// A stored JSON text as its value; a text that is not JSON shows as {}.
json::Value stored_json_or_empty_object(const std::string& text) {
    // Lets the views show a rule whose stored text does not parse instead of failing the whole
    // reply; the other columns of the row still reach the client.
    if (auto v = parse_stored_json(text)) return std::move(*v);
    return json::Value::object();
}

}  // namespace

// ------------------------------------------------------------ archive delay

http::Handler get_archive_settings(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The archiving job reads the delay the same way: a row that cannot
        // be read counts as none.
        auto row = fachdb::get_archive_settings(frame->data_db());
        // The first test asks whether the read succeeded, the second whether a row exists; only
        // then may the row be dereferenced. Without one the reply carries the default hours and no
        // updated_at, so a client can tell the default from a stored delay that happens to equal
        // it.
        const bool stored = row && *row;
        const std::int64_t hours = stored ? (*row)->archive_delay_hours : fachdb::kDefaultArchiveDelayHours;
        return json::write_json_reply(
            ArchiveSettingsReply{hours, stored ? std::optional<std::string>((*row)->updated_at) : std::nullopt});
    };
}

http::Handler put_archive_settings(std::shared_ptr<SharedState> shared) {
    // The delay concerns this organisation's own archive, so no envelope is queued and the plain
    // saved reply goes out without a relay pass. There is no require_praxis here either, unlike in
    // the rules announced to partners.
    return json::with_body<SetArchiveSettingsRequest>([shared](http::Request& req, SetArchiveSettingsRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // The role is checked before the schema step and before the number is looked at, so a
        // caller who is not an administrator gets the same refusal whatever the body holds.
        if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
        if (auto failed = frame->ensure_schema()) return *failed;
        // 0 is accepted and stored as a delay of no hours; -1 ends here with 400, before the
        // savepoint opens.
        if (body.archive_delay_hours < 0) return json_error(400, "archive_delay_hours darf nicht negativ sein");
        auto& db = frame->data_db();
        // The setting and its audit entry share one savepoint: if the entry cannot be written, the
        // error leaves the lambda and the new delay is not kept. The entry's last argument is the
        // new number of hours as text, so the log shows what was set.
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::set_archive_settings(db, body.archive_delay_hours); !r) return r;
            return fachdb::append_audit_entry(db, frame->email(), "archive_settings.set", std::nullopt, std::nullopt,
                                              std::to_string(body.archive_delay_hours));
        });
        if (!stored) return fachdb_error_response(stored.error());
        return frame->saved_reply();
    });
}

// ------------------------------------------------------------ order deadlines

http::Handler get_deadline_settings(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The result has two layers that must be tested in this order: a failed read becomes an
        // error reply, a successful read without a row becomes null.
        auto row = fachdb::get_deadline_settings(frame->data_db());
        if (!row) return fachdb_error_response(row.error());
        if (!*row) return null_reply();
        const auto& s = **row;
        DeadlineSettingsView view;
        // The cast assigns the computed part of the view through its base and leaves updated_at to
        // be filled separately below. The status is worked out anew on each request and not
        // stored. With settings 5 and 10 on 24 June, 6 days are left to 30 June, so the reply has
        // warning true and locked false.
        static_cast<DeadlineStatus&>(view) = compute_deadline_status(
            {s.annahmeschluss_tage_vorher, s.vorwarnung_tage_vorher, s.notfall_ausnahme_erlaubt}, berlin_today());
        view.updated_at = s.updated_at;
        return json::write_json_reply(view);
    };
}

http::Handler put_deadline_settings(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetDeadlineSettingsRequest>([shared](http::Request& req, SetDeadlineSettingsRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // The guards run from the organisation to the user: an organisation that is not a practice
        // is refused first, even for its administrators, then a user without the admin role. Only
        // after both does the schema step run.
        if (auto denied = require_praxis(frame->state())) return *denied;
        if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // Three writes in one savepoint: the own row, the audit entry, the outbox rows. Each step
        // returns its error at once, and any error undoes the steps before it, so partners are not
        // told of a deadline the practice does not hold itself.
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            fachdb::DeadlineSettingsRow settings{body.annahmeschluss_tage_vorher, body.vorwarnung_tage_vorher,
                                                 body.notfall_ausnahme_erlaubt, {}};
            if (auto r = fachdb::set_deadline_settings(db, settings); !r) return r;
            if (auto r = fachdb::append_audit_entry(db, frame->email(), "deadline_settings.set", std::nullopt,
                                                    std::nullopt, std::nullopt);
                !r)
                return r;
            // Built once ahead of the fan-out, so a single id and a single set of numbers are
            // handed over for all recipients. The values come from the same body as the own row; a
            // field added to the settings has to be added in both places.
            relay::DeadlineBroadcast broadcast{new_uuid_v4(), body.annahmeschluss_tage_vorher,
                                               body.vorwarnung_tage_vorher, body.notfall_ausnahme_erlaubt};
            return relay::enqueue_to_partners_of_type(db, broadcast, "service_provider");
        });
        if (!stored) return fachdb_error_response(stored.error());
        // Reached only after the savepoint has succeeded, so the relay run finds the new outbox
        // rows. The reply reports that the rule is saved, not that partners have received it.
        return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
    });
}

http::Handler get_partner_deadline_settings(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        // Loaded once before the rows, to look up names in memory. A failure in either list fails
        // the request, so the client does not mistake a partial list for a full one.
        auto partners = fachdb::list_partners(db);
        if (!partners) return fachdb_error_response(partners.error());
        auto rows = fachdb::list_partner_deadline_settings(db);
        if (!rows) return fachdb_error_response(rows.error());
        // Taken once ahead of the loop, so that all partners are judged against the same day even
        // if midnight passes while the list is built.
        const auto today = berlin_today();
        std::vector<PartnerDeadlineStatus> out;
        out.reserve(rows->size());
        for (const auto& r : *rows) {
            PartnerDeadlineStatus element;
            // The same function as for the practice's own deadline, fed with the numbers the
            // partner announced, so both sides arrive at the same lock and warning on the same
            // day.
            static_cast<DeadlineStatus&>(element) = compute_deadline_status(
                {r.annahmeschluss_tage_vorher, r.vorwarnung_tage_vorher, r.notfall_ausnahme_erlaubt}, today);
            element.partner_id = r.partner_id;
            // A row whose partner is not in the list stays in the reply with an empty name;
            // partner_id still identifies it.
            element.partner_name = partner_name_for_id(*partners, r.partner_id);
            out.push_back(std::move(element));
        }
        return json::write_json_reply(out);
    };
}

// ------------------------------------------------------------ request limits

http::Handler put_partner_request_limit(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetPartnerRequestLimitRequest>(
        [shared](http::Request& req, SetPartnerRequestLimitRequest& body) {
            const std::string partner_id = req.path_params.at(0);
            // The practice check is passed into open_for_data, so its refusal comes back through
            // the same failed frame as any other opening error and needs no branch of its own.
            auto frame = Frame::open_for_data(*shared, req, require_praxis);
            if (!frame) return frame.reply();
            auto& db = frame->data_db();
            auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
                if (auto r = fachdb::upsert_partner_request_limit(db, partner_id, body.max_open_requests); !r)
                    return r;
                // The entry names the partner as its subject. Its last argument is left empty, so
                // the log tells whose limit was changed but not the new number.
                if (auto r = fachdb::append_audit_entry(db, frame->email(), "partner_request_limit.set", "partner",
                                                        partner_id, std::nullopt);
                    !r)
                    return r;
                // A limit concerns one partner, so one envelope is queued and not a fan-out by
                // partner type. The call yields a value on success, which does not fit the
                // lambda's void result: the error is wrapped again and success returns an empty
                // result. A failure here also takes back the limit and the audit entry.
                auto queued = relay::enqueue_envelope(
                    db, partner_id, relay::RequestLimitBroadcast{new_uuid_v4(), body.max_open_requests});
                if (!queued) return std::unexpected(queued.error());
                return {};
            });
            if (!stored) return fachdb_error_response(stored.error());
            return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
        });
}

http::Handler get_partner_request_limits(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        auto partners = fachdb::list_partners(db);
        if (!partners) return fachdb_error_response(partners.error());
        auto rows = fachdb::list_partner_request_limits(db);
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<PartnerRequestLimitView> out;
        out.reserve(rows->size());
        // Keeps the order in which the rows were read. The braces fill the view by position, so
        // reordering its fields could swap the two neighbouring texts, id and name, without a
        // compile error.
        for (const auto& r : *rows)
            out.push_back({r.partner_id, partner_name_for_id(*partners, r.partner_id), r.max_open_requests, r.updated_at});
        return json::write_json_reply(out);
    };
}

// ------------------------------------------------------------ acceptance times

http::Handler get_annahmezeiten_regel(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto row = fachdb::get_annahmezeiten_regeln(frame->data_db());
        if (!row) return fachdb_error_response(row.error());
        // No rule stored is a normal state and answers null; a stored rule whose text does not
        // parse shows as an empty object with its updated_at, so the two remain distinguishable.
        if (!*row) return null_reply();
        return json::write_json_reply(
            AnnahmezeitenRegelView{stored_json_or_empty_object((*row)->hinweise_json), (*row)->updated_at});
    };
}

http::Handler put_annahmezeiten_regel(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetAnnahmezeitenRegelRequest>(
        [shared](http::Request& req, SetAnnahmezeitenRegelRequest& body) {
            auto frame = Frame::open(*shared, req);
            if (!frame) return frame.reply();
            if (auto denied = require_praxis(frame->state())) return *denied;
            if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
            if (auto failed = frame->ensure_schema()) return *failed;
            // One text for the own row and every partner's envelope.
            const std::string hinweise_json = json::to_text(body.hinweise);
            auto& db = frame->data_db();
            // The text made above goes into the own row and into the envelope, so the two cannot
            // differ in spacing or key order. The row also takes the acting user's e-mail. An
            // error in any of the three steps undoes the others.
            auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
                if (auto r = fachdb::set_annahmezeiten_regeln(db, hinweise_json, frame->email()); !r) return r;
                if (auto r = fachdb::append_audit_entry(db, frame->email(), "annahmezeiten_regel.set", std::nullopt,
                                                        std::nullopt, std::nullopt);
                    !r)
                    return r;
                return relay::enqueue_to_partners_of_type(
                    db, relay::AnnahmezeitenBroadcast{new_uuid_v4(), hinweise_json}, "service_provider");
            });
            if (!stored) return fachdb_error_response(stored.error());
            return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
        });
}

// Walks the partners, not the received rows: ordered by partner name, rows of
// partners no longer known left out, failures answered by a shorter list.
http::Handler get_partner_annahmezeiten(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        std::vector<PartnerAnnahmezeitenView> out;
        if (auto partners = fachdb::list_partners(db)) {
            for (const auto& p : *partners) {
                // One lookup for each partner. A failed read and a partner without announced times
                // are both skipped, so with three partners of whom one has announced times the
                // reply holds one element. If the partner list itself cannot be read, the reply is
                // an empty array.
                auto row = fachdb::get_partner_annahmezeiten(db, p.id);
                if (!row || !*row) continue;
                out.push_back({stored_json_or_empty_object((*row)->hinweise_json), (*row)->partner_id});
            }
        }
        return json::write_json_reply(out);
    };
}

// ------------------------------------------------------------ insurance-card rule

http::Handler get_versichertenkarten_regel(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto row = fachdb::get_versichertenkarten_regeln(frame->data_db());
        if (!row) return fachdb_error_response(row.error());
        if (!*row) return null_reply();
        const auto& r = **row;
        std::vector<std::string> partner_ids;
        // NULL leaves the list empty, and the empty list is how this route says "no restriction";
        // the PUT route turns an empty list back into NULL, so a client can send back what it
        // read.
        if (r.partner_ids_json) {
            if (auto ids = parse_partner_ids(*r.partner_ids_json)) partner_ids = std::move(*ids);
        }
        return json::write_json_reply(VersichertenkartenRegelView{stored_json_or_empty_object(r.zeitfenster_json),
                                                                  r.quartalsregel, std::move(partner_ids),
                                                                  r.updated_at});
    };
}

http::Handler put_versichertenkarten_regel(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetVersichertenkartenRegelRequest>(
        [shared](http::Request& req, SetVersichertenkartenRegelRequest& body) {
            auto frame = Frame::open(*shared, req);
            if (!frame) return frame.reply();
            if (auto denied = require_praxis(frame->state())) return *denied;
            if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
            // Checked before the schema step and the savepoint, because the text is later stored
            // and logged through str() as it is.
            if (!body.quartalsregel.is_word()) return json_error(400, "ungültige Quartalsregel");
            if (auto failed = frame->ensure_schema()) return *failed;
            const std::string zeitfenster_json = json::to_text(body.zeitfenster);
            std::optional<std::string> partner_ids_json;
            // An empty list is stored as NULL and not as the text [], since NULL is the stored
            // form of "no restriction". A list of "a" and "b" is stored as the text ["a","b"].
            if (!body.partner_ids.empty()) partner_ids_json = json::to_text(json::strings_to_json_array(body.partner_ids));
            auto& db = frame->data_db();
            // Only the row and its audit entry are written. This rule is not announced to
            // partners, so there is no outbox row and the reply below starts no relay run.
            auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
                if (auto r = fachdb::set_versichertenkarten_regeln(db, zeitfenster_json, body.quartalsregel.str(),
                                                                   partner_ids_json, frame->email());
                    !r)
                    return r;
                // The log keeps the quarter rule alone as its detail; changed windows or partner
                // ids leave an entry but not their contents.
                return fachdb::append_audit_entry(db, frame->email(), "versichertenkarten_regel.set", std::nullopt,
                                                  std::nullopt, body.quartalsregel.str());
            });
            if (!stored) return fachdb_error_response(stored.error());
            return frame->saved_reply();
        });
}

}  // namespace veltrano::api
