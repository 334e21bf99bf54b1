// The server's decisions without sockets: datagrams in, datagrams out, time given by the test.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <hiredis.h>

#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "engine/src/wire/ByteOrder.h"
#include "engine/src/wire/PeerPacket.h"
#include "engine/src/wire/SwarmPacket.h"
#include "server/src/MemoryRegistry.h"
#include "server/src/RedisRegistry.h"
#include "server/src/UpdateServer.h"
#include "server/tests/RedisTestServer.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/UpdateServerSupport.h"

namespace nexlo::server {
namespace {

using test::AppMessage;
using test::Decode;
using test::Encode;
using test::HexOf;
using test::IsChallenge;
using test::kServerAt;
using test::kStart;
using test::LoginMessage;
using test::MakeRelease;
using test::OpeningFor;
using test::Peer;

// Every decision holds alike with the peers in memory and in a shared Redis store.
enum class Store { Memory, Redis };

// Becomes the last part of the test's name, where gtest allows letters, digits and underscores.
std::string StoreName(const ::testing::TestParamInfo<Store>& info) {
    return info.param == Store::Memory ? "Memory" : "Redis";
}

class UpdateServerTest : public ::testing::TestWithParam<Store> {
protected:
    static constexpr const char* kApp = "Zelvo";
    static constexpr const char* kAppFile = "installer 2.0 contents";
    static constexpr const char* kIniFile = "[urls]\nindex=http://example/\n";

    explicit UpdateServerTest(ServerLimits limits = {}) : m_limits(limits) {}

    static std::vector<Release> Releases() {
        std::vector<Release> releases;
        releases.push_back(MakeRelease(kApp, "2.0.0.0", kAppFile, "7", kIniFile));
        releases.push_back(MakeRelease("Other", "1.0", "other app", "1", "other ini"));
        return releases;
    }
    // The registry loses every peer: the one process in memory is killed and started again, a
    // shared store restarts empty under a server process that goes on.
    void loseRegistry() {
        if (GetParam() == Store::Memory) {
            m_server = std::make_unique<UpdateServer>(Releases(), m_limits, 777);
            return;
        }
        ASSERT_TRUE(m_redis->restartEmpty());
        // The first call finds the old connection gone; the store is tried again a second later.
        m_server->peerCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        m_server->peerCount();
    }

    void SetUp() override {
        std::vector<Release> releases = Releases();
        if (GetParam() == Store::Memory) {
            m_server = std::make_unique<UpdateServer>(std::move(releases), m_limits, 12345);
            return;
        }
        if (!test::HaveRedisServer())
            GTEST_SKIP() << "needs redis-server (Debian package redis-server)";
        m_redis = std::make_unique<test::RedisTestServer>();
        ASSERT_TRUE(m_redis->start()) << "redis-server did not start";
        auto registry = std::make_unique<RedisRegistry>(m_redis->address(), m_limits, 5000);
        std::string error;
        ASSERT_TRUE(registry->connect(error)) << error;
        m_server =
            std::make_unique<UpdateServer>(std::move(releases), m_limits, std::move(registry));
    }

    ServerOutput deliver(const std::vector<uint8_t>& bytes, const PeerAddress& from,
                         ServerPort port = ServerPort::Main, int64_t at = 0) {
        ServerOutput out;
        m_server->onDatagram(port, from, bytes.data(), bytes.size(), at == 0 ? m_now : at,
                             kServerAt, out);
        return out;
    }
    // Delivers `bytes`; when the server answers with nothing but its introduction of itself,
    // answers that as an engine at `from` does and returns what the server says then.
    ServerOutput deliverAsEngine(const std::vector<uint8_t>& bytes, const PeerAddress& from) {
        ServerOutput out = deliver(bytes, from);
        if (out.sends.size() == 1 && IsChallenge(out.sends[0], from))
            return deliver(OpeningFor(out.sends[0].bytes), from);
        return out;
    }
    // A login by an engine that receives at `from`.
    ServerOutput login(const PeerAddress& from, const EngineMessage& message) {
        return deliverAsEngine(Encode(message), from);
    }
    EngineMessage currentLogin(const std::string& app = kApp) const {
        return LoginMessage(app, "2.0.0.0", HexOf(kAppFile), "7", HexOf(kIniFile));
    }
    EngineMessage otherLogin() const {
        return LoginMessage("Other", "1.0", HexOf("other app"), "1", HexOf("other ini"));
    }
    EngineMessage staleLogin() const {
        return LoginMessage(kApp, "0.0.0.0", std::string(40, '0'), "0.0.0.0", std::string(40, '0'));
    }
    // The status report "3" a holder sends after its login, which makes it offered.
    void reportServing(const PeerAddress& from, const std::string& app = kApp) {
        EngineMessage report = AppMessage(kMsgStatusReport, app);
        report.status = '3';
        ServerOutput out = deliver(Encode(report), from);
        ASSERT_EQ(out.sends.size(), 1u);
        ASSERT_EQ(out.sends[0].bytes[0], kMsgStatusAck);
    }
    // Registers n serving holders Peer(first) .. Peer(first + n - 1).
    void addHolders(int first, int n) {
        for (int i = first; i < first + n; ++i) {
            ServerOutput out = login(Peer(i), currentLogin());
            ASSERT_EQ(out.sends.size(), 1u);
            ASSERT_EQ(Decode(out.sends[0].bytes).type, kMsgNothingToUpdate);
            reportServing(Peer(i));
        }
    }

    ServerLimits m_limits;
    // Declared before m_server, so the server and its connection go first at destruction and the
    // store last.
    std::unique_ptr<test::RedisTestServer> m_redis;
    std::unique_ptr<UpdateServer> m_server;
    // Moves when a test changes it; real time plays no part in what the server is told.
    int64_t m_now = kStart;
};

TEST_P(UpdateServerTest, ProbeRepliesCarryTheSeenAddressAndPortFromTheProbedPort) {
    const PeerAddress from{inet_addr("203.0.113.9"), htons(61234)};
    for (ServerPort port : {ServerPort::Probe1, ServerPort::Probe2}) {
        EngineMessage probe;
        probe.type = kMsgProbe;
        probe.number = 0xA1B2C3D4;
        std::vector<uint8_t> bytes = Encode(probe);
        ASSERT_EQ(bytes.size(), 59u);
        ServerOutput out = deliver(bytes, from, port);
        ASSERT_EQ(out.sends.size(), 1u);
        EXPECT_EQ(out.sends[0].from, port);
        EXPECT_EQ(out.sends[0].to, from);
        const std::vector<uint8_t>& reply = out.sends[0].bytes;
        ASSERT_EQ(reply.size(), 15u);
        EXPECT_EQ(reply[0], kMsgProbeReply);
        // The reply holds type and length in bytes 0 to 4, the number from 5, the address from 9
        // and the port from 13, the last two in network order just as the sender's address has
        // them.
        EXPECT_EQ(loadBe32(&reply[5]), 0xA1B2C3D4u);
        EXPECT_EQ(std::memcmp(&reply[9], &from.address, 4), 0);
        EXPECT_EQ(std::memcmp(&reply[13], &from.port, 2), 0);
    }
    EXPECT_EQ(m_server->peerCount(), 0u);
}

TEST_P(UpdateServerTest, LoginWithTheCurrentVersionsIsToldNothingToUpdate) {
    // Versions and digests compare without regard to case, as the engine compares them.
    EngineMessage message = currentLogin();
    std::string lowerHex = HexOf(kAppFile);
    for (char& c : lowerHex)
        c = static_cast<char>(std::tolower(c));
    test::SetText(message.appDigestHex, sizeof message.appDigestHex, lowerHex);
    const PeerAddress from = Peer(1);
    ServerOutput out = login(from, message);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(out.sends[0].to, from);
    EXPECT_EQ(out.sends[0].from, ServerPort::Main);
    EngineMessage reply;
    ASSERT_TRUE(decodeMessage(out.sends[0].bytes.data(), out.sends[0].bytes.size(), reply));
    EXPECT_EQ(reply.type, kMsgNothingToUpdate);
    EXPECT_STREQ(reply.idHex, DigestToHex(MakeAppId(kApp)).c_str());
    EXPECT_STREQ(reply.appVersion, "2.0.0.0");
    EXPECT_STREQ(reply.appDigestHex, HexOf(kAppFile).c_str());
    EXPECT_STREQ(reply.iniVersion, "7");
    EXPECT_STREQ(reply.iniDigestHex, HexOf(kIniFile).c_str());
    EXPECT_EQ(reply.address, from.address);
    EXPECT_EQ(reply.port, from.port);
    auto peer = m_server->findPeer(from);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->serving);
    EXPECT_EQ(peer->local.port, htons(7710));
}

TEST_P(UpdateServerTest, OutdatedLoginsGetAnOfferOfTheCurrentRelease) {
    struct Case {
        const char* what;
        std::string appVersion, appHex, iniVersion, iniHex;
    };
    const Case cases[] = {
        {"nothing held", "0.0.0.0", std::string(40, '0'), "0.0.0.0", std::string(40, '0')},
        {"old application", "1.9.0.0", HexOf("old"), "7", HexOf(kIniFile)},
        {"same version, other contents", "2.0.0.0", HexOf("tampered"), "7", HexOf(kIniFile)},
        {"old configuration", "2.0.0.0", HexOf(kAppFile), "6", HexOf("old ini")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PeerAddress from = Peer(100 + n++);
        ServerOutput out =
            login(from, LoginMessage(kApp, c.appVersion, c.appHex, c.iniVersion, c.iniHex));
        ASSERT_EQ(out.sends.size(), 1u);
        EngineMessage offer;
        ASSERT_TRUE(decodeMessage(out.sends[0].bytes.data(), out.sends[0].bytes.size(), offer));
        EXPECT_EQ(offer.type, kMsgUpdateOffer);
        EXPECT_STREQ(offer.idHex, DigestToHex(MakeAppId(kApp)).c_str());
        EXPECT_STREQ(offer.appVersion, "2.0.0.0");
        EXPECT_STREQ(offer.appDigestHex, HexOf(kAppFile).c_str());
        EXPECT_EQ(offer.appSize, static_cast<int32_t>(std::strlen(kAppFile)));
        EXPECT_STREQ(offer.iniVersion, "7");
        EXPECT_STREQ(offer.iniDigestHex, HexOf(kIniFile).c_str());
        EXPECT_EQ(offer.iniSize, static_cast<int32_t>(std::strlen(kIniFile)));
        EXPECT_EQ(offer.address, from.address);
        EXPECT_EQ(offer.port, from.port);
        // Outdated peers are never offered as holders to the next one.
        EXPECT_EQ(offer.peerCount, 0);
        ASSERT_TRUE(m_server->findPeer(from));
        EXPECT_FALSE(m_server->findPeer(from)->serving);
    }
}

TEST_P(UpdateServerTest, OfferListsAtMostFiveRandomServingHoldersAndIntroducesTheDownloader) {
    // Few holders are drawn from a copy of the list, many by picks from the list itself.
    for (const int holders : {9, 40}) {
        SCOPED_TRACE(std::to_string(holders) + " holders");
        addHolders(holders == 9 ? 0 : 9, holders == 9 ? 9 : 31);
        // Holders of another application and outdated peers must never be listed.
        ASSERT_EQ(login(Peer(50), otherLogin()).sends.size(), 1u);
        login(Peer(51), staleLogin());
        std::set<uint16_t> everListed;
        std::set<std::vector<uint16_t>> distinctChoices;
        for (int d = 0; d < 12; ++d) {
            const PeerAddress downloader = Peer(200 + holders + d);
            ServerOutput out = login(downloader, staleLogin());
            ASSERT_EQ(out.sends.size(), 6u);
            const OutgoingDatagram& last = out.sends.back();
            EXPECT_EQ(last.to, downloader);
            EngineMessage offer = Decode(last.bytes);
            ASSERT_EQ(offer.type, kMsgUpdateOffer);
            ASSERT_EQ(offer.peerCount, 5);
            std::set<uint16_t> listed;
            std::vector<uint16_t> choice;
            for (int i = 0; i < offer.peerCount; ++i) {
                const int holder = ntohs(offer.peers[i].port) - 40000;
                EXPECT_GE(holder, 0);
                EXPECT_LT(holder, holders) << "only serving holders of this application are listed";
                EXPECT_EQ(offer.peers[i], Peer(holder));
                listed.insert(offer.peers[i].port);
                choice.push_back(offer.peers[i].port);
            }
            EXPECT_EQ(listed.size(), 5u) << "no holder is listed twice";
            // The first five sends introduce the downloader to exactly the listed holders.
            std::set<uint16_t> introduced;
            for (std::size_t i = 0; i + 1 < out.sends.size(); ++i) {
                EngineMessage introduction;
                ASSERT_TRUE(decodeMessage(out.sends[i].bytes.data(), out.sends[i].bytes.size(),
                                          introduction));
                EXPECT_EQ(introduction.type, kMsgIntroducePeer);
                EXPECT_EQ(introduction.address, downloader.address);
                EXPECT_EQ(introduction.port, downloader.port);
                EXPECT_STREQ(introduction.idHex, DigestToHex(MakeAppId(kApp)).c_str());
                EXPECT_STREQ(introduction.appVersion, "2.0.0.0");
                EXPECT_STREQ(introduction.iniVersion, "7");
                introduced.insert(out.sends[i].to.port);
            }
            EXPECT_EQ(introduced, listed);
            everListed.insert(listed.begin(), listed.end());
            distinctChoices.insert(choice);
        }
        // A fixed pick of the first five would list only five holders, always in one order.
        EXPECT_GT(everListed.size(), 5u);
        EXPECT_GT(distinctChoices.size(), 1u);
    }
}

TEST_P(UpdateServerTest, FewHoldersAreAllListedAndNeverTheDownloaderItself) {
    addHolders(0, 2);
    // A holder that logs in again as outdated (it lost its file) is no longer listed.
    ServerOutput self = login(Peer(1), staleLogin());
    EngineMessage offer = Decode(self.sends.back().bytes);
    ASSERT_EQ(offer.type, kMsgUpdateOffer);
    ASSERT_EQ(offer.peerCount, 1);
    EXPECT_EQ(offer.peers[0], Peer(0));
    // Another downloader gets the same answer, so Peer(1) is left out as a holder and not just
    // because it asked.
    ServerOutput other = login(Peer(7), staleLogin());
    offer = Decode(other.sends.back().bytes);
    ASSERT_EQ(offer.peerCount, 1);
    EXPECT_EQ(offer.peers[0], Peer(0));
}

SwarmRequest RequestFor(const std::string& app, uint32_t firstPart = 0) {
    SwarmRequest request;
    DigestFromHex(DigestToHex(MakeAppId(app)).c_str(), request.id);
    request.chunkCount = 1;
    request.firstPartWanted = firstPart;
    return request;
}

std::vector<SwarmPeer> SwarmPeersIn(const ServerOutput& out, const PeerAddress& to) {
    for (const OutgoingDatagram& d : out.sends) {
        SwarmPeers peers;
        if (d.to == to && decodeSwarmPeers(d.bytes.data(), d.bytes.size(), peers))
            return peers.peers;
    }
    return {};
}

const OutgoingDatagram* SentOfType(const ServerOutput& out, uint8_t type) {
    for (const OutgoingDatagram& d : out.sends) {
        if (!d.bytes.empty() && d.bytes[0] == type)
            return &d;
    }
    return nullptr;
}

TEST_P(UpdateServerTest, SwarmDownloadersAreOfferedToEachOtherButNeverToOriginalEngines) {
    addHolders(0, 7);
    // Two swarm downloaders (each logs in, is offered the file, then asks to join), then an
    // original one.
    const std::vector<uint8_t> request = encodeSwarmRequest(RequestFor(kApp));
    ServerOutput first = login(Peer(100), staleLogin());
    EXPECT_EQ(Decode(SentOfType(first, kMsgUpdateOffer)->bytes).peerCount, 5);
    EXPECT_EQ(SentOfType(first, kMsgSwarmPeers), nullptr) << "the login is answered as ever";
    ServerOutput joined = deliver(request, Peer(100));
    EXPECT_TRUE(SwarmPeersIn(joined, Peer(100)).empty()) << "nobody else downloads yet";
    // The part digests come with it.
    const OutgoingDatagram* page = SentOfType(joined, kMsgPartDigests);
    ASSERT_NE(page, nullptr);
    PartDigests digests;
    ASSERT_TRUE(decodePartDigests(page->bytes.data(), page->bytes.size(), digests));
    EXPECT_EQ(digests.kind, 0);
    EXPECT_EQ(digests.fileSize, static_cast<int32_t>(std::strlen(kAppFile)));
    ASSERT_EQ(digests.digests.size(), 1u);
    EXPECT_EQ(digests.digests[0], Sha1(std::string_view(kAppFile)));

    login(Peer(101), staleLogin());
    ServerOutput second = deliver(request, Peer(101));
    std::vector<SwarmPeer> peers = SwarmPeersIn(second, Peer(101));
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].address, Peer(100));
    EXPECT_EQ(peers[0].flags, 0) << "a downloader, not a holder";
    // The earlier downloader is introduced to the new one, as holders are at an offer.
    const OutgoingDatagram* introduction = SentOfType(second, kMsgIntroducePeer);
    ASSERT_NE(introduction, nullptr);
    EXPECT_EQ(introduction->to, Peer(100));
    EXPECT_EQ(Decode(introduction->bytes).port, Peer(101).port);
    EXPECT_EQ(SwarmPeersIn(deliver(request, Peer(100)), Peer(100)).size(), 1u)
        << "the first one now learns of the second";

    // A holder is not answered.
    EXPECT_TRUE(deliver(request, Peer(0)).sends.empty());

    ServerOutput original = login(Peer(102), staleLogin());
    EXPECT_EQ(SentOfType(original, kMsgSwarmPeers), nullptr);
    for (const OutgoingDatagram& d : original.sends)
        EXPECT_FALSE(d.to == Peer(100) || d.to == Peer(101)) << "no downloader is introduced";
    const EngineMessage originalOffer = Decode(SentOfType(original, kMsgUpdateOffer)->bytes);
    for (int i = 0; i < originalOffer.peerCount; ++i)
        EXPECT_LT(ntohs(originalOffer.peers[i].port) - 40000, 7) << "holders only";
    // Nor is an original engine (it never asks) offered to swarm downloaders.
    login(Peer(103), staleLogin());
    EXPECT_EQ(SwarmPeersIn(deliver(request, Peer(103)), Peer(103)).size(), 2u);
}

TEST_P(UpdateServerTest, SwarmRequestsOfMembersGetFreshPeersAndTheAskedDigests) {
    // A file of 5 parts and a bit.
    std::string big(5 * kPartBytes + 100, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 7);
    std::vector<Release> releases;
    releases.push_back(MakeRelease(kApp, "2.0.0.0", big, "7", kIniFile));
    ServerOutput ignored;
    m_server->replaceReleases(std::move(releases), ignored);
    SwarmRequest request = RequestFor(kApp, 4);
    for (int i = 1; i <= 2; ++i) {
        login(Peer(i), staleLogin());
        deliver(encodeSwarmRequest(request), Peer(i));
    }

    request.chunksHeld = 2;
    ServerOutput out = deliver(encodeSwarmRequest(request), Peer(1));
    std::vector<SwarmPeer> peers = SwarmPeersIn(out, Peer(1));
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].address, Peer(2));
    EXPECT_EQ(SentOfType(out, kMsgIntroducePeer), nullptr) << "introduced once, when it joined";
    const OutgoingDatagram* page = SentOfType(out, kMsgPartDigests);
    ASSERT_NE(page, nullptr);
    PartDigests digests;
    ASSERT_TRUE(decodePartDigests(page->bytes.data(), page->bytes.size(), digests));
    EXPECT_EQ(digests.firstPart, 4u);
    ASSERT_EQ(digests.digests.size(), 2u);
    EXPECT_EQ(digests.digests[1], Sha1(std::string_view(big).substr(5 * kPartBytes)));

    request.firstPartWanted = kNoPartWanted;
    EXPECT_EQ(SentOfType(deliver(encodeSwarmRequest(request), Peer(1)), kMsgPartDigests), nullptr);
    // Nobody but a registered downloader of the application is answered: not an unknown
    // address, not one of another application.
    const uint64_t before = m_server->ignoredPackets();
    EXPECT_TRUE(deliver(encodeSwarmRequest(request), Peer(3)).sends.empty());
    EXPECT_TRUE(deliver(encodeSwarmRequest(RequestFor("Other")), Peer(1)).sends.empty());
    EXPECT_EQ(m_server->ignoredPackets(), before + 2);
    // A flood from one member is answered only up to its budget of the second.
    int answered = 0;
    for (int i = 0; i < 3 * SwarmTable::kRequestsPerSecond; ++i)
        answered += deliver(encodeSwarmRequest(request), Peer(2)).sends.empty() ? 0 : 1;
    EXPECT_EQ(answered, SwarmTable::kRequestsPerSecond);
}

TEST_P(UpdateServerTest, ADownloaderLeavesTheSwarmWhenItLeavesInstallsLogsInOrFallsSilent) {
    const std::vector<uint8_t> request = encodeSwarmRequest(RequestFor(kApp));
    for (int i = 0; i < 4; ++i) {
        login(Peer(i), staleLogin());
        deliver(request, Peer(i));
    }
    ASSERT_EQ(m_server->swarms().size(), 4u);
    deliver(Encode(AppMessage(kMsgLeave, kApp)), Peer(0));
    EngineMessage installed = AppMessage(kMsgStatusReport, kApp);
    installed.status = '1';
    deliver(Encode(installed), Peer(1));
    login(Peer(2), currentLogin());
    EXPECT_EQ(m_server->swarms().size(), 1u) << "left, installed, and logged in again";
    ServerOutput none;
    m_server->expire(m_now + SwarmTable::kSilence + 1, none);
    EXPECT_EQ(m_server->swarms().size(), 0u);
}

TEST_P(UpdateServerTest, StatusReportsAreAcknowledgedAndDecideWhetherAPeerServes) {
    addHolders(0, 1);
    EngineMessage report = AppMessage(kMsgStatusReport, kApp);
    report.address = inet_addr("192.168.1.10");
    report.port = htons(7710);
    report.natType = 2;
    for (uint8_t status : {'1', '3', '2'}) {
        report.status = status;
        ServerOutput out = deliver(Encode(report), Peer(0));
        ASSERT_EQ(out.sends.size(), 1u);
        EXPECT_EQ(out.sends[0].to, Peer(0));
        const std::vector<uint8_t>& ack = out.sends[0].bytes;
        ASSERT_EQ(ack.size(), 27u);
        EXPECT_EQ(ack[0], kMsgStatusAck);
        EXPECT_EQ(ack[25], status);
        EXPECT_EQ(ack[26], '1');
        EXPECT_EQ(m_server->findPeer(Peer(0))->serving, status == '3');
        // Only a serving holder is offered.
        EngineMessage offer = Decode(login(Peer(9), staleLogin()).sends.back().bytes);
        EXPECT_EQ(offer.peerCount, status == '3' ? 1 : 0);
    }
    EXPECT_EQ(m_server->findPeer(Peer(0))->natType, 2);
}

// A serving engine never logs in again, so a registry that lost its peers learns them again
// from their reports: once the sender has shown that it receives at its address (the process
// that goes on knows that already), it is a holder of the current release again.
TEST_P(UpdateServerTest, AServingPeerTheRegistryLostIsListedAgainFromItsNextReport) {
    addHolders(0, 2);
    loseRegistry();
    ASSERT_FALSE(m_server->findPeer(Peer(0)));
    EngineMessage report = AppMessage(kMsgStatusReport, kApp);
    report.status = '3';
    report.natType = 2;
    for (int n : {0, 1}) {
        ServerOutput out = deliver(Encode(report), Peer(n));
        ASSERT_FALSE(out.sends.empty());
        EXPECT_EQ(out.sends[0].bytes[0], kMsgStatusAck);
        if (GetParam() == Store::Memory) {
            ASSERT_EQ(out.sends.size(), 2u);
            ASSERT_TRUE(IsChallenge(out.sends[1], Peer(n)));
            EXPECT_FALSE(m_server->findPeer(Peer(n))) << "not before it has shown its address";
            EXPECT_TRUE(deliver(OpeningFor(out.sends[1].bytes), Peer(n)).sends.empty());
        } else {
            EXPECT_EQ(out.sends.size(), 1u);
        }
        auto peer = m_server->findPeer(Peer(n));
        ASSERT_TRUE(peer) << n;
        EXPECT_TRUE(peer->serving);
        EXPECT_EQ(peer->natType, 2);
    }
    EXPECT_EQ(m_server->counters().rejoined, 2u);
    // A downloader is offered both again.
    EngineMessage offer = Decode(login(Peer(9), staleLogin()).sends.back().bytes);
    EXPECT_EQ(offer.peerCount, 2);

    // A downloading engine's keep-alive registers it again, as no holder.
    ServerOutput keptAlive = deliverAsEngine(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(20));
    ASSERT_TRUE(m_server->findPeer(Peer(20)));
    EXPECT_FALSE(m_server->findPeer(Peer(20))->serving);
    // "1" and "2" are followed by a login of their own; a report of another application's
    // peer or of an unknown application changes nothing.
    report.status = '1';
    EXPECT_EQ(deliver(Encode(report), Peer(21)).sends.size(), 1u);
    EXPECT_FALSE(m_server->findPeer(Peer(21)));
}

TEST_P(UpdateServerTest, AHolderHeardOnlyThroughPlainKeepAlivesIsNoLongerOffered) {
    addHolders(0, 2);
    auto offeredPorts = [&] {
        EngineMessage offer = Decode(login(Peer(9), staleLogin()).sends.back().bytes);
        std::set<uint16_t> ports;
        for (uint16_t i = 0; i < offer.peerCount; ++i)
            ports.insert(offer.peers[i].port);
        return ports;
    };
    ASSERT_EQ(offeredPorts(), (std::set<uint16_t>{Peer(0).port, Peer(1).port}));
    // Peer 0 stopped serving without its leave arriving: it keeps alive with 139 only.
    deliver(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(0));
    ASSERT_TRUE(m_server->findPeer(Peer(0))) << "still registered";
    // Being registered and being offered are separate: the keep-alive renews the first and ends
    // the second.
    EXPECT_FALSE(m_server->findPeer(Peer(0))->serving);
    EXPECT_EQ(offeredPorts(), (std::set<uint16_t>{Peer(1).port}));
    // Serving again, it keeps alive with status reports and is offered again.
    EngineMessage report = AppMessage(kMsgStatusReport, kApp);
    report.status = '3';
    deliver(Encode(report), Peer(0));
    EXPECT_EQ(offeredPorts(), (std::set<uint16_t>{Peer(0).port, Peer(1).port}));
}

TEST_P(UpdateServerTest, LeaveIsAcknowledgedWithItsNumberAndRemovesThePeer) {
    addHolders(0, 1);
    EngineMessage leave = AppMessage(kMsgLeave, kApp);
    leave.number = 0x01020304;
    ServerOutput out = deliver(Encode(leave), Peer(0));
    ASSERT_EQ(out.sends.size(), 1u);
    const std::vector<uint8_t>& ack = out.sends[0].bytes;
    ASSERT_EQ(ack.size(), 29u);
    EXPECT_EQ(ack[0], kMsgLeaveAck);
    EXPECT_EQ(loadBe32(&ack[25]), 0x01020304u);
    EXPECT_EQ(Decode(ack).idHex, std::string(DigestToHex(MakeAppId(kApp))));
    EXPECT_FALSE(m_server->findPeer(Peer(0)));
    EXPECT_EQ(m_server->peerCount(0), 0u);
    EXPECT_EQ(Decode(login(Peer(9), staleLogin()).sends.back().bytes).peerCount, 0);
    // A repeated leave (its acknowledgement was lost) is acknowledged again.
    EXPECT_EQ(deliver(Encode(leave), Peer(0)).sends.size(), 1u);
}

TEST_P(UpdateServerTest, SilentPeersExpireWhileKeepAlivesAndReportsKeepThemRegistered) {
    // Default limits, the same as this fixture's server has, so peerTimeout here is the one in
    // force.
    ServerLimits limits;
    addHolders(0, 3);
    const int64_t timeout = limits.peerTimeout;
    // Peer 1 keeps alive, peer 2 reports serving, peer 0 stays silent.
    m_now += timeout - 10;
    deliver(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(1));
    EngineMessage report = AppMessage(kMsgStatusReport, kApp);
    deliver(Encode(report), Peer(2));
    // After this step peer 0 has been silent for timeout + 1 seconds, peers 1 and 2 for 11.
    m_now += 11;
    ServerOutput out;
    m_server->expire(m_now, out);
    EXPECT_FALSE(m_server->findPeer(Peer(0)));
    EXPECT_TRUE(m_server->findPeer(Peer(1)));
    EXPECT_TRUE(m_server->findPeer(Peer(2)));
    EXPECT_EQ(m_server->peerCount(), 2u);
    if (GetParam() == Store::Memory) {
        // A shared store lets keys expire by themselves, unseen by any one process.
        ASSERT_EQ(out.log.size(), 1u);
        EXPECT_THAT(out.log[0], ::testing::HasSubstr("expired"));
    }
    // A keep-alive from an unknown peer, or naming another application, registers nothing.
    deliver(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(40));
    deliver(Encode(AppMessage(kMsgKeepAlive, "Other")), Peer(1));
    EXPECT_EQ(m_server->peerCount(), 2u);
    deliver(Encode(report), Peer(2));
    // With a time-out of 100 as an example, the clock moves from 101 to 196 after the start. Peer
    // 1 last counted at 90, which is 106 ago and too long; its packet for Other at 101 would have
    // saved it had it counted. Peer 2 reported at 101, 95 ago, and stays.
    m_now += timeout - 5;
    m_server->expire(m_now, out);
    EXPECT_FALSE(m_server->findPeer(Peer(1))) << "a keep-alive of another app counts not";
    EXPECT_TRUE(m_server->findPeer(Peer(2)));
}

// Replacing the catalogue drops the peers of an application that is gone and keeps the others
// registered. A peer is offered for the release it holds, so the old holders are out until they
// log in with the new one and report.
TEST_P(UpdateServerTest, ARepublishedReleaseOffersOnlyHoldersOfTheNewOne) {
    addHolders(0, 2);
    ASSERT_EQ(login(Peer(50), otherLogin()).sends.size(), 1u);
    EXPECT_EQ(m_server->findPeer(Peer(0))->appVersion, "2.0.0.0");
    EXPECT_EQ(m_server->findPeer(Peer(0))->iniVersion, "7");
    const std::string newApp = "installer 2.1 contents";
    // Other is left out, and Zelvo changes in its application file while the configuration stays
    // at 7.
    std::vector<Release> fresh = {MakeRelease(kApp, "2.1.0.0", newApp, "7", kIniFile)};
    ServerOutput out;
    m_server->replaceReleases(fresh, out);
    EXPECT_THAT(out.log, ::testing::Contains(::testing::HasSubstr("Other is no longer published")));
    EXPECT_THAT(out.log, ::testing::Contains(::testing::HasSubstr("now offers 2.1.0.0 / 7")));
    EXPECT_EQ(m_server->peerCount(), 2u);
    EXPECT_EQ(m_server->peerCount(0), 2u);
    EXPECT_FALSE(m_server->findPeer(Peer(50)));
    // The record keeps the key of the release the peer logged in with, which no longer equals the
    // current one.
    EXPECT_NE(m_server->findPeer(Peer(0))->holds, ReleaseKey(fresh[0]));

    // Holders of 2.0.0.0 are not offered for 2.1.0.0, and themselves are offered the new one.
    EngineMessage offer = Decode(login(Peer(9), staleLogin()).sends.back().bytes);
    EXPECT_STREQ(offer.appVersion, "2.1.0.0");
    EXPECT_EQ(offer.appDigestHex, HexOf(newApp));
    EXPECT_EQ(offer.peerCount, 0);
    // What currentLogin calls current is the old release by now, so it earns an offer.
    EXPECT_EQ(Decode(login(Peer(0), currentLogin()).sends.back().bytes).type, kMsgUpdateOffer);
    const EngineMessage upToDate =
        LoginMessage(kApp, "2.1.0.0", HexOf(newApp), "7", HexOf(kIniFile));
    EXPECT_EQ(Decode(login(Peer(1), upToDate).sends.back().bytes).type, kMsgNothingToUpdate);
    // Without this report the peer would be up to date but not listed.
    reportServing(Peer(1));
    offer = Decode(login(Peer(9), staleLogin()).sends.back().bytes);
    ASSERT_EQ(offer.peerCount, 1);
    EXPECT_EQ(offer.peers[0], Peer(1));

    // Re-reading an unchanged catalogue keeps every holder serving; the dropped app is unknown.
    m_server->replaceReleases(fresh, out);
    EXPECT_TRUE(m_server->findPeer(Peer(1))->serving);
    const uint64_t ignored = m_server->ignoredPackets();
    EXPECT_TRUE(login(Peer(50), otherLogin()).sends.empty());
    EXPECT_EQ(m_server->ignoredPackets(), ignored + 1);
}

class BusyServerTest : public UpdateServerTest {
protected:
    // Static, because it is called for the base constructor's argument, before any part of the
    // object exists.
    static ServerLimits Limits() {
        ServerLimits limits;
        limits.maxLoginsPerSecond = 3;
        limits.maxPeers = 4;
        limits.maxPeersPerApp = 3;
        limits.busyDelay = 45;
        limits.peerTimeout = 60;
        return limits;
    }
    BusyServerTest() : UpdateServerTest(Limits()) {}

    void expectBusy(const ServerOutput& out, const PeerAddress& to) {
        ASSERT_EQ(out.sends.size(), 1u);
        EXPECT_EQ(out.sends[0].to, to);
        const std::vector<uint8_t>& busy = out.sends[0].bytes;
        ASSERT_EQ(busy.size(), 29u);
        EXPECT_EQ(busy[0], kMsgBusy);
        EXPECT_EQ(loadBe32(&busy[25]), 45u);
        EXPECT_EQ(Decode(busy).idHex, std::string(DigestToHex(MakeAppId(kApp))));
    }
};

TEST_P(BusyServerTest, LoginsBeyondTheLoadOfOneSecondAreAskedToRetry) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Decode(login(Peer(i), staleLogin()).sends.back().bytes).type, kMsgUpdateOffer);
    // The fourth login in the same second is over the limit of 3 and leaves no registration
    // behind.
    expectBusy(login(Peer(3), staleLogin()), Peer(3));
    EXPECT_FALSE(m_server->findPeer(Peer(3)));
    m_now += 1;
    EXPECT_EQ(Decode(login(Peer(0), currentLogin()).sends.back().bytes).type, kMsgNothingToUpdate);
}

TEST_P(BusyServerTest, FullPeerTablesOfConfirmedPeersAnswerBusyUntilSilentPeersExpire) {
    // Three confirmed peers of the application fill its share; a fourth of it is busy, another
    // app still fits.
    for (int i = 0; i < 3; ++i, m_now += 1) {
        login(Peer(i), currentLogin());
        reportServing(Peer(i));
    }
    // The application has its 3 peers while the table has room for a fourth, so the share per
    // application refuses this one. The clock stands at kStart + 3, a second with no login yet, so
    // the rate is not the reason.
    expectBusy(login(Peer(3), staleLogin()), Peer(3));
    EXPECT_EQ(m_server->peerCount(0), 3u);
    // A registered peer may always log in again.
    EXPECT_EQ(Decode(login(Peer(1), currentLogin()).sends.back().bytes).type, kMsgNothingToUpdate);
    EXPECT_EQ(Decode(login(Peer(10), otherLogin()).sends.back().bytes).type, kMsgNothingToUpdate);
    reportServing(Peer(10), "Other");
    // Three logins were made in the second that ends here; moving on rules out the login rate as
    // the cause of the busy reply below.
    m_now += 1;
    // The total bound (4) is reached: a fifth peer of any application is busy.
    ServerOutput out = login(Peer(11), otherLogin());
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(Decode(out.sends[0].bytes).type, kMsgBusy);
    EXPECT_EQ(m_server->peerCount(), 4u);
    // One for Peer(3) and one for Peer(11): a full application and a full table are counted alike.
    EXPECT_EQ(m_server->counters().busyReplies[static_cast<int>(Admission::TableFull)], 2u);
    // Once peer 0 has been silent past the time-out, its place is free again.
    m_now = kStart + 61;
    // At 61 seconds peer 0, last heard at 0, is over the limit of 60. Peers 1 and 10 were heard at
    // 3 and peer 2 at 2, so they are still in time for these keep-alives.
    deliver(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(1), ServerPort::Main);
    deliver(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(2), ServerPort::Main);
    deliver(Encode(AppMessage(kMsgKeepAlive, "Other")), Peer(10), ServerPort::Main);
    // The test does not call expire, so the login itself must find the place that peer 0 held.
    EXPECT_EQ(Decode(login(Peer(3), staleLogin()).sends.back().bytes).type, kMsgUpdateOffer);
    EXPECT_FALSE(m_server->findPeer(Peer(0)));
    EXPECT_TRUE(m_server->findPeer(Peer(3)));
}

// Floods: senders that never answer the server's introduction of itself (forged addresses)
// get nothing but that introduction; senders that do answer take only their share.
class FloodTest : public UpdateServerTest {
protected:
    static ServerLimits Limits() {
        ServerLimits limits;
        limits.maxLoginsPerSecond = 1000;
        limits.maxPeersPerApp = 8;
        limits.maxPeersPerAddress = 3;
        limits.maxPeersPerPrefix = 5;
        limits.loginsPerAddress = {10, 10};
        limits.loginsPerPrefix = {20, 20};
        limits.challengesPerPrefix = {1000, 1000};
        limits.maxSources = 64;
        limits.routes.maxWaiting = 32;
        return limits;
    }
    FloodTest() : UpdateServerTest(Limits()) {}

    static PeerAddress At(const std::string& address, uint16_t port) {
        return PeerAddress{inet_addr(address.c_str()), htons(port)};
    }
    static PeerAddress Spread(int n) {
        return PeerAddress{htonl(0x0A000000u | static_cast<uint32_t>(n) << 8 | 7),
                           htons(static_cast<uint16_t>(1000 + n % 50000))};
    }
    uint8_t answerType(const PeerAddress& from, const EngineMessage& message) {
        ServerOutput out = login(from, message);
        return out.sends.empty() ? 0 : out.sends.back().bytes[0];
    }
    std::set<uint32_t> offeredAddresses(const PeerAddress& downloader) {
        EngineMessage offer = Decode(login(downloader, staleLogin()).sends.back().bytes);
        std::set<uint32_t> addresses;
        for (uint16_t i = 0; i < offer.peerCount; ++i)
            addresses.insert(offer.peers[i].address);
        return addresses;
    }
};

TEST_P(FloodTest, ForgedSendersAreOnlyIntroducedToTheServerAndNeverRegisteredOrListed) {
    const PeerAddress holder = At("198.18.1.1", 5000);
    ASSERT_EQ(answerType(holder, currentLogin()), kMsgNothingToUpdate);
    const uint64_t introductions = m_server->counters().introductions;
    EngineMessage serving = AppMessage(kMsgStatusReport, kApp);
    serving.status = '3';
    std::vector<uint8_t> lastChallenge;
    for (int n = 0; n < 3000; ++n) {
        // Logins claiming the release or wanting it, and blind "serving" reports.
        const std::vector<uint8_t> bytes = Encode(n % 3 == 0   ? currentLogin()
                                                  : n % 3 == 1 ? staleLogin()
                                                               : serving);
        ServerOutput out = deliver(bytes, Spread(n));
        const std::size_t expected = n % 3 == 2 ? 2 : 1;  // a report is acknowledged as well
        ASSERT_EQ(out.sends.size(), expected) << n;
        ASSERT_TRUE(IsChallenge(out.sends.back(), Spread(n))) << n;
        lastChallenge = out.sends.back().bytes;
    }
    EXPECT_EQ(m_server->peerCount(), 1u);
    EXPECT_EQ(m_server->counters().introductions, introductions) << "no holder is told of them";
    // An "F" with another sender's token, or a made-up one, shows nothing.
    deliver(OpeningFor(lastChallenge), Spread(1));
    std::vector<uint8_t> madeUp = OpeningFor(lastChallenge);
    madeUp[20] ^= 1;
    deliver(madeUp, Spread(2999));
    EXPECT_EQ(m_server->peerCount(), 1u);
    EXPECT_EQ(m_server->counters().shown, 1u) << "only the holder";
    // What waits for an answer, and the sources counted, stay within their bounds.
    EXPECT_LE(m_server->returnRoutes().waitingCount(), 32u);
    EXPECT_LE(m_server->sourceCount(), 2 * 64u);
    if (auto* memory = dynamic_cast<MemoryRegistry*>(&m_server->registry())) {
        EXPECT_EQ(memory->countedSources(), 2u) << "the holder's address and network";
    }
    // A real engine is still answered and offered only the holder.
    EXPECT_EQ(offeredAddresses(At("192.0.2.44", 6000)), (std::set<uint32_t>{holder.address}));
    // The last forged sender's own answer would have registered it: the check is the token.
    deliver(OpeningFor(lastChallenge), Spread(2999));
    EXPECT_TRUE(m_server->findPeer(Spread(2999)));
}

TEST_P(FloodTest, OneAddressAndOneNetworkTakeOnlyTheirShareOfTheTableAndOfTheLogins) {
    // Engines that receive at their addresses, many behind one address.
    int admitted = 0;
    for (uint16_t port = 1000; port < 1020; ++port)
        admitted += answerType(At("198.51.100.7", port), currentLogin()) == kMsgNothingToUpdate;
    EXPECT_EQ(admitted, 3);
    EXPECT_EQ(m_server->counters().busyReplies[static_cast<int>(Admission::AddressFull)], 7u);
    EXPECT_EQ(m_server->counters().busyReplies[static_cast<int>(Admission::SourceBusy)], 10u)
        << "the address's ten logins of the second are spent";
    // Neighbours in the same /24 share its bounds.
    admitted = 0;
    for (int host = 8; host < 20; ++host)
        admitted += answerType(At("198.51.100." + std::to_string(host), 1000), currentLogin()) ==
                    kMsgNothingToUpdate;
    EXPECT_EQ(admitted, 2);
    EXPECT_EQ(m_server->counters().busyReplies[static_cast<int>(Admission::PrefixFull)], 8u);
    // The network's 20 logins of the second are spent; another network's are not.
    EXPECT_EQ(answerType(At("198.51.100.30", 1000), currentLogin()), kMsgBusy);
    EXPECT_EQ(answerType(At("203.0.113.5", 1000), staleLogin()), kMsgUpdateOffer);
    // A second later the network has a share again.
    m_now += 2;
    EXPECT_EQ(answerType(At("198.51.100.7", 1000), currentLogin()), kMsgNothingToUpdate);
}

TEST_P(UpdateServerTest, MalformedAndMisdirectedPacketsAreIgnored) {
    addHolders(0, 1);
    std::vector<uint8_t> login = Encode(staleLogin());
    // The length field claims one byte more than there are.
    std::vector<uint8_t> wrongLength = login;
    storeBe32(&wrongLength[1], static_cast<uint32_t>(login.size() + 1));
    std::vector<uint8_t> cut(login.begin(), login.end() - 1);
    // The length field is set to the shorter size, so it agrees with the datagram and the missing
    // last byte has to be noticed elsewhere.
    storeBe32(&cut[1], static_cast<uint32_t>(cut.size()));
    EngineMessage probe;
    probe.type = kMsgProbe;
    std::vector<uint8_t> noNewline = Encode(staleLogin());
    // Overwriting from byte 51 to the end removes the newlines that close the texts, while the
    // size stays right.
    std::fill(noNewline.begin() + 51, noNewline.end(), 'x');
    EngineMessage unknownApp = LoginMessage("Unknown", "0.0.0.0", "", "0.0.0.0", "");
    EngineMessage badStatus = AppMessage(kMsgStatusReport, kApp);
    badStatus.status = '9';
    EngineMessage reply = AppMessage(kMsgNothingToUpdate, kApp);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ServerPort port = ServerPort::Main;
        PeerAddress from = Peer(5);
    };
    // The empty case passes size 0, and data() of an empty vector may be null.
    const Case cases[] = {
        {"empty", {}},
        {"header only", {kMsgLogin, 0, 0, 0, 5}},
        {"length field differs", wrongLength},
        {"login cut short", cut},
        {"texts without their newline", noNewline},
        {"unknown type", {200, 0, 0, 0, 8, 1, 2, 3}},
        {"probe on the main port", Encode(probe)},
        {"login on a probe port", login, ServerPort::Probe1},
        {"login of an unknown application", Encode(unknownApp)},
        {"status report with a bad status", Encode(badStatus)},
        {"a server's own reply", Encode(reply)},
        {"sender port 0", login, ServerPort::Main, PeerAddress{Peer(5).address, 0}},
    };
    uint64_t ignored = m_server->ignoredPackets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerOutput out = deliver(c.bytes, c.from, c.port);
        EXPECT_TRUE(out.sends.empty());
        EXPECT_EQ(m_server->ignoredPackets(), ++ignored);
    }
    // The holder added at the start is still the one peer; the valid login sent to the wrong port
    // registered nobody.
    EXPECT_EQ(m_server->peerCount(), 1u);
}

// A service run without --log reads none of the lines: the answers must not depend on them.
class QuietServerTest : public UpdateServerTest {
protected:
    static ServerLimits Limits() {
        ServerLimits limits;
        limits.maxLoginsPerSecond = 12;
        limits.peerTimeout = 60;
        return limits;
    }
    QuietServerTest() : UpdateServerTest(Limits()) {}

    // `bytes` from `from` to the server that logs and to one that does not (seeded alike), each
    // answering its own check of the sender as an engine does.
    void deliverToBoth(const std::vector<uint8_t>& bytes, const PeerAddress& from) {
        ServerOutput logged = deliverAsEngine(bytes, from);
        auto quietly = [&](const std::vector<uint8_t>& datagram) {
            ServerOutput out;
            out.logging = false;
            m_quiet.onDatagram(ServerPort::Main, from, datagram.data(), datagram.size(), m_now,
                               kServerAt, out);
            return out;
        };
        ServerOutput quiet = quietly(bytes);
        if (quiet.sends.size() == 1 && IsChallenge(quiet.sends[0], from))
            quiet = quietly(OpeningFor(quiet.sends[0].bytes));
        expectSame(logged, quiet);
    }
    void expectSame(const ServerOutput& logged, const ServerOutput& quiet) {
        ASSERT_EQ(logged.sends.size(), quiet.sends.size());
        for (std::size_t i = 0; i < logged.sends.size(); ++i) {
            EXPECT_EQ(logged.sends[i].from, quiet.sends[i].from) << i;
            EXPECT_EQ(logged.sends[i].to, quiet.sends[i].to) << i;
            EXPECT_EQ(logged.sends[i].bytes, quiet.sends[i].bytes) << i;
        }
        EXPECT_TRUE(quiet.log.empty());
        m_linesLogged += logged.log.size();
    }

    UpdateServer m_quiet{Releases(), Limits(), 12345};
    std::size_t m_linesLogged = 0;
};

TEST_P(QuietServerTest, AnswersAreTheSameWhetherTheirLinesAreLoggedOrNot) {
    EngineMessage serving = AppMessage(kMsgStatusReport, kApp);
    serving.status = '3';
    EngineMessage installed = serving;
    installed.status = '1';
    for (int i = 0; i < 8; ++i) {
        deliverToBoth(Encode(currentLogin()), Peer(i));
        deliverToBoth(Encode(serving), Peer(i));
    }
    // Offers draw their holders at random, alike from alike seeds; the last logins are busy.
    for (int d = 0; d < 6; ++d)
        deliverToBoth(Encode(staleLogin()), Peer(100 + d));
    deliverToBoth(Encode(AppMessage(kMsgKeepAlive, kApp)), Peer(1));
    deliverToBoth(Encode(installed), Peer(2));
    deliverToBoth(Encode(AppMessage(kMsgLeave, kApp)), Peer(3));
    m_now += 61;
    ServerOutput logged, quiet;
    quiet.logging = false;
    m_server->expire(m_now, logged);
    m_quiet.expire(m_now, quiet);
    expectSame(logged, quiet);
    EXPECT_EQ(m_server->peerCount(), 0u);
    EXPECT_EQ(m_quiet.peerCount(), 0u);
    EXPECT_EQ(m_server->counters().busyReplies[static_cast<std::size_t>(Admission::TooManyLogins)],
              2u);
    EXPECT_GT(m_linesLogged, 30u) << "the server that logs wrote its lines";
}

// A login refused because the table is full leaves no count behind for its address or network:
// a flood of new addresses against a full table keeps the memory flat.
TEST(MemoryRegistryTest, RefusedLoginsLeaveNoCountsBehind) {
    RegistryLimits limits;
    limits.maxPeers = 2;
    limits.maxLoginsPerSecond = 1'000'000;
    MemoryRegistry registry(limits, 1);
    auto request = [](uint32_t n) {
        LoginRequest login;
        login.endpoint = PeerAddress{htonl(0x0A000000u + n * 256), htons(5000)};
        login.record.app = DigestToHex(MakeAppId("Zelvo"));
        login.record.confirmed = true;
        return login;
    };
    LoginAnswer answer;
    for (uint32_t n = 0; n < 2; ++n) {
        registry.login(request(n), kStart, answer);
        ASSERT_EQ(answer.admission, Admission::Admitted);
    }
    const std::size_t counted = registry.countedSources();
    for (uint32_t n = 2; n < 10'002; ++n) {
        registry.login(request(n), kStart, answer);
        ASSERT_EQ(answer.admission, Admission::TableFull);
    }
    EXPECT_EQ(registry.countedSources(), counted);
}

// What the shared store keeps of a peer goes by itself once the peer is silent: every key but the
// login numbering and the list of applications expires.
TEST(RedisRegistryTest, EveryKeyOfAPeerExpiresByItself) {
    if (!test::HaveRedisServer())
        GTEST_SKIP() << "needs redis-server (Debian package redis-server)";
    test::RedisTestServer redis;
    ASSERT_TRUE(redis.start());
    ServerLimits limits;
    limits.peerTimeout = 30;
    auto registry = std::make_unique<RedisRegistry>(redis.address(), limits, 5000);
    std::string error;
    ASSERT_TRUE(registry->connect(error)) << error;
    std::vector<Release> releases = {MakeRelease("Zelvo", "2.0.0.0", "installer", "7", "[urls]\n")};
    const EngineMessage current =
        LoginMessage("Zelvo", "2.0.0.0", HexOf("installer"), "7", HexOf("[urls]\n"));
    UpdateServer server(std::move(releases), limits, std::move(registry));
    auto deliver = [&](const EngineMessage& message, const PeerAddress& from) {
        std::vector<uint8_t> bytes = Encode(message);
        ServerOutput out;
        server.onDatagram(ServerPort::Main, from, bytes.data(), bytes.size(), kStart, kServerAt,
                          out);
        if (out.sends.size() == 1 && IsChallenge(out.sends[0], from)) {
            bytes = OpeningFor(out.sends[0].bytes);
            out = ServerOutput{};
            server.onDatagram(ServerPort::Main, from, bytes.data(), bytes.size(), kStart, kServerAt,
                              out);
        }
        return out;
    };
    deliver(current, Peer(1));
    deliver(AppMessage(kMsgStatusReport, "Zelvo"), Peer(1));
    deliver(LoginMessage("Zelvo", "0", "", "0", ""), Peer(2));
    ASSERT_EQ(server.peerCount(), 2u);

    redisContext* context = redisConnect("127.0.0.1", redis.port());
    ASSERT_TRUE(context != nullptr && context->err == 0);
    auto* keys = static_cast<redisReply*>(redisCommand(context, "KEYS nexlo:*"));
    ASSERT_EQ(keys->type, REDIS_REPLY_ARRAY);
    std::set<std::string> kinds;
    for (std::size_t i = 0; i < keys->elements; ++i) {
        const std::string key(keys->element[i]->str, keys->element[i]->len);
        auto* ttl = static_cast<redisReply*>(redisCommand(context, "TTL %s", key.c_str()));
        if (key == "nexlo:logins" || key == "nexlo:apps") {
            EXPECT_EQ(ttl->integer, -1) << key;
        } else {
            EXPECT_GT(ttl->integer, 0) << key;
            EXPECT_LE(ttl->integer, 31) << key;
        }
        kinds.insert(key.substr(0, key.find(':', 6)));
        freeReplyObject(ttl);
    }
    freeReplyObject(keys);
    redisFree(context);
    EXPECT_EQ(kinds, (std::set<std::string>{"nexlo:peer", "nexlo:all", "nexlo:app", "nexlo:addr",
                                            "nexlo:net", "nexlo:holders", "nexlo:load",
                                            "nexlo:logins", "nexlo:apps"}));
}

const auto kStores = ::testing::Values(Store::Memory, Store::Redis);
INSTANTIATE_TEST_SUITE_P(Stores, UpdateServerTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, BusyServerTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, FloodTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Memory, QuietServerTest, ::testing::Values(Store::Memory), StoreName);

}  // namespace
}  // namespace nexlo::server
