#pragma once
// The organisation's own rules (settings rows with the fixed id 'singleton')
// and the rules its partners announced (one row per partner id, no foreign
// key: a row may outlive its partner). JSON texts are stored and returned as
// the caller gives them; what the numbers mean for orders is the callers'
// business. Each write is one statement. Caller holds the server's one lock
// and has run ensure_fachdb_schema on the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct ArchiveSettingsRow {
    std::int64_t archive_delay_hours = 0;
    std::string updated_at;
};

struct DeadlineSettingsRow {
    std::int64_t annahmeschluss_tage_vorher = 0;
    std::int64_t vorwarnung_tage_vorher = 0;
    bool notfall_ausnahme_erlaubt = false;
    std::string updated_at;
};

struct AnnahmezeitenRegelnRow {
    std::string hinweise_json;
    std::string updated_at;
};

struct VersichertenkartenRegelnRow {
    std::string zeitfenster_json;
    Quartalsregel quartalsregel;
    std::optional<std::string> partner_ids_json;
    std::optional<std::string> letzter_generierter_quartalsanfang;
    std::string updated_at;
};

struct PartnerDeadlineSettingsRow {
    std::string partner_id;
    std::int64_t annahmeschluss_tage_vorher = 0;
    std::int64_t vorwarnung_tage_vorher = 0;
    bool notfall_ausnahme_erlaubt = false;
    std::string received_at;
};

struct PartnerAnnahmezeitenRow {
    std::string partner_id;
    std::string hinweise_json;
    std::string received_at;
};

struct PartnerRequestLimitRow {
    std::string partner_id;
    std::optional<std::int64_t> max_open_requests;  // none: no limit
    std::string updated_at;
};

// By position: partner_id, max_open_requests, updated_at.
db::DbResult<PartnerRequestLimitRow> read_partner_request_limit_row(const db::Row& row);

// ------------------------------------------------------------ own settings

// Absent before the first write.
FachResult<std::optional<ArchiveSettingsRow>> get_archive_settings(db::Connection& conn);
// The first write sets created_at; later ones the delay and updated_at only.
FachResult<void> set_archive_settings(db::Connection& conn, std::int64_t archive_delay_hours);

FachResult<std::optional<DeadlineSettingsRow>> get_deadline_settings(db::Connection& conn);
// `settings.updated_at` is not used; the statement takes now.
FachResult<void> set_deadline_settings(db::Connection& conn, const DeadlineSettingsRow& settings);

FachResult<std::optional<AnnahmezeitenRegelnRow>> get_annahmezeiten_regeln(db::Connection& conn);
// created_by and created_at stay those of the first write.
FachResult<void> set_annahmezeiten_regeln(db::Connection& conn, const std::string& hinweise_json,
                                          const std::string& created_by);

FachResult<std::optional<VersichertenkartenRegelnRow>> get_versichertenkarten_regeln(db::Connection& conn);
// Replaces the three rule columns (an absent partner list clears it); the
// quarter the reminder job last served, created_by and created_at stay.
FachResult<void> set_versichertenkarten_regeln(db::Connection& conn, const std::string& zeitfenster_json,
                                               const std::string& quartalsregel,
                                               const std::optional<std::string>& partner_ids_json,
                                               const std::string& created_by);
// Without a rule row nothing changes and it still succeeds.
FachResult<void> set_last_generated_quarter_start(db::Connection& conn, const std::string& quarter_start);

// ------------------------------------------------------- partners' rules

FachResult<std::optional<PartnerDeadlineSettingsRow>> get_partner_deadline_settings(db::Connection& conn,
                                                                                    const std::string& partner_id);
// Table order.
FachResult<std::vector<PartnerDeadlineSettingsRow>> list_partner_deadline_settings(db::Connection& conn);
// Inserts or replaces the partner's four values; received_at as given.
FachResult<void> upsert_partner_deadline_settings(db::Connection& conn, const PartnerDeadlineSettingsRow& row);

FachResult<std::optional<PartnerAnnahmezeitenRow>> get_partner_annahmezeiten(db::Connection& conn,
                                                                            const std::string& partner_id);
// received_at as given.
FachResult<void> upsert_partner_annahmezeiten(db::Connection& conn, const PartnerAnnahmezeitenRow& row);

FachResult<std::optional<PartnerRequestLimitRow>> get_partner_request_limit(db::Connection& conn,
                                                                            const std::string& partner_id);
// Table order.
FachResult<std::vector<PartnerRequestLimitRow>> list_partner_request_limits(db::Connection& conn);
// None stores NULL (no limit); updated_at is now.
FachResult<void> upsert_partner_request_limit(db::Connection& conn, const std::string& partner_id,
                                              std::optional<std::int64_t> max_open_requests);

// The open orders that a partner's limit counts: requests to `partner_id`
// with direction "outgoing" whose status is not "issued", "rejected" or
// "completed".
FachResult<std::int64_t> count_open_outgoing_requests(db::Connection& conn, const std::string& partner_id);

}  // namespace veltrano::fachdb
