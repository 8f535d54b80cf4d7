// The server killed with SIGKILL at random moments while it makes backups
// and restores them: after every kill both databases open and are intact,
// every listed snapshot is complete, and no row is lost that the files held
// before (or that the restored snapshot held).
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "core/util/uuid.hpp"
#include "keystore/backup.hpp"
#include "keystore/datadb.hpp"
#include "support/org_session.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"

using namespace veltrano::testing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace ks = veltrano::keystore;
namespace db = veltrano::db;
using veltrano::DataKey;

namespace {

// The hashes of the chained rows of one trail, and whether the file passed
// SQLite's integrity check; read from a copy that takes a hot journal along,
// so that the copy opens exactly as the original would.
struct TrailRead {
    bool opened = false;
    bool intact = false;
    std::set<std::string> hashes;
};

fs::path copy_with_journal(const fs::path& file, const fs::path& into) {
    const fs::path copy = into / ("kopie-" + veltrano::new_uuid_v4());
    fs::copy_file(file, copy);
    if (fs::exists(file.string() + "-journal")) fs::copy_file(file.string() + "-journal", copy.string() + "-journal");
    return copy;
}

TrailRead read_trail(db::Connection& conn, const std::string& table) {
    TrailRead out;
    out.opened = true;
    auto check = conn.query_one<std::string>("PRAGMA integrity_check", {}, [](const db::Row& r) { return r.text(0); });
    out.intact = check && *check == "ok";
    auto rows = conn.query<std::string>("SELECT hash FROM " + table + " WHERE seq IS NOT NULL", {},
                                        [](const db::Row& r) { return r.text(0); });
    // A file from before the first schema run has no trail yet.
    if (rows) out.hashes.insert(rows->begin(), rows->end());
    return out;
}

TrailRead read_data_trail(const fs::path& file, const DataKey& key, const fs::path& scratch) {
    const fs::path copy = copy_with_journal(file, scratch);
    auto conn = ks::open_data_db(copy, key);
    if (!conn) return {};
    return read_trail(*conn, "audit_log");
}

TrailRead read_keystore_trail(const fs::path& file, const fs::path& scratch) {
    const fs::path copy = copy_with_journal(file, scratch);
    auto conn = db::Connection::open(copy);
    if (!conn) return {};
    return read_trail(*conn, "login_audit");
}

// What work cut off by a kill leaves: partial snapshots first, then a
// restore's copies.
std::vector<std::string> leftovers(const fs::path& data) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "backups", ec))
        if (e.path().filename().string().starts_with(ks::kPartialSnapshotPrefix)) found.push_back(e.path().filename());
    for (const auto& e : fs::directory_iterator(data, ec))
        if (e.path().filename().string().starts_with(ks::kRestoreTempPrefix)) found.push_back(e.path().filename());
    return found;
}

bool includes(const std::set<std::string>& all, const std::set<std::string>& part) {
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// What one snapshot holds; a complete snapshot never changes, so it is read once.
struct SnapshotRows {
    TrailRead data;
    std::optional<TrailRead> keystore;
};

enum class Target { Backup, Restore };

// Runs backups, or restores of random listed snapshots (logging in again after
// each), until the server is gone. Raises `armed` as each operation of the
// target kind is sent, and keeps the longest such operation seen in
// `longest_ms`, so that the kill can be aimed inside one.
void drive(const ServerProcess& server, Target target, std::atomic<bool>& armed, std::atomic<int>& longest_ms,
           unsigned seed) {
    std::mt19937 rng(seed);
    std::string token = login_token(server);
    while (!token.empty()) {
        CallOptions o = bearer(token);
        o.timeout_ms = 5000;
        HttpResult r;
        const auto t0 = std::chrono::steady_clock::now();
        if (target == Target::Backup) {
            armed = true;
            r = http_call("POST", server.base() + "/backup-now", std::string(), o);
        } else {
            const auto status = http_call("GET", server.base() + "/backup-status", std::nullopt, o);
            if (status.status != 200) return;
            const auto snapshots = json::parse(status.body)["snapshots"];
            const std::string dir = snapshots[rng() % snapshots.size()]["dir"];
            o.headers.push_back("Content-Type: application/json");
            armed = true;
            r = http_call("POST", server.base() + "/backup-restore", json{{"snapshot_dir", dir}}.dump(), o);
        }
        if (r.status != 200) return;
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        if (ms > longest_ms) longest_ms = ms;
        if (target == Target::Restore) token = login_token(server);
    }
}

}  // namespace

// It starts and kills servers over and over.
TEST_COST(36, HOLDS_CORE);
TEST(BackupKill, KillsDuringBackupsAndRestoresNeverBreakOrLoseData) {
    constexpr int kRounds = 50;
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    const fs::path scratch = tmp / "kopien";
    fs::create_directories(scratch);
    {
        ServerProcess server(data);
        set_up_org(server);
        ASSERT_EQ(server.stop(), 0);
    }
    const DataKey key = data_key_of(data / "keystore.db");
    {
        // Some megabytes of ballast, so that copies and exports take long
        // enough for kills to land in the middle of them.
        auto conn = ks::open_data_db(data / "data.db", key);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_script("CREATE TABLE ballast (b BLOB)"));
        ASSERT_TRUE(conn->execute("INSERT INTO ballast (b) VALUES (?1)", {db::Param::Blob(16 << 20, 0x5a)}));
    }
    // Two snapshots to restore, and how long a backup and a restore take here.
    std::atomic<int> longest_ms[2] = {0, 0};
    {
        ServerProcess server(data);
        const std::string token = login_token(server);
        auto timed = [](auto&& call) {
            const auto t0 = std::chrono::steady_clock::now();
            call();
            return static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        };
        std::string dir;
        for (int i = 0; i < 2; ++i) {
            longest_ms[0] = std::max(longest_ms[0].load(), timed([&] {
                const auto r = http_call("POST", server.base() + "/backup-now", std::string(), bearer(token));
                ASSERT_EQ(r.status, 200) << r.body;
                dir = json::parse(r.body)["snapshots"][0]["dir"];
            }));
        }
        CallOptions o = bearer(token);
        o.headers.push_back("Content-Type: application/json");
        longest_ms[1] = timed([&] {
            const auto r = http_call("POST", server.base() + "/backup-restore", json{{"snapshot_dir", dir}}.dump(), o);
            ASSERT_EQ(r.status, 200) << r.body;
        });
        ASSERT_EQ(server.stop(), 0);
    }
    std::map<fs::path, SnapshotRows> snapshot_rows;
    std::mt19937 rng(20261214);
    int kills_during_work = 0;
    int cut_backups = 0;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const TrailRead data_before = read_data_trail(data / "data.db", key, scratch);
        const TrailRead keystore_before = read_keystore_trail(data / "keystore.db", scratch);
        ASSERT_TRUE(data_before.intact && keystore_before.intact);

        // A backup the last kill cut off left its partial folder.
        const bool cut_backup = !leftovers(data).empty() && leftovers(data).front().starts_with(".unfertig-");
        {
            ServerProcess server(data);
            ASSERT_TRUE(server.running()) << server.stderr_text();
            // Nothing the kill left half done stays, and a cut backup is said.
            EXPECT_EQ(leftovers(data), std::vector<std::string>{});
            // The server the last kill left behind works and both chains hold.
            const std::string token = login_token(server);
            ASSERT_FALSE(token.empty()) << server.log();
            if (cut_backup) {
                const auto status =
                    json::parse(http_call("GET", server.base() + "/backup-status", std::nullopt, bearer(token)).body);
                EXPECT_EQ(status["last_error"], "Die letzte Datensicherung wurde unterbrochen und nicht abgeschlossen.");
                ++cut_backups;
            }
            const auto verify = http_call("GET", server.base() + "/audit-log/verify", std::nullopt, bearer(token));
            ASSERT_EQ(verify.status, 200) << verify.body;
            EXPECT_EQ(json::parse(verify.body)["auth_audit_log"]["status"], "ok") << verify.body;
            EXPECT_EQ(json::parse(verify.body)["data_audit_log"]["status"], "ok") << verify.body;

            // Even rounds aim at a backup, odd ones at a restore, each at a
            // random moment within the longest such operation seen so far.
            const Target target = round % 2 == 0 ? Target::Backup : Target::Restore;
            std::atomic<int>& longest = longest_ms[round % 2];
            std::atomic<bool> armed{false};
            std::thread worker(drive, std::cref(server), target, std::ref(armed), std::ref(longest),
                               static_cast<unsigned>(rng()));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!armed && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (1000 * (longest + 5))));
            kills_during_work += server.running();
            server.kill9();
            worker.join();
        }

        // The live files exist, open and are intact; the key store still unwraps the same data key.
        ASSERT_TRUE(fs::exists(data / "data.db"));
        ASSERT_TRUE(fs::exists(data / "keystore.db"));
        const TrailRead data_after = read_data_trail(data / "data.db", key, scratch);
        const TrailRead keystore_after = read_keystore_trail(data / "keystore.db", scratch);
        ASSERT_TRUE(data_after.opened && data_after.intact);
        ASSERT_TRUE(keystore_after.opened && keystore_after.intact);
        ASSERT_EQ(data_key_of(data / "keystore.db"), key);

        // Every listed snapshot is complete and readable under the key.
        auto listed = ks::list_snapshots(data / "backups");
        ASSERT_TRUE(listed);
        for (const auto& dir : *listed) {
            if (snapshot_rows.contains(dir)) continue;
            SnapshotRows rows;
            rows.data = read_data_trail(dir / "data.db", key, scratch);
            ASSERT_TRUE(rows.data.opened && rows.data.intact) << dir;
            ASSERT_TRUE(ks::verify_snapshot_db(dir / "data.db", key)) << dir;
            ASSERT_TRUE(fs::exists(dir / "keystore.db")) << dir;
            rows.keystore = read_keystore_trail(dir / "keystore.db", scratch);
            ASSERT_TRUE(rows.keystore->opened && rows.keystore->intact) << dir;
            snapshot_rows.emplace(dir, std::move(rows));
        }

        // Nothing lost: each file holds all rows it held before the round,
        // or all rows of a snapshot that a restore put in its place.
        bool data_kept = includes(data_after.hashes, data_before.hashes);
        bool keystore_kept = includes(keystore_after.hashes, keystore_before.hashes);
        for (const auto& [dir, rows] : snapshot_rows) {
            data_kept = data_kept || includes(data_after.hashes, rows.data.hashes);
            keystore_kept = keystore_kept || includes(keystore_after.hashes, rows.keystore->hashes);
        }
        EXPECT_TRUE(data_kept);
        EXPECT_TRUE(keystore_kept);

        for (const auto& e : fs::directory_iterator(scratch)) fs::remove(e.path());
    }
    EXPECT_GT(kills_during_work, kRounds / 2);
    std::cout << cut_backups << " backups cut off by a kill were said at the next start\n";

    // After the last kill the server starts, and a restore still works.
    ServerProcess server(data);
    const std::string token = login_token(server);
    ASSERT_FALSE(token.empty());
    const auto status = json::parse(http_call("GET", server.base() + "/backup-status", std::nullopt, bearer(token)).body);
    ASSERT_FALSE(status["snapshots"].empty());
    CallOptions o = bearer(token);
    o.headers.push_back("Content-Type: application/json");
    const auto r = http_call("POST", server.base() + "/backup-restore",
                             json{{"snapshot_dir", status["snapshots"][0]["dir"]}}.dump(), o);
    EXPECT_EQ(r.status, 200) << r.body;
}
