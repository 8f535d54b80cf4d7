#pragma once
// Two real organisations, a care service and a practice, paired with each
// other through the HTTPS test relay, for the care exchange tests. The
// servers are those of the patient register tests.
#include <chrono>

#include "support/patients_fixture.hpp"

namespace veltrano::testing::care {

using namespace std::chrono_literals;
using routes::json;

struct Org : patients::Org {
    std::string partner_id;
    json get(const std::string& path) const { return get_json(path); }
    json ok(const std::string& method, const std::string& path, const std::optional<std::string>& body = std::nullopt) const {
        const auto r = call(method, path, body);
        EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }
};

// Sets both up, waits for both listings and pairs them both ways.
inline void pair_up(TestRelay& relay, Org& pflege, Org& praxis) {
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    praxis.set_up_as("praxis", "Praxis Dr. Adler");
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return relay.listing(pflege.fingerprint) && relay.listing(praxis.fingerprint);
    }));
    auto r = praxis.call("POST", "/partners/lookup", json{{"fingerprint", pflege.fingerprint}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    praxis.partner_id = json::parse(r.body).at("id");
    r = pflege.call("POST", "/partners/lookup", json{{"fingerprint", praxis.fingerprint}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    pflege.partner_id = json::parse(r.body).at("id");
}

}  // namespace veltrano::testing::care
