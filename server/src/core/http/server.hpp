#pragma once
// The HTTPS/HTTP server: listener, TLS 1.3 handshake with ALPN ("h2",
// "http/1.1"), HTTP/1.1 and HTTP/2 framing, request-body decoding (gzip,
// deflate, br, zstd) with the size limit counted on decoded bytes, the CORS
// layer and dispatch through the route table. Worker threads each run their
// own event loop and their own copy of the application (`AppFactory`); one
// listener hands connections to them in turn. Route handlers run on a pool
// of their own, so a handler waiting for the state lock never holds up the
// network threads; what the HTTP layer answers by itself goes out at once.
// Time-outs: 10 s for the TLS handshake, 10 s for the first request head, 5 s
// idle between requests of one connection, 30 s (a setting, per stream on
// HTTP/2) in which a request body's decoded bytes must grow and a reply's
// bytes must leave, 60 s (a setting) without progress on an HTTP/2
// connection with streams open, 120 s for writing one reply on HTTP/1.1;
// none of them runs while a request waits for its handler; request heads,
// and on HTTP/1.1 each chunk line and the trailer, are limited to 32 KiB.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http/body.hpp"
#include "core/http/cors.hpp"
#include "core/http/router.hpp"
#include "core/util/error.hpp"

namespace veltrano::http {

struct App {
    CorsPolicy cors;
    Router router;  // routes relative to `path_prefix`
    // Requests whose path does not start with this prefix and a "/" get a
    // 404. Empty: routes see the whole path (the test relay service).
    std::string path_prefix = "/api";
    // Processor time that decoding one request body may take.
    std::chrono::milliseconds decode_cpu_budget = ContentDecoder::kCpuBudget;
    // The person whose live session a request's head names, the same for
    // every login of one person; none: the request counts against its
    // address. Asked on a network thread as each head arrives, so it only
    // looks up, without a lock that handlers hold. Unset: every request
    // counts against its address.
    std::function<std::optional<std::string>(const Request&)> person_of = {};
    // The most a request whose head names no live session (`person_of`
    // finds no person) may send as its body, and the reply to one that
    // sends more: given as its head arrives when it announces its length,
    // or as soon as its decoded body passes the bound, without reading the
    // rest. A caller without a login holds no more than a login's body.
    // None, or `person_of` unset: every request may send what its route takes.
    std::optional<std::size_t> sessionless_body_limit = {};
    Response sessionless_refusal = Response::empty(401);
};

// Called once per worker when it starts.
using AppFactory = std::function<App()>;

// Connections beyond a cap are accepted and closed at once, except that a
// newcomer takes the place of the oldest half-open connection (its TLS
// handshake not finished) at a cap of half-open ones, and at the total cap
// of the oldest half-open one or else of the oldest connection without a
// request in progress. The total cap is always kept below the open-file
// limit (whose soft value is raised to the hard one at start), with a
// reserve for files, backups and outgoing calls.
struct ConnectionLimits {
    std::size_t max_connections = 0;  // 0: as many as the descriptors allow
    // Established connections: several browser windows and the desktop
    // client of one computer fit.
    std::size_t max_connections_per_address = 64;
    // Half-open connections, counted apart from the established ones, so
    // that they never keep an address's people out: a newcomer takes the
    // place of the oldest, those that have sent nothing yet first. Until
    // its first bytes arrive a connection holds no TLS state, and so little
    // memory; a handshake under way holds its TLS state and buffers.
    std::size_t max_handshakes = 512;
    std::size_t max_handshakes_per_address = 64;
    // Decoded request bodies in flight and what HTTP/1.1 connections hold
    // of requests not yet parsed, all connections together, a quarter of it
    // per person (`App::person_of`; without a live session per client
    // address) besides the request it is sending; a request that would pass
    // either gets 503 and its connection or stream ends.
    std::size_t body_memory_bytes = std::size_t{256} * 1024 * 1024;
    // Handlers' replies not yet taken by their clients, all connections
    // together, a quarter of it per person (or address) besides the reply
    // it asks for: a client that does not read holds its reply until the
    // write stalls out. A GET's reply that would pass either is dropped for
    // a 503; any other request is refused before its handler runs instead.
    std::size_t reply_memory_bytes = std::size_t{256} * 1024 * 1024;
    // Most handlers wait for the state lock or a key derivation, not for a
    // core; enough threads that a short request need not queue behind them.
    unsigned handler_threads = 128;
    // How long a request body may go without its decoded bytes growing, and
    // a reply without a byte of it leaving; on HTTP/2 per stream.
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(30);
    // How long an HTTP/2 connection with streams open may go without
    // progress (a request, a body growing, a reply) before it is closed.
    // Never while one of its requests waits for its handler or is in it: a
    // request waiting its turn at the state lock is not cut, however long
    // the others before it take.
    std::chrono::steady_clock::duration stall_timeout = std::chrono::seconds(60);
};

struct ListenConfig {
    std::string addr;                    // "host:port", bound exactly as written
    std::shared_ptr<SSL_CTX> tls;        // null: plain HTTP
    unsigned workers = 0;                // 0: one per hardware thread, at least 2
    ConnectionLimits limits = {};
};

class Server {
public:
    // Binds the listener; an invalid address or a port in use is an error.
    static Result<std::unique_ptr<Server>> bind(const ListenConfig& cfg, AppFactory factory);
    virtual ~Server() = default;

    // Starts the workers (each calls the factory once) and returns once they
    // are running. A worker whose application has an invalid CORS policy or
    // whose factory throws does not start; when none starts, the server stops.
    // From here on SIGINT and SIGTERM stop the server.
    virtual void start() = 0;
    // Blocks until the server stops (stop() or SIGINT/SIGTERM).
    virtual void wait() = 0;
    virtual void stop() = 0;
    virtual std::uint16_t port() const = 0;
};

}  // namespace veltrano::http
