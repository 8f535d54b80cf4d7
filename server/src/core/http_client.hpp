#pragma once
// The outgoing HTTP client (libcurl): relay calls, partner look-ups and the
// relay configuration download. Every client has a time-out per request;
// there is no client without one. It bounds either the whole call, or (for
// calls that carry files) connecting and every stretch without progress, so
// that a large body goes over a slow line while a peer that hangs is given up
// as soon. Copies of a client share its idle
// connections, so calls to the same host reuse an open (TLS) connection; a
// copy may be used from any thread, one call per thread at a time.
//
// A reply body is read up to a limit per call. Beyond it the transfer ends,
// and the reply carries its status with `body_too_large` set and no body: a
// caller that needs the body treats it as unreadable.
//
// Certificates are always checked. For tests, the variable
// ORG_TEST_EXTRA_CA_FILE names a PEM file whose certificates are trusted in
// addition to the system's.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.hpp"

namespace veltrano {

inline constexpr std::size_t kDefaultReplyLimit = 1024 * 1024;
inline constexpr const char* kExtraCaFileVariable = "ORG_TEST_EXTRA_CA_FILE";

struct HttpReply {
    long status = 0;
    std::string body;
    bool body_too_large = false;
    // The reply's Retry-After in seconds (a date as the seconds until it);
    // none when the reply names no time to wait.
    std::optional<std::chrono::seconds> retry_after;
};

class HttpClient {
public:
    enum class Timeout {
        total,             // the whole call, connection to the last byte
        without_progress,  // connecting, and each stretch in which (almost) nothing moves
    };

    explicit HttpClient(std::chrono::milliseconds timeout, Timeout kind = Timeout::total);

    Result<HttpReply> get(const std::string& url, std::size_t max_body_bytes = kDefaultReplyLimit) const;
    Result<HttpReply> post_json(const std::string& url, const std::string& body,
                                const std::vector<std::string>& extra_headers = {},
                                std::size_t max_body_bytes = kDefaultReplyLimit) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

    struct Pool;

private:
    std::chrono::milliseconds timeout_;
    Timeout kind_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace veltrano
