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

// Connections whose TLS handshake has not finished (half-open) and
// established ones are counted apart, each per client address, and all
// together against the total cap. An address's half-open connections never
// take the place of its established ones: a newcomer is refused only when
// its address has as many established connections as it may hold. At the
// cap of half-open connections of its address, or of all addresses, the
// newcomer takes the place of the oldest half-open one there, of those that
// have sent nothing yet first: a flood of connections opened and left
// silent cannot keep anybody's handshake out, nor crowd out a handshake
// under way. At the total cap a new connection takes the place of the
// oldest half-open one, or else of the oldest one that has no request in
// progress: a request under way is never cut off for one.
class ConnectionBudget {
public:
    struct Limits {
        std::size_t total = 0;  // every connection, half-open or established
        std::size_t established_per_address = 0;
        std::size_t half_open = 0;  // of all addresses together
        std::size_t half_open_per_address = 0;
    };

    explicit ConnectionBudget(Limits limits) : limits_(limits) {}

    class Slot;

private:
    using List = std::list<Slot*>;
    // What one address holds.
    struct Address {
        std::size_t established = 0;
        List half_open;  // oldest first
    };
    using Addresses = std::map<std::string, Address>;

public:
    // One admitted connection, shared by the connection and the budget.
    class Slot {
    public:
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        // Whether a request is in progress. Set on the connection's thread.
        void set_busy(bool busy) { busy_.store(busy, std::memory_order_release); }
        bool busy() const { return busy_.load(std::memory_order_acquire); }
        // The client's first bytes have arrived: its handshake is under way.
        // Connection's thread.
        void begin_handshake();
        // The handshake is done (at once for plain HTTP): the connection
        // counts among its address's established ones. False when the
        // address holds as many as it may, or the connection was asked to
        // make room meanwhile: the caller closes it. Connection's thread.
        bool establish();
        // How the connection is closed when it must make room. Called on the
        // accepting thread with no lock held, so it hands the close to the
        // connection's own thread. Each stage (first bytes, handshake,
        // session) sets its own, and checks `evicted` after setting it.
        void on_evict(std::function<void()> close);
        // The connection was asked to make room: its share went to a newer
        // one, and it closes as soon as it has no request in progress.
        bool evicted() const { return evicted_.load(std::memory_order_acquire); }

    private:
        friend class ConnectionBudget;
        enum class Stage { silent, handshaking, established };
        Slot(ConnectionBudget& budget, Addresses::iterator address) : budget_(budget), address_(address) {}

        ConnectionBudget& budget_;
        // Under the budget's mutex from here to `close_`.
        Addresses::iterator address_;
        Stage stage_ = Stage::silent;
        List::iterator age_place_;      // among all connections, oldest first
        List::iterator place_;          // among the half-open ones of its stage while half-open
        List::iterator address_place_;  // among its address's half-open ones while half-open
        std::function<void()> close_;
        std::atomic<bool> busy_{false};
        std::atomic<bool> evicted_{false};
    };

    // A slot for one more connection from `address`, half-open until it is
    // established; none when the address holds as many established
    // connections as it may, or the total cap is reached and every
    // connection is established and has a request in progress. `made_room`,
    // when given, tells whether another connection was closed for it.
    std::shared_ptr<Slot> admit(const std::string& address, bool* made_room = nullptr);
    // How many connections have closed or made room since the start.
    std::size_t closed() const { return closed_.load(std::memory_order_relaxed); }

private:
    // Caller holds the mutex for all of these.
    List& half_open_list(Slot::Stage stage) { return stage == Slot::Stage::silent ? silent_ : handshaking_; }
    std::size_t half_open() const { return silent_.size() + handshaking_.size(); }
    // The half-open connection that makes room first, among an address's
    // (`half_open`, oldest first) or among all: the oldest that has sent
    // nothing yet, or else the oldest. None when there is none.
    static Slot* first_to_go(const List& half_open);
    Slot* first_to_go() const;
    // Marks `slot` as asked to make room and gives its share back; the close
    // that the caller is to run once the mutex is released.
    std::function<void()> evict(Slot& slot);
    // Gives back the share of `slot`.
    void release(Slot& slot);

    std::mutex mutex_;
    Limits limits_;
    std::size_t total_ = 0;
    Addresses by_address_;  // addresses holding a connection
    List by_age_;           // every connection, oldest first
    List silent_;           // half-open, nothing received yet
    List handshaking_;      // half-open, the handshake under way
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
