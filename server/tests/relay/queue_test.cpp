// Queueing of outgoing envelopes: who gets a row, what the row holds, and
// that a failed insert comes back to the caller so that its change can be
// rolled back with it.
#include <gtest/gtest.h>

#include "core/util/sqlite.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/partners.hpp"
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

}  // namespace
}  // namespace veltrano::relay
