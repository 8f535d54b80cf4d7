// Each closed set of stored words that the schema also holds a column to
// with a CHECK lists the same words as that CHECK on a fresh database, so
// the page's types (made from the sets) and the stored rows cannot part.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb_test {
namespace {

// The words of `CHECK (column IN ('a', 'b'))` in the table's stored definition.
std::set<std::string> checked_words(db::Connection& conn, const std::string& table, const std::string& column) {
    // SQLite keeps the text of the CREATE TABLE statement here, so the search below depends on how
    // the schema spells the column. A table that is not found yields an empty set, which fails the
    // comparison with any set that has words.
    const auto sql = scalar_text(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {table});
    if (!sql) return {};
    std::smatch list;
    // For status, the text "status TEXT NOT NULL CHECK (status IN ('a', 'b'))" captures "'a',
    // 'b'". No comma may stand between TEXT and CHECK, so a column without a CHECK cannot pick up
    // that of the next column. The word boundary keeps status from matching inside a name such as
    // old_status.
    const std::regex check("\\b" + column + " TEXT[^,]*CHECK \\(" + column + " IN \\(([^)]*)\\)\\)");
    if (!std::regex_search(*sql, list, check)) return {};
    std::set<std::string> words;
    // Needs to be a named string: the regex iterators below point into it and would dangle on a
    // temporary.
    const std::string inside = list[1];
    const std::regex quoted("'([^']*)'");
    // Each match takes both quotes of a word, so the ", " between two words is never read as one.
    // Group 1 is the word without its quotes.
    for (auto it = std::sregex_iterator(inside.begin(), inside.end(), quoted); it != std::sregex_iterator(); ++it)
        words.insert((*it)[1]);
    return words;
}

TEST(ValueSets, MatchTheSchemasChecks) {
    DataDb d;
    ASSERT_TRUE(fachdb::ensure_fachdb_schema(d.conn));
    // A set appears once for each column it governs, so kOrgSides is checked against three columns
    // in two tables.
    const struct {
        const ValueSet& set;
        const char* table;
        const char* column;
    } cases[] = {
        {fachdb::kRequestTypes, "requests", "request_type"},
        {fachdb::kRequestStatuses, "requests", "status"},
        {fachdb::kRequestMedicationStatuses, "request_medications", "status"},
        {fachdb::kHausbesuchStatuses, "hausbesuche", "status"},
        {fachdb::kHausbesuchPrioritaeten, "hausbesuche", "prioritaet"},
        {fachdb::kHausbesuchZeitraeume, "hausbesuche", "zeitraum_typ"},
        {fachdb::kKalenderKategorien, "kalender_termine", "kategorie"},
        {fachdb::kKalenderStatuses, "kalender_termine", "status"},
        {fachdb::kKalenderWiederholungen, "kalender_termine", "wiederholung_typ"},
        {fachdb::kVorgangTypen, "kommunikations_threads", "vorgang_typ"},
        {fachdb::kNachrichtRichtungen, "kommunikations_nachrichten", "richtung"},
        {fachdb::kAutomationStatuses, "medication_automations", "status"},
        {fachdb::kRequestDirections, "requests", "direction"},
        {fachdb::kRequestDirections, "hausbesuche", "direction"},
        {fachdb::kRequestUrgencies, "requests", "urgency"},
        {fachdb::kOrgTypes, "partners", "org_type"},
        {fachdb::kOrgSides, "hausbesuche", "vorgeschlagen_von"},
        {fachdb::kOrgSides, "kalender_termine", "vorgeschlagen_von"},
        {fachdb::kOrgSides, "kalender_termine", "ersteller_rolle"},
        {fachdb::kQuartalsregeln, "versichertenkarten_regeln", "quartalsregel"},
        {fachdb::kSicherheitsmodi, "medication_automations", "sicherheitsmodus"},
    };
    for (const auto& c : cases) {
        const std::set<std::string> declared(c.set.values.begin(), c.set.values.end());
        // The std::set drops repeats, which the comparison below could not notice: a, a, b becomes
        // two words against three listed.
        EXPECT_EQ(declared.size(), c.set.values.size()) << c.set.name << " names a word twice";
        // Both sides are sets, so the order of the words in schema and code does not matter. The
        // check is not fatal, so one run reports every column that differs.
        EXPECT_EQ(checked_words(d.conn, c.table, c.column), declared) << c.set.name << " vs " << c.table << "." << c.column;
    }
}

TEST(ValueSets, AWordFromOutsideIsTakenOnlyWhenItIsInItsSet) {
    EXPECT_EQ(fachdb::VerlaufAktion::of("durchgefuehrt")->text(), "durchgefuehrt");
    EXPECT_FALSE(fachdb::VerlaufAktion::of("neu_angefragt"));
    EXPECT_FALSE(fachdb::VerlaufAktion::of(""));
    // These two are settled when the file is compiled, so a wrong set breaks the build. The second
    // shows that the lookup minds upper and lower case.
    static_assert(fachdb::kRequestStatuses.contains("partially_approved"));
    static_assert(!fachdb::kRequestStatuses.contains("Received"));
}

}  // namespace
}  // namespace veltrano::fachdb_test
