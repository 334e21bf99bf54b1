// The exported C interface of libNexlo.so over the library's one UpdateEngine.
//
// Thread: the exports run on the host's thread; Nexlo_Init and Nexlo_Exit never concurrently.
#define NEXLO_BUILDING_LIBRARY 1
#include "Nexlo.h"

#include <mutex>

#include "engine/src/runtime/PeerTransfer.h"
#include "engine/src/runtime/UpdateEngine.h"

namespace nexlo {
// The peer transfer sessions' factory (engine/src/peer), declared here rather than through its
// header, which this file needs nothing else from.
std::unique_ptr<PeerTransfer> MakePeerSessions();
}  // namespace nexlo

namespace {

// Serialises the starts and stops of the exports with the unload: a host may still be running
// Nexlo_Exit on a thread of its own while it unloads the library. Constant-initialised with a
// trivial destructor, so it is usable however late the unload comes.
constinit std::mutex g_lifecycleMutex;
std::mutex& LifecycleMutex() {
    return g_lifecycleMutex;
}

// Created when the library is loaded and destroyed when it is unloaded. A plain pointer managed
// by the load and unload functions (rather than a static object) so that the engine, and with it
// any still running thread, is stopped while the library's code and data are still in place.
nexlo::UpdateEngine* g_engine = nullptr;

__attribute__((constructor)) void LoadEngine() {
    g_engine = new nexlo::UpdateEngine();
    g_engine->setPeerTransferFactory(nexlo::MakePeerSessions);
    g_engine->loadDefaults();
}

__attribute__((destructor)) void UnloadEngine() {
    std::lock_guard lock(LifecycleMutex());
    delete g_engine;
    g_engine = nullptr;
}

}  // namespace

extern "C" {

int nNexlo = 0;

int fnNexlo(void) {
    return 42;
}

int32_t Nexlo_SetPath(const char* programFolder, const char* dataFolder) {
    std::lock_guard lock(LifecycleMutex());
    return g_engine->setPath(programFolder, dataFolder);
}

int32_t Nexlo_Init(uint32_t hwnd, uint32_t message, const char* server, int32_t serverPort,
                   const char* localAddress, int32_t localPort, int32_t supportTime,
                   int32_t stunPort1, int32_t stunPort2, int32_t alive, const char* appName) {
    std::lock_guard lock(LifecycleMutex());
    return g_engine->init(hwnd, message, server, serverPort, localAddress, localPort, supportTime,
                          stunPort1, stunPort2, alive, appName);
}

const char* Nexlo_GetVer(int32_t kind) {
    return g_engine->getVersion(kind);
}

int32_t Nexlo_GetProgress(int32_t kind, int64_t* received, int64_t* total) {
    return g_engine->getProgress(kind, received, total);
}

int32_t Nexlo_Exit(void) {
    std::lock_guard lock(LifecycleMutex());
    return g_engine->exit();
}

void Nexlo_SetNotifySink(NexloNotifySink sink, void* context) {
    g_engine->setNotifySink(sink, context);
}

void Nexlo_SetUploadRate(int32_t kibPerSecond) {
    std::lock_guard lock(LifecycleMutex());
    g_engine->setUploadRate(kibPerSecond);
}

void Nexlo_SetBindAddress(const char* address) {
    std::lock_guard lock(LifecycleMutex());
    g_engine->setBindAddress(nexlo::ParseIpv4(address));
}

}  // extern "C"

CNexlo::CNexlo() = default;

CNexlo& CNexlo::operator=(const CNexlo&) = default;
