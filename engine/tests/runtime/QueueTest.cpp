// Thread queues, auto-reset events and datagram blocks.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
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

TEST(DatagramTest, ReceiveSlotsFrameEachPayloadWhereItLandedWithItsTerminatingZero) {
    // Lengths that fill a word exactly, leave one byte over, are empty, and the largest one.
    const int32_t lengths[] = {3, 4, 0, 11, 4000, 524, 1};
    ReceiveSlots slots(std::size(lengths), 4000);
    ASSERT_EQ(slots.stride() % alignof(Datagram), 0u);
    ASSERT_GE(slots.stride(), sizeof(Datagram) + 4001);
    // As the socket writes them: every payload at its place in the area, all 0xEE beyond.
    std::memset(slots.payloadArea(), 0xEE, slots.stride() * (slots.count() - 1) + 4001);
    for (std::size_t i = 0; i < slots.count(); ++i)
        std::memset(slots.payloadArea() + i * slots.stride(), static_cast<int>(i),
                    static_cast<std::size_t>(lengths[i]));
    std::vector<const Datagram*> framed;
    for (std::size_t i = 0; i < slots.count(); ++i)
        framed.push_back(
            &slots.fill(i, static_cast<uint32_t>(i), static_cast<uint16_t>(100 + i), lengths[i]));
    for (std::size_t i = 0; i < framed.size(); ++i) {
        const Datagram& d = *framed[i];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&d) % alignof(Datagram), 0u);
        EXPECT_EQ(d.payload(), slots.payloadArea() + i * slots.stride());
        EXPECT_EQ(d.address, i);
        EXPECT_EQ(d.port, 100 + i);
        ASSERT_EQ(d.length, lengths[i]);
        EXPECT_TRUE(std::all_of(d.payload(), d.payload() + d.length, [&](uint8_t b) {
            return b == static_cast<uint8_t>(i);
        })) << i;
        EXPECT_EQ(d.payload()[d.length], 0) << i;
    }
}

TEST(MessageQueueTest, AFailedPostLeavesThePayloadWithThePoster) {
    MessageQueue queue(1);
    ASSERT_TRUE(queue.post(1));
    ThreadMessage message{7, 0, 0, DatagramPtr(Datagram::create(1, 2, "ab", 2))};
    EXPECT_FALSE(queue.post(std::move(message)));
    const DatagramPtr* kept = message.get<DatagramPtr>();
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(*kept);
    EXPECT_EQ((*kept)->length, 2);
    // Once accepted it travels with the message; a queue dropped unread frees it (the leak
    // checker of the sanitizer build would see it otherwise).
    queue.get();
    EXPECT_TRUE(queue.post(std::move(message)));
    auto received = queue.get();
    ASSERT_TRUE(received);
    ASSERT_NE(received->get<DatagramPtr>(), nullptr);
    EXPECT_EQ(0, std::memcmp((*received->get<DatagramPtr>())->payload(), "ab", 3));
    EXPECT_TRUE(queue.post(ThreadMessage{2, 0, 0, std::make_unique<EngineMessage>()}));
}

TEST(MessageQueueTest, APostWakesASleepingReaderThroughItsDescriptorOnly) {
    MessageQueue queue;
    ASSERT_TRUE(queue.makeWakeFd());
    pollfd wake{queue.wakeFd(), POLLIN, 0};
    // Awake reader: a post leaves the descriptor quiet (no system call for the worker's own posts).
    ASSERT_TRUE(queue.post(1));
    EXPECT_EQ(::poll(&wake, 1, 0), 0);
    EXPECT_FALSE(queue.prepareToSleep()) << "a message is waiting";
    ASSERT_TRUE(queue.tryGet());
    ASSERT_TRUE(queue.prepareToSleep());
    std::thread poster([&] { queue.post(2); });
    EXPECT_EQ(::poll(&wake, 1, 60'000), 1);
    poster.join();
    queue.wokeUp(true);
    EXPECT_EQ(::poll(&wake, 1, 0), 0) << "quiet again after waking";
    auto message = queue.tryGet();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->number, 2u);
    // A close wakes a sleeping reader too.
    ASSERT_TRUE(queue.prepareToSleep());
    queue.close();
    EXPECT_EQ(::poll(&wake, 1, 60'000), 1);
    EXPECT_FALSE(queue.prepareToSleep());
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
    EXPECT_EQ(MonotonicClock().tickPeriodMs(), 500);
}

}  // namespace
}  // namespace nexlo
