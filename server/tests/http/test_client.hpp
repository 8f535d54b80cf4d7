#pragma once
// What the HTTP layer's tests share: a server on 127.0.0.1 with a real TLS
// certificate, a libcurl client that can speak HTTP/1.1 or HTTP/2 and send
// bodies with or without a length, and the compressors for request bodies.
#include <curl/curl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/server.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::testing {

struct Reply {
    CURLcode code = CURLE_OK;
    std::string error;
    long status = 0;
    long http_version = 0;  // CURL_HTTP_VERSION_1_1 or CURL_HTTP_VERSION_2_0
    long new_connections = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower case
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct Call {
    Call(std::string m = "GET", std::string u = {}) : method(std::move(m)), url(std::move(u)) {}
    std::string method;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;
    bool without_length = false;  // HTTP/1.1: chunked; HTTP/2: no content-length
    bool http2 = false;
    long timeout_ms = 30000;
    std::vector<std::string> resolve;  // "host:port:address", as curl --resolve
};

// One client; consecutive calls may reuse its connection.
class Client {
public:
    explicit Client(std::filesystem::path ca_file);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Reply call(const Call& c);

private:
    std::filesystem::path ca_file_;
    CURL* curl_;
};

// A certificate made once per test program with load_or_create_tls_config.
struct TestTls {
    std::filesystem::path dir;
    std::shared_ptr<SSL_CTX> ctx;
    std::filesystem::path cert() const { return dir / "tls_cert.pem"; }
};
const TestTls& test_tls();

// A running server on 127.0.0.1 (port chosen by the system), two workers.
class RunningServer {
public:
    explicit RunningServer(http::AppFactory factory, bool tls = true, std::string addr = "127.0.0.1:0");
    ~RunningServer();
    std::string url(const std::string& path) const;  // "https://localhost:<port>" + path
    std::uint16_t port() const { return server_->port(); }
    http::Server& server() { return *server_; }

private:
    std::unique_ptr<http::Server> server_;
    bool tls_;
};

// An application of the given routes, without CORS.
inline http::App app_with(std::vector<http::Route> routes) {
    http::Router router;
    for (auto& r : routes) router.add(std::move(r));
    return http::App{http::build_cors_policy(false, {}), std::move(router)};
}

std::string gzip(const std::string& data);
std::string zlib_deflate(const std::string& data);
std::string raw_deflate(const std::string& data);
std::string brotli(const std::string& data);
std::string zstd(const std::string& data);
// A zstd frame without content size that asks for a window of 2^window_log bytes.
std::string zstd_with_window_log(const std::string& data, int window_log);

}  // namespace veltrano::testing
