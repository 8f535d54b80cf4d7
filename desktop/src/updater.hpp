#pragma once
// The updater: asks the feed whether a newer version exists, downloads it,
// checks its signature and only then puts it beside the installation.
//
// Installation layout: <root>/<version>/ holds `hegewarte` and `kernhalle`,
// and the link <root>/current names the version folder that runs. The
// running program lives in one such folder, so <root> is its folder's
// parent. An installation unpacks into a fresh folder, checks it, renames it
// to the new version's name and then renames a new `current` link over the
// old one; a failure at any step removes what it wrote and leaves the
// running version as it was.
//
// Signatures are in the minisign format (Ed25519, the file either signed
// directly or as its BLAKE2b-512 hash); the trusted comment must name the
// version and this build's target, so a signed older or foreign archive
// cannot be passed off as this update.
//
// Every function blocks; call them off the main thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace veltrano::desktop {

struct UpdateSettings {
    std::string feed;    // base address; empty: updates are off
    std::string pubkey;  // minisign public key line; empty: updates are off
};

// The environment's values over the compiled-in ones.
UpdateSettings update_settings();

struct UpdateManifest {
    std::string version;
    std::string body;
    std::string url;
    std::string signature;  // the signature file's text, or that text in base64
};

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The key line ("RW..." base64 of algorithm, key id and key), or the base64
// of the whole two-line public key file.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks `data` against a minisign signature file and requires its trusted
// comment to name `version` and `target` as words (a "name:" prefix allowed).
Result<void> verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature,
                             std::string_view version, std::string_view target);
// The same for a file, read piece by piece when its hash is signed.
Result<void> verify_minisign_file(const MinisignKey& key, const std::filesystem::path& file,
                                  std::string_view signature, std::string_view version, std::string_view target);

// Dotted numeric versions; std::nullopt when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// HTTPS anywhere, plain HTTP only to this machine.
bool update_url_allowed(std::string_view url);

// The feed's answer for this version: std::nullopt when up to date (204, or
// a version not newer than `current`).
Result<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings, std::string_view current);

// Unpacks a tar archive of plain files and folders into `dest` (which must
// exist and be empty); absolute names, "..", links, devices and other special
// members refuse the whole archive.
Result<void> unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Download, verification and installation as described above. The archive
// may not exceed `max_bytes`.
Result<void> install_update(const UpdateSettings& settings, const UpdateManifest& manifest,
                            const std::filesystem::path& root, std::uint64_t max_bytes);

inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;

// The folder holding the version folders and `current`, from the running
// program's own location.
Result<std::filesystem::path> installation_root();

}  // namespace veltrano::desktop
