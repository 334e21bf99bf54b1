// The client's side of the update engine: binding libNexlo.so by its full path in the program
// folder, the once-per-run update step (offering a downloaded, signed installer through Ravelo,
// then starting the engine with the [Nexlo] settings), the updater start of WM_RUN_UPDATER and
// the engine stop at quit on its own thread.
// User-interface thread, except the stop thread, which only calls Nexlo_Exit. The library stays
// loaded until that call has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "client/services/engine/UpdateBinding.h"
#include "engine/include/Nexlo.h"
#include "ui/core/Types.h"

class ClientSettings;

// The message number the engine posts its notifications with (WM_ENGINE_NOTIFY).
inline constexpr std::uint32_t kEngineNotifyMessage = 0x046E;
inline constexpr char16_t kSetPathFailedText[] = u"m_pNexlo_SetPath失败";
inline constexpr char16_t kEngineMessageCaption[] = u"Pinvo";
inline constexpr char kEngineLibraryName[] = "libNexlo.so";
inline constexpr char16_t kRaveloRelativePath[] = u"/Ravelo/Ravelo";
inline constexpr char16_t kUpgradeSetupRelativePath[] = u"/UpgradeSetupFile.exe";

// The outside world of the binding; tests replace any piece, an empty one uses the real service.
struct EnginePlatform {
    // dlopen by full path (RTLD_NOW | RTLD_LOCAL); null when it cannot be loaded.
    std::function<void*(const std::string& path)> loadLibrary;
    std::function<void*(void* library, const char* name)> findSymbol;
    std::function<void(void* library)> unloadLibrary;
    // Copies `from` over `to`; false when it failed.
    std::function<bool(const std::u16string& from, const std::u16string& to)> copyFile;
    // Starts the program at the absolute `path` without waiting; `workingFolder` empty keeps the
    // client's. The result is not used.
    std::function<bool(const std::u16string& path, const std::u16string& workingFolder)>
        startProgram;
    std::function<void(ui::HWND owner, std::u16string_view text, std::u16string_view caption)>
        messageBox;
    // GetLocalAddress of the [Nexlo] Server.
    std::function<std::u16string(std::u16string_view server)> localAddress;
    // ChooseEngineLocalPort of the [Nexlo] LocalPort.
    std::function<int(int configured)> localPort;
    // The shared data folder (no trailing "/"): ThemeCatalog::GetSharedDataFolder.
    std::function<std::u16string()> sharedDataFolder;
    // The publisher's public key (PEM): program folder + "/release-key.pub".
    std::function<std::string()> releaseKeyPath;
};

// The computer's IPv4 address towards the update server `server` (a name or dotted text), as
// dotted text: the own address of a UDP socket connected to it, so the address of the route
// the engine's packets take (nothing is sent). It is a loopback address only when the server
// itself is on loopback. Empty when the server does not resolve or no route leads there.
std::u16string GetLocalAddress(std::u16string_view server);

// The engine's local UDP port: `configured` when it can be bound on every address, as the
// engine binds it; otherwise (another user's client holds it) 0, for which the engine takes a
// free port.
int ChooseEngineLocalPort(int configured);

// True when an engine version text may be used as the tail of the file name "App." + version:
// 1 to 19 characters, no path separator, no "..", no control character.
bool IsSafeVersionText(std::u16string_view version);

// The standard ordinal comparison of the versions: true when `engine` sorts after `installed`
// code unit by code unit (a prefix sorts first).
bool IsNewerVersionText(std::u16string_view engine, std::u16string_view installed);

class CEngineBinding : public IUpdateBinding {
public:
    // Binds program folder + "/libNexlo.so" (never a search path) and its four entry points;
    // a missing library or entry point leaves it null.
    explicit CEngineBinding(std::u16string programFolder, EnginePlatform platform = {});
    ~CEngineBinding() override;
    CEngineBinding(const CEngineBinding&) = delete;
    CEngineBinding& operator=(const CEngineBinding&) = delete;

    NexloSetPathFn SetPathEntry() const override { return m_pfnSetPath; }
    NexloGetVerFn GetVerEntry() const override { return m_pfnGetVer; }
    // The update step with a settings store over the catalogue's folders.
    int StartUpdateEngine(ui::HWND owner) override;
    // Starts Ravelo with the program folder as working folder.
    void RunUpdater() override;
    void StopAtQuit() override;

    // The update step for an owner window and the settings it reads: 0 when Nexlo_Init was
    // called, kResultEngineNotStarted otherwise.
    int StartUpdateEngine(ui::HWND owner, const ClientSettings& settings);
    // Offers a downloaded installer: true when it was newer, signed, copied and Ravelo started.
    bool OfferInstaller(const ClientSettings& settings);

    bool IsLoaded() const { return m_hEngine != nullptr; }
    NexloInitFn InitEntry() const { return m_pfnInit; }
    NexloExitFn ExitEntry() const { return m_pfnExit; }

private:
    std::u16string SharedDataFolder() const;
    std::u16string RaveloPath() const { return m_strProgramFolder + kRaveloRelativePath; }

    std::u16string m_strProgramFolder;
    EnginePlatform m_platform;
    void* m_hEngine = nullptr;
    NexloSetPathFn m_pfnSetPath = nullptr;
    NexloInitFn m_pfnInit = nullptr;
    NexloExitFn m_pfnExit = nullptr;
    NexloGetVerFn m_pfnGetVer = nullptr;
    NexloSetUploadRateFn m_pfnSetUploadRate = nullptr;
    // Runs Nexlo_Exit; joined before the library is unloaded.
    std::thread m_stopThread;
};

// The binding of the running client: the program folder of the theme catalogue.
std::unique_ptr<IUpdateBinding> CreateEngineBinding();
