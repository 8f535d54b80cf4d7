#pragma once
// Starts the real `kernhalle` binary (the one built beside the tests, or
// KERNHALLE_BIN) on a free port of 127.0.0.1 with its own data directory, and
// talks to it over real HTTP(S) with libcurl.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::testing {

int free_port();

// What a started program's environment differs in from the test's own: a
// variable set, or removed by a value of std::nullopt.
using Env = std::map<std::string, std::optional<std::string>>;

struct HttpResult {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case
    long http_version = 0;                                      // 2 or 11 (CURL_HTTP_VERSION_*), for checks
    std::string error;                                          // transport error, empty on success

    std::optional<std::string> header(const std::string& name) const;
};

struct CallOptions {
    bool http2 = false;
    std::vector<std::string> headers;  // "Name: value"
    long timeout_ms = 30000;
};

HttpResult http_call(const std::string& method, const std::string& url, const std::optional<std::string>& body = {},
                     const CallOptions& options = {});

class ServerProcess {
public:
    // Starts the server with `env`. Waits until the server listens on its
    // port and SIGTERM would end it cleanly, or the process has ended, or
    // the start limit (kStartLimit) has passed. With `namespaces_of`, the
    // server runs in the user and mount namespaces of that process (a
    // SmallDisk's), and `data_dir` is a path as it sees it.
    ServerProcess(const std::filesystem::path& data_dir, Env env = {}, bool tls = true, pid_t namespaces_of = 0);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running();
    // SIGTERM and wait; returns the exit status (or 128 + signal).
    int stop();
    // Waits for the process to end by itself, up to `limit`; its exit status or -1.
    int wait_exit(std::chrono::milliseconds limit);
    void kill9();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string base() const;  // "https://127.0.0.1:<port>/api"
    HttpResult get(const std::string& path, const CallOptions& o = {}) const;
    HttpResult post(const std::string& path, const std::string& json, const CallOptions& o = {}) const;
    std::string log() const;
    std::string stderr_text() const;
    // What it wrote on its standard output (what it says of its work, when asked).
    std::string stdout_text() const;
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    // One start on a port of its own; false when the process ended before it listened.
    bool launch(const Env& env);

    std::filesystem::path data_dir_;
    std::filesystem::path stderr_path_;
    std::filesystem::path stdout_path_;
    pid_t namespaces_of_ = 0;
    int port_ = 0;
    pid_t pid_ = -1;
    int status_ = -1;
    bool tls_ = true;
};

}  // namespace veltrano::testing
