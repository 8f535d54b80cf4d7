// Requests, what hangs off them, drafts, catalog, favourites and automations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/util/time.hpp"
#include "fachdb/automations.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/order_catalog.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Exercises the request store and its neighbours against a real database: inserting and reading
// requests, status history, archive paging, search, attachments, batch notes, drafts, catalog and
// automations. Each test gets a fresh schema with two partners, builds a request with order(),
// stores it with add() and, where the order in time matters, rewrites its creation time with
// set_created(). Results are then read back through the store's own functions or, where the stored
// form itself counts, by plain SQL. The expectations pin down edge cases too: odd limits, repeated
// or unknown ids, and refused values that must leave no trace.
class RequestsStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
        for (const char* id : {"p1", "p2"})
            ASSERT_TRUE(insert_row(d.conn, "partners",
                                   {{"id", id}, {"name", std::string("Praxis ") + id}, {"org_type", "praxis"},
                                    {"x25519", db::Param::Blob(32, 1)}, {"ed25519", db::Param::Blob(32, 2)},
                                    {"fingerprint", std::string("FP-") + id}, {"created_at", rfc3339(now())}}));
    }
    // The smallest request that insert_request accepts, for partner p1 and one fixed patient.
    // Tests change single fields on it before storing, so the patient views see these requests as
    // one patient unless the name is changed.
    NewRequest order(const std::string& type, std::optional<std::string> batch = std::nullopt) {
        NewRequest r;
        r.partner_id = "p1";
        r.direction = "outgoing";
        r.patient_first_name = "Erika";
        r.patient_last_name = "Muster";
        r.patient_dob = "1940-02-03";
        r.request_type = RequestType::as_read(type);
        r.created_by = "team@pflege.de";
        r.batch_id = std::move(batch);
        return r;
    }
    // Returns a value, so it cannot use ASSERT. A failed insert is recorded, and the test runs on
    // with an empty id.
    std::string add(const NewRequest& r) {
        auto id = insert_request(d.conn, r);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
    // insert_request sets the creation time itself, so a test that needs a certain order rewrites
    // it here. archived_at gets the same text or NULL, so a call without the flag also takes a
    // request out of the archive.
    void set_created(const std::string& id, const std::string& at, bool archived = false) {
        exec(d.conn, "UPDATE requests SET created_at = ?1, archived_at = ?2 WHERE id = ?3",
             {at, archived ? db::Param(at) : db::Param(nullptr), id});
    }
    DataDb d;
};

TEST_F(RequestsStore, InsertFillsDefaultsAndReadsBackAllColumns) {
    NewRequest r = order("transport");
    r.transport_rueckfahrt = true;
    r.transport_begleitperson = false;
    r.quantity = 3;
    const std::string id = add(r);
    auto row = get_request(d.conn, id);
    ASSERT_TRUE(row) << row.error().text();
    EXPECT_EQ(row->status.text(), "received");
    EXPECT_EQ(row->urgency.text(), "normal");
    ASSERT_TRUE(row->remote_ref);
    // The reference shared with the partner is generated separately from the local id, so neither
    // can stand in for the other.
    EXPECT_NE(*row->remote_ref, id);
    EXPECT_EQ(row->created_at, row->updated_at);
    EXPECT_EQ(row->transport_rueckfahrt, std::optional<bool>(true));
    // An explicit false must come back as false and not as an empty value: the column tells yes,
    // no and not given apart.
    EXPECT_EQ(row->transport_begleitperson, std::optional<bool>(false));
    EXPECT_EQ(row->quantity, std::optional<std::int64_t>(3));
    EXPECT_FALSE(row->rezept_gruppe);

    // Another partner's reference lookup does not see it.
    auto mine = get_partner_request_by_remote_ref(d.conn, "p1", *row->remote_ref);
    ASSERT_TRUE(mine && *mine);
    EXPECT_EQ((*mine)->id, id);
    auto other = get_partner_request_by_remote_ref(d.conn, "p2", *row->remote_ref);
    // The lookup itself succeeds and holds no row, so a foreign reference looks the same as an
    // unknown one and not like a failure.
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);

    NewRequest bad = order("prescription");
    // as_read takes the text as it is, so the unknown urgency is only refused at the insert.
    bad.urgency = RequestUrgency::as_read("eilig");
    EXPECT_FALSE(insert_request(d.conn, bad));
    NewRequest unknown_partner = order("prescription");
    unknown_partner.partner_id = "nope";
    EXPECT_FALSE(insert_request(d.conn, unknown_partner));
    // Only the first request is there: neither refused insert left a row behind.
    EXPECT_EQ(count_rows(d.conn, "requests"), 1);
}

// Only prescriptions fill a group. The follow-up stored after the second one gets no group and
// uses up no place, so the third prescription still falls into group 1 and the fourth opens group
// 2. Had the follow-up counted, the third would already be in group 2. A prescription outside a
// batch gets no group either.
TEST_F(RequestsStore, PrescriptionsOfABatchFormGroupsOfThree) {
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(add(order("prescription", "b1")));
        if (i == 1) add(order("follow_up", "b1"));
    }
    const std::string loose = add(order("prescription"));
    EXPECT_EQ(rows_as_text(d.conn, "SELECT request_type, rezept_gruppe FROM requests WHERE batch_id = 'b1' "
                                   "ORDER BY created_at, id"),
              "prescription|1|\nprescription|1|\nfollow_up|<NULL>|\nprescription|1|\nprescription|2|\n");
    EXPECT_FALSE(get_request(d.conn, loose)->rezept_gruppe);
}

TEST_F(RequestsStore, StatusChangesAppendHistoryAndRejectUnknownValues) {
    const std::string id = add(order("prescription"));
    struct Case {
        std::string id, status;
        std::optional<FachDbError::Kind> error;
    };
    // The status is checked before the request is looked up, so an unknown id with "Issued" gives
    // InvalidStatus and only the valid "issued" gives NotFound. Case matters. Setting the same
    // status twice is accepted both times.
    const Case cases[] = {
        {id, "In_progress", FachDbError::Kind::InvalidStatus},
        {"missing", "Issued", FachDbError::Kind::InvalidStatus},
        {"missing", "issued", FachDbError::Kind::NotFound},
        {id, "in_progress", std::nullopt},
        {id, "in_progress", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = change_request_status(d.conn, c.id, c.status, "arzt@praxis.de", std::string("ok"));
        if (c.error) {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error().kind, *c.error) << c.status;
        } else {
            EXPECT_TRUE(r) << c.status;
        }
    }
    auto history = list_status_history(d.conn, id);
    ASSERT_TRUE(history);
    // The three refused calls wrote nothing, while the repeated status has its own entry, going
    // from in_progress to in_progress.
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].old_status.text(), "received");
    EXPECT_EQ((*history)[1].old_status.text(), "in_progress");
    EXPECT_EQ((*history)[1].new_status.text(), "in_progress");
    EXPECT_EQ((*history)[1].comment, std::optional<std::string>("ok"));
}

TEST_F(RequestsStore, ArchivePagesByCreatedAtAndIdWithBoundedLimits) {
    const std::string a = add(order("prescription"));
    std::string b = add(order("prescription"));
    std::string c = add(order("prescription"));
    // b and c get the same creation time below, so the id has to break the tie. Ids are generated,
    // hence the swap that makes c the greater one; newest first with descending ids then gives a,
    // c, b.
    if (c < b) std::swap(b, c);
    set_created(a, "2026-03-02T10:00:00+00:00", true);
    set_created(b, "2026-03-01T10:00:00+00:00", true);
    set_created(c, "2026-03-01T10:00:00+00:00", true);
    RequestArchiveFilter f;
    f.limit = 2;
    auto page = list_archived_requests(d.conn, f);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_EQ((*page)[0].id, a);
    EXPECT_EQ((*page)[1].id, c);
    // The cursor is the time and id of the last row seen, and the next page starts strictly after
    // it. With the time alone, b would be skipped or c shown again.
    f.cursor = std::pair{std::string("2026-03-01T10:00:00+00:00"), c};
    page = list_archived_requests(d.conn, f);
    ASSERT_TRUE(page && page->size() == 1u);
    EXPECT_EQ((*page)[0].id, b);

    // A bare date as upper bound leaves that day out; as lower bound it keeps it.
    RequestArchiveFilter day;
    // As text, a bare date sorts before any stamp of that day: "2026-03-01" comes before
    // "2026-03-01T10:00:00+00:00". So b and c are not below this upper bound, yet a lies above the
    // lower bound of its own day.
    day.bis = "2026-03-01";
    EXPECT_TRUE(list_archived_requests(d.conn, day)->empty());
    day.bis.reset();
    day.von = "2026-03-02";
    EXPECT_EQ(list_archived_requests(d.conn, day)->size(), 1u);

    // Enough rows to exceed the ceiling. Zero and negative limits turn into 50, 1000 is cut to
    // 200, and 7 is kept.
    for (int i = 0; i < 250; ++i) set_created(add(order("other")), "2025-01-01T00:00:00+00:00", true);
    const std::pair<std::int64_t, std::size_t> limits[] = {{0, 50}, {-5, 50}, {1000, 200}, {7, 7}};
    for (auto [limit, expected] : limits) {
        RequestArchiveFilter l;
        l.limit = limit;
        EXPECT_EQ(list_archived_requests(d.conn, l)->size(), expected) << limit;
    }
}

TEST_F(RequestsStore, SearchCoversNamesDescriptionAndMedicationLines) {
    NewRequest r = order("prescription");
    r.description = "Kompressionsstrümpfe";
    const std::string with_desc = add(r);
    const std::string with_med = add(order("follow_up"));
    exec(d.conn,
         "INSERT INTO request_medications (id, request_id, medication_name, created_at) VALUES ('m1', ?1, 'Ramipril', ?2)",
         {with_med, rfc3339(now())});
    // The letters are swapped on purpose: "rampi" does not occur in "Ramipril", and the search
    // does not guess at near misses.
    auto found = search_requests(d.conn, "rampi", 10);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    found = search_requests(d.conn, "RAMIPRIL", 10);
    ASSERT_TRUE(found && found->size() == 1u);
    EXPECT_EQ((*found)[0].id, with_med);
    found = search_requests(d.conn, "kompression", 10);
    ASSERT_TRUE(found && found->size() == 1u);
    EXPECT_EQ((*found)[0].id, with_desc);
    // Nothing stored here contains a percent sign, so it acts as a wildcard. Both requests would
    // match, and the limit of 1 still holds.
    EXPECT_EQ(search_requests(d.conn, "%", 1)->size(), 1u);
}

TEST_F(RequestsStore, BothSearchesFindEveryLetterInAnyCase) {
    int day = 0;
    // Each request gets its own day, and all are archived so that the archive list can see them as
    // well as the search. The day is a single digit after a fixed zero, which allows nine requests
    // at most.
    auto named = [&](const std::string& first, const std::string& last, const std::string& description) {
        NewRequest r = order("prescription");
        r.patient_first_name = first;
        r.patient_last_name = last;
        r.description = description;
        const std::string id = add(r);
        set_created(id, "2026-03-0" + std::to_string(++day) + "T00:00:00Z", true);
        return id;
    };
    const std::string mueller = named("Erika", "Müller", "Rollator");
    const std::string juergen = named("JÜRGEN", "Weber", "Größe XL");
    const std::string greek = named("Ηλίας", "ΣΟΦΟΣ", "Verband");
    const std::string plain = named("Anna", "Muster", "Einlagen");
    const std::string with_med = named("Anna", "Muster", "Nachfolge");
    exec(d.conn,
         "INSERT INTO request_medications (id, request_id, medication_name, created_at) "
         "VALUES ('m1', ?1, 'Öl-Tropfen', ?2)",
         {with_med, rfc3339(now())});

    // Each text must give the same hits in both searches. "mueller" finds nothing because ü is
    // folded in case but not spelled out as ue, "öl" is found through a medication line, and the
    // underscore in "m_ller" stands for one arbitrary character.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"müller", {mueller}},
        {"MÜLLER", {mueller}},
        {"mÜlLeR", {mueller}},
        {"jürgen", {juergen}},
        {"GRÖSSE", {juergen}},  // full case folding spells ß out
        {"größe", {juergen}},
        {"σοφοσ", {greek}},  // every sigma folds alike
        {"ηλίας", {greek}},
        {"ΣΟΦΟΣ", {greek}},
        {"σοφ", {greek}},
        {"öl", {with_med}},
        {"ÖL-TROPFEN", {with_med}},
        {"mueller", {}},
        {"ANNA", {plain, with_med}},
        {"m_ller", {mueller}},
    };
    // Ids are generated, so both sides are sorted and only the set of hits is compared, not the
    // order the searches return.
    auto ids_of = [](const std::vector<RequestRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.id);
        std::sort(out.begin(), out.end());
        return out;
    };
    // Taken by value because the expected ids are sorted in place and the table is const.
    for (auto [text, expected] : cases) {
        std::sort(expected.begin(), expected.end());
        auto found = search_requests(d.conn, text, 20);
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_EQ(ids_of(*found), expected) << "search " << text;
        RequestArchiveFilter f;
        f.q = text;
        auto page = list_archived_requests(d.conn, f);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(ids_of(*page), expected) << "archive " << text;
    }
}

TEST_F(RequestsStore, LinkedFilesAreListedAndCountedOnceAndGoWithTheirOwner) {
    const std::string r1 = add(order("prescription"));
    const std::string r2 = add(order("prescription"));
    const std::string r3 = add(order("prescription"));
    const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F'};
    // r2 is named twice on purpose: the file must still be listed and counted once for it. r1
    // comes first and is the owner, which matters for the deletion at the end.
    auto shared = insert_linked_attachment(d.conn, {r1, r2, r2}, "rezept.pdf", "application/pdf", pdf, "a@b.c");
    ASSERT_TRUE(shared) << shared.error().text();
    ASSERT_TRUE(insert_request_attachment(d.conn, r2, "own.pdf", "application/pdf", {}, "a@b.c"));
    EXPECT_EQ(count_rows(d.conn, "request_attachment_links"), 2);

    EXPECT_EQ(list_request_attachments(d.conn, r1)->size(), 1u);
    EXPECT_EQ(list_request_attachments(d.conn, r2)->size(), 2u);
    EXPECT_TRUE(list_request_attachments(d.conn, r3)->empty());
    auto counts = count_request_attachments(d.conn, std::nullopt, std::nullopt);
    ASSERT_TRUE(counts);
    std::map<std::string, std::int64_t> by_id(counts->begin(), counts->end());
    // A request without files is missing from the counts and does not appear with a zero, as r3
    // shows. r2 has two: the shared file and its own.
    EXPECT_EQ(by_id, (std::map<std::string, std::int64_t>{{r1, 1}, {r2, 2}}));
    EXPECT_EQ(*count_attachments_of_request(d.conn, r2), 2);
    EXPECT_TRUE(*attachment_belongs_to_request(d.conn, *shared, r2));
    EXPECT_FALSE(*attachment_belongs_to_request(d.conn, *shared, r3));

    for (const std::string& holder : {r1, r2}) {
        auto file = get_request_attachment_file(d.conn, holder, *shared);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->bytes, pdf);
    }
    // The file exists, but r3 has no link to it, so asking through r3 gives the same NotFound as a
    // missing file.
    EXPECT_EQ(get_request_attachment_file(d.conn, r3, *shared).error().kind, FachDbError::Kind::NotFound);
    // With an empty list there is no request the file could belong to, so the insert is refused.
    EXPECT_FALSE(insert_linked_attachment(d.conn, {}, "x.pdf", "application/pdf", pdf, "a@b.c"));

    // Deleting the owner takes the shared file away from r2 as well.
    ASSERT_TRUE(delete_request(d.conn, r1));
    // What remains for r2 is own.pdf, which was never tied to r1.
    EXPECT_EQ(list_request_attachments(d.conn, r2)->size(), 1u);
    EXPECT_EQ(delete_request(d.conn, r1).error().kind, FachDbError::Kind::NotFound);
}

TEST_F(RequestsStore, BatchNoteKeepsItsFirstCreatorAndNullReadsAsNone) {
    EXPECT_FALSE(*get_batch_note(d.conn, "b1"));
    ASSERT_TRUE(upsert_request_batch(d.conn, "b1", "erste", "a@b.c"));
    // The second save replaces the note but leaves the creator as it was. The caller gets no hint
    // that the batch already existed.
    ASSERT_TRUE(upsert_request_batch(d.conn, "b1", "zweite", "x@y.z"));
    EXPECT_EQ(*get_batch_note(d.conn, "b1"), std::optional<std::string>("zweite"));
    EXPECT_EQ(rows_as_text(d.conn, "SELECT created_by FROM request_batches"), "a@b.c|\n");
    exec(d.conn, "INSERT INTO request_batches (id, general_note, created_by, created_at) VALUES ('b2', NULL, 'a', 'b')");
    auto none = get_batch_note(d.conn, "b2");
    ASSERT_TRUE(none);
    // A row whose note is NULL reads the same as no row at all; callers cannot tell the two apart.
    EXPECT_FALSE(*none);
}

TEST_F(RequestsStore, PeriodCountsAndPatientViews) {
    const std::string a = add(order("prescription"));
    const std::string b = add(order("follow_up"));
    NewRequest erased = order("other");
    // This first name marks an erased patient. Such a request still counts in the period totals
    // but appears in neither the patient list nor the retention candidates.
    erased.patient_first_name = "[gelöscht]";
    add(erased);
    // A partially approved request counts as completed in the period figures but as open in the
    // patient list. That is why completed is 1 and open 2 among three requests, while the patient
    // has 2 requests and 2 open.
    ASSERT_TRUE(change_request_status(d.conn, b, "partially_approved", "x", std::nullopt));
    auto counts = count_requests_in_period(d.conn, "2000-01-01", "9999-01-01");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->total, 3);
    EXPECT_EQ(counts->completed, 1);
    EXPECT_EQ(counts->open, 2);
    EXPECT_EQ(counts->by_type.size(), 3u);
    auto patients = list_request_patients(d.conn);
    ASSERT_TRUE(patients && patients->size() == 1u);
    EXPECT_EQ((*patients)[0].request_count, 2);
    EXPECT_EQ((*patients)[0].open_count, 2);
    EXPECT_TRUE(list_retention_candidates(d.conn, 1)->empty());
    // A negative age moves the limit past the present, so even fresh requests qualify. The
    // patient's two requests give one candidate. The largest possible age below must neither
    // overflow nor fail.
    EXPECT_EQ(list_retention_candidates(d.conn, -1)->size(), 1u);
    EXPECT_TRUE(list_retention_candidates(d.conn, std::numeric_limits<std::int64_t>::max()));
    (void)a;
}

TEST_F(RequestsStore, DraftsKeepTheirCreatorAndUnknownIdsGetFreshOnes) {
    auto first = save_draft(d.conn, std::nullopt, "p1", "{\"a\":1}", "a@b.c");
    ASSERT_TRUE(first);
    // An id that is not stored is not adopted: the draft is saved under a new one, and the caller
    // has to go on with the id returned.
    auto second = save_draft(d.conn, std::string("unknown"), "p1", "{}", "x@y.z");
    ASSERT_TRUE(second);
    EXPECT_NE(*second, "unknown");
    auto again = save_draft(d.conn, *first, "p2", "{\"a\":2}", "x@y.z");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    auto drafts = list_drafts(d.conn);
    ASSERT_TRUE(drafts && drafts->size() == 2u);
    EXPECT_EQ((*drafts)[0].id, *first);
    EXPECT_EQ((*drafts)[0].created_by, "a@b.c");
    EXPECT_EQ((*drafts)[0].content_json, "{\"a\":2}");
    EXPECT_EQ(*delete_draft(d.conn, *first), 1);
    // Deleting returns the number of rows removed, so a second call gives 0 and no error, unlike
    // delete_request.
    EXPECT_EQ(*delete_draft(d.conn, *first), 0);
}

TEST_F(RequestsStore, CatalogFavouritesAndRecentItems) {
    auto items = list_catalog_items(d.conn);
    ASSERT_TRUE(items);
    // The schema check fills the catalog, so this number has to change along with the supplied
    // entries.
    EXPECT_EQ(items->size(), 73u);
    auto own = add_catalog_item(d.conn, {"Verbandmaterial", std::nullopt, "Mullbinde", std::nullopt, std::nullopt,
                                         "[\"8 cm\"]"});
    ASSERT_TRUE(own);
    auto row = get_catalog_item(d.conn, *own);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->quelle, "manuell");
    EXPECT_TRUE((*row)->ist_organisationsspezifisch);
    EXPECT_FALSE((*row)->hersteller);

    ASSERT_TRUE(add_employee_favorite(d.conn, "team@pflege.de", *own));
    // Marking the same item again succeeds and adds no second row, while an item missing from the
    // catalog is refused.
    ASSERT_TRUE(add_employee_favorite(d.conn, "team@pflege.de", *own));
    EXPECT_EQ(count_rows(d.conn, "employee_favorites"), 1);
    EXPECT_FALSE(add_employee_favorite(d.conn, "team@pflege.de", "kein-artikel"));
    EXPECT_EQ(*list_employee_favorites(d.conn, "team@pflege.de"), std::vector<std::string>{*own});
    EXPECT_EQ(*remove_employee_favorite(d.conn, "team@pflege.de", *own), 1);

    // Newest first: A, A, B, C gives A, B for two; six A before a B gives A alone.
    const std::string item_a = (*items)[0].id, item_b = (*items)[1].id, item_c = (*items)[2].id;
    int minute = 0;
    // The minute counts down from 59, so each later call stores an older request and the calls
    // read newest first. minute is set back to 0 before the second series.
    auto ordered = [&](const std::string& item) {
        NewRequest r = order("other");
        r.catalog_item_id = item;
        char at[40];
        std::snprintf(at, sizeof at, "2026-01-01T10:%02d:00+00:00", 59 - minute++);
        set_created(add(r), at);
    };
    for (const auto& item : {item_a, item_a, item_b, item_c}) ordered(item);
    EXPECT_EQ(*list_recent_catalog_items_by_user(d.conn, "team@pflege.de", 2),
              (std::vector<std::string>{item_a, item_b}));
    exec(d.conn, "DELETE FROM requests");
    minute = 0;
    // B is now the seventh newest order and is no longer found, though it was as the third above.
    // For a limit of two the lookup therefore goes back at least three orders but fewer than
    // seven, and may return fewer items than asked for.
    for (int i = 0; i < 6; ++i) ordered(item_a);
    ordered(item_b);
    EXPECT_EQ(*list_recent_catalog_items_by_user(d.conn, "team@pflege.de", 2), std::vector<std::string>{item_a});
    // Only success is checked: the largest limit must not overflow when the lookup works out how
    // far back to go.
    EXPECT_TRUE(list_recent_catalog_items_by_user(d.conn, "team@pflege.de", std::numeric_limits<std::int64_t>::max()));
    auto top = list_top_catalog_items(d.conn, 1);
    ASSERT_TRUE(top && top->size() == 1u);
    EXPECT_EQ((*top)[0].catalog_item_id, item_a);
    EXPECT_EQ((*top)[0].count, 6);
    EXPECT_FALSE(*last_catalog_order_date(d.conn, "Erika", "Muster", "1940-02-03", item_a, 14));
}

TEST_F(RequestsStore, AutomationsAreDueWhenActiveAndTheirTimeHasCome) {
    NewMedicationAutomation a{"Erika", "Muster", "1940-02-03", std::nullopt, "p1", "Ramipril", "[]", 7,
                              "freigabe_erforderlich", rfc3339(now()), "team@pflege.de"};
    auto id = insert_automation(d.conn, a);
    ASSERT_TRUE(id);
    // One second ahead is not due yet, so only the first automation counts below.
    a.naechste_ausfuehrung = rfc3339(now() + std::chrono::seconds(1));
    ASSERT_TRUE(insert_automation(d.conn, a));
    a.sicherheitsmodus = Sicherheitsmodus::as_read("halbautomatisch");
    EXPECT_FALSE(insert_automation(d.conn, a));
    EXPECT_EQ(list_due_automations(d.conn)->size(), 1u);
    ASSERT_TRUE(set_automation_status(d.conn, *id, "pausiert"));
    // Pausing takes the automation off the due list although its time has come; setting it back to
    // active brings it in again with its time unchanged.
    EXPECT_TRUE(list_due_automations(d.conn)->empty());
    EXPECT_FALSE(set_automation_status(d.conn, *id, "gestoppt"));
    ASSERT_TRUE(set_automation_status(d.conn, *id, "aktiv"));
    EXPECT_EQ(list_due_automations(d.conn)->size(), 1u);
    // An unknown id is no error here, unlike in change_request_status, so success does not prove
    // that an automation was changed.
    ASSERT_TRUE(set_automation_next_run(d.conn, "unbekannt", "2030-01-01T00:00:00+00:00"));
    EXPECT_EQ((*list_automations(d.conn))[0].id, *id);
    EXPECT_EQ(*delete_automation(d.conn, *id), 1);
}

}  // namespace
}  // namespace veltrano::fachdb_test
