#pragma once
// A JSON value assembled at run time. Objects keep their keys ordered by the
// bytes of the key text (std::string compares as unsigned bytes), so a value
// is always written with its keys in ascending byte order, whatever order
// they were added in; adding a present key replaces its value.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace veltrano::json {

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;
    enum class Kind { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T n) {
        if constexpr (std::is_signed_v<T>)
            data_ = static_cast<std::int64_t>(n);
        else
            data_ = static_cast<std::uint64_t>(n);
    }
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    static Value object() { return Value(Object{}); }
    static Value array() { return Value(Array{}); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors for the kind the caller has checked.
    bool as_bool() const { return std::get<bool>(data_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
    double as_f64() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    friend bool operator==(const Value&, const Value&) = default;

private:
    // The order matches Kind.
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

// Entry builders of assembled objects.
void put_text_entry(Value::Object& object, std::string_view key, std::string_view text);
void put_optional_text_entry(Value::Object& object, std::string_view key, const std::optional<std::string>& text);
void put_i64_entry(Value::Object& object, std::string_view key, std::int64_t number);
void put_optional_i64_entry(Value::Object& object, std::string_view key, std::optional<std::int64_t> number);
// The variant tag of a result that is written as one object with its fields.
void put_status_tag(Value::Object& object, std::string_view variant_name);
void put_json_entry(Value::Object& object, std::string_view key, const Value& value);

Value json_values_to_array(const std::vector<Value>& values);
Value strings_to_json_array(const std::vector<std::string>& texts);

}  // namespace veltrano::json
