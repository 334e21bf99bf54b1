// The command line of nexlo-server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/src/ServerOptions.h"

namespace nexlo::server {
namespace {

using ::testing::HasSubstr;

// Puts the program name in front, so the cases list only real arguments. The array has no closing
// null pointer, so the parser must go by the count.
int Parse(std::vector<const char*> args, ServerOptions& options, std::string& error) {
    args.insert(args.begin(), "nexlo-server");
    return ParseServerOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ServerOptionsTest, DefaultsAndEveryOption) {
    ServerOptions options;
    std::string error;
    // Only the required option is given, so every value checked below is a default.
    ASSERT_EQ(Parse({"--catalogue", "/srv/releases"}, options, error), kOptionsOk) << error;
    EXPECT_EQ(options.address, "0.0.0.0");
    EXPECT_EQ(options.mainPort, 7700);
    EXPECT_EQ(options.probePort1, 7701);
    EXPECT_EQ(options.probePort2, 7702);
    EXPECT_FALSE(options.log);
    EXPECT_FALSE(options.sharedRegistry) << "the peers stay in memory unless told otherwise";
    EXPECT_FALSE(options.reusePort);
    EXPECT_FALSE(options.metrics);
    // 8 << 20 is 8 MiB, in bytes.
    EXPECT_EQ(options.receiveBuffer, 8 << 20);
    EXPECT_EQ(options.sendThreads, 2u);

    // The same options object is parsed into again, now with every value set. Two ports may both
    // be 0 here, although equal ports other than 0 are refused, because 0 lets the system choose a
    // different one for each.
    ASSERT_EQ(Parse({"--catalogue",
                     "c",
                     "--address",
                     "127.0.0.2",
                     "--port",
                     "0",
                     "--probe-port1",
                     "0",
                     "--probe-port2",
                     "9002",
                     "--peer-timeout",
                     "90",
                     "--max-peers",
                     "50",
                     "--max-peers-per-app",
                     "20",
                     "--max-peers-per-address",
                     "4",
                     "--max-peers-per-prefix",
                     "9",
                     "--max-logins-per-second",
                     "7",
                     "--busy-delay",
                     "12",
                     "--registry",
                     "redis://10.0.0.5:6380/3",
                     "--receive-buffer",
                     "65536",
                     "--send-threads",
                     "0",
                     "--logins-per-address",
                     "3",
                     "--logins-per-prefix",
                     "9",
                     "--checks-per-prefix",
                     "11",
                     "--registry-timeout",
                     "100",
                     "--reuse-port",
                     "--metrics",
                     "127.0.0.1:9470",
                     "--log"},
                    options, error),
              kOptionsOk)
        << error;
    EXPECT_EQ(options.address, "127.0.0.2");
    EXPECT_EQ(options.mainPort, 0);
    EXPECT_EQ(options.probePort1, 0);
    EXPECT_EQ(options.probePort2, 9002);
    EXPECT_EQ(options.limits.peerTimeout, 90);
    EXPECT_EQ(options.limits.maxPeers, 50u);
    EXPECT_EQ(options.limits.maxPeersPerApp, 20u);
    EXPECT_EQ(options.limits.maxPeersPerAddress, 4u);
    EXPECT_EQ(options.limits.maxPeersPerPrefix, 9u);
    EXPECT_EQ(options.limits.maxLoginsPerSecond, 7u);
    EXPECT_EQ(options.limits.busyDelay, 12u);
    EXPECT_TRUE(options.log);
    // No option of its own turns this on: giving --registry does, and its URL is split into host,
    // port and database.
    EXPECT_TRUE(options.sharedRegistry);
    EXPECT_EQ(options.registry.host, "10.0.0.5");
    EXPECT_EQ(options.registry.port, 6380);
    EXPECT_EQ(options.registry.database, 3);
    EXPECT_EQ(options.registryTimeoutMs, 100);
    EXPECT_EQ(options.receiveBuffer, 65536);
    // Zero is a valid number of send threads and must not be taken for a missing value; the upper
    // side is tested with 17 below.
    EXPECT_EQ(options.sendThreads, 0u);
    EXPECT_EQ(options.limits.loginsPerAddress.perSecond, 3);
    // The option gives the rate per second and the burst follows as twice that: 3 becomes 6 here,
    // and the 11 of --checks-per-prefix becomes the 22 below.
    EXPECT_EQ(options.limits.loginsPerAddress.burst, 6);
    EXPECT_EQ(options.limits.loginsPerPrefix.perSecond, 9);
    EXPECT_EQ(options.limits.challengesPerPrefix.burst, 22);
    // This is accepted only because --registry is on the same command line; alone it is an error,
    // as the bad cases show.
    EXPECT_TRUE(options.reusePort);
    EXPECT_TRUE(options.metrics);
    // The single --metrics value is split at the colon into address and port, and its presence
    // switches the metrics on.
    EXPECT_EQ(options.metricsAddress, "127.0.0.1");
    EXPECT_EQ(options.metricsPort, 9470);
    // Help and version have result codes of their own and do not ask for --catalogue.
    EXPECT_EQ(Parse({"--help"}, options, error), kOptionsHelp);
    EXPECT_EQ(Parse({"--version"}, options, error), kOptionsVersion);
}

TEST(ServerOptionsTest, EveryOptionTheUsageNamesIsKnown) {
    const std::string usage = ServerUsage();
    int named = 0;
    // An option counts as listed where two spaces stand before its dashes, so one mentioned within
    // a sentence after a single space is passed over.
    for (std::size_t at = usage.find("  --"); at != std::string::npos;
         at = usage.find("  --", at + 1)) {
        const std::size_t end = usage.find_first_of(" \n", at + 2);
        // The name starts after the two spaces. For "  --port N" at 0, the end is 8 and the length
        // 8 - 0 - 2 = 6, which gives "--port".
        const std::string name = usage.substr(at + 2, end - at - 2);
        // These two end the parsing with their own result, so they are left out of the count.
        if (name == "--help" || name == "--version")
            continue;
        ++named;
        ServerOptions options;
        std::string error;
        // The result is ignored on purpose: "1" may be a bad value for one option and a stray
        // argument after a switch. Only the complaint about an unknown option would show that
        // usage and parser disagree.
        Parse({"--catalogue", "c", name.c_str(), "1"}, options, error);
        EXPECT_THAT(error, ::testing::Not(HasSubstr("unknown option"))) << name;
    }
    // Without this floor, a changed layout of the usage text would leave the loop with nothing to
    // find and the test would pass empty.
    EXPECT_GE(named, 10);
}

TEST(ServerOptionsTest, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<const char*> args;
        const char* expected;
    };
    // Apart from the first two, each case names a catalogue, so the missing one cannot hide the
    // intended fault. Port 7700 for the first probe clashes with the default main port, which
    // shows that ports are compared after the defaults are filled in. An unknown option is
    // reported the same way with or without a value behind it.
    const Case cases[] = {
        {{}, "--catalogue DIR is required"},
        {{"--catalogue"}, "--catalogue needs a value"},
        {{"--catalogue", "c", "--port", "70000"}, "bad value \"70000\" for --port"},
        {{"--catalogue", "c", "--port", "12x"}, "bad value \"12x\" for --port"},
        {{"--catalogue", "c", "--port", "-1"}, "for --port"},
        {{"--catalogue", "c", "--address", "localhost"}, "dotted IPv4 address"},
        {{"--catalogue", "c", "--max-peers", "0"}, "for --max-peers"},
        {{"--catalogue", "c", "--max-peers-per-address", "0"}, "for --max-peers-per-address"},
        {{"--catalogue", "c", "--probe-port1", "7700"}, "must differ (port 7700"},
        {{"--catalogue", "c", "--verbose", "1"}, "unknown option --verbose"},
        {{"--catalogue", "c", "--verbose"}, "unknown option --verbose"},
        {{"--catalogue", "c", "--log=yes"}, "--log takes no value"},
        {{"--catalogue", "c", "stray"}, "unexpected argument \"stray\""},
        {{"--catalogue", "c", "--registry", "redis://h:0"}, "port must be a number"},
        {{"--catalogue", "c", "--reuse-port"}, "--reuse-port needs --registry"},
        {{"--catalogue", "c", "--metrics", "9470"}, "such as 127.0.0.1:9470"},
        {{"--catalogue", "c", "--metrics", "localhost:9470"}, "bad value"},
        {{"--catalogue", "c", "--registry-timeout", "5"}, "for --registry-timeout"},
        {{"--catalogue", "c", "--receive-buffer", "-1"}, "for --receive-buffer"},
        {{"--catalogue", "c", "--logins-per-prefix", "0"}, "for --logins-per-prefix"},
        {{"--catalogue", "c", "--send-threads", "17"}, "for --send-threads"},
    };
    for (const Case& c : cases) {
        // New options for every case, so that a value set by one command line cannot excuse the
        // next.
        ServerOptions options;
        std::string error;
        EXPECT_EQ(Parse(c.args, options, error), kOptionsBad);
        // Most expected texts name the option at fault, so an error that only said the command
        // line was bad would not pass.
        EXPECT_THAT(error, HasSubstr(c.expected));
    }
}

}  // namespace
}  // namespace nexlo::server
