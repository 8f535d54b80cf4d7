// After a change, every colleague polling a list needs it anew, but it is
// read once: the reply is kept for the next session, a colleague's or
// another window's, that asks for the same list at the same revision. The routes run in process on
// a real SQLCipher file, so that the statements each call runs can be seen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <string>
#include <vector>

#include "app/routes.hpp"
#include "core/http/kept_replies.hpp"
#include "core/http/router.hpp"
#include "core/util/time.hpp"
#include "keystore/sessions.hpp"
#include "support/unlocked_org.hpp"
#include "support/test_clock.hpp"

namespace kept_replies_test {

using namespace veltrano;
using nlohmann::json;

constexpr const char* kEmail = "chefin@pflege.example";

TEST(KeptReplies, KeepsEachSlotsNewestReplyAndTheSlotsAskedForLastWithinItsBudget) {
    const auto reply = [](char c) { return http::Response::json(200, std::string(40, c)); };
    // Each reply counts its body, its type, its slot and its revision:
    // 40 + 16 + 1 + 2 bytes.
    http::KeptReplies kept(3 * 59);
    kept.keep("a", "r1", reply('a'));
    kept.keep("b", "r1", reply('b'));
    kept.keep("c", "r1", reply('c'));
    // Only at the revision it was kept at.
    EXPECT_EQ(kept.find("a", "r2"), nullptr);
    ASSERT_NE(kept.find("a", "r1"), nullptr);  // now asked for after b and c
    kept.keep("d", "r1", reply('d'));
    EXPECT_EQ(kept.find("b", "r1"), nullptr);
    EXPECT_EQ(kept.find("a", "r1")->body, std::string(40, 'a'));
    EXPECT_EQ(kept.find("c", "r1")->body, std::string(40, 'c'));

    // A slot's newer reply takes the place of its older one, also while the
    // older one is still being copied out.
    const auto older = kept.find("d", "r1");
    kept.keep("d", "r2", reply('e'));
    EXPECT_EQ(older->body, std::string(40, 'd'));
    EXPECT_EQ(kept.find("d", "r1"), nullptr);
    EXPECT_EQ(kept.find("d", "r2")->body, std::string(40, 'e'));
    kept.keep("d", "r3", reply('f'));
    EXPECT_EQ(kept.find("d", "r3")->body, std::string(40, 'f'));
    EXPECT_EQ(kept.bytes(), 3u * 59);

    // A reply larger than the whole budget is not kept, and drops its
    // slot's older one.
    kept.keep("a", "r2", http::Response::json(200, std::string(200, 'g')));
    EXPECT_EQ(kept.find("a", "r2"), nullptr);
    EXPECT_EQ(kept.find("a", "r1"), nullptr);
    EXPECT_NE(kept.find("c", "r1"), nullptr);
}

class KeptLists : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(org.set_up(kEmail, "token-a"));
        shared = org.shared;
        partner = org.partner;
        {
            // A colleague's login, and a second one of the first person.
            SharedState::Guard state(*shared);
            add_session(*state, "token-b", kEmail, SessionKind::Account);
            add_session(*state, "token-kollege", "kollege@pflege.example", SessionKind::Account);
        }
        configure_routes(router, shared);
    }

    sqlite3* data_db() { return org.data_db().handle(); }

    http::Response call(const std::string& method, const std::string& path, const std::string& token,
                        const std::string& body = {}, const std::string& if_none_match = {}) {
        http::Request req;
        if (!if_none_match.empty()) req.headers.push_back({"if-none-match", if_none_match});
        req.method = method;
        const auto question = path.find('?');
        req.path = "/api" + path.substr(0, question);
        if (question != std::string::npos) req.query = path.substr(question + 1);
        req.headers.push_back({"authorization", "Bearer " + token});
        if (!body.empty()) req.headers.push_back({"content-type", "application/json"});
        req.body = body;
        const http::Route* route = router.match(method, path.substr(0, question), req.path_params);
        EXPECT_NE(route, nullptr) << method << " " << path;
        return route ? route->handler(req) : http::Response::empty(404);
    }

    void new_request() {
        const auto r = call("POST", "/requests", "token-a",
                            json{{"partner_id", partner}, {"direction", "outgoing"}, {"patient_first_name", "Erika"},
                                 {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"},
                                 {"request_type", "prescription"}}
                                .dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // The statements the data database ran during `fn` that read `table`.
    std::vector<std::string> reads_of(const std::string& table, const std::function<void()>& fn) {
        std::vector<std::string> seen;
        sqlite3* db = data_db();
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* out, void* stmt, void*) {
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                static_cast<std::vector<std::string>*>(out)->push_back(sql ? sql : "");
                return 0;
            },
            &seen);
        fn();
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        std::erase_if(seen, [&](const std::string& sql) { return sql.find("FROM " + table) == std::string::npos; });
        return seen;
    }

    static std::string etag(const http::Response& r) {
        for (const auto& h : r.headers)
            if (h.name == "etag") return h.value;
        return {};
    }

    std::future<http::Response> call_beside(std::string path, std::string token, std::string if_none_match = {}) {
        return std::async(std::launch::async, [this, path = std::move(path), token = std::move(token),
                                               if_none_match = std::move(if_none_match)] {
            return call("GET", path, token, {}, if_none_match);
        });
    }

    // Whether the call was answered while `write` holds the lock; the
    // ceiling only keeps a broken build from hanging the suite, and the lock
    // is let go for a call that was not.
    static bool answered(std::future<http::Response>& reply, SharedState::Guard& write) {
        if (reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
        write.unlock();
        return false;
    }

    // Whether `reply` waits for the state lock, as the `n`th call to do so,
    // instead of being answered.
    bool waits(std::future<http::Response>& reply, std::uint64_t n = 1) {
        while (shared->waiting_for_lock() < n)
            if (reply.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
        return true;
    }

    veltrano::testing::UnlockedOrg org;
    std::shared_ptr<SharedState> shared;
    http::Router router;
    std::string partner;
};

TEST_F(KeptLists, AColleaguesPollGetsTheListReadOnceUntilItChanges) {
    new_request();
    http::Response first, second;
    EXPECT_FALSE(reads_of("requests", [&] { first = call("GET", "/requests", "token-a"); }).empty());
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(json::parse(first.body).size(), 1u);
    // The colleague is answered the same list without a query, under a
    // validator of their own.
    EXPECT_EQ(reads_of("requests", [&] { second = call("GET", "/requests", "token-kollege"); }),
              std::vector<std::string>{});
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.content_type, first.content_type);
    EXPECT_FALSE(etag(second).empty());
    EXPECT_NE(etag(second), etag(first));

    // Another query is another list.
    const auto incoming = call("GET", "/requests?direction=incoming", "token-kollege");
    ASSERT_EQ(incoming.status, 200);
    EXPECT_EQ(json::parse(incoming.body).size(), 0u);

    // After a change the list is read again, and then kept again.
    new_request();
    http::Response changed;
    EXPECT_FALSE(reads_of("requests", [&] { changed = call("GET", "/requests", "token-kollege"); }).empty());
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(json::parse(changed.body).size(), 2u);
    http::Response again;
    EXPECT_EQ(reads_of("requests", [&] { again = call("GET", "/requests", "token-a"); }), std::vector<std::string>{});
    EXPECT_EQ(again.body, changed.body);
    // The first answer after the change already carried the validator that
    // the next poll finds unchanged.
    EXPECT_EQ(call("GET", "/requests", "token-kollege", {}, etag(changed)).status, 304);
    // The validator stays the session's own.
    EXPECT_EQ(call("GET", "/requests", "token-b", {}, etag(changed)).status, 200);
}

TEST_F(KeptLists, AWriteHoldingTheLockKeepsNobodyFromAListKeptSinceTheLastChange) {
    new_request();
    const auto first = call("GET", "/requests", "token-a");
    ASSERT_EQ(first.status, 200);
    std::string seen;
    {
        SharedState::Guard write(*shared);
        auto during = call_beside("/requests", "token-kollege");
        ASSERT_TRUE(answered(during, write));
        const auto r = during.get();
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body, first.body);
        seen = etag(r);
        auto unchanged = call_beside("/requests", "token-kollege", seen);
        ASSERT_TRUE(answered(unchanged, write));
        EXPECT_EQ(unchanged.get().status, 304);
        // A token of no session, and a list not kept, wait for the lock.
        auto stranger = call_beside("/requests", "token-fremd");
        auto other_list = call_beside("/requests?direction=incoming", "token-kollege");
        EXPECT_TRUE(waits(stranger));
        EXPECT_TRUE(waits(other_list, 2));
        write.unlock();
        EXPECT_EQ(stranger.get().status, 401);
        EXPECT_EQ(other_list.get().status, 200);
    }
    // The validator given without the lock is the one the lock gives.
    EXPECT_EQ(call("GET", "/requests", "token-kollege", {}, seen).status, 304);

    // A session ended is not answered from what was kept before.
    remove_session(SharedState::Guard(*shared)->unlocked->sessions, "token-b");
    {
        SharedState::Guard write(*shared);
        auto ended = call_beside("/requests", "token-b");
        EXPECT_TRUE(waits(ended));
        write.unlock();
        EXPECT_EQ(ended.get().status, 401);
    }

    // After a change, nobody is given the list from before it.
    new_request();
    {
        SharedState::Guard write(*shared);
        auto after = call_beside("/requests", "token-kollege", seen);
        EXPECT_TRUE(waits(after));
        write.unlock();
        const auto r = after.get();
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json::parse(r.body).size(), 2u);
    }

    // Nor after the file was found changed without a row changed by this
    // process (a restore, another program): the connection's generation moved.
    ASSERT_EQ(call("GET", "/requests", "token-kollege").status, 200);
    SharedState::Guard(*shared)->unlocked->data_db.note_change();
    {
        SharedState::Guard write(*shared);
        auto after = call_beside("/requests", "token-kollege");
        EXPECT_TRUE(waits(after));
        write.unlock();
        EXPECT_EQ(after.get().status, 200);
    }

    // Nor a session whose idle limit may have passed since it was last seen
    // with the lock.
    ASSERT_EQ(call("GET", "/requests", "token-kollege").status, 200);
    struct ClockBack {
        ~ClockBack() { veltrano::testing::reset_clocks(); }
    } clock_back;
    veltrano::testing::pass_time(kSessionIdleLimit + std::chrono::minutes(1));
    {
        SharedState::Guard write(*shared);
        auto idle = call_beside("/requests", "token-kollege");
        EXPECT_TRUE(waits(idle));
        write.unlock();
        EXPECT_EQ(idle.get().status, 401);
    }
}

TEST_F(KeptLists, NothingKeptOutlivesTheUnlockedState) {
    new_request();
    ASSERT_EQ(call("GET", "/requests", "token-a").status, 200);
    // A locked server keeps no patient's data in its memory.
    std::weak_ptr<http::KeptReplies> kept = SharedState::Guard(*shared)->unlocked->kept_replies;
    EXPECT_GT(kept.lock()->bytes(), 0u);
    {
        SharedState::Guard state(*shared);
        lock_server(*state);
    }
    EXPECT_TRUE(kept.expired());
}

}  // namespace kept_replies_test
