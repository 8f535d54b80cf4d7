/*
 * Reads settings from the process environment and fills that environment from a .env file.
 * load_dotenv passes each line to parse_dotenv_line and stores the pairs with setenv, where
 * env_var and env_positive_seconds find them. It therefore has to run before the variables are
 * read, and before other threads use the environment, since setenv changes state shared by the
 * whole process.
 */
#include "core/util/env.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace veltrano {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

namespace {
// Stripping "\r" as well lets files with CRLF line ends parse like those with LF.
std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// One line of a .env file: KEY=VALUE, optional "export ", '#' comments, and
// values in single quotes (literal) or double quotes (with \n, \", \\ escapes).
std::optional<std::pair<std::string, std::string>> parse_dotenv_line(std::string_view raw) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return std::nullopt;
    if (line.rfind("export ", 0) == 0) line = trim(std::string_view(line).substr(7));
    const auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    if (key.empty()) return std::nullopt;
    std::string value = trim(std::string_view(line).substr(eq + 1));
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            // The bound keeps a backslash right before the closing quote as a plain character. An
            // unknown escape yields the character after the backslash.
            if (value[i] == '\\' && i + 2 < value.size()) {
                const char n = value[++i];
                out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
            } else {
                out.push_back(value[i]);
            }
        }
        value = out;
    } else {
        // The space is required: a#b stays whole, while a #b gives a.
        const auto hash = value.find(" #");
        if (hash != std::string::npos) value = trim(std::string_view(value).substr(0, hash));
    }
    return std::pair{key, value};
}

std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    while (true) {
        const auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) {
            std::ifstream in(candidate);
            // The nearest file ends the search even when it cannot be opened.
            if (!in) return std::nullopt;
            std::string line;
            while (std::getline(in, line)) {
                // The final 0 forbids overwriting, so among duplicate names in the file the first
                // one wins.
                if (auto entry = parse_dotenv_line(line)) ::setenv(entry->first.c_str(), entry->second.c_str(), 0);
            }
            return candidate;
        }
        // The root directory is its own parent, which ends the climb.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

std::optional<std::chrono::seconds> env_positive_seconds(const char* name) {
    const auto text = env_var(name);
    // Nine digits reach at most 999'999'999, so the sum below cannot overflow. "007" gives 7; "+5"
    // and "1.5" give none.
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds == 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace veltrano
