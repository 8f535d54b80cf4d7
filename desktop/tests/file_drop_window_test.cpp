// Files dragged from another program onto a drop zone of the real interface
// in the window: PDFs are uploaded and stored as they were on disk, several
// at once each of them; a file that is no PDF, JPEG or PNG is refused by
// name beside the field while the others of its drop are stored; a file
// above the upload limit is refused without the program reading it, and one
// that changes while it is read is refused by name too; a drop that brings
// no file says so; a drop the page did not take is not handed over later; a
// file dropped anywhere but on a drop zone is refused, in German, and
// changes nothing, while a slot for one file takes one of two and names the
// other. The drag comes from a second X client speaking XDND, as a file
// manager's does.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "interface_support.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/test_cost.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The window's server, as the test reaches it.
std::string api_of(int port) { return "https://127.0.0.1:" + std::to_string(port) + "/api"; }

// The administrator's token at `api`.
std::string admin_token(const std::string& api) {
    CallOptions o;
    o.headers.push_back("Content-Type: application/json");
    const auto r =
        http_call("POST", api + "/login", json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump(), o);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).at("token").get<std::string>() : "";
}

// Opens the patient's "Aufnahme-Dokumente" as a person does, then reports
// every change of where the middle of the drop zone is (the list above it
// grows), of the list (its file names, in order of name) and of the lines
// below the field.
constexpr const char* kDropScript = R"JS(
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
  let seen = '';
  let at = '';
  for (;;) {
    zone.scrollIntoView({ block: 'nearest' });
    const middle = 'zone ' + centre(zone);
    if (middle !== at) report((at = middle));
    const list = [...dialog.querySelectorAll('[data-testid=document-list] li')]
      .map((li) => li.querySelector('span').textContent.trim())
      .sort();
    const alert = dialog.querySelector('[role=alert]');
    const now = 'list ' + JSON.stringify(list) + ' alert ' + (alert ? JSON.stringify(alert.innerText.trim()) : '-');
    if (now !== seen) report((seen = now));
    await sleep(100);
  }
})();
)JS";

// The middle of the drop zone as last reported.
std::pair<int, int> zone_of(const DesktopProcess& app) {
    int x = 0, y = 0;
    for (const auto& line : reports(app.stdout_text()))
        if (line.starts_with("zone ")) std::istringstream(line.substr(5)) >> x >> y;
    return {x, y};
}

class FileDropWindow : public SessionBusWindow {
protected:
    // The interface in the window on an office with the patient "Muster,
    // Erika", her "Aufnahme-Dokumente" opened (kDropScript); `patient` is her id.
    std::unique_ptr<DesktopProcess> open_documents(int port, std::string& patient) {
        return open_interface(dir_, xvfb_, session_script(kDropScript, port), port,
                              [&](const ServerProcess& server, const std::string& token) {
                                  const auto r = server.post(
                                      "/patients",
                                      json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1950-03-01"}}.dump(),
                                      bearer(token));
                                  ASSERT_EQ(r.status, 200) << r.body;
                                  patient = json::parse(r.body).at("id");
                              });
    }
};

TEST_F(FileDropWindow, DroppedPdfsAreStoredEachAndOtherFilesAreRefusedByNameBesideTheZone) {
    const int port = free_port();
    std::string patient;
    const auto window = open_documents(port, patient);
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: zone ", kStartLimit + 30s))
        << app.stdout_text() << app.stderr_text();
    const auto zone = [&] { return zone_of(app); };

    // PDFs, one with a name a file manager would have to encode.
    const auto pdf_bytes = [](const std::string& mark) {
        return "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%\xe2\xe3\xcf\xd3\n% " + mark + "\n%%EOF\n";
    };
    const std::map<std::string, std::string> pdfs = {{"Befund März (2).pdf", pdf_bytes("Befund")},
                                                     {"Arztbrief.pdf", pdf_bytes("Arztbrief")},
                                                     {"Entlassbericht.pdf", pdf_bytes("Entlassbericht")},
                                                     {"Medikamentenplan.pdf", pdf_bytes("Plan")}};
    for (const auto& [name, bytes] : pdfs) write_file(dir_ / name, bytes);
    const fs::path text = dir_ / "notiz.pdf";
    write_file(text, "nur ein Text, kein PDF\n");
    // A pipe named like a PDF: no file at all.
    const fs::path pipe = dir_ / "leitung.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Far above the upload limit; reading it would show in the kernel's
    // record of reads below.
    const fs::path big = dir_ / "Scan gross.pdf";
    write_file(big, pdf_bytes("gross"));
    fs::resize_file(big, 100u * 1024 * 1024);

    const auto listed = [](std::vector<std::string> names) {
        std::vector<std::string> shown;
        for (const auto& n : names) shown.push_back("Arztbrief · " + n);
        std::sort(shown.begin(), shown.end());
        return "list " + json(shown).dump() + " alert ";
    };
    const std::vector<std::string> first = {"Befund März (2).pdf"};
    const std::vector<std::string> three = {"Befund März (2).pdf", "Arztbrief.pdf", "Entlassbericht.pdf"};
    const std::vector<std::string> four = {"Befund März (2).pdf", "Arztbrief.pdf", "Entlassbericht.pdf",
                                           "Medikamentenplan.pdf"};
    struct Case {
        std::string what;
        std::vector<std::string> uris;
        std::string shown;  // the page's report after the drop
    } cases[] = {
        {"text named .pdf", {file_uri(text)}, listed({}) + "\"notiz.pdf: nur PDF, JPG oder PNG sind erlaubt\""},
        {"web link", {"https://example.org/befund.pdf"}, listed({}) + "\"Datei konnte nicht gelesen werden\""},
        {"pdf", {file_uri(dir_ / "Befund März (2).pdf")}, listed(first) + "-"},
        {"two pdfs at once",
         {file_uri(dir_ / "Arztbrief.pdf"), file_uri(dir_ / "Entlassbericht.pdf")},
         listed(three) + "-"},
        {"a pdf and a text at once",
         {file_uri(text), file_uri(dir_ / "Medikamentenplan.pdf")},
         listed(four) + "\"notiz.pdf: nur PDF, JPG oder PNG sind erlaubt\""},
        {"100 MiB", {file_uri(big)}, listed(four) + "\"Scan gross.pdf: Datei ist größer als 15 MB\""},
        {"a pipe", {file_uri(pipe)}, listed(four) + "\"leitung.pdf: Datei konnte nicht gelesen werden\""},
        // The kernel's own files state no size and hold more, as a file does
        // that grows while it is read.
        {"grows while read", {"file:///proc/self/status"}, listed(four) + "\"status: Datei hat sich beim Lesen geändert\""},
    };
    const std::string token = admin_token(api_of(port));
    const std::string documents = api_of(port) + "/patients/" + patient + "/documents";
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, big.c_str(), IN_ACCESS), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [x, y] = zone();
        const auto dropped = std::chrono::steady_clock::now();
        ASSERT_EQ(drop_uris(xvfb_.display(), desktop::kProductName, x, y, c.uris), DropAnswer::Taken);
        ASSERT_TRUE(app.wait_stdout("test-report: " + c.shown, 30s)) << app.stdout_text();
        std::cout << c.what << ": shown " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - dropped)
                                                 .count()
                  << " ms after the drop began\n";
    }
    char events[4096];
    EXPECT_LT(::read(reads, events, sizeof events), 0) << "the large file was read";
    ::close(reads);

    // The server holds the PDFs, byte for byte, and nothing else.
    const auto stored = json::parse(http_call("GET", documents, std::nullopt, bearer(token)).body, nullptr, false);
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), pdfs.size()) << stored.dump();
    for (const auto& doc : stored) {
        const std::string name = doc.at("file_name");
        SCOPED_TRACE(name);
        ASSERT_TRUE(pdfs.contains(name));
        const std::string id = doc.at("id");
        EXPECT_EQ(http_call("GET", documents + "/" + id, std::nullopt, bearer(token)).body, pdfs.at(name));
    }

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// A scanner saving a PDF in pieces: dropped while it still grows, the file is
// refused by name and nothing is stored; dropped again once it is complete,
// it is stored as it is on disk.
TEST_COST(25);
TEST_F(FileDropWindow, APdfStillBeingWrittenIsRefusedByNameAndTakenWholeOnceComplete) {
    const int port = free_port();
    std::string patient;
    const auto window = open_documents(port, patient);
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: zone ", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const auto zone = [&] { return zone_of(app); };
    const std::string token = admin_token(api_of(port));
    const std::string documents = api_of(port) + "/patients/" + patient + "/documents";
    const auto stored = [&] { return json::parse(http_call("GET", documents, std::nullopt, bearer(token)).body); };

    // 64 KiB every 150 ms for three seconds, its end in the last piece; and
    // on until the refusal was seen, however slow the machine.
    const fs::path scan = dir_ / "Scan.pdf";
    std::string whole = "%PDF-1.7\n";
    for (int i = 0; whole.size() < 20 * 65536; ++i) whole += "% Seite " + std::to_string(i) + " " + std::string(97, 'x') + "\n";
    whole += "%%EOF\n";
    std::atomic<bool> refusal_seen{false};
    std::atomic<std::size_t> written{0};
    const auto began = std::chrono::steady_clock::now();
    std::jthread scanner([&] {
        std::ofstream out(scan, std::ios::binary);
        for (std::size_t at = 0; at < whole.size();) {
            const bool last = std::chrono::steady_clock::now() - began >= 3s && refusal_seen;
            const std::size_t piece = last ? whole.size() - at : std::min<std::size_t>(65536, whole.size() - 7 - at);
            out.write(whole.data() + at, static_cast<std::streamsize>(piece));
            out.flush();
            at += piece;
            written = at;
            if (at < whole.size()) std::this_thread::sleep_for(150ms);
        }
    });
    ASSERT_TRUE(wait_until(30s, [&] { return std::chrono::steady_clock::now() - began >= 1s && written > 0; }));

    const std::string refused = "„Scan.pdf“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die "
                                "Datei fertig gespeichert ist, und versuchen Sie es dann erneut.";
    const auto shown_with = [&](const std::string& list, const std::string& part) {
        const auto all = reports(app.stdout_text());
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return line.starts_with("list " + list + " alert ") && line.find(part) != std::string::npos;
        });
    };
    const auto drop = [&] {
        const auto [x, y] = zone();
        return drop_uris(xvfb_.display(), desktop::kProductName, x, y, {file_uri(scan)});
    };
    ASSERT_EQ(drop(), DropAnswer::Taken);
    const bool said = wait_until(30s, [&] { return shown_with("[]", refused); });
    refusal_seen = true;
    ASSERT_TRUE(said) << app.stdout_text();
    EXPECT_EQ(stored(), json::array());

    scanner.join();
    ASSERT_EQ(read_file(scan), whole);
    ASSERT_EQ(drop(), DropAnswer::Taken);
    ASSERT_TRUE(app.wait_stdout("test-report: list [\"Arztbrief · Scan.pdf\"] alert -", 30s)) << app.stdout_text();
    const auto docs = stored();
    ASSERT_EQ(docs.size(), 1u) << docs.dump();
    EXPECT_EQ(docs[0].at("file_name"), "Scan.pdf");
    EXPECT_EQ(http_call("GET", documents + "/" + docs[0].at("id").get<std::string>(), std::nullopt, bearer(token)).body,
              whole);

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// Opens "Neuen Patienten hinzufügen" as a person does, then reports every
// change of where the places are that the test types into or drops on, of
// which of them has the focus, of the fields, of the line that refuses a
// drop, and of what the slot "Arztbrief" holds and says.
constexpr const char* kPatientDialogScript = R"JS(
(async () => {
  if (!(await loggedIn('#/versorgung'))) return;
  (await waitFor(() => buttonOf('Einzelpatient hinzufügen'))).click();
  const dialog = await waitFor(() =>
    [...document.querySelectorAll('[role=dialog]')].find((d) => d.querySelector('h2')?.textContent === 'Neuen Patienten hinzufügen'));
  const places = {
    Vorname: fieldOf('Vorname'),
    Nachname: fieldOf('Nachname'),
    Geburtsdatum: fieldOf('Geburtsdatum'),
    Notiz: fieldOf('Notiz zur Aufnahme'),
    Titel: dialog.querySelector('h2'),
  };
  const slot = [...dialog.querySelectorAll('[data-testid=document-slot]')].find((s) => s.textContent.startsWith('Arztbrief'));
  places.Arztbrief = [...slot.querySelectorAll('button')].find((b) => b.textContent.includes('hierher ziehen'));
  const at = {};
  let seen = '';
  let focused = '';
  let held = '';
  for (;;) {
    for (const [name, el] of Object.entries(places)) {
      const now = 'place ' + name + ' at ' + centre(el);
      if (dialog.isConnected && at[name] !== now) report((at[name] = now));
    }
    const refusal = [...document.querySelectorAll('[role=alert]')].find((a) => a.textContent.includes('abgelegt'));
    const fields = dialog.isConnected
      ? JSON.stringify(['Vorname', 'Nachname', 'Geburtsdatum', 'Notiz zur Aufnahme'].map((l) => fieldOf(l).value))
      : 'saved';
    const focus = 'focus ' + (Object.entries(places).find(([, el]) => el === document.activeElement)?.[0] ?? '-');
    if (focus !== focused) report((focused = focus));
    const now = 'fields ' + fields + ' refusal ' + (refusal ? JSON.stringify(refusal.textContent) : '-');
    if (now !== seen) report((seen = now));
    const file = slot.querySelector('button[aria-label="Arztbrief entfernen"]')?.previousElementSibling.textContent ?? '-';
    const holds = 'Arztbrief ' + JSON.stringify([file, [...slot.querySelectorAll('[role=alert] p')].map((p) => p.textContent)]);
    if (dialog.isConnected && holds !== held) report((held = holds));
    await sleep(100);
  }
})();
)JS";

TEST_COST(20);
TEST_F(FileDropWindow, BesideTheSlotsADropIsRefusedInGermanAndChangesNothingASlotTakesOneAndNamesTheOther) {
    const int port = free_port();
    const auto window = open_interface(dir_, xvfb_, session_script(kPatientDialogScript, port), port);
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: fields [\"\",\"\",\"\",\"\"] refusal -", kStartLimit + 30s))
        << app.stdout_text() << app.stderr_text();
    const auto place = [&](const std::string& name) {
        int x = 0, y = 0;
        for (const auto& line : reports(app.stdout_text()))
            if (line.starts_with("place " + name + " at ")) std::istringstream(line.substr(10 + name.size())) >> x >> y;
        return std::pair{x, y};
    };

    // What a person typed before the file came, field by field.
    XInput input(xvfb_.display());
    ASSERT_TRUE(input.ok());
    const auto click_into = [&](const std::string& name) {
        const auto [x, y] = place(name);
        const auto before = occurrences(app.stdout_text(), "test-report: focus " + name + "\n");
        return input.click(desktop::kProductName, x, y) && wait_until(30s, [&] {
                   return occurrences(app.stdout_text(), "test-report: focus " + name + "\n") > before;
               });
    };
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Vorname", "Ida"}, {"Nachname", "Tropf"}, {"Geburtsdatum", "01.02.1950"}, {"Notiz", "Pflegegrad 2"}};
    json shown = json::array({"", "", "", ""});
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, text] = fields[i];
        ASSERT_TRUE(click_into(name)) << app.stdout_text();
        input.type(text);
        shown[i] = text;
        ASSERT_TRUE(app.wait_stdout("test-report: fields " + shown.dump() + " refusal -", 30s)) << app.stdout_text();
    }
    const std::string typed = "test-report: fields " + shown.dump() + " refusal ";

    const auto pdf_of = [](const std::string& mark) {
        return "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n% " + mark + "\n%%EOF\n";
    };
    const fs::path pdf = dir_ / "Befund A.pdf";
    const fs::path other = dir_ / "Befund B.pdf";
    write_file(pdf, pdf_of("A"));
    write_file(other, pdf_of("B"));
    const std::string refused =
        typed + "\"Hier kann keine Datei abgelegt werden – bitte auf ein Feld für Dokumente ziehen.\"";
    for (const char* name : {"Vorname", "Notiz", "Titel"}) {
        SCOPED_TRACE(name);
        const auto [x, y] = place(name);
        const auto before = occurrences(app.stdout_text(), refused);
        EXPECT_EQ(drop_uris(xvfb_.display(), desktop::kProductName, x, y, {file_uri(pdf)}), DropAnswer::Refused);
        ASSERT_TRUE(wait_until(30s, [&] { return occurrences(app.stdout_text(), refused) > before; }))
            << app.stdout_text();
        // A key puts the line away, so that the next drop must bring it again.
        input.key("Shift_L");
        ASSERT_TRUE(wait_until(30s, [&] { return occurrences(app.stdout_text(), typed + "-") > before + 1; }))
            << app.stdout_text();
    }
    for (const auto& line : reports(app.stdout_text())) EXPECT_EQ(line.find("file:"), std::string::npos) << line;

    // The slot for one letter takes the first of two and names the other.
    ASSERT_TRUE(app.wait_stdout("test-report: Arztbrief [\"-\",[]]", 30s)) << app.stdout_text();
    const auto [ax, ay] = place("Arztbrief");
    EXPECT_EQ(drop_uris(xvfb_.display(), desktop::kProductName, ax, ay, {file_uri(pdf), file_uri(other)}),
              DropAnswer::Taken);
    ASSERT_TRUE(app.wait_stdout(
        "test-report: Arztbrief [\"Befund A.pdf\",[\"Befund B.pdf: nur eine Datei auf einmal möglich\"]]", 30s))
        << app.stdout_text();
    // Taken, not refused: no line stands over the page. Counting the lines
    // shown would not do: a drag shows the line already while it moves, so on
    // a busy machine a move the page handles only after the key that put the
    // line away shows it once more, until the next drag over a slot.
    std::string last_fields;
    for (const auto& line : reports(app.stdout_text()))
        if (line.starts_with("fields ")) last_fields = line;
    EXPECT_EQ("test-report: " + last_fields, typed + "-") << app.stdout_text();

    // What is stored is what was typed, and the one letter with it.
    ASSERT_TRUE(click_into("Nachname")) << app.stdout_text();
    input.key("Return");
    ASSERT_TRUE(app.wait_stdout("test-report: fields saved", 30s)) << app.stdout_text();
    const std::string api = api_of(port);
    const auto token = admin_token(api);
    const auto patients = json::parse(http_call("GET", api + "/patients-all", std::nullopt, bearer(token)).body);
    ASSERT_EQ(patients.size(), 1u) << patients.dump();
    EXPECT_EQ(patients[0].at("first_name"), "Ida");
    EXPECT_EQ(patients[0].at("aufnahme_notiz"), "Pflegegrad 2");
    const std::string documents = api + "/patients/" + patients[0].at("id").get<std::string>() + "/documents";
    const auto stored = json::parse(http_call("GET", documents, std::nullopt, bearer(token)).body);
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored[0].at("kategorie"), "arztbrief");
    EXPECT_EQ(stored[0].at("file_name"), "Befund A.pdf");
    const std::string letter = stored[0].at("id");
    EXPECT_EQ(http_call("GET", documents + "/" + letter, std::nullopt, bearer(token)).body, pdf_of("A"));

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// A drop the page did not take is not handed over later: not after the page
// was left, and not once another drop came. The page here takes drops by
// asking the program, or leaves them, as each step says.
constexpr const char* kLeftDropsScript = R"JS(
const names = async () => (await window.hegewarteShell.call('dropped_files')).map((f) => f.name).join(',') || '-';
const step = () => sessionStorage.getItem('step') || 'take';
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  if (step() === 'take') {
    sessionStorage.setItem('step', 'leave');
    report('taken ' + (await names()));
  } else if (step() === 'leave') {
    sessionStorage.setItem('step', 'left');
    location.reload();
  } else if (step() === 'skip') {
    sessionStorage.setItem('step', 'next');
    report('skipped');
  } else {
    report('next ' + (await names()));
  }
});
window.addEventListener('load', async () => {
  if (step() === 'left') {
    sessionStorage.setItem('step', 'skip');
    report('after leaving ' + (await names()));
  }
  report('ready ' + step());
});
)JS";

TEST_F(FileDropWindow, ADropNotTakenIsForgottenWhenThePageIsLeftOrTheNextOneComes) {
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) write_file(dir_ / name, "%PDF-1.4\n%%EOF\n");
    const auto window =
        open_test_page(dir_, xvfb_, "<!doctype html><html><body style=\"height:100vh\"></body></html>", kLeftDropsScript);
    DesktopProcess& app = *window;
    struct Step {
        const char* file;
        const char* shown;  // the page's report after the drop
    } steps[] = {
        {"a.pdf", "taken a.pdf"},
        {"b.pdf", "after leaving -"},
        {"c.pdf", "skipped"},
        {"d.pdf", "next d.pdf"},
    };
    ASSERT_TRUE(app.wait_stdout("test-report: ready take", kStartLimit + 30s))
        << app.stdout_text() << app.stderr_text();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.file);
        ASSERT_EQ(drop_uris(xvfb_.display(), desktop::kProductName, 200, 200, {file_uri(dir_ / s.file)}),
                  DropAnswer::Taken);
        ASSERT_TRUE(app.wait_stdout(std::string("test-report: ") + s.shown, 30s)) << app.stdout_text();
    }
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

}  // namespace
}  // namespace veltrano::testing
