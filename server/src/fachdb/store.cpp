#include "fachdb/store.hpp"

#include <mutex>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"

namespace veltrano::fachdb {

// A row's `updated_at` is the version a save names in If-Match, so two
// writes must never give the same stamp, not even within one tick of a
// coarse clock. Each stamp is therefore later than the one before it; a
// clock moved by a test (a new offset) starts afresh from its reading.
std::string now_text() {
    static std::mutex mutex;
    static TimePoint last{};
    static std::chrono::nanoseconds last_offset{};
    const std::lock_guard lock(mutex);
    TimePoint t = now();
    const auto offset = clock_offset();
    if (offset == last_offset && t <= last) t = last + std::chrono::nanoseconds(1);
    last = t;
    last_offset = offset;
    return rfc3339(t);
}

std::string fresh_remote_ref(const std::optional<std::string>& given, const std::string& id) {
    if (given) return *given;
    std::string ref = new_uuid_v4();
    while (ref == id) ref = new_uuid_v4();
    return ref;
}

}  // namespace veltrano::fachdb
