#pragma once
// ASCII letter case, as e-mails, header names, content codings and the mode
// variable are compared: only "A" to "Z" fold, every other byte (UTF-8
// included) stays as it is, whatever the locale.
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

std::string ascii_lower(std::string_view text);

bool ascii_iequal(std::string_view a, std::string_view b) noexcept;

// `text` without blanks and tabs at either end: the optional white space
// around items of a header value or a comma-separated setting.
std::string_view trim_blanks_and_tabs(std::string_view text) noexcept;

// The items of a comma-separated list, each as `item` makes it (trimmed,
// unquoted); an item that comes out empty is left out.
template <class Item>
std::vector<std::string> comma_items(std::string_view list, Item item) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = list.find(',');
        const std::string_view piece = item(list.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace veltrano
