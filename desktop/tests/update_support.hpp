#pragma once
// What the updater tests share: minisign key pairs made by Debian's
// `minisign`, archives made by `tar` or written member by member (to make
// the ones `tar` would not), and update folders to pack.
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace veltrano::testing {

struct MinisignPair {
    std::filesystem::path secret;
    std::string public_line;  // the "RW..." line
    std::string public_file;  // both lines of the public key file
};

// A fresh unencrypted key pair in `dir`/`name`.{pub,sec}.
MinisignPair make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// The signature file's text for `file`, with the trusted comment given;
// `legacy` signs the file itself instead of its hash.
std::string minisign_sign(const MinisignPair& key, const std::filesystem::path& file, const std::string& trusted,
                          bool legacy = false);

// One ustar member ('0' file, '5' folder, '1' hard link, '2' symbolic link,
// '3' character device, '6' FIFO); an archive is members and `tar_end()`.
std::string tar_member(const std::string& name, char type, const std::string& body = "",
                       const std::string& link = "", unsigned mode = 0755);
std::string tar_end();

// `tar` (GNU) packs the folder's contents, names relative to it.
void tar_folder(const std::filesystem::path& folder, const std::filesystem::path& archive);

// Runs a shell command line; its exit status.
int run(const std::string& command);

}  // namespace veltrano::testing
