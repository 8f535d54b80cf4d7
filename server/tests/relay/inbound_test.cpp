// Applying incoming messages: sender identification by the keys in the
// container, the refusals, the rule broadcasts' direction, duplicates, kinds
// not applied yet, all-or-nothing per message, and the lookup that keeps a
// message to its sender's records.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/util/time.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/remote_records.hpp"
#include "fachdb/store.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/inbound.hpp"
#include "relay/inbound_appliers.hpp"
#include "relay/relay_org.hpp"
#include "relay/sample_envelopes.hpp"

namespace veltrano::relay_test {
namespace {

using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

// Takes plain text and not an envelope, so that a test can also seal something that is no valid
// message and have it get past the signature to the parser.
SealedMessage seal_for(TestOrg& from, TestOrg& to, const std::string& text) {
    // Held in a variable because the span below only points into it. The first 32 bytes are the
    // key passed on for the recipient, so the container must have at least that many.
    const auto keys = to.public_keys();
    auto sealed = seal_message(from.identity(), std::span<const std::uint8_t, 32>(keys.data(), 32),
                               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                             text.size()));
    EXPECT_TRUE(sealed);
    // EXPECT_TRUE records a failure but goes on, so a failed sealing has to be caught here before
    // the result is dereferenced. The empty message keeps the test running.
    return sealed ? *sealed : SealedMessage{};
}

// Without a number the broadcast lifts the limit; it does not mean zero open requests.
std::string limit_text(const std::string& message_id, std::optional<std::int64_t> limit) {
    return serialize_relay_envelope(RequestLimitBroadcast{message_id, limit});
}

// The care service receives and the practice is its one partner at the start. fremd has keys but
// is not registered, which the first refusal relies on; tests that need it as a known sender add
// it themselves.
class Inbound : public ::testing::Test {
protected:
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    TestOrg fremd{"Praxis Fremd", "praxis"};
    std::string praxis_id = pflege.add_partner(praxis);

    // Applies one message by itself, without the record of held messages that fetch passes along.
    // The receiver's own organisation type goes in because some kinds depend on the direction.
    InboundOutcome receive(TestOrg& at, const SealedMessage& m) {
        const auto identity = at.identity();
        return at.with_db([&](db::Connection& conn) {
            return apply_inbound_message(conn, identity, at.org_type, m);
        });
    }
    // The recorded message ids, the limits by partner and the row counts of the two other rule
    // tables in one string. A lifted limit is written as 'null', because group_concat would
    // otherwise skip that partner.
    std::string everything(TestOrg& at) {
        return scalar(at, "SELECT (SELECT group_concat(message_id) FROM processed_messages) || '|' || "
                          "(SELECT group_concat(partner_id || ':' || ifnull(max_open_requests, 'null')) "
                          "FROM partner_request_limits) || '|' || (SELECT count(*) FROM partner_deadline_settings)"
                          " || '|' || (SELECT count(*) FROM partner_annahmezeiten)");
    }
    // The messages of one fetch from the practice, applied at the care
    // service in their order; their outcomes.
    std::vector<Kind> fetch(const std::vector<RelayEnvelope>& mailbox) {
        // Lives for one call and is shared by its messages: what the first one leaves waiting can
        // hold back the third. The next call starts with nothing held, which is how a second fetch
        // can apply what the first one put off.
        HeldRecords held;
        std::vector<Kind> kinds;
        const auto identity = pflege.identity();
        for (const auto& e : mailbox) {
            const SealedMessage m = seal_for(praxis, pflege, serialize_relay_envelope(e));
            kinds.push_back(pflege.with_db([&](db::Connection& conn) {
                return apply_inbound_message(conn, identity, pflege.org_type, m, &held);
            }).kind);
        }
        return kinds;
    }
    // The offset belongs to the process and not to the fixture, so a test that moves the clock
    // would shift the time for the tests after it.
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds(0)); }
};

TEST_F(Inbound, RefusalsWriteNothing) {
    const std::string good = limit_text("m-1", 3);
    // A container that was valid until one bit of its ciphertext changed. It must fail on the
    // signature, before the content is looked at.
    SealedMessage flipped = seal_for(praxis, pflege, good);
    flipped.ciphertext[5] ^= 0x01;
    // The sender is a registered partner and the container is intact, but it was sealed for fremd
    // and is handed to pflege.
    SealedMessage other_recipient = seal_for(praxis, fremd, good);
    // The texts are beginnings only, since a parser message may go on after the part that matters
    // here. The last case shows that the wire name of a kind has to match exactly:
    // AnnahmezeitenBroadcast exists as a type, yet this spelling is unknown.
    struct Case {
        const char* what;
        SealedMessage message;
        std::string text_begins;
    } cases[] = {
        {"unregistrierter Absender", seal_for(fremd, pflege, good),
         "unbekannter Absender-Fingerprint " + fremd.fingerprint() + " (kein gepaarter Partner) — verworfen"},
        {"gekipptes Byte", flipped, "ungültige Signatur"},
        {"an jemand anderen", other_recipient, "Nachricht stammt nicht vom erwarteten Absender"},
        {"kein JSON", seal_for(praxis, pflege, "kein json"), "expected value at line 1 column 1"},
        {"unbekannte Art", seal_for(praxis, pflege, R"({"kind":"annahmezeiten_broadcast","message_id":"m"})"),
         "unknown variant `annahmezeiten_broadcast`"},
    };
    const std::string before = everything(pflege);
    for (const auto& c : cases) {
        const auto outcome = receive(pflege, c.message);
        EXPECT_EQ(outcome.kind, Kind::Rejected) << c.what;
        // rfind with position 0 looks at the start of the text and nowhere else, so 0 means that
        // the text begins as expected.
        EXPECT_EQ(outcome.text.rfind(c.text_begins, 0), 0u) << c.what << ": " << outcome.text;
    }
    EXPECT_EQ(everything(pflege), before);
}

// Every row of every table, counted per table.
std::string every_table(TestOrg& at) {
    // The names come from the database itself, so a table added to the schema later is counted
    // without a change here. SQLite's own tables are left out.
    const std::string names = scalar(at, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                         "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)");
    std::string counts;
    std::size_t from = 0;
    // min turns "no further comma" into the end of the string, so the last name is read too. With
    // "a,bc" the loop takes 0 to 1, then 2 to 4, and stops when from is 5, past the length of 4.
    while (from <= names.size()) {
        const std::size_t to = std::min(names.find(',', from), names.size());
        const std::string name = names.substr(from, to - from);
        counts += name + "=" + scalar(at, "SELECT count(*) FROM \"" + name + "\"") + " ";
        from = to + 1;
    }
    return counts;
}

// Without an id a message could be told neither from its duplicate nor from
// the next message without one: whatever its kind, it is refused before
// anything is written, and the next one is judged the same way.
TEST_F(Inbound, AMessageWithoutAnIdIsRejectedWhateverItsKind) {
    const std::string refused = "Nachricht ohne message_id — verworfen";
    std::vector<RelayEnvelope> all = test::envelopes_with_every_field();
    // The loop keeps the temporary vector alive until it ends, so its envelopes can be moved out
    // of it.
    for (auto& e : test::envelopes_with_required_fields_only()) all.push_back(std::move(e));
    const std::string before = every_table(pflege);
    // Blank means more than empty: spaces, tabs and line breaks count, and so does the ideographic
    // space U+3000, which a check for ASCII white space would let through.
    for (const char* blank : {"", " ", "\t \n", "\u3000"}) {
        // A copy for each round, because the id is overwritten in it and the samples are needed
        // again for the next blank.
        for (RelayEnvelope e : all) {
            std::visit([&](auto& kind) { kind.message_id = blank; }, e);
            const std::string text = serialize_relay_envelope(e);
            const auto outcome = receive(pflege, seal_for(praxis, pflege, text));
            EXPECT_EQ(outcome.kind, Kind::Rejected) << text;
            EXPECT_EQ(outcome.text, refused) << text;
        }
    }
    // The form a fuzzer found: the array form of a rule broadcast.
    const auto array_form = receive(pflege, seal_for(praxis, pflege, R"(["request_limit_broadcast","",9])"));
    EXPECT_EQ(array_form.kind, Kind::Rejected);
    EXPECT_EQ(array_form.text, refused);
    EXPECT_EQ(every_table(pflege), before);

    // With an id the same message applies.
    EXPECT_EQ(receive(pflege, seal_for(praxis, pflege, R"(["request_limit_broadcast","m-mit-id",9])")).kind,
              Kind::Processed);
    // Also the counterpart to the comparison above: it shows that the counts do move when a
    // message is applied.
    EXPECT_NE(every_table(pflege), before);
}

TEST_F(Inbound, RuleBroadcastsGoFromAPracticeToACareServiceOnly) {
    const auto deadline = serialize_relay_envelope(DeadlineBroadcast{"m-frist", 7, 14, true});
    // The notes are deliberately no JSON: the receiver has to store them as they came and must not
    // refuse the broadcast over them.
    const auto hinweise = serialize_relay_envelope(AnnahmezeitenBroadcast{"m-hinweise", "kein json {"});
    EXPECT_EQ(receive(pflege, seal_for(praxis, pflege, deadline)).kind, Kind::Processed);
    EXPECT_EQ(receive(pflege, seal_for(praxis, pflege, hinweise)).kind, Kind::Processed);
    EXPECT_EQ(receive(pflege, seal_for(praxis, pflege, limit_text("m-limit", 3))).kind, Kind::Processed);
    EXPECT_EQ(scalar(pflege, "SELECT annahmeschluss_tage_vorher || '/' || vorwarnung_tage_vorher || '/' || "
                             "notfall_ausnahme_erlaubt FROM partner_deadline_settings WHERE partner_id = ?1",
                     {praxis_id}),
              "7/14/1");
    EXPECT_EQ(scalar(pflege, "SELECT hinweise_json FROM partner_annahmezeiten WHERE partner_id = ?1", {praxis_id}),
              "kein json {");
    EXPECT_EQ(scalar(pflege, "SELECT max_open_requests FROM partner_request_limits WHERE partner_id = ?1",
                     {praxis_id}),
              "3");

    // A later announcement replaces the earlier one; no number lifts the limit.
    EXPECT_EQ(receive(pflege, seal_for(praxis, pflege, limit_text("m-limit-2", std::nullopt))).kind,
              Kind::Processed);
    // scalar writes a NULL column as <NULL>, so the limit of 3 has been overwritten with no value.
    EXPECT_EQ(scalar(pflege, "SELECT max_open_requests FROM partner_request_limits WHERE partner_id = ?1",
                     {praxis_id}),
              "<NULL>");

    // A care service announcing rules, and rules arriving at a practice, are refused.
    TestOrg andere_pflege{"Pflege Nord", "service_provider"};
    // Both senders are registered first, otherwise they would be refused for their fingerprint and
    // the direction would not be tested.
    pflege.add_partner(andere_pflege);
    praxis.add_partner(fremd);
    const std::string refused = "Regel-Broadcast nur von einer Praxis an einen Pflegedienst zulässig — verworfen";
    // Taken after the partners were added, so that a difference at the end can come only from the
    // broadcasts.
    const std::string before_pflege = everything(pflege);
    const std::string before_praxis = everything(praxis);
    const auto other_deadline = serialize_relay_envelope(DeadlineBroadcast{"m-frist-2", 1, 2, false});
    const auto other_limit = limit_text("m-limit-3", 1);
    // Each text breaks one half of the rule at a time: first the wrong kind of sender at a care
    // service, then a practice as sender but another practice as receiver.
    for (const auto* text : {&other_deadline, &other_limit}) {
        auto from_care = receive(pflege, seal_for(andere_pflege, pflege, *text));
        EXPECT_EQ(from_care.kind, Kind::Rejected);
        EXPECT_EQ(from_care.text, refused);
        auto at_practice = receive(praxis, seal_for(fremd, praxis, *text));
        EXPECT_EQ(at_practice.kind, Kind::Rejected);
        EXPECT_EQ(at_practice.text, refused);
    }
    EXPECT_EQ(everything(pflege), before_pflege);
    EXPECT_EQ(everything(praxis), before_praxis);
}

TEST_F(Inbound, DuplicatesApplyOnceWhoeverSendsThem) {
    const SealedMessage first = seal_for(praxis, pflege, limit_text("m-doppelt", 5));
    ASSERT_EQ(receive(pflege, first).kind, Kind::Processed);
    // Together with the moved clock this makes a second application visible: it would write a time
    // two hours later even where the limit stays the same.
    const std::string received_at =
        scalar(pflege, "SELECT updated_at FROM partner_request_limits WHERE partner_id = ?1", {praxis_id});
    set_clock_offset(std::chrono::hours(2));

    // The same container again, and another partner's message under the same id.
    const std::string fremd_id = pflege.add_partner(fremd);
    // The id alone decides what is a duplicate, not the sender or the content. Both count as
    // processed, so a sender that repeats a message gets the same outcome as the first time.
    for (const auto& again : {first, seal_for(fremd, pflege, limit_text("m-doppelt", 9))}) {
        const auto outcome = receive(pflege, again);
        EXPECT_EQ(outcome.kind, Kind::Processed);
        EXPECT_EQ(outcome.message_id, "m-doppelt");
    }
    // The limit is still 5 and not the 9 of the other partner, and the time is that of the first
    // message.
    EXPECT_EQ(scalar(pflege, "SELECT updated_at || ':' || max_open_requests FROM partner_request_limits "
                             "WHERE partner_id = ?1",
                     {praxis_id}),
              received_at + ":5");
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM partner_request_limits WHERE partner_id = ?1", {fremd_id}), "0");
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM processed_messages"), "1");
}

TEST_F(Inbound, AMessageIsAppliedAndRecordedTogetherOrNotAtAll) {
    // Recording fails after the applier has written: the write must go too.
    pflege.with_db([](db::Connection& conn) {
        // The limit goes to a table this trigger does not touch, so the applier succeeds and only
        // the entry in processed_messages fails.
        return conn.execute_script(
            "CREATE TRIGGER kein_protokoll BEFORE INSERT ON processed_messages "
            "BEGIN SELECT RAISE(ABORT, 'Protokoll gesperrt'); END");
    });
    const auto outcome = receive(pflege, seal_for(praxis, pflege, limit_text("m-halb", 4)));
    // SQLite reports RAISE(ABORT) as a constraint error, which counts against the message and not
    // as a local failure, hence rejected and not deferred.
    EXPECT_EQ(outcome.kind, Kind::Rejected);
    EXPECT_NE(outcome.text.find("Protokoll gesperrt"), std::string::npos) << outcome.text;
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM partner_request_limits"), "0");

    // Inside an enclosing transaction (the run applies a chunk in one), the
    // failed message leaves nothing while the one before it stands.
    pflege.with_db([](db::Connection& conn) { return conn.execute_script("DROP TRIGGER kein_protokoll"); });
    const SealedMessage ok = seal_for(praxis, pflege, limit_text("m-gut", 6));
    const SealedMessage bad = seal_for(praxis, pflege, serialize_relay_envelope(DeadlineBroadcast{"m-schlecht", 1, 2, false}));
    pflege.with_db([](db::Connection& conn) {
        // This time the applier itself fails, on its insert of the deadline. The limit message
        // ahead of it writes to another table and gets through.
        return conn.execute_script(
            "CREATE TRIGGER keine_frist BEFORE INSERT ON partner_deadline_settings "
            "BEGIN SELECT RAISE(ABORT, 'Frist gesperrt'); END");
    });
    const auto identity = pflege.identity();
    pflege.with_db([&](db::Connection& conn) {
        // Each message needs a savepoint of its own inside this one. The callback returns success
        // although the second message was rejected: a refused message is an outcome and must not
        // roll back the whole chunk.
        auto r = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
            EXPECT_EQ(apply_inbound_message(conn, identity, pflege.org_type, ok).kind, Kind::Processed);
            EXPECT_EQ(apply_inbound_message(conn, identity, pflege.org_type, bad).kind, Kind::Rejected);
            return {};
        });
        EXPECT_TRUE(r);
        return 0;
    });
    // The refused message is not recorded either; with its id in the table, a later delivery would
    // be taken for a duplicate.
    EXPECT_EQ(scalar(pflege, "SELECT group_concat(message_id) FROM processed_messages"), "m-gut");
    EXPECT_EQ(scalar(pflege, "SELECT max_open_requests FROM partner_request_limits"), "6");
}

TEST(InboundDatabaseFailures, MessageFaultsAreRejectedLocalFailuresDeferred) {
    using fachdb::FachDbError;
    // What would fail the same way on every attempt is rejected, while a full disk, an I/O error
    // or a lock may pass and is tried again. Some codes are extended ones with the primary code in
    // the low byte: SQLITE_IOERR_WRITE is 778, and 778 & 255 is 10, SQLITE_IOERR. Sorting by
    // primary code has to mask the rest.
    struct Case {
        FachDbError error;
        Kind kind;
    } cases[] = {
        {FachDbError{FachDbError::Kind::Db, "CHECK constraint failed: status", SQLITE_CONSTRAINT_CHECK}, Kind::Rejected},
        {FachDbError{FachDbError::Kind::Db, "UNIQUE constraint failed", SQLITE_CONSTRAINT_UNIQUE}, Kind::Rejected},
        {FachDbError{FachDbError::Kind::Db, "datatype mismatch", SQLITE_MISMATCH}, Kind::Rejected},
        {FachDbError::not_found(), Kind::Rejected},
        {FachDbError::invalid_status(), Kind::Rejected},
        {FachDbError{FachDbError::Kind::Db, "database or disk is full", SQLITE_FULL}, Kind::Deferred},
        {FachDbError{FachDbError::Kind::Db, "disk I/O error", SQLITE_IOERR_WRITE}, Kind::Deferred},
        {FachDbError{FachDbError::Kind::Db, "database is locked", SQLITE_BUSY}, Kind::Deferred},
    };
    for (const auto& c : cases) {
        const auto outcome = fachdb_error_text(c.error);
        EXPECT_EQ(outcome.kind, c.kind) << c.error.text();
        EXPECT_EQ(outcome.text, c.error.text());
    }
}

TEST_F(Inbound, RecordsAreFoundAmongTheSendersOnly) {
    const std::string fremd_id = pflege.add_partner(fremd);
    pflege.with_db([&](db::Connection& conn) {
        const std::string t = rfc3339(now());
        // Two groups that differ in their owner, so the same lookup for the practice must find one
        // and refuse the other.
        for (const auto& [id, ref, source] : {std::tuple{"wg-1", "ref-wg-praxis", praxis_id},
                                              std::tuple{"wg-2", "ref-wg-fremd", fremd_id}}) {
            EXPECT_TRUE(conn.execute("INSERT INTO wgs (id, remote_ref, name, created_at, updated_at, "
                                     "source_partner_id) VALUES (?1, ?2, 'WG', ?3, ?3, ?4)",
                                     {id, ref, t, source}));
        }
        // Our own patient, shared with the practice: answers about it come from there.
        EXPECT_TRUE(conn.execute("INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, "
                                 "updated_at, assigned_partner_id) VALUES ('p-1', 'ref-p', 'A', 'B', '1950-01-01', "
                                 "?1, ?1, ?2)",
                                 {t, praxis_id}));
        return 0;
    });
    const std::string foreign = "gehört nicht zum Absender — verworfen";
    // Three results are possible: the id of the sender's record, no id when the reference is
    // unknown, and a refusal when the record is someone else's. The caller needs the middle one
    // kept apart, since an unknown record may still arrive. ref-p is looked up in three ways:
    // shared with the practice it is found, as a mirror of the practice's patient it is foreign,
    // and among the requests it does not exist.
    struct Case {
        fachdb::RemoteRecord table;
        std::string ref;
        std::optional<std::string> id;  // found
        bool rejected;
    } cases[] = {
        {fachdb::RemoteRecord::Wg, "ref-wg-praxis", "wg-1", false},
        {fachdb::RemoteRecord::Wg, "ref-wg-fremd", std::nullopt, true},
        {fachdb::RemoteRecord::Wg, "ref-unbekannt", std::nullopt, false},
        {fachdb::RemoteRecord::SharedPatient, "ref-p", "p-1", false},
        {fachdb::RemoteRecord::MirroredPatient, "ref-p", std::nullopt, true},
        {fachdb::RemoteRecord::Request, "ref-p", std::nullopt, false},
    };
    pflege.with_db([&](db::Connection& conn) {
        auto sender = fachdb::get_partner(conn, praxis_id);
        EXPECT_TRUE(sender && *sender);
        // The first star opens the result and the second the optional partner inside it. The
        // context carries the sender, so the lookups below need no partner id.
        ApplyContext ctx{conn, **sender, pflege.org_type};
        for (const auto& c : cases) {
            auto found = ctx.find_senders_record(c.table, c.ref);
            if (c.rejected) {
                EXPECT_FALSE(found) << c.ref;
                // The ASSERT macros return without a value and cannot be used in this lambda,
                // which returns an int. The check is repeated by hand so that error() is not read
                // from a result that holds a value.
                if (found) continue;
                EXPECT_EQ(found.error().kind, Kind::Rejected);
                EXPECT_EQ(found.error().text, "Datensatz " + c.ref + " " + foreign);
            } else {
                // The text after << is evaluated only when the check fails, so error() is read
                // only when there is an error.
                EXPECT_TRUE(found) << c.ref << ": " << found.error().text;
                if (!found) continue;
                EXPECT_EQ(*found, c.id) << c.ref;
            }
        }
        return 0;
    });
}

// Within one fetch, a message that must wait holds back the later messages
// about its record, which would otherwise go first and be overtaken by it on
// the next fetch; messages about other records go on. One row per kind that
// can wait: the waiting message, then a later one about the same record that
// applies on its own (a deletion, an answer, a patient without its group).
TEST_F(Inbound, AWaitingMessageHoldsBackTheLaterMessagesOfItsRecordInOneFetch) {
    // The two messages need not name the same record directly: the medication plan is mp-4 and the
    // later answer names only its patient p-4. A waiting message therefore has to hold its patient
    // or visit as well as itself. Each row uses numbers of its own, so no row depends on what an
    // earlier one left behind.
    struct Case {
        const char* kind;
        RelayEnvelope waiting;
        RelayEnvelope later;
    } cases[] = {
        {"patient_upsert", PatientUpsert{"a-1", "p-1", "wg-neu", "Erika", "Muster", "1950-12-24", false, {}},
         PatientUpsert{"b-1", "p-1", {}, "Erika", "Neu", "1950-12-24", false, {}}},
        {"received_confirmation", ReceivedConfirmation{"a-2", "r-2", "empfang@dienst.example"},
         RequestDeleted{"b-2", "r-2"}},
        {"request_attachment_upsert",
         RequestAttachmentUpsert{"a-3", "r-3", "rezept.pdf", "application/pdf", "255044462d", "a@b.example"},
         RequestDeleted{"b-3", "r-3"}},
        {"medication_plan_upsert",
         MedicationPlanUpsert{"a-4", "mp-4", "p-4", 2, "plan.png", "image/png", "89504e47", "arzt@praxis.example"},
         VersicherungStatusChange{"b-4", "p-4", "bestaetigt", {}}},
        {"patient_document_upsert",
         PatientDocumentUpsert{"a-5", "d-5", "p-5", "arztbrief", "brief.jpg", "image/jpeg", "ffd8ff", {},
                               "arzt@praxis.example"},
         PatientApprovalStatus{"b-5", "p-5", "angenommen"}},
        {"medication_upsert",
         MedicationUpsert{"a-6", "m-6", "p-6", "Metformin", {}, {}, {}, {}, {}, {}, "aktiv"},
         PatientApprovalStatus{"b-6", "p-6", "abgelehnt"}},
        {"hausbesuch_status_change",
         HausbesuchStatusChange{"a-7", "h-7", "bestaetigt", "arzt@praxis.example", {}, {}, {}, {}, {}, {}},
         HausbesuchStorniert{"b-7", "h-7"}},
        {"hausbesuch_dokument_upsert",
         HausbesuchDokumentUpsert{"a-8", "hd-8", "h-8", "foto.jpg", "image/jpeg", "ffd8ffe0", "arzt@praxis.example", {}},
         HausbesuchStorniert{"b-8", "h-8"}},
        {"kalender_termin_status_change",
         KalenderTerminStatusChange{"a-9", "k-9", "bestaetigt", "arzt@praxis.example", {}, {}, {}, {}, {}, {}},
         KalenderTerminStorniert{"b-9", "k-9"}},
        {"kalender_termin_aktualisiert",
         KalenderTerminAktualisiert{"a-10", "k-10", "Besprechung", {}, "besprechung", "#112233", false, {}, {},
                                    "arzt@praxis.example"},
         KalenderTerminStorniert{"b-10", "k-10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The id contains the kind, so it differs in each round; a repeated id would be reported
        // as processed without being applied.
        const RequestLimitBroadcast other{std::string("c-") + c.kind, 4};
        EXPECT_EQ(fetch({c.waiting, c.later, other}), (std::vector<Kind>{Kind::Deferred, Kind::Deferred, Kind::Processed}));
        const std::string later_id = std::visit([](const auto& k) { return k.message_id; }, c.later);
        // A message held back must not be recorded as processed, or the next fetch would skip it
        // as a duplicate and its change would be lost.
        EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM processed_messages WHERE message_id = ?1", {later_id}), "0");
        // Alone, the later message would have applied.
        const SealedMessage alone = seal_for(praxis, pflege, serialize_relay_envelope(c.later));
        // receive passes no held records, so what stopped the message in the fetch was the one
        // waiting before it and not its own content.
        EXPECT_EQ(receive(pflege, alone).kind, Kind::Processed);
    }
    // Two cancelled requests, two home visits and two calendar entries: the deletions are
    // remembered although none of these records was ever here. The other four later messages are
    // no deletions.
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM remote_deletions"), "6");
}

// A message that waits for its own record lets the message that makes the
// record through when that one comes later in the fetch (out of order);
// the record's messages after it wait, so that the next fetch applies all in
// their order and the newest status stands.
TEST_F(Inbound, TheMessageThatMakesAWaitingRecordStillGoesAndTheRestKeepTheirOrder) {
    // The confirmation comes first although its request is only made by the next message, so it
    // has to wait.
    const RelayEnvelope confirmed = ReceivedConfirmation{"n-1", "r-1", "empfang@dienst.example"};
    const RelayEnvelope made = test::request_new_with("n-2", "r-1", "arzt@praxis.example", "Erika", "Muster",
                                                      "1950-12-24", "prescription", "normal");
    const RelayEnvelope asked = StatusChange{"n-3", "r-1", "arzt@praxis.example", "info_requested", "Dosis?"};
    // By the third message r-1 exists and the status could be applied, but the confirmation is
    // still waiting. Applied now, "info_requested" would be overwritten on the next fetch, when
    // the older confirmation sets its own status.
    EXPECT_EQ(fetch({confirmed, made, asked}), (std::vector<Kind>{Kind::Deferred, Kind::Processed, Kind::Deferred}));
    EXPECT_EQ(scalar(pflege, "SELECT status FROM requests WHERE remote_ref = 'r-1'"), "received");
    // The request is not sent again, since it was processed. The held records are new, so the
    // confirmation applies first and the question after it.
    EXPECT_EQ(fetch({confirmed, asked}), (std::vector<Kind>{Kind::Processed, Kind::Processed}));
    EXPECT_EQ(scalar(pflege, "SELECT status FROM requests WHERE remote_ref = 'r-1'"), "info_requested");
}

}  // namespace
}  // namespace veltrano::relay_test
