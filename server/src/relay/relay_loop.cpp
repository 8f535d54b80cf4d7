/*
 * Starts relay runs by two independent routes and decides how soon another run follows. The
 * periodic route is a chain of delayed tasks on the runtime: each task makes one pass, turns its
 * result into a pause and posts its successor. The immediate route queues state handles for a
 * small set of detached threads, which repeat the pass for as long as its result asks for a prompt
 * follower. Both routes share next_run_follows and carry a RunsBefore value from one run to the
 * next, but each keeps its own, so immediate runs do not alter the loop's back-off.
 */
#include "relay/relay_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "core/util/random.hpp"

namespace veltrano::relay {

namespace {

// The next task is posted only from inside the current one, after its pass has returned; posting
// it earlier would let the loop's runs overlap. The task holds `runtime` by reference, so the
// runtime must outlive it, while `shared` is kept alive by the copied handle.
void schedule(std::shared_ptr<SharedState> shared, TaskRuntime& runtime, std::chrono::steady_clock::duration period,
              std::chrono::steady_clock::duration delay, RunsBefore before) {
    runtime.post_after(delay, [shared, &runtime, period, before] {
        auto r = run_relay_pass(*shared, false);
        // Stays empty on an error, which next_loop_step takes as a plain interval with the failure
        // count cleared.
        std::optional<RelaySyncResult> result;
        if (r) {
            result = *r;
        } else {
            log::warn(log::kServer, "Relay-Synchronisation fehlgeschlagen: {}", r.error().message);
        }
        const LoopStep step = next_loop_step(result, before, period, random_jitter() / 10);
        schedule(shared, runtime, period, step.pause, step.before);
    });
}

// The relay threads of the process. They are started on the first trigger
// and live as long as the process; a waiting run holds its state handle.
class ImmediateRuns {
public:
    static ImmediateRuns& instance() {
        static ImmediateRuns* runs = new ImmediateRuns();  // never destroyed: its threads outlive main's statics
        return *runs;
    }

    void trigger(std::shared_ptr<SharedState> shared) {
        {
            // A state leaves the queue before its run starts, so a trigger during that run queues
            // another one, which sees the later change.
            std::lock_guard lock(mutex_);
            // One waiting run per state is enough: it has not read anything yet.
            const bool waiting = std::any_of(queue_.begin(), queue_.end(),
                                             [&](const auto& s) { return s.get() == shared.get(); });
            if (waiting) return;
            queue_.push_back(std::move(shared));
            // A thread is added only when none is idle, up to kRelayThreads; otherwise the entry
            // waits for a thread to come back to the queue.
            if (threads_ < kRelayThreads && idle_ == 0) {
                ++threads_;
                std::thread([this] { work(); }).detach();
            }
        }
        wake_.notify_one();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [&] { return !queue_.empty(); });
            --idle_;
            std::shared_ptr<SharedState> shared = std::move(queue_.front());
            queue_.pop_front();
            // The pass blocks on the network and may sleep, so it runs without the mutex; triggers
            // and the other thread would stall otherwise.
            lock.unlock();
            run_immediate_relay_pass(std::move(shared));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<SharedState>> queue_;
    unsigned threads_ = 0;
    // Threads inside the wait in work(); changed only under mutex_.
    unsigned idle_ = 0;
};

}  // namespace

std::chrono::steady_clock::duration relay_retry_pause(std::chrono::steady_clock::duration interval, unsigned failures,
                                                      double jitter) {
    if (failures == 0) return interval;
    // An interval longer than 30 seconds becomes its own ceiling, so backing off never caps the
    // pause below it.
    const auto ceiling = std::max<std::chrono::steady_clock::duration>(kRelayRetryCeiling, interval);
    auto pause = interval;
    // With a 2-second interval, 4 failures give 2, 4, 8, 16 seconds; a fifth gives 32, cut to 30.
    // Stopping at the ceiling also keeps a large count from overflowing the duration.
    for (unsigned i = 1; i < failures && pause < ceiling; ++i) pause *= 2;
    pause = std::min(pause, ceiling);
    const auto jittered = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        pause * (1.0 + std::clamp(jitter, -0.1, 0.1)));
    // Capped again because jitter may have stretched the pause: 30 seconds with 0.1 would be 33.
    return std::min(jittered, ceiling);
}

std::chrono::steady_clock::duration relay_retry_pause(std::chrono::steady_clock::duration interval,
                                                      unsigned failures) {
    if (failures == 0) return interval;
    return relay_retry_pause(interval, failures, random_jitter() / 10);
}

// Sent rows outweigh relay_away: a run that delivers and then finds the relay away leaves {0,
// true}. A second run that finds it away leaves {0, false}, and only a third leaves {1, false}.
RunsBefore RunsBefore::after(const RelaySyncResult& r) const {
    if (r.sent > 0) return {0, true};
    if (!r.relay_away) return {0, false};
    // The run right after a delivery gets its second look free.
    return {delivered ? failures : failures + 1, false};
}

std::optional<std::chrono::steady_clock::duration> next_run_follows(const RelaySyncResult& r, RunsBefore before,
                                                                     std::chrono::steady_clock::duration interval) {
    if (r.rows_left && (r.sent > 0 || (r.relay_away && before.delivered)))
        return std::chrono::steady_clock::duration::zero();
    // Checked before the refused row's moment, so a row soon due cannot cut the back-off short.
    if (r.relay_away) return std::nullopt;
    if (r.refused_row_due_in && *r.refused_row_due_in < interval) return *r.refused_row_due_in;
    return std::nullopt;
}

LoopStep next_loop_step(const std::optional<RelaySyncResult>& r, RunsBefore before,
                        std::chrono::steady_clock::duration interval, double jitter) {
    if (!r) return {interval, {}};
    const RunsBefore next = before.after(*r);
    // Takes the old `before`, since the free second look depends on whether the previous run
    // delivered; the back-off below uses the count that already includes this run.
    if (auto follows = next_run_follows(*r, before, interval)) return {*follows, next};
    return {relay_retry_pause(interval, next.failures, jitter), next};
}

std::chrono::steady_clock::duration relay_interval() {
    return env_positive_seconds(kRelayIntervalVariable).value_or(kRelayInterval);
}

void run_relay_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime) {
    const auto period = relay_interval();
    schedule(std::move(shared), runtime, period, period, {});
}

void trigger_immediate_relay_pass(std::shared_ptr<SharedState> shared) {
    ImmediateRuns::instance().trigger(std::move(shared));
}

// The history starts empty for each line of runs. The sleep between runs occupies one of the relay
// threads, but lasts less than the interval, as next_run_follows returns either zero or a shorter
// wait.
void run_immediate_relay_pass(std::shared_ptr<SharedState> shared) {
    for (RunsBefore before;;) {
        auto r = run_relay_pass(*shared, false);
        if (!r) {
            log::warn(log::kServer, "Sofort-Synchronisation fehlgeschlagen (nächster Takt versucht es erneut): {}",
                      r.error().message);
            return;
        }
        const auto follows = next_run_follows(*r, before, relay_interval());
        if (!follows) return;
        before = before.after(*r);
        std::this_thread::sleep_for(*follows);
    }
}

http::Response with_immediate_relay_pass(http::Response reply, const std::shared_ptr<SharedState>& shared) {
    // Replaces any after_send already set on the reply; the captured handle keeps the state alive
    // until the hook has run.
    reply.after_send = [shared] { trigger_immediate_relay_pass(shared); };
    return reply;
}

}  // namespace veltrano::relay
