// Partners, their keys and their assigned employees.
#include <gtest/gtest.h>

#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/partners.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Fills the whole key with one byte value, so two keys are equal exactly when their fill values
// are equal. That lets a test tell key_of(1) from key_of(2) with a plain comparison.
PublicKey key_of(std::uint8_t fill) {
    PublicKey k{};
    k.fill(fill);
    return k;
}

// Each test runs on a new fixture object and so on its own DataDb, with the schema created before
// the body starts. Partners go in through upsert_partner, the call under test, while requests and
// patients are written as bare rows so that a test can pick status, times and the deleted flag
// freely.
class Partners : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // database without tables.
        ASSERT_TRUE(r) << r.error().text();
    }
    // One fill value decides both keys and the fingerprint: 3 gives key_of(3) as x25519, key_of(4)
    // as ed25519 and "FP-3". Callers that add several partners step by two (1, 3, 5), because
    // neighbouring values would give two partners a key in common.
    std::string add(const std::string& name, const std::string& org_type, std::uint8_t fill) {
        auto id = upsert_partner(d.conn, name, org_type, key_of(fill), key_of(fill + 1), "FP-" + std::to_string(fill));
        // ASSERT_TRUE returns without a value and does not compile in a function that returns a
        // string. The failure is therefore recorded here and the caller gets an empty id.
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
    // The one time argument fills both created_at and updated_at. A failed ASSERT_TRUE leaves only
    // this helper; the calling test carries on.
    void add_request(const std::string& partner_id, const std::string& status, const std::string& updated_at) {
        auto r = insert_row(d.conn, "requests",
                            {{"id", new_uuid_v4()},
                             {"partner_id", partner_id},
                             {"direction", "outgoing"},
                             {"patient_first_name", "Erika"},
                             {"patient_last_name", "Muster"},
                             {"patient_dob", "1950-01-01"},
                             {"request_type", "prescription"},
                             {"status", status},
                             {"created_by", "a@b.c"},
                             {"created_at", updated_at},
                             {"updated_at", updated_at}});
        ASSERT_TRUE(r) << r.error().message;
    }
    void add_patient(const std::string& partner_id, bool deleted) {
        auto r = insert_row(d.conn, "patients",
                            {{"id", new_uuid_v4()},
                             {"remote_ref", new_uuid_v4()},
                             {"first_name", "Hans"},
                             {"last_name", "Meier"},
                             {"dob", "1940-02-02"},
                             {"created_at", "2026-01-01T00:00:00+00:00"},
                             {"updated_at", "2026-01-01T00:00:00+00:00"},
                             {"deleted", deleted ? 1 : 0},
                             {"assigned_partner_id", partner_id}});
        ASSERT_TRUE(r) << r.error().message;
    }
    DataDb d;
};

TEST_F(Partners, KnownFingerprintTakesNameAndTypeAndKeepsEverythingElse) {
    const std::string id = add("Praxis Adler", "praxis", 1);
    ASSERT_TRUE(set_partner_contact(d.conn, id, "Frau Berg", "030 123"));
    // Taken after the contact was set, so the comparison also covers the two contact columns,
    // which upsert_partner is never given. Name and org_type are left out because they are meant
    // to change.
    const std::string before = rows_as_text(d.conn, "SELECT id, x25519, ed25519, created_at, contact_name, contact_info FROM partners");

    // Other keys under the same fingerprint change nothing but name and type.
    auto again = upsert_partner(d.conn, "Pflege Adler", "service_provider", key_of(9), key_of(9), "FP-1");
    ASSERT_TRUE(again) << again.error().text();
    // The fingerprint "FP-1" comes from add() with fill 1, so this upsert meets the existing row
    // and must hand back its id instead of a new one.
    EXPECT_EQ(*again, id);
    EXPECT_EQ(count_rows(d.conn, "partners"), 1);
    EXPECT_EQ(rows_as_text(d.conn, "SELECT id, x25519, ed25519, created_at, contact_name, contact_info FROM partners"),
              before);
    auto row = get_partner(d.conn, id);
    // Two checks in one: the query itself succeeded, and it found a row.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->name, "Pflege Adler");
    EXPECT_EQ((*row)->org_type.text(), "service_provider");

    auto keys = get_partner_keys(d.conn, id);
    ASSERT_TRUE(keys);
    // The second upsert offered key_of(9) for both keys; the pair from add() must still be the one
    // handed out.
    EXPECT_EQ(keys->x25519, key_of(1));
    EXPECT_EQ(keys->ed25519, key_of(2));
}

TEST_F(Partners, OnlyTheTwoOrganisationTypesAreStored) {
    // "Praxis" differs from the accepted "praxis" only in its capital letter, so the stored words
    // are compared with regard to case.
    for (const char* type : {"pflegedienst", "Praxis", ""}) {
        auto id = upsert_partner(d.conn, "X", type, key_of(1), key_of(2), "FP-X");
        ASSERT_FALSE(id) << type;
        // The refusal comes back as a database error, not as a kind of its own.
        EXPECT_EQ(id.error().kind, FachDbError::Kind::Db);
        EXPECT_NE(id.error().text().find("Datenbankfehler: "), std::string::npos);
    }
    EXPECT_EQ(count_rows(d.conn, "partners"), 0);
}

TEST_F(Partners, KeysOfAnotherLengthCountAsUnknownPartner) {
    const std::string id = add("Praxis", "praxis", 1);
    // Written with plain SQL to get a blob of 31 bytes, one short of an Ed25519 public key.
    exec(d.conn, "UPDATE partners SET ed25519 = zeroblob(31) WHERE id = ?1", {id});
    // A partner with an unusable key and an id that was never stored must give the same answer,
    // NotFound.
    for (const std::string& asked : {id, std::string("kein-partner")}) {
        auto keys = get_partner_keys(d.conn, asked);
        ASSERT_FALSE(keys);
        EXPECT_EQ(keys.error().kind, FachDbError::Kind::NotFound);
    }
}

TEST_F(Partners, ListedByNameWithoutRegardToCase) {
    // Added in reverse order. Plain byte order would put "Bernd" first, since capitals sort before
    // small letters, so only a comparison without case gives anna, Bernd, carl.
    add("carl", "praxis", 1);
    add("Bernd", "service_provider", 3);
    add("anna", "praxis", 5);
    auto rows = list_partners(d.conn);
    ASSERT_TRUE(rows);
    std::vector<std::string> names;
    for (const auto& r : *rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"anna", "Bernd", "carl"}));

    auto found = find_partner_by_fingerprint(d.conn, "FP-3");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->name, "Bernd");
    // Unlike the sorting, the fingerprint lookup respects case. Finding nothing is a success with
    // an empty value, not an error.
    auto none = find_partner_by_fingerprint(d.conn, "fp-3");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(Partners, StatisticsCountOpenRequestsAndUndeletedPatients) {
    const std::string busy = add("Adler", "praxis", 1);
    const std::string idle = add("berg", "praxis", 3);
    add_request(busy, "received", "2026-03-01T10:00:00+00:00");
    // The newest time sits on the second of the three open requests, so last_activity_at cannot
    // simply be the first or the last row inserted.
    add_request(busy, "partially_approved", "2026-03-05T10:00:00+00:00");
    add_request(busy, "info_requested", "2026-02-01T10:00:00+00:00");
    // These three must not count as open. Their January time is older than the others and cannot
    // decide last_activity_at.
    for (const char* done : {"issued", "rejected", "completed"}) add_request(busy, done, "2026-01-01T10:00:00+00:00");
    add_patient(busy, false);
    add_patient(busy, true);

    auto rows = list_partners_with_stats(d.conn);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].partner.id, busy);
    EXPECT_EQ((*rows)[0].open_request_count, 3);
    EXPECT_EQ((*rows)[0].shared_patient_count, 1);
    EXPECT_EQ((*rows)[0].last_activity_at, "2026-03-05T10:00:00+00:00");
    EXPECT_EQ((*rows)[1].partner.id, idle);
    // A partner without requests or patients stays in the list, with zeros and no activity time.
    EXPECT_EQ((*rows)[1].open_request_count, 0);
    EXPECT_EQ((*rows)[1].shared_patient_count, 0);
    EXPECT_EQ((*rows)[1].last_activity_at, std::nullopt);
}

TEST_F(Partners, AssignmentsKeepTheFirstAssignerAndMatchEmailsExactly) {
    const std::string id = add("Adler", "praxis", 1);
    ASSERT_TRUE(add_partner_assignment(d.conn, id, "zora@pflege.example", "chefin@pflege.example"));
    ASSERT_TRUE(add_partner_assignment(d.conn, id, "Anna@pflege.example", "chefin@pflege.example"));
    // Assigning the same address again succeeds but adds no row, and the first assigner stays on
    // record.
    ASSERT_TRUE(add_partner_assignment(d.conn, id, "zora@pflege.example", "andere@pflege.example"));
    EXPECT_EQ(count_rows(d.conn, "partner_assignments"), 2);
    EXPECT_EQ(scalar_text(d.conn, "SELECT assigned_by FROM partner_assignments WHERE employee_email = 'zora@pflege.example'"),
              "chefin@pflege.example");

    auto emails = list_partner_employees(d.conn, id);
    ASSERT_TRUE(emails);
    EXPECT_EQ(*emails, (std::vector<std::string>{"Anna@pflege.example", "zora@pflege.example"}));
    // Stored as "Anna@", asked as "anna@": no match, and the answer is an empty list.
    auto mine = list_employee_partners(d.conn, "anna@pflege.example");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->empty());

    auto unknown = add_partner_assignment(d.conn, "kein-partner", "x@y.z", "chefin@pflege.example");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, FachDbError::Kind::Db);
    EXPECT_EQ(count_rows(d.conn, "partner_assignments"), 2);

    // Removing an address that is spelled differently succeeds and removes nothing; only the exact
    // spelling on the next call takes the row away.
    ASSERT_TRUE(remove_partner_assignment(d.conn, id, "ZORA@pflege.example"));
    EXPECT_EQ(count_rows(d.conn, "partner_assignments"), 2);
    ASSERT_TRUE(remove_partner_assignment(d.conn, id, "zora@pflege.example"));
    EXPECT_EQ(count_rows(d.conn, "partner_assignments"), 1);
}

}  // namespace
}  // namespace veltrano::fachdb_test
