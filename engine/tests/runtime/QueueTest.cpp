// Thread queues, auto-reset events and datagram blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/src/runtime/Clock.h"
#include "engine/src/runtime/Datagram.h"
#include "engine/src/runtime/MessageQueue.h"

namespace nexlo {
namespace {

TEST(MessageQueueTest, DeliversInPostingOrderAndFailsWhenFullOrClosed) {
    MessageQueue queue(3);
    EXPECT_TRUE(queue.post(1, 10, 100));
    EXPECT_TRUE(queue.post(2, 20, 200));
    EXPECT_TRUE(queue.post(3));
    EXPECT_FALSE(queue.post(4));  // full: the post fails instead of blocking
    auto first = queue.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->number, 1u);
    EXPECT_EQ(first->wParam, 10u);
    EXPECT_EQ(first->lParam, 100);
    EXPECT_TRUE(queue.post(5));
    queue.close();
    EXPECT_FALSE(queue.post(6));
    // What was queued before the close is still read, then the thread is told to quit.
    std::vector<uint32_t> numbers;
    while (auto message = queue.get())
        numbers.push_back(message->number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3, 5}));
}

TEST(MessageQueueTest, BlockedReaderWakesForAPostFromAnotherThread) {
    MessageQueue queue;
    std::thread poster([&] {
        for (uint32_t i = 0; i < 1000; ++i)
            ASSERT_TRUE(queue.post(i));
        queue.close();
    });
    uint32_t expected = 0;
    while (auto message = queue.get())
        EXPECT_EQ(message->number, expected++);
    poster.join();
    EXPECT_EQ(expected, 1000u);
}

TEST(AutoResetEventTest, OneSetReleasesOneWait) {
    AutoResetEvent event;
    EXPECT_FALSE(event.wait(0));
    event.set();
    event.set();  // setting a set event adds nothing
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));

    std::thread setter([&] { event.set(); });
    EXPECT_TRUE(event.wait(60'000));
    setter.join();
}

TEST(DatagramTest, PayloadIsCopiedWithATerminatingZero) {
    std::vector<uint8_t> payload(4000, 'x');
    DatagramPtr datagram(Datagram::create(0x0100007F, 0x3412, payload.data(), 4000));
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->address, 0x0100007Fu);
    EXPECT_EQ(datagram->port, 0x3412);
    EXPECT_EQ(datagram->length, 4000);
    EXPECT_EQ(0, std::memcmp(datagram->payload(), payload.data(), payload.size()));
    EXPECT_EQ(datagram->payload()[4000], 0);
    EXPECT_EQ(Datagram::create(0, 0, nullptr, -1), nullptr);
    DatagramPtr empty(Datagram::create(0, 0, nullptr, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->payload()[0], 0);
}

TEST(ClockTest, ManualClockMovesOnlyByHandAndScaledClockTicksFaster) {
    ManualClock manual(1000, 5);
    manual.advance(6);
    EXPECT_EQ(manual.nowSeconds(), 1006);
    EXPECT_EQ(manual.nowMilliseconds(), 1'006'000);
    EXPECT_EQ(manual.tickPeriodMs(), 5);

    ScaledClock scaled(100);
    EXPECT_EQ(scaled.tickPeriodMs(), 5);
    EXPECT_EQ(ScaledClock(10'000).tickPeriodMs(), 1);
    EXPECT_EQ(SystemClock().tickPeriodMs(), 500);
}

}  // namespace
}  // namespace nexlo
