// The real nexlo-server process on 127.0.0.2 with a raw UDP client on 127.0.0.1: its start-up
// line, probes, logins, introductions, and its exits.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>

#include "engine/src/wire/ByteOrder.h"
#include "server/tests/RawClient.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {
namespace {

// The ports in host byte order. Zero means the start-up line did not yield them, which the tests
// check before they send anything.
struct Ports {
    uint16_t main = 0, probe1 = 0, probe2 = 0;
};

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sizes and digests expected later come from these texts: "installer contents" is 18
        // bytes long.
        WriteRelease(m_catalogue.Path(), "Zelvo", "2.0.0.0", "installer contents", "7", "[urls]\n");
    }
    // Starts the server with all three ports set to 0, so test runs side by side cannot collide,
    // and learns the real ones from its output. The caller owns the process; dropping it kills a
    // server that is still running.
    std::unique_ptr<ChildProcess> startServer(Ports& ports) {
        auto server = std::make_unique<ChildProcess>(std::vector<std::string>{
            NEXLO_SERVER_PATH, "--catalogue", m_catalogue.Path(), "--address", "127.0.0.2",
            "--port", "0", "--probe-port1", "0", "--probe-port2", "0", "--log"});
        std::string line;
        EXPECT_TRUE(server->waitForText("listening on", &line)) << server->errors();
        std::smatch m;
        const std::regex pattern("main port (\\d+), probe ports (\\d+) and (\\d+)");
        EXPECT_TRUE(std::regex_search(line, m, pattern)) << line;
        // A match holds four entries, the whole text and three groups. Without one the ports stay
        // 0 and the caller's assertion stops the test.
        if (m.size() == 4) {
            ports.main = static_cast<uint16_t>(std::stoi(m[1]));
            ports.probe1 = static_cast<uint16_t>(std::stoi(m[2]));
            ports.probe2 = static_cast<uint16_t>(std::stoi(m[3]));
        }
        return server;
    }

    TempDir m_catalogue;
};

TEST_F(ServerProcessTest, AnswersProbesLoginsAndIntroductionsOverLoopback) {
    Ports ports;
    auto server = startServer(ports);
    ASSERT_NE(ports.main, 0);
    // Waiting consumes lines: each search goes on after the last line matched. This line must
    // therefore come after the one with the ports, and later waits have to follow the order of the
    // output.
    EXPECT_TRUE(server->waitForText("Zelvo: application 2.0.0.0 (18 bytes"));

    RawClient seeder;
    EngineMessage probe;
    probe.type = kMsgProbe;
    // The reply has to carry this number back, which ties it to the probe.
    probe.number = 77;
    for (uint16_t probePort : {ports.probe1, ports.probe2}) {
        seeder.send(probePort, Encode(probe));
        uint16_t from = 0;
        std::vector<uint8_t> reply = seeder.receive(&from);
        ASSERT_EQ(reply.size(), 15u);
        EXPECT_EQ(from, probePort) << "a probe is answered from the port it was sent to";
        EngineMessage decoded = Decode(reply);
        EXPECT_EQ(decoded.type, kMsgProbeReply);
        EXPECT_EQ(decoded.number, 77u);
        // The reply tells the client its own address and port as the server saw them, not
        // something the probe contained.
        EXPECT_EQ(decoded.address, inet_addr("127.0.0.1"));
        EXPECT_EQ(decoded.port, seeder.port());
    }

    // A malformed datagram changes nothing; the next login is answered as usual.
    seeder.send(ports.main, {kMsgLogin, 0, 0, 0, 99, 1, 2});
    // Versions and digests equal those in the catalogue, so the server has nothing to offer and
    // the final reply is kMsgNothingToUpdate.
    seeder.send(ports.main, Encode(LoginMessage("Zelvo", "2.0.0.0", HexOf("installer contents"),
                                                "7", HexOf("[urls]\n"))));
    // The server first introduces itself, at the address the login was sent to; the answer an
    // engine gives to that shows the login's address and brings the login's reply.
    uint16_t from = 0;
    // The raw bytes are kept because the answer to the introduction is built from them, while the
    // decoded copy serves the checks.
    const std::vector<uint8_t> challenge = seeder.receive(&from);
    EngineMessage introduced = Decode(challenge);
    EXPECT_EQ(from, ports.main);
    EXPECT_EQ(introduced.type, kMsgIntroducePeer);
    EXPECT_EQ(introduced.address, inet_addr("127.0.0.2"));
    EXPECT_EQ(introduced.port, htons(ports.main));
    seeder.answerIntroduction(challenge);
    EngineMessage reply = Decode(seeder.receive(&from));
    EXPECT_EQ(from, ports.main);
    EXPECT_EQ(reply.type, kMsgNothingToUpdate);
    EXPECT_EQ(reply.port, seeder.port());
    // Its status report after the login makes it a holder that others are offered.
    seeder.send(ports.main, Encode(AppMessage(kMsgStatusReport, "Zelvo")));
    // Reading the acknowledgement first ensures that the report has been handled before the second
    // client logs in; otherwise the offer could come without a peer.
    EXPECT_EQ(Decode(seeder.receive()).type, kMsgStatusAck);

    // A second socket on the same address, told apart from the seeder by its port alone. Its
    // versions and digests differ from the catalogue's, so it is offered the release.
    RawClient downloader;
    EngineMessage offer = Decode(
        downloader.ask(ports.main, Encode(LoginMessage("Zelvo", "0.0.0.0", std::string(40, '0'),
                                                       "0.0.0.0", std::string(40, '0')))));
    ASSERT_EQ(offer.type, kMsgUpdateOffer);
    // Exactly one peer: the seeder is listed, the downloader is not offered to itself.
    ASSERT_EQ(offer.peerCount, 1);
    EXPECT_EQ(offer.peers[0].address, inet_addr("127.0.0.1"));
    EXPECT_EQ(offer.peers[0].port, seeder.port());
    EXPECT_EQ(offer.appSize, 18);
    // The downloader's login also reaches the seeder, as an introduction that names the
    // downloader's port.
    EngineMessage introduction = Decode(seeder.receive());
    EXPECT_EQ(introduction.type, kMsgIntroducePeer);
    EXPECT_EQ(introduction.port, downloader.port());
    EXPECT_TRUE(server->waitForText("offer of application 2.0.0.0 with 1 peer(s)"));

    EngineMessage leave = AppMessage(kMsgLeave, "Zelvo");
    leave.number = 4242;
    seeder.send(ports.main, Encode(leave));
    std::vector<uint8_t> ack = seeder.receive();
    ASSERT_EQ(ack.size(), 29u);
    EXPECT_EQ(ack[0], kMsgLeaveAck);
    // The number of the leave message comes back in the last four of the 29 bytes, in big-endian
    // order.
    EXPECT_EQ(loadBe32(&ack[25]), 4242u);

    server->signal(SIGTERM);
    // Waiting comes before the look at the last line, since it also reads the output left in the
    // pipe once the process has ended.
    EXPECT_EQ(server->wait(), 0);
    EXPECT_THAT(server->lines().back(), ::testing::HasSubstr("stopped"));
}

TEST_F(ServerProcessTest, HangupRereadsTheCatalogueAndKeepsItWhenTheNewOneIsBad) {
    Ports ports;
    auto server = startServer(ports);
    ASSERT_NE(ports.main, 0);
    RawClient client;
    auto offeredVersion = [&] {
        client.send(ports.main, Encode(LoginMessage("Zelvo", "0.0.0.0", std::string(40, '0'),
                                                    "0.0.0.0", std::string(40, '0'))));
        return std::string(Decode(client.receive()).appVersion);
    };
    EXPECT_EQ(offeredVersion(), "2.0.0.0");

    // The operator writes the new files first, then the release.ini that names them.
    WriteRelease(m_catalogue.Path(), "Zelvo", "2.1.0.0", "installer 2.1", "8", "[urls]\n");
    server->signal(SIGHUP);
    // The reload runs in the server's own time after the signal, so the test waits for this line;
    // a login sent earlier could still be answered from the old catalogue.
    EXPECT_TRUE(server->waitForText("catalogue reloaded"));
    // The 13 bytes are the length of "installer 2.1", which shows that the files were read again
    // and not just the version.
    EXPECT_TRUE(server->waitForText("Zelvo: application 2.1.0.0 (13 bytes"));
    EXPECT_EQ(offeredVersion(), "2.1.0.0");

    // This text lacks three of the four keys, so it is refused before the named file matters.
    WriteText(m_catalogue.Path("Zelvo/release.ini"), "app = gone.bin\n");
    server->signal(SIGHUP);
    // The refusal goes to standard error, which is collected apart from the output lines, and the
    // server keeps running.
    EXPECT_TRUE(server->waitForError("reload refused, the catalogue in use is kept"));
    EXPECT_EQ(offeredVersion(), "2.1.0.0");

    server->signal(SIGINT);
    // An interrupt ends the server with code 0, just as the termination signal does in the test
    // above.
    EXPECT_EQ(server->wait(), 0);
}

TEST_F(ServerProcessTest, BadCommandLinesAndCataloguesEndWithCodeTwoAndOneLine) {
    TempDir empty;
    // Four ways to fail at the start: no arguments, a bad value, a folder that exists but holds no
    // application, and a path that does not exist.
    const std::vector<std::vector<std::string>> commands = {
        {NEXLO_SERVER_PATH},
        {NEXLO_SERVER_PATH, "--catalogue", m_catalogue.Path(), "--port", "x"},
        {NEXLO_SERVER_PATH, "--catalogue", empty.Path()},
        {NEXLO_SERVER_PATH, "--catalogue", empty.Path("missing")},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        ChildProcess process(command);
        // The process has to end before its errors are read, as errors() takes only what is
        // already in the pipe and does not wait.
        EXPECT_EQ(process.wait(), 2);
        std::string errors = process.errors();
        EXPECT_THAT(errors, ::testing::StartsWith("nexlo-server: "));
        // Counting newlines proves both that the message is a single line and that the line is
        // finished.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

}  // namespace
}  // namespace nexlo::test
