#pragma once
// Which tables of the two databases have changed, so that what shows only
// some of them (a list the page polls) is known to be unchanged while the
// others change: a relay run's bookkeeping in the outbox, a login's row in
// the key store's audit, a pruning of kept answers. Every row that a
// statement of this process inserts, updates or deletes in a file's main
// database is noted for its table by the connection's preupdate hook, and
// counted at the next `count`. SQLite calls that hook for every row of every
// table, and while it is there never empties a table at once, as it may
// otherwise do for a DELETE without WHERE, unseen by any hook.
//
// What the hook cannot see counts as a change of every table of its file:
// a connection it has not watched before (opened at a login or a restore;
// its first statements ran unwatched), and for data.db, which another
// program may write, a commit by another connection or a change of the
// schema (the schema check's stamp moved).
//
// `count` expects the state lock, as every statement on the connections
// does; a published `TableRevisions` never changes and may be read by
// anyone.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/util/sqlite.hpp"

namespace veltrano {

// The two files: data.db, keystore.db.
enum class Store : std::uint8_t { data, keys };

struct TableName {
    Store store;
    std::string_view name;
};

// The tables' revisions as one count left them.
class TableRevisions {
public:
    // A number that moves whenever one of `tables` changed (or its whole
    // file counted as changed) and stays the same until then. Numbers only
    // grow, over the whole life of the process.
    std::uint64_t of(std::span<const TableName> tables) const;

private:
    friend class TableChanges;
    std::array<std::uint64_t, 2> whole_{};
    std::array<std::map<std::string, std::uint64_t, std::less<>>, 2> tables_{};
};

class TableChanges {
public:
    TableChanges();
    ~TableChanges();
    TableChanges(TableChanges&&) noexcept;
    TableChanges& operator=(TableChanges&&) noexcept;

    // Counts what changed since the last count on `data` (none while the
    // server is locked) and `keys`, and watches both from now on. Caller
    // holds the state lock. Watching a connection ties its update hook to
    // this object: the connections must not run statements once it is gone.
    void count(db::Connection* data, db::Connection& keys);
    // As the last count left them.
    std::shared_ptr<const TableRevisions> revisions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano
