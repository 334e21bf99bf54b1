// The updater's application object: runs the prompt modally; the program ends when it closes.
// Main thread (the user-interface thread).
#pragma once

#include "ui/core/Types.h"

class CRaveloApp {
public:
    // Always FALSE, so the program ends when the prompt has closed. The window framework must be
    // running before.
    ui::BOOL InitInstance();
};
