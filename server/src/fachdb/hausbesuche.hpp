#pragma once
// The home-visit tables: `hausbesuche` (a care service asks a partner
// practice to visit a patient at home; both organisations keep a copy tied
// by `remote_ref`), its append-only history `hausbesuch_verlauf` and its
// files `hausbesuch_dokumente`. The store checks no status transitions; the
// table's value sets refuse what does not belong. Functions of several
// statements open no savepoint themselves: a caller that must not leave half
// of them behind wraps them in `in_savepoint`. Caller holds the server's one
// lock and has run ensure_fachdb_schema on the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/care_patient_set.hpp"
#include "fachdb/error.hpp"
#include "fachdb/hausbesuch_record.hpp"
#include "fachdb/stored_file.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct HausbesuchVerlaufRow {
    std::string id;
    std::string hausbesuch_id;
    VerlaufAktion aktion;
    std::optional<std::string> detail;
    std::string akteur;
    std::string erstellt_am;
};

struct HausbesuchDokumentRow {
    std::string id;
    std::string remote_ref;
    std::string hausbesuch_id;
    std::string file_name;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::optional<std::string> notiz;
    std::string uploaded_by;
    std::string uploaded_at;
};

// The optional values of a status change; none keeps what the column holds.
struct HausbesuchStatusValues {
    std::optional<std::string> vorgeschlagen_von{};
    std::optional<std::string> vorgeschlagener_termin{};
    std::optional<std::string> bestaetigter_termin{};
    std::optional<std::string> ablehnungsgrund{};
    std::optional<std::string> durchfuehrung_notiz{};
};

// NotFound for an unknown id; `deleted` is not looked at.
FachResult<HausbesuchRow> get_hausbesuch(db::Connection& conn, const std::string& id);
FachResult<std::optional<HausbesuchRow>> get_hausbesuch_by_remote_ref(db::Connection& conn,
                                                                      const std::string& remote_ref);
// Rows with deleted = 0, newest created_at first.
FachResult<std::vector<HausbesuchRow>> list_hausbesuche(db::Connection& conn,
                                                         const std::optional<std::string>& partner_id,
                                                         const std::optional<std::string>& direction = std::nullopt);
// Status "neu_angefragt" and the history entry "angefragt" by `created_by`;
// the new id. A failed history entry leaves the visit row behind.
FachResult<std::string> insert_hausbesuch(db::Connection& conn, const NewHausbesuch& h);
// Sets status and updated_at, and each given value; an unknown id changes nothing.
FachResult<void> update_hausbesuch_status(db::Connection& conn, const std::string& id, const std::string& status,
                                          const HausbesuchStatusValues& values = {});
// "storniert" and updated_at only; an unknown id changes nothing.
FachResult<void> cancel_hausbesuch(db::Connection& conn, const std::string& id);
FachResult<void> add_hausbesuch_verlauf(db::Connection& conn, const std::string& hausbesuch_id,
                                        VerlaufAktion aktion, const std::optional<std::string>& detail,
                                        const std::string& akteur);
// Oldest first.
FachResult<std::vector<HausbesuchVerlaufRow>> list_hausbesuch_verlauf(db::Connection& conn,
                                                                       const std::string& hausbesuch_id);
// Stores name and type unchanged; the upload rules are the caller's. The new id.
FachResult<std::string> insert_hausbesuch_dokument(db::Connection& conn, const std::string& hausbesuch_id,
                                                   const std::string& file_name, const std::string& mime_type,
                                                   const std::vector<std::uint8_t>& content,
                                                   const std::optional<std::string>& notiz,
                                                   const std::string& uploaded_by,
                                                   const std::optional<std::string>& remote_ref = std::nullopt);
// Metadata without the content, newest upload first.
FachResult<std::vector<HausbesuchDokumentRow>> list_hausbesuch_dokumente(db::Connection& conn,
                                                                          const std::string& hausbesuch_id);
// The document of this id under this visit; NotFound for an unknown id and
// for a document of another visit.
FachResult<StoredFile> get_hausbesuch_dokument_file(db::Connection& conn, const std::string& hausbesuch_id,
                                                    const std::string& dokument_id);

// The visits of these patients (by reference or key), oldest first, and
// their removal with history and files; the number of visits removed.
FachResult<std::vector<HausbesuchRow>> list_hausbesuche_of_patients(db::Connection& conn, const CarePatientSet& set);
FachResult<std::int64_t> delete_hausbesuche_of_patients(db::Connection& conn, const CarePatientSet& set);

}  // namespace veltrano::fachdb
