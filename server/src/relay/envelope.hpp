#pragma once
// RelayEnvelope: the one message that the servers of two partner
// organisations exchange, one change per envelope, in twenty-four kinds
// (envelope_kinds.hpp). A sender encodes an envelope once and queues that
// text for every recipient; the text is never changed afterwards. The
// receiver decodes the opened payload and rejects the message for good with
// the error text when it does not decode.
//
// Both directions keep no state and may run on any thread at the same time.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/fields.hpp"
#include "relay/envelope_keys.hpp"
#include "relay/envelope_kinds.hpp"

namespace veltrano::relay {

// Compact JSON text in UTF-8: "kind" with the tag first, then every field
// of the kind in declared order, none as null. Cannot fail: every field is
// a text, an integer or a boolean and the text is built in memory.
std::string serialize_relay_envelope(const RelayEnvelope& envelope);

// The bytes of one opened payload: one envelope and nothing but blanks
// around it, or the first fault as one text in the JSON reader's forms
// ("missing field `remote_ref`", "unknown variant `x`, expected one of ...
// at line 1 column 12", ...). A failed decode leaves nothing but the text.
std::expected<RelayEnvelope, std::string> deserialize_relay_envelope(std::span<const std::uint8_t> bytes);
std::expected<RelayEnvelope, std::string> deserialize_relay_envelope(std::string_view bytes);

// The first field of the envelope whose text is not among its declared
// closed words (a status, a kind, a side), or none. The receiver rejects
// such a message as it rejects one that does not decode.
std::optional<json::UnknownWord> unknown_envelope_word(const RelayEnvelope& envelope);

// The kind's position (0 for "request_new" to 23 for
// "kalender_termin_storniert"), or "unknown variant `{tag}`, expected one of
// `request_new`, ..." for any other text, the empty text included. The tag
// is compared whole, byte for byte; there is no number form.
std::expected<std::size_t, std::string> match_relay_envelope_kind(std::string_view tag);

}  // namespace veltrano::relay
