/*
 * Replies sit in one list ordered from least to most recently used, with a running byte total that
 * changes together with the list under `mutex_`. A caller looks up a slot, keeps a fresh reply
 * when the look-up gives nothing, and has either one turned into a response for its client.
 * Compression runs under the reply's own lock, so look-ups go on meanwhile; where both locks are
 * held, `forming_` is taken first and `mutex_` second.
 */
#include "api/shared/kept_lists.hpp"

#include <algorithm>
#include <utility>

#include "api/shared/validators.hpp"

namespace veltrano::api {

namespace {

// Counts the plain body too; compressed forms are added to the entry later, by `form`.
std::size_t head_bytes(const KeptReply& reply, std::string_view slot, std::string_view revision,
                       std::string_view content_type, const std::vector<http::Header>& headers) {
    std::size_t bytes = slot.size() + revision.size() + reply.content().size() + content_type.size();
    for (const auto& h : headers) bytes += h.name.size() + h.value.size();
    return bytes;
}

std::shared_ptr<const std::string> body_of(http::Response& reply) {
    if (reply.shared_body) return std::move(reply.shared_body);
    return std::make_shared<const std::string>(std::move(reply.body));
}

}  // namespace

KeptReply::KeptReply(http::Response reply)
    : status_(reply.status), content_type_(std::move(reply.content_type)), headers_(std::move(reply.headers)) {
    // The probe below exists because `reply` has been emptied by now: its content type went in the
    // initialisers, its body here.
    forms_[0] = body_of(reply);
    http::Response probe;
    probe.status = status_;
    probe.content_type = content_type_;
    probe.shared_body = forms_[0];
    compressible_ = http::worth_compressing(probe);
}

std::shared_ptr<const KeptReply> KeptLists::find(std::string_view slot, std::string_view revision) {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(entries_, slot, &Entry::slot);
    // An entry at another revision stays where it is until `keep` replaces it or it is dropped for
    // room.
    if (it == entries_.end() || it->revision != revision) return nullptr;
    // Taken out before the erase, which would destroy it; the back is the place dropped last.
    Entry found = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(found));
    return entries_.back().reply;
}

std::shared_ptr<const KeptReply> KeptLists::keep(std::string slot, std::string revision, http::Response reply) {
    reply.after_send = nullptr;
    auto kept = std::make_shared<KeptReply>(std::move(reply));
    // Must come before `slot` and `revision` are moved into the entry.
    const std::size_t bytes = head_bytes(*kept, slot, revision, kept->content_type_, kept->headers_);
    std::lock_guard lock(mutex_);
    // Another request may have kept the slot meanwhile; the last one kept
    // stays, and an older one only means a look-up that finds nothing.
    if (const auto it = std::ranges::find(entries_, slot, &Entry::slot); it != entries_.end()) {
        bytes_ -= it->bytes;
        entries_.erase(it);
    }
    // Without this test, `make_room` would drop every other entry for a reply that still would not
    // fit.
    if (bytes > budget_) return kept;
    make_room(bytes, nullptr);
    entries_.push_back(Entry{std::move(slot), std::move(revision), kept, bytes});
    bytes_ += bytes;
    return kept;
}

// With a budget of 100, 90 in use and 30 more wanted, a front entry of 15 goes (75 + 30 is still
// over), then one of 40 (35 + 30 fits). It may end without enough room when only `spare` is left,
// so `form` checks again.
void KeptLists::make_room(std::size_t more, const KeptReply* spare) {
    auto it = entries_.begin();
    while (it != entries_.end() && (bytes_ + more > budget_ || entries_.size() >= kMaxEntries)) {
        if (it->reply.get() == spare) {
            ++it;
            continue;
        }
        bytes_ -= it->bytes;
        it = entries_.erase(it);
    }
}

std::shared_ptr<const std::string> KeptLists::form(const std::shared_ptr<const KeptReply>& reply,
                                                   http::Coding coding) {
    const auto at = static_cast<std::size_t>(coding);
    if (auto made = std::atomic_load(&reply->forms_[at])) return made;
    std::lock_guard forming(reply->forming_);
    // Looked at again because another request may have made the form while this one waited for the
    // lock.
    if (auto made = std::atomic_load(&reply->forms_[at])) return made;
    auto packed = http::compress(coding, reply->content());
    // Nothing is stored, so the next request tries again and `answer` sends the plain body.
    if (packed.empty()) return nullptr;
    auto made = std::make_shared<const std::string>(std::move(packed));
    // Only this request makes the form, under `forming_`; others read it
    // without that lock as soon as it is there.
    std::atomic_store(&reply->forms_[at], made);
    std::lock_guard lock(mutex_);
    // Searched by the reply's address, since the slot may hold a newer reply by now.
    const auto kept = [&] {
        return std::ranges::find(entries_, reply.get(), [](const Entry& e) { return e.reply.get(); });
    };
    // A reply no longer kept takes its form along with it, uncounted.
    if (kept() == entries_.end()) return made;
    make_room(made->size(), reply.get());
    // Erasing in `make_room` invalidates iterators, so the entry is looked up afresh; as the spare
    // it is still there.
    const auto it = kept();
    it->bytes += made->size();
    bytes_ += made->size();
    // Alone it is more than the budget: it goes when it is answered.
    if (bytes_ > budget_) {
        bytes_ -= it->bytes;
        entries_.erase(it);
    }
    return made;
}

http::Response KeptLists::answer(const std::shared_ptr<const KeptReply>& reply, const http::Request& req,
                                 std::string etag) {
    http::Response res;
    res.status = reply->status_;
    res.content_type = reply->content_type_;
    // A copy, so that this client's validator never lands on the shared reply.
    res.headers = reply->headers_;
    stamp_validator(res, std::move(etag));
    const http::Coding coding = reply->compressible_ ? http::accepted_coding(req) : http::Coding::identity;
    if (coding != http::Coding::identity) {
        if (auto packed = form(reply, coding)) {
            res.shared_body = std::move(packed);
            http::mark_coded(res, coding);
            return res;
        }
    }
    res.shared_body = reply->forms_[0];
    if (reply->compressible_) http::mark_coded(res, http::Coding::identity);
    return res;
}

std::size_t KeptLists::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace veltrano::api
