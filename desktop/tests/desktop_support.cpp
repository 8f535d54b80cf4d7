/*
 * Starts a program on a virtual X display, acts on its window as a user, a file manager or a
 * window manager would, and reads back what came of it. A test usually starts the display server
 * first, then the program with its environment pointing into a temporary directory, and then finds
 * the window by its title. Each free window helper opens its own X connection and closes it before
 * returning, while the input and work area objects keep one for their lifetime. The HTTP server
 * answers from its own thread, so its replies and request log are shared under a mutex. Objects
 * that start a process or thread also end it, so they must outlive whatever depends on them.
 */
#include "desktop_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/raw_client.hpp"

// POSIX leaves it to the program to declare this variable; no header has to.
extern char** environ;

namespace veltrano::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets the mode to exactly 0750, whatever write_file left, so that the script can be run by its
// path.
fs::path write_script(const fs::path& path, const std::string& body) {
    write_file(path, body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

namespace {

// What every page script may use besides START_LIMIT_MS (page_script).
constexpr const char* kPageHelpers = R"JS(
const report = (t) => window.webkit.messageHandlers.testReport.postMessage(String(t));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const whenLoaded = (f) => (document.readyState === 'loading' ? document.addEventListener('DOMContentLoaded', f) : f());
)JS";

}  // namespace

// The limit and the helpers come before the body because they are const declarations, which a
// script cannot use before they have been evaluated.
std::string page_script(const std::string& body) {
    // Appended rather than added with +, which g++ 12 mistakes for a write
    // out of bounds when the precompiled header is in use.
    std::string script = "const START_LIMIT_MS = ";
    return script.append(std::to_string(kStartLimit.count())).append(";").append(kPageHelpers).append(body);
}

// True while the process exists and still runs. A zombie counts as dead: it keeps its /proc entry
// until its parent waits for it, so a look at the directory alone would report it alive.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces and parentheses. In "42 (a) b) S 1" the last ')' is the one after b, and two
    // places on stands S.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

namespace {

// Starts args[0], searched along PATH, with this process's environment overlaid by `extra`.
// Returns the child's id, which the caller has to wait for, or -1 if it could not be started.
// `args` must hold at least the program's name.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
            const fs::path& out, const fs::path& err) {
    // Going through a map leaves one entry per name, so a value from `extra` replaces the
    // inherited one instead of standing beside it.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into the strings of env_text, so they are taken after the last push_back:
    // a growing vector moves its strings and would leave them dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Truncated at the start, so a second process given the same files does not show the output of
    // the first.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// GTK creates and drops short-lived windows; one may vanish between listing
// and asking for its name. Xlib's default handler would end the test then.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The handler holds for the whole process, not for this connection. From here on a failed request
// shows only in what the Xlib call returns, so callers check that. The result is null if the
// display cannot be reached; otherwise the caller closes it.
Display* open_display(const std::string& display) {
    XSetErrorHandler(ignore_x_errors);
    return XOpenDisplay(display.c_str());
}

// A window's title as a window manager reads it: _NET_WM_NAME in UTF-8,
// else WM_NAME, which holds a title beyond ASCII in another encoding.
std::optional<std::string> title_of(Display* d, Window w) {
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in units of four bytes, so up to 4096 bytes of the title are read. If
    // the property has another type than the one asked for, the call still succeeds but delivers
    // no content, hence the look at type and format before the title is used.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (type == utf8 && format == 8) return title;
    }
    char* name = nullptr;
    // Also the way out for a window that has vanished in the meantime: both queries fail and there
    // is no title.
    if (XFetchName(d, w, &name) == 0 || name == nullptr) return std::nullopt;
    std::string title = name;
    XFree(name);
    return title;
}

// Looks at the direct children of the root window, which is where a program's windows are as long
// as no window manager puts them into frames. Returns the first match in stacking order, from the
// bottom, or 0. A window without a title matches nothing, not even an empty string.
Window find_named(Display* d, const std::string& title) {
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n) == 0) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i)
        if (title_of(d, kids[i]) == title) found = kids[i];
    if (kids != nullptr) XFree(kids);
    return found;
}

}  // namespace

// With port 0 the system picks a free port, and getsockname tells which. The socket listens before
// the constructor returns, so a client may connect at once, even before the thread has run. If any
// step fails, no thread starts and port_ keeps its initial value.
LoopbackHttp::LoopbackHttp(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {
    // The order matters: serve() polls fd_, so the descriptor is closed after the thread has
    // ended. An idle thread notices the flag within 100 ms.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackHttp::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    // A sequence of one: serve() never removes the last reply, so this one is given for every
    // request.
    replies_[path] = {std::move(reply)};
}

// Replaces what was set for the path, including the rest of an earlier sequence. An empty vector
// makes the path answer 404, like one never set.
void LoopbackHttp::set_sequence(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(replies);
}

// Returns a copy, since the server thread may append while the caller reads.
std::vector<std::string> LoopbackHttp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Handles one connection after the other, so a delayed reply also holds up the clients behind it.
void LoopbackHttp::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        const std::string req = read_head(c);
        // Cuts the target out of the request line: in "GET /a HTTP/1.1" the spaces are at 3 and 6,
        // which leaves two characters from position 4, "/a". A query string stays part of the path
        // and has to be in the key given to set(). Without any space the path is empty.
        const auto sp1 = req.find(' ');
        const auto sp2 = req.find(' ', sp1 + 1);
        const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
        Reply r{404, ""};
        {
            // Held just for the bookkeeping. The delay below runs without the lock, so the test
            // can meanwhile see the request in requests() or set other replies.
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
            if (auto it = replies_.find(path); it != replies_.end() && !it->second.empty()) {
                r = it->second.front();
                // Each request uses up one reply until a single one is left, which then repeats.
                // Set to 500, 500, 200, the path fails twice and succeeds from the third request
                // on.
                if (it->second.size() > 1) it->second.erase(it->second.begin());
            }
        }
        // Waits in short steps so that the destructor need not sit out a long delay. A delay is
        // rounded up to whole steps: 120 ms takes three of them, 150 ms.
        for (auto waited = std::chrono::milliseconds(0); waited < r.delay && !stop_; waited += 50ms)
            std::this_thread::sleep_for(50ms);
        // A 204 has no body by definition, so one set in the reply is left out and the length is
        // 0. Closing after each reply keeps a client from sending a second request on a connection
        // nobody reads.
        const std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                                 std::to_string(r.status == 204 ? 0 : r.body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        send_all(c, head + (r.status == 204 ? "" : r.body));
        ::close(c);
    }
}

// Returns once the server has written its display number, which it does when it is ready for
// clients. With -displayfd it picks a free number itself, so tests can run side by side. On
// failure display_ keeps its initial value.
Xvfb::Xvfb(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The pipe is made without close-on-exec: the server inherits the write end under the same
    // number and is told that number on its command line.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: by default the server starts itself over whenever its last
    // client leaves, and a test that closes the window and opens it again
    // meets it in the middle of that (seen as a display that cannot be opened).
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        // A failed spawn leaves the id unspecified, and the destructor would send its signal to
        // whatever it holds.
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    // Ends at the newline or at end of file. The latter depends on our own write end being closed
    // by now; otherwise a server that dies early would leave this read waiting for good.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = std::atoi(number.c_str());
}

// SIGTERM rather than SIGKILL lets the server remove its lock file and socket. The wait keeps it
// from staying behind as a zombie.
Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

std::optional<WindowInfo> find_window(const std::string& display, const std::string& title,
                                      std::chrono::milliseconds timeout) {
    Display* d = open_display(display);
    if (d == nullptr) return std::nullopt;
    std::optional<WindowInfo> info;
    // Looks up the window anew on every try, because one found earlier may be gone, and goes on
    // until it is viewable: a program creates and names its window before it shows it. When time
    // runs out, info is still empty.
    wait_until(timeout, [&] {
        const Window w = find_named(d, title);
        if (w == 0) return false;
        XWindowAttributes attr{};
        if (XGetWindowAttributes(d, w, &attr) == 0 || attr.map_state != IsViewable) return false;
        WindowInfo wi;
        wi.title = title;
        wi.width = attr.width;
        wi.height = attr.height;
        XSizeHints hints{};
        long supplied = 0;
        // The minimum counts only if the program set the flag; without it the fields mean nothing
        // and WindowInfo keeps its defaults.
        if (XGetWMNormalHints(d, w, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
            wi.min_width = hints.min_width;
            wi.min_height = hints.min_height;
        }
        info = wi;
        return true;
    });
    XCloseDisplay(d);
    return info;
}

namespace {

// The point (x, y) of window `w` on the screen.
std::pair<int, int> on_screen(Display* d, Window w, int x, int y) {
    // Start values keep the result defined if the window is gone and the translation fails.
    int rx = x, ry = y;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    return {rx, ry};
}

// A timestamp of the X server, as an event carries it.
Time server_time(Display* d, Window own) {
    // Appending zero bytes leaves the property's content as it is, yet the server reports a
    // change, stamped with its own clock. The mask has to be selected first, or no event would
    // come and the loop would wait forever.
    XSelectInput(d, own, PropertyChangeMask);
    XChangeProperty(d, own, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev{};
    for (;;) {
        XWindowEvent(d, own, PropertyChangeMask, &ev);
        if (ev.type == PropertyNotify) return ev.xproperty.time;
    }
}

}  // namespace

// Leaves display_ null if the display cannot be opened or lacks the XTEST extension. The methods
// below use display_ without looking, so a test has to check that the object is usable first.
XInput::XInput(const std::string& display) {
    display_ = open_display(display);
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor) == 0) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XInput::~XInput() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

// The point is relative to the window's top left corner. A true result means that the window was
// found and the events were sent, not that the program has reacted.
bool XInput::click(const std::string& title, int x, int y, unsigned button) {
    const Window w = find_named(display_, title);
    if (w == 0) return false;
    const auto [rx, ry] = on_screen(display_, w, x, y);
    // The pointer moves first, since a button event takes place wherever the pointer is. It
    // therefore goes to whichever window is on top at that point.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
    return true;
}

// Key events go to the window that has the focus, and without a window manager nobody hands it
// out, so a test calls this before key() or type().
bool XInput::focus(const std::string& title) {
    const Window w = find_named(display_, title);
    if (w == 0) return false;
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    return true;
}

// Modifiers are real key presses around the key and are released in reverse order. One left down
// would change every later key on this display.
void XInput::press(unsigned keycode, bool shift, bool control) {
    const unsigned shift_code = XKeysymToKeycode(display_, XK_Shift_L);
    const unsigned control_code = XKeysymToKeycode(display_, XK_Control_L);
    if (control) XTestFakeKeyEvent(display_, control_code, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, control_code, False, CurrentTime);
    XSync(display_, False);
}

// Takes an X key symbol name such as "Return" or "Escape". Shift is not pressed, so the symbol
// should be one its key gives without it.
void XInput::key(const std::string& name, bool control) {
    const KeySym sym = XStringToKeysym(name.c_str());
    press(XKeysymToKeycode(display_, sym), false, control);
}

void XInput::type(const std::string& text) {
    for (const char c : text) {
        // Printable ASCII characters are their own key symbols.
        const KeySym sym = static_cast<unsigned char>(c);
        const KeyCode code = XKeysymToKeycode(display_, sym);
        // Shift is needed when the key alone gives another symbol. For "A" the key's first symbol
        // is "a", which differs, so Shift goes down; for "a" they are equal and it stays up.
        press(code, XkbKeycodeToKeysym(display_, code, 0, 0) != sym, false);
        // Key by key, as typed: the program reads each before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::ostream& operator<<(std::ostream& out, DropAnswer answer) {
    switch (answer) {
        case DropAnswer::Taken: return out << "taken";
        case DropAnswer::Refused: return out << "refused";
        case DropAnswer::NoAnswer: return out << "no answer";
    }
    return out;
}

// Plays the source's side of the XDND protocol: enter, three moves, then drop or leave. Refused
// means that the target answered and said no, either to the last move or after the drop. NoAnswer
// means that the display or window is missing or that a reply did not come in time.
DropAnswer drop_uris(const std::string& display, const std::string& title, int x, int y,
                     const std::vector<std::string>& uris) {
    Display* d = open_display(display);
    if (d == nullptr) return DropAnswer::NoAnswer;
    const Window target = find_named(d, title);
    // Never shown. It is there to own the selection and to be the address for the target's
    // replies.
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    const Atom selection = atom("XdndSelection"), status = atom("XdndStatus"), finished = atom("XdndFinished"),
               links = atom("text/uri-list");
    std::string list;
    for (const auto& uri : uris) list += uri + "\r\n";
    // The selection, the moves and the drop all carry this one server time, so the target can ask
    // for the selection as of the moment it was taken.
    const Time now = server_time(d, source);
    XSetSelectionOwner(d, selection, source, now);

    auto send = [&](const char* message, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = atom(message);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(source);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        XSendEvent(d, target, False, NoEventMask, &ev);
        XFlush(d);
    };
    // Serves the list whenever the target asks for it, until `until` arrives;
    // its first data word, or -1 after 10 s.
    auto serve_until = [&](Atom until) -> long {
        // The limit holds for each wait, not for the whole drop.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(d) > 0) {
                XEvent ev{};
                XNextEvent(d, &ev);
                if (ev.type == SelectionRequest) {
                    const XSelectionRequestEvent& r = ev.xselectionrequest;
                    XEvent answer{};
                    answer.xselection.type = SelectionNotify;
                    answer.xselection.requestor = r.requestor;
                    answer.xselection.selection = r.selection;
                    answer.xselection.target = r.target;
                    answer.xselection.time = r.time;
                    // None tells the requestor that the conversion was refused. It stays so for
                    // every target except the URI list.
                    answer.xselection.property = None;
                    if (r.target == links) {
                        // The property has to be in place before the notification goes out,
                        // because the requestor reads it as soon as it is told.
                        XChangeProperty(d, r.requestor, r.property, links, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(list.data()),
                                        static_cast<int>(list.size()));
                        answer.xselection.property = r.property;
                    }
                    XSendEvent(d, r.requestor, False, NoEventMask, &answer);
                    XFlush(d);
                } else if (ev.type == ClientMessage && ev.xclient.message_type == until) {
                    // In both XdndStatus and XdndFinished this word holds flags whose lowest bit
                    // means accepted.
                    return ev.xclient.data.l[1];
                }
            }
            // Reached with Xlib's queue empty, so no event already read is waiting behind the
            // socket. The short timeout brings the loop back to its deadline.
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return -1;
    };

    DropAnswer answer = DropAnswer::NoAnswer;
    if (target != 0) {
        const auto [rx, ry] = on_screen(d, target, x, y);
        // The top byte carries the protocol version, 5. The lowest bit is clear, which says that
        // the offered types fit into the message itself; here there is one.
        send("XdndEnter", 5L << 24, static_cast<long>(links), 0, 0);
        // A hand moves a little before it lets go; each move is answered.
        long wanted = -1;
        // For a drop at (300, 200) the moves go to (298, 198), (299, 199) and (300, 200), with x
        // in the upper 16 bits and y in the lower. The first is always sent, a later one only if
        // the one before was answered, so a silent target costs one timeout instead of three.
        for (int step = 2; step >= 0 && (step == 2 || wanted >= 0); --step) {
            send("XdndPosition", 0, (static_cast<long>(rx - step) << 16) | (ry - step), static_cast<long>(now),
                 static_cast<long>(atom("XdndActionCopy")));
            wanted = serve_until(status);
        }
        // The sign is tested first because -1, the mark for no answer, has its lowest bit set too
        // and would pass as accepted.
        if (wanted >= 0 && (wanted & 1) == 1) {
            send("XdndDrop", 0, static_cast<long>(now), 0, 0);
            const long done = serve_until(finished);
            if (done >= 0) answer = (done & 1) == 1 ? DropAnswer::Taken : DropAnswer::Refused;
        } else {
            // Ends the drag for the target, which would otherwise keep waiting for a move or a
            // drop.
            send("XdndLeave", 0, 0, 0, 0);
            if (wanted >= 0) answer = DropAnswer::Refused;
        }
    }
    // Not before this point: the target fetches the list from this window's selection between the
    // drop and its finished message.
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return answer;
}

std::string file_uri(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Stands in for a window manager that announces a work area. The connection stays open as long as
// the object lives, because the server destroys the check window when it closes.
WorkArea::WorkArea(const std::string& display, int x, int y, int width, int height) {
    display_ = open_display(display);
    if (display_ == nullptr) return;
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    auto cardinals = [&](Window w, const char* name, Atom type, std::vector<long> values) {
        // Xlib expects values of format 32 as an array of long, even where a long has 64 bits.
        XChangeProperty(d, w, atom(name), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
    };
    // The check window that names itself is how a window manager says it runs.
    const Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    // Set before the root's property, so a client that follows the root to this window finds it
    // already naming itself.
    cardinals(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    cardinals(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    cardinals(root, "_NET_SUPPORTED", XA_ATOM,
              {static_cast<long>(atom("_NET_WORKAREA")), static_cast<long>(atom("_NET_CURRENT_DESKTOP"))});
    cardinals(root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
    cardinals(root, "_NET_WORKAREA", XA_CARDINAL, {x, y, width, height});
    // Makes sure that the server has all of it before a program started next looks.
    XSync(d, False);
}

WorkArea::~WorkArea() {
    if (display_ == nullptr) return;
    // Properties on the root window outlive the connection that set them, so they are removed by
    // hand; otherwise a later program on the display would still see a work area.
    const Window root = DefaultRootWindow(display_);
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_CURRENT_DESKTOP", "_NET_WORKAREA"})
        XDeleteProperty(display_, root, XInternAtom(display_, name, False));
    XCloseDisplay(display_);
}

bool popup_menu_shown(const std::string& display) {
    Display* d = open_display(display);
    if (d == nullptr) return false;
    const Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Window root_ret, parent;
    Window* kids = nullptr;
    unsigned n = 0;
    bool shown = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n) != 0) {
        for (unsigned i = 0; i < n && !shown; ++i) {
            XWindowAttributes attr{};
            // A program may create a menu window ahead of time or keep it after closing, so one
            // that is not viewable does not count.
            if (XGetWindowAttributes(d, kids[i], &attr) == 0 || attr.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, kids[i], type_atom, 0, 8, False, XA_ATOM, &type, &format, &count, &after,
                                   &data) == Success &&
                data != nullptr) {
                // The property is a list of types in order of preference, so any place in it
                // counts. Items of format 32 arrive as longs, the size of an Atom. With a property
                // of another type the count is 0 and nothing is compared.
                const auto* types = reinterpret_cast<const Atom*>(data);
                for (unsigned long k = 0; k < count; ++k) shown = shown || types[k] == popup;
            }
            if (data != nullptr) XFree(data);
        }
    }
    if (kids != nullptr) XFree(kids);
    XCloseDisplay(d);
    return shown;
}

// Collects what a page passed to report(), in order. The prefix is 13 characters long, so
// "test-report: ok" yields "ok". Of a text with line breaks just the first line is kept.
std::vector<std::string> reports(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("test-report: ")) lines.push_back(line.substr(13));
    return lines;
}

// Asks as a window manager does when its close button is pressed, so the program can still save,
// ask back or refuse. True means that the request was sent; whether the window closes has to be
// waited for separately.
bool close_window(const std::string& display, const std::string& title) {
    Display* d = open_display(display);
    if (d == nullptr) return false;
    const Window w = find_named(d, title);
    bool sent = false;
    if (w != 0) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
        XFlush(d);
    }
    XCloseDisplay(d);
    return sent;
}

std::pair<long, long> window_icon_size(const std::string& display, const std::string& title) {
    Display* d = open_display(display);
    if (d == nullptr) return {0, 0};
    std::pair<long, long> size{0, 0};
    if (const Window w = find_named(d, title); w != 0) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The property starts with the width and height of its first image, followed by the
        // pixels, so two items are enough. A missing icon, like a missing window, leaves the size
        // at 0 by 0.
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32 && count == 2) {
            const auto* v = reinterpret_cast<const long*>(data);
            size = {v[0], v[1]};
        }
        if (data != nullptr) XFree(data);
    }
    XCloseDisplay(d);
    return size;
}

// A missing tool skips the test instead of failing it. GTEST_SKIP returns from here, so the second
// check runs only if the first passed.
void SessionBusWindow::SetUp() {
    if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
    if (run_command("command -v dbus-run-session").first != 0) GTEST_SKIP() << "dbus-run-session is missing";
}

// Builds a command for DesktopProcess that runs `program` on a private session bus with the
// recorder already listening. The script polls every 50 ms, so a limit of 10 s would give 200
// tries; after the last one the program starts all the same.
std::vector<std::string> with_notification_recorder(const TempDir& dir, const fs::path& record,
                                                    const std::string& program, const std::string& mode) {
    // The service says "ready" once it owns its name; the start limit holds
    // for it as for any program a test starts.
    const auto start = write_script(dir / "start.sh",
                                    "#!/bin/sh\n"
                                    "\"$1\" \"$2\" $3 > \"$2.ready\" &\n"
                                    "for i in $(seq " + std::to_string(kStartLimit / 50ms) +
                                        "); do grep -q ready \"$2.ready\" 2>/dev/null && break; sleep 0.05; done\n"
                                    "exec \"$4\"\n");
    // The script sees the four arguments after its own path as $1 to $4, so their order has to
    // match. It uses $3 without quotes, so an empty mode passes no argument at all. Its exec puts
    // the program in the shell's place, and the program's exit status becomes the script's.
    return {"dbus-run-session", "--", start.string(), NOTIFICATION_RECORDER_BIN, record.string(), mode, program};
}

// Gives the program a home and runtime directory of its own inside `dir`, so it neither reads nor
// changes the settings of whoever runs the tests.
DesktopProcess::DesktopProcess(const TempDir& dir, const Xvfb& xvfb, std::map<std::string, std::string> env,
                               std::vector<std::string> command) {
    out_ = dir / "hegewarte.out";
    err_ = dir / "hegewarte.err";
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "runtime");
    // The XDG rules demand that the runtime directory be open to its owner alone, and programs may
    // reject it otherwise.
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    std::map<std::string, std::string> all{
        {"DISPLAY", xvfb.display()},
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"NO_AT_BRIDGE", "1"},
        {"ORG_LOG", "info"},
        {"ORG_LOG_STYLE", "never"},
    };
    // Applied last, so a test can override any of the defaults above.
    for (auto& [k, v] : env) all[k] = v;
    if (command.empty()) command = {HEGEWARTE_TEST_BIN};
    pid_ = spawn(command, all, out_, err_);
}

DesktopProcess::~DesktopProcess() {
    // A status of 0 or more means that wait_exit() has already collected the process; its id may
    // by now belong to another one and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        // A test that failed half-way leaves no server child behind.
        std::istringstream kids(children());
        // The children are listed and killed before the parent: once it is dead, they pass to
        // another parent and can no longer be found through it.
        for (pid_t kid; kids >> kid;) ::kill(kid, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

// Returns the exit code, or 128 plus the signal number, so 137 after SIGKILL. If time runs out,
// the result stays negative and the call can be repeated.
int DesktopProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    wait_until(timeout, [&] {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // Kept because waitpid delivers the status of a process only once; later calls and the
        // destructor rely on it.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    });
    return status_;
}

std::string DesktopProcess::stdout_text() const { return read_file(out_); }
std::string DesktopProcess::stderr_text() const { return read_file(err_); }

// Reads the whole file on each try, so text written before the call counts too. To wait for a
// second occurrence, a test needs something that tells it from the first.
bool DesktopProcess::wait_stderr(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until(timeout, [&] { return stderr_text().find(text) != std::string::npos; });
}

bool DesktopProcess::wait_stdout(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until(timeout, [&] { return stdout_text().find(text) != std::string::npos; });
}

// The kernel lists a child under the thread that started it, so the files of all threads are
// joined. Each id is followed by a space, which keeps them apart. For a process that is gone the
// result is empty.
std::string DesktopProcess::children() const {
    std::string all;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec))
        all += read_file(task.path() / "children");
    return all;
}

// Lists everything below `dir` by relative path, so two directories can be compared as sets.
// Directories end in a slash, and a missing `dir` gives an empty set.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(dir).string();
        // is_directory() looks through a link, so without the second test a link to a directory
        // would be listed as a directory.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        if (it->is_symlink()) it.disable_recursion_pending();
        out.insert(rel);
    }
    return out;
}

// The search goes on behind the inserted text, so `to` may contain `from`: replacing "a" by "aa"
// turns "aba" into "aabaa" and ends. `from` must not be empty, since an empty string is found at
// every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace veltrano::testing
