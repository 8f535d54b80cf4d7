#pragma once
// Declaring a record once and using the declaration for both directions.
// A record is a plain struct with a static `json_fields()` that lists its
// fields in declared order; body records also carry `json_name`, the name
// that failure texts show ("struct LoginRequest"):
//
//   struct LoginRequest {
//       std::string email;
//       std::string password;
//       std::optional<std::string> totp_code;
//       static constexpr std::string_view json_name = "LoginRequest";
//       static constexpr auto json_fields() {
//           return std::tuple{json::required("email", &LoginRequest::email),
//                             json::required("password", &LoginRequest::password),
//                             json::optional("totp_code", &LoginRequest::totp_code)};
//       }
//   };
//
// Reply records use `json::field(key, member)`; writing a record gives its
// keys in this order, `to_json_value` gives an object value (keys in byte
// order). A record that extends another lists the other's fields first,
// e.g. std::tuple_cat(Base::json_fields(), std::tuple{...}).
//
// Member types: std::string (text), Word<Set> (a word of a closed set,
// written and read as a text), std::int64_t (integer), std::uint64_t
// (count), bool (flag), std::optional of these, std::vector of texts or of
// records, json::Value (an embedded value). Bodies use text, word, integer,
// flag, json::Value and lists of texts; queries text and integer only.
//
// A body whose word field holds a text outside the field's set is refused
// before its handler runs (`unknown_word`, json::with_body), unless the
// field is `checked_by_route()`: its route answers such a word with a text
// of its own, after its session check, and asks `is_word()`.
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/util/utf8.hpp"
#include "core/util/value_set.hpp"

namespace veltrano::json {

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
    Presence presence = Presence::required;
    std::string_view default_text{};
    std::int64_t default_integer = 0;
    bool default_flag = false;
    // For a word field: whether decoding refuses a text outside its set.
    bool refuses_unknown_word = true;

    constexpr Field checked_by_route() const {
        Field f = *this;
        f.refuses_unknown_word = false;
        return f;
    }
};

// A field of a reply record.
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member};
}

// Fields of body and query records.
template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member) {
    return {key, member, Presence::required};
}
template <class C, class M>
constexpr Field<C, std::optional<M>> optional(std::string_view key, std::optional<M> C::*member) {
    return {key, member, Presence::optional};
}
template <class C>
constexpr Field<C, std::string> defaulted(std::string_view key, std::string C::*member, std::string_view value) {
    return {key, member, Presence::defaulted, value};
}
// A word field that a body may leave out; its default passes the check of
// the set too, also when it is none of its words (a body's empty urgency).
template <class C, const ValueSet& Set>
constexpr Field<C, Word<Set>> defaulted(std::string_view key, Word<Set> C::*member, std::string_view value) {
    return {key, member, Presence::defaulted, value};
}
template <class C>
constexpr Field<C, std::int64_t> defaulted(std::string_view key, std::int64_t C::*member, std::int64_t value) {
    return {key, member, Presence::defaulted, {}, value};
}
template <class C>
constexpr Field<C, bool> defaulted(std::string_view key, bool C::*member, bool value) {
    return {key, member, Presence::defaulted, {}, 0, value};
}
// A list of texts, empty when the key is missing; null is refused.
template <class C>
constexpr Field<C, std::vector<std::string>> defaulted(std::string_view key, std::vector<std::string> C::*member) {
    return {key, member, Presence::defaulted};
}

template <class R>
concept Record = requires { R::json_fields(); };

namespace detail {

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class C, class M>
constexpr FieldSpec spec_of(const Field<C, M>& f) {
    return FieldSpec{f.key, kind_of<M>(), f.presence, f.default_text, f.default_integer, f.default_flag};
}

template <class R>
constexpr std::string_view name_of() {
    if constexpr (requires { R::json_name; })
        return R::json_name;
    else
        return {};
}

template <Record R>
R assemble(std::vector<FieldValue>& values) {
    R rec{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { (take(rec.*(f.member), values[i++]), ...); }, R::json_fields());
    return rec;
}

}  // namespace detail

// The runtime table of a record, built once.
template <Record R>
const RecordSpec& record_spec() {
    static const auto table = std::apply(
        [](const auto&... f) { return std::array<FieldSpec, sizeof...(f)>{detail::spec_of(f)...}; }, R::json_fields());
    static const RecordSpec layout{detail::name_of<R>(), table.data(), table.size()};
    return layout;
}

// The failure text is complete with its position, without the reply prefix.
template <Record R>
std::expected<R, std::string> decode_body(std::string_view body) {
    std::vector<FieldValue> values;
    std::string error;
    if (!decode_body_fields(body, record_spec<R>(), values, error)) return std::unexpected(std::move(error));
    return detail::assemble<R>(values);
}

// With `understood`: the query in the one form of every query that decodes
// alike (`encode_query_fields`).
template <Record R>
std::expected<R, std::string> decode_query(std::string_view query, std::string* understood = nullptr) {
    std::vector<FieldValue> values;
    std::string error;
    if (!decode_query_fields(query, record_spec<R>(), values, error)) return std::unexpected(std::move(error));
    if (understood != nullptr) *understood = encode_query_fields(record_spec<R>(), values);
    return detail::assemble<R>(values);
}

// ------------------------------------------------------------ closed words

// A text that its field's closed set of words lacks: the field's key and
// the text.
struct UnknownWord {
    std::string_view key;
    std::string word;
};

// "Unbekannter Wert für „key“: „word“", the word cut to a short beginning.
inline std::string unknown_word_text(const UnknownWord& unknown) {
    return "Unbekannter Wert für „" + std::string(unknown.key) + "“: „" + quoted_start(unknown.word) + "“";
}

// Notes in `found`, unless it holds one already, the text of the word
// member `key` of `record` when its set lacks it and it is not `also`.
// Members that are no words, and those the decoder does not check
// (`refuses` false), are passed over.
template <class R, class C, class M>
void note_unknown_word(std::optional<UnknownWord>& found, const R& record, std::string_view key, M C::*member,
                       bool refuses, std::optional<std::string_view> also) {
    if (found || !refuses) return;
    const auto& value = record.*member;
    const auto note = [&](const auto& word) {
        if (word.is_word() || (also && word.text() == *also)) return;
        found = UnknownWord{key, word.str()};
    };
    if constexpr (is_word_type<M>) {
        note(value);
    } else if constexpr (detail::is_optional<M>) {
        if constexpr (is_word_type<typename M::value_type>)
            if (value) note(*value);
    }
}

// The first word field of the decoded `record` whose text is not among its
// set's words (a defaulted field's default passes too); none when every
// such field holds one of them.
template <Record R>
std::optional<UnknownWord> unknown_word(const R& record) {
    std::optional<UnknownWord> found;
    std::apply(
        [&](const auto&... f) {
            (note_unknown_word(found, record, f.key, f.member, f.refuses_unknown_word,
                               f.presence == Presence::defaulted ? std::optional(f.default_text) : std::nullopt),
             ...);
        },
        R::json_fields());
    return found;
}

// ------------------------------------------------------------ key order

namespace detail {

template <std::size_t E>
constexpr bool key_among(std::string_view key, const std::array<std::string_view, E>& keys) {
    for (std::string_view k : keys)
        if (k == key) return true;
    return false;
}

// Positions of the fields kept, in declared order or sorted by key; two
// fields of one key fail the build.
template <const auto& Fields, const auto& Except, bool Sorted>
struct KeptFields {
    static constexpr std::size_t total = std::tuple_size_v<std::remove_cvref_t<decltype(Fields)>>;
    static constexpr std::array<std::string_view, total> keys =
        std::apply([](const auto&... f) { return std::array<std::string_view, total>{f.key...}; }, Fields);
    static constexpr std::size_t kept = [] {
        std::size_t n = 0;
        for (std::string_view k : keys) n += key_among(k, Except) ? 0 : 1;
        return n;
    }();
    static constexpr std::array<std::size_t, kept> order = [] {
        std::array<std::size_t, kept> out{};
        std::size_t n = 0;
        for (std::size_t i = 0; i < total; ++i) {
            if (key_among(keys[i], Except)) continue;
            std::size_t j = n++;
            while (Sorted && j > 0 && keys[i] < keys[out[j - 1]]) {
                out[j] = out[j - 1];
                --j;
            }
            out[j] = i;
        }
        return out;
    }();
    static_assert([] {
        for (std::size_t i = 0; i < total; ++i)
            for (std::size_t j = i + 1; j < total; ++j)
                if (keys[i] == keys[j]) return false;
        return true;
    }(), "two fields of one key");

    static constexpr auto fields() {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return std::tuple{std::get<order[I]>(Fields)...};
        }(std::make_index_sequence<kept>{});
    }
};

}  // namespace detail

// The fields of the table `Fields` (a constant) without those whose key
// stands in `Except` (a constant array of keys), in declared order or in
// byte order of their keys. Replies are written from a record's own table
// this way, so that a field added to the record shows in its place by itself.
template <const auto& Fields, const auto& Except>
constexpr auto without() {
    return detail::KeptFields<Fields, Except, false>::fields();
}
template <const auto& Fields, const auto& Except>
constexpr auto in_byte_order() {
    return detail::KeptFields<Fields, Except, true>::fields();
}

// The same fields with the key `from` called `to`: for a record whose store
// or message names one field otherwise than the rest of its forms do.
template <class... F>
constexpr std::tuple<F...> renamed(std::tuple<F...> fields, std::string_view from, std::string_view to) {
    std::apply([&](auto&... f) { ((f.key = f.key == from ? to : f.key), ...); }, fields);
    return fields;
}

// The same fields as a reply's: every key present, null where the member is none.
template <class... F>
constexpr auto reply_fields(const std::tuple<F...>& fields) {
    return std::apply([](const auto&... f) { return std::tuple{field(f.key, f.member)...}; }, fields);
}

// ------------------------------------------------------------------ writing

template <class T>
void write_json(std::string& out, const T& v);

// The fields' keys and values of `obj`, separated by commas, without the
// braces: for an object written from the parts of a row as the record of its
// reply declares them, without copying the row into that record.
template <class O, class Fields>
void write_members(std::string& out, const O& obj, const Fields& fields) {
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!first) out.push_back(',');
                    first = false;
                    write_key(out, f.key);
                    write_json(out, obj.*(f.member));
                }(),
                ...);
        },
        fields);
}

template <Record R>
void write_record(std::string& out, const R& rec) {
    out.push_back('{');
    write_members(out, rec, R::json_fields());
    out.push_back('}');
}

template <class T>
void write_json(std::string& out, const T& v) {
    if constexpr (std::same_as<T, Value>) {
        write_value(out, v);
    } else if constexpr (Record<T>) {
        write_record(out, v);
    } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
        write_string(out, v);
    } else if constexpr (std::same_as<T, TextInBody>) {
        write_string(out, v.view());
    } else if constexpr (is_word_type<T>) {
        write_string(out, v.text());
    } else if constexpr (std::same_as<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::signed_integral<T>) {
        write_i64(out, v);
    } else if constexpr (std::unsigned_integral<T>) {
        write_u64(out, v);
    } else if constexpr (detail::is_optional<T>) {
        if (v)
            write_json(out, *v);
        else
            out += "null";
    } else if constexpr (detail::is_vector<T>) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            write_json(out, e);
        }
        out.push_back(']');
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this member type");
    }
}

// A record or value as reply text, in one buffer started at 128 bytes.
template <class T>
std::string to_json_text(const T& v) {
    std::string out;
    out.reserve(128);
    write_json(out, v);
    return out;
}

template <class T>
Value to_json_value(const T& v) {
    if constexpr (std::same_as<T, Value>) {
        return v;
    } else if constexpr (Record<T>) {
        Value::Object object;
        std::apply([&](const auto&... f) { (object.insert_or_assign(std::string(f.key), to_json_value(v.*(f.member))), ...); },
                   T::json_fields());
        return Value(std::move(object));
    } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view> || std::same_as<T, bool> ||
                         std::integral<T>) {
        return Value(v);
    } else if constexpr (is_word_type<T>) {
        return Value(v.str());
    } else if constexpr (std::same_as<T, TextInBody>) {
        return Value(std::string(v.view()));
    } else if constexpr (detail::is_optional<T>) {
        return v ? to_json_value(*v) : Value();
    } else if constexpr (detail::is_vector<T>) {
        Value::Array items;
        items.reserve(v.size());
        for (const auto& e : v) items.push_back(to_json_value(e));
        return Value(std::move(items));
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this member type");
    }
}

}  // namespace veltrano::json
