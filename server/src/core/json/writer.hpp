#pragma once
// Compact JSON output, byte for byte as clients compare it: no blank
// anywhere; texts escaped only where JSON demands it (quotation mark,
// backslash, control characters; "/" , U+007F and non-ASCII stay as they
// are); integers in plain decimal; floats in the shortest form that reads
// back as the same double ("7.0", "0.1", "1e300", "1.5e-7"); objects of a
// Value with keys in byte order. Writing cannot fail.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace veltrano::json {

void write_string(std::string& out, std::string_view text);
// An object's key and its colon: "key":
void write_key(std::string& out, std::string_view key);
void write_i64(std::string& out, std::int64_t n);
void write_u64(std::string& out, std::uint64_t n);
// Non-finite numbers cannot come from JSON text; they are written as null.
void write_f64(std::string& out, double d);
void write_value(std::string& out, const Value& v);

std::string to_text(const Value& v);

// The error reply body {"error":"..."} and the plain success body {"ok":true}.
std::string error_body(std::string_view message);
std::string ok_body();

}  // namespace veltrano::json
