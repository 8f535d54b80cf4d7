/*
 * Answers in one query which local row a partner holds under a shared reference and whether that
 * reference occurs in the table at all. The requested table picks a constant SQL text, the
 * reference and the partner's id are bound to it as ?1 and ?2, and its single result row is folded
 * into a match. The outer SELECT has no FROM, so a row comes back even when nothing matches, and
 * an unknown reference is an empty match instead of an error.
 */
#include "fachdb/remote_records.hpp"

#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// One statement per table: the partner's first record with the reference,
// and whether any record has it. Table and column names are constants.
std::string_view lookup_sql(RemoteRecord table) {
    switch (table) {
        case RemoteRecord::Request:
            // Several requests of one partner can match here, so the rowid order fixes which is
            // taken: the one with the lowest rowid.
            return "SELECT (SELECT id FROM requests WHERE remote_ref = ?1 AND partner_id = ?2 ORDER BY rowid LIMIT 1), "
                   "EXISTS (SELECT 1 FROM requests WHERE remote_ref = ?1)";
        case RemoteRecord::Hausbesuch:
            return "SELECT (SELECT id FROM hausbesuche WHERE remote_ref = ?1 AND partner_id = ?2), "
                   "EXISTS (SELECT 1 FROM hausbesuche WHERE remote_ref = ?1)";
        case RemoteRecord::KalenderTermin:
            return "SELECT (SELECT id FROM kalender_termine WHERE remote_ref = ?1 AND partner_id = ?2), "
                   "EXISTS (SELECT 1 FROM kalender_termine WHERE remote_ref = ?1)";
        case RemoteRecord::Thread:
            return "SELECT (SELECT id FROM kommunikations_threads WHERE remote_ref = ?1 AND partner_id = ?2), "
                   "EXISTS (SELECT 1 FROM kommunikations_threads WHERE remote_ref = ?1)";
        case RemoteRecord::Wg:
            return "SELECT (SELECT id FROM wgs WHERE remote_ref = ?1 AND source_partner_id = ?2), "
                   "EXISTS (SELECT 1 FROM wgs WHERE remote_ref = ?1)";
        case RemoteRecord::MirroredPatient:
            return "SELECT (SELECT id FROM patients WHERE remote_ref = ?1 AND source_partner_id = ?2), "
                   "EXISTS (SELECT 1 FROM patients WHERE remote_ref = ?1)";
        // A row whose source partner is NULL and whose assigned partner is P is found for P here,
        // while MirroredPatient would report the same row as held by another.
        case RemoteRecord::SharedPatient:
            return "SELECT (SELECT id FROM patients WHERE remote_ref = ?1 "
                   "AND (source_partner_id = ?2 OR assigned_partner_id = ?2)), "
                   "EXISTS (SELECT 1 FROM patients WHERE remote_ref = ?1)";
    }
    return {};
}

}  // namespace

FachResult<RemoteRecordMatch> find_remote_record(db::Connection& conn, RemoteRecord table,
                                                 const std::string& remote_ref, const std::string& partner_id) {
    return query_single<RemoteRecordMatch>(
        conn, lookup_sql(table), {remote_ref, partner_id}, [](const db::Row& row) -> db::DbResult<RemoteRecordMatch> {
            auto id = row.opt_text(0);
            if (!id) return std::unexpected(id.error());
            auto exists = row.flag(1);
            if (!exists) return std::unexpected(exists.error());
            RemoteRecordMatch m;
            // The id is NULL when the partner has no such row. NULL with 1 means held by another,
            // NULL with 0 means unknown, and a found id gives false even if other partners hold
            // the reference too.
            m.held_by_other = !*id && *exists;
            m.id = std::move(*id);
            return m;
        });
}

}  // namespace veltrano::fachdb
