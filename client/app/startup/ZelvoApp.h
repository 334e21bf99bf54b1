// The client's application object: the start-up of the process in its fixed order (autostart
// flag, single instance, guest refusal, platform preparation, the modal run of the main window).
// Created and run on the main thread, which becomes the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/app/startup/GuestUser.h"
#include "client/app/startup/SingleInstance.h"
#include "client/state/ClientState.h"
#include "ui/core/Types.h"

// The guest refusal; caption "Pinvo".
inline constexpr char16_t kGuestRefusalText[] = u"请在标准用户或管理员用户下使用Pinvo。";

// The process's exit codes: the client ran (or handed over to the running one), or it could not
// start (the reason is on standard error).
inline constexpr int kExitDone = 0;
inline constexpr int kExitNotStarted = 1;

// Constructs the main window marked with `instanceName`, makes it the application's main
// window, runs it modally and destroys it (which unloads the update engine library). The exit
// code: kExitNotStarted when the window's start failed.
int RunMainWindow(const std::u16string& instanceName);

class CZelvoApp {
public:
    CZelvoApp() = default;
    CZelvoApp(const CZelvoApp&) = delete;
    CZelvoApp& operator=(const CZelvoApp&) = delete;

    // The whole start-up; always FALSE, so the process ends afterwards. The window framework
    // must be running (its backend installed) before.
    ui::BOOL InitInstance();

    // The command line after the program path (JoinCommandLine of argv).
    std::u16string m_lpCmdLine;
    // Names the lock, the socket and the main window's marker property.
    std::u16string m_strInstanceName = GetInstanceName();
    // The folder of the lock and the socket; empty: $XDG_RUNTIME_DIR or the private /tmp folder.
    std::string m_strInstanceFolder;
    std::function<bool()> m_fnIsGuestUser = [] { return IsGuestUser(); };
    std::function<int()> m_fnRunMainWindow = [this] { return RunMainWindow(m_strInstanceName); };

    // What the single-instance step found; kNoLock until InitInstance ran it.
    CSingleInstance::Result GetInstanceResult() const { return m_instanceResult; }
    // The process's exit code once InitInstance ran.
    int GetExitCode() const { return m_nExitCode; }

private:
    // Held for the life of the process: while it exists this process is the running instance.
    std::unique_ptr<CSingleInstance> m_pInstance;
    CSingleInstance::Result m_instanceResult = CSingleInstance::Result::kNoLock;
    int m_nExitCode = kExitDone;
};
