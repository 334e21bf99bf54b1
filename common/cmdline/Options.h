// The command-line reading that nexlo-server and nexlo share: "--name value" pairs and lone
// flags, --help, and whole-text numbers within a range. Pure functions.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cmdline {

inline constexpr int kOptionsOk = 0;
inline constexpr int kOptionsHelp = 1;  // --help: print the usage and end successfully
inline constexpr int kOptionsBad = -1;  // `error` says what is wrong

// Takes one option; `value` is empty for a flag. False, with `error` set, refuses the line.
using OptionHandler =
    std::function<bool(std::string_view name, std::string_view value, std::string& error)>;

// Reads argv[first..] in order and stops at the first problem: --help or -h asks for the usage,
// a name in `flags` stands alone, and every other argument is a "--name" followed by its value
// (which may itself begin with "--").
int ReadOptions(int argc, const char* const* argv, int first,
                std::initializer_list<std::string_view> flags, const OptionHandler& take,
                std::string& error);

// The message for a value that does not parse: bad value "V" for --name.
std::string BadValue(std::string_view name, std::string_view value);

// True when the whole of `text` is a decimal number in [minimum, maximum], then stored in value.
template <typename T>
bool ParseNumber(std::string_view text, T minimum, T maximum, T& value) {
    int64_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc{} || end != text.data() + text.size() ||
        parsed < static_cast<int64_t>(minimum) || parsed > static_cast<int64_t>(maximum)) {
        return false;
    }
    value = static_cast<T>(parsed);
    return true;
}

}  // namespace cmdline
