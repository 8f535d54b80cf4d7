#pragma once
// Conversations with one partner organisation (`kommunikations_threads`),
// about a case or general, and their messages (`kommunikations_nachrichten`)
// with a read mark each. A thread's `remote_ref` ties its two copies; a
// thread's `updated_at` follows its latest message. Functions of several
// statements open no savepoint themselves. Caller holds the server's one lock
// and has run ensure_fachdb_schema on the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/care_patient_set.hpp"
#include "fachdb/error.hpp"
#include "fachdb/kommunikation_record.hpp"

namespace veltrano::fachdb {

struct ThreadListRow {
    KommunikationsThreadRow thread;
    std::optional<std::string> letzte_nachricht;
    std::optional<std::string> letzte_nachricht_am;
    std::int64_t ungelesen_anzahl = 0;
};

// NotFound for an unknown id.
FachResult<KommunikationsThreadRow> get_thread(db::Connection& conn, const std::string& id);
FachResult<std::optional<KommunikationsThreadRow>> get_thread_by_remote_ref(db::Connection& conn,
                                                                            const std::string& remote_ref);
FachResult<std::string> insert_thread(db::Connection& conn, const NewThread& t);
// With a `vorgang_id`: the first thread of that partner, kind and case,
// unchanged. Otherwise, or when there is none, a new thread as read back.
FachResult<KommunikationsThreadRow> get_or_create_thread(db::Connection& conn, const NewThread& t);
// Most recent activity first; with the last message and the unread count.
FachResult<std::vector<ThreadListRow>> list_threads(db::Connection& conn, const std::optional<std::string>& partner_id);
// One reading of the clock for gesendet_am, for gelesen_am of an own
// ("eigene") message and for the thread's updated_at. The new id.
FachResult<std::string> insert_nachricht(db::Connection& conn, const std::string& thread_id, const std::string& text,
                                         const std::string& gesendet_von, const std::string& richtung,
                                         const std::optional<std::string>& remote_ref = std::nullopt);
// Oldest first.
FachResult<std::vector<KommunikationsNachrichtRow>> list_nachrichten(db::Connection& conn,
                                                                      const std::string& thread_id);
// Marks every unread message of the thread read now; how many it marked.
FachResult<std::int64_t> mark_thread_read(db::Connection& conn, const std::string& thread_id);

// The threads about these patients (by key), oldest first, and their
// removal with their messages; the number of threads removed.
FachResult<std::vector<KommunikationsThreadRow>> list_threads_of_patients(db::Connection& conn,
                                                                          const CarePatientSet& set);
FachResult<std::int64_t> delete_threads_of_patients(db::Connection& conn, const CarePatientSet& set);

}  // namespace veltrano::fachdb
