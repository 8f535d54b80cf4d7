// Who gets the server's one lock when: takers in the order they came, and
// uploads lined up among themselves before they ask for it, so that a
// colleague who asks while uploads queue waits for the write in progress,
// not for the uploads that follow it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/kernhalle.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace veltrano;
using namespace std::chrono_literals;
using veltrano::testing::wait_until;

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
    ASSERT_TRUE(wait_until(10s, [&] { return shared.waiting_for_lock() == 1; }));
    upload("upload 2");
    ASSERT_TRUE(wait_until(10s, [&] { return shared.waiting_for_upload_turn() == 1; }));
    upload("upload 3");
    ASSERT_TRUE(wait_until(10s, [&] { return shared.waiting_for_upload_turn() == 2; }));
    // Only the first waits for the lock; then a colleague's list asks for it.
    EXPECT_EQ(shared.waiting_for_lock(), 1u);
    takers.emplace_back([&] {
        auto guard = shared.lock();
        took("list");
    });
    ASSERT_TRUE(wait_until(10s, [&] { return shared.waiting_for_lock() == 2; }));

    held.reset();
    for (auto& t : takers) t.join();
    // The colleague after the upload that asked before it, and before the
    // uploads that asked for the lock after it.
    EXPECT_EQ(order, (std::vector<std::string>{"upload 1", "list", "upload 2", "upload 3"}));
    EXPECT_EQ(shared.waiting_for_lock(), 0u);
    EXPECT_EQ(shared.waiting_for_upload_turn(), 0u);
}

TEST(UploadLane, ALockLetGoIsHandedToWhoWaitsNotTakenByWhoeverRuns) {
    veltrano::testing::TempDir tmp;
    SharedState shared(std::move(*build_server_state(tmp.path())));
    std::optional<SharedState::Guard> held(shared.lock());
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        auto guard = shared.lock();
        done.wait(false);
    });
    const auto waiter_id = waiter.get_id();
    ASSERT_TRUE(wait_until(10s, [&] { return shared.waiting_for_lock() == 1; }));

    // Let go, and asked for again at once by the thread that let it go,
    // which runs while the waiter sleeps: a poll finds it held, and a taker
    // waits behind the one who came first.
    held.reset();
    EXPECT_FALSE(shared.try_lock().has_value());
    done = true;
    done.notify_one();
    held.emplace(shared.lock());
    // Let go before the waiter is joined, so that a lock that let this
    // thread past the waiter fails the test below instead of hanging it.
    held.reset();
    waiter.join();
    const auto visits = shared.lock_visits();
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0].taker, std::this_thread::get_id());
    EXPECT_EQ(visits[1].taker, waiter_id);
    EXPECT_EQ(visits[2].taker, std::this_thread::get_id());
    // Handed over as the first let go, never free between.
    EXPECT_EQ(visits[1].served, visits[0].released + 1);
}
