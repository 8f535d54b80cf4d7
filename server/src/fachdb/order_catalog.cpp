/*
 * Holds the SQL for drafts, catalog items and favourites, and derives order history from
 * `requests`, which is only read here. Whole rows are read through the columns() list of their
 * struct, single ids and dates through first_text. The history reads skip requests without a
 * catalog item and differ in what they collapse: item and variant per patient, item per user, or
 * item over all requests. Apart from the constant SQL texts built on first use, the functions
 * share no state but the connection.
 */
#include "fachdb/order_catalog.hpp"

#include <chrono>
#include <limits>
#include <unordered_set>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

db::DbResult<std::string> first_text(const db::Row& row) { return row.text(0); }

db::DbResult<DraftRow> read_draft(const db::Row& row) { return read_columns<DraftRow>(row, DraftRow::columns()); }

db::DbResult<CatalogItemRow> read_catalog_item(const db::Row& row) {
    return read_columns<CatalogItemRow>(row, CatalogItemRow::columns());
}

// The text is built once and handed out by reference; callers append their WHERE or ORDER BY to a
// copy.
const std::string& select_catalog_columns() {
    static const std::string sql = "SELECT " + column_names(CatalogItemRow::columns()) + " FROM catalog_items";
    return sql;
}

}  // namespace

FachResult<std::vector<DraftRow>> list_drafts(db::Connection& conn) {
    static const std::string sql =
        "SELECT " + column_names(DraftRow::columns()) + " FROM drafts ORDER BY updated_at DESC";
    return query_list<DraftRow>(conn, sql, {}, read_draft);
}

// Tries the update first and lets its row count decide. If the given id matches no draft, for
// example because it was deleted meanwhile, control falls through to the insert and the draft gets
// a different id. Callers must therefore go on with the returned id, not the one they passed.
FachResult<std::string> save_draft(db::Connection& conn, const std::optional<std::string>& id,
                                   const std::string& partner_id, const std::string& content_json,
                                   const std::string& created_by) {
    const std::string at = now_text();
    if (id) {
        auto n = execute(conn, "UPDATE drafts SET partner_id = ?1, content_json = ?2, updated_at = ?3 WHERE id = ?4",
                         {partner_id, content_json, at, *id});
        if (!n) return std::unexpected(n.error());
        if (*n > 0) return *id;
    }
    const std::string new_id = new_uuid_v4();
    // ?5 is used twice, so a new draft starts with equal creation and update times.
    auto r = execute(conn,
                     "INSERT INTO drafts (id, partner_id, content_json, created_by, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                     {new_id, partner_id, content_json, created_by, at});
    if (!r) return std::unexpected(r.error());
    return new_id;
}

FachResult<std::int64_t> delete_draft(db::Connection& conn, const std::string& id) {
    return execute(conn, "DELETE FROM drafts WHERE id = ?1", {id});
}

FachResult<std::vector<CatalogItemRow>> list_catalog_items(db::Connection& conn) {
    return query_list<CatalogItemRow>(conn, select_catalog_columns() + " ORDER BY kategorie, name", {},
                                      read_catalog_item);
}

FachResult<std::optional<CatalogItemRow>> get_catalog_item(db::Connection& conn, const std::string& id) {
    return query_optional<CatalogItemRow>(conn, select_catalog_columns() + " WHERE id = ?1", {id},
                                          read_catalog_item);
}

FachResult<std::string> add_catalog_item(db::Connection& conn, const CatalogItemContent& item) {
    // Numbers the placeholders from the count of content fields: ?1 is the id, the fields take ?2
    // to ?n+1, and created_at takes ?n+2. With three fields the values would read ?1, ?2, ?3, ?4,
    // 'manuell', 1, ?5. The source and the organisation flag are literals and use up no number, so
    // a field added to CatalogItemContent shifts the rest by itself.
    static const std::string sql = [] {
        const std::size_t n = std::tuple_size_v<decltype(CatalogItemContent::fields())>;
        std::string values;
        for (std::size_t i = 2; i <= n + 1; ++i) values += ", ?" + std::to_string(i);
        return "INSERT INTO catalog_items (id, " + column_names(CatalogItemContent::fields()) +
               ", quelle, ist_organisationsspezifisch, created_at) VALUES (?1" + values + ", 'manuell', 1, ?" +
               std::to_string(n + 2) + ")";
    }();
    const std::string id = new_uuid_v4();
    // Must be filled in the order of the numbering above: id, content fields, time.
    db::Params params{id};
    for (auto& p : column_params(item, CatalogItemContent::fields())) params.push_back(std::move(p));
    params.emplace_back(now_text());
    auto r = execute(conn, sql, params);
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<void> add_employee_favorite(db::Connection& conn, const std::string& employee_email,
                                       const std::string& catalog_item_id) {
    // The row count is dropped, so callers cannot tell a new favourite from one that already
    // existed. OR IGNORE covers the duplicate but not a foreign key violation, which still comes
    // back as an error.
    auto r = execute(conn,
                     "INSERT OR IGNORE INTO employee_favorites (id, employee_email, catalog_item_id, created_at) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     {new_uuid_v4(), employee_email, catalog_item_id, now_text()});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::int64_t> remove_employee_favorite(db::Connection& conn, const std::string& employee_email,
                                                  const std::string& catalog_item_id) {
    return execute(conn, "DELETE FROM employee_favorites WHERE employee_email = ?1 AND catalog_item_id = ?2",
                   {employee_email, catalog_item_id});
}

FachResult<std::vector<std::string>> list_employee_favorites(db::Connection& conn, const std::string& employee_email) {
    return query_list<std::string>(
        conn, "SELECT catalog_item_id FROM employee_favorites WHERE employee_email = ?1 ORDER BY created_at DESC",
        {employee_email}, first_text);
}

FachResult<std::vector<OrderedCatalogItem>> list_catalog_items_ordered_for_patient(db::Connection& conn,
                                                                                  const std::string& first_name,
                                                                                  const std::string& last_name,
                                                                                  const std::string& dob) {
    // Each group is placed by its newest request. If A was ordered on days 1 and 5 and B on day 3,
    // A comes first and appears once. Requests without a variant form one group per item, since
    // GROUP BY treats NULLs as equal. Item and variant break ties, so equal times still give a
    // stable order.
    static const std::string sql = "SELECT " + column_names(OrderedCatalogItem::columns()) +
                                   " FROM requests WHERE catalog_item_id IS NOT NULL AND patient_first_name = ?1 "
                                   "AND patient_last_name = ?2 AND patient_dob = ?3 "
                                   "GROUP BY catalog_item_id, gewaehlte_variante "
                                   "ORDER BY MAX(created_at) DESC, catalog_item_id, gewaehlte_variante";
    return query_list<OrderedCatalogItem>(conn, sql, {first_name, last_name, dob}, [](const db::Row& row) {
        return read_columns<OrderedCatalogItem>(row, OrderedCatalogItem::columns());
    });
}

FachResult<std::optional<std::string>> last_catalog_order_date(db::Connection& conn, const std::string& first_name,
                                                               const std::string& last_name, const std::string& dob,
                                                               const std::string& catalog_item_id,
                                                               std::int64_t window_days) {
    // A window beyond the clock's range reaches back to the range's start.
    __extension__ using Wide = __int128;
    // Widening window_days first makes the whole product 128 bits wide. Seven days are
    // 604,800,000,000,000 ns, but 64 bits hold only about 106,751 days, so a larger window would
    // overflow before it could be clamped.
    const Wide cutoff_ns = Wide(now().time_since_epoch().count()) - Wide(window_days) * 86'400 * 1'000'000'000;
    const Wide lo = std::numeric_limits<std::int64_t>::min();
    const Wide hi = std::numeric_limits<std::int64_t>::max();
    // The upper bound matters for negative windows, which move the cutoff into the future.
    const auto clamped = static_cast<std::int64_t>(cutoff_ns < lo ? lo : cutoff_ns > hi ? hi : cutoff_ns);
    // The cutoff is compared with created_at as text, which matches the order in time only while
    // stored times have the form rfc3339 produces. A request exactly at the cutoff still counts.
    return query_optional<std::string>(
        conn,
        "SELECT created_at FROM requests WHERE patient_first_name = ?1 AND patient_last_name = ?2 AND "
        "patient_dob = ?3 AND catalog_item_id = ?4 AND created_at >= ?5 ORDER BY created_at DESC LIMIT 1",
        {first_name, last_name, dob, catalog_item_id, rfc3339(TimePoint{std::chrono::nanoseconds(clamped)})},
        first_text);
}

FachResult<std::vector<std::string>> list_recent_catalog_items_by_user(db::Connection& conn,
                                                                       const std::string& email, std::int64_t n) {
    // Three times n saturates instead of overflowing; a negative count reads
    // every row (SQLite's negative LIMIT) and keeps the first id.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Dividing the limits keeps the test itself from overflowing. For n = 5 this reads 15 rows,
    // leaving room for repeats. Should those 15 name only two items, the answer has two, even if
    // older requests hold others.
    const std::int64_t rows = n > kMax / 3 ? kMax : n < kMin / 3 ? kMin : 3 * n;
    auto ids = query_list<std::string>(conn,
                                       "SELECT catalog_item_id FROM requests WHERE catalog_item_id IS NOT NULL AND "
                                       "created_by = ?1 ORDER BY created_at DESC LIMIT ?2",
                                       {email, rows}, first_text);
    if (!ids) return ids;
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Rows come newest first, so keeping the first sight of an id keeps its latest order. With n =
    // 2 and the rows A, A, B, C, A, C the result is A, B.
    for (auto& id : *ids) {
        if (!seen.insert(id).second) continue;
        out.push_back(std::move(id));
        // Tested after the append, which is why a negative n still yields one id. For n = 0 the
        // LIMIT is 0 as well and the loop body never runs.
        if (static_cast<std::int64_t>(out.size()) >= n) break;
    }
    return out;
}

// Counts requests, not patients or users, so repeated orders by one person weigh fully. Items with
// equal counts have no fixed order among themselves. SQLite reads a negative LIMIT as none, so a
// negative n lists every ordered item.
FachResult<std::vector<CatalogItemOrderCount>> list_top_catalog_items(db::Connection& conn, std::int64_t n) {
    return query_list<CatalogItemOrderCount>(
        conn,
        "SELECT catalog_item_id, COUNT(*) AS n FROM requests WHERE catalog_item_id IS NOT NULL "
        "GROUP BY catalog_item_id ORDER BY n DESC LIMIT ?1",
        {n}, [](const db::Row& row) -> db::DbResult<CatalogItemOrderCount> {
            auto id = row.text(0);
            if (!id) return fail_with(id);
            auto count = row.i64(1);
            if (!count) return fail_with(count);
            return CatalogItemOrderCount{std::move(*id), *count};
        });
}

}  // namespace veltrano::fachdb
