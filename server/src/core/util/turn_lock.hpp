#pragma once
// A mutex that serves its takers in the order they came: each takes a
// ticket and waits until its number is called, where a plain mutex lets
// whoever is scheduled first win. Meets BasicLockable, so std::unique_lock
// and std::lock_guard hold it. Not recursive; `unlock` only by its holder.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace veltrano {

class TurnLock {
public:
    void lock() {
        std::unique_lock g(m_);
        const std::uint64_t mine = next_++;
        called_.wait(g, [&] { return serving_ == mine; });
    }
    void unlock() {
        {
            std::lock_guard g(m_);
            ++serving_;
        }
        // Every waiter looks whether its number is called; the takers of the
        // server's lock are a few dozen threads at most.
        called_.notify_all();
    }
    // How many wait for their turn now, the holder not counted.
    std::uint64_t waiting() {
        std::lock_guard g(m_);
        return next_ - serving_ - (next_ > serving_ ? 1 : 0);
    }

private:
    std::mutex m_;
    std::condition_variable called_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace veltrano
