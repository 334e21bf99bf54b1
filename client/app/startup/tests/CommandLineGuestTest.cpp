// The command line's autostart option and the guest check.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/app/startup/CommandLine.h"
#include "client/app/startup/GuestUser.h"

namespace {

// Puts a program path in front, because JoinCommandLine leaves the first entry out: {"1"} goes in
// as two arguments and comes back as "1". `args` is a copy, so the insertion leaves the caller's
// table unchanged.
std::u16string Join(std::vector<const char*> args) {
    args.insert(args.begin(), "/opt/zelvo/Zelvo");
    return JoinCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OnlyExactlyOneMarksAStartAtLogon) {
    struct Case {
        std::vector<const char*> args;
        std::u16string joined;
        bool autoStart;
    };
    // Each row fixes both the joined text and the verdict on it. Arguments are joined with one
    // blank and without quoting, so {"", "1"} and {" 1"} both give " 1" and cannot be told apart
    // afterwards; neither equals "1", so both are refused.
    const Case cases[] = {
        {{"1"}, u"1", true},
        {{}, u"", false},
        {{"0"}, u"0", false},
        {{"1", "1"}, u"1 1", false},
        // A leading blank: an empty first argument, or a quoted one.
        {{"", "1"}, u" 1", false},
        {{" 1"}, u" 1", false},
        {{"1", ""}, u"1 ", false},
        {{"/1"}, u"/1", false},
        {{"１"}, u"１", false},  // the full-width digit
        {{"--replace"}, u"--replace", false},
    };
    for (const Case& c : cases) {
        const std::u16string joined = Join(c.args);
        EXPECT_EQ(joined, c.joined);
        EXPECT_EQ(IsAutoStartCommandLine(joined), c.autoStart);
    }
}

// The option counts only when it is the whole command line: next to "1", in either order, it is
// refused, and so are another letter case and a single dash.
TEST(CommandLine, OnlyExactlyReplaceTakesTheRunningInstancesPlace) {
    for (const auto& [args, replace] :
         std::vector<std::pair<std::vector<const char*>, bool>>{{{"--replace"}, true},
                                                                {{"1"}, false},
                                                                {{}, false},
                                                                {{"--replace", "1"}, false},
                                                                {{"1", "--replace"}, false},
                                                                {{"--REPLACE"}, false},
                                                                {{"-replace"}, false}}) {
        // A failure also prints the length of the joined text as a hint to the row, for example 11
        // for "--replace 1".
        EXPECT_EQ(IsReplaceCommandLine(Join(args)), replace) << Join(args).size();
    }
}

GroupFacts Facts(std::map<std::string, gid_t> groups, gid_t primary,
                 std::optional<std::vector<gid_t>> supplementary) {
    GroupFacts facts;
    // The map is captured by copy because the lookup outlives the parameter: the facts are stored
    // in a table and queried later.
    facts.lookupGroup = [groups](const char* name) -> std::optional<gid_t> {
        auto it = groups.find(name);
        if (it == groups.end())
            return std::nullopt;
        return it->second;
    };
    facts.primaryGroup = primary;
    facts.supplementaryGroups = std::move(supplementary);
    return facts;
}

TEST(GuestUser, MembershipOfTheGuestsGroupByEitherNameAndEitherWay) {
    struct Case {
        const char* what;
        GroupFacts facts;
        bool guest;
    };
    // The ids are arbitrary; what matters is which of them match. In "second name only matches",
    // "guests" resolves to 900, which the account lacks, so the loop must go on to "guest" and
    // find 901. In "groups unreadable" the primary group 900 would match, yet the missing list
    // ends the check first.
    const Case cases[] = {
        {"supplementary guests", Facts({{"guests", 900}}, 1000, std::vector<gid_t>{27, 900}), true},
        {"primary guests", Facts({{"guests", 900}}, 900, std::vector<gid_t>{}), true},
        {"group named guest", Facts({{"guest", 901}}, 1000, std::vector<gid_t>{901}), true},
        {"second name only matches",
         Facts({{"guests", 900}, {"guest", 901}}, 1000, std::vector<gid_t>{901}), true},
        {"not a member", Facts({{"guests", 900}}, 1000, std::vector<gid_t>{27, 100}), false},
        {"no guests group", Facts({}, 900, std::vector<gid_t>{900}), false},
        {"groups unreadable", Facts({{"guests", 900}}, 900, std::nullopt), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsGuestUser(c.facts), c.guest) << c.what;
}

TEST(GuestUser, TheProcessFactsAgreeWithTheGroupDatabase) {
    const GroupFacts facts = ProcessGroupFacts();
    // Fatal checks, because calling an empty lookup below would throw.
    ASSERT_TRUE(facts.lookupGroup);
    ASSERT_TRUE(facts.supplementaryGroups.has_value());
    EXPECT_EQ(facts.primaryGroup, getegid());
    // "root" exists everywhere with id 0; the answer for the real process matches the facts.
    EXPECT_EQ(facts.lookupGroup("root"), std::optional<gid_t>(0));
    EXPECT_FALSE(facts.lookupGroup("no-such-group-zelvo").has_value());
    // The overload without arguments gathers its own facts, so this compares two separate readings
    // of the same process. It holds whether or not the account running the test is a guest.
    EXPECT_EQ(IsGuestUser(), IsGuestUser(facts));
}

}  // namespace
