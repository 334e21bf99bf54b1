/*
 * Walks a table of resource needs, lifts each soft limit that is too low, and builds one line of
 * text from those still short. All reads and writes go through the caller's LimitAccess;
 * SystemLimits supplies the real calls. A row's text is made only after raising has failed to
 * reach its minimum.
 */
#include "client/app/startup/StartLimits.h"

#include <algorithm>
#include <string>

namespace startlimits {
namespace {

struct Need {
    int resource;
    rlim_t minimum;
    // Describes `current` and the need, and says how to raise the limit.
    std::string (*shortText)(rlim_t current);
};

// Rounds down to whole GiB: 7.5 GiB reads as "7 GiB", anything under 1 GiB as "0 GiB".
std::string GiB(rlim_t bytes) {
    return std::to_string(bytes >> 30) + " GiB";
}

const Need kNeeds[] = {
    {RLIMIT_NOFILE, kOpenFilesNeeded,
     [](rlim_t current) {
         return "it may open only " + std::to_string(current) + " files and needs " +
                std::to_string(kOpenFilesNeeded) + " (raise the limit with ulimit -n " +
                std::to_string(kOpenFilesNeeded) + ", or LimitNOFILE= in its service)";
     }},
    {RLIMIT_AS, kAddressSpaceNeeded,
     [](rlim_t current) {
         return "it may use only " + GiB(current) + " of address space and the web engine needs " +
                GiB(kAddressSpaceNeeded) +
                " (raise the limit with ulimit -v unlimited, or LimitAS= in its service)";
     }},
};

bool Enough(rlim_t value, rlim_t minimum) {
    return value == RLIM_INFINITY || value >= minimum;
}

}  // namespace

LimitAccess SystemLimits() {
    return {[](int resource, rlimit& limit) {
                return ::getrlimit(static_cast<__rlimit_resource_t>(resource), &limit) == 0;
            },
            [](int resource, const rlimit& limit) {
                return ::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) == 0;
            }};
}

std::string RaiseOrExplain(const LimitAccess& access) {
    std::string shortOf;
    for (const Need& need : kNeeds) {
        rlimit limit{};
        // A limit that cannot be read is skipped and does not stop the start.
        if (!access.get(need.resource, limit) || Enough(limit.rlim_cur, need.minimum))
            continue;
        // A soft limit below the need is raised as far as the hard limit allows.
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? need.minimum : std::min(need.minimum, limit.rlim_max);
        // `limit` changes only after a successful set, so the text quotes the value in force. With
        // soft 128 and hard 200, the soft limit becomes 200, still under 256, and 200 is reported.
        if (raised.rlim_cur > limit.rlim_cur && access.set(need.resource, raised))
            limit = raised;
        if (Enough(limit.rlim_cur, need.minimum))
            continue;
        shortOf += (shortOf.empty() ? "" : "; ") + need.shortText(limit.rlim_cur);
    }
    return shortOf.empty() ? shortOf : "Zelvo: cannot start: " + shortOf;
}

}  // namespace startlimits
