/*
 * Folds and compares text by ASCII letters alone, whatever the locale, and trims views without
 * copying.
 */
#include "core/util/text.hpp"

namespace veltrano {

namespace {
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    // Folding maps one byte to one byte, so different lengths can't match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The result points into the caller's buffer, which must outlive it; all-blank input gives an
// empty view.
std::string_view trim_blanks_and_tabs(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace veltrano
