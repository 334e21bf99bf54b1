// The programs' command lines on arbitrary arguments (the input split at NUL bytes): no crash, no
// read out of bounds, every refusal says why, and an accepted line holds what it must.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cmdline/Options.h"
#include "server/src/ServerOptions.h"
#include "tools/nexlo/NexloOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"program"};
    std::string current;
    // The cap stops splitting at 64 words, and the push after the loop can make it 65.
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // The text after the last NUL counts as a word even when empty, so empty input gives "program"
    // and "".
    words.push_back(current);
    std::vector<const char*> argv;
    // The pointers lead into the strings of words, which must not change from here on. No null
    // pointer ends the array, so argc is the parsers' only bound.
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    const int argc = static_cast<int>(argv.size());
    auto expected = [](int result, const std::string& error) {
        const bool known = result == cmdline::kOptionsOk || result == cmdline::kOptionsHelp ||
                           result == cmdline::kOptionsVersion || result == cmdline::kOptionsBad;
        // The error text must be filled exactly when the result is kOptionsBad: a silent refusal
        // traps, and so does a success that leaves a message.
        if (!known || (result == cmdline::kOptionsBad) != !error.empty())
            __builtin_trap();
    };

    nexlo::server::ServerOptions server;
    std::string error;
    int result = nexlo::server::ParseServerOptions(argc, argv.data(), server, error);
    expected(result, error);
    if (result == cmdline::kOptionsOk && server.catalogue.empty())
        __builtin_trap();

    nexlo::tool::NexloOptions nexlo;
    // Without this, a message from the server parser could make an accepted line here look wrong.
    error.clear();
    result = nexlo::tool::ParseNexloOptions(argc, argv.data(), nexlo, error);
    expected(result, error);
    if (result == cmdline::kOptionsOk && nexlo.dataFolder.empty())
        __builtin_trap();

    static constexpr cmdline::Option kKnown[] = {{"--key"}, {"--flag", true}};
    std::vector<std::string> positional;
    size_t taken = 0;
    error.clear();
    result = cmdline::ReadOptions(
        argc, argv.data(), 1, kKnown,
        [&taken](std::string_view, std::string_view, std::string&) { return ++taken, true; }, error,
        &positional);
    expected(result, error);
    // Options taken and positional words each use up at least one word, so together they cannot
    // outnumber the words given.
    if (taken + positional.size() > words.size())
        __builtin_trap();
    return 0;
}
