#pragma once
// An HTTP/2 client over TLS on nghttp2's client session, for tests that do
// what no browser does: announce a receive window of zero, so that the
// server can send the heads of its replies but not one byte of their bodies.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrano::testing {

class H2Client {
public:
    // Connects to 127.0.0.1:`port` and announces `stream_window` as the
    // initial window of every stream.
    H2Client(int port, std::uint32_t stream_window);
    ~H2Client();
    H2Client(const H2Client&) = delete;
    H2Client& operator=(const H2Client&) = delete;
    bool ok() const;

    // Queues a request; its stream id (negative when refused).
    std::int32_t submit(const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::optional<std::string>& body = std::nullopt);
    // Sends and reads until `done` is true; false when `timeout` passes or
    // the connection ends first.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // The status of a stream's reply head; 0 while none came.
    int status(std::int32_t stream) const;
    // Whether the server reset or closed the stream.
    bool closed(std::int32_t stream) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::testing
