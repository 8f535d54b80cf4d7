#pragma once
// A mutex that serves its takers in the order they came. A taker that finds
// it held joins the end of a queue; whoever releases it hands it straight to
// the first in the queue, so nobody who asks later, not even a thread
// running at that moment, takes it before those already waiting. A plain
// mutex lets whoever is scheduled first win, so a short request could be
// overtaken again and again by long writes that asked after it.
// `try_lock` takes it only when nobody holds it, so never past a waiter.
// Meets Lockable: std::unique_lock and std::lock_guard hold it. Not
// recursive; `unlock` only by its holder.
//
// It also keeps the last `kVisitsKept` turns (`visits`): who held it, when
// they asked, were served and let go, counted on one clock of this lock.
// Written while its own small mutex is held anyway, a few stores a turn.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace veltrano {

class TurnLock {
public:
    // One turn, its times counted in the lock's events (each ask, serve
    // and release moves the clock by one): `served` is `asked` for a taker
    // that found it free.
    struct Visit {
        std::thread::id taker;
        std::uint64_t asked = 0;
        std::uint64_t served = 0;
        std::uint64_t released = 0;
    };
    static constexpr std::size_t kVisitsKept = 256;

    TurnLock() = default;
    TurnLock(const TurnLock&) = delete;
    TurnLock& operator=(const TurnLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // How many wait for their turn now, the holder not counted.
    std::uint64_t waiting() const;
    // The turns ended last, oldest first: at most `kVisitsKept`.
    std::vector<Visit> visits() const;

private:
    // A taker waiting in the queue; lives on its own stack until served.
    struct Waiter {
        std::thread::id taker;
        std::uint64_t asked = 0;
        bool served = false;
        std::condition_variable called;
        Waiter* next = nullptr;
    };

    // Caller holds `m_`.
    void serve(std::thread::id taker, std::uint64_t asked);

    mutable std::mutex m_;
    std::optional<Visit> holder_;
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
    std::uint64_t waiting_ = 0;
    std::uint64_t clock_ = 0;
    std::array<Visit, kVisitsKept> kept_{};
    std::uint64_t ended_ = 0;  // turns ended since the start; the next goes to kept_[ended_ % kVisitsKept]
};

}  // namespace veltrano
