#include "fachdb/store.hpp"

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"

namespace veltrano::fachdb {

std::string now_text() { return rfc3339(now()); }

std::string fresh_remote_ref(const std::optional<std::string>& given, const std::string& id) {
    if (given) return *given;
    std::string ref = new_uuid_v4();
    while (ref == id) ref = new_uuid_v4();
    return ref;
}

}  // namespace veltrano::fachdb
