// GET /backup-status, POST /backup-now and POST /archive-now. The two POST
// routes check the session, release the lock and run the same job function
// as the maintenance loop, which takes the lock itself.
#include "api/admin/admin.hpp"
#include "api/admin/backup_tick.hpp"
#include "api/orders/auto_archive.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "keystore/backup.hpp"

namespace veltrano::api {

namespace {

std::optional<std::string> time_text(const std::optional<TimePoint>& t) {
    if (!t) return std::nullopt;
    return rfc3339(*t);
}

}  // namespace

// The frame lives until the return, so the fields and the snapshot list are read under one hold of
// the lock and a running tick cannot change them in between.
http::Response backup_status_response(SharedState& shared, const http::Request& req) {
    auto frame = Frame::open(shared, req);
    if (!frame) return frame.reply();
    ServerState& state = frame->state();

    BackupStatus status;
    status.last_success_at = time_text(state.backup_last_success_at);
    status.last_error = state.backup_last_error;
    status.last_error_at = time_text(state.backup_last_error_at);
    status.interval_hours = backup_interval_hours();
    status.max_age_days = backup_max_age_days();
    // A folder that cannot be listed leaves the list empty; the rest of the status is still sent.
    if (auto listed = keystore::list_snapshots(backup_dir(state.data_dir))) {
        for (const auto& dir : *listed) status.snapshots.push_back(BackupSnapshotInfo{dir.string(), std::nullopt});
    }
    return json::write_json_reply(status);
}

http::Handler get_backup_status(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) { return backup_status_response(*shared, req); };
}

http::Handler post_backup_now(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        {
            auto frame = Frame::open(*shared, req);
            if (!frame) return frame.reply();
            // Without a last run the tick skips its interval check. The block then ends the frame,
            // because the tick takes the lock itself.
            frame->state().backup_last_run_at.reset();
        }
        // A failed backup is not returned here; it shows as the last error in the status that
        // follows. If the maintenance loop gets in first, this tick finds the interval not yet
        // over and the reply shows that run's outcome.
        backup_tick(*shared);
        return backup_status_response(*shared, req);
    };
}

http::Handler post_archive_now(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        {
            auto frame = Frame::open(*shared, req);
            if (!frame) return frame.reply();
        }
        // The reply is ok once the job has returned and says nothing about what it archived.
        run_auto_archive(*shared);
        return ok_reply();
    };
}

}  // namespace veltrano::api
