#include "engine/src/peer/PeerSession.h"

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

namespace nexlo {
namespace {

using namespace peer_state;

constexpr int64_t kPiecesPerChunk = FileResource::kPiecesPerChunk;
constexpr std::size_t kMaxListedPeers = 5;

// Time-outs in whole seconds ("more than x s").
constexpr int64_t kRetryPeriod = 5;
constexpr int64_t kIdlePeriod = 10;
constexpr int64_t kGoodbyePeriod = 2;
constexpr int64_t kUploadWaitLimit = 35;
constexpr int64_t kUploadSendLimit = 30;

constexpr int32_t kHelloAttempts = 3;
constexpr int32_t kHelloReplyAttempts = 5;
constexpr int32_t kSilentPeriodsAllowed = 3;  // the next one beyond fails
constexpr int32_t kRangeSentAttempts = 3;
constexpr int32_t kGoodbyes = 3;

int64_t piecesOf(const FileResource* resource) {
    return resource != nullptr ? resource->pieceCount() : 0;
}

}  // namespace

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
    return created;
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
    m_sendQueue.clear();
    m_bySerial.clear();
    m_sessions.clear();
    m_sendNextPending = 0;
    m_owner = std::thread::id{};
}

// ---- State helpers --------------------------------------------------------------------------

void PeerSessions::enter(PeerSession& session, int32_t state) {
    session.state = state;
    session.retry.restart(m_context->now);
}

void PeerSessions::fail(PeerSession& session, int32_t state) {
    enter(session, state);
    postOutcome(session, kOutcomeFailed);
}

void PeerSessions::assignRange(PeerSession& session, ChunkRange range, PeerRole role) {
    const int32_t firstChunk = range.firstChunk;
    const int32_t chunkCount = range.chunkCount;
    const int64_t total = piecesOf(session.resource);
    int64_t first = int64_t{firstChunk} * kPiecesPerChunk;
    int64_t count = int64_t{chunkCount} * kPiecesPerChunk;
    // A range from the network may name no piece of the file at all: it becomes empty.
    if (first < 0 || first > total || count < 0) {
        first = std::clamp<int64_t>(first, 0, total);
        count = 0;
    }
    count = std::min(count, total - first);

    session.role = role;
    session.firstChunk = firstChunk;
    session.chunkCount = chunkCount;
    session.first = first;
    session.count = count;
    session.lastIndex = role == PeerRole::Downloading ? total - 1 : first + count - 1;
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
    sendTo(session, makeHello(session.key.kind, handshakeFor(session)));
}

void PeerSessions::sendHelloReply(PeerSession& session) {
    sendTo(session, makeHelloReply(session.key.kind, handshakeFor(session)));
}

void PeerSessions::sendPiece(const PeerSession& session, int64_t number, bool now) {
    if (session.resource == nullptr || number < 0 || number >= piecesOf(session.resource))
        return;
    const PieceAddress at{static_cast<int32_t>(number / kPiecesPerChunk),
                          static_cast<int32_t>(number % kPiecesPerChunk)};
    std::span<const uint8_t> bytes = session.resource->readPiece(at.chunk, at.piece);
    if (bytes.empty())
        return;
    PeerPacket packet = makePieceData(session.key.kind, at, bytes.data(), bytes.size());
    if (m_corruptUploads)
        packet.bytes[kPeerHeaderSize + 8 + static_cast<std::size_t>(number % 512)] ^= 0x5A;
    if (now)
        m_out->sendsNow.add(session.key.address, session.key.port, packet.data(), packet.size);
    else
        sendTo(session, packet);
}

void PeerSessions::postOutcome(const PeerSession& session, uintptr_t code) {
    m_out->posts.push_back(
        ThreadMessage{kMsgSessionOutcome, code, static_cast<intptr_t>(session.serial), {}});
}

void PeerSessions::postSendReady(const PeerSession& session) {
    m_out->posts.push_back(ThreadMessage{kMsgSendReady, session.serial, 0, {}});
}

void PeerSessions::postSendNext() {
    // Counted as pending from here: the worker reports a post that failed (onPostLost).
    m_out->posts.push_back(ThreadMessage{kMsgSendNext, 0, 0, {}});
    ++m_sendNextPending;
}

void PeerSessions::onPostLost(uint32_t number) {
    if (number == kMsgSendNext && m_sendNextPending > 0)
        --m_sendNextPending;
}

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
    if (PeerSession* session = find(key))
        return session;
    if (header.command != kPeerHello || !m_context->serving)
        return nullptr;
    // The hello's handshake block describes the wanted file, but nothing here reads it: a short
    // one is answered like any other.
    if (header.kind != kKindApplication && header.kind != kKindConfiguration)
        return nullptr;
    FileResource* file = m_context->localFiles[header.kind];
    if (file == nullptr)
        return nullptr;
    PeerSession& session = insert(key, PeerRole::Uploading, file);
    // Until a range arrives the session stands for the whole file.
    session.first = 0;
    session.count = file->pieceCount();
    session.lastIndex = session.count - 1;
    session.low = session.high = session.next = 0;
    enter(session, kHelloDue);
    return &session;
}

void PeerSessions::onOpenAddress(const Datagram& datagram) {
    const auto length = static_cast<std::size_t>(datagram.length);
    OpeningBlock block;
    if (!readOpenAddress(datagram.payload(), length, block))
        return;
    std::vector<uint8_t> echo(datagram.payload(), datagram.payload() + length);
    turnIntoEcho(echo.data(), echo.size());
    m_out->sendsNow.add(datagram.address, datagram.port, echo.data(), echo.size());

    if (block.publicAddress == datagram.address && block.publicPort == datagram.port)
        return;
    if (find({kKindConfiguration, datagram.address, datagram.port}) != nullptr ||
        find({kKindApplication, datagram.address, datagram.port}) != nullptr)
        return;
    PeerSession* session = find({kKindApplication, block.publicAddress, block.publicPort});
    if (session == nullptr)
        session = find({kKindConfiguration, block.publicAddress, block.publicPort});
    if (session == nullptr || session->role != PeerRole::Downloading ||
        session->state != kHelloSent)
        return;
    // The peer's NAT shows another address than the server announced: greet that one instead.
    auto node = m_sessions.extract(session->key);
    node.key() = SessionKey{session->key.kind, datagram.address, datagram.port};
    session->key = node.key();
    enter(*session, kHelloDue);
    m_sessions.insert(std::move(node));
}

void PeerSessions::onPacket(PeerSession& session, const uint8_t* packet, std::size_t length) {
    PeerHeader header;
    if (!readPeerHeader(packet, length, header))
        return;
    if (session.role == PeerRole::Downloading)
        onDownloadingPacket(session, header, packet, length);
    else if (session.role == PeerRole::Uploading)
        onUploadingPacket(session, header, packet, length);
    session.retry.retries = 0;
}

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
                enter(session, kReceiving);
                DebugLine("进入接收数据状态\n");
                storePiece(session, piece);
            } else if (header.command == kPeerHelloReply) {
                // The uploader's repeated reply crossed our range packet, which it may not have
                // received: send the range again rather than give the peer up.
                sendTo(session, makeRange(session.key.kind,
                                          ChunkRange{session.firstChunk, session.chunkCount}));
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
            }
            session.retry.touch(m_context->now);
            return;
        default:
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
    if (!session.resource->writePiece(piece.chunk, piece.piece,
                                      std::span<const uint8_t>(piece.data, kPieceSize)))
        return;
    mark = 1;
    ++session.received;
    session.high = std::max(session.high, number);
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
    postOutcome(session, kOutcomeComplete);
    enter(session, kComplete);
}

void PeerSessions::advanceLow(PeerSession& session) {
    while (session.low < session.rangeEnd() &&
           session.pieceMap[static_cast<std::size_t>(session.low - session.first)] != 0)
        ++session.low;
}

void PeerSessions::acknowledge(PeerSession& session) {
    sendTo(session, makeAck(session.key.kind, static_cast<int32_t>(session.low - 1)));
    session.ackedLow = session.low;
}

void PeerSessions::onUploadingPacket(PeerSession& session, const PeerHeader& header,
                                     const uint8_t* packet, std::size_t length) {
    session.retry.touch(m_context->now);
    auto greeted = [&] {
        enter(session, kRangeSent);
        sendHelloReply(session);
        DebugLine("收到握手消息\n");
    };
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
                assignRange(session, range, PeerRole::Uploading);
                enter(session, kReceiving);
                postSendReady(session);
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
                        if (number <= session.lastIndex)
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
    for (int64_t i = session.low; i <= last; ++i) {
        if (session.pieceMap[static_cast<std::size_t>(i - session.first)] != 0)
            continue;
        sendTo(session, makePieceRequest(session.key.kind,
                                         PieceAddress{static_cast<int32_t>(i / kPiecesPerChunk),
                                                      static_cast<int32_t>(i % kPiecesPerChunk)}));
        sentAny = true;
        if (session.high == session.lastIndex)
            return;
    }
}

void PeerSessions::onUploadingTick(PeerSession& session, int64_t now) {
    RetryTimer& retry = session.retry;
    switch (session.state) {
        case kHelloDue:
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
            if (retry.quietFor(now, kUploadSendLimit))
                fail(session, kFailed);
            return;
        case kAllSent:
            if (!retry.quietFor(now, kRetryPeriod))
                return;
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
        --session->queued;
        if (session->role != PeerRole::Uploading || session->paused || session->state != kReceiving)
            continue;
        if (session->next > session->lastIndex) {
            session->paused = true;
            sendTo(*session, makeRangeSent(session->key.kind));
            enter(*session, kAllSent);
            continue;
        }
        if (session->next - session->low > kSendWindow) {
            session->paused = true;
            continue;
        }
        sendPiece(*session, session->next, true);
        ++session->next;
        m_sendQueue.push_back(serial);
        ++session->queued;
        --allowance;
    }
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
    DownloadDivision division(downloadOf(resource).sessions);
    if (std::optional<RangeHandover> handover = division.takeOverFor(session)) {
        enter(*handover->released, kTakenOver);
        division.commit(*handover);
        handOver(*handover);
        return;
    }
    if (division.received()) {
        DebugLine("已经没有可替换的任务了\n");
        finishDownload(resource);
        return;
    }
    sendTo(session, makeIdle(session.key.kind));
}

void PeerSessions::onFailed(PeerSession& session) {
    FileResource& resource = *session.resource;
    DownloadDivision division(downloadOf(resource).sessions);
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
    assignRange(*handover.taker, handover.range, PeerRole::Downloading);
    enter(*handover.taker, kHelloDue);
    postRemove(handover.released->key);
}

void PeerSessions::detachFrom(const FileResource* resource) {
    for (auto& [key, session] : m_sessions) {
        if (session->resource != resource)
            continue;
        session->resource = nullptr;
        // An upload of a file that is gone cannot go on; the peer's time-outs take over.
        if (session->role == PeerRole::Uploading && !isFailed(session->state)) {
            enter(*session, kFailed);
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
    }
    // The install frees the download (verified or not) or turns it into the local file: no
    // session may keep it, and its closing sessions are removed without it.
    detachFrom(&resource);
    download = Download{};
    m_out->installs.push_back(resource.kind());
}

void PeerSessions::abandonDownload(FileResource& resource) {
    for (auto& [key, session] : m_sessions) {
        if (session->resource == &resource)
            postRemove(key);
    }
    detachFrom(&resource);
    downloadOf(resource) = Download{};
    DebugLine("全军覆没\n");
    m_out->lostDownloads.push_back(resource.kind());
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
    const std::vector<ChunkRange> ranges = DivideChunks(chunks, count);
    Download& download = downloadOf(resource);
    if (download.resource != &resource)
        download = Download{&resource, {}};
    auto range = ranges.begin();
    for (std::size_t i = 0; i < count; ++i) {
        const SessionKey key{resource.kind(), peers[i].address, peers[i].port};
        // A peer without an address takes no share: the next one listed takes it.
        if (key.address == 0 || key.port == 0)
            continue;
        remove(key);
        PeerSession& session = insert(key, PeerRole::Downloading, &resource);
        download.sessions.push_back(&session);
        assignRange(session, *range, PeerRole::Downloading);
        enter(session, range->chunkCount > 0 ? kHelloDue : kComplete);
        ++range;
    }
    if (download.sessions.empty())
        return false;
    // An empty file has no range to fetch: it is complete as soon as it is offered.
    if (chunks == 0)
        postOutcome(*download.sessions.front(), kOutcomeComplete);
    return true;
}

std::unique_ptr<PeerTransfer> MakePeerSessions() {
    return std::make_unique<PeerSessions>();
}

}  // namespace nexlo
