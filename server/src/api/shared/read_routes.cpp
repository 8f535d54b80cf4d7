/*
 * Serves one stored file of a record as a download, with or without an audit entry. Both handlers
 * open a frame, look the file up by record id and file id, and turn a failed look-up into an error
 * reply. The audited one checks the reply's room and writes its entry while it still has the
 * frame, and sends no file if either step fails.
 */
#include "api/shared/read_routes.hpp"

#include "fachdb/audit_log.hpp"

namespace veltrano::api {

http::Handler download_route(std::shared_ptr<SharedState> shared, FileLookup lookup, fachdb::AuditAction audit_action,
                             std::string record_kind) {
    return [shared, lookup, audit_action,
            record_kind = std::move(record_kind)](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        auto& db = frame->data_db();
        // The route's pattern must have two parameters, since `at` throws when one is absent.
        auto file = lookup(db, req.path_params.at(0), req.path_params.at(1));
        if (!file) return fachdb_error_response(file.error());
        // The entry says the file went out: it is written only once the
        // reply is sure to.
        if (!req.room_for_reply(file->bytes.size())) return http::over_budget_reply();
        // A file that leaves without its entry would leave no trace.
        if (auto audited =
                fachdb::append_audit_entry(db, email, audit_action, record_kind, req.path_params.at(0), file->file_name);
            !audited)
            return fachdb_error_response(audited.error());
        return file_download_reply(file->file_name, file->mime_type, file->bytes);
    };
}

http::Handler download_route(std::shared_ptr<SharedState> shared, FileLookup lookup) {
    return [shared, lookup](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto file = lookup(frame->data_db(), req.path_params.at(0), req.path_params.at(1));
        if (!file) return fachdb_error_response(file.error());
        // What follows needs only `file`, so other requests need not wait while the reply is
        // built.
        frame->unlock();
        return file_download_reply(file->file_name, file->mime_type, file->bytes);
    };
}

}  // namespace veltrano::api
