// Several real nexlo-server processes sharing one address (SO_REUSEPORT) and one private
// redis-server: the real nexlo engines are offered holders that logged in through another
// process and fetch the release from them, a killed process loses no peer, a store that stops
// or freezes turns logins into busy replies and the offers come back with it, and the metrics
// page of every process parses and moves with the traffic.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "engine/src/wire/ByteOrder.h"
#include "server/tests/RawClient.h"
#include "server/tests/RedisTestServer.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kServerAddress = "127.0.0.2";

// Three UDP ports of 127.0.0.2 that are free at the moment of asking.
std::vector<uint16_t> FreeServerPorts() {
    std::vector<int> fds;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(kServerAddress);
        socklen_t size = sizeof local;
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
        ports.push_back(ntohs(local.sin_port));
        fds.push_back(fd);
    }
    for (int fd : fds)
        ::close(fd);
    return ports;
}

// One GET of a metrics page over TCP; the body, or "" when it cannot be fetched.
std::string FetchMetrics(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::string received;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, kPatienceMs) > 0) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t body = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || body == std::string::npos)
        return {};
    return received.substr(body + 4);
}

// The samples of a page in the text format, keyed "name{labels}"; every sample's metric must
// be declared by a TYPE line before it, every value a whole number.
std::map<std::string, uint64_t> ParseMetrics(const std::string& page) {
    std::map<std::string, uint64_t> samples;
    std::set<std::string> declared;
    std::istringstream lines(page);
    std::string line;
    const std::regex typeLine("# TYPE ([a-z_]+) (counter|gauge)");
    const std::regex sampleLine(
        "([a-z_]+)(\\{[a-z_]+=\"[^\"]*\"(,[a-z_]+=\"[^\"]*\")*\\})? (\\d+)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, typeLine)) {
            declared.insert(m[1]);
        } else if (std::regex_match(line, m, sampleLine)) {
            EXPECT_TRUE(declared.count(m[1])) << "undeclared metric: " << line;
            samples[m[1].str() + m[2].str()] = std::stoull(m[4]);
        } else {
            EXPECT_EQ(line.rfind("# HELP ", 0), 0u) << "not a line of the text format: " << line;
        }
    }
    return samples;
}

class SharedRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveRedisServer())
            GTEST_SKIP() << "needs redis-server (Debian package redis-server)";
        ASSERT_TRUE(m_redis.start()) << "redis-server did not start";
        WriteRelease(m_catalogue.Path(), "Zelvo", "2.0.0.0", std::string(70000, 'z'), "7",
                     "[urls]\nindex=http://127.0.0.1/\n");
        m_ports = FreeServerPorts();
    }

    struct Server {
        std::unique_ptr<ChildProcess> process;
        uint16_t metricsPort = 0;
    };

    // One more nexlo-server on the shared ports (or the one at `slot` again).
    void startServer(std::size_t slot, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {NEXLO_SERVER_PATH,
                                         "--catalogue",
                                         m_catalogue.Path(),
                                         "--address",
                                         kServerAddress,
                                         "--port",
                                         std::to_string(m_ports[0]),
                                         "--probe-port1",
                                         std::to_string(m_ports[1]),
                                         "--probe-port2",
                                         std::to_string(m_ports[2]),
                                         "--reuse-port",
                                         "--registry",
                                         m_redis.url(),
                                         "--metrics",
                                         "127.0.0.1:0",
                                         "--log"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (m_servers.size() <= slot)
            m_servers.resize(slot + 1);
        Server& server = m_servers[slot];
        server.process = std::make_unique<ChildProcess>(argv);
        std::string line;
        ASSERT_TRUE(server.process->waitForText("metrics on http://127.0.0.1:", &line))
            << server.process->errors();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex(":(\\d+)/metrics")));
        server.metricsPort = static_cast<uint16_t>(std::stoi(m[1]));
        ASSERT_TRUE(server.process->waitForText("Zelvo: application 2.0.0.0"));
    }

    // The live process whose log shows `text` next (-1 after the time-out).
    int serverLogging(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (std::chrono::steady_clock::now() < deadline) {
            for (std::size_t i = 0; i < m_servers.size(); ++i) {
                if (m_servers[i].process && m_servers[i].process->waitForText(text, nullptr, 50))
                    return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The sum of one sample over every live process.
    uint64_t total(const std::string& sample) {
        uint64_t sum = 0;
        for (Server& server : m_servers) {
            if (server.process)
                sum += ParseMetrics(FetchMetrics(server.metricsPort))[sample];
        }
        return sum;
    }

    std::unique_ptr<ChildProcess> startEngine(const std::string& data,
                                              std::vector<std::string> extra = {}) {
        std::vector<std::string> argv =
            EngineRunArguments(NEXLO_TOOL_PATH, data, std::to_string(m_ports[0]),
                               std::to_string(m_ports[1]), std::to_string(m_ports[2]), extra);
        return std::make_unique<ChildProcess>(
            argv, std::vector<std::string>{"ZELVO_ROAMING_APPDATA=" + m_home.Path()},
            m_home.Path());
    }

    // The release's files and record in `data`, so that an engine started on it serves them.
    void seed(const std::string& data) {
        ChildProcess seeding(SeedArguments(NEXLO_TOOL_PATH, data, m_catalogue.Path("Zelvo")));
        ASSERT_EQ(seeding.wait(), 0) << seeding.errors();
    }

    RedisTestServer m_redis;
    TempDir m_catalogue;
    TempDir m_home;
    std::vector<uint16_t> m_ports;
    std::vector<Server> m_servers;
};

TEST_F(SharedRegistryTest, EnginesAreOfferedHoldersOfEveryProcessAndAKilledProcessLosesNoPeer) {
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(startServer(i));
    const std::map<std::string, uint64_t> before =
        ParseMetrics(FetchMetrics(m_servers[0].metricsPort));
    EXPECT_EQ(before.at("nexlo_peers_registered"), 0u);
    EXPECT_EQ(before.at("nexlo_registry_up"), 1u);
    EXPECT_EQ(before.at("nexlo_holders{app=\"Zelvo\",version=\"2.0.0.0/7\"}"), 0u);

    const std::string seederData = m_home.Path("seeder");
    ASSERT_NO_FATAL_FAILURE(seed(seederData));
    auto seeder = startEngine(seederData);
    const int seederServer = serverLogging("(Zelvo): nothing to update");
    ASSERT_GE(seederServer, 0) << seeder->errors();
    ASSERT_TRUE(seeder->waitForText(" 107 nothing to update"));
    ASSERT_GE(serverLogging("status 3 from 127.0.0.1:"), 0);

    // The process the seeder logged in through goes: every engine now talks to another one,
    // and the seeder's registration lives on in the store.
    m_servers[seederServer].process.reset();
    const std::string firstData = m_home.Path("first");
    auto first = startEngine(firstData);
    const int firstServer = serverLogging("offer of application 2.0.0.0 with 1 peer(s) 127.0.0.1:");
    ASSERT_GE(firstServer, 0) << first->errors();
    ASSERT_TRUE(first->waitForText(" 200 new application file installed: ")) << first->errors();
    ASSERT_TRUE(first->waitForText(" 201 new configuration file installed: "));
    ASSERT_TRUE(first->waitForText(" 107 nothing to update"));
    EXPECT_EQ(ReadText(firstData + "/App.2.0.0.0"), std::string(70000, 'z'));

    // Back on the same ports, the restarted process answers like the others: the next engine
    // is offered both holders wherever its datagrams land.
    ASSERT_NO_FATAL_FAILURE(startServer(static_cast<std::size_t>(seederServer)));
    const std::string holders = "nexlo_holders{app=\"Zelvo\",version=\"2.0.0.0/7\"}";
    for (int i = 0; i < 100 && total(holders) < 2 * m_servers.size(); ++i)
        ::usleep(100'000);
    ASSERT_EQ(total(holders), 2 * m_servers.size()) << "every process sees both holders";
    auto second = startEngine(m_home.Path("second"), {"--until", "107"});
    ASSERT_GE(serverLogging("offer of application 2.0.0.0 with 2 peer(s)"), 0) << second->errors();
    EXPECT_EQ(second->wait(), 0) << second->errors();
    EXPECT_TRUE(second->waitForText(" 200 new application file installed: "));

    // Every process sees the same registry; the counters of all of them add up to the traffic.
    for (Server& server : m_servers) {
        const std::map<std::string, uint64_t> page = ParseMetrics(FetchMetrics(server.metricsPort));
        EXPECT_GE(page.at("nexlo_peers_registered"), 2u);
        EXPECT_GE(page.at(holders), 2u);
    }
    EXPECT_GE(total("nexlo_offers_total"), 3u) << "first: two offers, second: at least one";
    EXPECT_GE(total("nexlo_introductions_total"), 3u);
    EXPECT_GE(total("nexlo_logins_total"), 2u) << "the killed process took its own count along";
    EXPECT_EQ(total("nexlo_registry_errors_total"), 0u);
}

// A store without persistence that restarts has lost every peer, and a serving engine never
// logs in again: the processes register it again from its next keep-alive report, so the store
// is full again within one keep-alive interval and downloads go on.
TEST_F(SharedRegistryTest, AStoreRestartedEmptyIsFullAgainWithinOneKeepAliveAndDownloadsComplete) {
    for (std::size_t i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(startServer(i));
    const std::string seederData = m_home.Path("seeder");
    ASSERT_NO_FATAL_FAILURE(seed(seederData));
    auto seeder = startEngine(seederData);
    ASSERT_TRUE(seeder->waitForText(" 107 nothing to update")) << seeder->errors();
    ASSERT_GE(serverLogging("status 3 from 127.0.0.1:"), 0);
    const std::string holders = "nexlo_holders{app=\"Zelvo\",version=\"2.0.0.0/7\"}";
    ASSERT_EQ(total(holders), 2u);

    ASSERT_TRUE(m_redis.restartEmpty());
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_GE(serverLogging("rejoined 127.0.0.1:"), 0) << "the seeder is registered again";
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(10));
    for (int i = 0; i < 100 && total(holders) < 2; ++i)
        ::usleep(100'000);
    EXPECT_EQ(total(holders), 2u) << "both processes see the holder again";

    auto downloader = startEngine(m_home.Path("downloader"), {"--until", "107"});
    ASSERT_GE(serverLogging("offer of application 2.0.0.0 with 1 peer(s) 127.0.0.1:"), 0)
        << downloader->errors();
    EXPECT_EQ(downloader->wait(), 0) << downloader->errors();
    EXPECT_TRUE(downloader->waitForText(" 200 new application file installed: "));
    EXPECT_EQ(ReadText(m_home.Path("downloader") + "/App.2.0.0.0"), std::string(70000, 'z'));
}

TEST_F(SharedRegistryTest, AStoreThatStopsOrFreezesMeansBusyRepliesAndTheOffersComeBackWithIt) {
    for (std::size_t i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(startServer(i, {"--busy-delay", "7", "--registry-timeout", "300"}));
    const EngineMessage current = LoginMessage("Zelvo", "2.0.0.0", HexOf(std::string(70000, 'z')),
                                               "7", HexOf("[urls]\nindex=http://127.0.0.1/\n"));
    const EngineMessage stale =
        LoginMessage("Zelvo", "0", std::string(40, '0'), "0", std::string(40, '0'));
    RawClient holder;
    ASSERT_EQ(Decode(holder.ask(m_ports[0], Encode(current))).type, kMsgNothingToUpdate);
    ASSERT_EQ(Decode(holder.ask(m_ports[0], Encode(AppMessage(kMsgStatusReport, "Zelvo")))).type,
              kMsgStatusAck);
    RawClient downloader;
    auto offeredPeers = [&]() -> int {
        EngineMessage reply = Decode(downloader.ask(m_ports[0], Encode(stale)));
        if (reply.type == kMsgBusy) {
            EXPECT_EQ(reply.delay, 7u) << "the configured delay";
            return -1;
        }
        EXPECT_EQ(reply.type, kMsgUpdateOffer);
        return reply.peerCount;
    };
    EXPECT_EQ(offeredPeers(), 1);

    struct Outage {
        const char* what;
        std::function<void()> begin, end;
    };
    const Outage outages[] = {
        {"stopped", [&] { ASSERT_TRUE(m_redis.stop()); }, [&] { ASSERT_TRUE(m_redis.restart()); }},
        {"frozen", [&] { m_redis.freeze(); }, [&] { m_redis.thaw(); }},
    };
    for (const Outage& outage : outages) {
        SCOPED_TRACE(outage.what);
        outage.begin();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(offeredPeers(), -1) << "busy, never an offer without its holders";
        // What needs no store is still answered.
        EXPECT_EQ(
            Decode(holder.ask(m_ports[0], Encode(AppMessage(kMsgStatusReport, "Zelvo")))).type,
            kMsgStatusAck);
        outage.end();
        // Within a few seconds every process reaches the store again on its own.
        int peers = -1;
        for (int attempt = 0; attempt < 100 && peers != 1; ++attempt) {
            peers = offeredPeers();
            if (peers != 1)
                ::usleep(100'000);
        }
        EXPECT_EQ(peers, 1) << "the holder is offered again";
    }
    EXPECT_GE(total("nexlo_busy_replies_total{reason=\"registry_down\"}"), 6u);
    EXPECT_GE(total("nexlo_registry_errors_total"), 2u);
    // At most one line per outage and process going down, one when it came back; no crash.
    std::size_t downLines = 0;
    for (Server& server : m_servers) {
        ASSERT_TRUE(server.process);
        const std::string errors = server.process->errors();
        const auto count = [&](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = errors.find(text); at != std::string::npos;
                 at = errors.find(text, at + 1)) {
                ++n;
            }
            return n;
        };
        EXPECT_LE(count("does not answer"), 2u) << errors;
        EXPECT_LE(count("answers again"), count("does not answer")) << errors;
        downLines += count("does not answer");
    }
    EXPECT_GE(downLines, 2u);
    for (Server& server : m_servers) {
        server.process->signal(SIGTERM);
        EXPECT_EQ(server.process->wait(), 0);
    }
}

}  // namespace
}  // namespace nexlo::test
