/*
 * Links log entries by SHA-256 and checks such a chain by computing it again. The check starts
 * from the fixed genesis text, passes each row through the same hash function and carries its hash
 * on to the next. The bytes fed to the digest are therefore a storage format: any change makes
 * existing chains fail.
 */
#include "keystore/audit_chain.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "core/util/hex.hpp"

namespace veltrano::keystore {

namespace {
void put_u64(EVP_MD_CTX* ctx, std::uint64_t v) {
    std::array<unsigned char, 8> b{};
    for (int i = 7; i >= 0; --i) {
        // Fills from the last byte backwards, so the result is the same on every machine: 258
        // gives six zero bytes, then 1 and 2.
        b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
    EVP_DigestUpdate(ctx, b.data(), b.size());
}
}  // namespace

std::string audit_chain_hash(std::string_view previous_hash, std::int64_t seq, const ChainFields& fields) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), previous_hash.data(), previous_hash.size());
    put_u64(ctx.get(), static_cast<std::uint64_t>(seq));
    for (const auto& f : fields) {
        // Marker and length keep neighbouring fields apart: "ab","c" and "a","bc" hash
        // differently, and so do NULL and an empty text.
        if (f) {
            const unsigned char present = 1;
            EVP_DigestUpdate(ctx.get(), &present, 1);
            put_u64(ctx.get(), f->size());
            EVP_DigestUpdate(ctx.get(), f->data(), f->size());
        } else {
            const unsigned char absent = 0;
            EVP_DigestUpdate(ctx.get(), &absent, 1);
        }
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    return hex_lower(digest);
}

ChainCheckResult verify_audit_chain(const std::vector<AuditChainRow>& rows) {
    std::int64_t expected = 1;
    std::string previous(kAuditChainGenesis);
    for (const auto& row : rows) {
        // Numbers must run from 1 without holes: 1, 2, 4 reports expected 3, found 4.
        if (row.seq != expected) {
            ChainCheckResult r;
            r.kind = ChainCheckResult::Kind::Gap;
            r.expected_seq = expected;
            r.found_seq = row.seq;
            return r;
        }
        if (audit_chain_hash(previous, expected, row.fields) != row.hash) {
            ChainCheckResult r;
            r.kind = ChainCheckResult::Kind::HashMismatch;
            r.at_seq = expected;
            return r;
        }
        previous = row.hash;
        ++expected;
    }
    ChainCheckResult r;
    r.entries = static_cast<std::int64_t>(rows.size());
    return r;
}

}  // namespace veltrano::keystore
