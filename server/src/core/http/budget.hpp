#pragma once
// The budgets that keep one client on the network from starving the others:
// open connections in total and per client address, and the memory of
// decoded request bodies in flight. Both are shared by every worker of one
// server and safe to use from any thread. A slot or a lease gives its share
// back when it is dropped.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace veltrano::http {

class ConnectionBudget {
public:
    ConnectionBudget(std::size_t total_limit, std::size_t per_address_limit)
        : total_limit_(total_limit), per_address_limit_(per_address_limit) {}

    class Slot {
    public:
        Slot(ConnectionBudget& budget, std::string address) : budget_(&budget), address_(std::move(address)) {}
        Slot(Slot&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), address_(std::move(o.address_)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;
        ~Slot() {
            if (budget_ != nullptr) budget_->release(address_);
        }

    private:
        ConnectionBudget* budget_;
        std::string address_;
    };

    // A slot for one more connection from `address`, or none when either cap
    // is reached.
    std::optional<Slot> admit(const std::string& address);
    std::size_t total_limit() const { return total_limit_; }
    std::size_t per_address_limit() const { return per_address_limit_; }

private:
    void release(const std::string& address);

    std::mutex mutex_;
    std::size_t total_limit_;
    std::size_t per_address_limit_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> by_address_;
};

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}

    // What one request holds: its decoded body and its decoder's own memory
    // (state and window). Bytes are taken before they are allocated, so the
    // budget is never passed, not even for a moment. Used by one thread at a
    // time; the budget behind it by any.
    class Lease {
    public:
        explicit Lease(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}
        Lease(Lease&&) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        // Adds `bytes` to the share; false (and unchanged) when the
        // process-wide limit would be passed.
        bool take(std::size_t bytes);
        // Gives back part of the share.
        void give(std::size_t bytes);
        std::size_t held() const { return held_; }

    private:
        std::shared_ptr<MemoryBudget> budget_;
        std::size_t held_ = 0;
    };

    std::size_t limit() const { return limit_; }
    std::size_t in_use() const;

private:
    friend class Lease;
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);

    mutable std::mutex mutex_;
    std::size_t limit_;
    std::size_t used_ = 0;
};

// Makes the allocator give every block of 1 MiB and more (decoded bodies,
// decoder windows, the copies handlers make of them) a mapping of its own,
// returned to the system when it is freed. Left to itself, the allocator
// raises that threshold after the first large block and keeps the freed
// ones in its per-thread pools, where they stay resident long after the
// bodies are gone. Process-wide; the server sets it when it starts.
void map_large_blocks_apart();

// Hands freed memory back to the system after a large body: the allocator
// would otherwise keep it for itself.
void give_back_freed_memory();

// Raises the soft limit of open files to the hard limit; the limit now in
// force (as many descriptors as this process may hold).
std::size_t raise_open_file_limit();

}  // namespace veltrano::http
