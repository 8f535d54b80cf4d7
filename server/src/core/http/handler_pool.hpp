#pragma once
// The threads that run route handlers, apart from the threads that do the
// network I/O: a handler waiting for the state lock then holds up no
// connection but its own, and requests the HTTP layer answers by itself
// (unknown paths, preflights, refused bodies) go out at once. Jobs run in the
// order they were posted, each on whichever thread is free. Safe to post from
// any thread; `stop` lets running jobs end and drops the waiting ones.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrano::http {

class HandlerPool {
public:
    explicit HandlerPool(unsigned threads);
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    void post(std::function<void()> job);
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace veltrano::http
