#pragma once
// The twenty-four kinds of RelayEnvelope, the one message that two partner
// organisations exchange. Each kind is a plain struct with its tag, its
// variant name and `fields()`, the table of its keys in declared order; the
// encoder writes from that table and the decoder reads by it, so a kind is
// declared nowhere else; a kind that carries a domain record's content takes
// its members and their table from the record's one declaration in fachdb/.
// The declared order is at once the order in which keys are written after
// "kind", the positions the key matchers give and the order of the values in
// the array form.
//
// Field types: std::string (text), Word<Set> (a word of a closed set, as
// a text), std::int64_t (integer), bool (boolean) and std::optional of each
// (none when the key is absent or null, written as null). `may_be_left_off`
// marks the optional fields at which an array form may end. A message whose
// word field holds a text outside its set is refused (unknown_envelope_word),
// unless the field is `checked_by_applier()`: the status a change carries is
// held to the steps the sender may take, and refused with that rule's text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/json/fields.hpp"
#include "core/util/value_set.hpp"
#include "fachdb/hausbesuch_record.hpp"
#include "fachdb/kalender_record.hpp"
#include "fachdb/kommunikation_record.hpp"
#include "fachdb/medication_record.hpp"
#include "fachdb/patient_record.hpp"
#include "fachdb/request_record.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::relay {

template <class C, class M>
struct EnvelopeField {
    std::string_view key;
    M C::*member;
    bool may_be_left_off = false;
    // A further text a word field may hold (the default of the record's
    // body field).
    std::optional<std::string_view> also{};
    // For a word field: whether decoding refuses a text outside its set.
    bool refuses_unknown_word = true;

    constexpr EnvelopeField checked_by_applier() const {
        EnvelopeField f = *this;
        f.refuses_unknown_word = false;
        return f;
    }
};

template <class C, class M>
constexpr EnvelopeField<C, M> field(std::string_view key, M C::*member) {
    return {key, member, false};
}

template <class C, class M>
constexpr EnvelopeField<C, std::optional<M>> may_be_left_off(std::string_view key, std::optional<M> C::*member) {
    return {key, member, true};
}

// One field of a record's declared table.
template <bool LeftOff, class C, class M>
constexpr EnvelopeField<C, M> declared_field(const json::Field<C, M>& f) {
    static_assert(!LeftOff || json::detail::is_optional<M>, "only an optional field may be left off");
    EnvelopeField<C, M> e{f.key, f.member, LeftOff};
    if (f.presence == json::Presence::defaulted) e.also = f.default_text;
    return e;
}

// A record's declared table (json::Field entries) as envelope fields.
template <class... F>
constexpr auto fields_of(const std::tuple<F...>& declared) {
    return std::apply([](const auto&... f) { return std::tuple{declared_field<false>(f)...}; }, declared);
}
template <class... F>
constexpr auto left_off_fields_of(const std::tuple<F...>& declared) {
    return std::apply([](const auto&... f) { return std::tuple{declared_field<true>(f)...}; }, declared);
}

// The head of a kind that creates a record at the partner: the message, the
// reference both sides keep and who created the record.
struct NewRecordHead {
    std::string message_id;
    std::string remote_ref;
    std::string created_by_email;

    static constexpr auto fields() {
        using H = NewRecordHead;
        return std::tuple{field("message_id", &H::message_id), field("remote_ref", &H::remote_ref),
                          field("created_by_email", &H::created_by_email)};
    }
    friend bool operator==(const NewRecordHead&, const NewRecordHead&) = default;
};

// The message and the record it names.
struct RemoteRefHead {
    std::string message_id;
    std::string remote_ref;

    static constexpr auto fields() {
        return std::tuple{field("message_id", &RemoteRefHead::message_id),
                          field("remote_ref", &RemoteRefHead::remote_ref)};
    }
    friend bool operator==(const RemoteRefHead&, const RemoteRefHead&) = default;
};

// ------------------------------------------------------------ order requests

// The order's content as fachdb/request_record.hpp declares it, between the
// envelope's own head and the batch's note.
struct RequestNew : NewRecordHead, fachdb::RequestContent {
    static constexpr std::string_view tag = "request_new";
    static constexpr std::string_view variant = "RequestNew";

    std::optional<std::string> batch_general_note;

    static constexpr auto fields() {
        using C = fachdb::RequestContent;
        return std::tuple_cat(
            NewRecordHead::fields(), fields_of(C::first()),
            // From here on the array form may end at any field; the rest are none.
            left_off_fields_of(C::batch()), left_off_fields_of(C::prescription()), left_off_fields_of(C::reason()),
            std::tuple{may_be_left_off("batch_general_note", &RequestNew::batch_general_note)},
            left_off_fields_of(C::rest()));
    }
    friend bool operator==(const RequestNew&, const RequestNew&) = default;
};

struct StatusChange {
    static constexpr std::string_view tag = "status_change";
    static constexpr std::string_view variant = "StatusChange";

    std::string message_id;
    std::string remote_ref;
    std::string changed_by_email;
    fachdb::RequestStatus new_status;
    std::optional<std::string> comment;

    static constexpr auto fields() {
        using S = StatusChange;
        return std::tuple{
            field("message_id", &S::message_id),
            field("remote_ref", &S::remote_ref),
            field("changed_by_email", &S::changed_by_email),
            field("new_status", &S::new_status).checked_by_applier(),
            field("comment", &S::comment),
        };
    }
    friend bool operator==(const StatusChange&, const StatusChange&) = default;
};

// The same two fields make up request_deleted, hausbesuch_storniert and
// kalender_termin_storniert; they differ in their tags and in the kind of
// record that `remote_ref` names.
#define VELTRANO_REMOTE_REF_ONLY_KIND(Name, tag_text)                      \
    struct Name {                                                          \
        static constexpr std::string_view tag = tag_text;                  \
        static constexpr std::string_view variant = #Name;                 \
        std::string message_id;                                            \
        std::string remote_ref;                                            \
        static constexpr auto fields() {                                   \
            return std::tuple{field("message_id", &Name::message_id),      \
                              field("remote_ref", &Name::remote_ref)};     \
        }                                                                  \
        friend bool operator==(const Name&, const Name&) = default;       \
    }

VELTRANO_REMOTE_REF_ONLY_KIND(RequestDeleted, "request_deleted");

struct RequestAttachmentUpsert {
    static constexpr std::string_view tag = "request_attachment_upsert";
    static constexpr std::string_view variant = "RequestAttachmentUpsert";

    std::string message_id;
    std::string remote_ref;
    std::string file_name;
    std::string mime_type;
    std::string file_hex;
    std::string uploaded_by_email;

    static constexpr auto fields() {
        using S = RequestAttachmentUpsert;
        return std::tuple{
            field("message_id", &S::message_id),
            field("remote_ref", &S::remote_ref),
            field("file_name", &S::file_name),
            field("mime_type", &S::mime_type),
            field("file_hex", &S::file_hex),
            field("uploaded_by_email", &S::uploaded_by_email),
        };
    }
    friend bool operator==(const RequestAttachmentUpsert&, const RequestAttachmentUpsert&) = default;
};

struct ReceivedConfirmation {
    static constexpr std::string_view tag = "received_confirmation";
    static constexpr std::string_view variant = "ReceivedConfirmation";

    std::string message_id;
    std::string remote_ref;
    std::string confirmed_by_email;

    static constexpr auto fields() {
        using S = ReceivedConfirmation;
        return std::tuple{
            field("message_id", &S::message_id),
            field("remote_ref", &S::remote_ref),
            field("confirmed_by_email", &S::confirmed_by_email),
        };
    }
    friend bool operator==(const ReceivedConfirmation&, const ReceivedConfirmation&) = default;
};

// ------------------------------------------------- living groups and patients

// The group's content as fachdb/patients.hpp declares it.
struct WgUpsert : RemoteRefHead, fachdb::WgContent {
    static constexpr std::string_view tag = "wg_upsert";
    static constexpr std::string_view variant = "WgUpsert";

    bool deleted = false;

    static constexpr auto fields() {
        return std::tuple_cat(RemoteRefHead::fields(), fields_of(fachdb::WgContent::fields()),
                              std::tuple{field("deleted", &WgUpsert::deleted)});
    }
    friend bool operator==(const WgUpsert&, const WgUpsert&) = default;
};

// The head of patient_upsert: the message, the patient's reference and its
// group's, if it lives in one.
struct PatientUpsertHead {
    std::string message_id;
    std::string remote_ref;
    std::optional<std::string> wg_remote_ref;

    static constexpr auto fields() {
        using H = PatientUpsertHead;
        return std::tuple{field("message_id", &H::message_id), field("remote_ref", &H::remote_ref),
                          may_be_left_off("wg_remote_ref", &H::wg_remote_ref)};
    }
    friend bool operator==(const PatientUpsertHead&, const PatientUpsertHead&) = default;
};

// The patient's key as fachdb/patient_record.hpp declares it, then whether
// the patient is deleted and its admission note.
struct PatientUpsert : PatientUpsertHead, fachdb::PatientKey {
    static constexpr std::string_view tag = "patient_upsert";
    static constexpr std::string_view variant = "PatientUpsert";

    bool deleted = false;
    std::optional<std::string> aufnahme_notiz;

    static constexpr auto fields() {
        using S = PatientUpsert;
        return std::tuple_cat(PatientUpsertHead::fields(), fields_of(fachdb::PatientKey::fields()),
                              std::tuple{field("deleted", &S::deleted),
                                         may_be_left_off("aufnahme_notiz", &S::aufnahme_notiz)});
    }
    friend bool operator==(const PatientUpsert&, const PatientUpsert&) = default;
};

// The practice's answer to a shared patient: its consent status
// (`zustimmung_status` in the store).
struct PatientApprovalStatus : RemoteRefHead {
    static constexpr std::string_view tag = "patient_approval_status";
    static constexpr std::string_view variant = "PatientApprovalStatus";

    fachdb::ZustimmungStatus status;

    static constexpr auto fields() {
        return std::tuple_cat(RemoteRefHead::fields(),
                              std::tuple{field("status", &PatientApprovalStatus::status)});
    }
    friend bool operator==(const PatientApprovalStatus&, const PatientApprovalStatus&) = default;
};

// A change of a shared patient's insurance status (`versicherung_status` and
// `versicherung_override_grund` in the store).
struct VersicherungStatusChange : RemoteRefHead {
    static constexpr std::string_view tag = "versicherung_status_change";
    static constexpr std::string_view variant = "VersicherungStatusChange";

    fachdb::VersicherungStatus status;
    std::optional<std::string> override_grund;

    static constexpr auto fields() {
        using S = VersicherungStatusChange;
        return std::tuple_cat(RemoteRefHead::fields(),
                              std::tuple{field("status", &S::status),
                                         may_be_left_off("override_grund", &S::override_grund)});
    }
    friend bool operator==(const VersicherungStatusChange&, const VersicherungStatusChange&) = default;
};

// ---------------------------------------------------------- patient content

// The head of a kind about a record of a patient: the message, the record's
// reference both sides keep and the patient's.
struct PatientRecordHead {
    std::string message_id;
    std::string remote_ref;
    std::string patient_remote_ref;

    static constexpr auto fields() {
        using H = PatientRecordHead;
        return std::tuple{field("message_id", &H::message_id), field("remote_ref", &H::remote_ref),
                          field("patient_remote_ref", &H::patient_remote_ref)};
    }
    friend bool operator==(const PatientRecordHead&, const PatientRecordHead&) = default;
};

// The version as fachdb/medication_record.hpp declares it, then the file and
// who uploaded it.
struct MedicationPlanUpsert : PatientRecordHead, fachdb::MedicationPlanVersion {
    static constexpr std::string_view tag = "medication_plan_upsert";
    static constexpr std::string_view variant = "MedicationPlanUpsert";

    std::string file_hex;
    std::string uploaded_by_email;

    static constexpr auto fields() {
        using S = MedicationPlanUpsert;
        return std::tuple_cat(PatientRecordHead::fields(), fields_of(fachdb::MedicationPlanVersion::fields()),
                              std::tuple{field("file_hex", &S::file_hex),
                                         field("uploaded_by_email", &S::uploaded_by_email)});
    }
    friend bool operator==(const MedicationPlanUpsert&, const MedicationPlanUpsert&) = default;
};

struct PatientDocumentUpsert : PatientRecordHead {
    static constexpr std::string_view tag = "patient_document_upsert";
    static constexpr std::string_view variant = "PatientDocumentUpsert";

    fachdb::DokumentKategorie kategorie;
    std::string file_name;
    std::string mime_type;
    std::string file_hex;
    std::optional<std::string> notiz;
    std::string uploaded_by_email;

    static constexpr auto fields() {
        using S = PatientDocumentUpsert;
        return std::tuple_cat(PatientRecordHead::fields(),
                              std::tuple{field("kategorie", &S::kategorie),
                                         field("file_name", &S::file_name),
                                         field("mime_type", &S::mime_type), field("file_hex", &S::file_hex),
                                         field("notiz", &S::notiz),
                                         field("uploaded_by_email", &S::uploaded_by_email)});
    }
    friend bool operator==(const PatientDocumentUpsert&, const PatientDocumentUpsert&) = default;
};

// The medication's content as fachdb/medication_record.hpp declares it,
// then the status it has at the sender.
struct MedicationUpsert : PatientRecordHead, fachdb::MedicationContent {
    static constexpr std::string_view tag = "medication_upsert";
    static constexpr std::string_view variant = "MedicationUpsert";

    fachdb::MedicationStatus status;

    static constexpr auto fields() {
        return std::tuple_cat(PatientRecordHead::fields(), fields_of(fachdb::MedicationContent::fields()),
                              std::tuple{field("status", &MedicationUpsert::status)});
    }
    friend bool operator==(const MedicationUpsert&, const MedicationUpsert&) = default;
};

// ------------------------------------------------- organisation rule broadcasts

struct DeadlineBroadcast {
    static constexpr std::string_view tag = "deadline_broadcast";
    static constexpr std::string_view variant = "DeadlineBroadcast";

    std::string message_id;
    std::int64_t annahmeschluss_tage_vorher = 0;
    std::int64_t vorwarnung_tage_vorher = 0;
    bool notfall_ausnahme_erlaubt = false;

    static constexpr auto fields() {
        using S = DeadlineBroadcast;
        return std::tuple{
            field("message_id", &S::message_id),
            field("annahmeschluss_tage_vorher", &S::annahmeschluss_tage_vorher),
            field("vorwarnung_tage_vorher", &S::vorwarnung_tage_vorher),
            field("notfall_ausnahme_erlaubt", &S::notfall_ausnahme_erlaubt),
        };
    }
    friend bool operator==(const DeadlineBroadcast&, const DeadlineBroadcast&) = default;
};

// The one tag that is not written in lower case with underscores: partners
// already send it in this form.
struct AnnahmezeitenBroadcast {
    static constexpr std::string_view tag = "AnnahmezeitenBroadcast";
    static constexpr std::string_view variant = "AnnahmezeitenBroadcast";

    std::string message_id;
    std::string hinweise_json;

    static constexpr auto fields() {
        using S = AnnahmezeitenBroadcast;
        return std::tuple{
            field("message_id", &S::message_id),
            field("hinweise_json", &S::hinweise_json),
        };
    }
    friend bool operator==(const AnnahmezeitenBroadcast&, const AnnahmezeitenBroadcast&) = default;
};

struct RequestLimitBroadcast {
    static constexpr std::string_view tag = "request_limit_broadcast";
    static constexpr std::string_view variant = "RequestLimitBroadcast";

    std::string message_id;
    std::optional<std::int64_t> max_open_requests;  // none: no limit; 0 is a limit of zero

    static constexpr auto fields() {
        using S = RequestLimitBroadcast;
        return std::tuple{
            field("message_id", &S::message_id),
            field("max_open_requests", &S::max_open_requests),
        };
    }
    friend bool operator==(const RequestLimitBroadcast&, const RequestLimitBroadcast&) = default;
};

// --------------------------------------------------------------- home visits

// The visit's content as fachdb/hausbesuch_record.hpp declares it, after
// the head of a new record.
struct HausbesuchNew : NewRecordHead, fachdb::HausbesuchContent {
    static constexpr std::string_view tag = "hausbesuch_new";
    static constexpr std::string_view variant = "HausbesuchNew";

    static constexpr auto fields() {
        return std::tuple_cat(NewRecordHead::fields(), fields_of(fachdb::HausbesuchContent::fields()));
    }
    friend bool operator==(const HausbesuchNew&, const HausbesuchNew&) = default;
};

struct HausbesuchStatusChange {
    static constexpr std::string_view tag = "hausbesuch_status_change";
    static constexpr std::string_view variant = "HausbesuchStatusChange";

    std::string message_id;
    std::string remote_ref;
    fachdb::HausbesuchStatus status;
    std::string geaendert_von_email;
    std::optional<fachdb::OrgSide> vorgeschlagen_von;
    std::optional<std::string> vorgeschlagener_termin;
    std::optional<std::string> bestaetigter_termin;
    std::optional<std::string> ablehnungsgrund;
    std::optional<std::string> durchfuehrung_notiz;
    std::optional<std::string> verlauf_detail;

    static constexpr auto fields() {
        using S = HausbesuchStatusChange;
        return std::tuple{
            field("message_id", &S::message_id),
            field("remote_ref", &S::remote_ref),
            field("status", &S::status).checked_by_applier(),
            field("geaendert_von_email", &S::geaendert_von_email),
            may_be_left_off("vorgeschlagen_von", &S::vorgeschlagen_von),
            may_be_left_off("vorgeschlagener_termin", &S::vorgeschlagener_termin),
            may_be_left_off("bestaetigter_termin", &S::bestaetigter_termin),
            may_be_left_off("ablehnungsgrund", &S::ablehnungsgrund),
            may_be_left_off("durchfuehrung_notiz", &S::durchfuehrung_notiz),
            may_be_left_off("verlauf_detail", &S::verlauf_detail),
        };
    }
    friend bool operator==(const HausbesuchStatusChange&, const HausbesuchStatusChange&) = default;
};

VELTRANO_REMOTE_REF_ONLY_KIND(HausbesuchStorniert, "hausbesuch_storniert");

struct HausbesuchDokumentUpsert {
    static constexpr std::string_view tag = "hausbesuch_dokument_upsert";
    static constexpr std::string_view variant = "HausbesuchDokumentUpsert";

    std::string message_id;
    std::string remote_ref;
    std::string hausbesuch_remote_ref;
    std::string file_name;
    std::string mime_type;
    std::string file_hex;
    std::string uploaded_by_email;
    std::optional<std::string> notiz;

    static constexpr auto fields() {
        using S = HausbesuchDokumentUpsert;
        return std::tuple{
            field("message_id", &S::message_id),
            field("remote_ref", &S::remote_ref),
            field("hausbesuch_remote_ref", &S::hausbesuch_remote_ref),
            field("file_name", &S::file_name),
            field("mime_type", &S::mime_type),
            field("file_hex", &S::file_hex),
            field("uploaded_by_email", &S::uploaded_by_email),
            may_be_left_off("notiz", &S::notiz),
        };
    }
    friend bool operator==(const HausbesuchDokumentUpsert&, const HausbesuchDokumentUpsert&) = default;
};

// ------------------------------------------------------------- communication

// The head of kommunikation_nachricht: the message, the thread's and the
// message's references.
struct NachrichtHead {
    std::string message_id;
    std::string thread_remote_ref;
    std::string nachricht_remote_ref;

    static constexpr auto fields() {
        using H = NachrichtHead;
        return std::tuple{field("message_id", &H::message_id), field("thread_remote_ref", &H::thread_remote_ref),
                          field("nachricht_remote_ref", &H::nachricht_remote_ref)};
    }
    friend bool operator==(const NachrichtHead&, const NachrichtHead&) = default;
};

// The thread's subject and the message's content as
// fachdb/kommunikation_record.hpp declares them, so that the first message
// of a thread the receiver does not know yet opens it.
struct KommunikationNachricht : NachrichtHead, fachdb::ThreadSubject, fachdb::NachrichtContent {
    static constexpr std::string_view tag = "kommunikation_nachricht";
    static constexpr std::string_view variant = "KommunikationNachricht";

    static constexpr auto fields() {
        using S = fachdb::ThreadSubject;
        return std::tuple_cat(NachrichtHead::fields(), fields_of(S::kind()), left_off_fields_of(S::about()),
                              fields_of(S::title()), fields_of(fachdb::NachrichtContent::sent()));
    }
    friend bool operator==(const KommunikationNachricht&, const KommunikationNachricht&) = default;
};

// ------------------------------------------------------ calendar appointments

// The head of kalender_termin_new: the message, the reference both sides
// keep and who created the appointment.
struct KalenderTerminHead {
    std::string message_id;
    std::string remote_ref;
    std::string ersteller_email;

    static constexpr auto fields() {
        using H = KalenderTerminHead;
        return std::tuple{field("message_id", &H::message_id), field("remote_ref", &H::remote_ref),
                          field("ersteller_email", &H::ersteller_email)};
    }
    friend bool operator==(const KalenderTerminHead&, const KalenderTerminHead&) = default;
};

// The appointment's content as fachdb/kalender_record.hpp declares it,
// between the head and the creator's side.
struct KalenderTerminNew : KalenderTerminHead, fachdb::KalenderTerminContent {
    static constexpr std::string_view tag = "kalender_termin_new";
    static constexpr std::string_view variant = "KalenderTerminNew";

    fachdb::OrgSide ersteller_rolle;

    static constexpr auto fields() {
        return std::tuple_cat(KalenderTerminHead::fields(), fields_of(fachdb::KalenderTerminContent::fields()),
                              std::tuple{field("ersteller_rolle", &KalenderTerminNew::ersteller_rolle)});
    }
    friend bool operator==(const KalenderTerminNew&, const KalenderTerminNew&) = default;
};

struct KalenderTerminStatusChange {
    static constexpr std::string_view tag = "kalender_termin_status_change";
    static constexpr std::string_view variant = "KalenderTerminStatusChange";

    std::string message_id;
    std::string remote_ref;
    fachdb::KalenderStatus status;
    std::string geaendert_von_email;
    std::optional<fachdb::OrgSide> vorgeschlagen_von;
    std::optional<std::string> vorgeschlagener_start;
    std::optional<std::string> vorgeschlagener_ende;
    std::optional<std::string> start;
    std::optional<std::string> ende;
    std::optional<std::string> ablehnungsgrund;

    static constexpr auto fields() {
        using S = KalenderTerminStatusChange;
        return std::tuple{
            field("message_id", &S::message_id),
            field("remote_ref", &S::remote_ref),
            field("status", &S::status).checked_by_applier(),
            field("geaendert_von_email", &S::geaendert_von_email),
            may_be_left_off("vorgeschlagen_von", &S::vorgeschlagen_von),
            may_be_left_off("vorgeschlagener_start", &S::vorgeschlagener_start),
            may_be_left_off("vorgeschlagener_ende", &S::vorgeschlagener_ende),
            may_be_left_off("start", &S::start),
            may_be_left_off("ende", &S::ende),
            may_be_left_off("ablehnungsgrund", &S::ablehnungsgrund),
        };
    }
    friend bool operator==(const KalenderTerminStatusChange&, const KalenderTerminStatusChange&) = default;
};

// The details an edit sets, as fachdb/kalender_record.hpp declares them.
struct KalenderTerminAktualisiert : RemoteRefHead, fachdb::KalenderTerminDetails {
    static constexpr std::string_view tag = "kalender_termin_aktualisiert";
    static constexpr std::string_view variant = "KalenderTerminAktualisiert";

    std::string geaendert_von_email;

    static constexpr auto fields() {
        return std::tuple_cat(RemoteRefHead::fields(), fields_of(fachdb::KalenderTerminDetails::fields()),
                              std::tuple{field("geaendert_von_email", &KalenderTerminAktualisiert::geaendert_von_email)});
    }
    friend bool operator==(const KalenderTerminAktualisiert&, const KalenderTerminAktualisiert&) = default;
};

VELTRANO_REMOTE_REF_ONLY_KIND(KalenderTerminStorniert, "kalender_termin_storniert");

#undef VELTRANO_REMOTE_REF_ONLY_KIND

// The kinds in declared order: the alternative's index is the kind's
// position, the order in which faults list the tags.
using RelayEnvelope = std::variant<RequestNew, StatusChange, WgUpsert, PatientUpsert, PatientApprovalStatus,
                                   VersicherungStatusChange, RequestDeleted, RequestAttachmentUpsert,
                                   ReceivedConfirmation, MedicationPlanUpsert, PatientDocumentUpsert,
                                   DeadlineBroadcast, AnnahmezeitenBroadcast, MedicationUpsert, RequestLimitBroadcast,
                                   HausbesuchNew, HausbesuchStatusChange, HausbesuchStorniert,
                                   HausbesuchDokumentUpsert, KommunikationNachricht, KalenderTerminNew,
                                   KalenderTerminStatusChange, KalenderTerminAktualisiert, KalenderTerminStorniert>;

inline constexpr std::size_t kRelayEnvelopeKinds = std::variant_size_v<RelayEnvelope>;

}  // namespace veltrano::relay
