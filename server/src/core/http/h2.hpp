#pragma once
// An HTTP/2 server connection without I/O: received bytes go in, bytes to
// send come out, and each complete request runs through an `Exchange` on the
// calling thread. The caller owns the socket and the TLS stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/server.hpp"

namespace veltrano::http {

class H2Connection {
public:
    H2Connection(const App& app, std::optional<std::string> peer_ip);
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
    // Sends GOAWAY; the session ends once that is written.
    void shut_down();
    // `after_send` actions of responses whose last byte has been produced.
    std::vector<std::function<void()>> take_after_send();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::http
