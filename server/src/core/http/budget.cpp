#include "core/http/budget.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

namespace veltrano::http {

std::optional<ConnectionBudget::Slot> ConnectionBudget::admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ >= total_limit_) return std::nullopt;
    auto& mine = by_address_[address];
    if (mine >= per_address_limit_) return std::nullopt;
    ++mine;
    ++total_;
    return Slot(*this, address);
}

void ConnectionBudget::release(const std::string& address) {
    std::lock_guard lock(mutex_);
    --total_;
    const auto it = by_address_.find(address);
    if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

bool MemoryBudget::take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
}

void MemoryBudget::give_back(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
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
    if (budget_ && held_ > 0) budget_->give_back(held_);
}

bool MemoryBudget::Lease::take(std::size_t bytes) {
    if (!budget_) return true;
    if (!budget_->take(bytes)) return false;
    held_ += bytes;
    return true;
}

void MemoryBudget::Lease::give(std::size_t bytes) {
    if (!budget_) return;
    bytes = std::min(bytes, held_);
    held_ -= bytes;
    budget_->give_back(bytes);
}

std::size_t raise_open_file_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // An unlimited hard limit is not a valid soft limit for descriptors.
        if (raised.rlim_cur == RLIM_INFINITY) raised.rlim_cur = 1 << 20;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? (1 << 20) : static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace veltrano::http
