/*
 * Finds the running program's file through the /proc/self/exe link and cuts its folder or bare
 * name out of that path, reading the link anew on each call.
 */
#include "base/files/Executable.h"

#include <unistd.h>

#include <vector>

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0)
            return {};
        // A result that fills the buffer may have been cut short.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        // The buffer doubles from 4096 bytes; a path that still fills 1 MiB is given up as
        // unknown.
        if (buffer.size() >= (size_t{1} << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ExecutableStem() {
    const std::string path = ExecutablePath();
    // Without a slash, npos + 1 wraps to 0 and the whole text is kept.
    std::string name = path.substr(path.rfind('/') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}
