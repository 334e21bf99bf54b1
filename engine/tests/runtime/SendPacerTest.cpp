// The upload pace's token bucket, on a clock the test moves.
#include "engine/src/runtime/SendPacer.h"

#include <gtest/gtest.h>

namespace nexlo {
namespace {

using namespace std::chrono_literals;
using Clock = SendPacer::Clock;

TEST(SendPacerTest, StartsWithOneWindowAndRefillsAtTheRateUpToOneWindow) {
    const Clock::time_point t0{};
    SendPacer pacer;
    pacer.configure(512, t0);
    EXPECT_EQ(pacer.bytesPerSecond(), 512 * 1024);
    EXPECT_EQ(pacer.pieceAllowance(t0), kPacerBurstPieces);
    pacer.spend(kPacerBurstPieces * kPieceDatagramSize);
    EXPECT_EQ(pacer.pieceAllowance(t0), 0u);
    // 512 KiB/s is 1000.6 piece datagrams a second: one per millisecond.
    struct Step {
        Clock::duration after;
        std::size_t allowance;
    };
    const Step steps[] = {{900us, 0}, {1ms, 1}, {10ms, 10}, {1s, kPacerBurstPieces}};
    for (const Step& step : steps)
        EXPECT_EQ(pacer.pieceAllowance(t0 + step.after), step.allowance)
            << std::chrono::duration_cast<std::chrono::microseconds>(step.after).count();
    // A long pause is no licence for a burst beyond the window.
    EXPECT_EQ(pacer.pieceAllowance(t0 + 1h), kPacerBurstPieces);
}

TEST(SendPacerTest, DebtIsPaidBeforeMorePiecesMayGoAndTheWaitSaysWhen) {
    const Clock::time_point t0{};
    SendPacer pacer;
    pacer.configure(100, t0);                                         // 102400 bytes a second
    pacer.spend(kPacerBurstPieces * kPieceDatagramSize + 10 * 1024);  // a window and 10 KiB
    EXPECT_EQ(pacer.pieceAllowance(t0), 0u);
    const Clock::duration wait = pacer.waitFor(1, t0);
    // 10 KiB of debt and one piece at 100 KiB/s: a little over 105 ms.
    EXPECT_GT(wait, 104ms);
    EXPECT_LT(wait, 106ms);
    EXPECT_EQ(pacer.pieceAllowance(t0 + wait - 1ms), 0u);
    EXPECT_EQ(pacer.pieceAllowance(t0 + wait), 1u);
    EXPECT_EQ(pacer.waitFor(1, t0 + wait), Clock::duration::zero());
    // Asking for more than a window waits only for a window.
    pacer.configure(100, t0);
    EXPECT_EQ(pacer.waitFor(1000, t0), Clock::duration::zero());
}

TEST(SendPacerTest, AMissingOrNonsensicalRateSelectsTheDefault) {
    for (int32_t rate : {0, -5}) {
        SendPacer pacer;
        pacer.configure(rate, Clock::time_point{});
        EXPECT_EQ(pacer.bytesPerSecond(), int64_t{kDefaultUploadRateKiB} * 1024) << rate;
    }
}

}  // namespace
}  // namespace nexlo
