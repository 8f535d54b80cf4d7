#pragma once
// The budgets that keep one client on the network from starving the others:
// open connections in total and per client address, and the memory of
// decoded request bodies in flight or of replies not yet written (a budget
// each). They are shared by every worker of one server and safe to use from
// any thread. A slot or a lease gives its share back when it is dropped.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace veltrano::http {

// At the total cap a new connection takes the place of the oldest one that
// has no request in progress: a flood of idle connections cannot keep new
// clients out, and a request under way is never cut off for one. Connections
// whose handshake has not finished go first, so that clients which have
// talked to the server keep their connections through a flood of half-open
// ones.
class ConnectionBudget {
public:
    ConnectionBudget(std::size_t total_limit, std::size_t per_address_limit)
        : total_limit_(total_limit), per_address_limit_(per_address_limit) {}

    // One admitted connection, shared by the connection and the budget.
    class Slot {
    public:
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        // Whether a request is in progress. Set on the connection's thread.
        void set_busy(bool busy) { busy_.store(busy, std::memory_order_release); }
        bool busy() const { return busy_.load(std::memory_order_acquire); }
        // The handshake is done (at once for plain HTTP). Connection's thread.
        void set_established() { established_.store(true, std::memory_order_release); }
        // How the connection is closed when it must make room. Called on the
        // accepting thread with no lock held, so it hands the close to the
        // connection's own thread. Each stage (handshake, session) sets its own.
        void on_evict(std::function<void()> close);
        // The connection was asked to make room: its share went to a newer
        // one, and it closes as soon as it has no request in progress.
        bool evicted() const { return evicted_.load(std::memory_order_acquire); }

    private:
        friend class ConnectionBudget;
        Slot(ConnectionBudget& budget, std::string address) : budget_(budget), address_(std::move(address)) {}

        ConnectionBudget& budget_;
        std::string address_;
        std::list<Slot*>::iterator place_;  // in the budget's age order; under the budget's mutex
        std::function<void()> close_;       // under the budget's mutex
        std::atomic<bool> busy_{false};
        std::atomic<bool> established_{false};
        std::atomic<bool> evicted_{false};
    };

    // A slot for one more connection from `address`; none when the cap per
    // address is reached, or the total cap is reached and every connection
    // has a request in progress.
    std::shared_ptr<Slot> admit(const std::string& address);
    std::size_t total_limit() const { return total_limit_; }
    std::size_t per_address_limit() const { return per_address_limit_; }
    // How many connections have closed or made room since the start.
    std::size_t closed() const { return closed_.load(std::memory_order_relaxed); }

private:
    // Gives back the share of `slot`; caller holds the mutex.
    void release(Slot& slot);

    std::mutex mutex_;
    std::size_t total_limit_;
    std::size_t per_address_limit_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> by_address_;
    std::list<Slot*> by_age_;  // counted connections, oldest first
    std::atomic<std::size_t> closed_{0};
};

// What requests in flight hold of one kind of memory, all clients
// together, and what each client holds of it. A client is who a lease is
// taken for: a person or a client address (`Lease`). Besides its largest
// request, a client holds at most a quarter of the budget (`share`): a
// single large body or reply may still use what the budget has free, and
// small ones still pass beside it, but a client cannot pile up requests
// until everybody else is refused; its next request is refused instead.
class MemoryBudget {
public:
    static constexpr std::size_t kShareDivisor = 4;

    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}

    // What one request holds: its decoded body and its decoder's own memory
    // (state and window), taken before they are allocated, so the budget is
    // never passed, not even for a moment; or its reply, taken once built and
    // dropped when refused. Used by one thread at a time; the budget behind
    // it by any.
    class Lease {
    public:
        // `client` names who the lease is for; empty: nobody in particular,
        // bound by the whole budget only.
        explicit Lease(std::shared_ptr<MemoryBudget> budget, std::string client = {})
            : budget_(std::move(budget)), client_(std::move(client)) {}
        Lease(Lease&&) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        // Adds `bytes` to the share; false (and unchanged) when the
        // process-wide limit would be passed, or when the client would hold
        // more than its share besides its largest lease. When only bytes
        // that other leases are about to give back stand in the way, it
        // waits for them.
        bool take(std::size_t bytes);
        // Adds `bytes` whatever the budget holds: for the reply of a change
        // that is made, which goes out even when the budget is spent.
        void take_regardless(std::size_t bytes);
        // Marks `bytes` of the share as about to be given back: a block is
        // being copied into a larger one already taken. Whether a body fits
        // then does not hang on whether its growth happened to overlap the
        // growth of another.
        void leaving(std::size_t bytes);
        // Gives back part of the share, the bytes marked as leaving first.
        void give(std::size_t bytes);
        std::size_t held() const { return held_; }

    private:
        std::shared_ptr<MemoryBudget> budget_;
        std::string client_;
        std::size_t held_ = 0;
        std::size_t leaving_ = 0;
    };

    std::size_t limit() const { return limit_; }
    std::size_t share() const { return limit_ / kShareDivisor; }
    std::size_t in_use() const;
    // What the leases of `client` hold together.
    std::size_t held_by(const std::string& client) const;

private:
    friend class Lease;
    // What one client's leases hold: in all, and each (those holding anything).
    struct Client {
        std::size_t total = 0;
        std::multiset<std::size_t> leases;
    };

    // `own_leaving`: what the caller itself has marked as leaving, which it
    // cannot wait for; `own_held`: what the calling lease holds already.
    // Caller holds the mutex for the private ones below.
    bool take(std::size_t bytes, std::size_t own_leaving, const std::string& client, std::size_t own_held);
    void take_regardless(std::size_t bytes, const std::string& client, std::size_t own_held);
    void mark_leaving(std::size_t bytes);
    void give_back(std::size_t bytes, std::size_t leaving, const std::string& client, std::size_t own_held);
    bool fits(std::size_t bytes) const { return bytes <= limit_ && used_ <= limit_ - bytes; }
    bool within_share(const std::string& client, std::size_t own_held, std::size_t bytes) const;
    // A lease of `client` goes from `own_held` to `held` bytes.
    void note(const std::string& client, std::size_t own_held, std::size_t held);

    mutable std::mutex mutex_;
    std::condition_variable given_back_;
    std::size_t limit_;
    std::size_t used_ = 0;
    std::size_t leaving_ = 0;  // part of used_ that is about to be given back
    std::size_t waiting_ = 0;
    std::map<std::string, Client, std::less<>> by_client_;  // clients holding anything
};

// Makes the allocator give every block of 1 MiB and more (decoded bodies,
// decoder windows, the copies handlers make of them) a mapping of its own,
// returned to the system when it is freed. Left to itself, the allocator
// raises that threshold after the first large block and keeps the freed
// ones in its per-thread pools, where they stay resident long after the
// bodies are gone. Process-wide; the server sets it when it starts.
void map_large_blocks_apart();

// Hands freed memory back to the system, after a large body or once a wave
// of connections has closed: the allocator would otherwise keep it in its
// per-thread pools, resident though unused.
void give_back_freed_memory();

// Raises the soft limit of open files to the hard limit; the limit now in
// force (as many descriptors as this process may hold).
std::size_t raise_open_file_limit();

}  // namespace veltrano::http
