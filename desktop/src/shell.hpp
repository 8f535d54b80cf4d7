#pragma once
// The desktop program: one GTK window with a WebKit web view that shows the
// embedded page under the custom scheme origin the server admits (or, during
// development, the Vite server's page), and the page's one channel to the
// program (shell_channel.hpp). Closing the window asks the page first
// (window_close.hpp).
//
// Every embedded response carries the content policy of facilities.hpp; the
// view stays at its origin, opens no other window and downloads nothing. It
// trusts the server's certificate and each imported one for their hosts.
//
// VELTRANO_TEST_PAGE (tests only) names an HTML file served as the page
// instead of the embedded one, under the same content policy, so it runs no
// inline script; a test script may report to the test through
// `window.webkit.messageHandlers.testReport.postMessage(text)`, which prints
// "test-report: <text>" on standard output.
namespace veltrano::desktop {

inline constexpr const char* kTestPageVariable = "VELTRANO_TEST_PAGE";
// VELTRANO_TEST_SCRIPT (tests only) names a script file run at the start of
// every page the top frame loads, the embedded page included, with the same
// `testReport` channel.
inline constexpr const char* kTestScriptVariable = "VELTRANO_TEST_SCRIPT";

// Does not return while the application runs; the exit status of the program.
int desktop_main(int argc, char** argv);

}  // namespace veltrano::desktop
