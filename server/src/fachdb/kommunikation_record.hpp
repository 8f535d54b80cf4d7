#pragma once
// A thread's and a message's fields, declared once.
//
// `ThreadSubject` is what both sides know of a thread: its kind, the case
// and patient it is about, its title; it travels in every
// kommunikation_nachricht envelope. `ThreadContent` adds the case's local
// id, which only this server knows (`vorgang_id`, beside the kind). The body
// of POST /kommunikation/threads/fuer-vorgang, the new thread, the row with
// its column list and the replies are made from these tables, and the copies
// between them copy these parts whole. A field is added here, in the
// migration that gives `kommunikations_threads` its column, and nowhere
// else.
//
// A message's content is its text and who sent it (`NachrichtContent`). The
// one place where its forms differ: the envelope calls the sender
// `gesendet_von_email` (`NachrichtContent::sent()`), and names the thread's
// and the message's references `thread_remote_ref` and
// `nachricht_remote_ref` in its head.
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct ThreadSubject {
    VorgangTyp vorgang_typ;
    std::optional<std::string> vorgang_remote_ref;
    std::optional<std::string> patient_first_name;
    std::optional<std::string> patient_last_name;
    std::optional<std::string> patient_dob;
    std::string titel;

    // The three parts stand apart where the local case id comes in.
    static constexpr auto kind() {
        return std::tuple{json::required("vorgang_typ", &ThreadSubject::vorgang_typ)};
    }
    // The case and the patient: each may be missing.
    static constexpr auto about() {
        using S = ThreadSubject;
        return std::tuple{json::optional("vorgang_remote_ref", &S::vorgang_remote_ref),
                          json::optional("patient_first_name", &S::patient_first_name),
                          json::optional("patient_last_name", &S::patient_last_name),
                          json::optional("patient_dob", &S::patient_dob)};
    }
    static constexpr auto title() { return std::tuple{json::required("titel", &ThreadSubject::titel)}; }
    static constexpr auto fields() { return std::tuple_cat(kind(), about(), title()); }

    friend bool operator==(const ThreadSubject&, const ThreadSubject&) = default;
};

struct ThreadContent : ThreadSubject {
    std::optional<std::string> vorgang_id;

    static constexpr auto fields() {
        return std::tuple_cat(ThreadSubject::kind(),
                              std::tuple{json::optional("vorgang_id", &ThreadContent::vorgang_id)},
                              ThreadSubject::about(), ThreadSubject::title());
    }
};

struct NewThread : ThreadContent {
    std::string partner_id;
    std::optional<std::string> remote_ref;  // none: a fresh reference
};

struct KommunikationsThreadRow : ThreadContent {
    std::string id;
    std::string remote_ref;
    std::string partner_id;
    std::string created_at;
    std::string updated_at;

    // Every column, in the table's order; the replies are made from it too.
    static constexpr auto columns() {
        using R = KommunikationsThreadRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id), json::field("remote_ref", &R::remote_ref),
                                         json::field("partner_id", &R::partner_id)},
                              ThreadContent::fields(),
                              std::tuple{json::field("created_at", &R::created_at),
                                         json::field("updated_at", &R::updated_at)});
    }
};

struct NachrichtContent {
    std::string text;
    std::string gesendet_von;

    static constexpr auto fields() {
        return std::tuple{json::field("text", &NachrichtContent::text),
                          json::field("gesendet_von", &NachrichtContent::gesendet_von)};
    }
    // As the envelope names them.
    static constexpr auto sent() { return json::renamed(fields(), "gesendet_von", "gesendet_von_email"); }

    friend bool operator==(const NachrichtContent&, const NachrichtContent&) = default;
};

struct KommunikationsNachrichtRow : NachrichtContent {
    std::string id;
    std::string remote_ref;
    std::string thread_id;
    NachrichtRichtung richtung;
    std::string gesendet_am;
    std::optional<std::string> gelesen_am;  // none: unread

    // Every column, in the table's order; the reply is made from it too.
    static constexpr auto columns() {
        using R = KommunikationsNachrichtRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id), json::field("remote_ref", &R::remote_ref),
                                         json::field("thread_id", &R::thread_id),
                                         json::field("richtung", &R::richtung)},
                              NachrichtContent::fields(),
                              std::tuple{json::field("gesendet_am", &R::gesendet_am),
                                         json::field("gelesen_am", &R::gelesen_am)});
    }
};

}  // namespace veltrano::fachdb
