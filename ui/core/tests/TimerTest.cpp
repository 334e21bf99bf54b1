/*
 * Checks timers against the headless backend's simulated clock, which starts at 0 and moves only
 * when a test advances it, so the expected times are exact and nothing waits. RecordingWnd logs a
 * timer's id with the tick count, and FiredTimers picks these entries out of the other events.
 * Advance moves the clock and fires what falls due on the way; RunPending handles what is due
 * without moving it.
 */
#include <gtest/gtest.h>

#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::Event;
using test::RecordingWnd;
using test::Rect;

// Gives pairs of timer id and tick count in firing order, counted since the events were last
// cleared.
std::vector<std::pair<uintptr_t, intptr_t>> FiredTimers(const RecordingWnd& w) {
    std::vector<std::pair<uintptr_t, intptr_t>> out;
    for (const Event& e : w.events)
        if (e.what == "timer")
            out.emplace_back(e.a, e.b);
    return out;
}

TEST(Timers, FireInOrderOfTheirDueTimesAsTheClockAdvances) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    EXPECT_EQ(wnd.SetTimer(10, 2000), 10u);
    EXPECT_EQ(wnd.SetTimer(12, 200), 12u);
    // One millisecond short of the 200 ms period; the single step after it must bring the first
    // tick.
    ui.backend.Advance(199);
    EXPECT_TRUE(FiredTimers(wnd).empty());
    ui.backend.Advance(1);
    EXPECT_EQ(FiredTimers(wnd), (std::vector<std::pair<uintptr_t, intptr_t>>{{12, 200}}));
    // From 200 to 2000 ms timer 12 fires nine more times, at 400, 600 and so on, which makes ten
    // with the earlier tick.
    ui.backend.Advance(1800);
    auto fired = FiredTimers(wnd);
    // Ten ticks of timer 12 (every 200 ms) and, at 2000 ms, one of timer 10.
    ASSERT_EQ(fired.size(), 11u);
    // Equal times are allowed, because both timers are due at 2000 ms.
    for (size_t i = 0; i + 1 < fired.size(); ++i)
        EXPECT_LE(fired[i].second, fired[i + 1].second);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), std::make_pair(uintptr_t(10), intptr_t(2000))),
              1);
    EXPECT_EQ(fired.back().second, 2000);
}

TEST(Timers, PeriodZeroFiresOnTheNextLoopTurnWithoutTimePassing) {
    ScopedHeadless ui;
    struct OneShot : RecordingWnd {
        void OnTimer(UINT_PTR id) override {
            RecordingWnd::OnTimer(id);
            // A timer repeats until it is killed; without this the count of one after another 1000
            // ms would not hold.
            KillTimer(id);
        }
    } wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    wnd.SetTimer(6, 0);
    EXPECT_TRUE(FiredTimers(wnd).empty());
    ui.backend.RunPending();
    EXPECT_EQ(FiredTimers(wnd), (std::vector<std::pair<uintptr_t, intptr_t>>{{6, 0}}));
    ui.backend.Advance(1000);
    EXPECT_EQ(FiredTimers(wnd).size(), 1u);
}

TEST(Timers, KillStopsAndSettingAgainRestartsThePeriod) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    wnd.SetTimer(1, 100);
    // Ticks fall at 100 and 200 ms; the 50 ms left over do not count as a third.
    ui.backend.Advance(250);
    EXPECT_EQ(FiredTimers(wnd).size(), 2u);
    EXPECT_TRUE(wnd.KillTimer(1));
    EXPECT_FALSE(wnd.KillTimer(1));
    ui.backend.Advance(1000);
    EXPECT_EQ(FiredTimers(wnd).size(), 2u);
    wnd.SetTimer(1, 100);
    ui.backend.Advance(50);
    wnd.SetTimer(1, 100);  // resetting moves the next tick to 100 ms from now
    // The timer was set at 1250 ms and again at 1300 ms, so it is due at 1400. Had the second call
    // been ignored, it would fire at 1350, within these 99 ms.
    ui.backend.Advance(99);
    EXPECT_EQ(FiredTimers(wnd).size(), 2u);
    ui.backend.Advance(1);
    EXPECT_EQ(FiredTimers(wnd).size(), 3u);
}

TEST(Timers, DieWithTheirWindowAndAreKeptPerWindow) {
    ScopedHeadless ui;
    RecordingWnd a;
    // Held by pointer so that the window can be destroyed in the middle of the test.
    auto b = std::make_unique<RecordingWnd>();
    ASSERT_TRUE(a.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    ASSERT_TRUE(b->CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    a.SetTimer(1, 100);
    b->SetTimer(1, 100);
    // Both windows use id 1; killing it here must leave the other window's timer running.
    EXPECT_TRUE(b->KillTimer(1));
    b->SetTimer(2, 100);
    // Timer 2 is still pending, so the next advance also checks that nothing is delivered to the
    // destroyed window.
    b.reset();
    ui.backend.Advance(100);
    EXPECT_EQ(FiredTimers(a).size(), 1u);
}

TEST(Timers, PostedMessagesRunBeforeDueTimers) {
    ScopedHeadless ui;
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
    // Set before the message is posted and due at once, so the order found below cannot come from
    // the order of the calls.
    wnd.SetTimer(1, 0);
    wnd.PostMessage(WM_USER + 1);
    wnd.events.clear();
    ui.backend.RunPending();
    std::vector<std::string> kinds;
    // Skips the "pre" entries, which log messages before dispatch and would blur the order of the
    // handlers.
    for (const Event& e : wnd.events)
        if (e.what != "pre")
            kinds.push_back(e.what);
    // At least two, because the zero period timer is not killed here and may fire again.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "user");
    EXPECT_EQ(kinds[1], "timer");
}

}  // namespace
}  // namespace ui
