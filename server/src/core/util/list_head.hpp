#pragma once
// The first rows of a newest-first list as read with some limit (negative:
// no limit), kept so that a later listing can be answered without reading
// again. It answers any smaller limit, and any limit once it holds the whole
// list (fewer rows came back than the limit allowed). Whoever keeps one
// decides when it stops being true.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrano {

template <class Row>
struct ListHead {
    std::vector<Row> rows;
    std::int64_t limit = 0;

    bool answers(std::int64_t asked) const {
        const bool whole_list = limit < 0 || rows.size() < static_cast<std::size_t>(limit);
        return whole_list || (asked >= 0 && asked <= limit);
    }
    // Only for a limit it answers.
    std::vector<Row> first(std::int64_t asked) const {
        const std::size_t n = asked < 0 ? rows.size() : std::min(rows.size(), static_cast<std::size_t>(asked));
        return std::vector<Row>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

}  // namespace veltrano
