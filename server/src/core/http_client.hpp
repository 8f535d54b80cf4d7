#pragma once
// The outgoing HTTP client (libcurl): relay calls, partner look-ups and the
// relay configuration download. Every client has a total time-out per request;
// there is no client without one.
#include <chrono>
#include <string>
#include <vector>

#include "core/util/error.hpp"

namespace veltrano {

struct HttpReply {
    long status = 0;
    std::string body;
};

class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds total_timeout) : timeout_(total_timeout) {}

    Result<HttpReply> get(const std::string& url) const;
    Result<HttpReply> post_json(const std::string& url, const std::string& body,
                                const std::vector<std::string>& extra_headers = {}) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace veltrano
