// A receive burst decided at once (the registry asked for its calls together) against the same
// datagrams decided one by one: answers, log lines, notices, counters and registry state alike.
#include <gtest/gtest.h>

#include <hiredis.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/wire/SwarmPacket.h"
#include "server/src/MemoryRegistry.h"
#include "server/src/RedisRegistry.h"
#include "server/src/UpdateServer.h"
#include "server/tests/BurstComparison.h"
#include "server/tests/RedisTestServer.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/UpdateServerSupport.h"

namespace nexlo::server {
namespace {

using test::AppMessage;
using test::Encode;
using test::HexOf;
using test::IsChallenge;
using test::kServerAt;
using test::kStart;
using test::LoginMessage;
using test::MakeRelease;
using test::OpeningFor;
using test::Peer;

// Releases() and Current() both build on this text, so a login made by Current() names the files
// the server really offers; changing it in one place keeps the two in step.
constexpr const char* kAppFile = "installer 2.0 contents";
constexpr const char* kIniFile = "[urls]\nindex=http://example/\n";

// Zelvo has to stay first: RegistryState() counts the holders of releases()[0] and the peers of
// release 0. The literals for Other are repeated in Current() and must match it.
std::vector<Release> Releases() {
    return {MakeRelease("Zelvo", "2.0.0.0", kAppFile, "7", kIniFile),
            MakeRelease("Other", "1.0", "other app", "1", "other ini")};
}

// A login's budget of three in a row per address, so that one burst can use it up.
ServerLimits Limits() {
    ServerLimits limits;
    limits.loginsPerAddress = SourceRate{1, 3};
    return limits;
}

// What befalls the registry before the burst.
enum class Fault {
    // The order of the values counts. The test skips whatever compares greater than Lost when the
    // registry is in memory, so a fault that needs a real store belongs after Lost.
    None,
    Lost,       // every peer forgotten, the registry answering on
    Restarted,  // a store restarted empty: the connection is gone too
    Errors,     // a store out of memory answers every write with an error
    Gone,       // a store that no longer runs
};

// Owns its bytes. Side::burst() hands the server pointers into them, so a list of these must
// outlive the call.
struct Datagram {
    ServerPort port = ServerPort::Main;
    PeerAddress from;
    std::vector<uint8_t> bytes;
};

// The engines of every case. Holders serve the current release, downloaders have been offered
// it, two engines share one address, and one sender has never shown its address.
const PeerAddress kHolders[] = {Peer(0), Peer(1), Peer(2)};
const PeerAddress kDownloaders[] = {Peer(10), Peer(11), Peer(12), Peer(13)};
// One IP address with ports 50000 and 50001: two peers to the registry, but one source where
// something is counted or kept per address.
const PeerAddress kSharing[] = {{inet_addr("10.0.5.1"), htons(50000)},
                                {inet_addr("10.0.5.1"), htons(50001)}};
// populate() leaves this one out, so a burst is the first the server hears of it.
const PeerAddress kStranger{inet_addr("10.0.6.1"), htons(50000)};

// Any name but Zelvo gets the login of the Other release.
EngineMessage Current(const std::string& app = "Zelvo") {
    return app == "Zelvo" ? LoginMessage(app, "2.0.0.0", HexOf(kAppFile), "7", HexOf(kIniFile))
                          : LoginMessage(app, "1.0", HexOf("other app"), "1", HexOf("other ini"));
}
EngineMessage Stale() {
    return LoginMessage("Zelvo", "0.0.0.0", std::string(40, '0'), "0.0.0.0", std::string(40, '0'));
}
// Without a second argument the sender asks as a downloader; Login(h1, Current()) asks as a
// holder.
Datagram Login(const PeerAddress& from, const EngineMessage& login = Stale()) {
    return {ServerPort::Main, from, Encode(login)};
}
// The status travels as a character code: '3' is sent as the byte 0x33, not as the number 3.
Datagram Status(const PeerAddress& from, char status) {
    EngineMessage report = AppMessage(kMsgStatusReport, "Zelvo");
    report.status = static_cast<uint8_t>(status);
    return {ServerPort::Main, from, Encode(report)};
}
Datagram KeepAlive(const PeerAddress& from, const std::string& app = "Zelvo") {
    return {ServerPort::Main, from, Encode(AppMessage(kMsgKeepAlive, app))};
}
Datagram Leave(const PeerAddress& from) {
    EngineMessage leave = AppMessage(kMsgLeave, "Zelvo");
    leave.number = 77;
    return {ServerPort::Main, from, Encode(leave)};
}
// The one builder here that does not aim at the main port.
Datagram Probe(const PeerAddress& from) {
    EngineMessage probe;
    probe.type = kMsgProbe;
    probe.number = 5;
    return {ServerPort::Probe1, from, Encode(probe)};
}
// The identifier goes through its hex text and back, which fills request.id in place.
Datagram Swarm(const PeerAddress& from) {
    SwarmRequest request;
    DigestFromHex(DigestToHex(MakeAppId("Zelvo")).c_str(), request.id);
    request.chunkCount = 1;
    return {ServerPort::Main, from, encodeSwarmRequest(request)};
}
// An "F" packet whose identifier no server made.
Datagram ForgedOpening(const PeerAddress& from) {
    // The address and port are the server's own, as in a true answer to its introduction, but
    // block.id is never set from a challenge.
    OpeningBlock block;
    block.peerAddress = kServerAt.address;
    block.peerPort = kServerAt.port;
    PeerPacket packet = makeOpenAddress(block);
    return {ServerPort::Main, from,
            std::vector<uint8_t>(packet.data(), packet.data() + packet.size)};
}

// The fields are filled by position in Cases(), so their order must not change. An empty later
// burst is skipped, and roundTrips is checked against the first burst only.
struct BurstCase {
    const char* name;
    Fault fault;
    std::vector<Datagram> burst;
    // A second burst a few seconds later, after the store had time to come back.
    std::vector<Datagram> later;
    // Round trips the burst may take at most (the one-by-one count is one per call).
    std::size_t roundTrips;
};

// The limits are upper bounds, not exact counts. The first case has eight datagrams and may take
// one trip, so its calls must all be asked together. When the registry has lost its peers, seven
// datagrams may take nine trips, since more than one request to the registry may be needed for a
// datagram.
std::vector<BurstCase> Cases() {
    const PeerAddress d0 = kDownloaders[0], d1 = kDownloaders[1], d2 = kDownloaders[2],
                      d3 = kDownloaders[3], h0 = kHolders[0], h1 = kHolders[1];
    // A sender with IP address 0, used for one login among the ordinary packets.
    const PeerAddress forged{0, htons(40000)};
    return {
        {"downloaders keep alive and log in again",
         Fault::None,
         {KeepAlive(d0), Login(d0), KeepAlive(d1), Login(d1), KeepAlive(d2), Login(d2),
          Status(h0, '3'), Login(h1, Current())},
         {},
         1},
        {"every kind of packet",
         Fault::None,
         {Probe(d0),
          Login(d3),
          {ServerPort::Main, d1, {kMsgLogin, 0, 0}},
          KeepAlive(d0, "Nobody"),
          Leave(d1),
          Status(d2, '1'),
          Status(h0, '3'),
          Status(h1, 'x'),
          Login(forged),
          Login(d0, Current("Other")),
          KeepAlive(d0),
          Status(d3, '2'),
          Login(d3)},
         {},
         1},
        {"the registry lost every peer",
         Fault::Lost,
         {KeepAlive(d0), Status(h0, '3'), Login(d3), Status(h1, '3'), KeepAlive(d1), Login(d2),
          Status(d2, '1')},
         {},
         9},
        {"a lost peer registered again takes the last login of its address",
         Fault::Lost,
         {KeepAlive(kSharing[0]), Login(kSharing[1])},
         {},
         3},
        {"a lost sender not yet shown keeps its newest request",
         Fault::Lost,
         {KeepAlive(kStranger), Status(kStranger, '3'), Login(kStranger), KeepAlive(d0)},
         {},
         4},
        {"swarm requests and openings between the calls",
         Fault::None,
         {Login(d0), Swarm(d0), KeepAlive(d1), ForgedOpening(d2), Login(d1), Swarm(d1)},
         {},
         3},
        {"a store restarted empty",
         Fault::Restarted,
         {KeepAlive(d0), Login(d1), Status(h0, '3'), Leave(d2)},
         {KeepAlive(d0), Status(h0, '3'), Login(d1), KeepAlive(d2)},
         1},
        {"a store out of memory",
         Fault::Errors,
         {Login(d0), KeepAlive(d1), Status(h0, '3'), Leave(d2), Login(d3), Status(h1, '3')},
         {},
         1},
        {"a store that no longer runs",
         Fault::Gone,
         {KeepAlive(d0), Login(d1), Status(h0, '3'), Leave(d2)},
         {KeepAlive(d0), Login(d1)},
         1},
    };
}

enum class Store { Memory, Redis };

// One server and its registry: in memory behind PipelinedMemory, or in a Redis store of its own.
class Side {
public:
    // The pipelines flag reaches the registry in memory only. With Redis both sides have the same
    // kind of registry and differ just in how burst() hands over the datagrams. The seed is the
    // same on both sides, so it cannot make their answers differ.
    Side(Store store, bool pipelines) : m_store(store) {
        if (store == Store::Memory) {
            auto registry = std::make_unique<PipelinedMemory>(Limits(), 4242, pipelines);
            // Taken before the registry moves into the server, which owns it from then on; the
            // pointer is good for as long as m_server lives.
            m_memory = registry.get();
            m_server = std::make_unique<UpdateServer>(Releases(), Limits(), std::move(registry));
            return;
        }
        m_redis = std::make_unique<test::RedisTestServer>();
        // start() picks the port, so it has to run before address() is asked for.
        m_ready = m_redis->start();
        auto registry = std::make_unique<RedisRegistry>(m_redis->address(), Limits(), 5000);
        std::string error;
        // A failed start skips the connection attempt. The server is built in either case, so
        // callers must check ready() before they use it.
        m_ready = m_ready && registry->connect(error);
        m_server = std::make_unique<UpdateServer>(Releases(), Limits(), std::move(registry));
    }
    bool ready() const { return m_ready; }
    UpdateServer& server() { return *m_server; }
    std::string storeUrl() const { return m_redis ? m_redis->url() : std::string(); }

    // Each call has an output of its own, so the caller sees what this one datagram caused, at the
    // side's present time.
    ServerOutput deliver(const Datagram& datagram) {
        ServerOutput out;
        m_server->onDatagram(datagram.port, datagram.from, datagram.bytes.data(),
                             datagram.bytes.size(), m_now, kServerAt, out);
        return out;
    }
    // As an engine at the sender: the server's introduction of itself is answered.
    void deliverAsEngine(const Datagram& datagram) {
        ServerOutput out = deliver(datagram);
        // Only a lone challenge to the sender is answered. If the server replied with anything
        // else, the first delivery was all that was needed. What the answer brings is dropped.
        if (out.sends.size() == 1 && IsChallenge(out.sends[0], datagram.from))
            deliver({ServerPort::Main, datagram.from, OpeningFor(out.sends[0].bytes)});
    }
    // The engines every case starts with.
    void populate() {
        // The login comes first, with its challenge answered, so that the status report is from an
        // engine that has already shown its address.
        for (const PeerAddress& holder : kHolders) {
            deliverAsEngine(Login(holder, Current()));
            deliver(Status(holder, '3'));
        }
        for (const PeerAddress& downloader : kDownloaders)
            deliverAsEngine(Login(downloader));
        for (const PeerAddress& engine : kSharing)
            deliverAsEngine(Login(engine));
    }
    // Before the burst; the clock stays where it was.
    void befall(Fault fault) {
        if (m_store == Store::Memory) {
            // In memory there is no connection, so a restart is the same as a loss, and the
            // remaining faults change nothing.
            if (fault == Fault::Lost || fault == Fault::Restarted)
                m_memory->lose();
            return;
        }
        switch (fault) {
            case Fault::None:
                return;
            case Fault::Lost:
                // Deletes every key while the process and the server's connection to it stay up.
                command("FLUSHALL");
                return;
            case Fault::Restarted:
                // A failing ASSERT leaves only this function, not the test that called it; the
                // failure is still recorded.
                ASSERT_TRUE(m_redis->restartEmpty());
                return;
            case Fault::Errors:
                // A limit of one byte is exceeded at once. With Redis's default policy of evicting
                // nothing, the peers already stored stay, while commands that may need memory are
                // refused.
                command("CONFIG SET maxmemory 1");
                return;
            case Fault::Gone:
                ASSERT_TRUE(m_redis->stop());
                return;
        }
    }
    // Both ways write into one output for the whole burst, so sends, log lines and notices can be
    // compared in order. The round trips are the difference of two readings taken around the
    // burst, which leaves out those of populate().
    ServerOutput burst(const std::vector<Datagram>& datagrams, bool together) {
        const uint64_t tripsBefore = roundTrips();
        ServerOutput out;
        if (together) {
            std::vector<ReceivedDatagram> burst;
            // The entries point into datagrams and copy no bytes; the caller's list lives until
            // onBurst() returns.
            for (const Datagram& d : datagrams)
                burst.push_back({d.port, d.from, d.bytes.data(), d.bytes.size(), kServerAt});
            m_server->onBurst(burst, m_now, out);
        } else {
            for (const Datagram& d : datagrams) {
                m_server->onDatagram(d.port, d.from, d.bytes.data(), d.bytes.size(), m_now,
                                     kServerAt, out);
            }
        }
        m_lastTrips = roundTrips() - tripsBefore;
        return out;
    }
    // Goes through the sends in order and answers each challenge as its addressee would. Only the
    // sends that follow are gathered; their log lines and notices are not compared.
    ServerOutput answerChallenges(const ServerOutput& burstOut) {
        ServerOutput all;
        for (const OutgoingDatagram& sent : burstOut.sends) {
            if (!IsChallenge(sent, sent.to))
                continue;
            ServerOutput out = deliver({ServerPort::Main, sent.to, OpeningFor(sent.bytes)});
            all.sends.insert(all.sends.end(), out.sends.begin(), out.sends.end());
        }
        return all;
    }
    std::size_t lastRoundTrips() const { return m_lastTrips; }
    void advance(int64_t seconds) { m_now += seconds; }

private:
    // Calls the store answered so far, or 0 when it is not there.
    uint64_t roundTrips() {
        if (m_store == Store::Memory)
            return m_memory->roundTrips();
        // Asking for the statistics does not disturb the count, as INFO is counted under its own
        // name and not under EVALSHA.
        const std::string stats = command("INFO commandstats");
        const std::size_t at = stats.find("cmdstat_evalsha:calls=");
        // The searched text is 22 characters long, so the number starts at + 22, and stoull stops
        // at the comma behind it: "calls=12,usec=..." gives 12. Redis lists a command only once it
        // has been called, so a missing entry means 0.
        return at == std::string::npos ? 0 : std::stoull(stats.substr(at + 22));
    }
    // Opens a connection of its own each time, leaving the registry's untouched. The result is
    // empty when the store cannot be reached or the reply carries no text, such as an integer; an
    // error reply gives its message. Both hiredis free functions accept null.
    std::string command(const char* text) {
        redisContext* context = redisConnect("127.0.0.1", m_redis->port());
        std::string answer;
        if (context != nullptr && context->err == 0) {
            auto* reply = static_cast<redisReply*>(redisCommand(context, text));
            if (reply != nullptr && reply->str != nullptr)
                answer.assign(reply->str, reply->len);
            freeReplyObject(reply);
        }
        redisFree(context);
        return answer;
    }

    Store m_store;
    bool m_ready = true;
    // Not owned, and null for a Redis side; roundTrips() and befall() look at m_store before they
    // use it.
    PipelinedMemory* m_memory = nullptr;
    // Declared before m_server, so it is destroyed after it: the registry lets go of its
    // connection while the store's process object still exists.
    std::unique_ptr<test::RedisTestServer> m_redis;
    std::unique_ptr<UpdateServer> m_server;
    // The time given to the server, moved by advance() alone. Both sides start equal and advance
    // by the same steps, so the times at which peers were last heard can be compared exactly.
    int64_t m_now = kStart;
    std::size_t m_lastTrips = 0;
};

// The sends with the identifiers of the server's introductions of itself blanked: each server
// makes its own.
std::vector<std::string> Sent(const ServerOutput& out) {
    std::vector<std::string> sent;
    for (const OutgoingDatagram& datagram : out.sends) {
        std::vector<uint8_t> bytes = datagram.bytes;
        // Blanks the twenty bytes 5 to 24 and leaves the rest, so a wrong address, port or length
        // in a challenge still shows as a difference.
        if (IsChallenge(datagram, datagram.to))
            std::fill(bytes.begin() + 5, bytes.begin() + 25, 0);
        // The server port it leaves from is part of the text, so the right answer sent from the
        // wrong port fails too.
        sent.push_back(std::to_string(static_cast<int>(datagram.from)) + " " +
                       EndpointText(datagram.to) + " " +
                       HexOf(std::string(bytes.begin(), bytes.end())));
    }
    return sent;
}

// The notices, each store named alike.
std::vector<std::string> Notices(const ServerOutput& out, const Side& side) {
    // Each Redis side runs on its own port, so the same notice would otherwise differ in the
    // store's URL.
    std::vector<std::string> notices = out.notices;
    for (std::string& notice : notices) {
        const std::string url = side.storeUrl();
        // The test for an empty URL must come first: a side in memory has none, and find() of an
        // empty string succeeds without end. Otherwise the loop ends because the replacement does
        // not contain the URL.
        for (std::size_t at; !url.empty() && (at = notice.find(url)) != std::string::npos;)
            notice.replace(at, url.size(), "the store");
    }
    return notices;
}

// What the registry holds of every engine of the cases, as one text.
std::string RegistryState(UpdateServer& server) {
    std::vector<PeerAddress> engines(std::begin(kHolders), std::end(kHolders));
    engines.insert(engines.end(), std::begin(kDownloaders), std::end(kDownloaders));
    engines.insert(engines.end(), std::begin(kSharing), std::end(kSharing));
    engines.push_back(kStranger);
    std::string state;
    for (const PeerAddress& engine : engines) {
        state += EndpointText(engine) + ":";
        // An engine the registry does not know leaves just its address and a colon, so a peer
        // missing on one side shows up as well.
        if (std::optional<PeerRecord> record = server.findPeer(engine)) {
            state += " app=" + record->app + " holds=" + record->holds +
                     " local=" + EndpointText(record->local) + " av=" + record->appVersion +
                     " iv=" + record->iniVersion + " nat=" + std::to_string(record->natType) +
                     " serving=" + std::to_string(record->serving) +
                     " confirmed=" + std::to_string(record->confirmed) +
                     " heard=" + std::to_string(record->lastHeard);
        }
        state += "\n";
    }
    // Starts at 0 because the result of holderCount() is not looked at.
    std::size_t holders = 0;
    server.registry().holderCount(ReleaseKey(server.releases()[0]), holders);
    // The error count is included, so a failing store must be seen to fail equally often on both
    // sides.
    return state + "peers=" + std::to_string(server.peerCount()) +
           " of the release=" + std::to_string(server.peerCount(0)) +
           " holders=" + std::to_string(holders) +
           " errors=" + std::to_string(server.registry().errorCount());
}

class BurstTest : public ::testing::TestWithParam<Store> {};

// Feeds the same datagrams to two servers, one by one to the first and as a burst to the second,
// and compares all that can be seen of them after each burst.
TEST_P(BurstTest, EveryBurstIsAnsweredAsItsDatagramsOneByOne) {
    if (GetParam() == Store::Redis && !test::HaveRedisServer())
        GTEST_SKIP() << "needs redis-server (Debian package redis-server)";
    for (const BurstCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A registry in memory has no connection to lose.
        if (GetParam() == Store::Memory && c.fault > Fault::Lost)
            continue;
        // Both sides are new for every case, so neither peers nor login budgets carry over from
        // one case to the next.
        Side single(GetParam(), false);
        Side together(GetParam(), true);
        ASSERT_TRUE(single.ready() && together.ready()) << "redis-server did not start";
        single.populate();
        together.populate();
        // The fault comes after populate(), so the servers have known these engines before the
        // registry loses them or fails.
        single.befall(c.fault);
        together.befall(c.fault);
        // Pointers rather than copies, so that the check of the round trips can tell the first
        // burst by its address.
        for (const std::vector<Datagram>* burst : {&c.burst, &c.later}) {
            if (burst->empty())
                continue;
            const ServerOutput expected = single.burst(*burst, false);
            const ServerOutput got = together.burst(*burst, true);
            EXPECT_EQ(Sent(got), Sent(expected));
            EXPECT_EQ(got.log, expected.log);
            EXPECT_EQ(Notices(got, together), Notices(expected, single));
            EXPECT_EQ(CounterValues(together.server().counters()),
                      CounterValues(single.server().counters()));
            EXPECT_EQ(RegistryState(together.server()), RegistryState(single.server()));
            // The second burst has no limit of its own, as it may also have to recover what the
            // store lost.
            if (burst == &c.burst) {
                EXPECT_LE(together.lastRoundTrips(), c.roundTrips);
            }
            // The senders then answer the server's introductions of itself: what waited for
            // that is the same too.
            EXPECT_EQ(Sent(together.answerChallenges(got)),
                      Sent(single.answerChallenges(expected)));
            // The store (started again, or answering) is tried again a second later.
            std::this_thread::sleep_for(std::chrono::milliseconds(
                GetParam() == Store::Redis && !c.later.empty() ? 1100 : 0));
            // This moves only the time passed to the servers. The sleep above is real time, which
            // a wait before reconnecting to a store can depend on.
            single.advance(3);
            together.advance(3);
        }
    }
}

// The names returned become the end of the test's name, where GoogleTest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, BurstTest, ::testing::Values(Store::Memory, Store::Redis),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return info.param == Store::Memory ? "Memory" : "Redis";
                         });

}  // namespace
}  // namespace nexlo::server
