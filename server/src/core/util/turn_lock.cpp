#include "core/util/turn_lock.hpp"

#include <algorithm>

namespace veltrano {

void TurnLock::serve(std::thread::id taker, std::uint64_t asked) {
    holder_ = Visit{.taker = taker, .asked = asked, .served = clock_, .released = 0};
}

void TurnLock::lock() {
    std::unique_lock g(m_);
    const std::uint64_t asked = ++clock_;
    if (!holder_ && first_ == nullptr) {
        serve(std::this_thread::get_id(), asked);
        return;
    }
    Waiter me;
    me.taker = std::this_thread::get_id();
    me.asked = asked;
    (last_ ? last_->next : first_) = &me;
    last_ = &me;
    ++waiting_;
    // The holder that lets go serves `me` under `m_` and calls it while still
    // holding `m_`, so `me` is not left before that call is done.
    me.called.wait(g, [&] { return me.served; });
}

bool TurnLock::try_lock() {
    std::lock_guard g(m_);
    if (holder_) return false;
    serve(std::this_thread::get_id(), ++clock_);
    return true;
}

void TurnLock::unlock() {
    std::lock_guard g(m_);
    holder_->released = ++clock_;
    kept_[ended_++ % kVisitsKept] = *holder_;
    holder_.reset();
    Waiter* next = first_;
    if (next == nullptr) return;
    first_ = next->next;
    if (first_ == nullptr) last_ = nullptr;
    --waiting_;
    // Handed over, never left free: a thread that asks meanwhile queues
    // behind those already waiting.
    ++clock_;
    serve(next->taker, next->asked);
    next->served = true;
    next->called.notify_one();
}

std::uint64_t TurnLock::waiting() const {
    std::lock_guard g(m_);
    return waiting_;
}

std::vector<TurnLock::Visit> TurnLock::visits() const {
    std::lock_guard g(m_);
    const std::uint64_t n = std::min<std::uint64_t>(ended_, kVisitsKept);
    std::vector<Visit> out;
    out.reserve(n);
    for (std::uint64_t i = ended_ - n; i < ended_; ++i) out.push_back(kept_[i % kVisitsKept]);
    return out;
}

}  // namespace veltrano
