/*
 * Finds the data directory and the server program, starts the server as a child process and later
 * ends it. setup_app stores the child's handle in the shared state and starts two detached
 * threads, one of which feeds the child's standard output to ServerWork line by line. stop_child
 * takes the handle out again, asks the child to end and waits as long as
 * ServerWork::patience_until grants, so what the logging thread hears decides how late the kill
 * comes. relaunch goes through the same stop before it replaces the process.
 */
#include "setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "app_config.hpp"
#include "cert_trust.hpp"
#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "core/util/utf8.hpp"
#include "updater.hpp"

namespace veltrano::desktop {

namespace fs = std::filesystem;

Result<fs::path> app_data_dir() {
    fs::path base;
    // A relative value counts as unset: it would make the data directory depend on the working
    // directory.
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        base = *xdg;
    } else {
        std::string home = env_var("HOME").value_or("");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
        }
        if (home.empty()) return fail("App-Datenverzeichnis konnte nicht ermittelt werden");
        base = fs::path(home) / ".local" / "share";
    }
    return base / kIdentifier;
}

std::string sidecar_address() {
    int port = 8091;
    if (auto text = env_var(kTestPortVariable)) {
        int p = 0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), p);
        // The whole text must be a port from 1 to 65535: "8092" is taken, while "8092x" stops
        // short of the end and "70000" is out of range, so both leave 8091.
        if (ec == std::errc{} && end == text->data() + text->size() && p > 0 && p < 65536) port = p;
    }
    return fmt::format("0.0.0.0:{}", port);
}

namespace {

Result<fs::path> sidecar_path() {
    if (auto bin = env_var(kKernhalleBinVariable); bin && !bin->empty()) return fs::path(*bin);
    std::error_code ec;
    // The kernel's link to the running executable, so the sidecar is found whatever the working
    // directory is.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) return fail("kernhalle-Sidecar nicht gefunden (siehe deploy/build-sidecar)");
    return self.parent_path() / "kernhalle";
}

}  // namespace

Result<void> setup_app(KernhalleProzess& state) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    const fs::path orgdata = *data / "orgdata";
    std::error_code ec;
    fs::create_directories(orgdata, ec);
    if (ec) return fail("App-Datenverzeichnis konnte nicht angelegt werden");

    auto program = sidecar_path();
    if (!program) return std::unexpected(program.error());

    std::string orgdata_text;
    append_lossy_utf8(orgdata_text, orgdata.string());
    auto child = ChildProcess::spawn(*program, {{"ORG_ADDR", sidecar_address()},
                                                {"ORG_DATA_DIR", orgdata_text},
                                                {office_work::kReportVariable, "1"}});
    if (!child) return fail("kernhalle-Sidecar konnte nicht gestartet werden");

    {
        std::lock_guard lock(state.mutex);
        state.child = *child;
    }
    std::thread([orgdata] { ensure_cert_trusted(orgdata); }).detach();
    // Both threads are detached and may outlive `state`, so they capture copies: the path, the
    // child's handle and the shared work.
    std::thread([c = *child, work = state.work] { log_sidecar_output(c, work); }).detach();
    return {};
}

std::optional<office_work::Report::Kind> ServerWork::hear(std::string_view line) {
    const auto report = office_work::read_report(line);
    if (!report) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Every report renews this time, the one that ends the work too, so the short grace then
    // counts from that end.
    heard_ = Clock::now();
    if (report->kind == office_work::Report::Kind::Ended) {
        running_.reset();
    } else {
        running_ = report->what;
    }
    return report->kind;
}

void ServerWork::child_ended() {
    std::lock_guard lock(mutex_);
    running_.reset();
}

std::optional<std::string> ServerWork::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

ServerWork::Clock::time_point ServerWork::patience_until(Clock::time_point stopped) const {
    std::lock_guard lock(mutex_);
    const Clock::time_point from = heard_ ? std::max(stopped, *heard_) : stopped;
    // Stopped at second 0 with work running and last heard at 30, the child has until 90; once it
    // reports the end at 40, until 45.
    return from + (running_ ? Clock::duration(kWorkSilenceLimit) : Clock::duration(kStopGrace));
}

void log_sidecar_output(std::shared_ptr<ChildProcess> child, std::shared_ptr<ServerWork> work) {
    while (auto e = child->next_event()) {
        switch (e->kind) {
            case ChildEvent::Kind::Stdout:
                // An ordinary line yields no kind, which never equals Advancing, so it is logged
                // at info level.
                if (work->hear(e->text) == office_work::Report::Kind::Advancing) {
                    log::debug(kLogTarget, "[kernhalle] {}", e->text);
                } else {
                    log::info(kLogTarget, "[kernhalle] {}", e->text);
                }
                break;
            case ChildEvent::Kind::Stderr: log::warn(kLogTarget, "[kernhalle] {}", e->text); break;
            case ChildEvent::Kind::Error: log::error(kLogTarget, "[kernhalle] {}", e->text); break;
            case ChildEvent::Kind::Terminated:
                work->child_ended();
                log::warn(kLogTarget, "[kernhalle] Prozess beendet: {}", termination_text(*e));
                break;
        }
    }
}

void on_exit(KernhalleProzess& state) { stop_child(state); }

void stop_child(KernhalleProzess& state) {
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(state.mutex);
        // Taking the handle out makes a second call return at once, and the lock is not held
        // during the long wait.
        child = std::move(state.child);
    }
    if (!child) return;
    using namespace std::chrono_literals;
    using Clock = ServerWork::Clock;
    child->terminate();
    const Clock::time_point stopped = Clock::now();
    // The patience grows while the child says its work advances; it is
    // looked at again whenever the last one given has passed.
    for (auto until = state.work->patience_until(stopped); Clock::now() < until;
         until = state.work->patience_until(stopped)) {
        // The deadline may pass between the loop's test and this line; rounding up and the 1 ms
        // minimum keep the wait positive.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (child->wait_reaped(std::max(left, 1ms))) return;
    }
    child->kill();
    child->wait_reaped(5s);
}

Result<void> relaunch(KernhalleProzess& state) {
    auto root = installation_root();
    if (!root) return std::unexpected(root.error());
    const fs::path program = *root / "current" / "hegewarte";
    // Checked before the stop, so a missing program leaves the running server untouched.
    if (::access(program.c_str(), X_OK) != 0) return fail("Neustart nicht möglich: " + program.string() + " fehlt");
    stop_child(state);
    const std::string arg0 = program.string();
    char* const argv[] = {const_cast<char*>(arg0.c_str()), nullptr};
    ::execv(arg0.c_str(), argv);
    // Reached only when execv fails; by then the server child has already been stopped.
    return fail("Neustart fehlgeschlagen: " + arg0);
}

}  // namespace veltrano::desktop
