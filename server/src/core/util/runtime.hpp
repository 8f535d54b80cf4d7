#pragma once
// A single-threaded task runtime: tasks run one at a time on the thread that
// calls run(), each when its time has come. The main thread uses it for the
// relay loop and the maintenance loop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace veltrano {

class TaskRuntime {
public:
    using Clock = std::chrono::steady_clock;

    void post(std::function<void()> fn) { post_after(Clock::duration::zero(), std::move(fn)); }
    void post_after(Clock::duration delay, std::function<void()> fn);

    // Runs tasks until stop(); returns afterwards.
    void run();
    void stop();

private:
    struct Task {
        Clock::time_point when;
        std::uint64_t order;
        std::function<void()> fn;
        bool operator>(const Task& o) const { return when != o.when ? when > o.when : order > o.order; }
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks_;
    std::uint64_t next_order_ = 0;
    bool stopped_ = false;
};

}  // namespace veltrano
