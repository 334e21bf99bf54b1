/*
 * Keeps a byte budget that refill tops up from elapsed time before each answer on how much may go
 * or how long to wait.
 */
#include "engine/src/runtime/SendPacer.h"

#include <algorithm>
#include <cmath>

namespace nexlo {

void SendPacer::configure(int32_t rateKiB, Clock::time_point now) {
    m_rate = int64_t{rateKiB > 0 ? rateKiB : kDefaultUploadRateKiB} * 1024;
    m_tokens = m_capacity;
    m_last = now;
}

void SendPacer::refill(Clock::time_point now) {
    if (now <= m_last)
        return;
    const double seconds = std::chrono::duration<double>(now - m_last).count();
    m_tokens = std::min(m_capacity, m_tokens + seconds * static_cast<double>(m_rate));
    m_last = now;
}

std::size_t SendPacer::pieceAllowance(Clock::time_point now) {
    refill(now);
    // Also catches a debt, which must not be converted to an unsigned count.
    if (m_tokens < static_cast<double>(kPieceDatagramSize))
        return 0;
    return static_cast<std::size_t>(m_tokens / static_cast<double>(kPieceDatagramSize));
}

SendPacer::Clock::duration SendPacer::waitFor(std::size_t pieces, Clock::time_point now) {
    refill(now);
    // More than 33 pieces can never be saved up, so 40 are timed as a full bucket of 17292 bytes.
    const double wanted = std::min(m_capacity, static_cast<double>(pieces * kPieceDatagramSize));
    if (m_tokens >= wanted)
        return Clock::duration::zero();
    const double seconds = (wanted - m_tokens) / static_cast<double>(m_rate);
    // The cast truncates; one extra tick keeps the caller from waking just short.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
           Clock::duration(1);
}

}  // namespace nexlo
