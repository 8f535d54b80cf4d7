/*
 * Keeps the settings tables in SQLite: singleton rows for the own rules and one row per partner
 * for what partners announced. Getters pass a statement and a row reader to the query helpers; a
 * reader takes columns by position and stops with the error of the first one that fails. Setters,
 * apart from the one for the last generated quarter, are upserts, so first and later writes take
 * the same path and a column missing from the update list keeps its first value. Own settings and
 * request limits are stamped here with the current time, while partner deadlines and acceptance
 * hints carry the caller's received_at.
 */
#include "fachdb/org_rules.hpp"

#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// Expects the column order of get_deadline_settings. The two day counts are both integers, so
// swapping them in the SELECT would still read without an error and exchange their meaning.
db::DbResult<DeadlineSettingsRow> read_deadline_settings(const db::Row& row) {
    auto annahmeschluss = row.i64(0);
    // Each result is checked before it is dereferenced, because it may hold an error instead of a
    // value; fail_with carries that error into this reader's own result type.
    if (!annahmeschluss) return fail_with(annahmeschluss);
    auto vorwarnung = row.i64(1);
    if (!vorwarnung) return fail_with(vorwarnung);
    auto notfall = row.flag(2);
    if (!notfall) return fail_with(notfall);
    auto updated = row.text(3);
    if (!updated) return fail_with(updated);
    return DeadlineSettingsRow{*annahmeschluss, *vorwarnung, *notfall, std::move(*updated)};
}

// Same values as read_deadline_settings, moved up by one because partner_id comes first: the
// emergency flag is column 3 here and column 2 there. The single lookup and the list both use it.
db::DbResult<PartnerDeadlineSettingsRow> read_partner_deadline_settings(const db::Row& row) {
    auto partner_id = row.text(0);
    if (!partner_id) return fail_with(partner_id);
    auto annahmeschluss = row.i64(1);
    if (!annahmeschluss) return fail_with(annahmeschluss);
    auto vorwarnung = row.i64(2);
    if (!vorwarnung) return fail_with(vorwarnung);
    auto notfall = row.flag(3);
    if (!notfall) return fail_with(notfall);
    auto received = row.text(4);
    if (!received) return fail_with(received);
    // Filled by position in the order of the struct's fields. Two neighbouring fields are 64-bit
    // integers, so the compiler would not notice an exchange.
    return PartnerDeadlineSettingsRow{std::move(*partner_id), *annahmeschluss, *vorwarnung, *notfall,
                                      std::move(*received)};
}

// The single lookup appends its WHERE clause to this text and the list runs it as it stands, so it
// has to end after the table name. The column order is what read_partner_deadline_settings relies
// on.
constexpr const char* kPartnerDeadlineColumns =
    "SELECT partner_id, annahmeschluss_tage_vorher, vorwarnung_tage_vorher, notfall_ausnahme_erlaubt, received_at "
    "FROM partner_deadline_settings";

// Used in the same two ways; its columns must stay in the order that
// read_partner_request_limit_row reads.
constexpr const char* kPartnerRequestLimitColumns =
    "SELECT partner_id, max_open_requests, updated_at FROM partner_request_limits";

}  // namespace

// Stands outside the unnamed namespace because the header declares it; a statement written
// elsewhere can use it if it selects the same three columns first.
db::DbResult<PartnerRequestLimitRow> read_partner_request_limit_row(const db::Row& row) {
    auto partner_id = row.text(0);
    if (!partner_id) return fail_with(partner_id);
    // A result around an optional. The test below catches only a failed read; NULL is a successful
    // read with an empty optional, which is passed on as such, so a stored 0 stays distinct from
    // no limit.
    auto max_open = row.opt_i64(1);
    if (!max_open) return fail_with(max_open);
    auto updated = row.text(2);
    if (!updated) return fail_with(updated);
    return PartnerRequestLimitRow{std::move(*partner_id), *max_open, std::move(*updated)};
}

// ------------------------------------------------------------ own settings

FachResult<std::optional<ArchiveSettingsRow>> get_archive_settings(db::Connection& conn) {
    // The lambda spells out its return type because its return statements have different types, an
    // error in one place and a row in the other, and none could be deduced.
    return query_optional<ArchiveSettingsRow>(
        conn, "SELECT archive_delay_hours, updated_at FROM archive_settings WHERE id = 'singleton'", {},
        [](const db::Row& row) -> db::DbResult<ArchiveSettingsRow> {
            auto delay = row.i64(0);
            if (!delay) return fail_with(delay);
            auto updated = row.text(1);
            if (!updated) return fail_with(updated);
            return ArchiveSettingsRow{*delay, std::move(*updated)};
        });
}

FachResult<void> set_archive_settings(db::Connection& conn, std::int64_t archive_delay_hours) {
    // ?2 fills both time columns, so they are equal after the insert. Saving 24 and later 48
    // leaves one row with delay 48, the created_at of the first call and the updated_at of the
    // second.
    return as_void(execute(conn,
                           "INSERT INTO archive_settings (id, archive_delay_hours, created_at, updated_at) "
                           "VALUES ('singleton', ?1, ?2, ?2) "
                           "ON CONFLICT(id) DO UPDATE SET archive_delay_hours = excluded.archive_delay_hours, "
                           "updated_at = excluded.updated_at",
                           {archive_delay_hours, now_text()}));
}

FachResult<std::optional<DeadlineSettingsRow>> get_deadline_settings(db::Connection& conn) {
    return query_optional<DeadlineSettingsRow>(
        conn,
        "SELECT annahmeschluss_tage_vorher, vorwarnung_tage_vorher, notfall_ausnahme_erlaubt, updated_at "
        "FROM deadline_settings WHERE id = 'singleton'",
        {}, read_deadline_settings);
}

FachResult<void> set_deadline_settings(db::Connection& conn, const DeadlineSettingsRow& s) {
    // The three values are replaced together. A caller that wants to change one of them has to
    // read the row first and pass the other two back. ?4 serves as both times on insert.
    return as_void(execute(conn,
                           "INSERT INTO deadline_settings (id, annahmeschluss_tage_vorher, vorwarnung_tage_vorher, "
                           "notfall_ausnahme_erlaubt, created_at, updated_at) VALUES ('singleton', ?1, ?2, ?3, ?4, ?4) "
                           "ON CONFLICT(id) DO UPDATE SET "
                           "annahmeschluss_tage_vorher = excluded.annahmeschluss_tage_vorher, "
                           "vorwarnung_tage_vorher = excluded.vorwarnung_tage_vorher, "
                           "notfall_ausnahme_erlaubt = excluded.notfall_ausnahme_erlaubt, "
                           "updated_at = excluded.updated_at",
                           {s.annahmeschluss_tage_vorher, s.vorwarnung_tage_vorher, s.notfall_ausnahme_erlaubt,
                            now_text()}));
}

FachResult<std::optional<AnnahmezeitenRegelnRow>> get_annahmezeiten_regeln(db::Connection& conn) {
    return query_optional<AnnahmezeitenRegelnRow>(
        conn, "SELECT hinweise_json, updated_at FROM annahmezeiten_regeln WHERE id = 'singleton'", {},
        [](const db::Row& row) -> db::DbResult<AnnahmezeitenRegelnRow> {
            auto hinweise = row.text(0);
            if (!hinweise) return fail_with(hinweise);
            auto updated = row.text(1);
            if (!updated) return fail_with(updated);
            return AnnahmezeitenRegelnRow{std::move(*hinweise), std::move(*updated)};
        });
}

FachResult<void> set_annahmezeiten_regeln(db::Connection& conn, const std::string& hinweise_json,
                                          const std::string& created_by) {
    // created_by is bound on every call but is missing from the update list, so the name given by
    // a later caller is dropped without an error.
    return as_void(execute(conn,
                           "INSERT INTO annahmezeiten_regeln (id, hinweise_json, created_by, created_at, updated_at) "
                           "VALUES ('singleton', ?1, ?2, ?3, ?3) "
                           "ON CONFLICT(id) DO UPDATE SET hinweise_json = excluded.hinweise_json, "
                           "updated_at = excluded.updated_at",
                           {hinweise_json, created_by, now_text()}));
}

FachResult<std::optional<VersichertenkartenRegelnRow>> get_versichertenkarten_regeln(db::Connection& conn) {
    return query_optional<VersichertenkartenRegelnRow>(
        conn,
        "SELECT zeitfenster_json, quartalsregel, partner_ids_json, letzter_generierter_quartalsanfang, updated_at "
        "FROM versichertenkarten_regeln WHERE id = 'singleton'",
        {}, [](const db::Row& row) -> db::DbResult<VersichertenkartenRegelnRow> {
            auto zeitfenster = row.text(0);
            if (!zeitfenster) return fail_with(zeitfenster);
            auto regel = row.text(1);
            if (!regel) return fail_with(regel);
            // This column and the next are read as optional, since NULL is an ordinary state for
            // them: no partner list was given, or no quarter start has been noted yet.
            auto partner_ids = row.opt_text(2);
            if (!partner_ids) return fail_with(partner_ids);
            auto letzter = row.opt_text(3);
            if (!letzter) return fail_with(letzter);
            auto updated = row.text(4);
            if (!updated) return fail_with(updated);
            // The rule text becomes a Quartalsregel only here on the way out; the setter binds the
            // caller's string as it is.
            return VersichertenkartenRegelnRow{std::move(*zeitfenster), Quartalsregel::as_read(*regel),
                                               std::move(*partner_ids), std::move(*letzter), std::move(*updated)};
        });
}

FachResult<void> set_versichertenkarten_regeln(db::Connection& conn, const std::string& zeitfenster_json,
                                               const std::string& quartalsregel,
                                               const std::optional<std::string>& partner_ids_json,
                                               const std::string& created_by) {
    // letzter_generierter_quartalsanfang is in neither column list. Adding it to the update list
    // would overwrite the noted quarter with the insert's default each time the rule is edited.
    return as_void(execute(conn,
                           "INSERT INTO versichertenkarten_regeln (id, zeitfenster_json, quartalsregel, "
                           "partner_ids_json, created_by, created_at, updated_at) "
                           "VALUES ('singleton', ?1, ?2, ?3, ?4, ?5, ?5) "
                           "ON CONFLICT(id) DO UPDATE SET zeitfenster_json = excluded.zeitfenster_json, "
                           "quartalsregel = excluded.quartalsregel, partner_ids_json = excluded.partner_ids_json, "
                           "updated_at = excluded.updated_at",
                           {zeitfenster_json, quartalsregel, partner_ids_json, created_by, now_text()}));
}

FachResult<void> set_last_generated_quarter_start(db::Connection& conn, const std::string& quarter_start) {
    // A plain update and no upsert, because an insert from here would have no time window or rule
    // text to fill in. updated_at is left alone, so it dates the last rule change and not the last
    // generation.
    return as_void(execute(
        conn, "UPDATE versichertenkarten_regeln SET letzter_generierter_quartalsanfang = ?1 WHERE id = 'singleton'",
        {quarter_start}));
}

// ------------------------------------------------------- partners' rules

FachResult<std::optional<PartnerDeadlineSettingsRow>> get_partner_deadline_settings(db::Connection& conn,
                                                                                    const std::string& partner_id) {
    // The constant is wrapped in std::string because two C strings cannot be joined with +. A
    // partner without a row gives an empty optional; there is no fallback to the own deadline
    // settings here.
    return query_optional<PartnerDeadlineSettingsRow>(
        conn, std::string(kPartnerDeadlineColumns) + " WHERE partner_id = ?1", {partner_id},
        read_partner_deadline_settings);
}

FachResult<std::vector<PartnerDeadlineSettingsRow>> list_partner_deadline_settings(db::Connection& conn) {
    // The shared text has no ORDER BY, so a caller that needs a stable order has to sort the
    // result.
    return query_list<PartnerDeadlineSettingsRow>(conn, kPartnerDeadlineColumns, {}, read_partner_deadline_settings);
}

FachResult<void> upsert_partner_deadline_settings(db::Connection& conn, const PartnerDeadlineSettingsRow& row) {
    // ON CONFLICT(partner_id) needs a unique or primary key on that column, otherwise SQLite
    // rejects the statement. The stored received_at is not compared with the new one: the last
    // call wins.
    return as_void(execute(conn,
                           "INSERT INTO partner_deadline_settings (partner_id, annahmeschluss_tage_vorher, "
                           "vorwarnung_tage_vorher, notfall_ausnahme_erlaubt, received_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                           "ON CONFLICT(partner_id) DO UPDATE SET "
                           "annahmeschluss_tage_vorher = excluded.annahmeschluss_tage_vorher, "
                           "vorwarnung_tage_vorher = excluded.vorwarnung_tage_vorher, "
                           "notfall_ausnahme_erlaubt = excluded.notfall_ausnahme_erlaubt, "
                           "received_at = excluded.received_at",
                           {row.partner_id, row.annahmeschluss_tage_vorher, row.vorwarnung_tage_vorher,
                            row.notfall_ausnahme_erlaubt, row.received_at}));
}

FachResult<std::optional<PartnerAnnahmezeitenRow>> get_partner_annahmezeiten(db::Connection& conn,
                                                                            const std::string& partner_id) {
    return query_optional<PartnerAnnahmezeitenRow>(
        conn, "SELECT partner_id, hinweise_json, received_at FROM partner_annahmezeiten WHERE partner_id = ?1",
        {partner_id}, [](const db::Row& row) -> db::DbResult<PartnerAnnahmezeitenRow> {
            // A local of the lambda, which captures nothing. It holds the id read from the row,
            // not the function's argument of the same name.
            auto partner_id = row.text(0);
            if (!partner_id) return fail_with(partner_id);
            auto hinweise = row.text(1);
            if (!hinweise) return fail_with(hinweise);
            auto received = row.text(2);
            if (!received) return fail_with(received);
            return PartnerAnnahmezeitenRow{std::move(*partner_id), std::move(*hinweise), std::move(*received)};
        });
}

FachResult<void> upsert_partner_annahmezeiten(db::Connection& conn, const PartnerAnnahmezeitenRow& row) {
    // The text and its received_at are replaced together, so the time always belongs to the stored
    // text.
    return as_void(execute(conn,
                           "INSERT INTO partner_annahmezeiten (partner_id, hinweise_json, received_at) "
                           "VALUES (?1, ?2, ?3) ON CONFLICT(partner_id) DO UPDATE SET "
                           "hinweise_json = excluded.hinweise_json, received_at = excluded.received_at",
                           {row.partner_id, row.hinweise_json, row.received_at}));
}

FachResult<std::optional<PartnerRequestLimitRow>> get_partner_request_limit(db::Connection& conn,
                                                                            const std::string& partner_id) {
    // Three outcomes have to be told apart: an error, no row for the partner, and a row whose
    // max_open_requests is empty. A caller must look through both optionals before it has a number
    // to compare with.
    return query_optional<PartnerRequestLimitRow>(
        conn, std::string(kPartnerRequestLimitColumns) + " WHERE partner_id = ?1", {partner_id},
        read_partner_request_limit_row);
}

FachResult<std::vector<PartnerRequestLimitRow>> list_partner_request_limits(db::Connection& conn) {
    return query_list<PartnerRequestLimitRow>(conn, kPartnerRequestLimitColumns, {}, read_partner_request_limit_row);
}

FachResult<void> upsert_partner_request_limit(db::Connection& conn, const std::string& partner_id,
                                              std::optional<std::int64_t> max_open_requests) {
    // An empty optional also overwrites an earlier number: after 5 and then none, the row is still
    // there with NULL in the limit.
    return as_void(execute(conn,
                           "INSERT INTO partner_request_limits (partner_id, max_open_requests, updated_at) "
                           "VALUES (?1, ?2, ?3) ON CONFLICT(partner_id) DO UPDATE SET "
                           "max_open_requests = excluded.max_open_requests, updated_at = excluded.updated_at",
                           {partner_id, max_open_requests, now_text()}));
}

FachResult<std::int64_t> count_open_outgoing_requests(db::Connection& conn, const std::string& partner_id) {
    // Statuses are excluded by name, so a status added later counts as open until it is listed
    // here. With two requests in some other status and three issued ones the result is 2. COUNT
    // yields one row even without a match, which lets query_single return 0.
    return query_single<std::int64_t>(conn,
                                      "SELECT COUNT(*) FROM requests WHERE partner_id = ?1 AND direction = 'outgoing' "
                                      "AND status NOT IN ('issued', 'rejected', 'completed')",
                                      {partner_id}, [](const db::Row& row) { return row.i64(0); });
}

}  // namespace veltrano::fachdb
