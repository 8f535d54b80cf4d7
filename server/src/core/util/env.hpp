#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/utf8.hpp"

namespace veltrano {

// The value of an environment variable; a value that is not valid UTF-8
// counts as unset.
std::optional<std::string> env_var(const char* name);

// The seconds an environment variable gives as one to nine decimal digits,
// when positive; none when it is unset or holds anything else.
std::optional<std::chrono::seconds> env_positive_seconds(const char* name);

// One line of a .env file as name and value; none for a blank line, a
// comment or a line without a name and "=".
std::optional<std::pair<std::string, std::string>> parse_dotenv_line(std::string_view line);

// Loads ".env" from `start` or the nearest parent directory that has one.
// Variables already set keep their values; a missing or unreadable file is
// ignored. Returns the file that was read, if any.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

}  // namespace veltrano
