// The patient register, living groups and responsibilities on a real data.db.
#include <gtest/gtest.h>

#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/record_columns.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Runs the register on a database with one partner. Patients are created through upsert_patient,
// as real callers would do it, while requests and automations are inserted as bare rows that point
// to a patient by remote_ref. Most tests therefore create a patient, read its reference back with
// get_patient, hang rows on it and then check what the lists and figures make of them.
class PatientsStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
        PublicKey k{};
        auto partner = upsert_partner(d.conn, "Praxis", "praxis", k, k, "FP-1");
        ASSERT_TRUE(partner) << partner.error().text();
        // Kept for request_for and automation_for, whose rows both name a partner.
        partner_id = *partner;
    }
    std::string partner_id;
    // Left-out arguments become NULL in NewPatient; the store then assigns a reference itself. A
    // wg_id must belong to an existing group, or the upsert is refused. The birth date is the same
    // for all, so patients differ by name only.
    std::string patient(const std::string& first, const std::string& last, std::optional<std::string> remote_ref = {},
                        std::optional<std::string> wg_id = {}) {
        // NewPatient is filled by position and takes wg_id before remote_ref, the reverse of this
        // helper's parameters. Both are optional strings, so a swap would compile without
        // complaint.
        NewPatient p{first, last, "1940-01-01", std::move(wg_id), std::move(remote_ref), std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt};
        auto id = upsert_patient(d.conn, p);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
    // The names "X" and "Y" match none of the patients, so whatever the statistics count must have
    // been found through patient_remote_ref.
    void request_for(const std::string& patient_remote_ref, const std::string& status, const std::string& created_at) {
        auto r = insert_row(d.conn, "requests",
                            {{"id", new_uuid_v4()},
                             {"partner_id", partner_id},
                             {"direction", "outgoing"},
                             {"patient_first_name", "X"},
                             {"patient_last_name", "Y"},
                             {"patient_dob", "1940-01-01"},
                             {"request_type", "prescription"},
                             {"status", status},
                             {"created_by", "a@b.c"},
                             {"created_at", created_at},
                             {"updated_at", created_at},
                             {"patient_remote_ref", patient_remote_ref}});
        ASSERT_TRUE(r) << r.error().message;
    }
    // Here too only the reference leads to the patient. Status is the one thing a test varies,
    // since it decides whether the automation is counted.
    void automation_for(const std::string& patient_remote_ref, const std::string& status) {
        auto r = insert_row(d.conn, "medication_automations",
                            {{"id", new_uuid_v4()},
                             {"partner_id", partner_id},
                             {"patient_first_name", "X"},
                             {"patient_last_name", "Y"},
                             {"patient_dob", "1940-01-01"},
                             {"patient_remote_ref", patient_remote_ref},
                             {"name", "Auto"},
                             {"items_json", "[]"},
                             {"sicherheitsmodus", "vollautomatisch"},
                             {"intervall_tage", 7},
                             {"naechste_ausfuehrung", "2030-01-01T00:00:00+00:00"},
                             {"status", status},
                             {"created_by", "a@b.c"},
                             {"created_at", "2026-01-01T00:00:00+00:00"},
                             {"updated_at", "2026-01-01T00:00:00+00:00"}});
        ASSERT_TRUE(r) << r.error().message;
    }
    DataDb d;
};

TEST_F(PatientsStore, UpsertCreatesUpdatesAndRevivesKeepingDecisions) {
    const std::string id = patient("Erika", "Muster");
    auto row = get_patient(d.conn, id);
    ASSERT_TRUE(row);
    // Two separate values from the start: the store's setters take the id, while requests and
    // automations refer to remote_ref.
    EXPECT_NE(row->id, row->remote_ref);
    EXPECT_EQ(row->versicherung_status.text(), "angefordert");
    EXPECT_FALSE(row->is_favorite);
    EXPECT_FALSE(row->deleted);
    EXPECT_FALSE(row->zustimmung_status);

    // Favourite, consent and insurance are all moved away from their starting values before the
    // deletion, so the upsert below would be caught resetting any of them.
    ASSERT_TRUE(set_patient_favorite(d.conn, id, true));
    ASSERT_TRUE(set_patient_consent(d.conn, id, "angenommen"));
    ASSERT_TRUE(confirm_insurance(d.conn, id));
    ASSERT_TRUE(mark_patient_deleted(d.conn, id));

    // The reference alone leads back to the row, as the last name has changed. The new consent
    // "ausstehend" is offered on purpose against the stored "angenommen".
    NewPatient again{"Erika", "Neu", "1940-01-01", std::nullopt, row->remote_ref, std::string("p9"), std::nullopt,
                     std::string("Notiz"), ZustimmungStatus("ausstehend")};
    auto same = upsert_patient(d.conn, again);
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_EQ(*same, id);
    auto back = get_patient(d.conn, id);
    ASSERT_TRUE(back);
    // An upsert on a deleted patient brings the row back.
    EXPECT_FALSE(back->deleted);
    EXPECT_TRUE(back->is_favorite);
    // Consent already given wins over the one passed in.
    EXPECT_EQ(text_of(back->zustimmung_status), std::optional<std::string>("angenommen"));
    EXPECT_EQ(back->versicherung_status.text(), "bestaetigt");
    EXPECT_EQ(back->last_name, "Neu");
    // No partner with the id "p9" exists here; the upsert stores it all the same, unlike an
    // unknown wg_id.
    EXPECT_EQ(back->assigned_partner_id, "p9");
    EXPECT_EQ(back->created_at, row->created_at);

    // Leaving the partner out clears it.
    again.assigned_partner_id.reset();
    // An upsert replaces this field as a whole, so a caller who wants to keep the partner has to
    // pass it again each time.
    ASSERT_TRUE(upsert_patient(d.conn, again));
    EXPECT_FALSE(get_patient(d.conn, id)->assigned_partner_id);
}

TEST_F(PatientsStore, UnknownWgOrIdIsRefusedWithoutWriting) {
    // Compared twice below: after the refused upsert and after all the calls with an unknown id.
    const std::string before = dump_all(d.conn);
    NewPatient p{"A", "B", "1940-01-01", std::string("no-such-wg"), std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, std::nullopt};
    auto r = upsert_patient(d.conn, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FachDbError::Kind::Db);
    EXPECT_EQ(dump_all(d.conn), before);

    EXPECT_EQ(get_patient(d.conn, "x").error().kind, FachDbError::Kind::NotFound);
    EXPECT_EQ(mark_patient_deleted(d.conn, "x").error().kind, FachDbError::Kind::NotFound);
    EXPECT_EQ(set_patient_favorite(d.conn, "x", true).error().kind, FachDbError::Kind::NotFound);
    EXPECT_EQ(mark_wg_deleted(d.conn, "x").error().kind, FachDbError::Kind::NotFound);
    // Differs from its neighbours: consent for an unknown id reports success and changes nothing,
    // so callers cannot learn from it whether the patient exists.
    EXPECT_TRUE(set_patient_consent(d.conn, "x", "angenommen"));
    // Looking up by reference reports a missing patient as an empty value, where get_patient gives
    // NotFound.
    EXPECT_FALSE(*get_patient_by_remote_ref(d.conn, "x"));
    EXPECT_EQ(dump_all(d.conn), before);
}

TEST_F(PatientsStore, ListWithStatsCountsByReferenceAndSortsWithoutAsciiCase) {
    // Byte order would give "Zimmer", "berg", "zimmer", that is Bert, Carl, Anna. Without case the
    // two Zimmers tie and the first name decides, giving Carl, Anna, Bert.
    const std::string a = patient("Anna", "zimmer");
    const std::string b = patient("Bert", "Zimmer");
    const std::string c = patient("Carl", "berg");
    const std::string gone = patient("Dora", "Alt");
    // "Alt" would sort to the very front, so a deleted patient that slipped in would shift every
    // index checked below.
    ASSERT_TRUE(mark_patient_deleted(d.conn, gone));
    const std::string a_ref = get_patient(d.conn, a)->remote_ref;
    request_for(a_ref, "partially_approved", "2026-01-02T00:00:00+00:00");
    // The newest request is neither the first nor the last inserted, so last_request_at has to be
    // a real maximum.
    request_for(a_ref, "info_requested", "2026-03-02T00:00:00+00:00");
    request_for(a_ref, "completed", "2026-02-02T00:00:00+00:00");
    automation_for(a_ref, "aktiv");
    // Paused automations are not counted, hence an automation_count of 1.
    automation_for(a_ref, "pausiert");

    auto rows = list_patients_with_stats(d.conn, std::nullopt);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].patient.id, c);  // "berg" before "zimmer"/"Zimmer"
    EXPECT_EQ((*rows)[1].patient.id, a);  // same last name without case: by first name
    EXPECT_EQ((*rows)[2].patient.id, b);
    const auto& stats = (*rows)[1];
    // "partially_approved" and "info_requested" count as open, "completed" does not. Of the two,
    // "info_requested" also makes up the rueckfrage_count of 1.
    EXPECT_EQ(stats.open_request_count, 2);
    EXPECT_EQ(stats.rueckfrage_count, 1);
    EXPECT_EQ(stats.automation_count, 1);
    EXPECT_EQ(stats.last_request_at, "2026-03-02T00:00:00+00:00");
    // A patient without requests still appears, with no time and a count of zero.
    EXPECT_FALSE((*rows)[0].last_request_at);
    EXPECT_EQ((*rows)[0].open_request_count, 0);

    auto none = list_patients_with_stats(d.conn, std::string(""));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// A list written from where the store holds its rows gives, byte for byte,
// what the same rows read into their records give: texts with quotes and
// umlauts, NULLs, words, flags and counts; and a NULL where a text must
// stand fails the list instead of writing a default.
TEST_F(PatientsStore, RowsWrittenWhereTheStoreHoldsThemGiveWhatTheirRecordsGive) {
    auto wg = upsert_wg(d.conn, NewWg{"Haus \"Sonne\"", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt});
    ASSERT_TRUE(wg);
    // The last name holds an umlaut, a backslash and a quote, so both ways of writing must escape
    // alike.
    const std::string a = patient("Änne", "Öz\\\"q", std::nullopt, *wg);
    // Has no group, no consent and no requests, which brings the NULLs and zero counts into the
    // comparison.
    patient("Bert", "Berg");
    ASSERT_TRUE(set_patient_favorite(d.conn, a, true));
    ASSERT_TRUE(set_patient_consent(d.conn, a, "ausstehend"));
    request_for(get_patient(d.conn, a)->remote_ref, "info_requested", "2026-03-02T00:00:00+00:00");

    // Patient columns first, then the figures. The record side below writes its two parts in the
    // same order; otherwise the texts could not be equal byte for byte.
    constexpr auto fields = std::tuple_cat(PatientRow::columns(), PatientListFigures::fields());
    auto records = list_patients_with_stats(d.conn, std::nullopt);
    ASSERT_TRUE(records) << records.error().text();
    ASSERT_EQ(records->size(), 2u);
    std::string from_records;
    for (const auto& r : *records) {
        from_records += '{';
        json::write_members(from_records, r.patient, PatientRow::columns());
        // The record side needs two calls and has to join them by hand, while the row side writes
        // all fields in one call.
        from_records += ',';
        // The cast narrows the list record to its figures, the part whose members these fields
        // point to.
        json::write_members(from_records, static_cast<const PatientListFigures&>(r), PatientListFigures::fields());
        from_records += '}';
    }
    std::string from_rows;
    // Created once and used for all rows. The callback returns its status after each row, which is
    // how a column that cannot be written ends the listing with an error.
    ColumnsAsJson columns(fields);
    auto listed = for_each_patient_with_stats(d.conn, std::nullopt, [&](const db::Row& row) -> db::DbResult<void> {
        from_rows += '{';
        columns.write_members(from_rows, row);
        from_rows += '}';
        return columns.status();
    });
    ASSERT_TRUE(listed) << listed.error().text();
    // The objects stand next to each other without a separator; the text only has to be equal, not
    // a valid JSON document.
    EXPECT_EQ(from_rows, from_records);
    // This and the next two checks make sure that the equal texts really contain a flag, an
    // escaped quote and a count.
    EXPECT_NE(from_rows.find(R"("is_favorite":true)"), std::string::npos);
    EXPECT_NE(from_rows.find(R"("wg_name":"Haus \"Sonne\"")"), std::string::npos);
    EXPECT_NE(from_rows.find(R"("rueckfrage_count":1)"), std::string::npos);

    // PatientRow::id must hold a text, and the query delivers NULL for it. write_members gives no
    // result that is looked at here; the refusal shows in status(), and for_each_row passes it on.
    ColumnsAsJson wrong(std::tuple{json::field("id", &PatientRow::id)});
    std::string partial;
    auto refused = for_each_row(d.conn, "SELECT NULL AS id", {},
                                [&](const db::Row& row) -> db::DbResult<void> {
                                    wrong.write_members(partial, row);
                                    return wrong.status();
                                });
    EXPECT_FALSE(refused);
}

TEST_F(PatientsStore, WgDeletionKeepsPatientsInItsList) {
    // Starts with an address so that the later upsert without one has something to clear.
    auto wg = upsert_wg(d.conn, NewWg{"Sonnenhof", std::string("Weg 1"), std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt});
    ASSERT_TRUE(wg);
    const std::string in = patient("A", "In", std::nullopt, *wg);
    const std::string out = patient("B", "Out");
    // Only the group is marked. Its patients keep their wg_id, so "In" stays in the group's list
    // and does not move to the patients without one.
    ASSERT_TRUE(mark_wg_deleted(d.conn, *wg));
    EXPECT_TRUE(list_wgs(d.conn)->empty());
    auto members = list_patients_in_wg(d.conn, *wg);
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ((*members)[0].id, in);
    auto without = list_patients_without_wg(d.conn);
    ASSERT_EQ(without->size(), 1u);
    EXPECT_EQ((*without)[0].id, out);
    // "In" sorts before "Out", so index 0 is the member; the name of the deleted group is still
    // shown with it.
    EXPECT_EQ((*list_patients_with_stats(d.conn, std::nullopt))[0].wg_name, "Sonnenhof");

    // The same reference brings the group back with the address left out cleared.
    const std::string ref = get_wg(d.conn, *wg)->remote_ref;
    // Found by its reference, not by its name, which changes here as well.
    auto again = upsert_wg(d.conn, NewWg{"Sonnenhof 2", std::nullopt, std::nullopt, std::nullopt, ref, std::nullopt});
    ASSERT_TRUE(again);
    // Same row as before the deletion, so patients that still carry this wg_id belong to the group
    // again.
    EXPECT_EQ(*again, *wg);
    auto listed = list_wgs(d.conn);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE((*listed)[0].strasse);
}

TEST_F(PatientsStore, InsuranceStatementsAndQuarterlyReset) {
    // One patient for each case of the reset: confirmed before the cut, confirmed after it,
    // confirmed without a time, deleted, and never confirmed.
    const std::string before_cut = patient("A", "A");
    const std::string on_cut = patient("B", "B");
    const std::string no_time = patient("C", "C");
    const std::string deleted = patient("D", "D");
    const std::string requested = patient("E", "E");
    // Set by SQL because confirm_insurance takes no time from the caller. The two times lie one
    // second either side of midnight on 1 April, and the deleted patient's is years old, so
    // nothing but the deletion can spare that row.
    for (const auto& [id, at] : std::vector<std::pair<std::string, std::string>>{
             {before_cut, "2026-03-31T23:59:59+00:00"}, {on_cut, "2026-04-01T00:00:01+00:00"}, {deleted, "2020-01-01T00:00:00+00:00"}})
        exec(d.conn, "UPDATE patients SET versicherung_status = 'bestaetigt', versicherung_bestaetigt_am = ?2, "
                     "versicherung_override_grund = 'Notfall' WHERE id = ?1",
             {id, at});
    // A confirmation without a time cannot be shown to be from this quarter and is reset like an
    // old one.
    exec(d.conn, "UPDATE patients SET versicherung_status = 'bestaetigt' WHERE id = ?1", {no_time});
    ASSERT_TRUE(mark_patient_deleted(d.conn, deleted));

    auto reset = reset_quarterly_insurance(d.conn, "2026-04-01");
    ASSERT_TRUE(reset) << reset.error().text();
    // Only before_cut and no_time.
    ASSERT_EQ(reset->size(), 2u);
    // The rows returned show the state before the reset, still "bestaetigt", although the database
    // already says "angefordert". Whoever needs the new state has to read the patient again.
    for (const auto& row : *reset) EXPECT_EQ(row.versicherung_status.text(), "bestaetigt");
    auto a = get_patient(d.conn, before_cut);
    EXPECT_EQ(a->versicherung_status.text(), "angefordert");
    EXPECT_FALSE(a->versicherung_bestaetigt_am);
    // The reset clears status and time but leaves the override reason in place.
    EXPECT_EQ(a->versicherung_override_grund, "Notfall");
    EXPECT_EQ(get_patient(d.conn, on_cut)->versicherung_status.text(), "bestaetigt");
    EXPECT_EQ(get_patient(d.conn, no_time)->versicherung_status.text(), "angefordert");
    EXPECT_EQ(get_patient(d.conn, deleted)->versicherung_status.text(), "bestaetigt");
    EXPECT_EQ(get_patient(d.conn, requested)->versicherung_status.text(), "angefordert");

    const std::string after = dump_all(d.conn);
    // The patients reset before are no longer "bestaetigt", so a second run with the same date
    // finds nobody. The equal dumps show that it writes nothing either, so repeating it does no
    // harm.
    EXPECT_TRUE(reset_quarterly_insurance(d.conn, "2026-04-01")->empty());
    EXPECT_EQ(dump_all(d.conn), after);

    // Confirm then request keeps the time; reject keeps it too and ends the release.
    ASSERT_TRUE(confirm_insurance(d.conn, requested));
    auto confirmed = get_patient(d.conn, requested);
    // Confirming stamps both columns with the same time.
    EXPECT_EQ(confirmed->versicherung_bestaetigt_am, confirmed->updated_at);
    ASSERT_TRUE(set_insurance_override(d.conn, requested, "Notfall"));
    // Asking again only turns the status back; the time of the last confirmation and the override
    // reason stay.
    ASSERT_TRUE(request_insurance_check(d.conn, requested));
    auto asked = get_patient(d.conn, requested);
    EXPECT_EQ(asked->versicherung_status.text(), "angefordert");
    EXPECT_EQ(asked->versicherung_bestaetigt_am, confirmed->versicherung_bestaetigt_am);
    EXPECT_EQ(asked->versicherung_override_grund, "Notfall");
    ASSERT_TRUE(reject_insurance(d.conn, requested));
    EXPECT_FALSE(get_patient(d.conn, requested)->versicherung_override_grund);
    // Sets status and override reason in one call, here after the rejection had removed the
    // earlier reason.
    ASSERT_TRUE(set_insurance_status(d.conn, requested, "bestaetigt", std::string("x")));
    EXPECT_EQ(get_patient(d.conn, requested)->versicherung_override_grund, "x");
}

TEST_F(PatientsStore, DocumentCheckScopes) {
    auto wg = upsert_wg(d.conn, NewWg{"W", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    const std::string in_wg = patient("A", "A", std::nullopt, *wg);
    // Belongs to partner "P" but to no group, so the group scope and the partner scope each reach
    // exactly one patient.
    NewPatient shared{"B", "B", "1940-01-01", std::nullopt, std::nullopt, std::string("P"), std::nullopt,
                      std::nullopt, std::nullopt};
    const std::string of_partner = *upsert_patient(d.conn, shared);
    const std::string gone = patient("C", "C");
    ASSERT_TRUE(mark_patient_deleted(d.conn, gone));
    // Remembered because a document check must not look like a change to the patient's data.
    const std::string updated = get_patient(d.conn, in_wg)->updated_at;

    // With both scopes given the group alone counts: one patient is marked, and the one of partner
    // "P" is left out.
    EXPECT_EQ(*mark_documents_checked(d.conn, *wg, std::string("P")), 1);
    EXPECT_FALSE(get_patient(d.conn, of_partner)->dokumente_geprueft_am);
    EXPECT_EQ(get_patient(d.conn, in_wg)->updated_at, updated);
    EXPECT_EQ(*mark_documents_checked(d.conn, std::string(""), std::nullopt), 0);
    EXPECT_EQ(*mark_documents_checked(d.conn, std::nullopt, std::string("P")), 1);
    // Without a scope all patients that are not deleted are marked. The result is 2 although both
    // were marked before, so it counts the rows reached, not those checked for the first time.
    EXPECT_EQ(*mark_documents_checked(d.conn, std::nullopt, std::nullopt), 2);
    EXPECT_FALSE(get_patient(d.conn, gone)->dokumente_geprueft_am);
}

TEST_F(PatientsStore, ResponsibilityOneRowPerExactKey) {
    // Stored with a deputy so that the next call, which passes none, shows that the deputy is
    // cleared and not kept.
    ASSERT_TRUE(upsert_patient_responsibility(d.conn, "Erika", "Muster", "1940-01-01", "a@x", std::string("b@x"), "u1"));
    const auto first_id = scalar_text(d.conn, "SELECT id FROM patient_responsibility");
    ASSERT_TRUE(upsert_patient_responsibility(d.conn, "Erika", "Muster", "1940-01-01", "c@x", std::nullopt, "u2"));
    // Only the first letter differs, and that already makes another key and a second row. The call
    // before it used the same key and replaced the contents while the row kept its id.
    ASSERT_TRUE(upsert_patient_responsibility(d.conn, "erika", "Muster", "1940-01-01", "d@x", std::nullopt, "u2"));
    EXPECT_EQ(count_rows(d.conn, "patient_responsibility"), 2);
    EXPECT_EQ(scalar_text(d.conn, "SELECT id FROM patient_responsibility WHERE patient_first_name = 'Erika'"), first_id);
    auto got = get_patient_responsibility(d.conn, "Erika", "Muster", "1940-01-01");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->primary_employee_email, "c@x");
    EXPECT_FALSE((*got)->deputy_employee_email);
    // The trailing space is not trimmed, so this key finds nothing and the result is empty without
    // being an error.
    EXPECT_FALSE(*get_patient_responsibility(d.conn, "Erika ", "Muster", "1940-01-01"));
    EXPECT_EQ(list_patient_responsibilities(d.conn)->size(), 2u);
}

}  // namespace
}  // namespace veltrano::fachdb_test
