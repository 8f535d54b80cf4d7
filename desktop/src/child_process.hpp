#pragma once
// A child program started with piped standard streams, whose output comes
// back as a stream of events: complete lines of standard output and error
// (lossy UTF-8, line end removed), read errors, and finally its termination.
//
// One thread reads the events (`next_event`); `kill` may be called from any
// other thread. The child is reaped only by the event reader, and `kill`
// never signals a process that has been reaped, so a reused process id is
// never hit.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/error.hpp"

namespace veltrano::desktop {

struct ChildEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind = Kind::Stdout;
    std::string text;           // the line or the error text
    std::optional<int> code;    // Terminated: exit code, when it exited
    std::optional<int> signal;  // Terminated: signal, when one ended it
};

// "exit code 3" / "signal 9" (both optional, joined by ", ").
std::string termination_text(const ChildEvent& e);

class ChildProcess {
public:
    // Starts `program` with no arguments and the current environment plus
    // `extra_env` (a name given there replaces the inherited value). The
    // child gets SIGTERM when the calling thread ends, however it ends, so
    // call it from a thread that lives as long as the program.
    static Result<std::shared_ptr<ChildProcess>> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::pair<std::string, std::string>>& extra_env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Blocks for the next event; std::nullopt once the termination has been
    // reported.
    std::optional<ChildEvent> next_event();

    // SIGKILL unless the child has already been reaped; false then.
    bool kill();
    // SIGTERM, likewise.
    bool terminate();
    // Whether the event reader has reaped the child within `timeout`.
    bool wait_reaped(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    bool read_some(int& fd, std::string& buffer, ChildEvent::Kind kind);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_buf_;
    std::string err_buf_;
    std::vector<ChildEvent> pending_;
    bool done_ = false;
    std::mutex reap_mutex_;  // guards reaped_ against kill()
    std::condition_variable reaped_cv_;
    bool reaped_ = false;
};

}  // namespace veltrano::desktop
