#pragma once
// The log facade. Output goes to the one sink installed last: the file of
// `install_log_file` (the server's `kernhalle.log`; the server never logs to
// the standard streams) or a stream of `install_log_stream` (the desktop
// program, which keeps no log file). Each line:
//   [2026-12-14T08:23:24Z INFO  veltrano_backend::kernhalle] message
// and a message of several lines continues on lines indented by four blanks.
// Until a file is installed, log calls are dropped.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace veltrano::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kEntry = "kernhalle";
inline constexpr std::string_view kServer = "veltrano_backend::kernhalle";
inline constexpr std::string_view kTls = "veltrano_backend::tls";
inline constexpr std::string_view kCors = "veltrano_backend::cors";
inline constexpr std::string_view kHttp = "veltrano_backend::http";

// Name of the environment variable with the level filter: either a level
// ("info") or directives "target=level,target2=level" with an optional bare
// default level among them. The longest matching target prefix wins.
inline constexpr const char* kFilterVariable = "ORG_LOG";

// Opens `file` for appending and makes it the one log output, with the given
// filter text (default "info").
Result<void> install_log_file(const std::filesystem::path& file, std::string_view filter);

// Makes `stream` (not owned, never closed here; the desktop program passes
// stderr) the one log output, with the given filter text. With `colour` the
// level name is wrapped in ANSI colour codes.
void install_log_stream(std::FILE* stream, std::string_view filter, bool colour);

// Drops the current output (tests).
void reset();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// The formatted line without the trailing newline; exposed for tests.
std::string format_line(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace veltrano::log
