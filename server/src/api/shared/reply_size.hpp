#pragma once
// What a list route's last reply took, so that the next one reserves it at
// once: a list written as the store reads its rows does not know its length
// beforehand, and a buffer grown to 20 MB by doubling is copied a dozen
// times and faults in twice its pages, which cost more than writing it.
// Shared by every thread that serves the route; a stale figure costs only a
// growth or an allowance returned with the reply.
#include <atomic>
#include <cstddef>

namespace veltrano::api {

class ReplySize {
public:
    std::size_t expected() const {
        const std::size_t n = last_.load(std::memory_order_relaxed);
        return n + n / 8 + 4096;
    }
    void note(std::size_t bytes) { last_.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> last_{0};
};

}  // namespace veltrano::api
