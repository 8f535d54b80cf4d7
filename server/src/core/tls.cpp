/*
 * Supplies the server's TLS context from a certificate and key on disk, making a new pair first
 * when either file is missing. load_or_create_tls_config drives the whole path: create_certificate
 * writes the files, check_certificate_expiry logs, pem_blocks splits the text read back, and
 * build_context turns the blocks into an SSL_CTX. A new pair takes the same way through reading
 * and parsing as an old one. OpenSSL failures are collected from the library's per-thread error
 * queue by openssl_error, so a message must be built before another step clears that queue.
 */
#include "core/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "core/util/random.hpp"
#include "core/util/utf8.hpp"

namespace veltrano {

namespace fs = std::filesystem;

namespace {

constexpr auto kValidity = std::chrono::days(730);
// Thirty days: 30 * 86'400 = 2'592'000 seconds.
constexpr auto kWarnBefore = std::chrono::seconds(2'592'000);
constexpr const char* kCommonName = "Veltrano selbstsigniertes Zertifikat";

// The free function is a template argument, so the deleter carries no state, and an early return
// releases whatever the unique_ptr holds.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// Takes every queued OpenSSL error, so that the next failure starts clean.
std::string openssl_error() {
    std::string text;
    // ERR_get_error removes the oldest entry and answers 0 once the queue is empty, so the joined
    // text runs from the first error to the last.
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> buf{};
        ERR_error_string_n(code, buf.data(), buf.size());
        if (!text.empty()) text += "; ";
        text += buf.data();
    }
    return text.empty() ? std::string("unbekannter Fehler") : text;
}

// The error number is an argument because calls such as close or unlink may change errno before
// the text is made.
std::string os_error(const fs::path& path, int err) {
    return fmt::format("{}: {}", path.string(), std::generic_category().message(err));
}

Result<std::string> read_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return fail(os_error(path, errno));
    std::string data;
    std::array<char, 8192> buf;
    while (true) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        data.append(buf.data(), n);
        // A short read means end of file or an error, which ferror tells apart below. A file of
        // exactly 8192 bytes takes a second read that returns 0.
        if (n < buf.size()) break;
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may set errno itself.
    const int err = errno;
    std::fclose(f);
    if (failed) return fail(os_error(path, err));
    return data;
}

// Written next to the target and renamed over it, so that a crash never
// leaves a half-written file; `mode` applies from the first byte on.
Result<void> write_file_replacing(const fs::path& target, std::string_view content, mode_t mode) {
    fs::path tmp = target;
    tmp += ".tmp";
    // O_TRUNC empties a temporary file left behind by an interrupted run, so its old bytes cannot
    // mix with the new ones.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error(tmp, errno));
    // The caller's errno arrives by value, so close and unlink cannot replace the reason that is
    // reported.
    const auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(os_error(target, err));
    };
    // open reduces `mode` by the umask and ignores it for a file that already exists; fchmod sets
    // the exact bits before any content is written.
    if (::fchmod(fd, mode) != 0) return give_up(errno);
    std::size_t written = 0;
    while (written < content.size()) {
        // write may take fewer bytes than offered, so each round continues at the first unwritten
        // byte; an interrupted call is simply repeated.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the target name
    // pointing at incomplete data.
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return fail(os_error(target, errno));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(target, err));
    }
    return {};
}

// A directory that already exists is accepted with its permissions unchanged; only one created
// here is narrowed to its owner.
Result<void> create_data_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
    // The directory holds the private key: nobody else may look inside.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
    return {};
}

// Texts that parse as an IP address become IP-address names, every other
// text a DNS name, which must be plain ASCII.
Result<NamesPtr> build_certificate_params(const std::vector<std::string>& names) {
    NamesPtr gens(sk_GENERAL_NAME_new_null());
    if (!gens) return fail(openssl_error());
    for (const auto& name : names) {
        GENERAL_NAME* gn = GENERAL_NAME_new();
        if (gn == nullptr) return fail(openssl_error());
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str())) {
            GENERAL_NAME_set0_value(gn, GEN_IPADD, ip);
        } else {
            // A failed address parse is expected here; its queued errors must not show up in a
            // later message.
            ERR_clear_error();
            for (const char c : name) {
                if (static_cast<unsigned char>(c) >= 0x80 || c == 0) {
                    GENERAL_NAME_free(gn);
                    return fail(fmt::format("\"{}\" ist kein gültiger DNS-Name", name));
                }
            }
            ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
            if (dns == nullptr || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
                ASN1_IA5STRING_free(dns);
                GENERAL_NAME_free(gn);
                return fail(openssl_error());
            }
            GENERAL_NAME_set0_value(gn, GEN_DNS, dns);
        }
        // From a successful push on, the stack owns `gn`; until then each error path has to free
        // it by hand.
        if (sk_GENERAL_NAME_push(gens.get(), gn) == 0) {
            GENERAL_NAME_free(gn);
            return fail(openssl_error());
        }
    }
    return gens;
}

// Runs `write` against a memory BIO and copies the result, since the bytes belong to the BIO and
// vanish with it. An empty string stands for failure, which create_certificate checks for.
std::string pem_of(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return {};
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

// Works in a fixed order: directory, names, key pair, certificate fields, signature, then the
// files. Nothing but the directory is touched on disk until both PEM texts exist.
Result<void> create_certificate(const fs::path& data_dir, const fs::path& cert_path, const fs::path& key_path,
                                const fs::path& expiry_path) {
    if (auto r = create_data_dir(data_dir); !r) return r;

    std::vector<std::string> names = {"localhost", "127.0.0.1"};
    // Without a LAN address the certificate covers only localhost and 127.0.0.1. The address is
    // fixed at creation, so a later change of network does not alter an existing certificate.
    if (const auto lan = detect_lan_ip()) {
        log::info(log::kTls, "TLS-Zertifikat wird auch für LAN-IP {} ausgestellt.", *lan);
        names.push_back(*lan);
    }
    auto san = build_certificate_params(names);
    if (!san) return fail(fmt::format("Zertifikat konnte nicht erzeugt werden: {}", san.error().message));

    // Cut to whole seconds, the resolution of time_t, so that the certificate's end and the expiry
    // file name the same moment.
    const auto created = std::chrono::floor<std::chrono::seconds>(now());
    const auto expires = created + kValidity;

    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail(fmt::format("Schlüsselpaar konnte nicht erzeugt werden: {}", openssl_error()));

    X509Ptr cert(X509_new());
    const auto sign_error = [] { return fail(fmt::format("Zertifikat konnte nicht signiert werden: {}", openssl_error())); };
    if (!cert) return sign_error();
    auto serial_bytes = random_bytes(16);
    // Clearing the top bit keeps the number positive in DER, and setting the lowest bit keeps the
    // first byte from being zero: 0x80 becomes 0x01, 0xFE becomes 0x7F.
    serial_bytes[0] = static_cast<std::uint8_t>((serial_bytes[0] & 0x7F) | 0x01);  // positive, full length
    BnPtr serial(BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr));
    // Points into `cert`, so entries added to it change the certificate directly and it must not
    // be freed.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // The chain stops at the first failure and leaves its errors queued for sign_error. The common
    // name must be added before the subject is copied as issuer, and X509_sign must come last
    // because the signature covers all the other fields. It returns the signature's length, hence
    // the test for a positive value.
    const bool ok =
        X509_set_version(cert.get(), X509_VERSION_3) == 1 && serial &&
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr &&
        ASN1_TIME_set(X509_getm_notBefore(cert.get()), std::chrono::system_clock::to_time_t(created)) != nullptr &&
        ASN1_TIME_set(X509_getm_notAfter(cert.get()), std::chrono::system_clock::to_time_t(expires)) != nullptr &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kCommonName),
                                   -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, san->get(), 0, X509V3_ADD_DEFAULT) == 1 &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) return sign_error();

    const std::string cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    std::string key_pem = pem_of([&](BIO* b) {
        // No cipher and no passphrase: the key is stored unencrypted, so the file mode 0600 is
        // what restricts reading it.
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (cert_pem.empty() || key_pem.empty())
        return fail(fmt::format("Zertifikat konnte nicht erzeugt werden: {}", openssl_error()));

    // The key goes first: a certificate on disk whose key is missing would be
    // trusted by the client but could never be served.
    auto key_written = write_file_replacing(key_path, key_pem, 0600);
    // Wiped before the result is looked at, so a failed write does not skip it.
    secure_wipe(key_pem.data(), key_pem.size());
    if (!key_written) return key_written;
    if (auto r = write_file_replacing(cert_path, cert_pem, 0644); !r) return r;

    // Only check_certificate_expiry reads this file; its absence does not cause a new pair to be
    // created.
    const std::string expiry_text = rfc3339_seconds(expires);
    if (auto r = write_file_replacing(expiry_path, expiry_text, 0644); !r) return r;
    log::info(log::kTls, "Selbstsigniertes TLS-Zertifikat erzeugt: {} (gültig bis {})", cert_path.string(),
              expiry_text);
    return {};
}

// `name` is the label from the BEGIN line, such as "CERTIFICATE", and `der` holds the decoded
// bytes.
struct PemBlock {
    std::string name;
    std::string der;
};

// Every PEM block of `text` in order; text around the blocks is skipped.
Result<std::vector<PemBlock>> pem_blocks(const std::string& text) {
    // The BIO reads `text` in place without copying, so `text` must outlive it.
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return fail(openssl_error());
    std::vector<PemBlock> blocks;
    ERR_clear_error();
    while (true) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
            // Running out of BEGIN lines is how the loop normally ends, so empty input gives an
            // empty list. Any other error, such as a damaged block, rejects the whole text.
            const unsigned long err = ERR_peek_last_error();
            if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return blocks;
            }
            return fail(fmt::format("ungültiger PEM-Inhalt: {}", openssl_error()));
        }
        blocks.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        // The block may be a private key, so OpenSSL's buffer is overwritten before it is
        // released.
        OPENSSL_clear_free(data, static_cast<std::size_t>(len));
    }
}

// The first certificate becomes the server's own and the others its chain, so their order in the
// file matters. Blocks with other labels are skipped.
Result<std::shared_ptr<SSL_CTX>> build_context(const std::vector<PemBlock>& cert_blocks, const PemBlock& key_block) {
    const auto invalid = [](std::string why) { return fail(fmt::format("TLS-Konfiguration ungültig: {}", why)); };
    std::vector<X509Ptr> chain;
    for (const auto& block : cert_blocks) {
        if (block.name != "CERTIFICATE") continue;
        // d2i_X509 advances the pointer it is given, so it gets a local one.
        auto p = reinterpret_cast<const unsigned char*>(block.der.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(block.der.size())));
        if (!cert) return invalid(openssl_error());
        chain.push_back(std::move(cert));
    }
    if (chain.empty()) return invalid("kein Zertifikat in tls_cert.pem");

    auto p = reinterpret_cast<const unsigned char*>(key_block.der.data());
    const long len = static_cast<long>(key_block.der.size());
    PkeyPtr key;
    // The two older labels name their algorithm; for "PRIVATE KEY" the type is found from the data
    // itself.
    if (key_block.name == "RSA PRIVATE KEY") key.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len));
    else if (key_block.name == "EC PRIVATE KEY") key.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len));
    else key.reset(d2i_AutoPrivateKey(nullptr, &p, len));
    if (!key) return invalid(openssl_error());

    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx) return invalid(openssl_error());
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1) return invalid(openssl_error());
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // The context takes its own references to the certificates and the key, so the local owners
    // may release theirs on return.
    if (SSL_CTX_use_certificate(ctx.get(), chain.front().get()) != 1) return invalid(openssl_error());
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(ctx.get(), chain[i].get()) != 1) return invalid(openssl_error());
    }
    // The certificate must be set before this: the check compares the key with it, so a mismatched
    // pair fails at startup and not in the first handshake.
    if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
        return invalid(openssl_error());
    return ctx;
}

}  // namespace

std::string lan_probe_address() {
    const auto value = env_var(kLanProbeVariable);
    return value && !value->empty() ? *value : std::string(kDefaultLanProbe);
}

// Connecting a UDP socket makes the kernel choose a route and with it a local address, which
// getsockname then reads. Every failure on the way ends in an empty result.
std::optional<std::string> detect_lan_ip(const std::string& probe) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // never a name lookup
    addrinfo* found = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::getaddrinfo(probe.c_str(), "80", &hints, &found) == 0) {
        bool connected = false;
        for (addrinfo* ai = found; ai != nullptr && !connected; ai = ai->ai_next)
            connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        ::freeaddrinfo(found);
        sockaddr_in local{};
        socklen_t local_len = sizeof local;
        std::array<char, INET_ADDRSTRLEN> text{};
        if (connected && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size()) != nullptr &&
            std::string_view(text.data()) != "0.0.0.0")
            result = std::string(text.data());
    }
    ::close(fd);
    return result;
}

// Affects only the log: nothing is returned, so an expired certificate is still loaded afterwards.
void check_certificate_expiry(const fs::path& data_dir, TimePoint at) {
    const auto content = read_file(data_dir / kTlsExpiryFile);
    if (!content || !is_valid_utf8(*content)) return;
    const std::string text(trim_unicode_white_space(*content));
    const auto expires = parse_rfc3339(text);
    if (!expires) return;
    // Compared before any difference is taken: two moments three centuries
    // apart have no difference in nanoseconds.
    if (*expires <= at) {
        log::error(log::kTls,
                   "TLS-Zertifikat ist abgelaufen (seit {}). Datenverzeichnis löschen der Dateien "
                   "tls_cert.pem/tls_key.pem/{} erzeugt beim nächsten Start ein neues.",
                   text, kTlsExpiryFile);
    } else if (const auto remaining = *expires - at; remaining <= kWarnBefore) {
        // Rounded down to whole days: 36 hours left are reported as 1, anything under 24 hours as
        // 0.
        const auto days = std::chrono::floor<std::chrono::days>(remaining).count();
        log::warn(log::kTls,
                  "TLS-Zertifikat läuft in {} Tagen ab ({}). Rechtzeitig die Dateien tls_cert.pem/tls_key.pem/{} "
                  "löschen, um ein neues erzeugen zu lassen.",
                  days, text, kTlsExpiryFile);
    }
}

Result<std::shared_ptr<SSL_CTX>> load_or_create_tls_config(const fs::path& data_dir) {
    const fs::path cert_path = data_dir / kTlsCertFile;
    const fs::path key_path = data_dir / kTlsKeyFile;
    const fs::path expiry_path = data_dir / kTlsExpiryFile;

    std::error_code cert_ec, key_ec;
    // A path whose status cannot be read counts as missing. One missing file is enough to replace
    // both, because a new key fits only its own certificate.
    const bool have_cert = fs::exists(fs::status(cert_path, cert_ec)) && !cert_ec;
    const bool have_key = fs::exists(fs::status(key_path, key_ec)) && !key_ec;
    if (!have_cert || !have_key) {
        if (auto r = create_certificate(data_dir, cert_path, key_path, expiry_path); !r)
            return std::unexpected(r.error());
    }

    check_certificate_expiry(data_dir, now());

    const auto cert_text = read_file(cert_path);
    if (!cert_text) return std::unexpected(cert_text.error());
    const auto cert_blocks = pem_blocks(*cert_text);
    if (!cert_blocks) return std::unexpected(cert_blocks.error());

    auto key_text = read_file(key_path);
    if (!key_text) return std::unexpected(key_text.error());
    auto key_blocks = pem_blocks(*key_text);
    // Wiped before the parse result is checked, so that malformed key text is overwritten too.
    secure_wipe(key_text->data(), key_text->size());
    if (!key_blocks) return std::unexpected(key_blocks.error());
    // Points into `key_blocks`, which must stay unchanged until build_context is done. The first
    // block with a key label wins; others, such as "EC PARAMETERS", are passed over.
    const PemBlock* key_block = nullptr;
    for (const auto& block : *key_blocks) {
        if (block.name == "PRIVATE KEY" || block.name == "RSA PRIVATE KEY" || block.name == "EC PRIVATE KEY") {
            key_block = &block;
            break;
        }
    }
    if (key_block == nullptr) return fail("Kein privater Schlüssel in tls_key.pem gefunden");

    auto ctx = build_context(*cert_blocks, *key_block);
    // Only now, since build_context reads these bytes through `key_block`. Its result waits in
    // `ctx`, so the wipe happens on failure as well.
    for (auto& block : *key_blocks) secure_wipe(block.der.data(), block.der.size());
    return ctx;
}

}  // namespace veltrano
