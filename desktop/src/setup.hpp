#pragma once
// Start-up of the desktop program apart from its window: the data directory,
// the server child `kernhalle` beside this program, the logging of its output
// and its end at exit.
//
// Settings read from the environment besides the inherited ones:
//  - VELTRANO_KERNHALLE_BIN: the server program to start instead of the
//    `kernhalle` beside this program (tests and special deployments);
//  - VELTRANO_TEST_KERNHALLE_PORT: the port in ORG_ADDR instead of 8091, for
//    tests that run side by side.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "child_process.hpp"
#include "core/util/error.hpp"

namespace veltrano::desktop {

inline constexpr const char* kKernhalleBinVariable = "VELTRANO_KERNHALLE_BIN";
inline constexpr const char* kTestPortVariable = "VELTRANO_TEST_KERNHALLE_PORT";

// The one piece of state the shell manages: the handle of the server child.
// Locked only to store the handle and to take it at exit.
struct KernhalleProzess {
    std::mutex mutex;
    std::shared_ptr<ChildProcess> child;
};

// $XDG_DATA_HOME (default ~/.local/share) joined with the application
// identifier.
Result<std::filesystem::path> app_data_dir();

// The listen address handed to the server.
std::string sidecar_address();

// Steps of the setup hook: creates `orgdata`, starts the server and stores
// its handle, then starts the certificate-trust task and the output logger
// in the background. The error is the fatal German text.
Result<void> setup_app(KernhalleProzess& state);

// Logs each event of the child until its termination has been reported.
void log_sidecar_output(std::shared_ptr<ChildProcess> child);

// The application's final exit: ends the child as a restart does, so that
// what it is doing (a save, a backup, a relay run) ends first.
void on_exit(KernhalleProzess& state);

// Ends the server child at exit and for a restart: SIGTERM, which lets it
// finish the requests and jobs it is running, SIGKILL after 5 s, and returns
// once it is gone (or after a further 5 s).
void stop_child(KernhalleProzess& state);

// Ends the server child and replaces this program with
// <installation root>/current/hegewarte; returns only when that cannot be.
Result<void> relaunch(KernhalleProzess& state);

}  // namespace veltrano::desktop
