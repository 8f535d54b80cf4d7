/*
 * Starts a child with pipes on its three standard streams and turns its output and its end into a
 * queue of events. spawn reports a failed exec to its caller; after that next_event drives
 * everything: it polls both output pipes, lets read_some cut the bytes into lines, and once both
 * are closed it reaps the child and queues Terminated last. The pipes and the queue have no lock
 * and belong to the reading thread; reaped_ is shared with kill, terminate and wait_reaped under
 * reap_mutex_.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/util/utf8.hpp"

extern char** environ;

namespace veltrano::desktop {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ChildEvent line_event(ChildEvent::Kind kind, std::string_view raw) {
    // The order matters: "abc\r\n" loses the line feed first and then the carriage return. A
    // carriage return elsewhere in the line stays.
    if (raw.ends_with('\n')) raw.remove_suffix(1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    ChildEvent e;
    e.kind = kind;
    append_lossy_utf8(e.text, raw);
    return e;
}

}  // namespace

std::string termination_text(const ChildEvent& e) {
    std::string out;
    if (e.code) out = fmt::format("exit code {}", *e.code);
    if (e.signal) out += fmt::format("{}signal {}", out.empty() ? "" : ", ", *e.signal);
    // Neither field is set when waitpid failed in next_event.
    if (out.empty()) out = "unbekannt";
    return out;
}

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(
    const std::filesystem::path& program, const std::vector<std::pair<std::string, std::string>>& extra_env) {
    // The environment is assembled before fork, because allocating memory in the child is not
    // async-signal-safe. The map lets extra_env replace an inherited name and keeps each name
    // once.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view kv(*e);
        const auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    for (const auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_text;
    env_text.reserve(env.size());
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // O_CLOEXEC closes the original pipe ends at exec. The copies dup2 makes in the child lack the
    // flag, so descriptors 0, 1 and 2 survive.
    if (::pipe2(in, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return fail(std::strerror(errno));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return fail(std::strerror(errno));
    }
    // The exec failure comes back through a pipe that closes on success.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
        return fail(std::strerror(errno));
    }
    std::string prog = program.string();
    char* argv[] = {prog.data(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. A parent that dies in any
        // way (even by SIGKILL) takes the child with it, so no server is
        // left holding the port; the signal goes when the thread that
        // started the child ends, which is the program's main thread.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent id reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // The signal mask survives exec, so signals blocked in the calling thread, SIGTERM
        // included, would stay blocked in the started program.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
            const int e = errno;
            (void)!::write(status_pipe[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(prog.c_str(), argv, envp.data());
        const int e = errno;
        (void)!::write(status_pipe[1], &e, sizeof e);
        ::_exit(127);
    }
    // Saved at once, because the close calls may change errno. The parent's write end of the
    // status pipe must be closed before the read below, which would otherwise never see the end of
    // the stream.
    const int fork_errno = errno;
    ::close(status_pipe[1]);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    int rc = pid < 0 ? fork_errno : 0;
    if (pid > 0) {
        int child_errno = 0;
        ssize_t n;
        while ((n = ::read(status_pipe[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
        }
        // A full int is the errno of a failed dup2 or execve. That child is reaped here, as no
        // ChildProcess will exist to do it. End of stream (n == 0) means that exec closed the
        // pipe.
        if (n == static_cast<ssize_t>(sizeof child_errno)) {
            rc = child_errno;
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(status_pipe[0]);
    if (rc != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        return fail(std::strerror(rc));
    }
    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->in_fd_ = in[1];
    child->out_fd_ = out[0];
    child->err_fd_ = err[0];
    return child;
}

ChildProcess::~ChildProcess() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

// Reads what is there; queues complete lines, or the rest at the end of the
// stream. Returns false once `fd` is closed.
bool ChildProcess::read_some(int& fd, std::string& buffer, ChildEvent::Kind kind) {
    char chunk[8192];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n < 0) {
        pending_.push_back({ChildEvent::Kind::Error, std::strerror(errno), {}, {}});
    }
    if (n <= 0) {
        if (!buffer.empty()) pending_.push_back(line_event(kind, buffer));
        buffer.clear();
        close_fd(fd);
        return false;
    }
    // Bytes after the last line feed wait in buffer for the next read: "ab\ncd" queues "ab" and
    // keeps "cd", and a following "e\n" then queues "cde".
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', start)) {
        pending_.push_back(line_event(kind, std::string_view(buffer).substr(start, nl + 1 - start)));
        start = nl + 1;
    }
    buffer.erase(0, start);
    return true;
}

std::optional<ChildEvent> ChildProcess::next_event() {
    while (pending_.empty()) {
        if (done_) return std::nullopt;
        if (out_fd_ >= 0 || err_fd_ >= 0) {
            // poll ignores entries with a negative descriptor, so a closed stream drops out. A
            // hang-up also sets revents; the read then returns 0 once the pipe is drained, and
            // read_some closes that side.
            pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                pending_.push_back({ChildEvent::Kind::Error, std::strerror(errno), {}, {}});
                close_fd(out_fd_);
                close_fd(err_fd_);
                continue;
            }
            // Standard output first when both have data: arrival order
            // between the two pipes is not knowable anyway.
            if (out_fd_ >= 0 && fds[0].revents != 0) read_some(out_fd_, out_buf_, ChildEvent::Kind::Stdout);
            if (err_fd_ >= 0 && fds[1].revents != 0) read_some(err_fd_, err_buf_, ChildEvent::Kind::Stderr);
            continue;
        }
        // Both streams closed: wait for the end without reaping, then reap
        // under the lock that kill() takes, so kill() cannot race the reuse
        // of the process id.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        ChildEvent term;
        term.kind = ChildEvent::Kind::Terminated;
        {
            // The ended child is still a zombie here, so waitpid returns at once and the lock is
            // held briefly. Waiting for a running child under this lock would block kill and
            // terminate.
            std::lock_guard lock(reap_mutex_);
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) {
                if (WIFEXITED(status)) term.code = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) term.signal = WTERMSIG(status);
            }
            reaped_ = true;
        }
        reaped_cv_.notify_all();
        // The write end of the child's standard input stays open until here, so closing it does
        // not signal an end of input while the child runs.
        close_fd(in_fd_);
        pending_.push_back(std::move(term));
        done_ = true;
    }
    ChildEvent e = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return e;
}

bool ChildProcess::kill() {
    std::lock_guard lock(reap_mutex_);
    if (reaped_) return false;
    return ::kill(pid_, SIGKILL) == 0;
}

bool ChildProcess::terminate() {
    std::lock_guard lock(reap_mutex_);
    if (reaped_) return false;
    return ::kill(pid_, SIGTERM) == 0;
}

bool ChildProcess::wait_reaped(std::chrono::milliseconds timeout) {
    // Needs another thread in next_event, the one place that sets reaped_; the result is false
    // when the timeout passes first.
    std::unique_lock lock(reap_mutex_);
    return reaped_cv_.wait_for(lock, timeout, [this] { return reaped_; });
}

}  // namespace veltrano::desktop
