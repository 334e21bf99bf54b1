// The server session as a state machine: scripted packets and ticks on a clock of whole seconds,
// checked through what it asks the worker to send, post and start.
#include "engine/src/session/ServerSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/DebugLog.h"
#include "engine/src/protocol/InternalMessages.h"
#include "engine/src/store/Sha1.h"
#include "engine/src/wire/ByteOrder.h"

namespace nexlo {
namespace {

// Drives one ServerSession by hand, without sockets or threads: time is an argument, packets are
// byte vectors, and what the session wants done comes back in a SessionOutput for the test to
// inspect. Packets go in through receive, and the posts they cause go back in through
// deliverPosts, in place of the worker's queue. The fixture's clock, record, serving phase and
// download flags form the context of each call, so a test changes what the session sees by
// changing those fields. Many tests start with probeAndLogIn or registerWith, because a session
// passes both probes before its first login. Addresses and ports are in network byte order, times
// in whole seconds.
constexpr int64_t kStart = 1'700'000'000;
const uint32_t kServer = inet_addr("127.0.0.2");
const uint16_t kMainPort = htons(8000);
const uint16_t kProbe1 = htons(8001);
const uint16_t kProbe2 = htons(8002);
const uint32_t kLocal = inet_addr("10.0.0.5");
const uint16_t kLocalPort = htons(4000);
constexpr uint16_t kKeepAlive = 20;

// Cuts the buffer to the length encodeMessage returns. A length of 0 leaves the vector empty, and
// the expectation reports that here instead of letting a test go on with an empty packet
// unnoticed.
std::vector<uint8_t> encode(const EngineMessage& message) {
    std::vector<uint8_t> bytes(kEncodeCapacity);
    bytes.resize(encodeMessage(message, bytes.data(), bytes.size()));
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

// A packet that does not decode fails the test but still yields a message, so the caller's own
// checks run on as well. The type byte is printed to show which packet it was, with 0 for an empty
// one.
EngineMessage decodeSent(const OutgoingDatagram& sent) {
    EngineMessage message;
    EXPECT_TRUE(decodeMessage(sent.bytes.data(), sent.bytes.size(), message))
        << "type " << int(sent.bytes.empty() ? 0 : sent.bytes[0]);
    return message;
}

// Each test gets a new fixture, so session, clock and record start afresh. A test that loops over
// a table inside one body shares them between its cases and has to reset what the previous case
// changed.
class ServerSessionTest : public ::testing::Test {
public:  // also for the tables of cases below
    void SetUp() override {
        std::strcpy(record.appName, "Zelvo");
        record.appId = MakeAppId("Zelvo");
        std::strcpy(record.systemText, "windows 2.6.1");
        std::strcpy(record.appVersion, "1.0.0.1");
        record.appDigest = Sha1("application");
        std::strcpy(record.iniVersion, "3.1");
        record.iniDigest = Sha1("configuration");
        session.start(ServerSession::Config{kLocal, kLocalPort, kServer, kMainPort, kProbe1,
                                            kProbe2, kKeepAlive},
                      now);
    }

    // What the worker tells the session; a download runs while `downloadFlags` has a bit set.
    SessionContext context() {
        // Built anew for each call, so a change to `now` or `downloadFlags` takes effect at the
        // next call. The session writes its serving state into `engine`, where the tests read it
        // back.
        return SessionContext{now, record, engine, kSupportTime, downloadFlags != 0};
    }
    // Moves the fixture's clock as well as ticking, and the clock stays there. Two calls of
    // tickAt(now + 1) in a row are therefore two seconds, not the same second twice.
    SessionOutput tickAt(int64_t at) {
        now = at;
        SessionOutput out;
        session.onTick(context(), out);
        return out;
    }
    // Leaves the clock alone, so a packet arrives in the second of the latest tick. `fromPort`
    // matters because the session matches replies against the port they came from.
    SessionOutput receive(const std::vector<uint8_t>& packet, uint16_t fromPort) {
        SessionOutput out;
        session.onServerPacket(packet.data(), packet.size(), fromPort, context(), out);
        return out;
    }
    // Calls the handler directly, past packet decoding and the 2038 post. A test can thus hand in
    // an offer without probing or logging in first.
    SessionOutput loginReply(const EngineMessage& reply) {
        SessionOutput out;
        session.onLoginReply(std::make_unique<EngineMessage>(reply), context(), out);
        return out;
    }
    // Hands every 2038 and 2042 of `out` back to the session, as the worker does.
    SessionOutput deliverPosts(SessionOutput& out) {
        // Posts made while delivering are collected in `next` and not delivered themselves; a
        // caller that wants those handled too calls again with the result. A nothing-to-update
        // reply needs two rounds: the 2038 first, then the 2042 that its handling asks for.
        SessionOutput next;
        for (WorkerPost& post : out.posts) {
            if (post.number == kMsgServerEvent && post.wParam == kEventLoginReply) {
                // The message is moved out of the post, so one SessionOutput can be delivered just
                // once.
                session.onLoginReply(std::move(post.message), context(), next);
            } else if (post.number == kMsgServerEvent) {
                // The other server event the tests produce is kEventPeerIntroduction, so whatever
                // is not a login reply is taken as one.
                session.onPeerIntroduction(std::move(post.message), context());
            } else if (post.number == kMsgScheduleStatus) {
                session.scheduleStatusReport(static_cast<int>(post.wParam), now);
            }
        }
        return next;
    }

    // The address and port stand for the mapping the server saw the probe come from; the session
    // compares those of the two probes to find the NAT type.
    static std::vector<uint8_t> probeReply(uint32_t address, uint16_t port) {
        EngineMessage reply;
        reply.type = kMsgProbeReply;
        reply.number = 7;
        reply.address = address;
        reply.port = port;
        return encode(reply);
    }
    static std::vector<uint8_t> simple(uint8_t type) {
        EngineMessage message;
        message.type = type;
        std::memset(message.idHex, 'A', 40);
        return encode(message);
    }
    static std::vector<uint8_t> busy(uint32_t delay) {
        EngineMessage message;
        message.type = kMsgBusy;
        std::memset(message.idHex, 'B', 40);
        message.delay = delay;
        return encode(message);
    }
    // Digests are copied from the record, so an offer differs from it just by the version strings
    // passed in, unless a test overwrites a digest afterwards. The address and port are what the
    // session takes as its own public address.
    EngineMessage offer(const char* appVersion, const char* iniVersion, uint16_t peers) const {
        EngineMessage message;
        message.type = kMsgUpdateOffer;
        std::memset(message.idHex, 'C', 40);
        std::strcpy(message.appVersion, appVersion);
        DigestToHex(record.appDigest.data(), message.appDigestHex);
        message.appSize = 1000;
        std::strcpy(message.iniVersion, iniVersion);
        DigestToHex(record.iniDigest.data(), message.iniDigestHex);
        message.iniSize = 100;
        message.address = inet_addr("203.0.113.9");
        message.port = htons(5555);
        message.peerCount = peers;
        for (uint16_t i = 0; i < peers; ++i) {
            // Adding htonl(i) to an address in network order raises its last octet on a
            // little-endian machine: i = 2 gives 198.51.100.3. This holds while 1 + i stays within
            // 255.
            message.peers[i] = PeerAddress{inet_addr("198.51.100.1") + htonl(i), htons(6000)};
        }
        return message;
    }
    EngineMessage nothingToUpdate() const {
        EngineMessage message = offer("1.0.0.1", "3.1", 0);
        message.type = kMsgNothingToUpdate;
        return message;
    }

    // Probes both ports with the given second mapping and returns the login that follows.
    OutgoingDatagram probeAndLogIn(uint32_t address2, uint16_t port2) {
        // The time is absolute, so the session must have been started at kStart and not ticked
        // beyond this point. Six seconds is the first whole second past the five-second wait.
        EXPECT_EQ(tickAt(kStart + 6).sends.size(), 1u);
        SessionOutput out = receive(probeReply(inet_addr("203.0.113.9"), htons(5555)), kProbe1);
        EXPECT_EQ(session.state(), ServerState::ProbingPort2);
        receive(probeReply(address2, port2), kProbe2);
        EXPECT_EQ(session.state(), ServerState::ReadyToLogin);
        // A tick in the same second is enough: once ready, the login goes out without a further
        // wait. `now` is therefore also the time the login was sent, which callers use as the base
        // for resends.
        out = tickAt(now);
        EXPECT_EQ(out.sends.size(), 1u);
        EXPECT_EQ(session.state(), ServerState::AwaitingLoginReply);
        return out.sends.empty() ? OutgoingDatagram{} : out.sends[0];
    }
    // Logs in and answers with `reply`; the session is then idle and registered.
    SessionOutput registerWith(const EngineMessage& reply) {
        // The second mapping equals the one probeAndLogIn uses for the first probe, so the session
        // registers with NAT type 1.
        probeAndLogIn(inet_addr("203.0.113.9"), htons(5555));
        SessionOutput out = receive(encode(reply), kMainPort);
        EXPECT_EQ(session.state(), ServerState::Idle);
        // Receiving the packet ends the wait for a reply, but the offer is acted on when its post
        // is delivered. What is returned is the output of that second step, with the download,
        // notifications and further posts.
        return deliverPosts(out);
    }

    int64_t now = kStart;
    // Seconds the engine goes on serving once it has nothing to download; the serving deadline is
    // the reply's time plus this.
    static constexpr int64_t kSupportTime = 600;
    UpConfigRecord record;
    // Shared with the session through the context. `serving` is 0 while the engine is not serving,
    // and tests store 0 to play the timer thread.
    ServingPhase engine;
    uint8_t downloadFlags = 0;  // the worker's, set as it starts a download
    ServerSession session;
};

TEST_F(ServerSessionTest, ProbesPortOneOnlyAfterMoreThanFiveSecondsAndIgnoresWrongPort) {
    // Five seconds exactly is not yet "more than five", so this tick pins the boundary.
    EXPECT_TRUE(tickAt(kStart + 5).sends.empty());
    SessionOutput out = tickAt(kStart + 6);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(out.sends[0].address, kServer);
    EXPECT_EQ(out.sends[0].port, kProbe1);
    EXPECT_EQ(out.sends[0].bytes.size(), 59u);
    EXPECT_EQ(decodeSent(out.sends[0]).type, kMsgProbe);

    // A reply from the second probe port, or of another type, does not count while probing 1.
    receive(probeReply(inet_addr("203.0.113.9"), htons(5555)), kProbe2);
    // Here the port is the right one and the type is wrong; the packet before it had the right
    // type and the wrong port. Either mismatch must leave the state alone.
    receive(simple(kMsgLeaveAck), kProbe1);
    EXPECT_EQ(session.state(), ServerState::ProbingPort1);

    // Unanswered probes repeat every 6 s without limit.
    for (int i = 2; i <= 6; ++i) {
        // Silence is counted from the latest probe: for i = 2 the tick at 11 s is quiet and the
        // one at 12 s sends. The loop ends at 36 s, well past the three sends after which other
        // requests give up.
        EXPECT_TRUE(tickAt(kStart + 6 * i - 1).sends.empty());
        out = tickAt(kStart + 6 * i);
        ASSERT_EQ(out.sends.size(), 1u);
        EXPECT_EQ(out.sends[0].port, kProbe1);
    }
    out = receive(probeReply(inet_addr("203.0.113.9"), htons(5555)), kProbe1);
    EXPECT_EQ(session.state(), ServerState::ProbingPort2);
    // The probe of port 2 is in the output of the reply itself; no tick is needed to send it.
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(out.sends[0].port, kProbe2);
    EXPECT_EQ(session.firstMapping().port, htons(5555));
}

TEST_F(ServerSessionTest, NatTypeFollowsTheTwoMappings) {
    struct Case {
        const char* name;
        uint32_t address;
        uint16_t port;
        uint8_t natType;
    } cases[] = {
        {"same mapping", inet_addr("203.0.113.9"), htons(5555), 1},
        {"other port", inet_addr("203.0.113.9"), htons(5556), 2},
        {"other address", inet_addr("203.0.113.10"), htons(5555), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session and the clock set back to kStart, since probeAndLogIn ticks at a fixed
        // time and expects to find the first probe still unsent.
        session = ServerSession();
        now = kStart;
        session.start(ServerSession::Config{kLocal, kLocalPort, kServer, kMainPort, kProbe1,
                                            kProbe2, kKeepAlive},
                      now);
        OutgoingDatagram login = probeAndLogIn(c.address, c.port);
        EXPECT_EQ(session.natType(), c.natType);
        EXPECT_EQ(login.port, kMainPort);
        ASSERT_GE(login.bytes.size(), 75u);
        EXPECT_EQ(login.bytes.back(), c.natType);
        EngineMessage sent = decodeSent(login);
        EXPECT_EQ(sent.type, kMsgLogin);
        EXPECT_EQ(sent.natType, c.natType);
        EXPECT_EQ(DigestToHex(record.appId), sent.idHex);
        // The login names the engine's local address and port, not the mapping that the probes
        // found.
        EXPECT_EQ(sent.address, kLocal);
        EXPECT_EQ(sent.port, kLocalPort);
        EXPECT_STREQ(sent.appVersion, "1.0.0.1");
        EXPECT_STREQ(sent.iniVersion, "3.1");
        EXPECT_STREQ(sent.systemText, "windows 2.6.1");
        EXPECT_EQ(DigestToHex(record.appDigest), sent.appDigestHex);
        EXPECT_EQ(DigestToHex(record.iniDigest), sent.iniDigestHex);
    }
}

TEST_F(ServerSessionTest, UnansweredLoginIsResentEverySixSecondsWithoutLimit) {
    probeAndLogIn(inet_addr("203.0.113.9"), htons(5555));
    const int64_t sent = now;
    // Each resend restarts the count, so round i is quiet at 6i - 1 and sends at 6i. Twenty rounds
    // cover 120 seconds with the state unchanged: a login does not give up as a leave or a status
    // report does.
    for (int i = 1; i <= 20; ++i) {
        EXPECT_TRUE(tickAt(sent + 6 * i - 1).sends.empty()) << i;
        SessionOutput out = tickAt(sent + 6 * i);
        ASSERT_EQ(out.sends.size(), 1u) << i;
        EXPECT_EQ(decodeSent(out.sends[0]).type, kMsgLogin);
        EXPECT_EQ(session.state(), ServerState::AwaitingLoginReply);
    }
    EXPECT_FALSE(session.registered());
}

TEST_F(ServerSessionTest, BusyReplyLeadsToOneLoginAfterItsDelayAndNoKeepAlivesMeanwhile) {
    probeAndLogIn(inet_addr("203.0.113.9"), htons(5555));
    receive(busy(30), kMainPort);
    const int64_t busyAt = now;
    EXPECT_EQ(session.state(), ServerState::Idle);
    EXPECT_FALSE(session.registered());
    ASSERT_EQ(session.tasks().size(), 1u);
    EXPECT_EQ(session.tasks()[0].type, ScheduledTask::kLogin);
    EXPECT_EQ(session.tasks()[0].dataLength, 20);

    // The 29 quiet ticks run past the keep-alive interval of 20 s, so they also show that a
    // session that is not registered sends no keep-alives.
    for (int64_t t = busyAt + 1; t < busyAt + 30; ++t) {
        EXPECT_TRUE(tickAt(t).sends.empty()) << t - busyAt;
    }
    SessionOutput out = tickAt(busyAt + 30);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(decodeSent(out.sends[0]).type, kMsgLogin);
    EXPECT_EQ(session.state(), ServerState::AwaitingLoginReply);
    // The task is removed as it runs; from here the login is repeated by the resend rule and not
    // by the task.
    EXPECT_TRUE(session.tasks().empty());
}

TEST_F(ServerSessionTest, BusyDelayBeyondTheSignedRangeStillWaits) {
    probeAndLogIn(inet_addr("203.0.113.9"), htons(5555));
    receive(busy(0xFFFFFFFFu), kMainPort);
    ASSERT_EQ(session.tasks().size(), 1u);
    // The delay arrives unsigned but is kept as a signed number. Taken over unchanged, 0xFFFFFFFF
    // would be -1 and the login due at once, so it is capped at INT32_MAX.
    EXPECT_EQ(session.tasks()[0].delay, INT32_MAX);
    EXPECT_TRUE(tickAt(now + 1).sends.empty());
    EXPECT_TRUE(tickAt(now + 100000).sends.empty());
}

TEST_F(ServerSessionTest, BusyReplyTooShortForItsDelayIsIgnored) {
    probeAndLogIn(inet_addr("203.0.113.9"), htons(5555));
    std::vector<uint8_t> shortBusy = busy(30);
    shortBusy.resize(27);
    // The header's length is rewritten to match the cut packet. Otherwise the general length check
    // would drop it, and the check for the missing delay would not be reached.
    storeBe32(&shortBusy[1], 27);
    receive(shortBusy, kMainPort);
    EXPECT_EQ(session.state(), ServerState::AwaitingLoginReply);
    EXPECT_TRUE(session.tasks().empty());
}

TEST_F(ServerSessionTest, OfferWithoutPeersLeadsToALoginFiveSecondsLaterEvenWhenUpToDate) {
    SessionOutput out = registerWith(offer("1.0.0.1", "3.1", 0));
    const int64_t repliedAt = now;
    EXPECT_TRUE(session.registered());
    EXPECT_FALSE(out.download.has_value());
    // Nothing differs, yet the session does not begin to serve: without peers in the offer it asks
    // the server again after five seconds. The same offer with peers starts serving, as the next
    // test shows.
    EXPECT_EQ(engine.serving.load(), 0u);
    EXPECT_EQ(session.publicAddress().address, inet_addr("203.0.113.9"));
    EXPECT_TRUE(tickAt(repliedAt + 4).sends.empty());
    out = tickAt(repliedAt + 5);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(decodeSent(out.sends[0]).type, kMsgLogin);
}

TEST_F(ServerSessionTest, OfferDownloadsAtMostOneFileApplicationFirst) {
    struct Case {
        const char* name;
        const char* appVersion;
        const char* iniVersion;
        bool otherAppDigest;
        int kind;  // -1: nothing differs
    } cases[] = {
        {"both differ", "1.0.0.2", "3.2", false, 0},
        {"application version case ignored", "1.0.0.1", "3.2", false, 1},
        {"application digest differs", "1.0.0.1", "3.1", true, 0},
        {"nothing differs", "1.0.0.1", "3.1", false, -1},
    };
    // One session serves all cases. The case that starts serving comes last, so that no later case
    // runs on a session that is already reporting it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        downloadFlags = 0;
        engine.serving.store(0);
        EngineMessage message = offer(c.appVersion, c.iniVersion, 3);
        // The versions stay equal and the digest alone differs, which is enough to ask for the
        // application file.
        if (c.otherAppDigest)
            std::memset(message.appDigestHex, 'F', 40);
        SessionOutput out = loginReply(message);
        EXPECT_TRUE(out.notifications.empty());
        if (c.kind < 0) {
            EXPECT_FALSE(out.download.has_value());
            // With peers present and nothing to fetch, the engine starts serving and asks for a
            // status report 3. Unlike a nothing-to-update reply, this gives no notification, as
            // the check above the branch requires.
            EXPECT_EQ(engine.serving.load(), 1u);
            EXPECT_TRUE(session.servingReport());
            ASSERT_EQ(out.posts.size(), 1u);
            EXPECT_EQ(out.posts[0].number, kMsgScheduleStatus);
            EXPECT_EQ(out.posts[0].wParam, 3u);
            continue;
        }
        ASSERT_TRUE(out.download.has_value());
        EXPECT_EQ(out.download->kind, c.kind);
        EXPECT_EQ(out.download->offer->peerCount, 3u);
        // While a download is under way further offers are ignored.
        downloadFlags = static_cast<uint8_t>(1u << out.download->kind);
        SessionOutput again = loginReply(offer("9.9", "9.9", 3));
        EXPECT_FALSE(again.download.has_value());
        EXPECT_TRUE(session.tasks().empty());
    }
}

TEST_F(ServerSessionTest, NothingToUpdatePostsServingOnceAndReportsStatusThree) {
    SessionOutput out = registerWith(nothingToUpdate());
    // registerWith delivered the 2038; the reply's handling asked for 107 and a 2042 with 3.
    ASSERT_EQ(out.notifications, (std::vector<uintptr_t>{107}));
    EXPECT_EQ(engine.serving.load(), 1u);
    // The reply's time plus kSupportTime.
    EXPECT_EQ(engine.servingDeadline.load(), now + 600);
    EXPECT_TRUE(session.servingReport());
    deliverPosts(out);
    ASSERT_EQ(session.tasks().size(), 1u);

    SessionOutput report = tickAt(now + 1);
    ASSERT_EQ(report.sends.size(), 1u);
    const std::vector<uint8_t>& bytes = report.sends[0].bytes;
    ASSERT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes[0], kMsgStatusReport);
    // The id travels as its 20 raw bytes, at 5 to 24, right after the type and the four length
    // bytes; the status character is at 31.
    EXPECT_EQ(0, std::memcmp(&bytes[5], record.appId.data(), 20));
    EXPECT_EQ(bytes[31], '3');
    EXPECT_EQ(bytes[32], '1');
    EXPECT_EQ(bytes[33], 1);
    EXPECT_EQ(session.state(), ServerState::AwaitingStatusAck);
    receive(simple(kMsgStatusAck), kMainPort);
    EXPECT_EQ(session.state(), ServerState::Idle);

    // A second nothing-to-update reply while serving posts nothing.
    SessionOutput second = loginReply(nothingToUpdate());
    // `serving` is already set, so the application is not notified again and no second report is
    // asked for.
    EXPECT_TRUE(second.notifications.empty());
    EXPECT_TRUE(second.posts.empty());
}

TEST_F(ServerSessionTest, EndOfServingSendsALeaveAndItsAcknowledgementUnregisters) {
    registerWith(nothingToUpdate());
    engine.serving.store(0);  // what the timer thread does when the deadline passes
    // The leave is not sent from here but by the tick a second later. The serving report is off at
    // once.
    session.onServingEnded(now);
    EXPECT_FALSE(session.servingReport());
    SessionOutput out = tickAt(now + 1);
    ASSERT_EQ(out.sends.size(), 1u);
    const std::vector<uint8_t>& bytes = out.sends[0].bytes;
    ASSERT_EQ(bytes.size(), 35u);
    EXPECT_EQ(bytes[0], kMsgLeave);
    // The length in bytes 1 to 4 is big-endian and counts the whole packet, header included.
    EXPECT_EQ(loadBe32(&bytes[1]), 35u);
    // The local address is compared as raw bytes because it is in network order both in memory and
    // in the packet.
    EXPECT_EQ(0, std::memcmp(&bytes[25], &kLocal, 4));
    EXPECT_EQ(session.state(), ServerState::AwaitingLeaveAck);
    receive(simple(kMsgLeaveAck), kMainPort);
    EXPECT_EQ(session.state(), ServerState::Idle);
    EXPECT_FALSE(session.registered());
    // Unregistered: no keep-alive however long it stays quiet.
    EXPECT_TRUE(tickAt(now + 1000).sends.empty());
}

// ---- Resends that give up ---------------------------------------------------------------

// A request the session sends, resends on every tick of more than 5 s of silence and gives up
// after the third send.
struct GivingUpCase {
    const char* name;
    // Brings the session to the request; what the first send showed, if it was collected.
    std::function<std::vector<int>(ServerSessionTest&)> send;
    // What a send of the request shows (the probe's port, the packet's type, the status
    // character); nothing for the other sends of a tick.
    std::function<std::optional<int>(const OutgoingDatagram&)> shows;
    // For a leave these are the first send and two resends, the third tick adding nothing. For the
    // second probe the first send is not collected, so two resends are followed by the probe of
    // port 1.
    std::vector<int> expected;  // every send over the first and three ticks 6 s apart
    ServerState givenUpIn;
    // What still holds once the session gave up.
    std::function<void(ServerSessionTest&)> afterwards;
};

class GivingUp : public ServerSessionTest, public ::testing::WithParamInterface<GivingUpCase> {};

TEST_P(GivingUp, ResendsEverySixSecondsAndGivesUpAfterTheThirdSend) {
    const GivingUpCase& c = GetParam();
    std::vector<int> shown = c.send(*this);
    for (int i = 1; i <= 3; ++i) {
        // The loop binds to a member of the returned temporary, which keeps the whole
        // SessionOutput alive until the loop ends. An accessor returning a reference to that
        // member would not be sure to do so.
        for (const OutgoingDatagram& sent : tickAt(now + 6).sends) {
            if (std::optional<int> value = c.shows(sent))
                shown.push_back(*value);
        }
    }
    // The whole sequence is compared, so one send too many fails the case just as a missing one
    // does.
    EXPECT_EQ(shown, c.expected);
    EXPECT_EQ(session.state(), c.givenUpIn);
    c.afterwards(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, GivingUp,
    ::testing::Values(
        GivingUpCase{"SecondProbeFallsBackToPortOne",
                     [](ServerSessionTest& t) {
                         // Sends the first probe of port 1, which must be out before a reply from
                         // that port counts.
                         t.tickAt(kStart + 6);
                         // The first probe of port 2 answers this reply; the three ticks resend it
                         // twice and then probe port 1 again.
                         t.receive(t.probeReply(inet_addr("203.0.113.9"), htons(5555)), kProbe1);
                         return std::vector<int>{};
                     },
                     [](const OutgoingDatagram& sent) { return std::optional<int>(sent.port); },
                     {kProbe2, kProbe2, kProbe1},
                     ServerState::ProbingPort1,
                     [](ServerSessionTest& t) {
                         // A late reply from the second port no longer counts.
                         t.receive(t.probeReply(inet_addr("203.0.113.9"), htons(5555)), kProbe2);
                         EXPECT_EQ(t.session.state(), ServerState::ProbingPort1);
                     }},
        GivingUpCase{"LeaveStillRunsTasks",
                     [](ServerSessionTest& t) {
                         t.registerWith(t.nothingToUpdate());
                         // registerWith's result is dropped, so its status report is never
                         // scheduled and the leave is the first request sent.
                         t.session.onServingEnded(t.now);
                         std::vector<int> types;
                         for (const OutgoingDatagram& sent : t.tickAt(t.now + 1).sends)
                             types.push_back(sent.bytes[0]);
                         return types;
                     },
                     [](const OutgoingDatagram& sent) {
                         // Leaves out status reports, which a tick may send besides the request
                         // being counted.
                         return sent.bytes[0] != kMsgStatusReport
                                    ? std::optional<int>(sent.bytes[0])
                                    : std::nullopt;
                     },
                     {kMsgLeave, kMsgLeave, kMsgLeave},
                     ServerState::GivenUp,
                     [](ServerSessionTest& t) {
                         // Giving up stops the resends but not the task list: a login that falls
                         // due brings the session back to waiting for a reply.
                         t.session.schedule(ScheduledTask::kLogin, 0, nullptr, 0, t.now);
                         SessionOutput out = t.tickAt(t.now + 1);
                         ASSERT_FALSE(out.sends.empty());
                         EXPECT_EQ(out.sends.back().bytes[0], kMsgLogin);
                         EXPECT_EQ(t.session.state(), ServerState::AwaitingLoginReply);
                     }},
        GivingUpCase{"StatusReportKeepsItsCharacter",
                     [](ServerSessionTest& t) {
                         // An offer with a newer version and a peer asks for a download. It leaves
                         // no login task and no serving, so the report scheduled next is the one
                         // task in the list.
                         t.registerWith(t.offer("1.0.0.2", "3.1", 1));
                         t.session.scheduleStatusReport(1, t.now);
                         std::vector<int> characters;
                         for (const OutgoingDatagram& sent : t.tickAt(t.now + 1).sends)
                             characters.push_back(sent.bytes[31]);
                         return characters;
                     },
                     [](const OutgoingDatagram& sent) {
                         return sent.bytes[0] == kMsgStatusReport
                                    ? std::optional<int>(sent.bytes[31])
                                    : std::nullopt;
                     },
                     {'1', '1', '1'},
                     ServerState::GivenUp,
                     [](ServerSessionTest& t) { EXPECT_EQ(t.session.statusChar(), '1'); }}),
    [](const ::testing::TestParamInfo<GivingUpCase>& info) { return info.param.name; });

TEST_F(ServerSessionTest, KeepAlivesFollowTheIntervalAndTakeTheStatusFormWhileServing) {
    registerWith(offer("1.0.0.2", "3.1", 1));  // a download starts; no task, no serving
    const int64_t last = session.lastSend();
    // Exactly 20 s after the last send is still quiet; the keep-alive goes at 21 s.
    EXPECT_TRUE(tickAt(last + kKeepAlive).sends.empty());
    SessionOutput out = tickAt(last + kKeepAlive + 1);
    ASSERT_EQ(out.sends.size(), 1u);
    ASSERT_EQ(out.sends[0].bytes.size(), 31u);
    EXPECT_EQ(out.sends[0].bytes[0], kMsgKeepAlive);
    EXPECT_EQ(out.sends[0].port, kMainPort);
    EXPECT_EQ(std::vector<uint8_t>(out.sends[0].bytes.begin() + 25, out.sends[0].bytes.end()),
              std::vector<uint8_t>(6, 0));
    // The interval runs from the last send.
    EXPECT_TRUE(tickAt(now + kKeepAlive).sends.empty());
    // The tick before it already moved the clock to 20 s after the keep-alive, so one second more
    // makes 21.
    EXPECT_EQ(tickAt(now + 1).sends.size(), 1u);

    downloadFlags = 0;
    // The posts of this reply are not delivered, so no status task exists and the report below can
    // come from the keep-alive alone.
    SessionOutput serving = loginReply(nothingToUpdate());
    ASSERT_EQ(serving.notifications.size(), 1u);
    out = tickAt(now + kKeepAlive + 1);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(out.sends[0].bytes[0], kMsgStatusReport);
    EXPECT_EQ(out.sends[0].bytes[31], '3');
    EXPECT_EQ(session.state(), ServerState::Idle);  // a keep-alive is not a report exchange
}

TEST_F(ServerSessionTest, AtMostOneDueTaskRunsPerTickInListOrder) {
    registerWith(offer("1.0.0.2", "3.1", 1));
    // First in the list but not due for ten seconds; it must not hold up the tasks behind it.
    session.schedule(ScheduledTask::kLogin, 10, nullptr, 0, now);
    session.scheduleStatusReport(1, now);
    session.schedule(ScheduledTask::kLogin, 1, nullptr, 0, now);
    // The report and the one-second login are both due now. The report stands earlier in the list
    // and runs; the login waits for the next tick.
    SessionOutput out = tickAt(now + 1);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(out.sends[0].bytes[0], kMsgStatusReport);
    receive(simple(kMsgStatusAck), kMainPort);
    out = tickAt(now + 1);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_EQ(out.sends[0].bytes[0], kMsgLogin);
    // What remains is the login with the delay of ten seconds.
    EXPECT_EQ(session.tasks().size(), 1u);
}

TEST_F(ServerSessionTest, PacketWithWrongLengthIsDroppedWithItsFirstBytes) {
    std::vector<std::string> lines;
    // The sink captures the local `lines` by reference, so it is taken out again below before an
    // ASSERT can leave the test.
    SetDebugSink([&](std::string_view line) { lines.emplace_back(line); });
    tickAt(kStart + 6);
    std::vector<uint8_t> reply = probeReply(inet_addr("203.0.113.9"), htons(5555));
    reply.push_back(0);  // one byte more than the header says
    receive(reply, kProbe1);
    // Too short to hold the four length bytes. The log shows just the two bytes there are.
    std::vector<uint8_t> tiny = {81, 0};
    receive(tiny, kProbe1);
    SetDebugSink({});
    EXPECT_EQ(session.state(), ServerState::ProbingPort1);
    ASSERT_EQ(lines.size(), 2u);
    // Ten bytes are shown at most: type 0x51, the length 15 (the packet now has 16 bytes), the
    // number 7 and 0xCB, the 203 that begins the address.
    EXPECT_EQ(lines[0], "51 00 00 00 0F 00 00 00 07 CB 收到服务器发来的包长度有误\n");
    EXPECT_EQ(lines[1], "51 00 收到服务器发来的包长度有误\n");
}

TEST_F(ServerSessionTest, IntroductionOpensTheAddressThreeTimesAndExpiresAfterTenSeconds) {
    registerWith(offer("1.0.0.2", "3.1", 1));
    EngineMessage introduce;
    introduce.type = kMsgIntroducePeer;
    std::memset(introduce.idHex, 'D', 40);
    introduce.address = inet_addr("198.51.100.7");
    introduce.port = htons(7000);
    // Introductions are handled in every state.
    SessionOutput out = receive(encode(introduce), kMainPort);
    ASSERT_EQ(out.posts.size(), 1u);
    EXPECT_EQ(out.posts[0].number, kMsgServerEvent);
    EXPECT_EQ(out.posts[0].wParam, kEventPeerIntroduction);
    const int64_t at = now;
    deliverPosts(out);
    ASSERT_EQ(session.addressOpenings().size(), 1u);

    // Stands for the question whether a peer session with an address exists. With false
    // throughout, the openings run their full course.
    auto noSession = [](uint32_t, uint16_t) { return false; };
    std::vector<int64_t> sentAt;
    for (int64_t t = at; t <= at + 11; ++t) {
        SessionOutput ticked;
        session.tickAddressOpenings(t, noSession, ticked);
        for (const OutgoingDatagram& sent : ticked.sends) {
            sentAt.push_back(t - at);
            EXPECT_EQ(sent.address, inet_addr("198.51.100.7"));
            EXPECT_EQ(sent.port, htons(7000));
            ASSERT_EQ(sent.bytes.size(), 104u);
            EXPECT_EQ(sent.bytes[0], kPeerOpenAddress);
            EXPECT_EQ(sent.bytes[1], kKindOpening);
            OpeningBlock block;
            ASSERT_TRUE(readOpenAddress(sent.bytes.data(), sent.bytes.size(), block));
            // The block carries this engine's own public address, learned from the login reply,
            // while the datagram goes to the introduced peer.
            EXPECT_EQ(block.publicAddress, inet_addr("203.0.113.9"));
            EXPECT_EQ(block.publicPort, htons(5555));
            // The id's hex digits are packed two to a byte, so "DD" becomes 0xDD.
            EXPECT_EQ(block.id[0], 0xDD);
        }
    }
    EXPECT_EQ(sentAt, (std::vector<int64_t>{3, 6, 9}));
    EXPECT_TRUE(session.addressOpenings().empty());
}

TEST_F(ServerSessionTest, AddressOpeningEndsEarlyWhenASessionWithItsPublicAddressExists) {
    loginReply(offer("1.0.0.1", "3.1", 0));  // reports the public address 203.0.113.9:5555
    ASSERT_EQ(session.publicAddress().port, htons(5555));
    // Two ports at one address count as two separate requests.
    for (uint16_t port : {7000, 7001}) {
        EngineMessage introduce;
        introduce.type = kMsgIntroducePeer;
        introduce.address = inet_addr("198.51.100.7");
        introduce.port = htons(port);
        session.onPeerIntroduction(std::make_unique<EngineMessage>(introduce), context());
    }
    ASSERT_EQ(session.addressOpenings().size(), 2u);
    auto ownAddress = [](uint32_t address, uint16_t port) {
        return address == inet_addr("203.0.113.9") && port == htons(5555);
    };
    SessionOutput out;
    // Three seconds in, the first send would be due. That nothing is sent shows the session check
    // comes before sending, and that both are gone shows that removing one entry does not skip the
    // next.
    session.tickAddressOpenings(now + 3, ownAddress, out);
    EXPECT_TRUE(session.addressOpenings().empty()) << "both end in the same pass";
    EXPECT_TRUE(out.sends.empty());
}

// A holder that many downloaders are introduced to keeps a bounded list and keeps opening the
// addresses of the newest ones; the same peer introduced again is one request.
TEST_F(ServerSessionTest, IntroductionsFasterThanTheyExpireStayBoundedAndStillOpenAddresses) {
    registerWith(offer("1.0.0.2", "3.1", 1));
    auto noSession = [](uint32_t, uint16_t) { return false; };
    auto introduce = [&](uint32_t n, int64_t at) {
        EngineMessage introduction;
        introduction.type = kMsgIntroducePeer;
        std::memset(introduction.idHex, 'A' + n % 6, 40);
        // 0xC6336400 is 198.51.100.0. The numbers used here stay below 65536, so each gives the
        // same address and a port of its own: n = 7 gives port 1031.
        introduction.address = htonl(0xC6336400u + (n >> 16));
        introduction.port = htons(static_cast<uint16_t>(1024 + (n & 0xFFFF)));
        // The introduction is dated from the context, so the clock is set before the call.
        now = at;
        session.onPeerIntroduction(std::make_unique<EngineMessage>(introduction), context());
    };
    const int64_t start = now;
    uint32_t next = 0;
    std::size_t largest = 0;
    std::size_t sentInLastTenSeconds = 0;
    for (int64_t t = start; t < start + 60; ++t) {
        // Two ticks within one second of the clock, so a pass may see the same time as the one
        // before it.
        for (int half = 0; half < 2; ++half) {
            // Four new downloaders a second, two per tick.
            introduce(next++, t);
            introduce(next++, t);
            SessionOutput ticked;
            session.tickAddressOpenings(t, noSession, ticked);
            largest = std::max(largest, session.addressOpenings().size());
            if (t >= start + 50)
                sentInLastTenSeconds += ticked.sends.size();
        }
    }
    EXPECT_LE(largest, kMaxAddressOpenings);
    // Four a second for ten seconds; the older ones of the 240 introduced have expired.
    EXPECT_EQ(session.addressOpenings().size(), 40u) << "the last ten seconds' introductions";
    // Each of the 40 held requests opens its address three times over its ten seconds.
    EXPECT_GE(sentInLastTenSeconds, 100u);

    session.clearAddressOpenings();
    for (int i = 0; i < 20; ++i)
        introduce(7, start + 100);
    // Twenty introductions of the same peer, with equal id, address and port, leave a single
    // entry.
    EXPECT_EQ(session.addressOpenings().size(), 1u);
}

TEST_F(ServerSessionTest, SwarmAnswersAreTakenInEveryStateAndMalformedOnesDropped) {
    SwarmPeers peers;
    peers.kind = 0;
    peers.peers.push_back(SwarmPeer{PeerAddress{0x0100000A, 0x1027}, 0});
    PartDigests digests;
    digests.fileSize = 100;
    digests.digests.resize(1);
    const std::vector<uint8_t> peersPacket = encodeSwarmPeers(peers);
    const std::vector<uint8_t> digestsPacket = encodePartDigests(digests);
    // Still probing: the answers are handed on all the same, and the state does not change.
    const ServerState before = session.state();
    // No tick has run yet, so the session has not even sent its first probe.
    SessionOutput out = receive(peersPacket, kMainPort);
    ASSERT_EQ(out.swarmPeers.size(), 1u);
    EXPECT_EQ(out.swarmPeers[0].peers[0].address, peers.peers[0].address);
    out = receive(digestsPacket, kMainPort);
    ASSERT_EQ(out.partDigests.size(), 1u);
    EXPECT_EQ(out.partDigests[0].fileSize, 100);
    EXPECT_EQ(session.state(), before);
    std::vector<uint8_t> cut(peersPacket.begin(), peersPacket.end() - 1);
    // Byte 4 is the lowest byte of the big-endian length. Setting it to the shortened size gets
    // the packet past the length check, so it is the decoding of the peer list that has to reject
    // it.
    cut[4] = static_cast<uint8_t>(cut.size());
    out = receive(cut, kMainPort);
    EXPECT_TRUE(out.swarmPeers.empty());
    EXPECT_TRUE(out.sends.empty());
}

}  // namespace
}  // namespace nexlo
