/*
 * Runs queued functions on the thread inside run(), earliest due time first and in posting order
 * among equals; post_after() and stop() wake that thread through the condition variable.
 */
#include "core/util/runtime.hpp"

namespace veltrano {

void TaskRuntime::post_after(Clock::duration delay, std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push(Task{Clock::now() + delay, next_order_++, std::move(fn)});
    }
    cv_.notify_all();
}

void TaskRuntime::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (tasks_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const auto when = tasks_.top().when;
        if (Clock::now() < when) {
            cv_.wait_until(lock, when);
            // Start over after waking, since an earlier task may have come in or stop() been
            // called.
            continue;
        }
        auto fn = std::move(const_cast<Task&>(tasks_.top()).fn);
        tasks_.pop();
        // Run without the lock, so that the task can itself post or stop without deadlock.
        lock.unlock();
        fn();
        lock.lock();
    }
}

void TaskRuntime::stop() {
    {
        std::lock_guard lock(mutex_);
        // Tasks still queued are not run; one already running finishes first.
        stopped_ = true;
    }
    cv_.notify_all();
}

}  // namespace veltrano
