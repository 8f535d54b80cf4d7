// Beside uploads stored one after another without pause, a colleague's
// request waits for the write in progress, not for the uploads queued behind
// it: the routes run in process on a real SQLCipher file, and the lock's
// record of its turns says who held it while the colleague waited.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.hpp"
#include "core/http/router.hpp"
#include "core/util/hex.hpp"
#include "keystore/sessions.hpp"
#include "support/test_cost.hpp"
#include "support/unlocked_org.hpp"
#include "support/wait.hpp"

namespace lock_turns_test {

using namespace veltrano;
using namespace std::chrono_literals;
using nlohmann::json;
using veltrano::testing::wait_until;

constexpr const char* kEmail = "chefin@pflege.example";

class LockTurns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(org.set_up(kEmail, "token-a"));
        shared = org.shared;
        {
            // The colleague's own login.
            SharedState::Guard state(*shared);
            add_session(*state, "token-b", kEmail, SessionKind::Account);
        }
        configure_routes(router, shared);
    }

    http::Response call(const std::string& method, const std::string& path, const std::string& token,
                        std::string body = {}) {
        http::Request req;
        req.method = method;
        req.path = "/api" + path;
        req.headers.push_back({"authorization", "Bearer " + token});
        if (!body.empty()) req.headers.push_back({"content-type", "application/json"});
        req.body = std::move(body);
        const http::Route* route = router.match(method, path, req.path_params);
        EXPECT_NE(route, nullptr) << method << " " << path;
        return route ? route->handler(req) : http::Response::empty(404);
    }

    veltrano::testing::UnlockedOrg org;
    std::shared_ptr<SharedState> shared;
    http::Router router;
};

TEST_COST(3);
TEST_F(LockTurns, AColleagueBesideUploadsWithoutPauseWaitsForTheWriteInProgressOnly) {
    const auto patient = call("POST", "/patients", "token-a",
                              json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1940-02-03"}}.dump());
    ASSERT_EQ(patient.status, 200) << patient.body;
    const std::string documents = "/patients/" + json::parse(patient.body)["id"].get<std::string>() + "/documents";
    std::string pdf = "%PDF-1.4\n";
    pdf.resize(2 * 1024 * 1024, 'p');
    const std::string body =
        json{{"kategorie", "arztbrief"},
             {"file_name", "befund.pdf"},
             {"file_hex", hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()))}}
            .dump();

    // Eight uploads line up while a write holds the lock, so that they are
    // stored one after another without pause once it lets go.
    constexpr int kUploads = 8;
    std::optional<SharedState::Guard> held(shared->lock());
    std::atomic<int> stored{0};
    std::vector<std::thread> uploads;
    std::set<std::thread::id> uploaders;
    for (int i = 0; i < kUploads; ++i) {
        uploads.emplace_back([&] {
            if (call("POST", documents, "token-a", body).status == 200) ++stored;
        });
        uploaders.insert(uploads.back().get_id());
    }
    ASSERT_TRUE(wait_until(30s, [&] {
        return shared->waiting_for_lock() == 1 && shared->waiting_for_upload_turn() == kUploads - 1;
    }));
    held.reset();

    // Meanwhile three colleagues ask for GET /me now and then: each again
    // once another upload is stored.
    constexpr int kColleagues = 3;
    std::vector<std::thread> colleagues;
    std::set<std::thread::id> colleague_ids;
    for (int i = 0; i < kColleagues; ++i) {
        colleagues.emplace_back([&] {
            while (stored < kUploads) {
                const int before = stored;
                EXPECT_EQ(call("GET", "/me", "token-b").status, 200);
                EXPECT_TRUE(wait_until(30s, [&] { return stored > before; }));
            }
        });
        colleague_ids.insert(colleagues.back().get_id());
    }
    for (auto& t : uploads) t.join();
    for (auto& t : colleagues) t.join();
    ASSERT_EQ(stored, kUploads);

    // Each time a colleague waited, at most one upload's write held the
    // lock: the one in progress when it asked.
    const auto visits = shared->lock_visits();
    int beside_a_write = 0;
    for (const auto& mine : visits) {
        if (!colleague_ids.contains(mine.taker)) continue;
        int writes = 0;
        for (const auto& other : visits)
            if (uploaders.contains(other.taker) && other.served < mine.served && other.released > mine.asked)
                ++writes;
        EXPECT_LE(writes, 1) << "GET /me asked at " << mine.asked << ", served at " << mine.served;
        beside_a_write += writes;
    }
    // They did ask while the uploads were being stored.
    EXPECT_GT(beside_a_write, 0);
    // The uploads took their turns one after another, each lined up before
    // the one before it was done.
    const auto turns = shared->upload_turn_visits();
    ASSERT_EQ(turns.size(), static_cast<std::size_t>(kUploads));
    for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_LT(turns[i].asked, turns[i - 1].released);
}

}  // namespace lock_turns_test
