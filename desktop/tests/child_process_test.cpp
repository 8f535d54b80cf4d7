#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "desktop_support.hpp"
#include "setup.hpp"
#include "support/test_cost.hpp"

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

// A server that says it works for the office: after SIGTERM it goes on for
// `beats` fifths of a second, saying each that its backup advances, then
// says the backup ended and takes `after` seconds more to end.
std::string working_child(int beats, int after) {
    return "#!/bin/sh\n"
           "trap 'stopped=0' TERM\n"
           "echo 'Arbeit begonnen: Datensicherung'\n"
           "echo bereit\n"
           "while [ \"${stopped:-x}\" != " + std::to_string(beats) + " ]; do\n"
           "  sleep 0.2\n"
           "  echo 'Arbeit läuft: Datensicherung'\n"
           "  [ -n \"$stopped\" ] && stopped=$((stopped + 1))\n"
           "done\n"
           "echo 'Arbeit beendet: Datensicherung'\n"
           "sleep " + std::to_string(after) + "\n"
           "exit 0\n";
}

// At exit and before a restart the server gets SIGTERM and, if it ignores
// that, SIGKILL after 5 s; the restart goes on only once it is gone. A
// server that says its backup advances is given the time it needs, and the
// 5 s count from the end of its backup.
TEST_COST(22);
TEST(ChildProcess, StoppingEscalatesAfterFiveSecondsUnlessTheServersWorkGoesOn) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string script;
        double min_s, max_s;
        std::optional<int> signal;
    } cases[] = {
        {"ends on SIGTERM", "#!/bin/sh\necho bereit\nexec sleep 600\n", 0.0, 2.0, SIGTERM},
        {"ignores SIGTERM", "#!/bin/sh\ntrap '' TERM\necho bereit\nwhile :; do sleep 0.1; done\n", 4.9, 8.0,
         SIGKILL},
        {"its backup advances for 7 s", working_child(35, 0), 6.9, 12.0, std::nullopt},
        {"its backup ends after 2 s, the server 4 s later", working_child(10, 4), 5.9, 11.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prog = write_script(dir / "child.sh", c.script);
        KernhalleProzess state;
        auto child = ChildProcess::spawn(prog, {});
        ASSERT_TRUE(child);
        state.child = *child;
        std::vector<ChildEvent> events;
        std::atomic<bool> ready{false};  // it said so once its trap was set
        std::thread reader([&events, &ready, &state, ch = *child] {
            while (auto e = ch->next_event()) {
                events.push_back(*e);
                // What the program's reader of the server's output tells it.
                if (e->kind == ChildEvent::Kind::Stdout) state.work->hear(e->text);
                if (e->kind == ChildEvent::Kind::Stdout && e->text == "bereit") ready = true;
            }
        });
        EXPECT_TRUE(testing::wait_until(testing::kStartLimit, [&] { return ready.load(); }));
        const auto start = std::chrono::steady_clock::now();
        stop_child(state);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, c.min_s);
        EXPECT_LT(took, c.max_s);
        EXPECT_FALSE(state.child);
        EXPECT_FALSE(testing::process_alive((*child)->pid()));
        reader.join();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, ChildEvent::Kind::Terminated);
        EXPECT_EQ(events.back().signal, c.signal);
    }
}

}  // namespace
}  // namespace veltrano::desktop
