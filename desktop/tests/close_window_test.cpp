// Closing the window as a window manager asks it to (WM_DELETE_WINDOW): with
// typed work the page asks first, as a dialog with changes does, and the
// window stays with everything in place until "Verwerfen"; without typed
// work, or with a page that cannot answer, it closes at once or within the
// program's limit, and its server ends with it, once it has finished what
// it was doing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "core/data_folder.hpp"
#include "desktop_support.hpp"
#include "interface_support.hpp"
#include "keystore/backup.hpp"
#include "keystore/datadb.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/test_cost.hpp"
#include "window_close.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens "Neuer Termin" in the calendar and reports where its title field is,
// then every change of the field or of a question over it, with the middle
// of each of the question's buttons.
constexpr const char* kAppointmentScript = R"JS(
(async () => {
  if (!(await loggedIn('#/kalender'))) return;
  (await waitFor(() => buttonOf('Neuer Termin'))).click();
  const field = await waitFor(() => fieldOf('Titel'));
  report('field at ' + centre(field));
  let seen = '';
  for (;;) {
    const question = [...document.querySelectorAll('[role=dialog]')].find((d) =>
      d.querySelector('h2')?.textContent === 'Änderungen verwerfen?');
    const titel = fieldOf('Titel');
    const now = question
      ? 'question ' + question.innerText.replace(/\s+/g, ' ').trim() +
        ' | Weiter bearbeiten at ' + centre(buttonOf('Weiter bearbeiten', question)) +
        ' | Verwerfen at ' + centre(buttonOf('Verwerfen', question))
      : 'titel ' + (titel ? JSON.stringify(titel.value) + (document.activeElement === titel ? ' focused' : '') : '-');
    if (now !== seen) report((seen = now));
    await sleep(50);
  }
})();
)JS";

// The point after `label` + " at " in the last report that holds it.
std::pair<int, int> point_after(const std::string& out, const std::string& label) {
    const auto all = reports(out);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const auto at = it->find(label + " at ");
        if (at == std::string::npos) continue;
        int x = 0, y = 0;
        std::istringstream(it->substr(at + label.size() + 4)) >> x >> y;
        return {x, y};
    }
    return {0, 0};
}

// The engine's page processes of the program whose home is `home`; they
// outlive it when it leaves them behind.
std::vector<std::string> page_processes(const fs::path& home) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file(entry.path() / "comm") != "WebKitWebProces\n") continue;
        std::string env = read_file(entry.path() / "environ");
        std::replace(env.begin(), env.end(), '\0', '\n');
        if (env.find("\nHOME=" + home.string() + "\n") != std::string::npos) found.push_back(pid);
    }
    return found;
}

class WindowClose : public SessionBusWindow {
protected:
    // The interface in the window with "Neuer Termin" open, as its first
    // report says; none when it did not get there.
    DesktopProcess* open_new_appointment() {
        window_ = open_interface(dir_, xvfb_, session_script(kAppointmentScript, port_), port_);
        if (HasFailure()) return nullptr;
        EXPECT_TRUE(window_->wait_stdout("test-report: titel \"\"", kStartLimit + 30s))
            << window_->stdout_text() << window_->stderr_text();
        EXPECT_EQ(http_call("GET", status_url()).status, 200);
        return HasFailure() ? nullptr : window_.get();
    }
    std::string status_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/status"; }

    const int port_ = free_port();
    std::unique_ptr<DesktopProcess> window_;
};

TEST_F(WindowClose, TypedWorkAsksFirstAndTheWindowStaysUntilVerwerfen) {
    DesktopProcess* opened = open_new_appointment();
    ASSERT_TRUE(opened);
    DesktopProcess& app = *opened;

    XInput input(xvfb_.display());
    ASSERT_TRUE(input.ok());
    const auto [fx, fy] = point_after(app.stdout_text(), "field");
    ASSERT_TRUE(input.click(desktop::kProductName, fx, fy));
    input.type("Visite Muster");
    ASSERT_TRUE(app.wait_stdout("test-report: titel \"Visite Muster\" focused", 30s)) << app.stdout_text();

    const std::string asked =
        "test-report: question Änderungen verwerfen? Was Sie eingegeben und noch nicht gespeichert oder gesendet "
        "haben, geht verloren. Weiter bearbeiten Verwerfen | Weiter bearbeiten at ";
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    ASSERT_TRUE(app.wait_stdout(asked, 30s)) << app.stdout_text() << app.stderr_text();

    // "Weiter bearbeiten": the question goes, the field keeps its text and
    // the focus, and typing goes on there.
    const auto [kx, ky] = point_after(app.stdout_text(), "Weiter bearbeiten");
    ASSERT_TRUE(input.click(desktop::kProductName, kx, ky));
    ASSERT_TRUE(wait_until(30s, [&] { return occurrences(app.stdout_text(), "titel \"Visite Muster\" focused") == 2; }))
        << app.stdout_text();
    input.type(" 2");
    ASSERT_TRUE(app.wait_stdout("test-report: titel \"Visite Muster 2\" focused", 30s)) << app.stdout_text();
    // The window and its server stay, also past the time the program gives a
    // page that does not answer.
    EXPECT_FALSE(wait_until(desktop::kPageAnswerLimit + 2s, [&] { return !process_alive(app.pid()); }));
    EXPECT_EQ(http_call("GET", status_url()).status, 200);

    // Asked again, "Verwerfen" closes the window, and the server ends with it.
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    ASSERT_TRUE(wait_until(30s, [&] { return occurrences(app.stdout_text(), asked) == 2; })) << app.stdout_text();
    const auto [vx, vy] = point_after(app.stdout_text(), "Verwerfen");
    ASSERT_TRUE(input.click(desktop::kProductName, vx, vy));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    EXPECT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url()).status == 0; }));
}

// A dialog opened and left as it was is no typed work.
TEST_F(WindowClose, WithoutTypedWorkTheWindowClosesAtOnceAndItsServerEnds) {
    DesktopProcess* opened = open_new_appointment();
    ASSERT_TRUE(opened);
    DesktopProcess& app = *opened;

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    EXPECT_EQ(app.stdout_text().find("test-report: question"), std::string::npos) << app.stdout_text();
    EXPECT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url()).status == 0; }));
}

// Closed while its server makes a backup of a few hundred megabytes, the
// window asks first, waiting being the default; closed anyway, it goes at
// once, and its server finishes the backup before the program ends, given
// the time it takes however busy the machine: the snapshot is complete,
// restorable, listed and entered in the audit trail, and the server was
// never killed.
TEST_COST(40, HOLDS_CORE);
TEST_F(WindowClose, ClosedDuringABackupTheCloseAsksAndTheServerFinishesItFirst) {
    const fs::path orgdata = dir_ / "data" / desktop::kIdentifier / "orgdata";
    constexpr int kPieces = 16;  // of 16 MiB: a backup of 256 MiB
    window_ = open_interface(dir_, xvfb_, interface_script("whenLoaded(() => report('ready'));"), port_,
                             [&](const ServerProcess&, const std::string&) {
                                 auto conn = keystore::open_data_db(orgdata / "data.db",
                                                                    data_key_of(orgdata / "keystore.db"));
                                 ASSERT_TRUE(conn);
                                 ASSERT_TRUE(conn->execute_script("CREATE TABLE ballast (b BLOB); BEGIN;"));
                                 for (int i = 0; i < kPieces; ++i)
                                     ASSERT_TRUE(conn->execute("INSERT INTO ballast (b) VALUES (?1)",
                                                               {db::Param::Blob(16 << 20, static_cast<std::uint8_t>(i))}));
                                 ASSERT_TRUE(conn->execute_script("COMMIT;"));
                             });
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window_;
    ASSERT_TRUE(app.wait_stdout("test-report: ready", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url()).status == 200; }));

    const std::string api = "https://127.0.0.1:" + std::to_string(port_) + "/api";
    CallOptions login;
    login.headers.push_back("Content-Type: application/json");
    const auto r = http_call("POST", api + "/login",
                             nlohmann::json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump(), login);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = nlohmann::json::parse(r.body).at("token");
    CallOptions slow = bearer(token);
    slow.timeout_ms = 600000;
    std::jthread backup([&] { http_call("POST", api + "/backup-now", std::string(), slow); });
    const fs::path backups = backup_dir(orgdata);
    const auto entries = [&](std::string_view prefix) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(backups, ec))
            if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().filename());
        return found;
    };
    const bool begun = app.wait_stderr("[kernhalle] Arbeit begonnen: Datensicherung", kStartLimit);
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    const std::string asked =
        "test-report: close-question Eine Datensicherung läuft noch. Das Fenster schließt sich von selbst, sobald sie "
        "fertig ist. Wenn Sie es trotzdem jetzt schließen, wird sie im Hintergrund zu Ende geführt; schalten Sie den "
        "Computer bis dahin nicht aus. | Warten at ";
    const bool question = app.wait_stdout(asked, 30s);
    ASSERT_TRUE(begun) << app.stderr_text();
    ASSERT_TRUE(question) << app.stdout_text() << app.stderr_text();

    XInput input(xvfb_.display());
    ASSERT_TRUE(input.ok());
    const auto [x, y] = point_after(app.stdout_text(), "Trotzdem schließen");
    ASSERT_TRUE(input.click("Datensicherung läuft", x, y));
    const auto answered = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - answered).count();
    };
    // The window goes at once; its server goes on with the backup.
    EXPECT_TRUE(wait_until(30s, [&] { return !find_window(xvfb_.display(), desktop::kProductName, 0ms); }));
    std::cout << "the window was gone " << since() << " ms after \"Trotzdem schließen\", the backup "
              << (app.stderr_text().find("[kernhalle] Arbeit beendet") == std::string::npos ? "still running" : "done")
              << "\n";
    EXPECT_EQ(app.wait_exit(desktop::kWorkSilenceLimit + kStartLimit), 0) << app.stderr_text();
    std::cout << "the program ended " << since() << " ms after \"Trotzdem schließen\"\n";
    backup.join();

    const std::string log = app.stderr_text();
    EXPECT_NE(log.find("[kernhalle] Arbeit beendet: Datensicherung"), std::string::npos) << log;
    EXPECT_NE(log.find("[kernhalle] Prozess beendet: exit code 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("signal 9"), std::string::npos) << log;
    EXPECT_TRUE(entries(keystore::kPartialSnapshotPrefix).empty());
    const auto snapshots = entries(keystore::kSnapshotPrefix);
    ASSERT_EQ(snapshots.size(), 1u);
    const DataKey key = data_key_of(orgdata / "keystore.db");
    const auto trail = audit_actions(orgdata / "data.db", key);
    EXPECT_TRUE(std::any_of(trail.begin(), trail.end(), [](const std::string& a) { return a.ends_with(" backup.created"); }))
        << ::testing::PrintToString(trail);
    // Restorable: the copy opens under the key, whole, with every piece.
    const fs::path snapshot = backups / snapshots[0];
    EXPECT_TRUE(keystore::verify_snapshot_db(snapshot / "data.db", key));
    EXPECT_TRUE(fs::exists(snapshot / "keystore.db"));
    auto copy = keystore::open_data_db(snapshot / "data.db", key);
    ASSERT_TRUE(copy);
    const auto check = copy->query_one<std::string>("PRAGMA quick_check", {}, [](const db::Row& row) { return row.text(0); });
    EXPECT_EQ(check.value_or("-"), "ok");
    const auto pieces = copy->query_one<std::int64_t>("SELECT count(*) FROM ballast WHERE length(b) = 16777216", {},
                                                      [](const db::Row& row) { return row.i64(0); });
    EXPECT_EQ(pieces.value_or(-1), kPieces);
}

// The question's default is to wait: the window stays, and once the server
// says its work is done, the window closes by itself, asking the page again
// first (the person may have typed meanwhile). The server here is a script
// that says it makes a backup until the test lets it finish.
constexpr const char* kWorkingChild = R"(#!/bin/sh
trap 'exit 0' TERM
echo "Arbeit begonnen: Datensicherung"
while [ ! -e "$0.fertig" ]; do
  echo "Arbeit läuft: Datensicherung"
  sleep 0.2
done
echo "Arbeit beendet: Datensicherung"
while :; do sleep 1; done
)";

TEST_F(WindowClose, WaitingIsTheDefaultAndTheWindowClosesByItselfOnceTheBackupIsDone) {
    const auto window = open_test_page(dir_, xvfb_, "<!doctype html><html><body></body></html>",
                                       "let asked = 0;\n"
                                       "window.addEventListener('hegewarte-close', () => report('close asked ' + ++asked));\n"
                                       "whenLoaded(() => report('ready'));\n",
                                       kWorkingChild);
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: ready", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    ASSERT_TRUE(app.wait_stderr("[kernhalle] Arbeit begonnen: Datensicherung", kStartLimit)) << app.stderr_text();
    ASSERT_TRUE(find_window(xvfb_.display(), desktop::kProductName, kStartLimit));

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    ASSERT_TRUE(app.wait_stdout("test-report: close asked 1", 30s)) << app.stdout_text();
    ASSERT_TRUE(app.wait_stdout("test-report: close-question Eine Datensicherung läuft noch.", 30s))
        << app.stdout_text() << app.stderr_text();
    ASSERT_TRUE(find_window(xvfb_.display(), "Datensicherung läuft", kStartLimit));

    // Return takes the default.
    XInput input(xvfb_.display());
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(input.focus("Datensicherung läuft"));
    input.key("Return");
    ASSERT_TRUE(wait_until(30s, [&] { return !find_window(xvfb_.display(), "Datensicherung läuft", 0ms); }));
    EXPECT_TRUE(find_window(xvfb_.display(), desktop::kProductName, 0ms));
    EXPECT_TRUE(process_alive(app.pid()));

    write_file(dir_ / "child.sh.fertig", "");
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    EXPECT_NE(app.stdout_text().find("test-report: close asked 2"), std::string::npos) << app.stdout_text();
    EXPECT_EQ(occurrences(app.stdout_text(), "test-report: close-question"), 1u) << app.stdout_text();
}

// A page caught in a loop answers nothing, though it would keep the window
// if it could; the window closes all the same, once the program's limit has
// passed, and the looping page ends with it.
TEST_F(WindowClose, AHungPageCannotKeepTheWindowOpen) {
    const auto window = open_test_page(dir_, xvfb_, "<!doctype html><html><body></body></html>",
                                       "window.addEventListener('hegewarte-close', (e) => e.preventDefault());\n"
                                       "report('hanging');\n"
                                       "for (;;) {}\n");
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: hanging", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    ASSERT_TRUE(find_window(xvfb_.display(), desktop::kProductName, kStartLimit));
    ASSERT_FALSE(page_processes(dir_ / "home").empty());

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(desktop::kPageAnswerLimit + kStartLimit), 0) << app.stderr_text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "closed after " << took.count() << " ms\n";
    EXPECT_GE(took, desktop::kPageAnswerLimit);
    EXPECT_TRUE(wait_until(kStartLimit, [&] { return page_processes(dir_ / "home").empty(); }));
}

}  // namespace
}  // namespace veltrano::testing
