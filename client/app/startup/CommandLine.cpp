/*
 * Joins the arguments into one UTF-16 text and tests it, as a whole, for two exact words.
 */
#include "client/app/startup/CommandLine.h"

#include "base/text/Utf.h"

std::u16string JoinCommandLine(int argc, const char* const* argv) {
    std::string joined;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (i > 1) {
            joined += ' ';
        }
        // A null argument adds nothing, though its separating blank stays.
        if (argv[i] != nullptr) {
            joined += argv[i];
        }
    }
    return Utf8ToUtf16(joined);
}

bool IsAutoStartCommandLine(std::u16string_view commandLine) {
    return commandLine == u"1";
}

bool IsReplaceCommandLine(std::u16string_view commandLine) {
    return commandLine == u"--replace";
}
