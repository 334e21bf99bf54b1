// Load generator for nexlo-server (not a test): real login, status and keep-alive packets from
// many loopback sockets, each run bounded in packets and seconds. Prints one "key=value ..." line.
//
//   server_load preload --peers N        N holders from N addresses of 127.10.0.0/16 and up: a
//                                        login with the current release, then a status report
//   server_load load --sockets K --seconds S
//                                        K sockets on 127.0.0.1 (K source ports), each with one
//                                        login outstanding at a time and a keep-alive after each
//                                        answer: logins answered per second, answer times
//   server_load flood --logins N --rate R
//                                        N logins claiming the current release from one address
//                                        and N source ports at R per second, then one engine
//                                        from another address logs in: what it is answered
//   server_load tracker-preload --peers N
//   server_load tracker-load --sockets K --seconds S
//                                        the same two against a UDP tracker of the common
//                                        connect-and-announce protocol (the anchor of the
//                                        comparison): N seeders of one torrent, then K sockets
//                                        each with one connect + announce pair outstanding
//
// Common options: --server A --port P --app NAME --app-version V --app-digest HEX
// --ini-version V --ini-digest HEX. The two load modes take --threads T (default 1): the sockets
// are shared out over T threads, so that the generator is not what limits a fast server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/store/Sha1.h"
#include "engine/src/wire/EngineMessage.h"
#include "engine/src/wire/FixedText.h"
#include "engine/src/wire/PeerPacket.h"

namespace {

using namespace nexlo;
using Clock = std::chrono::steady_clock;

// No run lasts longer than this, whatever it is asked.
constexpr int kHardLimitSeconds = 120;

struct Options {
    std::string mode;
    std::string server = "127.0.0.2";
    uint16_t port = 7700;
    std::string app = "Zelvo";
    std::string appVersion, appDigest, iniVersion, iniDigest;
    int peers = 100000;
    int sockets = 256;
    int threads = 1;
    int seconds = 5;
    int logins = 1000;
    int rate = 200;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    if (argc < 2)
        return false;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--server") {
            options.server = value;
        } else if (name == "--port") {
            options.port = static_cast<uint16_t>(std::stoi(value));
        } else if (name == "--app") {
            options.app = value;
        } else if (name == "--app-version") {
            options.appVersion = value;
        } else if (name == "--app-digest") {
            options.appDigest = value;
        } else if (name == "--ini-version") {
            options.iniVersion = value;
        } else if (name == "--ini-digest") {
            options.iniDigest = value;
        } else if (name == "--peers") {
            options.peers = std::min(std::stoi(value), 1'000'000);
        } else if (name == "--sockets") {
            options.sockets = std::clamp(std::stoi(value), 1, 4096);
        } else if (name == "--threads") {
            options.threads = std::clamp(std::stoi(value), 1, 16);
        } else if (name == "--seconds") {
            options.seconds = std::clamp(std::stoi(value), 1, 60);
        } else if (name == "--logins") {
            options.logins = std::clamp(std::stoi(value), 1, 100'000);
        } else if (name == "--rate") {
            options.rate = std::clamp(std::stoi(value), 1, 100'000);
        } else {
            return false;
        }
    }
    return options.mode == "preload" || options.mode == "load" || options.mode == "flood" ||
           options.mode == "tracker-preload" || options.mode == "tracker-load";
}

// Gives the encoder a buffer of full capacity, then shrinks it to the length encodeMessage
// returns.
std::vector<uint8_t> Encode(const EngineMessage& message) {
    std::vector<uint8_t> bytes(kEncodeCapacity);
    bytes.resize(encodeMessage(message, bytes.data(), bytes.size()));
    return bytes;
}

class Packets {
public:
    explicit Packets(const Options& options) {
        EngineMessage login;
        login.type = kMsgLogin;
        CopyFixedText(login.idHex, DigestToHex(MakeAppId(options.app)));
        login.address = inet_addr("192.168.1.10");
        login.port = htons(7710);
        CopyFixedText(login.systemText, "load generator");
        login.natType = 1;
        EngineMessage current = login;
        CopyFixedText(current.appVersion, options.appVersion);
        CopyFixedText(current.appDigestHex, options.appDigest);
        CopyFixedText(current.iniVersion, options.iniVersion);
        CopyFixedText(current.iniDigestHex, options.iniDigest);
        currentLogin = Encode(current);
        CopyFixedText(login.appVersion, "0");
        CopyFixedText(login.appDigestHex, std::string(40, '0'));
        CopyFixedText(login.iniVersion, "0");
        CopyFixedText(login.iniDigestHex, std::string(40, '0'));
        staleLogin = Encode(login);
        EngineMessage report;
        report.type = kMsgStatusReport;
        CopyFixedText(report.idHex, DigestToHex(MakeAppId(options.app)));
        report.status = '3';
        report.natType = 1;
        statusReport = Encode(report);
        report.type = kMsgKeepAlive;
        keepAlive = Encode(report);
    }
    std::vector<uint8_t> currentLogin, staleLogin, statusReport, keepAlive;
};

class Target {
public:
    explicit Target(const Options& options) {
        m_to.sin_family = AF_INET;
        m_to.sin_addr.s_addr = inet_addr(options.server.c_str());
        m_to.sin_port = htons(options.port);
    }
    void send(int fd, const std::vector<uint8_t>& bytes) const {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_to),
                 sizeof m_to);
    }

private:
    sockaddr_in m_to{};
};

// A socket bound to `address` (network order) and `port` (0 = any); -1 on failure.
int OpenSocket(uint32_t address, uint16_t port) {
    // Non-blocking, because Receive and Load both call recv until it has nothing more to give. A
    // blocking socket would hang them there.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The address is taken as it is, already in network order, while the port is converted here.
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    // A 1 MiB receive buffer is requested, so that answers can queue while the caller is busy with
    // other sockets.
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server's address (network order); an introduction naming it is the server's check that
// the sender receives at its address.
uint32_t g_serverAddress = 0;

// Answers an introduction as an engine does (with the "F" packet to the introduced address) when
// it names the server itself; other introductions are passed over.
void AnswerIntroduction(int fd, const uint8_t* bytes, std::size_t length) {
    EngineMessage told;
    if (!decodeMessage(bytes, length, told) || told.address != g_serverAddress)
        return;
    OpeningBlock block;
    block.peerAddress = told.address;
    block.peerPort = told.port;
    DigestFromHex(told.idHex, block.id);
    const PeerPacket packet = makeOpenAddress(block);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = told.address;
    to.sin_port = told.port;
    ::sendto(fd, packet.data(), packet.size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The type of the next datagram on fd within `timeoutMs` (0 when none came), passing over
// introductions (and answering the server's, when `answer` is set: a forged sender cannot).
uint8_t Receive(int fd, int timeoutMs, std::vector<uint8_t>* bytes = nullptr, bool answer = true) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 && buffer[0] == kMsgIntroducePeer && answer)
            AnswerIntroduction(fd, buffer, static_cast<std::size_t>(n));
        if (n > 0 && buffer[0] != kMsgIntroducePeer) {
            if (bytes != nullptr)
                bytes->assign(buffer, buffer + n);
            return buffer[0];
        }
        if (n > 0)
            continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return 0;
    }
}

// Peer i's address: 250 per /24 from 127.10.0.1 on, so that no address or network quota binds.
uint32_t PreloadAddress(int i) {
    // Peer 251 is in network 1 with host 2, so 127.10.1.2. Peer 64,000 starts network 256, which
    // carries into the second byte: 127.11.0.1. The largest peer allowed, 999,999, gets
    // 127.25.159.250.
    const int network = i / 250;
    return htonl((127u << 24) | ((10u + network / 256) << 16) | ((network % 256) << 8) |
                 (1u + i % 250));
}

// Works in batches of sockets: all logins go out, then each answer is read and followed by a
// status report, then the acknowledgements are collected. Sending to the whole batch before
// reading lets the waits overlap instead of adding up per peer.
int Preload(const Options& options, const Packets& packets, const Target& target) {
    const auto start = Clock::now();
    int registered = 0, lost = 0;
    constexpr int kBatch = 64;  // within what the server's receive buffer holds at once
    for (int first = 0; first < options.peers; first += kBatch) {
        std::vector<int> fds;
        for (int i = first; i < std::min(first + kBatch, options.peers); ++i) {
            // All peers can use one port because each is bound to an address of its own.
            int fd = OpenSocket(PreloadAddress(i), 41000);
            if (fd >= 0)
                fds.push_back(fd);
        }
        for (int fd : fds)
            target.send(fd, packets.currentLogin);
        for (int fd : fds) {
            // Any other answer, or none, counts as lost and gets no status report. The socket
            // stays in the list, so the next loop still waits on it for up to 500 ms and then
            // closes it.
            if (Receive(fd, 500) != kMsgNothingToUpdate) {
                ++lost;
                continue;
            }
            target.send(fd, packets.statusReport);
        }
        for (int fd : fds) {
            registered += Receive(fd, 500) == kMsgStatusAck;
            ::close(fd);
        }
        // Looked at between batches only, so a batch that has begun is finished. The line printed
        // below still shows the number of peers asked for, not the number reached.
        if (Clock::now() - start > std::chrono::seconds(kHardLimitSeconds))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("preload peers=%d registered=%d lost=%d seconds=%.2f\n", options.peers, registered,
                lost, seconds);
    return registered > 0 ? 0 : 1;
}

struct AnswerSummary {
    std::size_t answered = 0;
    double p50Ms = 0;
    double p99Ms = 0;
};

// One summary for every load mode: the answer times hold each lost answer as the second waited
// for it, so the percentiles count the losses.
AnswerSummary Summarize(std::vector<double>& answerMs, int lost) {
    std::sort(answerMs.begin(), answerMs.end());
    auto percentile = [&](double p) {
        return answerMs.empty() ? 0.0
                                : answerMs[std::min(answerMs.size() - 1,
                                                    static_cast<std::size_t>(p * answerMs.size()))];
    };
    return {answerMs.size() - static_cast<std::size_t>(lost), percentile(0.50), percentile(0.99)};
}

// What the threads of a load run counted, merged.
struct LoadCounts {
    std::size_t sockets = 0;
    std::vector<double> answerMs;
    std::map<int, int> answers;  // by packet type
    int lost = 0;

    void add(const LoadCounts& other) {
        sockets += other.sockets;
        answerMs.insert(answerMs.end(), other.answerMs.begin(), other.answerMs.end());
        for (const auto& [type, count] : other.answers)
            answers[type] += count;
        lost += other.lost;
    }
};

// Runs `body(first, sockets, counts)` on options.threads threads, the sockets shared out (the
// thread's first socket is number `first` of the run), and merges what they counted.
template <typename Body>
LoadCounts OnThreads(const Options& options, Body body) {
    std::vector<LoadCounts> counts(static_cast<std::size_t>(options.threads));
    std::vector<std::thread> threads;
    int first = 0;
    for (int t = 0; t < options.threads; ++t) {
        const int sockets =
            options.sockets / options.threads + (t < options.sockets % options.threads ? 1 : 0);
        threads.emplace_back(
            [&, t, first, sockets] { body(first, sockets, counts[static_cast<std::size_t>(t)]); });
        first += sockets;
    }
    LoadCounts total;
    for (std::size_t t = 0; t < threads.size(); ++t) {
        threads[t].join();
        total.add(counts[t]);
    }
    return total;
}

// `count` engines, each with one login outstanding, until `end`.
void LoginLoad(int count, Clock::time_point end, const Packets& packets, const Target& target,
               LoadCounts& counts) {
    struct Engine {
        int fd = -1;
        Clock::time_point sent;
    };
    std::vector<Engine> engines;
    for (int i = 0; i < count; ++i) {
        int fd = OpenSocket(inet_addr("127.0.0.1"), 0);
        if (fd >= 0)
            engines.push_back({fd, {}});
    }
    counts.sockets = engines.size();
    std::vector<pollfd> fds;
    for (const Engine& engine : engines)
        fds.push_back({engine.fd, POLLIN, 0});
    for (Engine& engine : engines) {
        engine.sent = Clock::now();
        target.send(engine.fd, packets.staleLogin);
    }
    uint8_t buffer[4096];
    while (Clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 100) < 0)
            break;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < engines.size(); ++i) {
            Engine& engine = engines[i];
            bool answered = false;
            if ((fds[i].revents & POLLIN) != 0) {
                ssize_t n;
                while ((n = ::recv(engine.fd, buffer, sizeof buffer, 0)) > 0) {
                    if (buffer[0] == kMsgIntroducePeer) {
                        AnswerIntroduction(engine.fd, buffer, static_cast<std::size_t>(n));
                        continue;
                    }
                    ++counts.answers[buffer[0]];
                    answered = true;
                }
            }
            if (answered) {
                counts.answerMs.push_back(
                    std::chrono::duration<double, std::milli>(now - engine.sent).count());
                // A keep-alive between logins, as a registered engine sends them.
                target.send(engine.fd, packets.keepAlive);
            } else if (now - engine.sent > std::chrono::seconds(1)) {
                // A lost answer counts in the answer times as the second waited for it.
                ++counts.lost;
                counts.answerMs.push_back(1000.0);
            } else {
                continue;
            }
            engine.sent = Clock::now();
            target.send(engine.fd, packets.staleLogin);
        }
    }
    for (const Engine& engine : engines)
        ::close(engine.fd);
}

int Load(const Options& options, const Packets& packets, const Target& target) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(options.seconds);
    LoadCounts counts = OnThreads(options, [&](int, int sockets, LoadCounts& mine) {
        LoginLoad(sockets, end, packets, target, mine);
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const AnswerSummary summary = Summarize(counts.answerMs, counts.lost);
    std::printf(
        "load sockets=%zu threads=%d seconds=%.2f answered=%zu logins_per_second=%.0f "
        "p50_ms=%.3f p99_ms=%.3f offers=%d busy=%d lost=%d\n",
        counts.sockets, options.threads, seconds, summary.answered, summary.answered / seconds,
        summary.p50Ms, summary.p99Ms, counts.answers[kMsgUpdateOffer], counts.answers[kMsgBusy],
        counts.lost);
    return summary.answered == 0 ? 1 : 0;
}

int Flood(const Options& options, const Packets& packets, const Target& target) {
    // The flood: one address, one source port per login, the current release claimed.
    std::vector<int> fds;
    const auto start = Clock::now();
    for (int i = 0; i < options.logins; ++i) {
        const auto due = start + std::chrono::microseconds(1'000'000LL * i / options.rate);
        while (Clock::now() < due)
            ::usleep(200);
        int fd = OpenSocket(inet_addr("127.0.0.1"), 0);
        if (fd < 0)
            break;
        target.send(fd, packets.currentLogin);
        fds.push_back(fd);
        if (fds.size() >= 4000)
            break;  // stays within the descriptors a process may hold
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::map<int, int> answers;
    // The flood stands for forged senders: none answers the server's check of its address.
    // Every answer has arrived a moment after the last login.
    ::usleep(200'000);
    for (int fd : fds) {
        ++answers[Receive(fd, 0, nullptr, false)];
        ::close(fd);
    }
    // An engine from elsewhere arrives after the flood.
    int probe = OpenSocket(inet_addr("127.50.0.1"), 0);
    target.send(probe, packets.staleLogin);
    std::vector<uint8_t> reply;
    const uint8_t type = Receive(probe, 2000, &reply);
    ::close(probe);
    EngineMessage offer;
    int floodOffered = 0;
    if (type == kMsgUpdateOffer && decodeMessage(reply.data(), reply.size(), offer)) {
        for (int i = 0; i < offer.peerCount; ++i)
            floodOffered += offer.peers[i].address == inet_addr("127.0.0.1");
    }
    std::printf(
        "flood logins=%zu seconds=%.2f admitted=%d busy=%d unanswered=%d "
        "newcomer=%s newcomer_peers=%d newcomer_flood_peers=%d\n",
        fds.size(), seconds, answers[kMsgNothingToUpdate], answers[kMsgBusy], answers[0],
        type == kMsgUpdateOffer ? "offer"
        : type == kMsgBusy      ? "busy"
                                : "none",
        type == kMsgUpdateOffer ? offer.peerCount : 0, floodOffered);
    return 0;
}

// The UDP tracker protocol: a connect (16 bytes) answered with a connection id, then an announce
// (98 bytes) with it, answered with the peers; numbers big-endian.
constexpr uint64_t kTrackerProtocolId = 0x41727101980ULL;
constexpr uint32_t kTrackerConnect = 0;
constexpr uint32_t kTrackerAnnounce = 1;

void PutBe64(uint8_t* at, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}
void PutBe32(uint8_t* at, uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}
uint32_t GetBe32(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

std::vector<uint8_t> TrackerConnect(uint32_t transaction) {
    std::vector<uint8_t> packet(16);
    PutBe64(packet.data(), kTrackerProtocolId);
    PutBe32(packet.data() + 8, kTrackerConnect);
    PutBe32(packet.data() + 12, transaction);
    return packet;
}

// An announce of the one torrent of the run; `left` 0 is a seeder.
std::vector<uint8_t> TrackerAnnounce(const uint8_t* connection, uint32_t transaction, uint32_t peer,
                                     uint64_t left, uint16_t port) {
    std::vector<uint8_t> packet(98, 0);
    std::memcpy(packet.data(), connection, 8);
    PutBe32(packet.data() + 8, kTrackerAnnounce);
    PutBe32(packet.data() + 12, transaction);
    const Sha1Digest torrent = Sha1(std::string_view("server_load torrent"));
    std::memcpy(packet.data() + 16, torrent.data(), 20);
    PutBe32(packet.data() + 36, peer);  // peer id: the peer's number
    PutBe64(packet.data() + 64, left);
    PutBe32(packet.data() + 80, 2);           // event: started
    PutBe32(packet.data() + 92, 0xFFFFFFFF);  // num_want: the default
    packet[96] = static_cast<uint8_t>(port >> 8);
    packet[97] = static_cast<uint8_t>(port);
    return packet;
}

// Waits for the tracker's answer of `action` to `transaction`; its bytes, or empty.
std::vector<uint8_t> TrackerReceive(int fd, uint32_t action, uint32_t transaction, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n >= 8 && GetBe32(buffer) == action && GetBe32(buffer + 4) == transaction)
            return std::vector<uint8_t>(buffer, buffer + n);
        if (n > 0)
            continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return {};
    }
}

int TrackerPreload(const Options& options, const Target& target) {
    const auto start = Clock::now();
    int registered = 0, lost = 0;
    constexpr int kBatch = 64;
    for (int first = 0; first < options.peers; first += kBatch) {
        std::vector<int> fds;
        for (int i = first; i < std::min(first + kBatch, options.peers); ++i) {
            int fd = OpenSocket(PreloadAddress(i), 41000);
            if (fd >= 0)
                fds.push_back(fd);
        }
        std::vector<std::vector<uint8_t>> connected(fds.size());
        for (std::size_t k = 0; k < fds.size(); ++k)
            target.send(fds[k], TrackerConnect(static_cast<uint32_t>(first + k)));
        for (std::size_t k = 0; k < fds.size(); ++k) {
            connected[k] =
                TrackerReceive(fds[k], kTrackerConnect, static_cast<uint32_t>(first + k), 500);
            if (connected[k].size() < 16) {
                ++lost;
                continue;
            }
            target.send(fds[k],
                        TrackerAnnounce(connected[k].data() + 8, static_cast<uint32_t>(first + k),
                                        static_cast<uint32_t>(first + k), 0, 41000));
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (connected[k].size() >= 16)
                registered +=
                    !TrackerReceive(fds[k], kTrackerAnnounce, static_cast<uint32_t>(first + k), 500)
                         .empty();
            ::close(fds[k]);
        }
        if (Clock::now() - start > std::chrono::seconds(kHardLimitSeconds))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("tracker-preload peers=%d registered=%d lost=%d seconds=%.2f\n", options.peers,
                registered, lost, seconds);
    return registered > 0 ? 0 : 1;
}

// Like Load: each socket has one connect + announce pair outstanding; the answer time is from
// the connect to the announce's answer, and a pair unanswered for a second counts as a loss.
void PairLoad(int first, int count, Clock::time_point end, const Target& target,
              LoadCounts& counts) {
    struct Peer {
        int fd = -1;
        Clock::time_point sent;
        uint32_t transaction = 0;
        bool connected = false;
    };
    std::vector<Peer> peers;
    for (int i = 0; i < count; ++i) {
        int fd = OpenSocket(inet_addr("127.0.0.1"), 0);
        if (fd >= 0)
            peers.push_back({fd, {}, 0, false});
    }
    counts.sockets = peers.size();
    std::vector<pollfd> fds;
    for (const Peer& peer : peers)
        fds.push_back({peer.fd, POLLIN, 0});
    // Transaction numbers of each thread's own range.
    uint32_t transactions = static_cast<uint32_t>(first) << 20;
    auto begin = [&](Peer& peer) {
        peer.sent = Clock::now();
        peer.transaction = ++transactions;
        peer.connected = false;
        target.send(peer.fd, TrackerConnect(peer.transaction));
    };
    for (Peer& peer : peers)
        begin(peer);
    uint8_t buffer[4096];
    while (Clock::now() < end) {
        if (::poll(fds.data(), fds.size(), 100) < 0)
            break;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            const uint32_t number = static_cast<uint32_t>(first) + static_cast<uint32_t>(i);
            if ((fds[i].revents & POLLIN) != 0) {
                ssize_t n;
                while ((n = ::recv(peer.fd, buffer, sizeof buffer, 0)) >= 16) {
                    if (GetBe32(buffer + 4) != peer.transaction)
                        continue;
                    if (!peer.connected && GetBe32(buffer) == kTrackerConnect) {
                        peer.connected = true;
                        target.send(peer.fd,
                                    TrackerAnnounce(buffer + 8, peer.transaction, number, 1000,
                                                    static_cast<uint16_t>(50000 + number)));
                    } else if (peer.connected && GetBe32(buffer) == kTrackerAnnounce) {
                        counts.answerMs.push_back(
                            std::chrono::duration<double, std::milli>(now - peer.sent).count());
                        begin(peer);
                    }
                }
            }
            if (now - peer.sent > std::chrono::seconds(1)) {
                ++counts.lost;
                counts.answerMs.push_back(1000.0);
                begin(peer);
            }
        }
    }
    for (const Peer& peer : peers)
        ::close(peer.fd);
}

int TrackerLoad(const Options& options, const Target& target) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(options.seconds);
    LoadCounts counts = OnThreads(options, [&](int first, int sockets, LoadCounts& mine) {
        PairLoad(first, sockets, end, target, mine);
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const AnswerSummary summary = Summarize(counts.answerMs, counts.lost);
    std::printf(
        "tracker-load sockets=%zu threads=%d seconds=%.2f answered=%zu pairs_per_second=%.0f "
        "p50_ms=%.3f p99_ms=%.3f lost=%d\n",
        counts.sockets, options.threads, seconds, summary.answered, summary.answered / seconds,
        summary.p50Ms, summary.p99Ms, counts.lost);
    return summary.answered == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: server_load preload|load|flood [options] (see the source)\n");
        return 2;
    }
    ::alarm(kHardLimitSeconds + 30);
    const Packets packets(options);
    const Target target(options);
    g_serverAddress = inet_addr(options.server.c_str());
    if (options.mode == "preload")
        return Preload(options, packets, target);
    if (options.mode == "load")
        return Load(options, packets, target);
    if (options.mode == "tracker-preload")
        return TrackerPreload(options, target);
    if (options.mode == "tracker-load")
        return TrackerLoad(options, target);
    return Flood(options, packets, target);
}
