/*
 * Decides how to answer each datagram and appends packets, log lines and notices to a ServerOutput
 * instead of sending them. An engine message goes through decide(), which settles it at once or
 * describes a registry call, then the call itself, then finish(), which turns the result into
 * answers; onBurst() groups such calls where the registry allows it. A sender whose address is not
 * yet shown is challenged, and its request waits in m_routes until onAddressOpening() receives the
 * token back. m_releases and m_releaseKeys share their indices and have to change together.
 */
#include "server/src/UpdateServer.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "engine/src/wire/FixedText.h"
#include "engine/src/wire/PeerPacket.h"
#include "engine/src/wire/SwarmPacket.h"
#include "server/src/MemoryRegistry.h"

namespace nexlo::server {
namespace {

// Engines compare versions without regard to case and digests as hexadecimal text; the server
// decides "up to date" the same way, so both sides agree on what needs a download.
bool SameText(const char* a, const std::string& b) {
    // Tests for equality, not order: "1.2B" matches "1.2b", but an engine with 2.0 differs from a
    // published 1.9 and is offered the 1.9.
    return ::strcasecmp(a, b.c_str()) == 0;
}

// The status is an ASCII character, so a byte with the value 1 is not accepted where '1' is.
bool IsStatusCharacter(uint8_t status) {
    return status == '1' || status == '2' || status == '3';
}

}  // namespace

// Endpoints are kept in network byte order. inet_ntop() expects the address that way, so only the
// port is converted.
std::string EndpointText(const PeerAddress& endpoint) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = endpoint.address;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.port));
}

// Both versions and both digests are part of the key, so a file rebuilt under the same version
// makes a new release whose holders are counted from zero.
std::string ReleaseKey(const Release& release) {
    return release.appIdHex + "/" + release.app.version + "/" + release.app.digestHex + "/" +
           release.ini.version + "/" + release.ini.digestHex;
}

// Uses a MemoryRegistry built from the same limits; randomSeed goes to that registry alone.
UpdateServer::UpdateServer(std::vector<Release> releases, ServerLimits limits, uint32_t randomSeed)
    : UpdateServer(std::move(releases), limits,
                   std::make_unique<MemoryRegistry>(limits, randomSeed)) {}

// The routes are seeded from the system's random source, so a fixed seed for the registry does not
// make them repeatable.
UpdateServer::UpdateServer(std::vector<Release> releases, ServerLimits limits,
                           std::unique_ptr<PeerRegistry> registry)
    : m_releases(std::move(releases)),
      m_limits(limits),
      m_registry(std::move(registry)),
      m_routes(limits.routes, static_cast<uint32_t>(std::random_device{}())),
      m_loginBudget(limits.loginsPerAddress, limits.loginsPerPrefix, limits.maxSources),
      m_challengeBudget(SourceRate{}, limits.challengesPerPrefix, limits.maxSources) {
    for (const Release& release : m_releases)
        m_releaseKeys.push_back(ReleaseKey(release));
}

// An assertion, so it checks nothing in builds with NDEBUG.
void UpdateServer::checkThread() const {
    assert(m_owner == std::this_thread::get_id() && "UpdateServer belongs to the service thread");
}

std::optional<PeerRecord> UpdateServer::findPeer(const PeerAddress& endpoint) {
    PeerRecord record;
    if (!m_registry->find(endpoint, record))
        return std::nullopt;
    return record;
}

// The outcome of the registry call is not looked at; the count is 0 if the registry writes nothing
// to it.
std::size_t UpdateServer::peerCount() {
    std::size_t count = 0;
    m_registry->peerCount(count);
    return count;
}

// `release` is an index into m_releases; at() throws std::out_of_range for one beyond the end.
std::size_t UpdateServer::peerCount(std::size_t release) {
    std::size_t count = 0;
    m_registry->peerCount(m_releases.at(release).appIdHex, count);
    return count;
}

void UpdateServer::takeNotices(ServerOutput& out) {
    m_registry->takeNotices(out.notices);
}

// Compares the id exactly, including letter case. `index` is written only on a match, and stays
// usable only until replaceReleases() swaps the list.
const Release* UpdateServer::findRelease(const char* idHex, std::size_t& index) const {
    for (std::size_t i = 0; i < m_releases.size(); ++i) {
        if (m_releases[i].appIdHex == idHex) {
            index = i;
            return &m_releases[i];
        }
    }
    return nullptr;
}

// Encodes into m_encoded, a buffer shared by the packets built this way. sendEncoded() copies it
// at once, so the next message may overwrite it.
void UpdateServer::send(ServerPort from, const PeerAddress& to, const EngineMessage& message,
                        ServerOutput& out) {
    sendEncoded(from, to, encodeMessage(message, m_encoded, sizeof m_encoded), out);
}

// `count` is the number of bytes waiting in m_encoded; 0 means there is no packet, and nothing is
// queued.
void UpdateServer::sendEncoded(ServerPort from, const PeerAddress& to, std::size_t count,
                               ServerOutput& out) {
    if (count > 0)
        out.sends.push_back(
            OutgoingDatagram{from, to, std::vector<uint8_t>(m_encoded, m_encoded + count)});
}

// Recognises the two packets that are not EngineMessages by their first byte, on the main port
// only. On a probe port the same bytes go to decodeMessage() like the rest.
bool UpdateServer::standsAlone(ServerPort port, const uint8_t* data, std::size_t length) {
    return port == ServerPort::Main && length > 0 &&
           (data[0] == kMsgSwarmRequest || (length >= 2 && data[0] == kPeerOpenAddress));
}

void UpdateServer::onStandalone(const PeerAddress& sender, const uint8_t* data, std::size_t length,
                                int64_t now, const PeerAddress& reached, ServerOutput& out) {
    // Reading the first byte relies on standsAlone() having found the datagram non-empty.
    if (data[0] == kMsgSwarmRequest)
        return onSwarmRequest(sender, data, length, now, out);
    onAddressOpening(sender, data, length, now, reached, out);
}

void UpdateServer::onDatagram(ServerPort port, const PeerAddress& sender, const uint8_t* data,
                              std::size_t length, int64_t now, const PeerAddress& reached,
                              ServerOutput& out) {
    checkThread();
    // Expiry comes first, so that a decision is not based on peers or budgets that have run out.
    // Time is in whole seconds, so this runs at most once in each as the clock advances.
    if (now - m_lastExpiry >= 1)
        expire(now, out);
    // Nobody answers to address 0 or port 0; such a sender can only be forged.
    if (sender.address == 0 || sender.port == 0)
        return ignore();
    if (standsAlone(port, data, length))
        return onStandalone(sender, data, length, now, reached, out);
    EngineMessage message;
    if (!decodeMessage(data, length, message))
        return ignore();
    handle(port, sender, message, now, reached, out);
}

// Carries one message through all three steps. It serves single datagrams and also a login that
// waited for its sender's address to be shown.
void UpdateServer::handle(ServerPort port, const PeerAddress& sender, const EngineMessage& message,
                          int64_t now, const PeerAddress& reached, ServerOutput& out) {
    RegistryCall call;
    Decided decided;
    if (!decide(port, sender, message, now, reached, call, decided, out))
        return;
    m_registry->call(call, now);
    // Collected before finish(), which may register the sender again and bring notices of its own;
    // those have to come after these.
    takeNotices(out);
    finish(sender, message, call, decided, now, reached, out);
}

// Handles the datagrams one by one when the registry cannot take calls together. Otherwise it
// gathers calls until a packet depends on an earlier result, then flushes. The answers leave in
// the order of the packets either way.
void UpdateServer::onBurst(const std::vector<ReceivedDatagram>& burst, int64_t now,
                           ServerOutput& out) {
    if (!m_registry->pipelines()) {
        for (const ReceivedDatagram& datagram : burst) {
            onDatagram(datagram.port, datagram.sender, datagram.data, datagram.length, now,
                       datagram.reached, out);
        }
        return;
    }
    checkThread();
    if (now - m_lastExpiry >= 1)
        expire(now, out);
    // The packets decided so far whose registry calls go together. Until they are finished each
    // packet writes to an output of its own, so that the answers keep the packets' order.
    struct Waiting {
        // Points into the caller's burst, which stays unchanged until onBurst() returns. Entry i
        // of `waiting` belongs to entry i of `calls`.
        const ReceivedDatagram* datagram;
        std::unique_ptr<EngineMessage> message;
        Decided decided;
        // An index and not a pointer, because `slots` may move its elements while it grows.
        std::size_t slot;
    };
    std::vector<ServerOutput> slots;
    std::vector<RegistryCall> calls;
    std::vector<Waiting> waiting;
    // Senders of waiting calls whose answer may lead to a registration or a check of the sender.
    std::vector<PeerAddress> followUps;
    // Makes the gathered calls, finishes their packets and empties the lists. Run even without
    // calls, it still passes on slots that decide() filled alone.
    auto flush = [&] {
        for (std::size_t first = 0; first < calls.size();) {
            // Returns the end of the calls made so far, which may be short of the list. If it
            // returns 2 for five calls, packets 0 and 1 are finished before the calls from 2 on
            // are made, so the later calls see any registration the first two led to.
            const std::size_t end = m_registry->callInOrder(calls, first, now);
            assert(end > first);
            takeNotices(out);
            for (; first < end; ++first) {
                const Waiting& item = waiting[first];
                ServerOutput& slot = slots[item.slot];
                finish(item.datagram->sender, *item.message, calls[first], item.decided, now,
                       item.datagram->reached, slot);
                // A registration again asked the registry: its notices come in call order.
                std::move(slot.notices.begin(), slot.notices.end(),
                          std::back_inserter(out.notices));
                slot.notices.clear();
            }
        }
        // Slots are joined in packet order, including those of packets that needed no registry
        // call, such as probes. Their notices were already taken over.
        for (ServerOutput& slot : slots) {
            std::move(slot.sends.begin(), slot.sends.end(), std::back_inserter(out.sends));
            std::move(slot.log.begin(), slot.log.end(), std::back_inserter(out.log));
        }
        slots.clear();
        calls.clear();
        waiting.clear();
        followUps.clear();
    };
    for (const ReceivedDatagram& datagram : burst) {
        const PeerAddress& sender = datagram.sender;
        if (sender.address == 0 || sender.port == 0) {
            ignore();
            continue;
        }
        if (standsAlone(datagram.port, datagram.data, datagram.length)) {
            // A standalone packet may ask the registry itself and writes straight to `out`, so the
            // packets before it have to be complete first.
            flush();
            onStandalone(sender, datagram.data, datagram.length, now, datagram.reached, out);
            continue;
        }
        auto message = std::make_unique<EngineMessage>();
        if (!decodeMessage(datagram.data, datagram.length, *message)) {
            ignore();
            continue;
        }
        // decideLogin() reads the routes and takes from the login budget now, while an earlier
        // packet may still do so in finish(). When that could change this login's outcome, the
        // earlier packets are finished first.
        if (datagram.port == ServerPort::Main && message->type == kMsgLogin &&
            !settledBefore(sender, followUps, now))
            flush();
        ServerOutput& slot = slots.emplace_back();
        // A new output does not know whether anyone logs, so the flag is handed down.
        slot.logging = out.logging;
        RegistryCall call;
        Decided decided;
        // The packet is already settled; whatever it answered stays in its slot and keeps its
        // place.
        if (!decide(datagram.port, sender, *message, now, datagram.reached, call, decided, slot))
            continue;
        // Noted only after decide(), so a sender is compared with the packets before it and not
        // with itself.
        if (call.rejoins)
            followUps.push_back(sender);
        calls.push_back(std::move(call));
        waiting.push_back(Waiting{&datagram, std::move(message), decided, slots.size() - 1});
    }
    flush();
}

// Tells whether a login can be decided now, although the packets of `followUps` may still register
// or challenge their senders. A false costs only an earlier flush.
bool UpdateServer::settledBefore(const PeerAddress& sender,
                                 const std::vector<PeerAddress>& followUps, int64_t now) {
    if (followUps.empty())
        return true;
    // Counts how often the waiting packets could draw on the same allowances. Two from this
    // address and one from a neighbour in its network give sameAddress 2 and sameNetwork 3, as an
    // equal address also has an equal prefix.
    std::size_t sameAddress = 0;
    std::size_t sameNetwork = 0;
    bool sameSender = false;
    for (const PeerAddress& earlier : followUps) {
        sameAddress += earlier.address == sender.address;
        sameNetwork += PrefixOf(earlier.address) == PrefixOf(sender.address);
        sameSender = sameSender || earlier == sender;
        // A bucket made for the earlier sender would push out another one, maybe this one's.
        if (m_loginBudget.pushesOut(earlier.address) ||
            m_challengeBudget.pushesOut(earlier.address))
            return false;
    }
    // A login waits while the request kept for the sender's check would be another one.
    if (sameSender && !m_routes.shown(sender, now))
        return false;
    // Both budgets have to agree, since a waiting packet may end in rejoin(), which takes from the
    // first, or in challenge(), which takes from the second.
    return m_loginBudget.settled(sender.address, now, sameAddress, sameNetwork) &&
           m_challengeBudget.settled(sender.address, now, sameAddress, sameNetwork);
}

// Returns true when `call` is filled in and the registry has to be asked, after which finish()
// must follow. False means the datagram is done with, whether answered or ignored.
bool UpdateServer::decide(ServerPort port, const PeerAddress& sender, const EngineMessage& message,
                          int64_t now, const PeerAddress& reached, RegistryCall& call,
                          Decided& decided, ServerOutput& out) {
    // The probe ports accept probes and nothing else, while a probe sent to the main port falls to
    // the default case below and is ignored.
    if (port != ServerPort::Main) {
        if (message.type != kMsgProbe) {
            ignore();
            return false;
        }
        onProbe(port, sender, message, out);
        return false;
    }
    switch (message.type) {
        case kMsgLogin:
            return decideLogin(sender, message, now, reached, call, decided, out);
        case kMsgStatusReport:
        case kMsgKeepAlive:
        case kMsgLeave:
            return decideHeard(sender, message, call, decided);
        default:
            ignore();
            return false;
    }
}

// The default case is a leave: decide() lets only four message types reach the registry, and the
// other three are named here.
void UpdateServer::finish(const PeerAddress& sender, const EngineMessage& message,
                          const RegistryCall& call, const Decided& decided, int64_t now,
                          const PeerAddress& reached, ServerOutput& out) {
    switch (message.type) {
        case kMsgLogin:
            return finishLogin(sender, message, call, decided, out);
        case kMsgStatusReport:
            return finishStatusReport(sender, message, call, decided, now, reached, out);
        case kMsgKeepAlive:
            return finishKeepAlive(sender, message, call, decided, now, reached, out);
        default:
            return finishLeave(sender, message, decided, out);
    }
}

// Reports the endpoint the server saw, which behind a NAT differs from the engine's own. The reply
// leaves from the port that was asked, since a NAT may refuse it from another, and returns the
// number so the engine can match it.
void UpdateServer::onProbe(ServerPort port, const PeerAddress& sender, const EngineMessage& probe,
                           ServerOutput& out) {
    EngineMessage reply;
    reply.type = kMsgProbeReply;
    reply.number = probe.number;
    reply.address = sender.address;
    reply.port = sender.port;
    send(port, sender, reply, out);
}

// Serves both refusals of a login: by the source budget before the registry is asked, and by the
// registry's own admission. The reason is counted and logged, but the engine gets only the delay.
void UpdateServer::sendBusy(const PeerAddress& sender, const EngineMessage& login, Admission why,
                            ServerOutput& out) {
    ++m_counters.busyReplies[static_cast<std::size_t>(why)];
    EngineMessage busy;
    busy.type = kMsgBusy;
    std::memcpy(busy.idHex, login.idHex, sizeof busy.idHex);
    busy.delay = m_limits.busyDelay;
    send(ServerPort::Main, sender, busy, out);
    if (out.logging)
        out.log.push_back("login from " + EndpointText(sender) + ": busy (" + AdmissionText(why) +
                          "), retry in " + std::to_string(m_limits.busyDelay) + " s");
}

// Introduces the server itself as if it were a peer, with a token in place of the id. An engine
// that really receives at this address opens towards that peer and so returns the token to
// onAddressOpening().
void UpdateServer::challenge(const PeerAddress& sender, const Release& release,
                             const EngineMessage& request, int64_t now, const PeerAddress& reached,
                             ServerOutput& out) {
    // The endpoint is checked before the budget, so a datagram whose target address is unknown
    // uses up no allowance.
    if (reached.address == 0 || reached.port == 0 || !m_challengeBudget.take(sender.address, now))
        return ignore();
    // The request is kept until the token returns, so the engine need not repeat it.
    m_routes.wait(sender, request, now);
    ++m_counters.challenges;
    const RouteToken token = m_routes.token(sender, now);
    EngineMessage introduction;
    introduction.type = kMsgIntroducePeer;
    DigestToHex(token.data(), introduction.idHex);
    introduction.address = reached.address;
    introduction.port = reached.port;
    CopyFixedText(introduction.appVersion, release.app.version);
    CopyFixedText(introduction.iniVersion, release.ini.version);
    send(ServerPort::Main, sender, introduction, out);
}

// Takes the token back from a challenged sender, marks its address as shown and carries on with
// the request that waited. A wrong or outdated token changes nothing.
void UpdateServer::onAddressOpening(const PeerAddress& sender, const uint8_t* data,
                                    std::size_t length, int64_t now, const PeerAddress& reached,
                                    ServerOutput& out) {
    OpeningBlock block;
    RouteToken token;
    if (!readOpenAddress(data, length, block))
        return ignore();
    std::copy(std::begin(block.id), std::end(block.id), token.begin());
    if (!m_routes.accepts(sender, token, now))
        return ignore();
    // Read before the mark is set, so that a repeated opening from a sender still known is not
    // counted again.
    const bool known = m_routes.shown(sender, now);
    m_routes.markShown(sender, now);
    if (!known)
        ++m_counters.shown;
    // The request is taken out, so a second copy of the opening finds none and does not register
    // the sender twice.
    std::unique_ptr<EngineMessage> waiting = m_routes.takeWaiting(sender, now);
    if (!waiting)
        return;
    switch (waiting->type) {
        case kMsgLogin:
            // Starts over from decide(). The address now counts as shown, so the login moves on to
            // its budget and the registry instead of another challenge.
            return handle(ServerPort::Main, sender, *waiting, now, reached, out);
        case kMsgStatusReport:
        case kMsgKeepAlive: {
            std::size_t index = 0;
            // The release is looked up again by its id, because the catalogue may have been
            // replaced while the request waited and an old index could mean another application.
            if (findRelease(waiting->idHex, index) != nullptr) {
                rejoin(sender, index, *waiting,
                       waiting->type == kMsgKeepAlive ? Heard::KeepAlive : Heard::Serving, now,
                       out);
            }
            return;
        }
        default:
            return;
    }
}

// Registers a peer the registry no longer knows from its report or keep-alive, as if it had logged
// in. The peer is sent nothing. If the budget or the registry refuses, the attempt is dropped, and
// a later report that still finds it unknown leads here again.
void UpdateServer::rejoin(const PeerAddress& sender, std::size_t index, const EngineMessage& report,
                          Heard what, int64_t now, ServerOutput& out) {
    const Release& release = m_releases[index];
    // Shares the budget of ordinary logins, so re-registering many peers cannot exceed the rate
    // set for them.
    if (!m_loginBudget.take(sender.address, now))
        return;
    // A serving engine was told that it holds the current release (it never logs in again while
    // it serves), so it counts as a holder of it.
    LoginRequest request;
    request.endpoint = sender;
    PeerRecord& record = request.record;
    record.app = release.appIdHex;
    record.confirmed = true;
    record.local = PeerAddress{report.address, report.port};
    record.natType = report.natType;
    // A keep-alive does not say what the engine holds. Its record keeps an empty `holds`, so it is
    // not drawn as a holder for others.
    if (what == Heard::Serving) {
        record.holds = m_releaseKeys[index];
        record.appVersion = release.app.version.substr(0, PeerRecord::kKeptVersionLength);
        record.iniVersion = release.ini.version.substr(0, PeerRecord::kKeptVersionLength);
    }
    LoginAnswer answer;
    m_registry->login(request, now, answer);
    takeNotices(out);
    if (answer.admission != Admission::Admitted)
        return;
    ++m_counters.rejoined;
    if (out.logging)
        out.log.push_back("rejoined " + EndpointText(sender) + " (" + release.appName + ")" +
                          (what == Heard::Serving ? ": serving" : ""));
}

// Checks the application, then the sender's address, then the budget, and only then describes the
// registration. The order matters: a sender still to be challenged does not spend login allowance.
bool UpdateServer::decideLogin(const PeerAddress& sender, const EngineMessage& login, int64_t now,
                               const PeerAddress& reached, RegistryCall& call, Decided& decided,
                               ServerOutput& out) {
    std::size_t index = 0;
    const Release* release = findRelease(login.idHex, index);
    if (release == nullptr) {
        ignore();
        return false;
    }
    // Nothing is registered, offered or introduced for a sender that has not shown its address:
    // it is answered when its "F" comes back (or at its next login).
    if (!m_routes.shown(sender, now)) {
        challenge(sender, *release, login, now, reached, out);
        if (out.logging)
            out.log.push_back("login from " + EndpointText(sender) + " (" + release->appName +
                              "): introduced to the server first");
        return false;
    }
    // The sender has shown its address by now, so it is told when to try again instead of being
    // ignored.
    if (!m_loginBudget.take(sender.address, now)) {
        sendBusy(sender, login, Admission::SourceBusy, out);
        return false;
    }

    // Kept for finishLogin(), which needs the same release and has to know which of the two files
    // is out of date.
    decided.release = index;
    // Version and digest both have to match, so a damaged or altered file under the right version
    // counts as not held.
    decided.holdsApp = SameText(login.appVersion, release->app.version) &&
                       SameText(login.appDigestHex, release->app.digestHex);
    const bool holdsIni = SameText(login.iniVersion, release->ini.version) &&
                          SameText(login.iniDigestHex, release->ini.digestHex);
    const bool holdsCurrent = decided.holdsApp && holdsIni;
    call.kind = RegistryCall::Kind::Login;
    LoginRequest& request = call.login;
    request.endpoint = sender;
    PeerRecord& record = request.record;
    record.app = release->appIdHex;
    // An empty `holds` marks a downloader; finishLogin() and onSwarmRequest() rely on that. With a
    // matching application but an old configuration, holdsApp is true, holdsCurrent is false and
    // `holds` stays empty.
    record.holds = holdsCurrent ? m_releaseKeys[index] : std::string();
    // The endpoint the engine gives for itself, kept beside the one the server sees in
    // request.endpoint.
    record.local = PeerAddress{login.address, login.port};
    record.appVersion = FixedText(login.appVersion).substr(0, PeerRecord::kKeptVersionLength);
    record.iniVersion = FixedText(login.iniVersion).substr(0, PeerRecord::kKeptVersionLength);
    record.natType = login.natType;
    record.confirmed = true;
    // Holders are drawn in the same registry call as the registration, so an offer needs no second
    // one. An up-to-date engine asks for none.
    if (!holdsCurrent) {
        request.drawFrom = m_releaseKeys[index];
        request.drawCount = kMaxOfferPeers;
    }
    return true;
}

// Turns the registry's answer into a busy reply, "nothing to update" or an offer. It reads the
// record that decideLogin() put into the call, so both work from the same comparison.
void UpdateServer::finishLogin(const PeerAddress& sender, const EngineMessage& login,
                               const RegistryCall& call, const Decided& decided,
                               ServerOutput& out) {
    const Release* release = &m_releases[decided.release];
    const bool holdsApp = decided.holdsApp;
    const bool holdsCurrent = !call.login.record.holds.empty();
    const LoginAnswer& answer = call.answer;
    // Logged before the admission is checked, so evictions are recorded even if the login itself
    // is then refused.
    for (const PeerAddress& evicted : answer.evicted) {
        if (out.logging)
            out.log.push_back("gave up unconfirmed " + EndpointText(evicted) + " (" +
                              release->appName + ") for " + EndpointText(sender));
    }
    if (answer.admission != Admission::Admitted)
        return sendBusy(sender, login, answer.admission, out);
    ++m_counters.logins;

    EngineMessage reply;
    CopyFixedText(reply.idHex, release->appIdHex);
    CopyFixedText(reply.appVersion, release->app.version);
    CopyFixedText(reply.appDigestHex, release->app.digestHex);
    CopyFixedText(reply.iniVersion, release->ini.version);
    CopyFixedText(reply.iniDigestHex, release->ini.digestHex);
    // Tells the engine the endpoint under which the server sees it.
    reply.address = sender.address;
    reply.port = sender.port;
    // A function and not a string, so the text is built only when something is logged.
    auto who = [&] { return "login from " + EndpointText(sender) + " (" + release->appName + ")"; };
    // A login starts over: a downloader asks to join a swarm again once it downloads.
    m_swarms.leave(sender);
    if (holdsCurrent) {
        reply.type = kMsgNothingToUpdate;
        send(ServerPort::Main, sender, reply, out);
        if (out.logging)
            out.log.push_back(who() + ": nothing to update");
        return;
    }

    const std::vector<PeerAddress>& holders = answer.holders;
    // Queued ahead of the offer, so the introductions of the downloader come before the packet
    // that sends it to the holders.
    introduce(sender, *release, holders, out);

    ++m_counters.offers;
    reply.type = kMsgUpdateOffer;
    reply.appSize = release->app.size;
    reply.iniSize = release->ini.size;
    // Limits the count to what the offer can list, even if the registry returned more than it was
    // asked for. With no holders the offer still goes out, with a count of 0.
    reply.peerCount = static_cast<uint16_t>(std::min(holders.size(), kMaxOfferPeers));
    for (std::size_t i = 0; i < reply.peerCount; ++i)
        reply.peers[i] = holders[i];
    send(ServerPort::Main, sender, reply, out);
    if (out.logging) {
        std::string listed;
        for (const PeerAddress& holder : holders)
            listed += " " + EndpointText(holder);
        // Names the file to fetch: the configuration when the application is already current,
        // otherwise the application, even if both are out of date.
        out.log.push_back(who() + ": offer of " + (holdsApp ? "configuration " : "application ") +
                          (holdsApp ? release->ini.version : release->app.version) + " with " +
                          std::to_string(holders.size()) + " peer(s)" + listed);
    }
}

// Announces one downloader to several peers. The packet is the same for each, so it is encoded
// once; nothing may encode into m_encoded before the loop below has copied it.
void UpdateServer::introduce(const PeerAddress& downloader, const Release& release,
                             const std::vector<PeerAddress>& peers, ServerOutput& out) {
    // Each peer learns of the downloader first, so that it opens its side towards it while the
    // downloader starts greeting it. Every server process sends from the one shared address and
    // main port, so the peer's NAT lets the introduction in whichever process it talks to.
    EngineMessage introduction;
    introduction.type = kMsgIntroducePeer;
    CopyFixedText(introduction.idHex, release.appIdHex);
    introduction.address = downloader.address;
    introduction.port = downloader.port;
    CopyFixedText(introduction.appVersion, release.app.version);
    CopyFixedText(introduction.iniVersion, release.ini.version);
    const std::size_t length = encodeMessage(introduction, m_encoded, sizeof m_encoded);
    for (const PeerAddress& peer : peers)
        sendEncoded(ServerPort::Main, peer, length, out);
    m_counters.introductions += peers.size();
}

// Names a swarm by release key and file, so the downloaders of the application and of the
// configuration stay apart, and a changed release starts with new swarms. A kind other than
// kKindApp gives "/ini", so callers check it first.
std::string UpdateServer::swarmFile(std::size_t release, uint8_t kind) const {
    return m_releaseKeys[release] + (kind == kKindApp ? "/app" : "/ini");
}

// Sends the list of downloaders, even an empty one, and after it a second packet with part digests
// if the member asked for them.
void UpdateServer::sendSwarm(const PeerAddress& to, const Release& release, uint8_t kind,
                             const std::vector<PeerAddress>& downloaders, uint32_t firstPart,
                             ServerOutput& out) {
    ++m_counters.swarmAnswers;
    SwarmPeers peers;
    std::memcpy(peers.id, release.appId.data(), sizeof peers.id);
    peers.kind = kind;
    for (const PeerAddress& downloader : downloaders)
        peers.peers.push_back(SwarmPeer{downloader, 0});
    out.sends.push_back(OutgoingDatagram{ServerPort::Main, to, encodeSwarmPeers(peers)});
    const ReleaseFile& file = kind == kKindApp ? release.app : release.ini;
    // A first part beyond the end gets no digests. The check also keeps the subtraction below from
    // wrapping around.
    if (firstPart == kNoPartWanted || firstPart >= file.partDigests.size())
        return;
    PartDigests digests;
    std::memcpy(digests.id, release.appId.data(), sizeof digests.id);
    digests.kind = kind;
    digests.fileSize = file.size;
    digests.firstPart = firstPart;
    // Sends as many digests as fit in one packet or as remain: of 100 with firstPart 90, at most
    // 10. Those after that need another request with a higher first part.
    const std::size_t count = std::min(kMaxDigestsPerPacket, file.partDigests.size() - firstPart);
    digests.digests.assign(file.partDigests.begin() + firstPart,
                           file.partDigests.begin() + firstPart + count);
    out.sends.push_back(OutgoingDatagram{ServerPort::Main, to, encodePartDigests(digests)});
}

// Answers a member's request with other downloaders of the same file, letting the sender join
// first if it is entitled to. A known member within its request budget is served without asking
// the registry.
void UpdateServer::onSwarmRequest(const PeerAddress& sender, const uint8_t* data,
                                  std::size_t length, int64_t now, ServerOutput& out) {
    SwarmRequest request;
    if (!decodeSwarmRequest(data, length, request) ||
        (request.kind != kKindApp && request.kind != kKindIni))
        return ignore();
    char idHex[kDigestHexLength + 1];
    DigestToHex(request.id, idHex);
    std::size_t index = 0;
    const Release* release = findRelease(idHex, index);
    if (release == nullptr)
        return ignore();
    const std::string file = swarmFile(index, request.kind);
    bool joined = false;
    // False has several causes: the sender is new, belongs to another swarm, or has used up its
    // requests for this second. The member() test below separates them, so a member over its
    // budget is not joined afresh, and one of another swarm has to leave that first, for example
    // by a new login.
    if (!m_swarms.heard(file, sender, request.chunksHeld, now)) {
        // Only a registered downloader of this application joins: nothing is sent to an address
        // that has not logged in from it and been offered a file.
        std::optional<PeerRecord> record = findPeer(sender);
        if (!record || record->app != release->appIdHex || !record->holds.empty() ||
            m_swarms.member(sender) || !m_swarms.join(file, sender, now))
            return ignore();
        joined = true;
    }
    // Drawn after joining and before any packet is queued, so the introductions and the answer
    // name the same downloaders. Later requests list downloaders without introducing the member
    // again.
    const std::vector<PeerAddress> downloaders = m_swarms.draw(file, sender, kMaxSwarmPeers);
    // A new member is introduced to those it is given, as holders are at an offer.
    if (joined)
        introduce(sender, *release, downloaders, out);
    sendSwarm(sender, *release, request.kind, downloaders, request.firstPartWanted, out);
    if (joined) {
        if (out.logging)
            out.log.push_back("swarm of " + release->appName + " " +
                              (request.kind == kKindApp ? "application" : "configuration") +
                              " joined by " + EndpointText(sender) + " with " +
                              std::to_string(downloaders.size()) + " downloader(s)");
    }
}

// Prepares the registry call for a status report, keep-alive or leave. These need no shown address
// at this stage; it matters only if finish() finds the peer unknown and has to register it again.
bool UpdateServer::decideHeard(const PeerAddress& sender, const EngineMessage& message,
                               RegistryCall& call, Decided& decided) {
    const Release* release = findRelease(message.idHex, decided.release);
    if (release == nullptr ||
        (message.type == kMsgStatusReport && !IsStatusCharacter(message.status))) {
        ignore();
        return false;
    }
    call.endpoint = sender;
    // Points into m_releases instead of copying, so the call has to be made before the catalogue
    // is replaced.
    call.app = &release->appIdHex;
    if (message.type == kMsgLeave) {
        call.kind = RegistryCall::Kind::Leave;
        return true;
    }
    call.kind = RegistryCall::Kind::Heard;
    if (message.type == kMsgKeepAlive) {
        call.what = Heard::KeepAlive;
    } else {
        // "3" is up to date and serving; "1" and "2" mean a file was just installed and a new
        // login with the new versions follows.
        call.what = message.status == '3' ? Heard::Serving : Heard::NotServing;
        call.natType = message.natType;
    }
    // A peer the registry lost that serves or keeps alive is registered again.
    call.rejoins = call.what != Heard::NotServing;
    return true;
}

// Acknowledges the report whatever the registry answered, then deals with a peer it did not know.
// Only status '3' leads to a new registration.
void UpdateServer::finishStatusReport(const PeerAddress& sender, const EngineMessage& report,
                                      const RegistryCall& call, const Decided& decided, int64_t now,
                                      const PeerAddress& reached, ServerOutput& out) {
    const Release* release = &m_releases[decided.release];
    if (report.status != '3')
        m_swarms.leave(sender);
    // Echoes the status and result, so the engine can tell which report was received.
    EngineMessage ack;
    ack.type = kMsgStatusAck;
    std::memcpy(ack.idHex, report.idHex, sizeof ack.idHex);
    ack.status = report.status;
    ack.result = report.result;
    send(ServerPort::Main, sender, ack, out);
    if (out.logging)
        out.log.push_back("status " + std::string(1, static_cast<char>(report.status)) + " from " +
                          EndpointText(sender) + " (" + release->appName + ")");
    // A serving engine the registry lost (a restart) never logs in again: it is registered
    // again from its report once it has shown its address.
    if (call.result == RegistryResult::Unknown && report.status == '3') {
        if (m_routes.shown(sender, now))
            rejoin(sender, decided.release, report, Heard::Serving, now, out);
        else
            challenge(sender, *release, report, now, reached, out);
    }
}

// A keep-alive gets no acknowledgement. A known peer needs nothing more, one registered for
// another application is ignored, and an unknown one is registered again or challenged first.
void UpdateServer::finishKeepAlive(const PeerAddress& sender, const EngineMessage& keepAlive,
                                   const RegistryCall& call, const Decided& decided, int64_t now,
                                   const PeerAddress& reached, ServerOutput& out) {
    if (call.result == RegistryResult::OtherApp)
        return ignore();
    if (call.result != RegistryResult::Unknown)
        return;
    // A downloading engine the registry lost: registered again, as no holder, until its next
    // login (after its download) says what it holds.
    if (m_routes.shown(sender, now))
        rejoin(sender, decided.release, keepAlive, Heard::KeepAlive, now, out);
    else
        challenge(sender, m_releases[decided.release], keepAlive, now, reached, out);
}

// The registry's result is not passed in because it makes no difference to the answer. Returning
// the number lets the engine match the acknowledgement to its request.
void UpdateServer::finishLeave(const PeerAddress& sender, const EngineMessage& leave,
                               const Decided& decided, ServerOutput& out) {
    m_swarms.leave(sender);
    // Acknowledged even when unknown (after a server restart), so the engine stops repeating it.
    EngineMessage ack;
    ack.type = kMsgLeaveAck;
    std::memcpy(ack.idHex, leave.idHex, sizeof ack.idHex);
    ack.number = leave.number;
    send(ServerPort::Main, sender, ack, out);
    if (out.logging) {
        out.log.push_back("leave from " + EndpointText(sender) + " (" +
                          m_releases[decided.release].appName + ")");
    }
}

// Swaps the catalogue while the server runs. Old and new are compared first, for the log, because
// the old list is gone after the move. Indices taken earlier are void afterwards.
void UpdateServer::replaceReleases(std::vector<Release> releases, ServerOutput& out) {
    checkThread();
    std::vector<std::string> published;
    for (const Release& release : releases) {
        published.push_back(release.appIdHex);
        // Matched by application id, since positions may differ between the lists. An application
        // that is new to the catalogue finds no match and gets no line.
        auto old = std::find_if(m_releases.begin(), m_releases.end(),
                                [&](const Release& r) { return r.appId == release.appId; });
        if (old != m_releases.end() && ReleaseKey(*old) != ReleaseKey(release)) {
            out.log.push_back("catalogue: " + release.appName + " now offers " +
                              release.app.version + " / " + release.ini.version);
        }
    }
    for (const Release& old : m_releases) {
        if (std::find(published.begin(), published.end(), old.appIdHex) == published.end()) {
            out.log.push_back("catalogue: " + old.appName +
                              " is no longer published; its peers are dropped");
        }
    }
    // Holders are listed by release key: those of a changed release are simply not drawn for the
    // new one, and are offered it themselves when they log in again.
    m_registry->keepOnly(published);
    // The keys are rebuilt right after the list, in the same order, because other methods use one
    // index for both.
    m_releases = std::move(releases);
    m_releaseKeys.clear();
    for (const Release& release : m_releases)
        m_releaseKeys.push_back(ReleaseKey(release));
}

// Drops what has run out in the routes, both budgets, the registry and the swarms. Only the peers
// the registry gave up are logged; swarm members go without a line.
void UpdateServer::expire(int64_t now, ServerOutput& out) {
    checkThread();
    // Noted for direct calls too, so the next datagram in the same second does not start another
    // round.
    m_lastExpiry = now;
    m_routes.expire(now);
    m_loginBudget.expire(now);
    m_challengeBudget.expire(now);
    std::vector<ExpiredPeer> gone;
    m_registry->expire(now, gone);
    m_swarms.expire(now);
    takeNotices(out);
    for (const ExpiredPeer& peer : gone) {
        // The release may have left the catalogue since the peer registered; the line then shows
        // the application id instead of its name.
        auto release = std::find_if(m_releases.begin(), m_releases.end(),
                                    [&](const Release& r) { return r.appIdHex == peer.app; });
        if (out.logging)
            out.log.push_back("expired " + EndpointText(peer.endpoint) + " (" +
                              (release != m_releases.end() ? release->appName : peer.app) + ")");
    }
}

}  // namespace nexlo::server
