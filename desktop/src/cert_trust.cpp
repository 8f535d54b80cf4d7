/*
 * Gets certificates into a trust store by running an outside program, and reads the certificates
 * for it. The background task for the server's own certificate and the import of a chosen file
 * both end in install_cert, which picks the override program, the system-wide steps or the
 * per-user steps. The background task remembers success through a marker file's modification time;
 * the import keeps a copy named by its hash and installs that copy.
 */
#include "cert_trust.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "core/util/env.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/os_error.hpp"

extern char** environ;

namespace veltrano::desktop {

namespace fs = std::filesystem;

namespace {

Result<void> not_started(std::string_view why) {
    return fail(fmt::format("Zertifikat-Eintragung konnte nicht gestartet werden: {}", why));
}

// Runs argv[0] (searched in PATH) and waits for it.
Result<void> run_installer(std::vector<std::string> args) {
    // The pointers lead into the strings of args, so args must stay unchanged until the child has
    // been started; it is taken by value to make them writable.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number and does not report it through errno, so rc is what
    // gets tested and translated.
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc == ENOENT) return not_started(fmt::format("Programm {} nicht gefunden", args[0]));
    if (rc != 0) return not_started(os_error_reason(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return not_started(os_error_reason(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    const std::string how = WIFEXITED(status) ? fmt::format("Exit-Code {}", WEXITSTATUS(status))
                                              : fmt::format("beendet durch Signal {}", WTERMSIG(status));
    // No prompt is shown on this system: the program itself said no.
    return fail(fmt::format(
        "Zertifikat-Eintragung abgebrochen oder fehlgeschlagen ({}) — {} hat das Zertifikat nicht "
        "eingetragen.",
        how, fs::path(args[0]).filename().string()));
}

Result<std::string> read_whole(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return fail(os_error_reason(errno));
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    return hex_lower(std::span<const unsigned char>(md, len));
}

Result<std::string> file_sha256_hex(const fs::path& p) {
    auto bytes = read_whole(p);
    if (!bytes) return std::unexpected(bytes.error());
    return sha256_hex(*bytes);
}

fs::path nss_database() { return fs::path(env_var("HOME").value_or("")) / ".pki" / "nssdb"; }

Result<void> install_system_wide(const fs::path& cert) {
    auto fp = file_sha256_hex(cert);
    if (!fp) return not_started(fp.error().message);
    const fs::path dir = "/usr/local/share/ca-certificates";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // copy_file sets ec anew, so a folder that could not be created shows up as a failed copy.
    // With the hash in the name, the same certificate overwrites its earlier copy and a different
    // one gets its own file.
    fs::copy_file(cert, dir / fmt::format("veltrano-{}.crt", *fp), fs::copy_options::overwrite_existing, ec);
    if (ec) return not_started(os_error_reason(ec.value()));
    return run_installer({"update-ca-certificates"});
}

Result<void> install_for_user(const fs::path& cert) {
    auto fp = file_sha256_hex(cert);
    if (!fp) return not_started(fp.error().message);
    // Without HOME, nss_database() would give the relative path .pki/nssdb, and a database would
    // be created in the working directory.
    if (env_var("HOME").value_or("").empty()) return not_started("HOME ist nicht gesetzt");
    const fs::path db = nss_database();
    std::error_code ec;
    fs::create_directories(db, ec);
    if (ec) return not_started(os_error_reason(ec.value()));
    // The sql: prefix selects the SQLite database format, whose certificate file is the cert9.db
    // tested below. A missing database is first created with an empty password, so that certutil
    // does not stop to ask for one.
    const std::string dbarg = "sql:" + db.string();
    if (!fs::exists(db / "cert9.db", ec)) {
        if (auto r = run_installer({"certutil", "-N", "--empty-password", "-d", dbarg}); !r) return r;
    }
    // The trust flags are three comma-separated fields for TLS, e-mail and code signing; C in the
    // first trusts the certificate as an issuer of TLS server certificates only. The nickname
    // carries the first 16 hash digits to tell certificates apart.
    return run_installer({"certutil", "-A", "-d", dbarg, "-t", "C,,", "-n",
                          fmt::format("Veltrano {}", fp->substr(0, 16)), "-i", cert.string()});
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

Result<void> install_cert(const fs::path& cert) {
    // A variable set to an empty string counts as unset. The order of these branches must match
    // trust_store_name, or the log would name a store that was not written.
    if (auto program = env_var(kCertInstallerVariable); program && !program->empty())
        return run_installer({*program, cert.string()});
    if (::geteuid() == 0) return install_system_wide(cert);
    return install_for_user(cert);
}

std::string trust_store_name() {
    if (auto program = env_var(kCertInstallerVariable); program && !program->empty())
        return fmt::format("den Zertifikatspeicher von {}", *program);
    if (::geteuid() == 0) return "den System-Zertifikatspeicher (/usr/local/share/ca-certificates)";
    return fmt::format("die NSS-Zertifikatsdatenbank des Benutzers ({})", nss_database().string());
}

void ensure_cert_trusted(const fs::path& orgdata) {
    const fs::path cert = orgdata / "tls_cert.pem";
    const fs::path marker = orgdata / ".cert_trusted";

    // 50 pauses of 200 ms make the 10 s limit; a certificate that is already there costs no pause.
    for (int pause = 0; pause < 50 && !file_exists(cert); ++pause)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!file_exists(cert)) return;

    std::error_code ec_marker, ec_cert;
    const auto marker_time = fs::last_write_time(marker, ec_marker);
    const auto cert_time = fs::last_write_time(cert, ec_cert);
    // Equal times count as done. A missing marker sets ec_marker, so the installation runs; a
    // certificate rewritten after the marker is newer and is installed again.
    if (!ec_marker && !ec_cert && marker_time >= cert_time) return;

    const std::string store = trust_store_name();
    log::info(kLogTarget, "Trage lokales TLS-Zertifikat in {} ein...", store);
    // Returning without writing the marker lets the next call try again.
    if (auto r = install_cert(cert); !r) {
        log::warn(kLogTarget, "{}", r.error().message);
        return;
    }
    {
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        out << "ok";
    }
    log::info(kLogTarget, "TLS-Zertifikat erfolgreich in {} eingetragen.", store);
}

// Reads the first certificate in the file. One without subject alternative names gives an empty
// list, not an error: names is null then and the loop does not run.
Result<std::vector<std::string>> certificate_hosts(const fs::path& pem) {
    std::FILE* f = std::fopen(pem.c_str(), "rb");
    if (f == nullptr) return fail("Datei nicht gefunden.");
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr) return fail("Datei enthält kein Zertifikat");
    std::vector<std::string> hosts;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type == GEN_DNS) {
            const ASN1_IA5STRING* s = gn->d.dNSName;
            hosts.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<std::size_t>(ASN1_STRING_length(s)));
        } else if (gn->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int len = ASN1_STRING_length(ip);
            const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
            if (family != 0 && ::inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr)
                hosts.emplace_back(text);
        }
    }
    GENERAL_NAMES_free(names);
    X509_free(cert);
    return hosts;
}

fs::path imported_certificates_dir(const fs::path& app_data) { return app_data / "imported-certs"; }

namespace {

// Larger than any certificate a server makes; the file is read whole.
constexpr std::uintmax_t kMaxCertificateBytes = 1024 * 1024;

Result<fs::path> keep_certificate(const fs::path& app_data, const std::string& pem) {
    const fs::path dir = imported_certificates_dir(app_data);
    const fs::path kept = dir / (sha256_hex(pem) + ".pem");
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(kept, std::ios::binary | std::ios::trunc);
    out << pem;
    out.close();
    // Tested after close() so that a failed flush counts too. A folder that could not be created
    // also ends here, because the stream never opened.
    if (!out) return fail("Zertifikat konnte nicht abgelegt werden: " + kept.string());
    return kept;
}

}  // namespace

Result<std::string> single_certificate_pem(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail("Datei nicht gefunden.");
    const auto size = fs::file_size(file, ec);
    if (ec) return fail("Datei konnte nicht gelesen werden.");
    if (size > kMaxCertificateBytes) return fail("Die Datei enthält kein Zertifikat.");
    auto bytes = read_whole(file);
    if (!bytes) return fail("Datei konnte nicht gelesen werden.");

    // Counts PEM blocks of every kind, so a certificate followed by its private key gives 2 and is
    // refused. A lone key gives 1 and fails in the PEM reader; with no block at all the file is
    // tried as DER.
    std::size_t blocks = 0;
    for (auto at = bytes->find("-----BEGIN "); at != std::string::npos; at = bytes->find("-----BEGIN ", at + 1))
        ++blocks;
    if (blocks > 1) return fail("Die Datei muss genau ein Zertifikat enthalten.");
    X509* cert = nullptr;
    if (blocks == 1) {
        // The BIO reads from bytes without copying, so bytes must outlive it.
        BIO* in = BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()));
        cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
    } else {
        // DER: the certificate must take the whole file.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
        const auto* end = p + bytes->size();
        cert = d2i_X509(nullptr, &p, static_cast<long>(bytes->size()));
        // d2i_X509 moves p past what it parsed; if p stops short of end, something follows the
        // certificate.
        if (cert != nullptr && p != end) {
            X509_free(cert);
            cert = nullptr;
        }
    }
    if (cert == nullptr) return fail("Die Datei enthält kein Zertifikat.");
    // Writing the parsed certificate out again drops any text around the PEM block and gives the
    // DER and PEM files of one certificate the same text, hence the same file name in
    // keep_certificate.
    BIO* out = BIO_new(BIO_s_mem());
    const bool written = PEM_write_bio_X509(out, cert) == 1;
    X509_free(cert);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before BIO_free.
    const long len = BIO_get_mem_data(out, &data);
    std::string pem = written ? std::string(data, static_cast<std::size_t>(len)) : std::string();
    BIO_free(out);
    if (pem.empty()) return fail("Die Datei enthält kein Zertifikat.");
    return pem;
}

ImportedCertificate trust_imported_certificate(const fs::path& app_data, const std::string& path, bool chosen) {
    if (!chosen) return {std::nullopt, fail("Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden.")};
    auto pem = single_certificate_pem(path);
    if (!pem) return {std::nullopt, std::unexpected(pem.error())};
    auto kept = keep_certificate(app_data, *pem);
    if (!kept) return {std::nullopt, std::unexpected(kept.error())};
    return {*kept, install_cert(*kept)};
}

}  // namespace veltrano::desktop
