// The main window's hooks for the update engine: the entry points the server configuration
// uses at window creation, the update step of timer 13, the updater start of WM_RUN_UPDATER and
// the engine stop at quit. The default does nothing (no engine bound). User-interface thread,
// except what an implementation runs on its own stop thread.
#pragma once

#include "common/theme/ThemeCatalog.h"
#include "engine/include/Nexlo.h"
#include "ui/core/Types.h"

class IUpdateBinding {
public:
    virtual ~IUpdateBinding() = default;

    // Entry points of the bound engine for reading the server configuration; null when the
    // library or the entry point is missing.
    virtual NexloSetPathFn SetPathEntry() const { return nullptr; }
    virtual NexloGetVerFn GetVerEntry() const { return nullptr; }

    // The update step, once per run while the service's host resolves: 0 when the engine was
    // started, kResultEngineNotStarted otherwise. `owner` receives the engine's notifications
    // and owns its message boxes.
    virtual int StartUpdateEngine(ui::HWND owner) { return kResultEngineNotStarted; }
    // WM_RUN_UPDATER: starts the updater prompt.
    virtual void RunUpdater() {}
    // The quit while the host resolves: stops the engine without making the quit wait.
    virtual void StopAtQuit() {}
};
