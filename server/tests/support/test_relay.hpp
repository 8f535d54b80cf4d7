#pragma once
// An in-process relay service on 127.0.0.1 (plain HTTP) for tests that let
// servers talk to each other: one mailbox per fingerprint and a directory of
// published identities. It checks what a relay must: the publish signature
// over "publish:{name}:{org_type}:{x25519_hex}:{ed25519_hex}", and the fetch
// and ack signatures over "{fetch|ack}:{fingerprint}:{ts}" against the
// Ed25519 key published for that fingerprint, with `ts` at most 300 seconds
// from the relay's clock. A refused call answers 401 with {"error": ...}.
// Send is not checked: the container carries its own signature; the sender
// fingerprint of a mailbox entry is computed from the container's head.
//
// For fault tests a path can be given a fixed reply that replaces the
// service's own until cleared. All members are safe to call from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/server.hpp"

namespace veltrano::testing {

class TestRelay {
public:
    struct Entry {
        std::string id;
        std::string sender_fingerprint;
        std::string payload_hex;
        std::int64_t created_at = 0;
    };
    struct Listing {
        std::string name;
        std::string org_type;
        std::string x25519_hex;
        std::string ed25519_hex;
    };

    // `path_prefix` ("" or e.g. "/basis") stands before every call's path,
    // as a relay behind a path on a shared host would have it.
    explicit TestRelay(std::string path_prefix = "");
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    // "http://127.0.0.1:{port}" and the path prefix, no trailing "/".
    std::string url() const;

    // `path` is the call's path ("/relay/publish", "/relay/directory" for
    // every lookup).
    void answer_with(const std::string& path, int status, std::string body,
                     std::string content_type = "application/json");
    void clear_answers();

    std::vector<Entry> mailbox(const std::string& fingerprint) const;
    std::optional<Listing> listing(const std::string& fingerprint) const;
    // The body of the last request on `path` as it arrived; for a lookup the
    // decoded fingerprint segment.
    std::optional<std::string> last_request(const std::string& path) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::string path_prefix_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace veltrano::testing
