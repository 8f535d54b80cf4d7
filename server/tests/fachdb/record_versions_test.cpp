// The stored version of a record whose saves carry one: a row that was
// removed, by whichever statement (a route's, a cascade from its patient, an
// erasure's list), is told apart from one that never existed, by its key and
// by its shared reference alike; a row stored again under the same
// reference is found as stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fachdb/fachdb.hpp"
#include "fachdb/record_versions.hpp"
#include "fachdb_test_util.hpp"

using namespace veltrano;
using namespace veltrano::fachdb;
using namespace veltrano::fachdb_test;

namespace {

constexpr const char* kPatient =
    "INSERT OR IGNORE INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at) "
    "VALUES ('p1', 'p1-ref', 'Erna', 'Meier', '1938-01-02', 't0', 't0')";

StoredVersion version_of(db::Connection& conn, const RecordRef& ref) {
    auto v = stored_version(conn, ref);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    return v ? *v : StoredVersion{};
}

}  // namespace

TEST(RecordVersions, ARemovedRowIsToldApartFromOneThatNeverExisted) {
    const struct {
        const char* name;
        std::vector<std::string> stored;  // statements that store the record
        RecordRef ref;
        RecordRef never;  // a record of the same kind that no row ever held
        std::string removal;
        std::string key;  // the removed row's key
    } cases[] = {
        {"automation by its id",
         {"INSERT INTO medication_automations (id, patient_first_name, patient_last_name, patient_dob, partner_id, "
          "name, items_json, intervall_tage, sicherheitsmodus, naechste_ausfuehrung, created_by, created_at, "
          "updated_at) VALUES ('a1', 'Erna', 'Meier', '1938-01-02', 'x', 'Ramipril', '[]', 30, "
          "'freigabe_erforderlich', 't1', 'e', 't1', 't1')"},
         RecordRef::key(Versioned::Automation, "a1"), RecordRef::key(Versioned::Automation, "a2"),
         "DELETE FROM medication_automations WHERE id = 'a1'", "a1"},
        {"medication by its reference, erased in a list",
         {kPatient,
          "INSERT INTO medications (id, remote_ref, patient_id, name, created_at, updated_at, created_by) "
          "VALUES ('m1', 'm1-ref', 'p1', 'Ramipril', 't1', 't1', 'e')"},
         RecordRef::remote_ref(Versioned::Medication, "m1-ref"), RecordRef::remote_ref(Versioned::Medication, "m2-ref"),
         "DELETE FROM medications WHERE patient_id IN (SELECT value FROM json_each('[\"p1\"]'))", "m1"},
        {"current plan by its patient, gone with the patient",
         {kPatient,
          "INSERT INTO medication_plans (id, remote_ref, patient_id, version_number, is_current, file_name, "
          "mime_type, file_blob, uploaded_by, uploaded_at) VALUES ('v1', 'v1-ref', 'p1', 1, 1, 'plan.pdf', "
          "'application/pdf', x'25', 'e', 't1')"},
         RecordRef::key(Versioned::MedicationPlan, "p1"), RecordRef::key(Versioned::MedicationPlan, "p2"),
         "DELETE FROM patients WHERE id = 'p1'", "p1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataDb d;
        ASSERT_TRUE(ensure_fachdb_schema(d.conn));
        for (const auto& sql : c.stored) exec(d.conn, sql);

        StoredVersion v = version_of(d.conn, c.ref);
        EXPECT_TRUE(v.found);
        EXPECT_FALSE(v.removed);
        EXPECT_EQ(v.updated_at, "t1");

        exec(d.conn, c.removal);
        v = version_of(d.conn, c.ref);
        EXPECT_FALSE(v.found);
        EXPECT_TRUE(v.removed);
        EXPECT_EQ(v.key, c.key);

        v = version_of(d.conn, c.never);
        EXPECT_FALSE(v.found);
        EXPECT_FALSE(v.removed);

        // Stored again under the same key or reference: found as it is now.
        for (const auto& sql : c.stored) exec(d.conn, sql);
        v = version_of(d.conn, c.ref);
        EXPECT_TRUE(v.found);
        EXPECT_FALSE(v.removed);
    }
}

// A table rebuilt on an older file loses the triggers that stood on it: the
// next schema check puts back whichever is missing.
TEST(RecordVersions, AMissingRemovalMarkIsPutBackByTheNextSchemaCheck) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    const std::string triggers = "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'";
    const std::int64_t all = scalar_int(d.conn, triggers);
    EXPECT_EQ(all, static_cast<std::int64_t>(kVersionedCount));
    exec(d.conn, "DROP TRIGGER removed_mark_requests");
    d.reopen();
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    EXPECT_EQ(scalar_int(d.conn, triggers), all);
}
