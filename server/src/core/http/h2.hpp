#pragma once
// An HTTP/2 server connection without I/O: received bytes go in, bytes to
// send come out, and each complete request runs through an `Exchange` on the
// calling thread. The caller owns the socket and the TLS stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/server.hpp"
#include "core/http/types.hpp"

namespace veltrano::http {

class Exchange;
class MemoryBudget;

class H2Connection {
public:
    // Hands a request whose handler is due to whoever runs handlers; the
    // reply comes back through `deliver`. Without one, handlers run inside
    // `receive`.
    using Dispatch = std::function<void(std::int32_t stream_id, std::shared_ptr<Exchange> exchange)>;

    // `bodies` and `replies` as for `Exchange`.
    H2Connection(const App& app, std::optional<std::string> peer_ip, std::shared_ptr<MemoryBudget> bodies = nullptr,
                 Dispatch dispatch = nullptr, std::shared_ptr<MemoryBudget> replies = nullptr);
    ~H2Connection();
    H2Connection(const H2Connection&) = delete;
    H2Connection& operator=(const H2Connection&) = delete;

    // Queues the server's SETTINGS; false when the session cannot be made.
    bool start();
    // Feeds received bytes (handlers run inside); false on a fatal protocol error.
    bool receive(const std::uint8_t* data, std::size_t size);
    // Appends the bytes that are ready to be sent; false on a fatal error.
    bool produce(std::string& out);
    // The session is over when it wants neither to read nor to write.
    bool want_read() const;
    bool want_write() const;
    std::size_t open_streams() const;
    // Whether a request has ever arrived on this connection.
    bool carried_a_request() const;
    // Streams whose request waits for its handler or is in it.
    std::size_t handlers_running() const;
    // Sends GOAWAY; the session ends once that is written.
    void shut_down();
    // `after_send` actions of responses whose last byte has been produced.
    std::vector<std::function<void()>> take_after_send();

    // The reply of a dispatched handler; dropped when the stream has gone.
    void deliver(std::int32_t stream_id, const std::shared_ptr<Exchange>& exchange, Response response);
    // Resets every stream whose decoded body has not grown for `limit`, or
    // whose reply has not had a byte leave for `limit` (the client keeps its
    // window closed), and frees it.
    void expire_stalled(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit);
    // The last time a request arrived, a decoded body grew, a reply was
    // given or ended; frames that carry nothing (PING, SETTINGS,
    // WINDOW_UPDATE) and bytes that decode to nothing do not count.
    std::chrono::steady_clock::time_point last_progress() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::http
