#pragma once
// The real interface in the window, for the tests that drive it: the start
// every page script shares, a logged-in session, and the window opened on
// an organisation set up beforehand with its own server child; or a page of
// the test's own in its place.
#include <functional>
#include <memory>
#include <string>

#include "desktop_support.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {

// A page script (page_script) that also has `waitFor(condition, ms)`,
// which answers the condition's value, or null once `ms` have passed (by
// default the start limit: the page may be waiting for the window's server),
// `buttonOf(text, scope)`, the button of that text, and `centre(element)`,
// its middle in the window as "x y".
std::string interface_script(const std::string& body);

// `body` after the head and the session helpers, for the window whose server
// listens on `port`: `loggedIn(hash)` is true with a session; without one it
// logs in as the administrator, opens `hash` and reloads (the script runs
// again there). `fieldOf(label)` finds a field by its label, `api` is the
// server's address.
std::string session_script(const std::string& body, int port);

// Sets up an organisation in the window's data folder below `dir`, so the
// window's own server (on `port`) shows the login; `prepare` may add records
// through that server first, with the administrator's token. Then opens the
// window, which runs `script` at the start of every page.
std::unique_ptr<DesktopProcess> open_interface(
    const TempDir& dir, const Xvfb& xvfb, const std::string& script, int port,
    const std::function<void(const ServerProcess&, const std::string& token)>& prepare = {});

// Opens the window on the page `html` instead of the interface, without a
// server, running `script` (page_script) at the start of the page. The
// program's child runs the shell script `child` in place of the server; by
// default it only sleeps.
inline constexpr const char* kSleepingChild = "#!/bin/sh\nexec sleep 600\n";
std::unique_ptr<DesktopProcess> open_test_page(const TempDir& dir, const Xvfb& xvfb, const std::string& html,
                                               const std::string& script, const std::string& child = kSleepingChild);

}  // namespace veltrano::testing
