// The parts of directory searches that do not depend on the system: the calling thread's
// search status and the checks on a pattern before anything is read.
#include "base/text.h"
#include "platform/common/boundary.h"

namespace {

thread_local PlatFindStatus t_status = PlatFindStatus::failed;

}  // namespace

bool plat_find_set_status(PlatFindStatus status) {
    t_status = status;
    return status == PlatFindStatus::found;
}

PlatFindStatus plat_find_status() { return t_status; }

bool plat_find_check_pattern(const char* pattern, const PlatFindData* data, size_t part_size,
                             size_t* start) {
    if (!pattern || !data) return plat_find_set_status(PlatFindStatus::failed);
    *start = plat_pattern_start(pattern);
    const char* part = pattern + *start;
    if (text_length(part) >= part_size || part[0] == '\0') {
        return plat_find_set_status(PlatFindStatus::no_match);
    }
    return true;
}
