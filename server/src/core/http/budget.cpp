/*
 * Keeps the accounts for connection slots and for bytes held by leases, each budget under its own
 * mutex. A connection enters through admit, which may unlink another slot to fit it;
 * begin_handshake and establish then move the slot between lists, and its destructor unlinks it
 * unless eviction already has. A lease passes its current holding with each request that changes
 * it, since the budget finds the lease's entry by that size, and updates its own count only
 * afterwards. A take that falls short may sleep until another lease's give_back wakes it. The
 * remaining functions adjust process-wide allocator and descriptor settings.
 */
#include "core/http/budget.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace veltrano::http {

// The lists hold raw pointers. They stay valid under the mutex because a slot's destructor must
// take the same mutex before the slot can go away.
std::shared_ptr<ConnectionBudget::Slot> ConnectionBudget::admit(const std::string& address, bool* made_room) {
    std::function<void()> close_made_room;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        auto at = by_address_.find(address);
        if (at != by_address_.end() && at->second.established >= limits_.established_per_address) return nullptr;
        Slot* making_room = nullptr;
        if (at != by_address_.end() && at->second.half_open.size() >= limits_.half_open_per_address)
            making_room = first_to_go(at->second.half_open);
        // One eviction frees a place under every cap at once, so each later check is skipped when
        // a slot to evict is already chosen.
        if (making_room == nullptr && half_open() >= limits_.half_open) making_room = first_to_go();
        if (making_room == nullptr && total_ >= limits_.total) {
            making_room = first_to_go();
            // With no half-open connection left, every one is established.
            for (auto it = by_age_.begin(); making_room == nullptr && it != by_age_.end(); ++it)
                if (!(*it)->busy() && (*it)->close_) making_room = *it;
            if (making_room == nullptr) return nullptr;
        }
        if (made_room != nullptr) *made_room = making_room != nullptr;
        if (making_room != nullptr) {
            close_made_room = evict(*making_room);
            at = by_address_.find(address);  // the entry goes with an address's last connection
        }
        if (at == by_address_.end()) at = by_address_.emplace(address, Address{}).first;
        slot.reset(new Slot(*this, at));
        slot->age_place_ = by_age_.insert(by_age_.end(), slot.get());
        slot->place_ = silent_.insert(silent_.end(), slot.get());
        slot->address_place_ = at->second.half_open.insert(at->second.half_open.end(), slot.get());
        ++total_;
    }
    // Runs after the mutex is released: closing may drop the evicted slot, whose destructor locks
    // the same mutex and would deadlock.
    if (close_made_room) close_made_room();
    return slot;
}

// For a list of handshaking A, silent B, silent C this picks B, though A is older; without silent
// ones it picks A.
ConnectionBudget::Slot* ConnectionBudget::first_to_go(const List& half_open) {
    for (Slot* s : half_open)
        if (s->stage_ == Slot::Stage::silent) return s;
    return half_open.empty() ? nullptr : half_open.front();
}

// handshaking_ is ordered by when each handshake began, as begin_handshake appends to it, so its
// front need not be the earliest admitted.
ConnectionBudget::Slot* ConnectionBudget::first_to_go() const {
    if (!silent_.empty()) return silent_.front();
    return handshaking_.empty() ? nullptr : handshaking_.front();
}

std::function<void()> ConnectionBudget::evict(Slot& slot) {
    slot.evicted_.store(true, std::memory_order_release);
    release(slot);
    return std::exchange(slot.close_, nullptr);
}

void ConnectionBudget::release(Slot& slot) {
    by_age_.erase(slot.age_place_);
    Address& address = slot.address_->second;
    if (slot.stage_ == Slot::Stage::established) {
        --address.established;
    } else {
        half_open_list(slot.stage_).erase(slot.place_);
        address.half_open.erase(slot.address_place_);
    }
    // Other slots of the address keep iterators to this entry, so it may go only with the last of
    // them.
    if (address.established == 0 && address.half_open.empty()) by_address_.erase(slot.address_);
    --total_;
    closed_.fetch_add(1, std::memory_order_relaxed);
}

ConnectionBudget::Slot::~Slot() {
    std::lock_guard lock(budget_.mutex_);
    // Relaxed order is enough here, as evicted_ is written under this same mutex. An evicted slot
    // has been released already; a second release would use erased iterators.
    if (!evicted_.load(std::memory_order_relaxed)) budget_.release(*this);
}

void ConnectionBudget::Slot::begin_handshake() {
    std::lock_guard lock(budget_.mutex_);
    if (evicted_.load(std::memory_order_relaxed) || stage_ != Stage::silent) return;
    budget_.silent_.erase(place_);
    stage_ = Stage::handshaking;
    place_ = budget_.handshaking_.insert(budget_.handshaking_.end(), this);
}

bool ConnectionBudget::Slot::establish() {
    std::lock_guard lock(budget_.mutex_);
    if (evicted_.load(std::memory_order_relaxed)) return false;
    if (stage_ == Stage::established) return true;
    Address& address = address_->second;
    // Checked again because several half-open connections can pass admit together: with a cap of
    // 10 and 9 established, two may be admitted, but only the first to finish gets the tenth
    // place.
    if (address.established >= budget_.limits_.established_per_address) return false;
    budget_.half_open_list(stage_).erase(place_);
    address.half_open.erase(address_place_);
    ++address.established;
    stage_ = Stage::established;
    return true;
}

void ConnectionBudget::Slot::on_evict(std::function<void()> close) {
    std::lock_guard lock(budget_.mutex_);
    // After an eviction nothing would call the function, so it is not stored; the caller learns of
    // it from evicted().
    if (!evicted_.load(std::memory_order_relaxed)) close_ = std::move(close);
}

// With a limit of 100 the share is 25. If a client holds leases of 40 and 10, the smaller may take
// 15 more: 50 + 15 - 40 = 25. A sixteenth byte is refused.
bool MemoryBudget::within_share(const std::string& client, std::size_t own_held, std::size_t bytes) const {
    if (client.empty()) return true;
    const auto it = by_client_.find(client);
    if (it == by_client_.end()) return true;
    const Client& c = it->second;
    // The client's largest lease once this one has grown: this one, or the
    // largest of the others (the top entry, unless that is this lease's own).
    std::size_t largest = own_held + bytes;
    if (auto top = c.leases.rbegin(); top != c.leases.rend()) {
        if (own_held == 0 || *top != own_held) largest = std::max(largest, *top);
        else if (auto next = std::next(top); next != c.leases.rend()) largest = std::max(largest, *next);
    }
    return c.total + bytes - largest <= share();
}

void MemoryBudget::note(const std::string& client, std::size_t own_held, std::size_t held) {
    if (client.empty()) return;
    Client& c = by_client_[client];
    if (own_held > 0) {
        // Erases by iterator, because erasing by value would also remove the client's other leases
        // of equal size.
        if (const auto it = c.leases.find(own_held); it != c.leases.end()) c.leases.erase(it);
    }
    if (held > 0) c.leases.insert(held);
    c.total = c.total + held - own_held;
    if (c.total == 0) by_client_.erase(client);
}

bool MemoryBudget::take(std::size_t bytes, std::size_t own_leaving, const std::string& client,
                        std::size_t own_held) {
    std::unique_lock lock(mutex_);
    if (!within_share(client, own_held, bytes)) return false;
    // A copy takes milliseconds; the bound only keeps a thread from hanging
    // on a block that is never given back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!fits(bytes)) {
        // The caller's own leaving bytes are given back only after this call returns, so waiting
        // for them could never succeed.
        const std::size_t others_leaving = leaving_ - own_leaving;
        // With a limit of 100, 90 used and 30 leaving elsewhere, a request for 35 waits, as 60 is
        // within 65; one for 45 fails at once, as 60 exceeds 55. Testing bytes against limit_
        // first keeps the subtraction from wrapping.
        if (others_leaving == 0 || bytes > limit_ || used_ - others_leaving > limit_ - bytes) return false;
        ++waiting_;
        const bool in_time = given_back_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        --waiting_;
        if (!in_time && !fits(bytes)) return false;
    }
    used_ += bytes;
    note(client, own_held, own_held + bytes);
    return true;
}

void MemoryBudget::take_regardless(std::size_t bytes, const std::string& client, std::size_t own_held) {
    std::lock_guard lock(mutex_);
    // used_ may pass limit_ here; fits then refuses every ordinary take until enough is given
    // back.
    used_ += bytes;
    note(client, own_held, own_held + bytes);
}

void MemoryBudget::mark_leaving(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    leaving_ += bytes;
}

void MemoryBudget::give_back(std::size_t bytes, std::size_t leaving, const std::string& client,
                             std::size_t own_held) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        leaving_ -= leaving;
        note(client, own_held, own_held - bytes);
        wake = waiting_ > 0;
    }
    // Wakes all waiters, since they want different amounts and the freed bytes may suit only some.
    if (wake) given_back_.notify_all();
}

std::size_t MemoryBudget::held_by(const std::string& client) const {
    std::lock_guard lock(mutex_);
    const auto it = by_client_.find(client);
    return it == by_client_.end() ? 0 : it->second.total;
}

void map_large_blocks_apart() {
    // Setting the threshold also stops glibc from moving it.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

void give_back_freed_memory() { ::malloc_trim(0); }

std::size_t MemoryBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

MemoryBudget::Lease::~Lease() {
    // A moved-from lease has a null budget_, so only the lease that received the share gives it
    // back.
    if (budget_ && held_ > 0) budget_->give_back(held_, leaving_, client_, held_);
}

bool MemoryBudget::Lease::take(std::size_t bytes) {
    if (!budget_) return true;
    if (!budget_->take(bytes, leaving_, client_, held_)) return false;
    held_ += bytes;
    return true;
}

void MemoryBudget::Lease::take_regardless(std::size_t bytes) {
    if (!budget_) return;
    budget_->take_regardless(bytes, client_, held_);
    held_ += bytes;
}

void MemoryBudget::Lease::leaving(std::size_t bytes) {
    if (!budget_) return;
    // Keeps leaving_ within held_: with 100 held and 60 already leaving, a request to mark 70
    // marks 40.
    bytes = std::min(bytes, held_ - leaving_);
    leaving_ += bytes;
    budget_->mark_leaving(bytes);
}

void MemoryBudget::Lease::give(std::size_t bytes) {
    if (!budget_) return;
    bytes = std::min(bytes, held_);
    // With 100 held and 30 leaving, giving 50 clears the 30 and leaves 50 held.
    const std::size_t left = std::min(bytes, leaving_);
    budget_->give_back(bytes, left, client_, held_);
    held_ -= bytes;
    leaving_ -= left;
}

std::size_t raise_open_file_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // An unlimited hard limit is not a valid soft limit for descriptors.
        if (raised.rlim_cur == RLIM_INFINITY) raised.rlim_cur = 1 << 20;
        // If raising fails, lim keeps the old soft limit, which is then what gets returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? (1 << 20) : static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace veltrano::http
