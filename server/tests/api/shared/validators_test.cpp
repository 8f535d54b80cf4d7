// A poll that finds nothing changed gets 304 without a body; any change to
// what the list shows — the session's own save, a partner's envelope applied
// by a relay run — or another session asking gets the whole answer with a
// new validator.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/shared/validators.hpp"
#include "support/care_pair_fixture.hpp"
#include "support/test_cost.hpp"

namespace validators_test {

using namespace veltrano;
using namespace veltrano::testing;
using namespace veltrano::testing::care;
using nlohmann::json;
using veltrano::testing::care::Org;

TEST(IfNoneMatch, MatchesByWeakComparisonAnyListedTagOrAStar) {
    const std::string tag = "\"r0af3\"";
    const struct {
        const char* header;
        bool matches;
    } cases[] = {
        {"\"r0af3\"", true},
        {"W/\"r0af3\"", true},
        {" \"x\" ,\t\"r0af3\" ", true},
        {"\"x\", W/\"r0af3\"", true},
        {"*", true},
        {"", false},
        {"\"r0af\"", false},
        {"r0af3", false},
        {"\"R0AF3\"", false},
        {"\"x\", \"y\"", false},
        {",", false},
    };
    for (const auto& c : cases) EXPECT_EQ(api::if_none_match_matches(c.header, tag), c.matches) << c.header;
}

namespace {

HttpResult poll(const Org& org, const std::string& path, const std::optional<std::string>& if_none_match,
                const std::string& token) {
    CallOptions o = bearer(token);
    if (if_none_match) o.headers.push_back("If-None-Match: " + *if_none_match);
    o.headers.push_back("Origin: http://localhost:5174");
    return http_call("GET", org.server->base() + path, std::nullopt, o);
}

std::string etag_of(const HttpResult& r) { return r.header("etag").value_or(""); }

}  // namespace

TEST_COST(7);
TEST(ReplyValidators, AnUnchangedListIs304UntilAColleagueThePartnerOrTheSessionChangesIt) {
    TestRelay relay;
    Org pflege, praxis;
    pflege.start(relay);
    praxis.start(relay);
    pair_up(relay, pflege, praxis);
    const auto new_request = [&] {
        return pflege.ok("POST", "/requests",
                         json{{"partner_id", pflege.partner_id}, {"direction", "outgoing"},
                              {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                              {"patient_dob", "1940-02-03"}, {"request_type", "prescription"}}
                             .dump())
            .at("id")
            .get<std::string>();
    };
    const std::string id = new_request();
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get("/requests").size() == 1u; }));

    // A 304 once nothing is left to send or apply: the relay's idle runs
    // commit nothing, so the list's validator then holds from poll to poll.
    std::string steady;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        const auto first = poll(pflege, "/requests", std::nullopt, pflege.token);
        const auto again = poll(pflege, "/requests", etag_of(first), pflege.token);
        steady = etag_of(first);
        return first.status == 200 && again.status == 304;
    }));
    const auto full = poll(pflege, "/requests", std::nullopt, pflege.token);
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.header("cache-control"), "no-store");
    EXPECT_EQ(full.header("access-control-expose-headers"), "ETag");

    const auto unchanged = poll(pflege, "/requests", "W/" + steady, pflege.token);
    ASSERT_EQ(unchanged.status, 304);
    EXPECT_EQ(unchanged.body, "");
    EXPECT_EQ(etag_of(unchanged), steady);
    EXPECT_EQ(unchanged.header("cache-control"), "no-store");

    // Another query, another account's session and a route's other list
    // never take this list's validator.
    EXPECT_EQ(poll(pflege, "/requests?direction=outgoing", steady, pflege.token).status, 200);
    EXPECT_EQ(poll(pflege, "/partners", steady, pflege.token).status, 200);
    const std::string colleague = routes::add_plain_user(*pflege.server, pflege.token, "kollege@example.org");
    const auto theirs = poll(pflege, "/requests", steady, colleague);
    EXPECT_EQ(theirs.status, 200);
    EXPECT_NE(etag_of(theirs), steady);
    // The colleague's login changed the key store: the lists answer anew.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        const auto first = poll(pflege, "/requests", std::nullopt, pflege.token);
        steady = etag_of(first);
        return poll(pflege, "/requests", steady, pflege.token).status == 304;
    }));

    // The partner's status change, applied by a relay run.
    praxis.ok("PUT", "/requests/" + praxis.get("/requests").at(0).at("id").get<std::string>() + "/status",
              json{{"status", "in_progress"}}.dump());
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return pflege.get("/requests/" + id).at("status") == "in_progress"; }));
    const auto after_partner = poll(pflege, "/requests", steady, pflege.token);
    ASSERT_EQ(after_partner.status, 200);
    EXPECT_NE(etag_of(after_partner), steady);
    EXPECT_EQ(json::parse(after_partner.body).at(0).at("status"), "in_progress");

    // The session's own save, also in the data-protection list opened again.
    std::string patients;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        const auto first = poll(pflege, "/requests", std::nullopt, pflege.token);
        steady = etag_of(first);
        patients = etag_of(poll(pflege, "/patients", std::nullopt, pflege.token));
        return poll(pflege, "/requests", steady, pflege.token).status == 304 &&
               poll(pflege, "/patients", patients, pflege.token).status == 304;
    }));
    new_request();
    const auto after_own = poll(pflege, "/requests", steady, pflege.token);
    ASSERT_EQ(after_own.status, 200);
    EXPECT_NE(etag_of(after_own), steady);
    EXPECT_EQ(json::parse(after_own.body).size(), 2u);
    const auto patients_after = poll(pflege, "/patients", patients, pflege.token);
    ASSERT_EQ(patients_after.status, 200);
    EXPECT_NE(etag_of(patients_after), patients);
    EXPECT_EQ(json::parse(patients_after.body).at(0).at("request_count"), 2);

    // A reply read from memory or the clock is validated by its body.
    const auto me = poll(pflege, "/me", std::nullopt, pflege.token);
    ASSERT_EQ(me.status, 200);
    const auto me_again = poll(pflege, "/me", etag_of(me), pflege.token);
    EXPECT_EQ(me_again.status, 304);
    EXPECT_EQ(me_again.body, "");
    EXPECT_EQ(poll(pflege, "/me", etag_of(me), colleague).status, 200);

    // The living group lists, however long, take the revision validator
    // instead of a digest of their whole reply.
    for (const std::string path : {"/patients-ohne-wg", "/patients-in-wg?wg_id=x"}) {
        const auto listed = poll(pflege, path, std::nullopt, pflege.token);
        ASSERT_EQ(listed.status, 200) << path;
        EXPECT_TRUE(etag_of(listed).starts_with("\"r")) << path << " " << etag_of(listed);
    }
}

}  // namespace validators_test
