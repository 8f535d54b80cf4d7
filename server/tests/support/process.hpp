#pragma once
// Shell commands for tests that let another tool check our output (openssl,
// oathtool, sqlite3, sha256sum, python3), and what tests read from such
// output, a log or another process.
#include <sys/types.h>

#include <string>
#include <utility>

namespace veltrano::testing {

// Runs `command` through the shell. Its exit status (-1 when it could not be
// started or did not exit by itself) and all it wrote to standard output.
std::pair<int, std::string> run_command(const std::string& command);

// `text` without the line breaks ("\n", "\r") at its end.
std::string without_trailing_line_breaks(std::string text);

// The standard output of `command` without trailing line breaks: the answer
// of a tool that prints one line.
std::string command_output(const std::string& command);

// `text` in single quotes for the shell; a single quote in it stays literal.
std::string shell_quote(const std::string& text);

// How often `what` occurs in `text` (a tool's output, a log), overlaps counted.
std::size_t occurrences(const std::string& text, const std::string& what);

// A memory figure of a process as the kernel counts it, in bytes: `field` is
// a line name of /proc/<pid>/status such as "VmRSS" (resident now) or
// "VmHWM" (its peak); 0 when there is no such line.
std::size_t process_memory(pid_t pid, const std::string& field);

inline constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace veltrano::testing
