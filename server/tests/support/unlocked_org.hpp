#pragma once
// A care service (or a practice) set up and unlocked in this process on a
// real SQLCipher file, with a practice as its partner: for tests that call
// the routes directly and watch what the database does for them. Two of
// them become each other's partners with `pair_with`, and exchange through
// a relay with `relay::run_relay_pass`.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/accounts/accounts.hpp"
#include "app/kernhalle.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/partners.hpp"
#include "keystore/accounts.hpp"
#include "keystore/organisation.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/relay_discovery.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::testing {

struct UnlockedOrg {
    TempDir dir;
    std::shared_ptr<SharedState> shared;
    std::string partner;  // the practice's id

    // Sets the organisation up with the administrator `email` logged in
    // under `token`; a failure fails the test (ASSERT_NO_FATAL_FAILURE).
    void set_up(const std::string& email, const std::string& token, const std::string& org_type = "service_provider",
                const std::string& name = "Pflegedienst Sonnenschein") {
        auto state = build_server_state(dir.path());
        ASSERT_TRUE(state) << state.error().message;
        auto setup = keystore::setup_organisation(state->keystore, dir / "data.db", name, org_type, email, "Chefin",
                                                  "ein langes Passwort 2024");
        ASSERT_TRUE(setup) << setup.error().text();
        api::install_unlocked(*state, std::move(setup->dek), std::move(setup->data_db), std::move(setup->identity),
                              token, email);
        ASSERT_TRUE(fachdb::ensure_fachdb_schema(state->unlocked->data_db));
        const auto other = keystore::generate_org_identity();
        auto p = fachdb::upsert_partner(state->unlocked->data_db, "Praxis Dr. Weber", "praxis", other.x25519_public,
                                        other.ed25519_public,
                                        keystore::compute_fingerprint(keystore::identity_public_keys(other)));
        ASSERT_TRUE(p) << p.error().text();
        partner = *p;
        shared = std::make_shared<SharedState>(std::move(*state));
    }

    db::Connection& data_db() { return SharedState::Guard(*shared)->unlocked->data_db; }

    // Registers `other` here by its real keys, and sends through `relay_url`;
    // `other`'s id here.
    std::string pair_with(UnlockedOrg& other, const std::string& relay_url) {
        SharedState::Guard theirs(*other.shared);
        const keystore::OrgIdentity identity = theirs->unlocked->identity;
        auto name = keystore::org_name(theirs->keystore);
        auto type = keystore::org_type(theirs->keystore);
        theirs.unlock();
        SharedState::Guard ours(*shared);
        set_relay_url(*ours, relay_url);
        auto id = fachdb::upsert_partner(ours->unlocked->data_db, name && *name ? **name : "", type && *type ? **type : "",
                                         identity.x25519_public, identity.ed25519_public,
                                         keystore::identity_fingerprint(identity));
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
};

}  // namespace veltrano::testing
