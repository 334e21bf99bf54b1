// The shared command-line reading: the order of the checks and the messages.
#include "common/cmdline/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace cmdline {
namespace {

struct Seen {
    std::vector<std::pair<std::string, std::string>> options;
    std::string error;
};

// Puts "program" in front as argv[0], so with the default first = 1 reading starts at args[0].
// Accepted options are copied into seen as strings; "--refuse" plays a handler that rejects its
// value, and is not recorded.
int Read(std::vector<const char*> args, Seen& seen, int first = 1) {
    args.insert(args.begin(), "program");
    return ReadOptions(
        static_cast<int>(args.size()), args.data(), first, {"--quiet"},
        [&seen](std::string_view name, std::string_view value, std::string& error) {
            if (name == "--refuse") {
                error = BadValue(name, value);
                return false;
            }
            seen.options.emplace_back(name, value);
            return true;
        },
        seen.error);
}

TEST(ReadOptions, PairsAndFlagsInOrder) {
    Seen seen;
    // The last pair shows that a value beginning with "--" is not taken for the next option name.
    ASSERT_EQ(Read({"--a", "1", "--quiet", "--b", "--not-a-name"}, seen), kOptionsOk) << seen.error;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"--a", "1"}, {"--quiet", ""}, {"--b", "--not-a-name"}};
    EXPECT_EQ(seen.options, expected);
}

// Index 2 skips both "program" and "run"; read from index 1, "run" would be an unexpected
// argument.
TEST(ReadOptions, StartsAtTheFirstOptionIndex) {
    Seen seen;
    ASSERT_EQ(Read({"run", "--a", "1"}, seen, 2), kOptionsOk) << seen.error;
    ASSERT_EQ(seen.options.size(), 1u);
    EXPECT_EQ(seen.options[0].first, "--a");
}

TEST(ReadOptions, HelpAndProblemsStopTheReading) {
    struct Case {
        std::vector<const char*> args;
        int result;
        std::string error;
        // Options recorded before the stop. In the first case "--a" counts, then --help ends the
        // reading before "stray" can be reported.
        size_t taken;
    };
    const Case cases[] = {
        {{"--a", "1", "--help", "stray"}, kOptionsHelp, "", 1},
        {{"-h"}, kOptionsHelp, "", 0},
        {{"stray", "--help"}, kOptionsBad, "unexpected argument \"stray\"", 0},
        {{"--a", "1", "--b"}, kOptionsBad, "--b needs a value", 1},
        {{"--refuse", "x", "--a", "1"}, kOptionsBad, "bad value \"x\" for --refuse", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh Seen per case, because options accumulate and would spoil the next count.
        Seen seen;
        EXPECT_EQ(Read(c.args, seen), c.result);
        EXPECT_EQ(seen.error, c.error);
        EXPECT_EQ(seen.options.size(), c.taken);
    }
}

TEST(ParseNumber, WholeTextWithinTheRange) {
    int32_t value = 7;
    EXPECT_TRUE(ParseNumber<int32_t>("0", 0, 10, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(ParseNumber<int32_t>("10", 0, 10, value));
    EXPECT_EQ(value, 10);
    // "11" and "-1" parse but fall outside 0 to 10, "1x" leaves a character unread, and the last
    // overflows int64_t. The empty text, the space and the plus sign fail because std::from_chars
    // accepts none of them.
    for (const char* bad : {"", "11", "-1", "1x", " 1", "+1", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        // Reset to a value no case could store, to show that a refusal leaves the output alone.
        value = 7;
        EXPECT_FALSE(ParseNumber<int32_t>(bad, 0, 10, value));
        EXPECT_EQ(value, 7);
    }
    uint16_t port = 0;
    EXPECT_TRUE(ParseNumber<uint16_t>("65535", 0, 65535, port));
    EXPECT_EQ(port, 65535);
    // The range check runs on the int64_t before the cast, so 65536 is refused instead of wrapping
    // to 0.
    EXPECT_FALSE(ParseNumber<uint16_t>("65536", 0, 65535, port));
}

}  // namespace
}  // namespace cmdline
