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

namespace detail {
inline constexpr auto kNachrichtColumns = fachdb::KommunikationsNachrichtRow::columns();
inline constexpr std::array<std::string_view, 2> kNachrichtColumnsNotShown{"remote_ref", "thread_id"};
}  // namespace detail

// A thread: every column.
struct ThreadReply : fachdb::KommunikationsThreadRow {
    explicit ThreadReply(fachdb::KommunikationsThreadRow r) : fachdb::KommunikationsThreadRow(std::move(r)) {}
    static constexpr auto json_fields() { return json::reply_fields(fachdb::KommunikationsThreadRow::columns()); }
};

// A thread of the list: the thread's columns, then its last message and unread count.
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
        using L = ThreadListReply;
        return std::tuple_cat(json::reply_fields(fachdb::KommunikationsThreadRow::columns()),
                              std::tuple{json::field("letzte_nachricht", &L::letzte_nachricht),
                                         json::field("letzte_nachricht_am", &L::letzte_nachricht_am),
                                         json::field("ungelesen_anzahl", &L::ungelesen_anzahl)});
    }
};

// A message: every column but the two references.
struct NachrichtReply : fachdb::KommunikationsNachrichtRow {
    explicit NachrichtReply(fachdb::KommunikationsNachrichtRow r) : fachdb::KommunikationsNachrichtRow(std::move(r)) {}
    static constexpr auto json_fields() {
        return json::without<detail::kNachrichtColumns, detail::kNachrichtColumnsNotShown>();
    }
};

// An appointment: every column, the times under `start` and `ende`.
struct KalenderTerminReply : fachdb::KalenderTerminRow {
    explicit KalenderTerminReply(fachdb::KalenderTerminRow r) : fachdb::KalenderTerminRow(std::move(r)) {}
    static constexpr auto json_fields() { return json::reply_fields(fachdb::KalenderTerminRow::fields()); }
};

}  // namespace veltrano::api
