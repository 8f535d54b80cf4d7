// GET /audit-log and GET /audit-log/verify: the domain audit log and the
// login audit, merged newest first, and the check of both hash chains. Both
// trails are read under the one lock, so neither grows between the reads.
#include <algorithm>

#include "api/admin/admin.hpp"
#include "api/records/admin_records.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "fachdb/audit_log.hpp"
#include "keystore/login_trail.hpp"

namespace veltrano::api {

namespace {

constexpr std::int64_t kDefaultAuditLimit = 200;
constexpr std::int64_t kMaxAuditLimit = 1000;

// An entry of either trail, by its place in that trail's rows; only the
// entries that make the page are shaped into JSON.
struct ExportEntry {
    std::string_view at;
    bool login = false;
    std::size_t index = 0;
};

}  // namespace

http::Handler get_audit_log(std::shared_ptr<SharedState> shared) {
    return json::with_query<AuditLogQuery>([shared](http::Request& req, AuditLogQuery& query) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();

        const std::int64_t limit = query.limit ? std::clamp(*query.limit, std::int64_t{1}, kMaxAuditLimit)
                                               : kDefaultAuditLimit;
        // Both trails are read under the lock; shaping the reply needs only
        // the rows, so the other workers get the lock back before that.
        std::vector<fachdb::AuditLogRow> data_rows;
        std::vector<keystore::LoginAuditEntry> login_rows;
        // A trail that cannot be read leaves its part empty; the other still shows.
        if (auto rows = fachdb::list_audit_log_after_guard(frame->data_db(), limit, query.target_id)) data_rows = std::move(*rows);
        if (!query.target_id) {
            if (auto rows = keystore::list_login_audit(frame->state().keystore, limit)) login_rows = std::move(*rows);
        }
        frame->unlock();

        std::vector<ExportEntry> entries;
        entries.reserve(data_rows.size() + login_rows.size());
        for (std::size_t i = 0; i < data_rows.size(); ++i) entries.push_back({data_rows[i].at, false, i});
        for (std::size_t i = 0; i < login_rows.size(); ++i) entries.push_back({login_rows[i].at, true, i});
        // Time texts of one form order by time byte by byte; equal times keep
        // the domain entry first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const ExportEntry& a, const ExportEntry& b) { return a.at > b.at; });
        if (entries.size() > static_cast<std::size_t>(limit)) entries.resize(static_cast<std::size_t>(limit));

        json::Value::Array out;
        out.reserve(entries.size());
        for (const auto& e : entries) {
            if (e.login) {
                const auto& r = login_rows[e.index];
                out.push_back(audit_export_entry(r.event, r.email, r.at, r.detail, std::nullopt, std::nullopt));
            } else {
                const auto& r = data_rows[e.index];
                out.push_back(audit_export_entry(r.action, r.actor, r.at, r.detail, r.target_id, r.target_type));
            }
        }
        return json::write_json_reply(json::Value(std::move(out)));
    });
}

http::Handler get_audit_log_verify(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto data_chain = fachdb::load_audit_chain(frame->data_db());
        if (!data_chain) return fachdb_error_response(data_chain.error());
        auto auth_chain = keystore::verify_login_audit_chain(frame->state().keystore);
        if (!auth_chain) return keystore_error_response(auth_chain.error());

        json::Value::Object reply;
        json::put_json_entry(reply, "auth_audit_log", chain_check_value(*auth_chain));
        json::put_json_entry(reply, "data_audit_log", chain_check_value(*data_chain));
        return json::write_json_reply(json::Value(std::move(reply)));
    };
}

}  // namespace veltrano::api
