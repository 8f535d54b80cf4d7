// The desktop program as a user starts it: a real window in a private X
// server, the server child beside it, and the page talking to the program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "app_config.hpp"
#include "core/http/webview_origins.hpp"
#include "desktop_support.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test installs certificates only through this stand-in, so the real
// trust store is never touched. It records its argument and fails for a
// certificate issued to "fail".
fs::path fake_installer(const TempDir& dir) {
    // The call is logged before the certificate is looked at, so refused ones are recorded too.
    // The pattern is tied to the end of the subject and allows spaces around the equals sign,
    // which openssl may or may not print. Exit status 4 comes back in the page test as "Exit-Code
    // 4".
    return write_script(dir / "installer.sh",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/installer-calls.txt\"\n"
                        "openssl x509 -in \"$1\" -noout -subject 2>/dev/null | grep -q 'CN *= *fail$' && exit 4\n"
                        "exit 0\n");
}

// Gives each test its own X server and temporary folder. Programs started one after another in the
// same test share that folder, and with it their data.
class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
    }
    std::map<std::string, std::string> base_env(const fs::path& child) {
        return {{"VELTRANO_CERT_INSTALLER", fake_installer(dir_).string()},
                {"VELTRANO_KERNHALLE_BIN", child.string()}};
    }
    // Where the program is expected to keep the server's data; the first test compares it with the
    // ORG_DATA_DIR the child receives.
    fs::path orgdata() const { return dir_ / "data" / desktop::kIdentifier / "orgdata"; }

    TempDir dir_;
    Xvfb xvfb_;
};

TEST_F(DesktopWindow, OpensTheWindowStartsTheChildLogsItsOutputAndKillsItOnClose) {
    // exec replaces the shell with sleep under the same process id, so the id printed first is
    // still that of the process that has to be gone at the end.
    const auto child = write_script(dir_ / "child.sh",
                                    "#!/bin/sh\n"
                                    "echo \"pid=$$\"\n"
                                    "echo \"addr=$ORG_ADDR\"\n"
                                    "echo \"data=$ORG_DATA_DIR\"\n"
                                    "echo 'eine Warnung' >&2\n"
                                    "exec sleep 600\n");
    DesktopProcess app(dir_, xvfb_, base_env(child));

    const auto win = find_window(xvfb_.display(), desktop::kProductName, kStartLimit);
    ASSERT_TRUE(win) << app.stderr_text();
    EXPECT_EQ(win->width, 1200);
    EXPECT_EQ(win->height, 900);
    EXPECT_EQ(win->min_width, 800);
    EXPECT_EQ(win->min_height, 600);

    // The child's stderr arrives as WARN and its stdout as INFO, both marked with its name.
    ASSERT_TRUE(app.wait_stderr("[kernhalle] eine Warnung", kStartLimit)) << app.stderr_text();
    const std::string err = app.stderr_text();
    EXPECT_NE(err.find("INFO  hegewarte] [kernhalle] addr=0.0.0.0:8091\n"), std::string::npos) << err;
    EXPECT_NE(err.find("INFO  hegewarte] [kernhalle] data=" + orgdata().string() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("WARN  hegewarte] [kernhalle] eine Warnung\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(orgdata()));

    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(\[kernhalle\] pid=(\d+))")));
    // The match points into err, which therefore has to stay alive and unchanged up to here.
    const pid_t child_pid = std::stoi(m[1]);
    EXPECT_TRUE(process_alive(child_pid));
    EXPECT_NE(app.children().find(std::to_string(child_pid)), std::string::npos);

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    // Polled, because the child may still be listed for a moment when the program's own exit is
    // seen.
    EXPECT_TRUE(wait_until(kStartLimit, [&] { return !process_alive(child_pid); }));
}

// On a smaller screen, or beside panels, the window opens within the work
// area, so its lower part with the dialogs' buttons stays in reach; it never
// opens below its minimum size.
TEST_F(DesktopWindow, OpensWithinTheWorkAreaAndNotBelowItsMinimum) {
    struct Area {
        int x, y, width, height;
    };
    // The expected size is 1200x900 cut to the work area, then raised to at least 800x600. With an
    // area of 1216x560 the width stays 1200, and the height is cut to 560 and raised to 600. On a
    // 640x480 screen the minimum wins both ways, and the window is larger than the screen. Without
    // panels the whole screen is the work area.
    struct Case {
        int screen_width, screen_height;
        std::optional<Area> panels;  // the work area a window manager names
        int width, height;
    } cases[] = {
        {1366, 768, std::nullopt, 1200, 768},
        {1024, 700, std::nullopt, 1024, 700},
        {1920, 1080, Area{0, 32, 1920, 1000}, 1200, 900},
        {1366, 768, Area{0, 27, 1366, 693}, 1200, 693},
        {1280, 720, Area{64, 0, 1216, 560}, 1200, 600},
        {640, 480, std::nullopt, 800, 600},
    };
    const auto child = write_script(dir_ / "child.sh", "#!/bin/sh\nexec sleep 600\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height) +
                     (c.panels ? " with panels" : ""));
        // Each case needs a screen of its own size, so the fixture's X server is used here only to
        // decide about skipping.
        Xvfb screen(c.screen_width, c.screen_height);
        ASSERT_TRUE(screen.ok());
        // Declared before the program so that it outlives it: locals are destroyed in reverse
        // order, and the work area has to hold while the window opens.
        std::optional<WorkArea> area;
        if (c.panels) {
            area.emplace(screen.display(), c.panels->x, c.panels->y, c.panels->width, c.panels->height);
            ASSERT_TRUE(area->ok());
        }
        DesktopProcess app(dir_, screen, base_env(child));
        const auto win = find_window(screen.display(), desktop::kProductName, kStartLimit);
        ASSERT_TRUE(win) << app.stderr_text();
        EXPECT_EQ(win->width, c.width);
        EXPECT_EQ(win->height, c.height);
        EXPECT_EQ(win->min_width, 800);
        EXPECT_EQ(win->min_height, 600);
        // The program has to be gone before the next round starts another one on the same data
        // folder.
        ASSERT_TRUE(close_window(screen.display(), desktop::kProductName));
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    }
}

TEST_F(DesktopWindow, AChildThatEndsIsLoggedOnceAndNotRestarted) {
    // Counts its own starts in a file beside it, beginning at 0 when there is none, so a restart
    // would show as 2. It then fails at once, like a server whose port is taken.
    const auto child = write_script(dir_ / "child.sh",
                                    "#!/bin/sh\n"
                                    "n=$(cat \"$(dirname \"$0\")/starts\" 2>/dev/null || echo 0)\n"
                                    "echo $((n + 1)) > \"$(dirname \"$0\")/starts\"\n"
                                    "echo 'Port belegt' >&2\n"
                                    "exit 3\n");
    DesktopProcess app(dir_, xvfb_, base_env(child));
    ASSERT_TRUE(app.wait_stderr("Prozess beendet", kStartLimit)) << app.stderr_text();
    // The window opens even though the server has ended.
    ASSERT_TRUE(find_window(xvfb_.display(), desktop::kProductName, kStartLimit));
    const std::string err = app.stderr_text();
    EXPECT_NE(err.find("WARN  hegewarte] [kernhalle] Port belegt\n"), std::string::npos) << err;
    EXPECT_NE(err.find("WARN  hegewarte] [kernhalle] Prozess beendet: exit code 3\n"), std::string::npos) << err;
    EXPECT_EQ(read_file(dir_ / "starts"), "1\n");

    // Closing after the child has ended: the kill finds nothing, the exit is clean.
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    // Read again after the exit, since a restart could also have happened while closing.
    EXPECT_EQ(read_file(dir_ / "starts"), "1\n");
}

TEST_F(DesktopWindow, MissingServerProgramEndsStartUp) {
    // Nothing was ever written at this path, so starting the child fails and the program ends with
    // status 1 instead of showing a window without a server.
    DesktopProcess app(dir_, xvfb_, base_env(dir_ / "kernhalle"));
    EXPECT_EQ(app.wait_exit(kStartLimit), 1);
    EXPECT_NE(app.stderr_text().find("kernhalle-Sidecar konnte nicht gestartet werden"), std::string::npos)
        << app.stderr_text();
}

TEST_F(DesktopWindow, RealServerAnswersAndItsCertificateIsTrustedOnce) {
    const char* kernhalle = KERNHALLE_TEST_BIN;
    // A port of its own keeps the test from meeting a server already running on the machine.
    const int port = free_port();
    auto env = base_env(kernhalle);
    env["VELTRANO_TEST_KERNHALLE_PORT"] = std::to_string(port);
    {
        // The block ends this process before the second start below, which uses the same port and
        // data folder.
        DesktopProcess app(dir_, xvfb_, env);
        ASSERT_TRUE(find_window(xvfb_.display(), desktop::kProductName, kStartLimit)) << app.stderr_text();
        const std::string status_url = "https://127.0.0.1:" + std::to_string(port) + "/api/status";
        // The window can be there before the server listens, so the status is polled until it
        // answers 200.
        ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 200; }))
            << app.stderr_text();

        // The marker appears after the window and the server, so it needs its own wait. It is what
        // a later start can go by to leave the certificate alone.
        ASSERT_TRUE(wait_until(kStartLimit, [&] { return fs::exists(orgdata() / ".cert_trusted"); }))
            << app.stderr_text();
        EXPECT_EQ(read_file(orgdata() / ".cert_trusted"), "ok");
        // Comparing the whole file shows exactly one call, made with the certificate from the
        // server's data folder.
        EXPECT_EQ(read_file(dir_ / "installer-calls.txt"), (orgdata() / "tls_cert.pem").string() + "\n");
        EXPECT_TRUE(app.wait_stderr("TLS-Zertifikat erfolgreich in den Zertifikatspeicher von " +
                                        (dir_ / "installer.sh").string() + " eingetragen.",
                                    5s));
        EXPECT_NE(app.stderr_text().find("INFO  hegewarte] Trage lokales TLS-Zertifikat"), std::string::npos);
        EXPECT_TRUE(fs::exists(orgdata() / "kernhalle.log"));

        ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
        // Status 0 means that no answer came at all, so the port is closed again.
        EXPECT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 0; }));
    }

    // A second start reuses the data directory and the certificate: no new installation.
    DesktopProcess again(dir_, xvfb_, env);
    ASSERT_TRUE(find_window(xvfb_.display(), desktop::kProductName, kStartLimit)) << again.stderr_text();
    const std::string status_url = "https://127.0.0.1:" + std::to_string(port) + "/api/status";
    ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 200; }))
        << again.stderr_text();
    // A missing call cannot be waited for, so the second start gets a second in which a repeated
    // installation would show.
    std::this_thread::sleep_for(1s);
    // Still the single line from the first start.
    EXPECT_EQ(read_file(dir_ / "installer-calls.txt"), (orgdata() / "tls_cert.pem").string() + "\n");
    EXPECT_EQ(again.stderr_text().find("Trage lokales TLS-Zertifikat"), std::string::npos);
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(again.wait_exit(kStartLimit), 0);
}

// However the program ends, its server ends with it: by the window, by a
// signal it can handle, and by SIGKILL, which it never sees.
TEST_F(DesktopWindow, EveryEndOfTheProgramEndsTheServerChild) {
    const char* kernhalle = KERNHALLE_TEST_BIN;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        // A new port in every round, so a server left over from the round before could not answer
        // for this one.
        const int port = free_port();
        auto env = base_env(kernhalle);
        env["VELTRANO_TEST_KERNHALLE_PORT"] = std::to_string(port);
        DesktopProcess app(dir_, xvfb_, env);
        ASSERT_TRUE(find_window(xvfb_.display(), desktop::kProductName, kStartLimit)) << app.stderr_text();
        const std::string status_url = "https://127.0.0.1:" + std::to_string(port) + "/api/status";
        ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 200; }))
            << app.stderr_text();
        // WebKit's helpers are children too; the server is the one named so.
        std::istringstream kids(app.children());
        // Stays -1 if no child has the name, which the assertion after the loop reports together
        // with the list of children.
        pid_t child_pid = -1;
        // The kernel ends the name in comm with a newline, so the comparison includes it.
        for (pid_t kid; kids >> kid;)
            if (read_file("/proc/" + std::to_string(kid) + "/comm") == "kernhalle\n") child_pid = kid;
        ASSERT_GT(child_pid, 0) << app.children();

        ASSERT_EQ(::kill(app.pid(), sig), 0);
        const int status = app.wait_exit(kStartLimit);
        // A killed process has no exit status of its own to check, so here it is enough that the
        // program ended within the limit. The other three signals must lead to an orderly exit
        // with 0.
        if (sig == SIGKILL) {
            EXPECT_NE(status, -1);
        } else {
            EXPECT_EQ(status, 0) << app.stderr_text();
        }
        EXPECT_TRUE(wait_until(kStartLimit, [&] { return !process_alive(child_pid); }));
        // The process being gone is one half; the port no longer answering shows that nothing else
        // has kept the server going.
        EXPECT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 0; }));
    }
}

TEST_F(DesktopWindow, PageCommandFromThePage) {
    // Certificates made by openssl: one the installer takes, one it refuses.
    const auto existing = dir_ / "Zertifikat von Anna's PC.pem";
    const auto failing = dir_ / "fail.pem";
    // A valid certificate that the dialog never returns, so its refusal can only come from not
    // having been chosen.
    const auto other = dir_ / "nie gewählt.pem";
    // The names contain spaces, an umlaut and an apostrophe, so the path has to be quoted for the
    // shell. The private keys are thrown away, as only the certificates are needed.
    for (const auto& [file, name] : {std::pair{existing, "anna-pc"}, {failing, "fail"}, {other, "anderer-pc"}}) {
        const auto [status, out] = run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                               "-days 1 -keyout /dev/null -subj /CN=" +
                                               std::string(name) + " -out " + shell_quote(file.string()) + " 2>&1");
        ASSERT_EQ(status, 0) << out;
    }
    const auto gone = dir_ / "gelöscht.pem";
    // The open dialog answers these in turn; the second is gone by the time it is read.
    write_file(dir_ / "answers.txt", existing.string() + "\n" + gone.string() + "\n" + failing.string() + "\n");
    // The page's own inline script would be refused by its content policy;
    // the test script runs in the page instead.
    const auto page = dir_ / "page.html";
    write_file(page, "<!doctype html><html><body></body></html>");
    const auto script = dir_ / "test.js";
    // Each choose() takes the next line of the answers file, so it has to come right before the
    // import that relies on it. The unchosen path is tried after the first choice, which shows
    // that one choice does not open the way for other files. The first path stands in double
    // quotes because it contains an apostrophe. The run() helper reports the type of a rejection
    // too, so the test notices if an error object arrives instead of plain text.
    write_file(script, page_script(R"(
const run = async (name, command, args) => {
  try {
    const v = await window.hegewarteShell.call(command, args);
    report(name + ' resolved ' + (v === undefined ? 'undefined' : JSON.stringify(v)));
  } catch (e) {
    report(name + ' rejected ' + typeof e + ' ' + e);
  }
};
const choose = () => window.hegewarteShell.call('dialog_open', {}).catch(() => null);
(async () => {
  report('origin ' + window.location.origin);
  report('channels ' + Object.getOwnPropertyNames(window).filter((k) => k.startsWith('hegewarte')).join(' '));
  await choose();
  await run('existing', 'trust_imported_certificate', { path: )" +
                         std::string("\"") + existing.string() + "\"" + R"( });
  await run('unchosen', 'trust_imported_certificate', { path: ')" +
                         other.string() + R"(' });
  await choose();
  await run('missing', 'trust_imported_certificate', { path: ')" +
                         gone.string() + R"(' });
  await choose();
  await run('failing', 'trust_imported_certificate', { path: ')" +
                         failing.string() + R"(' });
  await run('unknown', 'x', { path: '/etc/hosts' });
  await run('noarg', 'trust_imported_certificate', {});
  report('done');
})();
)"));
    const auto child = write_script(dir_ / "child.sh", "#!/bin/sh\nexec sleep 600\n");
    auto env = base_env(child);
    env["VELTRANO_TEST_PAGE"] = page.string();
    env["VELTRANO_TEST_SCRIPT"] = script.string();
    env["VELTRANO_TEST_DIALOG_ANSWERS"] = (dir_ / "answers.txt").string();
    DesktopProcess app(dir_, xvfb_, env);
    // The script reports "done" last, so once it is seen all other reports are in the output. The
    // extra 30 seconds leave time for the whole series of calls.
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const std::string out = app.stdout_text();
    // Each line is searched for on its own, so their order is not checked. The closing newline of
    // each makes sure that nothing follows the expected text.
    const std::string expected[] = {
        std::string("test-report: origin ") + webview::kSchemeOrigin + "\n",
        "test-report: channels hegewarteShell\n",
        "test-report: existing resolved null\n",
        "test-report: unchosen rejected string Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden.\n",
        "test-report: missing rejected string Datei nicht gefunden.\n",
        "test-report: failing rejected string Zertifikat-Eintragung abgebrochen oder fehlgeschlagen (Exit-Code 4) — "
        "installer.sh hat das Zertifikat nicht eingetragen.\n",
        "test-report: unknown rejected string Unbekannte Funktion: x\n",
        "test-report: noarg rejected string Argument fehlt oder ist kein Text: path\n",
    };
    for (const auto& line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n--\n" << out;
    // The installer saw the kept copies of the two chosen certificates, nothing
    // else; the page command writes no marker.
    const std::string calls = read_file(dir_ / "installer-calls.txt");
    std::vector<std::string> installed;
    // emplace_back() returns the new empty string, and getline fills it. The read that fails at
    // the end has already added one more, so two lines give three entries, and the last is removed
    // below.
    for (std::istringstream lines(calls); std::getline(lines, installed.emplace_back());) {}
    installed.pop_back();
    // Stops the test before the entries are indexed. The unchosen, missing, unknown and
    // argument-less calls must all have been refused before reaching the installer.
    ASSERT_EQ(installed.size(), 2u) << calls;
    const fs::path kept = dir_ / "data" / desktop::kIdentifier / "imported-certs";
    // The installer gets a copy in the program's own folder instead of the path the user chose, so
    // the copies are compared by content.
    EXPECT_EQ(fs::path(installed[0]).parent_path(), kept);
    EXPECT_EQ(read_file(installed[0]), read_file(existing));
    EXPECT_EQ(read_file(installed[1]), read_file(failing));
    // That marker belongs to the server's own certificate; importing another one must not make it
    // look as if that had been installed.
    EXPECT_FALSE(fs::exists(orgdata() / ".cert_trusted"));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0);
}

}  // namespace
}  // namespace veltrano::testing
