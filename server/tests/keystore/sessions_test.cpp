// Session checks in process: the Authorization header rules, the idle limit
// and the locking when the last session goes.
#include <gtest/gtest.h>

#include "app/kernhalle.hpp"
#include "keystore/sessions.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clock.hpp"

using namespace veltrano;
using namespace std::chrono;

namespace {

// Calls the session functions directly on an unlocked server state built in a temporary folder,
// with two sessions placed straight into its list. Each test removes, adds or ages sessions and
// then looks at the list or at what authentication answers. When the last session goes, the whole
// unlocked state goes too, so it must be checked before its sessions are read. The folder is
// declared before the state and therefore outlives it, and the destructor resets the shared test
// clocks for the next test.
struct UnlockedServer {
    veltrano::testing::TempDir tmp;
    ServerState state = std::move(*build_server_state(tmp.path()));

    UnlockedServer() {
        state.unlocked.emplace();
        state.unlocked->data_db = std::move(*db::Connection::open(tmp / "data.db"));
        state.unlocked->sessions.push_back(Session{"token-a", "a@pflege.example", steady_now()});
        state.unlocked->sessions.push_back(Session{"token-b", "b@pflege.example", steady_now()});
    }
    ~UnlockedServer() { veltrano::testing::reset_clocks(); }
};

http::Request with_authorization(std::optional<std::string> value) {
    http::Request req;
    // Without a value no header is added at all, which is a different case from a header with
    // empty text.
    if (value) req.headers.push_back({"authorization", *value});
    return req;
}

}  // namespace

TEST(Sessions, AuthorizationHeaderRules) {
    struct Case {
        std::optional<std::string> header;
        bool accepted;
        const char* email;
    } cases[] = {
        {"Bearer token-b", true, "b@pflege.example"},
        {"token-a", true, "a@pflege.example"},  // the prefix is optional
        {"bearer token-a", false, ""},
        {"Bearer  token-a", false, ""},
        {"Bearer ", false, ""},
        {"", false, ""},
        {std::nullopt, false, ""},
        {"Bearer token-a\x01", false, ""},
        {"Bearer token-", false, ""},
        {"Bearer token-ab", false, ""},
    };
    for (const auto& c : cases) {
        // A fresh server for each case keeps the current_email set by one accepted token from
        // carrying over to the next.
        UnlockedServer s;
        EXPECT_EQ(authenticate(s.state, with_authorization(c.header)), c.accepted) << c.header.value_or("(none)");
        if (c.accepted) {
            EXPECT_EQ(s.state.unlocked->current_email, c.email);
        }
    }
}

TEST(Sessions, IdleLimitIsHalfAnHourInclusive) {
    UnlockedServer s;
    const SteadyTime t = steady_now();
    // Idle for exactly 1800 seconds stays, one nanosecond more goes. The third session was last
    // used 60 seconds after t, so its idle time is negative.
    std::vector<Session> sessions{{"x", "x@p", t - seconds{1800}}, {"y", "y@p", t - seconds{1800} - nanoseconds{1}},
                                  {"z", "z@p", t + seconds{60}}};
    prune_idle_sessions(sessions, t);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].token, "x");
    EXPECT_EQ(sessions[1].token, "z");  // a clock set back counts as not idle
}

TEST(Sessions, LastSessionGoneLocksAtTheNextCheck) {
    UnlockedServer s;
    remove_session(s.state.unlocked->sessions, "token-a");
    EXPECT_TRUE(authenticate(s.state, with_authorization("Bearer token-b")));
    veltrano::testing::pass_time(seconds{1801});
    // The check itself drops the expired session; as token-a is already gone, this empties the
    // list and locks the server.
    EXPECT_FALSE(authenticate(s.state, with_authorization("Bearer token-b")));
    EXPECT_FALSE(s.state.unlocked.has_value());
    // Locked: every token is refused.
    EXPECT_FALSE(authenticate(s.state, with_authorization("Bearer token-b")));
}

TEST(Sessions, DeactivationEndsEverySessionOfTheAccount) {
    UnlockedServer s;
    // The address differs in case from the one removed below, yet this session must end as well.
    add_session(s.state, "token-a2", "A@Pflege.example");
    remove_sessions_of(s.state, "a@pflege.example");
    ASSERT_TRUE(s.state.unlocked.has_value());
    ASSERT_EQ(s.state.unlocked->sessions.size(), 1u);
    EXPECT_EQ(s.state.unlocked->sessions[0].token, "token-b");
    remove_sessions_of(s.state, "b@pflege.example");
    EXPECT_FALSE(s.state.unlocked.has_value());
}
