#pragma once
// Key matching of relay envelopes: the tag selects the kind, then each
// other key selects one field of that kind by its position in declared
// order, or the kind's field count, meaning that the entry is skipped with
// its value. Every comparison is of the whole key, byte for byte and
// case-sensitive, after JSON unescaping; no key or tag has a second form.
// The matchers never allocate and never fail; the texts of an unknown tag
// are the decoder's (envelope.hpp).
//
// Every table here is derived from the kinds' own field declarations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/json/tagged.hpp"
#include "relay/envelope_kinds.hpp"

namespace veltrano::relay {

namespace detail {

using json::detail::is_optional;
using json::detail::kind_of;

// The tables of one kind, computed once from K::fields().
template <class K>
struct KindLayout {
    static constexpr auto declared = K::fields();
    static constexpr std::size_t count = std::tuple_size_v<decltype(declared)>;

    static constexpr std::array<std::string_view, count> keys =
        std::apply([](const auto&... f) { return std::array<std::string_view, count>{f.key...}; }, declared);

    static constexpr std::array<json::VariantField, count> fields = std::apply(
        [](const auto&... f) {
            return std::array<json::VariantField, count>{json::VariantField{
                f.key, kind_of<std::remove_cvref_t<decltype(std::declval<K&>().*(f.member))>>(),
                is_optional<std::remove_cvref_t<decltype(std::declval<K&>().*(f.member))>>, f.may_be_left_off}...};
        },
        declared);

    static constexpr json::KeyTable<count> table{keys};

    static std::size_t match(std::string_view key) { return table.find(key); }
};

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> tags_of(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, RelayEnvelope>::tag...};
}

}  // namespace detail

// The tags in declared order, "request_new" first.
inline constexpr std::array<std::string_view, kRelayEnvelopeKinds> kRelayEnvelopeTags =
    detail::tags_of(std::make_index_sequence<kRelayEnvelopeKinds>{});

inline constexpr json::KeyTable<kRelayEnvelopeKinds> kRelayEnvelopeTagTable{kRelayEnvelopeTags};

// The kind's position for a tag, or kRelayEnvelopeKinds for any other text.
inline std::size_t relay_envelope_kind_position(std::string_view tag) { return kRelayEnvelopeTagTable.find(tag); }

// The field matchers, one per field table.
inline std::size_t match_request_new_field(std::string_view key) { return detail::KindLayout<RequestNew>::match(key); }
// The same matcher for a key held as raw bytes; bytes that are not valid
// UTF-8 equal no declared key and are skipped like any other unknown key.
inline std::size_t match_request_new_field_bytes(std::span<const std::uint8_t> key) {
    return match_request_new_field(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}
inline std::size_t match_status_change_field(std::string_view key) {
    return detail::KindLayout<StatusChange>::match(key);
}
inline std::size_t match_wg_upsert_field(std::string_view key) { return detail::KindLayout<WgUpsert>::match(key); }
inline std::size_t match_patient_upsert_field(std::string_view key) {
    return detail::KindLayout<PatientUpsert>::match(key);
}
inline std::size_t match_patient_approval_status_field(std::string_view key) {
    return detail::KindLayout<PatientApprovalStatus>::match(key);
}
inline std::size_t match_versicherung_status_change_field(std::string_view key) {
    return detail::KindLayout<VersicherungStatusChange>::match(key);
}
// Shared by request_deleted, hausbesuch_storniert and kalender_termin_storniert.
inline std::size_t match_remote_ref_only_field(std::string_view key) {
    return detail::KindLayout<RequestDeleted>::match(key);
}
inline std::size_t match_request_attachment_upsert_field(std::string_view key) {
    return detail::KindLayout<RequestAttachmentUpsert>::match(key);
}
inline std::size_t match_received_confirmation_field(std::string_view key) {
    return detail::KindLayout<ReceivedConfirmation>::match(key);
}
inline std::size_t match_medication_plan_upsert_field(std::string_view key) {
    return detail::KindLayout<MedicationPlanUpsert>::match(key);
}
inline std::size_t match_patient_document_upsert_field(std::string_view key) {
    return detail::KindLayout<PatientDocumentUpsert>::match(key);
}
inline std::size_t match_deadline_broadcast_field(std::string_view key) {
    return detail::KindLayout<DeadlineBroadcast>::match(key);
}
inline std::size_t match_annahmezeiten_broadcast_field(std::string_view key) {
    return detail::KindLayout<AnnahmezeitenBroadcast>::match(key);
}
inline std::size_t match_medication_upsert_field(std::string_view key) {
    return detail::KindLayout<MedicationUpsert>::match(key);
}
inline std::size_t match_request_limit_broadcast_field(std::string_view key) {
    return detail::KindLayout<RequestLimitBroadcast>::match(key);
}
inline std::size_t match_hausbesuch_new_field(std::string_view key) {
    return detail::KindLayout<HausbesuchNew>::match(key);
}
inline std::size_t match_hausbesuch_status_change_field(std::string_view key) {
    return detail::KindLayout<HausbesuchStatusChange>::match(key);
}
inline std::size_t match_hausbesuch_dokument_upsert_field(std::string_view key) {
    return detail::KindLayout<HausbesuchDokumentUpsert>::match(key);
}
inline std::size_t match_kommunikation_nachricht_field(std::string_view key) {
    return detail::KindLayout<KommunikationNachricht>::match(key);
}
inline std::size_t match_kalender_termin_new_field(std::string_view key) {
    return detail::KindLayout<KalenderTerminNew>::match(key);
}
inline std::size_t match_kalender_termin_status_change_field(std::string_view key) {
    return detail::KindLayout<KalenderTerminStatusChange>::match(key);
}
inline std::size_t match_kalender_termin_aktualisiert_field(std::string_view key) {
    return detail::KindLayout<KalenderTerminAktualisiert>::match(key);
}

// The matcher that the decoder uses for the kind at `position` (one of the
// named matchers above).
using FieldMatcher = std::size_t (*)(std::string_view key);
inline FieldMatcher field_matcher_of_kind(std::size_t position) {
    static constexpr std::array<FieldMatcher, kRelayEnvelopeKinds> matchers{
        &match_request_new_field,
        &match_status_change_field,
        &match_wg_upsert_field,
        &match_patient_upsert_field,
        &match_patient_approval_status_field,
        &match_versicherung_status_change_field,
        &match_remote_ref_only_field,
        &match_request_attachment_upsert_field,
        &match_received_confirmation_field,
        &match_medication_plan_upsert_field,
        &match_patient_document_upsert_field,
        &match_deadline_broadcast_field,
        &match_annahmezeiten_broadcast_field,
        &match_medication_upsert_field,
        &match_request_limit_broadcast_field,
        &match_hausbesuch_new_field,
        &match_hausbesuch_status_change_field,
        &match_remote_ref_only_field,
        &match_hausbesuch_dokument_upsert_field,
        &match_kommunikation_nachricht_field,
        &match_kalender_termin_new_field,
        &match_kalender_termin_status_change_field,
        &match_kalender_termin_aktualisiert_field,
        &match_remote_ref_only_field,
    };
    return matchers[position];
}

}  // namespace veltrano::relay
