// The pace of everything the worker sends: a token bucket of bytes that fills at the upload rate
// and holds at most one send window of piece datagrams, so a pause in sending never turns into
// a burst larger than a peer's window. Spending may take it below zero (a reply that cannot
// wait); later sends then wait until the debt is paid.
//
// Thread: WorkerThread alone. Time comes from the caller, so the arithmetic runs under test
// without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nexlo {

// The default keeps the first engines' pace of about one piece datagram per millisecond.
inline constexpr int32_t kDefaultUploadRateKiB = 512;
// Piece data as it travels: command, kind, length, chunk, piece and 512 bytes.
inline constexpr std::size_t kPieceDatagramSize = 524;
// One send window (next - low <= 32 allows 33 pieces in flight).
inline constexpr std::size_t kPacerBurstPieces = 33;

class SendPacer {
public:
    using Clock = std::chrono::steady_clock;

    // KiB/s; zero or below selects the default.
    void configure(int32_t rateKiB, Clock::time_point now);
    int64_t bytesPerSecond() const { return m_rate; }

    // Whole piece datagrams that may go now.
    std::size_t pieceAllowance(Clock::time_point now);
    void spend(std::size_t bytes) { m_tokens -= static_cast<double>(bytes); }
    // How long until `pieces` piece datagrams may go (zero when they may go now).
    Clock::duration waitFor(std::size_t pieces, Clock::time_point now);

private:
    void refill(Clock::time_point now);

    int64_t m_rate = int64_t{kDefaultUploadRateKiB} * 1024;  // bytes per second
    double m_capacity = static_cast<double>(kPacerBurstPieces * kPieceDatagramSize);
    double m_tokens = m_capacity;
    Clock::time_point m_last{};
};

}  // namespace nexlo
