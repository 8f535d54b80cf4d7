// Answers the page waits for longer than the engine keeps the context its
// messages come in: an update feed that takes 12 s, a save dialog a person
// answers after 12 s, while the page calls on meanwhile. Round after round,
// with saves, writes, opens and notifications between, the window and its
// server child stay alive and every file is whole. The dialogs are the
// system's own, answered by keys as a person types them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/test_cost.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 10;

// The bytes the page writes in round `k`: 1.5 MiB between a PDF's head and
// its end, so that the program takes the file back whole. The same formula
// as in the page script.
std::string round_bytes(int k) {
    std::string bytes(1536 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + k * 7) & 255);
    const std::string head = "%PDF-1.4\n";
    const std::string end = "%%EOF\n";
    bytes.replace(0, head.size(), head);
    bytes.replace(bytes.size() - end.size(), end.size(), end);
    return bytes;
}

// Odd rounds hold the update check, even rounds the save dialog; 11 s into
// the held call the page asks for the version, as its polling calls on.
constexpr const char* kLateAnswerScript = R"JS(
const call = (name, args) => window.hegewarteShell.call(name, args);
const bytesOf = (k) => {
  const out = new Uint8Array(1536 * 1024);
  for (let i = 0; i < out.length; i++) out[i] = (i * 31 + k * 7) & 255;
  out.set([...'%PDF-1.4\n'].map((c) => c.charCodeAt(0)));
  out.set([...'%%EOF\n'].map((c) => c.charCodeAt(0)), out.length - 6);
  return out;
};
const base64 = (bytes) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};
whenLoaded(async () => {
  for (let k = 1; k <= @ROUNDS@; k++) {
    try {
      const meanwhile = sleep(11000).then(() => call('app_version'));
      const check = k % 2 === 1 ? JSON.stringify(await call('update_check')) : '-';
      const path = await call('dialog_save', { title: 'Runde ' + k + ' speichern', default_name: 'runde.pdf' });
      const version = await meanwhile;
      const data = base64(bytesOf(k));
      const wrote = await call('write_file', { path, data_base64: data });
      const opened = await call('dialog_open', { title: 'Runde ' + k + ' laden' });
      const read = opened && opened.path === path && opened.data_base64 === data ? 'equal' : 'different';
      const notified = await call('notification_send', { title: 'Runde ' + k, body: 'gespeichert' });
      report(`round ${k} check ${check} version ${version} wrote ${wrote} read ${read} notified ${notified}`);
    } catch (e) {
      report(`round ${k} failed ${e}`);
    }
  }
});
)JS";

using LateAnswerWindow = SessionBusWindow;

TEST_COST(157);
TEST_F(LateAnswerWindow, RepliesHeldAcrossTheEnginesIdleDropReachThePageAndNothingEnds) {
    LoopbackHttp feed;
    feed.set("/update/pflegedienst/linux-x86_64/" + std::string(desktop::kVersion), {204, "", 12s});
    write_file(dir_ / "test.js", replace_all(page_script(kLateAnswerScript), "@ROUNDS@", std::to_string(kRounds)));
    write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
    const int port = free_port();
    const auto installer = write_script(dir_ / "installer.sh", "#!/bin/sh\nexit 0\n");
    // The open dialog starts in a folder rather than among the recent files,
    // so its location field takes a path at once.
    fs::create_directories(dir_ / "config" / "glib-2.0" / "settings");
    write_file(dir_ / "config" / "glib-2.0" / "settings" / "keyfile",
               "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    // The feed answers before any key is checked: a key is all it needs to be asked.
    DesktopProcess app(dir_, xvfb_,
                       {{"VELTRANO_CERT_INSTALLER", installer.string()},
                        {"VELTRANO_KERNHALLE_BIN", KERNHALLE_TEST_BIN},
                        {"VELTRANO_TEST_KERNHALLE_PORT", std::to_string(port)},
                        {"VELTRANO_TEST_PAGE", (dir_ / "blank.html").string()},
                        {"VELTRANO_TEST_SCRIPT", (dir_ / "test.js").string()},
                        {"VELTRANO_UPDATE_FEED", feed.base() + "/"},
                        {"VELTRANO_UPDATE_PUBKEY", "RWQ-nur-zum-Fragen"},
                        {"GSETTINGS_BACKEND", "keyfile"},
                        {"XDG_CONFIG_HOME", (dir_ / "config").string()}},
                       with_notification_recorder(dir_, dir_ / "notifications.txt", HEGEWARTE_TEST_BIN));
    const std::string status_url = "https://127.0.0.1:" + std::to_string(port) + "/api/status";
    ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 200; }))
        << app.stderr_text();
    XInput input(xvfb_.display());
    ASSERT_TRUE(input.ok());

    // Answers the dialog titled `title` with `path`: a save dialog takes the
    // path in its name field, an open dialog in its location field. Keys that
    // reach a dialog still settling in (a busy machine) can go astray; as a
    // person would, the path is typed again while the dialog stays open.
    auto answer = [&](const std::string& title, const fs::path& path, bool save, std::chrono::seconds after) {
        ASSERT_TRUE(find_window(xvfb_.display(), title, 120s))
            << title << "\n" << app.stdout_text() << app.stderr_text();
        // A person takes their time to choose.
        std::this_thread::sleep_for(after);
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(input.focus(title)) << title << "\n" << app.stdout_text() << app.stderr_text();
            if (attempt > 0 || !save) input.key("l", true);
            input.key("a", true);
            input.type(path.string());
            input.key("Return");
            if (wait_until(15s, [&] { return !find_window(xvfb_.display(), title, 0ms); })) return;
        }
        FAIL() << title << " took no answer\n" << app.stdout_text() << app.stderr_text();
    };
    for (int k = 1; k <= kRounds; ++k) {
        SCOPED_TRACE("round " + std::to_string(k));
        const fs::path file = dir_ / ("runde-" + std::to_string(k) + ".pdf");
        const std::string round = "Runde " + std::to_string(k);
        answer(round + " speichern", file, true, k % 2 == 0 ? 12s : 0s);
        answer(round + " laden", file, false, 0s);
        ASSERT_TRUE(app.wait_stdout("test-report: round " + std::to_string(k) + " ", 60s))
            << app.stdout_text() << app.stderr_text();
    }

    std::vector<std::string> expected;
    for (int k = 1; k <= kRounds; ++k)
        expected.push_back("round " + std::to_string(k) + " check " + (k % 2 == 1 ? "{\"available\":false}" : "-") +
                           " version " + desktop::kVersion + " wrote null read equal notified null");
    EXPECT_EQ(reports(app.stdout_text()), expected) << app.stderr_text();
    // Alive at the end: the window, its server child, and the page's calls reach the service.
    EXPECT_TRUE(process_alive(app.pid()));
    EXPECT_TRUE(find_window(xvfb_.display(), desktop::kProductName, 5s));
    EXPECT_EQ(http_call("GET", status_url).status, 200);
    std::string notified;
    for (int k = 1; k <= kRounds; ++k) notified += "Runde " + std::to_string(k) + "|gespeichert\n";
    EXPECT_EQ(read_file(dir_ / "notifications.txt"), notified);
    for (int k = 1; k <= kRounds; ++k) {
        SCOPED_TRACE("file " + std::to_string(k));
        EXPECT_TRUE(read_file(dir_ / ("runde-" + std::to_string(k) + ".pdf")) == round_bytes(k));
    }

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    EXPECT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 0; }));
}

}  // namespace
}  // namespace veltrano::testing
