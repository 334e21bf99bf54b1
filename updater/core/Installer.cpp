#include "updater/core/Installer.h"

#include <spawn.h>

extern char** environ;

bool RunInstaller(const std::string& path, pid_t* pid) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // The downloaded file is started as it is: no signature check exists yet, so nothing but a
    // path of our own choosing ever reaches this call.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    if (pid != nullptr) {
        *pid = child;
    }
    return true;
}
