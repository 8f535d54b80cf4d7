// An order's deletion that reaches the practice before the order itself (a
// relay that reordered them): the practice remembers the deletion, so the
// order arriving after it is not created, and the order stays deleted on
// both sides.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/care_pair_fixture.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace orders_deletion_first_test {

using namespace veltrano::testing;
using namespace veltrano::testing::care;

namespace {

TEST(OrdersDeletionFirst, AnOrderDeletedBeforeItArrivedStaysDeletedOnBothSides) {
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege, praxis;
    pflege.start(relay);
    praxis.start(relay);
    pair_up(relay, pflege, praxis);

    // The practice is away while the care service orders and deletes.
    praxis.server.reset();
    const json body{{"partner_id", pflege.partner_id}, {"direction", "outgoing"}, {"patient_first_name", "Erika"},
                    {"patient_last_name", "Muster"},   {"patient_dob", "1940-02-03"}, {"request_type", "aids"}};
    ASSERT_EQ(pflege.call("POST", "/requests", body.dump()).status, 200);
    const json mine = pflege.get("/requests");
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(pflege.call("DELETE", "/requests/" + mine[0].at("id").get<std::string>()).status, 200);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(praxis.fingerprint).size() == 2u; }));
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM outbox"), std::vector<std::string>{"0"});

    // The relay hands them over the wrong way round.
    auto entries = relay.take_mailbox(praxis.fingerprint);
    std::reverse(entries.begin(), entries.end());
    for (const auto& e : entries) relay.deposit(praxis.fingerprint, e.payload_hex, e.sender_fingerprint);

    praxis.restart();
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(praxis.fingerprint).empty(); }));
    EXPECT_EQ(praxis.rows("SELECT count(*) FROM processed_messages"), std::vector<std::string>{"2"});
    EXPECT_EQ(praxis.rows("SELECT count(*) FROM requests"), std::vector<std::string>{"0"});
    EXPECT_TRUE(praxis.get("/requests").empty());
    EXPECT_TRUE(pflege.get("/requests").empty());
    EXPECT_EQ(praxis.rows("SELECT record_family || ':' || remote_ref FROM remote_deletions"),
              std::vector<std::string>{"request:" + mine[0].at("remote_ref").get<std::string>()});
}

}  // namespace

}  // namespace orders_deletion_first_test
