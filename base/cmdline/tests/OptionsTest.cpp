// The shared command-line reading: the order of the checks and the messages.
#include "base/cmdline/Options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cmdline {
namespace {

// What one Read call leaves behind: the accepted options in the order the handler got them, the
// positional arguments and the error text.
struct Seen {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;
    std::string error;
};

// "--refuse" is known to ReadOptions but turned down by the handler in Read, which is how the
// tests reach a refusal that comes from the handler. "--quiet" is the one flag.
constexpr Option kKnown[] = {{"--a"}, {"--b"}, {"--refuse"}, {"--quiet", true}};

// Puts a program name in front, so that index 1 is the first of the given arguments. The vector is
// taken by value, which leaves the caller's list unchanged. Without `positional` a null pointer is
// passed on, and stray arguments are then refused.
int Read(std::vector<const char*> args, Seen& seen, int first = 1, bool positional = false) {
    args.insert(args.begin(), "program");
    return ReadOptions(
        static_cast<int>(args.size()), args.data(), first, kKnown,
        [&seen](std::string_view name, std::string_view value, std::string& error) {
            if (name == "--refuse") {
                error = BadValue(name, value);
                return false;
            }
            seen.options.emplace_back(name, value);
            return true;
        },
        seen.error, positional ? &seen.positional : nullptr);
}

// "--b" takes "--not-a-name" as its value although it begins with dashes, "--a=x=y" is cut at the
// first "=" only, and "--b=" gives an empty value instead of an error.
TEST(ReadOptions, PairsAndFlagsInOrder) {
    Seen seen;
    ASSERT_EQ(Read({"--a", "1", "--quiet", "--b", "--not-a-name", "--a=x=y", "--b="}, seen),
              kOptionsOk)
        << seen.error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"--a", "1"}, {"--quiet", ""}, {"--b", "--not-a-name"}, {"--a", "x=y"}, {"--b", ""}};
    EXPECT_EQ(seen.options, expected);
}

// Index 2 skips both "program" and "run". From index 1, "run" would be refused, since no
// positional list is given here.
TEST(ReadOptions, StartsAtTheFirstOptionIndex) {
    Seen seen;
    ASSERT_EQ(Read({"run", "--a", "1"}, seen, 2), kOptionsOk) << seen.error;
    ASSERT_EQ(seen.options.size(), 1u);
    EXPECT_EQ(seen.options[0].first, "--a");
}

// After "--" the arguments "--b" and "-h" are plain text, so neither a missing value nor the help
// result comes up. The "--" itself is not collected.
TEST(ReadOptions, PositionalArgumentsWhereTheProgramTakesThem) {
    Seen seen;
    ASSERT_EQ(Read({"in", "--a", "1", "-", "--", "--b", "-h"}, seen, 1, true), kOptionsOk)
        << seen.error;
    EXPECT_EQ(seen.positional, (std::vector<std::string>{"in", "-", "--b", "-h"}));
    ASSERT_EQ(seen.options.size(), 1u);
}

TEST(ReadOptions, HelpVersionAndProblemsStopTheReading) {
    struct Case {
        std::vector<const char*> args;
        int result;
        std::string error;
        // How many options reached the handler before the reading stopped. Options ahead of the
        // stopping point have already been delivered, so a caller's state can be partly filled
        // when the result is not kOptionsOk.
        size_t taken;
    };
    const Case cases[] = {
        {{"--a", "1", "--help", "stray"}, kOptionsHelp, "", 1},
        {{"-h"}, kOptionsHelp, "", 0},
        {{"--version", "--bogus"}, kOptionsVersion, "", 0},
        {{"--a", "1", "--version"}, kOptionsVersion, "", 1},
        {{"stray", "--help"}, kOptionsBad, "unexpected argument \"stray\"", 0},
        {{"--a", "1", "--b"}, kOptionsBad, "--b needs a value", 1},
        // An unknown name is refused as such, also where it stands last or carries a value.
        {{"--bogus"}, kOptionsBad, "unknown option --bogus", 0},
        {{"--bogus", "1"}, kOptionsBad, "unknown option --bogus", 0},
        {{"--bogus=1"}, kOptionsBad, "unknown option --bogus", 0},
        {{"-x"}, kOptionsBad, "unknown option -x", 0},
        {{"--quiet=yes"}, kOptionsBad, "--quiet takes no value", 0},
        {{"--refuse", "x", "--a", "1"}, kOptionsBad, "bad value \"x\" for --refuse", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        Seen seen;
        EXPECT_EQ(Read(c.args, seen), c.result);
        EXPECT_EQ(seen.error, c.error);
        EXPECT_EQ(seen.options.size(), c.taken);
    }
}

TEST(VersionText, NamesTheProgramAndTheVersionFirst) {
    const std::string text = VersionText("nexlo");
    EXPECT_EQ(text.substr(0, text.find('\n')), "nexlo " ZELVO_VERSION);
    EXPECT_NE(text.find("Apache License, Version 2.0"), std::string::npos);
}

TEST(PathProblem, SaysWhyInTheSystemsWords) {
    const std::string folder = ::testing::TempDir();
    // The process id in the name keeps test runs going on at the same time from sharing a file.
    const std::string file = folder + "/path-problem-" + std::to_string(::getpid());
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    struct Case {
        std::string path;
        bool folder;
        std::string problem;
    };
    // The path below a plain file gives ENOTDIR rather than ENOENT, so it has a text of its own.
    // The two folder and file mix-ups pass stat() and get their texts from PathProblem itself.
    const Case cases[] = {
        {file, false, ""},
        {folder, true, ""},
        {folder + "/missing-" + std::to_string(::getpid()), false, "No such file or directory"},
        {folder + "/missing-" + std::to_string(::getpid()), true, "No such file or directory"},
        {file + "/below", false, "Not a directory"},
        {folder, false, "is a folder, not a file"},
        {file, true, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathProblem(c.path, c.folder), c.problem);
    }
    std::remove(file.c_str());
}

TEST(ParseNumber, WholeTextWithinTheRange) {
    int32_t value = 7;
    EXPECT_TRUE(ParseNumber<int32_t>("0", 0, 10, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(ParseNumber<int32_t>("10", 0, 10, value));
    EXPECT_EQ(value, 10);
    // from_chars accepts neither a leading space nor a "+", and it stops at the "x" of "1x", short
    // of the end. "-1" and "11" parse but lie outside 0 to 10, and the last text overflows
    // int64_t. The value must stay 7 each time.
    for (const char* bad : {"", "11", "-1", "1x", " 1", "+1", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        value = 7;
        EXPECT_FALSE(ParseNumber<int32_t>(bad, 0, 10, value));
        EXPECT_EQ(value, 7);
    }
    uint16_t port = 0;
    EXPECT_TRUE(ParseNumber<uint16_t>("65535", 0, 65535, port));
    EXPECT_EQ(port, 65535);
    // The number is parsed as int64_t and compared before it is narrowed, so 65536 is refused
    // instead of wrapping to 0.
    EXPECT_FALSE(ParseNumber<uint16_t>("65536", 0, 65535, port));
}

}  // namespace
}  // namespace cmdline
