#pragma once
// The sends of a relay run, and the order they keep. It guarantees:
//   - a record's rows reach the relay in queue order: a row starts only when
//     no earlier row of its record and partner is in flight or held back
//     (RecordGate: not due, refused, claimed by another run, or itself
//     behind an earlier one), and a row whose envelope needs another record
//     applied first (a patient its WG) waits the same way for that record's
//     earlier rows. Rows of other records go on, and so do a record's rows
//     older than the one held. A row queued before rows knew their record
//     keeps its place among all rows of its partner.
//   - a run has at most kSendWindow sends in flight.
//   - answers reach the run's own thread one at a time, in the order they
//     came (SendWindow::next()); the run notes and settles them there, so
//     its bookkeeping is touched by one thread only.
// Locks: the window's mutex guards its queues and is never held across a
// send; the window's threads never touch the server state. The run's thread
// holds no lock (above all not the state lock) when it calls next(), which
// waits for, or makes, a send.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/http_client.hpp"
#include "fachdb/outbox.hpp"
#include "relay/e2e.hpp"
#include "relay/relay_client.hpp"

namespace veltrano::relay {

// Sends a run has in flight at once, at most. A send is mostly waiting (the
// round trip to the relay and the threads' wake-ups on both ends), while the
// run's own work per answer is short; four sends in flight keep the line
// busy, and more gain little, since the processor time each send costs the
// client and the relay stays. Four also keeps what one run puts on the relay
// at once small: four connections and containers, and once busy refusals
// in a row stop the run at most three more sends already under way.
//
// The window is the run's, not the server's: runs that overlap are few and
// bounded (the loop's one run, the immediate runs on kRelayThreads relay
// threads, and a sync-now a person asked for), and each leaves the rows the
// others have claimed alone, so together they send each row once and put at
// most a few windows on the relay. A window shared by the server would make
// each run wait for the others' answers; with the queues of
// bench_relay_faults it drained them markedly more slowly.
inline constexpr std::size_t kSendWindow = 4;

// Which pending rows wait in this run because an older row about the same
// record and partner, or about the record they need, stays unsent. Rows
// are named with their place in the queue (fachdb::PendingOutboxEntry's
// `position`): a held row holds the rows queued after it, never those
// queued before it, which a run listing by due time may meet later.
class RecordGate {
public:
    bool holds(const std::string& partner, const std::optional<fachdb::OutboxRecord>& record,
               const std::optional<fachdb::OutboxRecord>& needs, std::int64_t position) const;
    void hold(const std::string& partner, const std::optional<fachdb::OutboxRecord>& record, std::int64_t position);

private:
    // The earliest place held: of a row without its record per partner, of
    // any row per partner, of a row per record.
    std::map<std::string, std::int64_t> whole_partner_;
    std::map<std::string, std::int64_t> partner_waiting_;
    std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> records_;
};

struct Delivery {
    std::string row_id;
    std::int64_t position = 0;  // the row's place in the queue
    std::string partner_id;
    std::optional<fachdb::OutboxRecord> record;
    std::optional<fachdb::OutboxRecord> needs;
    bool due = true;  // false: offered early by a forced run; its failure is not counted
    std::string recipient_fingerprint;
    SealedMessage sealed;
};

// The sends of one run that are in flight at once. A send alone in flight
// is made by the run's own thread, so that a run sending one row at a time
// (a single change, a record's rows one after the other) starts no thread;
// when more are in flight, each goes to a thread of the window (the HTTP
// client gives each call under way a connection of its own), and the run's
// thread takes the answers as they come. start() is called in the order the
// run offers its rows; clear_for() tells whether a row may start while the
// others are in flight. Destruction waits for the threads, once no send is
// in flight.
class SendWindow {
public:
    struct Answer {
        Delivery* delivery;
        RelayResult<void> sent;
    };

    SendWindow(const HttpClient& http, std::string relay_url);
    SendWindow(const SendWindow&) = delete;
    SendWindow& operator=(const SendWindow&) = delete;
    ~SendWindow();

    std::size_t in_flight() const { return flying_.size(); }

    // Not while an earlier row of its record, or of the record it needs, is
    // in flight to its partner, nor (rows queued without their record) while
    // any row of its partner is.
    bool clear_for(const Delivery& d) const;

    // `d` stays where it is until its answer has come; it goes out with the
    // next call of next().
    void start(Delivery& d);

    // The next answer, in the order they came (a send must be in flight).
    Answer next();

private:
    void work();

    const HttpClient http_;
    const std::string relay_url_;
    std::vector<Delivery*> flying_;  // started and not yet answered through next()
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable to_send_;      // a send waits for a thread, or the window ends
    std::condition_variable answer_came_;
    std::deque<Delivery*> waiting_;        // started, not yet taken by a thread
    std::deque<Answer> answers_;           // come, not yet taken by next()
    bool ending_ = false;
};

}  // namespace veltrano::relay
