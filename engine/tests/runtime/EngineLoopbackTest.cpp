// The engine with its real threads and UDP socket against a small scripted server on 127.0.0.2
// (packets are told apart by address, so the server must not share the engine's address).
// Protocol time is a manual clock that the test moves; ticks come every few milliseconds of real
// time, so nothing here depends on how fast the machine is: every wait is for an event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/DebugLog.h"
#include "engine/src/runtime/UpdateEngine.h"
#include "engine/src/wire/ByteOrder.h"
#include "engine/src/wire/EngineMessage.h"
#include "engine/tests/runtime/LoopbackSockets.h"
#include "tests/support/TempDir.h"

namespace nexlo {
namespace {

// Generous upper bound for anything the engine is expected to do; reaching it fails the test.
constexpr int kPatienceMs = 30'000;

struct Received {
    int socket = -1;  // index into the server's sockets
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
};

using test::boundSocket;
using test::encode;
using test::portOf;

// The update server's main port, its two probe ports and one spare port, all on 127.0.0.2.
class ScriptedServer {
public:
    enum { kMain, kProbe1, kProbe2, kOther, kCount };

    ScriptedServer() {
        for (int& fd : m_fds)
            fd = boundSocket("127.0.0.2");
    }
    ~ScriptedServer() {
        for (int fd : m_fds)
            ::close(fd);
    }
    uint16_t port(int which) const { return portOf(m_fds[which]); }

    // The next datagram on any of the sockets; fails the test after kPatienceMs.
    Received next() {
        pollfd fds[kCount];
        for (int i = 0; i < kCount; ++i)
            fds[i] = {m_fds[i], POLLIN, 0};
        Received received;
        if (::poll(fds, kCount, kPatienceMs) <= 0) {
            ADD_FAILURE() << "the engine sent nothing";
            return received;
        }
        for (int i = 0; i < kCount; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            received.socket = i;
            received.bytes.resize(4096);
            socklen_t size = sizeof received.from;
            ssize_t n = ::recvfrom(m_fds[i], received.bytes.data(), received.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&received.from), &size);
            received.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            break;
        }
        return received;
    }
    // The next datagram of the given type, skipping others (keep-alives, resends).
    Received nextOfType(uint8_t type) {
        for (;;) {
            Received received = next();
            if (received.socket < 0)
                return received;
            if (!received.bytes.empty() && received.bytes[0] == type)
                return received;
        }
    }
    // Everything already delivered to the sockets, without waiting.
    std::vector<Received> drain() {
        std::vector<Received> all;
        for (int i = 0; i < kCount; ++i) {
            for (;;) {
                pollfd fd{m_fds[i], POLLIN, 0};
                if (::poll(&fd, 1, 0) <= 0)
                    break;
                Received received;
                received.socket = i;
                received.bytes.resize(4096);
                ssize_t n = ::recv(m_fds[i], received.bytes.data(), received.bytes.size(), 0);
                received.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                all.push_back(std::move(received));
            }
        }
        return all;
    }
    void send(int which, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
        ::sendto(m_fds[which], bytes.data(), bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int m_fds[kCount];
};

std::vector<uint8_t> probeReply(const Received& probe, uint16_t reportedPort) {
    EngineMessage reply;
    reply.type = kMsgProbeReply;
    reply.number = loadBe32(&probe.bytes[5]);
    reply.address = probe.from.sin_addr.s_addr;
    reply.port = htons(reportedPort);
    return encode(reply);
}

std::vector<uint8_t> reply(uint8_t type) {
    EngineMessage message;
    message.type = type;
    std::memset(message.idHex, 'A', 40);
    message.address = inet_addr("203.0.113.9");
    message.port = htons(5555);
    std::strcpy(message.appVersion, "0.0.0.0");
    std::strcpy(message.iniVersion, "0.0.0.0");
    return encode(message);
}

// Host notifications and debug lines, in arrival order, with a wait for a given one.
class Recorder {
public:
    static int sink(void* context, uint32_t, uint32_t, uintptr_t code, intptr_t) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_events.push_back("notify " + std::to_string(code));
        self->m_changed.notify_all();
        return 1;
    }
    void line(std::string_view text) {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(text);
        m_changed.notify_all();
    }
    bool waitFor(const std::string& event) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    bool waitForCount(const std::string& event, int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
            return std::count(m_events.begin(), m_events.end(), event) >= count;
        });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int count(const std::string& event) {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

class EngineLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDebugSink([this](std::string_view text) { recorder.line(text); });
        engine.setNotifySink(&Recorder::sink, &recorder);
        ASSERT_EQ(engine.setPath(root.c_str(), (root + "/data").c_str()), 0);
    }
    void TearDown() override {
        engine.exit();
        SetDebugSink({});
    }

    // Starts the engine and waits until its worker runs (and its session has started), so that
    // the clock is only moved from the session's start time.
    int32_t start(int32_t supportTime = 600) {
        const int runs = recorder.count("notify 100");
        int32_t result =
            engine.init(7, 0x046E, "127.0.0.2", server.port(ScriptedServer::kMain), "127.0.0.1", 0,
                        supportTime, server.port(ScriptedServer::kProbe1),
                        server.port(ScriptedServer::kProbe2), 20, "Zelvo");
        if (result > 0) {
            EXPECT_TRUE(recorder.waitForCount("notify 100", runs + 1));
        }
        return result;
    }
    // Probes with the given ports reported by the two probe ports; returns the login.
    Received probeAndLogIn(uint16_t reported1, uint16_t reported2) {
        clock.advance(6);
        Received probe = server.next();
        EXPECT_EQ(probe.socket, ScriptedServer::kProbe1);
        if (probe.socket < 0)
            return probe;
        server.send(ScriptedServer::kProbe1, probe.from, probeReply(probe, reported1));
        Received second = server.next();
        EXPECT_EQ(second.socket, ScriptedServer::kProbe2);
        EXPECT_EQ(second.bytes.size(), 59u);
        if (second.socket < 0)
            return second;
        server.send(ScriptedServer::kProbe2, second.from, probeReply(second, reported2));
        Received login = server.nextOfType(kMsgLogin);
        EXPECT_EQ(login.socket, ScriptedServer::kMain);
        return login;
    }

    zelvo::test::TempDir dir{"nexlo-engine"};
    std::string root = dir.Path();
    ManualClock clock{1'700'000'000, 5};
    UpdateEngine engine{clock};
    ScriptedServer server;
    Recorder recorder;
};

TEST_F(EngineLoopbackTest, LogsInWithNatTypeOneWhenBothProbesSeeOneMapping) {
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    ASSERT_GE(login.bytes.size(), 75u);
    EngineMessage sent;
    ASSERT_TRUE(decodeMessage(login.bytes.data(), login.bytes.size(), sent));
    EXPECT_EQ(sent.natType, 1);
    EXPECT_EQ(sent.address, inet_addr("127.0.0.1"));
    EXPECT_EQ(sent.port, engine.boundPort());
    EXPECT_EQ(sent.port, login.from.sin_port);
    EXPECT_STREQ(sent.appVersion, "0.0.0.0");
}

TEST_F(EngineLoopbackTest, ABindAddressIsWhereTheEnginesDatagramsComeFrom) {
    // Engines on one machine are peers of their own only when each sends from its own address.
    engine.setBindAddress(inet_addr("127.0.0.9"));
    ASSERT_GT(start(), 0);
    clock.advance(6);
    Received probe = server.next();
    ASSERT_EQ(probe.socket, ScriptedServer::kProbe1);
    EXPECT_EQ(probe.from.sin_addr.s_addr, inet_addr("127.0.0.9"));
    engine.exit();

    // An address this machine does not have cannot be bound: the start fails and says so.
    engine.setBindAddress(inet_addr("192.0.2.1"));
    EXPECT_LE(start(), 0);
    engine.setBindAddress(0);
    EXPECT_GT(start(), 0);
}

TEST_F(EngineLoopbackTest, LogsInWithNatTypeTwoWhenTheProbesSeeTwoMappings) {
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40001);
    ASSERT_GE(login.bytes.size(), 75u);
    EXPECT_EQ(login.bytes.back(), 2);
}

TEST_F(EngineLoopbackTest, ProbeReplyFromTheWrongPortIsIgnored) {
    ASSERT_GT(start(), 0);
    clock.advance(6);
    Received probe = server.next();
    ASSERT_EQ(probe.socket, ScriptedServer::kProbe1);
    // A reply from probe port 2 first: if it counted, the first mapping would be 41000 and the
    // matching second reply below would give NAT type 2.
    server.send(ScriptedServer::kProbe2, probe.from, probeReply(probe, 41000));
    server.send(ScriptedServer::kProbe1, probe.from, probeReply(probe, 40000));
    Received second = server.next();
    ASSERT_EQ(second.socket, ScriptedServer::kProbe2);
    server.send(ScriptedServer::kProbe2, second.from, probeReply(second, 40000));
    Received login = server.nextOfType(kMsgLogin);
    ASSERT_GE(login.bytes.size(), 75u);
    EXPECT_EQ(login.bytes.back(), 1);
}

TEST_F(EngineLoopbackTest, ServingPhaseFromAReplyOnAnotherServerPortEndsWithALeave) {
    ASSERT_GT(start(0), 0);
    Received login = probeAndLogIn(40000, 40000);
    ASSERT_EQ(login.socket, ScriptedServer::kMain);
    // From the server's address but another port: still a server packet.
    server.send(ScriptedServer::kOther, login.from, reply(kMsgNothingToUpdate));
    ASSERT_TRUE(recorder.waitFor("notify 107"));
    Received report = server.nextOfType(kMsgStatusReport);
    ASSERT_EQ(report.bytes.size(), 34u);
    EXPECT_EQ(report.bytes[31], '3');
    server.send(ScriptedServer::kMain, login.from, reply(kMsgStatusAck));

    // Support time 0: the serving phase ends as soon as the clock passes the deadline.
    clock.advance(1);
    ASSERT_TRUE(recorder.waitFor("notify 108"));
    Received leave = server.nextOfType(kMsgLeave);
    EXPECT_EQ(leave.socket, ScriptedServer::kMain);
    EXPECT_EQ(leave.bytes.size(), 35u);
    EXPECT_EQ(recorder.count("notify 107"), 1);
    EXPECT_EQ(engine.exit(), 0);
    EXPECT_EQ(engine.engineState().serving.load(), 0u);
    EXPECT_EQ(engine.serverSession().state(), ServerState::AwaitingLeaveAck);
}

TEST_F(EngineLoopbackTest, StopRunsTheShutdownInOrderAndAServingEngineLeaves) {
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    server.send(ScriptedServer::kMain, login.from, reply(kMsgNothingToUpdate));
    ASSERT_TRUE(recorder.waitFor("notify 107"));
    EXPECT_EQ(engine.exit(), 0);
    // The serving engine's last word to the server, sent by the timer thread.
    Received leave = server.nextOfType(kMsgLeave);
    EXPECT_EQ(leave.socket, ScriptedServer::kMain);

    std::vector<std::string> events = recorder.events();
    auto position = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    const auto receiveEnded = position("接收线程退出\n");
    const auto bufferEnded = position("缓冲线程退出\n");
    const auto workerEnded = position("工作线程退出\n");
    const auto timerEnded = position("定时器线程退出\n");
    ASSERT_LT(timerEnded, static_cast<long>(events.size()));
    EXPECT_LT(receiveEnded, bufferEnded);
    EXPECT_LT(bufferEnded, workerEnded);
    EXPECT_LT(workerEnded, timerEnded);
    for (const std::string& event : events) {
        EXPECT_EQ(event.find("超时"), std::string::npos) << event;  // every thread answered
    }
    // Each thread announced itself once.
    for (const char* code : {"notify 100", "notify 101", "notify 102"}) {
        EXPECT_EQ(recorder.count(code), 1) << code;
    }
}

TEST_F(EngineLoopbackTest, StopOfAnEngineThatNeverServedSendsNoLeave) {
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    ASSERT_EQ(login.socket, ScriptedServer::kMain);
    EXPECT_EQ(engine.exit(), 0);
    EXPECT_EQ(recorder.count("定时器线程退出\n"), 1);
    // Loopback delivery is immediate: whatever the engine sent is already queued here.
    for (const Received& received : server.drain()) {
        ASSERT_FALSE(received.bytes.empty());
        EXPECT_NE(received.bytes[0], kMsgLeave);
    }
    // A second run starts probing again and logs in again.
    ASSERT_GT(start(), 0);
    Received again = probeAndLogIn(40000, 40000);
    EXPECT_EQ(again.socket, ScriptedServer::kMain);
    EXPECT_EQ(recorder.count("notify 100"), 2);
}

// Records the peer datagrams the worker hands over; the first one blocks the worker until the
// test lets it go, so that later datagrams pile up behind it.
class RecordingPeers final : public NullPeerTransfer {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool firstArrived = false;
        bool released = false;
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<bool> terminated;
    };
    explicit RecordingPeers(Shared& shared) : m_shared(shared) {}
    void onDatagram(const Datagram& datagram, const PeerContext&, PeerOutput&) override {
        std::unique_lock lock(m_shared.mutex);
        m_shared.payloads.emplace_back(datagram.payload(), datagram.payload() + datagram.length);
        m_shared.terminated.push_back(datagram.payload()[datagram.length] == 0);
        if (!m_shared.firstArrived) {
            m_shared.firstArrived = true;
            m_shared.changed.notify_all();
            m_shared.changed.wait(lock, [&] { return m_shared.released; });
        }
        m_shared.changed.notify_all();
    }

private:
    Shared& m_shared;
};

TEST_F(EngineLoopbackTest, PeerDatagramsReachTheWorkerWholeAndInArrivalOrder) {
    RecordingPeers::Shared shared;
    engine.setPeerTransferFactory([&] { return std::make_unique<RecordingPeers>(shared); });
    ASSERT_GT(start(), 0);
    int peer = boundSocket("127.0.0.1");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = engine.boundPort();

    std::vector<uint8_t> first(4000, 'a');  // the largest datagram received whole
    ::sendto(peer, first.data(), first.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    {
        std::unique_lock lock(shared.mutex);
        ASSERT_TRUE(shared.changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                            [&] { return shared.firstArrived; }));
    }
    // Longer than the receive buffer: dropped, not handled cut to its first 4000 bytes.
    for (std::size_t size : {4001u, 5000u}) {
        std::vector<uint8_t> tooLong(size, 'b');
        ::sendto(peer, tooLong.data(), tooLong.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    constexpr int kMore = 50;
    for (int i = 0; i < kMore; ++i) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(i), 1, 2, 3};
        ::sendto(peer, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    {
        std::unique_lock lock(shared.mutex);
        shared.released = true;
        shared.changed.notify_all();
        ASSERT_TRUE(shared.changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                            [&] { return shared.payloads.size() == kMore + 1; }));
    }
    ::close(peer);
    ASSERT_EQ(shared.payloads.size(), kMore + 1u);
    EXPECT_EQ(shared.payloads[0], first);
    for (int i = 0; i < kMore; ++i) {
        ASSERT_EQ(shared.payloads[i + 1].size(), 4u);
        EXPECT_EQ(shared.payloads[i + 1][0], i);
    }
    EXPECT_TRUE(
        std::all_of(shared.terminated.begin(), shared.terminated.end(), [](bool t) { return t; }));
}

// Records the downloads the worker hands over, taking them or (like the engine without peer
// sessions) refusing them.
class DownloadRecorder final : public NullPeerTransfer {
public:
    struct Call {
        uint8_t kind = 0;
        int32_t size = 0;
        std::string version;
        std::vector<uint16_t> peerPorts;
    };
    struct Shared {
        bool accept = true;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Call> calls;
        bool waitForCall() {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                    [&] { return !calls.empty(); });
        }
    };
    explicit DownloadRecorder(Shared& shared) : m_shared(shared) {}
    bool createDownloads(FileResource& resource, const PeerAddress* peers, std::size_t count,
                         const PeerContext&, PeerOutput&) override {
        Call call{resource.kind(), resource.size(), resource.version, {}};
        for (std::size_t i = 0; i < count; ++i)
            call.peerPorts.push_back(ntohs(peers[i].port));
        std::lock_guard lock(m_shared.mutex);
        m_shared.calls.push_back(std::move(call));
        m_shared.changed.notify_all();
        return m_shared.accept;
    }

private:
    Shared& m_shared;
};

std::vector<uint8_t> offerOf(const char* appVersion, int32_t appSize, uint16_t peers) {
    EngineMessage message;
    message.type = kMsgUpdateOffer;
    std::memset(message.idHex, 'C', 40);
    std::strcpy(message.appVersion, appVersion);
    std::memset(message.appDigestHex, 'E', 40);
    message.appSize = appSize;
    std::strcpy(message.iniVersion, "0.0.0.0");
    std::memset(message.iniDigestHex, '0', 40);
    message.address = inet_addr("203.0.113.9");
    message.port = htons(5555);
    message.peerCount = peers;
    for (uint16_t i = 0; i < peers; ++i) {
        message.peers[i] =
            PeerAddress{inet_addr("127.0.0.1"), htons(static_cast<uint16_t>(6000 + i))};
    }
    return encode(message);
}

TEST_F(EngineLoopbackTest, OfferHandsTheApplicationDownloadToThePeerSessions) {
    DownloadRecorder::Shared shared;
    engine.setPeerTransferFactory([&] { return std::make_unique<DownloadRecorder>(shared); });
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    server.send(ScriptedServer::kMain, login.from, offerOf("1.2.0.0", 100000, 3));
    ASSERT_TRUE(shared.waitForCall());
    ASSERT_EQ(engine.exit(), 0);
    ASSERT_EQ(shared.calls.size(), 1u);
    EXPECT_EQ(shared.calls[0].kind, 0);
    EXPECT_EQ(shared.calls[0].size, 100000);
    EXPECT_EQ(shared.calls[0].version, "1.2.0.0");
    EXPECT_EQ(shared.calls[0].peerPorts, (std::vector<uint16_t>{6000, 6001, 6002}));
    EXPECT_EQ(engine.engineState().downloadFlags, 1);
}

TEST_F(EngineLoopbackTest, RefusedDownloadIsAbandonedAndTheServerAskedAgainLater) {
    DownloadRecorder::Shared shared;
    shared.accept = false;
    engine.setPeerTransferFactory([&] { return std::make_unique<DownloadRecorder>(shared); });
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    server.send(ScriptedServer::kMain, login.from, offerOf("1.2.0.0", 100000, 3));
    ASSERT_TRUE(shared.waitForCall());
    // The refusal is handled by the time a later tick sends the keep-alive, so the login it
    // schedules is due 40 s after this step at the latest.
    clock.advance(21);
    EXPECT_EQ(server.nextOfType(kMsgKeepAlive).socket, ScriptedServer::kMain);
    clock.advance(40);
    Received again = server.nextOfType(kMsgLogin);
    EXPECT_EQ(again.socket, ScriptedServer::kMain);
    ASSERT_EQ(engine.exit(), 0);
    EXPECT_EQ(engine.engineState().downloadFlags, 0);
    EXPECT_EQ(engine.store().download(0), nullptr);
}

// Tells the test when the worker first asks about a session for a pending address-opening
// request, that is, once the introduction has been handled.
class OpeningWatcher final : public NullPeerTransfer {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
    };
    explicit OpeningWatcher(Shared& shared) : m_shared(shared) {}
    bool hasSessionWith(uint32_t, uint16_t) const override {
        std::lock_guard lock(m_shared.mutex);
        m_shared.asked = true;
        m_shared.changed.notify_all();
        return false;
    }

private:
    Shared& m_shared;
};

TEST_F(EngineLoopbackTest, IntroducedPeerReceivesAddressOpeningPackets) {
    OpeningWatcher::Shared shared;
    engine.setPeerTransferFactory([&] { return std::make_unique<OpeningWatcher>(shared); });
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    server.send(ScriptedServer::kMain, login.from, reply(kMsgNothingToUpdate));
    ASSERT_TRUE(recorder.waitFor("notify 107"));

    int peer = boundSocket("127.0.0.1");
    EngineMessage introduce;
    introduce.type = kMsgIntroducePeer;
    std::memset(introduce.idHex, 'D', 40);
    introduce.address = inet_addr("127.0.0.1");
    introduce.port = htons(portOf(peer));
    server.send(ScriptedServer::kMain, login.from, encode(introduce));
    {
        std::unique_lock lock(shared.mutex);
        ASSERT_TRUE(shared.changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                            [&] { return shared.asked; }));
    }
    clock.advance(3);  // the first "F" is due 3 s after the introduction
    pollfd fd{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, kPatienceMs), 1);
    std::vector<uint8_t> packet(4096);
    ssize_t n = ::recv(peer, packet.data(), packet.size(), 0);
    ::close(peer);
    ASSERT_EQ(n, 104);
    EXPECT_EQ(packet[0], 70);
    EXPECT_EQ(packet[1], 255);
    // The block ends with this engine's public address as the server reported it.
    uint32_t publicAddress = 0;
    std::memcpy(&publicAddress, &packet[4 + 94], 4);
    EXPECT_EQ(publicAddress, inet_addr("203.0.113.9"));
}

TEST_F(EngineLoopbackTest, FailedThreadCreationStopsWhatStartedAndALaterStartWorks) {
    for (int failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(failing);
        engine.failThreadCreationForTest(failing);
        EXPECT_EQ(start(), kInitThreadFailed);
        EXPECT_FALSE(engine.running());
        EXPECT_EQ(engine.exit(), 0);  // nothing left to stop
    }
    // Every thread that did start was stopped, and its announcement came with it.
    EXPECT_EQ(recorder.count("notify 100"), 3);
    EXPECT_EQ(recorder.count("工作线程退出\n"), 3);
    EXPECT_EQ(recorder.count("缓冲线程退出\n"), 2);
    EXPECT_EQ(recorder.count("接收线程退出\n"), 1);
    engine.failThreadCreationForTest(-1);
    ASSERT_GT(start(), 0);
    Received login = probeAndLogIn(40000, 40000);
    EXPECT_EQ(login.socket, ScriptedServer::kMain);
}

}  // namespace
}  // namespace nexlo
