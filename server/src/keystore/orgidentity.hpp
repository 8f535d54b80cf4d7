#pragma once
// The organisation identity: an X25519 key pair for sealing and an Ed25519
// key pair for signatures, kept in `data.db` and held in memory only while the
// server is unlocked. Secrets are wiped when the identity is dropped.
#include <array>
#include <cstdint>

#include "core/util/random.hpp"

namespace veltrano::keystore {

struct OrgIdentity {
    SecretArray<32> x25519_secret;
    std::array<std::uint8_t, 32> x25519_public{};
    SecretArray<64> ed25519_secret;  // libsodium form: seed followed by the public key
    std::array<std::uint8_t, 32> ed25519_public{};
};

}  // namespace veltrano::keystore
