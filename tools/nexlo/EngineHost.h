// The engine library as nexlo uses it: loaded by its full path, its entry points bound by name,
// and the text of each notification.
//
// Thread: load() and the calls run on nexlo's main thread; notifications arrive on the engine's
// threads (and on the main thread while the record is loaded) through the registered sink.
#pragma once

#include <cstdint>
#include <string>

#include "engine/include/Nexlo.h"

namespace nexlo::tool {

// "The folder of this executable + /libNexlo.so".
std::string DefaultLibraryPath();

// The readable text of a notification; for 200 and 201 lParam is the engine's path buffer.
std::string NotificationText(uintptr_t code, intptr_t lParam);

// The meaning of a failed Nexlo_Init result.
const char* InitFailureText(int32_t result);

class EngineLibrary {
public:
    EngineLibrary() = default;
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // dlopen of `path` made absolute (never a search path), then every entry point. On failure
    // `error` says what is missing.
    bool load(const std::string& path, std::string& error);

    NexloSetPathFn setPath = nullptr;
    NexloInitFn init = nullptr;
    NexloGetVerFn getVersion = nullptr;
    NexloExitFn exit = nullptr;
    NexloSetNotifySinkFn setNotifySink = nullptr;
    NexloSetUploadRateFn setUploadRate = nullptr;
    NexloSetBindAddressFn setBindAddress = nullptr;
    NexloGetProgressFn getProgress = nullptr;

private:
    void* m_handle = nullptr;
};

}  // namespace nexlo::tool
