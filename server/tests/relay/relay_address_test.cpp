// The relay address at start: the configuration download (against a local
// stub, never a foreign host) and the normalisation of a given address.
#include <gtest/gtest.h>

#include "app/kernhalle.hpp"
#include "core/http/server.hpp"
#include "relay/relay_discovery.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace relay_address_test {

using namespace veltrano;

namespace {

// A plain-HTTP stub that answers GET /api/relay.json with a fixed reply.
class ConfigStub {
public:
    ConfigStub(int status, std::string body) {
        auto bound = http::Server::bind(http::ListenConfig{"127.0.0.1:0", nullptr, 1}, [status, body] {
            http::Router router;
            router.add({"GET", "/relay.json", false, http::kDefaultJsonLimit,
                        [status, body](http::Request&) { return http::Response::json(status, body); }});
            return http::App{http::build_cors_policy(false, {}), std::move(router)};
        });
        server_ = std::move(*bound);
        server_->start();
    }
    ~ConfigStub() {
        server_->stop();
        server_->wait();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/api/relay.json"; }

private:
    std::unique_ptr<http::Server> server_;
};

}  // namespace

TEST(RelayDiscovery, TakesTheTrimmedAddressWithoutTrailingSlashes) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> address;
    } cases[] = {
        {200, R"({"relay_url":"  https://relay.example.org//  ","andere":1})", "https://relay.example.org"},
        {200, R"({"relay_url":"https://relay.example.org/basis/"})", "https://relay.example.org/basis"},
        {200, R"({"relay_url":"\u00a0https://relay.example.org/\u2003\n"})", "https://relay.example.org"},
        {200, R"({"relay_url":"   "})", std::nullopt},
        {200, R"({"relay_url":"///"})", std::nullopt},
        {200, R"({"relay_url":null})", std::nullopt},
        {200, R"({"andere":"x"})", std::nullopt},
        {200, R"(kein json)", std::nullopt},
        {404, R"({"relay_url":"https://relay.example.org"})", std::nullopt},
        {500, R"({"relay_url":"https://relay.example.org"})", std::nullopt},
    };
    for (const auto& c : cases) {
        ConfigStub stub(c.status, c.body);
        EXPECT_EQ(discover_relay_url_from(stub.url()), c.address) << c.status << " " << c.body;
    }
    // Nothing listens there: no address, no error.
    EXPECT_EQ(discover_relay_url_from("http://127.0.0.1:" + std::to_string(veltrano::testing::free_port()) + "/api/relay.json"),
              std::nullopt);
}

TEST(RelayAddress, GivenAddressKeepsItsBlanksButLosesTrailingSlashes) {
    veltrano::testing::TempDir tmp;
    ServerState state = std::move(*build_server_state(tmp.path()));
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> held;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  \t", std::nullopt},
        {"https://relay.example.org", "https://relay.example.org"},
        {" https://relay.example.org/// ", " https://relay.example.org/// "},
        {" https://relay.example.org///", " https://relay.example.org"},
        {"///", ""},
    };
    for (const auto& c : cases) {
        set_relay_url(state, c.given);
        EXPECT_EQ(state.relay_url, c.held) << c.given.value_or("(none)");
    }
}

}  // namespace relay_address_test
