/*
 * Derives the keystore and backup paths from the data directory and reads the backup settings from
 * the environment. Nothing is cached, so two calls can differ if the environment changes in
 * between. Number settings pass through a strict parser, and unusable text quietly becomes the
 * default.
 */
#include "core/data_folder.hpp"

#include <limits>

#include "core/util/env.hpp"

namespace veltrano {

namespace {

// An optional sign and decimal digits only, within 64 bits; anything else
// (blanks, letters, overflow) is no number.
std::optional<std::int64_t> parse_i64_strict(const std::string& text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // Refuses empty text and a lone sign, which would otherwise pass as 0.
    if (pos == text.size()) return std::nullopt;
    __extension__ using Wide = __int128;
    Wide value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        if (value > Wide(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    }
    // The sign is applied after the digits, so the lowest 64-bit value can be read although its
    // positive counterpart does not fit.
    if (negative) value = -value;
    if (value < Wide(std::numeric_limits<std::int64_t>::min()) || value > Wide(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::int64_t positive_setting(const char* name, std::int64_t fallback) {
    const auto text = env_var(name);
    if (!text) return fallback;
    const auto value = parse_i64_strict(*text);
    // The parser accepts zero and negative numbers; they are turned away here, so "-5" for the
    // maximum age gives 30.
    return value && *value > 0 ? *value : fallback;
}

}  // namespace

std::filesystem::path keystore_path(const std::filesystem::path& data_dir) { return data_dir / "keystore.db"; }

std::filesystem::path backup_dir(const std::filesystem::path& data_dir) {
    if (auto dir = env_var("ORG_BACKUP_DIR")) return std::filesystem::path(*dir);
    return data_dir / "backups";
}

std::int64_t backup_interval_hours() { return positive_setting("ORG_BACKUP_INTERVAL_HOURS", 24); }

std::int64_t backup_max_age_days() { return positive_setting("ORG_BACKUP_MAX_AGE_DAYS", 30); }

}  // namespace veltrano
