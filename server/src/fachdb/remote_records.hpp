#pragma once
// Finding the local copy of a record that two organisations share, by its
// `remote_ref`, among the records of one partner only. An incoming message
// may touch only records of the partner that sent it; a reference that names
// another partner's record must be told apart from one that is not known yet,
// because the first is refused for good while the second may still arrive.
// Caller holds the server's one lock and has run ensure_fachdb_schema.
#include <optional>
#include <string>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

// Which table, and which of its columns ties a row to a partner.
enum class RemoteRecord {
    Request,          // requests.partner_id
    Hausbesuch,       // hausbesuche.partner_id
    KalenderTermin,   // kalender_termine.partner_id
    Thread,           // kommunikations_threads.partner_id
    Wg,               // wgs.source_partner_id (a mirrored living group)
    MirroredPatient,  // patients.source_partner_id (the partner's patient mirrored here)
    SharedPatient,    // patients.source_partner_id or assigned_partner_id (answers about a patient)
};

struct RemoteRecordMatch {
    std::optional<std::string> id;  // the partner's record (the first one, should several share the reference)
    bool held_by_other = false;     // no record of the partner, but one of somebody else
};

FachResult<RemoteRecordMatch> find_remote_record(db::Connection& conn, RemoteRecord table,
                                                 const std::string& remote_ref, const std::string& partner_id);

}  // namespace veltrano::fachdb
