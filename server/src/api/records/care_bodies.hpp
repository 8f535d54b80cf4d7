/*
 * Defines what clients send to the care routes. Visits, threads for a case and appointments
 * inherit their content from the fachdb records and take the field list from there, adding at most
 * the partner in front. A field added to such a content record therefore changes the accepted
 * request body without an edit here, and also shifts places in its array form. The other bodies
 * list their own few keys, and the item they act on comes from the path.
 */
#pragma once
// Request bodies of the care routes: home visits, threads and messages,
// calendar appointments. Values are not checked while decoding; the tables'
// value sets refuse what does not belong when it is stored.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/hausbesuch_record.hpp"
#include "fachdb/kalender_record.hpp"
#include "fachdb/kommunikation_record.hpp"

namespace veltrano::api {

// POST /hausbesuche: the partner, then the visit's content.
struct NeuerHausbesuchRequest : fachdb::HausbesuchContent {
    std::string partner_id;
    static constexpr std::string_view json_name = "NeuerHausbesuchRequest";
    static constexpr auto json_fields() {
        // partner_id is joined in front, so it takes the first place of the array form and the
        // visit's fields each move back by one. In the object form the position does not matter.
        return std::tuple_cat(std::tuple{json::required("partner_id", &NeuerHausbesuchRequest::partner_id)},
                              fachdb::HausbesuchContent::fields());
    }
};

// POST /hausbesuche/{id}/termin-vorschlagen
struct TerminVorschlagRequest {
    // Kept as the text that was sent; decoding does not test whether it is a date.
    std::string termin;
    std::optional<std::string> kommentar;
    static constexpr std::string_view json_name = "TerminVorschlagRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("termin", &TerminVorschlagRequest::termin),
                          json::optional("kommentar", &TerminVorschlagRequest::kommentar)};
    }
};

// POST /hausbesuche/{id}/bestaetigen and /durchfuehren
struct HausbesuchKommentarRequest {
    // The only field, and optional, so an empty object is a complete body. Two routes share this
    // record, and a change for one affects the other.
    std::optional<std::string> kommentar;
    static constexpr std::string_view json_name = "HausbesuchKommentarRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("kommentar", &HausbesuchKommentarRequest::kommentar)};
    }
};

// POST /hausbesuche/{id}/ablehnen
struct HausbesuchAblehnenRequest {
    std::optional<std::string> grund;
    static constexpr std::string_view json_name = "HausbesuchAblehnenRequest";
    static constexpr auto json_fields() { return std::tuple{json::optional("grund", &HausbesuchAblehnenRequest::grund)}; }
};

// POST /hausbesuche/{id}/rueckfrage
struct HausbesuchRueckfrageRequest {
    // Required, unlike `grund` in a refusal, because a query without a question says nothing.
    // Required means present, though: an empty string still decodes.
    std::string frage;
    static constexpr std::string_view json_name = "HausbesuchRueckfrageRequest";
    static constexpr auto json_fields() { return std::tuple{json::required("frage", &HausbesuchRueckfrageRequest::frage)}; }
};

// POST /hausbesuche/{id}/dokumente
struct HausbesuchDokumentUploadRequest {
    std::string file_name;
    // Hex spends two characters on each byte, so a 5 MB file arrives as 10 MB of text. A body
    // limit for this route has to allow for the doubling.
    json::TextInBody file_hex;
    std::optional<std::string> notiz;
    static constexpr std::string_view json_name = "HausbesuchDokumentUploadRequest";
    static constexpr auto json_fields() {
        using B = HausbesuchDokumentUploadRequest;
        return std::tuple{json::required("file_name", &B::file_name), json::required("file_hex", &B::file_hex),
                          json::optional("notiz", &B::notiz)};
    }
};

// POST /kommunikation/threads/fuer-vorgang: the partner, then the thread's
// content. As an array, `titel` comes last, behind the five optional places.
struct ThreadFuerVorgangRequest : fachdb::ThreadContent {
    std::string partner_id;
    static constexpr std::string_view json_name = "ThreadFuerVorgangRequest";
    static constexpr auto json_fields() {
        return std::tuple_cat(std::tuple{json::required("partner_id", &ThreadFuerVorgangRequest::partner_id)},
                              fachdb::ThreadContent::fields());
    }
};

// POST /kommunikation/threads
struct NeuerAllgemeinerThreadRequest {
    // All three keys must be present: this thread is tied to no case, so its title and first text
    // have to come from the client.
    std::string partner_id;
    std::string titel;
    std::string text;
    static constexpr std::string_view json_name = "NeuerAllgemeinerThreadRequest";
    static constexpr auto json_fields() {
        using B = NeuerAllgemeinerThreadRequest;
        return std::tuple{json::required("partner_id", &B::partner_id), json::required("titel", &B::titel),
                          json::required("text", &B::text)};
    }
};

// POST /kommunikation/threads/{id}/nachrichten
struct NeueNachrichtRequest {
    // The thread is named by the path, so the text is all that is left to send.
    std::string text;
    static constexpr std::string_view json_name = "NeueNachrichtRequest";
    static constexpr auto json_fields() { return std::tuple{json::required("text", &NeueNachrichtRequest::text)}; }
};

// POST /kalender/termine: the partner (none: a private entry), then the
// appointment's content.
struct NeuerKalenderTerminRequest : fachdb::KalenderTerminContent {
    // Optional here, while visits and threads require it. A client that forgets the key gets no
    // error but a private entry.
    std::optional<std::string> partner_id;
    static constexpr std::string_view json_name = "NeuerKalenderTerminRequest";
    static constexpr auto json_fields() {
        // The partner keeps the first place of the array form even when there is none, so a
        // private entry starts with null there.
        return std::tuple_cat(std::tuple{json::optional("partner_id", &NeuerKalenderTerminRequest::partner_id)},
                              fachdb::KalenderTerminContent::fields());
    }
};

// POST /kalender/termine/{id}/bearbeiten: the details an edit sets.
struct KalenderTerminBearbeitenRequest : fachdb::KalenderTerminDetails {
    // Adds no member, only a name of its own. There is no partner_id, so an edit cannot hand the
    // appointment to another partner through this body.
    static constexpr std::string_view json_name = "KalenderTerminBearbeitenRequest";
    static constexpr auto json_fields() { return fachdb::KalenderTerminDetails::fields(); }
};

// POST /kalender/termine/{id}/vorschlagen
struct KalenderTerminVorschlagenRequest {
    // A proposal always gives both ends, even if only one of them moves. Decoding does not compare
    // them, so an `ende` before `start` gets through this step.
    std::string start;
    std::string ende;
    static constexpr std::string_view json_name = "KalenderTerminVorschlagenRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("start", &KalenderTerminVorschlagenRequest::start),
                          json::required("ende", &KalenderTerminVorschlagenRequest::ende)};
    }
};

// POST /kalender/termine/{id}/ablehnen
struct KalenderTerminAblehnenRequest {
    // A refusal may come without a reason; the member then stays empty.
    std::optional<std::string> grund;
    static constexpr std::string_view json_name = "KalenderTerminAblehnenRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("grund", &KalenderTerminAblehnenRequest::grund)};
    }
};

}  // namespace veltrano::api
