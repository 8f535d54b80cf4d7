// POST /partners, GET /partners, PUT /partners/{id}/contact and
// POST /partners/lookup. A partner's fingerprint is always computed here from
// the keys that are stored with it, so a message is attributed by its keys.
#include "api/partners/partners.hpp"

#include "api/records/partners_bodies.hpp"
#include "api/records/partners_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/store.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/relay_client.hpp"

namespace veltrano::api {

namespace {

// Joins the two keys in a fixed order, X25519 first and Ed25519 second, and fingerprints the
// joined bytes. Both the direct registration and the relay lookup go through here, so the same
// pair of keys gives the same fingerprint on either route. Changing the order would no longer
// match fingerprints already stored.
std::string fingerprint_of(const fachdb::PublicKey& x25519, const fachdb::PublicKey& ed25519) {
    keystore::PublicKeys both{};
    std::copy(x25519.begin(), x25519.end(), both.begin());
    // An X25519 public key is 32 bytes long, so it fills bytes 0 to 31 and the Ed25519 key starts
    // at byte 32.
    std::copy(ed25519.begin(), ed25519.end(), both.begin() + 32);
    return keystore::compute_fingerprint(both);
}

}  // namespace

http::Handler post_partners(std::shared_ptr<SharedState> shared) {
    return json::with_body<AddPartnerRequest>([shared](http::Request& req, AddPartnerRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const auto x25519 = parse_public_key_hex(body.x25519_hex);
        const auto ed25519 = parse_public_key_hex(body.ed25519_hex);
        // 64 hex characters give the 32 bytes of one key. One bad key rejects the whole request,
        // before the schema is touched or anything is written.
        if (!x25519 || !ed25519) return json_error(400, "ungültige Schlüssel (64 Hexzeichen erwartet)");
        const std::string fingerprint = fingerprint_of(*x25519, *ed25519);
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // The partner and its audit entry are written in one savepoint. A failed audit append is
        // returned as the lambda's error, so the caller never gets a success reply for a partner
        // without its entry.
        auto id = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::string> {
            auto stored = fachdb::upsert_partner(db, body.name, body.org_type.str(), *x25519, *ed25519, fingerprint);
            if (!stored) return stored;
            if (auto r = fachdb::append_audit_entry(db, frame->email(), "partner.add", "partner", *stored, body.name); !r)
                return std::unexpected(r.error());
            return stored;
        });
        if (!id) return fachdb_error_response(id.error());
        return json::write_json_reply(PartnerAddedReply{fingerprint, *id});
    });
}

http::Handler get_partners(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_partners_with_stats(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<PartnerListRow> out;
        out.reserve(rows->size());
        // Each row is moved into its reply form, so `rows` must not be read after this loop.
        for (auto& r : *rows) out.push_back(PartnerListRow::of(std::move(r)));
        return json::write_json_reply(out);
    });
}

http::Handler put_partner_contact(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetPartnerContactRequest>([shared](http::Request& req, SetPartnerContactRequest& body) {
        const std::string id = req.path_params.at(0);
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto changed = fachdb::set_partner_contact(frame->data_db(), id, body.contact_name, body.contact_info);
        if (!changed) return fachdb_error_response(changed.error());
        // An unknown id is no error to the update, it just changes 0 rows. The handler turns that
        // count into the not-found reply itself.
        if (*changed == 0) return fachdb_error_response(fachdb::FachDbError::not_found());
        return frame->saved_reply();
    });
}

// Holds the lock twice and never while the directory is asked: everything
// stored happens in the second hold, after the session has been checked anew.
http::Handler post_partners_lookup(std::shared_ptr<SharedState> shared) {
    return json::with_body<LookupPartnerRequest>([shared](http::Request& req, LookupPartnerRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (!(*frame)->relay_url) return json_error(400, "kein Relay konfiguriert (ORG_RELAY_URL fehlt)");
        // The URL, the HTTP client and the user's email are copied while the lock is still held.
        // Once it is released, other requests may change the shared state, so the lookup below
        // works on these copies alone.
        const std::string relay_url = *(*frame)->relay_url;
        const HttpClient client = (*frame)->http;
        const std::string actor = frame->email();
        frame->unlock();

        auto found = relay::relay_directory_lookup(client, relay_url, body.fingerprint);
        // Two outcomes are kept apart here: an error means the directory could not be asked
        // properly (502), while a result holding nothing means it answered but has no such
        // fingerprint (404).
        if (!found) return json_error(502, found.error().text());
        if (!*found)
            return json_error(404,
                              "Fingerprint nicht im Relay-Verzeichnis gefunden — hat sich der Partner schon "
                              "veröffentlicht?");
        // The first star unwraps the result, the second the optional inside it. The reference
        // points into `found`, which therefore has to stay alive and unchanged until the reply is
        // built.
        const relay::DirectoryEntry& entry = **found;
        // A directory that answers with another organisation's keys must not
        // get them stored under the fingerprint the user asked for.
        if (fingerprint_of(entry.x25519, entry.ed25519) != body.fingerprint)
            return json_error(502, "unerwartete Antwort vom Relay");

        if (auto failed = frame->relock_and_authenticate(req)) return *failed;
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        auto id = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::string> {
            // Storing the fingerprint from the request keeps the rule that it belongs to the
            // stored keys, because the check above has shown it equal to the one computed from
            // exactly these two keys.
            auto stored =
                fachdb::upsert_partner(db, entry.name, entry.org_type.str(), entry.x25519, entry.ed25519, body.fingerprint);
            if (!stored) return stored;
            // The action differs from the "partner.add" of the direct route, so the log shows
            // which partners came from the directory.
            if (auto r = fachdb::append_audit_entry(db, actor, "partner.add_via_relay", "partner", *stored, entry.name); !r)
                return std::unexpected(r.error());
            return stored;
        });
        if (!id) return fachdb_error_response(id.error());
        return json::write_json_reply(PartnerFoundReply{body.fingerprint, *id, entry.name, entry.org_type});
    });
}

}  // namespace veltrano::api
