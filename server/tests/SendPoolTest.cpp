// The server's sends, on real UDP sockets: every datagram arrives once, from the socket it names,
// and an answer's datagrams arrive in their order whether one thread sends or several.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "server/src/SendPool.h"

namespace nexlo::server {
namespace {

OutgoingDatagram To(int destination, uint8_t type) {
    return OutgoingDatagram{
        ServerPort::Main,
        PeerAddress{htonl(0x0A000001u), htons(static_cast<uint16_t>(destination))},
        {type, 0, 0, 0, 5}};
}

// Logins answered as the server answers them: five introductions, then the offer.
std::vector<OutgoingDatagram> Logins(int count) {
    // Each login adds six datagrams, so login n fills the indexes 6n to 6n+5 and a cut between
    // logins falls on a multiple of 6.
    std::vector<OutgoingDatagram> sends;
    for (int login = 0; login < count; ++login) {
        for (int holder = 0; holder < 5; ++holder)
            sends.push_back(To(1000 + (login * 5 + holder) % 700, kMsgIntroducePeer));
        sends.push_back(To(5000 + login, kMsgUpdateOffer));
    }
    return sends;
}

// The expected numbers are the end index of each part, so the last one equals the size of the
// burst and an empty burst has no part.
TEST(SplitBurstTest, PartsNeverCutWhatMustKeepItsOrder) {
    struct Case {
        const char* what;
        std::vector<OutgoingDatagram> sends;
        std::size_t parts;
        std::vector<std::size_t> expected;
    };
    // Three extremes: 100 datagrams to one destination, 70 introductions closed by a single offer,
    // and 64 unrelated datagrams that may be cut anywhere.
    std::vector<OutgoingDatagram> toOne, introductions, each;
    for (int i = 0; i < 100; ++i)
        toOne.push_back(To(7, kMsgStatusAck));
    for (int i = 0; i < 70; ++i)
        introductions.push_back(To(100 + i, kMsgIntroducePeer));
    introductions.push_back(To(9, kMsgUpdateOffer));
    for (int i = 0; i < 64; ++i)
        each.push_back(To(100 + i, kMsgStatusAck));
    // Logins(32) gives 192 datagrams, or 64 for each of three parts. Index 64 lies inside the
    // login at 60 to 65, so the cut moves on to 66; the next one falls at 132, which is 22 whole
    // logins. Over two parts, 96 is already a boundary. Zero parts count as one.
    const Case cases[] = {
        {"nothing to send", {}, 3, {}},
        {"a small burst stays whole", Logins(10), 3, {60}},
        {"one thread", Logins(32), 1, {192}},
        {"no thread", Logins(32), 0, {192}},
        {"logins over three threads, each with its introductions", Logins(32), 3, {66, 132, 192}},
        {"over two threads", Logins(32), 2, {96, 192}},
        {"a run to one destination is never cut", toOne, 4, {100}},
        {"introductions stay with what follows them", introductions, 4, {71}},
        {"datagrams to destinations of their own", each, 4, {16, 32, 48, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SplitBurst(c.sends, c.parts), c.expected);
    }
}

// Returns a UDP socket on the loopback address, owned by the caller, or -1 if it cannot be created
// or bound. The port stays 0, so the system picks a free one and AddressOf finds out which.
int BoundSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The tests read only after everything has been sent, and UDP drops what does not fit into the
    // receive buffer, so 4 MiB is requested.
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Address and port stay in network byte order, as To builds them and as recvfrom reports them, so
// they can be compared without conversion.
PeerAddress AddressOf(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return PeerAddress{local.sin_addr.s_addr, local.sin_port};
}

// The parameter is the number of sending threads. The sockets belong to the fixture and outlive
// the pool, which each test creates on its own stack.
class SendPoolTest : public ::testing::TestWithParam<unsigned> {
protected:
    static constexpr int kReceivers = 8;
    static constexpr int kAnswers = 300;
    static constexpr int kPerAnswer = 5;

    void SetUp() override {
        for (int& fd : m_ports) {
            fd = BoundSocket();
            ASSERT_GE(fd, 0);
        }
        for (int& fd : m_receivers) {
            fd = BoundSocket();
            ASSERT_GE(fd, 0);
        }
    }
    void TearDown() override {
        for (int fd : m_ports)
            ::close(fd);
        for (int fd : m_receivers)
            ::close(fd);
    }
    // Answer a: kPerAnswer datagrams "a/k" to receiver a % kReceivers, from port a % 3; the
    // answers of one burst take turns, so several threads would interleave them.
    void answer(int a, std::vector<OutgoingDatagram>& sends) {
        // Answer 10, for example, sends "10/0" to "10/4" from port 1 to receiver 2. As 3 and 8
        // share no factor, the answers use every pair of port and receiver.
        for (int k = 0; k < kPerAnswer; ++k) {
            const std::string text = std::to_string(a) + "/" + std::to_string(k);
            sends.push_back(OutgoingDatagram{static_cast<ServerPort>(a % 3),
                                             AddressOf(m_receivers[a % kReceivers]),
                                             std::vector<uint8_t>(text.begin(), text.end())});
        }
    }
    // Submits every answer in bursts of 40 answers.
    void submitAll(SendPool& pool) {
        std::vector<OutgoingDatagram> sends;
        for (int a = 0; a < kAnswers; ++a) {
            answer(a, sends);
            // The 300 answers make seven bursts of 200 datagrams and a last one of 100, which the
            // second condition submits. The vector is reused, so each burst relies on submit
            // having emptied it.
            if ((a + 1) % 40 == 0 || a + 1 == kAnswers) {
                pool.submit(sends);
                EXPECT_TRUE(sends.empty()) << "the pool takes every datagram";
            }
        }
    }
    // Reads what has arrived (waiting at most `waitMs` for more) and checks it: each datagram
    // once, from the port its answer names, an answer's datagrams in order.
    void expectEverythingInOrder(int waitMs) {
        // A new answer starts at 0 in the map, so its first datagram must be "a/0". A lost or
        // repeated datagram shifts the count and shows up as a mismatch.
        std::map<int, int> nextOf;  // answer -> the next datagram expected
        int received = 0;
        char buffer[64];
        for (int r = 0; r < kReceivers; ++r) {
            for (;;) {
                pollfd ready{m_receivers[r], POLLIN, 0};
                // With a wait of 0 an empty socket ends the loop at once, and the next receiver is
                // read.
                if (::poll(&ready, 1, waitMs) <= 0)
                    break;
                sockaddr_in from{};
                socklen_t size = sizeof from;
                // One byte is held back for the terminator that sscanf needs.
                const ssize_t n = ::recvfrom(m_receivers[r], buffer, sizeof buffer - 1, 0,
                                             reinterpret_cast<sockaddr*>(&from), &size);
                ASSERT_GT(n, 0);
                buffer[n] = 0;
                int a = -1, k = -1;
                ASSERT_EQ(std::sscanf(buffer, "%d/%d", &a, &k), 2) << buffer;
                EXPECT_EQ(a % kReceivers, r);
                EXPECT_EQ(from.sin_port, AddressOf(m_ports[a % 3]).port) << buffer;
                EXPECT_EQ(k, nextOf[a]++) << "answer " << a << " out of order";
                ++received;
            }
        }
        // The total of 1500 also catches an answer that lost its last datagrams, which the order
        // check alone would not notice.
        EXPECT_EQ(received, kAnswers * kPerAnswer);
    }

    std::array<int, 3> m_ports{};
    int m_receivers[kReceivers] = {};
};

TEST_P(SendPoolTest, EveryDatagramArrivesOnceFromItsPortAndEachAnswerInOrder) {
    SendPool pool(m_ports, GetParam());
    EXPECT_EQ(pool.threads(), GetParam());
    submitAll(pool);
    // Once flushed, everything is there without waiting.
    pool.flush();
    // Loopback puts a datagram into the receiver's buffer during the send itself, so a wait of 0
    // fails if flush returns too early.
    expectEverythingInOrder(0);
}

TEST_P(SendPoolTest, WhatIsQueuedWhenThePoolEndsIsStillSent) {
    {
        // The inner block ends the pool without a flush, so its destructor has to send what is
        // still queued before the sockets are read.
        SendPool pool(m_ports, GetParam());
        submitAll(pool);
    }
    expectEverythingInOrder(0);
}

INSTANTIATE_TEST_SUITE_P(Threads, SendPoolTest, ::testing::Values(0u, 1u, 3u));

}  // namespace
}  // namespace nexlo::server
