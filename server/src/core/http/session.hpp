#pragma once
// What the listener (`server.cpp`) hands to a connection once it is
// accepted, and what the two kinds of connection share: the HTTP/1.1
// session (`h1_session.cpp`, plain or over TLS) and the HTTP/2 session
// (`h2_session.cpp`, TLS only). A session owns its stream and its place in
// the connection budget; it lives as long as its handlers keep a reference
// and runs only on the worker thread whose executor its stream has.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http/budget.hpp"
#include "core/http/handler_pool.hpp"
#include "core/http/server.hpp"

namespace veltrano::http {

using SslStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Slot = std::shared_ptr<ConnectionBudget::Slot>;

// Idle time between requests on one connection (HTTP/1.1), or without any
// stream on an HTTP/2 connection that never carried a request, before the
// server closes it.
inline constexpr auto kKeepAliveTimeout = std::chrono::seconds(5);

// Idle time without any stream on an HTTP/2 connection that carried
// requests. A page keeps one connection and sends its next request into it
// long after the last; the browser binds that request to the connection
// before its body is ready (a large upload takes seconds to prepare on a
// busy machine), and a GOAWAY arriving in between drops the request without
// a retry. Longer than the pause between a page's polls, so that a page in
// use never sees its connection go away.
inline constexpr auto kIdleAfterRequests = std::chrono::seconds(60);

// What every connection of one server shares besides its worker's App.
struct Services {
    HandlerPool* handlers = nullptr;  // null: handlers run on the connection's thread
    std::shared_ptr<MemoryBudget> bodies;
    std::shared_ptr<MemoryBudget> replies;  // handlers' replies not yet written
    // Without a request body growing, or a reply's bytes leaving.
    std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(30);
    // An HTTP/2 connection without progress and without a request whose
    // handler runs (ConnectionLimits::stall_timeout).
    std::chrono::steady_clock::duration stall_timeout = std::chrono::seconds(60);
};

// Runs an action that a reply asked for once it is sent, on the given
// executor; an action that throws is logged and does not end the worker.
void post_after_send(const boost::asio::any_io_executor& ex, std::function<void()> fn);

// Each starts a session on an accepted (and, for TLS, handshaken) stream;
// the session keeps itself alive until the connection ends.
void start_h1_session(boost::beast::tcp_stream stream, const App& app, Services services,
                      std::optional<std::string> peer, Slot slot);
void start_h1_session(SslStream stream, const App& app, Services services, std::optional<std::string> peer,
                      Slot slot);
void start_h2_session(SslStream stream, const App& app, Services services, std::optional<std::string> peer,
                      Slot slot);

}  // namespace veltrano::http
