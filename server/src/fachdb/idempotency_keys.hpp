#pragma once
// The answers kept for requests sent with an Idempotency-Key, so that a
// repeat of such a request gets the answer of the first instead of doing its
// work again. One row per sender and key: the request the key was first
// used for (its route, and a digest of what it said) and the answer it got,
// kept in the transaction of the write it answers (`begin_keyed_write` ...
// `commit_keyed_write`), so that a file holds both or neither.
//
// A kept answer goes with the records it names: beside it are kept the
// names it is found by (`idempotency_key_names`): the request's path
// parameters, every record id and reference in the answer, and every patient
// key in it; a patient's deletion or erasure removes the answers that name
// the patient (`forget_answers_naming`). Each sender keeps a bounded number
// of answers and bytes, the oldest pruned first, and no answer outlives a
// day (`forget_answers_before`); the rules of when an answer is kept and
// given are api/shared/idempotency.hpp's.
// Caller holds the server's one lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/patient_record.hpp"

namespace veltrano::fachdb {

struct KeptAnswer {
    std::string route;   // method and route pattern, "POST /patients/{id}/zustimmung"
    std::string digest;  // what the request said (path parameters, query, body), as its sender's side made it
    std::int64_t status = 0;
    std::string content_type;
    std::string headers;  // "name: value" lines, joined by "\r\n"
    std::string body;
};

// What one sender's answers may take together; beyond it their oldest go.
struct KeptAnswerBound {
    std::int64_t answers = 0;
    std::int64_t bytes = 0;  // of headers and bodies
};

// The answer kept for `key` of `owner`; none when there is none.
FachResult<std::optional<KeptAnswer>> find_kept_answer(db::Connection& conn, const std::string& owner,
                                                       const std::string& key);

// Keeps the answer under `owner` and `key`, stamped now, with the names it is
// found by: `path_params` and the records and patients its body names. Then
// the owner's oldest answers beyond `bound` go; the one just kept stays
// whatever its size. An answer kept under them already stays as it was.
FachResult<void> keep_answer(db::Connection& conn, const std::string& owner, const std::string& key,
                             const KeptAnswer& answer, const std::vector<std::string>& path_params,
                             KeptAnswerBound bound);

// Removes the answers kept before `cutoff` (a UTC time text of the store's
// form); how many went.
FachResult<std::int64_t> forget_answers_before(db::Connection& conn, const std::string& cutoff);

// Removes every answer that names one of `names` (record ids and
// references) or, when given, the patient `key`.
FachResult<void> forget_answers_naming(db::Connection& conn, const std::vector<std::string>& names,
                                       const std::optional<PatientKey>& key);
// The same for the register's patient `patient_id`: by its id, its
// reference and its key.
FachResult<void> forget_answers_naming_patient(db::Connection& conn, const std::string& patient_id);

// A step of the schema for a table without the `size` column: answers kept
// before their size was counted and the names they are found by were kept
// get both; those that hold a secret (a set-up's session token and recovery
// code, a two-factor secret), which are no longer kept, go.
FachResult<void> upgrade_kept_answers(db::Connection& conn);

// The transaction of a keyed write: begun before the write's first
// statement, whose savepoints then nest in it, and committed with the kept
// answer. `keyed_write_open` is false once SQLite rolled it back under the
// write (a full disk, say); a failed commit is rolled back.
FachResult<void> begin_keyed_write(db::Connection& conn);
bool keyed_write_open(db::Connection& conn);
FachResult<void> commit_keyed_write(db::Connection& conn);
void roll_back_keyed_write(db::Connection& conn);

}  // namespace veltrano::fachdb
