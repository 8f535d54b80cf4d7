// The hash-chained login trail and the failure counters with their locks.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "core/util/utf8.hpp"
#include "core/util/uuid.hpp"
#include "keystore/keystore.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/transaction.hpp"

namespace veltrano::keystore {

namespace {

// Both views point at string literals, so a copy may be kept for as long as the program runs. SQL
// binds values but no table or column names, which is why these two are formatted into the
// statement text while the key itself goes in as ?1.
struct LockoutNames {
    std::string_view table;
    std::string_view column;
};

// Whatever is not ByKey lands on the address table, so a third enumerator needs a branch of its
// own here.
constexpr LockoutNames names_of(LockoutTable t) {
    return t == LockoutTable::ByKey ? LockoutNames{"login_lockouts", "key"} : LockoutNames{"login_lockouts_by_ip", "ip"};
}

// A counter's name among those kept in memory.
std::string memory_counter(LockoutTable t, std::string_view value) {
    // The table name in front keeps a login key and an address with the same text apart: "x"
    // becomes "login_lockouts:x" for one and "login_lockouts_by_ip:x" for the other.
    return fmt::format("{}:{}", names_of(t).table, value);
}

// Adds `failures` to the stored count of one counter, locking at the limit.
KsResult<void> add_failures(Keystore& ks, LockoutTable table, std::string_view key_value, std::int64_t failures,
                            std::uint32_t max_failures, std::int64_t lock_minutes) {
    const LockoutNames n = names_of(table);
    // The count is read here and written back below as an absolute number, not as an increment in
    // SQL, so nothing else may change the row in between. This function opens no transaction of
    // its own.
    auto stored = ks.conn().query_opt<std::int64_t>(fmt::format("SELECT failures FROM {} WHERE {} = ?1", n.table, n.column),
                                                    {key_value}, [](const db::Row& row) { return row.i64(0); });
    if (!stored) return db_fail(stored.error());
    // No row counts as 0. With 7 stored and 3 added the count is 10, which reaches a limit of 10
    // and locks.
    const std::int64_t count = stored->value_or(0) + failures;
    // Left empty below the limit, which makes the upsert write NULL over any earlier lock text.
    // The end of a lock does not lower the count: after a lock at 10 has run out, the next failure
    // makes 11 and locks for the full time again.
    std::optional<std::string> locked_until;
    const std::chrono::minutes lock(lock_minutes);
    if (count >= static_cast<std::int64_t>(max_failures)) locked_until = rfc3339(now() + lock);
    // ON CONFLICT needs a unique index on the key column. `excluded` is the row offered by the
    // INSERT, so count and lock text are replaced together.
    auto r = ks.conn().execute(
        fmt::format("INSERT INTO {0} ({1}, failures, locked_until) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT({1}) DO UPDATE SET failures = excluded.failures, locked_until = excluded.locked_until",
                    n.table, n.column),
        {key_value, count, locked_until});
    if (!r) return db_fail(r.error());
    // Should the transaction around this be rolled back, the row keeps
    // another text than the one remembered, which `lockout_remaining` then
    // does not take for this lock.
    if (locked_until) ks.remember_lock(n.table, key_value, {*locked_until, steady_now() + lock});
    return {};
}

// Both in-memory counters of a key and an address start again.
void forget_unwritten(Keystore& ks, std::string_view key_value, std::string_view ip) {
    // Touches memory only, so a transaction that fails afterwards does not bring these counts
    // back.
    ks.unwritten_failures().erase(memory_counter(LockoutTable::ByKey, key_value));
    ks.unwritten_failures().erase(memory_counter(LockoutTable::ByIp, ip));
}

// Both counters of a key and an address start again; caller holds a transaction.
KsResult<void> delete_lockouts(Keystore& ks, std::string_view key_value, std::string_view ip) {
    // A DELETE that matches no row still succeeds, so a key or address without failures passes
    // through here without an error.
    if (auto r = ks.conn().execute("DELETE FROM login_lockouts WHERE key = ?1", {key_value}); !r) return db_fail(r.error());
    if (auto r = ks.conn().execute("DELETE FROM login_lockouts_by_ip WHERE ip = ?1", {ip}); !r) return db_fail(r.error());
    // The remembered lock ends go together with the rows, and only once both deletes have
    // succeeded.
    ks.forget_lock(names_of(LockoutTable::ByKey).table, key_value);
    ks.forget_lock(names_of(LockoutTable::ByIp).table, ip);
    return {};
}

}  // namespace

// Columns are taken by position, so the SELECT in `list_login_audit` must keep the order id,
// email, event, detail, at. The first column that cannot be read ends the row with its error.
db::DbResult<LoginAuditEntry> read_login_audit_entry(const db::Row& row) {
    LoginAuditEntry e;
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto email = row.text(1);
    if (!email) return std::unexpected(email.error());
    auto event = row.text(2);
    if (!event) return std::unexpected(event.error());
    auto detail = row.opt_text(3);
    if (!detail) return std::unexpected(detail.error());
    auto at = row.text(4);
    if (!at) return std::unexpected(at.error());
    return LoginAuditEntry{std::move(*id), std::move(*email), std::move(*event), std::move(*detail), std::move(*at)};
}

db::DbResult<AuditChainRow> read_login_audit_chain_row(const db::Row& row) {
    AuditChainRow r;
    auto seq = row.i64(0);
    if (!seq) return std::unexpected(seq.error());
    auto hash = row.text(1);
    if (!hash) return std::unexpected(hash.error());
    r.seq = *seq;
    r.hash = std::move(*hash);
    // Columns 2 to 5 must come in the order in which `append_login_audit` hashes them: email,
    // event, detail, at. Another order would make an intact trail fail its check. All four are
    // read as nullable, so that a NULL detail stays an absent field, as it was when hashed.
    for (int i = 2; i < 6; ++i) {
        auto f = row.opt_text(i);
        if (!f) return std::unexpected(f.error());
        r.fields.push_back(std::move(*f));
    }
    return r;
}

// Links a new entry to the last one by hashing that entry's hash together with the new number and
// fields. Head and insert must not be separated by another append, or two entries would follow the
// same head. It opens no transaction; `record_login_success` and `change_with_login_event` call it
// inside theirs.
KsResult<void> append_login_audit(Keystore& ks, std::string_view email, LoginEvent event,
                                  const std::optional<std::string>& detail) {
    db::Connection& conn = ks.conn();
    // Forgotten before the write: a rolled-back addition only costs a re-read.
    ks.forget_login_audit();
    // Taken once and used for both the hash and the column. A second reading of the clock could
    // give another text, and the row would no longer match its hash.
    const std::string at = rfc3339(now());
    struct Head {
        std::int64_t seq;
        std::string hash;
    };
    // SQLite sorts NULL below every number, so in descending order a numbered row comes ahead of
    // any row without a seq.
    auto head = conn.query_opt<Head>("SELECT seq, hash FROM login_audit ORDER BY seq DESC LIMIT 1", {},
                                     [](const db::Row& row) -> db::DbResult<Head> {
                                         auto seq = row.i64(0);
                                         if (!seq) return std::unexpected(seq.error());
                                         auto hash = row.text(1);
                                         if (!hash) return std::unexpected(hash.error());
                                         return Head{*seq, std::move(*hash)};
                                     });
    if (!head) return db_fail(head.error());
    // An empty trail starts at 1 with the genesis value as its previous hash. After a head with
    // seq 41 the new entry is 42 and is hashed over the hash of 41.
    const std::int64_t seq = *head ? (*head)->seq + 1 : 1;
    const std::string previous = *head ? (*head)->hash : std::string(kAuditChainGenesis);
    const std::string hash = audit_chain_hash(previous, seq, {std::string(email), event.str(), detail, at});
    auto r = conn.execute("INSERT INTO login_audit (id, email, event, detail, at, seq, hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          {new_uuid_v4(), email, event.str(), detail, at, seq, hash});
    if (!r) return db_fail(r.error());
    return {};
}

KsResult<std::vector<LoginAuditEntry>> list_login_audit(Keystore& ks, std::int64_t limit) {
    // A cached list answers without a query. `append_login_audit` forgets it before writing, so
    // the listing after a new entry reads the table again.
    if (const auto* cached = ks.cached_login_audit(limit)) return cached->first(limit);
    // Sorted by the time text, whereas the chain follows seq; after a clock has been set back the
    // two orders can differ.
    auto rows = ks.conn().query<LoginAuditEntry>("SELECT id, email, event, detail, at FROM login_audit ORDER BY at DESC LIMIT ?1",
                                                 {limit}, read_login_audit_entry);
    if (!rows) return db_fail(rows.error());
    ks.remember_login_audit(*rows, limit);
    return std::move(*rows);
}

KsResult<ChainCheckResult> verify_login_audit_chain(Keystore& ks) {
    // Rows without a seq are not part of the chain and are left out. Ascending order is needed
    // because each hash builds on the one before it.
    auto rows = ks.conn().query<AuditChainRow>(
        "SELECT seq, hash, email, event, detail, at FROM login_audit WHERE seq IS NOT NULL ORDER BY seq ASC", {},
        read_login_audit_chain_row);
    if (!rows) return db_fail(rows.error());
    return verify_audit_chain(*rows);
}

KsResult<void> register_login_failure(Keystore& ks, LockoutTable table, std::string_view key_value,
                                      std::uint32_t max_failures, std::int64_t lock_minutes) {
    // Adds exactly one and leaves failures counted in memory where they are; `write_attempt` calls
    // `add_failures` directly to bring those in as well.
    return add_failures(ks, table, key_value, 1, max_failures, lock_minutes);
}

KsResult<std::optional<std::chrono::nanoseconds>> lockout_remaining(Keystore& ks, LockoutTable table,
                                                                    std::string_view key_value) {
    const LockoutNames n = names_of(table);
    // Two levels of optional: the outer one is empty when there is no row, the inner one when the
    // row's locked_until is NULL, meaning failures were counted but no lock was set.
    auto until = ks.conn().query_opt<std::optional<std::string>>(
        fmt::format("SELECT locked_until FROM {} WHERE {} = ?1", n.table, n.column), {key_value},
        [](const db::Row& row) { return row.opt_text(0); });
    if (!until) return db_fail(until.error());
    constexpr std::optional<std::chrono::nanoseconds> kNotLocked;
    if (!*until || !**until) return kNotLocked;
    // The three stars go through the query result, the row and the column; the check above has
    // made sure that the last two hold a value.
    const std::string& stored = ***until;
    const SteadyTime t = steady_now();
    std::chrono::nanoseconds remaining{};
    if (const auto* running = ks.running_lock(n.table, key_value)) {
        // Any other text than the one remembered is an older lock put back
        // (an attempt withdrawn, a count rolled back), which had ended when
        // the one remembered was set.
        if (running->locked_until != stored) return kNotLocked;
        // Zero or negative once the lock has run out, which the test at the end turns into "not
        // locked".
        remaining = running->ends - t;
    } else {
        // Set before the key store was opened: measured once by the wall
        // clock, and never longer than was left of a whole lock at the
        // opening, so that a clock set back meanwhile does not lengthen it;
        // from here on by the monotonic clock.
        const auto end = parse_rfc3339(stored);
        if (!end) return kNotLocked;
        // Opened 4 minutes ago, the store allows at most 15 - 4 = 11 minutes here, even when the
        // stored text lies 20 minutes ahead of the wall clock.
        const auto left_at_opening = std::chrono::minutes(kLockMinutes) - (t - ks.opened_at());
        remaining = std::min<std::chrono::nanoseconds>(*end - now(), left_at_opening);
        // Remembered with the same text as the row, so the next call finds a match in the branch
        // above and does not ask the wall clock again.
        if (remaining > std::chrono::nanoseconds::zero()) ks.remember_lock(n.table, key_value, {stored, t + remaining});
    }
    // The row of a lock that has ended is left as it is, count included; only a reset or a
    // withdrawn attempt lowers that count.
    if (remaining <= std::chrono::nanoseconds::zero()) return kNotLocked;
    return std::optional<std::chrono::nanoseconds>(remaining);
}

LoginLock check_login_lock(Keystore& ks, std::string_view key_value, std::string_view ip) {
    // Starting from zero means that an ended in-memory lock, whose rest is negative, cannot win a
    // comparison below.
    std::chrono::nanoseconds longest{0};
    const SteadyTime now_steady = steady_now();
    for (const auto& [table, value] : {std::pair{LockoutTable::ByKey, key_value}, std::pair{LockoutTable::ByIp, ip}}) {
        auto remaining = lockout_remaining(ks, table, value);
        // An unreadable counter answers at once with 15 * 60 = 900 seconds, without looking at the
        // other counter.
        if (!remaining) return LoginLock{true, kLockMinutes * 60};
        if (*remaining && **remaining > longest) longest = **remaining;
        // Looked up in addition to the row, since a lock set while the file refused writes stands
        // only in memory.
        const auto unwritten = ks.unwritten_failures().find(memory_counter(table, value));
        if (unwritten != ks.unwritten_failures().end() && unwritten->second.locked_until &&
            *unwritten->second.locked_until - now_steady > longest)
            longest = *unwritten->second.locked_until - now_steady;
    }
    if (longest <= std::chrono::nanoseconds::zero()) return LoginLock{};
    // The cast cuts off fractions: 89.9 seconds are reported as 89. A rest of 0.4 seconds would
    // come out as 0 and is raised to 1, so that a locked answer does not name a wait of zero.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(longest).count();
    return LoginLock{true, whole < 1 ? 1 : whole};
}

KsResult<void> register_failed_attempt(Keystore& ks, std::string_view key_value, std::string_view ip) {
    auto tx = Transaction::begin(ks.conn());
    if (!tx) return db_fail(tx.error());
    // Key and address are counted in one transaction, so a failure on the second does not leave
    // the first counted alone.
    if (auto r = register_login_failure(ks, LockoutTable::ByKey, key_value, kMaxLoginFailures, kLockMinutes); !r) return r;
    if (auto r = register_login_failure(ks, LockoutTable::ByIp, ip, kMaxLoginFailures, kLockMinutes); !r) return r;
    if (auto r = tx->commit(); !r) return db_fail(r.error());
    return {};
}

KsResult<void> reset_login_failures(Keystore& ks, std::string_view key_value, std::string_view ip) {
    // Done ahead of the transaction because every step below may return early; otherwise a file
    // that refuses writes would leave an in-memory lock that `check_login_lock` still honours.
    forget_unwritten(ks, key_value, ip);
    auto tx = Transaction::begin(ks.conn());
    if (!tx) return db_fail(tx.error());
    if (auto r = delete_lockouts(ks, key_value, ip); !r) return r;
    if (auto r = tx->commit(); !r) return db_fail(r.error());
    return {};
}

KsResult<void> record_login_success(Keystore& ks, std::string_view key_value, std::string_view ip,
                                    std::string_view email, LoginEvent event) {
    forget_unwritten(ks, key_value, ip);
    // One commit instead of two: each costs the key store's journal a few
    // syncs, and a login waits for them.
    auto tx = Transaction::begin(ks.conn());
    if (!tx) return db_fail(tx.error());
    if (auto r = delete_lockouts(ks, key_value, ip); !r) return r;
    // When the trail entry cannot be written, the function returns before the commit, so the
    // deleted counters are not committed either: no stored reset without its entry.
    if (auto r = append_login_audit(ks, email, event, std::nullopt); !r) return r;
    if (auto r = tx->commit(); !r) return db_fail(r.error());
    return {};
}

namespace {

// The count of one guess in the file, with the failures counted in memory
// before it, which go in with it.
KsResult<void> write_attempt(Keystore& ks, CountedAttempt& attempt) {
    auto tx = Transaction::begin(ks.conn());
    if (!tx) return db_fail(tx.error());
    // The third element points into `attempt`, so the loop fills the matching "before" field for
    // `withdraw_attempt`.
    for (const auto& [table, value, before] :
         {std::tuple{LockoutTable::ByKey, std::string_view(attempt.key_value), &attempt.key_locked_before},
          std::tuple{LockoutTable::ByIp, std::string_view(attempt.ip), &attempt.ip_locked_before}}) {
        const LockoutNames n = names_of(table);
        // Must be read before `add_failures`, which overwrites locked_until; afterwards the
        // earlier lock could no longer be put back.
        auto until = ks.conn().query_opt<std::optional<std::string>>(
            fmt::format("SELECT locked_until FROM {} WHERE {} = ?1", n.table, n.column), {value},
            [](const db::Row& row) { return row.opt_text(0); });
        if (!until) return db_fail(until.error());
        if (*until) *before = std::move(**until);
        const auto unwritten = ks.unwritten_failures().find(memory_counter(table, value));
        // With 3 failures waiting in memory this guess adds 1 + 3 = 4; a stored 6 then becomes 10
        // and locks.
        const std::int64_t pending = unwritten == ks.unwritten_failures().end() ? 0 : unwritten->second.count;
        if (auto r = add_failures(ks, table, value, 1 + pending, kMaxLoginFailures, kLockMinutes); !r) return r;
    }
    // The in-memory counters are touched only after this commit. If it fails they are still
    // complete, and `count_in_memory` adds the guess to them.
    if (auto r = tx->commit(); !r) return db_fail(r.error());
    // In the file now; a lock still running in memory runs on.
    for (const auto& [table, value] : {std::pair{LockoutTable::ByKey, std::string_view(attempt.key_value)},
                                       std::pair{LockoutTable::ByIp, std::string_view(attempt.ip)}}) {
        const auto unwritten = ks.unwritten_failures().find(memory_counter(table, value));
        if (unwritten == ks.unwritten_failures().end()) continue;
        // While the lock runs, the entry stays for `check_login_lock` to find, but with count 0,
        // so that the next write does not add the same failures a second time.
        if (unwritten->second.locked_until && *unwritten->second.locked_until > steady_now())
            unwritten->second.count = 0;
        else
            ks.unwritten_failures().erase(unwritten);
    }
    return {};
}

// The count of one guess in memory, beside what the file holds.
void count_in_memory(Keystore& ks, CountedAttempt& attempt) {
    // Tells `withdraw_attempt` to undo the count in memory instead of in the file.
    attempt.in_memory = true;
    const SteadyTime now_steady = steady_now();
    for (const auto& [table, value, before] :
         {std::tuple{LockoutTable::ByKey, std::string_view(attempt.key_value), &attempt.key_memory_locked_before},
          std::tuple{LockoutTable::ByIp, std::string_view(attempt.ip), &attempt.ip_memory_locked_before}}) {
        const LockoutNames n = names_of(table);
        // A count that cannot be read counts as none: the lock check before
        // the guess read it, or would have refused.
        auto stored = ks.conn().query_opt<std::int64_t>(
            fmt::format("SELECT failures FROM {} WHERE {} = ?1", n.table, n.column), {value},
            [](const db::Row& row) { return row.i64(0); });
        const std::int64_t in_file = stored && *stored ? **stored : 0;
        // The subscript creates the entry on the first failure of this key or address; the lock it
        // holds is saved before the count below can replace it.
        auto& unwritten = ks.unwritten_failures()[memory_counter(table, value)];
        *before = unwritten.locked_until;
        ++unwritten.count;
        // Stored and unwritten failures count together: 7 in the file and 3 in memory reach 10 and
        // lock. Below the limit a lock already set is left alone.
        if (in_file + unwritten.count >= static_cast<std::int64_t>(kMaxLoginFailures))
            unwritten.locked_until = now_steady + std::chrono::minutes(kLockMinutes);
    }
}

}  // namespace

// Has no error result: when the file refuses the count, memory takes it, and the caller gets an
// attempt it can pass to `withdraw_attempt` either way.
CountedAttempt count_attempt(Keystore& ks, std::string_view key_value, std::string_view ip) {
    CountedAttempt attempt;
    attempt.key_value = key_value;
    attempt.ip = ip;
    if (auto written = write_attempt(ks, attempt); !written) {
        log::warn(log::kServer, "Fehlversuch nur im Speicher gezählt, der Schlüsselspeicher nimmt ihn nicht an: {}",
                  written.error().text());
        // `write_attempt` may have filled these before it failed. They describe rows of a
        // transaction that was not committed and have no use for a count kept in memory.
        attempt.key_locked_before.reset();
        attempt.ip_locked_before.reset();
        count_in_memory(ks, attempt);
    }
    return attempt;
}

KsResult<void> withdraw_attempt(Keystore& ks, const CountedAttempt& attempt) {
    if (attempt.in_memory) {
        for (const auto& [table, value, before] :
             {std::tuple{LockoutTable::ByKey, std::string_view(attempt.key_value), &attempt.key_memory_locked_before},
              std::tuple{LockoutTable::ByIp, std::string_view(attempt.ip), &attempt.ip_memory_locked_before}}) {
            const auto unwritten = ks.unwritten_failures().find(memory_counter(table, value));
            // The entry is gone when a success has reset it or a later attempt has carried its
            // count into the file, so there is nothing left to take off here.
            if (unwritten == ks.unwritten_failures().end()) continue;
            unwritten->second.locked_until = *before;
            // The entry is erased only when neither a count nor a lock is left. A count of 1
            // without an earlier lock drops to 0 and goes; with an earlier lock it stays, so that
            // the lock keeps holding.
            if (--unwritten->second.count <= 0 && !unwritten->second.locked_until)
                ks.unwritten_failures().erase(unwritten);
        }
        return {};
    }
    auto tx = Transaction::begin(ks.conn());
    if (!tx) return db_fail(tx.error());
    for (const auto& [table, value, before] :
         {std::tuple{LockoutTable::ByKey, std::string_view(attempt.key_value), &attempt.key_locked_before},
          std::tuple{LockoutTable::ByIp, std::string_view(attempt.ip), &attempt.ip_locked_before}}) {
        // In an SQLite UPDATE every right-hand side sees the old row, so `failures - 1` in the
        // CASE is the new count. From 10 it becomes 9 and the lock is cleared; from 11 it becomes
        // 10 and the text saved in `before` returns, which may itself be NULL.
        const LockoutNames n = names_of(table);
        // Below the threshold the row holds no lock; at or above it the lock
        // the row had before this attempt comes back.
        auto r = ks.conn().execute(
            fmt::format("UPDATE {0} SET failures = failures - 1, "
                        "locked_until = CASE WHEN failures - 1 >= ?2 THEN ?3 ELSE NULL END WHERE {1} = ?1",
                        n.table, n.column),
            {value, static_cast<std::int64_t>(kMaxLoginFailures), *before});
        if (!r) return db_fail(r.error());
        // A row whose only failure was withdrawn disappears, as if the guess had not been made.
        auto d = ks.conn().execute(fmt::format("DELETE FROM {} WHERE {} = ?1 AND failures <= 0", n.table, n.column),
                                   {value});
        if (!d) return db_fail(d.error());
    }
    if (auto r = tx->commit(); !r) return db_fail(r.error());
    return {};
}

KsResult<std::int64_t> change_with_login_event(Keystore& ks, const std::function<KsResult<std::int64_t>()>& change,
                                               std::string_view email, LoginEvent event,
                                               const std::optional<std::string>& detail) {
    auto tx = Transaction::begin(ks.conn());
    if (!tx) return db_fail(tx.error());
    // Runs inside the transaction opened above, so it has to write through this key store's
    // connection for its rows and the trail entry to stand or fall together.
    auto changed = change();
    // An error and a change of no rows both leave before the commit and reach the caller
    // unaltered, without a trail entry.
    if (!changed || *changed == 0) return changed;
    if (auto r = append_login_audit(ks, email, event, detail); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return db_fail(r.error());
    return changed;
}

std::string login_lock_key(std::string_view email) { return ascii_lower(trim_unicode_white_space(email)); }

}  // namespace veltrano::keystore
