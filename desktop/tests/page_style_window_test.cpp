// The embedded interface as the window shows it: its stylesheet applies, and
// every kind of file the build emits reaches the page under its own type. The
// responses carry nosniff, so a file whose type is lost on the way is refused
// by the engine and the page stays unstyled. Its fields look as in Chromium:
// a choice is as tall as the text fields beside it and not drawn by the
// desktop theme, and the symbols of the fixed texts come from the colour
// emoji font rather than as empty boxes. A date typed key by key into a
// date-time field, then its time, stays, and the server stores both. A
// message typed into a conversation is still there after a trip to the
// calendar, and nothing of it was sent; closing the window then asks before
// the draft is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "interface_support.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What each file of the build must be served as (the media type, without
// parameters). A file type the build starts to emit needs its line here.
const std::map<std::string, std::string> kExpectedTypes = {
    {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
    {".css", "text/css"},   {".svg", "image/svg+xml"},   {".png", "image/png"},
    {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".json", "application/json"},
};

// Runs at the start of the page: notes every content-policy violation, waits
// for the login card, then reports the applied styles and fetches each file.
constexpr const char* kStyleScript = R"JS(
const violations = [];
document.addEventListener('securitypolicyviolation', (e) =>
  violations.push(e.violatedDirective + ' ' + e.blockedURI));
localStorage.setItem('serverUrl', 'https://localhost:@PORT@/api');
(async () => {
  const heading = await waitFor(() =>
    [...document.querySelectorAll('h1, h2')].find((h) => h.textContent.trim() === 'Anmelden'));
  if (!heading) {
    report('no login card: ' + (document.body ? document.body.innerText.slice(0, 200) : ''));
    report('done');
    return;
  }
  const sheets = [...document.styleSheets];
  const rules = sheets.reduce((n, s) => n + s.cssRules.length, 0);
  report('sheets ' + (sheets.length > 0) + ' rules ' + (rules > 0));
  const body = getComputedStyle(document.body);
  report('body margin ' + body.marginTop + ' background ' + body.backgroundColor + ' font ' + body.fontFamily);
  let card = heading.parentElement;
  while (card && getComputedStyle(card).borderTopLeftRadius === '0px') card = card.parentElement;
  const cs = card ? getComputedStyle(card) : null;
  report('card ' + (cs ? cs.borderTopLeftRadius + ' ' + cs.backgroundColor + ' ' + cs.maxWidth : 'none'));
  for (const path of @FILES@) {
    const r = await fetch(path);
    report('file ' + path + ' ' + r.status + ' ' + r.headers.get('content-type') + ' ' +
      r.headers.get('x-content-type-options'));
  }
  report('violations ' + JSON.stringify(violations));
  // Seen on stderr, this line shows that every earlier console line is there too.
  console.log('console-end');
  report('done');
})();
)JS";

// Runs at the start of every page: without a session it logs in and opens
// the organisation screen; there it reports the heights of the "Rolle" choice
// and the "Passwort" field, the choice's appearance, and for each symbol the
// drawn points that are not the black it is filled with (an empty box has
// none).
constexpr const char* kFormScript = R"JS(
(async () => {
  if (!(await loggedIn('#/organisation'))) return;
  const choice = await waitFor(() => fieldOf('Rolle'));
  const field = fieldOf('Passwort');
  if (!choice || !field) {
    report('no form: ' + (document.body ? document.body.innerText.slice(0, 200) : ''));
    report('done');
    return;
  }
  report('choice ' + choice.getBoundingClientRect().height + ' field ' + field.getBoundingClientRect().height);
  report('appearance ' + getComputedStyle(choice).appearance);
  const family = getComputedStyle(document.body).fontFamily;
  for (const symbol of ['⏳', '🔥', '📋', '⏱']) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 48;
    const g = canvas.getContext('2d');
    g.font = '32px ' + family;
    g.textBaseline = 'top';
    g.fillStyle = '#000';
    g.fillText(symbol, 4, 4);
    const px = g.getImageData(0, 0, 48, 48).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) > 100) n++;
    report('symbol ' + symbol + ' ' + n);
  }
  report('done');
})();
)JS";

// Typing as the engine gets keys (one input event a key, 40 ms apart) into a
// text field or area, and finding buttons and menu entries by their text.
constexpr const char* kTypingHead = R"JS(
const typeKeys = async (field, text) => {
  const setValue = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
  field.focus();
  for (const key of text) {
    field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    setValue.call(field, field.value + key);
    field.dispatchEvent(new InputEvent('input', { data: key, inputType: 'insertText', bubbles: true }));
    field.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true }));
    await sleep(40);
  }
};
const menuEntry = (route) => document.querySelector(`nav a[href="#${route}"]`);
)JS";

// Runs at the start of every page: without a session it logs in and opens the
// calendar; there it types into "Neuer Termin" key by key: the title, Start's
// date, then its time, and Ende's date, then its time. It reports both parts
// of each field after the time, whether "Speichern" is on, and, once the
// dialog has closed, what the server stored.
constexpr const char* kDateTimeScript = R"JS(
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
(async () => {
  if (!(await loggedIn('#/kalender'))) return;
  const open = await waitFor(() => buttonOf('Neuer Termin'));
  if (!open) {
    report('no calendar: ' + (document.body ? document.body.innerText.slice(0, 200) : ''));
    report('done');
    return;
  }
  open.click();
  await typeKeys(await waitFor(() => fieldOf('Titel')), 'Fensterprobe');
  for (const [label, time] of [['Start', '09:15'], ['Ende', '10:30']]) {
    const date = fieldOf(label);
    const clock = document.querySelector(`[aria-label="${label} Uhrzeit"]`);
    setValue.call(clock, '');
    clock.dispatchEvent(new InputEvent('input', { inputType: 'deleteContentBackward', bubbles: true }));
    setValue.call(date, '');
    date.dispatchEvent(new InputEvent('input', { inputType: 'deleteContentBackward', bubbles: true }));
    await typeKeys(date, '17.12.2026');
    await typeKeys(clock, time);
    clock.blur();
    await sleep(100);
    report(label + ' ' + date.value + ' ' + clock.value);
  }
  const save = buttonOf('Speichern');
  report('Speichern ' + (save.disabled ? 'aus' : 'an'));
  save.click();
  // The page has taken the save's answer once its dialog has closed; the
  // server can hold the appointment earlier than that, and a window closed
  // while the dialog still waits asks first.
  if (!(await waitFor(() => !document.querySelector('[role=dialog]')))) report('dialog still open');
  const headers = { Authorization: 'Bearer ' + localStorage.getItem('token') };
  const range = '?von=2026-12-01T00:00:00.000Z&bis=2027-01-01T00:00:00.000Z';
  let stored = null;
  for (let i = 0; i < 100 && !stored; i++) {
    const list = await (await fetch(api + '/kalender/termine' + range, { headers })).json();
    stored = list.find((t) => t.titel === 'Fensterprobe');
    if (!stored) await sleep(100);
  }
  // The organisation's calendar is Berlin's whatever zone the machine runs
  // in: 09:15 and 10:30 there in December are 08:15 and 09:30 UTC.
  const expected = ['2026-12-17T08:15:00.000Z', '2026-12-17T09:30:00.000Z'];
  report(stored ? 'stored ' + (stored.start === expected[0] && stored.ende === expected[1] ? 'as typed' : stored.start + ' ' + stored.ende) : 'stored nothing');
  report('done');
})();
)JS";

// Runs at the start of every page: without a session it logs in; then it
// adds a practice and a conversation with it, opens that conversation from
// the menu, types a message key by key, goes to the calendar and back by the
// menu and opens the conversation again. It reports the text in the field
// and the number of messages the server holds.
constexpr const char* kDraftScript = R"JS(
(async () => {
  if (!(await loggedIn('#/'))) return;
  const headers = { Authorization: 'Bearer ' + localStorage.getItem('token'), 'Content-Type': 'application/json' };
  const post = async (path, body) => (await fetch(api + path, { method: 'POST', headers, body: JSON.stringify(body) })).json();
  const hex = () => [...crypto.getRandomValues(new Uint8Array(32))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const partner = await post('/partners', { name: 'Praxis Fenster', org_type: 'praxis', x25519_hex: hex(), ed25519_hex: hex() });
  const thread = await post('/kommunikation/threads', { partner_id: partner.id, titel: 'Rezept Fenster', text: 'Start' });
  const openThread = async () => {
    const row = await waitFor(() =>
      [...document.querySelectorAll('[data-testid="thread-list"] button')].find((b) => b.textContent.includes('Rezept Fenster')));
    if (!row) return null;
    row.click();
    return waitFor(() => document.querySelector('[data-testid="thread-view"] textarea[aria-label="Nachricht"]'));
  };
  (await waitFor(() => menuEntry('/kommunikation'))).click();
  const box = await openThread();
  if (!box) {
    report('no conversation: ' + document.body.innerText.slice(0, 200));
    report('done');
    return;
  }
  await typeKeys(box, 'Bitte Ramipril neu');
  menuEntry('/kalender').click();
  const calendar = await waitFor(() => buttonOf('Neuer Termin'));
  report('calendar ' + (calendar ? 'shown' : 'missing'));
  menuEntry('/kommunikation').click();
  const again = await openThread();
  report('draft ' + (again ? again.value : 'no field'));
  const stored = await (await fetch(api + '/kommunikation/threads/' + thread.id, { headers })).json();
  report('messages ' + stored.nachrichten.length);
  report('done');
  // The draft is typed work: closing the window asks first.
  const question = await waitFor(() =>
    [...document.querySelectorAll('[role=dialog]')].find((d) => d.textContent.includes('Änderungen verwerfen?')), 60000);
  const r = buttonOf('Verwerfen').getBoundingClientRect();
  if (question) report('question Verwerfen at ' + Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2));
})();
)JS";

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
}

// `body` after the typing head, for the window on `port`, logged in as the
// administrator.
std::string typing_session_script(const char* body, int port) {
    return session_script(std::string(kTypingHead) + body, port);
}

class PageStyle : public SessionBusWindow {
protected:
    std::unique_ptr<DesktopProcess> open_window(const std::string& script, int port) {
        return open_interface(dir_, xvfb_, script, port);
    }

    // Runs `body` in a logged-in window and compares what the page reported
    // with `expected`; then the window closes as a user closes it, who
    // answers "Verwerfen" when the page `asks` first.
    void expect_reports(const char* body, const std::vector<std::string>& expected, bool asks = false) {
        const int port = free_port();
        const auto window = open_window(typing_session_script(body, port), port);
        ASSERT_FALSE(HasFailure());
        DesktopProcess& app = *window;
        ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
        EXPECT_EQ(reports(app.stdout_text()), expected) << app.stderr_text();

        ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
        if (asks) {
            const std::string question = "question Verwerfen at ";
            ASSERT_TRUE(app.wait_stdout("test-report: " + question, 30s)) << app.stdout_text();
            int x = 0, y = 0;
            std::istringstream(reports(app.stdout_text()).back().substr(question.size())) >> x >> y;
            XInput input(xvfb_.display());
            ASSERT_TRUE(input.click(desktop::kProductName, x, y));
        }
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    }
};

TEST_F(PageStyle, LoginCardIsStyledAndEveryBuiltFileKeepsItsType) {
    // One file of each type the build emits.
    const fs::path dist = HEGEWARTE_TEST_UI_DIR;
    std::map<std::string, std::string> sample;  // extension -> URL path
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = "/" + entry.path().lexically_relative(dist).string();
        sample.emplace(entry.path().extension().string(), path);
    }
    ASSERT_TRUE(sample.contains(".css") && sample.contains(".js") && sample.contains(".html"));
    std::string files = "[";
    for (const auto& [ext, path] : sample) {
        ASSERT_TRUE(kExpectedTypes.contains(ext)) << "no expected type for " << path;
        files += (files.size() > 1 ? ",'" : "'") + path + "'";
    }
    files += "]";

    const int port = free_port();
    const std::string script = interface_script(kStyleScript);
    const auto window =
        open_window(replace_once(replace_once(script, "@PORT@", std::to_string(port)), "@FILES@", files), port);
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const std::string out = app.stdout_text();
    const auto got = reports(out);
    ASSERT_EQ(got.size(), sample.size() + 5) << out;
    EXPECT_EQ(got[0], "sheets true rules true");
    // The interface's look, not the engine's default: no 8 px body margin, a
    // painted background, a rounded white card of limited width.
    EXPECT_TRUE(got[1].starts_with("body margin 0px ")) << got[1];
    EXPECT_EQ(got[1].find("background rgba(0, 0, 0, 0)"), std::string::npos) << got[1];
    EXPECT_NE(got[2], "card none");
    EXPECT_NE(got[2].find(" rgb(255, 255, 255) "), std::string::npos) << got[2];
    EXPECT_EQ(got[2].find(" none"), std::string::npos) << got[2];
    std::size_t i = 3;
    for (const auto& [ext, path] : sample) {
        // "file <path> <status> <content type> <nosniff>"; the type may hold a blank.
        const std::string& line = got[i++];
        std::istringstream fields(line);
        std::string word, seen_path, status, type, rest;
        fields >> word >> seen_path >> status >> type;
        std::getline(fields, rest);
        EXPECT_EQ(seen_path, path);
        EXPECT_EQ(status, "200") << line;
        EXPECT_EQ(type.substr(0, type.find(';')), kExpectedTypes.at(ext)) << line;
        EXPECT_TRUE(rest.ends_with(" nosniff")) << line;
    }
    EXPECT_EQ(got[i++], "violations []");
    EXPECT_EQ(got[i], "done");

    // Nothing the engine or the page complained about on the console (a
    // refused stylesheet is a "CONSOLE SECURITY ERROR").
    ASSERT_TRUE(app.wait_stderr("CONSOLE LOG console-end", 10s)) << app.stderr_text();
    const std::regex complaint(R"(CONSOLE (\w+ )?ERROR)");
    std::istringstream lines(app.stderr_text());
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(std::regex_search(line, complaint)) << line;

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

TEST_F(PageStyle, ChoicesMatchTheFieldsAndSymbolsComeInColour) {
    const int port = free_port();
    const auto window = open_window(typing_session_script(kFormScript, port), port);
    ASSERT_FALSE(HasFailure());
    DesktopProcess& app = *window;
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const auto got = reports(app.stdout_text());
    ASSERT_EQ(got.size(), 7u) << app.stdout_text();
    // "choice <px> field <px>": the theme drew choices 44 px high beside 38-px fields.
    std::istringstream heights(got[0]);
    std::string word, choice, field;
    heights >> word >> choice >> word >> field;
    EXPECT_EQ(choice, field) << got[0];
    EXPECT_EQ(got[1], "appearance none");
    for (std::size_t i = 2; i < 6; ++i) {
        const auto& line = got[i];
        const int points = std::stoi(line.substr(line.rfind(' ') + 1));
        EXPECT_GT(points, 50) << line;
    }
    EXPECT_EQ(got[6], "done");

    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

TEST_F(PageStyle, ATimeTypedAfterTheDateKeepsTheDate) {
    expect_reports(kDateTimeScript,
                   {"Start 17.12.2026 09:15", "Ende 17.12.2026 10:30", "Speichern an", "stored as typed", "done"});
}

TEST_F(PageStyle, AMessageTypedInAConversationStaysThroughATripToTheCalendar) {
    expect_reports(kDraftScript, {"calendar shown", "draft Bitte Ramipril neu", "messages 1", "done"}, true);
}

}  // namespace
}  // namespace veltrano::testing
