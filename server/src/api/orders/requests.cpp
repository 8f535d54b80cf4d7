// POST /requests, GET /requests, GET /requests/{id}, PUT /requests/{id}/status,
// DELETE /requests/{id}, GET /requests/{id}/history and
// POST /requests/{id}/confirm-received.
#include <unordered_map>

#include "api/orders/create_request.hpp"
#include "api/orders/orders.hpp"
#include "api/organisation/deadlines.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/read_routes.hpp"
#include "api/shared/reply_size.hpp"
#include "core/json/route.hpp"
#include "core/util/berlin.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// Takes the body apart by moving its two shared base parts and then the fields outside them.
// created_by comes from the caller's argument and not from the body, so a client cannot name
// another author.
fachdb::NewRequest new_request_from(CreateRequestBody&& b, const std::string& created_by) {
    fachdb::NewRequest r;
    static_cast<fachdb::RequestContent&>(r) = std::move(static_cast<fachdb::RequestContent&>(b));
    static_cast<fachdb::RequestLinks&>(r) = std::move(static_cast<fachdb::RequestLinks&>(b));
    r.partner_id = std::move(b.partner_id);
    r.direction = std::move(b.direction);
    r.created_by = created_by;
    return r;
}

// The partner's announced deadline and limit for an outgoing order of a care
// service; none when the order may be stored.
std::optional<http::Response> partner_rules_refuse(ServerState& state, db::Connection& db,
                                                   const CreateRequestBody& body) {
    // An empty result means the order may go on; a response means it is refused or a lookup
    // failed. Incoming requests are not subject to these rules.
    if (body.direction != "outgoing") return std::nullopt;
    auto pflegedienst = org_is_pflegedienst(state);
    if (!pflegedienst || !*pflegedienst) return std::nullopt;

    auto deadline = fachdb::get_partner_deadline_settings(db, body.partner_id);
    if (!deadline) return fachdb_error_response(deadline.error());
    // Two layers are checked: a failed read has been answered above, while an empty optional means
    // the partner has no deadline settings and this check is skipped.
    if (*deadline) {
        const auto& d = **deadline;
        // Takes the day from the Berlin calendar, which is ahead of UTC: at 00:30 in Berlin the
        // new day already counts.
        const DeadlineStatus status = compute_deadline_status(
            {d.annahmeschluss_tage_vorher, d.vorwarnung_tage_vorher, d.notfall_ausnahme_erlaubt}, berlin_today());
        // The exemption needs both the partner's permission and an urgent order. It lifts only the
        // deadline; an urgent order still has to pass the limit below.
        const bool emergency = status.notfall_ausnahme_erlaubt && body.urgency == "urgent";
        if (status.locked && !emergency)
            return json_error(423, "Annahmeschluss erreicht — neue Bestellungen sind erst nach dem " +
                                       status.quarter_end_date + " wieder möglich.");
    }

    auto limit = fachdb::get_partner_request_limit(db, body.partner_id);
    if (!limit) return fachdb_error_response(limit.error());
    // Settings may exist without a maximum, which also means no limit.
    if (*limit && (*limit)->max_open_requests) {
        const std::int64_t max_open = *(*limit)->max_open_requests;
        auto open = fachdb::count_open_outgoing_requests(db, body.partner_id);
        if (!open) return fachdb_error_response(open.error());
        // The new order is not yet stored and so not in the count, hence "at least" rather than
        // "more than". With a maximum of 5, four open orders let a fifth through and five refuse
        // the next; a maximum of 0 refuses all.
        if (*open >= max_open)
            return json_error(400, "Die Arztpraxis erlaubt aktuell maximal " + std::to_string(max_open) +
                                       " offene Bestellungen. Bitte warten Sie, bis bestehende Bestellungen "
                                       "bearbeitet wurden.");
    }
    return std::nullopt;
}

// Together with std::equal_to<>, is_transparent lets a map keyed by std::string be searched with a
// string_view, without building a string for each row listed.
struct TextHash {
    using is_transparent = void;
    // Stored std::string keys convert to string_view on the way in, so a key and a view of equal
    // text get the same hash, as the lookup requires.
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Where the request's id stands among the reply's keys.
constexpr std::size_t kRequestIdAt = std::apply(
    [](const auto&... f) {
        // The fold below walks the fields in order: i counts them, and at takes the value of i
        // where the key is "id". If "id" were the third field, at would end as 2.
        std::size_t at = 0;
        std::size_t i = 0;
        ((f.key == "id" ? at = i : 0, ++i), ...);
        return at;
    },
    kRequestReplyFields);
// Without a match the position would stay 0 and silently point at the first field. This stops the
// build if the key is renamed or removed.
static_assert(std::get<kRequestIdAt>(kRequestReplyFields).key == "id");

}  // namespace

// The frame stays open across the rules check and the insert, because create_request expects its
// caller to hold the lock and to have brought the schema up to date.
http::Handler post_requests(std::shared_ptr<SharedState> shared) {
    return json::with_body<CreateRequestBody>([shared](http::Request& req, CreateRequestBody& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        // Has to come before the next step, which moves the body's contents away.
        if (auto refused = partner_rules_refuse(frame->state(), db, body)) return *refused;
        auto id = create_request(db, new_request_from(std::move(body), email));
        if (!id) return fachdb_error_response(id.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(IdReply{*id}), shared);
    });
}

// Builds the array as text while the store walks its rows, instead of collecting rows first. The
// attachment counts are loaded beforehand and looked up by request id for each row.
http::Handler get_requests(std::shared_ptr<SharedState> shared) {
    return json::with_query<RequestListQuery>([shared](http::Request& req, RequestListQuery& query) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        // All counts in one statement; should it fail, every count shows 0.
        std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> counts;
        // The ids are moved out of the result into the map. A request without an entry here is
        // written with a count of 0.
        if (auto c = fachdb::count_request_attachments(db, query.direction, query.status))
            for (auto& [id, n] : *c) counts.emplace(std::move(id), n);
        // Each row is written from where the store holds it: a list of
        // thousands keeps and copies none.
        static ReplySize size;
        std::string out;
        // The static size outlives the single request: finished replies report their length to it
        // below, and the next one reserves memory from that.
        out.reserve(size.expected());
        out.push_back('[');
        fachdb::ColumnsAsJson columns(kRequestReplyFields);
        auto listed = fachdb::for_each_request(
            db, query.direction, query.status, false, [&](const db::Row& row) -> db::DbResult<void> {
                // The opening bracket is already in the text, so a length above 1 means that a row
                // came before this one.
                if (out.size() > 1) out.push_back(',');
                auto it = counts.find(columns.text<kRequestIdAt>(row));
                // The index arrives as a type carrying a constant; decltype(i)::value turns it
                // back into the compile-time number that write_value needs as its template
                // argument.
                write_request_members(out, it == counts.end() ? 0 : it->second,
                                      [&](auto i) { columns.write_value<decltype(i)::value>(out, row); });
                // Hands a column's failure back to the row walk, since the writer itself returns
                // nothing.
                return columns.status();
            });
        // The response is built only after the walk has succeeded, so a list broken off halfway is
        // dropped and not sent as if it were complete.
        if (!listed) return fachdb_error_response(listed.error());
        out.push_back(']');
        size.note(out.size());
        return http::Response::json(200, std::move(out));
    });
}

http::Handler get_request(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The id is the route's single path parameter; a failed read is answered as an error
        // before any text is written.
        auto row = fachdb::get_request(frame->data_db(), req.path_params.at(0));
        if (!row) return fachdb_error_response(row.error());
        std::string out;
        write_request_object(out, *row);
        return http::Response::json(200, std::move(out));
    });
}

// Open only to callers that pass require_praxis. Status, audit entry and envelope form one unit:
// an error returned from any step inside the savepoint undoes the status change as well.
http::Handler put_request_status(std::shared_ptr<SharedState> shared) {
    return json::with_body<UpdateStatusBody>([shared](http::Request& req, UpdateStatusBody& body) {
        auto frame = Frame::open_for_data(*shared, req, require_praxis);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::change_request_status(db, id, body.status.str(), email, body.comment); !r) return r;
            if (auto r = fachdb::append_audit_entry(db, email, "request.status_change", std::string("request"), id,
                                                    body.status.str());
                !r)
                return r;
            // The body names neither the partner nor the reference, so both come from the row.
            // Reading it inside the savepoint means that a failed read takes the change back too.
            auto row = fachdb::get_request(db, id);
            if (!row) return std::unexpected(row.error());
            // Without a remote reference there is nothing to tell the partner which request is
            // meant. The change is then kept locally and counts as a success.
            if (!row->remote_ref) return {};
            auto queued = relay::enqueue_envelope(
                db, row->partner_id,
                relay::StatusChange{new_uuid_v4(), *row->remote_ref, email, body.status, body.comment});
            if (!queued) return std::unexpected(queued.error());
            return {};
        });
        if (!changed) return fachdb_error_response(changed.error());
        return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
    });
}

// Sets the fixed status "completed" and tells the partner with a ReceivedConfirmation instead of a
// StatusChange. The row is read before the savepoint, so a request that cannot be read is answered
// before anything is written, and the same row later supplies partner and reference.
http::Handler post_confirm_received(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        auto row = fachdb::get_request(db, id);
        if (!row) return fachdb_error_response(row.error());
        auto changed = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::change_request_status(db, id, "completed", email, std::nullopt); !r) return r;
            if (auto r = fachdb::append_audit_entry(db, email, "request.confirm_received", std::string("request"), id,
                                                    std::nullopt);
                !r)
                return r;
            if (!row->remote_ref) return {};
            auto queued = relay::enqueue_envelope(db, row->partner_id,
                                                  relay::ReceivedConfirmation{new_uuid_v4(), *row->remote_ref, email});
            if (!queued) return std::unexpected(queued.error());
            return {};
        });
        if (!changed) return fachdb_error_response(changed.error());
        return relay::with_immediate_relay_pass(frame->saved_reply(), shared);
    };
}

// Opens the plain frame and calls ensure_schema itself, so that the administrator check comes
// first and a refused caller causes no schema work.
http::Handler delete_request(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        if (auto refused = require_admin(frame->state(), email, "nur Administratoren dürfen Bestellungen löschen"))
            return *refused;
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        // Must be read before the delete: afterwards the partner id and remote reference needed
        // for the envelope could no longer be fetched.
        auto row = fachdb::get_request(db, id);
        if (!row) return fachdb_error_response(row.error());
        auto deleted = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<void> {
            if (auto r = fachdb::delete_request(db, id); !r) return r;
            if (auto r = fachdb::append_audit_entry(db, email, "request.delete", std::string("request"), id, std::nullopt);
                !r)
                return r;
            // A request without a remote reference is deleted here only, and no envelope is
            // queued.
            if (!row->remote_ref) return {};
            auto queued =
                relay::enqueue_envelope(db, row->partner_id, relay::RequestDeleted{new_uuid_v4(), *row->remote_ref});
            if (!queued) return std::unexpected(queued.error());
            return {};
        });
        // Checked before the relay pass is started, so a deletion that was undone is answered with
        // its error.
        if (!deleted) return fachdb_error_response(deleted.error());
        return relay::with_immediate_relay_pass(ok_reply(), shared);
    };
}

// The shared rows_route does the work from the two functions given: one lists the history rows,
// the other turns each row into JSON.
http::Handler get_request_history(std::shared_ptr<SharedState> shared) {
    return rows_route(std::move(shared), fachdb::list_status_history,
                      [](const fachdb::StatusHistoryRow& r) { return status_history_to_json(r); });
}

}  // namespace veltrano::api
