/*
 * Decodes the JSON texts stored with the organisation's rules. The window map is walked member by
 * member, so that null days and windows take separate paths; the other two decoders read one whole
 * value first and look at its shape afterwards. All three insist through expect_end that nothing
 * follows the value.
 */
#include "api/organisation/insurance_card_rule.hpp"

#include "core/json/reader.hpp"

namespace veltrano::api {

std::expected<ZeitfensterMap, std::string> parse_zeitfenster_map(std::string_view text) {
    json::Reader r(text);
    ZeitfensterMap out;
    if (!r.skip_whitespace()) {
        r.fail_at_peek(json::fault::eof_value);
        return std::unexpected(r.error());
    }
    if (r.peek() != '{') {
        r.fail_invalid_type("a map");
        return std::unexpected(r.error());
    }
    if (!r.enter_nested()) return std::unexpected(r.error());
    r.advance();
    bool first = true;
    std::string key;
    for (;;) {
        bool has = false;
        if (!r.next_member(first, has)) return std::unexpected(r.error());
        if (!has) break;
        r.advance();
        if (!r.read_string(key) || !r.member_colon()) return std::unexpected(r.error());
        if (!r.skip_whitespace()) {
            r.fail_at_peek(json::fault::eof_value);
            return std::unexpected(r.error());
        }
        // Only null can start with this letter. The day is stored with an empty optional, which
        // keeps it distinct from a day the text does not mention.
        if (r.peek() == 'n') {
            r.advance();
            if (!r.read_ident("ull")) return std::unexpected(r.error());
            out.insert_or_assign(key, std::nullopt);
            continue;
        }
        // A window is read by the record rules (exact keys, no repeats, both
        // required, or the two-element array form) from its own bytes.
        const std::size_t start = r.offset();
        // Skipping moves the reader past the window, so both offsets frame its bytes. In
        // {"mo":["08:00","12:00"]} the window starts at 6 and ends before 23, and those 17 bytes
        // go to decode_body.
        if (!r.skip_value()) return std::unexpected(r.error());
        auto window = json::decode_body<ZeitfensterTag>(text.substr(start, r.offset() - start));
        if (!window) return std::unexpected(std::move(window.error()));
        out.insert_or_assign(key, std::move(*window));
    }
    r.leave_nested();
    if (!r.end_object() || !r.expect_end()) return std::unexpected(r.error());
    return out;
}

std::expected<std::vector<std::string>, std::string> parse_partner_ids(std::string_view text) {
    json::Reader r(text);
    json::Value v;
    if (!r.read_value(v) || !r.expect_end()) return std::unexpected(r.error());
    if (!v.is_array()) return std::unexpected("invalid type: " + json::found_value(v) + ", expected a sequence");
    std::vector<std::string> ids;
    for (auto& e : v.as_array()) {
        if (!e.is_string()) return std::unexpected("invalid type: " + json::found_value(e) + ", expected a string");
        // Moving the text out is fine because the parsed value is dropped on return.
        ids.push_back(std::move(e.as_string()));
    }
    return ids;
}

std::optional<json::Value> parse_stored_json(std::string_view text) {
    json::Reader r(text);
    json::Value v;
    if (!r.read_value(v) || !r.expect_end()) return std::nullopt;
    return v;
}

}  // namespace veltrano::api
