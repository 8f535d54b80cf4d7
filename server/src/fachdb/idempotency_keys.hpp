#pragma once
// The answers kept for requests sent with an Idempotency-Key, so that a
// repeat of such a request gets the answer of the first instead of doing its
// work again. One row per sender and key: the request the key was first
// used for (its route, and a digest of what it said) and the answer it got,
// kept in the transaction of the write it answers (`begin_keyed_write` ...
// `commit_keyed_write`), so that a file holds both or neither. Rows are
// kept for a day and then removed (`forget_answers_before`); the rules of
// when an answer is kept and given are api/shared/idempotency.hpp's.
// Caller holds the server's one lock.
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

struct KeptAnswer {
    std::string route;   // method and route pattern, "POST /patients/{id}/zustimmung"
    std::string digest;  // what the request said (path parameters, query, body), as its sender's side made it
    std::int64_t status = 0;
    std::string content_type;
    std::string headers;  // "name: value" lines, joined by "\r\n"
    std::string body;
};

// The answer kept for `key` of `owner`; none when there is none.
FachResult<std::optional<KeptAnswer>> find_kept_answer(db::Connection& conn, const std::string& owner,
                                                       const std::string& key);

// Keeps the answer under `owner` and `key`, stamped now; an answer kept
// under them already stays as it was.
FachResult<void> keep_answer(db::Connection& conn, const std::string& owner, const std::string& key,
                             const KeptAnswer& answer);

// Removes the answers kept before `cutoff` (a UTC time text of the store's
// form); how many went.
FachResult<std::int64_t> forget_answers_before(db::Connection& conn, const std::string& cutoff);

// The transaction of a keyed write: begun before the write's first
// statement, whose savepoints then nest in it, and committed with the kept
// answer. `keyed_write_open` is false once SQLite rolled it back under the
// write (a full disk, say); a failed commit is rolled back.
FachResult<void> begin_keyed_write(db::Connection& conn);
bool keyed_write_open(db::Connection& conn);
FachResult<void> commit_keyed_write(db::Connection& conn);
void roll_back_keyed_write(db::Connection& conn);

}  // namespace veltrano::fachdb
