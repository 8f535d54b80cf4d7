/*
 * Builds complete organisations for relay tests and moves messages between them without a relay.
 * Constructing one creates the key store and data.db, unlocks them and moves the state into a
 * shared handle; from then on each access goes through that handle's lock. Partners are registered
 * from the other side's public keys, which deliver() also uses to seal an envelope before applying
 * it to the receiver's database.
 */
#include "relay/relay_org.hpp"

#include "api/accounts/accounts.hpp"
#include "app/kernhalle.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/relay_discovery.hpp"

namespace veltrano::relay_test {

TestOrg::TestOrg(const std::string& org_name, const std::string& type) : name(org_name), org_type(type) {
    auto state = build_server_state(dir_.path());
    if (!state) {
        // A constructor cannot use the ASSERT macros, so a failed step is recorded here and ends
        // the setup with shared_ still null.
        ADD_FAILURE() << state.error().message;
        return;
    }
    auto setup = keystore::setup_organisation(state->keystore, dir_.path() / "data.db", name, org_type,
                                              "admin@" + org_type + ".example", "Admin", "geheim-123");
    if (!setup) {
        ADD_FAILURE() << setup.error().text();
        return;
    }
    api::install_unlocked(*state, std::move(setup->dek), std::move(setup->data_db), std::move(setup->identity),
                          "token-" + name, "admin@" + org_type + ".example");
    if (auto r = fachdb::ensure_fachdb_schema(state->unlocked->data_db); !r) ADD_FAILURE() << r.error().text();
    shared_ = std::make_shared<SharedState>(std::move(*state));
}

relay::InboundOutcome deliver(TestOrg& from, TestOrg& to, const relay::RelayEnvelope& envelope) {
    const std::string text = relay::serialize_relay_envelope(envelope);
    const auto keys = to.public_keys();
    auto sealed = relay::seal_message(
        from.identity(), std::span<const std::uint8_t, 32>(keys.data(), 32),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(sealed);
    // Copied before with_db() because identity() takes the same state lock that with_db() holds
    // while its callback runs.
    const auto identity = to.identity();
    return to.with_db(
        [&](db::Connection& conn) { return relay::apply_inbound_message(conn, identity, to.org_type, *sealed); });
}

void TestOrg::set_relay(const std::string& url) {
    auto state = shared_->lock();
    set_relay_url(*state, url);
}

void TestOrg::touch() {
    auto state = shared_->lock();
    if (!state->unlocked) return;
    for (auto& session : state->unlocked->sessions) session.last_seen = steady_now();
    state->unlocked->last_activity = steady_now();
}

keystore::OrgIdentity TestOrg::identity() {
    auto state = shared_->lock();
    return state->unlocked->identity;
}

keystore::PublicKeys TestOrg::public_keys() { return keystore::identity_public_keys(identity()); }

std::string TestOrg::fingerprint() { return keystore::identity_fingerprint(identity()); }

std::string TestOrg::add_partner(TestOrg& other) {
    const auto keys = other.public_keys();
    fachdb::PublicKey x{}, e{};
    // The 64 key bytes hold the X25519 key in 0 to 31 and the Ed25519 key in 32 to 63.
    std::copy(keys.begin(), keys.begin() + 32, x.begin());
    std::copy(keys.begin() + 32, keys.end(), e.begin());
    return add_partner(other.name, other.org_type, x, e);
}

std::string TestOrg::add_partner(const std::string& partner_name, const std::string& partner_type,
                                 const fachdb::PublicKey& x25519, const fachdb::PublicKey& ed25519) {
    // Rejoins the halves in that same order, since the fingerprint is computed over the pair.
    keystore::PublicKeys pair{};
    std::copy(x25519.begin(), x25519.end(), pair.begin());
    std::copy(ed25519.begin(), ed25519.end(), pair.begin() + 32);
    return with_db([&](db::Connection& conn) {
        auto id = fachdb::upsert_partner(conn, partner_name, partner_type, x25519, ed25519,
                                         keystore::compute_fingerprint(pair));
        EXPECT_TRUE(id) << (id ? "" : id.error().text());
        return id ? *id : std::string();
    });
}

std::string scalar(TestOrg& org, const std::string& sql, const db::Params& params) {
    return org.with_db([&](db::Connection& conn) {
        auto v = conn.query_opt<std::string>(sql, params, [](const db::Row& row) -> db::DbResult<std::string> {
            // Checked first because sqlite3_column_text returns a null pointer for NULL, which
            // std::string cannot take.
            if (sqlite3_column_type(row.handle(), 0) == SQLITE_NULL) return std::string("<NULL>");
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(row.handle(), 0)));
        });
        EXPECT_TRUE(v) << (v ? "" : v.error().message);
        // The outer result carries an error, the inner optional a missing row. Both end as "<keine
        // Zeile>", but an error has already failed the expectation above. Statements without rows,
        // such as DROP TRIGGER, end here too.
        return v && *v ? **v : std::string("<keine Zeile>");
    });
}

}  // namespace veltrano::relay_test
