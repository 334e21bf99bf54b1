/*
 * Lets the engine post window messages without linking the framework: the call goes straight to
 * ui::PostMessage, whose result becomes a C int, 1 or 0.
 */
#include "client/services/engine/NexloHost.h"

#include "ui/core/Wnd.h"

extern "C" __attribute__((visibility("default"))) int NexloHost_PostMessage(uint32_t window,
                                                                            uint32_t message,
                                                                            uintptr_t wParam,
                                                                            intptr_t lParam) {
    return ui::PostMessage(window, message, wParam, lParam) ? 1 : 0;
}
