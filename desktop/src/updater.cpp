/*
 * Decides whether a newer release is offered, fetches its archive and switches the installation
 * over to it. A check turns the feed's JSON into an UpdateManifest, and install_update takes that
 * manifest through download, signature check, unpacking, folder rename and link swap, in that
 * order, because each step relies on what the one before it established. Both network paths share
 * http_get, which fills a Transfer through on_data, and both public signature checks share
 * verify_signature, differing just in how they supply the signed bytes. Failures come back as
 * Result values with German texts, while a Written object on the installer's stack removes
 * leftovers on early returns.
 */
#include "updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "app_config.hpp"
#include "core/util/env.hpp"
#include "facilities.hpp"

namespace veltrano::desktop {

namespace fs = std::filesystem;

// Each variable replaces its own value, so setting a test feed alone still leaves the compiled-in
// key in force.
UpdateSettings update_settings() {
    UpdateSettings s{kDefaultUpdateFeed, kDefaultUpdatePubkey};
    if (auto feed = env_var(kUpdateFeedVariable)) s.feed = *feed;
    if (auto key = env_var(kUpdatePubkeyVariable)) s.pubkey = *key;
    return s;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The views point into `text`, so its buffer must outlive them unchanged. Blank lines in the
// middle are kept because callers pick lines by index, while a final newline adds no extra entry:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(trim(text.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// `sig` is the raw 64-byte signature, not base64. Ed25519 does its own hashing, so OpenSSL wants
// no digest named and takes the message in one call. That call can also return a negative value on
// error, hence the comparison with 1 instead of a test for non-zero.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message, std::string_view sig) {
    if (sig.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Returns the 64 raw hash bytes, not hex, since these bytes are themselves the message that a
// prehashed signature covers.
std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

constexpr const char* kBadSignature = "Signatur des Updates ist ungültig";

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    std::string line(trim(text));
    auto raw = base64_decode(line);
    // The input was the encoded form of the whole key file, so the first decoding yielded text and
    // the key line inside it needs a second one.
    if (raw && raw->starts_with("untrusted comment:")) {
        const auto ls = lines_of(*raw);
        if (ls.size() < 2) return fail("Update-Schlüssel ist ungültig");
        // The copy has to be made before `raw` is assigned again, because the views in `ls` point
        // into the old `raw`.
        line = std::string(ls[1]);
        raw = base64_decode(line);
    }
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is where the
    // offsets 2 and 10 below come from.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("Update-Schlüssel ist ungültig");
    MinisignKey k;
    std::memcpy(k.id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

namespace {

// What the file signature covers: the BLAKE2b-512 hash of the file for a
// prehashed signature, else the file itself; none when it cannot be read.
using SignedMessage = std::function<std::optional<std::string>(bool prehashed)>;

// Checks two signatures with the same key: one over the file, one over the first signature joined
// with the trusted comment. `message` is called once the format and key id have passed, so a
// malformed or foreign signature is refused without reading the file.
Result<void> verify_signature(const MinisignKey& key, const SignedMessage& message, std::string_view signature,
                              std::string_view version, std::string_view target) {
    std::string text(trim(signature));
    if (!text.starts_with("untrusted comment:")) {
        auto decoded = base64_decode(text);
        if (!decoded) return fail(kBadSignature);
        text = std::move(*decoded);
    }
    // `ls` and the later `comment` and `words` are views into `text`, which must not change from
    // here on.
    const auto ls = lines_of(text);
    // The four lines are the untrusted comment, the file signature, the trusted comment and the
    // global signature; further lines are ignored. As lines are trimmed, an empty trusted comment
    // loses its trailing space and fails this test.
    if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with("trusted comment: "))
        return fail(kBadSignature);
    const auto sig = base64_decode(ls[1]);
    const auto global = base64_decode(ls[3]);
    // The file signature line holds 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all;
    // the global one is a bare 64-byte signature.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
    const std::string_view alg = std::string_view(*sig).substr(0, 2);
    if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0)
        return fail("Update ist mit einem fremden Schlüssel signiert");
    const std::string_view file_sig = std::string_view(*sig).substr(10, 64);
    if (alg != "ED" && alg != "Ed") return fail(kBadSignature);
    // "ED" marks a signature over the hash, "Ed" one over the file's own bytes. Handing over the
    // wrong form makes the verification fail.
    const auto signed_message = message(alg == "ED");
    if (!signed_message || !ed25519_verify(key.key, *signed_message, file_sig)) return fail(kBadSignature);

    const std::string_view comment = ls[2].substr(std::strlen("trusted comment: "));
    // The global signature covers the raw 64 signature bytes followed by the comment text without
    // its "trusted comment: " prefix. Until it verifies, the comment is unproven, so its words are
    // looked at afterwards.
    std::string signed_part(file_sig);
    signed_part += comment;
    if (!ed25519_verify(key.key, signed_part, *global)) return fail(kBadSignature);

    std::set<std::string_view> words;
    std::size_t pos = 0;
    while (pos < comment.size()) {
        const auto end = comment.find_first_of(" \t", pos);
        std::string_view w = comment.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Cutting after the last colon turns "version:1.4.0" into "1.4.0", while a bare "1.4.0"
        // stays as it is. The comparison below is by whole word, so "1.4.01" does not count as
        // "1.4.0".
        if (const auto colon = w.rfind(':'); colon != std::string_view::npos) w.remove_prefix(colon + 1);
        if (!w.empty()) words.insert(w);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    if (!words.contains(version) || !words.contains(target))
        return fail("Signatur des Updates nennt nicht diese Version und dieses System");
    return {};
}

}  // namespace

Result<void> verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature,
                             std::string_view version, std::string_view target) {
    const SignedMessage message = [data](bool prehashed) -> std::optional<std::string> {
        if (prehashed) return blake2b512(data);
        return std::string(data);
    };
    return verify_signature(key, message, signature, version, target);
}

Result<void> verify_minisign_file(const MinisignKey& key, const fs::path& file, std::string_view signature,
                                  std::string_view version, std::string_view target) {
    // The reference to `file` is enough because verify_signature calls the function before it
    // returns and does not keep it.
    const SignedMessage message = [&file](bool prehashed) -> std::optional<std::string> {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        // A direct signature needs the whole message in one call, so this form does load the
        // entire file into memory.
        if (!prehashed) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Hashed piece by piece: the archive need not fit in memory.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
        std::vector<char> buf(1 << 20);
        // The last read usually comes up short and sets the fail state, yet gcount still reports
        // its bytes. A file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB before the loop ends.
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount())) != 1)
                return std::nullopt;
        }
        // Reaching the end also stops the loop; bad() singles out a real read error, which must
        // not pass as the hash of a shorter file.
        if (in.bad()) return std::nullopt;
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1 || len != 64) return std::nullopt;
        return std::string(reinterpret_cast<char*>(out), len);
    };
    return verify_signature(key, message, signature, version, target);
}

// Returns -1, 0 or 1 for older, equal or newer. Parts compare as numbers, so "1.10" is newer than
// "1.9", where a text comparison would say the opposite.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto parts = [](std::string_view v) -> std::optional<std::vector<unsigned long>> {
        std::vector<unsigned long> out;
        if (v.empty()) return std::nullopt;
        std::size_t pos = 0;
        while (true) {
            const auto dot = v.find('.', pos);
            const std::string_view p = v.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
            unsigned long n = 0;
            const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
            // Refuses empty parts as in "1..2" or "1.", signs, letters and numbers too large for
            // unsigned long. install_update relies on this strictness when it uses a version as a
            // folder name.
            if (p.empty() || ec != std::errc{} || end != p.data() + p.size()) return std::nullopt;
            out.push_back(n);
            if (dot == std::string_view::npos) break;
            pos = dot + 1;
        }
        return out;
    };
    auto pa = parts(a);
    auto pb = parts(b);
    if (!pa || !pb) return std::nullopt;
    // The shorter version is filled up with zeros, which makes "1.2" equal to "1.2.0"; without
    // this the vector comparison would call it older.
    const std::size_t n = std::max(pa->size(), pb->size());
    pa->resize(n, 0);
    pb->resize(n, 0);
    if (*pa < *pb) return -1;
    if (*pa > *pb) return 1;
    return 0;
}

bool update_url_allowed(std::string_view url) {
    if (url.starts_with("https://")) return url.size() > 8;
    for (const std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (!url.starts_with(host)) continue;
        const std::string_view rest = url.substr(host.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
    return false;
}

namespace {

// State of one download, shared between http_get and on_data. With `file` set the bytes go there,
// otherwise they collect in `body`. The caller must set `cap`, since the default of 0 refuses the
// first byte, and it keeps ownership of `file`.
struct Transfer {
    std::string body;
    std::FILE* file = nullptr;
    std::uint64_t written = 0;
    std::uint64_t cap = 0;
    bool too_large = false;
};

// libcurl's write callback; its size argument is always 1, so `n` is the byte count. Returning
// fewer than `n` bytes aborts the transfer, which is how both the limit and a failed fwrite stop
// it.
std::size_t on_data(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->written + n > t->cap) {
        t->too_large = true;
        return 0;
    }
    t->written += n;
    if (t->file != nullptr) return std::fwrite(data, 1, n, t->file);
    t->body.append(data, n);
    return n;
}

// Why a transfer failed, in German: libcurl's own texts are English.
std::string transfer_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: return "Adresse nicht gefunden";
        case CURLE_COULDNT_RESOLVE_PROXY: return "Proxy nicht gefunden";
        case CURLE_COULDNT_CONNECT: return "keine Verbindung";
        case CURLE_OPERATION_TIMEDOUT: return "keine Antwort in der vorgesehenen Zeit";
        case CURLE_SSL_CONNECT_ERROR: return "sichere Verbindung kam nicht zustande";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return "Zertifikat des Servers wird nicht anerkannt";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return "Verbindung abgebrochen";
        // A download over the limit also ends in this code, but http_get handles that case before
        // asking for a text.
        case CURLE_WRITE_ERROR: return "Download konnte nicht gespeichert werden";
        default: return "Fehler Nr. " + std::to_string(static_cast<int>(rc)) + " der Übertragung";
    }
}

// One GET without redirects; the status, or the German failure.
Result<long> http_get(const std::string& url, Transfer& t) {
    if (!update_url_allowed(url)) return fail("Update-Adresse ist nicht erlaubt (nur HTTPS)");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("Update-Abruf konnte nicht gestartet werden");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would lead to an address that update_url_allowed has not seen. Its 3xx status is
    // returned instead, and the callers report it as an error.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    // There is no limit on the total time, as a large archive may take long on a slow line. The
    // transfer is given up when it stays below 1 byte per second for 60 seconds.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    // Lets libcurl refuse early when the server announces the size; the count in on_data covers
    // answers that do not announce it.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(curl.get());
    // Must come before the check of `rc`: when on_data stops at the limit, libcurl reports a mere
    // write error.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return fail("Update ist größer als erlaubt");
    if (rc != CURLE_OK) return fail("Update-Server nicht erreichbar: " + transfer_failure(rc));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Trailing slashes of the base are dropped, so "base/" and "base" both give
// "base/update/pflegedienst/", then the target, a slash and the running version.
std::string feed_url(const UpdateSettings& s, std::string_view current) {
    std::string base = s.feed;
    while (base.ends_with('/')) base.pop_back();
    return base + "/update/pflegedienst/" + kUpdateTarget + "/" + std::string(current);
}

}  // namespace

Result<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings, std::string_view current) {
    // Switched-off updates look the same to the caller as being up to date, and nothing is sent.
    if (settings.feed.empty() || settings.pubkey.empty()) return std::optional<UpdateManifest>{};
    Transfer t;
    t.cap = 1024 * 1024;
    auto status = http_get(feed_url(settings, current), t);
    if (!status) return std::unexpected(status.error());
    if (*status == 204) return std::optional<UpdateManifest>{};
    if (*status != 200) return fail("Update-Server antwortet mit Status " + std::to_string(*status));
    // With exceptions turned off here, malformed JSON yields a discarded value, which the next
    // line turns into an ordinary failure.
    const auto j = nlohmann::json::parse(t.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("Ungültige Antwort des Update-Servers");
    UpdateManifest m;
    for (auto [key, out] : {std::pair{"version", &m.version}, std::pair{"url", &m.url},
                            std::pair{"signature", &m.signature}}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return fail("Ungültige Antwort des Update-Servers");
        *out = it->get<std::string>();
    }
    // The text is optional: if it is missing or not a string, `body` stays empty and the update is
    // still offered.
    if (const auto it = j.find("body"); it != j.end() && it->is_string()) m.body = it->get<std::string>();
    const auto cmp = compare_versions(m.version, current);
    if (!cmp) return fail("Ungültige Antwort des Update-Servers");
    if (*cmp <= 0) return std::optional<UpdateManifest>{};
    return std::optional<UpdateManifest>{std::move(m)};
}

namespace {

constexpr const char* kBadArchive = "Update-Archiv ist ungültig";

// Reads a number field of a tar header: leading spaces, octal digits, then nothing but spaces or
// NULs. "0000644" with a closing NUL gives 420. An empty field or a size in binary form yields
// none, and the archive is refused.
std::optional<std::uint64_t> octal(const char* field, std::size_t len) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    while (i < len && field[i] == ' ') ++i;
    bool any = false;
    for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
        v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < len; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    if (!any) return std::nullopt;
    return v;
}

// A name that fills its field has no closing NUL, so the length must bound the search.
std::string field_text(const char* field, std::size_t len) { return std::string(field, strnlen(field, len)); }

// The member's relative path, or none when it points outside `dest`.
std::optional<fs::path> safe_member_path(const std::string& name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path out;
    // "./a//b/" becomes "a/b", and "./" becomes an empty path, which unpack_tar treats as `dest`
    // itself. Any ".." is refused, even in "a/../b", which would stay inside.
    for (const auto& part : fs::path(name)) {
        const std::string p = part.string();
        if (p.empty() || p == ".") continue;
        if (p == "..") return std::nullopt;
        out /= part;
    }
    return out;
}

}  // namespace

// Reads 512-byte header blocks, each followed by its content padded to a multiple of 512. On
// failure, members already written stay in `dest`; removing them is up to the caller.
Result<void> unpack_tar(const fs::path& archive, const fs::path& dest) {
    std::ifstream in(archive, std::ios::binary);
    if (!in) return fail(kBadArchive);
    char h[512];
    bool ended = false;
    while (in.read(h, 512)) {
        // A zero block marks the end of the archive. If the file runs out before one appears,
        // `ended` stays false and the archive is refused as cut off.
        if (std::all_of(h, h + 512, [](char c) { return c == 0; })) {
            ended = true;
            break;
        }
        // The checksum is the sum of all header bytes, with its own eight bytes at 148 to 155
        // counted as spaces.
        const auto sum = octal(h + 148, 8);
        unsigned long computed = 0;
        for (int i = 0; i < 512; ++i)
            computed += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (!sum || *sum != computed) return fail(kBadArchive);
        std::string name = field_text(h, 100);
        // In this format a long path is split, with its leading folders in the prefix field:
        // prefix "a/b" and name "c" mean "a/b/c".
        if (std::memcmp(h + 257, "ustar", 5) == 0) {
            const std::string prefix = field_text(h + 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        const auto size = octal(h + 124, 12);
        const auto mode = octal(h + 100, 8);
        const char type = h[156];
        if (!size || !mode) return fail(kBadArchive);
        const auto rel = safe_member_path(name);
        if (!rel) return fail("Update-Archiv enthält einen unzulässigen Pfad: " + name);
        const fs::path target = dest / *rel;
        std::error_code ec;
        // Archives made from "." begin with an entry for the folder itself; `dest` already exists,
        // so it is skipped.
        if (type == '5' && rel->empty()) {
            in.seekg(static_cast<std::streamoff>((*size + 511) / 512 * 512), std::ios::cur);
            continue;
        }
        if (rel->empty()) return fail("Update-Archiv enthält einen unzulässigen Pfad: " + name);
        if (type == '5') {
            fs::create_directories(target, ec);
            if (ec) return fail(kBadArchive);
            ::chmod(target.c_str(), 0755);
            in.seekg(static_cast<std::streamoff>((*size + 511) / 512 * 512), std::ios::cur);
            continue;
        }
        // Extension headers for long names are refused here too, so an archive has to be packed
        // with paths that fit the name and prefix fields. With no links ever created, a parent
        // folder made from the archive cannot lead out of `dest`.
        if (type != '0' && type != '\0') return fail("Update-Archiv enthält ein unzulässiges Element: " + name);
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(kBadArchive);
        // Drops setuid, setgid, sticky and write access for group and others, and keeps the file
        // readable and writable for the owner: 0777 becomes 0755, 0444 becomes 0644.
        const mode_t m = static_cast<mode_t>(*mode & 0755) | 0600;
        // O_EXCL makes a second member with the same path fail instead of overwriting the first.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m);
        if (fd < 0) return fail(kBadArchive);
        std::uint64_t left = *size;
        char buf[65536];
        bool ok = true;
        while (left > 0 && ok) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof buf));
            if (!in.read(buf, n)) ok = false;
            else if (::write(fd, buf, static_cast<std::size_t>(n)) != n) ok = false;
            left -= static_cast<std::uint64_t>(n);
        }
        ::fchmod(fd, m);
        // The close comes first in the condition so that the descriptor is released even when
        // copying failed. The fchmod before it restores mode bits that the umask took away at
        // open.
        if (::close(fd) != 0 || !ok) return fail(kBadArchive);
        // Skips the padding: 1000 bytes are followed by 24, and an exact multiple of 512 by none,
        // thanks to the outer remainder.
        in.seekg(static_cast<std::streamoff>((512 - *size % 512) % 512), std::ios::cur);
    }
    if (!ended) return fail(kBadArchive);
    return {};
}

Result<fs::path> installation_root() {
    std::error_code ec;
    // The kernel gives the resolved path even when the program was started through `current`, so
    // <root>/1.4.0/hegewarte leads to <root>.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.parent_path().has_parent_path()) return fail("Installationsordner nicht gefunden");
    return self.parent_path().parent_path();
}

namespace {

// Removes what an installation wrote unless it was kept.
struct Written {
    std::vector<fs::path> paths;
    ~Written() {
        std::error_code ec;
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) fs::remove_all(*it, ec);
    }
};

bool is_regular_executable(const fs::path& p) {
    struct stat st{};
    // lstat does not follow links, so a link to some program elsewhere does not count.
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

Result<void> install_update(const UpdateSettings& settings, const UpdateManifest& manifest, const fs::path& root,
                            std::uint64_t max_bytes) {
    // Parsed before anything is written or downloaded, so an unusable key costs no transfer.
    auto key = parse_minisign_key(settings.pubkey);
    if (!key) return std::unexpected(key.error());
    // Only an installation laid out for updates updates itself; a program
    // installed elsewhere (say by the system's packages) is left alone.
    if (!fs::is_symlink(root / "current")) return fail("Diese Installation kann sich nicht selbst aktualisieren");
    // The version names a folder: digits and dots only.
    if (!compare_versions(manifest.version, "0") || manifest.version.find_first_not_of("0123456789.") != std::string::npos)
        return fail("Ungültige Antwort des Update-Servers");
    Written written;

    std::string download = (root / ".update-download-XXXXXX").string();
    const int fd = ::mkstemp(download.data());
    if (fd < 0) return fail("Update konnte nicht gespeichert werden");
    written.paths.push_back(download);
    Transfer t;
    t.cap = max_bytes;
    t.file = ::fdopen(fd, "wb");
    if (t.file == nullptr) {
        ::close(fd);
        return fail("Update konnte nicht gespeichert werden");
    }
    auto status = http_get(manifest.url, t);
    // Closed before the results are examined, so that no return leaks it. fclose also writes out
    // the buffer, so a full disk may show up just here, and the verification below reopens the
    // file by name and needs all its bytes.
    const bool flushed = std::fclose(t.file) == 0;
    if (!status) return std::unexpected(status.error());
    if (*status != 200) return fail("Update-Server antwortet mit Status " + std::to_string(*status));
    if (!flushed) return fail("Update konnte nicht gespeichert werden");

    // Has to precede unpacking, so that unpack_tar sees nothing but bytes the key holder signed.
    if (auto v = verify_minisign_file(*key, download, manifest.signature, manifest.version, kUpdateTarget); !v)
        return v;

    // Created inside `root` so that the later rename stays within one file system, where it is a
    // single step and not a copy.
    std::string incoming = (root / ".update-incoming-XXXXXX").string();
    if (::mkdtemp(incoming.data()) == nullptr) return fail("Update konnte nicht entpackt werden");
    written.paths.push_back(incoming);
    if (auto r = unpack_tar(download, incoming); !r) return r;
    for (const char* program : {"hegewarte", "kernhalle"}) {
        if (!is_regular_executable(fs::path(incoming) / program))
            return fail(std::string("Update enthält kein Programm ") + program);
    }
    const fs::path version_dir = root / manifest.version;
    // symlink_status also notices a dangling link of that name. Without the check, rename would
    // silently replace an existing empty folder.
    if (fs::exists(fs::symlink_status(version_dir))) return fail("Version " + manifest.version + " liegt bereits vor");
    if (::rename(incoming.c_str(), version_dir.c_str()) != 0) return fail("Update konnte nicht eingerichtet werden");
    // The temporary name is gone after the rename, so the clean-up has to follow the folder to its
    // new one.
    written.paths.back() = version_dir;

    std::string link = (root / ".update-current-XXXXXX").string();
    {
        // A free name for the new link: mkstemp reserves it, the link replaces the file.
        const int lfd = ::mkstemp(link.data());
        if (lfd < 0) return fail("Update konnte nicht eingerichtet werden");
        ::close(lfd);
        ::unlink(link.c_str());
    }
    // The link holds just the version name, relative to `root`, so it stays valid if the whole
    // installation is moved.
    if (::symlink(manifest.version.c_str(), link.c_str()) != 0) return fail("Update konnte nicht eingerichtet werden");
    written.paths.push_back(link);
    // rename replaces the old link in one step, so `current` names either the old version or the
    // new one at every moment. This is the point at which the update takes effect, hence its place
    // after all other steps that can fail.
    if (::rename(link.c_str(), (root / "current").c_str()) != 0) return fail("Update konnte nicht eingerichtet werden");
    // Installed: only the download goes.
    written.paths.resize(1);
    return {};
}

}  // namespace veltrano::desktop
