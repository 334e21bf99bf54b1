// Two engines with their real threads, sockets and peer sessions, and a scripted server on
// 127.0.0.2 that answers by itself: a seeding engine that holds version 2.0 of the application
// file serves it, and a fresh engine downloads, verifies and installs it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/src/runtime/PeerTransfer.h"
#include "engine/src/runtime/UpdateEngine.h"
#include "engine/src/store/Sha1.h"
#include "engine/src/wire/ByteOrder.h"
#include "engine/src/wire/EngineMessage.h"
#include "engine/tests/runtime/LoopbackSockets.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace nexlo {

// The peer transfer sessions' factory (engine/src/peer), declared here rather than through its
// header, which this file needs nothing else from.
std::unique_ptr<PeerTransfer> MakePeerSessions();

namespace {

constexpr int kPatienceMs = 60'000;

using test::boundSocket;
using test::encode;
using test::portOf;

// Notifications of one engine, with a wait for a code.
class Notifications {
public:
    static int sink(void* context, uint32_t, uint32_t, uintptr_t code, intptr_t lParam) {
        auto* self = static_cast<Notifications*>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_codes.push_back(code);
        if (code == 200 && lParam != 0)
            self->m_appPath = reinterpret_cast<const char*>(lParam);
        self->m_changed.notify_all();
        return 1;
    }
    bool waitFor(uintptr_t code) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
            return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
        });
    }
    std::string appPath() {
        std::lock_guard lock(m_mutex);
        return m_appPath;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uintptr_t> m_codes;
    std::string m_appPath;
};

// Answers probes, logins, status reports and leaves: the seeder is told it is up to date, every
// other engine is offered the seeder's file with the seeder as its one peer.
class AutoServer {
public:
    enum { kMain, kProbe1, kProbe2, kCount };

    AutoServer() {
        for (int& fd : m_fds)
            fd = boundSocket("127.0.0.2");
    }
    ~AutoServer() {
        stop();
        for (int fd : m_fds)
            ::close(fd);
    }
    uint16_t port(int which) const { return portOf(m_fds[which]); }

    void serve(uint16_t seederPort, const std::string& version, const Sha1Digest& digest,
               int32_t size) {
        m_seederPort = seederPort;
        m_version = version;
        m_digest = digest;
        m_size = size;
        m_thread = std::thread([this] { loop(); });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits until the downloading engine has sent a status report with this character.
    bool waitForStatus(uint8_t status) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
            return std::find(m_statuses.begin(), m_statuses.end(), status) != m_statuses.end();
        });
    }
    // Waits until the downloading engine has logged in with this application version.
    bool waitForLoginWith(const std::string& version) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
            return std::find(m_loginVersions.begin(), m_loginVersions.end(), version) !=
                   m_loginVersions.end();
        });
    }

private:
    void loop() {
        std::vector<uint8_t> buffer(4096);
        while (!m_stop) {
            pollfd fds[kCount];
            for (int i = 0; i < kCount; ++i)
                fds[i] = {m_fds[i], POLLIN, 0};
            if (::poll(fds, kCount, 20) <= 0)
                continue;
            for (int i = 0; i < kCount; ++i) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                sockaddr_in from{};
                socklen_t size = sizeof from;
                ssize_t n = ::recvfrom(m_fds[i], buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &size);
                if (n > 0)
                    answer(i, from, buffer.data(), static_cast<std::size_t>(n));
            }
        }
    }
    void answer(int socket, const sockaddr_in& from, const uint8_t* packet, std::size_t length) {
        EngineMessage reply;
        std::memset(reply.idHex, 'A', 40);
        reply.address = from.sin_addr.s_addr;
        reply.port = from.sin_port;
        switch (packet[0]) {
            case kMsgProbe:
                reply.type = kMsgProbeReply;
                reply.number = loadBe32(packet + 5);
                break;
            case kMsgLogin: {
                EngineMessage login;
                decodeMessage(packet, length, login);
                if (from.sin_port == m_seederPort) {
                    reply.type = kMsgNothingToUpdate;
                    break;
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_loginVersions.emplace_back(login.appVersion);
                    m_changed.notify_all();
                }
                reply.type = kMsgUpdateOffer;
                std::strcpy(reply.appVersion, m_version.c_str());
                DigestToHex(m_digest.data(), reply.appDigestHex);
                reply.appSize = m_size;
                std::strcpy(reply.iniVersion, login.iniVersion);
                std::strcpy(reply.iniDigestHex, login.iniDigestHex);
                reply.peerCount = 1;
                reply.peers[0] = PeerAddress{inet_addr("127.0.0.1"), m_seederPort};
                break;
            }
            case kMsgStatusReport:
                if (from.sin_port != m_seederPort && length > 31) {
                    std::lock_guard lock(m_mutex);
                    m_statuses.push_back(packet[31]);
                    m_changed.notify_all();
                }
                reply.type = kMsgStatusAck;
                break;
            case kMsgLeave:
                reply.type = kMsgLeaveAck;
                break;
            default:
                return;
        }
        std::vector<uint8_t> bytes = encode(reply);
        ::sendto(m_fds[socket], bytes.data(), bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }

    int m_fds[kCount];
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    uint16_t m_seederPort = 0;  // network order
    std::string m_version;
    Sha1Digest m_digest{};
    int32_t m_size = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_loginVersions;  // guarded by m_mutex
    std::vector<uint8_t> m_statuses;           // guarded by m_mutex
};

std::string makeFolder(const std::string& path) {
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    return path;
}

TEST(EngineTransferTest, FreshEngineDownloadsVerifiesAndInstallsTheSeedersFile) {
    const zelvo::test::TempDir dir("nexlo-transfer");
    const std::string root = dir.Path();

    // 70 000 bytes: three chunks, the last one short, and a last piece of 368 bytes.
    std::string contents(70'000, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>((i * 7919) >> 3);
    }
    const Sha1Digest digest = Sha1(contents);

    // The seeder's record names version 2.0, whose file is in its data folder.
    const std::string seederProgram = makeFolder(root + "/seeder");
    const std::string seederData = makeFolder(root + "/seeder/data");
    {
        UpConfigRecord record;
        std::strcpy(record.appName, "Zelvo");
        std::strcpy(record.appVersion, "2.0");
        std::strcpy(record.iniVersion, "0.0.0.0");
        std::ofstream(seederProgram + "/upconfig.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(&record), sizeof record);
        std::ofstream(seederData + "/App.2.0", std::ios::binary) << contents;
    }
    const std::string fetcherProgram = makeFolder(root + "/fetcher");
    const std::string fetcherData = makeFolder(root + "/fetcher/data");

    AutoServer server;
    ManualClock clock(1'700'000'000, 5);
    UpdateEngine seeder(clock);
    UpdateEngine fetcher(clock);
    Notifications seederNotes;
    Notifications fetcherNotes;
    for (auto [engine, notes, program, data] :
         {std::tuple{&seeder, &seederNotes, seederProgram, seederData},
          std::tuple{&fetcher, &fetcherNotes, fetcherProgram, fetcherData}}) {
        engine->setNotifySink(&Notifications::sink, notes);
        engine->setPeerTransferFactory(MakePeerSessions);
        ASSERT_EQ(engine->setPath(program.c_str(), data.c_str()), 0);
        ASSERT_GT(engine->init(1, 0x046E, "127.0.0.2", server.port(AutoServer::kMain), "127.0.0.1",
                               0, 600, server.port(AutoServer::kProbe1),
                               server.port(AutoServer::kProbe2), 20, "Zelvo"),
                  0);
        ASSERT_TRUE(notes->waitFor(100));  // the worker runs: its session has started
    }
    server.serve(seeder.boundPort(), "2.0", digest, static_cast<int32_t>(contents.size()));

    clock.advance(6);  // both engines probe, log in and get their answers
    ASSERT_TRUE(seederNotes.waitFor(107));
    ASSERT_TRUE(fetcherNotes.waitFor(200));

    EXPECT_EQ(fetcherNotes.appPath(), fetcherData + "/App.2.0");
    EXPECT_EQ(zelvo::test::ReadText(fetcherData + "/App.2.0"), contents);
    ASSERT_NE(fetcher.getVersion(0), nullptr);
    EXPECT_STREQ(fetcher.getVersion(0), "2.0");

    // The install is reported (status 1), and the login 1 s after it, scheduled by then,
    // names the new version.
    ASSERT_TRUE(server.waitForStatus('1'));
    clock.advance(1);
    EXPECT_TRUE(server.waitForLoginWith("2.0"));

    EXPECT_EQ(fetcher.exit(), 0);
    EXPECT_EQ(seeder.exit(), 0);
    server.stop();
}

}  // namespace
}  // namespace nexlo
