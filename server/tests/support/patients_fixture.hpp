#pragma once
// Organisations of either type as real servers that talk through the HTTPS
// test relay, for the tests of the patient register and its mirrors.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "support/org_routes_fixture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"
#include "support/wait.hpp"

namespace veltrano::testing::patients {

using namespace std::chrono_literals;
using routes::json;

struct Org {
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::string token, fingerprint;
    Env env;
    // Set before `start` for a server that keeps its data elsewhere than in
    // `dir`, as seen from the namespaces it runs in (a SmallDisk's).
    std::optional<std::filesystem::path> data_dir;
    pid_t namespaces_of = 0;

    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<std::string>& body = std::nullopt) const {
        return routes::call(*server, method, path, token, body);
    }
    json get_json(const std::string& path) const { return json::parse(call("GET", path).body, nullptr, false); }
    std::vector<std::string> rows(const std::string& sql) const { return routes::query_rows(*server, sql); }

    void start(const TestRelay& relay, Env extra = {}) {
        env = Env{{"ORG_RELAY_URL", relay.url()},
                  {"ORG_TEST_EXTRA_CA_FILE", relay.ca_file().string()},
                  {"ORG_TEST_RELAY_CONFIG_URL", "http://127.0.0.1:" + std::to_string(free_port()) + "/x"}};
        for (auto& [k, v] : extra) env[k] = v;
        ASSERT_NO_FATAL_FAILURE(launch());
    }
    void launch() {
        server = std::make_unique<ServerProcess>(data_dir.value_or(dir.path() / "daten"), env, true, namespaces_of);
        ASSERT_TRUE(server->running()) << server->stderr_text();
    }
    // Stops and starts the same data directory again; the server is locked
    // until the next login.
    void restart() {
        server.reset();
        ASSERT_NO_FATAL_FAILURE(launch());
        token = login_token(*server);
    }
    void set_up_as(const std::string& org_type, const std::string& name) {
        token = routes::set_up(*server, org_type, name);
        fingerprint = get_json("/identity").at("fingerprint");
    }
    // Registers the other organisation through the relay directory; its id here.
    std::string pair_with(const TestRelay& relay, const Org& other) const {
        EXPECT_TRUE(wait_until(kRelayLimit, [&] {
            return relay.listing(fingerprint) && relay.listing(other.fingerprint);
        }));
        const auto r = call("POST", "/partners/lookup", json{{"fingerprint", other.fingerprint}}.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(r.body).at("id").get<std::string>() : std::string();
    }
    // The one undeleted register entry with this reference, or null.
    json patient(const std::string& remote_ref) const {
        for (const auto& p : get_json("/patients-all"))
            if (p.at("remote_ref") == remote_ref) return p;
        return json();
    }
};

}  // namespace veltrano::testing::patients
