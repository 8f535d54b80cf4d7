// POST /backup-restore: puts a listed snapshot in place of the live
// databases. The file work runs on closed files: under the lock the domain
// database and the key store are closed first and the key store is opened
// again afterwards from the file now in place, so that everything written
// after the restore lands in the restored files. A failed restore leaves the
// live files as they were and the server unlocked with its sessions; a
// successful one ends every session.
#include <filesystem>

#include "api/admin/admin.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/data_folder.hpp"
#include "core/json/route.hpp"
#include "core/util/log.hpp"
#include "core/util/office_work.hpp"
#include "keystore/backup.hpp"
#include "keystore/datadb.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownSnapshot = "unbekannter Snapshot";

// Only a snapshot that the backup status lists can be restored, named
// exactly as the status lists it: a NUL or any other spelling of a path
// would let the text the client sees differ from the folder restored. The
// canonical check then keeps ".." and symbolic links from leading elsewhere.
std::optional<fs::path> listed_snapshot(const fs::path& backup, const fs::path& canonical_backup_dir,
                                        std::string_view sent) {
    if (sent.find('\0') != std::string_view::npos) return std::nullopt;
    auto listed = keystore::list_snapshots(backup);
    if (!listed) return std::nullopt;
    for (const auto& dir : *listed) {
        if (dir.string() != sent) continue;
        std::error_code ec;
        const fs::path canonical = fs::canonical(dir, ec);
        if (ec || canonical.parent_path() != canonical_backup_dir) return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

void reopen_keystore(ServerState& state) {
    auto ks = keystore::open_keystore(keystore_path(state.data_dir));
    if (!ks) {
        log::error(log::kServer, "Schlüsselspeicher konnte nicht wieder geöffnet werden: {}", ks.error().text());
        return;
    }
    state.keystore = std::move(*ks);
}

}  // namespace

http::Handler post_backup_restore(std::shared_ptr<SharedState> shared) {
    return json::with_body<RestoreBackupRequest>([shared](http::Request& req, RestoreBackupRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        ServerState& state = frame->state();
        if (auto refused = require_admin(state, frame->email(), "nur Administratoren dürfen Backups zurückspielen"))
            return *refused;

        std::error_code ec;
        const fs::path dir = fs::canonical(backup_dir(state.data_dir), ec);
        if (ec) return json_error(400, "kein Backup-Verzeichnis vorhanden");
        const auto listed = listed_snapshot(backup_dir(state.data_dir), dir, body.snapshot_dir);
        if (!listed) return json_error(400, kUnknownSnapshot);
        const fs::path snapshot = fs::canonical(*listed, ec);
        if (ec) return json_error(400, kUnknownSnapshot);

        const office_work::Running running(office_work::kRestore);
        UnlockedState& unlocked = *state.unlocked;
        unlocked.data_db.close();
        state.keystore.conn().close();
        auto restored = keystore::restore_snapshot(snapshot, unlocked.dek, state.data_dir);
        reopen_keystore(state);

        if (!restored) {
            // The live files are unchanged: carry on where the request found the server.
            auto reopened = keystore::open_data_db(state.data_dir / "data.db", unlocked.dek);
            if (reopened) {
                unlocked.data_db = std::move(*reopened);
            } else {
                log::error(log::kServer, "Datenbank konnte nicht wieder geöffnet werden: {}", reopened.error().text());
                lock_server(state);
            }
            return json_error(400, restored.error().text());
        }
        lock_server(state);
        return json::write_json_reply(RestoreResult{listed->string(), true});
    });
}

}  // namespace veltrano::api
