// Files with requests: POST /requests/rezept-dokument (one prescription
// document for several requests, each of them issued), GET and POST
// /requests/{id}/attachments and the download
// GET /requests/{id}/attachments/{attachment_id}. Uploads are checked and
// typed by their bytes; the stored file and the envelopes that forward it
// are written in one savepoint.
#include "api/orders/orders.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/read_routes.hpp"
#include "core/json/route.hpp"
#include "core/util/hex.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

http::Handler post_rezept_dokument(std::shared_ptr<SharedState> shared) {
    return json::with_body<UploadRezeptDokumentRequest>([shared](http::Request& req,
                                                                 UploadRezeptDokumentRequest& body) {
        // The upload is prepared before the frame is opened, and its turn is then handed to the
        // frame. A bad file does not end the request yet: the error stays in upload.file until the
        // frame has accepted the caller.
        auto upload = ready_upload(*shared, body.file_hex);
        auto frame = Frame::open_for_data(*shared, req, require_praxis, std::move(upload.turn));
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // Without this check an empty list would skip both loops and store a document that belongs
        // to no request.
        if (body.request_ids.empty()) return json_error(400, "mindestens eine Anfrage muss zugeordnet werden");
        if (!upload.file) return upload.file.error();
        auto& db = frame->data_db();
        std::vector<fachdb::RequestRow> requests;
        requests.reserve(body.request_ids.size());
        // All requests are loaded before the first write, so one unknown id ends the upload with
        // nothing changed. The rows also supply the partner and the remote_ref needed for the
        // envelopes.
        for (const auto& id : body.request_ids) {
            auto row = fachdb::get_request(db, id);
            if (!row) return fachdb_error_response(row.error());
            requests.push_back(std::move(*row));
        }
        // Produced once ahead of the loop because the same content goes into the envelope of each
        // request.
        const std::string file_hex = upload.envelope_hex();
        // One document is stored and linked to all the requests, then each request is issued,
        // audited and forwarded. An error at the third request also takes back the status changes,
        // audit entries and envelopes of the first two, so the document is never left with only
        // part of its requests issued.
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::string> {
            auto attachment = fachdb::insert_linked_attachment(db, body.request_ids, body.file_name,
                                                               upload.file->mime, upload.file->bytes, email);
            if (!attachment) return attachment;
            for (const auto& r : requests) {
                if (auto c = fachdb::change_request_status(db, r.id, "issued", email, std::nullopt); !c)
                    return std::unexpected(c.error());
                // Two entries are written for each request, one for the status and one for the
                // file, so that the log of a single request is complete although the document was
                // uploaded just once.
                if (auto audited = fachdb::append_audit_entry(db, email, "request.status_change",
                                                              std::string("request"), r.id, std::string("issued"));
                    !audited)
                    return std::unexpected(audited.error());
                if (auto audited = fachdb::append_audit_entry(db, email, "request.attachment_upload",
                                                              std::string("request"), r.id, body.file_name);
                    !audited)
                    return std::unexpected(audited.error());
                // A request without a remote_ref has no reference the envelopes could name. It
                // keeps its new status, the document and the audit entries, and just nothing is
                // queued for it.
                if (!r.remote_ref) continue;
                // Status and file travel as two envelopes, each with its own message id, and the
                // status is queued first. Two requests with a remote_ref therefore produce four
                // envelopes.
                if (auto q = relay::enqueue_envelope(
                        db, r.partner_id, relay::StatusChange{new_uuid_v4(), *r.remote_ref, email, "issued", std::nullopt});
                    !q)
                    return std::unexpected(q.error());
                if (auto q = relay::enqueue_envelope(db, r.partner_id,
                                                     relay::RequestAttachmentUpsert{new_uuid_v4(), *r.remote_ref,
                                                                                    body.file_name, upload.file->mime,
                                                                                    file_hex, email});
                    !q)
                    return std::unexpected(q.error());
            }
            return attachment;
        });
        if (!stored) return fachdb_error_response(stored.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(IdReply{*stored}), shared);
    });
}

http::Handler get_request_attachments(std::shared_ptr<SharedState> shared) {
    // The shared route does the work; this only supplies the query and the conversion of a row to
    // JSON.
    return rows_route(std::move(shared), fachdb::list_request_attachments, AttachmentJson::of);
}

http::Handler post_request_attachment(std::shared_ptr<SharedState> shared) {
    return json::with_body<UploadAttachmentRequest>([shared](http::Request& req, UploadAttachmentRequest& body) {
        auto upload = ready_upload(*shared, body.file_hex);
        // Same order as for the prescription document: prepare the upload, then open the frame
        // with its turn. The nullptr stands where that handler passes require_praxis, so this
        // route does not ask for that check.
        auto frame = Frame::open_for_data(*shared, req, nullptr, std::move(upload.turn));
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        const std::string id = req.path_params.at(0);
        // The request is looked up before the file error is reported, so an unknown id is answered
        // as such even when the file is bad as well. The row also decides below whether the file
        // is forwarded.
        auto row = fachdb::get_request(db, id);
        if (!row) return fachdb_error_response(row.error());
        if (!upload.file) return upload.file.error();
        // The file, its audit entry and the envelope are kept or dropped together. The status of
        // the request is not touched here, unlike with a prescription document.
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::string> {
            auto attachment = fachdb::insert_request_attachment(db, id, body.file_name, upload.file->mime,
                                                                upload.file->bytes, email);
            if (!attachment) return attachment;
            if (auto audited = fachdb::append_audit_entry(db, email, "request.attachment_upload",
                                                          std::string("request"), id, body.file_name);
                !audited)
                return std::unexpected(audited.error());
            // Without a remote_ref the upload stays local. This returns the attachment as a
            // success, so the savepoint keeps the file and the audit entry.
            if (!row->remote_ref) return attachment;
            if (auto q = relay::enqueue_envelope(db, row->partner_id,
                                                 relay::RequestAttachmentUpsert{new_uuid_v4(), *row->remote_ref,
                                                                                body.file_name, upload.file->mime,
                                                                                upload.envelope_hex(), email});
                !q)
                return std::unexpected(q.error());
            return attachment;
        });
        if (!stored) return fachdb_error_response(stored.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(IdReply{*stored}), shared);
    });
}

http::Handler get_request_attachment(std::shared_ptr<SharedState> shared) {
    // The last two arguments are the action and the object type, in the same words the audit
    // entries of the uploads use.
    return download_route(std::move(shared), fachdb::get_request_attachment_file, "request.attachment_download",
                          "request");
}

}  // namespace veltrano::api
