/*
 * Meters requests with token buckets in two aged tables, one keyed by address and one by network
 * prefix. No timer refills them: the tokens due are worked out from the time passed whenever a
 * bucket is looked at. take() spends, while settled() and pushesOut() only predict and change
 * nothing.
 */
#include "server/src/SourceBudget.h"

#include <algorithm>
#include <limits>

#include "server/src/MemoryRegistry.h"

namespace nexlo::server {
namespace {

// A bucket untouched this long is full again anyway, so forgetting it changes nothing.
int64_t RefillSeconds(const SourceRate& rate) {
    if (rate.perSecond <= 0)
        return 1;
    // A burst of 40 at 20 per second refills in 2 seconds, and the added 1 makes up for the
    // fraction the cast drops.
    return static_cast<int64_t>(rate.burst / rate.perSecond) + 1;
}

}  // namespace

SourceBudget::SourceBudget(SourceRate perAddress, SourceRate perPrefix, std::size_t maxSources)
    : m_perAddress(perAddress),
      m_perPrefix(perPrefix),
      m_addresses(maxSources, RefillSeconds(perAddress)),
      m_prefixes(maxSources, RefillSeconds(perPrefix)) {}

bool SourceBudget::hasToken(Bucket& bucket, const SourceRate& rate, int64_t now) {
    // Negative tokens mark a bucket that touch() has just created, which starts with the full
    // burst.
    if (bucket.tokens < 0) {
        bucket.tokens = rate.burst;
    } else if (now > bucket.at) {
        bucket.tokens = std::min(rate.burst, bucket.tokens + rate.perSecond * (now - bucket.at));
    }
    bucket.at = now;
    return bucket.tokens >= 1;
}

bool SourceBudget::take(uint32_t address, int64_t now) {
    Bucket* own = nullptr;
    Bucket* network = nullptr;
    if (m_perAddress.perSecond > 0) {
        own = &m_addresses.touch(address, now);
        if (!hasToken(*own, m_perAddress, now))
            return false;
    }
    if (m_perPrefix.perSecond > 0) {
        network = &m_prefixes.touch(PrefixOf(address), now);
        if (!hasToken(*network, m_perPrefix, now))
            return false;
    }
    // Both buckets are charged only after both have agreed, so a refusal by the network does not
    // cost the address a token.
    if (own != nullptr)
        own->tokens -= 1;
    if (network != nullptr)
        network->tokens -= 1;
    return true;
}

double SourceBudget::tokensAt(const Buckets& buckets, uint32_t key, const SourceRate& rate,
                              int64_t now) {
    // Infinity lets an unbounded rate pass the comparisons in settled() without a special case.
    if (rate.perSecond <= 0)
        return std::numeric_limits<double>::infinity();
    // A bucket forgotten (or about to be) is full again anyway.
    const Bucket* bucket = buckets.find(key, now);
    if (bucket == nullptr || bucket->tokens < 0)
        return rate.burst;
    if (now <= bucket->at)
        return bucket->tokens;
    return std::min(rate.burst, bucket->tokens + rate.perSecond * (now - bucket->at));
}

bool SourceBudget::settled(uint32_t address, int64_t now, std::size_t sameAddress,
                           std::size_t sameNetwork) const {
    if (sameAddress == 0 && sameNetwork == 0)
        return true;
    const double own = tokensAt(m_addresses, address, m_perAddress, now);
    const double network = tokensAt(m_prefixes, PrefixOf(address), m_perPrefix, now);
    // An empty bucket refuses either way (and is not pushed out: it is there).
    if (own < 1 || network < 1)
        return true;
    // Each earlier take may use a token and this one needs another: with 3 tokens, two earlier
    // takes leave the answer certain, three do not.
    return !pushesOut(address) && own >= 1 + static_cast<double>(sameAddress) &&
           network >= 1 + static_cast<double>(sameNetwork);
}

bool SourceBudget::pushesOut(uint32_t address) const {
    return (m_perAddress.perSecond > 0 && m_addresses.full(address)) ||
           (m_perPrefix.perSecond > 0 && m_prefixes.full(PrefixOf(address)));
}

void SourceBudget::expire(int64_t now) {
    m_addresses.expire(now);
    m_prefixes.expire(now);
}

}  // namespace nexlo::server
