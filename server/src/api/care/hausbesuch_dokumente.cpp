// Files of a home visit: the upload (checked and typed by its bytes, stored
// with the envelope that forwards it in one savepoint), the list and the
// download. Either side uploads to its copy of the visit.
#include <algorithm>

#include "api/care/care.hpp"
#include "api/records/care_bodies.hpp"
#include "api/records/care_replies.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/read_routes.hpp"
#include "core/json/route.hpp"
#include "core/util/hex.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/hausbesuche.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

http::Handler post_hausbesuch_dokument(std::shared_ptr<SharedState> shared) {
    return json::with_body<HausbesuchDokumentUploadRequest>([shared](http::Request& req,
                                                                     HausbesuchDokumentUploadRequest& b) {
        // The file is prepared before the frame is opened, so this work does not hold up requests
        // waiting for the frame's lock. A bad file is reported only after the session and the
        // visit have been checked, so an unknown visit answers first.
        auto upload = ready_upload(*shared, b.file_hex);
        auto frame = Frame::open_for_data(*shared, req, nullptr, std::move(upload.turn));
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        auto visit = fachdb::get_hausbesuch(db, req.path_params.at(0));
        if (!visit) return fachdb_error_response(visit.error());
        if (!upload.file) return upload.file.error();
        // Tells a row missing right after its insert from a not-found error of the database calls.
        // The lambda must return an error to undo the savepoint, and this flag turns that one into
        // a 500.
        bool missing = false;
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<fachdb::HausbesuchDokumentRow> {
            auto id = fachdb::insert_hausbesuch_dokument(db, visit->id, b.file_name, upload.file->mime,
                                                         upload.file->bytes, b.notiz, email);
            if (!id) return std::unexpected(id.error());
            // The insert gives back only the id; the stored row is read again for its remote_ref,
            // which the envelope needs, and for the reply.
            auto listed = fachdb::list_hausbesuch_dokumente(db, visit->id);
            if (!listed) return std::unexpected(listed.error());
            auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& d) { return d.id == *id; });
            if (it == listed->end()) {
                missing = true;
                return std::unexpected(fachdb::FachDbError::not_found());
            }
            // Unlike with audit_care_change, an entry that cannot be written returns an error here
            // and so takes the document back with it.
            if (auto r = fachdb::append_audit_entry(db, email, "hausbesuch.dokument_hochgeladen",
                                                    std::string("hausbesuch"), visit->id, b.file_name);
                !r)
                return std::unexpected(r.error());
            // Document and visit are named by their remote_ref, not by the ids of this database.
            // The envelope must be built before the row is moved out below.
            relay::HausbesuchDokumentUpsert e{new_uuid_v4(), it->remote_ref, visit->remote_ref, b.file_name,
                                              upload.file->mime, upload.envelope_hex(), email, b.notiz};
            if (auto q = relay::enqueue_envelope(db, visit->partner_id, e); !q) return std::unexpected(q.error());
            return std::move(*it);
        });
        if (missing) return json_error(500, "Dokument nach dem Anlegen nicht gefunden");
        if (!stored) return fachdb_error_response(stored.error());
        // The relay pass is attached only after the savepoint has ended well, so it finds the
        // envelope already queued.
        return relay::with_immediate_relay_pass(json::write_json_reply(HausbesuchDokumentReply(std::move(*stored))),
                                                shared);
    });
}

// Uses the same query as the upload's second read and the same reply type, so a document looks
// alike in both answers.
http::Handler get_hausbesuch_dokumente(std::shared_ptr<SharedState> shared) {
    return rows_route(std::move(shared), fachdb::list_hausbesuch_dokumente,
                      [](fachdb::HausbesuchDokumentRow r) { return HausbesuchDokumentReply(std::move(r)); });
}

http::Handler get_hausbesuch_dokument(std::shared_ptr<SharedState> shared) {
    return download_route(std::move(shared), fachdb::get_hausbesuch_dokument_file);
}

}  // namespace veltrano::api
