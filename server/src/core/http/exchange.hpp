#pragma once
// One request on its way through the application, shared by the HTTP/1.1 and
// the HTTP/2 connection code: the head decides first (preflight, path, route,
// content type, declared length), then the body arrives in pieces and is
// decoded under the route's limit, then the handler runs, the body goes back,
// and the reply is held against the reply budget until the connection has
// written it (the exchange ends). Every reply except a preflight's gets the
// CORS headers for listed origins.
//
// No change is answered 503 once it is made: a GET only reads, and its reply
// is dropped for a 503 when it does not fit; any other method may change
// something, so the reply budget is asked before its handler runs, and its
// reply, small as the reply to a change is, goes out whatever its size. A
// GET that leaves a mark asks with `Request::room_for_reply` before making
// it. Bodies and replies count per person (every live session of one
// account together, found as the head arrives) or, without a live session,
// per client address; what a connection buffers before a head is read
// counts per address. Without a live session a body is bound by
// `App::sessionless_body_limit` where that is below its route's limit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/http/body.hpp"
#include "core/http/budget.hpp"
#include "core/http/server.hpp"
#include "core/http/types.hpp"

namespace veltrano::http {

class Exchange {
public:
    // `budget` for request bodies and `replies` for the handlers' replies
    // (none: unbounded) are each shared by every request of the process.
    Exchange(const App& app, Request request, std::optional<std::uint64_t> content_length,
             std::shared_ptr<MemoryBudget> budget = nullptr, std::shared_ptr<MemoryBudget> replies = nullptr);
    ~Exchange();
    Exchange(Exchange&&) = delete;

    // The reply when the head alone decides it; none when the body is wanted.
    std::optional<Response> begin();

    // A piece of the body as it arrives. A reply means the body is refused:
    // the caller stops reading and sends it. For a route that takes no body
    // a sender that goes on too long makes `handler_due` true instead: the
    // handler is to run now, without the rest.
    std::optional<Response> body(std::string_view chunk);
    bool handler_due() const { return handler_due_; }

    // The body has ended: decodes the rest; a reply when the body is refused,
    // none when the handler is to run.
    std::optional<Response> complete_body();
    // Runs the handler; may block on the state lock, so callers run it off
    // the network threads. A GET's reply that does not fit into the reply
    // budget beside the others still held is dropped at once for a 503; a
    // request of any other method whose client or server has no room left
    // gets the 503 instead of running.
    Response run_handler();
    // What the client gets when the reply it was due cannot be sent (a
    // header the wire cannot carry, say): a 500 with the JSON error body.
    // Logs `why` with the request; the caller asks once per reply.
    Response unsendable(std::string_view why) const;
    // A 503 refusal of the memory budget ends the connection (HTTP/1.1) or
    // the stream (HTTP/2) rather than reading on.
    bool over_budget() const { return over_budget_; }

    const Request& request() const { return request_; }
    // The decoded body so far, or for a route that reads none the bytes
    // skipped: a body whose bytes arrive without this growing (skippable
    // frames, say) is not moving.
    std::uint64_t received() const { return request_.body.size() + discarded_; }

private:
    Response finish(Response res) const;
    Response refuse(Response res);
    // Frees the body and its decoder and gives their share of the budget
    // back; true when the body was large enough that the allocator should be
    // told to hand its pages back.
    bool drop_body();
    // The reply a decoding result calls for; none when decoding goes on.
    std::optional<Response> judge(const DecodeResult& r);
    // Whether the body is bound by what a request without a live session
    // may send rather than by its route; and the bound that holds.
    bool bound_as_sessionless() const;
    std::size_t body_limit() const;
    // `may_refuse`: the reply may still be dropped for a 503 (nothing was changed).
    Response hold(Response res, bool may_refuse);
    bool reserve_reply(std::size_t bytes);

    const App& app_;
    Request request_;
    std::optional<std::uint64_t> content_length_;
    std::optional<std::size_t> sessionless_limit_;  // the head names no live session
    const Route* route_ = nullptr;
    std::optional<MemoryBudget::Lease> lease_;  // outlives the decoder, which gives back to it
    std::unique_ptr<ContentDecoder> decoder_;   // JSON routes only
    std::optional<MemoryBudget::Lease> reply_lease_;
    bool reply_promised_ = false;  // the handler was told its reply will go out
    std::uint64_t discarded_ = 0;               // routes that take no body
    bool handler_due_ = false;
    bool over_budget_ = false;
    bool trim_due_ = false;  // a large body went back before the reply; the allocator is told once it is out
};

// The client that a connection's buffers are counted for, and a request
// without a live session.
std::string client_by_address(const std::optional<std::string>& peer_ip);

// Splits an origin-form request target into path and query.
void split_target(std::string_view target, Request& req);

}  // namespace veltrano::http
