#include "tools/nexlo/EngineHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/files/Executable.h"

namespace nexlo::tool {

// Looks beside the running program: a folder "/opt/tool" gives "/opt/tool/libNexlo.so". The bare
// name is the fallback, which load then resolves against the current folder.
std::string DefaultLibraryPath() {
    const std::string folder = ExecutableFolder();
    if (folder.empty())
        return "libNexlo.so";
    return folder + "/libNexlo.so";
}

std::string NotificationText(uintptr_t code, intptr_t lParam) {
    auto path = [lParam] {
        const char* text = reinterpret_cast<const char*>(lParam);
        return std::string(text != nullptr ? text : "(no path)");
    };
    switch (code) {
        case NEXLO_NOTIFY_WORKER_STARTED:
            return "worker thread started";
        case NEXLO_NOTIFY_RECEIVE_STARTED:
            return "receive thread started";
        case NEXLO_NOTIFY_BUFFER_STARTED:
            return "buffer thread started";
        case NEXLO_NOTIFY_SERVING:
            return "nothing to update: serving peers";
        case NEXLO_NOTIFY_SERVING_ENDED:
            return "support time over: left the peer pool";
        case NEXLO_NOTIFY_APP_INSTALLED:
            return "new application file installed: " + path();
        case NEXLO_NOTIFY_INI_INSTALLED:
            return "new configuration file installed: " + path();
        case NEXLO_NOTIFY_RECORD_NOT_SAVED:
            return "upconfig.dat could not be written (is the disk full?); it is written again "
                   "later";
        case NEXLO_NOTIFY_FILE_NOT_SAVED:
            return "the verified file " + path() +
                   " could not be written (is the disk full?); it is kept and written again later";
        case NEXLO_NOTIFY_NO_MEMORY:
            return "the offered file does not fit in memory; the server is asked again later";
        case NEXLO_NOTIFY_RECORD_SEEDED:
            return "upconfig.dat could not be opened: the record was seeded from defaults";
        default:
            return "notification " + std::to_string(code) + " (lParam " + std::to_string(lParam) +
                   ")";
    }
}

// Returns string literals, so the caller frees nothing and may keep the pointer.
const char* InitFailureText(int32_t result) {
    switch (result) {
        case NEXLO_ERR_APP_NAME:
            return "the application name must be 1 to 99 characters";
        case NEXLO_ERR_SERVER:
            return "the server address cannot be resolved";
        case NEXLO_ERR_SOCKET:
            return "the UDP socket cannot be created";
        case NEXLO_ERR_BIND:
            return "the local port cannot be bound (is another engine using it?)";
        case NEXLO_ERR_THREAD:
            return "an engine thread cannot be created";
        default:
            return "the engine did not start";
    }
}

EngineLibrary::~EngineLibrary() {
    if (m_handle != nullptr)
        ::dlclose(m_handle);
}

bool EngineLibrary::load(const std::string& path, std::string& error) {
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).string();
    m_handle = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load " + full + ": " + (why != nullptr ? why : "unknown error") +
                "; build the Nexlo target or give --library PATH";
        return false;
    }
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {{"Nexlo_SetPath", reinterpret_cast<void**>(&setPath)},
                             {"Nexlo_Init", reinterpret_cast<void**>(&init)},
                             {"Nexlo_GetVer", reinterpret_cast<void**>(&getVersion)},
                             {"Nexlo_Exit", reinterpret_cast<void**>(&exit)},
                             {"Nexlo_SetNotifySink", reinterpret_cast<void**>(&setNotifySink)},
                             {"Nexlo_SetUploadRate", reinterpret_cast<void**>(&setUploadRate)},
                             {"Nexlo_SetBindAddress", reinterpret_cast<void**>(&setBindAddress)},
                             {"Nexlo_GetProgress", reinterpret_cast<void**>(&getProgress)}};
    for (const Entry& entry : entries) {
        *entry.slot = ::dlsym(m_handle, entry.name);
        if (*entry.slot == nullptr) {
            error = full + " has no entry point " + entry.name + "; it is not the engine library";
            return false;
        }
    }
    return true;
}

}  // namespace nexlo::tool
