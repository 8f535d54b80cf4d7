// The page polls its lists with the validator of its last answer. A list's
// validator moves only when a table it shows changed: while a practice
// cannot be reached, the relay's retries, a colleague's login and an audit
// entry leave an idle inbox answered 304, and a new request is there at the
// next poll. Large lists go out compressed to a client that takes it, under
// a validator of their own representation. Real servers over HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/http/body.hpp"
#include "support/care_pair_fixture.hpp"
#include "support/test_cost.hpp"

namespace polled_lists_test {

using namespace veltrano;
using namespace veltrano::testing;
using namespace veltrano::testing::care;
using nlohmann::json;
using veltrano::testing::care::Org;

namespace {

HttpResult poll(const Org& org, const std::string& path, const std::optional<std::string>& if_none_match,
                std::vector<std::string> headers = {}, bool http2 = false) {
    CallOptions o = bearer(org.token);
    o.http2 = http2;
    if (if_none_match) o.headers.push_back("If-None-Match: " + *if_none_match);
    for (auto& h : headers) o.headers.push_back(std::move(h));
    return http_call("GET", org.server->base() + path, std::nullopt, o);
}

std::string etag_of(const HttpResult& r) { return r.header("etag").value_or(""); }

json request_body(const std::string& partner, int i) {
    return json{{"partner_id", partner},
                {"direction", "outgoing"},
                {"patient_first_name", "Erika"},
                {"patient_last_name", "Muster"},
                {"patient_dob", "1940-02-03"},
                {"request_type", "prescription"},
                {"description", "Ramipril 5 mg, Packung " + std::to_string(i)}};
}

// The body in `coding` as the server's own decoder reads it.
std::string decoded(const std::string& coding, const std::string& body) {
    auto decoder = http::ContentDecoder::create(coding);
    if (!decoder) return "nicht lesbar: " + decoder.error().message;
    std::string out;
    if ((*decoder)->feed(body, out, 64 << 20).status != http::DecodeStatus::ok ||
        (*decoder)->finish(out, 64 << 20).status != http::DecodeStatus::ok)
        return "nicht lesbar";
    return out;
}

}  // namespace

TEST_COST(6);
TEST(PolledLists, AnIdleInboxStaysUnchangedThroughAnOutageUntilARequestComes) {
    TestRelay relay;
    Org pflege, praxis;
    const auto clock = pflege.dir.path() / "uhr";
    std::ofstream(clock) << 0;
    // The maintenance loop runs every second, its prunings with it.
    pflege.start(relay, {{"ORG_TEST_CLOCK_OFFSET_FILE", clock.string()}, {"ORG_MAINTENANCE_INTERVAL_SECS", "1"}});
    praxis.start(relay);
    pair_up(relay, pflege, praxis);
    relay.stop();
    for (int i = 0; i < 3; ++i) pflege.ok("POST", "/requests", request_body(pflege.partner_id, i).dump());
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        const json status = pflege.get("/relay/status");
        return status.value("waiting", 0) >= 3 && !status.value("unreachable_since", json()).is_null();
    }));

    // The validator of the inbox as the page holds it once the saves'
    // own relay passes are over.
    std::string steady;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        steady = etag_of(poll(pflege, "/requests", std::nullopt));
        return poll(pflege, "/requests", steady).status == 304;
    }));

    // Sixty polls, a second and a half of the server's clock apart, each
    // after a relay run that finds the relay away; a colleague's login and
    // an audit entry among them.
    for (int i = 1; i <= 60; ++i) {
        std::ofstream(clock) << i * 1.5;
        const auto retried = pflege.call("POST", "/relay/sync-now");
        ASSERT_TRUE(retried.status == 200 || retried.status == 502) << retried.status << " " << retried.body;
        if (i == 20) {
            ASSERT_FALSE(login_token(*pflege.server).empty());
        }
        if (i == 40) pflege.ok("GET", "/patients/export?first_name=Erika&last_name=Muster&dob=1940-02-03");
        const auto r = poll(pflege, "/requests", steady);
        ASSERT_EQ(r.status, 304) << "poll " << i << ": " << r.body;
    }
    // The relay's retries noted their failure in the outbox all along.
    const auto noted = pflege.rows("SELECT COUNT(*) FROM outbox WHERE last_error IS NOT NULL");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_NE(noted.front(), "0");

    pflege.ok("POST", "/requests", request_body(pflege.partner_id, 4).dump());
    const auto changed = poll(pflege, "/requests", steady);
    ASSERT_EQ(changed.status, 200);
    EXPECT_NE(etag_of(changed), steady);
    EXPECT_EQ(json::parse(changed.body).size(), 4u);
}

TEST_COST(4);
TEST(PolledLists, ALargeListGoesOutCompressedToAClientThatTakesItUnderItsOwnValidator) {
    TestRelay relay;
    Org pflege;
    pflege.start(relay);
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    const std::string partner = routes::add_partner(*pflege.server, pflege.token, "Praxis Dr. Weber", "praxis");
    for (int i = 0; i < 20; ++i) pflege.ok("POST", "/requests", request_body(partner, i).dump());

    const auto plain = poll(pflege, "/requests", std::nullopt);
    ASSERT_EQ(plain.status, 200);
    ASSERT_GT(plain.body.size(), 4096u);
    EXPECT_EQ(plain.header("content-encoding"), std::nullopt);
    const std::string identity_etag = etag_of(plain);
    ASSERT_TRUE(identity_etag.starts_with("\"r")) << identity_etag;

    const struct {
        const char* accept;
        std::optional<std::string> coding;
    } cases[] = {
        {"gzip, deflate, br", "br"},
        {"gzip", "gzip"},
        {"br;q=0.5, gzip", "gzip"},
        {"identity", std::nullopt},
        {"br;q=0", std::nullopt},
    };
    for (const bool http2 : {false, true}) {
        for (const auto& c : cases) {
            const std::string label = std::string(c.accept) + (http2 ? " (HTTP/2)" : "");
            const auto r = poll(pflege, "/requests", std::nullopt, {std::string("Accept-Encoding: ") + c.accept}, http2);
            ASSERT_EQ(r.status, 200) << label;
            EXPECT_EQ(r.header("content-encoding"), c.coding) << label;
            EXPECT_NE(r.header("vary").value_or("").find("Accept-Encoding"), std::string::npos) << label;
            EXPECT_EQ(c.coding ? decoded(*c.coding, r.body) : r.body, plain.body) << label;
            if (c.coding) {
                EXPECT_LT(r.body.size() * 4, plain.body.size()) << label;
            }
            // The compressed bytes are another representation: the
            // validator stands for the list, weakly, and still asks whether
            // the list changed.
            const std::string tag = etag_of(r);
            EXPECT_EQ(tag, c.coding ? "W/" + identity_etag : identity_etag) << label;
            const auto again = poll(pflege, "/requests", tag, {std::string("Accept-Encoding: ") + c.accept}, http2);
            EXPECT_EQ(again.status, 304) << label;
        }
    }

    // A reply validated by its body goes out compressed as well, and a small
    // one as it is.
    const auto catalog = poll(pflege, "/catalog", std::nullopt, {"Accept-Encoding: br"});
    ASSERT_EQ(catalog.status, 200);
    EXPECT_EQ(catalog.header("content-encoding"), "br");
    EXPECT_TRUE(etag_of(catalog).starts_with("W/\"b")) << etag_of(catalog);
    EXPECT_EQ(json::parse(decoded("br", catalog.body)), json::parse(poll(pflege, "/catalog", std::nullopt).body));
    EXPECT_EQ(poll(pflege, "/catalog", etag_of(catalog), {"Accept-Encoding: br"}).status, 304);
    const auto me = poll(pflege, "/me", std::nullopt, {"Accept-Encoding: gzip, br"});
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.header("content-encoding"), std::nullopt);
    EXPECT_TRUE(json::parse(me.body, nullptr, false).is_object()) << me.body;
}

}  // namespace polled_lists_test
