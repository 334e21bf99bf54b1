// Whole swarms on loopback: the reference server on 127.0.0.2 and every engine its own `nexlo`
// process running the staged libNexlo.so, on the real clock. Engines report what they do through
// their notification lines and, with NEXLO_DEBUG=stderr, the engine's debug lines; the server
// with --log prints one line per answer. Every wait is for a line or a file to appear.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tests/peer/PeerTestSupport.h"
#include "engine/tests/peer/ProcessSupport.h"

namespace nexlo::test {
namespace {

namespace fs = std::filesystem;

struct Engine {
    std::string name;
    std::string address = "127.0.0.1";  // as the server sees it
    int port = 0;
    std::unique_ptr<ChildProcess> process;
};

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Moves this test process (and the processes it starts) into a network namespace of its own whose
// loopback drops `percent` of all UDP datagrams at random. False, with the reason, without root or
// without the tools.
bool EnterLossyLoopback(int percent, std::string& why) {
    if (::unshare(CLONE_NEWNET) != 0) {
        why = "a private network namespace needs root (unshare failed)";
        return false;
    }
    const std::string rule =
        "nft add rule inet loss out meta l4proto udp numgen random mod 100 \\< " +
        std::to_string(percent) + " counter drop";
    for (const std::string& command :
         {std::string("ip link set lo up"), std::string("nft add table inet loss"),
          std::string("nft add chain inet loss out '{ type filter hook output priority 0; }'"),
          rule}) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            why = "cannot set up the lossy loopback: " + command;
            return false;
        }
    }
    return true;
}

// Datagrams the lossy loopback has dropped so far.
long DroppedDatagrams() {
    FILE* pipe = ::popen("nft list chain inet loss out 2>/dev/null", "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    ::pclose(pipe);
    std::smatch m;
    return std::regex_search(text, m, std::regex("counter packets (\\d+)")) ? std::stol(m[1]) : -1;
}

// Network namespaces made by the test: "wan" holds the server on 10.99.0.1 and routes between a
// NAT router ("nat", 10.99.1.2 towards the wan) with one engine behind it ("inside",
// 192.168.77.2) and one public engine ("outside", 10.99.2.2). The router masquerades with the
// given nft statement: "masquerade" keeps source ports (the same mapping towards every peer),
// "masquerade fully-random" maps every destination to a port of its own.
class NatTopology {
public:
    explicit NatTopology(const std::string& masquerade) {
        const std::string s = std::to_string(::getpid());
        wan = "zw" + s;
        nat = "zn" + s;
        inside = "zi" + s;
        outside = "zo" + s;
        const std::vector<std::string> commands = {
            "ip netns add " + wan,
            "ip netns add " + nat,
            "ip netns add " + inside,
            "ip netns add " + outside,
            "ip -n " + wan + " link set lo up",
            "ip -n " + nat + " link set lo up",
            "ip -n " + inside + " link set lo up",
            "ip -n " + outside + " link set lo up",
            "ip -n " + wan + " addr add 10.99.0.1/32 dev lo",
            "ip link add a" + s + " netns " + wan + " type veth peer name b" + s + " netns " + nat,
            "ip -n " + wan + " addr add 10.99.1.1/24 dev a" + s,
            "ip -n " + wan + " link set a" + s + " up",
            "ip -n " + nat + " addr add 10.99.1.2/24 dev b" + s,
            "ip -n " + nat + " link set b" + s + " up",
            "ip -n " + nat + " route add default via 10.99.1.1",
            "ip link add c" + s + " netns " + nat + " type veth peer name d" + s + " netns " +
                inside,
            "ip -n " + nat + " addr add 192.168.77.1/24 dev c" + s,
            "ip -n " + nat + " link set c" + s + " up",
            "ip -n " + inside + " addr add 192.168.77.2/24 dev d" + s,
            "ip -n " + inside + " link set d" + s + " up",
            "ip -n " + inside + " route add default via 192.168.77.1",
            "ip link add e" + s + " netns " + wan + " type veth peer name f" + s + " netns " +
                outside,
            "ip -n " + wan + " addr add 10.99.2.1/24 dev e" + s,
            "ip -n " + wan + " link set e" + s + " up",
            "ip -n " + outside + " addr add 10.99.2.2/24 dev f" + s,
            "ip -n " + outside + " link set f" + s + " up",
            "ip -n " + outside + " route add default via 10.99.2.1",
            "ip netns exec " + wan + " sysctl -qw net.ipv4.ip_forward=1",
            "ip netns exec " + nat + " sysctl -qw net.ipv4.ip_forward=1",
            "ip netns exec " + nat + " nft add table ip nat",
            "ip netns exec " + nat +
                " nft add chain ip nat post '{ type nat hook postrouting priority 100; }'",
            "ip netns exec " + nat + " nft add rule ip nat post oifname b" + s + " " + masquerade,
        };
        if (::geteuid() != 0) {
            why = "network namespaces need root";
            return;
        }
        for (const std::string& command : commands) {
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
                why = "cannot build the namespaces: " + command;
                return;
            }
        }
        ready = true;
    }
    ~NatTopology() {
        // Best effort: a namespace that is gone already is fine.
        for (const std::string& ns : {wan, nat, inside, outside}) {
            [[maybe_unused]] const int status =
                std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
        }
    }
    NatTopology(const NatTopology&) = delete;
    NatTopology& operator=(const NatTopology&) = delete;

    static std::vector<std::string> in(const std::string& ns) {
        return {"ip", "netns", "exec", ns};
    }

    std::string wan, nat, inside, outside;
    bool ready = false;
    std::string why;
};

class Swarm : public ::testing::Test {
protected:
    void SetUp() override {
        m_stage = StageDir();
        for (const char* program : {"nexlo-server", "nexlo", "libNexlo.so"}) {
            if (m_stage.empty() || !fs::exists(fs::path(m_stage) / program))
                GTEST_SKIP() << "the staged " << program << " is needed (build nexlo-server, "
                             << "nexlo and Nexlo first)";
        }
        fs::create_directories(m_root.Path() + "/home");
        fs::create_directories(m_root.Path() + "/catalogue/Zelvo");
    }
    void TearDown() override {
        // Engines first, so that none of them talks to a server that is gone.
        for (Engine& engine : m_engines)
            engine.process.reset();
        m_server.reset();
    }

    std::string path(const std::string& name) const { return m_root.Path(name); }

    void writeRelease(const std::vector<uint8_t>& app, const std::string& appVersion,
                      const std::vector<uint8_t>& ini, const std::string& iniVersion) {
        WriteBytes(path("catalogue/Zelvo/setup.bin"), app);
        WriteBytes(path("catalogue/Zelvo/configureUrl.ini"), ini);
        std::ofstream(path("catalogue/Zelvo/release.ini"))
            << "[release]\napp = setup.bin\napp-version = " << appVersion
            << "\nini = configureUrl.ini\nini-version = " << iniVersion << "\n";
    }

    // `prefix` runs the program elsewhere (in a network namespace).
    void startServer(const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        for (const std::string& a :
             {m_stage + "/nexlo-server", std::string("--catalogue"), path("catalogue"),
              std::string("--address"), m_serverAddress, std::string("--port"), std::string("0"),
              std::string("--probe-port1"), std::string("0"), std::string("--probe-port2"),
              std::string("0"), std::string("--log")})
            argv.push_back(a);
        m_server = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, m_root.Path(),
                                                  path("server"));
        ASSERT_TRUE(m_server->waitForText("listening on")) << m_server->errors();
        std::smatch m;
        const std::string line = m_server->lineWith("listening on");
        ASSERT_TRUE(std::regex_search(
            line, m, std::regex("main port (\\d+), probe ports (\\d+) and (\\d+)")));
        m_ports = {m[1], m[2], m[3]};
    }

    void seed(const std::string& name, const std::string& appVersion,
              const std::string& iniVersion) {
        ChildProcess seeding(
            {m_stage + "/nexlo", "seed", "--data", path(name), "--app",
             path("catalogue/Zelvo/setup.bin"), "--app-version", appVersion, "--ini",
             path("catalogue/Zelvo/configureUrl.ini"), "--ini-version", iniVersion},
            {}, m_root.Path(), path(name + "-seed"));
        ASSERT_EQ(seeding.wait(), 0) << seeding.errors();
    }

    Engine& start(const std::string& name, std::vector<std::string> env = {},
                  std::vector<std::string> prefix = {}, const std::string& seenAs = "127.0.0.1") {
        Engine engine;
        engine.name = name;
        engine.address = seenAs;
        engine.port = FreeUdpPort();
        env.push_back("ZELVO_ROAMING_APPDATA=" + path("home"));
        env.push_back("NEXLO_DEBUG=stderr");
        std::vector<std::string> argv =
            std::vector<std::string>{m_stage + "/nexlo", "run",
                                     "--data",           path(name),
                                     "--server",         m_serverAddress,
                                     "--server-port",    m_ports[0],
                                     "--stun1",          m_ports[1],
                                     "--stun2",          m_ports[2],
                                     "--local-port",     std::to_string(engine.port),
                                     "--alive",          "5",
                                     "--app-name",       "Zelvo",
                                     "--support-time",   "900"};
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        engine.process = std::make_unique<ChildProcess>(argv, env, m_root.Path(), path(name));
        m_engines.push_back(std::move(engine));
        return m_engines.back();
    }

    std::string endpoint(const Engine& engine) const {
        return engine.address + ":" + std::to_string(engine.port);
    }

    // Every client installs the application, then the configuration, then serves; the files
    // are the release's own and the engine reports their versions when it stops.
    void expectUpToDate(Engine& client, const std::vector<uint8_t>& app,
                        const std::vector<uint8_t>& ini) {
        ChildProcess& p = *client.process;
        ASSERT_TRUE(p.waitForText(" 107 ")) << client.name << "\n" << p.output() << p.errors();
        const std::string out = p.output();
        const std::size_t app200 =
            out.find(" 200 new application file installed: " + path(client.name) + "/App.2.0");
        const std::size_t ini201 =
            out.find(" 201 new configuration file installed: " + path(client.name) + "/Ini.7");
        ASSERT_NE(app200, std::string::npos) << client.name << "\n" << out;
        ASSERT_NE(ini201, std::string::npos) << client.name << "\n" << out;
        EXPECT_LT(app200, ini201) << client.name << ": the application comes first";
        EXPECT_EQ(countOf(out, " 200 "), 1u) << client.name;
        EXPECT_EQ(countOf(out, " 201 "), 1u) << client.name;
        EXPECT_EQ(ReadBytes(path(client.name + "/App.2.0")), app) << client.name;
        EXPECT_EQ(ReadBytes(path(client.name + "/Ini.7")), ini) << client.name;
        const std::string from = " from " + endpoint(client) + " ";
        EXPECT_TRUE(m_server->waitForText("status 1" + from)) << client.name;
        EXPECT_TRUE(m_server->waitForText("status 2" + from)) << client.name;
    }

    void expectStopsWithVersions(Engine& engine, const std::string& versions) {
        EXPECT_EQ(engine.process->stop(), 0) << engine.name << engine.process->errors();
        EXPECT_NE(engine.process->output().find("engine stopped; " + versions), std::string::npos)
            << engine.name << "\n"
            << engine.process->output();
    }

    std::string m_stage;
    PeerTempDir m_root;
    std::string m_serverAddress = "127.0.0.2";
    std::unique_ptr<ChildProcess> m_server;
    std::vector<std::string> m_ports;
    std::deque<Engine> m_engines;  // references stay valid as engines are added
};

const std::vector<uint8_t> kIni = [] {
    std::string text = "[urls]\nindex=http://127.0.0.1/index\n";
    while (text.size() < 3000)
        text += "; padding line of the configuration file\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}();

TEST_F(Swarm, EightClientsEndWithTheVerifiedReleaseAndLaterOnesAreServedByEarlierOnes) {
    const std::vector<uint8_t> app = PatternFile(2 * 1024 * 1024 + 12345, 21);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    seed("seeder", "2.0", "7");
    Engine& seeder = start("seeder");
    ASSERT_TRUE(seeder.process->waitForText(" 107 ")) << seeder.process->errors();

    // The first two are served by the seeder alone; the six after them by the seeder and them.
    std::vector<Engine*> first;
    for (int i = 0; i < 2; ++i)
        first.push_back(&start("early" + std::to_string(i)));
    for (Engine* client : first)
        expectUpToDate(*client, app, kIni);
    std::vector<Engine*> later;
    for (int i = 0; i < 6; ++i)
        later.push_back(&start("late" + std::to_string(i)));
    for (Engine* client : later)
        expectUpToDate(*client, app, kIni);

    for (Engine* client : later) {
        const std::string offer = m_server->lineWith("login from " + endpoint(*client) +
                                                     " (Zelvo): offer of application");
        for (Engine* early : first) {
            EXPECT_NE(offer.find(endpoint(*early)), std::string::npos)
                << client->name << " is offered " << early->name << ": " << offer;
        }
    }
    for (Engine* early : first) {
        EXPECT_GE(countOf(early->process->errors(), "收到握手消息"), 1u)
            << early->name << " served no one";
    }
    for (Engine& engine : m_engines)
        expectStopsWithVersions(engine, "application version 2.0, configuration version 7");
}

TEST_F(Swarm, DescribedRhythmEnginesExchangeTheReleaseWithThisEngineBothWays) {
    const std::vector<uint8_t> app = PatternFile(200000, 23);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    seed("seeder", "2.0", "7");
    Engine& seeder = start("seeder");
    ASSERT_TRUE(seeder.process->waitForText(" 107 ")) << seeder.process->errors();
    // This engine serves an engine that acknowledges only on its tick...
    Engine& described = start("described", {"NEXLO_TEST_DESCRIBED_RHYTHM=1"});
    expectUpToDate(described, app, kIni);
    expectStopsWithVersions(seeder, "application version 2.0, configuration version 7");
    // ...and, with the seeder gone, downloads from it as the only holder.
    Engine& client = start("client");
    expectUpToDate(client, app, kIni);
    const std::string offer =
        m_server->lineWith("login from " + endpoint(client) + " (Zelvo): offer of application");
    EXPECT_NE(offer.find("1 peer(s) " + endpoint(described)), std::string::npos) << offer;
    EXPECT_GE(countOf(described.process->errors(), "收到握手消息"), 1u);
    expectStopsWithVersions(described, "application version 2.0, configuration version 7");
    expectStopsWithVersions(client, "application version 2.0, configuration version 7");
}

TEST_F(Swarm, SeederSendingCorruptedPiecesNeverGetsAWrongFileInstalled) {
    const std::vector<uint8_t> app = PatternFile(100000, 22);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    seed("seeder", "2.0", "7");
    Engine& seeder = start("seeder", {"NEXLO_TEST_CORRUPT_UPLOADS=1"});
    ASSERT_TRUE(seeder.process->waitForText(" 107 "));
    Engine& client = start("client");
    // Fetched, refused, asked again (1 s later), fetched and refused again.
    ASSERT_TRUE(client.process->waitFor(
        [](const std::string& errors) {
            return countOf(errors, "下载的应用升级包内容不正确") >= 2;
        },
        /*onErrors=*/true))
        << client.process->errors();
    EXPECT_EQ(countOf(client.process->output(), " 200 "), 0u);
    EXPECT_FALSE(fs::exists(path("client/App.2.0")));
    EXPECT_GE(countOf(m_server->output(),
                      "login from " + endpoint(client) + " (Zelvo): offer of application"),
              2u);
    expectStopsWithVersions(client, "application version none");
}

// The corrupting seeder is alone at first, so the client's first attempt is certainly refused;
// then two good seeders join. Every later offer lists all three in a random order, so some
// attempts still take pieces from the corrupting one and are refused, and one takes them from
// good seeders alone: after each refusal the client logs in again, and it ends with the release.
TEST_F(Swarm, CorruptingSeederAmongGoodOnesOnlyDelaysTheVerifiedRelease) {
    const std::vector<uint8_t> app = PatternFile(100000, 27);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    for (const char* name : {"bad", "good0", "good1"})
        seed(name, "2.0", "7");
    Engine& bad = start("bad", {"NEXLO_TEST_CORRUPT_UPLOADS=1"});
    ASSERT_TRUE(bad.process->waitForText(" 107 ")) << bad.process->errors();
    Engine& client = start("client");
    // A wrong install (a 200) ends the wait as well as the refusal does.
    ChildProcess& p = *client.process;
    ASSERT_TRUE(p.waitFor(
        [&](const std::string& errors) {
            return errors.find("下载的应用升级包内容不正确") != std::string::npos ||
                   p.output().find(" 200 ") != std::string::npos;
        },
        /*onErrors=*/true))
        << p.errors();
    ASSERT_EQ(countOf(p.output(), " 200 "), 0u) << p.output();
    EXPECT_FALSE(fs::exists(path("client/App.2.0")));
    Engine& good0 = start("good0");
    Engine& good1 = start("good1");
    ASSERT_TRUE(good0.process->waitForText(" 107 ")) << good0.process->errors();
    ASSERT_TRUE(good1.process->waitForText(" 107 ")) << good1.process->errors();

    // One 200 and one 201, with the release's own bytes in both files.
    expectUpToDate(client, app, kIni);

    const std::string errors = client.process->errors();
    const std::string server = m_server->output();
    const std::string offered = "login from " + endpoint(client) + " (Zelvo): offer of ";
    const std::size_t appRefusals = countOf(errors, "下载的应用升级包内容不正确");
    const std::size_t iniRefusals = countOf(errors, "下载的配置升级包内容不正确");
    const std::size_t abandoned = countOf(errors, "全军覆没");
    const std::size_t appOffers = countOf(server, offered + "application");
    const std::size_t iniOffers = countOf(server, offered + "configuration");
    EXPECT_GE(appRefusals, 1u);
    // Every offer ends in exactly one refusal, abandoned transfer or install (one of each file),
    // and each of the first two is followed by a new login and offer.
    EXPECT_GE(appOffers, appRefusals + 1) << server;
    EXPECT_GE(iniOffers, iniRefusals + 1) << server;
    EXPECT_EQ(appOffers + iniOffers, appRefusals + iniRefusals + abandoned + 2) << server << errors;
    // The corrupting seeder stays a holder: every offer the client had listed it.
    std::istringstream lines(server);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(offered) != std::string::npos) {
            EXPECT_NE((line + " ").find(" " + endpoint(bad) + " "), std::string::npos) << line;
        }
    }
    EXPECT_GE(countOf(good0.process->errors(), "收到握手消息") +
                  countOf(good1.process->errors(), "收到握手消息"),
              1u)
        << "no good seeder served the client";
    RecordProperty("refused", std::to_string(appRefusals) + " application, " +
                                  std::to_string(iniRefusals) + " configuration");
    expectStopsWithVersions(client, "application version 2.0, configuration version 7");
}

TEST_F(Swarm, SeederKilledMidTransferIsTakenOverByTheRemainingPeer) {
    const std::vector<uint8_t> app = PatternFile(1024 * 1024, 23);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    seed("seeder0", "2.0", "7");
    seed("seeder1", "2.0", "7");
    Engine& seeder0 = start("seeder0");
    Engine& seeder1 = start("seeder1");
    ASSERT_TRUE(seeder0.process->waitForText(" 107 "));
    ASSERT_TRUE(seeder1.process->waitForText(" 107 "));
    Engine& client = start("client");
    const std::string offered = "login from " + endpoint(client) + " (Zelvo): offer of application";
    ASSERT_TRUE(m_server->waitForText(offered));
    ASSERT_NE(m_server->lineWith(offered).find("2 peer(s)"), std::string::npos);
    // Both seeders are sending their halves; the first one dies.
    ASSERT_TRUE(seeder0.process->waitForText("收到握手消息", true));
    ASSERT_TRUE(seeder1.process->waitForText("收到握手消息", true));
    ASSERT_TRUE(client.process->waitFor(
        [](const std::string& errors) { return countOf(errors, "进入接收数据状态") >= 2; }, true));
    seeder0.process->stop(SIGKILL);

    expectUpToDate(client, app, kIni);
    EXPECT_GE(countOf(client.process->errors(), "一个用户文件会话接收完毕"), 2u)
        << "the remaining peer completed its own range and the dead one's";
    EXPECT_EQ(countOf(client.process->errors(), "全军覆没"), 0u);
    expectStopsWithVersions(client, "application version 2.0, configuration version 7");
}

TEST_F(Swarm, WhenEveryPeerFailsTheClientLogsInAgainAfterwards) {
    const std::vector<uint8_t> app = PatternFile(100000, 24);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    seed("seeder", "2.0", "7");
    Engine& seeder = start("seeder");
    ASSERT_TRUE(seeder.process->waitForText(" 107 "));
    ASSERT_TRUE(m_server->waitForText("status 3 from " + endpoint(seeder)));
    // The server still lists the seeder, which no longer answers.
    seeder.process->stop(SIGKILL);
    Engine& client = start("client");
    const std::string offered = "login from " + endpoint(client) + " (Zelvo): offer of application";
    ASSERT_TRUE(client.process->waitForText("全军覆没", true)) << client.process->errors();
    const std::size_t offersBefore = countOf(m_server->output(), offered);
    EXPECT_EQ(offersBefore, 1u);
    ASSERT_TRUE(m_server->waitFor([&](const std::string& out) {
        return countOf(out, offered) > offersBefore;
    })) << "a new login follows the abandoned download";
    EXPECT_EQ(countOf(client.process->output(), " 200 "), 0u);
}

TEST_F(Swarm, FivePercentLossStillDeliversTheVerifiedRelease) {
    std::string why;
    if (!EnterLossyLoopback(5, why))
        GTEST_SKIP() << why;
    const std::vector<uint8_t> app = PatternFile(512 * 1024 + 77, 25);
    writeRelease(app, "2.0", kIni, "7");
    startServer();
    seed("seeder0", "2.0", "7");
    seed("seeder1", "2.0", "7");
    Engine& seeder0 = start("seeder0");
    Engine& seeder1 = start("seeder1");
    ASSERT_TRUE(seeder0.process->waitForText(" 107 "));
    ASSERT_TRUE(seeder1.process->waitForText(" 107 "));
    std::vector<Engine*> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(&start("client" + std::to_string(i)));
    for (Engine* client : clients)
        expectUpToDate(*client, app, kIni);
    for (Engine* client : clients)
        expectStopsWithVersions(*client, "application version 2.0, configuration version 7");
    EXPECT_GT(DroppedDatagrams(), 0) << "the loopback lost nothing";
}

class NatSwarm : public Swarm, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        Swarm::TearDown();
        m_topology.reset();
    }
    std::unique_ptr<NatTopology> m_topology;
};

// The seeder sits behind the NAT; the public client reaches it only once the seeder's opening
// packets have opened the mapping (and, when every destination gets a port of its own, once the
// client has moved its session to the port those packets came from).
TEST_P(NatSwarm, ClientFetchesTheReleaseFromASeederBehindTheNat) {
    m_topology = std::make_unique<NatTopology>(GetParam());
    if (!m_topology->ready)
        GTEST_SKIP() << m_topology->why;
    const std::vector<uint8_t> app = PatternFile(300 * 1024 + 5, 26);
    writeRelease(app, "2.0", kIni, "7");
    m_serverAddress = "10.99.0.1";
    startServer(NatTopology::in(m_topology->wan));
    seed("seeder", "2.0", "7");
    Engine& seeder = start("seeder", {}, NatTopology::in(m_topology->inside), "10.99.1.2");
    ASSERT_TRUE(seeder.process->waitForText(" 107 ")) << seeder.process->errors();
    Engine& client = start("client", {}, NatTopology::in(m_topology->outside), "10.99.2.2");
    expectUpToDate(client, app, kIni);
    const std::string offer =
        m_server->lineWith("login from " + endpoint(client) + " (Zelvo): offer of application");
    EXPECT_NE(offer.find("1 peer(s) 10.99.1.2:"), std::string::npos) << offer;
    EXPECT_GE(countOf(seeder.process->errors(), "收到握手消息"), 2u) << "both files were served";
    expectStopsWithVersions(client, "application version 2.0, configuration version 7");
}

INSTANTIATE_TEST_SUITE_P(Mappings, NatSwarm,
                         ::testing::Values("masquerade", "masquerade fully-random"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "SameMappingForEveryPeer"
                                                                : "MappingPerDestination");
                         });

}  // namespace
}  // namespace nexlo::test
