// The posting function that the update engine binds at run time by its C name. It is exported
// by the program (the executable must export its symbols) and may be called from any thread.
#pragma once

#include <cstdint>

extern "C" {
// Posts `message` to the window with handle `window`: 1 when posted, 0 when not (handle 0, no
// such window, or no framework running).
int NexloHost_PostMessage(uint32_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
}
