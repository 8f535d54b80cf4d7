// The relay outbox and the record of processed incoming messages.
#include <gtest/gtest.h>

#include <chrono>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/outbox.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

class Outbox : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
    }
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds(0)); }
    std::vector<std::string> pending_ids(std::int64_t limit = kOutboxAttemptLimit) {
        auto rows = list_pending_outbox(d.conn, limit);
        EXPECT_TRUE(rows);
        std::vector<std::string> ids;
        if (rows)
            for (const auto& r : *rows) ids.push_back(r.id);
        return ids;
    }
    DataDb d;
};

TEST_F(Outbox, NewEntryIsPendingWithNoAttempts) {
    const std::string envelope = R"({"kind":"request_new","message_id":"m1","payload":{"text":"Grüße"}})";
    auto id = enqueue_outbox(d.conn, "partner-1", envelope);
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_uuid_v4(*id));
    auto rows = list_pending_outbox(d.conn, kOutboxAttemptLimit);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, *id);
    EXPECT_EQ((*rows)[0].partner_id, "partner-1");
    EXPECT_EQ((*rows)[0].envelope_json, envelope);
    EXPECT_EQ((*rows)[0].attempts, 0);
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM outbox WHERE last_attempt_at IS NULL AND last_error IS NULL"), 1);
}

TEST_F(Outbox, StoredTimesComeFromTheInjectableClock) {
    set_clock_offset(std::chrono::days(3650));
    const TimePoint before = now();
    auto id = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(id);
    ASSERT_TRUE(record_outbox_failure(d.conn, *id, "Zeitüberschreitung"));
    ASSERT_TRUE(mark_message_processed(d.conn, "m1"));
    const TimePoint after = now();
    for (const char* sql : {"SELECT created_at FROM outbox", "SELECT last_attempt_at FROM outbox",
                            "SELECT processed_at FROM processed_messages"}) {
        const auto text = scalar_text(d.conn, sql);
        ASSERT_TRUE(text) << sql;
        const auto t = parse_rfc3339(*text);
        ASSERT_TRUE(t) << *text;
        EXPECT_EQ(rfc3339(*t), *text);
        EXPECT_TRUE(text->ends_with("+00:00")) << *text;
        EXPECT_TRUE(*t >= before && *t <= after) << *text;
    }
}

TEST_F(Outbox, EntryIsListedUntilItsTwentiethFailureAndThenKept) {
    auto id = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(id);
    for (int i = 1; i <= 19; ++i) ASSERT_EQ(record_outbox_failure(d.conn, *id, "Fehler " + std::to_string(i)), 1);
    EXPECT_EQ(pending_ids(), std::vector<std::string>{*id});
    ASSERT_EQ(record_outbox_failure(d.conn, *id, "Fehler 20"), 1);
    EXPECT_TRUE(pending_ids().empty());
    EXPECT_EQ(pending_ids(21), std::vector<std::string>{*id});
    EXPECT_EQ(scalar_text(d.conn, "SELECT attempts || ':' || last_error FROM outbox"), "20:Fehler 20");
}

TEST_F(Outbox, FailureKeepsOnlyTheLatestErrorAndTime) {
    auto id = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(id);
    ASSERT_TRUE(record_outbox_failure(d.conn, *id, "erster"));
    const auto first_time = scalar_text(d.conn, "SELECT last_attempt_at FROM outbox");
    set_clock_offset(std::chrono::seconds(5));
    ASSERT_TRUE(record_outbox_failure(d.conn, *id, "zweiter"));
    EXPECT_EQ(scalar_text(d.conn, "SELECT attempts || ':' || last_error FROM outbox"), "2:zweiter");
    EXPECT_GT(*scalar_text(d.conn, "SELECT last_attempt_at FROM outbox"), *first_time);
    EXPECT_EQ(record_outbox_failure(d.conn, "gibt-es-nicht", "x"), 0);
}

TEST_F(Outbox, ListsOldestFirstAndDeletesDeliveredEntries) {
    using std::chrono::seconds;
    std::vector<std::string> ids(3);
    for (int i : {2, 0, 1}) {
        set_clock_offset(seconds(i));
        auto id = enqueue_outbox(d.conn, "p", "{}");
        ASSERT_TRUE(id);
        ids[static_cast<std::size_t>(i)] = *id;
    }
    EXPECT_EQ(pending_ids(), ids);
    EXPECT_EQ(delete_outbox_entry(d.conn, ids[1]), 1);
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(delete_outbox_entry(d.conn, ids[1]), 0);
    EXPECT_EQ(delete_outbox_entry(d.conn, "gibt-es-nicht"), 0);
}

TEST_F(Outbox, UnreadableRowFailsTheWholeListing) {
    ASSERT_TRUE(enqueue_outbox(d.conn, "p", "{}"));
    exec(d.conn, "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts) "
                 "VALUES ('kaputt', 'p', x'7B7D', 'z', 0)");
    auto rows = list_pending_outbox(d.conn, kOutboxAttemptLimit);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().text(), "Datenbankfehler: Invalid column type Blob at index: 2, name: envelope_json");
}

TEST_F(Outbox, MessageIdIsRecognisedOnceMarked) {
    EXPECT_EQ(is_message_processed(d.conn, "msg-1"), false);
    EXPECT_EQ(mark_message_processed(d.conn, "msg-1"), 1);
    const auto first = scalar_text(d.conn, "SELECT processed_at FROM processed_messages");
    EXPECT_EQ(is_message_processed(d.conn, "msg-1"), true);
    EXPECT_EQ(is_message_processed(d.conn, "msg-2"), false);
    set_clock_offset(std::chrono::seconds(5));
    EXPECT_EQ(mark_message_processed(d.conn, "msg-1"), 0);
    EXPECT_EQ(count_rows(d.conn, "processed_messages"), 1);
    EXPECT_EQ(scalar_text(d.conn, "SELECT processed_at FROM processed_messages"), first);
}

// The value of a store call that must succeed.
template <class T>
T ok(FachResult<T> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? std::move(*r) : T{};
}

TEST_F(Outbox, RunsListEntriesWithoutTheirTextsAndReadThemOneByOne) {
    const std::string text = R"({"kind":"AnnahmezeitenBroadcast","hinweise_json":"Grüße"})";
    auto a = enqueue_outbox(d.conn, "p", text, OutboxRecord{"rule", "AnnahmezeitenBroadcast"});
    auto b = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ok(count_outbox_failure(d.conn, *b, "Relay antwortete mit 413: zu groß")), std::optional<std::int64_t>(1));
    // A clock set back between the two: the order of queueing still decides.
    exec(d.conn, "UPDATE outbox SET created_at = CASE WHEN id = ?1 THEN '2030' ELSE '2020' END", {*a});
    auto entries = list_pending_outbox_entries(d.conn, kOutboxAttemptLimit);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    const auto& ea = (*entries)[0];
    const auto& eb = (*entries)[1];
    EXPECT_EQ(ea.id, *a);
    EXPECT_EQ(ea.envelope_bytes, static_cast<std::int64_t>(text.size()));  // bytes, not characters
    EXPECT_EQ(ea.attempts, 0);
    EXPECT_FALSE(ea.last_attempt_at);
    EXPECT_EQ(ea.record, (std::optional<OutboxRecord>(OutboxRecord{"rule", "AnnahmezeitenBroadcast"})));
    EXPECT_EQ(eb.id, *b);
    EXPECT_EQ(eb.attempts, 1);
    EXPECT_TRUE(eb.last_attempt_at);
    EXPECT_FALSE(eb.record);

    EXPECT_EQ(ok(get_outbox_envelope(d.conn, *a)), std::optional<std::string>(text));
    EXPECT_EQ(ok(get_outbox_envelope(d.conn, "gibt-es-nicht")), std::optional<std::string>());
    ASSERT_EQ(delete_outbox_entry(d.conn, *b), 1);
    EXPECT_EQ(ok(count_outbox_failure(d.conn, *b, "zu spät")), std::optional<std::int64_t>());
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(count_outbox_failure(d.conn, *a, "x"));
    auto given_up = list_pending_outbox_entries(d.conn, kOutboxAttemptLimit);
    ASSERT_TRUE(given_up);
    EXPECT_EQ(given_up->size(), 1u);
    ASSERT_EQ(ok(count_outbox_failure(d.conn, *a, "x")), std::optional<std::int64_t>(20));
    given_up = list_pending_outbox_entries(d.conn, kOutboxAttemptLimit);
    ASSERT_TRUE(given_up);
    EXPECT_TRUE(given_up->empty());
}

TEST_F(Outbox, AFailureOfTheRelayIsNotedButNotCounted) {
    auto fresh = enqueue_outbox(d.conn, "p", "{}");
    auto refused = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(fresh && refused);
    ASSERT_EQ(record_outbox_failure(d.conn, *refused, "Relay antwortete mit 413: zu groß"), 1);
    const auto refused_at = scalar_text(d.conn, "SELECT last_attempt_at FROM outbox WHERE id = ?1", {*refused});
    set_clock_offset(std::chrono::seconds(30));
    for (const auto& id : {*fresh, *refused})
        ASSERT_EQ(ok(note_outbox_relay_failure(d.conn, id, "Relay nicht erreichbar: Verbindung abgelehnt")), 1);
    EXPECT_EQ(scalar_text(d.conn, "SELECT attempts || '|' || ifnull(last_attempt_at, '-') || '|' || last_error FROM "
                                  "outbox WHERE id = ?1",
                          {*fresh}),
              "0|-|Relay nicht erreichbar: Verbindung abgelehnt");
    // The back-off still runs from the counted attempt.
    EXPECT_EQ(scalar_text(d.conn, "SELECT attempts || '|' || last_attempt_at FROM outbox WHERE id = ?1", {*refused}),
              "1|" + *refused_at);
}

TEST_F(Outbox, DeletionsBeforeTheirRecordAreRememberedForThirtyDays) {
    const OutboxRecord request{"request", "ref-1"};
    auto known = [&](const std::string& partner, const OutboxRecord& record) {
        return ok(remote_deletion_known(d.conn, partner, record));
    };
    EXPECT_FALSE(known("p", request));
    ASSERT_TRUE(remember_remote_deletion(d.conn, "p", request));
    ASSERT_TRUE(remember_remote_deletion(d.conn, "p", request));  // twice is once
    EXPECT_TRUE(known("p", request));
    EXPECT_FALSE(known("q", request));
    EXPECT_FALSE(known("p", OutboxRecord{"hausbesuch", "ref-1"}));
    EXPECT_FALSE(known("p", OutboxRecord{"request", "ref-2"}));

    set_clock_offset(std::chrono::days(kRemoteDeletionDays) - std::chrono::seconds(1));
    EXPECT_TRUE(known("p", request));
    set_clock_offset(std::chrono::days(kRemoteDeletionDays) + std::chrono::seconds(1));
    EXPECT_FALSE(known("p", request));
    // The next one to be remembered takes the expired ones away.
    EXPECT_EQ(count_rows(d.conn, "remote_deletions"), 1);
    ASSERT_TRUE(remember_remote_deletion(d.conn, "p", OutboxRecord{"kalender_termin", "kt-1"}));
    EXPECT_EQ(scalar_text(d.conn, "SELECT group_concat(record_family || ':' || remote_ref) FROM remote_deletions"),
              "kalender_termin:kt-1");
}

}  // namespace
}  // namespace veltrano::fachdb_test
