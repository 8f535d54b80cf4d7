#pragma once
// The tamper-evident chain shared by the login audit (key store) and the
// domain audit log: each entry's hash covers the previous entry's hash text,
// its sequence number and its fields. Pure functions; no database, no clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::keystore {

// Takes the place of the previous hash for the entry with seq 1. Every stored
// hash depends on it: it must never change.
inline constexpr std::string_view kAuditChainGenesis = "veltrano-audit-chain-v1:0";
static_assert(kAuditChainGenesis.size() == 25);

using ChainFields = std::vector<std::optional<std::string>>;

// Lower-case hex SHA-256 over: previous hash text, seq as 8 bytes big-endian,
// then per field 0x01 + 8-byte big-endian length + bytes, or 0x00 for NULL.
std::string audit_chain_hash(std::string_view previous_hash, std::int64_t seq, const ChainFields& fields);

struct AuditChainRow {
    std::int64_t seq = 0;
    std::string hash;
    ChainFields fields;
};

struct ChainCheckResult {
    enum class Kind { Ok, Gap, HashMismatch };
    Kind kind = Kind::Ok;
    std::int64_t entries = 0;       // Ok
    std::int64_t expected_seq = 0;  // Gap
    std::int64_t found_seq = 0;     // Gap
    std::int64_t at_seq = 0;        // HashMismatch
};

// Checks rows in the given order (ascending seq); reports the first defect.
ChainCheckResult verify_audit_chain(const std::vector<AuditChainRow>& rows);

}  // namespace veltrano::keystore
