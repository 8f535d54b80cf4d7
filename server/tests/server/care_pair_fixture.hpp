/*
 * Gives a test two organisations on separate server processes that already know each other as
 * partners. The test creates a relay, calls `start` on both `Org` objects with it and then
 * `pair_up`, which dereferences both `server` pointers. The token, fingerprint and partner id
 * stored there serve the later requests through `call`, `get` and `ok`.
 */
#pragma once
// Two real organisations, a care service and a practice, paired with each
// other through the HTTPS test relay, for the care exchange tests.
#include <chrono>
#include <memory>
#include <thread>

#include "server/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"

namespace veltrano::testing::care {

using namespace std::chrono_literals;
using routes::json;
using Env = std::map<std::string, std::optional<std::string>>;

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // A last look after the deadline, so a condition that came true during the final 50 ms sleep
    // still counts, and a timeout of zero checks once.
    return pred();
}

struct Org {
    // Declared before `server` and so destroyed after it: the process object goes before the
    // folder that holds its data.
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::string token, fingerprint, partner_id;
    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<std::string>& body = std::nullopt) const {
        return routes::call(*server, method, path, token, body);
    }
    // A reply that is not JSON gives a discarded value rather than an exception, and the status is
    // not checked.
    json get(const std::string& path) const { return json::parse(call("GET", path).body, nullptr, false); }
    json ok(const std::string& method, const std::string& path, const std::optional<std::string>& body = std::nullopt) const {
        const auto r = call(method, path, body);
        EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }
    void start(const TestRelay& relay, const Env& extra = {}) {
        Env env{{"ORG_RELAY_URL", relay.url()},
                {"ORG_TEST_EXTRA_CA_FILE", relay.ca_file().string()},
                {"ORG_TEST_RELAY_CONFIG_URL", "http://127.0.0.1:" + std::to_string(free_port()) + "/x"}};
        // Applied last, so a test's value replaces a default of the same name.
        for (const auto& [k, v] : extra) env[k] = v;
        server = std::make_unique<ServerProcess>(dir.path() / "daten", env);
        ASSERT_TRUE(server->running());
    }
};

// Sets both up, waits for both listings and pairs them both ways.
inline void pair_up(TestRelay& relay, Org& pflege, Org& praxis) {
    pflege.token = routes::set_up(*pflege.server, "service_provider", "Pflegedienst Sonnenschein");
    praxis.token = routes::set_up(*praxis.server, "praxis", "Praxis Dr. Adler");
    // Needs the tokens set above, since `get` sends them.
    for (Org* o : {&pflege, &praxis}) o->fingerprint = o->get("/identity").at("fingerprint");
    ASSERT_TRUE(wait_until([&] { return relay.listing(pflege.fingerprint) && relay.listing(praxis.fingerprint); }));
    auto r = praxis.call("POST", "/partners/lookup", json{{"fingerprint", pflege.fingerprint}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    praxis.partner_id = json::parse(r.body).at("id");
    r = pflege.call("POST", "/partners/lookup", json{{"fingerprint", praxis.fingerprint}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    pflege.partner_id = json::parse(r.body).at("id");
}

}  // namespace veltrano::testing::care
