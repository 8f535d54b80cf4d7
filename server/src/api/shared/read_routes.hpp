#pragma once
// The two shapes of route that only read what a record owns, both keyed by
// the record's id in the first path parameter: the list of its rows, each
// as its reply record, and the download of one of its stored files (id in
// the second path parameter), which may leave an audit entry on the record.
// Both take the lock, check the session and make sure of the domain schema
// like every route.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/shared/frame.hpp"
#include "core/http/types.hpp"
#include "core/json/route.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/error.hpp"
#include "fachdb/stored_file.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

// `list(conn, record_id)` gives the rows, `to_reply(row)` makes each the
// reply's element; the reply is the JSON array in the rows' order.
template <class List, class ToReply>
http::Handler rows_route(std::shared_ptr<SharedState> shared, List list, ToReply to_reply) {
    return json::without_query([shared, list, to_reply](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto failed = frame->ensure_schema()) return *failed;
        auto rows = list(frame->data_db(), req.path_params.at(0));
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<decltype(to_reply(std::move(rows->front())))> out;
        out.reserve(rows->size());
        for (auto& r : *rows) out.push_back(to_reply(std::move(r)));
        return json::write_json_reply(out);
    });
}

// (conn, record_id, file_id): the file only when it is one of the record's;
// a file of another record is as unknown as one that does not exist.
using FileLookup = fachdb::FachResult<fachdb::StoredFile> (*)(db::Connection&, const std::string&,
                                                              const std::string&);

// The file's bytes as an attachment (file_download_reply). The audit entry
// names the downloading user, `audit_action`, the record as
// `record_kind`/id and the file's name.
http::Handler download_route(std::shared_ptr<SharedState> shared, FileLookup lookup, fachdb::AuditAction audit_action,
                             std::string record_kind);
// The same download without an audit entry; the lock is let go before the
// reply is built.
http::Handler download_route(std::shared_ptr<SharedState> shared, FileLookup lookup);

}  // namespace veltrano::api
