// Files dragged from another program onto a drop zone of the real interface
// in the window: a PDF is uploaded and stored as it was on disk, a file that
// is no PDF, JPEG or PNG is refused beside the field, and a drop that brings
// no file says so. The drag comes from a second X client speaking XDND, as a
// file manager's does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "interface_support.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Opens the patient's "Aufnahme-Dokumente" as a person does, reports the
// middle of the drop zone, then every change of the list and of the line
// below the field.
constexpr const char* kDropScript = R"JS(
const buttonOf = (text, scope = document) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const panel = (title) =>
  [...document.querySelectorAll('[data-panel-title]')].find((t) => t.textContent.trim() === title)?.closest('button');
(async () => {
  if (!(await loggedIn('#/versorgung'))) return;
  for (const title of ['Einzelversorgung', 'Keine Praxis zugeordnet']) {
    const toggle = await waitFor(() => panel(title));
    if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();
  }
  const card = await waitFor(() => document.querySelector('article[aria-label="Muster, Erika"]'));
  (await waitFor(() => buttonOf('Aufnahme-Dokumente', card))).click();
  const dialog = await waitFor(() =>
    [...document.querySelectorAll('[role=dialog]')].find((d) => d.textContent.includes('Noch keine Dokumente')));
  const zone = [...dialog.querySelectorAll('button')].find((b) => b.textContent.includes('Datei hierher ziehen'));
  const r = zone.getBoundingClientRect();
  report('zone ' + Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2));
  let seen = '';
  for (;;) {
    const list = [...dialog.querySelectorAll('[data-testid=document-list] li')].map((li) => li.textContent.trim());
    const alert = dialog.querySelector('[role=alert]');
    const now = 'list ' + JSON.stringify(list) + ' alert ' + (alert ? JSON.stringify(alert.innerText.trim()) : '-');
    if (now !== seen) report((seen = now));
    await sleep(100);
  }
})();
)JS";

using FileDropWindow = SessionBusWindow;

TEST_F(FileDropWindow, ADroppedPdfIsStoredAndOtherDropsAreRefusedBesideTheZone) {
    const int port = free_port();
    std::string patient;
    const auto window = open_interface(dir_, xvfb_, session_script(kDropScript, port), port,
                                       [&](const ServerProcess& server, const std::string& token) {
                                           const auto r = server.post(
                                               "/patients",
                                               json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1950-03-01"}}
                                                   .dump(),
                                               bearer(token));
                                           ASSERT_EQ(r.status, 200) << r.body;
                                           patient = json::parse(r.body).at("id");
                                       });
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: zone ", 90s)) << app.stdout_text() << app.stderr_text();
    int x = 0, y = 0;
    std::istringstream(reports(app.stdout_text()).at(0).substr(5)) >> x >> y;

    // A small PDF with a name a file manager would have to encode.
    const fs::path pdf = dir_ / "Befund März (2).pdf";
    const std::string pdf_bytes = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%\xe2\xe3\xcf\xd3\n%%EOF\n";
    write_file(pdf, pdf_bytes);
    const fs::path text = dir_ / "notiz.pdf";
    write_file(text, "nur ein Text, kein PDF\n");

    const std::string empty_list = "list [] alert ";
    struct Case {
        std::string what;
        std::vector<std::string> uris;
        std::string shown;  // the page's report after the drop
    } cases[] = {
        {"text named .pdf", {file_uri(text)}, empty_list + "\"notiz.pdf: nur PDF, JPG oder PNG sind erlaubt\""},
        {"web link", {"https://example.org/befund.pdf"}, empty_list + "\"Datei konnte nicht gelesen werden.\""},
        {"pdf", {file_uri(pdf)}, "list [\"Arztbrief · Befund März (2).pdf" },
    };
    const std::string token = [&] {
        CallOptions o;
        o.headers.push_back("Content-Type: application/json");
        const auto r = http_call("POST", "https://127.0.0.1:" + std::to_string(port) + "/api/login",
                                 json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump(), o);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(r.body).at("token").get<std::string>() : "";
    }();
    const std::string documents = "https://127.0.0.1:" + std::to_string(port) + "/api/patients/" + patient + "/documents";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(drop_uris(xvfb_.display(), desktop::kProductName, x, y, c.uris));
        ASSERT_TRUE(app.wait_stdout("test-report: " + c.shown, 30s)) << app.stdout_text();
    }

    // The server holds the PDF, byte for byte, and nothing else.
    const auto stored = json::parse(http_call("GET", documents, std::nullopt, bearer(token)).body, nullptr, false);
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0].at("file_name"), "Befund März (2).pdf");
    const std::string id = stored[0].at("id");
    EXPECT_EQ(http_call("GET", documents + "/" + id, std::nullopt, bearer(token)).body, pdf_bytes);

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(20s), 0) << app.stderr_text();
}

}  // namespace
}  // namespace veltrano::testing
