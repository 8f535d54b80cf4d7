// The interface's fields and symbols as the window's engine draws them: a
// choice is as tall as the text fields beside it and not drawn by the desktop
// theme, and the symbols of the fixed texts come from the colour emoji font
// rather than as empty boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs at the start of every page: without a session it logs in through the
// window's own server and opens the organisation screen; there it reports the
// heights of the "Rolle" choice and the "Passwort" field, the choice's
// appearance, and for each symbol the drawn points that are not the black it
// is filled with (an empty box has none).
constexpr const char* kScript = R"JS(
const report = (t) => window.webkit.messageHandlers.testReport.postMessage(String(t));
const api = 'https://localhost:@PORT@/api';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const waitFor = async (f, ms = 40000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(100);
  }
};
const fieldOf = (label) => {
  const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === label);
  return l ? document.getElementById(l.htmlFor) : null;
};
(async () => {
  if (!localStorage.getItem('token')) {
    localStorage.setItem('serverUrl', api);
    await waitFor(() => document.body);
    const reply = await fetch(api + '/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: '@EMAIL@', password: '@PASSWORD@' }),
    });
    const { token } = await reply.json();
    localStorage.setItem('token', token);
    location.hash = '#/organisation';
    location.reload();
    return;
  }
  const choice = await waitFor(() => fieldOf('Rolle'));
  const field = fieldOf('Passwort');
  if (!choice || !field) {
    report('no form: ' + (document.body ? document.body.innerText.slice(0, 200) : ''));
    report('done');
    return;
  }
  report('choice ' + choice.getBoundingClientRect().height + ' field ' + field.getBoundingClientRect().height);
  report('appearance ' + getComputedStyle(choice).appearance);
  const family = getComputedStyle(document.body).fontFamily;
  for (const symbol of ['⏳', '🔥', '📋', '⏱']) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const g = canvas.getContext('2d');
    g.font = '32px ' + family;
    g.textBaseline = 'top';
    g.fillStyle = '#000';
    g.fillText(symbol, 4, 4);
    const px = g.getImageData(0, 0, 48, 48).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) > 100) n++;
    report('symbol ' + symbol + ' ' + n);
  }
  report('done');
})();
)JS";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

class FormLook : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
        if (run_command("command -v dbus-run-session").first != 0) GTEST_SKIP() << "dbus-run-session is missing";
    }
    fs::path orgdata() const { return dir_ / "data" / desktop::kIdentifier / "orgdata"; }

    TempDir dir_;
    Xvfb xvfb_;
};

TEST_F(FormLook, ChoicesMatchTheFieldsAndSymbolsComeInColour) {
    {
        ServerProcess server(orgdata());
        ASSERT_TRUE(server.running()) << server.stderr_text();
        set_up_org(server);
        ASSERT_EQ(server.stop(), 0);
    }
    const int port = free_port();
    std::string script = replace_all(kScript, "@PORT@", std::to_string(port));
    script = replace_all(script, "@EMAIL@", kAdminEmail);
    script = replace_all(script, "@PASSWORD@", kAdminPassword);
    write_file(dir_ / "test.js", script);
    const auto installer = write_script(dir_ / "installer.sh", "#!/bin/sh\nexit 0\n");
    DesktopProcess app(dir_, xvfb_,
                       {{"VELTRANO_CERT_INSTALLER", installer.string()},
                        {"VELTRANO_KERNHALLE_BIN", KERNHALLE_TEST_BIN},
                        {"VELTRANO_TEST_KERNHALLE_PORT", std::to_string(port)},
                        {"VELTRANO_TEST_SCRIPT", (dir_ / "test.js").string()}},
                       {"dbus-run-session", "--", HEGEWARTE_TEST_BIN});
    ASSERT_TRUE(app.wait_stdout("test-report: done", 90s)) << app.stdout_text() << app.stderr_text();
    const auto got = reports(app.stdout_text());
    ASSERT_EQ(got.size(), 7u) << app.stdout_text();
    // "choice <px> field <px>": the theme drew choices 44 px high beside 38-px fields.
    std::istringstream heights(got[0]);
    std::string word, choice, field;
    heights >> word >> choice >> word >> field;
    EXPECT_EQ(choice, field) << got[0];
    EXPECT_EQ(got[1], "appearance none");
    for (std::size_t i = 2; i < 6; ++i) {
        const auto& line = got[i];
        const int points = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_GT(points, 50) << line;
    }
    EXPECT_EQ(got[6], "done");

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace veltrano::testing
