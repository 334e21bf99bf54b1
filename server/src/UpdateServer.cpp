#include "server/src/UpdateServer.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/src/wire/FixedText.h"

namespace nexlo::server {
namespace {

// Engines compare versions without regard to case and digests as hexadecimal text; the server
// decides "up to date" the same way, so both sides agree on what needs a download.
bool SameText(const char* a, const std::string& b) {
    return ::strcasecmp(a, b.c_str()) == 0;
}

bool IsStatusCharacter(uint8_t status) {
    return status == '1' || status == '2' || status == '3';
}

}  // namespace

std::string EndpointText(const PeerAddress& endpoint) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = endpoint.address;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.port));
}

UpdateServer::UpdateServer(std::vector<Release> releases, ServerLimits limits, uint32_t randomSeed)
    : m_releases(std::move(releases)),
      m_limits(limits),
      m_perRelease(m_releases.size(), 0),
      m_random(randomSeed) {}

void UpdateServer::checkThread() const {
    assert(m_owner == std::this_thread::get_id() && "UpdateServer belongs to the service thread");
}

UpdateServer::PeerKey UpdateServer::keyOf(const PeerAddress& endpoint) {
    return uint64_t{endpoint.address} << 16 | endpoint.port;
}

PeerAddress UpdateServer::endpointOf(PeerKey key) {
    return PeerAddress{static_cast<uint32_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF)};
}

const RegisteredPeer* UpdateServer::findPeer(const PeerAddress& endpoint) const {
    auto it = m_peers.find(keyOf(endpoint));
    return it == m_peers.end() ? nullptr : &it->second;
}

const Release* UpdateServer::findRelease(const char* idHex, std::size_t& index) const {
    for (std::size_t i = 0; i < m_releases.size(); ++i) {
        if (m_releases[i].appIdHex == idHex) {
            index = i;
            return &m_releases[i];
        }
    }
    return nullptr;
}

void UpdateServer::send(ServerPort from, const PeerAddress& to, const EngineMessage& message,
                        ServerOutput& out) {
    OutgoingDatagram datagram{from, to, std::vector<uint8_t>(kEncodeCapacity)};
    datagram.bytes.resize(encodeMessage(message, datagram.bytes.data(), datagram.bytes.size()));
    if (!datagram.bytes.empty())
        out.sends.push_back(std::move(datagram));
}

void UpdateServer::onDatagram(ServerPort port, const PeerAddress& sender, const uint8_t* data,
                              std::size_t length, int64_t now, ServerOutput& out) {
    checkThread();
    if (now - m_lastExpiry >= 1)
        expire(now, out);
    // Nobody answers to address 0 or port 0; such a sender can only be forged.
    if (sender.address == 0 || sender.port == 0)
        return ignore();
    auto message = std::make_unique<EngineMessage>();
    if (!decodeMessage(data, length, *message))
        return ignore();
    if (port != ServerPort::Main) {
        if (message->type != kMsgProbe)
            return ignore();
        return onProbe(port, sender, *message, out);
    }
    switch (message->type) {
        case kMsgLogin:
            return onLogin(sender, *message, now, out);
        case kMsgStatusReport:
            return onStatusReport(sender, *message, now, out);
        case kMsgKeepAlive:
            return onKeepAlive(sender, *message, now);
        case kMsgLeave:
            return onLeave(sender, *message, out);
        default:
            return ignore();
    }
}

void UpdateServer::onProbe(ServerPort port, const PeerAddress& sender, const EngineMessage& probe,
                           ServerOutput& out) {
    auto reply = std::make_unique<EngineMessage>();
    reply->type = kMsgProbeReply;
    reply->number = probe.number;
    reply->address = sender.address;
    reply->port = sender.port;
    send(port, sender, *reply, out);
}

bool UpdateServer::admitLogin(const PeerAddress& sender, const EngineMessage& login,
                              std::size_t release, int64_t now, ServerOutput& out) {
    if (now != m_loadSecond) {
        m_loadSecond = now;
        m_loadCount = 0;
    }
    const char* reason = nullptr;
    if (m_loadCount >= m_limits.maxLoginsPerSecond) {
        reason = "too many logins this second";
    } else {
        ++m_loadCount;
        auto fits = [&] {
            auto it = m_peers.find(keyOf(sender));
            const bool known = it != m_peers.end();
            if (known && it->second.release == release)
                return true;
            return (known || m_peers.size() < m_limits.maxPeers) &&
                   m_perRelease[release] < m_limits.maxPeersPerApp;
        };
        if (!fits()) {
            expire(now, out);
            if (!fits())
                reason = "the peer table is full";
        }
    }
    if (reason == nullptr)
        return true;
    auto busy = std::make_unique<EngineMessage>();
    busy->type = kMsgBusy;
    std::memcpy(busy->idHex, login.idHex, sizeof busy->idHex);
    busy->delay = m_limits.busyDelay;
    send(ServerPort::Main, sender, *busy, out);
    out.log.push_back("login from " + EndpointText(sender) + ": busy (" + reason + "), retry in " +
                      std::to_string(m_limits.busyDelay) + " s");
    return false;
}

void UpdateServer::onLogin(const PeerAddress& sender, const EngineMessage& login, int64_t now,
                           ServerOutput& out) {
    std::size_t index = 0;
    const Release* release = findRelease(login.idHex, index);
    if (release == nullptr)
        return ignore();
    if (!admitLogin(sender, login, index, now, out))
        return;

    const bool holdsApp = SameText(login.appVersion, release->app.version) &&
                          SameText(login.appDigestHex, release->app.digestHex);
    const bool holdsIni = SameText(login.iniVersion, release->ini.version) &&
                          SameText(login.iniDigestHex, release->ini.digestHex);
    auto [it, added] = m_peers.try_emplace(keyOf(sender));
    RegisteredPeer& peer = it->second;
    if (added) {
        ++m_perRelease[index];
    } else if (peer.release != index) {
        --m_perRelease[peer.release];
        ++m_perRelease[index];
    }
    peer.release = index;
    peer.local = PeerAddress{login.address, login.port};
    peer.appVersion.assign(login.appVersion,
                           ::strnlen(login.appVersion, RegisteredPeer::kKeptVersionLength));
    peer.iniVersion.assign(login.iniVersion,
                           ::strnlen(login.iniVersion, RegisteredPeer::kKeptVersionLength));
    peer.natType = login.natType;
    peer.lastHeard = now;
    peer.holdsCurrent = holdsApp && holdsIni;
    peer.serving = peer.holdsCurrent;

    auto reply = std::make_unique<EngineMessage>();
    CopyFixedText(reply->idHex, release->appIdHex);
    CopyFixedText(reply->appVersion, release->app.version);
    CopyFixedText(reply->appDigestHex, release->app.digestHex);
    CopyFixedText(reply->iniVersion, release->ini.version);
    CopyFixedText(reply->iniDigestHex, release->ini.digestHex);
    reply->address = sender.address;
    reply->port = sender.port;
    const std::string who = "login from " + EndpointText(sender) + " (" + release->appName + ")";
    if (peer.holdsCurrent) {
        reply->type = kMsgNothingToUpdate;
        send(ServerPort::Main, sender, *reply, out);
        out.log.push_back(who + ": nothing to update");
        return;
    }

    std::vector<PeerAddress> holders = chooseHolders(index, sender, now);
    // Each holder learns of the downloader first, so that it opens its side towards it while the
    // downloader starts greeting it.
    auto introduction = std::make_unique<EngineMessage>();
    introduction->type = kMsgIntroducePeer;
    CopyFixedText(introduction->idHex, release->appIdHex);
    introduction->address = sender.address;
    introduction->port = sender.port;
    CopyFixedText(introduction->appVersion, release->app.version);
    CopyFixedText(introduction->iniVersion, release->ini.version);
    std::string listed;
    for (const PeerAddress& holder : holders) {
        send(ServerPort::Main, holder, *introduction, out);
        listed += " " + EndpointText(holder);
    }

    reply->type = kMsgUpdateOffer;
    reply->appSize = release->app.size;
    reply->iniSize = release->ini.size;
    reply->peerCount = static_cast<uint16_t>(holders.size());
    for (std::size_t i = 0; i < holders.size(); ++i)
        reply->peers[i] = holders[i];
    send(ServerPort::Main, sender, *reply, out);
    out.log.push_back(who + ": offer of " + (holdsApp ? "configuration " : "application ") +
                      (holdsApp ? release->ini.version : release->app.version) + " with " +
                      std::to_string(holders.size()) + " peer(s)" + listed);
}

std::vector<PeerAddress> UpdateServer::chooseHolders(std::size_t release, const PeerAddress& except,
                                                     int64_t now) {
    std::vector<PeerAddress> candidates;
    const PeerKey self = keyOf(except);
    for (const auto& [key, peer] : m_peers) {
        if (key != self && peer.release == release && peer.serving && peer.holdsCurrent &&
            now - peer.lastHeard <= m_limits.peerTimeout) {
            candidates.push_back(endpointOf(key));
        }
    }
    // A partial shuffle: the first `count` entries are a uniform random choice.
    const std::size_t count = std::min(candidates.size(), kMaxOfferPeers);
    for (std::size_t i = 0; i < count; ++i) {
        std::uniform_int_distribution<std::size_t> pick(i, candidates.size() - 1);
        std::swap(candidates[i], candidates[pick(m_random)]);
    }
    candidates.resize(count);
    return candidates;
}

void UpdateServer::onStatusReport(const PeerAddress& sender, const EngineMessage& report,
                                  int64_t now, ServerOutput& out) {
    std::size_t index = 0;
    const Release* release = findRelease(report.idHex, index);
    if (release == nullptr || !IsStatusCharacter(report.status))
        return ignore();
    auto it = m_peers.find(keyOf(sender));
    if (it != m_peers.end() && it->second.release == index) {
        RegisteredPeer& peer = it->second;
        peer.lastHeard = now;
        peer.natType = report.natType;
        // "3" is up to date and serving; "1" and "2" mean a file was just installed and a new
        // login with the new versions follows.
        peer.serving = report.status == '3' && peer.holdsCurrent;
    }
    auto ack = std::make_unique<EngineMessage>();
    ack->type = kMsgStatusAck;
    std::memcpy(ack->idHex, report.idHex, sizeof ack->idHex);
    ack->status = report.status;
    ack->result = report.result;
    send(ServerPort::Main, sender, *ack, out);
    out.log.push_back("status " + std::string(1, static_cast<char>(report.status)) + " from " +
                      EndpointText(sender) + " (" + release->appName + ")");
}

void UpdateServer::onKeepAlive(const PeerAddress& sender, const EngineMessage& keepAlive,
                               int64_t now) {
    std::size_t index = 0;
    auto it = m_peers.find(keyOf(sender));
    if (findRelease(keepAlive.idHex, index) == nullptr || it == m_peers.end() ||
        it->second.release != index) {
        return ignore();
    }
    RegisteredPeer& peer = it->second;
    peer.lastHeard = now;
    // A serving engine keeps alive with status reports; a plain keep-alive means it has stopped
    // serving (its leave was lost): it stays registered but is no longer offered as a holder.
    peer.serving = false;
}

void UpdateServer::onLeave(const PeerAddress& sender, const EngineMessage& leave,
                           ServerOutput& out) {
    std::size_t index = 0;
    const Release* release = findRelease(leave.idHex, index);
    if (release == nullptr)
        return ignore();
    auto it = m_peers.find(keyOf(sender));
    if (it != m_peers.end() && it->second.release == index)
        removePeer(it);
    // Acknowledged even when unknown (after a server restart), so the engine stops repeating it.
    auto ack = std::make_unique<EngineMessage>();
    ack->type = kMsgLeaveAck;
    std::memcpy(ack->idHex, leave.idHex, sizeof ack->idHex);
    ack->number = leave.number;
    send(ServerPort::Main, sender, *ack, out);
    out.log.push_back("leave from " + EndpointText(sender) + " (" + release->appName + ")");
}

void UpdateServer::removePeer(std::map<PeerKey, RegisteredPeer>::iterator it) {
    --m_perRelease[it->second.release];
    m_peers.erase(it);
}

void UpdateServer::replaceReleases(std::vector<Release> releases, ServerOutput& out) {
    checkThread();
    auto sameFile = [](const ReleaseFile& a, const ReleaseFile& b) {
        return a.version == b.version && a.digestHex == b.digestHex && a.size == b.size;
    };
    std::vector<std::size_t> newIndex(m_releases.size(), releases.size());
    std::vector<bool> changed(m_releases.size(), true);
    for (std::size_t i = 0; i < m_releases.size(); ++i) {
        for (std::size_t j = 0; j < releases.size(); ++j) {
            if (releases[j].appId == m_releases[i].appId) {
                newIndex[i] = j;
                changed[i] = !sameFile(releases[j].app, m_releases[i].app) ||
                             !sameFile(releases[j].ini, m_releases[i].ini);
            }
        }
        if (newIndex[i] == releases.size()) {
            out.log.push_back("catalogue: " + m_releases[i].appName +
                              " is no longer published; its peers are dropped");
        } else if (changed[i]) {
            out.log.push_back("catalogue: " + releases[newIndex[i]].appName + " now offers " +
                              releases[newIndex[i]].app.version + " / " +
                              releases[newIndex[i]].ini.version);
        }
    }
    std::vector<std::size_t> counts(releases.size(), 0);
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        RegisteredPeer& peer = it->second;
        const std::size_t old = peer.release;
        if (newIndex[old] == releases.size()) {
            it = m_peers.erase(it);
            continue;
        }
        peer.release = newIndex[old];
        if (changed[old]) {
            peer.holdsCurrent = false;
            peer.serving = false;
        }
        ++counts[peer.release];
        ++it;
    }
    m_releases = std::move(releases);
    m_perRelease = std::move(counts);
}

void UpdateServer::expire(int64_t now, ServerOutput& out) {
    checkThread();
    m_lastExpiry = now;
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        auto current = it++;
        if (now - current->second.lastHeard > m_limits.peerTimeout) {
            out.log.push_back("expired " + EndpointText(endpointOf(current->first)) + " (" +
                              m_releases[current->second.release].appName + ")");
            removePeer(current);
        }
    }
}

}  // namespace nexlo::server
