#include "engine/src/session/ServerSession.h"

#include <strings.h>
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/src/DebugLog.h"
#include "engine/src/protocol/InternalMessages.h"
#include "engine/src/wire/ByteOrder.h"
#include "engine/src/wire/FixedText.h"
#include "engine/src/wire/SwarmPacket.h"

namespace nexlo {
namespace {

// Pushed by onLoginReply when the server has nothing to update and serving was not already under
// way.
constexpr int kNotifyServing = 107;
// Used both as a status code, which sendStatusReport turns into the character '3', and as the code
// in the post that enterServing makes.
constexpr int kStatusServing = 3;
// Seconds before the next login when an offer names no peers to download from.
constexpr int32_t kNoPeersRetryDelay = 5;
// Probes of port 2, status reports and leaves each give up after this many attempts.
constexpr int32_t kAttempts = 3;
// 5 header bytes, 20 of id, 4 of address, 2 of port and three single bytes: 5 + 20 + 4 + 2 + 3 =
// 34.
constexpr std::size_t kStatusReportSize = 34;
// Laid out like the status report up to offset 31, then a 4-byte random number: 31 + 4 = 35.
constexpr std::size_t kLeaveSize = 35;
// The 4-byte delay starts at offset 25, so 25 + 4 = 29 bytes are the least that hold it.
constexpr std::size_t kBusySize = 29;

// The length is big-endian and counts the header itself, the same rule onServerPacket applies to
// what arrives.
void putHeader(uint8_t* packet, uint8_t type, std::size_t length) {
    packet[0] = type;
    storeBe32(packet + 1, static_cast<uint32_t>(length));
}

}  // namespace

ServerSession::ServerSession() : m_random(std::random_device{}()) {}

void ServerSession::checkThread() {
#ifndef NDEBUG
    // A checked call made before start() adopts its own thread as owner; start() later replaces
    // that owner without a check, so a restart may come from another thread.
    if (m_owner == std::thread::id{})
        m_owner = std::this_thread::get_id();
    assert(m_owner == std::this_thread::get_id() && "ServerSession belongs to WorkerThread");
#endif
}

// Sends nothing itself, having no SessionOutput: the first probe comes from a later onTick, once
// the retry timer reports more than five quiet seconds.
void ServerSession::start(const Config& config, int64_t now) {
    m_owner = std::this_thread::get_id();
    m_config = config;
    m_registered = false;
    m_started = true;
    enter(ServerState::ProbingPort1, now);
}

// State changes go through here so that the retry timer restarts with them. Assigning m_state
// directly would let the new state inherit the old one's timing and attempts.
void ServerSession::enter(ServerState state, int64_t now) {
    m_state = state;
    m_retry.restart(now);
}

// Datagrams for the server pass through here so that m_lastSend covers them all; whatever is sent,
// not just a keep-alive, therefore postpones the next keep-alive.
void ServerSession::sendToServer(std::vector<uint8_t> bytes, uint16_t port, int64_t now,
                                 SessionOutput& out) {
    out.sends.push_back(OutgoingDatagram{m_config.serverAddress, port, std::move(bytes)});
    m_lastSend = now;
}

void ServerSession::sendProbe(uint16_t port, int64_t now, SessionOutput& out) {
    EngineMessage probe;
    probe.type = kMsgProbe;
    probe.number = random32();
    std::vector<uint8_t> bytes(kEncodeCapacity);
    // The buffer starts at full capacity and is cut to the encoded length, because the datagram is
    // sent with exactly the vector's size.
    bytes.resize(encodeMessage(probe, bytes.data(), bytes.size()));
    sendToServer(std::move(bytes), port, now, out);
}

void ServerSession::sendLogin(const SessionContext& context, SessionOutput& out) {
    const UpConfigRecord& record = context.record;
    EngineMessage& login = *m_login;
    login = EngineMessage{};
    login.type = kMsgLogin;
    DigestToHex(record.appId.data(), login.idHex);
    login.address = m_config.localAddress;
    login.port = m_config.localPort;
    DigestToHex(record.appDigest.data(), login.appDigestHex);
    CopyFixedText(login.appVersion, FixedText(record.appVersion));
    CopyFixedText(login.systemText, FixedText(record.systemText));
    DigestToHex(record.iniDigest.data(), login.iniDigestHex);
    CopyFixedText(login.iniVersion, FixedText(record.iniVersion));
    login.natType = m_natType;
    std::vector<uint8_t> bytes(kEncodeCapacity);
    bytes.resize(encodeMessage(login, bytes.data(), bytes.size()));
    enter(ServerState::AwaitingLoginReply, context.now);
    sendToServer(std::move(bytes), m_config.serverPort, context.now, out);
}

std::vector<uint8_t> ServerSession::buildStatusReport(const AppId& appId, uint32_t localAddress,
                                                      uint16_t localPort, uint8_t status,
                                                      uint8_t natType) {
    std::vector<uint8_t> packet(kStatusReportSize);
    putHeader(packet.data(), kMsgStatusReport, packet.size());
    std::memcpy(&packet[5], appId.data(), appId.size());
    // Address and port are already in network order and are copied byte for byte; a storeBe32 here
    // would swap them on a little-endian machine.
    std::memcpy(&packet[25], &localAddress, 4);
    std::memcpy(&packet[29], &localPort, 2);
    packet[31] = status;
    packet[32] = '1';
    // The NAT type goes out as a raw number (0, 1 or 2), unlike the status at offset 31, which is
    // an ASCII digit.
    packet[33] = natType;
    return packet;
}

std::vector<uint8_t> ServerSession::buildLeave(const AppId& appId, uint32_t localAddress,
                                               uint16_t localPort, uint32_t random) {
    std::vector<uint8_t> packet(kLeaveSize);
    putHeader(packet.data(), kMsgLeave, packet.size());
    std::memcpy(&packet[5], appId.data(), appId.size());
    std::memcpy(&packet[25], &localAddress, 4);
    std::memcpy(&packet[29], &localPort, 2);
    storeBe32(&packet[31], random);
    return packet;
}

void ServerSession::sendStatusReport(int code, const SessionContext& context, SessionOutput& out) {
    // Codes 1 to 9 become '1' to '9' and are remembered. Another code, such as the 0 passed by the
    // retry in runStateAction, keeps the stored character, so a retry repeats the last status.
    if (code >= 1 && code <= 9)
        m_statusChar = static_cast<uint8_t>('0' + code);
    sendToServer(buildStatusReport(context.record.appId, m_config.localAddress, m_config.localPort,
                                   m_statusChar, m_natType),
                 m_config.serverPort, context.now, out);
}

// Draws a new random number on each call, so a resent leave normally differs from the one before
// it in its last four bytes.
void ServerSession::sendLeave(const SessionContext& context, SessionOutput& out) {
    sendToServer(
        buildLeave(context.record.appId, m_config.localAddress, m_config.localPort, random32()),
        m_config.serverPort, context.now, out);
}

void ServerSession::schedule(int32_t type, int32_t delay, const uint8_t* data, int32_t length,
                             int64_t now) {
    checkThread();
    ScheduledTask task;
    task.type = type;
    task.delay = delay;
    task.created = now;
    // Stored even when there is no data, because a status report task carries its code in this
    // field with a null pointer.
    task.dataLength = length;
    if (data != nullptr && length > 0)
        task.data.assign(data, data + length);
    m_tasks.push_back(std::move(task));
}

// The code is cut to its low byte, so 259 would be reported as 3. With a delay of 0 the task is
// due at once but still waits for a tick that finds the session idle or given up.
void ServerSession::scheduleStatusReport(int code, int64_t now) {
    schedule(ScheduledTask::kStatusReport, 0, nullptr, code & 0xFF, now);
}

// The leave is queued rather than sent, because a login or status exchange may still be waiting
// for its reply and the session tracks one exchange at a time.
void ServerSession::onServingEnded(int64_t now) {
    checkThread();
    m_servingReport = false;
    schedule(ScheduledTask::kLeave, 0, nullptr, 0, now);
}

void ServerSession::onTick(const SessionContext& context, SessionOutput& out) {
    checkThread();
    if (!m_started)
        return;
    const int64_t now = context.now;
    if (m_registered && now - m_lastSend > static_cast<int64_t>(m_config.keepAlive)) {
        if (m_servingReport) {
            sendStatusReport(kStatusServing, context, out);
        } else {
            EngineMessage keepAlive;
            keepAlive.type = kMsgKeepAlive;
            DigestToHex(context.record.appId.data(), keepAlive.idHex);
            std::vector<uint8_t> bytes(kEncodeCapacity);
            bytes.resize(encodeMessage(keepAlive, bytes.data(), bytes.size()));
            sendToServer(std::move(bytes), m_config.serverPort, now, out);
        }
    }
    runStateAction(context, out);
    if (static_cast<int32_t>(m_state) >= static_cast<int32_t>(ServerState::Idle)) {
        runDueTask(context, out);
    }
}

void ServerSession::runStateAction(const SessionContext& context, SessionOutput& out) {
    const int64_t now = context.now;
    switch (m_state) {
        case ServerState::ProbingPort1:
            if (moreThanFiveSeconds(now)) {
                // Marks the time without counting an attempt, so port 1 is probed for as long as
                // it stays silent.
                m_retry.touch(now);
                sendProbe(m_config.probePort1, now, out);
            }
            break;
        case ServerState::ProbingPort2:
            if (moreThanFiveSeconds(now)) {
                // attempt() returns true once the attempts are used up. Port 2 has then stayed
                // silent, and the probing starts over from port 1 so that both mappings are
                // measured afresh.
                if (m_retry.attempt(now, kAttempts)) {
                    sendProbe(m_config.probePort1, now, out);
                    enter(ServerState::ProbingPort1, now);
                } else {
                    sendProbe(m_config.probePort2, now, out);
                }
            }
            break;
        case ServerState::ReadyToLogin:
            // sendLogin moves the state on to AwaitingLoginReply, so this case runs once per
            // completed probing.
            sendLogin(context, out);
            break;
        case ServerState::AwaitingLoginReply:
            if (moreThanFiveSeconds(now))
                sendLogin(context, out);
            break;
        case ServerState::AwaitingStatusAck:
            if (moreThanFiveSeconds(now)) {
                if (m_retry.attempt(now, kAttempts))
                    enter(ServerState::GivenUp, now);
                else
                    sendStatusReport(0, context, out);
            }
            break;
        case ServerState::AwaitingLeaveAck:
            if (moreThanFiveSeconds(now)) {
                // Giving up does not stop the session: GivenUp still runs scheduled tasks, and the
                // next one brings it back into a waiting state.
                if (m_retry.attempt(now, kAttempts))
                    enter(ServerState::GivenUp, now);
                else
                    sendLeave(context, out);
            }
            break;
        case ServerState::Idle:
        case ServerState::GivenUp:
            break;
    }
}

// Starts at most one task, the first in queue order that is due. A login queued at second 100 with
// delay 5 is passed over until 105, and a status report queued after it with delay 0 goes first.
void ServerSession::runDueTask(const SessionContext& context, SessionOutput& out) {
    const int64_t now = context.now;
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if (now - it->created < it->delay)
            continue;
        // Moved out before the erase, which destroys the element and invalidates the iterator; the
        // loop must therefore return rather than go on.
        ScheduledTask task = std::move(*it);
        m_tasks.erase(it);
        switch (task.type) {
            case ScheduledTask::kLogin:
                sendLogin(context, out);
                break;
            case ScheduledTask::kStatusReport:
                // Entered before sending so that the acknowledgement is recognised and the
                // attempts start anew for this report.
                enter(ServerState::AwaitingStatusAck, now);
                sendStatusReport(task.dataLength & 0xFF, context, out);
                break;
            case ScheduledTask::kLeave:
                enter(ServerState::AwaitingLeaveAck, now);
                sendLeave(context, out);
                break;
            default:
                break;
        }
        return;
    }
}

void ServerSession::onServerPacket(const uint8_t* packet, std::size_t length, uint16_t senderPort,
                                   const SessionContext& context, SessionOutput& out) {
    checkThread();
    if (!m_started || packet == nullptr || length == 0)
        return;
    if (length < kServerHeaderSize || loadBe32(packet + 1) != length) {
        char dump[64] = {};
        std::size_t used = 0;
        for (std::size_t i = 0; i < length && i < 10; ++i) {
            used += static_cast<std::size_t>(
                std::snprintf(dump + used, sizeof dump - used, "%02X ", packet[i]));
        }
        DebugLine("%s收到服务器发来的包长度有误\n", dump);
        return;
    }
    const uint8_t type = packet[0];
    const int64_t now = context.now;

    if (type == kMsgIntroducePeer) {
        auto introduction = std::make_unique<EngineMessage>();
        if (!decodeMessage(packet, length, *introduction)) {
            DebugLine("解码打洞请求包失败\n");
            return;
        }
        out.posts.push_back(
            WorkerPost{kMsgServerEvent, kEventPeerIntroduction, std::move(introduction)});
        return;
    }
    // The swarm extension's answers, in every state: only a server that read this engine's
    // swarm request sends them.
    if (type == kMsgSwarmPeers) {
        SwarmPeers peers;
        if (decodeSwarmPeers(packet, length, peers))
            out.swarmPeers.push_back(std::move(peers));
        return;
    }
    if (type == kMsgPartDigests) {
        PartDigests digests;
        if (decodePartDigests(packet, length, digests))
            out.partDigests.push_back(std::move(digests));
        return;
    }

    switch (m_state) {
        case ServerState::ProbingPort1:
        case ServerState::ProbingPort2: {
            const bool first = m_state == ServerState::ProbingPort1;
            if (type != kMsgProbeReply ||
                senderPort != (first ? m_config.probePort1 : m_config.probePort2)) {
                return;
            }
            EngineMessage reply;
            if (!decodeMessage(packet, length, reply))
                return;
            if (first) {
                m_firstMapping = PeerAddress{reply.address, reply.port};
                enter(ServerState::ProbingPort2, now);
                sendProbe(m_config.probePort2, now, out);
            } else {
                m_secondMapping = PeerAddress{reply.address, reply.port};
                const bool same = m_secondMapping.address == m_firstMapping.address &&
                                  m_secondMapping.port == m_firstMapping.port;
                m_natType = same ? 1 : 2;
                enter(ServerState::ReadyToLogin, now);
            }
            return;
        }
        case ServerState::AwaitingLoginReply:
            if (type == kMsgUpdateOffer || type == kMsgNothingToUpdate) {
                // A short reply is passed on with the fields it had.
                auto reply = std::make_unique<EngineMessage>();
                decodeMessage(packet, length, *reply);
                out.posts.push_back(
                    WorkerPost{kMsgServerEvent, kEventLoginReply, std::move(reply)});
                m_registered = true;
                enter(ServerState::Idle, now);
            } else if (type == kMsgBusy) {
                // The delay sits at offset 25; a busy reply too short to carry it is ignored.
                if (length < kBusySize)
                    return;
                // The delay is unsigned on the wire; beyond the task's signed range it still
                // means "much later", never "at once".
                schedule(ScheduledTask::kLogin,
                         static_cast<int32_t>(std::min<uint32_t>(loadBe32(packet + 25), INT32_MAX)),
                         packet + 5, 20, now);
                m_registered = false;
                enter(ServerState::Idle, now);
            }
            return;
        case ServerState::AwaitingStatusAck:
            if (type == kMsgStatusAck)
                enter(ServerState::Idle, now);
            return;
        case ServerState::AwaitingLeaveAck:
            if (type == kMsgLeaveAck) {
                m_registered = false;
                enter(ServerState::Idle, now);
            }
            return;
        default:
            return;
    }
}

void ServerSession::enterServing(const SessionContext& context, SessionOutput& out) {
    ServingPhase& phase = context.serving;
    phase.servingDeadline.store(context.now + context.supportTime);
    phase.serving.store(1);
    out.posts.push_back(WorkerPost{kMsgScheduleStatus, kStatusServing, nullptr});
    m_servingReport = true;
}

void ServerSession::onLoginReply(std::unique_ptr<EngineMessage> reply,
                                 const SessionContext& context, SessionOutput& out) {
    checkThread();
    if (!reply)
        return;
    m_publicAddress = PeerAddress{reply->address, reply->port};

    if (reply->type == kMsgNothingToUpdate) {
        if (context.serving.serving.load() == 0) {
            DebugLine("没有可更新的资源了，进入提供服务阶段\n");
            out.notifications.push_back(kNotifyServing);
            enterServing(context, out);
        }
        return;
    }
    if (reply->type != kMsgUpdateOffer)
        return;
    if (context.serving.serving.load() != 0 || context.downloading)
        return;
    if (reply->peerCount == 0) {
        schedule(ScheduledTask::kLogin, kNoPeersRetryDelay, nullptr, 0, context.now);
        return;
    }
    const UpConfigRecord& record = context.record;
    auto differs = [](const char* offered, const std::string& held) {
        return strcasecmp(offered, held.c_str()) != 0;
    };
    const std::string appVersion = std::string(FixedText(record.appVersion));
    const std::string iniVersion = std::string(FixedText(record.iniVersion));
    char appDigest[kDigestHexLength + 1];
    char iniDigest[kDigestHexLength + 1];
    DigestToHex(record.appDigest.data(), appDigest);
    DigestToHex(record.iniDigest.data(), iniDigest);

    uint8_t kind;
    if (differs(reply->appVersion, appVersion) || differs(reply->appDigestHex, appDigest)) {
        kind = 0;
    } else if (differs(reply->iniVersion, iniVersion) || differs(reply->iniDigestHex, iniDigest)) {
        kind = 1;
    } else {
        // Up to date without the nothing-to-update reply: serve, but 107 is not posted.
        enterServing(context, out);
        return;
    }
    out.download = DownloadStart{kind, std::move(reply)};
}

void ServerSession::onPeerIntroduction(std::unique_ptr<EngineMessage> introduction,
                                       const SessionContext& context) {
    checkThread();
    if (!introduction)
        return;
    const uint32_t expiry = static_cast<uint32_t>(context.now + 10);
    for (HolePunchRequest& held : m_openings) {
        OpeningBlock& block = held.block;
        if (block.peerAddress == introduction->address && block.peerPort == introduction->port) {
            // Merged: the opening goes on in its own rhythm with the newest identifier.
            DigestFromHex(introduction->idHex, block.id);
            block.expiryTime = expiry;
            block.publicAddress = m_publicAddress.address;
            block.publicPort = m_publicAddress.port;
            return;
        }
    }
    if (m_openings.size() >= kMaxAddressOpenings)
        return;
    HolePunchRequest request;
    OpeningBlock& block = request.block;
    block.peerAddress = introduction->address;
    block.peerPort = introduction->port;
    DigestFromHex(introduction->idHex, block.id);
    block.lastSendTime = static_cast<uint32_t>(context.now);
    block.expiryTime = expiry;
    block.publicAddress = m_publicAddress.address;
    block.publicPort = m_publicAddress.port;
    m_openings.push_back(request);
}

}  // namespace nexlo
