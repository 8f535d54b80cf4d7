/*
 * Puts the server's std::expected interface over the codec's bool-and-error-text functions and
 * over the tag table, and walks an envelope's field table for words outside their closed sets. No
 * state is kept between calls.
 */
#include "relay/envelope.hpp"

#include <utility>

#include "core/json/tagged.hpp"
#include "relay/envelope_codec.hpp"

namespace veltrano::relay {

std::string serialize_relay_envelope(const RelayEnvelope& envelope) { return encode_relay_envelope(envelope); }

std::expected<RelayEnvelope, std::string> deserialize_relay_envelope(std::string_view bytes) {
    RelayEnvelope envelope;
    std::string error;
    if (!decode_relay_envelope(bytes, envelope, error)) return std::unexpected(std::move(error));
    return envelope;
}

std::expected<RelayEnvelope, std::string> deserialize_relay_envelope(std::span<const std::uint8_t> bytes) {
    // Views the same bytes without copying them; the explicit size keeps a zero byte from ending
    // the text early.
    return deserialize_relay_envelope(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<json::UnknownWord> unknown_envelope_word(const RelayEnvelope& envelope) {
    std::optional<json::UnknownWord> found;
    std::visit(
        [&](const auto& kind) {
            // The comma fold hands the same `found` to the fields in declared order, so "first"
            // means first in the kind's table.
            std::apply(
                [&](const auto&... f) {
                    (json::note_unknown_word(found, kind, f.key, f.member, f.refuses_unknown_word, f.also), ...);
                },
                std::remove_cvref_t<decltype(kind)>::fields());
        },
        envelope);
    return found;
}

std::expected<std::size_t, std::string> match_relay_envelope_kind(std::string_view tag) {
    const std::size_t position = relay_envelope_kind_position(tag);
    // Positions run from 0 to 23, so 24 means no tag matched.
    if (position == kRelayEnvelopeKinds)
        return std::unexpected(json::unknown_variant_message(tag, kRelayEnvelopeTags.data(), kRelayEnvelopeTags.size()));
    return position;
}

}  // namespace veltrano::relay
