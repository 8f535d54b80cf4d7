/*
 * Inserts a request, writes its audit entry, reads the stored row back and queues the partner's
 * envelope built from that row. These steps run in this order inside one savepoint, and each
 * failure returned from the lambda ends the sequence with that step's error.
 */
#include "api/orders/create_request.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"

namespace veltrano::api {

namespace {

relay::RequestNew request_new_envelope(const fachdb::RequestRow& row, std::optional<std::string> batch_note) {
    relay::RequestNew e;
    // Copies just the RequestContent part that row and envelope share; what lies outside that base
    // needs its own line below. A missing remote_ref travels as an empty string.
    static_cast<fachdb::RequestContent&>(e) = row;
    e.message_id = new_uuid_v4();
    e.remote_ref = row.remote_ref.value_or("");
    e.created_by_email = row.created_by;
    e.batch_general_note = std::move(batch_note);
    return e;
}

}  // namespace

fachdb::FachResult<std::string> create_request(db::Connection& conn, const fachdb::NewRequest& request) {
    return fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<std::string> {
        auto id = fachdb::insert_request(conn, request);
        if (!id) return id;
        if (auto r = fachdb::append_audit_entry(conn, request.created_by, "request.create", std::string("request"), *id,
                                                std::nullopt);
            !r)
            return std::unexpected(r.error());
        // The envelope is made from the stored row, as the partner will see it.
        auto row = fachdb::get_request(conn, *id);
        if (!row) return std::unexpected(row.error());
        std::optional<std::string> note;
        if (row->batch_id) {
            // A note that cannot be read travels as none rather than holding the order back.
            if (auto n = fachdb::get_batch_note(conn, *row->batch_id)) note = std::move(*n);
        }
        // Queued inside the savepoint, so a failure here also takes back the request inserted
        // above.
        if (auto queued = relay::enqueue_envelope(conn, row->partner_id, request_new_envelope(*row, std::move(note)));
            !queued)
            return std::unexpected(queued.error());
        return id;
    });
}

}  // namespace veltrano::api
