// Uploads line up among themselves before they ask for the server's one
// lock: however many queue, only one of them waits for the lock beside a
// colleague's request, so the colleague waits for one upload's write, not for
// all of them; the others follow in the order they came.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/kernhalle.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Waits until `done` holds, checking every millisecond, for at most 10 s.
template <typename Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(UploadLane, OnlyOneUploadAtATimeWaitsForTheLockBesideAColleague) {
    veltrano::testing::TempDir tmp;
    SharedState shared(std::move(*build_server_state(tmp.path())));
    std::mutex order_mutex;
    std::vector<std::string> order;
    const auto took = [&](std::string who) {
        std::lock_guard g(order_mutex);
        order.push_back(std::move(who));
    };
    std::vector<std::thread> takers;
    const auto upload = [&](std::string who) {
        takers.emplace_back([&, who] {
            auto turn = shared.wait_for_upload_turn();
            auto guard = shared.lock(std::move(turn));
            took(who);
        });
    };

    // A write holds the lock; three uploads come, one after the other.
    std::optional<SharedState::Guard> held(shared.lock());
    upload("upload 1");
    ASSERT_TRUE(eventually([&] { return shared.waiting_for_lock() == 1; }));
    upload("upload 2");
    ASSERT_TRUE(eventually([&] { return shared.waiting_for_upload_turn() == 1; }));
    upload("upload 3");
    ASSERT_TRUE(eventually([&] { return shared.waiting_for_upload_turn() == 2; }));
    // Only the first waits for the lock; then a colleague's list asks for it.
    EXPECT_EQ(shared.waiting_for_lock(), 1u);
    takers.emplace_back([&] {
        auto guard = shared.lock();
        took("list");
    });
    ASSERT_TRUE(eventually([&] { return shared.waiting_for_lock() == 2; }));

    held.reset();
    for (auto& t : takers) t.join();
    ASSERT_EQ(order.size(), 4u);
    // The uploads in the order they came, the colleague somewhere between
    // (a lock just released goes to whoever runs first).
    std::erase(order, "list");
    EXPECT_EQ(order, (std::vector<std::string>{"upload 1", "upload 2", "upload 3"}));
    EXPECT_EQ(shared.waiting_for_lock(), 0u);
    EXPECT_EQ(shared.waiting_for_upload_turn(), 0u);
}
