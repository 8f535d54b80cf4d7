/*
 * Builds Value objects and arrays for callers that assemble JSON by hand. Each put function writes
 * one entry into the caller's object through insert_or_assign, so a later call with the same key
 * wins.
 */
#include "core/json/value.hpp"

namespace veltrano::json {

void put_text_entry(Value::Object& object, std::string_view key, std::string_view text) {
    object.insert_or_assign(std::string(key), Value(text));
}

// An absent text still writes its key, with null, so the member is present either way; an empty
// text stays "" and is not turned into null.
void put_optional_text_entry(Value::Object& object, std::string_view key, const std::optional<std::string>& text) {
    object.insert_or_assign(std::string(key), text ? Value(*text) : Value());
}

void put_i64_entry(Value::Object& object, std::string_view key, std::int64_t number) {
    object.insert_or_assign(std::string(key), Value(number));
}

void put_optional_i64_entry(Value::Object& object, std::string_view key, std::optional<std::int64_t> number) {
    object.insert_or_assign(std::string(key), number ? Value(*number) : Value());
}

// The key is fixed, so a field named "status" put afterwards would replace the tag.
void put_status_tag(Value::Object& object, std::string_view variant_name) {
    object.insert_or_assign(std::string("status"), Value(variant_name));
}

void put_json_entry(Value::Object& object, std::string_view key, const Value& value) {
    object.insert_or_assign(std::string(key), value);
}

Value json_values_to_array(const std::vector<Value>& values) { return Value(Value::Array(values)); }

Value strings_to_json_array(const std::vector<std::string>& texts) {
    Value::Array a;
    a.reserve(texts.size());
    for (const auto& t : texts) a.emplace_back(t);
    return Value(std::move(a));
}

}  // namespace veltrano::json
