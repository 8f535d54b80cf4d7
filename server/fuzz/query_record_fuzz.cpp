// Random query strings through the query records of the list and search
// routes. Besides "no crash, no read past the buffer" it checks each decoded
// record against a second, plain reading of the same string: pieces split at
// "&", the key before the first "=", "+" as a blank, "%XX" as its byte (a "%"
// without two hex digits kept), invalid UTF-8 replaced; a repeated key or a
// bad number refuses the whole string, a key no record declares is ignored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/queries.hpp"
#include "core/json/fields.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace {

using namespace veltrano;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string plain_form_decode(std::string_view raw) {
    std::string bytes;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            bytes += ' ';
        } else if (raw[i] == '%' && raw.size() - i >= 3 && hex_digit_value(raw[i + 1]) >= 0 &&
                   hex_digit_value(raw[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2]));
            i += 2;
        } else {
            bytes += raw[i];
        }
    }
    std::string out;
    append_lossy_utf8(out, bytes);
    return out;
}

// Every key's values in order of appearance.
std::map<std::string, std::vector<std::string>> plain_pairs(std::string_view query) {
    std::map<std::string, std::vector<std::string>> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            out[plain_form_decode(piece.substr(0, eq))].push_back(
                eq == std::string_view::npos ? std::string() : plain_form_decode(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::optional<std::int64_t> plain_integer(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

using Pairs = std::map<std::string, std::vector<std::string>>;

// What the plain reading makes of one declared text key: none when absent,
// the value when given once; false when the string must be refused.
bool text_field(const Pairs& pairs, const std::string& key, std::optional<std::string>& out) {
    out.reset();
    const auto it = pairs.find(key);
    if (it == pairs.end()) return true;
    if (it->second.size() > 1) return false;
    out = it->second.front();
    return true;
}

bool integer_field(const Pairs& pairs, const std::string& key, std::optional<std::int64_t>& out) {
    out.reset();
    const auto it = pairs.find(key);
    if (it == pairs.end()) return true;
    if (it->second.size() > 1) return false;
    out = plain_integer(it->second.front());
    return out.has_value();
}

void check_archive(std::string_view query, const Pairs& pairs) {
    const auto decoded = json::decode_query<api::RequestArchiveQuery>(query);
    static const char* const kTexts[] = {"partner_id", "request_type", "status", "bearbeiter_email", "von",
                                         "bis",        "q",            "cursor_created_at", "cursor_id"};
    bool ok = true;
    std::vector<std::optional<std::string>> texts(9);
    for (std::size_t i = 0; i < 9; ++i) ok = text_field(pairs, kTexts[i], texts[i]) && ok;
    std::optional<std::int64_t> limit;
    ok = integer_field(pairs, "limit", limit) && ok;
    check(decoded.has_value() == ok);
    if (!decoded) {
        check(!decoded.error().empty());
        return;
    }
    const api::RequestArchiveQuery& r = *decoded;
    const std::optional<std::string>* got[] = {&r.partner_id, &r.request_type, &r.status,
                                               &r.bearbeiter_email, &r.von, &r.bis, &r.q,
                                               &r.cursor_created_at, &r.cursor_id};
    for (std::size_t i = 0; i < 9; ++i) {
        check(*got[i] == texts[i]);
        if (*got[i]) check(is_valid_utf8(**got[i]));
    }
    check(r.limit == limit);
}

void check_patient_key(std::string_view query, const Pairs& pairs) {
    const auto decoded = json::decode_query<api::PatientKeyQuery>(query);
    std::optional<std::string> first, last, dob;
    const bool ok = text_field(pairs, "first_name", first) & text_field(pairs, "last_name", last) &
                    text_field(pairs, "dob", dob);
    check(decoded.has_value() == (ok && first && last && dob));
    if (decoded) check(decoded->first_name == *first && decoded->last_name == *last && decoded->dob == *dob);
}

void check_retention(std::string_view query, const Pairs& pairs) {
    const auto decoded = json::decode_query<api::RetentionQuery>(query);
    std::optional<std::int64_t> days;
    const bool ok = integer_field(pairs, "cutoff_days", days);
    check(decoded.has_value() == ok);
    if (decoded) check(decoded->cutoff_days == days.value_or(3650));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const Pairs pairs = plain_pairs(query);
    check_archive(query, pairs);
    check_patient_key(query, pairs);
    check_retention(query, pairs);
    const auto suggestion = json::decode_query<api::SuggestionQuery>(query);
    if (suggestion) check(is_valid_utf8(suggestion->q));
    return 0;
}
