// Threads with a partner and their messages: the list with last message and
// unread count, one thread (which marks its messages read), opening the
// thread of a case (nothing is sent: the partner learns of a thread with its
// first message), a general thread with its first message, and a message
// into a thread. A message and the envelope that carries it are one savepoint.
#include <algorithm>

#include "api/care/care.hpp"
#include "api/records/care_bodies.hpp"
#include "api/records/care_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/utf8.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/kommunikation.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

// Answered with status 400 by both handlers that take message text, after trimming, so a text of
// spaces or line breaks alone counts as empty too.
constexpr const char* kEmptyMessage = "Nachricht darf nicht leer sein";

// Result of send_message. A message that was stored but cannot be read back is reported through
// `missing` and not as an error, because both callers answer it with their own 500 text. While
// `missing` is true, `message` is only default-constructed and must not be used.
struct SentMessage {
    fachdb::KommunikationsNachrichtRow message;
    bool missing = false;  // stored but not found again
};

// Stores an own message in `thread` and queues its envelope; inside the
// caller's savepoint.
fachdb::FachResult<SentMessage> send_message(db::Connection& db, const fachdb::KommunikationsThreadRow& thread,
                                             const std::string& text, const std::string& email,
                                             fachdb::AuditAction audit_action,
                                             const std::optional<std::string>& audit_detail) {
    // The steps below run in a fixed order: store the row, read it back, write the audit entry,
    // queue the envelope. The first failure returns at once and leaves it to the caller's
    // savepoint to undo what was already written, so this must not be called outside one.
    auto id = fachdb::insert_nachricht(db, thread.id, text, email, "eigene");
    if (!id) return std::unexpected(id.error());
    // The insert yields only the id, but the envelope and the reply need the whole row with its
    // remote_ref. The row is therefore picked out of the thread's full message list, which makes
    // the cost grow with the length of the thread.
    auto listed = fachdb::list_nachrichten(db, thread.id);
    if (!listed) return std::unexpected(listed.error());
    auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& n) { return n.id == *id; });
    // This is a success value, so the savepoint would keep the inserted row. The caller has to
    // check `missing` and turn it into an error itself. Nothing has been audited or queued at this
    // point.
    if (it == listed->end()) return SentMessage{{}, true};
    // The entry names the thread, not the message. The action and the detail come from the caller,
    // so that starting a thread and writing into one can be told apart in the log.
    if (auto r = fachdb::append_audit_entry(db, email, audit_action, std::string("kommunikation"), thread.id,
                                            audit_detail);
        !r)
        return std::unexpected(r.error());
    relay::KommunikationNachricht e;
    e.message_id = new_uuid_v4();
    e.thread_remote_ref = thread.remote_ref;
    e.nachricht_remote_ref = it->remote_ref;
    // Assigning through a base reference copies only the part that row and envelope have in
    // common. The ids and remote references are set one by one above, and fields that exist only
    // in the local row do not reach the envelope.
    static_cast<fachdb::ThreadSubject&>(e) = thread;
    static_cast<fachdb::NachrichtContent&>(e) = *it;
    if (auto q = relay::enqueue_envelope(db, thread.partner_id, e); !q) return std::unexpected(q.error());
    // The row is moved out only now because the envelope was filled by copying from it; moving it
    // earlier would send an emptied message.
    return SentMessage{std::move(*it), false};
}

}  // namespace

http::Handler post_thread_fuer_vorgang(std::shared_ptr<SharedState> shared) {
    return json::with_body<ThreadFuerVorgangRequest>([shared](http::Request& req, ThreadFuerVorgangRequest& b) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        fachdb::NewThread t;
        // The move takes just the ThreadContent part of the body, which is why partner_id is still
        // intact for the next line.
        static_cast<fachdb::ThreadContent&>(t) = std::move(b);
        t.partner_id = std::move(b.partner_id);
        // Looking for the thread and creating it happen in one savepoint. The reply has the same
        // form in both cases, so the client does not learn whether the thread existed before.
        auto thread = fachdb::in_savepoint(db, [&] { return fachdb::get_or_create_thread(db, t); });
        if (!thread) return fachdb_error_response(thread.error());
        return json::write_json_reply(ThreadReply(std::move(*thread)));
    });
}

http::Handler get_threads(std::shared_ptr<SharedState> shared) {
    return json::with_query<PartnerFilterQuery>([shared](http::Request& req, PartnerFilterQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The partner filter is handed on as it arrived. A failed query becomes an error reply,
        // while a query without rows gives an empty array.
        auto rows = fachdb::list_threads(frame->data_db(), q.partner_id);
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<ThreadListReply> out;
        out.reserve(rows->size());
        for (auto& r : *rows) out.emplace_back(std::move(r));
        return json::write_json_reply(out);
    });
}

http::Handler post_thread(std::shared_ptr<SharedState> shared) {
    return json::with_body<NeuerAllgemeinerThreadRequest>([shared](http::Request& req,
                                                                   NeuerAllgemeinerThreadRequest& b) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // The text is checked after the frame has opened, so a refused caller gets the frame's
        // answer first, and before ensure_schema, so an empty message costs no schema work. The
        // trimmed text is also the one that is stored and sent.
        const std::string text(trim_unicode_white_space(b.text));
        if (text.empty()) return json_error(400, kEmptyMessage);
        const std::string email = frame->email();
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // Carries the read-back failure out of the savepoint, whose result can only be a thread or
        // a FachDbError.
        bool missing = false;
        auto thread = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::KommunikationsThreadRow> {
            fachdb::NewThread t;
            t.partner_id = b.partner_id;
            t.vorgang_typ = "allgemein";
            t.titel = b.titel;
            auto id = fachdb::insert_thread(db, t);
            if (!id) return std::unexpected(id.error());
            // Read back because send_message needs the stored row with its id, partner and
            // remote_ref, not the input it was made from.
            auto thread = fachdb::get_thread(db, *id);
            if (!thread) return thread;
            auto sent = send_message(db, *thread, text, email, "kommunikation.thread_gestartet", b.titel);
            if (!sent) return std::unexpected(sent.error());
            if (sent->missing) {
                missing = true;
                // The error value only serves to make the savepoint fail, so that neither the
                // thread nor the message remains. `missing` is tested before the error below, so
                // the client gets the 500 and not this not_found.
                return std::unexpected(fachdb::FachDbError::not_found());
            }
            return thread;
        });
        if (missing) return json_error(500, "Nachricht nach dem Anlegen nicht gefunden");
        if (!thread) return fachdb_error_response(thread.error());
        // Reached only after the savepoint succeeded, so the envelope is already in the queue when
        // the relay pass is asked for.
        return relay::with_immediate_relay_pass(json::write_json_reply(ThreadReply(std::move(*thread))), shared);
    });
}

http::Handler get_thread(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto& db = frame->data_db();
        auto thread = fachdb::get_thread(db, req.path_params.at(0));
        if (!thread) return fachdb_error_response(thread.error());
        // The messages count as read only when the reply that shows them
        // goes out.
        bool no_room = false;
        // Builds the whole reply and may run twice, first with marking and then without. For that
        // reason it copies `thread` into the reply and does not move it.
        const auto show = [&](bool mark_read) -> fachdb::FachResult<http::Response> {
            if (mark_read) {
                if (auto r = fachdb::mark_thread_read(db, thread->id); !r) return std::unexpected(r.error());
            }
            auto messages = fachdb::list_nachrichten(db, thread->id);
            if (!messages) return std::unexpected(messages.error());
            json::Value::Array items;
            items.reserve(messages->size());
            for (auto& m : *messages) items.push_back(json::to_json_value(NachrichtReply(std::move(m))));
            json::Value::Object reply;
            reply.emplace("thread", json::to_json_value(ThreadReply(*thread)));
            reply.emplace("nachrichten", json::Value(std::move(items)));
            auto out = json::write_json_reply(json::Value(std::move(reply)));
            // The size is known only once the body is written out, so the check comes last.
            // Failing here makes the savepoint take back the read marks, and `no_room` records
            // that the error stands for size and not for a thread that was not found.
            if (req.room_for_reply(out.body.size())) return out;
            no_room = true;
            return std::unexpected(fachdb::FachDbError::not_found());
        };
        auto shown = fachdb::in_savepoint(db, [&] { return show(true); });
        // Unread marks are a convenience: a thread whose marks cannot be
        // written (a full disk) is shown with its messages unmarked.
        if (!shown && !no_room) shown = show(false);
        if (no_room) return http::over_budget_reply();
        if (!shown) return fachdb_error_response(shown.error());
        return std::move(*shown);
    });
}

http::Handler post_thread_nachricht(std::shared_ptr<SharedState> shared) {
    return json::with_body<NeueNachrichtRequest>([shared](http::Request& req, NeueNachrichtRequest& b) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string text(trim_unicode_white_space(b.text));
        if (text.empty()) return json_error(400, kEmptyMessage);
        const std::string email = frame->email();
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // An unknown thread id ends the request here, before a savepoint is opened or anything is
        // written.
        auto thread = fachdb::get_thread(db, req.path_params.at(0));
        if (!thread) return fachdb_error_response(thread.error());
        bool missing = false;
        auto sent = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::KommunikationsNachrichtRow> {
            auto s = send_message(db, *thread, text, email, "kommunikation.nachricht_gesendet", std::nullopt);
            if (!s) return std::unexpected(s.error());
            if (s->missing) {
                missing = true;
                return std::unexpected(fachdb::FachDbError::not_found());
            }
            // The message is a member of `s`, so it would be copied without the explicit move.
            return std::move(s->message);
        });
        if (missing) return json_error(500, "Nachricht nach dem Anlegen nicht gefunden");
        if (!sent) return fachdb_error_response(sent.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(NachrichtReply(std::move(*sent))), shared);
    });
}

}  // namespace veltrano::api
