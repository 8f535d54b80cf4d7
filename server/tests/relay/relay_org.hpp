#pragma once
// An organisation inside the test process: its own key store and data.db in a
// temporary directory, set up and unlocked as after a login, with the shared
// state that relay runs take. Partners are registered by their real keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fachdb/partners.hpp"
#include "relay/envelope_kinds.hpp"
#include "relay/inbound.hpp"
#include "keystore/orgidentity.hpp"
#include "keystore/state.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::relay_test {

class TestOrg {
public:
    TestOrg(const std::string& name, const std::string& org_type);

    SharedState& shared() { return *shared_; }
    std::shared_ptr<SharedState> handle() { return shared_; }
    void set_relay(const std::string& url);
    // Marks the session as just used, so that a moved clock does not lock.
    void touch();

    // `fn` gets the unlocked data.db under the state lock.
    template <class F>
    auto with_db(F&& fn) {
        auto state = shared_->lock();
        return fn(state->unlocked->data_db);
    }
    keystore::OrgIdentity identity();
    keystore::PublicKeys public_keys();
    std::string fingerprint();
    // Registers `other` as a partner here, under its own name and type; the id.
    std::string add_partner(TestOrg& other);
    std::string add_partner(const std::string& name, const std::string& org_type, const fachdb::PublicKey& x25519,
                            const fachdb::PublicKey& ed25519);

    const std::string name;
    const std::string org_type;

private:
    testing::TempDir dir_;
    std::shared_ptr<SharedState> shared_;
};

// `envelope` sealed by `from` for `to` and applied there, as a relay run
// applies a message it fetched.
relay::InboundOutcome deliver(TestOrg& from, TestOrg& to, const relay::RelayEnvelope& envelope);

// One statement's single value as text (NULL as "<NULL>").
std::string scalar(TestOrg& org, const std::string& sql, const db::Params& params = {});

}  // namespace veltrano::relay_test
