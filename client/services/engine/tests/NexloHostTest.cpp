/*
 * Exercises the exported message-posting function through a symbol looked up at run time, against
 * a window on a headless backend: valid, zero and unknown handles, and a post from a second
 * thread. Posted messages reach the window's event list once the backend runs its pending work.
 */
#include "client/services/engine/NexloHost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "ui/core/tests/Recorder.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {
namespace {

using headless::ScopedHeadless;
using test::Event;
using test::RecordingWnd;
using test::Rect;

TEST(NexloHost, PostingFunctionIsExportedAndChecksTheHandle) {
    using Fn = int (*)(uint32_t, uint32_t, uintptr_t, intptr_t);
    auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "NexloHost_PostMessage"));
    ASSERT_NE(fn, nullptr) << "the executable must export NexloHost_PostMessage";
    RecordingWnd wnd;
    HWND h = 0;
    {
        ScopedHeadless ui;
        ASSERT_TRUE(wnd.CreateEx(0, u"Plain", u"", WS_POPUP, Rect(0, 0, 10, 10), nullptr, 0));
        h = wnd.m_hWnd;
        wnd.events.clear();
        EXPECT_EQ(fn(h, 0x046E, 200, -5), 1);
        EXPECT_EQ(fn(0, 0x046E, 0, 0), 0);
        EXPECT_EQ(fn(h + 1000, 0x046E, 0, 0), 0);
        int fromThread = -1;
        // Joining before RunPending means the second message has already been posted when delivery
        // starts.
        std::thread([&] { fromThread = NexloHost_PostMessage(h, 0x046E, 201, 0); }).join();
        EXPECT_EQ(fromThread, 1);
        ui.backend.RunPending();
        ASSERT_EQ(wnd.Count("user"), 2);
        EXPECT_TRUE(wnd.Has("user"));
        // Index 1 means another event is recorded ahead of this one.
        EXPECT_EQ(wnd.events[1], (Event{"user", 200, -5}));
    }
    // No framework running: nothing can be posted.
    EXPECT_EQ(fn(h, 0x046E, 0, 0), 0);
}

}  // namespace
}  // namespace ui
