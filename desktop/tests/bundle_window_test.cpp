// The real interface in the real window, driven by the test script the way
// a user would: the set-up wizard's notification switch against a session
// bus with and without a notification service, and the update dialog
// against a loopback feed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "support/server_process.hpp"
#include "support/test_cost.hpp"
#include "update_support.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finds controls by their visible label or text, types as React expects,
// and waits for what the page shows; a wait that runs out throws.
constexpr const char* kDriver = R"JS(
const text = () => (document.body ? document.body.innerText : '');
const waitFor = async (f, ms = START_LIMIT_MS) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) throw new Error('timeout');
    await sleep(100);
  }
};
const field = (label) => {
  const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === label);
  return l && (l.control || document.getElementById(l.htmlFor));
};
const type = (label, value) => {
  const el = field(label);
  if (!el) throw new Error('no field ' + label);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const button = (label) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(label) && !b.disabled);
const press = async (label) => (await waitFor(() => button(label))).click();
localStorage.setItem('serverUrl', 'https://localhost:@PORT@/api');
const run = (f) => whenLoaded(() => f().catch((e) => report('failed ' + e.message + ' | ' + text().slice(0, 300))));
)JS";

// Gives each test its own folder, display and port. A test builds the environment with `env`,
// starts the program with it, and then follows the page through the `test-report:` lines on
// standard output, since the script inside the page has no other way to hand results to the test.
class BundleWindow : public ::testing::Test {
protected:
    // Skipping here also keeps the test body from running, so the bodies may take the display and
    // the session bus command for granted.
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
        if (run("command -v dbus-run-session >/dev/null") != 0) GTEST_SKIP() << "dbus-run-session is missing";
        // One port for the whole test: the page's server address, the server's own setting and the
        // status address must name the same one.
        port_ = free_port();
    }
    std::map<std::string, std::string> env(const std::string& script, const std::string& child) {
        write_file(dir_ / "test.js", replace_all(page_script(kDriver + script), "@PORT@", std::to_string(port_)));
        // Reports success without doing anything, so a test run leaves the machine's certificate
        // stores as they were.
        const auto installer = write_script(dir_ / "installer.sh", "#!/bin/sh\nexit 0\n");
        return {{"VELTRANO_CERT_INSTALLER", installer.string()},
                {"VELTRANO_KERNHALLE_BIN", child},
                {"VELTRANO_TEST_KERNHALLE_PORT", std::to_string(port_)},
                {"VELTRANO_TEST_SCRIPT", (dir_ / "test.js").string()}};
    }

    // Declared first and therefore destroyed last, after the display. The program is a local of
    // the test body, so it is gone before either of them.
    TempDir dir_;
    Xvfb xvfb_;
    int port_ = 0;
};

// Through the wizard's first steps against the real server, then the switch.
constexpr const char* kWizardToSwitch = R"JS(
run(async () => {
  await waitFor(() => text().includes('Willkommen bei Veltrano'));
  await press("Los geht's");
  await waitFor(() => field('Name des Pflegedienstes'));
  type('Name des Pflegedienstes', 'Pflegedienst Nord');
  type('Ihr Name', 'Anna Schmidt');
  type('E-Mail (Login)', 'chef@pflege-nord.de');
  type('Passwort', 'geheim-123');
  type('Wiederholen', 'geheim-123');
  await press('Weiter');
  const tick = await waitFor(() => document.querySelector('input[type=checkbox]'));
  tick.click();
  await press('Weiter');
  await waitFor(() => text().includes('Wie möchten Sie benachrichtigt werden?') || button('Weiter'));
  if (!text().includes('Wie möchten Sie benachrichtigt werden?')) await press('Weiter');
  await waitFor(() => text().includes('Wie möchten Sie benachrichtigt werden?'));
  const sw = [...document.querySelectorAll('[role=switch]')].find((s) =>
    document.getElementById(s.getAttribute('aria-labelledby'))?.textContent.trim() === 'Desktop-Benachrichtigungen');
  // The wizard may start with the switch on; the user turns it off and on again.
  if (sw.getAttribute('aria-checked') === 'true') {
    sw.click();
    await waitFor(() => sw.getAttribute('aria-checked') === 'false');
  }
  sw.click();
  await waitFor(() => sw.getAttribute('aria-checked') === 'true' ||
    text().includes('Berechtigung wurde vom Betriebssystem verweigert'), 10000).catch(() => {});
  report('switch ' + sw.getAttribute('aria-checked'));
  report('refused ' + text().includes('Berechtigung wurde vom Betriebssystem verweigert — '));
  if (sw.getAttribute('aria-checked') === 'true') {
    await window.hegewarteShell.call('notification_send', { title: 'Neue Bestellung', body: 'Praxis Nord · Rezept' });
    report('sent');
  }
  report('done');
});
)JS";

TEST_F(BundleWindow, WizardSwitchTurnsOnWhenTheSessionHasANotificationService) {
    // The last argument is the command line: the recorder's wrapper around the program, which puts
    // a notification service on the session bus and writes what it receives to notifications.txt.
    DesktopProcess app(dir_, xvfb_, env(kWizardToSwitch, KERNHALLE_TEST_BIN),
                       with_notification_recorder(dir_, dir_ / "notifications.txt", HEGEWARTE_TEST_BIN));
    // A script that throws reports `failed` instead of `done`. That passes this check too, and the
    // comparison of the reports below then fails with the page's own message. Once the long wait
    // has run out, one second is enough to find a line already printed.
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s) || app.wait_stdout("test-report: failed", 1s))
        << app.stdout_text() << app.stderr_text();
    // The whole list is compared, so a missing, additional or reordered report fails as well.
    EXPECT_EQ(reports(app.stdout_text()), (std::vector<std::string>{"switch true", "refused false", "sent", "done"}));
    // Title, bar, body and newline appear once, so exactly one notification arrived, with its
    // umlauts and the middle dot intact.
    EXPECT_EQ(read_file(dir_ / "notifications.txt"), "Neue Bestellung|Praxis Nord · Rezept\n");
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

TEST_F(BundleWindow, WizardSwitchStaysOffWithoutANotificationService) {
    // A fresh session bus on which the test starts no notification service. The desktop's own bus,
    // which may have one, is not used.
    DesktopProcess app(dir_, xvfb_, env(kWizardToSwitch, KERNHALLE_TEST_BIN),
                       {"dbus-run-session", "--", HEGEWARTE_TEST_BIN});
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s) || app.wait_stdout("test-report: failed", 1s))
        << app.stdout_text() << app.stderr_text();
    // No `sent` here: the script sends its notification only while the switch is on. Its wait for
    // the switch ends on the refusal text, and the two reports then tell the state reached.
    EXPECT_EQ(reports(app.stdout_text()), (std::vector<std::string>{"switch false", "refused true", "done"}));
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// Reports the dialog's texts as they appear; on an offer it installs.
constexpr const char* kUpdateScript = R"JS(
run(async () => {
  const seen = new Set();
  for (;;) {
    for (const t of ['ist verfügbar — Sie nutzen aktuell', 'Update fehlgeschlagen', 'Installation abgeschlossen']) {
      if (!seen.has(t) && text().includes(t)) {
        seen.add(t);
        const line = text().split('\n').find((l) => l.includes(t));
        report('shown ' + line.trim());
        if (t.startsWith('ist')) await press('Jetzt installieren');
      }
    }
    await sleep(100);
  }
});
)JS";

TEST_COST(18);
// Runs the program several times against one feed and one install tree: first with nothing to
// offer, then with three updates it must refuse, last with one it must install. The order matters,
// because the good update changes the tree that the earlier runs are compared against.
TEST_F(BundleWindow, UpdateDialogOffersOnlyNewerSignedVersionsAndRestartsIntoThem) {
    if (run("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    // The layout under test: a folder per version and a link `current` to the one in use. The
    // program is copied in, so the update works on this tree and not on the build folder.
    const fs::path root = dir_ / "install";
    fs::create_directories(root / "0.2.11");
    fs::copy_file(HEGEWARTE_TEST_BIN, root / "0.2.11" / "hegewarte");
    // The link's target is relative, just the version folder's name, which is why the check at the
    // end compares it with a bare "0.2.12".
    fs::create_directory_symlink("0.2.11", root / "current");

    const auto key = make_minisign_key(dir_.path(), "update");
    const std::string trusted = "version:0.2.12 target:linux-x86_64";
    fs::create_directories(dir_ / "pack");
    // The new version is a script that writes its process id to relaunched.txt. The file can only
    // come from running the unpacked program, so its existence proves the restart.
    write_script(dir_ / "pack" / "hegewarte",
                 "#!/bin/sh\necho \"neu $$\" > \"" + (dir_ / "relaunched.txt").string() + "\"\n");
    write_script(dir_ / "pack" / "kernhalle", "#!/bin/sh\nexit 0\n");
    tar_folder(dir_ / "pack", dir_ / "good.tar");
    // Put together member by member because the archive needs a name that leaves its folder,
    // `../x`. The two expected programs are present, so their absence cannot be the reason for the
    // refusal.
    write_file(dir_ / "bad.tar", tar_member("hegewarte", '0', "x") + tar_member("kernhalle", '0', "x") +
                                     tar_member("../x", '0', "boese") + tar_end());
    LoopbackHttp feed;
    feed.set("/good.tar", {200, read_file(dir_ / "good.tar")});
    feed.set("/bad.tar", {200, read_file(dir_ / "bad.tar")});
    // A sound key pair that the program is not told about: its signatures are well formed but
    // belong to the wrong signer.
    const auto other_key = make_minisign_key(dir_.path(), "fremd");
    // Builds the feed's answer and signs the file as it lies on disk, whatever the feed serves
    // under that name. For "0.2.12" and "good.tar" the signed note reads `version:0.2.12
    // target:linux-x86_64` and the address ends in `/good.tar`. Without a `signer` the key the
    // program knows is used.
    auto manifest = [&](const std::string& version, const std::string& file, const MinisignPair* signer = nullptr) {
        const std::string sig = minisign_sign(signer != nullptr ? *signer : key, dir_ / file,
                                              "version:" + version + " target:linux-x86_64");
        return LoopbackHttp::Reply{200, nlohmann::json{{"version", version},
                                                       {"body", "Neue Liste, schneller,"},
                                                       {"url", feed.base() + "/" + file},
                                                       {"signature", sig}}
                                            .dump()};
    };
    // The path ends in the version asking, so the feed answers only a program that gives its
    // version as 0.2.11.
    const std::string feed_path = "/update/pflegedienst/linux-x86_64/0.2.11";
    auto e = env(kUpdateScript, KERNHALLE_TEST_BIN);
    e["VELTRANO_UPDATE_FEED"] = feed.base();
    e["VELTRANO_UPDATE_PUBKEY"] = key.public_line;
    // Started through the link, as an installed program is, so that the link is what the update
    // has to switch.
    const std::vector<std::string> command{"dbus-run-session", "--", (root / "current" / "hegewarte").string()};
    // Taken before the first run; each refused update must leave exactly this listing.
    const auto before = listing(root);

    // Up to date, or an older version offered: no dialog.
    for (const auto& reply : {LoopbackHttp::Reply{204, ""}, manifest("0.2.10", "good.tar")}) {
        SCOPED_TRACE(reply.status);
        feed.set(feed_path, reply);
        // The feed keeps counting across runs, so the wait below needs more requests than there
        // were before this start. Comparing with zero would be satisfied by the previous run's
        // request.
        const auto asked = feed.requests().size();
        DesktopProcess app(dir_, xvfb_, e, command);
        ASSERT_TRUE(wait_until(kStartLimit, [&] { return feed.requests().size() > asked; })) << app.stderr_text();
        // A dialog that stays away cannot be waited for. The script looks every 100 ms, so two
        // seconds after the request leave it many chances to report one.
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
        EXPECT_EQ(reports(app.stdout_text()), std::vector<std::string>{});
    }

    // One changed byte, another key, a signed archive with a member outside
    // its folder: refused, nothing installed.
    std::string changed = read_file(dir_ / "good.tar");
    // Flips the lowest bit of one byte. The length stays the same, so only the content differs
    // from what was signed.
    changed[700] ^= 1;
    // The cases share the feed and run in this order: the first leaves the changed archive under
    // `/good.tar`, and the second puts the proper one back, which the successful update at the end
    // relies on.
    const std::vector<std::pair<std::string, std::function<void()>>> refused = {
        {"changed byte", [&] {
             feed.set(feed_path, manifest("0.2.12", "good.tar"));
             feed.set("/good.tar", {200, changed});
         }},
        {"other key", [&] {
             feed.set(feed_path, manifest("0.2.12", "good.tar", &other_key));
             feed.set("/good.tar", {200, read_file(dir_ / "good.tar")});
         }},
        {"parent member", [&] { feed.set(feed_path, manifest("0.2.12", "bad.tar")); }},
    };
    for (const auto& [name, prepare] : refused) {
        SCOPED_TRACE(name);
        prepare();
        DesktopProcess app(dir_, xvfb_, e, command);
        // The script presses the install button itself as soon as the offer shows, so the refusal
        // appears without further steps here.
        ASSERT_TRUE(app.wait_stdout("test-report: shown Update fehlgeschlagen", kStartLimit + 30s))
            << app.stdout_text() << app.stderr_text();
        // The offer still comes first in all three cases: the refusal follows only once the
        // installation has been asked for.
        EXPECT_EQ(reports(app.stdout_text()),
                  (std::vector<std::string>{"shown Version 0.2.12 ist verfügbar — Sie nutzen aktuell 0.2.11.",
                                            "shown Update fehlgeschlagen"}));
        EXPECT_EQ(listing(root), before);
        // The listing covers the install tree; this looks for the stray member in the folder above
        // it.
        EXPECT_FALSE(fs::exists(dir_ / "x"));
        ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    }

    // The good one: installed beside, `current` switched, the server ended and the new program run.
    feed.set(feed_path, manifest("0.2.12", "good.tar"));
    DesktopProcess app(dir_, xvfb_, e, command);
    const std::string status_url = "https://127.0.0.1:" + std::to_string(port_) + "/api/status";
    // The server must have answered once, or the missing answer after the update would also fit a
    // server that never started.
    ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 200; }))
        << app.stderr_text();
    // Watches for the new program's file rather than a report, since the page that reports goes
    // away with the old program.
    ASSERT_TRUE(wait_until(kStartLimit, [&] { return fs::exists(dir_ / "relaunched.txt"); }))
        << app.stdout_text() << app.stderr_text();
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.12");
    // Zero is no HTTP status: nobody answers at the port any more, so the old server has ended and
    // was not left behind.
    EXPECT_EQ(http_call("GET", status_url).status, 0);
    // Only the first report is compared. How many more the page gets out before the restart is
    // left open.
    const auto got = reports(app.stdout_text());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "shown Version 0.2.12 ist verfügbar — Sie nutzen aktuell 0.2.11.");
}

}  // namespace
}  // namespace veltrano::testing
