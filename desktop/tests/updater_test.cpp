// The updater against keys and signatures made by Debian's minisign, tar
// archives made by GNU tar or written member by member, and a feed on
// loopback HTTP.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "desktop_support.hpp"
#include "facilities.hpp"
#include "update_support.hpp"
#include "updater.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using desktop::UpdateManifest;
using desktop::UpdateSettings;

// Checks the updater from comparing version numbers up to a complete installation. The signatures
// come from the minisign program itself, so MinisignSignatures makes fresh keys for each test, and
// UpdateInstall adds an installation folder and a loopback feed on top of it. Without minisign the
// tests of both fixtures are skipped. An install test first packs, signs and serves an archive,
// then asks manifest() for a manifest carrying the signature left by that step, so serving has to
// come first. The trusted comment here names 0.2.12, the version that manifest() announces.
constexpr const char* kTrusted = "version:0.2.12 target:linux-x86_64";

// 0.10.0 beats 0.9.9 because 10 is more than 9, although as text "1" sorts before "9". Missing
// parts count as zero, so 1.0 equals 1.0.0. An empty string, an empty part, a letter or a sign
// gives no result at all, which is different from 0 for equal.
TEST(Updater, VersionsCompareByNumberNotByText) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> result;
    } cases[] = {
        {"0.2.12", "0.2.11", 1}, {"0.2.11", "0.2.12", -1}, {"0.2.11", "0.2.11", 0}, {"0.10.0", "0.9.9", 1},
        {"1.0", "1.0.0", 0},     {"0.2.9", "0.2.10", -1},  {"0.2.x", "0.2.11", std::nullopt},
        {"", "0.2.11", std::nullopt}, {"0..2", "0.2", std::nullopt}, {"-1.0", "0.2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(desktop::compare_versions(c.a, c.b), c.result);
    }
}

TEST(Updater, PlainHttpOnlyToThisMachine) {
    for (const char* ok : {"https://updates.example.org/feed", "http://127.0.0.1:8080/x", "http://localhost/x",
                           "http://[::1]:9/x"})
        EXPECT_TRUE(desktop::update_url_allowed(ok)) << ok;
    // The first three hosts show that the host must match as a whole: 127.0.0.1.evil.example
    // merely begins like the loopback address. The last entry has an allowed scheme but no host.
    for (const char* bad : {"http://example.org/x", "http://127.0.0.1.evil.example/x", "http://localhost.evil/x",
                            "ftp://127.0.0.1/x", "file:///tmp/x", "https://"})
        EXPECT_FALSE(desktop::update_url_allowed(bad)) << bad;
}

// Makes two unrelated key pairs and a payload file for each test; other_ signs correctly, but
// under a key the updater was not given.
class MinisignSignatures : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from this function only, so a derived fixture has to ask IsSkipped()
        // before it goes on.
        if (run("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
        key_ = make_minisign_key(dir_.path(), "update");
        other_ = make_minisign_key(dir_.path(), "other");
        write_file(dir_ / "update.tar", payload_);
    }
    TempDir dir_;
    MinisignPair key_, other_;
    // The length is given because a plain literal would end at the zero byte: 18 characters, the
    // zero and 12 more make 31. This shows that the payload is treated as bytes, not as a C
    // string.
    std::string payload_ = std::string("Inhalt des Updates\0mit Nullbyte", 31);
};

TEST_F(MinisignSignatures, KeyLineAndWholeKeyFileInBase64BothRead) {
    const auto a = desktop::parse_minisign_key(key_.public_line);
    // The second accepted form is the whole two-line key file, comment line included, wrapped once
    // more in base64.
    const auto b = desktop::parse_minisign_key(desktop::base64_encode(key_.public_file));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->key, b->key);
    EXPECT_EQ(a->id, b->id);
    // A minisign public key is 42 bytes, or 56 characters of base64; 52 characters decode to just
    // 39 bytes.
    EXPECT_FALSE(desktop::parse_minisign_key(key_.public_line.substr(0, 52)));
    // Two letters and 40 bytes make the right length of 42, so it is the wrong algorithm letters
    // at the front that must be refused.
    EXPECT_FALSE(desktop::parse_minisign_key(desktop::base64_encode("Xy" + std::string(40, 1))));
    EXPECT_FALSE(desktop::parse_minisign_key(""));
}

TEST_F(MinisignSignatures, AcceptsOnlyTheSignedBytesUnderTheKeyNamingVersionAndTarget) {
    const auto key = *desktop::parse_minisign_key(key_.public_line);
    const std::string hashed = minisign_sign(key_, dir_ / "update.tar", kTrusted);
    const std::string legacy = minisign_sign(key_, dir_ / "update.tar", kTrusted, true);
    const std::string foreign = minisign_sign(other_, dir_ / "update.tar", kTrusted);
    // This signature and the next are valid for the payload under the right key; what must fail
    // them is the version or target named in their trusted comment.
    const std::string old_version = minisign_sign(key_, dir_ / "update.tar", "version:0.2.11 target:linux-x86_64");
    const std::string other_target = minisign_sign(key_, dir_ / "update.tar", "version:0.2.12 target:windows-x86_64");
    const std::string plain_words = minisign_sign(key_, dir_ / "update.tar", "veltrano 0.2.12 linux-x86_64");
    std::string changed_comment = hashed;
    // The replacement has the same length and leaves the base64 signature lines as minisign wrote
    // them.
    changed_comment.replace(changed_comment.find("0.2.12"), 6, "0.2.13");
    std::string changed = payload_;
    // Flips the lowest bit of the fourth byte, so the size stays the same and just the content
    // differs.
    changed[3] ^= 1;

    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        bool ok;
    } cases[] = {
        {"prehashed", payload_, hashed, true},
        {"legacy", payload_, legacy, true},
        {"base64 of the file", payload_, desktop::base64_encode(hashed), true},
        {"plain words", payload_, plain_words, true},
        {"one changed byte", changed, hashed, false},
        {"one changed byte, legacy", changed, legacy, false},
        {"another key", payload_, foreign, false},
        {"older version named", payload_, old_version, false},
        {"other target named", payload_, other_target, false},
        {"trusted comment edited", payload_, changed_comment, false},
        {"truncated", payload_, hashed.substr(0, hashed.size() / 2), false},
        {"empty", payload_, "", false},
    };
    // Each case goes through both the in-memory and the file variant, which have to agree on the
    // answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(desktop::verify_minisign(key, c.data, c.signature, "0.2.12", "linux-x86_64")),
                  c.ok);
        write_file(dir_ / "check.bin", c.data);
        EXPECT_EQ(static_cast<bool>(
                      desktop::verify_minisign_file(key, dir_ / "check.bin", c.signature, "0.2.12", "linux-x86_64")),
                  c.ok);
    }
    // What minisign itself accepts, we accept.
    EXPECT_EQ(run("minisign -Vm '" + (dir_ / "update.tar").string() + "' -P '" + key_.public_line + "' >/dev/null"),
              0);
}

// Every entry below `dir`, with "/" after folders, as a sorted list.
TEST(Updater, UnpacksPlainFilesAndFoldersAndRefusesEverythingElse) {
    TempDir dir;
    fs::create_directories(dir / "src" / "lib");
    write_file(dir / "src" / "hegewarte", "#!/bin/sh\n");
    fs::permissions(dir / "src" / "hegewarte", fs::perms::owner_all);
    // 70000 bytes fill 136 tar blocks of 512 and part of another, so the read must span many
    // blocks and drop the 144 bytes of padding at the end.
    write_file(dir / "src" / "lib" / "daten.bin", std::string(70000, 'x'));
    tar_folder(dir / "src", dir / "good.tar");
    fs::create_directories(dir / "good");
    ASSERT_TRUE(desktop::unpack_tar(dir / "good.tar", dir / "good"));
    EXPECT_EQ(listing(dir / "good"), (std::set<std::string>{"hegewarte", "lib/", "lib/daten.bin"}));
    EXPECT_EQ(read_file(dir / "good" / "lib" / "daten.bin"), std::string(70000, 'x'));
    // The start program has to stay executable after unpacking, or the new version could not be
    // run.
    EXPECT_TRUE((fs::status(dir / "good" / "hegewarte").permissions() & fs::perms::owner_exec) != fs::perms::none);

    // Most bad archives begin with this valid member, so the refusal has to come from what follows
    // it.
    const std::string ok = tar_member("hegewarte", '0', "x");
    struct Case {
        const char* name;
        std::string archive;
    } bad[] = {
        {"parent member", ok + tar_member("../x", '0', "boese") + tar_end()},
        {"parent inside", ok + tar_member("lib/../../x", '0', "boese") + tar_end()},
        {"absolute", ok + tar_member("/tmp/x", '0', "boese") + tar_end()},
        {"symbolic link", ok + tar_member("kernhalle", '2', "", "/bin/sh") + tar_end()},
        {"hard link", ok + tar_member("kernhalle", '1', "", "hegewarte") + tar_end()},
        {"character device", ok + tar_member("null", '3') + tar_end()},
        {"fifo", ok + tar_member("pipe", '6') + tar_end()},
        {"no end", ok},
        {"broken checksum", [] {
             // Changing the name after the checksum was written lowers the header's byte sum by
             // 32, the distance from 'h' to 'H'.
             std::string m = tar_member("hegewarte", '0', "x");
             m[0] = 'H';
             return m + tar_end();
         }()},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const fs::path archive = dir / "bad.tar";
        write_file(archive, c.archive);
        // A fresh target folder per case keeps one case's files from influencing the next.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        EXPECT_FALSE(desktop::unpack_tar(archive, dir / "out"));
        // From `out`, both ../x and lib/../../x lead to this path, one level above the target.
        EXPECT_FALSE(fs::exists(dir / "x"));
        // Another program may own a /tmp/x, so the file counts against the updater only if it
        // holds this test's text.
        EXPECT_FALSE(fs::exists("/tmp/x") && read_file("/tmp/x") == "boese");
    }
}

// An installation beside a running 0.2.11, fed from loopback HTTP.
class UpdateInstall : public MinisignSignatures {
protected:
    void SetUp() override {
        MinisignSignatures::SetUp();
        // A skip in the base SetUp leaves the keys empty, and nothing below could be signed with
        // them.
        if (IsSkipped()) return;
        root_ = dir_ / "install";
        fs::create_directories(root_ / "0.2.11");
        write_file(root_ / "0.2.11" / "hegewarte", "alt");
        // The link target is relative, so current() reads back as the bare version folder name.
        fs::create_directory_symlink("0.2.11", root_ / "current");
        settings_ = {feed_.base(), key_.public_line};
    }
    // An archive of `files` (name → content, all executable) served at /u.tar.
    void serve_update(const std::map<std::string, std::string>& files) {
        // Files from an earlier call must not end up in the next archive.
        fs::remove_all(dir_ / "pack");
        fs::create_directories(dir_ / "pack");
        for (const auto& [name, content] : files) {
            write_file(dir_ / "pack" / name, content);
            fs::permissions(dir_ / "pack" / name, fs::perms::owner_all);
        }
        tar_folder(dir_ / "pack", dir_ / "u.tar");
        serve_archive(read_file(dir_ / "u.tar"));
    }
    // Writes, signs and serves the same bytes in one step; without a signer the fixture's own key
    // is used, the one named in settings_.
    void serve_archive(const std::string& bytes, const MinisignPair* signer = nullptr) {
        write_file(dir_ / "u.tar", bytes);
        signature_ = minisign_sign(signer != nullptr ? *signer : key_, dir_ / "u.tar", kTrusted);
        feed_.set("/u.tar", {200, bytes});
    }
    // Copies signature_ as it is now, so a manifest taken before the next serve_archive() would
    // carry the old signature.
    UpdateManifest manifest() const { return {"0.2.12", "Neu", feed_.base() + "/u.tar", signature_}; }
    // Reads the link's own text without following it.
    std::string current() const { return fs::read_symlink(root_ / "current").string(); }

    LoopbackHttp feed_;
    fs::path root_;
    UpdateSettings settings_;
    std::string signature_;
};

TEST_F(UpdateInstall, FeedAnswersNothingNewForNoContentAndNotNewerVersions) {
    const std::string path = "/update/pflegedienst/linux-x86_64/0.2.11";
    feed_.set(path, {204, ""});
    auto r = desktop::check_for_update(settings_, "0.2.11");
    ASSERT_TRUE(r) << r.error().message;
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether there is an update. Here the check worked and found none.
    EXPECT_FALSE(*r);
    EXPECT_EQ(feed_.requests(), std::vector<std::string>{path});

    // Same, older and much older; 0.2.9 would count as newer if compared as text.
    for (const char* v : {"0.2.11", "0.2.9", "0.1.99"}) {
        feed_.set(path, {200, std::string(R"({"version":")") + v + R"(","body":"","url":"x","signature":"y"})"});
        r = desktop::check_for_update(settings_, "0.2.11");
        ASSERT_TRUE(r) << v;
        EXPECT_FALSE(*r) << v;
    }
    feed_.set(path, {200, R"({"version":"0.2.12","body":"Neue Liste, schneller","url":"u","signature":"s"})"});
    r = desktop::check_for_update(settings_, "0.2.11");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->version, "0.2.12");
    EXPECT_EQ((*r)->body, "Neue Liste, schneller");

    // Without a feed or a key nothing is asked.
    const auto before = feed_.requests().size();
    EXPECT_FALSE(*desktop::check_for_update({"", key_.public_line}, "0.2.11"));
    EXPECT_FALSE(*desktop::check_for_update({feed_.base(), ""}, "0.2.11"));
    EXPECT_EQ(feed_.requests().size(), before);

    feed_.set(path, {500, "kaputt"});
    // A server error or unreadable JSON fails the outer result, so it cannot be mistaken for
    // "nothing new".
    EXPECT_FALSE(desktop::check_for_update(settings_, "0.2.11"));
    feed_.set(path, {200, "kein json"});
    EXPECT_FALSE(desktop::check_for_update(settings_, "0.2.11"));
}

TEST_F(UpdateInstall, InstallsBesideTheRunningVersionAndSwitchesCurrent) {
    serve_update({{"hegewarte", "neu"}, {"kernhalle", "server"}});
    auto r = desktop::install_update(settings_, manifest(), root_, desktop::kMaxUpdateBytes);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(current(), "0.2.12");
    EXPECT_EQ(read_file(root_ / "current" / "hegewarte"), "neu");
    EXPECT_EQ(read_file(root_ / "0.2.11" / "hegewarte"), "alt");
    // The complete listing also shows that no download, archive or temporary folder stays behind,
    // and that the old version is kept.
    EXPECT_EQ(listing(root_), (std::set<std::string>{"0.2.11/", "0.2.11/hegewarte", "0.2.12/", "0.2.12/hegewarte",
                                                     "0.2.12/kernhalle", "current"}));
}

TEST_F(UpdateInstall, AnInstallationWithoutTheCurrentLinkIsNotTouched) {
    serve_update({{"hegewarte", "neu"}, {"kernhalle", "server"}});
    fs::remove(root_ / "current");
    // Taken after the link is removed, so the comparison covers the state the updater finds.
    const auto before = listing(root_);
    const auto r = desktop::install_update(settings_, manifest(), root_, desktop::kMaxUpdateBytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Diese Installation kann sich nicht selbst aktualisieren");
    EXPECT_EQ(listing(root_), before);
}

TEST_F(UpdateInstall, AnyFailureLeavesTheInstallationAsItWas) {
    // The archives and the pack folder lie beside `install`, not in it, so serving them does not
    // alter this listing.
    const auto before = listing(root_);
    const std::string good_files = [&] {
        serve_update({{"hegewarte", "neu"}, {"kernhalle", "server"}});
        return read_file(dir_ / "u.tar");
    }();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // The largest download allowed. The 1000 used below is less than the two headers of the
        // good archive alone, which take 512 bytes each.
        std::uint64_t cap = desktop::kMaxUpdateBytes;
        std::string url = {};  // instead of the feed's
    } cases[] = {
        {"one changed byte", [&] {
             serve_archive(good_files);
             std::string changed = good_files;
             // serve_archive() has already signed the good bytes; replacing only what the feed
             // returns leaves a valid signature for slightly different data.
             changed[600] ^= 1;
             feed_.set("/u.tar", {200, changed});
         }},
        {"another key", [&] { serve_archive(good_files, &other_); }},
        {"parent member", [&] {
             // Properly signed and with both programs present, so the parent path is the reason
             // left to refuse it.
             serve_archive(tar_member("hegewarte", '0', "neu") + tar_member("kernhalle", '0', "s") +
                           tar_member("../x", '0', "boese") + tar_end());
         }},
        {"server program missing", [&] { serve_update({{"hegewarte", "neu"}}); }},
        {"larger than allowed", [&] { serve_archive(good_files); }, 1000},
        {"plain HTTP elsewhere", [&] { serve_archive(good_files); }, desktop::kMaxUpdateBytes,
         "http://example.org/u.tar"},
        {"download missing", [&] {
             serve_archive(good_files);
             feed_.set("/u.tar", {404, ""});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must run before manifest(), which picks up the signature this step makes.
        c.prepare();
        auto m = manifest();
        if (!c.url.empty()) m.url = c.url;
        EXPECT_FALSE(desktop::install_update(settings_, m, root_, c.cap));
        EXPECT_EQ(listing(root_), before);
        EXPECT_EQ(current(), "0.2.11");
        // ../x could land in either place, depending on whether the archive is unpacked inside the
        // installation folder or directly below it.
        EXPECT_FALSE(fs::exists(root_ / "x") || fs::exists(dir_ / "x"));
    }
}

}  // namespace
}  // namespace veltrano::testing
