// Peer transfer sessions: one PeerSession per transfer of one file with one peer, either
// downloading a range of chunks from a peer the server listed (role 1) or uploading the file to a
// peer that greeted this engine while it serves (role 2); and PeerSessions, the engine's session
// map with the send-ready queue, each download's list of sessions, the division of a download
// among the listed peers and the reassignment of ranges when sessions finish or fail.
//
// Thread: WorkerThread alone. Nothing here touches a socket, a queue, the store or the disk:
// every call appends what is to be sent and posted, and which download is to be installed or
// given up, to the PeerOutput it is given, and the worker carries it out
// (runtime/PeerTransfer.h), so the state machines run under test on a fake worker, files held in
// memory and a clock that the test moves. How a download's chunks are shared among its sessions
// is decided by DownloadDivision.
//
// Sessions are named in the worker's own messages (2036, 2039) by a serial number that is never
// reused, not by address: a message still queued for a session freed before it finds no session
// and is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/src/peer/DownloadDivision.h"
#include "engine/src/peer/SwarmPicker.h"
#include "engine/src/protocol/RetryTimer.h"
#include "engine/src/protocol/SessionKey.h"
#include "engine/src/runtime/PeerTransfer.h"
#include "engine/src/store/FileResource.h"
#include "engine/src/wire/PeerPacket.h"

namespace nexlo {

class FileResource;

enum class PeerRole : uint8_t { Unassigned = 0, Downloading = 1, Uploading = 2 };

// States of both sides (the numbers the two sides use).
namespace peer_state {
inline constexpr int32_t kCreated = 0;    // downloading: no range yet; also "closed"
inline constexpr int32_t kHelloDue = 1;   // downloading: range assigned; uploading: waiting
inline constexpr int32_t kHelloSent = 2;  // downloading
inline constexpr int32_t kRangeSent = 3;  // downloading: "8" sent; uploading: hello reply sent
inline constexpr int32_t kReceiving = 4;  // downloading: pieces; uploading: sending the range
inline constexpr int32_t kComplete = 5;   // downloading: range complete, or a spare
inline constexpr int32_t kAllSent = 6;    // uploading: "9" sent
inline constexpr int32_t kClosing = 7;    // downloading: saying goodbye
inline constexpr int32_t kTakenOver = 8;  // downloading: failed, its range went to another
inline constexpr int32_t kFailed = 17;    // time-out
inline constexpr int32_t kRefused = 18;   // "3" refusal (or a hello reply for another file)
inline constexpr int32_t kRefused6 = 19;  // "6"
inline constexpr int32_t kRefused7 = 20;  // "7"
inline constexpr bool isFailed(int32_t state) {
    return state > 16;
}
}  // namespace peer_state

// Session outcome codes of 2039.
inline constexpr uintptr_t kOutcomeComplete = 1;
inline constexpr uintptr_t kOutcomeFailed = 2;

// Uploading sessions, the only ones a stranger's datagram can create: at most this many in all,
// for one peer address and for one /24 network. When all are taken, a new hello takes the place
// of the oldest session that has not yet been given a range; the per-address and per-network
// bounds simply refuse. With them an engine's sessions stay within a few hundred kilobytes
// whatever arrives.
inline constexpr std::size_t kMaxUploadSessions = 1024;
inline constexpr std::size_t kMaxUploadsPerAddress = 8;
inline constexpr std::size_t kMaxUploadsPerNetwork = 64;
// New uploading sessions a second: every hello a session is made for is answered, so this bounds
// what forged hellos can make the engine send to others.
inline constexpr int kMaxNewUploadsPerSecond = 64;

// Uploading side: pieces sent beyond the last acknowledged one before the session pauses.
inline constexpr int64_t kSendWindow = 32;
// Downloading side: once low has moved this far since the last acknowledgement, the next one
// goes out at once instead of at the next tick, so the uploader's window never runs dry.
inline constexpr int64_t kEarlyAckDistance = kSendWindow / 2;

// One transfer. Thread: WorkerThread alone.
//
// Piece numbers are over the whole file (chunk * 64 + piece). The range is [F, F + n) with
// F = firstChunk * 64 and n cut so that F + n <= T. For a downloading session lastIndex is T - 1,
// low the first piece of the range not yet received, high the highest piece number considered
// when asking for missing pieces; pieceMap has n entries. For an uploading session lastIndex is
// min(F + n, T) - 1, low the highest acknowledged piece and next the next piece to send.
class PeerSession {
public:
    uintptr_t serial = 0;
    SessionKey key;  // kind and peer address
    PeerRole role = PeerRole::Unassigned;
    FileResource* resource = nullptr;  // not owned; null once the file is gone

    int32_t state = peer_state::kCreated;
    RetryTimer retry;

    int32_t firstChunk = 0;
    int32_t chunkCount = 0;
    int64_t first = 0;  // F
    int64_t count = 0;  // n
    int64_t lastIndex = -1;
    int64_t low = 0;
    int64_t high = 0;
    int64_t next = 0;
    int64_t received = 0;
    std::vector<uint8_t> pieceMap;
    int64_t ackedLow = 0;  // downloading: low as the last acknowledgement reported it
    bool paused = false;
    int queued = 0;  // uploading: entries of this session in the send-ready queue
    int64_t lastProcessedSecond = -1;

    // The peer announced the swarm extension (its hello or hello reply carried it).
    bool swarm = false;
    // Downloading from a swarm peer: the chunks it holds, as its maps told (1 = held, 2 = held
    // but refused lately: asked again only after a while).
    std::vector<uint8_t> peerChunks;
    int64_t refusedAt = -1;
    // Downloading from a swarm peer whose upload slots were all taken: asked again from then.
    int64_t busyUntil = -1;
    // Downloading: the chunks this session counts as fetching in the download's picker.
    int32_t fetchFirst = 0;
    int32_t fetchCount = 0;
    // Downloading from a holder the offer listed: the range the offer's division gave it, which
    // the other listed holders leave to it while it lives (swarm peers do not).
    int32_t reserveFirst = 0;
    int32_t reserveCount = 0;
    bool listed = false;

    int64_t rangeEnd() const { return first + count; }
};

class PeerSessions : public PeerTransfer {
public:
    PeerSessions();
    ~PeerSessions() override;

    // PeerTransfer
    void onDatagram(const Datagram& datagram, const PeerContext& context, PeerOutput& out) override;
    void onTick(const PeerContext& context, PeerOutput& out) override;
    void onMessage(const ThreadMessage& message, const PeerContext& context,
                   PeerOutput& out) override;
    void onPostLost(uint32_t number) override;
    bool createDownloads(FileResource& resource, const PeerAddress* peers, std::size_t count,
                         const PeerContext& context, PeerOutput& out) override;
    void onSwarmPeers(const SwarmPeers& peers, const PeerContext& context,
                      PeerOutput& out) override;
    void onPartDigests(const PartDigests& digests, const PeerContext& context,
                       PeerOutput& out) override;
    bool hasSessionWith(uint32_t address, uint16_t port) const override;
    void releaseFile(const FileResource* file, const PeerContext& context) override;
    void clear() override;

    // For tests and diagnostics.
    PeerSession* find(const SessionKey& key) const;
    // The downloading sessions of the running download of `kind`, in creation order.
    const std::vector<PeerSession*>& downloadSessions(uint8_t kind) const {
        return m_downloads[kind & 1].sessions;
    }
    std::size_t size() const { return m_sessions.size(); }
    std::size_t uploadCount() const { return m_uploadSerials.size(); }
    std::vector<const PeerSession*> inKeyOrder() const;
    std::size_t sendQueueLength() const { return m_sendQueue.size(); }

    // Test switch (also NEXLO_TEST_DESCRIBED_RHYTHM=1): behave exactly as the protocol's first
    // engines did, acknowledging only on the tick and queueing a session again for every
    // acknowledgement that opens its window, so tests can show the two kinds of peer still
    // exchange files and share an uploader fairly.
    void setDescribedRhythm(bool described) { m_describedRhythm = described; }

private:
    // The context and output of the call being handled, for the handlers below.
    class Call;

    // A running download and its downloading sessions (not owned: the session map owns them),
    // with its swarm: the picker of chunks for swarm sessions, the peers dropped for bad parts,
    // and when the server was last asked for swarm peers.
    struct Download {
        FileResource* resource = nullptr;
        std::vector<PeerSession*> sessions;
        SwarmPicker picker;
        std::vector<PieceSource> banned;
        std::vector<uint8_t> reserved;  // per chunk: reserved by a listed holder's session
        int64_t lastSwarmRequest = 0;
    };
    Download& downloadOf(const FileResource& resource);
    // The peers dropped for bad parts of a file (by its expected digest), kept past the download
    // they were dropped from: the next offer of the same file does not use them again.
    struct Bans {
        Sha1Digest digest = {};
        std::vector<PieceSource> sources;
    };
    void keepBans(const Download& download);
    bool isBanned(const Download& download, const PeerAddress& peer) const;

    // The session a peer datagram belongs to, creating an uploading one for a hello while
    // serving; null when the datagram is answered here ("F") or dropped.
    PeerSession* findOrCreate(const Datagram& datagram);
    void onPacket(PeerSession& session, const uint8_t* packet, std::size_t length);
    void onSessionTick(PeerSession& session);

    void enter(PeerSession& session, int32_t state);
    void fail(PeerSession& session, int32_t state);
    void assignRange(PeerSession& session, ChunkRange range, PeerRole role);

    void onDownloadingPacket(PeerSession& session, const PeerHeader& header, const uint8_t* packet,
                             std::size_t length);
    void onUploadingPacket(PeerSession& session, const PeerHeader& header, const uint8_t* packet,
                           std::size_t length);
    void onDownloadingTick(PeerSession& session, int64_t now);
    void onUploadingTick(PeerSession& session, int64_t now);
    void storePiece(PeerSession& session, const PieceData& piece);
    bool acceptsHelloReply(const PeerSession& session, const uint8_t* packet,
                           std::size_t length) const;
    void requestMissingPieces(PeerSession& session, bool& sentAny);
    void advanceLow(PeerSession& session);
    void acknowledge(PeerSession& session);
    void completeRange(PeerSession& session);

    void onOpenAddress(const Datagram& datagram);
    void greetOpenedPeer(uint32_t address, uint16_t port);
    PeerSession* createUpload(const SessionKey& key, const uint8_t* packet, std::size_t length);

    // The swarm: sessions between engines that announced it.
    Download* runningDownload(const FileResource* resource);
    void becomeSwarm(PeerSession& session, bool holdsWholeFile);
    void nextJob(PeerSession& session);
    void wakeIdleSessions(Download& download);
    bool giveOriginalPeerWork(Download& download, PeerSession& session);
    void markFetch(PeerSession& session, int32_t firstChunk, int32_t count);
    void releaseFetch(PeerSession& session);
    void releaseReserve(PeerSession& session);
    void onChunkMap(PeerSession& session, const uint8_t* packet, std::size_t length);
    void onLacking(PeerSession& session, const uint8_t* packet, std::size_t length);
    void onPartComplete(PeerSession& session, int32_t part);
    void blame(Download& download, const std::vector<PieceSource>& senders);
    void announceHeld(const FileResource& resource, int32_t part);
    void sendChunkMaps(PeerSession& session);
    void addSwarmPeer(Download& download, const PeerAddress& peer);
    void requestSwarm(Download& download);
    bool complete(const FileResource& resource) const;
    bool servable(const PeerSession& session, int32_t part) const;
    void onUploadRange(PeerSession& session, ChunkRange range);
    void onSendReady(uintptr_t serial);
    void onSendNext();
    void onOutcome(uintptr_t code, uintptr_t serial);
    void onComplete(PeerSession& session);
    void onFailed(PeerSession& session);
    void handOver(const RangeHandover& handover);
    void finishDownload(FileResource& resource);
    void abandonDownload(FileResource& resource);

    // Sending and posting, into the current call's output.
    void sendTo(const PeerSession& session, const PeerPacket& packet);
    void sendPiece(const PeerSession& session, int64_t number, bool now);
    void sendHello(PeerSession& session);
    void sendHelloReply(PeerSession& session);
    HandshakeBlock handshakeFor(const PeerSession& session) const;
    void postOutcome(const PeerSession& session, uintptr_t code);
    void postRemove(const SessionKey& key);
    void postSendReady(const PeerSession& session);
    void postSendNext();

    void checkThread();
    PeerSession* bySerial(uintptr_t serial) const;
    PeerSession& insert(const SessionKey& key, PeerRole role, FileResource* resource);
    void remove(const SessionKey& key);
    // Whether a stranger may open one more uploading session, making room when all are taken.
    bool admitUpload(const SessionKey& key);
    void countUpload(const PeerSession& session, int delta);
    void detachFrom(const FileResource* resource);

    const PeerContext* m_context = nullptr;  // set for the length of one call
    PeerOutput* m_out = nullptr;
    std::map<SessionKey, std::unique_ptr<PeerSession>> m_sessions;
    std::unordered_map<uintptr_t, PeerSession*> m_bySerial;
    Download m_downloads[2];
    Bans m_bans[2];  // by kind
    // Uploading the whole file to swarm downloaders: which chunks were given out once. Until each
    // was, a chunk asked for again is refused, so that the first copy leaving this engine is
    // spread over the swarm, which passes it on.
    struct FirstCopy {
        const FileResource* file = nullptr;
        std::vector<uint8_t> given;
        int32_t count = 0;
    };
    FirstCopy m_firstCopy[2];
    bool firstCopyRefuses(const PeerSession& session, ChunkRange range);
    bool slotsTaken(const PeerSession& session) const;  // by kind: application, configuration
    std::deque<uintptr_t> m_sendQueue;  // serials; a session may appear more than once
    // Uploading sessions by serial (so by age) and their counts per address and /24 network.
    std::map<uintptr_t, SessionKey> m_uploadSerials;
    std::unordered_map<uint32_t, std::size_t> m_uploadsByAddress;
    std::unordered_map<uint32_t, std::size_t> m_uploadsByNetwork;
    int64_t m_newUploadsSecond = 0;  // the second m_newUploads counts in
    int m_newUploads = 0;
    uintptr_t m_nextSerial = 1;
    // 2037 messages posted and not yet handled; a lost post must not stall the queue for good.
    int m_sendNextPending = 0;
    // Test switch (NEXLO_TEST_CORRUPT_UPLOADS=1): uploads carry damaged bytes, so a test can show
    // that a downloader never installs a file that fails verification.
    bool m_corruptUploads = false;
    bool m_describedRhythm = false;
    std::thread::id m_owner;  // the worker of the current run
};

// The factory the shipped library installs with UpdateEngine::setPeerTransferFactory.
std::unique_ptr<PeerTransfer> MakePeerSessions();

}  // namespace nexlo
