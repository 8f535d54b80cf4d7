#pragma once
// The audit entry of a care change. A lost entry does not undo the change it
// records, but it must not go unseen: its failure is logged as a warning.
#include <optional>
#include <string>

#include "core/util/log.hpp"
#include "fachdb/audit_log.hpp"

namespace veltrano::api {

inline void audit_care_change(db::Connection& conn, const std::string& actor, fachdb::AuditAction action,
                              const std::string& target_type, const std::string& target_id,
                              const std::optional<std::string>& detail = std::nullopt) {
    if (auto r = fachdb::append_audit_entry(conn, actor, action, target_type, target_id, detail); !r)
        log::warn(log::kServer, "Audit-Eintrag {} für {} nicht geschrieben: {}", action.text(), target_id, r.error().text());
}

}  // namespace veltrano::api
