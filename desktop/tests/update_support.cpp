/*
 * Makes signed archives for the update tests by calling the minisign and tar programs through the
 * shell. A key pair comes first, then an archive, then its signature, which minisign writes beside
 * the archive and which is returned as text. Archives come either from a real folder or from
 * single members put together in memory, which allows names that tar would not normally store.
 * Paths go into the commands in single quotes, so they must not contain one.
 */
#include "update_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace veltrano::testing {

namespace fs = std::filesystem;

int run(const std::string& command) {
    const int st = std::system(command.c_str());
    // A command ended by a signal gives -1, so callers can treat anything but 0 as failure.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

MinisignPair make_minisign_key(const fs::path& dir, const std::string& name) {
    MinisignPair k;
    k.secret = dir / (name + ".sec");
    const fs::path pub = dir / (name + ".pub");
    run("minisign -G -W -f -p '" + pub.string() + "' -s '" + k.secret.string() + "' >/dev/null 2>&1");
    k.public_file = read_file(pub);
    const auto nl = k.public_file.find('\n');
    // The key is the second line of the file, after the comment line; its line break is left out.
    k.public_line = k.public_file.substr(nl + 1, k.public_file.find('\n', nl + 1) - nl - 1);
    return k;
}

std::string minisign_sign(const MinisignPair& key, const fs::path& file, const std::string& trusted, bool legacy) {
    const fs::path sig = file.string() + ".minisig";
    // Removes an earlier signature, so a failed run can't return an old one as new.
    fs::remove(sig);
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret.string() + "' -m '" +
        file.string() + "' -t '" + trusted + "' >/dev/null 2>&1");
    return read_file(sig);
}

std::string tar_member(const std::string& name, char type, const std::string& body, const std::string& link,
                       unsigned mode) {
    char h[512] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 1000u);
    std::snprintf(h + 116, 8, "%07o", 1000u);
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(type == '0' ? body.size() : 0));
    std::snprintf(h + 136, 12, "%011o", 0u);
    // The checksum is defined over the header with its own field filled with blanks, so this must
    // precede the sum.
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    for (const char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h + 148, 8, "%06o", sum);
    std::string out(h, 512);
    if (type == '0') {
        out += body;
        // Pads to full 512-byte blocks: 5 bytes get 507 zeros, and 512 bytes get none thanks to
        // the outer remainder.
        out.append((512 - body.size() % 512) % 512, '\0');
    }
    return out;
}

// Two zero blocks mark the end of a tar archive.
std::string tar_end() { return std::string(1024, '\0'); }

void tar_folder(const fs::path& folder, const fs::path& archive) {
    run("tar --format=ustar -C '" + folder.string() + "' -cf '" + archive.string() + "' .");
}

}  // namespace veltrano::testing
