// The command-line reading that the programs share: "--name value" (or "--name=value") options,
// lone flags, positional arguments, --help and --version, whole-text numbers within a range, and
// what a program's main does with the result. Pure functions, apart from AnswerOptions' output.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

inline constexpr int kOptionsOk = 0;
inline constexpr int kOptionsHelp = 1;     // --help or -h: print the usage and end successfully
inline constexpr int kOptionsVersion = 2;  // --version: print the version and end successfully
inline constexpr int kOptionsBad = -1;     // `error` says what is wrong

// Exit code of a command line that cannot be used.
inline constexpr int kExitUsage = 2;

// One option a program knows: a flag stands alone, every other option takes one value.
struct Option {
    std::string_view name;
    bool flag = false;
};

// Takes one known option; `value` is empty for a flag. False, with `error` set, refuses the line.
using OptionHandler =
    std::function<bool(std::string_view name, std::string_view value, std::string& error)>;

// Reads argv[first..] in order and stops at the first problem. --help and --version win wherever
// they stand before it. A value follows its option as the next argument (it may itself begin
// with "--") or after "=". "--" ends the options. Other arguments are collected in `positional`
// when it is given and refused otherwise; names not in `known` are refused by name.
int ReadOptions(int argc, const char* const* argv, int first, std::span<const Option> known,
                const OptionHandler& take, std::string& error,
                std::vector<std::string>* positional = nullptr);

// The message for a value that does not parse: bad value "V" for --name.
std::string BadValue(std::string_view name, std::string_view value);

// The --version text: "PROGRAM VERSION", then the copyright and licence lines.
std::string VersionText(std::string_view program);

// Why `path` cannot be read as a file (or, with `folder`, listed as a folder), in the system's
// words ("No such file or directory", "Permission denied", "is a folder", ...); empty when it can.
std::string PathProblem(const std::string& path, bool folder = false);

// What a program's main does with the result of its option reading: the usage or the version on
// standard output (exit 0), or "PROGRAM: ERROR; run PROGRAM --help for the usage" on standard
// error (exit 2). Empty when the options were read and the program goes on.
std::optional<int> AnswerOptions(int result, std::string_view program, std::string_view usage,
                                 const std::string& error);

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
