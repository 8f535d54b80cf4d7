/*
 * Announces on standard output when a long piece of work begins, advances and ends, and parses
 * such lines for the program at the other end. Running marks the work in shared state, from which
 * advanced() takes its name and the time of the last line. With reporting off nothing is ever
 * marked, so advanced() returns at its first check.
 */
#include "core/util/office_work.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#include "core/util/env.hpp"

namespace veltrano::office_work {

namespace {

constexpr std::string_view kBegunPrefix = "Arbeit begonnen: ";
constexpr std::string_view kAdvancingPrefix = "Arbeit läuft: ";
constexpr std::string_view kEndedPrefix = "Arbeit beendet: ";
constexpr auto kBeatEvery = std::chrono::seconds(1);

bool reporting() {
    // Read once per process; changing the variable later has no effect.
    static const bool on = env_var(kReportVariable) == "1";
    return on;
}

// The work running now; one at a time, as it holds the state lock.
struct Current {
    std::mutex mutex;
    std::string what;
    // When the last line went out. The opening line counts too, so the first advancing line comes
    // a second after it at the earliest.
    std::chrono::steady_clock::time_point said{};
};
Current g_current;
std::atomic<bool> g_running{false};

// One write, so that the line reaches the pipe whole.
void say(std::string_view prefix, std::string_view what) {
    std::string line;
    line.reserve(prefix.size() + what.size() + 1);
    line.append(prefix).append(what).push_back('\n');
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

Running::Running(std::string_view what) {
    if (!reporting()) return;
    std::lock_guard lock(g_current.mutex);
    g_current.what = what;
    g_current.said = std::chrono::steady_clock::now();
    say(kBegunPrefix, what);
    g_running = true;
}

Running::~Running() {
    if (!reporting()) return;
    std::lock_guard lock(g_current.mutex);
    g_running = false;
    say(kEndedPrefix, g_current.what);
}

void advanced() {
    if (!g_running.load(std::memory_order_relaxed)) return;
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard lock(g_current.mutex);
    // Checked again under the lock: the work may have ended since the first look, and no advancing
    // line may follow the ended one.
    if (!g_running || at - g_current.said < kBeatEvery) return;
    g_current.said = at;
    say(kAdvancingPrefix, g_current.what);
}

std::optional<Report> read_report(std::string_view line) {
    constexpr std::array<std::pair<std::string_view, Report::Kind>, 3> kinds{{
        {kBegunPrefix, Report::Kind::Begun},
        {kAdvancingPrefix, Report::Kind::Advancing},
        {kEndedPrefix, Report::Kind::Ended},
    }};
    for (const auto& [prefix, kind] : kinds) {
        if (!line.starts_with(prefix)) continue;
        const std::string_view what = line.substr(prefix.size());
        // The rest must match exactly, so the line has to be passed without its newline.
        if (what != kBackup && what != kRestore) return std::nullopt;
        return Report{kind, std::string(what)};
    }
    return std::nullopt;
}

}  // namespace veltrano::office_work
