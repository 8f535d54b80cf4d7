// Notifications and updates in the real window: a recording notification
// service on a private session bus, and an update feed on loopback HTTP
// with keys and signatures made by Debian's minisign.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "app_config.hpp"
#include "desktop_support.hpp"
#include "facilities.hpp"
#include "support/server_process.hpp"
#include "update_support.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The snippet itself doesn't define report, so page_script has to put it in front of this text. A
// rejected call is reported with typeof e, which lets a test tell an error that arrives as a plain
// string from one that arrives as an object.
constexpr const char* kServicesScriptHead = R"JS(
const call = async (label, name, args) => {
  try {
    const v = await window.hegewarteShell.call(name, args);
    report(label + ' ok ' + JSON.stringify(v));
  } catch (e) {
    report(label + ' err ' + typeof e + ' ' + e);
  }
};
)JS";

// Fixture for tests that need both a display and a session bus. Each test gets its own folder and
// its own Xvfb, so files and windows of one test can't be mistaken for those of another.
class ServicesWindow : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so the bodies can rely on the
    // display and on dbus-run-session being there.
    void SetUp() override {
        if (!xvfb_.ok()) GTEST_SKIP() << "Xvfb is not installed";
        if (run("command -v dbus-run-session >/dev/null") != 0) GTEST_SKIP() << "dbus-run-session is missing";
    }
    // Writes the page and the script, then returns the settings that point the program at them.
    // Calling it again overwrites both files, so a loop has to end one program before it prepares
    // the next. Tests add further settings to the returned map before the start.
    std::map<std::string, std::string> base_env(const std::string& script, const fs::path& child) {
        write_file(dir_ / "test.js", page_script(kServicesScriptHead + script));
        // A blank page: the interface's own update check would take a reply of the feed.
        write_file(dir_ / "blank.html", "<!doctype html><html><body></body></html>");
        const auto installer = write_script(dir_ / "installer.sh", "#!/bin/sh\nexit 0\n");
        return {{"VELTRANO_CERT_INSTALLER", installer.string()},
                {"VELTRANO_KERNHALLE_BIN", child.string()},
                {"VELTRANO_TEST_SCRIPT", (dir_ / "test.js").string()},
                {"VELTRANO_TEST_PAGE", (dir_ / "blank.html").string()}};
    }
    // With exec the sleep takes over the shell's process id. A signal sent to the child then ends
    // the sleep itself instead of leaving it behind without its shell.
    fs::path sleeping_child() { return write_script(dir_ / "child.sh", "#!/bin/sh\nexec sleep 600\n"); }

    TempDir dir_;
    Xvfb xvfb_;
};

// Used with and without a service on the bus, so the same three calls show both outcomes. The
// middle dot in the body also checks that text outside ASCII survives the way to the service.
constexpr const char* kNotifyScript = R"JS(
whenLoaded(async () => {
  await call('permitted', 'notification_permitted');
  await call('request', 'notification_request');
  await call('send', 'notification_send', { title: 'Neue dringende Bestellung', body: 'Praxis Nord · Rezept' });
  report('done');
});
)JS";

TEST_F(ServicesWindow, NotificationsGoToTheSessionsServiceWhenOneAnswers) {
    // The recorder helper yields the whole command line that runs the program next to the
    // recording service; the service writes to notifications.txt.
    DesktopProcess app(dir_, xvfb_, base_env(kNotifyScript, sleeping_child()),
                       with_notification_recorder(dir_, dir_ / "notifications.txt", HEGEWARTE_TEST_BIN));
    // The script reports done last, so once it is seen the earlier reports are in the output too.
    // The extra 30 seconds are for the calls, on top of the time allowed for the start.
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    EXPECT_EQ(reports(app.stdout_text()),
              (std::vector<std::string>{"permitted ok true", "request ok true", "send ok null", "done"}));
    // Comparing the whole file also shows that one send leads to exactly one notification.
    EXPECT_EQ(read_file(dir_ / "notifications.txt"), "Neue dringende Bestellung|Praxis Nord · Rezept\n");
    // The window must be closed first, because the wait below expects the program to end by itself
    // with status 0.
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

TEST_F(ServicesWindow, APartnerNameWithMarkupReachesTheServiceAsTyped) {
    // The name as a practice could enter it; the page sends "<name> · <type>".
    const std::string body = "<b>Praxis</b> <a href=\"https://x.example\">Nord</a> & <img src='x'> · Rezept";
    // dump() turns the body into a quoted JSON string, which is also a valid JavaScript literal.
    // The double quotes around the link address get escaped, and the single quotes can stay
    // because the literal uses double ones.
    const std::string script = "whenLoaded(async () => {\n  await call('send', 'notification_send', "
                               "{ title: 'Neue Bestellung', body: " +
                               nlohmann::json(body).dump() + " });\n  report('done');\n});\n";
    struct Case {
        const char* service;  // the recorder's mode
        std::string recorded;
    } cases[] = {
        // A service that reads markup gets it escaped and shows the name as typed.
        {"markup",
         "&lt;b&gt;Praxis&lt;/b&gt; &lt;a href=&quot;https://x.example&quot;&gt;Nord&lt;/a&gt; &amp; "
         "&lt;img src=&apos;x&apos;&gt; · Rezept"},
        // One that shows plain text gets the text itself.
        {"plain", body},
    };
    // Each mode gets a new program and a record file of its own, so the second comparison can't be
    // met by what the first run wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const fs::path record = dir_ / (std::string(c.service) + ".txt");
        DesktopProcess app(dir_, xvfb_, base_env(script, sleeping_child()),
                           with_notification_recorder(dir_, record, HEGEWARTE_TEST_BIN, c.service));
        ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
        EXPECT_EQ(reports(app.stdout_text()), (std::vector<std::string>{"send ok null", "done"}));
        EXPECT_EQ(read_file(record), "Neue Bestellung|" + c.recorded + "\n");
        ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
        EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    }
}

// The bus is there but nothing on it records notifications. Asking for permission then answers
// false rather than failing, and only the send is rejected.
TEST_F(ServicesWindow, WithoutANotificationServiceNothingIsPermitted) {
    DesktopProcess app(dir_, xvfb_, base_env(kNotifyScript, sleeping_child()),
                       {"dbus-run-session", "--", HEGEWARTE_TEST_BIN});
    ASSERT_TRUE(app.wait_stdout("test-report: done", kStartLimit + 30s)) << app.stdout_text() << app.stderr_text();
    const auto got = reports(app.stdout_text());
    // An ASSERT, because the lines below index into the list and a shorter one would be read past
    // its end.
    ASSERT_EQ(got.size(), 4u) << app.stdout_text();
    EXPECT_EQ(got[0], "permitted ok false");
    EXPECT_EQ(got[1], "request ok false");
    // Only the beginning of the message is compared, so any detail after it may differ between
    // systems.
    EXPECT_TRUE(got[2].starts_with("send err string Benachrichtigung konnte nicht gesendet werden")) << got[2];
    ASSERT_TRUE(close_window(xvfb_.display(), desktop::kProductName));
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
}

// Builds the reply that offers a version. The body text is fixed, since the test expects to find
// it unchanged in the answer to update_check.
std::string manifest_text(const std::string& version, const std::string& url, const std::string& sig) {
    return nlohmann::json{{"version", version}, {"body", "Neue Liste, schneller"}, {"url", url}, {"signature", sig}}
        .dump();
}

// Every entry below `dir` (relative, "/" after folders).
TEST_F(ServicesWindow, UpdateFromTheFeedInstallsBesideAndRestartsTheNewProgram) {
    if (run("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    // The installed program: a copy of the one under test in its version folder.
    const fs::path root = dir_ / "install";
    fs::create_directories(root / "0.2.11");
    fs::copy_file(HEGEWARTE_TEST_BIN, root / "0.2.11" / "hegewarte");
    // The link target is the bare folder name, relative to the link itself. An update is
    // recognised later by this link reading 0.2.12 instead of 0.2.11.
    fs::create_directory_symlink("0.2.11", root / "current");

    const auto key = make_minisign_key(dir_.path(), "update");
    // Both archives are signed with this same text and key. The bad one therefore has a valid
    // signature, and its refusal can only come from what it contains.
    const std::string trusted = "version:0.2.12 target:linux-x86_64";
    // The new version's programs: the new desktop program records that it ran.
    fs::create_directories(dir_ / "pack");
    // The script writes its own process id, which is compared at the end with that of the program
    // started here.
    write_script(dir_ / "pack" / "hegewarte",
                 "#!/bin/sh\necho \"neu $$\" > \"" + (dir_ / "relaunched.txt").string() + "\"\n");
    write_script(dir_ / "pack" / "kernhalle", "#!/bin/sh\nexit 0\n");
    tar_folder(dir_ / "pack", dir_ / "good.tar");
    const std::string good_sig = minisign_sign(key, dir_ / "good.tar", trusted);
    // Both expected programs come first and the path that leads out comes last. An install that
    // unpacked member by member would already have written two files when it met the third, and
    // the listing at the end would show them.
    write_file(dir_ / "bad.tar", tar_member("hegewarte", '0', "x") + tar_member("kernhalle", '0', "x") +
                                     tar_member("../x", '0', "boese") + tar_end());
    const std::string bad_sig = minisign_sign(key, dir_ / "bad.tar", trusted);

    LoopbackHttp feed;
    auto manifest = [&](const std::string& version, const std::string& file, const std::string& sig) {
        return LoopbackHttp::Reply{200, manifest_text(version, feed.base() + "/" + file, sig)};
    };
    // One reply for each of the four checks, in order: nothing new, a version below 0.2.11, the
    // bad archive, the good one. update_install takes no reply from here; it works with the offer
    // of the check before it, so an additional check in the script would shift all later answers.
    feed.set_sequence("/update/pflegedienst/linux-x86_64/0.2.11",
                      {{204, ""}, manifest("0.2.10", "good.tar", good_sig), manifest("0.2.12", "bad.tar", bad_sig),
                       manifest("0.2.12", "good.tar", good_sig)});
    feed.set("/good.tar", {200, read_file(dir_ / "good.tar")});
    feed.set("/bad.tar", {200, read_file(dir_ / "bad.tar")});

    const int port = free_port();
    // This test runs the real server as the child, not the sleeping script, because it also checks
    // that the server has ended before the new program takes over.
    auto env = base_env(R"JS(
whenLoaded(async () => {
  await call('none', 'update_check');
  await call('older', 'update_check');
  await call('offered', 'update_check');
  await call('refused', 'update_install');
  await call('offered-again', 'update_check');
  await call('install', 'update_install');
  report('relaunching');
  await call('relaunch', 'relaunch');
});
)JS",
                        KERNHALLE_TEST_BIN);
    env["VELTRANO_TEST_KERNHALLE_PORT"] = std::to_string(port);
    env["VELTRANO_UPDATE_FEED"] = feed.base() + "/";
    env["VELTRANO_UPDATE_PUBKEY"] = key.public_line;
    // Taken before the start, so whatever the program adds below the install folder shows up as a
    // difference.
    const auto before = listing(root);
    // Started through the current link and without dbus-run-session in front, so app.pid() is the
    // program's own id and not that of a wrapper.
    DesktopProcess app(dir_, xvfb_, env, {(root / "current" / "hegewarte").string()});
    const std::string status_url = "https://127.0.0.1:" + std::to_string(port) + "/api/status";
    // The server must have answered once; otherwise the status 0 expected at the end would also be
    // met by a server that never ran.
    ASSERT_TRUE(wait_until(kStartLimit, [&] { return http_call("GET", status_url).status == 200; }))
        << app.stderr_text();

    ASSERT_TRUE(app.wait_stdout("test-report: relaunching", kStartLimit)) << app.stdout_text() << app.stderr_text();
    const auto got = reports(app.stdout_text());
    const std::vector<std::string> expected = {
        "none ok {\"available\":false}",
        "older ok {\"available\":false}",
        "offered ok {\"available\":true,\"body\":\"Neue Liste, schneller\",\"version\":\"0.2.12\"}",
        "refused err string Update-Archiv enthält einen unzulässigen Pfad: ../x",
        "offered-again ok {\"available\":true,\"body\":\"Neue Liste, schneller\",\"version\":\"0.2.12\"}",
        "install ok null",
        "relaunching",
    };
    EXPECT_EQ(got, expected);

    // The new program replaced this one in the same process, after the server ended.
    EXPECT_EQ(app.wait_exit(kStartLimit), 0) << app.stderr_text();
    // Equal ids show that the new program took over the running process instead of being started
    // as a child.
    EXPECT_EQ(read_file(dir_ / "relaunched.txt"), "neu " + std::to_string(app.pid()) + "\n");
    EXPECT_EQ(http_call("GET", status_url).status, 0);
    EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.12");
    auto after = before;
    // The old listing plus three entries: the 0.2.11 folder stays complete, and neither the
    // refused archive nor a half-finished install leaves anything behind.
    after.insert({"0.2.12/", "0.2.12/hegewarte", "0.2.12/kernhalle"});
    EXPECT_EQ(listing(root), after);
    // The place where ../x would land if the archive were unpacked directly in the install folder.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

}  // namespace
}  // namespace veltrano::testing
