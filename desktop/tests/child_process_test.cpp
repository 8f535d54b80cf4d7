#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "child_process.hpp"
#include "desktop_support.hpp"

namespace veltrano::desktop {
namespace {

using testing::TempDir;
using testing::write_script;

std::vector<ChildEvent> drain(ChildProcess& c) {
    std::vector<ChildEvent> all;
    while (auto e = c.next_event()) all.push_back(*e);
    return all;
}

TEST(ChildProcess, ReportsLinesOfBothStreamsThenTheExit) {
    TempDir dir;
    const auto prog = write_script(dir / "child.sh",
                                   "#!/bin/sh\n"
                                   "echo \"addr=$ORG_ADDR\"\n"
                                   "echo \"kept=$KEPT\"\n"
                                   "printf 'crlf\\r\\n'\n"
                                   "echo 'fehler eins' >&2\n"
                                   "printf 'bad \\377 byte\\n'\n"
                                   "printf 'no line end'\n"
                                   "exit 3\n");
    ::setenv("KEPT", "from parent", 1);
    ::setenv("ORG_ADDR", "overridden", 1);
    auto child = ChildProcess::spawn(prog, {{"ORG_ADDR", "0.0.0.0:8091"}});
    ASSERT_TRUE(child) << child.error().message;
    const auto events = drain(**child);

    std::vector<std::string> out, err;
    for (const auto& e : events) {
        if (e.kind == ChildEvent::Kind::Stdout) out.push_back(e.text);
        if (e.kind == ChildEvent::Kind::Stderr) err.push_back(e.text);
    }
    EXPECT_EQ(out, (std::vector<std::string>{"addr=0.0.0.0:8091", "kept=from parent", "crlf",
                                             "bad \xEF\xBF\xBD byte", "no line end"}));
    EXPECT_EQ(err, (std::vector<std::string>{"fehler eins"}));
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    ASSERT_EQ(last.kind, ChildEvent::Kind::Terminated);
    EXPECT_EQ(last.code, 3);
    EXPECT_FALSE(last.signal);
    EXPECT_EQ(termination_text(last), "exit code 3");
    EXPECT_FALSE((*child)->next_event());
    // Reaped: a kill now hits nothing.
    EXPECT_FALSE((*child)->kill());
}

TEST(ChildProcess, KillEndsARunningChildWithTheSignal) {
    TempDir dir;
    const auto prog = write_script(dir / "child.sh", "#!/bin/sh\necho started\nexec sleep 600\n");
    auto child = ChildProcess::spawn(prog, {});
    ASSERT_TRUE(child) << child.error().message;
    auto first = (*child)->next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "started");
    EXPECT_TRUE(testing::process_alive((*child)->pid()));
    EXPECT_TRUE((*child)->kill());
    const auto rest = drain(**child);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().kind, ChildEvent::Kind::Terminated);
    EXPECT_EQ(rest.back().signal, 9);
    EXPECT_FALSE(rest.back().code);
    EXPECT_EQ(termination_text(rest.back()), "signal 9");
    EXPECT_FALSE(testing::process_alive((*child)->pid()));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
    TempDir dir;
    auto child = ChildProcess::spawn(dir / "kernhalle", {});
    EXPECT_FALSE(child);
}

}  // namespace
}  // namespace veltrano::desktop
