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
    // Whether take(address, now) decides alike after any of `sameAddress` takes for the same
    // address and `sameNetwork` takes within its network, not yet known to happen, have come
    // first (it neither fails nor succeeds on their account, and pushes out no bucket).
    bool settled(uint32_t address, int64_t now, std::size_t sameAddress,
                 std::size_t sameNetwork) const;
    // Whether take(address) would push out the bucket of another source.
    bool pushesOut(uint32_t address) const;
    void expire(int64_t now);
    std::size_t sourceCount() const { return m_addresses.size() + m_prefixes.size(); }

private:
    struct Bucket {
        double tokens = -1;  // below 0: not yet filled
        int64_t at = 0;
    };
    using Buckets = AgedTable<uint32_t, Bucket>;
    static bool hasToken(Bucket& bucket, const SourceRate& rate, int64_t now);
    // What the bucket of `key` holds at `now`; unbounded when the rate is.
    static double tokensAt(const Buckets& buckets, uint32_t key, const SourceRate& rate,
                           int64_t now);

    SourceRate m_perAddress;
    SourceRate m_perPrefix;
    Buckets m_addresses;
    Buckets m_prefixes;
};

}  // namespace nexlo::server
