// GET /wgs, POST /wgs, DELETE /wgs/{id}. A care service's living groups are
// announced to every partner practice (and to a practice paired later along
// with its first patient in the group, relay/queue.hpp); deleting a group
// marks only the group, its patients keep their wg_id.
#include "api/patients/register.hpp"
#include "api/patients/whole_array_body.hpp"
#include "api/records/patients_register.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

// Lists, stores and deletes living groups. Both writes take the same path: change the row, add an
// audit entry and queue an announcement for the partners, all in one savepoint, and only after
// success wrap the reply in with_immediate_relay_pass. A failure at any of these steps leaves the
// lambda as an error and is answered without a relay pass. The list and the upsert share this
// conversion, so a group looks the same in both replies.
WgJson wg_to_json(fachdb::WgRow w) { return WgJson{std::move(w)}; }

http::Handler get_wgs(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_wgs(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<WgJson> out;
        out.reserve(rows->size());
        for (auto& r : *rows) out.push_back(wg_to_json(std::move(r)));
        return json::write_json_reply(out);
    });
}

http::Handler post_wg(std::shared_ptr<SharedState> shared) {
    // UpsertWgArray only checks the array form for completeness; the handler receives the decoded
    // UpsertWgRequest either way.
    return with_whole_array_body<UpsertWgRequest, UpsertWgArray>(
        [shared](http::Request& req, UpsertWgRequest& body) {
            auto frame = Frame::open_for_data(*shared, req, require_pflegedienst);
            if (!frame) return frame.reply();
            const std::string email = frame->email();
            auto& db = frame->data_db();
            auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::WgRow> {
                // The returned id, not anything from the body, is what the audit entry and the
                // read below use.
                auto id = fachdb::upsert_wg(db, fachdb::NewWg{body, body.remote_ref, std::nullopt});
                if (!id) return std::unexpected(id.error());
                if (auto audited = fachdb::append_audit_entry(db, email, "wg.upsert", std::string("wg"), *id,
                                                              body.name);
                    !audited)
                    return std::unexpected(audited.error());
                // Read back so that the announcement and the reply show the row as stored, not as
                // requested.
                auto row = fachdb::get_wg(db, *id);
                if (!row) return row;
                // `false` means not deleted; delete_wg queues the same kind of message with
                // `true`. Queuing inside the savepoint keeps a stored group from going
                // unannounced.
                if (auto q = relay::enqueue_to_all_partners(db, relay::wg_upsert_of(*row, false)); !q)
                    return std::unexpected(q.error());
                return row;
            });
            if (!stored) return fachdb_error_response(stored.error());
            return relay::with_immediate_relay_pass(json::write_json_reply(wg_to_json(std::move(*stored))), shared);
        });
}

http::Handler delete_wg(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // Organisation type first, then admin rights, then the schema: a caller failing both
        // checks gets the first one's reply.
        if (auto denied = require_pflegedienst(frame->state())) return *denied;
        const std::string email = frame->email();
        if (auto denied = require_admin(frame->state(), email)) return *denied;
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // at(0) throws if the route was registered without a path parameter, so the pattern must
        // keep its {id}.
        const std::string id = req.path_params.at(0);
        // Read before the mark, since the audit entry needs the name and the announcement the
        // whole row. A failed read ends the request with nothing written.
        auto wg = fachdb::get_wg(db, id);
        if (!wg) return fachdb_error_response(wg.error());
        auto deleted = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::mark_wg_deleted(db, id); !r) return r;
            if (auto audited = fachdb::append_audit_entry(db, email, "wg.delete", std::string("wg"), id, wg->name);
                !audited)
                return std::unexpected(audited.error());
            // `wg` still holds the state from before the mark, so the deletion reaches the
            // partners only through the `true` flag.
            if (auto q = relay::enqueue_to_all_partners(db, relay::wg_upsert_of(*wg, true)); !q)
                return std::unexpected(q.error());
            return {};
        });
        if (!deleted) return fachdb_error_response(deleted.error());
        return relay::with_immediate_relay_pass(ok_reply(), shared);
    };
}

}  // namespace veltrano::api
