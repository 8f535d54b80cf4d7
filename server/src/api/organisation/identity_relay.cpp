// GET /identity, GET /relay/status, GET and PUT /settings/relay and
// POST /relay/sync-now. None of them queues an envelope; the two that wait
// for the network release the state lock meanwhile. The status and the
// sync-now reply say what waits in the exchange (relay/backlog.hpp), so that
// a relay refusing one row or a message held back never reads as "nothing new".
#include "api/organisation/organisation.hpp"
#include "api/records/account_replies.hpp"
#include "api/records/organisation_bodies.hpp"
#include "api/records/organisation_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/organisation.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/backlog.hpp"
#include "relay/relay_discovery.hpp"
#include "relay/relay_run.hpp"

namespace veltrano::api {

http::Handler get_identity(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const auto& identity = frame->state().unlocked->identity;
        return json::write_json_reply(IdentityResponse{keystore::identity_fingerprint(identity),
                                                       hex_lower(identity.x25519_public),
                                                       hex_lower(identity.ed25519_public)});
    };
}

http::Handler get_relay_status(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        auto backlog = relay::relay_backlog(frame->state());
        if (!backlog) return fachdb_error_response(backlog.error());
        RelayStatusResponse reply;
        static_cast<relay::RelayBacklog&>(reply) = std::move(*backlog);
        reply.configured = (*frame)->relay_url.has_value();
        return json::write_json_reply(reply);
    };
}

http::Handler get_relay_settings(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // The address in use may come from the environment while an override
        // is stored beside it; the two answers say each for itself.
        auto stored = keystore::get_relay_url_override((*frame)->keystore);
        const bool is_override = stored && stored->has_value();
        return json::write_json_reply(RelaySettingsResponse{(*frame)->relay_url, is_override});
    };
}

http::Handler put_relay_settings(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetRelayConfigRequest>([shared](http::Request& req, SetRelayConfigRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string actor = frame->email();
        if (auto denied = require_admin(frame->state(), actor)) return *denied;
        auto& ks = (*frame)->keystore;
        // The setting lives in the key store and its audit entry in data.db:
        // no one transaction holds both, so a change whose entry cannot be
        // written is undone.
        auto before = keystore::get_relay_url_override(ks);
        if (!before) return keystore_error_response(before.error());
        const std::optional<std::string> was_in_effect = (*frame)->relay_url;
        if (auto stored = keystore::set_relay_url_override(ks, body.url); !stored)
            return keystore_error_response(stored.error());

        bool downloaded = false;
        const auto resolved = resolve_relay_url(std::nullopt, ks, [&] {
            downloaded = true;
            frame->unlock();
            auto url = discover_relay_url();
            frame->relock();
            return url;
        });
        // Another administrator may have stored an override while the
        // download ran; that one wins over what was downloaded.
        bool overtaken = false;
        if (downloaded) {
            auto now_stored = keystore::get_relay_url_override(ks);
            overtaken = now_stored && now_stored->has_value();
        }
        if (!overtaken) set_relay_url(frame->state(), resolved);
        const std::optional<std::string> in_effect = (*frame)->relay_url;

        if (auto& unlocked = frame->state().unlocked) {
            auto audited = fachdb::ensure_fachdb_schema(unlocked->data_db);
            if (audited)
                audited = fachdb::append_audit_entry(unlocked->data_db, actor, "relay_config.set", std::nullopt,
                                                     std::nullopt, in_effect);
            if (!audited) {
                if (auto undone = keystore::set_relay_url_override(ks, *before); !undone)
                    log::error(log::kServer, "Relay-Adresse ohne Audit-Eintrag geändert, Rücknahme fehlgeschlagen: {}",
                               undone.error().text());
                else
                    set_relay_url(frame->state(), was_in_effect);
                return fachdb_error_response(audited.error());
            }
        }
        return json::write_json_reply(RelayConfigSetReply{true, in_effect});
    });
}

http::Handler post_relay_sync_now(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // The run takes the lock in its own short steps.
        frame->unlock();
        auto result = relay::run_relay_pass(*shared, true);
        if (!result) return json_error(502, result.error().message);
        RelaySyncResult reply;
        reply.published = result->published;
        reply.sent = result->sent;
        reply.received = result->received;
        // What waits once the run is over; a server locked meanwhile answers
        // its run's counts and the held-back messages alone.
        frame->relock();
        if (auto backlog = relay::relay_backlog(frame->state())) {
            static_cast<relay::RelayBacklog&>(reply) = std::move(*backlog);
        } else {
            return fachdb_error_response(backlog.error());
        }
        return json::write_json_reply(reply);
    };
}

}  // namespace veltrano::api
