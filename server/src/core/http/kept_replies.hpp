#pragma once
// Replies kept for the next request that asks for the same thing while
// nothing it follows from has changed, whichever session asks: after a
// change, every colleague's poll of a whole list would otherwise read and
// write the same thousands of rows again, each under the state lock. The
// owner names what is asked for (the slot: a list with its query) and
// what it follows from (the revision). A slot keeps only its newest
// reply, whose memory its next reply reuses; the slots asked for longest ago
// make room, so that one large list never pushes the server's memory past
// what was planned.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/http/types.hpp"

namespace veltrano::http {

class KeptReplies {
public:
    // Two lists of 10,000 patients or requests, with room to spare.
    static constexpr std::size_t kDefaultBudget = 64 * 1024 * 1024;

    explicit KeptReplies(std::size_t budget_bytes = kDefaultBudget) : budget_(budget_bytes) {}

    // The reply kept for `slot` when it was kept at `revision`, or none.
    std::shared_ptr<const Response> find(std::string_view slot, std::string_view revision);
    // Keeps a copy of `reply` for `slot` at `revision`, in place of the
    // slot's reply before. A reply larger than the whole budget is not kept.
    void keep(std::string slot, std::string revision, const Response& reply);

    std::size_t bytes() const;

private:
    struct Entry {
        std::string slot;
        std::string revision;
        std::shared_ptr<Response> reply;
        std::size_t bytes = 0;
    };
    // Enough for every list of an office; a look-up goes through them one
    // by one.
    static constexpr std::size_t kMaxEntries = 256;

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // the one asked for most recently last
    std::size_t bytes_ = 0;
    std::size_t budget_;
};

}  // namespace veltrano::http
