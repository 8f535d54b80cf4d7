// Random bytes through every entry of the JSON layer that reads outside
// input: whole values, skipped values, body records, query strings. Besides
// "no crash, no hang, no read past the buffer" it checks that a value that
// was read writes out as text that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/util/utf8.hpp"

namespace {

using namespace veltrano::json;

constexpr FieldSpec kFields[] = {
    {"a", FieldKind::text, Presence::required},
    {"b", FieldKind::integer, Presence::optional},
    {"c", FieldKind::flag, Presence::defaulted, {}, 0, true},
    {"d", FieldKind::text, Presence::defaulted, "x"},
    {"e", FieldKind::integer, Presence::required},
};
constexpr RecordSpec kBody{"FuzzBody", kFields, 5};

constexpr FieldSpec kQueryFields[] = {
    {"q", FieldKind::text, Presence::required},
    {"limit", FieldKind::integer, Presence::optional},
    {"days", FieldKind::integer, Presence::defaulted, {}, 3650},
};
constexpr RecordSpec kQuery{"", kQueryFields, 3};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    Reader reader(input);
    Value value;
    if (reader.read_value(value) && reader.expect_end()) {
        const std::string text = to_text(value);
        Reader again(text);
        Value second;
        check(again.read_value(second) && again.expect_end());
        check(to_text(second) == text);
    } else {
        check(!reader.error().empty());
    }

    Reader skipper(input);
    if (!skipper.skip_value()) check(skipper.failed());

    std::vector<FieldValue> values;
    std::string error;
    if (decode_body_fields(input, kBody, values, error)) {
        check(values.size() == 5);
        check(!std::holds_alternative<std::monostate>(values[0]));
        check(!std::holds_alternative<std::monostate>(values[2]));
    } else {
        check(!error.empty());
    }

    error.clear();
    if (decode_query_fields(input, kQuery, values, error)) {
        check(std::holds_alternative<std::string>(values[0]));
        check(veltrano::is_valid_utf8(std::get<std::string>(values[0])));
    } else {
        check(!error.empty());
    }
    check(veltrano::is_valid_utf8(form_decode(input)));
    return 0;
}
