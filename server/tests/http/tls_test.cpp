#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>

#include "core/tls.hpp"
#include "core/util/log.hpp"
#include "support/process.hpp"
#include "test_client.hpp"

using namespace veltrano;
using veltrano::testing::read_file;
using veltrano::testing::run_command;
using veltrano::testing::TempDir;
using veltrano::testing::write_file;

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Logs of one test into a file of its own.
class LogCapture {
public:
    LogCapture() { EXPECT_TRUE(log::install_log_file(dir_ / "kernhalle.log", "info")); }
    ~LogCapture() { log::reset(); }
    std::string text() const { return read_file(dir_ / "kernhalle.log"); }

private:
    TempDir dir_;
};

class Tls : public ::testing::Test {
protected:
    void SetUp() override { ::setenv(kLanProbeVariable, "127.0.0.1", 1); }
};

}  // namespace

TEST_F(Tls, CreatesCertificateThatOpensslReads) {
    TempDir tmp;
    const fs::path dir = tmp / "neu/orgdata";
    LogCapture logs;
    auto ctx = load_or_create_tls_config(dir);
    ASSERT_TRUE(ctx) << ctx.error().message;
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx->get()), TLS1_3_VERSION);

    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "tls_key.pem"), 0600u);
    const std::string key = read_file(dir / "tls_key.pem");
    EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8 expected";
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();

    const auto [rc, text] = run_command("openssl x509 -noout -text -in " + (dir / "tls_cert.pem").string());
    ASSERT_EQ(rc, 0) << text;
    for (const char* want : {"ASN1 OID: prime256v1", "Signature Algorithm: ecdsa-with-SHA256",
                             "DNS:localhost, IP Address:127.0.0.1, IP Address:127.0.0.1",
                             "Subject: CN = Veltrano selbstsigniertes Zertifikat",
                             "Issuer: CN = Veltrano selbstsigniertes Zertifikat"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    EXPECT_EQ(text.find("CA:TRUE"), std::string::npos);
    const auto check = run_command("openssl pkey -noout -in " + (dir / "tls_key.pem").string() + " 2>&1");
    EXPECT_EQ(check.first, 0) << check.second;

    // 730 days to the second, and the expiry file holds the not-after time.
    FILE* f = std::fopen((dir / "tls_cert.pem").c_str(), "r");
    ASSERT_NE(f, nullptr);
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(cert, nullptr);
    int days = 0, secs = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(days, 730);
    EXPECT_EQ(secs, 0);
    std::tm tm{};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm), 1);
    X509_free(cert);
    const std::string expiry = read_file(dir / "tls_cert_expires_at.txt");
    EXPECT_EQ(expiry, fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));

    const std::string log_text = logs.text();
    const auto lan = log_text.find("INFO  veltrano_backend::tls] TLS-Zertifikat wird auch für LAN-IP 127.0.0.1 ausgestellt.");
    const auto made = log_text.find("INFO  veltrano_backend::tls] Selbstsigniertes TLS-Zertifikat erzeugt: " +
                                    (dir / "tls_cert.pem").string() + " (gültig bis " + expiry + ")");
    EXPECT_NE(lan, std::string::npos) << log_text;
    EXPECT_NE(made, std::string::npos) << log_text;
    EXPECT_LT(lan, made);

    // curl trusts exactly this file, under both loopback names.
    auto bound = http::Server::bind(http::ListenConfig{"127.0.0.1:0", *ctx, 1},
                                    [] { return http::App{http::build_cors_policy(false, {}), http::Router{}}; });
    ASSERT_TRUE(bound);
    (*bound)->start();
    veltrano::testing::Client client(dir / "tls_cert.pem");
    for (const char* host : {"localhost", "127.0.0.1"}) {
        const auto reply = client.call({"GET", fmt::format("https://{}:{}/api/x", host, (*bound)->port())});
        EXPECT_EQ(reply.code, CURLE_OK) << host << ": " << reply.error;
        EXPECT_EQ(reply.status, 404);
    }
    (*bound)->stop();
    (*bound)->wait();
}

TEST_F(Tls, ReusesExistingPairAndRegeneratesWhenOneIsMissing) {
    TempDir tmp;
    ASSERT_TRUE(load_or_create_tls_config(tmp.path()));
    const std::string cert1 = read_file(tmp / "tls_cert.pem");
    const std::string key1 = read_file(tmp / "tls_key.pem");

    ASSERT_TRUE(load_or_create_tls_config(tmp.path()));
    EXPECT_EQ(read_file(tmp / "tls_cert.pem"), cert1);
    EXPECT_EQ(read_file(tmp / "tls_key.pem"), key1);

    fs::remove(tmp / "tls_key.pem");
    ASSERT_TRUE(load_or_create_tls_config(tmp.path()));
    EXPECT_NE(read_file(tmp / "tls_cert.pem"), cert1);
    EXPECT_NE(read_file(tmp / "tls_key.pem"), key1);
    EXPECT_EQ(mode_of(tmp / "tls_key.pem"), 0600u);

    const std::string cert2 = read_file(tmp / "tls_cert.pem");
    fs::remove(tmp / "tls_cert.pem");
    ASSERT_TRUE(load_or_create_tls_config(tmp.path()));
    EXPECT_NE(read_file(tmp / "tls_cert.pem"), cert2);

    // Missing or meaningless expiry file: the pair is used without a message.
    for (const char* expiry : {"", "kein Datum", "2020-13-45T00:00:00+00:00"}) {
        LogCapture logs;
        if (*expiry) write_file(tmp / "tls_cert_expires_at.txt", expiry);
        else fs::remove(tmp / "tls_cert_expires_at.txt");
        EXPECT_TRUE(load_or_create_tls_config(tmp.path())) << expiry;
        EXPECT_EQ(logs.text(), "") << expiry;
    }
}

TEST_F(Tls, OtherKeyFormatsAndBrokenPairs) {
    TempDir a, b;
    ASSERT_TRUE(load_or_create_tls_config(a.path()));
    ASSERT_TRUE(load_or_create_tls_config(b.path()));

    // SEC1 ("EC PRIVATE KEY") is accepted as well, after unrelated text.
    const auto sec1 = run_command("openssl ec -in " + (a / "tls_key.pem").string() + " 2>/dev/null");
    ASSERT_EQ(sec1.first, 0);
    ASSERT_NE(sec1.second.find("BEGIN EC PRIVATE KEY"), std::string::npos);
    write_file(a / "tls_key.pem", "Kommentar\n" + sec1.second);
    EXPECT_TRUE(load_or_create_tls_config(a.path()));

    write_file(a / "tls_key.pem", read_file(a / "tls_cert.pem"));
    auto r = load_or_create_tls_config(a.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Kein privater Schlüssel in tls_key.pem gefunden");

    write_file(a / "tls_key.pem", read_file(b / "tls_key.pem"));
    r = load_or_create_tls_config(a.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("TLS-Konfiguration ungültig: ")) << r.error().message;
    EXPECT_GT(r.error().message.size(), std::string("TLS-Konfiguration ungültig: ").size());

    write_file(a / "tls_cert.pem", "");
    r = load_or_create_tls_config(a.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("TLS-Konfiguration ungültig: ")) << r.error().message;
}

TEST_F(Tls, ExpiryMessages) {
    const TimePoint at = std::chrono::sys_days{std::chrono::year{2027} / 3 / 1} + std::chrono::hours{9};
    const std::string suffix = "tls_cert.pem/tls_key.pem/tls_cert_expires_at.txt";
    struct Case {
        const char* expiry;  // written to the file, around white space
        std::string line;    // empty: no message
    } cases[] = {
        {"2027-03-31T09:00:00+00:00",
         "WARN  veltrano_backend::tls] TLS-Zertifikat läuft in 30 Tagen ab (2027-03-31T09:00:00+00:00). Rechtzeitig "
         "die Dateien " + suffix + " löschen, um ein neues erzeugen zu lassen."},
        {"2027-03-31T09:00:01+00:00", ""},
        {"2027-03-31T09:00:00.5Z", ""},
        {"2027-03-31T11:00:00+02:00", "TLS-Zertifikat läuft in 30 Tagen ab (2027-03-31T11:00:00+02:00)."},
        {"2027-03-01T21:00:00+00:00", "TLS-Zertifikat läuft in 0 Tagen ab (2027-03-01T21:00:00+00:00)."},
        {"2027-03-02T09:00:00+00:00", "TLS-Zertifikat läuft in 1 Tagen ab"},
        {"2027-03-01T09:00:00+00:00",
         "ERROR veltrano_backend::tls] TLS-Zertifikat ist abgelaufen (seit 2027-03-01T09:00:00+00:00). "
         "Datenverzeichnis löschen der Dateien " + suffix + " erzeugt beim nächsten Start ein neues."},
        {"2026-01-01T00:00:00+00:00", "TLS-Zertifikat ist abgelaufen (seit 2026-01-01T00:00:00+00:00)."},
        // Centuries away from `at`: no difference in nanoseconds exists for these.
        {"1700-01-01T00:00:00+00:00", "TLS-Zertifikat ist abgelaufen (seit 1700-01-01T00:00:00+00:00)."},
        {"9999-12-31T23:59:59+00:00", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiry);
        TempDir dir;
        write_file(dir / "tls_cert_expires_at.txt", std::string(" \n") + c.expiry + "\n");
        LogCapture logs;
        check_certificate_expiry(dir.path(), at);
        const std::string text = logs.text();
        if (c.line.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        }
    }
}

TEST_F(Tls, ExpiredCertificateIsStillUsed) {
    TempDir tmp;
    ASSERT_TRUE(load_or_create_tls_config(tmp.path()));
    write_file(tmp / "tls_cert_expires_at.txt", "2020-01-01T00:00:00+00:00");
    LogCapture logs;
    EXPECT_TRUE(load_or_create_tls_config(tmp.path()));
    EXPECT_NE(logs.text().find("ERROR veltrano_backend::tls] TLS-Zertifikat ist abgelaufen (seit 2020-01-01T00:00:00+00:00)"),
              std::string::npos)
        << logs.text();
}

TEST_F(Tls, LanAddressDetection) {
    EXPECT_EQ(detect_lan_ip("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(detect_lan_ip("kein.name.example"), std::nullopt);  // names are never looked up
    EXPECT_EQ(detect_lan_ip("::1"), std::nullopt);
    EXPECT_EQ(detect_lan_ip(""), std::nullopt);
    EXPECT_EQ(lan_probe_address(), "127.0.0.1");
    ::unsetenv(kLanProbeVariable);
    EXPECT_EQ(lan_probe_address(), "192.0.2.1");
    ::setenv(kLanProbeVariable, "127.0.0.1", 1);
}
