#pragma once
// The closed sets of stored words of the domain records, each declared once
// under the name the page's types give it (core/util/value_set.hpp), and
// the Word type of each, which every field holding such a word has. Where
// the schema holds a column to a set with a CHECK, value_sets_test compares
// the two on a fresh database, so a word added to one is added to the other.
// Audit actions are declared beside the audit log (audit_log.hpp).
#include <array>
#include <string_view>

#include "core/util/value_set.hpp"

namespace veltrano::fachdb {

namespace words {
using W = std::string_view;
inline constexpr std::array<W, 6> request_type{"prescription", "follow_up", "dressing_materials",
                                               "aids",         "transport", "other"};
inline constexpr std::array<W, 2> request_direction{"outgoing", "incoming"};
// In a new order's body the empty text stands for "normal".
inline constexpr std::array<W, 2> request_urgency{"normal", "urgent"};
inline constexpr std::array<W, 7> request_status{"received", "in_progress", "info_requested", "partially_approved",
                                                 "issued",   "rejected",    "completed"};
// A medication line of a request, as the practice decided it.
inline constexpr std::array<W, 3> request_medication_status{"pending", "approved", "rejected"};
inline constexpr std::array<W, 8> hausbesuch_status{"neu_angefragt", "in_pruefung",   "termin_vorgeschlagen",
                                                    "bestaetigt",    "durchgefuehrt", "abgeschlossen",
                                                    "abgelehnt",     "storniert"};
// A visit's history: its first request, a query, and every status it took
// but the first.
inline constexpr std::array<W, 9> hausbesuch_verlauf{"angefragt",  "in_pruefung",   "termin_vorgeschlagen",
                                                     "bestaetigt", "durchgefuehrt", "abgeschlossen",
                                                     "abgelehnt",  "storniert",     "rueckfrage"};
inline constexpr std::array<W, 5> hausbesuch_prioritaet{"routine", "bald", "dringend", "heute", "notfall"};
inline constexpr std::array<W, 6> hausbesuch_zeitraum{"heute",          "morgen",   "diese_woche",
                                                      "naechste_woche", "zwischen", "konkret"};
inline constexpr std::array<W, 6> kalender_kategorie{"allgemein", "besprechung", "hausbesuch",
                                                     "frist",     "sonstiges",   "versichertenkarten"};
inline constexpr std::array<W, 4> kalender_status{"vorgeschlagen", "bestaetigt", "abgelehnt", "storniert"};
inline constexpr std::array<W, 5> kalender_wiederholung{"keine", "taeglich", "woechentlich", "monatlich", "jaehrlich"};
inline constexpr std::array<W, 3> vorgang_typ{"hausbesuch", "anfrage", "allgemein"};
inline constexpr std::array<W, 2> nachricht_richtung{"eigene", "partner"};
inline constexpr std::array<W, 2> automation_status{"aktiv", "pausiert"};
inline constexpr std::array<W, 2> medication_status{"aktiv", "abgesetzt"};
// No value yet is the same wait as "ausstehend".
inline constexpr std::array<W, 3> zustimmung_status{"ausstehend", "angenommen", "abgelehnt"};
inline constexpr std::array<W, 4> versicherung_status{"unbekannt", "angefordert", "bestaetigt", "abgelehnt"};
inline constexpr std::array<W, 6> dokument_kategorie{"arztbrief",
                                                     "krankenhausbrief",
                                                     "medikamentenplan_scan",
                                                     "versicherungsnachweis",
                                                     "zuzahlungsbefreiung",
                                                     "sonstiges"};
// A partner organisation's type, as the relay directory names it.
inline constexpr std::array<W, 2> org_type{"praxis", "service_provider"};
// The side that proposed a time or created an appointment.
inline constexpr std::array<W, 2> org_side{"praxis", "pflegedienst"};
inline constexpr std::array<W, 3> quartalsregel{"erste_woche", "ab_erstem_werktag", "individuell"};
inline constexpr std::array<W, 2> sicherheitsmodus{"vollautomatisch", "freigabe_erforderlich"};
}  // namespace words

inline constexpr ValueSet kRequestTypes{"RequestType", words::request_type};
inline constexpr ValueSet kRequestDirections{"RequestDirection", words::request_direction};
inline constexpr ValueSet kRequestUrgencies{"RequestUrgency", words::request_urgency};
inline constexpr ValueSet kRequestStatuses{"RequestStatus", words::request_status};
inline constexpr ValueSet kRequestMedicationStatuses{"RequestMedicationStatus", words::request_medication_status};
inline constexpr ValueSet kHausbesuchStatuses{"HausbesuchStatus", words::hausbesuch_status};
inline constexpr ValueSet kHausbesuchVerlaufAktionen{"HausbesuchVerlaufAktion", words::hausbesuch_verlauf};
inline constexpr ValueSet kHausbesuchPrioritaeten{"HausbesuchPrioritaet", words::hausbesuch_prioritaet};
inline constexpr ValueSet kHausbesuchZeitraeume{"HausbesuchZeitraum", words::hausbesuch_zeitraum};
inline constexpr ValueSet kKalenderKategorien{"KalenderKategorie", words::kalender_kategorie};
inline constexpr ValueSet kKalenderStatuses{"KalenderStatus", words::kalender_status};
inline constexpr ValueSet kKalenderWiederholungen{"KalenderWiederholung", words::kalender_wiederholung};
inline constexpr ValueSet kVorgangTypen{"VorgangTyp", words::vorgang_typ};
inline constexpr ValueSet kNachrichtRichtungen{"NachrichtRichtung", words::nachricht_richtung};
inline constexpr ValueSet kAutomationStatuses{"AutomationStatus", words::automation_status};
inline constexpr ValueSet kMedicationStatuses{"MedicationStatus", words::medication_status};
inline constexpr ValueSet kZustimmungStatuses{"ZustimmungStatus", words::zustimmung_status};
inline constexpr ValueSet kVersicherungStatuses{"VersicherungStatus", words::versicherung_status};
inline constexpr ValueSet kDokumentKategorien{"DokumentKategorie", words::dokument_kategorie};
inline constexpr ValueSet kOrgTypes{"OrgType", words::org_type};
inline constexpr ValueSet kOrgSides{"OrgSide", words::org_side};
inline constexpr ValueSet kQuartalsregeln{"Quartalsregel", words::quartalsregel};
inline constexpr ValueSet kSicherheitsmodi{"Sicherheitsmodus", words::sicherheitsmodus};

// Every set above, for the checks that hold each of them to the schema and
// to the page's types.
inline constexpr std::array<const ValueSet*, 23> kValueSets{
    &kRequestTypes,       &kRequestDirections,         &kRequestUrgencies,       &kRequestStatuses,
    &kRequestMedicationStatuses, &kHausbesuchStatuses, &kHausbesuchVerlaufAktionen, &kHausbesuchPrioritaeten,
    &kHausbesuchZeitraeume, &kKalenderKategorien,     &kKalenderStatuses,       &kKalenderWiederholungen,
    &kVorgangTypen,       &kNachrichtRichtungen,       &kAutomationStatuses,     &kMedicationStatuses,
    &kZustimmungStatuses, &kVersicherungStatuses,      &kDokumentKategorien,     &kOrgTypes,
    &kOrgSides,           &kQuartalsregeln,            &kSicherheitsmodi};

using RequestType = Word<kRequestTypes>;
using RequestDirection = Word<kRequestDirections>;
using RequestUrgency = Word<kRequestUrgencies>;
using RequestStatus = Word<kRequestStatuses>;
using RequestMedicationStatus = Word<kRequestMedicationStatuses>;
using HausbesuchStatus = Word<kHausbesuchStatuses>;
// A word of a visit's history.
using VerlaufAktion = Word<kHausbesuchVerlaufAktionen>;
using HausbesuchPrioritaet = Word<kHausbesuchPrioritaeten>;
using HausbesuchZeitraum = Word<kHausbesuchZeitraeume>;
using KalenderKategorie = Word<kKalenderKategorien>;
using KalenderStatus = Word<kKalenderStatuses>;
using KalenderWiederholung = Word<kKalenderWiederholungen>;
using VorgangTyp = Word<kVorgangTypen>;
using NachrichtRichtung = Word<kNachrichtRichtungen>;
using AutomationStatus = Word<kAutomationStatuses>;
using MedicationStatus = Word<kMedicationStatuses>;
using ZustimmungStatus = Word<kZustimmungStatuses>;
using VersicherungStatus = Word<kVersicherungStatuses>;
using DokumentKategorie = Word<kDokumentKategorien>;
using OrgType = Word<kOrgTypes>;
using OrgSide = Word<kOrgSides>;
using Quartalsregel = Word<kQuartalsregeln>;
using Sicherheitsmodus = Word<kSicherheitsmodi>;

}  // namespace veltrano::fachdb
