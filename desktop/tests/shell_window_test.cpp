// The page's facilities in the real window: a script injected under the test
// setting drives `window.hegewarteShell` and reports what it sees; a second
// test setting answers the file dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "app_config.hpp"
#include "core/http/webview_origins.hpp"
#include "desktop_support.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The report helpers every test script starts with.
constexpr const char* kShellScriptHead = R"JS(
const report = (t) => window.webkit.messageHandlers.testReport.postMessage(String(t));
const call = async (label, name, args) => {
  try {
    const v = await window.hegewarteShell.call(name, args);
    report(label + ' ok ' + JSON.stringify(v));
  } catch (e) {
    report(label + ' err ' + typeof e + ' ' + e);
  }
};
const whenLoaded = (f) => document.readyState === 'loading' ? document.addEventListener('DOMContentLoaded', f) : f();
)JS";

// Fixture for tests that drive the page's own calls. A test prepares its script with
// env_with_script, adds settings to the returned map, starts the program and compares the list of
// reports.
class ShellWindow : public ::testing::Test {
protected:
    // The home folder lies inside the temporary folder, so a test can place settings there and
    // find whatever the program writes there.
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
        fs::create_directories(dir_ / "home");
    }
    // Puts the report helpers in front of the body and writes both to test.js, which the program
    // reads through VELTRANO_TEST_SCRIPT. No page is set here: without VELTRANO_TEST_PAGE the
    // script runs in the application's own interface. The child only sleeps, as these tests need
    // no server.
    std::map<std::string, std::string> env_with_script(const std::string& body) {
        write_file(dir_ / "test.js", std::string(kShellScriptHead) + body);
        const auto child = write_script(dir_ / "child.sh", "#!/bin/sh\nexec sleep 600\n");
        const auto installer = write_script(dir_ / "installer.sh", "#!/bin/sh\nexit 0\n");
        return {{"VELTRANO_CERT_INSTALLER", installer.string()},
                {"VELTRANO_KERNHALLE_BIN", child.string()},
                {"VELTRANO_TEST_SCRIPT", (dir_ / "test.js").string()}};
    }
    // Runs the program on a bus of its own, so it can't meet services or a second instance in the
    // session of whoever runs the tests.
    std::vector<std::string> session() { return {"dbus-run-session", "--", HEGEWARTE_TEST_BIN}; }

    TempDir dir_;
    Xvfb xvfb_;
};

// One long script tries each facility inside and outside its rule, and the reports are compared as
// a whole list. A call that is wrongly allowed, missing or out of order therefore fails the test.
TEST_F(ShellWindow, FacilitiesAnswerOnlyWithinTheirRules) {
    // The length is given because the text holds a zero byte, which would otherwise end it: ten
    // characters, then 00 and ff, make 12 bytes. The open dialog has to return them unchanged, as
    // LS0tLS1CRUdJTgD/.
    write_file(dir_ / "input.pem", std::string("-----BEGIN\0\xff", 12));
    fs::create_directories(dir_ / "export");
    // One line per dialog, used in the order the script opens them: save, folder, open. The fourth
    // line is empty and stands for a cancelled dialog, which answers null.
    write_file(dir_ / "answers.txt", (dir_ / "saved.bin").string() + "\n" + (dir_ / "export").string() + "\n" +
                                         (dir_ / "input.pem").string() + "\n\n");
    // The default program for web links records what it is given.
    const auto opener = write_script(dir_ / "opener.sh",
                                     "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir_ / "opened.txt").string() + "\"\n");
    fs::create_directories(dir_ / "data" / "applications");
    // Together with mimeapps.list below, this makes the recording script the handler for https,
    // http and mailto, so open_external starts no real browser.
    write_file(dir_ / "data" / "applications" / "recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + opener.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n");
    fs::create_directories(dir_ / "home" / ".config");
    write_file(dir_ / "home" / ".config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
               "x-scheme-handler/http=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n");

    // The mark in sessionStorage is set just before the page tries to leave. If the page were
    // loaded again, the script would report reloaded and stop instead of running all calls a
    // second time. Later steps rely on earlier ones: write-saved needs the path the save dialog
    // granted, and write-folder needs the chosen folder. The inline script and the eval are
    // attempted early and reported late, so they have had time to run if the policy let them.
    std::string script = R"JS(
whenLoaded(async () => {
  report('origin ' + location.origin);
  if (sessionStorage.getItem('left')) { report('reloaded ' + location.href); return; }
  report('frozen ' + Object.isFrozen(window.hegewarteShell));
  await call('version', 'app_version');
  await call('save', 'dialog_save', { title: 'Speichern', default_name: 'liste.pdf' });
  await call('write-saved', 'write_file', { path: '@DIR@/saved.bin', data_base64: 'AAEC/3Zl' });
  await call('write-elsewhere', 'write_file', { path: '@DIR@/other.bin', data_base64: 'AAEC/3Zl' });
  await call('folder', 'dialog_folder', {});
  await call('join', 'join_path', { folder: '@DIR@/export', name: 'Plan März.pdf' });
  await call('join-slash', 'join_path', { folder: '@DIR@/export', name: 'sub/a.txt' });
  await call('join-dots', 'join_path', { folder: '@DIR@/export', name: '..' });
  await call('write-folder', 'write_file', { path: '@DIR@/export/Plan März.pdf', data_base64: 'aGFsbG8=' });
  await call('write-folder-up', 'write_file', { path: '@DIR@/export/../up.txt', data_base64: 'aGFsbG8=' });
  await call('write-folder-sub', 'write_file', { path: '@DIR@/export/sub/a.txt', data_base64: 'aGFsbG8=' });
  await call('open', 'dialog_open', { filters: [{ name: 'Zertifikat', extensions: ['pem'] }] });
  await call('cancel', 'dialog_open', {});
  await call('link-file', 'open_external', { url: 'file:///etc/passwd' });
  await call('link-web', 'open_external', { url: 'https://example.org/hilfe' });
  await call('unknown', 'format_disk', {});
  try {
    await window.webkit.messageHandlers.hegewarteShell.postMessage({ name: 'app_version', args: '{}' });
    report('bypass ok');
  } catch (e) { report('bypass err ' + e.message); }
  report('window.open ' + (window.open('https://example.org/') === null));
  const s = document.createElement('script');
  s.textContent = 'window.inlineRan = true;';
  document.head.appendChild(s);
  let evalRan = false;
  try { evalRan = (0, eval)('true'); } catch (e) { evalRan = false; }
  // A download would write a file outside the dialogs' rule.
  for (const href of ['data:application/octet-stream;base64,aGFsbG8=', URL.createObjectURL(new Blob(['hallo'])),
                      location.origin + '/index.html']) {
    const a = document.createElement('a');
    a.href = href;
    a.download = 'geladen.bin';
    document.body.appendChild(a);
    a.click();
  }
  await new Promise((r) => setTimeout(r, 1000));
  report('downloads clicked');
  const csp = await fetch(location.href).then((r) => r.headers.get('content-security-policy'));
  report('csp ' + csp);
  setTimeout(() => {
    report('inline ' + (window.inlineRan === true) + ' eval ' + evalRan);
    sessionStorage.setItem('left', '1');
    location.href = 'https://example.org/';
    setTimeout(() => { report('stayed ' + location.href); report('done'); }, 1500);
  }, 300);
});
)JS";
    // A raw string can't take in the folder name, so the script carries @DIR@ and gets the real
    // path here.
    auto env = env_with_script(replace_all(script, "@DIR@", dir_.path().string()));
    env["VELTRANO_TEST_DIALOG_ANSWERS"] = (dir_ / "answers.txt").string();
    DesktopProcess app(dir_, xvfb_, env, session());
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const auto got = reports(app.stdout_text());
    const std::string d = dir_.path().string();
    // The refusals show how narrow a grant is. A saved path allows that one file, and a folder
    // allows names directly inside it: export/../up.txt starts with the chosen folder but leads
    // out of it, and export/sub/a.txt lies one level too deep. The bypass line shows that a
    // message posted directly, around window.hegewarteShell, is turned away as well.
    const std::vector<std::string> expected = {
        std::string("origin ") + webview::kSchemeOrigin,
        "frozen true",
        "version ok \"0.2.11\"",
        "save ok \"" + d + "/saved.bin\"",
        "write-saved ok null",
        "write-elsewhere err string Schreiben nur in eine im Dialog gewählte Datei oder einen gewählten Ordner",
        "folder ok \"" + d + "/export\"",
        "join ok \"" + d + "/export/Plan März.pdf\"",
        "join-slash err string Ungültiger Dateiname",
        "join-dots err string Ungültiger Dateiname",
        "write-folder ok null",
        "write-folder-up err string Schreiben nur in eine im Dialog gewählte Datei oder einen gewählten Ordner",
        "write-folder-sub err string Schreiben nur in eine im Dialog gewählte Datei oder einen gewählten Ordner",
        "open ok {\"data_base64\":\"LS0tLS1CRUdJTgD/\",\"name\":\"input.pem\",\"path\":\"" + d + "/input.pem\"}",
        "cancel ok null",
        "link-file err string Dieser Link kann nicht geöffnet werden",
        "link-web ok null",
        "unknown err string Unbekannte Funktion: format_disk",
        "bypass err Aufruf nur von der Seite der Anwendung erlaubt",
        "window.open true",
        "downloads clicked",
        std::string("csp ") + "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
                              "form-action 'none'; frame-ancestors 'none'; connect-src 'self' https:; img-src 'self' "
                              "data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:",
        "inline false eval false",
        std::string("stayed ") + webview::kSchemeOrigin + "/index.html",
        "done",
    };
    EXPECT_EQ(got, expected) << app.stderr_text();
    // AAEC/3Zl decodes to the bytes 00 01 02 ff 76 65. The zero and ff bytes show that the data is
    // written as binary and not treated as text.
    EXPECT_EQ(read_file(dir_ / "saved.bin"), std::string("\0\1\2\xffve", 6));
    EXPECT_EQ(read_file(dir_ / "export" / "Plan März.pdf"), "hallo");
    EXPECT_FALSE(fs::exists(dir_ / "other.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "up.txt"));
    // Searches the whole temporary folder, home included, since a download could land in any
    // folder below it. The three links cover a data address, a blob and a file of the page's own
    // origin.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find("geladen"), std::string::npos) << entry.path();
    // The opener runs as a program of its own, so its file may appear later than the page's
    // report.
    EXPECT_TRUE(wait_until(10s, [&] { return fs::exists(dir_ / "opened.txt"); }));
    EXPECT_EQ(read_file(dir_ / "opened.txt"), "https://example.org/hilfe\n");

    // The logo reaches the window manager as a 32 x 32 icon.
    EXPECT_EQ(window_icon_size(xvfb_.display(), desktop::kProductName), (std::pair<long, long>{32, 32}));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// Saving into a chosen folder twice keeps both: the page reads the names
// the folder holds and picks free ones, and the program never replaces a
// file there. Only a file the save dialog returned may be replaced.
TEST_F(ShellWindow, AChosenFolderKeepsWhatItHolds) {
    fs::create_directories(dir_ / "export");
    write_file(dir_ / "export" / "Rezept.pdf", "erste Fassung");
    // Two answers: the folder dialog gets the folder, and the later save dialog gets the file
    // already in it. That second answer is what turns the refused write to Rezept.pdf into an
    // allowed one.
    write_file(dir_ / "answers.txt", (dir_ / "export").string() + "\n" + (dir_ / "export" / "Rezept.pdf").string() + "\n");
    // folder_names is asked before the folder is chosen, after it, and for its parent, so the
    // grant is seen to begin with the dialog and to cover that folder alone. The trailing slash in
    // names-after must still count as the same folder.
    auto env = env_with_script(replace_all(R"JS(
whenLoaded(async () => {
  await call('names-unchosen', 'folder_names', { folder: '@DIR@/export' });
  await call('folder', 'dialog_folder', {});
  await call('names', 'folder_names', { folder: '@DIR@/export' });
  await call('names-parent', 'folder_names', { folder: '@DIR@' });
  await call('write-taken', 'write_file', { path: '@DIR@/export/Rezept.pdf', data_base64: 'bmV1' });
  await call('write-free', 'write_file', { path: '@DIR@/export/Rezept (2).pdf', data_base64: 'bmV1' });
  await call('names-after', 'folder_names', { folder: '@DIR@/export/' });
  await call('save', 'dialog_save', { default_name: 'Rezept.pdf' });
  await call('write-saved', 'write_file', { path: '@DIR@/export/Rezept.pdf', data_base64: 'ZXJzZXR6dA==' });
  report('done');
});
)JS", "@DIR@", dir_.path().string()));
    env["VELTRANO_TEST_DIALOG_ANSWERS"] = (dir_ / "answers.txt").string();
    // The script makes all calls itself, so an empty page is enough and the interface can't use up
    // one of the prepared dialog answers.
    write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
    env["VELTRANO_TEST_PAGE"] = (dir_ / "blank.html").string();
    DesktopProcess app(dir_, xvfb_, env, session());
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const std::string d = dir_.path().string();
    // In names-after the copy comes first, because the space after Rezept sorts before the dot.
    EXPECT_EQ(reports(app.stdout_text()),
              (std::vector<std::string>{
                  "names-unchosen err string Lesen nur in einem im Dialog gewählten Ordner",
                  "folder ok \"" + d + "/export\"",
                  "names ok [\"Rezept.pdf\"]",
                  "names-parent err string Lesen nur in einem im Dialog gewählten Ordner",
                  "write-taken err string Datei existiert bereits: Rezept.pdf",
                  "write-free ok null",
                  "names-after ok [\"Rezept (2).pdf\",\"Rezept.pdf\"]",
                  "save ok \"" + d + "/export/Rezept.pdf\"",
                  "write-saved ok null",
                  "done",
              }));
    // bmV1 decodes to neu, and ZXJzZXR6dA== below to ersetzt. The different contents tell which
    // write reached which file.
    EXPECT_EQ(read_file(dir_ / "export" / "Rezept (2).pdf"), "neu");
    EXPECT_EQ(read_file(dir_ / "export" / "Rezept.pdf"), "ersetzt");
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// Without the test answers the program shows the system's file dialog; a
// dialog closed without a choice answers null, and grants nothing.
TEST_F(ShellWindow, RealSaveDialogClosedWithoutAChoiceAnswersNull) {
    write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
    // VELTRANO_TEST_DIALOG_ANSWERS is left unset on purpose: with it no real dialog would open.
    auto env = env_with_script(R"JS(
whenLoaded(async () => {
  await call('save', 'dialog_save', { title: 'Liste speichern', default_name: 'liste.pdf' });
  await call('write', 'write_file', { path: '@DIR@/home/liste.pdf', data_base64: 'aGFsbG8=' });
  report('done');
});
)JS");
    // env_with_script has already written the script with @DIR@ still in it, so the file is
    // rewritten here, before the program starts and reads it.
    write_file(dir_ / "test.js", replace_all(read_file(dir_ / "test.js"), "@DIR@", dir_.path().string()));
    env["VELTRANO_TEST_PAGE"] = (dir_ / "blank.html").string();
    DesktopProcess app(dir_, xvfb_, env, session());
    // The dialog is found by the title the page passed to dialog_save, so this also checks that
    // the title arrives.
    ASSERT_TRUE(find_window(xvfb_.display(), "Liste speichern", kStartLimit + 30s))
        << app.stdout_text() << app.stderr_text();
    // The page is still waiting for the answer of dialog_save; closing the dialog is what lets the
    // script go on to the write and to done.
    ASSERT_TRUE(close_window(xvfb_.display(), "Liste speichern"));
    ASSERT_TRUE(app.wait_stdout("test-report: done", 30s)) << app.stdout_text() << app.stderr_text();
    EXPECT_EQ(reports(app.stdout_text()),
              (std::vector<std::string>{
                  "save ok null",
                  "write err string Schreiben nur in eine im Dialog gewählte Datei oder einen gewählten Ordner",
                  "done"}));
    // The write named a path with the suggested file name, but a suggestion without a choice gives
    // no right to write.
    EXPECT_FALSE(fs::exists(dir_ / "home" / "liste.pdf"));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// A right click in a field offers the editing entries in German, and they
// work; elsewhere there is no menu, so nothing offers Back or Reload, which
// would drop what was typed.
TEST_F(ShellWindow, TheContextMenuOfAFieldOffersOnlyTheGermanEditingEntries) {
    write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
    // The fields are built by the script, and the page reports the centre of each, because their
    // positions depend on fonts and layout. The paragraph serves as a place outside any field.
    // Field B reports its value on input, which later proves the paste.
    auto env = env_with_script(R"JS(
whenLoaded(() => {
  const add = (tag, text) => {
    const el = document.createElement(tag);
    el.setAttribute('style', 'display:block;margin:20px;width:300px;height:30px;font-size:16px');
    if (tag === 'input') el.value = text; else el.textContent = text;
    document.body.appendChild(el);
    return el;
  };
  const a = add('input', 'Hallo Welt');
  const b = add('input', '');
  const p = add('p', 'Ein Absatz ohne Feld');
  b.addEventListener('input', () => report('B ' + b.value));
  for (const [el, name] of [[a, 'A'], [b, 'B'], [p, 'P']]) el.addEventListener('contextmenu', () => report('contextmenu ' + name));
  const middle = (el) => {
    const r = el.getBoundingClientRect();
    return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);
  };
  report('at ' + middle(a) + ' ' + middle(b) + ' ' + middle(p));
});
)JS");
    env["VELTRANO_TEST_PAGE"] = (dir_ / "blank.html").string();
    DesktopProcess app(dir_, xvfb_, env, session());
    ASSERT_TRUE(app.wait_stdout("test-report: at ", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    int ax = 0, ay = 0, bx = 0, by = 0, px = 0, py = 0;
    // substr(3) drops the leading "at ", leaving six numbers: x and y for A, B and P. From "at 170
    // 35 170 90 ..." ax becomes 170 and ay 35.
    std::istringstream(reports(app.stdout_text()).at(0).substr(3)) >> ax >> ay >> bx >> by >> px >> py;
    XInput input(xvfb_.display());
    ASSERT_TRUE(input.ok());

    // The program's report for a field's menu, with the entries in the order shown. The numbers
    // passed to pick count along this list, starting at 1.
    const std::string entries = "context-menu Ausschneiden|Kopieren|Einfügen|Alles auswählen";
    // Counts the program's menu reports. The hyphen matters: the page's own "contextmenu A" lines
    // don't match, while "context-menu (keins)" does.
    auto menus = [&] {
        const auto got = reports(app.stdout_text());
        return std::count_if(got.begin(), got.end(), [](const auto& l) { return l.starts_with("context-menu"); });
    };
    // Opens the menu at a point of the page and picks its `nth` entry by keys.
    auto pick = [&](int x, int y, int nth) {
        // Counted before the click, so the wait below needs a new report and isn't satisfied by
        // one from an earlier menu.
        const auto before = menus();
        // Button 3 is the right mouse button in X11.
        ASSERT_TRUE(input.click(desktop::kProductName, x, y, 3));
        // Both conditions are needed: the report may come before the menu is on the screen, and
        // keys sent too early would go to the page instead.
        ASSERT_TRUE(wait_until(20s, [&] { return menus() > before && popup_menu_shown(xvfb_.display()); }))
            << app.stdout_text();
        // The menu opens with nothing selected, so the first Down reaches entry 1; four of them
        // reach Alles auswählen and two reach Kopieren.
        for (int i = 0; i < nth; ++i) input.key("Down");
        input.key("Return");
        // The menu has to be gone before the next click, which it would otherwise receive in place
        // of the page.
        ASSERT_TRUE(wait_until(10s, [&] { return !popup_menu_shown(xvfb_.display()); }));
    };
    pick(ax, ay, 4);  // Alles auswählen
    pick(ax, ay, 2);  // Kopieren
    // Outside a field: the page sees the click, and no menu follows it.
    ASSERT_TRUE(input.click(desktop::kProductName, px, py, 3));
    ASSERT_TRUE(app.wait_stdout("test-report: context-menu (keins)", 20s)) << app.stdout_text();
    EXPECT_FALSE(popup_menu_shown(xvfb_.display()));
    pick(bx, by, 3);  // Einfügen
    // Field B started empty, so this text can only have come from field A by way of select all,
    // copy and paste.
    ASSERT_TRUE(app.wait_stdout("test-report: B Hallo Welt", 20s)) << app.stdout_text();

    auto got = reports(app.stdout_text());
    // The first report holds the coordinates, which vary, so it is removed before the exact
    // comparison.
    got.erase(got.begin());
    // In each pair the page's contextmenu event comes before the program's menu report. For the
    // paragraph the event still arrives, followed by the report that there is no menu.
    EXPECT_EQ(got, (std::vector<std::string>{"contextmenu A", entries, "contextmenu A", entries, "contextmenu P",
                                             "context-menu (keins)", "contextmenu B", entries, "B Hallo Welt"}));
    EXPECT_FALSE(popup_menu_shown(xvfb_.display()));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// Covers both sides of the rule: an address that isn't allowed ends the start with status 1, and
// an allowed one takes the place of the built-in page.
TEST_F(ShellWindow, OnlyTheFourDevelopmentAddressesReplaceThePage) {
    // Each address breaks the rule in one part only: the port, the host, then the scheme. A check
    // that ignored one of the three would let one of them pass.
    for (const char* url : {"http://localhost:8080", "http://example.org:5174", "https://localhost:5174"}) {
        SCOPED_TRACE(url);
        auto env = env_with_script("");
        env["VELTRANO_DEV_URL"] = url;
        DesktopProcess app(dir_, xvfb_, env);
        EXPECT_EQ(app.wait_exit(kStartLimit), 1);
        EXPECT_NE(app.stderr_text().find("VELTRANO_DEV_URL muss http://localhost:5174 bis http://localhost:5177 sein"),
                  std::string::npos)
            << app.stderr_text();
        // The refusal must come before the server is started, so no child process may exist.
        EXPECT_EQ(app.children(), "");
    }
    // An allowed one is loaded, and its page may use the facilities; the
    // installer command answers it too.
    std::unique_ptr<LoopbackHttp> dev;
    // Only these four ports are accepted, so any free port won't do. The search runs down from
    // 5177 and stops at the first one that can be opened; if all are taken, port ends at 5173 and
    // the test is skipped.
    int port = 5177;
    for (; port >= 5174; --port) {
        dev = std::make_unique<LoopbackHttp>(port);
        if (dev->ok()) break;
    }
    if (port < 5174) GTEST_SKIP() << "ports 5174 to 5177 are all taken";
    dev->set("/", {200, "<!doctype html><html><body>Entwicklung</body></html>"});
    // The second call bypasses the call helper, so its line carries only the label "command" and
    // the message. The path was never chosen in a dialog, so the refusal comes from the command's
    // own rule and shows that it could be reached from this page.
    auto env = env_with_script(R"JS(
whenLoaded(async () => {
  report('origin ' + location.origin);
  await call('version', 'app_version');
  try { await window.hegewarteShell.call('trust_imported_certificate', { path: '/nicht/da.pem' }); }
  catch (e) { report('command ' + e); }
  report('done');
});
)JS");
    // The trailing slash is deliberate: the address counts as allowed with it too.
    env["VELTRANO_DEV_URL"] = "http://localhost:" + std::to_string(port) + "/";
    DesktopProcess app(dir_, xvfb_, env, session());
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    // The origin line proves that the development page was loaded and not the built-in one.
    EXPECT_EQ(reports(app.stdout_text()),
              (std::vector<std::string>{"origin http://localhost:" + std::to_string(port), "version ok \"0.2.11\"",
                                        "command Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden.",
                                        "done"}));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

}  // namespace
}  // namespace veltrano::testing
