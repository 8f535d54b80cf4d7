#pragma once
// The request and response types that handlers see. The HTTP layer (Beast,
// Asio, nghttp2) turns wire requests into these and these back into wire
// responses, so a handler can be called from a test without a socket.
#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::http {

struct Header {
    std::string name;  // lower case
    std::string value;
};

struct Request {
    std::string method;                    // "GET", "POST", ...
    std::string path;                      // as sent, percent-escapes not decoded
    std::string query;                     // without the '?', not decoded
    std::vector<Header> headers;
    std::string body;                      // after content decoding
    std::optional<std::string> peer_ip;    // none when the connection has no peer address
    std::vector<std::string> path_params;  // percent-decoded, in path order
    // Set by the server when replies share a budget: takes room for a reply
    // of `bytes`; see `room_for_reply`.
    std::function<bool(std::size_t bytes)> reply_room;
    // What the application attaches to the request on its way through its
    // own layers (a route's wrapper, for the frame its handler opens); the
    // HTTP layer neither reads nor sets it.
    std::any application{};

    // First header of that name (case-insensitive), or nullptr.
    const std::string* header(std::string_view name) const;
    // For a route that reads but leaves a mark (an audit entry of a
    // download, say): takes room in the reply budget for a reply of about
    // `bytes` before the mark is made. False when the client or the server
    // has no room left; the handler then answers `over_budget_reply()` and
    // makes no mark. Once it said yes the reply goes out whatever its size.
    // True where replies share no budget.
    bool room_for_reply(std::size_t bytes) const { return !reply_room || reply_room(bytes); }
};

struct Response {
    int status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::vector<Header> headers;
    std::string body;
    // A body that other replies share (one kept for every client that asks
    // for the same thing), sent where it is held instead of `body`, which is
    // then empty: a reply of megabytes is never copied for one client.
    std::shared_ptr<const std::string> shared_body;
    // Runs on the worker thread after the response has been handed to the
    // connection (the immediate relay run after a change); never delays it.
    std::function<void()> after_send;

    // The body that goes out, wherever it is held.
    std::string_view content() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }

    static Response json(int status, std::string body);
    static Response text(int status, std::string body);  // "text/plain; charset=utf-8"
    static Response empty(int status);
};

using Handler = std::function<Response(Request&)>;

// The answer when a memory budget cannot take what a request needs.
Response over_budget_reply();

// Size limit of decoded JSON request bodies unless a route sets its own.
inline constexpr std::size_t kDefaultJsonLimit = 20 * 1024 * 1024;

struct Route {
    std::string method;
    std::string pattern;        // relative to "/api", e.g. "/users/{email}/active"
    bool json_body = false;     // Content-Type must be JSON; the body limit applies
    std::size_t body_limit = kDefaultJsonLimit;
    Handler handler;
    // The answer to a path parameter that is not UTF-8 once percent-decoded:
    // such a text names nothing a store holds, and it never reaches the
    // handler, a store or a reply. A route that names records in its path
    // sets its own answer to an unknown record here.
    Response not_found = Response::empty(404);
    // For a route that saves a stored record the page showed: which record,
    // and how a request names it, in the application's own terms. The HTTP
    // layer neither reads nor sets it; the route table does both.
    std::any saves{};
    // How a route that changes something is done once per Idempotency-Key,
    // in the application's own terms; the HTTP layer neither reads nor sets it.
    std::any once{};
};

}  // namespace veltrano::http
