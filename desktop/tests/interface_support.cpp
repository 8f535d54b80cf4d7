/*
 * Builds the JavaScript that drives the window's page and starts the desktop program with it,
 * under a D-Bus session of its own. A script is put together in layers: shared helpers, optionally
 * a login in front of the test's body, and page_script around the whole. The program is then
 * opened either on an organisation a real server has just set up in the same data folder, or on a
 * page and child script the test supplies. Script and settings reach it through files in the
 * test's folder, named in environment variables.
 */
#include "interface_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app_config.hpp"
#include "support/org_session.hpp"

namespace veltrano::testing {

namespace fs = std::filesystem;

namespace {

// waitFor asks at least once, then every 100 ms, and gives null once the time is up; 0 or an empty
// string counts as not there yet. It needs sleep and START_LIMIT_MS in scope. centre gives whole
// pixels as "x y": left 10, width 25, top 0, height 38 becomes "23 19".
constexpr const char* kInterfaceHelpers = R"JS(
const waitFor = async (f, ms = START_LIMIT_MS) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) return null;
    await sleep(100);
  }
};
const buttonOf = (text, scope = document) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);
};
)JS";

// loggedIn answers false after storing the token and asking for a reload, so the caller must
// return at once; the script's next run finds the token and gets true.
constexpr const char* kSessionHead = R"JS(
const api = 'https://localhost:@PORT@/api';
const fieldOf = (label) => {
  const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === label);
  return l ? document.getElementById(l.htmlFor) : null;
};
const loggedIn = async (hash) => {
  if (localStorage.getItem('token')) return true;
  localStorage.setItem('serverUrl', api);
  await waitFor(() => document.body);
  const reply = await fetch(api + '/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: '@EMAIL@', password: '@PASSWORD@' }),
  });
  const { token } = await reply.json();
  localStorage.setItem('token', token);
  location.hash = hash;
  location.reload();
  return false;
};
)JS";

}  // namespace

std::string interface_script(const std::string& body) {
    // Appended rather than added with +, which g++ 12 mistakes for a
    // write out of bounds when the precompiled header is in use.
    return page_script(std::string(kInterfaceHelpers).append(body));
}

// Head and body are joined before the placeholders are filled, so a body may use @PORT@, @EMAIL@
// and @PASSWORD@ too.
std::string session_script(const std::string& body, int port) {
    std::string script = interface_script(std::string(kSessionHead).append(body));
    script = replace_all(script, "@PORT@", std::to_string(port));
    script = replace_all(script, "@EMAIL@", kAdminEmail);
    return replace_all(script, "@PASSWORD@", kAdminPassword);
}

// The script is written as given, so it must already be wrapped, and its port must be the one
// passed here.
std::unique_ptr<DesktopProcess> open_interface(
    const TempDir& dir, const Xvfb& xvfb, const std::string& script, int port,
    const std::function<void(const ServerProcess&, const std::string& token)>& prepare) {
    {
        ServerProcess server(dir / "data" / desktop::kIdentifier / "orgdata");
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
        // after a failure the steps below still run.
        EXPECT_TRUE(server.running()) << server.stderr_text();
        const auto org = set_up_org(server);
        if (prepare) prepare(server, org.token);
        // Stopped before the program starts, since that opens the same data folder with a server
        // of its own.
        EXPECT_EQ(server.stop(), 0);
    }
    write_file(dir / "test.js", script);
    const auto installer = write_script(dir / "installer.sh", "#!/bin/sh\nexit 0\n");
    return std::make_unique<DesktopProcess>(dir, xvfb,
                                            std::map<std::string, std::string>{
                                                {"VELTRANO_CERT_INSTALLER", installer.string()},
                                                {"VELTRANO_KERNHALLE_BIN", KERNHALLE_TEST_BIN},
                                                {"VELTRANO_TEST_KERNHALLE_PORT", std::to_string(port)},
                                                {"VELTRANO_TEST_SCRIPT", (dir / "test.js").string()}},
                                            std::vector<std::string>{"dbus-run-session", "--", HEGEWARTE_TEST_BIN});
}

std::unique_ptr<DesktopProcess> open_test_page(const TempDir& dir, const Xvfb& xvfb, const std::string& html,
                                               const std::string& script, const std::string& child_script) {
    write_file(dir / "page.html", html);
    // Unlike open_interface, this wraps the script itself, so it takes the bare body.
    write_file(dir / "test.js", page_script(script));
    const auto child = write_script(dir / "child.sh", child_script);
    const auto installer = write_script(dir / "installer.sh", "#!/bin/sh\nexit 0\n");
    return std::make_unique<DesktopProcess>(dir, xvfb,
                                            std::map<std::string, std::string>{
                                                {"VELTRANO_CERT_INSTALLER", installer.string()},
                                                {"VELTRANO_KERNHALLE_BIN", child.string()},
                                                {"VELTRANO_TEST_PAGE", (dir / "page.html").string()},
                                                {"VELTRANO_TEST_SCRIPT", (dir / "test.js").string()}},
                                            std::vector<std::string>{"dbus-run-session", "--", HEGEWARTE_TEST_BIN});
}

}  // namespace veltrano::testing
