// The real nexlo processes, each loading the staged libNexlo.so, against the real nexlo-server on
// 127.0.0.2: a seeded engine is told nothing is left to update, an empty one is offered the
// release with the seeder as its peer and fetches it, a third is offered both holders, and all
// stop cleanly on a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {
namespace {

using ::testing::HasSubstr;

struct ServerPorts {
    std::string main, probe1, probe2;
};

class NexloLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteRelease(m_catalogue.Path(), "Zelvo", "2.0.0.0", std::string(70000, 'z'), "7",
                     "[urls]\nindex=http://127.0.0.1/\n");
        ASSERT_NO_FATAL_FAILURE(startServer({"0", "0", "0"}));
    }

    // The server on these ports ("0": any free one); m_ports are the ports it took.
    void startServer(const ServerPorts& ports) {
        m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
            NEXLO_SERVER_PATH, "--catalogue", m_catalogue.Path(), "--address", "127.0.0.2",
            "--port", ports.main, "--probe-port1", ports.probe1, "--probe-port2", ports.probe2,
            "--log"});
        std::string line;
        ASSERT_TRUE(m_server->waitForText("listening on", &line)) << m_server->errors();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            line, m, std::regex("main port (\\d+), probe ports (\\d+) and (\\d+)")));
        m_ports = {m[1], m[2], m[3]};
    }

    void seed(const std::string& data) {
        ChildProcess seeding(SeedArguments(NEXLO_TOOL_PATH, data, m_catalogue.Path("Zelvo")));
        ASSERT_EQ(seeding.wait(), 0) << seeding.errors();
    }

    // `nexlo run` on its own data folder; the library's default folders point into the test's
    // temporary folder, so nothing is written outside it.
    std::unique_ptr<ChildProcess> startEngine(const std::string& data,
                                              std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = EngineRunArguments(NEXLO_TOOL_PATH, data, m_ports.main,
                                                           m_ports.probe1, m_ports.probe2, extra);
        return std::make_unique<ChildProcess>(
            argv, std::vector<std::string>{"ZELVO_ROAMING_APPDATA=" + m_home.Path()},
            m_home.Path());
    }

    TempDir m_catalogue;
    TempDir m_home;
    std::unique_ptr<ChildProcess> m_server;
    ServerPorts m_ports;
};

TEST_F(NexloLoopbackTest, SeededEngineServesAndEmptyOnesFetchTheReleaseFromTheHolders) {
    const std::string seederData = m_home.Path("seeder");
    {
        ChildProcess seed({NEXLO_TOOL_PATH, "seed", "--data", seederData, "--app",
                           m_catalogue.Path("Zelvo/setup.bin"), "--app-version", "2.0.0.0", "--ini",
                           m_catalogue.Path("Zelvo/configureUrl.ini"), "--ini-version", "7"});
        ASSERT_EQ(seed.wait(), 0) << seed.errors();
        EXPECT_TRUE(seed.waitForText("App.2.0.0.0 (70000 bytes"));
    }

    auto seeder = startEngine(seederData);
    std::string started;
    ASSERT_TRUE(seeder->waitForText("engine started", &started)) << seeder->errors();
    EXPECT_THAT(started, HasSubstr("application version 2.0.0.0, configuration version 7"));
    // Every notification is one time-stamped line.
    std::string serving;
    ASSERT_TRUE(seeder->waitForText(" 107 nothing to update", &serving)) << seeder->errors();
    EXPECT_TRUE(std::regex_search(serving, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"
                                                      "\\.\\d{3} 107 ")))
        << serving;
    EXPECT_TRUE(m_server->waitForText("(Zelvo): nothing to update"));
    EXPECT_TRUE(m_server->waitForText("status 3 from 127.0.0.1:"));

    const std::string downloaderData = m_home.Path("downloader");
    auto downloader = startEngine(downloaderData);
    // A fresh folder says so in one line, not as a failure to open the record.
    ASSERT_TRUE(downloader->waitForText(" 251 first run in this folder: no " + downloaderData +
                                        "/upconfig.dat yet, so the engine starts from an empty "
                                        "record and writes one"))
        << downloader->errors();
    ASSERT_TRUE(downloader->waitForText("engine started", &started)) << downloader->errors();
    EXPECT_THAT(started, HasSubstr("application version none, configuration version none"));
    ASSERT_TRUE(m_server->waitForText("offer of application 2.0.0.0 with 1 peer(s) 127.0.0.1:"));
    // The engine fetches both files from the seeder, one offer each, and then serves too.
    std::string installed;
    ASSERT_TRUE(downloader->waitForText(" 200 new application file installed: ", &installed))
        << downloader->errors();
    EXPECT_THAT(installed, HasSubstr(downloaderData + "/App.2.0.0.0"));
    ASSERT_TRUE(downloader->waitForText(" 201 new configuration file installed: ", &installed));
    EXPECT_THAT(installed, HasSubstr(downloaderData + "/Ini.7"));
    ASSERT_TRUE(downloader->waitForText(" 107 nothing to update"));
    EXPECT_EQ(ReadText(downloaderData + "/App.2.0.0.0"), std::string(70000, 'z'));
    EXPECT_EQ(ReadText(downloaderData + "/Ini.7"),
              ReadText(m_catalogue.Path("Zelvo/configureUrl.ini")));
    EXPECT_TRUE(m_server->waitForText("offer of configuration 7 with 1 peer(s)"));

    // With two serving holders, the next empty engine is offered both.
    auto third = startEngine(m_home.Path("third"), {"--until", "107"});
    EXPECT_TRUE(m_server->waitForText("offer of application 2.0.0.0 with 2 peer(s)"));
    EXPECT_EQ(third->wait(), 0) << third->errors();
    EXPECT_TRUE(third->waitForText(" 200 new application file installed: "));

    downloader->signal(SIGTERM);
    EXPECT_EQ(downloader->wait(), 0) << downloader->errors();
    EXPECT_TRUE(downloader->waitForText("engine stopped"));
    seeder->signal(SIGINT);
    EXPECT_EQ(seeder->wait(), 0) << seeder->errors();
    EXPECT_TRUE(seeder->waitForText("stopping (SIGINT)"));
    // A serving engine says goodbye to the server when it stops.
    EXPECT_TRUE(m_server->waitForText("leave from 127.0.0.1:"));
}

// A serving engine never logs in again; a server killed and started again on its ports (its
// peers were in its memory) learns it again from its next keep-alive report, and downloads go
// on. The seeder follows the protocol's first engines in its transfers.
TEST_F(NexloLoopbackTest, AServerKilledAndStartedAgainKnowsItsSeederWithinOneKeepAlive) {
    const std::string seederData = m_home.Path("seeder");
    ASSERT_NO_FATAL_FAILURE(seed(seederData));
    std::vector<std::string> argv = EngineRunArguments(NEXLO_TOOL_PATH, seederData, m_ports.main,
                                                       m_ports.probe1, m_ports.probe2, {});
    auto seeder = std::make_unique<ChildProcess>(
        argv,
        std::vector<std::string>{"ZELVO_ROAMING_APPDATA=" + m_home.Path(),
                                 "NEXLO_TEST_DESCRIBED_RHYTHM=1"},
        m_home.Path());
    ASSERT_TRUE(seeder->waitForText(" 107 nothing to update")) << seeder->errors();
    ASSERT_TRUE(m_server->waitForText("status 3 from 127.0.0.1:"));

    m_server->signal(SIGKILL);
    m_server->wait();
    const ServerPorts ports = m_ports;
    ASSERT_NO_FATAL_FAILURE(startServer(ports));
    // The keep-alive comes within 2 s, the engine's answer to the server's introduction 3 s
    // after that.
    const auto killed = std::chrono::steady_clock::now();
    std::string rejoined;
    ASSERT_TRUE(m_server->waitForText("rejoined 127.0.0.1:", &rejoined)) << m_server->errors();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(15));
    EXPECT_THAT(rejoined, HasSubstr("(Zelvo): serving"));

    auto downloader = startEngine(m_home.Path("downloader"), {"--until", "107"});
    EXPECT_TRUE(m_server->waitForText("offer of application 2.0.0.0 with 1 peer(s) 127.0.0.1:"));
    EXPECT_EQ(downloader->wait(), 0) << downloader->errors();
    EXPECT_TRUE(downloader->waitForText(" 200 new application file installed: "));
    EXPECT_EQ(ReadText(m_home.Path("downloader") + "/App.2.0.0.0"), std::string(70000, 'z'));
}

TEST_F(NexloLoopbackTest, UntilEndsTheRunAfterTheNamedNotification) {
    const std::string data = m_home.Path("seeder");
    ChildProcess seed({NEXLO_TOOL_PATH, "seed", "--data", data, "--app",
                       m_catalogue.Path("Zelvo/setup.bin"), "--app-version", "2.0.0.0", "--ini",
                       m_catalogue.Path("Zelvo/configureUrl.ini"), "--ini-version", "7"});
    ASSERT_EQ(seed.wait(), 0) << seed.errors();
    auto engine = startEngine(data, {"--until", "107"});
    EXPECT_EQ(engine->wait(), 0) << engine->errors();
    EXPECT_TRUE(engine->waitForText("stopping (notification 107 seen)"));
    // It wrote only where it was told: the library's default data folder under the roaming
    // folder (the test's own) was never made.
    EXPECT_FALSE(std::filesystem::exists(m_home.Path("Orvex")));
}

TEST_F(NexloLoopbackTest, StartFailuresAreExplained) {
    struct Case {
        std::vector<std::string> argv;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {{NEXLO_TOOL_PATH, "run", "--data", m_home.Path("d"), "--server", "127.0.0.2", "--library",
          m_home.Path("missing/libNexlo.so")},
         1,
         "cannot load"},
        {{NEXLO_TOOL_PATH, "run", "--data", m_home.Path("d"), "--server", "no-such-host.invalid",
          "--local-port", "0"},
         1,
         "cannot be resolved"},
        {{NEXLO_TOOL_PATH, "run", "--data", m_home.Path("d"), "--server", "127.0.0.2",
          "--local-port", "0", "--app-name", std::string(100, 'a')},
         1,
         "1 to 99 characters"},
        {{NEXLO_TOOL_PATH, "run", "--server", "127.0.0.2"}, 2, "--data DIR is required"},
        {{NEXLO_TOOL_PATH, "run", "--data", m_home.Path("missing/x"), "--server", "127.0.0.2"},
         2,
         "/missing is not a folder (nexlo makes only the folder it is given)"},
        {{NEXLO_TOOL_PATH, "seed", "--data", m_home.Path("missing/x"), "--app",
          m_catalogue.Path("Zelvo/setup.bin"), "--app-version", "2.0.0.0", "--ini",
          m_catalogue.Path("Zelvo/configureUrl.ini"), "--ini-version", "7"},
         2,
         "/missing is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ChildProcess process(c.argv,
                             std::vector<std::string>{"ZELVO_ROAMING_APPDATA=" + m_home.Path()},
                             m_home.Path());
        EXPECT_EQ(process.wait(), c.code);
        EXPECT_THAT(process.errors(), HasSubstr(c.expected));
    }
    EXPECT_FALSE(std::filesystem::exists(m_home.Path("missing")));
}

}  // namespace
}  // namespace nexlo::test
