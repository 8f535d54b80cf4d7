#pragma once
// What the desktop tests share: a private X server (Xvfb) per test, the
// desktop program started in it with its own data folders, and a look at
// its window through Xlib, the way another X client sees it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace veltrano::testing {

// A script file with the given body, made executable.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// Waits until `pred` holds or `timeout` passes; whether it held.
template <class P>
bool wait_for(P pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        struct timespec ts{0, 50'000'000};
        nanosleep(&ts, nullptr);
    }
    return pred();
}

// Whether a process is still alive (a zombie counts as ended).
bool process_alive(pid_t pid);

class Xvfb {
public:
    Xvfb();  // picks a free display itself
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return display_ >= 0; }
    std::string display() const { return ":" + std::to_string(display_); }

private:
    pid_t pid_ = -1;
    int display_ = -1;
};

struct WindowInfo {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// The top-level window named `title` on `display`, once it is mapped.
std::optional<WindowInfo> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds timeout);

// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
bool close_window(const std::string& display, const std::string& title);

// The desktop program (HEGEWARTE_BIN) in `xvfb`, with its data below `dir`
// and the certificate installer `installer`; `env` adds variables.
class DesktopProcess {
public:
    DesktopProcess(const TempDir& dir, const Xvfb& xvfb, std::map<std::string, std::string> env);
    ~DesktopProcess();
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end; the exit status, or -1 when it did not end in time.
    int wait_exit(std::chrono::milliseconds timeout);
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Whether stderr has a line containing `text` within `timeout`.
    bool wait_stderr(const std::string& text, std::chrono::milliseconds timeout) const;
    bool wait_stdout(const std::string& text, std::chrono::milliseconds timeout) const;
    // The children of the program (their process ids).
    std::string children() const;

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace veltrano::testing
