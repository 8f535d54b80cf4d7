#pragma once
// The version of a record that a save names (If-Match): the row's
// `updated_at` as its replies carry it, whether the row is still there, and
// who made the version when the server knows it. Every write stamps
// `updated_at` with now_text(), which never gives a stamp twice, and writes
// its audit entry or its message mark after the change in the same hold of
// the lock; so the version's maker is the one whose mark of a change to this
// record is later than the version. A change that leaves no mark (a
// favourite, a job) has no known maker. Caller holds the server's one lock
// and has run ensure_fachdb_schema.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

// The records whose saves carry a version. `MedicationPlan` is a patient's
// current plan, named by the patient's id; the settings are single rows.
enum class Versioned : std::uint8_t {
    Patient,
    Wg,
    KalenderTermin,
    Hausbesuch,
    Request,
    Medication,
    MedicationPlan,
    Automation,
    Partner,
    PartnerRequestLimit,
    ArchiveSettings,
    DeadlineSettings,
    AnnahmezeitenRegel,
    VersichertenkartenRegel,
};
inline constexpr std::size_t kVersionedCount = static_cast<std::size_t>(Versioned::VersichertenkartenRegel) + 1;

// How a route names the record it writes: by its key (the id, for a
// partner's limit the partner's id, for a plan the patient's), by the
// reference both organisations share (an upsert), or as the single row.
struct RecordRef {
    enum class By : std::uint8_t { Key, RemoteRef, Single };
    Versioned record;
    By by = By::Key;
    std::string value{};

    static RecordRef key(Versioned record, std::string key) { return {record, By::Key, std::move(key)}; }
    static RecordRef remote_ref(Versioned record, std::string ref) { return {record, By::RemoteRef, std::move(ref)}; }
    static RecordRef single(Versioned record) { return {record, By::Single, {}}; }
};

struct StoredVersion {
    bool found = false;    // a row holds the record, deleted or not
    bool deleted = false;  // marked deleted (a row that is gone is not found)
    bool removed = false;  // no row holds it, but one did and was removed
    std::string updated_at;                 // when found
    std::optional<std::string> key;         // the row's key, when found or removed
    std::optional<std::string> remote_ref;  // its shared reference, when it has one
};

// The stored state of the record. Neither found nor removed: no row ever
// held it (as far as the marks of removals go back).
FachResult<StoredVersion> stored_version(db::Connection& conn, const RecordRef& ref);

// The schema step that makes every removal of a row of a versioned record
// leave a mark (its table, key and shared reference in `removed_records`),
// whichever statement removes it: so a save made before the removal is
// refused as deleted, while a record that never existed gets the route's own
// answer. Idempotent; its triggers go with a rebuilt table and come back on
// the next run.
std::string removal_marks_script();

struct LastWriter {
    enum class Kind : std::uint8_t { User, Partner };
    Kind kind = Kind::User;
    std::string name;      // the user's e-mail, or the partner's name
    std::optional<OrgType> org_type;  // a partner's
    std::string at;        // when it wrote, as stored
};

// Who made the stored version (or, for a record that is gone, who deleted
// it), when a mark says so; none otherwise.
FachResult<std::optional<LastWriter>> last_writer(db::Connection& conn, const RecordRef& ref,
                                                  const StoredVersion& stored);

}  // namespace veltrano::fachdb
