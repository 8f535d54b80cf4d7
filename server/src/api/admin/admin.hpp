#pragma once
// The administration routes: backup status, backup and archiving on demand,
// restore of a snapshot, and the export and verification of the two audit
// trails. Each factory returns the route's handler bound to the shared state.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler get_audit_log(std::shared_ptr<SharedState> shared);
http::Handler get_audit_log_verify(std::shared_ptr<SharedState> shared);
http::Handler get_backup_status(std::shared_ptr<SharedState> shared);
http::Handler post_backup_now(std::shared_ptr<SharedState> shared);
http::Handler post_archive_now(std::shared_ptr<SharedState> shared);
http::Handler post_backup_restore(std::shared_ptr<SharedState> shared);

// The whole of GET /backup-status: takes the state lock and checks the
// session itself, so POST /backup-now can answer with it after its job.
http::Response backup_status_response(SharedState& shared, const http::Request& req);

}  // namespace veltrano::api
