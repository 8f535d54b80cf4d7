/*
 * Runs shell commands through popen and picks figures out of text and /proc, with command_output()
 * built from run_command() and the trimming of line breaks.
 */
#include "support/process.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace veltrano::testing {

std::pair<int, std::string> run_command(const std::string& command) {
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {-1, {}};
    std::string out;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    // A shell that exits with 3 gives 3; one ended by a signal has no exit status and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string without_trailing_line_breaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string command_output(const std::string& command) {
    return without_trailing_line_breaks(run_command(command).second);
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moving on by one character counts overlaps: "aa" occurs twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::size_t process_memory(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // For "VmRSS:   2048 kB" stoul skips the blanks, stops at the unit and yields 2048, returned
    // as 2097152 bytes.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1)) * 1024;
    return 0;
}

}  // namespace veltrano::testing
