// Sealed containers around random bytes through the whole inbound path:
// parse_sealed_message, then apply_inbound_message against a real data.db
// (fixed identities; the sender registered as a partner practice, we a care
// service). The first byte chooses what the rest is:
//   0: the container's bytes as the relay would hand them over;
//   1: the rest after a head with the partner's keys addressed to us;
//   2: the plaintext, sealed by the partner for us and delivered twice;
//   3: as 2, then one byte of the container (at a position the input
//      chooses) flipped before delivery.
// Every input runs inside a savepoint that is rolled back afterwards, so the
// database is the same for every input.
//
// Checks: a container writes its bytes back unchanged; every outcome but
// Processed has a German text and leaves the domain rows as they were; a
// Processed message has an id that is not blank, is recorded under it, and a
// second delivery changes nothing; texts are valid UTF-8.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "core/util/utf8.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/partners.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/e2e.hpp"
#include "relay/inbound.hpp"
#include "fuzz_temp_dir.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

void check(bool condition) {
    if (!condition) std::abort();
}

keystore::OrgIdentity fixed_identity(std::uint8_t salt) {
    std::array<std::uint8_t, 32> x{}, e{};
    for (std::size_t i = 0; i < 32; ++i) {
        x[i] = static_cast<std::uint8_t>(i * 7 + salt);
        e[i] = static_cast<std::uint8_t>(i * 13 + salt + 1);
    }
    return keystore::identity_from_secrets(x, e);
}

struct World {
    fuzz::FuzzTempDir dir{"sealed-inbound-fuzz"};  // first: it outlives the connection
    keystore::OrgIdentity us = fixed_identity(1);
    keystore::OrgIdentity partner = fixed_identity(99);
    db::Connection conn;

    World() {
        auto opened = db::Connection::open(dir.path() / "data.db");
        check(opened.has_value());
        conn = std::move(*opened);
        check(fachdb::ensure_fachdb_schema(conn).has_value());
        const auto keys = keystore::identity_public_keys(partner);
        fachdb::PublicKey x{}, e{};
        std::copy(keys.begin(), keys.begin() + 32, x.begin());
        std::copy(keys.begin() + 32, keys.end(), e.begin());
        check(fachdb::upsert_partner(conn, "Praxis Fuzz", "praxis", x, e, keystore::compute_fingerprint(keys))
                  .has_value());
    }

    // Every row an inbound message may write, as one text.
    std::string rows() {
        auto v = conn.query_one<std::string>(
            "SELECT (SELECT count(*) || ':' || ifnull(group_concat(message_id, ','), '') FROM processed_messages)"
            " || '|' || (SELECT count(*) || ':' || ifnull(group_concat(ifnull(max_open_requests, 'n')), '') "
            "FROM partner_request_limits) || '|' || (SELECT count(*) FROM partner_deadline_settings)"
            " || '|' || (SELECT count(*) FROM partner_annahmezeiten)",
            {}, [](const db::Row& row) -> db::DbResult<std::string> { return row.text(0); });
        check(v.has_value());
        return *v;
    }

    std::int64_t processed(const std::string& message_id) {
        auto v = conn.query_one<std::int64_t>(
            "SELECT count(*) FROM processed_messages WHERE message_id = ?1", {message_id},
            [](const db::Row& row) -> db::DbResult<std::int64_t> { return row.i64(0); });
        check(v.has_value());
        return *v;
    }
};

World& world() {
    static World w;
    return w;
}

void deliver(World& w, const std::vector<std::uint8_t>& bytes, bool twice) {
    auto parsed = parse_sealed_message(bytes);
    if (!parsed) {
        check(bytes.size() < kSealedHeadSize && parsed.error().kind == E2eError::Kind::BadFormat);
        return;
    }
    check(sealed_message_to_bytes(*parsed) == bytes);

    const std::string before = w.rows();
    const InboundOutcome first = apply_inbound_message(w.conn, w.us, "service_provider", *parsed);
    check(is_valid_utf8(first.text) && is_valid_utf8(first.message_id));
    if (first.kind != Kind::Processed) {
        check(!first.text.empty());
        check(w.rows() == before);
        return;
    }
    check(!trim_unicode_white_space(first.message_id).empty() && w.processed(first.message_id) == 1);
    if (!twice) return;
    const std::string after = w.rows();
    const InboundOutcome second = apply_inbound_message(w.conn, w.us, "service_provider", *parsed);
    check(second.kind == Kind::Processed && second.message_id == first.message_id);
    check(w.rows() == after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& w = world();
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    check(w.conn.execute_script("SAVEPOINT fuzz_input").has_value());

    switch (data[0] % 4) {
        case 0: deliver(w, std::vector<std::uint8_t>(rest.begin(), rest.end()), false); break;
        case 1: {
            std::vector<std::uint8_t> bytes;
            bytes.insert(bytes.end(), w.partner.x25519_public.begin(), w.partner.x25519_public.end());
            bytes.insert(bytes.end(), w.partner.ed25519_public.begin(), w.partner.ed25519_public.end());
            bytes.insert(bytes.end(), w.us.x25519_public.begin(), w.us.x25519_public.end());
            bytes.insert(bytes.end(), rest.begin(), rest.end());
            deliver(w, bytes, false);
            break;
        }
        default: {
            const bool flip = data[0] % 4 == 3;
            std::size_t at = 0;
            std::span<const std::uint8_t> plain = rest;
            if (flip) {
                if (rest.size() < 2) break;
                at = rest[0] | (rest[1] << 8);
                plain = rest.subspan(2);
            }
            auto sealed = seal_message(w.partner, w.us.x25519_public, plain);
            check(sealed.has_value());
            auto bytes = sealed_message_to_bytes(*sealed);
            if (flip) bytes[at % bytes.size()] ^= static_cast<std::uint8_t>(1u << (at >> 13));
            deliver(w, bytes, !flip);
            if (flip) {
                // A changed byte anywhere is refused, whatever the plaintext.
                auto parsed = parse_sealed_message(bytes);
                check(parsed.has_value());
                check(apply_inbound_message(w.conn, w.us, "service_provider", *parsed).kind == Kind::Rejected);
            }
            break;
        }
    }
    check(w.conn.execute_script("ROLLBACK TO fuzz_input; RELEASE fuzz_input").has_value());
    return 0;
}
