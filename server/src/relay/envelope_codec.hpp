#pragma once
// The relay envelope as JSON text, without std::expected (the fuzz build
// compiles this part with a compiler that lacks it); the server's callers
// use envelope.hpp.
//
// Encoding writes one compact object: "kind" with the tag first, then every
// field of the kind in declared order, none as null, nothing left out.
// Decoding takes the object form (keys in any order, "kind" anywhere) or
// the array form (the tag, then the fields in declared order) and reports
// the first fault as one text; see decode_relay_envelope.
#include <string>
#include <string_view>

#include "relay/envelope_kinds.hpp"

namespace veltrano::relay {

std::string encode_relay_envelope(const RelayEnvelope& envelope);

// Syntax, nesting and tag faults end in " at line L column C"; faults of the
// kind's fields have no position, since they are found after the closing
// bracket; "trailing characters" is reported only for an envelope that
// decoded without fault. On failure `out` is left as it was.
bool decode_relay_envelope(std::string_view bytes, RelayEnvelope& out, std::string& error);

}  // namespace veltrano::relay
