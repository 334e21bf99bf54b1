// A budget shared by source: each sender address and each /24 network has a bucket of its own
// that refills at a steady rate up to a burst, so that a flood from some sources spends their
// own share and the others still get theirs. Buckets of sources not heard from go (the tables
// are bounded and aged); a source seen afresh starts with a full bucket.
//
// Thread: the server's one service thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/src/AgedTable.h"

namespace nexlo::server {

struct SourceRate {
    double perSecond = 0;  // 0: no bound
    double burst = 0;
};

class SourceBudget {
public:
    SourceBudget(SourceRate perAddress, SourceRate perPrefix, std::size_t maxSources);

    // Takes one unit for `address` (network order) from its own and its network's bucket;
    // false, taking nothing, when either is empty.
    bool take(uint32_t address, int64_t now);
    void expire(int64_t now);
    std::size_t sourceCount() const { return m_addresses.size() + m_prefixes.size(); }

private:
    struct Bucket {
        double tokens = -1;  // below 0: not yet filled
        int64_t at = 0;
    };
    static bool hasToken(Bucket& bucket, const SourceRate& rate, int64_t now);

    SourceRate m_perAddress;
    SourceRate m_perPrefix;
    AgedTable<uint32_t, Bucket> m_addresses;
    AgedTable<uint32_t, Bucket> m_prefixes;
};

}  // namespace nexlo::server
