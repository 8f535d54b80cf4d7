#pragma once
// Reply shapes of the care routes. Each is the store's row under the keys
// the clients read, in declared order (written directly) or in byte order of
// the keys (as a JSON value, for the replies assembled as objects).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/json/fields.hpp"
#include "fachdb/hausbesuche.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/kommunikation.hpp"

namespace veltrano::api {

namespace detail {
inline constexpr auto kHausbesuchColumns = fachdb::HausbesuchRow::columns();
inline constexpr std::array<std::string_view, 1> kHausbesuchColumnsNotShown{"deleted"};
}  // namespace detail

// A home visit: every column but `deleted`.
struct HausbesuchReply : fachdb::HausbesuchRow {
    explicit HausbesuchReply(fachdb::HausbesuchRow r) : fachdb::HausbesuchRow(std::move(r)) {}
    static constexpr auto json_fields() {
        return json::reply_fields(json::without<detail::kHausbesuchColumns, detail::kHausbesuchColumnsNotShown>());
    }
};

struct HausbesuchVerlaufReply : fachdb::HausbesuchVerlaufRow {
    explicit HausbesuchVerlaufReply(fachdb::HausbesuchVerlaufRow r) : fachdb::HausbesuchVerlaufRow(std::move(r)) {}
    static constexpr auto json_fields() {
        using R = fachdb::HausbesuchVerlaufRow;
        return std::tuple{json::field("aktion", &R::aktion), json::field("detail", &R::detail),
                          json::field("akteur", &R::akteur), json::field("erstellt_am", &R::erstellt_am)};
    }
};

struct HausbesuchDokumentReply : fachdb::HausbesuchDokumentRow {
    explicit HausbesuchDokumentReply(fachdb::HausbesuchDokumentRow r) : fachdb::HausbesuchDokumentRow(std::move(r)) {}
    static constexpr auto json_fields() {
        using R = fachdb::HausbesuchDokumentRow;
        return std::tuple{json::field("id", &R::id),
                          json::field("file_name", &R::file_name),
                          json::field("mime_type", &R::mime_type),
                          json::field("size_bytes", &R::size_bytes),
                          json::field("notiz", &R::notiz),
                          json::field("uploaded_by", &R::uploaded_by),
                          json::field("uploaded_at", &R::uploaded_at)};
    }
};

#define VELTRANO_THREAD_FIELDS(R)                                                                             \
    json::field("id", &R::id), json::field("remote_ref", &R::remote_ref), json::field("partner_id", &R::partner_id), \
        json::field("vorgang_typ", &R::vorgang_typ), json::field("vorgang_id", &R::vorgang_id),               \
        json::field("vorgang_remote_ref", &R::vorgang_remote_ref),                                            \
        json::field("patient_first_name", &R::patient_first_name),                                            \
        json::field("patient_last_name", &R::patient_last_name), json::field("patient_dob", &R::patient_dob), \
        json::field("titel", &R::titel), json::field("created_at", &R::created_at),                           \
        json::field("updated_at", &R::updated_at)

struct ThreadReply : fachdb::KommunikationsThreadRow {
    explicit ThreadReply(fachdb::KommunikationsThreadRow r) : fachdb::KommunikationsThreadRow(std::move(r)) {}
    static constexpr auto json_fields() {
        using R = fachdb::KommunikationsThreadRow;
        return std::tuple{VELTRANO_THREAD_FIELDS(R)};
    }
};

// A thread of the list: the thread's twelve keys, then its last message and unread count.
struct ThreadListReply : fachdb::KommunikationsThreadRow {
    std::optional<std::string> letzte_nachricht;
    std::optional<std::string> letzte_nachricht_am;
    std::int64_t ungelesen_anzahl = 0;
    explicit ThreadListReply(fachdb::ThreadListRow r)
        : fachdb::KommunikationsThreadRow(std::move(r.thread)),
          letzte_nachricht(std::move(r.letzte_nachricht)),
          letzte_nachricht_am(std::move(r.letzte_nachricht_am)),
          ungelesen_anzahl(r.ungelesen_anzahl) {}
    static constexpr auto json_fields() {
        using R = fachdb::KommunikationsThreadRow;
        using L = ThreadListReply;
        return std::tuple{VELTRANO_THREAD_FIELDS(R), json::field("letzte_nachricht", &L::letzte_nachricht),
                          json::field("letzte_nachricht_am", &L::letzte_nachricht_am),
                          json::field("ungelesen_anzahl", &L::ungelesen_anzahl)};
    }
};

#undef VELTRANO_THREAD_FIELDS

struct NachrichtReply : fachdb::KommunikationsNachrichtRow {
    explicit NachrichtReply(fachdb::KommunikationsNachrichtRow r) : fachdb::KommunikationsNachrichtRow(std::move(r)) {}
    static constexpr auto json_fields() {
        using R = fachdb::KommunikationsNachrichtRow;
        return std::tuple{json::field("id", &R::id),
                          json::field("richtung", &R::richtung),
                          json::field("text", &R::text),
                          json::field("gesendet_von", &R::gesendet_von),
                          json::field("gesendet_am", &R::gesendet_am),
                          json::field("gelesen_am", &R::gelesen_am)};
    }
};

// An appointment: every column, the times under `start` and `ende`.
struct KalenderTerminReply : fachdb::KalenderTerminRow {
    explicit KalenderTerminReply(fachdb::KalenderTerminRow r) : fachdb::KalenderTerminRow(std::move(r)) {}
    static constexpr auto json_fields() { return json::reply_fields(fachdb::KalenderTerminRow::fields()); }
};

}  // namespace veltrano::api
