#pragma once
// The login trail: the hash-chained login audit, and the lock-out counters
// per login key and per client address that hold back guessing. Caller holds
// the server's one lock.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/sqlite.hpp"
#include "core/util/value_set.hpp"
#include "keystore/audit_chain.hpp"
#include "keystore/keystore.hpp"

namespace veltrano::keystore {

// ---- Login audit

// The events of the login trail; an event outside the set does not build.
inline constexpr std::array<std::string_view, 10> kLoginAuditEventWords{
    "login_success",    "login_failed",     "logout",      "recovery_success", "recovery_failed",
    "user_deactivated", "user_reactivated", "mfa_enabled", "mfa_disabled",     "password_reset"};
inline constexpr ValueSet kLoginAuditEvents{"LoginAuditEvent", kLoginAuditEventWords};
using LoginEvent = Word<kLoginAuditEvents>;

// id, email, event, detail (nullable), at.
db::DbResult<LoginAuditEntry> read_login_audit_entry(const db::Row& row);
// seq, hash, then email, event, detail, at as the chain fields.
db::DbResult<AuditChainRow> read_login_audit_chain_row(const db::Row& row);

KsResult<void> append_login_audit(Keystore& ks, std::string_view email, LoginEvent event,
                                  const std::optional<std::string>& detail);
// Newest first; a negative limit means no limit.
KsResult<std::vector<LoginAuditEntry>> list_login_audit(Keystore& ks, std::int64_t limit);
KsResult<ChainCheckResult> verify_login_audit_chain(Keystore& ks);

// ---- Lock-outs

// The two counter tables. The table and key-column names go into the
// statement text, so they are fixed here and never come from a request.
enum class LockoutTable { ByKey, ByIp };

inline constexpr std::uint32_t kMaxLoginFailures = 10;
inline constexpr std::int64_t kLockMinutes = 15;
// The per-key counter of the recovery route, apart from every login key.
inline constexpr std::string_view kRecoveryLockKey = "__recover__";

KsResult<void> register_login_failure(Keystore& ks, LockoutTable table, std::string_view key_value,
                                      std::uint32_t max_failures, std::int64_t lock_minutes);
// Present only while the key is locked.
KsResult<std::optional<std::chrono::nanoseconds>> lockout_remaining(Keystore& ks, LockoutTable table,
                                                                    std::string_view key_value);

struct LoginLock {
    bool locked = false;
    std::int64_t retry_after_seconds = 0;  // whole seconds, at least 1 while locked
};

// The check before a password or code is tried: locked while either the key
// or the client address is locked, naming the later end, whether its lock
// stands in the file or was counted in memory (count_attempt). When the
// counters cannot be read the answer is locked for the full lock time, so
// that a failing database never opens the way for unlimited guesses.
LoginLock check_login_lock(Keystore& ks, std::string_view key_value, std::string_view ip);
// After a failed attempt: counts it for the key and for the address.
KsResult<void> register_failed_attempt(Keystore& ks, std::string_view key_value, std::string_view ip);
// After a success: both counters start again (those in memory whatever the
// file does).
KsResult<void> reset_login_failures(Keystore& ks, std::string_view key_value, std::string_view ip);
// After a success: both counters start again and `event` joins the login
// trail, in one transaction; those in memory whatever the file does.
KsResult<void> record_login_success(Keystore& ks, std::string_view key_value, std::string_view ip,
                                    std::string_view email, LoginEvent event);

// A guess is counted before its secret is checked, so that no guess passes
// uncounted: one transaction counts the failure for the key and the address.
// A file that does not take it (a full disk) does not keep a person with
// the right password out: the failure is then counted in memory
// (Keystore::unwritten_failures), where it locks as a stored one does,
// beside the stored count, and it goes into the file with the next count
// the file takes. The check that follows only has to undo it (a success
// resets the counters; a step that counts nothing withdraws the attempt).
struct CountedAttempt {
    std::optional<std::string> key_locked_before;  // locked_until of each row before the count
    std::optional<std::string> ip_locked_before;
    std::string key_value;
    std::string ip;
    // Counted in memory: the in-memory locks of both counters before it.
    bool in_memory = false;
    std::optional<std::chrono::steady_clock::time_point> key_memory_locked_before;
    std::optional<std::chrono::steady_clock::time_point> ip_memory_locked_before;
};
CountedAttempt count_attempt(Keystore& ks, std::string_view key_value, std::string_view ip);
// Takes one failure off both counters again; attempts counted meanwhile stay.
KsResult<void> withdraw_attempt(Keystore& ks, const CountedAttempt& attempt);

// An account's change and the login-trail entry that records it, in one
// transaction: `change` answers the rows it changed, and the entry is
// written (and the change kept) only when that is more than none.
KsResult<std::int64_t> change_with_login_event(Keystore& ks, const std::function<KsResult<std::int64_t>()>& change,
                                               std::string_view email, LoginEvent event,
                                               const std::optional<std::string>& detail);

// The login key of an e-mail: trimmed and in lower case.
std::string login_lock_key(std::string_view email);

}  // namespace veltrano::keystore
