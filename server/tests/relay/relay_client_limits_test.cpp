// How much of a relay's reply the client reads, and HTTPS to a relay whose
// certificate only the test-only trust file vouches for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/http_client.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/relay_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace relay_client_limits_test {

namespace {

using namespace veltrano;
using namespace veltrano::relay;
using veltrano::testing::TempDir;
using veltrano::testing::TestRelay;

class ExtraTrust {
public:
    explicit ExtraTrust(const std::filesystem::path& file) { ::setenv(kExtraCaFileVariable, file.c_str(), 1); }
    ~ExtraTrust() { ::unsetenv(kExtraCaFileVariable); }
};

TEST(RelayReplyLimits, SmallRepliesStopAtOneMebibyteTheMailboxDoesNot) {
    TestRelay relay;
    const HttpClient client{std::chrono::seconds(10)};
    const auto identity = keystore::generate_org_identity();
    const std::string big_text(kRelayReplyLimit + 1, 'x');

    // A publish reply one byte too long cannot be read.
    relay.answer_with("/relay/publish", 201, R"({"fingerprint":")" + big_text + "\"}");
    auto published = relay_publish(client, relay.url(), identity, "Praxis", "praxis");
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), "unerwartete Antwort vom Relay");

    // A failed call whose body is too long keeps its status, without a text.
    relay.answer_with("/relay/publish", 503, big_text);
    published = relay_publish(client, relay.url(), identity, "Praxis", "praxis");
    ASSERT_FALSE(published);
    EXPECT_TRUE(published.error().text() == "Relay antwortete mit 503: ") << published.error().text().size();

    // Send and acknowledge do not read the body at all.
    relay.answer_with("/relay/send", 200, big_text);
    EXPECT_TRUE(relay_send(client, relay.url(), "AB", SealedMessage{}));

    // A mailbox of a few mebibytes is read whole.
    std::string entries = "[";
    for (int i = 0; i < 3; ++i) {
        if (i > 0) entries += ",";
        entries += R"({"id":"e)" + std::to_string(i) + R"(","sender_fingerprint":"x","payload_hex":")" + big_text +
                   R"(","created_at":1})";
    }
    entries += "]";
    relay.answer_with("/relay/fetch", 200, entries);
    auto fetched = relay_fetch(client, relay.url(), identity);
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->size(), 3u);
}

TEST(RelayReplyLimits, TheLimitHoldsWithAndWithoutADeclaredLength) {
    TestRelay relay;
    const HttpClient client{std::chrono::seconds(10)};
    relay.answer_with("/relay/publish", 200, std::string(2000, 'y'));
    const std::string url = relay.url() + "/relay/publish";
    auto within = client.post_json(url, "{}", {}, 2000);
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->body_too_large);
    EXPECT_EQ(within->body.size(), 2000u);
    auto beyond = client.post_json(url, "{}", {}, 1999);
    ASSERT_TRUE(beyond) << beyond.error().message;
    EXPECT_TRUE(beyond->body_too_large);
    EXPECT_EQ(beyond->status, 200);
    EXPECT_TRUE(beyond->body.empty());
}

TEST(RelayOverHttps, TrustedOnlyThroughTheTestTrustFile) {
    TempDir dir;
    TestRelay relay(TestRelay::Options{"", dir.path()});
    ASSERT_EQ(relay.url().rfind("https://127.0.0.1:", 0), 0u);
    const HttpClient client{std::chrono::seconds(10)};
    const auto identity = keystore::generate_org_identity();

    auto refused = relay_publish(client, relay.url(), identity, "Praxis", "praxis");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text().rfind("Relay nicht erreichbar: ", 0), 0u) << refused.error().text();

    ExtraTrust trust(relay.ca_file());
    auto published = relay_publish(client, relay.url(), identity, "Praxis", "praxis");
    ASSERT_TRUE(published) << published.error().text();
    EXPECT_EQ(*published, keystore::identity_fingerprint(identity));

    // Another certificate for the same address is not trusted by that file.
    TempDir other_dir;
    TestRelay other(TestRelay::Options{"", other_dir.path()});
    auto foreign = relay_publish(client, other.url(), identity, "Praxis", "praxis");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text().rfind("Relay nicht erreichbar: ", 0), 0u);

    // The relay restarts on its port; the client reaches it again.
    relay.stop();
    EXPECT_FALSE(relay_publish(client, relay.url(), identity, "Praxis", "praxis"));
    relay.restart();
    EXPECT_TRUE(relay_publish(client, relay.url(), identity, "Praxis", "praxis"));
}

}  // namespace

}  // namespace relay_client_limits_test
