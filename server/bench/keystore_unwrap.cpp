// The cost of a login beside the cost of its one Argon2id derivation. A login
// reads the account, derives the wrapping key and opens the sealed data key;
// everything besides the derivation should be noise, so the login must stay
// within 1.2 times one bare derivation with the same parameters. Prints both
// figures and the ratio; exits with 1 when the ratio is above 1.2.
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"
#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "core/util/random.hpp"
#include "core/util/uuid.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::keystore;

constexpr const char* kPassword = "ein recht langes Passwort 2024!";

void BM_BareArgon2id(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium");
    std::array<unsigned char, 16> salt{};
    randombytes_buf(salt.data(), salt.size());
    std::array<unsigned char, 32> out{};
    const std::string password = kPassword;
    for (auto _ : state) {
        // Called directly, not through our code: the yardstick.
        if (crypto_pwhash(out.data(), out.size(), password.data(), password.size(), salt.data(), 2, 19456 * 1024,
                          crypto_pwhash_ALG_ARGON2ID13) != 0) {
            state.SkipWithError("crypto_pwhash");
        }
        benchmark::DoNotOptimize(out);
    }
    sodium_memzero(out.data(), out.size());
}

void BM_UnwrapWithPassword(benchmark::State& state) {
    const DataKey dek = DataKey::random();
    auto wrapped = wrap_dek_with_password(kPassword, dek);
    if (!wrapped) {
        state.SkipWithError("wrap");
        return;
    }
    for (auto _ : state) {
        auto key = unwrap_dek_with_password(kPassword, *wrapped);
        if (!key) state.SkipWithError("unwrap");
        benchmark::DoNotOptimize(key);
    }
}

void BM_LoginUnlock(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("veltrano-bench-" + new_uuid_v4());
    std::filesystem::create_directories(dir);
    {
        auto ks = open_keystore(dir / "keystore.db");
        if (!ks) {
            state.SkipWithError("open_keystore");
        } else if (auto setup = setup_organisation(*ks, dir / "data.db", "Org", "praxis", "a@example.org", "A", kPassword);
                   !setup) {
            state.SkipWithError("setup_organisation");
        } else {
            for (auto _ : state) {
                auto key = login_unlock(*ks, "a@example.org", kPassword, std::nullopt);
                if (!key) state.SkipWithError("login_unlock");
                benchmark::DoNotOptimize(key);
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_BareArgon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnwrapWithPassword)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoginUnlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times();
    const auto bare = t.find("BM_BareArgon2id/min_time:2.000");
    if (bare == t.end()) return 0;  // filtered out: nothing to compare
    int rc = 0;
    for (const char* name : {"BM_UnwrapWithPassword/min_time:2.000", "BM_LoginUnlock/min_time:2.000"}) {
        const auto it = t.find(name);
        if (it == t.end()) continue;
        const double ratio = it->second / bare->second;
        std::printf("%s: %.2f ms against %.2f ms bare Argon2id, ratio %.3f (limit 1.200)\n", name, it->second,
                    bare->second, ratio);
        if (ratio > 1.2) rc = 1;
    }
    return rc;
}
