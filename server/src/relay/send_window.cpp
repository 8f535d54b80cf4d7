/*
 * Keeps a relay run's sends in order and a few of them in flight. The run asks RecordGate whether
 * a row must wait behind a held one and clear_for() whether it clashes with a send under way, then
 * queues it with start(). next() sends a lone row itself, or wakes pool threads running work() and
 * hands back their answers. `flying_` belongs to the run's thread; the mutex guards `waiting_`,
 * `answers_` and `ending_`.
 */
#include "relay/send_window.hpp"

#include <algorithm>

namespace veltrano::relay {

namespace {

template <class Key>
bool held_before(const std::map<Key, std::int64_t>& held, const Key& key, std::int64_t position) {
    const auto it = held.find(key);
    return it != held.end() && it->second < position;
}

// Keeps the smallest position per key: holding 7, then 5, then 9 leaves 5, so rows from 6 on wait
// while 5 itself passes held_before().
template <class Key>
void hold_from(std::map<Key, std::int64_t>& held, Key key, std::int64_t position) {
    const auto [it, added] = held.try_emplace(std::move(key), position);
    if (!added) it->second = std::min(it->second, position);
}

}  // namespace

bool RecordGate::holds(const std::string& partner, const std::optional<fachdb::OutboxRecord>& record,
                       const std::optional<fachdb::OutboxRecord>& needs, std::int64_t position) const {
    if (held_before(whole_partner_, partner, position)) return true;
    if (!record) return held_before(partner_waiting_, partner, position);
    if (held_before(records_, std::tuple(partner, record->family, record->ref), position)) return true;
    return needs && held_before(records_, std::tuple(partner, needs->family, needs->ref), position);
}

void RecordGate::hold(const std::string& partner, const std::optional<fachdb::OutboxRecord>& record,
                      std::int64_t position) {
    hold_from(partner_waiting_, partner, position);
    if (record) {
        hold_from(records_, std::tuple(partner, record->family, record->ref), position);
    } else {
        hold_from(whole_partner_, partner, position);
    }
}

SendWindow::SendWindow(const HttpClient& http, std::string relay_url)
    : http_(http), relay_url_(std::move(relay_url)) {}

SendWindow::~SendWindow() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    to_send_.notify_all();
    for (auto& t : threads_) t.join();
}

// A missing record on either side counts as a clash, because the two rows cannot be told apart.
bool SendWindow::clear_for(const Delivery& d) const {
    return std::none_of(flying_.begin(), flying_.end(), [&](const Delivery* f) {
        if (f->partner_id != d.partner_id) return false;
        if (!d.record || !f->record || *f->record == *d.record) return true;
        return d.needs && *f->record == *d.needs;
    });
}

// No thread is notified here; that lets next() still take a lone send itself.
void SendWindow::start(Delivery& d) {
    flying_.push_back(&d);
    std::lock_guard lock(mutex_);
    waiting_.push_back(&d);
}

SendWindow::Answer SendWindow::next() {
    std::unique_lock lock(mutex_);
    if (flying_.size() == 1 && !waiting_.empty()) {
        Delivery* d = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        auto sent = relay_send(http_, relay_url_, d->recipient_fingerprint, d->sealed);
        flying_.clear();
        return {d, std::move(sent)};
    }
    while (threads_.size() < flying_.size()) threads_.emplace_back([this] { work(); });
    for (std::size_t i = 0; i < waiting_.size(); ++i) to_send_.notify_one();
    answer_came_.wait(lock, [&] { return !answers_.empty(); });
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    lock.unlock();
    std::erase(flying_, a.delivery);
    return a;
}

void SendWindow::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        to_send_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        // Checked after the wait instead of `ending_`, so queued sends are drained before a thread
        // leaves.
        if (waiting_.empty()) return;
        Delivery* d = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        auto sent = relay_send(http_, relay_url_, d->recipient_fingerprint, d->sealed);
        lock.lock();
        answers_.push_back({d, std::move(sent)});
        answer_came_.notify_one();
    }
}

}  // namespace veltrano::relay
