#include "fachdb/requests_archive.hpp"

#include <limits>

#include "core/util/time.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<std::int64_t> archive_finished_requests(db::Connection& conn) {
    std::int64_t delay_hours = kDefaultArchiveDelayHours;
    if (auto settings = get_archive_settings(conn); settings && *settings) delay_hours = (*settings)->archive_delay_hours;

    const TimePoint t = now();
    // The cut-off in 128 bits: a stored delay too large for the clock's range
    // must not wrap around into a cut-off that archives the wrong requests.
    __extension__ using Wide = __int128;
    const Wide cutoff_ns = Wide(t.time_since_epoch().count()) - Wide(delay_hours) * 3600 * 1'000'000'000;
    if (cutoff_ns < Wide(std::numeric_limits<std::int64_t>::min()) ||
        cutoff_ns > Wide(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t{0};
    const TimePoint cutoff{std::chrono::nanoseconds(static_cast<std::int64_t>(cutoff_ns))};

    return execute(conn,
                   "UPDATE requests SET archived_at = ?1 WHERE archived_at IS NULL "
                   "AND status IN ('issued', 'rejected', 'completed') AND updated_at <= ?2",
                   {rfc3339(t), rfc3339(cutoff)});
}

}  // namespace veltrano::fachdb
