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

// Follows outgoing entries through the outbox: they are queued, listed while pending or due,
// charged with failures up to a limit, and deleted once delivered. Other tests cover the two
// memories beside the queue, one for incoming message ids already processed and one for deletions
// that arrived before their record. Tests share no rows, since each has its own fixture, but they
// do share the clock offset, which is moved to separate timestamps and set back afterwards. Two
// ways of counting failures appear: one reports the changed rows, the other the new number of
// attempts and also plans the next due time.
class Outbox : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
    }
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds(0)); }
    // The limit is a number of attempts, not of rows: entries with fewer attempts than this are
    // listed. GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a
    // failed listing is recorded by EXPECT and yields an empty list.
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
    // The umlaut and ß check that text outside ASCII comes back unchanged.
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
    // Both columns stay NULL until a first failure, which lets a reader tell a new entry from one
    // that was tried.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM outbox WHERE last_attempt_at IS NULL AND last_error IS NULL"), 1);
}

TEST_F(Outbox, StoredTimesComeFromTheInjectableClock) {
    // Ten years ahead, so a timestamp taken from the system clock or from SQLite itself would fall
    // before the lower bound below.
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
        // Parsing and formatting again must give the same text, so stored times have one spelling
        // and can be compared as strings.
        EXPECT_EQ(rfc3339(*t), *text);
        EXPECT_TRUE(text->ends_with("+00:00")) << *text;
        EXPECT_TRUE(*t >= before && *t <= after) << *text;
    }
}

TEST_F(Outbox, EntryIsListedUntilItsTwentiethFailureAndThenKept) {
    auto id = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(id);
    // The 1 is the number of rows changed, not the attempt count, and so stays the same on every
    // pass.
    for (int i = 1; i <= 19; ++i) ASSERT_EQ(record_outbox_failure(d.conn, *id, "Fehler " + std::to_string(i)), 1);
    EXPECT_EQ(pending_ids(), std::vector<std::string>{*id});
    ASSERT_EQ(record_outbox_failure(d.conn, *id, "Fehler 20"), 1);
    // The limit is exclusive: 19 attempts were still listed, 20 are not.
    EXPECT_TRUE(pending_ids().empty());
    // Raising the limit to 21 brings the entry back, which shows that it was left out of the
    // listing and not deleted.
    EXPECT_EQ(pending_ids(21), std::vector<std::string>{*id});
    EXPECT_EQ(scalar_text(d.conn, "SELECT attempts || ':' || last_error FROM outbox"), "20:Fehler 20");
}

TEST_F(Outbox, FailureKeepsOnlyTheLatestErrorAndTime) {
    auto id = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(id);
    ASSERT_TRUE(record_outbox_failure(d.conn, *id, "erster"));
    const auto first_time = scalar_text(d.conn, "SELECT last_attempt_at FROM outbox");
    // Without this step both failures could carry the same time and the comparison below would
    // prove nothing.
    set_clock_offset(std::chrono::seconds(5));
    ASSERT_TRUE(record_outbox_failure(d.conn, *id, "zweiter"));
    EXPECT_EQ(scalar_text(d.conn, "SELECT attempts || ':' || last_error FROM outbox"), "2:zweiter");
    EXPECT_GT(*scalar_text(d.conn, "SELECT last_attempt_at FROM outbox"), *first_time);
    // An unknown id changes no row and is not an error.
    EXPECT_EQ(record_outbox_failure(d.conn, "gibt-es-nicht", "x"), 0);
}

TEST_F(Outbox, ListsOldestFirstAndDeletesDeliveredEntries) {
    using std::chrono::seconds;
    std::vector<std::string> ids(3);
    // Queued in the order 2, 0, 1, each at its own second, so the order of insertion and the order
    // of creation differ. Listing by insertion would give ids[2] first; the expected list starts
    // with ids[0].
    for (int i : {2, 0, 1}) {
        set_clock_offset(seconds(i));
        auto id = enqueue_outbox(d.conn, "p", "{}");
        ASSERT_TRUE(id);
        ids[static_cast<std::size_t>(i)] = *id;
    }
    EXPECT_EQ(pending_ids(), ids);
    EXPECT_EQ(delete_outbox_entry(d.conn, ids[1]), 1);
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{ids[0], ids[2]}));
    // Deleting again reports 0 rows, so a repeated delivery report does no harm.
    EXPECT_EQ(delete_outbox_entry(d.conn, ids[1]), 0);
    EXPECT_EQ(delete_outbox_entry(d.conn, "gibt-es-nicht"), 0);
}

TEST_F(Outbox, UnreadableRowFailsTheWholeListing) {
    ASSERT_TRUE(enqueue_outbox(d.conn, "p", "{}"));
    // SQLite keeps a blob as a blob even in a text column, so this row can be stored but not read
    // as text.
    exec(d.conn, "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts) "
                 "VALUES ('kaputt', 'p', x'7B7D', 'z', 0)");
    auto rows = list_pending_outbox(d.conn, kOutboxAttemptLimit);
    // The readable first entry is not returned either: one bad row turns the whole result into an
    // error, and no partial list comes back.
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().text(), "Datenbankfehler: Invalid column type Blob at index: 2, name: envelope_json");
}

TEST_F(Outbox, MessageIdIsRecognisedOnceMarked) {
    EXPECT_EQ(is_message_processed(d.conn, "msg-1"), false);
    // Returns 1 for a new id and 0 for one already marked, so the result alone tells whether this
    // call was the first.
    EXPECT_EQ(mark_message_processed(d.conn, "msg-1"), 1);
    const auto first = scalar_text(d.conn, "SELECT processed_at FROM processed_messages");
    EXPECT_EQ(is_message_processed(d.conn, "msg-1"), true);
    EXPECT_EQ(is_message_processed(d.conn, "msg-2"), false);
    // The clock moves so that a second mark overwriting processed_at would show in the last check.
    set_clock_offset(std::chrono::seconds(5));
    EXPECT_EQ(mark_message_processed(d.conn, "msg-1"), 0);
    EXPECT_EQ(count_rows(d.conn, "processed_messages"), 1);
    EXPECT_EQ(scalar_text(d.conn, "SELECT processed_at FROM processed_messages"), first);
}

// The value of a store call that must succeed.
template <class T>
T ok(FachResult<T> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    // After a failure the test goes on with a default value, so callers that index into a list
    // must first assert its size.
    return r ? std::move(*r) : T{};
}

// The back-off the tests count failures with: four seconds after each.
std::chrono::seconds four_seconds(std::int64_t) { return std::chrono::seconds(4); }

TEST_F(Outbox, RunsListDueEntriesWithoutTheirTextsAndReadThemOneByOne) {
    const std::string text = R"({"kind":"AnnahmezeitenBroadcast","hinweise_json":"Grüße"})";
    // Only this entry names a record; the other is queued without one, and its listing must show
    // that as empty.
    auto a = enqueue_outbox(d.conn, "p", text, OutboxRecord{"rule", "AnnahmezeitenBroadcast"});
    auto b = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(a && b);
    // Unlike record_outbox_failure, this returns the new attempt count, or an empty optional if
    // the entry is gone.
    ASSERT_EQ(ok(count_outbox_failure(d.conn, *b, "Relay antwortete mit 413: zu groß", four_seconds)),
              std::optional<std::int64_t>(1));
    // Looks ahead by passing a later due time and leaves the clock alone. The empty place means
    // from the start, and 10 is the page size.
    const auto listed = [&](std::chrono::seconds ahead) {
        return ok(list_due_outbox_entries(d.conn, rfc3339(now() + ahead), {}, 10));
    };
    // The failed row waits out its four seconds; only then is it listed.
    auto entries = listed(std::chrono::seconds(3));
    ASSERT_EQ(entries.size(), 1u);
    entries = listed(std::chrono::seconds(5));
    ASSERT_EQ(entries.size(), 2u);
    const auto& ea = entries[0];
    const auto& eb = entries[1];
    EXPECT_EQ(ea.id, *a);
    EXPECT_EQ(ea.attempts, 0);
    EXPECT_FALSE(ea.last_attempt_at);
    EXPECT_EQ(ea.record, (std::optional<OutboxRecord>(OutboxRecord{"rule", "AnnahmezeitenBroadcast"})));
    // A new entry is due from the moment it was created, so it needs no failure to get a due time.
    EXPECT_EQ(ea.due_at, *scalar_text(d.conn, "SELECT created_at FROM outbox WHERE id = ?1", {*a}));
    EXPECT_FALSE(ea.behind);
    EXPECT_EQ(eb.id, *b);
    EXPECT_EQ(eb.attempts, 1);
    ASSERT_TRUE(eb.last_attempt_at);
    // The wait starts at the counted attempt: a failure at 10:00:00 is due again at 10:00:04.
    EXPECT_EQ(eb.due_at, rfc3339(*parse_rfc3339(*eb.last_attempt_at) + std::chrono::seconds(4)));
    EXPECT_FALSE(eb.record);
    EXPECT_GT(eb.position, ea.position);

    // A clock set back between the two: among rows due at one time, the
    // order of queueing decides.
    exec(d.conn, "UPDATE outbox SET due_at = '2026-01-01T00:00:00+00:00', created_at = CASE WHEN id = ?1 "
                 "THEN '2030' ELSE '2020' END",
         {*a});
    entries = listed(std::chrono::seconds(0));
    ASSERT_EQ(entries.size(), 2u);
    // Sorting by created_at would put the other entry first, with 2020 against 2030.
    EXPECT_EQ(entries[0].id, *a);

    EXPECT_EQ(ok(get_outbox_envelope(d.conn, *a)), std::optional<std::string>(text));
    EXPECT_EQ(ok(get_outbox_envelope(d.conn, "gibt-es-nicht")), std::optional<std::string>());
    ASSERT_EQ(delete_outbox_entry(d.conn, *b), 1);
    // A failure reported after the entry was deleted is ignored without an error and does not
    // bring the row back.
    EXPECT_EQ(ok(count_outbox_failure(d.conn, *b, "zu spät", four_seconds)), std::optional<std::int64_t>());
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(count_outbox_failure(d.conn, *a, "x", four_seconds));
    // With 19 attempts the entry is still listed once its four seconds have passed.
    EXPECT_EQ(listed(std::chrono::seconds(5)).size(), 1u);
    ASSERT_EQ(ok(count_outbox_failure(d.conn, *a, "x", four_seconds)), std::optional<std::int64_t>(20));
    // A year ahead no due time can be the reason, so it is the twentieth attempt that keeps the
    // entry out.
    EXPECT_TRUE(listed(std::chrono::hours(24 * 365)).empty());
}

// Rows due by one time come page by page in due time and queue order, however
// many share a due time; each says whether an older row it waits behind is
// due after it (its record's, the record it needs, or, without a record on
// either side, its partner's), which a listing by due time meets later or
// never. A given-up row holds nothing back.
TEST_F(Outbox, ADueListingComesPageByPageAndSaysWhichRowsWaitBehindAnOlderOne) {
    struct Row {
        const char* name;
        const char* partner;
        std::optional<OutboxRecord> record;
        std::optional<OutboxRecord> needs;
        const char* due_at;
        std::int64_t attempts = 0;
    };
    const OutboxRecord wg{"wg", "w1"}, patient{"patient", "p1"}, other{"patient", "p2"};
    // Four rows carry the less obvious cases. patient-nach-wg waits because it needs the record of
    // wg-wartet, due five minutes later. mit-danach has a record but waits behind alt-ohne, which
    // has none and goes to the same partner. patient-danach does not wait, as the older row of its
    // record is due at the same time and is listed before it. andere-praxis shares a record with
    // wg-wartet but not the partner, so it is free.
    const std::vector<Row> queued{
        {"alt-ohne", "q", std::nullopt, std::nullopt, "2026-01-01T10:05:00+00:00"},
        {"wg-wartet", "p", wg, std::nullopt, "2026-01-01T10:05:00+00:00"},
        {"patient-vor-wg", "p", patient, std::nullopt, "2026-01-01T10:00:00+00:00"},
        {"patient-nach-wg", "p", other, wg, "2026-01-01T10:00:00+00:00"},
        {"patient-danach", "p", patient, std::nullopt, "2026-01-01T10:00:00+00:00"},
        {"aufgegeben", "p", OutboxRecord{"request", "r1"}, std::nullopt, "2026-01-01T11:00:00+00:00",
         kOutboxAttemptLimit},
        {"anfrage", "p", OutboxRecord{"request", "r1"}, std::nullopt, "2026-01-01T10:00:00+00:00"},
        {"ohne-danach", "q", std::nullopt, std::nullopt, "2026-01-01T10:00:00+00:00"},
        {"mit-danach", "q", OutboxRecord{"request", "r2"}, std::nullopt, "2026-01-01T10:00:00+00:00"},
        {"andere-praxis", "r", wg, std::nullopt, "2026-01-01T10:00:00+00:00"},
    };
    for (const Row& r : queued) {
        auto id = enqueue_outbox(d.conn, r.partner, "{}", r.record, r.needs);
        ASSERT_TRUE(id);
        // Only the id and due time are rewritten; the queue position given on insertion stays and
        // still follows the order of the list above.
        exec(d.conn, "UPDATE outbox SET id = ?1, due_at = ?2 WHERE id = ?3", {r.name, r.due_at, *id});
    }
    // Given up once its record's later row is queued, which would send it once more.
    for (const Row& r : queued) exec(d.conn, "UPDATE outbox SET attempts = ?1 WHERE id = ?2", {r.attempts, r.name});
    // Every row due at 10:00 first, in queue order, then those at 10:05.
    const std::vector<std::string> expected{"patient-vor-wg:0", "patient-nach-wg:1", "patient-danach:0", "anfrage:0",
                                            "ohne-danach:1",    "mit-danach:1",      "andere-praxis:0", "alt-ohne:0",
                                            "wg-wartet:0"};
    // Seven of the nine rows share one due time, so pages of 1, 2 and 4 end in the middle of that
    // group. A page of 20 holds everything in one call.
    for (std::int64_t page : {1, 2, 4, 20}) {
        SCOPED_TRACE(page);
        std::vector<std::string> seen;
        OutboxPlace after;
        for (;;) {
            const auto rows = ok(list_due_outbox_entries(d.conn, "2026-01-01T10:30:00+00:00", after, page));
            for (const auto& e : rows) seen.push_back(e.id + ":" + (e.behind ? "1" : "0"));
            // A short page is the last one. It also guards the next line, since a full page of at
            // least one row has a back(). With pages of 1, the ninth is full and a tenth, empty
            // call ends the loop.
            if (static_cast<std::int64_t>(rows.size()) < page) break;
            // The due time alone would not do as a place: continuing after 10:00 would skip the
            // rest of that group, and continuing from it would repeat rows.
            after = {rows.back().due_at, rows.back().position};
        }
        EXPECT_EQ(seen, expected);
    }
    // By 10:02 the rows due at 10:05 are not listed.
    const auto early = ok(list_due_outbox_entries(d.conn, "2026-01-01T10:02:00+00:00", {}, 20));
    // Nine rows less alt-ohne and wg-wartet leaves seven.
    EXPECT_EQ(early.size(), expected.size() - 2);
}

TEST_F(Outbox, AFailureOfTheRelayIsNotedButNotCounted) {
    auto fresh = enqueue_outbox(d.conn, "p", "{}");
    auto refused = enqueue_outbox(d.conn, "p", "{}");
    ASSERT_TRUE(fresh && refused);
    ASSERT_EQ(record_outbox_failure(d.conn, *refused, "Relay antwortete mit 413: zu groß"), 1);
    // Read before the relay failure is noted, to compare with the value afterwards.
    const auto refused_at = scalar_text(d.conn, "SELECT last_attempt_at FROM outbox WHERE id = ?1", {*refused});
    // Half a minute later, so a note that touched last_attempt_at would be seen.
    set_clock_offset(std::chrono::seconds(30));
    for (const auto& id : {*fresh, *refused})
        ASSERT_EQ(ok(note_outbox_relay_failure(d.conn, id, "Relay nicht erreichbar: Verbindung abgelehnt")), 1);
    // In SQL, joining text with NULL gives NULL, so ifnull stands in for the attempt time that is
    // still unset. The note changes last_error alone: an entry must not run out of attempts while
    // the relay itself is down.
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
    // A failed lookup is recorded by ok and then reads as false, so the checks below need no error
    // handling of their own.
    auto known = [&](const std::string& partner, const OutboxRecord& record) {
        return ok(remote_deletion_known(d.conn, partner, record));
    };
    EXPECT_FALSE(known("p", request));
    ASSERT_TRUE(remember_remote_deletion(d.conn, "p", request));
    ASSERT_TRUE(remember_remote_deletion(d.conn, "p", request));  // twice is once
    EXPECT_TRUE(known("p", request));
    // This and the next two checks each change one part of the key: partner, record family, then
    // reference. All three must match for a deletion to be known.
    EXPECT_FALSE(known("q", request));
    EXPECT_FALSE(known("p", OutboxRecord{"hausbesuch", "ref-1"}));
    EXPECT_FALSE(known("p", OutboxRecord{"request", "ref-2"}));

    // One second either side of the limit. The deletion was remembered with no offset, so the test
    // has to get here within a second of real time.
    set_clock_offset(std::chrono::days(kRemoteDeletionDays) - std::chrono::seconds(1));
    EXPECT_TRUE(known("p", request));
    set_clock_offset(std::chrono::days(kRemoteDeletionDays) + std::chrono::seconds(1));
    // The row is still in the table, so the lookup itself compares ages and does not rely on the
    // clean-up having run.
    EXPECT_FALSE(known("p", request));
    // The next one to be remembered takes the expired ones away.
    EXPECT_EQ(count_rows(d.conn, "remote_deletions"), 1);
    ASSERT_TRUE(remember_remote_deletion(d.conn, "p", OutboxRecord{"kalender_termin", "kt-1"}));
    // Joins all rows of the table, so an expired entry left behind would appear in the text.
    EXPECT_EQ(scalar_text(d.conn, "SELECT group_concat(record_family || ':' || remote_ref) FROM remote_deletions"),
              "kalender_termin:kt-1");
}

}  // namespace
}  // namespace veltrano::fachdb_test
