// The engine's notifications that report a failure the user may want to mend (a full disk, too
// little memory), as the client's log lines on stderr. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/include/Nexlo.h"

// The log line for notification `code`, empty for every code that reports no failure. `lParam`
// is the notification's: a path for 252.
inline std::string EngineProblemText(std::uintptr_t code, std::intptr_t lParam) {
    switch (code) {
        case NEXLO_NOTIFY_RECORD_NOT_SAVED:
            return "Zelvo: the update engine cannot write upconfig.dat (is the disk full?); it "
                   "tries again later";
        case NEXLO_NOTIFY_FILE_NOT_SAVED: {
            const char* path = reinterpret_cast<const char*>(lParam);
            return std::string("Zelvo: the update engine cannot write the downloaded file ") +
                   (path != nullptr ? path : "(no path)") +
                   " (is the disk full?); it keeps it and tries again later";
        }
        case NEXLO_NOTIFY_NO_MEMORY:
            return "Zelvo: the update engine has too little memory for the offered update; it "
                   "asks again later";
        default:
            return {};
    }
}

// Writes the line of `code`, if it has one.
inline void LogEngineNotification(std::uintptr_t code, std::intptr_t lParam) {
    const std::string text = EngineProblemText(code, lParam);
    if (text.empty())
        return;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
