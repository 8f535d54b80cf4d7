/*
 * Writes an envelope as JSON text and reads it back, both driven by the kind's own `fields()`
 * table. Reading goes in stages: the tag gives a position, that position selects the layout, the
 * key matcher and the assembler, the fields are decoded into a list of values, and the assembler
 * builds the struct from that list. All three tables must therefore follow the order of the
 * variant's alternatives.
 */
#include "relay/envelope_codec.hpp"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/tagged.hpp"
#include "core/json/writer.hpp"
#include "relay/envelope_keys.hpp"

namespace veltrano::relay {

namespace {

constexpr std::string_view kEnumName = "RelayEnvelope";
constexpr std::string_view kTagKey = "kind";

// ------------------------------------------------------------------ writing

void write_field(std::string& out, const std::string& v) { json::write_string(out, v); }
void write_field(std::string& out, std::int64_t v) { json::write_i64(out, v); }
void write_field(std::string& out, bool v) { out += v ? "true" : "false"; }
template <const ValueSet& Set>
void write_field(std::string& out, const Word<Set>& v) {
    json::write_string(out, v.text());
}
// Stays below the other overloads, because the inner call finds only those declared before it. For
// `max_open_requests`, none gives null while 0 gives 0.
template <class T>
void write_field(std::string& out, const std::optional<T>& v) {
    if (v)
        write_field(out, *v);
    else
        out += "null";
}

// The tag is already written when the fold starts, so each field can put a comma before itself: a
// RequestDeleted with "a" and "b" becomes
// {"kind":"request_deleted","message_id":"a","remote_ref":"b"}.
template <class K>
void write_kind(std::string& out, const K& kind) {
    out += "{\"kind\":";
    json::write_string(out, K::tag);
    std::apply(
        [&](const auto&... f) {
            ((out.push_back(','), json::write_key(out, f.key), write_field(out, kind.*(f.member))),
             ...);
        },
        K::fields());
    out.push_back('}');
}

// ------------------------------------------------------------------ reading

using json::detail::take;

template <class K>
RelayEnvelope assemble(std::vector<json::FieldValue>& values) {
    K kind{};
    std::size_t i = 0;
    // The comma fold runs left to right, which pairs `values[0]` with the first declared field;
    // `values` must hold one entry per field in that order.
    std::apply([&](const auto&... f) { (take(kind.*(f.member), values[i++]), ...); }, K::fields());
    return RelayEnvelope(std::in_place_type<K>, std::move(kind));
}

using Assembler = RelayEnvelope (*)(std::vector<json::FieldValue>&);

template <std::size_t... I>
constexpr std::array<json::VariantLayout, sizeof...(I)> variant_layouts(std::index_sequence<I...>) {
    // The null last member is the key matcher, which decode_relay_envelope sets on its own copy
    // before use.
    return {json::VariantLayout{
        std::variant_alternative_t<I, RelayEnvelope>::variant,
        detail::KindLayout<std::variant_alternative_t<I, RelayEnvelope>>::fields.data(),
        detail::KindLayout<std::variant_alternative_t<I, RelayEnvelope>>::count, nullptr}...};
}

// One function pointer per alternative turns a position known only at run time into a concrete
// kind type.
template <std::size_t... I>
constexpr std::array<Assembler, sizeof...(I)> assemblers(std::index_sequence<I...>) {
    return {&assemble<std::variant_alternative_t<I, RelayEnvelope>>...};
}

constexpr auto kKinds = std::make_index_sequence<kRelayEnvelopeKinds>{};
constexpr auto kAssemblers = assemblers(kKinds);

const json::TaggedLayout kEnvelopeLayout{kEnumName, kTagKey, kRelayEnvelopeTags.data(), kRelayEnvelopeTags.size(),
                                         &relay_envelope_kind_position};

}  // namespace

std::string encode_relay_envelope(const RelayEnvelope& envelope) {
    std::string out;
    out.reserve(256);
    std::visit([&](const auto& kind) { write_kind(out, kind); }, envelope);
    return out;
}

bool decode_relay_envelope(std::string_view bytes, RelayEnvelope& out, std::string& error) {
    static constexpr auto layouts = variant_layouts(kKinds);
    json::Reader r(bytes);
    json::TaggedContent content;
    if (!json::read_tagged(r, kEnvelopeLayout, content)) {
        error = r.error();
        return false;
    }
    // The kinds that share fields also share one named matcher.
    json::VariantLayout variant = layouts[content.variant];
    // The matcher must number the keys as this layout does. Position 17, hausbesuch_storniert, can
    // use the matcher built from RequestDeleted because both declare `message_id`, then
    // `remote_ref`.
    variant.match_field = field_matcher_of_kind(content.variant);
    std::vector<json::FieldValue> values;
    if (!json::decode_variant_fields(content, kEnumName, variant, values, error)) return false;
    if (!r.expect_end()) {
        error = r.error();
        return false;
    }
    // Assigned only after the last check, so that no failure path touches `out`.
    out = kAssemblers[content.variant](values);
    return true;
}

}  // namespace veltrano::relay
