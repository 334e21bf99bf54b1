#include "engine/src/peer/PeerSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <thread>

#include "engine/src/DebugLog.h"
#include "engine/src/protocol/InternalMessages.h"
#include "engine/src/store/FileResource.h"
#include "engine/src/wire/FixedText.h"
#include "engine/src/wire/SwarmPacket.h"

namespace nexlo {
namespace {

using namespace peer_state;

constexpr int64_t kPiecesPerChunk = FileResource::kPiecesPerChunk;
constexpr std::size_t kMaxListedPeers = 5;

// Time-outs in whole seconds ("more than x s").
constexpr int64_t kRetryPeriod = 5;
constexpr int64_t kIdlePeriod = 10;
constexpr int64_t kGoodbyePeriod = 2;
// Longer than three idle periods: a finished downloader sends an idle packet after each 10 s or so
// of quiet, so an uploader waiting for the next hello can miss some and still keep its session.
constexpr int64_t kUploadWaitLimit = 35;
constexpr int64_t kUploadSendLimit = 30;

constexpr int32_t kHelloAttempts = 3;
constexpr int32_t kHelloReplyAttempts = 5;
constexpr int32_t kSilentPeriodsAllowed = 3;  // the next one beyond fails
constexpr int32_t kRangeSentAttempts = 3;
constexpr int32_t kGoodbyes = 3;

// Downloading sessions of one download at most, listed and swarm peers together.
constexpr std::size_t kMaxDownloadSessions = 40;
// Seconds between swarm requests while a download runs.
constexpr int64_t kSwarmRequestPeriod = 5;
// Swarm downloaders one engine sends ranges to at the same time; the others wait kBusyWait
// seconds and are served by other peers meanwhile, so that each chunk leaves fast and is passed
// on early.
constexpr int kUploadSlots = 8;
constexpr int64_t kBusyWait = 1;
// Seconds a swarm peer's refusal of a chunk is remembered.
constexpr int64_t kRefusalMemory = 4;
// Chunks a peer that holds the whole file but speaks only the original protocol is asked for at
// once in a swarm (each range costs it a new hello).
constexpr int32_t kOriginalPeerRun = 8;

// Commands a downloader sends: the uploading side of a session receives them.
bool towardUploader(uint8_t command) {
    return command == kPeerHello || command == kPeerRange || command == kPeerPieceRequest ||
           command == kPeerAck || command == kPeerGoodbye || command == kPeerIdle;
}

int32_t chunksOf(const FileResource& resource) {
    return (resource.pieceCount() + kPiecesPerChunk - 1) / static_cast<int32_t>(kPiecesPerChunk);
}

// A session detached from its file counts as having a file of no pieces, which makes the range and
// number checks turn everything down.
int64_t piecesOf(const FileResource* resource) {
    return resource != nullptr ? resource->pieceCount() : 0;
}

}  // namespace

// Lends the context and the output to the sessions for the length of one entry point. Entry points
// must not call one another: the inner Call would clear both pointers while the outer one still
// needs them.
class PeerSessions::Call {
public:
    Call(PeerSessions& sessions, const PeerContext& context, PeerOutput& out)
        : m_sessions(sessions) {
        sessions.checkThread();
        sessions.m_context = &context;
        sessions.m_out = &out;
    }
    ~Call() {
        m_sessions.m_context = nullptr;
        m_sessions.m_out = nullptr;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    PeerSessions& m_sessions;
};

// The test switches are read once, at construction, and count as set just for the exact value 1.
// The described rhythm makes storePiece leave progress to the ticks and lets onSendReady queue a
// session more than once.
PeerSessions::PeerSessions() {
    const char* corrupt = std::getenv("NEXLO_TEST_CORRUPT_UPLOADS");
    m_corruptUploads = corrupt != nullptr && std::strcmp(corrupt, "1") == 0;
    const char* described = std::getenv("NEXLO_TEST_DESCRIBED_RHYTHM");
    m_describedRhythm = described != nullptr && std::strcmp(described, "1") == 0;
}

PeerSessions::~PeerSessions() = default;

void PeerSessions::checkThread() {
    // The worker thread is new at every start; clear() at stop forgets the previous one.
    if (m_owner == std::thread::id{})
        m_owner = std::this_thread::get_id();
    assert(m_owner == std::this_thread::get_id() && "peer sessions belong to WorkerThread");
}

// ---- Map -----------------------------------------------------------------------------------

PeerSession* PeerSessions::find(const SessionKey& key) const {
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second.get();
}

// Messages and the send queue carry serials instead of pointers, so one that outlives its session
// finds nullptr here rather than freed memory.
PeerSession* PeerSessions::bySerial(uintptr_t serial) const {
    auto it = m_bySerial.find(serial);
    return it == m_bySerial.end() ? nullptr : it->second;
}

std::vector<const PeerSession*> PeerSessions::inKeyOrder() const {
    std::vector<const PeerSession*> sessions;
    for (const auto& [key, session] : m_sessions)
        sessions.push_back(session.get());
    return sessions;
}

// The key starts from the file kind, which does not matter here, so the whole map is scanned for a
// session of either kind.
bool PeerSessions::hasSessionWith(uint32_t address, uint16_t port) const {
    for (const auto& [key, session] : m_sessions) {
        if (key.address == address && key.port == port)
            return true;
    }
    return false;
}

PeerSession& PeerSessions::insert(const SessionKey& key, PeerRole role, FileResource* resource) {
    auto session = std::make_unique<PeerSession>();
    session->serial = m_nextSerial++;
    session->key = key;
    session->role = role;
    session->resource = resource;
    session->retry.touch(m_context->now);
    PeerSession& created = *session;
    m_bySerial[created.serial] = &created;
    m_sessions[key] = std::move(session);
    if (role == PeerRole::Uploading)
        countUpload(created, 1);
    return created;
}

namespace {
// The /24 network of an address in network order.
uint32_t networkOf(uint32_t address) {
    return address & htonl(0xFFFFFF00u);
}
}  // namespace

void PeerSessions::countUpload(const PeerSession& session, int delta) {
    const uint32_t address = session.key.address;
    auto step = [delta](std::unordered_map<uint32_t, std::size_t>& counts, uint32_t at) {
        std::size_t& count = counts[at];
        count += static_cast<std::size_t>(delta);
        if (count == 0)
            counts.erase(at);
    };
    step(m_uploadsByAddress, address);
    step(m_uploadsByNetwork, networkOf(address));
    if (delta > 0)
        m_uploadSerials.emplace(session.serial, session.key);
    else
        m_uploadSerials.erase(session.serial);
}

bool PeerSessions::admitUpload(const SessionKey& key) {
    auto countAt = [](const std::unordered_map<uint32_t, std::size_t>& counts, uint32_t at) {
        auto it = counts.find(at);
        return it == counts.end() ? std::size_t{0} : it->second;
    };
    if (m_context->now != m_newUploadsSecond) {
        m_newUploadsSecond = m_context->now;
        m_newUploads = 0;
    }
    if (m_newUploads >= kMaxNewUploadsPerSecond ||
        countAt(m_uploadsByAddress, key.address) >= kMaxUploadsPerAddress ||
        countAt(m_uploadsByNetwork, networkOf(key.address)) >= kMaxUploadsPerNetwork)
        return false;
    ++m_newUploads;
    if (m_uploadSerials.size() < kMaxUploadSessions)
        return true;
    // All taken: the oldest session still without a range gives way; transfers under way stay.
    for (const auto& [serial, oldKey] : m_uploadSerials) {
        const PeerSession* old = find(oldKey);
        if (old != nullptr && old->state != kReceiving && old->state != kAllSent) {
            remove(SessionKey(oldKey));
            return true;
        }
    }
    return false;
}

void PeerSessions::remove(const SessionKey& key) {
    auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return;
    PeerSession* session = it->second.get();
    if (session->role == PeerRole::Downloading) {
        for (Download& download : m_downloads)
            std::erase(download.sessions, session);
    } else if (session->role == PeerRole::Uploading) {
        std::erase(m_sendQueue, session->serial);
        countUpload(*session, -1);
    }
    m_bySerial.erase(session->serial);
    m_sessions.erase(it);
}

PeerSessions::Download& PeerSessions::downloadOf(const FileResource& resource) {
    return m_downloads[resource.kind() & 1];
}

void PeerSessions::clear() {
    for (Download& download : m_downloads)
        download = Download{};
    for (Bans& bans : m_bans)
        bans = Bans{};
    m_sendQueue.clear();
    m_uploadSerials.clear();
    m_uploadsByAddress.clear();
    m_uploadsByNetwork.clear();
    m_bySerial.clear();
    m_sessions.clear();
    m_sendNextPending = 0;
    m_owner = std::thread::id{};
}

// ---- State helpers --------------------------------------------------------------------------

void PeerSessions::enter(PeerSession& session, int32_t state) {
    session.state = state;
    // Time-outs are measured from here, so entering the same state again starts its waiting time
    // afresh.
    session.retry.restart(m_context->now);
}

void PeerSessions::fail(PeerSession& session, int32_t state) {
    enter(session, state);
    // A failed upload holds nothing another session could take over: it goes, so that neither
    // its memory nor its ticks stay behind (its peer may greet again with a new hello).
    if (session.role == PeerRole::Uploading)
        postRemove(session.key);
    else
        postOutcome(session, kOutcomeFailed);
}

// Gives a session its range and forgets the progress of any earlier one. The chunk numbers are
// kept as they came, for repeating the range packet, while the piece numbers are cut to the file.
// The resource must be set first, or the range comes out empty.
void PeerSessions::assignRange(PeerSession& session, ChunkRange range, PeerRole role) {
    const int32_t firstChunk = range.firstChunk;
    const int32_t chunkCount = range.chunkCount;
    const int64_t total = piecesOf(session.resource);
    // Widened to 64 bits before multiplying, so that large chunk numbers from a packet cannot
    // overflow.
    int64_t first = int64_t{firstChunk} * kPiecesPerChunk;
    int64_t count = int64_t{chunkCount} * kPiecesPerChunk;
    // A range from the network may name no piece of the file at all: it becomes empty.
    if (first < 0 || first > total || count < 0) {
        first = std::clamp<int64_t>(first, 0, total);
        count = 0;
    }
    // The last chunk may be short: in a file of 250 pieces, a range from piece 200 that asks for
    // 100 gets 50.
    count = std::min(count, total - first);

    session.role = role;
    session.firstChunk = firstChunk;
    session.chunkCount = chunkCount;
    session.first = first;
    session.count = count;
    // The meaning differs by role: a downloader keeps the last piece of the whole file, an
    // uploader the last piece of the range. An empty upload range puts it just before first, so
    // the range counts as sent at once.
    session.lastIndex = role == PeerRole::Downloading ? total - 1 : first + count - 1;
    // For a downloader low is the first piece still missing and high the highest seen; for an
    // uploader low is the latest acknowledgement and next the piece to send.
    session.low = session.high = session.next = first;
    session.ackedLow = first;
    session.received = 0;
    session.paused = false;
    if (role == PeerRole::Downloading)
        session.pieceMap.assign(static_cast<std::size_t>(count), 0);
    else
        session.pieceMap.clear();
}

// ---- Sending and posting -------------------------------------------------------------------

void PeerSessions::sendTo(const PeerSession& session, const PeerPacket& packet) {
    m_out->sends.add(session.key.address, session.key.port, packet.data(), packet.size);
}

HandshakeBlock PeerSessions::handshakeFor(const PeerSession& session) const {
    HandshakeBlock block;
    const PeerAddress local = m_context->local;
    block.address = local.address;
    block.port = local.port;
    block.kind = session.key.kind;
    if (session.resource != nullptr) {
        block.fileSize = session.resource->size();
        std::memcpy(block.fileId, session.resource->identifier.data(), sizeof block.fileId);
        CopyFixedText(block.versionText, session.resource->version);
    }
    CopyFixedText(block.systemText, m_context->systemText);
    return block;
}

void PeerSessions::sendHello(PeerSession& session) {
    // Every hello and reply announces the swarm: an original peer reads nothing of it.
    PeerPacket hello = makeHello(session.key.kind, handshakeFor(session));
    if (!m_describedRhythm)
        appendSwarmTrailer(hello, SwarmTrailer{});
    sendTo(session, hello);
}

void PeerSessions::sendHelloReply(PeerSession& session) {
    PeerPacket reply = makeHelloReply(session.key.kind, handshakeFor(session));
    const bool whole = session.resource != nullptr &&
                       session.resource == m_context->localFiles[session.key.kind & 1];
    if (!m_describedRhythm)
        appendSwarmTrailer(reply,
                           SwarmTrailer{kSwarmVersion, whole ? kHoldsWholeFile : uint8_t{0}});
    sendTo(session, reply);
}

// Sends one piece by its number in the file. A number outside the file, a missing file or a failed
// read sends nothing and is not reported to the caller.
void PeerSessions::sendPiece(const PeerSession& session, int64_t number, bool now) {
    if (session.resource == nullptr || number < 0 || number >= piecesOf(session.resource))
        return;
    const PieceAddress at{static_cast<int32_t>(number / kPiecesPerChunk),
                          static_cast<int32_t>(number % kPiecesPerChunk)};
    std::span<const uint8_t> bytes = session.resource->readPiece(at.chunk, at.piece);
    if (bytes.empty())
        return;
    PeerPacket packet = makePieceData(session.key.kind, at, bytes.data(), bytes.size());
    // The damaged position moves with the piece number: piece 513 gets the offset 513 % 512 = 1.
    if (m_corruptUploads)
        packet.bytes[kPeerHeaderSize + 8 + static_cast<std::size_t>(number % 512)] ^= 0x5A;
    if (now)
        m_out->sendsNow.add(session.key.address, session.key.port, packet.data(), packet.size);
    else
        sendTo(session, packet);
}

void PeerSessions::postOutcome(const PeerSession& session, uintptr_t code) {
    // The code travels in wParam and the serial in lParam; the send-ready message below carries
    // its serial in wParam instead.
    m_out->posts.push_back(
        ThreadMessage{kMsgSessionOutcome, code, static_cast<intptr_t>(session.serial), {}});
}

void PeerSessions::postSendReady(const PeerSession& session) {
    m_out->posts.push_back(ThreadMessage{kMsgSendReady, session.serial, 0, {}});
}

void PeerSessions::postSendNext() {
    // Counted as pending from here: the worker reports a post that failed (onPostLost).
    m_out->posts.push_back(ThreadMessage{kMsgSendNext, 0, 0, {}});
    // The three callers post only while this is zero, which keeps a single send-next message under
    // way however many sessions are ready.
    ++m_sendNextPending;
}

// Without this the count would stay above zero after a lost post and the queue would stand still;
// once it is back at zero, the next tick posts again.
void PeerSessions::onPostLost(uint32_t number) {
    if (number == kMsgSendNext && m_sendNextPending > 0)
        --m_sendNextPending;
}

// Removal is deferred because the callers still use the session, or are looping over the map, when
// they decide on it.
void PeerSessions::postRemove(const SessionKey& key) {
    m_out->posts.push_back(ThreadMessage{kMsgRemoveSession, 0, 0, key});
}

// ---- Datagrams ------------------------------------------------------------------------------

void PeerSessions::onDatagram(const Datagram& datagram, const PeerContext& context,
                              PeerOutput& out) {
    Call call(*this, context, out);
    if (PeerSession* session = findOrCreate(datagram))
        onPacket(*session, datagram.payload(), static_cast<std::size_t>(datagram.length));
}

PeerSession* PeerSessions::findOrCreate(const Datagram& datagram) {
    if (datagram.length <= 0)
        return nullptr;
    const uint8_t* packet = datagram.payload();
    const auto length = static_cast<std::size_t>(datagram.length);
    PeerHeader header;
    if (!readPeerHeader(packet, length, header))
        return nullptr;
    if (header.command == kPeerOpenAddress) {
        onOpenAddress(datagram);
        return nullptr;
    }
    const SessionKey key{header.kind, datagram.address, datagram.port};
    PeerSession* first = find(key);
    PeerSession* beside = find(key.other());
    const PeerRole wanted =
        towardUploader(header.command) ? PeerRole::Uploading : PeerRole::Downloading;
    if (beside != nullptr) {
        if (beside->role == wanted)
            return beside;
        if (first != nullptr)
            return first;
    } else if (first != nullptr) {
        // A swarm peer this engine downloads from greets it to download too: its upload goes
        // beside the download.
        SwarmTrailer trailer;
        if (header.command == kPeerHello && first->role == PeerRole::Downloading &&
            !m_describedRhythm && readSwarmTrailer(packet, length, trailer))
            return createUpload(key.other(), packet, length);
        return first;
    }
    if (header.command != kPeerHello)
        return nullptr;
    return createUpload(first == nullptr ? key : key.other(), packet, length);
}

PeerSession* PeerSessions::createUpload(const SessionKey& key, const uint8_t* packet,
                                        std::size_t length) {
    // The hello's handshake block describes the wanted file, but nothing here reads it for an
    // original peer: a short one is answered like any other.
    if (key.kind != kKindApplication && key.kind != kKindConfiguration)
        return nullptr;
    SwarmTrailer trailer;
    const bool swarm = !m_describedRhythm && readSwarmTrailer(packet, length, trailer);
    FileResource* file = m_context->serving ? m_context->localFiles[key.kind] : nullptr;
    if (file == nullptr && swarm) {
        // A downloader of the same file is served the parts this engine holds.
        HandshakeBlock wanted;
        Download& download = m_downloads[key.kind];
        if (download.resource != nullptr && readHandshake(packet, length, wanted) &&
            wanted.fileSize == download.resource->size())
            file = download.resource;
    }
    if (file == nullptr || !admitUpload(key))
        return nullptr;
    PeerSession& session = insert(key, PeerRole::Uploading, file);
    session.swarm = swarm;
    // Until a range arrives the session stands for the whole file.
    session.first = 0;
    session.count = file->pieceCount();
    session.lastIndex = session.count - 1;
    session.low = session.high = session.next = 0;
    enter(session, kHelloDue);
    // A swarm downloader that greets this one is worth downloading from too.
    if (swarm && file == m_downloads[key.kind].resource)
        addSwarmPeer(m_downloads[key.kind], PeerAddress{key.address, key.port});
    return &session;
}

void PeerSessions::onOpenAddress(const Datagram& datagram) {
    const auto length = static_cast<std::size_t>(datagram.length);
    OpeningBlock block;
    if (!readOpenAddress(datagram.payload(), length, block))
        return;
    const bool knownSender =
        find({kKindConfiguration, datagram.address, datagram.port}) != nullptr ||
        find({kKindApplication, datagram.address, datagram.port}) != nullptr;
    PeerSession* session = find({kKindApplication, block.publicAddress, block.publicPort});
    if (session == nullptr)
        session = find({kKindConfiguration, block.publicAddress, block.publicPort});
    // Only a peer this engine transfers with is answered: an echo to anyone would let a forged
    // sender aim the engine's replies at a third party.
    if (!knownSender && session == nullptr)
        return;
    std::vector<uint8_t> echo(datagram.payload(), datagram.payload() + length);
    turnIntoEcho(echo.data(), echo.size());
    m_out->sendsNow.add(datagram.address, datagram.port, echo.data(), echo.size());

    if (knownSender) {
        greetOpenedPeer(datagram.address, datagram.port);
        return;
    }
    if (session->role != PeerRole::Downloading || session->state != kHelloSent)
        return;
    // The peer's NAT shows another address than the server announced: greet that one instead.
    auto node = m_sessions.extract(session->key);
    node.key() = SessionKey{session->key.kind, datagram.address, datagram.port};
    session->key = node.key();
    enter(*session, kHelloDue);
    m_sessions.insert(std::move(node));
}

void PeerSessions::greetOpenedPeer(uint32_t address, uint16_t port) {
    // The peer's NAT has just opened towards this engine, so the first hello, which it dropped,
    // goes again at once rather than after the retry period (the download's other peers would
    // take the whole file meanwhile). Only as the first retry: forged openings gain nothing.
    for (const uint8_t kind : {kKindApplication, kKindConfiguration}) {
        const SessionKey key{kind, address, port};
        for (PeerSession* session : {find(key), find(key.other())}) {
            if (session != nullptr && session->role == PeerRole::Downloading &&
                session->state == kHelloSent && session->retry.retries == 0) {
                session->retry.attempt(m_context->now, kHelloAttempts);
                sendHello(*session);
            }
        }
    }
}

void PeerSessions::onPacket(PeerSession& session, const uint8_t* packet, std::size_t length) {
    PeerHeader header;
    if (!readPeerHeader(packet, length, header))
        return;
    if (session.role == PeerRole::Uploading) {
        onUploadingPacket(session, header, packet, length);
        session.retry.retries = 0;
        return;
    }
    if (session.role != PeerRole::Downloading)
        return;
    // Progress, not packets, keeps a download going: only a new state or a new piece starts its
    // attempts over, so a peer that answers without delivering still runs out of them.
    const int32_t stateBefore = session.state;
    const int64_t receivedBefore = session.received;
    onDownloadingPacket(session, header, packet, length);
    if (session.state != stateBefore || session.received != receivedBefore)
        session.retry.retries = 0;
}

// Compares the kind and the size alone; a file of equal size but different content passes this
// check.
bool PeerSessions::acceptsHelloReply(const PeerSession& session, const uint8_t* packet,
                                     std::size_t length) const {
    HandshakeBlock reply;
    if (!readHandshake(packet, length, reply))
        return false;
    return session.resource != nullptr && reply.kind == session.key.kind &&
           reply.fileSize == session.resource->size();
}

void PeerSessions::onDownloadingPacket(PeerSession& session, const PeerHeader& header,
                                       const uint8_t* packet, std::size_t length) {
    const int64_t receivedBefore = session.received;
    switch (session.state) {
        case kHelloSent:
            if (header.command == kPeerHelloReply) {
                if (session.resource == nullptr)
                    return;
                // A peer serving another file (kind or size) could only spoil the download.
                if (!acceptsHelloReply(session, packet, length)) {
                    fail(session, kRefused);
                    return;
                }
                SwarmTrailer trailer;
                if (!m_describedRhythm && readSwarmTrailer(packet, length, trailer) &&
                    runningDownload(session.resource) != nullptr) {
                    becomeSwarm(session, (trailer.flags & kHoldsWholeFile) != 0);
                    return;
                }
                // An original peer without a range (a spare) waits for one.
                if (session.chunkCount <= 0) {
                    enter(session, kComplete);
                    return;
                }
                sendTo(session, makeRange(session.key.kind,
                                          ChunkRange{session.firstChunk, session.chunkCount}));
                assignRange(session, ChunkRange{session.firstChunk, session.chunkCount},
                            PeerRole::Downloading);
                enter(session, kRangeSent);
            } else if (header.command == kPeerRefusal) {
                fail(session, kRefused);
            }
            return;
        case kRangeSent:
            if (header.command == kPeerPieceData) {
                PieceData piece;
                if (!readPieceData(packet, length, piece))
                    return;
                // A late piece of the last range says nothing of the new one, which may be lost:
                // until a piece of it comes, the range is sent again on time-out.
                const int64_t number = int64_t{piece.chunk} * kPiecesPerChunk + piece.piece;
                if (session.swarm && (number < session.first || number >= session.rangeEnd()))
                    return;
                enter(session, kReceiving);
                DebugLine("进入接收数据状态\n");
                storePiece(session, piece);
            } else if (header.command == kPeerHelloReply) {
                // The uploader's repeated reply crossed our range packet, which it may not have
                // received: send the range again rather than give the peer up.
                sendTo(session, makeRange(session.key.kind,
                                          ChunkRange{session.firstChunk, session.chunkCount}));
            } else if (header.command == kPeerRefusal6 && session.swarm) {
                onLacking(session, packet, length);
            } else if (header.command == kPeerChunkMap) {
                onChunkMap(session, packet, length);
            } else if (session.swarm) {
                // What the last range left on the way ("9", a repeated piece) is no failure.
                if (header.command == kPeerRefusal || header.command == kPeerRefusal7)
                    fail(session, kRefused);
            } else if (header.command == kPeerRefusal6) {
                fail(session, kRefused6);
            } else if (header.command == kPeerRefusal7) {
                fail(session, kRefused7);
            } else {
                fail(session, kFailed);
            }
            return;
        case kReceiving:
        case kComplete:
            if (header.command == kPeerPieceData) {
                PieceData piece;
                if (readPieceData(packet, length, piece))
                    storePiece(session, piece);
            } else if (header.command == kPeerRangeSent) {
                session.high = session.rangeEnd();
            } else if (header.command == kPeerChunkMap) {
                onChunkMap(session, packet, length);
            } else if (header.command == kPeerRefusal6 && session.swarm) {
                onLacking(session, packet, length);
            }
            // An original peer's waiting period runs from its last new piece, so one that sends
            // anything but data still runs out of time (swarm peers have their own endgame).
            if (session.swarm || session.state == kComplete || session.received != receivedBefore)
                session.retry.touch(m_context->now);
            return;
        default:
            if (header.command == kPeerChunkMap)
                onChunkMap(session, packet, length);
            return;
    }
}

void PeerSessions::storePiece(PeerSession& session, const PieceData& piece) {
    if (session.resource == nullptr || piece.piece < 0 || piece.piece >= kPiecesPerChunk)
        return;
    const int64_t number = int64_t{piece.chunk} * kPiecesPerChunk + piece.piece;
    // Only the session's own range is written, and a received piece is never overwritten: a
    // peer cannot spoil what other peers delivered.
    if (number < session.first || number >= session.rangeEnd())
        return;
    uint8_t& mark = session.pieceMap[static_cast<std::size_t>(number - session.first)];
    if (mark != 0)
        return;
    FileResource& file = *session.resource;
    // A part complete already (another session of the endgame was faster) is never written again.
    if (file.partComplete(piece.chunk)) {
        if (session.swarm && session.state == kReceiving)
            nextJob(session);
        return;
    }
    if (!file.writePiece(piece.chunk, piece.piece,
                         std::span<const uint8_t>(piece.data, kPieceSize)))
        return;
    file.setSource(static_cast<int32_t>(number), SourceOf(session.key.address, session.key.port));
    mark = 1;
    ++session.received;
    session.high = std::max(session.high, number);
    if (file.partComplete(piece.chunk)) {
        onPartComplete(session, piece.chunk);
        // The check may have ended this session (it sent the bad part) or given it a new job.
        if (session.state != kReceiving || number < session.first || number >= session.rangeEnd())
            return;
    }
    if (m_describedRhythm)
        return;
    advanceLow(session);
    // The range's last piece completes the session at once rather than at the next tick; no
    // acknowledgement goes with it (an uploader that has sent its whole range answers every
    // one with its last piece again).
    if (session.low >= session.rangeEnd()) {
        if (session.state == kReceiving)
            completeRange(session);
    } else if (session.low - session.ackedLow >= kEarlyAckDistance) {
        acknowledge(session);
    }
}

void PeerSessions::completeRange(PeerSession& session) {
    DebugLine("一个用户文件会话接收完毕\n");
    if (session.swarm) {
        nextJob(session);
        return;
    }
    postOutcome(session, kOutcomeComplete);
    enter(session, kComplete);
}

// Skips over what has arrived without a gap: with pieces 0 to 4 and 6 present, low stops at 5, and
// once 5 arrives it goes to 7.
void PeerSessions::advanceLow(PeerSession& session) {
    while (session.low < session.rangeEnd() &&
           session.pieceMap[static_cast<std::size_t>(session.low - session.first)] != 0)
        ++session.low;
}

void PeerSessions::acknowledge(PeerSession& session) {
    // Names the last piece received without a gap, not the first one missing: low = 10
    // acknowledges 9.
    sendTo(session, makeAck(session.key.kind, static_cast<int32_t>(session.low - 1)));
    session.ackedLow = session.low;
}

void PeerSessions::onUploadingPacket(PeerSession& session, const PeerHeader& header,
                                     const uint8_t* packet, std::size_t length) {
    session.retry.touch(m_context->now);
    auto greeted = [&] {
        enter(session, kRangeSent);
        sendHelloReply(session);
        if (session.swarm)
            sendChunkMaps(session);
        DebugLine("收到握手消息\n");
    };
    // A swarm downloader asks for its next range at once, in whatever state the last one left
    // this side.
    if (session.swarm && header.command == kPeerRange && session.state != kRangeSent &&
        (session.state == kHelloDue || session.state == kReceiving || session.state == kAllSent)) {
        ChunkRange range;
        if (readRange(packet, length, range))
            onUploadRange(session, range);
        return;
    }
    switch (session.state) {
        case kHelloDue:
            if (header.command == kPeerHello)
                greeted();
            else if (header.command == kPeerGoodbye)
                postRemove(session.key);
            return;
        case kRangeSent:
            if (header.command == kPeerHello) {
                sendHelloReply(session);
            } else if (header.command == kPeerRange) {
                ChunkRange range;
                if (!readRange(packet, length, range))
                    return;
                onUploadRange(session, range);
            }
            return;
        case kReceiving:
        case kAllSent:
            switch (header.command) {
                case kPeerHello:
                    if (session.next > session.lastIndex && session.paused)
                        greeted();
                    return;
                case kPeerPieceRequest: {
                    PieceAddress at;
                    if (!readPieceRequest(packet, length, at))
                        return;
                    // A partial uploader answers only for the parts it holds.
                    if (!servable(session, at.chunk))
                        return;
                    if (at.piece == kWholeChunk) {
                        const int64_t total = piecesOf(session.resource);
                        for (int64_t i = 0; i < kPiecesPerChunk; ++i) {
                            const int64_t number = int64_t{at.chunk} * kPiecesPerChunk + i;
                            if (number < 0 || number >= total)
                                break;
                            sendPiece(session, number, false);
                        }
                    } else {
                        const int64_t number = int64_t{at.chunk} * kPiecesPerChunk + at.piece;
                        // A swarm peer may ask for a piece of its last range after the next.
                        if (number <= session.lastIndex ||
                            (session.swarm && number < piecesOf(session.resource)))
                            sendPiece(session, number, false);
                    }
                    return;
                }
                case kPeerAck: {
                    int32_t acknowledged = 0;
                    if (!readAck(packet, length, acknowledged))
                        return;
                    session.low = std::max<int64_t>(session.low, acknowledged);
                    if (session.next >= session.rangeEnd()) {
                        sendPiece(session, session.next - 1, false);
                    } else if (session.next - session.low < kSendWindow) {
                        session.paused = false;
                        postSendReady(session);
                    } else {
                        sendPiece(session, session.next, false);
                    }
                    return;
                }
                case kPeerGoodbye:
                    postRemove(session.key);
                    return;
                case kPeerIdle:
                    enter(session, kHelloDue);
                    return;
                default:
                    return;
            }
        default:
            return;
    }
}

// ---- Ticks ----------------------------------------------------------------------------------

void PeerSessions::onTick(const PeerContext& context, PeerOutput& out) {
    Call call(*this, context, out);
    for (auto& [key, session] : m_sessions)
        onSessionTick(*session);
    for (Download& download : m_downloads) {
        if (download.resource != nullptr && !m_describedRhythm &&
            context.now - download.lastSwarmRequest >= kSwarmRequestPeriod)
            requestSwarm(download);
    }
    if (!m_sendQueue.empty() && m_sendNextPending == 0)
        postSendNext();
}

void PeerSessions::onSessionTick(PeerSession& session) {
    const int64_t now = m_context->now;
    if (session.role == PeerRole::Downloading)
        onDownloadingTick(session, now);
    else if (session.role == PeerRole::Uploading)
        onUploadingTick(session, now);
}

void PeerSessions::onDownloadingTick(PeerSession& session, int64_t now) {
    RetryTimer& retry = session.retry;
    // Chunks a swarm peer refused are asked of it again after a while: what a seeder refused
    // while it gave out its first copy it serves once that is out.
    if (session.refusedAt >= 0 && now - session.refusedAt >= kRefusalMemory) {
        session.refusedAt = -1;
        Download* download = runningDownload(session.resource);
        for (std::size_t chunk = 0; chunk < session.peerChunks.size(); ++chunk) {
            if (session.peerChunks[chunk] == 2) {
                session.peerChunks[chunk] = 1;
                if (download != nullptr)
                    download->picker.addHolder(static_cast<int32_t>(chunk));
            }
        }
        if (session.state == kComplete && session.swarm)
            nextJob(session);
    }
    if (session.busyUntil >= 0 && now >= session.busyUntil) {
        session.busyUntil = -1;
        if (session.state == kComplete && session.swarm)
            nextJob(session);
    }
    switch (session.state) {
        case kHelloDue:
            if (session.resource == nullptr)
                return;
            sendHello(session);
            enter(session, kHelloSent);
            return;
        case kHelloSent:
        case kRangeSent:
            if (!retry.quietFor(now, kRetryPeriod))
                return;
            if (retry.attempt(now, kHelloAttempts)) {
                fail(session, kFailed);
            } else if (session.state == kHelloSent) {
                sendHello(session);
            } else {
                sendTo(session, makeRange(session.key.kind,
                                          ChunkRange{session.firstChunk, session.chunkCount}));
                assignRange(session, ChunkRange{session.firstChunk, session.chunkCount},
                            PeerRole::Downloading);
            }
            return;
        case kReceiving: {
            if (retry.quietFor(now, kRetryPeriod)) {
                if (retry.retries > kSilentPeriodsAllowed) {
                    fail(session, kFailed);
                    return;
                }
                retry.touch(now);
                ++retry.retries;
                if (session.low < session.lastIndex) {
                    acknowledge(session);
                    return;
                }
                session.high = session.lastIndex;
            }
            if (now != session.lastProcessedSecond) {
                session.lastProcessedSecond = now;
                bool sentAny = false;
                requestMissingPieces(session, sentAny);
                if (sentAny)
                    return;
            }
            advanceLow(session);
            if (session.low >= session.rangeEnd()) {
                completeRange(session);
            } else if (session.low != session.ackedLow) {
                acknowledge(session);
            }
            return;
        }
        case kComplete:
            if (retry.quietFor(now, kIdlePeriod)) {
                retry.touch(now);
                sendTo(session, makeIdle(session.key.kind));
            }
            return;
        case kClosing:
            if (!retry.quietFor(now, kGoodbyePeriod))
                return;
            if (retry.attempt(now, kGoodbyes)) {
                postRemove(session.key);
                enter(session, kCreated);
            } else {
                sendTo(session, makeGoodbye(session.key.kind));
            }
            return;
        default:
            return;
    }
}

void PeerSessions::requestMissingPieces(PeerSession& session, bool& sentAny) {
    const int64_t last = std::min({session.high, session.lastIndex, session.rangeEnd() - 1});
    // No more than a window's worth a second: an uploader never has more in flight, and a peer
    // that does not deliver is not answered with a flood of requests.
    int64_t requested = 0;
    for (int64_t i = session.low; i <= last && requested < kSendWindow; ++i) {
        if (session.pieceMap[static_cast<std::size_t>(i - session.first)] != 0)
            continue;
        sendTo(session, makePieceRequest(session.key.kind,
                                         PieceAddress{static_cast<int32_t>(i / kPiecesPerChunk),
                                                      static_cast<int32_t>(i % kPiecesPerChunk)}));
        sentAny = true;
        ++requested;
        if (session.high == session.lastIndex)
            return;
    }
}

void PeerSessions::onUploadingTick(PeerSession& session, int64_t now) {
    RetryTimer& retry = session.retry;
    switch (session.state) {
        case kHelloDue:
            // Waiting for a hello sends nothing; a peer that stays away this long has gone.
            if (retry.quietFor(now, kUploadWaitLimit))
                fail(session, kFailed);
            return;
        case kRangeSent:
            if (!retry.quietFor(now, kRetryPeriod))
                return;
            if (retry.attempt(now, kHelloReplyAttempts))
                fail(session, kFailed);
            else
                sendHelloReply(session);
            return;
        case kReceiving:
            // Acknowledgements and requests keep touching the timer, so this is reached only when
            // the downloader has fallen silent.
            if (retry.quietFor(now, kUploadSendLimit))
                fail(session, kFailed);
            return;
        case kAllSent:
            if (!retry.quietFor(now, kRetryPeriod))
                return;
            // After the last repeat the session returns to kReceiving, where the longer send limit
            // gives the peer a final chance before the upload fails.
            if (retry.attempt(now, kRangeSentAttempts))
                enter(session, kReceiving);
            else
                sendTo(session, makeRangeSent(session.key.kind));
            return;
        default:
            return;
    }
}

// ---- Worker messages ------------------------------------------------------------------------

void PeerSessions::onMessage(const ThreadMessage& message, const PeerContext& context,
                             PeerOutput& out) {
    Call call(*this, context, out);
    switch (message.number) {
        case kMsgRemoveSession:
            if (const SessionKey* key = message.get<SessionKey>())
                remove(*key);
            return;
        case kMsgSendReady:
            onSendReady(message.wParam);
            return;
        case kMsgSendNext:
            onSendNext();
            return;
        case kMsgSessionOutcome:
            onOutcome(message.wParam, static_cast<uintptr_t>(message.lParam));
            return;
        default:
            return;
    }
}

// Puts a session in line for sending and starts the chain of send-next messages if none is
// pending. The session may have been removed since the message was posted.
void PeerSessions::onSendReady(uintptr_t serial) {
    PeerSession* session = bySerial(serial);
    if (session == nullptr)
        return;
    // A session waiting in the queue already gets its turn: a second entry would give a peer
    // that acknowledges often more turns than one that acknowledges once a tick.
    if (session->queued == 0 || session->paused || m_describedRhythm) {
        m_sendQueue.push_back(serial);
        ++session->queued;
    }
    if (m_sendNextPending == 0)
        postSendNext();
}

void PeerSessions::onSendNext() {
    if (m_sendNextPending > 0)
        --m_sendNextPending;
    // Round robin, one piece per turn, for as many pieces as the pace allows now.
    std::size_t allowance = m_context->pieceAllowance;
    while (allowance > 0 && !m_sendQueue.empty()) {
        const uintptr_t serial = m_sendQueue.front();
        m_sendQueue.pop_front();
        PeerSession* session = bySerial(serial);
        if (session == nullptr)
            continue;
        // queued mirrors the number of entries the session has in the queue, so it falls with each
        // one taken out and rises with each one put back.
        --session->queued;
        // The session may have paused, failed or changed state while it waited. Its entry is
        // dropped without using up the allowance.
        if (session->role != PeerRole::Uploading || session->paused || session->state != kReceiving)
            continue;
        // The whole range has been sent. The session leaves the queue, and kAllSent repeats this
        // notice until the peer reacts.
        if (session->next > session->lastIndex) {
            session->paused = true;
            sendTo(*session, makeRangeSent(session->key.kind));
            enter(*session, kAllSent);
            continue;
        }
        // An acknowledgement names a received piece, so after 9 with a window of 4, pieces 10 to
        // 13 go out and next = 14 pauses the session. The peer's next acknowledgement can wake it.
        if (session->next - session->low > kSendWindow) {
            session->paused = true;
            continue;
        }
        sendPiece(*session, session->next, true);
        // Moves on even if the piece could not be read; the downloader then sees a gap and asks
        // for the piece itself.
        ++session->next;
        m_sendQueue.push_back(serial);
        ++session->queued;
        --allowance;
    }
    // The allowance ran out first: the rest of the queue continues with the next message, so other
    // messages get handled in between.
    if (!m_sendQueue.empty() && m_sendNextPending == 0)
        postSendNext();
}

void PeerSessions::onOutcome(uintptr_t code, uintptr_t serial) {
    PeerSession* session = bySerial(serial);
    if (session == nullptr || session->role != PeerRole::Downloading ||
        session->resource == nullptr)
        return;
    // An outcome that no longer describes the session (it was given another range, or taken
    // over, since it was posted) would hand out or drop a range twice.
    if (code == kOutcomeComplete && session->state == kComplete)
        onComplete(*session);
    else if (code == kOutcomeFailed && isFailed(session->state))
        onFailed(*session);
}

void PeerSessions::onComplete(PeerSession& session) {
    FileResource& resource = *session.resource;
    Download& download = downloadOf(resource);
    releaseFetch(session);
    DownloadDivision division(download.sessions);
    if (std::optional<RangeHandover> handover = division.takeOverFor(session)) {
        enter(*handover->released, kTakenOver);
        releaseFetch(*handover->released);
        division.commit(*handover);
        handOver(*handover);
        return;
    }
    if (division.received() || complete(resource)) {
        DebugLine("已经没有可替换的任务了\n");
        finishDownload(resource);
        return;
    }
    // In a swarm an original peer that holds the whole file goes on with chunks nobody fetches.
    if (giveOriginalPeerWork(download, session))
        return;
    sendTo(session, makeIdle(session.key.kind));
}

bool PeerSessions::giveOriginalPeerWork(Download& download, PeerSession& session) {
    FileResource& resource = *download.resource;
    const int32_t chunk = download.picker.pick(resource, [](int32_t) { return true; });
    if (chunk < 0 || download.picker.fetchers(chunk) != 0)
        return false;
    int32_t run = 1;
    while (run < kOriginalPeerRun && chunk + run < chunksOf(resource) &&
           !resource.partComplete(chunk + run) && download.picker.fetchers(chunk + run) == 0)
        ++run;
    assignRange(session, ChunkRange{chunk, run}, PeerRole::Downloading);
    markFetch(session, chunk, run);
    // It greets its peer again for the range (an original peer takes one range a greeting).
    enter(session, kHelloDue);
    return true;
}

void PeerSessions::onFailed(PeerSession& session) {
    FileResource& resource = *session.resource;
    Download& download = downloadOf(resource);
    DownloadDivision division(download.sessions);
    // In a swarm a failed session's chunks go back to the picker at once: the others take them.
    const bool swarm = std::any_of(download.sessions.begin(), download.sessions.end(),
                                   [](const PeerSession* s) { return s->swarm; });
    if (swarm || session.swarm) {
        releaseFetch(session);
        releaseReserve(session);
        for (std::size_t chunk = 0; chunk < session.peerChunks.size(); ++chunk) {
            if (session.peerChunks[chunk] != 0)
                download.picker.removeHolder(static_cast<int32_t>(chunk));
        }
        session.peerChunks.clear();
        if (division.lost()) {
            abandonDownload(resource);
            return;
        }
        enter(session, kTakenOver);
        std::erase(download.sessions, &session);
        postRemove(session.key);
        wakeIdleSessions(download);
        return;
    }
    if (std::optional<RangeHandover> handover = division.spareFor(session)) {
        division.commit(*handover);
        handOver(*handover);
        return;
    }
    // Sessions still trying: this one waits, failed, for the next that completes to take over.
    if (division.lost())
        abandonDownload(resource);
}

void PeerSessions::handOver(const RangeHandover& handover) {
    releaseFetch(*handover.released);
    releaseFetch(*handover.taker);
    // The range stays reserved, now for the taker.
    releaseReserve(*handover.released);
    releaseReserve(*handover.taker);
    assignRange(*handover.taker, handover.range, PeerRole::Downloading);
    markFetch(*handover.taker, handover.range.firstChunk, handover.range.chunkCount);
    if (Download* download = runningDownload(handover.taker->resource);
        download != nullptr && handover.range.chunkCount > 0) {
        handover.taker->reserveFirst = handover.range.firstChunk;
        handover.taker->reserveCount = handover.range.chunkCount;
        for (int32_t c = handover.range.firstChunk;
             c < handover.range.firstChunk + handover.range.chunkCount; ++c) {
            if (c >= 0 && static_cast<std::size_t>(c) < download->reserved.size())
                download->reserved[static_cast<std::size_t>(c)] = 1;
        }
    }
    enter(*handover.taker, kHelloDue);
    postRemove(handover.released->key);
}

// Must run before a resource is freed, since sessions hold plain pointers to it. The argument is
// merely compared, so it may already point to a freed resource. Downloading sessions keep their
// state, which lets closing ones finish their goodbyes.
void PeerSessions::detachFrom(const FileResource* resource) {
    for (auto& [key, session] : m_sessions) {
        if (session->resource != resource)
            continue;
        session->resource = nullptr;
        // An upload of a file that is gone cannot go on; the peer's time-outs take over.
        if (session->role == PeerRole::Uploading && !isFailed(session->state)) {
            enter(*session, kFailed);
            // Removing the entries and zeroing the count go together, or later queue decisions
            // would rest on a wrong number.
            std::erase(m_sendQueue, session->serial);
            session->queued = 0;
        }
    }
}

void PeerSessions::releaseFile(const FileResource* file, const PeerContext& context) {
    PeerOutput unused;  // letting a file go sends and posts nothing
    Call call(*this, context, unused);
    detachFrom(file);
}

void PeerSessions::finishDownload(FileResource& resource) {
    Download& download = downloadOf(resource);
    for (PeerSession* session : download.sessions) {
        enter(*session, kClosing);
        sendTo(*session, makeGoodbye(session->key.kind));
        // The closing sessions are removed without the file.
        session->resource = nullptr;
    }
    // The install turns the download into the local file, which its uploads go on serving, or
    // frees it when it fails its check (the worker then releases it, and they end).
    keepBans(download);
    download = Download{};
    m_out->installs.push_back(resource.kind());
}

void PeerSessions::abandonDownload(FileResource& resource) {
    for (auto& [key, session] : m_sessions) {
        if (session->resource == &resource)
            postRemove(key);
    }
    detachFrom(&resource);
    keepBans(downloadOf(resource));
    downloadOf(resource) = Download{};
    DebugLine("全军覆没\n");
    m_out->lostDownloads.push_back(resource.kind());
}

// ---- Swarm ----------------------------------------------------------------------------------

PeerSessions::Download* PeerSessions::runningDownload(const FileResource* resource) {
    if (resource == nullptr)
        return nullptr;
    Download& download = m_downloads[resource->kind() & 1];
    return download.resource == resource ? &download : nullptr;
}

bool PeerSessions::complete(const FileResource& resource) const {
    for (int32_t part = 0; part < resource.partCount(); ++part) {
        if (!resource.partComplete(part))
            return false;
    }
    return true;
}

bool PeerSessions::servable(const PeerSession& session, int32_t part) const {
    const FileResource* file = session.resource;
    if (file == nullptr)
        return false;
    return file == m_context->localFiles[session.key.kind & 1] || file->holdsPart(part);
}

void PeerSessions::markFetch(PeerSession& session, int32_t firstChunk, int32_t count) {
    Download* download = runningDownload(session.resource);
    if (download == nullptr || count <= 0)
        return;
    releaseFetch(session);
    for (int32_t chunk = firstChunk; chunk < firstChunk + count; ++chunk)
        download->picker.startFetch(chunk);
    session.fetchFirst = firstChunk;
    session.fetchCount = count;
}

void PeerSessions::releaseReserve(PeerSession& session) {
    Download* download = runningDownload(session.resource);
    if (download != nullptr) {
        for (int32_t chunk = session.reserveFirst;
             chunk < session.reserveFirst + session.reserveCount; ++chunk) {
            if (chunk >= 0 && static_cast<std::size_t>(chunk) < download->reserved.size())
                download->reserved[static_cast<std::size_t>(chunk)] = 0;
        }
    }
    session.reserveCount = 0;
}

void PeerSessions::releaseFetch(PeerSession& session) {
    Download* download = runningDownload(session.resource);
    if (download != nullptr) {
        for (int32_t chunk = session.fetchFirst; chunk < session.fetchFirst + session.fetchCount;
             ++chunk)
            download->picker.stopFetch(chunk);
    }
    session.fetchCount = 0;
}

void PeerSessions::becomeSwarm(PeerSession& session, bool holdsWholeFile) {
    Download& download = *runningDownload(session.resource);
    session.swarm = true;
    // The range the offer's division gave it goes back to the picker.
    releaseFetch(session);
    session.peerChunks.assign(static_cast<std::size_t>(download.picker.chunks()),
                              holdsWholeFile ? 1 : 0);
    if (holdsWholeFile) {
        for (int32_t chunk = 0; chunk < download.picker.chunks(); ++chunk)
            download.picker.addHolder(chunk);
    }
    nextJob(session);
}

void PeerSessions::nextJob(PeerSession& session) {
    Download* download = runningDownload(session.resource);
    if (download == nullptr)
        return;
    releaseFetch(session);
    FileResource& file = *session.resource;
    auto holds = [&](int32_t c) {
        return static_cast<std::size_t>(c) < session.peerChunks.size() &&
               session.peerChunks[static_cast<std::size_t>(c)] == 1;
    };
    // A holder the offer listed fetches its own range first, as the offer divided it, and
    // leaves the other listed holders theirs.
    auto own = [&](int32_t c) {
        return c >= session.reserveFirst && c < session.reserveFirst + session.reserveCount;
    };
    int32_t chunk = -1;
    if (session.reserveCount > 0) {
        chunk = download->picker.pick(file, [&](int32_t c) { return holds(c) && own(c); });
        if (chunk < 0)
            releaseReserve(session);
    }
    if (chunk < 0) {
        chunk = download->picker.pick(file, [&](int32_t c) {
            const bool reservedByOther =
                session.listed && !own(c) && download->reserved[static_cast<std::size_t>(c)] != 0;
            return holds(c) && !reservedByOther;
        });
    }
    if (chunk < 0) {
        // Nothing this peer holds is needed now; a chunk map or a failed session wakes it.
        assignRange(session, ChunkRange{0, 0}, PeerRole::Downloading);
        enter(session, kComplete);
        if (complete(file)) {
            DebugLine("已经没有可替换的任务了\n");
            finishDownload(file);
        }
        return;
    }
    assignRange(session, ChunkRange{chunk, 1}, PeerRole::Downloading);
    markFetch(session, chunk, 1);
    sendTo(session, makeRange(session.key.kind, ChunkRange{chunk, 1}));
    enter(session, kRangeSent);
}

bool PeerSessions::slotsTaken(const PeerSession& session) const {
    if (!session.swarm)
        return false;
    int sending = 0;
    for (const auto& [key, other] : m_sessions) {
        if (other.get() != &session && other->role == PeerRole::Uploading && other->swarm &&
            other->resource == session.resource && other->state == kReceiving &&
            other->next <= other->lastIndex)
            ++sending;
    }
    return sending >= kUploadSlots;
}

void PeerSessions::wakeIdleSessions(Download& download) {
    // A copy: a session's next job may finish the download, which empties the list.
    const std::vector<PeerSession*> sessions = download.sessions;
    for (PeerSession* session : sessions) {
        if (download.resource == nullptr)
            return;
        if (session->state != kComplete)
            continue;
        // A spare of the offer (never greeted) or an original peer done with its range takes
        // what nobody fetches, as a swarm session does.
        if (session->swarm)
            nextJob(*session);
        else
            giveOriginalPeerWork(download, *session);
    }
}

void PeerSessions::onChunkMap(PeerSession& session, const uint8_t* packet, std::size_t length) {
    ChunkMapView map;
    Download* download = runningDownload(session.resource);
    if (!session.swarm || download == nullptr || !readChunkMap(packet, length, map))
        return;
    bool added = false;
    for (std::size_t byte = 0; byte < map.byteCount; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            const int64_t chunk = int64_t{map.firstChunk} + static_cast<int64_t>(byte) * 8 + bit;
            if ((map.bits[byte] & (1u << bit)) == 0 ||
                chunk >= static_cast<int64_t>(session.peerChunks.size()))
                continue;
            uint8_t& held = session.peerChunks[static_cast<std::size_t>(chunk)];
            if (held != 1) {
                held = 1;
                download->picker.addHolder(static_cast<int32_t>(chunk));
                added = true;
            }
        }
    }
    if (added && session.state == kComplete)
        nextJob(session);
}

void PeerSessions::onLacking(PeerSession& session, const uint8_t* packet, std::size_t length) {
    if (isBusyRefusal(packet, length)) {
        // Its slots are taken: the others are asked meanwhile, this one again a little later.
        releaseFetch(session);
        assignRange(session, ChunkRange{0, 0}, PeerRole::Downloading);
        enter(session, kComplete);
        session.busyUntil = m_context->now + kBusyWait;
        return;
    }
    // The peer does not hold what was asked after all: it is not asked for it again soon.
    if (session.fetchCount > 0 &&
        static_cast<std::size_t>(session.fetchFirst) < session.peerChunks.size()) {
        uint8_t& held = session.peerChunks[static_cast<std::size_t>(session.fetchFirst)];
        if (held == 1) {
            held = 2;
            session.refusedAt = m_context->now;
            if (Download* download = runningDownload(session.resource))
                download->picker.removeHolder(session.fetchFirst);
        }
    }
    nextJob(session);
}

void PeerSessions::onPartComplete(PeerSession& session, int32_t part) {
    FileResource& file = *session.resource;
    // With no other peer left to fetch it from, a bad part is kept: the whole file's check then
    // refuses the download, and it is offered again.
    Download* running = runningDownload(&file);
    const auto live = running == nullptr
                          ? 0
                          : std::count_if(running->sessions.begin(), running->sessions.end(),
                                          [](const PeerSession* s) { return !isFailed(s->state); });
    const PartCheck check = file.checkPart(part, live > 1);
    if (check.result == PartCheck::Verified) {
        announceHeld(file, part);
        return;
    }
    if (check.result != PartCheck::Failed || live <= 1)
        return;
    DebugLine("分块校验失败：%d\n", part);
    // Every session that counted pieces of the part fetches them again; the senders are dropped.
    if (Download* download = runningDownload(&file)) {
        for (PeerSession* other : download->sessions) {
            const int64_t start = int64_t{part} * kPiecesPerChunk;
            const int64_t end = std::min(start + kPiecesPerChunk, other->rangeEnd());
            for (int64_t number = std::max(start, other->first); number < end; ++number) {
                uint8_t& mark = other->pieceMap[static_cast<std::size_t>(number - other->first)];
                if (mark != 0) {
                    mark = 0;
                    --other->received;
                }
            }
            other->low = std::min(other->low, std::max(start, other->first));
        }
        blame(*download, check.senders);
    }
}

void PeerSessions::blame(Download& download, const std::vector<PieceSource>& senders) {
    for (PieceSource sender : senders) {
        if (sender == 0)
            continue;
        download.banned.push_back(sender);
        for (PeerSession* session : std::vector<PeerSession*>(download.sessions)) {
            if (SourceOf(session->key.address, session->key.port) == sender &&
                !isFailed(session->state))
                fail(*session, kRefused);
        }
    }
}

void PeerSessions::announceHeld(const FileResource& resource, int32_t part) {
    const PeerPacket held = makeChunkHeld(resource.kind(), part);
    for (auto& [key, session] : m_sessions) {
        if (session->role == PeerRole::Uploading && session->swarm &&
            session->resource == &resource && !isFailed(session->state))
            sendTo(*session, held);
    }
}

void PeerSessions::sendChunkMaps(PeerSession& session) {
    const FileResource* file = session.resource;
    if (file == nullptr)
        return;
    const int32_t chunks = chunksOf(*file);
    const auto perPacket = static_cast<int32_t>(kMaxMapBytes * 8);
    for (int32_t first = 0; first < chunks; first += perPacket) {
        const int32_t count = std::min(perPacket, chunks - first);
        std::vector<uint8_t> bits(static_cast<std::size_t>((count + 7) / 8), 0);
        bool any = false;
        for (int32_t i = 0; i < count; ++i) {
            if (servable(session, first + i)) {
                bits[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
                any = true;
            }
        }
        if (any)
            sendTo(session, makeChunkMap(session.key.kind, first, bits.data(), bits.size()));
    }
}

bool PeerSessions::firstCopyRefuses(const PeerSession& session, ChunkRange range) {
    const FileResource* file = session.resource;
    if (!session.swarm || file == nullptr || file != m_context->localFiles[session.key.kind & 1] ||
        range.chunkCount != 1)
        return false;
    FirstCopy& copy = m_firstCopy[session.key.kind & 1];
    const int32_t chunks = chunksOf(*file);
    if (copy.file != file) {
        copy = FirstCopy{file, std::vector<uint8_t>(static_cast<std::size_t>(chunks), 0), 0};
    }
    if (copy.count >= chunks || range.firstChunk < 0 || range.firstChunk >= chunks)
        return false;
    uint8_t& given = copy.given[static_cast<std::size_t>(range.firstChunk)];
    if (given != 0)
        return true;
    given = 1;
    ++copy.count;
    return false;
}

void PeerSessions::onUploadRange(PeerSession& session, ChunkRange range) {
    // A partial uploader refuses a range it does not hold in the original way ("6"), and so does
    // a seeder for a chunk it gave out once while others were never given.
    const int64_t chunks = session.resource != nullptr ? chunksOf(*session.resource) : 0;
    const int64_t last = std::min<int64_t>(int64_t{range.firstChunk} + range.chunkCount, chunks);
    if (slotsTaken(session)) {
        sendTo(session, makeLacking(session.key.kind, true));
        enter(session, kRangeSent);
        return;
    }
    bool refused = firstCopyRefuses(session, range);
    for (int64_t chunk = std::max(range.firstChunk, 0); chunk < last && !refused; ++chunk)
        refused = !servable(session, static_cast<int32_t>(chunk));
    if (refused) {
        sendTo(session, makeLacking(session.key.kind));
        enter(session, kRangeSent);
        return;
    }
    assignRange(session, range, PeerRole::Uploading);
    enter(session, kReceiving);
    postSendReady(session);
}

void PeerSessions::addSwarmPeer(Download& download, const PeerAddress& peer) {
    FileResource* file = download.resource;
    if (file == nullptr || peer.address == 0 || peer.port == 0 ||
        (peer.address == m_context->local.address && peer.port == m_context->local.port) ||
        download.sessions.size() >= kMaxDownloadSessions || isBanned(download, peer))
        return;
    SessionKey key{file->kind(), peer.address, peer.port};
    PeerSession* first = find(key);
    if (first != nullptr) {
        if (first->role == PeerRole::Downloading || find(key.other()) != nullptr)
            return;
        key = key.other();
    }
    PeerSession& session = insert(key, PeerRole::Downloading, file);
    download.sessions.push_back(&session);
    assignRange(session, ChunkRange{0, 0}, PeerRole::Downloading);
    // A peer of the swarm is greeted at once, not at the next tick.
    sendHello(session);
    enter(session, kHelloSent);
}

void PeerSessions::requestSwarm(Download& download) {
    const FileResource* file = download.resource;
    if (file == nullptr)
        return;
    download.lastSwarmRequest = m_context->now;
    SwarmRequest request;
    std::memcpy(request.id, m_context->appId, sizeof request.id);
    request.kind = file->kind();
    request.chunksHeld = static_cast<uint32_t>(file->partsHeld());
    request.chunkCount = static_cast<uint32_t>(chunksOf(*file));
    const int32_t wanted = file->firstPartWithoutDigest();
    request.firstPartWanted = wanted < 0 ? kNoPartWanted : static_cast<uint32_t>(wanted);
    m_out->swarmRequests.push_back(request);
}

void PeerSessions::onSwarmPeers(const SwarmPeers& peers, const PeerContext& context,
                                PeerOutput& out) {
    Call call(*this, context, out);
    Download& download = m_downloads[peers.kind & 1];
    if (download.resource == nullptr)
        return;
    for (const SwarmPeer& peer : peers.peers)
        addSwarmPeer(download, peer.address);
}

void PeerSessions::onPartDigests(const PartDigests& digests, const PeerContext& context,
                                 PeerOutput& out) {
    Call call(*this, context, out);
    Download& download = m_downloads[digests.kind & 1];
    FileResource* file = download.resource;
    if (file == nullptr || !file->addPartDigests(digests.fileSize, digests.firstPart,
                                                 std::span<const Sha1Digest>(digests.digests)))
        return;
    // Parts completed before their digests came are checked now.
    for (uint32_t part = digests.firstPart; part < digests.firstPart + digests.digests.size();
         ++part) {
        const auto index = static_cast<int32_t>(part);
        if (!file->partComplete(index) || file->holdsPart(index))
            continue;
        const PartCheck check = file->checkPart(index);
        if (check.result == PartCheck::Verified)
            announceHeld(*file, index);
        else if (check.result == PartCheck::Failed)
            blame(download, check.senders);
    }
    if (file->firstPartWithoutDigest() >= 0)
        requestSwarm(download);
}

// ---- Downloads ------------------------------------------------------------------------------

bool PeerSessions::createDownloads(FileResource& resource, const PeerAddress* peers,
                                   std::size_t count, const PeerContext& context, PeerOutput& out) {
    Call call(*this, context, out);
    if (peers == nullptr || count == 0)
        return false;
    count = std::min(count, kMaxListedPeers);
    const int64_t chunks =
        (int64_t{resource.size()} + FileResource::kChunkSize - 1) / FileResource::kChunkSize;
    Download& download = downloadOf(resource);
    if (download.resource != &resource) {
        download = Download{};
        download.resource = &resource;
        download.picker = SwarmPicker(context.local.address ^ context.local.port ^
                                      static_cast<uint32_t>(context.now));
        download.picker.reset(static_cast<int32_t>(chunks));
        const Bans& bans = m_bans[resource.kind() & 1];
        if (bans.digest == resource.digest)
            download.banned = bans.sources;
        download.reserved.assign(static_cast<std::size_t>(chunks), 0);
    }
    // A peer without an address, or one that sent a bad part of this file before, takes no
    // share: the chunks are divided among the others.
    std::vector<PeerAddress> usable;
    for (std::size_t i = 0; i < count; ++i) {
        if (peers[i].address != 0 && peers[i].port != 0 && !isBanned(download, peers[i]))
            usable.push_back(peers[i]);
    }
    if (usable.empty()) {
        download = Download{};
        return false;
    }
    const std::vector<ChunkRange> ranges = DivideChunks(chunks, usable.size());
    auto range = ranges.begin();
    for (const PeerAddress& peer : usable) {
        const SessionKey key{resource.kind(), peer.address, peer.port};
        remove(key);
        PeerSession& session = insert(key, PeerRole::Downloading, &resource);
        download.sessions.push_back(&session);
        assignRange(session, *range, PeerRole::Downloading);
        markFetch(session, range->firstChunk, range->chunkCount);
        session.listed = true;
        if (range->chunkCount > 0) {
            session.reserveFirst = range->firstChunk;
            session.reserveCount = range->chunkCount;
            for (int32_t c = range->firstChunk; c < range->firstChunk + range->chunkCount; ++c)
                download.reserved[static_cast<std::size_t>(c)] = 1;
        }
        enter(session, range->chunkCount > 0 ? kHelloDue : kComplete);
        ++range;
    }
    if (download.sessions.empty())
        return false;
    // A server that knows the swarm answers with more peers and the parts' digests.
    if (!m_describedRhythm)
        requestSwarm(download);
    // An empty file has no range to fetch: it is complete as soon as it is offered.
    if (chunks == 0)
        postOutcome(*download.sessions.front(), kOutcomeComplete);
    return true;
}

void PeerSessions::keepBans(const Download& download) {
    if (download.resource == nullptr || download.banned.empty())
        return;
    Bans& bans = m_bans[download.resource->kind() & 1];
    if (bans.digest != download.resource->digest)
        bans = Bans{download.resource->digest, {}};
    for (PieceSource source : download.banned) {
        if (std::find(bans.sources.begin(), bans.sources.end(), source) == bans.sources.end())
            bans.sources.push_back(source);
    }
}

bool PeerSessions::isBanned(const Download& download, const PeerAddress& peer) const {
    return std::find(download.banned.begin(), download.banned.end(),
                     SourceOf(peer.address, peer.port)) != download.banned.end();
}

std::unique_ptr<PeerTransfer> MakePeerSessions() {
    return std::make_unique<PeerSessions>();
}

}  // namespace nexlo
