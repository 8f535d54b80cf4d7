/*
 * Filters log calls by target and level and writes the accepted ones to a single process-wide
 * sink. Installing an output parses its filter text into directives and notes the highest level
 * among them, so that enabled() can turn down a too detailed call with one comparison. The logging
 * templates ask enabled() first and only then format the message and call write(). One mutex
 * guards all of the sink's fields. write() does not look at the filter again, so whoever calls it
 * directly has to ask enabled() first.
 */
#include "core/util/log.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace veltrano::log {

namespace {

struct Directive {
    std::string target;  // empty: the default level
    Level level;
};

struct Sink {
    std::mutex mutex;
    std::FILE* file = nullptr;
    // Whether a later install or reset closes `file`; false for a stream that belongs to the
    // caller.
    bool owned = true;
    bool colour = false;
    std::vector<Directive> directives;
    Level max_level = Level::Off;
};

Sink& sink() {
    static Sink s;
    return s;
}

std::optional<Level> parse_level(std::string_view s) {
    const std::string l = ascii_lower(s);
    if (l == "off") return Level::Off;
    if (l == "error") return Level::Error;
    if (l == "warn") return Level::Warn;
    if (l == "info") return Level::Info;
    if (l == "debug") return Level::Debug;
    if (l == "trace") return Level::Trace;
    return std::nullopt;
}

// For "info, veltrano_backend::tls=debug" this gives {"", Info} and {"veltrano_backend::tls",
// Debug}. A bare word that is no level counts as a target, logged down to Trace. A directive with
// an unknown level after the "=" is dropped silently, and if nothing remains only errors pass.
std::vector<Directive> parse_filter(std::string_view text) {
    std::vector<Directive> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view part = trim_blanks_and_tabs(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto lvl = parse_level(part)) {
                out.push_back({"", *lvl});
            } else {
                out.push_back({std::string(part), Level::Trace});
            }
        } else if (auto lvl = parse_level(trim_blanks_and_tabs(part.substr(eq + 1)))) {
            out.push_back({std::string(trim_blanks_and_tabs(part.substr(0, eq))), *lvl});
        }
    }
    if (out.empty()) out.push_back({"", Level::Error});
    return out;
}

Level level_for(const std::vector<Directive>& ds, std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& d : ds) {
        if (!d.target.empty() && !target.starts_with(d.target)) continue;
        // With >= the later of two equally long targets wins. The default has length 0, so it
        // gives way to any matching named target, wherever it stands in the filter.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    return best ? best->level : Level::Off;
}

// Every name is padded to five characters; write() counts on that width when it places the colour
// codes.
const char* level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN ";
        case Level::Info: return "INFO ";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "     ";
}

}  // namespace

namespace {
void install(std::FILE* f, bool owned, bool colour, std::string_view filter) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.file != nullptr && s.owned) std::fclose(s.file);
    s.file = f;
    s.owned = owned;
    s.colour = colour;
    s.directives = parse_filter(filter);
    s.max_level = Level::Off;
    for (const auto& d : s.directives) s.max_level = std::max(s.max_level, d.level);
}
}  // namespace

Result<void> install_log_file(const std::filesystem::path& file, std::string_view filter) {
    // Opened before the sink is touched, so that a failure leaves the previous output in place.
    std::FILE* f = std::fopen(file.c_str(), "a");
    if (f == nullptr) return fail(std::strerror(errno));
    install(f, true, false, filter);
    return {};
}

void install_log_stream(std::FILE* stream, std::string_view filter, bool colour) {
    install(stream, false, colour, filter);
}

void reset() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.file != nullptr && s.owned) std::fclose(s.file);
    s.file = nullptr;
    s.directives.clear();
    s.max_level = Level::Off;
}

bool enabled(Level level, std::string_view target) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.file == nullptr || level > s.max_level) return false;
    return level <= level_for(s.directives, target);
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
    std::string out;
    out.reserve(40 + target.size() + message.size());
    out.push_back('[');
    out.append(rfc3339_seconds_z(now()));
    out.push_back(' ');
    out.append(level_name(level));
    out.push_back(' ');
    out.append(target);
    out.append("] ");
    for (char c : message) {
        out.push_back(c);
        if (c == '\n') out += "    ";
    }
    return out;
}

static const char* colour_code(Level l) {
    switch (l) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
        case Level::Off: break;
    }
    return "";
}

void write(Level level, std::string_view target, std::string_view message) {
    // Formatted before the lock is taken, to hold up other threads only for the output itself.
    std::string line = format_line(level, target, message);
    line.push_back('\n');
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    // The output may have been dropped since the caller asked enabled().
    if (s.file == nullptr) return;
    if (s.colour) {
        // The level name stands right after "[<time> ".
        const auto at = line.find(' ') + 1;
        // The rear code goes in first, since inserting at `at` would shift everything behind it.
        // In "[2026-12-14T08:23:24Z INFO " the first blank is at 21, so the name covers 22 to 26
        // and the reset code goes in at 27.
        line.insert(at + 5, "\x1b[0m");
        line.insert(at, colour_code(level));
    }
    std::fwrite(line.data(), 1, line.size(), s.file);
    // Flushed per line, so that lines already logged are not lost in the buffer if the process
    // dies.
    std::fflush(s.file);
}

}  // namespace veltrano::log
