/*
 * Gives tables of the two databases rising revision numbers, so that a reader can tell whether the
 * tables it read have changed. SQLite's pre-update hook notes table names in a watch per
 * connection; a count turns the noted names into numbers and publishes a new snapshot. Both
 * databases draw on one counter, so their numbers can be compared. Published snapshots are
 * replaced, not edited, so a reader may keep an old one.
 */
#include "keystore/table_changes.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace veltrano {

namespace {

// A watched connection: the tables its statements changed since the last
// count, and what was seen of the file's other changes then.
struct Watch {
    std::vector<std::string> changed;  // the one noted last at the back, for a statement's next row
    std::optional<db::ChangeStamp> stamp;
    std::uint64_t generation = 0;
};

void note_row(void* watch, sqlite3*, int, const char* database, const char* table, sqlite3_int64, sqlite3_int64) {
    auto& w = *static_cast<Watch*>(watch);
    // A backup's export writes an attached file, not this one.
    if (std::strcmp(database, "main") != 0) return;
    // Spares the search when a statement changes many rows of one table in succession.
    if (!w.changed.empty() && w.changed.back() == table) return;
    if (std::ranges::find(w.changed, std::string_view(table)) == w.changed.end()) w.changed.emplace_back(table);
}

}  // namespace

std::uint64_t TableRevisions::of(std::span<const TableName> tables) const {
    std::uint64_t revision = 0;
    for (const auto& t : tables) {
        const auto s = static_cast<std::size_t>(t.store);
        // A whole-store number covers each of its tables: with whole 5 and a table at 3 the result
        // is 5; once that table reaches 7, it is 7.
        revision = std::max(revision, whole_[s]);
        if (const auto it = tables_[s].find(t.name); it != tables_[s].end()) revision = std::max(revision, it->second);
    }
    return revision;
}

// Lives on the heap because the hooks keep the addresses of its watches, which must survive a move
// of the owner.
struct TableChanges::Impl {
    std::array<Watch, 2> watches;
    std::uint64_t last = 0;  // the last number given
    std::shared_ptr<const TableRevisions> published = std::make_shared<TableRevisions>();

    // What `conn` changed, into `next`; true when anything did.
    bool count(Store store, db::Connection& conn, std::optional<TableRevisions>& next) {
        const auto s = static_cast<std::size_t>(store);
        Watch& w = watches[s];
        const auto revisions = [&]() -> TableRevisions& {
            if (!next) next = *published;
            return *next;
        };
        const std::optional<db::ChangeStamp> stamp =
            store == Store::data ? conn.schema_checked_at() : std::optional<db::ChangeStamp>{};
        const std::uint64_t generation = store == Store::keys ? conn.quiet_generation() : 0;
        // Setting the hook returns the argument set before it, so a connection not yet watched,
        // such as a reopened one, shows up here; its earlier changes are unknown, and the whole
        // store gets a new number.
        const bool watched = sqlite3_preupdate_hook(conn.handle(), &note_row, &w) == &w;
        if (!watched || stamp != w.stamp || generation != w.generation) {
            w.stamp = stamp;
            w.generation = generation;
            // The new whole-store number already exceeds what these names would have received.
            w.changed.clear();
            revisions().whole_[s] = ++last;
            return true;
        }
        if (w.changed.empty()) return false;
        const std::uint64_t now = ++last;
        auto& tables = revisions().tables_[s];
        for (auto& name : w.changed) tables.insert_or_assign(std::move(name), now);
        w.changed.clear();
        return true;
    }
};

TableChanges::TableChanges() : impl_(std::make_unique<Impl>()) {}
TableChanges::~TableChanges() = default;
TableChanges::TableChanges(TableChanges&&) noexcept = default;
TableChanges& TableChanges::operator=(TableChanges&&) noexcept = default;

void TableChanges::count(db::Connection* data, db::Connection& keys) {
    std::optional<TableRevisions> next;
    if (data != nullptr && data->is_open()) impl_->count(Store::data, *data, next);
    if (keys.is_open()) impl_->count(Store::keys, keys, next);
    // With nothing changed the same snapshot stays published.
    if (next) impl_->published = std::make_shared<const TableRevisions>(std::move(*next));
}

std::shared_ptr<const TableRevisions> TableChanges::revisions() const { return impl_->published; }

}  // namespace veltrano
