#pragma once
// The schema guard of the domain database `data.db`. There is no schema
// version: a full run executes the base script and every self-detecting
// migration step, so a file of any earlier shape (a restored backup too) is
// brought to the current schema before the first domain statement touches it.
// On an up-to-date file each step is a no-op, an ignored duplicate-column
// error or a one-row detection query; the steps between two rebuilds run as
// one savepoint group so that the file is locked once per group.
//
// A full run happens on the first call for a connection and afterwards only
// when the file's schema cookie or its count of commits by other connections
// differs from what the last full run left (two pragmas, a few microseconds).
// Nothing this server does on its own connection can undo the guard's work:
// no statement drops schema or removes built-in catalog rows, and a restore
// opens a new connection. A change by any other connection or process shows
// in the stamp and triggers a full run.
//
// Table rebuilds run with foreign-key enforcement switched off and inside one
// transaction, so that dropping the old table cascades into nothing and a
// failure leaves the old table as it was. Therefore the guard must be called
// outside any transaction; a rebuild that would be needed inside one is
// refused with an error instead of being run with enforcement still on.
#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

// Caller holds the server's one lock. An error is FachDbError::Db; the caller
// then must not run its own statements.
FachResult<void> ensure_fachdb_schema(db::Connection& conn);

}  // namespace veltrano::fachdb
