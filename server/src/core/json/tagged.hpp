#pragma once
// Reading of internally tagged documents: one JSON object whose member named
// by the tag key (anywhere in the object) selects a variant, or one JSON
// array whose first element is the tag and whose further elements are the
// variant's fields in declared order.
//
// Reading happens in two steps, as the texts of the faults require. First
// `read_tagged` reads the whole document with the Reader: syntax, nesting
// and tag faults carry the reader's position. Every other member or element
// is held whole, in input order, repeats included. Then
// `decode_variant_fields` turns the held values into the variant's fields;
// its faults ("missing field", "duplicate field", "invalid type", "invalid
// length", ...) carry no position, since they are found after the closing
// bracket. The caller checks for trailing characters last, so that a
// document with a fault in its fields never reports them.
//
// Like the reader, this part stays free of std::expected so that the fuzz
// build compiles it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace veltrano::json {

// Exact, case-sensitive lookup of a key among a fixed list of keys, without
// allocation or hashing: the key's length selects the few keys of that
// length, which are then compared byte for byte. `find` gives the key's
// position in the list, or the list's size when no key equals it.
template <std::size_t N>
class KeyTable {
public:
    static constexpr std::size_t kLongest = 63;

    constexpr explicit KeyTable(const std::array<std::string_view, N>& keys) : keys_(keys) {
        std::array<std::size_t, kLongest + 2> per_length{};
        for (const auto k : keys) per_length[k.size() <= kLongest ? k.size() : kLongest + 1] += 1;
        std::size_t at = 0;
        for (std::size_t len = 0; len <= kLongest + 1; ++len) {
            first_[len] = static_cast<std::uint8_t>(at);
            at += per_length[len];
        }
        first_[kLongest + 2] = static_cast<std::uint8_t>(at);
        std::array<std::size_t, kLongest + 2> filled{};
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t len = keys[i].size() <= kLongest ? keys[i].size() : kLongest + 1;
            by_length_[first_[len] + filled[len]++] = static_cast<std::uint8_t>(i);
        }
    }

    constexpr std::size_t find(std::string_view key) const {
        if (key.size() > kLongest) return N;
        for (std::size_t p = first_[key.size()]; p < first_[key.size() + 1]; ++p)
            if (keys_[by_length_[p]] == key) return by_length_[p];
        return N;
    }

    constexpr std::size_t size() const { return N; }
    constexpr const std::array<std::string_view, N>& keys() const { return keys_; }

private:
    static_assert(N < 256, "positions are kept in one byte");
    std::array<std::string_view, N> keys_{};
    std::array<std::uint8_t, N> by_length_{};
    std::array<std::uint8_t, kLongest + 3> first_{};
};

// The tagged type: its name in faults ("internally tagged enum {name}",
// "struct variant {name}::{Variant}"), its tag key and its tags in declared
// order. `match_tag` gives a tag's position, or `tag_count` for any other
// text.
struct TaggedLayout {
    std::string_view name;
    std::string_view tag_key;
    const std::string_view* tags = nullptr;
    std::size_t tag_count = 0;
    std::size_t (*match_tag)(std::string_view tag) = nullptr;
};

// "unknown variant `{tag}`, expected one of `a`, `b`, ..."
std::string unknown_variant_message(std::string_view tag, const std::string_view* tags, std::size_t count);

// What the first step holds: the selected variant and, by form, the other
// members (key and value, input order, the tag's member left out) or the
// elements after the tag.
struct TaggedContent {
    std::size_t variant = 0;
    bool array_form = false;
    std::vector<std::pair<std::string, Value>> members;
    std::vector<Value> elements;
};

// Reads one tagged document at the reader's place, the document's own
// object or array counting as the first level of nesting. On failure the
// reader holds the fault. Does not look at what follows the document.
bool read_tagged(Reader& r, const TaggedLayout& layout, TaggedContent& out);

// One field of a variant. An optional field is none when its key is absent
// or its value null; in the array form it still needs its element, unless
// it may be left off: then the array may end at it, and it is none.
struct VariantField {
    std::string_view key;
    FieldKind kind = FieldKind::text;
    bool optional = false;
    bool may_be_left_off = false;
};

struct VariantLayout {
    std::string_view name;  // shown as "struct variant {enum}::{name}"
    const VariantField* fields = nullptr;
    std::size_t count = 0;
    // A key's field position, or `count` for a key to be skipped.
    std::size_t (*match_field)(std::string_view key) = nullptr;
};

// On success `values` holds one entry per field, monostate for none. The
// conversions take the values as they come (integers only in the signed
// 64-bit range, no number for a flag, no flag for a text). Texts are moved
// out of `content`, which is spent afterwards.
bool decode_variant_fields(TaggedContent& content, std::string_view enum_name, const VariantLayout& variant,
                           std::vector<FieldValue>& values, std::string& error);

}  // namespace veltrano::json
