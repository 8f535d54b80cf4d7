/*
 * Gathers or erases what is stored about one patient, matched by exact first name, last name and
 * birth date. The export makes one entry per register row of that key, with its documents, plans,
 * medications and WG. The erasure first collects ids and references, because later steps overwrite
 * or delete the values by which rows are found, and carries them through the steps as JSON arrays.
 * Register rows and requests stay with placeholder names, while documents, plans, automations,
 * care rows and queued envelopes are deleted. Answers kept for idempotency keys come last, since
 * they are looked up by the names gathered on the way.
 */
#include "fachdb/patient_erasure.hpp"

#include <cstdio>

#include "fachdb/hausbesuche.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/kommunikation.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// A list of texts as one JSON array parameter, which statements read with
// json_each: one bound value however many references a patient has.
std::string json_text_array(const std::vector<std::string>& texts) {
    // An empty list gives `[]`, from which json_each yields no row, so a statement using it
    // matches nothing rather than failing.
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        // Read as unsigned: where char is signed, the bytes of an umlaut would be negative, fall
        // below 0x20 and be escaped as control characters. As it is, UTF-8 passes through
        // unchanged.
        for (const unsigned char c : texts[i]) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

FachResult<std::vector<std::string>> texts(db::Connection& conn, std::string_view sql, const db::Params& params) {
    return query_list<std::string>(conn, sql, params, [](const db::Row& row) { return row.text(0); });
}

// A draft patient entry or an envelope that names the key or an erased reference.
constexpr const char* kDraftEntryMatches =
    "CASE WHEN e.type = 'object' THEN "
    "  (json_extract(e.value, '$.firstName') = ?1 AND json_extract(e.value, '$.lastName') = ?2 "
    "   AND json_extract(e.value, '$.dob') = ?3) "
    "  OR json_extract(e.value, '$.remoteRef') IN (SELECT value FROM json_each(?4)) "
    "ELSE 0 END";

// The ids and references of the home visits, calendar entries and threads
// about the patient.
FachResult<std::vector<std::string>> names_of_care_rows(db::Connection& conn, const CarePatientSet& care) {
    // The three row types differ, but each has `id` and `remote_ref`, which is all the generic
    // lambda needs.
    std::vector<std::string> out;
    const auto add = [&](const auto& rows) {
        for (const auto& row : rows) {
            out.push_back(row.id);
            out.push_back(row.remote_ref);
        }
    };
    auto visits = list_hausbesuche_of_patients(conn, care);
    if (!visits) return std::unexpected(visits.error());
    add(*visits);
    auto appointments = list_kalender_termine_of_patients(conn, care);
    if (!appointments) return std::unexpected(appointments.error());
    add(*appointments);
    auto threads = list_threads_of_patients(conn, care);
    if (!threads) return std::unexpected(threads.error());
    add(*threads);
    return out;
}

}  // namespace

FachResult<std::vector<PatientExportRow>> export_register_rows(db::Connection& conn, const PatientKey& key) {
    // `deleted` is not tested, so rows marked deleted are exported too, and a key entered twice
    // gives two entries, the older first. Once erased, a row no longer carries the key and is not
    // found.
    auto patients = query_list<PatientRow>(
        conn, "SELECT * FROM patients WHERE first_name = ?1 AND last_name = ?2 AND dob = ?3 ORDER BY created_at",
        {key.first_name, key.last_name, key.dob}, read_patient_row);
    if (!patients) return std::unexpected(patients.error());
    std::vector<PatientExportRow> out;
    out.reserve(patients->size());
    for (auto& p : *patients) {
        PatientExportRow row;
        auto docs = list_patient_documents(conn, p.id);
        if (!docs) return std::unexpected(docs.error());
        auto plans = list_medication_plans(conn, p.id);
        if (!plans) return std::unexpected(plans.error());
        auto meds = list_patient_medications(conn, p.id);
        if (!meds) return std::unexpected(meds.error());
        // A WG that is gone leaves `row.wg` empty and the export goes on; another error ends it,
        // so that a failed read is not passed off as a patient without a WG.
        if (p.wg_id) {
            auto wg = get_wg(conn, *p.wg_id);
            if (wg) row.wg = std::move(*wg);
            else if (wg.error().kind != FachDbError::Kind::NotFound) return std::unexpected(wg.error());
        }
        row.patient = std::move(p);
        row.documents = std::move(*docs);
        row.medication_plans = std::move(*plans);
        row.medications = std::move(*meds);
        out.push_back(std::move(row));
    }
    return out;
}

FachResult<ErasureResult> erase_patient_data(db::Connection& conn, const PatientKey& key) {
    // One savepoint encloses all steps, and each error returns from the lambda at once, so no
    // later step runs on a half-finished erasure.
    return in_savepoint(conn, [&]() -> FachResult<ErasureResult> {
        const db::Params by_key{key.first_name, key.last_name, key.dob};
        // Read before the register rows are overwritten, which removes the key from them. When the
        // register has no such patient both lists are empty, yet the steps that match by key still
        // run, as requests or care rows may name somebody without a register row.
        auto ids = texts(conn, "SELECT id FROM patients WHERE first_name = ?1 AND last_name = ?2 AND dob = ?3", by_key);
        if (!ids) return std::unexpected(ids.error());
        auto refs = texts(conn, "SELECT remote_ref FROM patients WHERE first_name = ?1 AND last_name = ?2 AND dob = ?3",
                          by_key);
        if (!refs) return std::unexpected(refs.error());
        const std::string id_list = json_text_array(*ids);
        const std::string ref_list = json_text_array(*refs);
        const db::Params key_and_refs{key.first_name, key.last_name, key.dob, ref_list};

        // The reference also catches a request whose name is spelt differently from the
        // register's: with `Maier` in the register and `Meyer` in the request, the key fails but
        // an equal `patient_remote_ref` still matches. The ids are kept because the names are gone
        // after the update below.
        auto requests = texts(conn,
                              "SELECT id FROM requests WHERE (patient_first_name = ?1 AND patient_last_name = ?2 "
                              "AND patient_dob = ?3) OR patient_remote_ref IN (SELECT value FROM json_each(?4))",
                              key_and_refs);
        if (!requests) return std::unexpected(requests.error());
        const std::string request_list = json_text_array(*requests);
        // Envelopes about the erased requests (files among them) name them by these.
        auto request_refs = texts(conn,
                                  "SELECT remote_ref FROM requests WHERE remote_ref IS NOT NULL AND "
                                  "id IN (SELECT value FROM json_each(?1))",
                                  {request_list});
        if (!request_refs) return std::unexpected(request_refs.error());
        // Used for the outbox alone; `ref_list` keeps to the patient's own references, as drafts
        // and automations are compared with those.
        std::vector<std::string> all_refs = *refs;
        all_refs.insert(all_refs.end(), request_refs->begin(), request_refs->end());

        // A file goes with the erased requests unless a request that is not
        // erased also shows it; its links go with it by the foreign key.
        if (auto r = execute(conn,
                             "WITH erased(id) AS (SELECT value FROM json_each(?1)) "
                             "DELETE FROM request_attachments WHERE id IN ("
                             " SELECT a.id FROM request_attachments a WHERE a.request_id IN erased "
                             " AND NOT EXISTS (SELECT 1 FROM request_attachment_links l "
                             "   WHERE l.attachment_id = a.id AND l.request_id NOT IN erased))",
                             {request_list});
            !r)
            return std::unexpected(r.error());

        // The requests stay as rows with both name fields set to the same placeholder, so `?2`
        // serves twice. The number of rows changed becomes the result of the erasure.
        auto anonymised = execute(conn,
                                  "UPDATE requests SET patient_first_name = ?2, patient_last_name = ?2, "
                                  "patient_dob = ?3 WHERE id IN (SELECT value FROM json_each(?1))",
                                  {request_list, std::string(kErasedName), std::string(kErasedDob)});
        if (!anonymised) return std::unexpected(anonymised.error());

        // The order matters for the first two: the shares are found through the documents'
        // references, so deleting the documents first would leave the subquery empty and the
        // shares behind.
        for (const char* sql : {"DELETE FROM partner_shares WHERE record_family = 'patient_document' AND remote_ref IN "
                                "(SELECT remote_ref FROM patient_documents WHERE patient_id IN "
                                "(SELECT value FROM json_each(?1)))",
                                "DELETE FROM patient_documents WHERE patient_id IN (SELECT value FROM json_each(?1))",
                                "DELETE FROM medication_plans WHERE patient_id IN (SELECT value FROM json_each(?1))",
                                "DELETE FROM medications WHERE patient_id IN (SELECT value FROM json_each(?1))"})
            if (auto r = execute(conn, sql, {id_list}); !r) return std::unexpected(r.error());

        // The rows keep `id` and `remote_ref`, which are not in the SET list, so whatever refers
        // to them still finds a row, though one marked deleted, without names and cut off from its
        // WG and partners.
        if (auto r = execute(conn,
                             "UPDATE patients SET first_name = ?2, last_name = ?2, dob = ?3, deleted = 1, "
                             "wg_id = NULL, is_favorite = 0, assigned_partner_id = NULL, source_partner_id = NULL, "
                             "aufnahme_notiz = NULL, zustimmung_status = NULL, versicherung_status = 'unbekannt', "
                             "versicherung_override_grund = NULL, versicherung_bestaetigt_am = NULL, "
                             "dokumente_geprueft_am = NULL, updated_at = ?4 "
                             "WHERE id IN (SELECT value FROM json_each(?1))",
                             {id_list, std::string(kErasedName), std::string(kErasedDob), now_text()});
            !r)
            return std::unexpected(r.error());

        if (auto r = execute(conn,
                             "DELETE FROM patient_responsibility WHERE patient_first_name = ?1 AND "
                             "patient_last_name = ?2 AND patient_dob = ?3",
                             by_key);
            !r)
            return std::unexpected(r.error());
        // The ids are read first because the DELETE below gives back none, and they are needed at
        // the end. Both conditions must stay alike, or the ids would no longer be those of the
        // deleted rows.
        auto automations = texts(conn,
                                 "SELECT id FROM medication_automations WHERE (patient_first_name = ?1 AND "
                                 "patient_last_name = ?2 AND patient_dob = ?3) OR "
                                 "patient_remote_ref IN (SELECT value FROM json_each(?4))",
                                 key_and_refs);
        if (!automations) return std::unexpected(automations.error());
        if (auto r = execute(conn,
                             "DELETE FROM medication_automations WHERE (patient_first_name = ?1 AND "
                             "patient_last_name = ?2 AND patient_dob = ?3) OR "
                             "patient_remote_ref IN (SELECT value FROM json_each(?4))",
                             key_and_refs);
            !r)
            return std::unexpected(r.error());

        // Drafts: the patient's entries leave the cart; a cart left empty goes.
        auto drafts = texts(conn,
                            std::string("SELECT d.id FROM drafts d WHERE json_valid(d.content_json) AND EXISTS "
                                        "(SELECT 1 FROM json_each(d.content_json, '$.patienten') e WHERE ") +
                                kDraftEntryMatches + ")",
                            key_and_refs);
        if (!drafts) return std::unexpected(drafts.error());
        // The cart ids are fixed before the rewrite, since afterwards the entries by which the
        // carts were found are gone.
        if (!drafts->empty()) {
            const std::string draft_list = json_text_array(*drafts);
            // `?1` to `?4` belong to the shared match condition, so the list of carts and the time
            // take `?5` and `?6`. json() lets an entry go into the array as an object; without it
            // the entry's text would be stored as one quoted string.
            if (auto r = execute(conn,
                                 std::string("UPDATE drafts SET content_json = json_set(content_json, '$.patienten', "
                                             "(SELECT json_group_array(json(e.value)) FROM "
                                             "json_each(drafts.content_json, '$.patienten') e WHERE NOT (") +
                                     kDraftEntryMatches +
                                     "))), updated_at = ?6 WHERE id IN (SELECT value FROM json_each(?5))",
                                 {key.first_name, key.last_name, key.dob, ref_list, draft_list, now_text()});
                !r)
                return std::unexpected(r.error());
            // Has to follow the rewrite, as it counts what is left. The id list confines it to the
            // carts touched here, so a cart that was empty before stays.
            if (auto r = execute(conn,
                                 "DELETE FROM drafts WHERE id IN (SELECT value FROM json_each(?1)) AND "
                                 "json_array_length(content_json, '$.patienten') = 0",
                                 {draft_list});
                !r)
                return std::unexpected(r.error());
        }

        // Care rows about the patient, by its references or its key.
        const CarePatientSet care{*refs, {key}};
        // Collected ahead of the three deletions, after which the same set would find no rows.
        auto care_names = names_of_care_rows(conn, care);
        if (!care_names) return std::unexpected(care_names.error());
        if (auto r = delete_hausbesuche_of_patients(conn, care); !r) return std::unexpected(r.error());
        if (auto r = delete_kalender_termine_of_patients(conn, care); !r) return std::unexpected(r.error());
        if (auto r = delete_threads_of_patients(conn, care); !r) return std::unexpected(r.error());

        // Envelopes still waiting (or given up) that name the patient.
        if (auto r = execute(
                conn,
                "DELETE FROM outbox WHERE json_valid(envelope_json) AND ("
                " (json_extract(envelope_json, '$.patient_first_name') = ?1 AND "
                "  json_extract(envelope_json, '$.patient_last_name') = ?2 AND "
                "  json_extract(envelope_json, '$.patient_dob') = ?3) OR "
                " (json_extract(envelope_json, '$.first_name') = ?1 AND "
                "  json_extract(envelope_json, '$.last_name') = ?2 AND json_extract(envelope_json, '$.dob') = ?3) OR "
                " json_extract(envelope_json, '$.remote_ref') IN (SELECT value FROM json_each(?4)) OR "
                " json_extract(envelope_json, '$.patient_remote_ref') IN (SELECT value FROM json_each(?4)))",
                {key.first_name, key.last_name, key.dob, json_text_array(all_refs)});
            !r)
            return std::unexpected(r.error());

        // The answers kept for Idempotency-Keys that named any of it.
        std::vector<std::string> names = *ids;
        for (const auto* more : {&*refs, &*requests, &*request_refs, &*automations, &*drafts, &*care_names})
            names.insert(names.end(), more->begin(), more->end());
        if (auto r = forget_answers_naming(conn, names, key); !r) return std::unexpected(r.error());

        // Counts anonymised requests only: 0 can also mean that register rows or documents were
        // erased but no request matched.
        return ErasureResult{*anonymised};
    });
}

}  // namespace veltrano::fachdb
