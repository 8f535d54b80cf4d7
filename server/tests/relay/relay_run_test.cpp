// Relay runs between two organisations in this process and the test relay
// over real sockets: publication, delivery with back-off and giving up,
// forced runs, a relay that is away (which holds the run, never a row), a
// send refused as by a busy relay (which holds back that row alone), the
// order of a record's rows, overlapping runs that send each row once, rows
// that cannot be sealed, large rows, what a fetch leaves in the mailbox,
// immediate runs that join each other, and the runs that follow a run.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "app/kernhalle.hpp"
#include "core/json/writer.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/runtime.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "keystore/sessions.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "fachdb/outbox.hpp"
#include "relay/queue.hpp"
#include "relay/relay_discovery.hpp"
#include "relay/relay_loop.hpp"
#include "relay/relay_org.hpp"
#include "relay/relay_run.hpp"
#include "relay/send_window.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"
#include "support/wait.hpp"
#include "support/test_clock.hpp"

namespace veltrano::relay_test {
namespace {

using namespace std::chrono_literals;
using namespace veltrano::relay;
using veltrano::testing::occurrences;
using veltrano::testing::TestRelay;
using veltrano::testing::wait_until;

std::string log_text(const std::filesystem::path& file) { return testing::read_file(file); }

class RelayRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log::install_log_file(logs / "kernhalle.log", "info"));
        pflege.set_relay(relay.url());
        praxis.set_relay(relay.url());
        praxis_at_pflege = pflege.add_partner(praxis);
        pflege_at_praxis = praxis.add_partner(pflege);
    }
    void TearDown() override {
        log::reset();
        veltrano::testing::reset_clocks();
    }

    // Time passes for this process (both organisations) and the relay alike.
    void advance(std::chrono::seconds by) {
        moved_ += by;
        veltrano::testing::pass_time(by);
        relay.set_clock_offset(moved_);
        pflege.touch();
        praxis.touch();
    }

    // A cancellation of the visit "hb-{n}": one record per n, applied at
    // the care service whether it knows the visit or not.
    std::string queue_visit(int n) {
        return praxis.with_db([&](db::Connection& conn) {
            auto id = enqueue_envelope(conn, pflege_at_praxis,
                                       HausbesuchStorniert{new_uuid_v4(), "hb-" + std::to_string(n)});
            EXPECT_TRUE(id);
            return id ? *id : std::string();
        });
    }
    std::string queue_limit(TestOrg& at, const std::string& partner_id, std::optional<std::int64_t> limit) {
        return at.with_db([&](db::Connection& conn) {
            auto id = enqueue_envelope(conn, partner_id, RequestLimitBroadcast{new_uuid_v4(), limit});
            EXPECT_TRUE(id);
            return id ? *id : std::string();
        });
    }
    RelaySyncResult run(TestOrg& at, bool force = false) {
        auto r = run_relay_pass(at.shared(), force);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : RelaySyncResult{};
    }
    std::string row(TestOrg& at, const std::string& id) {
        return scalar(at, "SELECT attempts || '|' || ifnull(last_error, '') FROM outbox WHERE id = ?1", {id});
    }
    std::string limit_at_pflege() {
        return scalar(pflege, "SELECT ifnull(max_open_requests, 'null') FROM partner_request_limits "
                              "WHERE partner_id = ?1",
                      {praxis_at_pflege});
    }
    std::string log() { return log_text(logs / "kernhalle.log"); }

    testing::TempDir logs;
    TestRelay relay;
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    std::string praxis_at_pflege;
    std::string pflege_at_praxis;
    std::chrono::seconds moved_{0};
};

TEST(OutboxRetry, WaitsDoubleUpToAnHourAndTwentyFailuresTakeAboutTenHours) {
    struct Case {
        std::int64_t attempts;
        std::chrono::seconds wait;
    } cases[] = {{0, 0s}, {1, 4s}, {2, 8s}, {3, 16s}, {10, 2048s}, {11, 3600s}, {19, 3600s}, {40, 3600s}};
    for (const auto& c : cases) EXPECT_EQ(outbox_retry_wait(c.attempts), c.wait) << c.attempts;
    std::chrono::seconds total{0};
    for (std::int64_t a = 1; a < 20; ++a) total += outbox_retry_wait(a);
    EXPECT_GT(total, 9h + 30min);
    EXPECT_LT(total, 10h + 30min);

    const TimePoint t = *parse_rfc3339("2026-03-01T12:00:00+00:00");
    EXPECT_TRUE(outbox_row_due(0, std::nullopt, t));
    EXPECT_TRUE(outbox_row_due(3, "2026-03-01T11:59:44+00:00", t));
    EXPECT_FALSE(outbox_row_due(3, "2026-03-01T11:59:45+00:00", t));
    EXPECT_TRUE(outbox_row_due(3, "2026-03-01T12:30:00+00:00", t));  // clock went back
    EXPECT_TRUE(outbox_row_due(3, "kein Zeitpunkt", t));
}

TEST_F(RelayRun, DeliversAppliesAndPublishesWhenDue) {
    queue_limit(praxis, pflege_at_praxis, 5);
    auto sent = run(praxis);
    EXPECT_TRUE(sent.published);
    EXPECT_EQ(sent.sent, 1u);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    ASSERT_EQ(relay.mailbox(pflege.fingerprint()).size(), 1u);

    auto got = run(pflege);
    EXPECT_TRUE(got.published);
    EXPECT_EQ(got.received, 1u);
    EXPECT_EQ(limit_at_pflege(), "5");
    EXPECT_TRUE(relay.mailbox(pflege.fingerprint()).empty());

    EXPECT_FALSE(run(praxis).published);  // published moments ago
    EXPECT_TRUE(run(praxis, true).published);
    advance(299s);
    EXPECT_FALSE(run(praxis).published);
    advance(2s);
    EXPECT_TRUE(run(praxis).published);

    // After a new unlock the first run publishes again.
    {
        auto state = praxis.shared().lock();
        state->unlocked->last_relay_publish_at.reset();
    }
    EXPECT_TRUE(run(praxis).published);
}

TEST_F(RelayRun, RefusedRowsBackOffAndAreGivenUpAfterTwentyAttempts) {
    relay.answer_with("/relay/send", 413, R"({"error":"Nachricht zu groß"})");
    const std::string id = queue_limit(praxis, pflege_at_praxis, 5);
    EXPECT_EQ(run(praxis).sent, 0u);
    EXPECT_EQ(row(praxis, id), "1|Relay antwortete mit 413: Nachricht zu groß");
    EXPECT_NE(log().find("Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): Relay antwortete mit 413: "
                         "Nachricht zu groß"),
              std::string::npos);

    // Not due yet: the relay does not hear of it.
    const auto sends = relay.calls("/relay/send");
    run(praxis);
    advance(3s);
    run(praxis);
    EXPECT_EQ(relay.calls("/relay/send"), sends);
    EXPECT_EQ(row(praxis, id), "1|Relay antwortete mit 413: Nachricht zu groß");
    advance(1s);
    run(praxis);
    EXPECT_EQ(row(praxis, id), "2|Relay antwortete mit 413: Nachricht zu groß");

    for (std::int64_t attempts = 2; attempts < 20; ++attempts) {
        advance(outbox_retry_wait(attempts));
        run(praxis);
        ASSERT_EQ(row(praxis, id), std::to_string(attempts + 1) + "|Relay antwortete mit 413: Nachricht zu groß");
    }
    EXPECT_GT(moved_, 9h + 30min);
    EXPECT_EQ(occurrences(log(), "Relay: Versand nach 20 Versuchen aufgegeben (" + id +
                                     "): Relay antwortete mit 413: Nachricht zu groß"),
              1u);

    // Given up: no run offers it again, not even a forced one; it stays.
    relay.clear_answers();
    advance(2h);
    EXPECT_EQ(run(praxis, true).sent, 0u);
    EXPECT_EQ(row(praxis, id), "20|Relay antwortete mit 413: Nachricht zu groß");
}

// A row waiting out an hour's back-off when the clock is set back three hours
// waited by a clock that no longer holds: the next run offers it.
TEST_F(RelayRun, AClockSetBackHoldsNoRowBack) {
    relay.answer_with("/relay/send", 413, "zu groß");
    const std::string id = queue_limit(praxis, pflege_at_praxis, 5);
    run(praxis);
    for (std::int64_t attempts = 1; attempts < 12; ++attempts) {
        advance(outbox_retry_wait(attempts));
        run(praxis);
    }
    ASSERT_EQ(row(praxis, id), "12|Relay antwortete mit 413: zu groß");
    relay.clear_answers();
    advance(-3h);
    EXPECT_EQ(run(praxis).sent, 1u);
    EXPECT_EQ(run(pflege).received, 1u);
}

TEST_F(RelayRun, ForcedRunOffersWaitingRowsWithoutCountingTheirFailure) {
    relay.answer_with("/relay/send", 413, "zu groß");
    const std::string id = queue_limit(praxis, pflege_at_praxis, 5);
    run(praxis);
    ASSERT_EQ(row(praxis, id), "1|Relay antwortete mit 413: zu groß");
    const auto sends = relay.calls("/relay/send");
    auto forced = run(praxis, true);
    EXPECT_EQ(forced.sent, 0u);
    EXPECT_EQ(relay.calls("/relay/send"), sends + 1);
    EXPECT_EQ(row(praxis, id), "1|Relay antwortete mit 413: zu groß");

    relay.clear_answers();
    EXPECT_EQ(run(praxis, true).sent, 1u);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
}

TEST_F(RelayRun, UnreachableRelayHoldsTheRunNotTheRows) {
    TestOrg pflege2{"Pflege Nord", "service_provider"};
    const std::string other = praxis.add_partner(pflege2);
    const std::string first = queue_limit(praxis, pflege_at_praxis, 5);
    const std::string second = queue_limit(praxis, other, 6);
    relay.stop();
    const auto result = run(praxis);
    EXPECT_FALSE(result.published);
    EXPECT_EQ(result.sent, 0u);
    EXPECT_TRUE(result.relay_failed);
    // The first send found the relay away; the run sent no more and did not fetch.
    const std::string a = row(praxis, first), b = row(praxis, second);
    EXPECT_EQ(a.rfind("0|Relay nicht erreichbar: ", 0), 0u) << a;
    EXPECT_EQ(b, "0|");
    EXPECT_EQ(relay.calls("/relay/fetch"), 0u);

    // Nothing to wait out: the next run after the relay's return delivers.
    relay.restart();
    const auto back = run(praxis);
    EXPECT_EQ(back.sent, 2u);
    EXPECT_FALSE(back.relay_failed);
}

// The relay away for an hour of moved clock, in three ways: no row gains an
// attempt, the rows say what happened, the warning comes once a minute, and
// everything goes out once the relay is back.
TEST_F(RelayRun, AnHourWithoutTheRelayGivesUpNoRow) {
    struct Case {
        const char* what;
        int status;  // 0: the port is closed
        const char* error;
    } cases[] = {{"geschlossen", 0, "Relay nicht erreichbar: "},
                 {"Wartung", 503, "Relay antwortete mit 503: Wartung"},
                 {"gedrosselt", 429, "Relay antwortete mit 429: zu viele Anfragen"}};
    std::int64_t limit = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.status == 0) {
            relay.stop();
        } else {
            relay.answer_with("/relay/send", c.status, json::error_body(c.status == 503 ? "Wartung" : "zu viele Anfragen"));
        }
        const std::string warning = std::string("Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): ") + c.error;
        const std::size_t warned_before = occurrences(log(), warning);
        const std::string a = queue_limit(praxis, pflege_at_praxis, ++limit);
        queue_limit(praxis, pflege_at_praxis, ++limit);
        // Three runs a minute for an hour.
        for (int step = 0; step < 180; ++step) {
            const auto r = run(praxis);
            ASSERT_TRUE(r.relay_failed) << step;
            ASSERT_EQ(r.sent, 0u);
            advance(20s);
        }
        EXPECT_EQ(scalar(praxis, "SELECT count(*) || '|' || max(attempts) FROM outbox"), "2|0");
        EXPECT_EQ(row(praxis, a).rfind(std::string("0|") + c.error, 0), 0u) << row(praxis, a);
        const std::size_t warned = occurrences(log(), warning) - warned_before;
        EXPECT_GE(warned, 59u);
        EXPECT_LE(warned, 61u);
        EXPECT_EQ(occurrences(log(), "aufgegeben"), 0u);

        relay.restart();
        relay.clear_answers();
        const auto back = run(praxis);
        EXPECT_EQ(back.sent, 2u);
        EXPECT_FALSE(back.relay_failed);
        EXPECT_EQ(run(pflege).received, 2u);
        EXPECT_EQ(limit_at_pflege(), std::to_string(limit));
    }
}

TEST(RefusedRowWait, AShortMomentThatDoublesForARowRefusedAgainAndAgainOrTheRelaysOwnWait) {
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::chrono::seconds> retry_after;
        unsigned refusals;
        double jitter;
        milliseconds wait;
    } cases[] = {{std::nullopt, 1, 0, 25ms},   {std::nullopt, 3, 0, 25ms},     {std::nullopt, 4, 0, 50ms},
                 {std::nullopt, 5, 0, 100ms},  {std::nullopt, 1, -1, 12ms},    {std::nullopt, 1, 1, 37ms},
                 {std::nullopt, 11, 0, 6400ms}, {std::nullopt, 12, 0, 10000ms}, {std::nullopt, 99, 1, 10000ms},
                 {10s, 1, 1, 10000ms},         {10s, 9, -1, 10000ms},          {45s, 1, 0, 30000ms},
                 {0s, 1, 0, 25ms}};
    for (const auto& c : cases)
        EXPECT_EQ(refused_row_wait(c.retry_after, c.refusals, c.jitter), c.wait)
            << (c.retry_after ? c.retry_after->count() : -1) << " " << c.refusals << " " << c.jitter;
    for (int i = 0; i < 50; ++i) {
        const auto w = refused_row_wait(std::nullopt, 2);
        EXPECT_GE(w, 12ms);
        EXPECT_LE(w, 37ms);
    }
}

// Twenty rows about twenty records; the relay refuses the third send as a
// busy relay does. The run sends the other nineteen, and the refused row,
// charged nothing, goes with a later run.
TEST_F(RelayRun, ARefusedSendHoldsBackItsOwnRowOnly) {
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(queue_visit(i));
    relay.script_sends({std::nullopt, std::nullopt, TestRelay::Refusal{503, "kurz überlastet"}});
    const auto r = run(praxis);
    EXPECT_EQ(r.sent, 19u);
    EXPECT_EQ(relay.calls("/relay/send"), 20u);
    EXPECT_TRUE(r.relay_failed);
    EXPECT_FALSE(r.relay_away);
    EXPECT_FALSE(r.rows_left);
    ASSERT_TRUE(r.refused_row_due_in);
    EXPECT_LE(*r.refused_row_due_in, 37ms);
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(id) FROM outbox"), ids[2]);
    EXPECT_EQ(row(praxis, ids[2]), "0|Relay antwortete mit 503: kurz überlastet");

    advance(1s);
    const auto later = run(praxis);
    EXPECT_EQ(later.sent, 1u);
    EXPECT_FALSE(later.relay_failed);
    EXPECT_FALSE(later.refused_row_due_in);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    EXPECT_EQ(run(pflege).received, 20u);
    EXPECT_TRUE(praxis.shared().lock()->relay_runs.refused_rows.empty());
}

// The relay away in two ways: three sends in a row refused as busy, or not
// reached. The run stops, charges no row, and the loop backs off; after a
// run that got rows through it looks once more at once first.
TEST_F(RelayRun, RefusalsInARowOrAnUnreachableRelayStopTheRunAndTheLoopBacksOff) {
    struct Case {
        const char* what;
        bool unreachable;
        std::uint64_t sends;  // the relay heard of
        const char* error;
    } cases[] = {{"drei Ablehnungen", false, 3, "Relay antwortete mit 503: Relay vorübergehend gestört"},
                 {"nicht erreichbar", true, 0, "Relay nicht erreichbar: "}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) ids.push_back(queue_visit(n++));
        const auto sends = relay.calls("/relay/send");
        const auto fetches = relay.calls("/relay/fetch");
        if (c.unreachable) {
            relay.stop();
        } else {
            relay.script_sends({TestRelay::Refusal{}, TestRelay::Refusal{}, TestRelay::Refusal{}});
        }
        const auto r = run(praxis);
        EXPECT_EQ(r.sent, 0u);
        EXPECT_TRUE(r.relay_failed);
        EXPECT_TRUE(r.relay_away);
        EXPECT_TRUE(r.rows_left);
        EXPECT_EQ(relay.calls("/relay/send") - sends, c.sends);
        EXPECT_EQ(relay.calls("/relay/fetch") - fetches, c.unreachable ? 0u : 1u);
        EXPECT_EQ(scalar(praxis, "SELECT count(*) || '|' || max(attempts) FROM outbox"), "6|0");
        EXPECT_EQ(row(praxis, ids[0]).rfind(std::string("0|") + c.error, 0), 0u) << row(praxis, ids[0]);
        EXPECT_EQ(row(praxis, ids[5]), "0|");

        // The loop: the interval, then twice that; the run right after a
        // delivery is followed at once, and the back-off starts after it.
        EXPECT_FALSE(next_run_follows(r, {}, 2s));
        const LoopStep first = next_loop_step(r, {}, 2s, 0);
        EXPECT_EQ(first.pause, 2s);
        EXPECT_EQ(next_loop_step(r, first.before, 2s, 0).pause, 4s);
        const LoopStep after_delivery = next_loop_step(r, {0, true}, 2s, 0);
        EXPECT_EQ(after_delivery.pause, 0s);
        EXPECT_EQ(next_loop_step(r, after_delivery.before, 2s, 0).pause, 2s);

        relay.restart();
        advance(1s);
        const auto back = run(praxis);
        EXPECT_EQ(back.sent, 6u);
        EXPECT_FALSE(back.relay_away);
    }
    EXPECT_EQ(run(pflege).received, 12u);
}

// Refusals as by a busy relay after sends got through: three in a row are
// a share refused at random, and the run goes on with every other row;
// eight in a row are a relay that has begun to refuse everything, and the
// run stops. Refused rows are charged nothing either way.
TEST_F(RelayRun, RefusalsAmongAcceptedSendsStopTheRunOnlyWhenTheyGoOn) {
    struct Case {
        int refused_in_a_row;
        bool away;
    } cases[] = {{3, false}, {kRefusalsMeaningAwayAfterAccepted, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.refused_in_a_row) + " in Folge");
        // The run's first sends go one at a time: all three are answered
        // before the refusals come.
        constexpr int kRows = 30, kAccepted = kRefusalsMeaningAway;
        for (int i = 0; i < kRows; ++i) queue_visit(n++);
        std::vector<std::optional<TestRelay::Refusal>> script(kAccepted);
        script.resize(kAccepted + c.refused_in_a_row, TestRelay::Refusal{});
        relay.script_sends(script);
        const auto sends = relay.calls("/relay/send");
        const auto r = run(praxis);
        EXPECT_EQ(r.relay_away, c.away);
        EXPECT_EQ(r.rows_left, c.away);
        const auto heard = relay.calls("/relay/send") - sends;
        if (c.away) {
            // The sends already in flight when the eighth refusal came, at most.
            EXPECT_GE(heard, std::uint64_t(kAccepted + c.refused_in_a_row));
            EXPECT_LE(heard, std::uint64_t(kAccepted + c.refused_in_a_row + kSendWindow - 1));
            EXPECT_EQ(r.sent, heard - c.refused_in_a_row);
        } else {
            EXPECT_EQ(heard, std::uint64_t(kRows));
            EXPECT_EQ(r.sent, std::uint64_t(kRows - c.refused_in_a_row));
        }
        EXPECT_EQ(scalar(praxis, "SELECT count(*) || '|' || max(attempts) FROM outbox"),
                  std::to_string(kRows - r.sent) + "|0");
        relay.script_sends({});
        advance(1s);
        while (scalar(praxis, "SELECT count(*) FROM outbox") != "0") ASSERT_GT(run(praxis).sent, 0u);
    }
    EXPECT_EQ(run(pflege).received, std::uint64_t(2 * 30));
}

// A Retry-After on a refusal holds that row, and the rows about its record,
// for as long as the relay asked; rows about other records go meanwhile.
TEST_F(RelayRun, ARetryAfterKeepsThatRowBackWhileOtherRecordsGoOn) {
    relay.script_sends({TestRelay::Refusal{503, "Wartung", 10}});
    queue_limit(praxis, pflege_at_praxis, 5);
    queue_limit(praxis, pflege_at_praxis, 3);  // the same record: waits behind
    praxis.with_db([&](db::Connection& conn) {
        return enqueue_envelope(conn, pflege_at_praxis, DeadlineBroadcast{new_uuid_v4(), 7, 14, true});
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = run(praxis);
    // The refusal came during the run: the row is due the ten seconds after
    // it, less what the run took after it, which a busy machine makes long.
    const auto took = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(r.sent, 1u);
    ASSERT_TRUE(r.refused_row_due_in);
    EXPECT_GE(*r.refused_row_due_in, 10s - took);
    EXPECT_LE(*r.refused_row_due_in, 10s);
    EXPECT_FALSE(next_run_follows(r, {}, 2s));  // longer than the loop's interval: the loop's pace

    advance(9s);
    const auto sends = relay.calls("/relay/send");
    queue_visit(1);
    EXPECT_EQ(run(praxis).sent, 1u);
    EXPECT_EQ(relay.calls("/relay/send"), sends + 1);
    EXPECT_EQ(run(pflege).received, 2u);
    EXPECT_EQ(limit_at_pflege(), "<keine Zeile>");

    advance(1s);
    EXPECT_EQ(run(praxis).sent, 2u);
    EXPECT_EQ(run(pflege).received, 2u);
    EXPECT_EQ(limit_at_pflege(), "3");
}

// A file message of 15 MiB refused as busy is not tried again in the same
// run, and the rows behind it go.
TEST_F(RelayRun, ALargeContainerRefusedAsBusyKeepsNoOtherRowBack) {
    const std::string big = praxis.with_db([&](db::Connection& conn) {
        auto id = enqueue_envelope(conn, pflege_at_praxis,
                                   AnnahmezeitenBroadcast{new_uuid_v4(), "\"" + std::string(15 << 20, 'x') + "\""});
        EXPECT_TRUE(id);
        return id ? *id : std::string();
    });
    for (int i = 0; i < 5; ++i) queue_visit(i);
    relay.script_sends({TestRelay::Refusal{503, "Speicher knapp"}});
    const auto r = run(praxis);
    EXPECT_EQ(r.sent, 5u);
    EXPECT_EQ(relay.calls("/relay/send"), 6u);
    EXPECT_EQ(relay.mailbox(pflege.fingerprint()).size(), 5u);
    EXPECT_EQ(row(praxis, big), "0|Relay antwortete mit 503: Speicher knapp");

    advance(1s);
    EXPECT_EQ(run(praxis).sent, 1u);
    EXPECT_EQ(run(pflege).received, 6u);
    EXPECT_EQ(scalar(pflege, "SELECT length(hinweise_json) FROM partner_annahmezeiten"),
              std::to_string((15 << 20) + 2));
}

// Sends in flight at once, answered out of their order: four records of
// three rows each, queued turn by turn, and the relay holds every send
// until the test lets it go. Once the run's first sends have gone one at a
// time, four are in flight; the test answers first the one queued last,
// and then always the latest queued of those waiting. Each record's rows
// still reach the relay in their order, while records overtake each other.
// When that first answer is a busy refusal, the record's later row is not
// offered in that run and follows the refused one in the next.
TEST_F(RelayRun, SendsInFlightKeepEachRecordsOrderAndARefusedOneHoldsItsRecordBack) {
    constexpr int kRecords = 4;
    constexpr int kRows = 3 * kRecords;
    const auto praxis_keys = praxis.public_keys();
    const auto pflege_identity = pflege.identity();
    // Message ids "m{case}-{place in the queue}"; the place gives the record.
    auto place_of = [&](const std::string& payload_hex) {
        const auto raw = decode_hex(payload_hex);
        if (!raw) return -1;
        const auto sealed = parse_sealed_message(*raw);
        if (!sealed) return -1;
        const auto plain =
            open_sealed_message(*sealed, pflege_identity, std::span<const std::uint8_t, 64>(praxis_keys));
        if (!plain) return -1;
        const auto envelope = deserialize_relay_envelope(std::span<const std::uint8_t>(*plain));
        if (!envelope) return -1;
        const std::string id = std::visit([](const auto& e) { return e.message_id; }, *envelope);
        return std::stoi(id.substr(id.find('-') + 1));
    };
    auto in_record_order = [&](const std::vector<int>& places) {
        std::vector<int> last(kRecords, -1);
        for (int p : places) {
            if (p < 0 || p < last[p % kRecords]) return false;
            last[p % kRecords] = p;
        }
        return true;
    };
    struct Case {
        const char* what;
        bool refuse_first_answer;
    } cases[] = {{"alle angenommen", false}, {"erste Antwort: Relay beschäftigt", true}};
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(cases[c].what);
        std::vector<std::string> ids;
        for (int place = 0; place < kRows; ++place) {
            ids.push_back(praxis.with_db([&](db::Connection& conn) {
                auto id = enqueue_envelope(conn, pflege_at_praxis,
                                           HausbesuchStorniert{"m" + std::to_string(c) + "-" + std::to_string(place),
                                                               "hb-" + std::to_string(c) + "-" +
                                                                   std::to_string(place % kRecords)});
                return id ? *id : std::string();
            }));
        }
        relay.hold_sends();
        auto running = std::async(std::launch::async, [&] { return run_relay_pass(praxis.shared(), false); });
        std::vector<int> offered;  // places, in the order the sends reached the relay
        std::set<std::uint64_t> seen;
        std::size_t answered = 0, most_in_flight = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (running.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
            const auto held = relay.held_sends();
            for (const auto& h : held)
                if (seen.insert(h.number).second) offered.push_back(place_of(h.payload_hex));
            most_in_flight = std::max(most_in_flight, held.size());
            // The first sends go one at a time; then the window fills.
            if (held.empty() || (answered == kRefusalsMeaningAway && held.size() < kSendWindow)) continue;
            const auto latest = std::max_element(held.begin(), held.end(), [&](const auto& a, const auto& b) {
                return place_of(a.payload_hex) < place_of(b.payload_hex);
            });
            std::optional<TestRelay::Refusal> refusal;
            if (answered == kRefusalsMeaningAway && cases[c].refuse_first_answer) refusal = TestRelay::Refusal{};
            relay.release_send(latest->number, refusal);
            ++answered;
        }
        relay.release_sends();
        const auto r = running.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(most_in_flight, kSendWindow);
        EXPECT_TRUE(in_record_order(offered));
        if (!cases[c].refuse_first_answer) {
            EXPECT_EQ(r->sent, std::uint64_t{kRows});
        } else {
            // The first answer was for place 6, the second row of record 2;
            // its third row (place 10) waited, and goes after it.
            EXPECT_EQ(r->sent, std::uint64_t{kRows - 2});
            EXPECT_EQ(std::count(offered.begin(), offered.end(), 10), 0);
            EXPECT_EQ(row(praxis, ids[6]), "0|Relay antwortete mit 503: Relay vorübergehend gestört");
            EXPECT_EQ(row(praxis, ids[10]), "0|");
            advance(1s);
            EXPECT_EQ(run(praxis).sent, 2u);
        }
        EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
        std::vector<int> stored;
        for (const auto& e : relay.mailbox(pflege.fingerprint())) stored.push_back(place_of(e.payload_hex));
        ASSERT_EQ(stored.size(), std::size_t{kRows});
        EXPECT_TRUE(in_record_order(stored));
        EXPECT_FALSE(std::is_sorted(stored.begin(), stored.end()));  // records overtook each other
        EXPECT_EQ(run(pflege).received, std::uint64_t{kRows});
    }
}

// An immediate run whose row the relay refused as busy is followed by a run
// of its own that sends it; no loop runs here.
TEST_F(RelayRun, AnImmediateRunIsFollowedByOneForTheRowsTheRelayRefused) {
    for (int i = 0; i < 3; ++i) queue_visit(i);
    relay.script_sends({std::nullopt, TestRelay::Refusal{}});
    trigger_immediate_relay_pass(praxis.handle());
    wait_until(20s, [&] { return scalar(praxis, "SELECT count(*) FROM outbox") == "0"; });
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    EXPECT_EQ(relay.calls("/relay/send"), 4u);
    std::this_thread::sleep_for(300ms);  // let the run end
    EXPECT_EQ(run(pflege).received, 3u);
}

TEST(RelayFollowingRuns, AtOnceWithRowsLeftOrWhenARefusedRowIsDue) {
    using std::chrono::milliseconds;
    auto result = [](std::uint64_t sent, bool away, bool left, std::optional<milliseconds> due) {
        RelaySyncResult r;
        r.sent = sent;
        r.relay_failed = away || due.has_value();
        r.relay_away = away;
        r.rows_left = left;
        r.refused_row_due_in = due;
        return r;
    };
    struct Case {
        const char* what;
        RelaySyncResult r;
        RunsBefore before;
        std::optional<milliseconds> follows;
        milliseconds pause;  // of the loop, jitter 0
    } cases[] = {
        {"nichts offen", result(5, false, false, std::nullopt), {}, std::nullopt, 2000ms},
        {"Reihe abgelehnt nach Erfolgen", result(5, true, true, 0ms), {}, 0ms, 0ms},
        {"abgelehnte Zeile bald fällig", result(5, false, false, 30ms), {}, 30ms, 30ms},
        {"abgelehnte Zeile ohne Erfolg", result(0, false, false, 30ms), {}, 30ms, 30ms},
        {"Retry-After länger als der Takt", result(5, false, false, 10000ms), {}, std::nullopt, 2000ms},
        {"weg ohne Erfolg", result(0, true, true, 0ms), {}, std::nullopt, 2000ms},
        {"weg, zuvor geliefert", result(0, true, true, 0ms), {0, true}, 0ms, 0ms},
        {"weg, zuvor geliefert, nichts offen", result(0, true, false, std::nullopt), {0, true}, std::nullopt, 2000ms},
        {"weg zum dritten Mal", result(0, true, true, 0ms), {2, false}, std::nullopt, 8000ms},
    };
    for (const auto& c : cases) {
        const auto follows = next_run_follows(c.r, c.before, 2s);
        EXPECT_EQ(follows.has_value(), c.follows.has_value()) << c.what;
        if (follows && c.follows) {
            EXPECT_EQ(*follows, *c.follows) << c.what;
        }
        EXPECT_EQ(next_loop_step(c.r, c.before, 2s, 0).pause, c.pause) << c.what;
    }
    // A failed run: the interval, and the back-off starts anew.
    const LoopStep failed = next_loop_step(std::nullopt, {3, false}, 2s, 0);
    EXPECT_EQ(failed.pause, 2s);
    EXPECT_EQ(failed.before.failures, 0u);
}

TEST_F(RelayRun, ARecordsRowsKeepTheirOrderWhileOtherRecordsGoOn) {
    relay.answer_with("/relay/send", 413, "zu groß");
    queue_limit(praxis, pflege_at_praxis, 5);
    run(praxis);
    relay.clear_answers();
    advance(1s);
    // A newer limit is about the same rule as the refused one; the deadline
    // and the other partner's limit are not.
    queue_limit(praxis, pflege_at_praxis, 3);
    praxis.with_db([&](db::Connection& conn) {
        return enqueue_envelope(conn, pflege_at_praxis, DeadlineBroadcast{new_uuid_v4(), 7, 14, true});
    });
    TestOrg pflege2{"Pflege Nord", "service_provider"};
    queue_limit(praxis, praxis.add_partner(pflege2), 9);
    EXPECT_EQ(run(praxis).sent, 2u);
    EXPECT_EQ(run(pflege).received, 1u);
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM partner_deadline_settings"), "1");
    EXPECT_EQ(limit_at_pflege(), "<keine Zeile>");

    // Once the refused row is due again the limits go, the older first.
    advance(3s);
    EXPECT_EQ(run(praxis).sent, 2u);
    EXPECT_EQ(run(pflege).received, 2u);
    EXPECT_EQ(limit_at_pflege(), "3");
}

// A WG refused as by a busy relay holds back the patients that need it, and
// the patient's own later rows behind them; a patient without a WG and a
// visit's cancellation go on. A later run sends the WG, then the patient's rows in order,
// and the practice ends with the newest patient.
TEST_F(RelayRun, ARefusedGroupHoldsBackItsPatientsAndNothingElse) {
    auto queue = [&](RelayEnvelope e) {
        return pflege.with_db([&](db::Connection& conn) {
            auto id = enqueue_envelope(conn, praxis_at_pflege, e);
            EXPECT_TRUE(id);
            return id ? *id : std::string();
        });
    };
    const std::string wg = queue(WgUpsert{new_uuid_v4(), "wg-1", "WG Linde", {}, {}, std::string("Adorf"), false});
    const std::string in_wg =
        queue(PatientUpsert{new_uuid_v4(), "p-1", "wg-1", "Erika", "Alt", "1940-02-03", false, {}});
    const std::string moved = queue(PatientUpsert{new_uuid_v4(), "p-1", {}, "Erika", "Neu", "1940-02-03", false, {}});
    queue(PatientUpsert{new_uuid_v4(), "p-2", {}, "Hans", "Ohne", "1941-02-03", false, {}});
    queue(HausbesuchStorniert{new_uuid_v4(), "hb-9"});
    relay.script_sends({TestRelay::Refusal{503, "kurz überlastet"}});
    EXPECT_EQ(run(pflege).sent, 2u);
    EXPECT_EQ(scalar(pflege, "SELECT group_concat(id) FROM (SELECT id FROM outbox ORDER BY rowid)"),
              wg + "," + in_wg + "," + moved);
    EXPECT_EQ(run(praxis).received, 2u);

    advance(1s);
    EXPECT_EQ(run(pflege).sent, 3u);
    EXPECT_EQ(run(praxis).received, 3u);
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(p.remote_ref || ':' || p.last_name || ':' || ifnull(w.remote_ref, "
                             "'-'), ' ') FROM (SELECT * FROM patients ORDER BY remote_ref) p "
                             "LEFT JOIN wgs w ON w.id = p.wg_id"),
              "p-1:Neu:- p-2:Ohne:-");
}

// What the relay answered cannot be recorded (the transaction that deletes
// the accepted rows fails): the run says so, counts nothing, sends no more,
// and the rows stay to go again; the practice applies the copy once.
TEST_F(RelayRun, AnswersThatCannotBeRecordedLeaveTheRowsToGoAgain) {
    queue_limit(praxis, pflege_at_praxis, 5);
    queue_visit(1);
    scalar(praxis, "CREATE TEMP TRIGGER outbox_bleibt BEFORE DELETE ON main.outbox "
                   "BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
    const auto failed = run(praxis);
    EXPECT_EQ(failed.sent, 0u);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "2");
    EXPECT_NE(log().find("Relay: Versand konnte nicht vermerkt werden (wird erneut gesendet): "), std::string::npos);
    EXPECT_TRUE(praxis.shared().lock()->relay_runs.claimed_rows.empty());

    scalar(praxis, "DROP TRIGGER outbox_bleibt");
    EXPECT_EQ(run(praxis).sent, 2u);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    run(pflege);
    EXPECT_EQ(limit_at_pflege(), "5");
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM processed_messages"), "2");
}

TEST_F(RelayRun, ARowQueuedWithoutItsRecordKeepsItsPartnersOrder) {
    relay.answer_with("/relay/send", 413, "zu groß");
    praxis.with_db([&](db::Connection& conn) {
        return fachdb::enqueue_outbox(conn, pflege_at_praxis,
                                      serialize_relay_envelope(RequestLimitBroadcast{new_uuid_v4(), 5}));
    });
    run(praxis);
    relay.clear_answers();
    praxis.with_db([&](db::Connection& conn) {
        return enqueue_envelope(conn, pflege_at_praxis, DeadlineBroadcast{new_uuid_v4(), 7, 14, true});
    });
    TestOrg pflege2{"Pflege Nord", "service_provider"};
    queue_limit(praxis, praxis.add_partner(pflege2), 9);
    EXPECT_EQ(run(praxis).sent, 1u);  // only the other partner's
    advance(4s);
    EXPECT_EQ(run(praxis).sent, 2u);
    EXPECT_EQ(run(pflege).received, 2u);
    EXPECT_EQ(limit_at_pflege(), "5");
}

TEST_F(RelayRun, OverlappingRunsSendEachRowOnce) {
    relay.set_delay(20ms);
    for (int i = 0; i < 30; ++i) {
        praxis.with_db([&](db::Connection& conn) {
            return enqueue_envelope(conn, pflege_at_praxis,
                                    HausbesuchStorniert{new_uuid_v4(), "hb-" + std::to_string(i % 10)});
        });
    }
    // The loop's run and an immediate run at the same time, and a third
    // started while they send.
    auto loop = std::async(std::launch::async, [&] { return run_relay_pass(praxis.shared(), false); });
    trigger_immediate_relay_pass(praxis.handle());
    std::this_thread::sleep_for(100ms);
    auto third = std::async(std::launch::async, [&] { return run_relay_pass(praxis.shared(), false); });
    const auto a = loop.get();
    const auto c = third.get();
    ASSERT_TRUE(a && c);
    wait_until(20s, [&] { return scalar(praxis, "SELECT count(*) FROM outbox") == "0"; });
    std::this_thread::sleep_for(300ms);  // let the immediate run end
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    EXPECT_EQ(relay.calls("/relay/send"), 30u);
    EXPECT_EQ(relay.mailbox(pflege.fingerprint()).size(), 30u);
    EXPECT_TRUE(praxis.shared().lock()->relay_runs.claimed_rows.empty());
    relay.set_delay(0ms);
    EXPECT_EQ(run(pflege).received, 30u);
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM processed_messages"), "30");
}

// Sync-now while the loop's run has every row claimed and is still sending
// them: the forced run answers only once those rows are settled, so the
// outbox is empty when it returns, and each row went to the relay once.
TEST_F(RelayRun, AForcedRunReturnsOnceTheRowsOfAnOverlappingRunAreSettled) {
    for (int i = 0; i < 4; ++i) {
        praxis.with_db([&](db::Connection& conn) {
            return enqueue_envelope(conn, pflege_at_praxis,
                                    HausbesuchStorniert{new_uuid_v4(), "hb-" + std::to_string(i)});
        });
    }
    relay.set_delay(300ms);
    auto other = std::async(std::launch::async, [&] { return run_relay_pass(praxis.shared(), false); });
    wait_until(10s, [&] { return relay.calls("/relay/send") > 0; });
    ASSERT_EQ(praxis.shared().lock()->relay_runs.claimed_rows.size(), 4u);

    const auto forced = run(praxis, true);
    EXPECT_TRUE(forced.published);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    ASSERT_TRUE(other.get());
    relay.set_delay(0ms);
    EXPECT_TRUE(praxis.shared().lock()->relay_runs.claimed_rows.empty());
    EXPECT_EQ(relay.calls("/relay/send"), 4u);
    EXPECT_EQ(run(pflege).received, 4u);
}

TEST_F(RelayRun, TheLoopBacksOffWhileTheRelayIsAwayAndReturnsToItsPace) {
    ::setenv(kRelayIntervalVariable, "1", 1);
    relay.answer_with("*", 503, "Wartung");
    TaskRuntime runtime;
    run_relay_loop(praxis.handle(), runtime);
    ::unsetenv(kRelayIntervalVariable);
    std::thread loop([&] { runtime.run(); });
    // Runs after 1 s, then 1, 2 and 4 s later: at most four by 7.5 s, not seven.
    std::this_thread::sleep_for(7500ms);
    relay.clear_answers();
    const auto away = relay.calls("/relay/fetch");
    // The run after the pause under way gets through, however late a busy
    // machine makes it; from then on the pace is the interval again: two
    // more runs in about 2 s, where a loop still backing off would wait 16 s
    // and more.
    const bool through = wait_until(40s, [&] { return relay.calls("/relay/fetch") > away; });
    const auto first_through = relay.calls("/relay/fetch");
    const auto since = std::chrono::steady_clock::now();
    const bool paced = wait_until(40s, [&] { return relay.calls("/relay/fetch") >= first_through + 2; });
    const auto two_runs = std::chrono::steady_clock::now() - since;
    runtime.stop();
    loop.join();
    EXPECT_GE(away, 2u);
    EXPECT_LE(away, 4u);
    ASSERT_TRUE(through);
    ASSERT_TRUE(paced);
    EXPECT_LT(two_runs, 6s);
}

TEST(RelayLoopPause, DoublesFromTheIntervalUpToThirtySecondsWithALittleJitter) {
    using std::chrono::milliseconds;
    struct Case {
        unsigned failures;
        double jitter;
        milliseconds pause;
    } cases[] = {{0, 0.1, 2000ms},  {1, 0, 2000ms},     {2, 0, 4000ms},   {3, 0, 8000ms},    {4, 0, 16000ms},
                 {5, 0, 30000ms},   {40, 0, 30000ms},   {1, 0.1, 2200ms}, {1, -0.1, 1800ms}, {4, 0.1, 17600ms},
                 {5, 0.1, 30000ms}, {5, -0.1, 27000ms}, {3, 0.5, 8800ms}};
    for (const auto& c : cases)
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(relay_retry_pause(2s, c.failures, c.jitter)), c.pause)
            << c.failures << " " << c.jitter;
    for (int i = 0; i < 50; ++i) {
        const auto p = relay_retry_pause(2s, 2);
        EXPECT_GE(p, 3600ms);
        EXPECT_LE(p, 4400ms);
    }
    EXPECT_EQ(relay_retry_pause(1s, 0), 1s);
}

TEST_F(RelayRun, RowsThatCannotBeSealedAreCountedFailures) {
    const std::string stray = queue_limit(praxis, "kein-partner", 1);
    // A key of small order would give a shared secret everybody knows.
    fachdb::PublicKey zero{}, ed{};
    ed[0] = 1;
    const std::string broken_partner = praxis.add_partner("Kaputt", "service_provider", zero, ed);
    const std::string broken = queue_limit(praxis, broken_partner, 2);
    queue_limit(praxis, pflege_at_praxis, 7);

    EXPECT_EQ(run(praxis).sent, 1u);
    EXPECT_EQ(row(praxis, stray), "1|Partner nicht (mehr) bekannt");
    EXPECT_EQ(row(praxis, broken), "1|Versiegeln fehlgeschlagen: ungültiges Nachrichtenformat");
    run(pflege);
    EXPECT_EQ(limit_at_pflege(), "7");
}

TEST_F(RelayRun, LargeRowsAreSealedAFewAtATime) {
    const std::string big(5 * 1024 * 1024, 'x');
    for (char c : {'a', 'b', 'c'}) {
        praxis.with_db([&](db::Connection& conn) {
            auto id = enqueue_envelope(conn, pflege_at_praxis,
                                       AnnahmezeitenBroadcast{new_uuid_v4(), "\"" + std::string(1, c) + big + "\""});
            EXPECT_TRUE(id);
            return 0;
        });
    }
    EXPECT_EQ(run(praxis).sent, 3u);
    EXPECT_EQ(run(pflege).received, 3u);
    EXPECT_EQ(scalar(pflege, "SELECT substr(hinweise_json, 1, 2) || length(hinweise_json) FROM partner_annahmezeiten"),
              "\"c" + std::to_string(big.size() + 3));
}

TEST_F(RelayRun, FetchLeavesWhatItCannotUseOrMustKeep) {
    const std::string me = pflege.fingerprint();
    const auto keys = pflege.public_keys();
    auto seal = [&](TestOrg& from, const std::string& text) {
        auto sealed = seal_message(from.identity(), std::span<const std::uint8_t, 32>(keys.data(), 32),
                                   std::span<const std::uint8_t>(
                                       reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return hex_lower(sealed_message_to_bytes(*sealed));
    };
    const std::string good = seal(praxis, serialize_relay_envelope(RequestLimitBroadcast{"m-gut", 4}));
    relay.deposit(me, good.substr(0, good.size() - 1));         // odd length
    relay.deposit(me, "zz" + good.substr(2));                    // not hex
    relay.deposit(me, std::string(183 * 2, 'a'));                // too short for a container
    relay.deposit(me, good);
    relay.deposit(me, seal(praxis, serialize_relay_envelope(HausbesuchStatusChange{
                               "m-wartet", "ref", "bestaetigt", "a@b", {}, {}, {}, {}, {}, {}})));
    TestOrg fremd{"Fremd", "praxis"};
    relay.deposit(me, seal(fremd, serialize_relay_envelope(RequestLimitBroadcast{"m-fremd", 1})));

    auto result = run(pflege);
    EXPECT_EQ(result.received, 1u);
    EXPECT_EQ(limit_at_pflege(), "4");
    EXPECT_EQ(relay.mailbox(me).size(), 4u);  // three unusable, one waiting; the rejected one went
    const std::string waits =
        "Relay: eingehende Nachricht vorerst zurückgestellt: Statuswechsel für unbekannten Hausbesuch ref — versuche "
        "es beim nächsten Takt erneut";
    EXPECT_NE(log().find("Relay: eingehende Nachricht dauerhaft verworfen: unbekannter Absender-Fingerprint " +
                         fremd.fingerprint()),
              std::string::npos);
    EXPECT_EQ(occurrences(log(), waits), 1u);

    // The waiting message is warned about once an hour, not every run.
    EXPECT_EQ(run(pflege).received, 0u);
    advance(59min);
    run(pflege);
    EXPECT_EQ(occurrences(log(), waits), 1u);
    advance(1min);
    run(pflege);
    EXPECT_EQ(occurrences(log(), waits), 2u);
    EXPECT_EQ(relay.mailbox(me).size(), 4u);
}

TEST_F(RelayRun, DuplicatesAndLostAcknowledgementsApplyOnce) {
    relay.set_duplicate_sends(true);
    relay.set_drop_acks(true);
    queue_limit(praxis, pflege_at_praxis, 5);
    run(praxis);
    ASSERT_EQ(relay.mailbox(pflege.fingerprint()).size(), 2u);
    EXPECT_EQ(run(pflege).received, 2u);  // the copy is recognised as applied
    const std::string first = scalar(pflege, "SELECT updated_at FROM partner_request_limits");
    advance(60s);
    EXPECT_EQ(run(pflege).received, 2u);
    EXPECT_EQ(scalar(pflege, "SELECT updated_at FROM partner_request_limits"), first);
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM processed_messages"), "1");
}

TEST_F(RelayRun, LockedServerOrNoRelayDoesNothing) {
    queue_limit(praxis, pflege_at_praxis, 5);
    {
        auto state = praxis.shared().lock();
        set_relay_url(*state, std::nullopt);
    }
    auto none = run(praxis, true);
    EXPECT_FALSE(none.published);
    EXPECT_EQ(relay.calls("/relay/publish"), 0u);
    {
        auto state = praxis.shared().lock();
        set_relay_url(*state, relay.url());
        lock_server(*state);
    }
    auto locked = run(praxis, true);
    EXPECT_FALSE(locked.published);
    EXPECT_EQ(locked.sent, 0u);
    EXPECT_EQ(relay.calls("/relay/publish"), 0u);
}

TEST_F(RelayRun, ImmediateRunsJoinTheOneWaitingToStart) {
    relay.set_delay(300ms);
    for (int i = 0; i < 10; ++i) {
        queue_limit(praxis, pflege_at_praxis, i);
        trigger_immediate_relay_pass(praxis.handle());
    }
    wait_until(20s, [&] { return scalar(praxis, "SELECT count(*) FROM outbox") == "0"; });
    std::this_thread::sleep_for(1s);  // let the runs end
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM outbox"), "0");
    // Two running and one waiting at most, however many triggers came.
    EXPECT_LE(relay.calls("/relay/fetch"), 3u);
    EXPECT_GE(relay.calls("/relay/fetch"), 1u);
    run(pflege);
    EXPECT_EQ(limit_at_pflege(), "9");
}

}  // namespace
}  // namespace veltrano::relay_test
