#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "core/util/random.hpp"

#include <atomic>

extern char** environ;

namespace veltrano::testing {

namespace {

// A port handed out is leased for a quarter to half an hour in a folder that
// every test process of this machine shares, the browser tests' included
// (e2e/support.mjs keeps the same folder the same way). Two tests that pick
// the same port at the same moment both find it free, and one of their
// servers then fails to bind it while the other test talks to a stranger.
// A test that restarts its server on the same port keeps it meanwhile.
// Leases are files named "<port>-<quarter hour>": a port is taken while a
// file of this or the last quarter hour names it.
constexpr long kLeaseSeconds = 15 * 60;

std::filesystem::path lease_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / "veltrano-test-ports";
}

long lease_period() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() /
                             kLeaseSeconds);
}

// Leases of earlier periods go, once per process.
void sweep_leases(const std::filesystem::path& dir, long period) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto dash = name.find('-');
        if (dash == std::string::npos) continue;
        if (std::strtol(name.c_str() + dash + 1, nullptr, 10) < period - 1) std::filesystem::remove(it->path(), ec);
    }
}

bool lease_port(int port) {
    static const std::filesystem::path dir = [] {
        auto d = lease_dir();
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        sweep_leases(d, lease_period());
        return d;
    }();
    const long period = lease_period();
    const std::string name = std::to_string(port) + "-";
    std::error_code ec;
    if (std::filesystem::exists(dir / (name + std::to_string(period - 1)), ec)) return false;
    const int fd = ::open((dir / (name + std::to_string(period))).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Leased by another process, or no folder to lease in: then only the
    // check that the port is free remains.
    return errno != EEXIST;
}

}  // namespace

int free_port() {
    // Ports from a range below the kernel's ephemeral range, picked at
    // random: a port the kernel hands out for bind(0) could be handed to a
    // parallel test at the same time, before our server has bound it.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 400; ++attempt) {
        std::uint8_t r[2];
        veltrano::random_fill(r);
        const unsigned mix = static_cast<unsigned>(::getpid()) * 7919u + counter++ * 104729u + (r[0] << 8 | r[1]);
        const int port = 20000 + static_cast<int>(mix % 12000u);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok && lease_port(port)) return port;
    }
    return 0;
}

std::optional<std::string> HttpResult::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    std::string line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
        headers->emplace_back(std::move(name), std::move(value));
    }
    return size * n;
}

// Whether the listening socket on 127.0.0.1:`port` is one of the process's
// own: another program may have bound the port first, and then a server
// that could not bind it is not the one answering there.
bool listens(pid_t pid, int port) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    std::ifstream table(proc + "/net/tcp");
    std::string line;
    std::getline(table, line);  // heading
    std::vector<std::string> inodes;
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        char local[64], state[8];
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), " %*s %63s %*s %7s %*s %*s %*s %*s %*s %llu", local, state, &inode) != 3) continue;
        if (std::string_view(state) == "0A" && std::string_view(local).ends_with(want))
            inodes.push_back("socket:[" + std::to_string(inode) + "]");
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const auto target = std::filesystem::read_symlink(it->path(), lec).string();
        if (!lec && std::ranges::find(inodes, target) != inodes.end()) return true;
    }
    return false;
}

// Whether the process has a handler of its own for `signal` (SigCgt in
// /proc/<pid>/status).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("SigCgt:")) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> (signal - 1) & 1u) != 0;
    }
    return false;
}

}  // namespace

HttpResult http_call(const std::string& method, const std::string& url, const std::optional<std::string>& body,
                     const CallOptions& options) {
    static const bool init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)init;
    HttpResult r;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : options.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeout_ms);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    if (list != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        r.error = curl_easy_strerror(rc);
    } else {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
        curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &r.http_version);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

ServerProcess::ServerProcess(const std::filesystem::path& data_dir, Env env, bool tls, pid_t namespaces_of)
    : data_dir_(data_dir), namespaces_of_(namespaces_of), tls_(tls) {
    // A program outside the tests may still bind the port between its choice
    // and the server's start; the server then tries another, unless the test
    // gave the address itself.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(env) || attempt == 2 || env.contains("ORG_ADDR")) return;
        if (stderr_text().find("kann nicht gebunden werden") == std::string::npos) return;
    }
}

namespace {

// Joins the user namespace and then the mount namespace of `pid`; only a
// process with one thread may.
bool enter_namespaces_of(pid_t pid) {
    for (const auto& [name, type] : {std::pair{"user", CLONE_NEWUSER}, std::pair{"mnt", CLONE_NEWNS}}) {
        const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const int rc = ::setns(fd, type);
        ::close(fd);
        if (rc != 0) return false;
    }
    return true;
}

}  // namespace

bool ServerProcess::launch(const Env& env) {
    port_ = free_port();
    const char* bin = std::getenv("KERNHALLE_BIN");
    Env vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["ORG_ADDR"] = "127.0.0.1:" + std::to_string(port_);
    vars["ORG_DATA_DIR"] = data_dir_.string();
    vars["ORG_RELAY_URL"] = "";
    vars["ORG_LAN_PROBE_ADDR"] = "127.0.0.1";
    if (!tls_) vars["ORG_TLS"] = "0";
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> storage;
    for (const auto& [k, v] : vars)
        if (v) storage.push_back(k + "=" + *v);
    std::vector<char*> envp;
    for (auto& s : storage) envp.push_back(s.data());
    envp.push_back(nullptr);

    // Work in the nearest existing directory above the data directory, so that
    // a test's .env file there is found.
    std::filesystem::path cwd = data_dir_.parent_path();
    while (!std::filesystem::is_directory(cwd) && cwd.has_parent_path() && cwd != cwd.parent_path())
        cwd = cwd.parent_path();
    stderr_path_ = cwd / ("kernhalle-" + std::to_string(port_) + ".stderr");
    stdout_path_ = cwd / ("kernhalle-" + std::to_string(port_) + ".stdout");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server ends with the test or benchmark that started it, also
        // when that one is killed or aborts before its destructors run. The
        // signal comes when the forking thread ends, so a server is started
        // from the thread that outlives it (the test's own).
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(125);
        if (::chdir(cwd.c_str()) != 0) _exit(126);
        FILE* err = std::freopen(stderr_path_.c_str(), "w", stderr);
        (void)err;
        FILE* out = std::freopen(stdout_path_.c_str(), "w", stdout);
        (void)out;
        if (namespaces_of_ > 0 && !enter_namespaces_of(namespaces_of_)) _exit(124);
        // The server must not inherit the test's own sockets: a listener of an
        // in-process test server would stay open in it after the test closed it.
        ::close_range(3, ~0U, 0);
        char* argv[] = {const_cast<char*>(bin != nullptr ? bin : VELTRANO_KERNHALLE_BIN_DEFAULT), nullptr};
        ::execve(argv[0], argv, envp.data());
        _exit(127);
    }
    // The server listens a moment before its workers run and it takes
    // SIGTERM over; a stop() in between would kill it rather than end it.
    wait_until(kStartLimit, [&] { return !running() || (listens(pid_, port_) && catches(pid_, SIGTERM)); });
    return running();
}

ServerProcess::~ServerProcess() {
    if (running()) stop();
}

bool ServerProcess::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return true;
}

int ServerProcess::wait_exit(std::chrono::milliseconds limit) {
    return wait_until(limit, [&] { return !running(); }) ? status_ : -1;
}

int ServerProcess::stop() {
    if (!running()) return status_;
    ::kill(pid_, SIGTERM);
    if (wait_exit(std::chrono::seconds(10)) < 0) kill9();
    return status_;
}

void ServerProcess::kill9() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
    pid_ = -1;
}

std::string ServerProcess::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/api";
}

HttpResult ServerProcess::get(const std::string& path, const CallOptions& o) const {
    return http_call("GET", base() + path, std::nullopt, o);
}

HttpResult ServerProcess::post(const std::string& path, const std::string& json, const CallOptions& o) const {
    CallOptions with = o;
    with.headers.push_back("Content-Type: application/json");
    return http_call("POST", base() + path, json, with);
}

std::string ServerProcess::log() const { return read_file(data_dir_ / "kernhalle.log"); }
std::string ServerProcess::stderr_text() const { return read_file(stderr_path_); }
std::string ServerProcess::stdout_text() const { return read_file(stdout_path_); }

}  // namespace veltrano::testing
