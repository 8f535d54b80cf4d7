#include "core/http/kept_replies.hpp"

#include <algorithm>
#include <utility>

namespace veltrano::http {

namespace {

std::size_t size_of(const Response& reply, std::string_view slot, std::string_view revision) {
    std::size_t bytes = slot.size() + revision.size() + reply.body.size() + reply.content_type.size();
    for (const auto& h : reply.headers) bytes += h.name.size() + h.value.size();
    return bytes;
}

}  // namespace

std::shared_ptr<const Response> KeptReplies::find(std::string_view slot, std::string_view revision) {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(entries_, slot, &Entry::slot);
    if (it == entries_.end() || it->revision != revision) return nullptr;
    Entry found = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(found));
    return entries_.back().reply;
}

void KeptReplies::keep(std::string slot, std::string revision, const Response& reply) {
    const std::size_t bytes = size_of(reply, slot, revision);
    std::shared_ptr<Response> reused;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = std::ranges::find(entries_, slot, &Entry::slot); it != entries_.end()) {
            bytes_ -= it->bytes;
            // Nobody copies the earlier reply out any more: its memory takes
            // the new one, which spares the fresh pages of a list of
            // megabytes.
            if (it->reply.use_count() == 1) reused = std::move(it->reply);
            entries_.erase(it);
        }
    }
    if (bytes > budget_) return;
    // The copy is made outside the lock: a list of megabytes takes a moment.
    if (reused) {
        reused->status = reply.status;
        reused->content_type.assign(reply.content_type);
        reused->headers = reply.headers;
        reused->body.assign(reply.body);
    } else {
        reused = std::make_shared<Response>(reply);
    }
    reused->after_send = nullptr;
    std::lock_guard lock(mutex_);
    // Another request may have kept the slot meanwhile; the last one kept
    // stays, and an older one only means a look-up that finds nothing.
    if (const auto it = std::ranges::find(entries_, slot, &Entry::slot); it != entries_.end()) {
        bytes_ -= it->bytes;
        entries_.erase(it);
    }
    while (!entries_.empty() && (bytes_ + bytes > budget_ || entries_.size() >= kMaxEntries)) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
    entries_.push_back(Entry{std::move(slot), std::move(revision), std::move(reused), bytes});
    bytes_ += bytes;
}

std::size_t KeptReplies::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace veltrano::http
