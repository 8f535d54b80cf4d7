#pragma once
// The stored forms of a practice's insurance-card rule and their decoders,
// shared by the rule routes and the quarterly reminder job.
//
// `zeitfenster_json`: an object from weekday code ("mo" ... "so"; other keys
// are kept and ignored by the job) to null (no window that day) or one
// window, an object with the texts `von` and `bis` (further keys ignored)
// or an array of exactly those two texts. `partner_ids_json`: an array of
// partner id texts; NULL in the table stands for no restriction.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace veltrano::api {

struct ZeitfensterTag {
    std::string von;  // "HH:MM", not checked here
    std::string bis;
    static constexpr std::string_view json_name = "ZeitfensterTag";
    static constexpr auto json_fields() {
        return std::tuple{json::required("von", &ZeitfensterTag::von), json::required("bis", &ZeitfensterTag::bis)};
    }
};

using ZeitfensterMap = std::map<std::string, std::optional<ZeitfensterTag>, std::less<>>;

// Exactly one object between blanks; a key given twice keeps its last
// value. The error is the JSON reader's text.
std::expected<ZeitfensterMap, std::string> parse_zeitfenster_map(std::string_view text);

// Exactly one array of texts between blanks; null, an object or an array
// holding anything but texts is an error with the JSON reader's text.
std::expected<std::vector<std::string>, std::string> parse_partner_ids(std::string_view text);

// A stored JSON text as a value, or none when it is not exactly one value.
std::optional<json::Value> parse_stored_json(std::string_view text);

}  // namespace veltrano::api
