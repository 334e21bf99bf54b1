/*
 * Feeds made-up process limits to RaiseOrExplain and checks both the text it returns and the soft
 * open-file limit it leaves behind. The limits sit in a map behind a get and a set callback, which
 * stand in for the system calls. Each table row fills a fresh map, so no row sees what an earlier
 * one raised.
 */
#include "client/app/startup/StartLimits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace startlimits {
namespace {

constexpr rlim_t kGiB = rlim_t{1} << 30;

// Limits held in a map, as setrlimit would keep them: a soft limit above the hard one is refused.
struct FakeLimits {
    std::map<int, rlimit> limits;
    // Both callbacks point back to this object, so it must outlive them. Asking for a limit that
    // is not in the map throws and fails the test.
    LimitAccess access() {
        return {[this](int r, rlimit& l) {
                    l = limits.at(r);
                    return true;
                },
                [this](int r, const rlimit& l) {
                    // A changed hard limit is refused too: a soft 20 under a hard 4096 may go up
                    // to 4096, but not to 4097.
                    if (l.rlim_max != limits.at(r).rlim_max ||
                        (l.rlim_max != RLIM_INFINITY && l.rlim_cur > l.rlim_max))
                        return false;
                    limits[r] = l;
                    return true;
                }};
    }
};

TEST(StartLimits, ShortSoftLimitsAreRaisedAndShortHardLimitsSaidInOneLine) {
    // In "hard files short" the soft limit still rises from 20 to the hard 100, even though 100 is
    // below the needed 256 and the start is refused.
    struct Case {
        const char* name;
        rlimit files, space;
        std::string said;   // empty: the client starts
        rlim_t filesAfter;  // soft limit afterwards
    } cases[] = {
        {"ample", {1024, 4096}, {RLIM_INFINITY, RLIM_INFINITY}, "", 1024},
        {"soft files raised", {20, 4096}, {RLIM_INFINITY, RLIM_INFINITY}, "", kOpenFilesNeeded},
        {"hard files unlimited",
         {20, RLIM_INFINITY},
         {16 * kGiB, RLIM_INFINITY},
         "",
         kOpenFilesNeeded},
        {"hard files short",
         {20, 100},
         {RLIM_INFINITY, RLIM_INFINITY},
         "Zelvo: cannot start: it may open only 100 files and needs 256 (raise the limit with "
         "ulimit -n 256, or LimitNOFILE= in its service)",
         100},
        {"both short",
         {16, 16},
         {4 * kGiB, 4 * kGiB},
         "Zelvo: cannot start: it may open only 16 files and needs 256 (raise the limit with "
         "ulimit -n 256, or LimitNOFILE= in its service); it may use only 4 GiB of address space "
         "and the web engine needs 8 GiB (raise the limit with ulimit -v unlimited, or LimitAS= "
         "in its service)",
         16},
    };
    for (const Case& c : cases) {
        FakeLimits fake;
        fake.limits = {{RLIMIT_NOFILE, c.files}, {RLIMIT_AS, c.space}};
        EXPECT_EQ(RaiseOrExplain(fake.access()), c.said) << c.name;
        EXPECT_EQ(fake.limits[RLIMIT_NOFILE].rlim_cur, c.filesAfter) << c.name;
    }
}

}  // namespace
}  // namespace startlimits
