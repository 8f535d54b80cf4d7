#pragma once
// Decoding of request bodies and query strings into records described by a
// field table: each field has its exact key, its kind (text, integer, flag;
// in bodies also any JSON value and a list of texts) and its presence (required; optional, absent when missing or null;
// defaulted, a stated value when missing, null refused). The decoders work
// from the table alone, so a body type is declared once and never gets a
// reader of its own.
//
// Bodies: a JSON object matched by exact key (unknown keys read and dropped,
// a repeated key refused before its value is read), or a JSON array of the
// values in field order, whose elements may stop before optional and
// defaulted fields but not before a required one. Queries:
// application/x-www-form-urlencoded pairs, matched the same way.
//
// The failure text is returned whole ("missing field `titel` at line 1
// column 18"); the caller adds the reply's prefix. Like the reader, this
// part stays free of std::expected so that the fuzz build compiles it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/util/value_set.hpp"

namespace veltrano::json {

// `value` takes any JSON value, null included (as a value, not as absent,
// unless the field is optional); `text_list` an array of texts, whose
// default is the empty list; `text_in_body` a text read where it stands
// (TextInBody).
enum class FieldKind : std::uint8_t { text, integer, flag, value, text_list, text_in_body };
enum class Presence : std::uint8_t { required, optional, defaulted };

struct FieldSpec {
    std::string_view key;
    FieldKind kind = FieldKind::text;
    Presence presence = Presence::required;
    // The value a defaulted field takes, by its kind.
    std::string_view default_text{};
    std::int64_t default_integer = 0;
    bool default_flag = false;
};

struct RecordSpec {
    std::string_view name;  // shown as "struct {name}" in failure texts
    const FieldSpec* fields = nullptr;
    std::size_t count = 0;
};

// A text field of a body read where it stands, for a large text that is
// read once (a file as hexadecimal text): a view of the body's bytes, so
// the body is not copied, unless the text holds escapes, which are resolved
// into a text of its own. Valid only as long as the body it was read from.
class TextInBody {
public:
    TextInBody() = default;
    static TextInBody viewing(std::string_view text) {
        TextInBody t;
        t.view_ = text;
        return t;
    }
    static TextInBody owning(std::string text) {
        TextInBody t;
        t.owned_ = std::move(text);
        return t;
    }
    std::string_view view() const { return owned_ ? std::string_view(*owned_) : view_; }
    operator std::string_view() const { return view(); }

private:
    std::string_view view_;
    std::optional<std::string> owned_;
};

// One decoded field: monostate for an absent optional field.
using FieldValue =
    std::variant<std::monostate, std::string, std::int64_t, bool, Value, std::vector<std::string>, TextInBody>;

// Shared by the record tables of bodies and queries and by the relay
// envelope's kinds: how a member type maps to a field kind, and how a decoded
// value is moved into its member.
namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class M>
constexpr FieldKind kind_of() {
    if constexpr (is_optional<M>) {
        return kind_of<typename M::value_type>();
    } else if constexpr (std::is_same_v<M, std::string> || is_word_type<M>) {
        return FieldKind::text;
    } else if constexpr (std::is_same_v<M, TextInBody>) {
        return FieldKind::text_in_body;
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        return FieldKind::integer;
    } else if constexpr (std::is_same_v<M, Value>) {
        return FieldKind::value;
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        return FieldKind::text_list;
    } else {
        static_assert(std::is_same_v<M, bool>, "fields are texts, integers, flags, values, text lists or texts in the body");
        return FieldKind::flag;
    }
}

// A word is taken as it was sent; the record's check of its closed words
// (json::unknown_word) refuses one outside its set.
template <class M>
void take(M& member, FieldValue& v) {
    if constexpr (is_optional<M>) {
        if (std::holds_alternative<std::monostate>(v)) {
            member.reset();
        } else {
            typename M::value_type value;
            take(value, v);
            member = std::move(value);
        }
    } else if constexpr (is_word_type<M>) {
        member = M::as_read(std::get<std::string>(v));
    } else {
        member = std::move(std::get<M>(v));
    }
}

}  // namespace detail

// Position of the field with exactly this key, or `count` when none has it.
std::size_t match_field(const RecordSpec& layout, std::string_view key);

// On success `values` holds one entry per field, defaults applied.
bool decode_body_fields(std::string_view body, const RecordSpec& layout, std::vector<FieldValue>& values,
                        std::string& error);

// Flags are not a kind of query field.
bool decode_query_fields(std::string_view query, const RecordSpec& layout, std::vector<FieldValue>& values,
                         std::string& error);

// The query that `values` (as `decode_query_fields` left them) stand for, in
// one form for all queries that decode alike: the declared keys alone, in
// their declared order, each value as decoded (a defaulted one too), every
// byte but letters, digits and "-._~" percent-encoded.
std::string encode_query_fields(const RecordSpec& layout, const std::vector<FieldValue>& values);

// One form-urlencoded key or value: "+" to blank, "%XX" to its byte (a "%"
// without two hex digits stays), then invalid UTF-8 replaced by U+FFFD.
std::string form_decode(std::string_view raw);

// Decimal signed 64-bit integer with optional sign, nothing else; on failure
// `error` holds the text of the failure.
bool parse_query_integer(std::string_view text, std::int64_t& out, std::string& error);

}  // namespace veltrano::json
