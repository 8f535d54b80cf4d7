#pragma once
// The HTTPS/HTTP server: listener, TLS 1.3 handshake with ALPN ("h2",
// "http/1.1"), HTTP/1.1 and HTTP/2 framing, request-body decoding (gzip,
// deflate, br, zstd) with the size limit counted on decoded bytes, the CORS
// layer and dispatch through the route table. Worker threads each run their
// own event loop and their own copy of the application (`AppFactory`).
#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/http/cors.hpp"
#include "core/http/router.hpp"
#include "core/util/error.hpp"

namespace veltrano::http {

struct App {
    CorsPolicy cors;
    Router router;  // routes relative to "/api"
};

// Called once per worker when it starts.
using AppFactory = std::function<App()>;

struct ListenConfig {
    std::string addr;                    // "host:port", bound exactly as written
    std::shared_ptr<SSL_CTX> tls;        // null: plain HTTP
    unsigned workers = 0;                // 0: the layer's default
};

class Server {
public:
    // Binds the listener; an invalid address or a port in use is an error.
    static Result<std::unique_ptr<Server>> bind(const ListenConfig& cfg, AppFactory factory);
    virtual ~Server() = default;

    // Starts the workers and returns at once.
    virtual void start() = 0;
    // Blocks until the server stops (stop() or SIGINT/SIGTERM).
    virtual void wait() = 0;
    virtual void stop() = 0;
    virtual std::uint16_t port() const = 0;
};

}  // namespace veltrano::http
