/*
 * Turns an argument vector into handler calls and a result code, then turns that code into output
 * and an exit code. ReadOptions walks the arguments once, checks each name against the caller's
 * table and hands names and values on as views into argv, so it keeps nothing but positional
 * arguments and the error text. AnswerOptions takes the result code and that same error text
 * afterwards. BadValue and PathProblem produce texts that a handler can put into the error.
 */
#include "base/cmdline/Options.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cmdline {
namespace {

const Option* Find(std::span<const Option> known, std::string_view name) {
    for (const Option& option : known) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

}  // namespace

int ReadOptions(int argc, const char* const* argv, int first, std::span<const Option> known,
                const OptionHandler& take, std::string& error,
                std::vector<std::string>* positional) {
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        // A null entry is read as an empty argument, because building a string_view from a null
        // pointer is undefined.
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        // An empty argument and a lone "-" count as positional. Something like "-5" counts as an
        // option name and is refused unless it is in the table.
        const bool looksLikeOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!looksLikeOption) {
            if (positional == nullptr) {
                error = "unexpected argument \"" + std::string(argument) + "\"";
                return kOptionsBad;
            }
            positional->emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h")
            return kOptionsHelp;
        if (argument == "--version")
            return kOptionsVersion;
        // Without a "=" the result is npos, and the name is then the whole argument. "--a=x=y"
        // splits at the first "=", into "--a" and "x=y".
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const Option* option = Find(known, name);
        if (option == nullptr) {
            error = "unknown option " + std::string(name);
            return kOptionsBad;
        }
        if (option->flag) {
            // The presence of "=" decides, not the length of the value, so "--quiet=" is refused
            // too.
            if (equals != std::string_view::npos) {
                error = std::string(name) + " takes no value";
                return kOptionsBad;
            }
            if (!take(name, {}, error))
                return kOptionsBad;
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc && argv[i + 1] != nullptr) {
            // Moving i on consumes the value, so the loop does not read it as an option: "--b
            // --help" gives "--b" the value "--help".
            value = argv[++i];
        } else {
            error = std::string(name) + " needs a value";
            return kOptionsBad;
        }
        if (!take(name, value, error))
            return kOptionsBad;
    }
    return kOptionsOk;
}

std::string BadValue(std::string_view name, std::string_view value) {
    return "bad value \"" + std::string(value) + "\" for " + std::string(name);
}

std::string VersionText(std::string_view program) {
    return std::string(program) + " " ZELVO_VERSION "\n" +
           "Copyright " ZELVO_COPYRIGHT
           "\n"
           "Licensed under the Apache License, Version 2.0; there is NO WARRANTY, to the extent\n"
           "permitted by law.\n";
}

std::string PathProblem(const std::string& path, bool folder) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (folder && !S_ISDIR(info.st_mode))
        return "is not a folder";
    if (!folder && S_ISDIR(info.st_mode))
        return "is a folder, not a file";
    if (folder) {
        // stat() succeeds without read permission on the folder itself, so only opening it shows
        // whether it can be listed.
        DIR* listing = ::opendir(path.c_str());
        if (listing == nullptr)
            return std::strerror(errno);
        ::closedir(listing);
        return {};
    }
    // Non-blocking, so a FIFO in the way does not hang the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

std::optional<int> AnswerOptions(int result, std::string_view program, std::string_view usage,
                                 const std::string& error) {
    switch (result) {
        case kOptionsOk:
            return std::nullopt;
        case kOptionsHelp:
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        case kOptionsVersion:
            std::fputs(VersionText(program).c_str(), stdout);
            return 0;
        default: {
            // A string_view need not end in a null character, which "%s" relies on, hence the
            // copy.
            const std::string name(program);
            std::fprintf(stderr, "%s: %s; run %s --help for the usage\n", name.c_str(),
                         error.c_str(), name.c_str());
            return kExitUsage;
        }
    }
}

}  // namespace cmdline
