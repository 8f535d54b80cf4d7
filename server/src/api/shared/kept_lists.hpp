#pragma once
// The replies of the polled lists, kept for the next request that asks for
// the same list while nothing it shows has changed, whichever session asks:
// after a change, every colleague's poll of a whole list would otherwise
// read and write the same thousands of rows again, each under the state
// lock. The caller names what is asked for (the slot: a list with its query
// as the route understood it) and what the reply follows from (the
// revision); a slot keeps only its newest reply.
//
// A kept reply is shared, never copied: every client it goes to is sent the
// very bytes kept. Its compressed forms (gzip, br) are made once per reply,
// by the first request that takes each, and kept beside it; requests asking
// for a form while it is being made wait for it rather than make it again.
// All forms of all replies stay within the budget: the slots asked for
// longest ago make room, so that one large list never pushes the server's
// memory past what was planned.
//
// Thread-safe, and found without the state lock (api/shared/polled_lists.hpp).
#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/http/reply_coding.hpp"
#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

// One kept reply and its compressed forms.
class KeptReply {
public:
    // `reply`'s body moves into the kept reply.
    explicit KeptReply(http::Response reply);

    int status() const { return status_; }
    // The reply as it was kept, in no coding.
    std::string_view content() const { return *forms_[0]; }

private:
    friend class KeptLists;
    int status_;
    std::string content_type_;
    std::vector<http::Header> headers_;
    bool compressible_;
    // By coding (identity, gzip, br); a form not made yet is null. Each is
    // set once, under `forming_`, and read with atomic loads.
    mutable std::array<std::shared_ptr<const std::string>, 3> forms_;
    mutable std::mutex forming_;  // held while a form is made
};

class KeptLists final : public KeptWhileUnlocked {
public:
    // Two lists of 10,000 patients or requests with their compressed forms,
    // with room to spare.
    static constexpr std::size_t kDefaultBudget = 64 * 1024 * 1024;

    explicit KeptLists(std::size_t budget_bytes = kDefaultBudget) : budget_(budget_bytes) {}

    // The reply kept for `slot` when it was kept at `revision`, or none.
    std::shared_ptr<const KeptReply> find(std::string_view slot, std::string_view revision);
    // Keeps `reply` for `slot` at `revision`, in place of the slot's reply
    // before, and answers it as kept. A reply larger than the whole budget
    // is not kept, but answered the same.
    std::shared_ptr<const KeptReply> keep(std::string slot, std::string revision, http::Response reply);
    // The kept reply as the client of `req` takes it, with the validator
    // `etag`: compressed where it accepts a coding and the reply is worth it
    // (the form made now, once), its body shared with every other client
    // sent that form.
    http::Response answer(const std::shared_ptr<const KeptReply>& reply, const http::Request& req, std::string etag);

    std::size_t bytes() const;

private:
    struct Entry {
        std::string slot;
        std::string revision;
        std::shared_ptr<KeptReply> reply;
        std::size_t bytes = 0;
    };
    // Enough for every list of an office; a look-up goes through them one
    // by one.
    static constexpr std::size_t kMaxEntries = 256;

    // The form in `coding`, made and counted if it was not; none when it
    // cannot be made.
    std::shared_ptr<const std::string> form(const std::shared_ptr<const KeptReply>& reply, http::Coding coding);
    // Drops the slots asked for longest ago until `more` bytes fit beside
    // the rest; `spare` stays. Caller holds `mutex_`.
    void make_room(std::size_t more, const KeptReply* spare);

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // the one asked for most recently last
    std::size_t bytes_ = 0;
    std::size_t budget_;
};

}  // namespace veltrano::api
