#pragma once
// What the desktop tests share: a private X server (Xvfb) per test, the
// desktop program started in it with its own data folders, and a look at
// its window through Xlib, the way another X client sees it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

struct _XDisplay;  // Xlib's Display

namespace veltrano::testing {

// A script file with the given body, made executable.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// Every entry below `dir`, relative to it, folders with a trailing "/";
// symbolic links are listed, never followed. None when `dir` is missing.
std::set<std::string> listing(const std::filesystem::path& dir);

// `s` with every `from` replaced by `to`.
std::string replace_all(std::string s, const std::string& from, const std::string& to);

// A page script (VELTRANO_TEST_SCRIPT): `body` after what every page script
// may use: `report(text)` to the test, `sleep(ms)`, `whenLoaded(f)`, which
// runs `f` once the page's document is there, and `START_LIMIT_MS`, how
// long the page may wait for the window's server to come up (kStartLimit).
std::string page_script(const std::string& body);

// Whether a process is still alive (a zombie counts as ended).
bool process_alive(pid_t pid);

// A plain HTTP server on 127.0.0.1 that answers each path with a fixed
// reply (404 for others) and remembers the paths asked for.
class LoopbackHttp {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // a slow server: the reply waits this long
    };
    // `port` 0: any free port; otherwise that one, and ok() tells whether it was free.
    explicit LoopbackHttp(int port = 0);
    bool ok() const { return port_ != 0; }
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;
    void set(const std::string& path, Reply reply);
    // Successive requests get successive replies; the last one stays.
    void set_sequence(const std::string& path, std::vector<Reply> replies);
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() const;

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> replies_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Xvfb {
public:
    // A screen of the given size; picks a free display itself.
    explicit Xvfb(int width = 1600, int height = 1200);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return display_ >= 0; }
    std::string display() const { return ":" + std::to_string(display_); }

private:
    pid_t pid_ = -1;
    int display_ = -1;
};

// A window test with its own folder and X server whose program runs on a
// private session bus; skipped where Xvfb or dbus-run-session is missing.
class SessionBusWindow : public ::testing::Test {
protected:
    void SetUp() override;

    TempDir dir_;
    Xvfb xvfb_;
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

// Width and height of the window's icon as the window manager reads it
// (_NET_WM_ICON); zeros when it has none.
std::pair<long, long> window_icon_size(const std::string& display, const std::string& title);

// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
bool close_window(const std::string& display, const std::string& title);

// Input as a person gives it, through the XTEST extension of `display`: the
// pointer moved and clicked at a point of a named window (in the window's
// own coordinates), keys pressed, text typed.
class XInput {
public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    bool ok() const { return display_ != nullptr; }
    // `button` 1 is the left one, 3 the right one.
    bool click(const std::string& title, int x, int y, unsigned button = 1);
    // Gives the window the keyboard, as a window manager does when it is clicked.
    bool focus(const std::string& title);
    // A key by its X name ("Return", "Down", "a"), with Control held if asked.
    void key(const std::string& name, bool control = false);
    // Printable ASCII, key by key.
    void type(const std::string& text);

private:
    void press(unsigned keycode, bool shift, bool control);
    ::_XDisplay* display_ = nullptr;
};

// What a window answered the program a drop came from (XDND).
enum class DropAnswer {
    Taken,    // it wanted the drop and, once dropped, said it took it
    Refused,  // it did not want it where it would land, or said it did not take it
    NoAnswer, // it said nothing within 10 s, or there was no such window
};
std::ostream& operator<<(std::ostream& out, DropAnswer answer);

// Drags the link list `uris` from a window of the test, as a file manager
// does, over the point (x, y) of the window `title` and lets go there: drops
// it when the window wants it, else takes it back.
DropAnswer drop_uris(const std::string& display, const std::string& title, int x, int y,
                     const std::vector<std::string>& uris);

// `path` as a file:// link.
std::string file_uri(const std::filesystem::path& path);

// Says to the programs on `display`, as a window manager does, that the
// work area is the given rectangle (panels take the rest of the screen), for
// as long as it lives.
class WorkArea {
public:
    WorkArea(const std::string& display, int x, int y, int width, int height);
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    bool ok() const { return display_ != nullptr; }

private:
    ::_XDisplay* display_ = nullptr;
};

// Whether a popup menu is shown on `display`.
bool popup_menu_shown(const std::string& display);

// What the page reported: every "test-report: " line of `out`, in order,
// without that prefix.
std::vector<std::string> reports(const std::string& out);

// The command that runs `program` on a private session bus whose
// notification service (ours) records each notification as a line
// "title|body" in `record`; the service is ready before the program starts.
// `mode` "plain": the service does not read markup.
std::vector<std::string> with_notification_recorder(const TempDir& dir, const std::filesystem::path& record,
                                                    const std::string& program, const std::string& mode = "");

// The desktop program (HEGEWARTE_BIN, or the `command` given, e.g. under
// `dbus-run-session`) in `xvfb`, with its data below `dir`; `env` adds
// variables.
class DesktopProcess {
public:
    DesktopProcess(const TempDir& dir, const Xvfb& xvfb, std::map<std::string, std::string> env,
                   std::vector<std::string> command = {});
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
