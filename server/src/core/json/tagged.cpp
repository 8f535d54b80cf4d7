/*
 * Decodes a JSON object or array whose tag selects one of several variants, in two steps.
 * read_tagged consumes the input, resolves the tag to a variant number and keeps the other values
 * as trees, since their kinds depend on a tag that may come last. decode_variant_fields then
 * converts those trees by the layout of the chosen variant. TaggedContent carries the state
 * between the steps, and the second moves texts and values out of it, so one content can be
 * decoded only once. Faults of the second step carry no position, because the input is no longer
 * at hand.
 */
#include "core/json/tagged.hpp"

#include <limits>
#include <utility>

#include "core/util/utf8.hpp"

namespace veltrano::json {

namespace {

// The tag at the reader's place: a JSON string that names a variant.
bool read_tag(Reader& r, const TaggedLayout& layout, std::size_t& variant) {
    if (!r.skip_whitespace()) return r.fail_at_peek(fault::eof_value);
    if (r.peek() != '"') return r.fail_invalid_type("variant identifier");
    r.advance();
    std::string tag;
    if (!r.read_string(tag)) return false;
    // match_tag answers tag_count for an unknown tag, so variant is a usable index only when this
    // function returns true.
    variant = layout.match_tag(tag);
    if (variant == layout.tag_count) return r.fail_here(unknown_variant_message(tag, layout.tags, layout.tag_count));
    return true;
}

// The tag may stand anywhere among the members. The others are kept in document order, unknown and
// repeated ones included, because only the variant's layout can tell which of them matter.
bool read_object_form(Reader& r, const TaggedLayout& layout, TaggedContent& out) {
    bool have_tag = false;
    bool first = true;
    std::string key;
    for (;;) {
        bool has = false;
        if (!r.next_member(first, has)) return false;
        if (!has) break;
        r.advance();
        if (!r.read_string(key)) return false;
        if (key == layout.tag_key) {
            // Checked before the second tag is read, so a repeated tag key is refused whatever its
            // value is.
            if (have_tag) return r.fail_after_close(backquoted("duplicate field ", layout.tag_key), true);
            if (!r.member_colon() || !read_tag(r, layout, out.variant)) return false;
            have_tag = true;
            continue;
        }
        if (!r.member_colon()) return false;
        Value value;
        if (!r.read_value(value)) return false;
        out.members.emplace_back(std::move(key), std::move(value));
    }
    if (!have_tag) return r.fail_after_close(backquoted("missing field ", layout.tag_key), true);
    r.leave_nested();
    return r.end_object();
}

bool read_array_form(Reader& r, const TaggedLayout& layout, TaggedContent& out) {
    // The same first serves both next_element calls, so the element after the tag is treated as a
    // later one that needs a comma before it.
    bool first = true;
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.fail_after_close(backquoted("missing field ", layout.tag_key), false);
    if (!read_tag(r, layout, out.variant)) return false;
    for (;;) {
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        Value value;
        if (!r.read_value(value)) return false;
        out.elements.push_back(std::move(value));
    }
    r.leave_nested();
    return r.end_array();
}

// Gives tree values the wording that Reader::fail_invalid_type uses while reading. It must see the
// value before anything is moved out of it.
std::string invalid_type(const Value& v, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found_value(v);
    out += ", expected ";
    out += expected;
    return out;
}

// The tree counterpart of read_field in record.cpp. Null is absent for an optional field;
// otherwise only a value field accepts it. On success texts, lists and whole values are moved out
// of v, and on failure error names what was found.
bool convert(Value& v, const VariantField& f, FieldValue& out, std::string& error) {
    if (f.optional && v.is_null()) {
        out = std::monostate{};
        return true;
    }
    switch (f.kind) {
        case FieldKind::text:
            if (!v.is_string()) {
                error = invalid_type(v, "a string");
                return false;
            }
            out = std::move(v.as_string());
            return true;
        case FieldKind::text_in_body:
            // A tree holds its texts already; the field takes its own.
            if (!v.is_string()) {
                error = invalid_type(v, "a string");
                return false;
            }
            out = TextInBody::owning(std::move(v.as_string()));
            return true;
        case FieldKind::integer:
            if (v.kind() == Value::Kind::signed_integer) {
                out = v.as_i64();
                return true;
            }
            if (v.kind() == Value::Kind::unsigned_integer) {
                // A value of 9223372036854775808 is still a whole number, so it fails as an
                // invalid value, whereas a float falls through to the invalid type below.
                if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    error = "invalid value: " + found_value(v) + ", expected i64";
                    return false;
                }
                out = static_cast<std::int64_t>(v.as_u64());
                return true;
            }
            error = invalid_type(v, "i64");
            return false;
        case FieldKind::flag:
            if (v.kind() != Value::Kind::boolean) {
                error = invalid_type(v, "a boolean");
                return false;
            }
            out = v.as_bool();
            return true;
        case FieldKind::value:
            out = std::move(v);
            return true;
        case FieldKind::text_list:
            if (!v.is_array()) {
                error = invalid_type(v, "a sequence");
                return false;
            }
            {
                // Gathered apart and stored only when complete, so ["a",5] leaves out unchanged.
                // The fault names the element 5, not the list.
                std::vector<std::string> texts;
                for (auto& e : v.as_array()) {
                    if (!e.is_string()) {
                        error = invalid_type(e, "a string");
                        return false;
                    }
                    texts.push_back(std::move(e.as_string()));
                }
                out = std::move(texts);
            }
            return true;
    }
    return true;
}

// Faults in the given members are reported in document order, and missing fields only afterwards,
// in layout order.
bool decode_members(TaggedContent& content, const VariantLayout& variant, std::vector<FieldValue>& values,
                    std::string& error) {
    std::vector<char> seen(variant.count, 0);
    for (auto& [key, value] : content.members) {
        const std::size_t i = variant.match_field(key);
        // An unknown key is dropped here; its value was already parsed, so broken syntax in it has
        // failed earlier.
        if (i >= variant.count) continue;
        if (seen[i]) {
            error = backquoted("duplicate field ", variant.fields[i].key);
            return false;
        }
        seen[i] = 1;
        if (!convert(value, variant.fields[i], values[i], error)) return false;
    }
    for (std::size_t i = 0; i < variant.count; ++i) {
        if (!seen[i] && !variant.fields[i].optional) {
            error = backquoted("missing field ", variant.fields[i].key);
            return false;
        }
    }
    return true;
}

bool decode_elements(TaggedContent& content, std::string_view enum_name, const VariantLayout& variant,
                     std::vector<FieldValue>& values, std::string& error) {
    const std::size_t given = content.elements.size();
    // Elements do not include the tag. Whether a field may lack an element is decided by
    // may_be_left_off, not by optional. With one element and three fields, of which only the
    // second may be left off, the third one fails with "invalid length 2".
    for (std::size_t i = 0; i < variant.count; ++i) {
        if (i < given) {
            if (!convert(content.elements[i], variant.fields[i], values[i], error)) return false;
            continue;
        }
        if (variant.fields[i].may_be_left_off) continue;
        // The count is the position of the field that found no element,
        // which exceeds the number of elements when fields were left off.
        error = "invalid length " + std::to_string(i) + ", expected struct variant ";
        error += enum_name;
        error += "::";
        error += variant.name;
        error += " with " + std::to_string(variant.count) + (variant.count == 1 ? " element" : " elements");
        return false;
    }
    // Surplus elements are noticed only after the fields are converted, so a wrong type among them
    // is reported first. Four elements for three fields give "invalid length 4, expected 3
    // elements in sequence".
    if (given > variant.count) {
        error = "invalid length " + std::to_string(given) + ", expected " + std::to_string(variant.count) +
                (variant.count == 1 ? " element in sequence" : " elements in sequence");
        return false;
    }
    return true;
}

}  // namespace

// The list of tags depends on their number: one stands alone, two are joined by "or", and three or
// more follow "one of" with commas.
std::string unknown_variant_message(std::string_view tag, const std::string_view* tags, std::size_t count) {
    std::string out = backquoted("unknown variant ", quoted_start(tag));
    if (count == 0) return out + ", there are no variants";
    out += ", expected ";
    if (count == 1) return out + backquoted("", tags[0]);
    if (count == 2) return out + backquoted("", tags[0]) + " or " + backquoted("", tags[1]);
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += backquoted("", tags[i]);
    }
    return out;
}

bool read_tagged(Reader& r, const TaggedLayout& layout, TaggedContent& out) {
    out.variant = 0;
    out.members.clear();
    out.elements.clear();
    if (!r.skip_whitespace()) return r.fail_at_peek(fault::eof_value);
    const unsigned char c = r.peek();
    if (c != '{' && c != '[') {
        std::string expected = "internally tagged enum ";
        expected += layout.name;
        return r.fail_invalid_type(expected);
    }
    if (!r.enter_nested()) return false;
    r.advance();
    // c was taken before advance moved past the bracket. The form is kept because
    // decode_variant_fields needs it to know whether members or elements were filled.
    out.array_form = c == '[';
    return out.array_form ? read_array_form(r, layout, out) : read_object_form(r, layout, out);
}

bool decode_variant_fields(TaggedContent& content, std::string_view enum_name, const VariantLayout& variant,
                           std::vector<FieldValue>& values, std::string& error) {
    // Both helpers write values[i] without checking its size, and fields that are not given rely
    // on the monostate set here.
    values.assign(variant.count, FieldValue{});
    return content.array_form ? decode_elements(content, enum_name, variant, values, error)
                              : decode_members(content, variant, values, error);
}

}  // namespace veltrano::json
