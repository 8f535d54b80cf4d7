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
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "core/util/error.hpp"
#include "core/util/office_work.hpp"

namespace veltrano::desktop {

inline constexpr const char* kKernhalleBinVariable = "VELTRANO_KERNHALLE_BIN";
inline constexpr const char* kTestPortVariable = "VELTRANO_TEST_KERNHALLE_PORT";

// How long a server told to stop is given to end before it is killed, from
// the stop or from the end of its work for the office, whichever came last.
inline constexpr std::chrono::seconds kStopGrace{5};
// While it says that such work still runs (a backup, a restore): how long
// it may go without saying that the work advances. A server silent for
// longer is taken as hung and killed; its partial backup is removed at its
// next start, which says so.
inline constexpr std::chrono::seconds kWorkSilenceLimit{60};

// What the server child last said of its work for the office
// (core/util/office_work.hpp). Written by the thread that reads the child's
// output, read by the main thread.
class ServerWork {
public:
    using Clock = std::chrono::steady_clock;

    // A line of the child's standard output: what it said of its work, or
    // none when it is none of the work's lines.
    std::optional<office_work::Report::Kind> hear(std::string_view line);
    // The child has ended: no work runs any more.
    void child_ended();
    // The work running now ("Datensicherung", "Wiederherstellung").
    std::optional<std::string> running() const;
    // Until when a child told to stop at `stopped` is given to end, as far
    // as it has said by now.
    Clock::time_point patience_until(Clock::time_point stopped) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> running_;
    std::optional<Clock::time_point> heard_;  // when it last said anything of its work
};

// The one piece of state the shell manages: the handle of the server child
// and what the child says of its work. The mutex is locked only to store the
// handle and to take it at exit.
struct KernhalleProzess {
    std::mutex mutex;
    std::shared_ptr<ChildProcess> child;
    // Shared with the thread that reads the child's output, which may
    // outlive this.
    const std::shared_ptr<ServerWork> work = std::make_shared<ServerWork>();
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

// Logs each event of the child until its termination has been reported,
// and tells `work` what the child says of its work for the office (the
// lines that say it advances, one a second, at the debug level only).
void log_sidecar_output(std::shared_ptr<ChildProcess> child, std::shared_ptr<ServerWork> work);

// The application's final exit: ends the child as a restart does, so that
// what it is doing (a save, a backup, a relay run) ends first.
void on_exit(KernhalleProzess& state);

// Ends the server child at exit and for a restart: SIGTERM, which lets it
// finish the requests and jobs it is running, and SIGKILL only once it has
// had its patience (`ServerWork::patience_until`): `kStopGrace`, and as long
// as a backup or restore it runs goes on advancing. Returns once it is gone
// (or 5 s after the SIGKILL).
void stop_child(KernhalleProzess& state);

// Ends the server child and replaces this program with
// <installation root>/current/hegewarte; returns only when that cannot be.
Result<void> relaunch(KernhalleProzess& state);

}  // namespace veltrano::desktop
