// Queueing of outgoing envelopes: who gets a row, what the row holds, that
// a failed insert comes back to the caller so that its change can be rolled
// back with it, that a practice gets the WG and the documents a patient
// needs with the patient, and that a given-up row goes once more with the
// next change of its record.
#include <gtest/gtest.h>

#include <map>

#include "core/util/sqlite.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/patient_documents.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"
#include "relay/envelope.hpp"
#include "relay/queue.hpp"
#include "relay/sample_envelopes.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::relay {
namespace {

class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = db::Connection::open(dir / "data.db");
        ASSERT_TRUE(c) << c.error().message;
        conn = std::move(*c);
        auto r = fachdb::ensure_fachdb_schema(conn);
        ASSERT_TRUE(r) << r.error().text();
    }
    std::string add_partner(const std::string& name, const std::string& org_type, std::uint8_t fill) {
        fachdb::PublicKey k{};
        k.fill(fill);
        auto id = fachdb::upsert_partner(conn, name, org_type, k, k, "FP-" + name);
        EXPECT_TRUE(id);
        return id ? *id : std::string();
    }
    // (partner_id, envelope_json) of every outbox row, oldest first.
    std::vector<std::pair<std::string, std::string>> outbox() {
        std::vector<std::pair<std::string, std::string>> rows;
        auto r = conn.for_each_row("SELECT partner_id, envelope_json FROM outbox ORDER BY rowid", {},
                                   [&](const db::Row& row) -> db::DbResult<bool> {
                                       rows.emplace_back(*row.text(0), *row.text(1));
                                       return true;
                                   });
        EXPECT_TRUE(r);
        return rows;
    }
    testing::TempDir dir;
    db::Connection conn;
};

WgUpsert wg() { return WgUpsert{"6f1c0e4e-2d7a-4e53-9a55-0d8f4f3c1a10", "wg-1", "WG Sonnenhof", std::nullopt,
                                std::nullopt, std::nullopt, false}; }

TEST_F(Queue, ToAllPartnersMeansEveryPracticeWithOneText) {
    const std::string a = add_partner("A", "praxis", 1);
    add_partner("b", "service_provider", 2);
    const std::string c = add_partner("C", "praxis", 3);
    ASSERT_TRUE(enqueue_to_all_partners(conn, wg()));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, a);
    EXPECT_EQ(rows[1].first, c);
    EXPECT_EQ(rows[0].second, serialize_relay_envelope(wg()));
    EXPECT_EQ(rows[1].second, rows[0].second);
}

TEST_F(Queue, RuleBroadcastsGoToServiceProvidersOnly) {
    add_partner("A", "praxis", 1);
    const std::string b = add_partner("b", "service_provider", 2);
    ASSERT_TRUE(enqueue_to_partners_of_type(conn, DeadlineBroadcast{"m", 7, 14, true}, "service_provider"));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, b);
}

TEST_F(Queue, NoReceiverQueuesNothing) {
    add_partner("b", "service_provider", 2);
    ASSERT_TRUE(enqueue_to_all_partners(conn, wg()));
    ASSERT_TRUE(enqueue_kalender_status_change(conn, "termin-1", std::nullopt, "a@b.c", "bestaetigt"));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(Queue, StatusChangesCarryEveryFieldAndAFreshMessageId) {
    ASSERT_TRUE(enqueue_hausbesuch_status_change(conn, "hb-1", "p1", "arzt@praxis.example", "bestaetigt",
                                                 {.bestaetigter_termin = "2026-05-04T10:00:00+00:00"}));
    ASSERT_TRUE(enqueue_hausbesuch_status_change(conn, "hb-1", "p1", "arzt@praxis.example", "bestaetigt"));
    ASSERT_TRUE(enqueue_kalender_status_change(conn, "kt-1", "p2", "a@b.c", "abgelehnt",
                                               {.ablehnungsgrund = "Urlaub"}));
    ASSERT_TRUE(enqueue_versicherung_status_change(conn, "pat-1", "p3", "angefordert", std::nullopt));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 4u);

    std::vector<std::string> ids;
    for (const auto& [partner, text] : rows) {
        auto env = deserialize_relay_envelope(text);
        ASSERT_TRUE(env) << text;
        std::visit([&](const auto& kind) {
            if constexpr (requires { kind.message_id; }) ids.push_back(kind.message_id);
        }, *env);
    }
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_NE(ids[0], ids[1]);

    // Left-out texts are written as null, never left out.
    EXPECT_EQ(rows[0].second,
              R"({"kind":"hausbesuch_status_change","message_id":")" + ids[0] +
                  R"(","remote_ref":"hb-1","status":"bestaetigt","geaendert_von_email":"arzt@praxis.example",)"
                  R"("vorgeschlagen_von":null,"vorgeschlagener_termin":null,"bestaetigter_termin":"2026-05-04T10:00:00+00:00",)"
                  R"("ablehnungsgrund":null,"durchfuehrung_notiz":null,"verlauf_detail":null})");
    EXPECT_EQ(rows[2].first, "p2");
    EXPECT_EQ(rows[3].second, R"({"kind":"versicherung_status_change","message_id":")" + ids[3] +
                                  R"(","remote_ref":"pat-1","status":"angefordert","override_grund":null})");
}

// A change and its envelopes: when queueing fails, the savepoint takes the
// change back and the caller holds the error.
TEST_F(Queue, AFailedInsertIsReturnedAndRollsBackTheChangeWithIt) {
    add_partner("b", "service_provider", 2);
    add_partner("d", "service_provider", 4);
    ASSERT_TRUE(conn.execute_script(
        "CREATE TEMP TRIGGER outbox_voll BEFORE INSERT ON outbox "
        "WHEN (SELECT COUNT(*) FROM outbox) >= 1 BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END"));
    auto stored = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
        if (auto r = fachdb::set_deadline_settings(conn, {7, 14, false, {}}); !r) return r;
        return enqueue_to_partners_of_type(conn, DeadlineBroadcast{"m", 7, 14, false}, "service_provider");
    });
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().text().find("Datenträger voll"), std::string::npos);
    EXPECT_TRUE(outbox().empty());
    EXPECT_FALSE(fachdb::get_deadline_settings(conn).value());

    auto single = enqueue_versicherung_status_change(conn, "pat-1", "p", "angefordert", std::nullopt);
    ASSERT_TRUE(single);
    auto second = enqueue_hausbesuch_status_change(conn, "hb", "p", "a@b.c", "abgelehnt");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, fachdb::FachDbError::Kind::Db);
}

// Each row knows the record its envelope is about: rows about one record keep
// their order, rows about others never wait for them.
TEST_F(Queue, EveryRowKnowsTheRecordItIsAbout) {
    const std::string p = add_partner("A", "praxis", 1);
    for (const auto& e : test::envelopes_with_every_field()) ASSERT_TRUE(enqueue_envelope(conn, p, e));
    ASSERT_TRUE(enqueue_to_all_partners(conn, wg()));
    std::vector<std::string> records;
    auto r = conn.for_each_row("SELECT record_family || ':' || record_ref FROM outbox ORDER BY rowid", {},
                               [&](const db::Row& row) -> db::DbResult<bool> {
                                   records.push_back(*row.text(0));
                                   return true;
                               });
    ASSERT_TRUE(r);
    const std::vector<std::string> expected{
        "request:0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a",  // request_new
        "request:r-1",                                   // status_change
        "wg:r-2",
        "patient:r-3",  // patient_upsert, approval and insurance status
        "patient:r-3",
        "patient:r-3",
        "request:r-1",  // deletion, file and receipt
        "request:r-1",
        "request:r-1",
        "patient:r-3",  // a plan and a document follow their patient
        "patient:r-3",
        "rule:deadline_broadcast",
        "rule:AnnahmezeitenBroadcast",
        "patient:r-3",  // a medication too
        "rule:request_limit_broadcast",
        "hausbesuch:r-15",  // new, status, cancelled, document
        "hausbesuch:r-15",
        "hausbesuch:r-15",
        "hausbesuch:r-15",
        "thread:t-19",
        "kalender_termin:r-20",
        "kalender_termin:r-20",
        "kalender_termin:r-20",
        "kalender_termin:r-20",
        "wg:wg-1",  // a broadcast's rows too
    };
    EXPECT_EQ(records, expected);
}

// The rows queued after the first `from`: "kind>partner" each, with a WG's
// name or a document's file name.
std::vector<std::string> queued_since(db::Connection& conn, std::size_t from,
                                      const std::map<std::string, std::string>& names) {
    std::vector<std::string> out;
    auto r = conn.for_each_row(
        "SELECT partner_id, json_extract(envelope_json, '$.kind'), coalesce(json_extract(envelope_json, "
        "'$.file_name'), json_extract(envelope_json, '$.name'), ''), ifnull(json_extract(envelope_json, '$.deleted'), 0) FROM outbox ORDER BY rowid",
        {}, [&](const db::Row& row) -> db::DbResult<bool> {
            if (from > 0) {
                --from;
                return true;
            }
            std::string line = *row.text(1) + ">" + names.at(*row.text(0));
            if (!row.text(2)->empty()) line += " " + *row.text(2);
            if (*row.i64(3)) line += " gelöscht";
            out.push_back(line);
            return true;
        });
    EXPECT_TRUE(r);
    return out;
}

// A care service's patient in a WG, with a document uploaded before the
// patient was shared. Practice A was paired before the WG was made and got
// it with the broadcast; B was paired later. Every step queues the patient
// for one practice as the patient routes do, and the rows it adds show
// what that practice is sent.
TEST_F(Queue, APracticeGetsTheWgAndTheDocumentsItLacksWithThePatient) {
    const std::string a = add_partner("A", "praxis", 1);
    auto wg_id = fachdb::upsert_wg(conn, fachdb::NewWg{{"WG Alt", "Lindenweg 1", "12345", "Adorf"}, "wg-alt", {}});
    ASSERT_TRUE(wg_id);
    ASSERT_TRUE(enqueue_to_all_partners(conn, wg_upsert_of(*fachdb::get_wg(conn, *wg_id), false)));
    const std::string b = add_partner("B", "praxis", 2);
    fachdb::NewPatient np;
    static_cast<fachdb::PatientKey&>(np) = {"Anna", "Alt", "1940-02-03"};
    np.wg_id = *wg_id;
    auto patient_id = fachdb::upsert_patient(conn, np);
    ASSERT_TRUE(patient_id);
    const std::vector<std::uint8_t> pdf{'%', 'P', 'D', 'F', '-', '1', '.', '4'};
    ASSERT_TRUE(fachdb::insert_patient_document(
        conn, {.patient_id = *patient_id, .kategorie = "arztbrief", .file_name = "brief.pdf",
               .mime_type = "application/pdf", .bytes = pdf, .uploaded_by = "pflege@sonne.example"}));
    const std::map<std::string, std::string> names{{a, "A"}, {b, "B"}};

    auto share = [&](const std::string& partner, bool deleted) {
        auto p = fachdb::get_patient(conn, *patient_id);
        EXPECT_TRUE(p);
        PatientUpsert e;
        e.message_id = new_uuid_v4();
        e.remote_ref = p->remote_ref;
        e.wg_remote_ref = "wg-alt";
        static_cast<fachdb::PatientKey&>(e) = *p;
        e.deleted = deleted;
        const std::size_t before = outbox().size();
        EXPECT_TRUE(enqueue_patient_upsert(conn, partner, e, *p));
        return queued_since(conn, before, names);
    };
    using Rows = std::vector<std::string>;
    // A has the WG from its broadcast; B never had it.
    EXPECT_EQ(share(a, false), (Rows{"patient_upsert>A", "patient_document_upsert>A brief.pdf"}));
    EXPECT_EQ(share(b, false), (Rows{"wg_upsert>B WG Alt", "patient_upsert>B", "patient_document_upsert>B brief.pdf"}));
    EXPECT_EQ(share(b, false), (Rows{"patient_upsert>B"}));
    // B's WG row given up: B gets the WG's state anew.
    ASSERT_TRUE(conn.execute("UPDATE outbox SET attempts = ?1 WHERE partner_id = ?2 AND record_family = 'wg'",
                             {fachdb::kOutboxAttemptLimit, b}));
    EXPECT_EQ(share(b, false), (Rows{"wg_upsert>B WG Alt", "patient_upsert>B"}));
    // The WG changed here without a broadcast (a store that failed to send):
    // the practice still gets its current state; a deletion goes without files.
    ASSERT_TRUE(fachdb::upsert_wg(conn, fachdb::NewWg{{"WG Neu", "Lindenweg 1", "12345", "Adorf"}, "wg-alt", {}}));
    EXPECT_EQ(share(a, true), (Rows{"wg_upsert>A WG Neu", "patient_upsert>A gelöscht"}));
    EXPECT_EQ(share(a, false), (Rows{"patient_upsert>A"}));
}

// A row given up at the attempt limit goes once more (one attempt left, not
// waiting out a back-off) when its record changes again; given-up rows of
// other records stay given up. The summary counts them apart.
TEST_F(Queue, AGivenUpRowGoesOnceMoreWithTheNextChangeOfItsRecord) {
    const std::string p = add_partner("A", "praxis", 1);
    ASSERT_TRUE(enqueue_hausbesuch_status_change(conn, "hb-1", p, "a@b.c", "bestaetigt"));
    ASSERT_TRUE(enqueue_hausbesuch_status_change(conn, "hb-2", p, "a@b.c", "bestaetigt"));
    ASSERT_TRUE(conn.execute("UPDATE outbox SET attempts = ?1, last_attempt_at = '2026-03-01T12:00:00+00:00', "
                             "created_at = '2026-03-01T08:00:00+00:00'",
                             {fachdb::kOutboxAttemptLimit}));
    auto summary = fachdb::summarize_outbox(conn);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->waiting, 0);
    EXPECT_FALSE(summary->oldest_waiting_since);
    EXPECT_EQ(summary->given_up, 2);

    ASSERT_TRUE(enqueue_hausbesuch_status_change(conn, "hb-1", p, "a@b.c", "abgelehnt"));
    std::vector<std::string> rows;
    ASSERT_TRUE(conn.for_each_row(
        "SELECT record_ref || ' ' || attempts || ' ' || ifnull(last_attempt_at, '-') FROM outbox ORDER BY rowid", {},
        [&](const db::Row& row) -> db::DbResult<bool> {
            rows.push_back(*row.text(0));
            return true;
        }));
    EXPECT_EQ(rows, (std::vector<std::string>{"hb-1 " + std::to_string(fachdb::kOutboxAttemptLimit - 1) + " -",
                                              "hb-2 " + std::to_string(fachdb::kOutboxAttemptLimit) +
                                                  " 2026-03-01T12:00:00+00:00",
                                              "hb-1 0 -"}));
    summary = fachdb::summarize_outbox(conn);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->waiting, 2);
    EXPECT_EQ(summary->oldest_waiting_since, "2026-03-01T08:00:00+00:00");
    EXPECT_EQ(summary->given_up, 1);
}

}  // namespace
}  // namespace veltrano::relay
