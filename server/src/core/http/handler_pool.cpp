/*
 * Each worker thread loops over one shared deque, sleeping on the condition variable until there
 * is a job or the stop flag is set. Flag and deque are touched only under the mutex, while jobs
 * run with it released, so a slow job blocks neither `post` nor the other workers.
 */
#include "core/http/handler_pool.hpp"

#include <exception>

#include "core/util/log.hpp"

namespace veltrano::http {

HandlerPool::HandlerPool(unsigned threads) {
    // With no thread at all, posted jobs would wait forever.
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

HandlerPool::~HandlerPool() { stop(); }

void HandlerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void HandlerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    // A thread cannot join itself, so a worker that calls this from a job passes over its own
    // entry.
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void HandlerPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job catches what its handler throws; anything else must not
        // end the thread and shrink the pool.
        try {
            job();
        } catch (const std::exception& e) {
            log::error(log::kHttp, "Fehler im Handler-Thread: {}", e.what());
        } catch (...) {
            log::error(log::kHttp, "Unbekannter Fehler im Handler-Thread");
        }
    }
}

}  // namespace veltrano::http
