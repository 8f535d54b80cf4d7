// The backup, restore, archiving and audit routes against the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "core/util/time.hpp"
#include "keystore/backup.hpp"
#include "keystore/datadb.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace ks = veltrano::keystore;
using veltrano::DataKey;

namespace {

std::string run(const std::string& cmd) { return command_output(cmd); }
std::string quoted(const std::string& s) { return shell_quote(s); }

// The body stays empty by default because the two routes that are posted to this way here,
// /backup-now and /archive-now, get all they need from the token.
HttpResult post_auth(const ServerProcess& s, const std::string& path, const std::string& token,
                     const std::string& body = "") {
    return http_call("POST", s.base() + path, body, bearer(token));
}

// The path goes through the JSON library rather than string concatenation, so quotes, backslashes
// and even a NUL byte arrive escaped. The test on paths outside the snapshots relies on this when
// it sends a name with a NUL inside.
HttpResult restore(const ServerProcess& s, const std::string& token, const std::string& dir) {
    return s.post("/backup-restore", json{{"snapshot_dir", dir}}.dump(), bearer(token));
}

// Returns the parsed answer, which has the fields of /backup-status. A function with a return
// value cannot use ASSERT, so a bad status is only recorded and parsing goes on; a body that is
// not JSON then throws and ends the calling test.
json backup_now(const ServerProcess& s, const std::string& token) {
    const auto r = post_auth(s, "/backup-now", token);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
}

// directory_iterator promises no order, so the names are sorted. That lets callers compare two
// listings of a folder with == and name the expected order in advance. Folders and names with a
// leading dot are included.
std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Matches the part anywhere in the name, so the characters at its edges matter: ".restore-" is not
// found in "keystore.db.vor-restore-...", where a hyphen and not a dot stands before "restore".
bool any_name_contains(const fs::path& dir, const std::string& part) {
    for (const auto& name : dir_names(dir))
        if (name.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

// Each case starts a server of its own in a fresh folder, because the settings are handed over in
// the environment at the start.
TEST(AdminBackup, StatusBeforeAnyRunAndTheSettingsItReports) {
    struct Case {
        std::optional<std::string> interval, max_age;
        int interval_hours, max_age_days;
    };
    // The first case pins the defaults, 24 hours and 30 days. The others mix one good value with
    // one that falls back: "abc" is no number and gives 30, an interval of "0" gives 24, while
    // "+7" with its sign is read as 7.
    const Case cases[] = {{std::nullopt, std::nullopt, 24, 30}, {"6", "abc", 6, 30}, {"0", "+7", 24, 7}};
    for (const auto& c : cases) {
        TempDir tmp;
        ServerProcess server(tmp / "orgdata",
                             {{"ORG_BACKUP_INTERVAL_HOURS", c.interval}, {"ORG_BACKUP_MAX_AGE_DAYS", c.max_age},
                              {"ORG_BACKUP_DIR", std::nullopt}});
        ASSERT_TRUE(server.running()) << server.stderr_text();
        auto r = server.get("/backup-status");
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, R"({"error":"nicht angemeldet"})");
        // These calls come before the organisation is set up, so there is no token yet that could
        // be sent.
        for (const char* path : {"/backup-now", "/archive-now"}) {
            r = server.post(path, "");
            EXPECT_EQ(r.status, 401) << path;
        }
        const auto org = set_up_org(server);
        r = server.get("/backup-status", bearer(org.token));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "application/json");
        // The whole body is compared as text, which also pins the order of the keys and that
        // missing values are written as null instead of being left out.
        EXPECT_EQ(r.body, "{\"last_success_at\":null,\"last_error\":null,\"last_error_at\":null,\"interval_hours\":" +
                              std::to_string(c.interval_hours) +
                              ",\"max_age_days\":" + std::to_string(c.max_age_days) + ",\"snapshots\":[]}");
    }
}

// Walks one server through the ways a run can go: first snapshot, changed data, unchanged data,
// pruning. The steps build on each other, since the counts of 1, 2, 2 and 14 snapshots include
// what the earlier steps left.
TEST(AdminBackup, BackupNowMakesAVerifiableSnapshotSkipsUnchangedDataAndPrunes) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data, {{"ORG_BACKUP_DIR", std::nullopt}, {"ORG_BACKUP_MAX_AGE_DAYS", std::nullopt}});
    const auto org = set_up_org(server);

    // Taken before the call so that the reported success can be checked against it. Both are
    // compared as strings, which gives the order in time only while they share one format and one
    // offset.
    const std::string before = veltrano::rfc3339(veltrano::now());
    json status = backup_now(server, org.token);
    ASSERT_EQ(status["snapshots"].size(), 1u) << status.dump();
    const std::string dir = status["snapshots"][0]["dir"];
    EXPECT_TRUE(status["snapshots"][0]["created_at"].is_null());
    EXPECT_EQ(fs::path(dir).parent_path(), data / "backups");
    // The name is a UTC stamp to the second plus eight hex digits. With the stamp in front,
    // sorting by name sorts by time, and the random tail keeps two snapshots of the same second
    // apart.
    EXPECT_TRUE(std::regex_match(fs::path(dir).filename().string(),
                                 std::regex(R"(snapshot-\d{8}T\d{6}Z-[0-9a-f]{8})")))
        << dir;
    EXPECT_TRUE(status["last_error"].is_null());
    ASSERT_TRUE(status["last_success_at"].is_string());
    EXPECT_GE(status["last_success_at"].get<std::string>(), before);

    // The snapshot opens with the data key and holds the rows data.db had
    // then: everything but the entry that records this backup.
    const DataKey key = data_key_of(data / "keystore.db");
    // audit_actions yields texts such as "1 backup.created", the number of the entry followed by
    // its action.
    const auto live = audit_actions(data / "data.db", key);
    ASSERT_FALSE(live.empty());
    // The last number equals the count of entries, so the numbering starts at 1 and has no holes.
    EXPECT_EQ(live.back(), std::to_string(live.size()) + " backup.created");
    EXPECT_EQ(audit_actions(fs::path(dir) / "data.db", key), std::vector<std::string>(live.begin(), live.end() - 1));
    EXPECT_EQ(read_file(fs::path(dir) / "keystore.db"), read_file(data / "keystore.db"));

    // Each call is a run of its own; the audit entry of the first changed data.db.
    status = backup_now(server, org.token);
    EXPECT_EQ(status["snapshots"].size(), 2u);
    // Newest first by name; two made within one second go by their random part.
    EXPECT_TRUE(status["snapshots"][0]["dir"] == dir || status["snapshots"][1]["dir"] == dir);
    EXPECT_GE(status["snapshots"][0]["dir"].get<std::string>(), status["snapshots"][1]["dir"].get<std::string>());

    // With the fingerprint of the present data.db nothing is made, and the run counts as good.
    write_file(data / "backups" / ".last-source-fingerprint",
               run("sha256sum " + (data / "data.db").string()).substr(0, 64));
    // The fingerprint is the first 64 characters of the sha256sum output, the hex digest without
    // the file name after it. The earlier success time is kept to show that a skipped run still
    // moves it forward.
    const std::string previous_success = status["last_success_at"];
    status = backup_now(server, org.token);
    EXPECT_EQ(status["snapshots"].size(), 2u);
    // Strictly later, although both runs may fall within the same second, so the stamp has to
    // carry fractions of a second.
    EXPECT_GT(status["last_success_at"].get<std::string>(), previous_success);

    // 20 old snapshots beside the real ones: a new snapshot prunes down to the newest 14.
    for (int i = 0; i < 20; ++i) {
        // The ages run from 40 to 59 days, all past the default limit of 30. Each name has a
        // different day in its stamp, so it does no harm that the last digit repeats after ten
        // rounds.
        const auto t = veltrano::now() - std::chrono::days(40 + i);
        fs::create_directories(data / "backups" / ("snapshot-" + veltrano::compact_utc(t) + "-0000000" + std::to_string(i % 10)));
    }
    // With the fingerprint still in place the run would count as unchanged and make no snapshot.
    // Removing it forces a new one, and the pruning follows from that.
    fs::remove(data / "backups" / ".last-source-fingerprint");
    status = backup_now(server, org.token);
    ASSERT_EQ(status["snapshots"].size(), 14u);
    // The three real ones and the 11 youngest of the old ones are kept.
    const std::string oldest_kept = status["snapshots"][13]["dir"];
    const auto expected_oldest = veltrano::compact_utc(veltrano::now() - std::chrono::days(50));
    // Only the eight digits of the date are compared, since the time of day has moved on since the
    // folder was named.
    EXPECT_NE(oldest_kept.find(expected_oldest.substr(0, 8)), std::string::npos) << oldest_kept;
}

// Nothing here calls /backup-now; the snapshot has to come from the loop, which is set to a cycle
// of one second.
TEST(AdminBackup, MaintenanceLoopMakesTheBackupOnItsOwnOnceUnlocked) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data, {{"ORG_MAINTENANCE_INTERVAL_SECS", "1"}, {"ORG_BACKUP_DIR", std::nullopt}});
    // Locked: cycles run and do nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The backup folder itself is missing, so no run got as far as creating it while the server
    // was locked.
    EXPECT_FALSE(fs::exists(data / "backups"));
    const auto org = set_up_org(server);
    // The log is polled for up to 15 seconds instead of sleeping for a fixed time, because it is
    // not known at which point of its cycle the loop is when the setup unlocks the server.
    wait_until(std::chrono::seconds(15), [&] { return server.log().contains("Backup erstellt unter"); });
    EXPECT_TRUE(server.log().contains("INFO  veltrano_backend::kernhalle] Backup erstellt unter " +
                                      (data / "backups").string() + "/snapshot-"))
        << server.log();
    const auto status = json::parse(server.get("/backup-status", bearer(org.token)).body);
    EXPECT_EQ(status["snapshots"].size(), 1u) << "the interval of 24 hours holds the next run back";
}

// A backup and a restore say on standard output while they run, when the
// program that started the server asks for it (the desktop program reads
// it), and the server says nothing there otherwise.
TEST(AdminBackup, BackupsAndRestoresSayWhileTheyRunWhenAsked) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    {
        // Without ORG_REPORT_WORK standard output has to stay empty even though a backup runs. The
        // block ends this server before the next one opens the same data folder.
        ServerProcess quiet(data);
        const auto org = set_up_org(quiet);
        backup_now(quiet, org.token);
        EXPECT_EQ(quiet.stdout_text(), "");
    }
    ServerProcess server(data, {{"ORG_REPORT_WORK", "1"}});
    // The entry of the backup before changed data.db since its snapshot.
    const std::string token = login_token(server);
    // The organisation exists already from the first server, so logging in is enough here. A
    // restore needs the name of a listed snapshot, which this backup delivers.
    const std::string dir = backup_now(server, token)["snapshots"][0]["dir"];
    ASSERT_EQ(restore(server, token, dir).status, 200);

    // What was said, the lines that it advances aside; those lie only
    // between a beginning and its end.
    std::vector<std::string> said;
    // Holds the name of the work between its beginning and its end and is empty otherwise. A
    // progress line outside of any work is thus compared with the empty string and fails, as does
    // one that names other work than the one running.
    std::string running;
    std::istringstream out(server.stdout_text());
    for (std::string line; std::getline(out, line);) {
        if (line.starts_with("Arbeit läuft: ")) {
            EXPECT_EQ(line.substr(std::string("Arbeit läuft: ").size()), running) << server.stdout_text();
            continue;
        }
        // Progress lines never get here: how many there are depends on how long the work takes, so
        // they cannot be part of a fixed expectation.
        said.push_back(line);
        if (line.starts_with("Arbeit begonnen: ")) running = line.substr(std::string("Arbeit begonnen: ").size());
        if (line.starts_with("Arbeit beendet: ")) running.clear();
    }
    // The restore begins only after the backup has ended, so the two pairs must follow each other
    // without overlapping.
    const std::vector<std::string> expected{"Arbeit begonnen: Datensicherung", "Arbeit beendet: Datensicherung",
                                            "Arbeit begonnen: Wiederherstellung", "Arbeit beendet: Wiederherstellung"};
    EXPECT_EQ(said, expected) << server.stdout_text();
}

// What a backup and a restore cut off by the end of their server left
// behind goes at the next start, which says in the backup status that the
// backup did not finish, as a failed run at its folder's time. A server of
// the same data folder that cannot take the address, because the one
// still finishing its backup holds it, leaves the folder alone.
TEST(AdminBackup, LeftoversOfCutWorkGoAtTheNextStartWhichSaysTheBackupDidNotFinish) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    const fs::path backups = data / "backups";
    // Lists the backup folder first and the data folder second, each sorted, which is the order in
    // which the expected names are written below. Matching by prefix leaves out finished snapshots
    // and the live databases.
    const auto leftovers = [&] {
        std::vector<std::string> found;
        for (const auto& name : dir_names(backups))
            if (name.starts_with(".unfertig-")) found.push_back("backups/" + name);
        for (const auto& name : dir_names(data))
            if (name.starts_with(".restore-")) found.push_back(name);
        return found;
    };
    const std::vector<std::string> left{"backups/.unfertig-snapshot-20260314T101112Z-0a1b2c3d",
                                        ".restore-5e6f7a8b-data.db", ".restore-5e6f7a8b-keystore.db"};
    std::string snapshot;
    {
        ServerProcess holder(data);
        const auto org = set_up_org(holder);
        // This real backup creates the backup folder and is the finished snapshot that must
        // survive the removal of the leftovers further down.
        snapshot = backup_now(holder, org.token)["snapshots"][0]["dir"];
        // As the holder's own backup and restore would leave them, were it
        // killed now.
        fs::create_directories(backups / ".unfertig-snapshot-20260314T101112Z-0a1b2c3d");
        write_file(backups / ".unfertig-snapshot-20260314T101112Z-0a1b2c3d" / "data.db", "halb");
        write_file(backups / ".unfertig-snapshot-20260314T101112Z-0a1b2c3d" / "data.db-journal", "halb");
        write_file(data / ".restore-5e6f7a8b-data.db", "halb");
        write_file(data / ".restore-5e6f7a8b-keystore.db", "halb");
        // Is given the port the holder is listening on, so it cannot bind and ends. That the
        // leftovers are still there afterwards shows that a server does not remove them before it
        // has the address.
        ServerProcess second(data, {{"ORG_ADDR", "127.0.0.1:" + std::to_string(holder.port())}});
        EXPECT_FALSE(second.running());
        EXPECT_EQ(leftovers(), left);
        ASSERT_EQ(holder.stop(), 0);
    }
    // A regular stop does not remove them either, so it is the start below that has to do it.
    EXPECT_EQ(leftovers(), left);

    ServerProcess server(data);
    ASSERT_TRUE(server.running()) << server.stderr_text();
    // Once the server counts as running, the leftovers are already gone.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    const auto status = json::parse(server.get("/backup-status", bearer(login_token(server))).body);
    EXPECT_EQ(status["last_error"], "Die letzte Datensicherung wurde unterbrochen und nicht abgeschlossen.");
    // The time comes from the name of the cut folder and not from the clock at the start:
    // 20260314T101112Z becomes 2026-03-14T10:11:12+00:00.
    EXPECT_EQ(status["last_error_at"], "2026-03-14T10:11:12+00:00");
    // The holder's successful backup is not carried over into the status of the new process,
    // although its snapshot is still listed.
    EXPECT_TRUE(status["last_success_at"].is_null());
    ASSERT_EQ(status["snapshots"].size(), 1u) << status.dump();
    EXPECT_EQ(status["snapshots"][0]["dir"], snapshot);
    EXPECT_NE(server.log().find("Die letzte Datensicherung wurde unterbrochen und nicht abgeschlossen."),
              std::string::npos);
}

TEST(AdminBackup, ArchiveNowArchivesFinishedRequestsAndAnswersOk) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data);
    const auto org = set_up_org(server);
    // Make sure the domain schema is there, then add a request finished long ago.
    ASSERT_EQ(server.get("/audit-log", bearer(org.token)).status, 200);
    {
        // The row is written straight into the file with the key from the key store. The block
        // closes this connection before the server is asked to archive.
        const DataKey key = data_key_of(data / "keystore.db");
        auto conn = ks::open_data_db(data / "data.db", key);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute("INSERT INTO partners (id, name, org_type, x25519, ed25519, fingerprint, created_at) "
                                  "VALUES ('p1', 'Praxis', 'praxis', x'01', x'02', 'FP', '2026-01-01T00:00:00+00:00')"));
        // The status "issued" together with a last change in 2020 makes the request due for
        // archiving. It names the partner inserted just before.
        ASSERT_TRUE(conn->execute(
            "INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, "
            "request_type, status, created_by, created_at, updated_at) VALUES ('r1', 'p1', 'outgoing', 'Erika', "
            "'Muster', '1940-01-01', 'prescription', 'issued', 'a', '2020-01-01T00:00:00+00:00', "
            "'2020-01-01T00:00:00+00:00')"));
    }
    // The second pass finds nothing left to archive. It has to answer the same, and it must not
    // log a line about 0 requests, which is checked below.
    for (int pass = 0; pass < 2; ++pass) {
        const auto r = post_auth(server, "/archive-now", org.token);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"ok":true})");
    }
    const std::string log = server.log();
    EXPECT_TRUE(log.contains("1 Anfrage(n) automatisch archiviert")) << log;
    EXPECT_FALSE(log.contains("0 Anfrage(n)"));
    const DataKey key = data_key_of(data / "keystore.db");
    auto conn = ks::open_data_db(data / "data.db", key);
    ASSERT_TRUE(conn);
    // There are two layers to the result: the outer one says whether the query worked, the inner
    // one whether the column holds a value. A null archived_at would fill only the outer layer, so
    // the assertion asks for both.
    auto archived = conn->query_one<std::optional<std::string>>(
        "SELECT archived_at FROM requests WHERE id = 'r1'", {},
        [](const veltrano::db::Row& r) { return r.opt_text(0); });
    ASSERT_TRUE(archived && *archived);
}

// The account is added after the first snapshot and before the restore, which makes it the marker
// for the two states: missing in the restored files, present in the ones set aside.
TEST(AdminRestore, RestoredDataIsServedAfterLoginAndLaterWritesLandInTheLiveFiles) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    std::string first_dir;
    {
        ServerProcess server(data);
        const auto org = set_up_org(server);
        first_dir = backup_now(server, org.token)["snapshots"][0]["dir"];
        auto r = server.post("/users",
                             json{{"email", "pfleger@pflege.example"}, {"display_name", "Pfleger"}, {"role", "user"},
                                  {"password", "pfleger-pw"}}
                                 .dump(),
                             bearer(org.token));
        ASSERT_EQ(r.status, 200) << r.body;
        // Shows that the account works before the restore, so that its failed login afterwards can
        // only mean that the key store was replaced.
        ASSERT_FALSE(login_token(server, "pfleger@pflege.example", "pfleger-pw").empty());
        backup_now(server, org.token);

        r = restore(server, org.token, first_dir);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, "{\"restored_from\":" + json(first_dir).dump() + ",\"restart_required\":true}");
        // Every session has ended, the caller's too.
        r = server.get("/backup-status", bearer(org.token));
        EXPECT_EQ(r.status, 401);
        // The restore locks the server as well as ending the sessions. The administrator's login
        // below unlocks it again with the restored key store.
        EXPECT_EQ(json::parse(server.get("/status").body)["unlocked"], false);

        // The key store of the snapshot is in use: the account added later is gone.
        EXPECT_TRUE(login_token(server, "pfleger@pflege.example", "pfleger-pw").empty());
        const std::string token = login_token(server);
        ASSERT_FALSE(token.empty());
        // data.db of the snapshot was taken before any backup entry was written.
        r = server.get("/audit-log", bearer(token));
        ASSERT_EQ(r.status, 200);
        for (const auto& e : json::parse(r.body)) EXPECT_NE(e["action"], "backup.created") << r.body;
        // Three failed logins of the administrator, which together with the one of the removed
        // account above make the four that are counted below. They must land in the restored file
        // and not in the one set aside.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(login_token(server, kAdminEmail, "falsch").empty());
        backup_now(server, token);
        // The server has to be stopped before the files are read with the sqlite3 tool and a
        // second server is started on them.
        EXPECT_EQ(server.stop(), 0);
    }
    // The set-aside files are the complete old ones; the live ones got the later writes.
    const auto names = dir_names(data);
    const auto aside = std::find_if(names.begin(), names.end(),
                                    [](const std::string& n) { return n.starts_with("keystore.db.vor-restore-"); });
    // Must be an ASSERT, since the iterator is dereferenced below and would otherwise point past
    // the end.
    ASSERT_NE(aside, names.end());
    EXPECT_TRUE(any_name_contains(data, "data.db.vor-restore-"));
    EXPECT_FALSE(any_name_contains(data, ".restore-"));
    const std::string live_ks = quoted((data / "keystore.db").string());
    EXPECT_EQ(run("sqlite3 " + live_ks + " \"SELECT count(*) FROM users WHERE email = 'pfleger@pflege.example'\""), "0");
    // One failure of the removed account plus three of the administrator. The lockout counter
    // below is kept per address and so shows only the three.
    EXPECT_EQ(run("sqlite3 " + live_ks + " \"SELECT count(*) FROM login_audit WHERE event = 'login_failed'\""), "4");
    // The failed logins after the restore were counted in the live file.
    EXPECT_EQ(run("sqlite3 " + live_ks + " \"SELECT failures FROM login_lockouts WHERE key = '" +
                  std::string(kAdminEmail) + "'\""),
              "3");
    EXPECT_EQ(run("sqlite3 " + quoted((data / *aside).string()) +
                  " \"SELECT count(*) FROM users WHERE email = 'pfleger@pflege.example'\""),
              "1");
    // All failed logins came after the restore. A count above 0 would mean that the server went on
    // writing to the old file after it was moved.
    EXPECT_EQ(run("sqlite3 " + quoted((data / *aside).string()) +
                  " \"SELECT count(*) FROM login_audit WHERE event = 'login_failed'\""),
              "0");
    const DataKey key = data_key_of(data / "keystore.db");
    const std::vector<std::string> live_actions = audit_actions(data / "data.db", key);
    // The snapshot was taken before its own entry was written, so the restored trail was empty and
    // the one backup after the restore becomes number 1. The two entries from before the restore
    // exist only in the file set aside.
    const std::vector<std::string> expected_actions{"1 backup.created"};
    EXPECT_EQ(live_actions, expected_actions);

    // After a restart the restored state and everything after it are there.
    ServerProcess again(data);
    const std::string token = login_token(again);
    ASSERT_FALSE(token.empty());
    const auto exported = json::parse(again.get("/audit-log", bearer(token)).body);
    int failed = 0, created = 0;
    for (const auto& e : exported) {
        // A comparison adds 1 when it holds and 0 when it does not.
        failed += e["action"] == "login_failed";
        created += e["action"] == "backup.created";
    }
    EXPECT_EQ(failed, 4);
    EXPECT_EQ(created, 1);
    const auto verify = again.get("/audit-log/verify", bearer(token));
    EXPECT_EQ(json::parse(verify.body)["auth_audit_log"]["status"], "ok") << verify.body;
    EXPECT_EQ(json::parse(verify.body)["data_audit_log"]["status"], "ok") << verify.body;
}

// Refused calls of each kind come first and one good restore last. Only that success proves that
// the refusals were due to the path or the token and not to a restore that never works.
TEST(AdminRestore, GuardsAndPathsOutsideTheListedSnapshotsChangeNothing) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data);
    const auto org = set_up_org(server);

    // No backup has run yet, so the folder is missing, and this gets a message of its own instead
    // of the one for an unknown snapshot.
    auto r = restore(server, org.token, (data / "backups" / "snapshot-x").string());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"kein Backup-Verzeichnis vorhanden"})");

    const std::string dir = backup_now(server, org.token)["snapshots"][0]["dir"];
    r = server.post("/users",
                    json{{"email", "pfleger@pflege.example"}, {"display_name", "Pfleger"}, {"role", "user"},
                         {"password", "pfleger-pw"}}
                        .dump(),
                    bearer(org.token));
    ASSERT_EQ(r.status, 200);
    const std::string user_token = login_token(server, "pfleger@pflege.example", "pfleger-pw");
    ASSERT_FALSE(user_token.empty());
    r = server.post("/recover", json{{"recovery_code", org.recovery_code}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // A session opened with the recovery code has to be refused like that of an ordinary user.
    const std::string recovery_token = json::parse(r.body)["token"];

    // A snapshot reached through a link that leads out of the backup directory.
    fs::create_directories(tmp / "draussen");
    // The copy outside is complete, so nothing but its place can be the reason to refuse it.
    fs::copy(dir, tmp / "draussen" / fs::path(dir).filename(), fs::copy_options::recursive);
    fs::create_directory_symlink(tmp / "draussen" / fs::path(dir).filename(),
                                 data / "backups" / "snapshot-20990101T000000Z-verweis0");

    // Taken after the setup is finished, so that a difference later on can only come from the
    // refused restores.
    const auto files_before = dir_names(data);
    r = server.post("/backup-restore", "{kein json", bearer(org.token));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with("Json deserialize error: ")) << r.body;
    r = server.post("/backup-restore", json{{"snapshot_dir", dir}}.dump());
    EXPECT_EQ(r.status, 401);
    for (const auto& token : {user_token, recovery_token}) {
        r = restore(server, token, dir);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, R"({"error":"nur Administratoren dürfen Backups zurückspielen"})");
    }
    // Besides plain foreign paths the list has ones that leave the snapshot through "..", a file
    // inside it, a missing name, the link from above and the empty string. The NUL entry needs the
    // explicit length of 2, because a string built without it would end at the NUL. Even a
    // trailing slash is refused: the name must match the listed one exactly.
    const std::vector<std::string> outside = {
        "/tmp",
        data.string(),
        (data / "backups").string(),
        (data / "backups" / "..").string(),
        dir + "/../..",
        dir + "/../../backups/../keystore.db",
        dir + "/data.db",
        dir + "-gibt-es-nicht",
        (data / "backups" / "snapshot-20990101T000000Z-verweis0").string(),
        (tmp / "draussen" / fs::path(dir).filename()).string(),
        "",
        dir + std::string("\0x", 2),
        dir + "/",
        // Another spelling of the listed snapshot that stays inside is still
        // not the name the status lists.
        (data / "backups" / "." / ".." / "backups").string() + "/" + fs::path(dir).filename().string(),
    };
    for (const auto& path : outside) {
        r = restore(server, org.token, path);
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.body, R"({"error":"unbekannter Snapshot"})") << path;
    }
    EXPECT_EQ(dir_names(data), files_before);
    EXPECT_EQ(server.get("/backup-status", bearer(org.token)).status, 200);
    // Any of the two sessions may read the status; only restoring is kept to administrators.
    EXPECT_EQ(server.get("/backup-status", bearer(user_token)).status, 200);

    r = restore(server, org.token, dir);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["restored_from"], dir);
}

// Breaks two snapshots in different ways, so that the restore fails at different steps, and then
// checks that files, session and open database are as they were.
TEST(AdminRestore, ASnapshotThatFailsHalfWayLeavesTheLiveDataAndTheSessions) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data);
    const auto org = set_up_org(server);
    const std::string first = backup_now(server, org.token)["snapshots"][0]["dir"];
    const std::string second = backup_now(server, org.token)["snapshots"][0]["dir"];
    backup_now(server, org.token);
    const auto files_before = dir_names(data);
    // The bytes are kept as well as the names, since a restore that had swapped the contents would
    // leave the listing unchanged.
    const std::string keystore_before = read_file(data / "keystore.db");
    const std::string data_before = read_file(data / "data.db");

    // The first snapshot's key store cannot be copied: its data.db is already
    // copied and verified when the copy fails.
    fs::remove(fs::path(first) / "keystore.db");
    // A folder in place of the file still exists under that name but cannot be copied as a file,
    // which brings about the failure at exactly this step.
    fs::create_directory(fs::path(first) / "keystore.db");
    auto r = restore(server, org.token, first);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["error"], "Dateifehler: ist ein Verzeichnis") << r.body;

    // The second one was written under another data key.
    fs::remove(fs::path(second) / "data.db");
    {
        // Opening a path without a file creates a new database, here under a random key. The
        // snapshot then looks complete but does not open with the key in its key store. The block
        // closes the file before the restore reads it.
        auto other = ks::open_data_db(fs::path(second) / "data.db", DataKey::random());
        ASSERT_TRUE(other);
    }
    r = restore(server, org.token, second);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Snapshot ließ sich nicht verifizieren"})");

    // Still unlocked, same session, same files, and the database in use is the live one.
    EXPECT_EQ(dir_names(data), files_before);
    EXPECT_EQ(read_file(data / "keystore.db"), keystore_before);
    EXPECT_EQ(read_file(data / "data.db"), data_before);
    r = server.get("/audit-log", bearer(org.token));
    ASSERT_EQ(r.status, 200);
    int created = 0;
    for (const auto& e : json::parse(r.body)) created += e["action"] == "backup.created";
    // One entry for each of the three backups above; a restored snapshot would hold fewer.
    EXPECT_EQ(created, 3);
    backup_now(server, org.token);
    // The fourth entry is read from the file on disk, so the server is still writing to the live
    // database and not to a copy.
    EXPECT_EQ(audit_actions(data / "data.db", data_key_of(data / "keystore.db")).size(), 4u);
}

TEST(AdminAudit, ExportMergesBothTrailsNewestFirstWithinTheLimit) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data);
    const auto org = set_up_org(server);
    EXPECT_EQ(server.get("/audit-log").status, 401);
    EXPECT_EQ(server.get("/audit-log/verify").status, 401);

    auto r = server.get("/audit-log", bearer(org.token));
    // Setting up the organisation leaves no entry in either trail, so the counts below start from
    // zero.
    EXPECT_EQ(r.body, "[]");
    r = server.get("/audit-log/verify", bearer(org.token));
    EXPECT_EQ(r.body, R"({"auth_audit_log":{"entries":0,"status":"ok"},"data_audit_log":{"entries":0,"status":"ok"}})");

    // Backups and logins alternate, so the entries of the two trails interleave in time. An export
    // that merely put one trail after the other would fail the order checked below.
    backup_now(server, org.token);
    const std::string token = login_token(server);
    backup_now(server, token);
    EXPECT_TRUE(login_token(server, kAdminEmail, "falsch").empty());

    r = server.get("/audit-log", bearer(token));
    ASSERT_EQ(r.status, 200);
    const auto all = json::parse(r.body);
    std::vector<std::string> actions;
    for (const auto& e : all) actions.push_back(e["action"]);
    EXPECT_EQ(actions, (std::vector<std::string>{"login_failed", "backup.created", "login_success", "backup.created"}));
    // Equal times are allowed, since two entries may carry the same stamp.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]["at"], all[i]["at"]);
    // Keys in byte order; a login event has no target, a job acts as "system".
    const std::regex domain_entry(
        R"(\{"action":"backup\.created","actor":"system","at":"[^"]+\+00:00","detail":"[^"]+/snapshot-[^"]+","target_id":null,"target_type":null\})");
    const std::regex login_entry(
        R"(\{"action":"login_failed","actor":"chefin@pflege\.example","at":"[^"]+","detail":null,"target_id":null,"target_type":null\})");
    EXPECT_TRUE(std::regex_search(r.body, domain_entry)) << r.body;
    EXPECT_TRUE(std::regex_search(r.body, login_entry)) << r.body;

    struct Case {
        std::string query;
        std::size_t size;
    };
    // Limits below 1 are raised to 1, and one far above the number of entries returns all 4. An
    // empty target_id is still a filter and matches nothing, because none of these entries has a
    // target.
    const Case cases[] = {{"?limit=1", 1}, {"?limit=0", 1}, {"?limit=-5", 1}, {"?limit=3", 3},
                          {"?limit=1000000", 4}, {"?target_id=r1", 0}, {"?target_id=", 0}};
    for (const auto& c : cases) {
        r = server.get("/audit-log" + c.query, bearer(token));
        ASSERT_EQ(r.status, 200) << c.query;
        const auto part = json::parse(r.body);
        EXPECT_EQ(part.size(), c.size) << c.query;
        // A limited export must be the beginning of the full one, so the limit has to apply after
        // merging and not to each trail alone.
        for (std::size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], all[i]) << c.query;
    }
    r = server.get("/audit-log?limit=viele", bearer(token));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with("Query deserialize error: ")) << r.body;
}

// Both trails get three entries, then each is changed behind the server's back in its own way, to
// show that the check tells an edit from a deletion.
TEST(AdminAudit, VerificationFindsAnEditedAndADeletedEntry) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    {
        ServerProcess server(data);
        const auto org = set_up_org(server);
        // The login inside the loop adds one entry to the login trail for each backup in the
        // other, which gives three in both.
        for (int i = 0; i < 3; ++i) backup_now(server, login_token(server));
        const auto r = server.get("/audit-log/verify", bearer(org.token));
        EXPECT_EQ(r.body,
                  R"({"auth_audit_log":{"entries":3,"status":"ok"},"data_audit_log":{"entries":3,"status":"ok"}})");
        EXPECT_EQ(server.stop(), 0);
    }
    // One stored field of the login trail edited with the sqlite3 tool, one
    // row of the domain trail deleted under the data key.
    run("sqlite3 " + quoted((data / "keystore.db").string()) +
        " \"UPDATE login_audit SET detail = 'nachträglich' WHERE seq = 2\"");
    {
        const DataKey key = data_key_of(data / "keystore.db");
        auto conn = ks::open_data_db(data / "data.db", key);
        ASSERT_TRUE(conn);
        auto deleted = conn->execute("DELETE FROM audit_log WHERE seq = 2");
        // The statement returns the number of rows it removed. Exactly one must go, or the gap
        // expected below would not arise.
        ASSERT_TRUE(deleted && *deleted == 1);
    }
    ServerProcess server(data);
    // This login appends a new entry behind the edited one, and the check must still name the
    // place of the break.
    const std::string token = login_token(server);
    const auto r = server.get("/audit-log/verify", bearer(token));
    EXPECT_EQ(r.status, 200);
    // The edited row kept its number but no longer fits its stored hash, so it is reported at 2.
    // In the other trail rows 1 and 3 are left: after 1 the check expects 2 and finds 3.
    EXPECT_EQ(r.body,
              R"({"auth_audit_log":{"at_seq":2,"status":"hash_mismatch"},"data_audit_log":{"expected_seq":2,"found_seq":3,"status":"gap"}})");
}
