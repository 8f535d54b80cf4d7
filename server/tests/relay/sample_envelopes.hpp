/*
 * Builds two vectors of relay envelopes from fixed literals, so that two calls of the same builder
 * hold the same values. Both builders put a kind at the same index, which lets a test walk them
 * side by side: index 4 is a PatientApprovalStatus in either one. The order request goes through a
 * shared helper that fills its required part, while the other messages are written in place as
 * positional brace lists. No state is shared between calls, and the caller owns the vector it gets
 * back.
 */
#pragma once
// One envelope of every kind, in declared order: with every field set, and
// with only the required fields (every optional field none).
#include <string>
#include <vector>

#include "relay/envelope.hpp"

namespace veltrano::relay::test {

// A request_new with its eight required texts and every optional field none.
inline RequestNew request_new_with(std::string message_id, std::string remote_ref, std::string created_by_email,
                                   std::string first_name, std::string last_name, std::string dob,
                                   std::string request_type, std::string urgency) {
    // Only the eight required members are assigned below; the rest keep the defaults RequestNew
    // gives them, and the required-fields sample relies on those being none. All eight parameters
    // are strings, so two arguments swapped at a call still compile.
    RequestNew r;
    r.message_id = std::move(message_id);
    r.remote_ref = std::move(remote_ref);
    r.created_by_email = std::move(created_by_email);
    r.patient_first_name = std::move(first_name);
    r.patient_last_name = std::move(last_name);
    r.patient_dob = std::move(dob);
    // The last two texts are not stored as plain strings like the six before them: as_read turns
    // each into its fachdb type first.
    r.request_type = fachdb::RequestType::as_read(request_type);
    r.urgency = fachdb::RequestUrgency::as_read(urgency);
    return r;
}

// Fills every optional field as well as the required ones. After the first entry the number in the
// message id equals the index, so m-5 sits at index 5. A new kind belongs at the same position
// here and in the required-fields builder, or the two lists stop lining up.
inline std::vector<RelayEnvelope> envelopes_with_every_field() {
    std::vector<RelayEnvelope> all;
    // The order's content comes from its record's declaration, whose members
    // a designated initializer cannot name.
    RequestNew request = request_new_with("6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f", "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a",
                                          "pflege@dienst.example", "Jürgen", "O\"Neill", "1941-03-07", "transport",
                                          "urgent");
    // Holds a real line feed and a real tab. Together with the quote in the last name, the
    // backslash in the batch note and the umlauts, it exercises text that a format such as JSON
    // must escape or carry as multi-byte characters.
    request.description = "Zeile 1\nZeile 2\tmit Tab";
    // A negative number, so the sign has to survive as well as the digits.
    request.quantity = -3;
    request.frequency = "2x täglich";
    request.duration_from = "2026-01-01";
    request.duration_to = "2026-03-31";
    request.wound_type = "Ulcus";
    request.wound_location = "Ferse links";
    request.wound_size = "3x4 cm";
    request.decubitus_grade = "II";
    request.batch_id = "b1b2b3b4-0000-4000-8000-000000000001";
    request.verordnungsart = "folge";
    // A JSON array held as one string, not as a list. The raw literal keeps its inner quotes,
    // which need escaping again if this text is placed inside another JSON document.
    request.heilmittel_leistungen = R"(["wundversorgung","blutzuckermessung"])";
    request.grund = "Längere Versorgung";
    request.batch_general_note = "Bitte bis Freitag \\ danke";
    request.transport_ziel = "dialyse";
    request.transport_einrichtung = "Dialysezentrum Nord";
    request.transport_adresse = "Hafenstraße 1, 20095 Hamburg";
    request.transport_termin = "2026-02-03T07:30";
    request.transport_regelmaessig = "mehrmals_woechentlich";
    request.transport_rueckfahrt = true;
    request.transport_art = "rollstuhl";
    // False here is a set value and differs from none. With the return trip set to true just
    // above, both states of a set flag occur.
    request.transport_begleitperson = false;
    // The request is moved into the envelope, so it must not be read after this line.
    all.emplace_back(std::move(request));
    all.emplace_back(StatusChange{"m-1", "r-1", "arzt@praxis.example", "info_requested", "Bitte Dosis angeben"});
    // The postal code is text, which keeps its leading zero: as a number, 01067 would become 1067.
    all.emplace_back(WgUpsert{"m-2", "r-2", "WG Sonnenhof", "Lindenweg 4", "01067", "Dresden", true});
    // The third text, r-2, repeats the second text of the WgUpsert above, and r-3 comes back in
    // later samples. Change such a reference in all of them together.
    all.emplace_back(PatientUpsert{"m-3", "r-3", "r-2", "Erika", "Muster", "1950-12-24", false, "Aufnahme am Montag"});
    all.emplace_back(PatientApprovalStatus{"m-4", "r-3", "angenommen"});
    all.emplace_back(VersicherungStatusChange{"m-5", "r-3", "angefordert", "Notfall: Karte verloren"});
    all.emplace_back(RequestDeleted{"m-6", "r-1"});
    all.emplace_back(RequestAttachmentUpsert{"m-7", "r-1", "rezept.pdf", "application/pdf", "255044462d", "a@b.example"});
    all.emplace_back(ReceivedConfirmation{"m-8", "r-1", "empfang@dienst.example"});
    // The number is the largest signed 64-bit value, 2^63 - 1. Passing it through a double would
    // round it to 2^63.
    all.emplace_back(MedicationPlanUpsert{"m-9", "r-9", "r-3", 9223372036854775807, "plan.png", "image/png", "89504e47",
                                          "arzt@praxis.example"});
    all.emplace_back(PatientDocumentUpsert{"m-10", "r-10", "r-3", "arztbrief", "brief.jpg", "image/jpeg", "ffd8ff",
                                           "Kopie vom 3.2.", "pflege@dienst.example"});
    // Covers a negative number and a zero, where the other builder uses two positive ones.
    all.emplace_back(DeadlineBroadcast{"m-11", -5, 0, true});
    all.emplace_back(AnnahmezeitenBroadcast{"m-12", R"({"aids":"nur vormittags","prescription":"bis 12 Uhr"})"});
    all.emplace_back(MedicationUpsert{"m-13", "r-13", "r-3", "Metformin", "Metformin-HCl", "500 mg", "Tablette",
                                      "1-0-1", "zu den Mahlzeiten", "01234567", "abgesetzt"});
    // Zero is a limit that is set. The other builder passes none, and the two must stay
    // distinguishable.
    all.emplace_back(RequestLimitBroadcast{"m-14", 0});
    all.emplace_back(HausbesuchNew{"m-15", "r-15", "pflege@dienst.example", "Erika", "Muster", "1950-12-24", "r-3",
                                   "wundkontrolle", "Wunde nässt", "dringend", "zwischen", "2026-02-01", "2026-02-05",
                                   "vormittags", "Schlüssel beim Nachbarn"});
    // The side is an OrgSide built explicitly, unlike the plain texts around it, and it is
    // optional: the other builder leaves it none.
    all.emplace_back(HausbesuchStatusChange{"m-16", "r-15", "termin_vorgeschlagen", "arzt@praxis.example",
                                            fachdb::OrgSide("praxis"),
                                            "2026-02-02T09:00:00.000Z", "2026-02-02T09:00:00.000Z", "keine Zeit",
                                            "erledigt", "Vorschlag"});
    all.emplace_back(HausbesuchStorniert{"m-17", "r-15"});
    all.emplace_back(HausbesuchDokumentUpsert{"m-18", "r-18", "r-15", "foto.jpg", "image/jpeg", "ffd8ffe0",
                                              "pflege@dienst.example", "Foto der Wunde"});
    all.emplace_back(KommunikationNachricht{"m-19", "t-19", "n-19", "hausbesuch", "r-15", "Erika", "Muster",
                                            "1950-12-24", "Rückfrage Hausbesuch", "Passt Dienstag?",
                                            "pflege@dienst.example"});
    // The appointment's record holds the details an edit sets (place and
    // participants among them) before the times, the patient and the series.
    all.emplace_back(KalenderTerminNew{"m-20", "r-20", "arzt@praxis.example", "Versichertenkarten einlesen",
                                       "Automatisch vorgeschlagen", "versichertenkarten", "#0d9488", true, "Praxis",
                                       "Dr. A, Schwester B", "2026-03-02T08:00:00", "2026-03-02T10:00:00", "Erika",
                                       "Muster", "1950-12-24", "woechentlich", "2026-06-30T00:00:00.000Z", "praxis"});
    // The four times all differ, so a mix-up between any two of these neighbouring positions shows
    // in a comparison.
    all.emplace_back(KalenderTerminStatusChange{"m-21", "r-20", "vorgeschlagen", "pflege@dienst.example",
                                                fachdb::OrgSide("pflegedienst"), "2026-03-03T08:00:00.000Z",
                                                "2026-03-03T09:00:00.000Z", "2026-03-02T08:00:00.000Z",
                                                "2026-03-02T09:00:00.000Z", "zu früh"});
    all.emplace_back(KalenderTerminAktualisiert{"m-22", "r-20", "Besprechung", "Quartalsplanung", "besprechung",
                                                "#112233", false, "Raum 2", "alle", "arzt@praxis.example"});
    all.emplace_back(KalenderTerminStorniert{"m-23", "r-20"});
    return all;
}

// Passes none for each optional field by position, so the nullopt entries must match the member
// order exactly. Required texts may still be empty here, and an empty text is not the same as
// none.
inline std::vector<RelayEnvelope> envelopes_with_required_fields_only() {
    std::vector<RelayEnvelope> all;
    // The second argument, the remote reference, is required but empty, so it is present with
    // length zero.
    all.emplace_back(request_new_with("m-0", "", "a@b.example", "Erika", "Muster", "1950-12-24", "prescription", "normal"));
    all.emplace_back(StatusChange{"m-1", "r-1", "a@b.example", "received", std::nullopt});
    all.emplace_back(WgUpsert{"m-2", "r-2", "WG", std::nullopt, std::nullopt, std::nullopt, false});
    all.emplace_back(PatientUpsert{"m-3", "r-3", std::nullopt, "Erika", "Muster", "1950-12-24", true, std::nullopt});
    all.emplace_back(PatientApprovalStatus{"m-4", "r-3", "abgelehnt"});
    all.emplace_back(VersicherungStatusChange{"m-5", "r-3", "bestaetigt", std::nullopt});
    all.emplace_back(RequestDeleted{"m-6", "r-1"});
    // The four texts after the ids are all empty yet count as set, since none of them is optional.
    all.emplace_back(RequestAttachmentUpsert{"m-7", "r-1", "", "", "", ""});
    all.emplace_back(ReceivedConfirmation{"m-8", "r-1", "a@b.example"});
    // The smallest signed 64-bit value is written as a subtraction because 9223372036854775808
    // does not fit that type, and the minus sign would apply only after the literal was read.
    all.emplace_back(MedicationPlanUpsert{"m-9", "r-9", "r-3", -9223372036854775807 - 1, "p.pdf", "application/pdf",
                                          "", "a@b.example"});
    all.emplace_back(
        PatientDocumentUpsert{"m-10", "r-10", "r-3", "sonstiges", "d.pdf", "application/pdf", "", std::nullopt, "a@b"});
    all.emplace_back(DeadlineBroadcast{"m-11", 14, 28, false});
    // An empty JSON object is the shortest content used here; the field itself is still present.
    all.emplace_back(AnnahmezeitenBroadcast{"m-12", "{}"});
    // Six none values stand between the name and the final status text, so one too many or too few
    // would shift the status out of its place.
    all.emplace_back(MedicationUpsert{"m-13", "r-13", "r-3", "ASS", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, "aktiv"});
    all.emplace_back(RequestLimitBroadcast{"m-14", std::nullopt});
    all.emplace_back(HausbesuchNew{"m-15", "r-15", "a@b.example", "Erika", "Muster", "1950-12-24", std::nullopt,
                                   "sonstiges", std::nullopt, "routine", "heute", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt});
    all.emplace_back(HausbesuchStatusChange{"m-16", "r-15", "abgeschlossen", "a@b.example", std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    all.emplace_back(HausbesuchStorniert{"m-17", "r-15"});
    all.emplace_back(
        HausbesuchDokumentUpsert{"m-18", "r-18", "r-15", "f.png", "image/png", "", "a@b.example", std::nullopt});
    all.emplace_back(KommunikationNachricht{"m-19", "t-19", "n-19", "allgemein", std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, "Titel", "", "a@b.example"});
    // The texts s and e stand where the other builder has the start and end times. They are not
    // dates, so this sample suits only code that carries those fields as text without parsing
    // them.
    all.emplace_back(KalenderTerminNew{"m-20", "r-20", "a@b.example", "Termin", std::nullopt, "allgemein", "#000000",
                                       false, std::nullopt, std::nullopt, "s", "e", std::nullopt, std::nullopt,
                                       std::nullopt, "keine", std::nullopt, "pflegedienst"});
    all.emplace_back(KalenderTerminStatusChange{"m-21", "r-20", "bestaetigt", "a@b.example", std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    all.emplace_back(KalenderTerminAktualisiert{"m-22", "r-20", "T", std::nullopt, "frist", "#ffffff", true,
                                                std::nullopt, std::nullopt, "a@b.example"});
    all.emplace_back(KalenderTerminStorniert{"m-23", "r-20"});
    return all;
}

}  // namespace veltrano::relay::test
