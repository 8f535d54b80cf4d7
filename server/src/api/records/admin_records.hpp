#pragma once
// Assembled replies of the audit routes: one element of the merged audit
// export and the outcome of one hash-chain check. Both are JSON values, so
// their keys come out in byte order whatever order they are filled in.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "keystore/audit_chain.hpp"

namespace veltrano::api {

// "action", "actor", "at", "detail", "target_id", "target_type".
inline json::Value audit_export_entry(const std::string& action, const std::string& actor, const std::string& at,
                                      const std::optional<std::string>& detail,
                                      const std::optional<std::string>& target_id,
                                      const std::optional<std::string>& target_type) {
    json::Value::Object o;
    json::put_text_entry(o, "action", action);
    json::put_text_entry(o, "actor", actor);
    json::put_text_entry(o, "at", at);
    json::put_optional_text_entry(o, "detail", detail);
    json::put_optional_text_entry(o, "target_id", target_id);
    json::put_optional_text_entry(o, "target_type", target_type);
    return json::Value(std::move(o));
}

// {"entries":n,"status":"ok"}, {"expected_seq":e,"found_seq":f,"status":"gap"}
// or {"at_seq":s,"status":"hash_mismatch"}.
inline json::Value chain_check_value(const keystore::ChainCheckResult& r) {
    json::Value::Object o;
    switch (r.kind) {
        case keystore::ChainCheckResult::Kind::Ok:
            o.insert_or_assign("entries", json::Value(static_cast<std::uint64_t>(r.entries)));
            json::put_status_tag(o, "ok");
            break;
        case keystore::ChainCheckResult::Kind::Gap:
            json::put_i64_entry(o, "expected_seq", r.expected_seq);
            json::put_i64_entry(o, "found_seq", r.found_seq);
            json::put_status_tag(o, "gap");
            break;
        case keystore::ChainCheckResult::Kind::HashMismatch:
            json::put_i64_entry(o, "at_seq", r.at_seq);
            json::put_status_tag(o, "hash_mismatch");
            break;
    }
    return json::Value(std::move(o));
}

}  // namespace veltrano::api
