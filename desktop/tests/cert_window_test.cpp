// The web view reaches HTTPS servers whose self-signed certificates the
// program admits for it (the server child's own, and each one the user
// chooses to import), with nothing added to any trust store: the installer
// stands in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CertificateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
    }
    // Writes test.js at once and returns only its path. A placeholder in the script must therefore
    // be filled in after this call and before the program starts, and a second call overwrites the
    // script of the first.
    std::map<std::string, std::string> env(const std::string& script, const std::string& child) {
        write_file(dir_ / "test.js", page_script(script));
        // Reports success and does nothing, so whatever the page reaches afterwards owes nothing
        // to a trust store.
        const auto installer = write_script(dir_ / "installer.sh", "#!/bin/sh\nexit 0\n");
        return {{"VELTRANO_CERT_INSTALLER", installer.string()},
                {"VELTRANO_KERNHALLE_BIN", child},
                {"VELTRANO_TEST_SCRIPT", (dir_ / "test.js").string()}};
    }
    fs::path app_data() const { return dir_ / "data" / desktop::kIdentifier; }

    TempDir dir_;
    Xvfb xvfb_;
};

TEST_F(CertificateWindow, EmbeddedInterfaceReachesItsServerChildOverHttps) {
    // The program runs from a folder of its own: nothing of the build is near.
    fs::create_directories(dir_ / "app");
    fs::copy_file(HEGEWARTE_TEST_BIN, dir_ / "app" / "hegewarte");
    // Chosen up front because two sides need it before either runs: the page's server address and
    // the server child.
    const int port = free_port();
    auto e = env(R"JS(
localStorage.setItem('serverUrl', 'https://localhost:@PORT@/api');
whenLoaded(() => {
  const started = Date.now();
  const look = () => {
    const text = document.body ? document.body.innerText : '';
    if (text.includes('Willkommen bei Veltrano')) return report('welcome');
    if (text.includes('Server nicht erreichbar')) return report('offline');
    if (Date.now() - started > START_LIMIT_MS) return report('nothing');
    setTimeout(look, 200);
  };
  look();
});
)JS",
                 KERNHALLE_TEST_BIN);
    std::string script = read_file(dir_ / "test.js");
    script.replace(script.find("@PORT@"), 6, std::to_string(port));
    write_file(dir_ / "test.js", script);
    e["VELTRANO_TEST_KERNHALLE_PORT"] = std::to_string(port);
    DesktopProcess app(dir_, xvfb_, e, {(dir_ / "app" / "hegewarte").string()});
    // Waits for a report of whatever outcome, so "offline" or "nothing" ends the wait early; the
    // next line then tells which one came. The extra 30 s leave the page room to reach its own
    // verdict.
    ASSERT_TRUE(app.wait_stdout("test-report: ", kStartLimit + 30s)) << app.stderr_text();
    EXPECT_TRUE(app.wait_stdout("test-report: welcome", 1s)) << app.stdout_text() << app.stderr_text();
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

TEST_F(CertificateWindow, ImportedCertificateIsAdmittedAtOnceAndAtTheNextStart) {
    // A server the program did not start, so its certificate is unknown to the program until it is
    // imported.
    ServerProcess other(dir_ / "other");
    ASSERT_TRUE(other.running()) << other.stderr_text();
    // The spaces in the name check that the path survives the way from the dialog through the page
    // and back.
    const fs::path cert = dir_ / "Zertifikat des Hauptrechners.pem";
    fs::copy_file(other.data_dir() / "tls_cert.pem", cert);
    write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
    // Settles to a string either way: an HTTP answer of any code gives "status N", while a
    // rejected fetch, as with a refused certificate, gives "failed".
    const std::string probe = "const probe = () => fetch('https://127.0.0.1:" + std::to_string(other.port()) +
                              "/api/status').then((r) => 'status ' + r.status, () => 'failed');\n";
    // This test needs no server child of the program's own, so a sleeping one takes its place;
    // exec lets a signal to the child reach the sleep directly.
    const auto child = write_script(dir_ / "child.sh", "#!/bin/sh\nexec sleep 600\n");
    write_file(dir_ / "answers.txt", cert.string() + "\n");
    {
        // The program hands the certificate to the engine's network process
        // as it answers; a load the page starts at once may get there first,
        // so the page tries for as long as a start may take.
        auto e = env(probe + R"JS(
const admitted = async () => {
  for (const end = Date.now() + START_LIMIT_MS; Date.now() < end; await sleep(100)) {
    const seen = await probe();
    if (seen !== 'failed') return seen;
  }
  return probe();
};
whenLoaded(async () => {
  report('before ' + await probe());
  try {
    const file = await window.hegewarteShell.call('dialog_open', {});
    await window.hegewarteShell.call('trust_imported_certificate', { path: file.path });
    report('imported');
  } catch (e) { report('import failed ' + e); }
  report('after ' + await admitted());
  report('done');
});
)JS",
                     child.string());
        e["VELTRANO_TEST_PAGE"] = (dir_ / "blank.html").string();
        e["VELTRANO_TEST_DIALOG_ANSWERS"] = (dir_ / "answers.txt").string();
        DesktopProcess app(dir_, xvfb_, e);
        ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
        const std::string out = app.stdout_text();
        // One string of three adjacent lines, so their order counts too. "before failed" matters
        // as much as the rest: without it, a certificate admitted from the outset would pass for
        // an imported one.
        EXPECT_NE(out.find("test-report: before failed\ntest-report: imported\ntest-report: after status 200\n"),
                  std::string::npos)
            << out;
        ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    }
    // Kept in the application's data folder, so the next start admits it too.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(app_data() / "imported-certs")) kept.push_back(entry.path());
    // Has to stop the test on failure, as kept[0] is read next.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), read_file(cert));
    // With the chosen file gone, the next start can rely only on the kept copy.
    fs::remove(cert);

    // Probes once, without the retries of the first run: the kept certificate must be admitted
    // before the page's first load. No dialog answers are set either, as nothing is imported here.
    auto e = env(probe + "whenLoaded(async () => report('again ' + await probe()));\n", child.string());
    e["VELTRANO_TEST_PAGE"] = (dir_ / "blank.html").string();
    // The same folder as before, hence the same application data.
    DesktopProcess again(dir_, xvfb_, e);
    ASSERT_TRUE(again.wait_stdout("test-report: again", kStartLimit + 30s))
        << again.stdout_text() << again.stderr_text();
    EXPECT_NE(again.stdout_text().find("test-report: again status 200"), std::string::npos) << again.stdout_text();
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(again.wait_exit(kStartLimit), 0) << again.stderr_text();
}

TEST_F(CertificateWindow, OnlyACertificateTheUserChoseIsImported) {
    ServerProcess other(dir_ / "other");
    ASSERT_TRUE(other.running()) << other.stderr_text();
    const fs::path cert = dir_ / "zertifikat.pem";
    fs::copy_file(other.data_dir() / "tls_cert.pem", cert);
    // Named like a certificate but holding none, so the refusal must come from its content.
    const fs::path text = dir_ / "hosts.pem";
    write_file(text, "127.0.0.1 localhost\n::1 localhost\n");
    // The dialog answers the text file, then is cancelled.
    write_file(dir_ / "answers.txt", text.string() + "\n\n");
    write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
    const std::string script = "const probe = () => fetch('https://127.0.0.1:" + std::to_string(other.port()) +
                               "/api/status').then((r) => 'status ' + r.status, () => 'failed');\n" + R"JS(
const trust = async (label, path) => {
  try {
    await window.hegewarteShell.call('trust_imported_certificate', { path });
    report(label + ' imported');
  } catch (e) { report(label + ' refused ' + e); }
};
whenLoaded(async () => {
  await trust('never chosen', '@CERT@');
  const file = await window.hegewarteShell.call('dialog_open', {});
  await trust('chosen text', file.path);
  const none = await window.hegewarteShell.call('dialog_open', {});
  report('cancelled ' + none);
  await trust('cancelled', '@CERT@');
  report('after ' + await probe());
  report('done');
});
)JS";
    auto e = env(script, write_script(dir_ / "child.sh", "#!/bin/sh\nexec sleep 600\n").string());
    // Replaces both occurrences of the placeholder. In the replacement text "$" has a special
    // meaning, so the path must not contain one.
    write_file(dir_ / "test.js", std::regex_replace(read_file(dir_ / "test.js"), std::regex("@CERT@"), cert.string()));
    // This installer records every call: none may come.
    e["VELTRANO_CERT_INSTALLER"] =
        write_script(dir_ / "recording.sh", "#!/bin/sh\necho \"$1\" >> \"" + (dir_ / "installed.txt").string() + "\"\n")
            .string();
    e["VELTRANO_TEST_PAGE"] = (dir_ / "blank.html").string();
    e["VELTRANO_TEST_DIALOG_ANSWERS"] = (dir_ / "answers.txt").string();
    DesktopProcess app(dir_, xvfb_, e);
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    // Compares the whole list, so an additional or missing report fails as well. The two refusal
    // texts tell the causes apart: the chosen text file gets past the check of the choice and
    // fails on its content, while the real certificate fails because no dialog returned it, even
    // after one was cancelled.
    EXPECT_EQ(reports(app.stdout_text()),
              (std::vector<std::string>{
                  "never chosen refused Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden.",
                  "chosen text refused Die Datei enthält kein Zertifikat.",
                  "cancelled null",
                  "cancelled refused Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden.",
                  "after failed",
                  "done",
              }));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    // The recording script creates this file on its first call, so its absence means it never ran.
    EXPECT_FALSE(fs::exists(dir_ / "installed.txt"));
    // A missing folder is as good as an empty one; it is tested first because is_empty throws on a
    // path that does not exist.
    EXPECT_TRUE(!fs::exists(app_data() / "imported-certs") || fs::is_empty(app_data() / "imported-certs"));
}

}  // namespace
}  // namespace veltrano::testing
