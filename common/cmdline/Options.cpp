/*
 * Turns command-line arguments into calls to a handler, one per option and in order, and reports
 * the outcome as a return code. Options taken before a stop have already reached the handler, so
 * act on them only after kOptionsOk.
 */
#include "common/cmdline/Options.h"

namespace cmdline {

int ReadOptions(int argc, const char* const* argv, int first,
                std::initializer_list<std::string_view> flags, const OptionHandler& take,
                std::string& error) {
    for (int i = first; i < argc; ++i) {
        std::string_view name = argv[i];
        if (name == "--help" || name == "-h")
            return kOptionsHelp;
        bool flag = false;
        for (std::string_view f : flags)
            flag = flag || name == f;
        if (flag) {
            if (!take(name, {}, error))
                return kOptionsBad;
            continue;
        }
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + std::string(name) + "\"";
            return kOptionsBad;
        }
        if (i + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return kOptionsBad;
        }
        // Taking the value here skips the --help check for it: "--b --help" gives --b the value
        // "--help".
        if (!take(name, argv[++i], error))
            return kOptionsBad;
    }
    return kOptionsOk;
}

std::string BadValue(std::string_view name, std::string_view value) {
    return "bad value \"" + std::string(value) + "\" for " + std::string(name);
}

}  // namespace cmdline
