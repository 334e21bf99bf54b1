// The engine behind the exported functions: folders, the store, the socket, the four threads and
// the server session.
//
// Threads: setPath/init/exit/getVersion/setNotifySink run on the host's thread (init and exit
// never concurrently). While the engine runs, protocol state (the server session, the peer
// sessions, the store's files and record) belongs to WorkerThread alone; TimerThread reads only
// the atomic serving fields and, at shutdown, the leave identity (under its mutex). The threads
// talk only through their queues and the two events.
//
// The road of a received datagram: WorkerThread sleeps in one wait on both its queue and the
// socket, takes what waits in the socket with one call (recvmmsg) into its ReceiveSlots and
// handles it there: no hand-over between threads, one wake-up per receive, no copy and no
// allocation per datagram. ReceiveThread and BufferThread carry no datagrams; they keep their
// notifications (101, 102) and their places in the stop sequence (ReceiveThread ends when the
// socket is closed). Everything the worker sends while handling one message or one receive
// leaves together after it (sendmmsg), at the pace of the token bucket (SendPacer).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/src/protocol/RetryTimer.h"
#include "engine/src/runtime/Clock.h"
#include "engine/src/runtime/HostNotifier.h"
#include "engine/src/runtime/MessageQueue.h"
#include "engine/src/runtime/PeerTransfer.h"
#include "engine/src/runtime/SendPacer.h"
#include "engine/src/runtime/UdpSocket.h"
#include "engine/src/session/ServerSession.h"
#include "engine/src/store/FileStore.h"

namespace nexlo {

// Result codes of init() and setPath().
inline constexpr int kInitSocketFailed = -1;
inline constexpr int kPathTooLong = -1;
inline constexpr int kInitBindFailed = -2;
inline constexpr int kInitThreadFailed = -4;
inline constexpr int kInitServerUnresolved = -5;
inline constexpr int kInitBadAppName = -6;
inline constexpr int kEngineHandle = 1;

inline constexpr std::size_t kReceiveBufferSize = 4000;
// Datagrams taken from the socket by one receive call.
inline constexpr std::size_t kReceiveBatch = 32;
// Messages the worker handles in a row before it looks at the socket again.
inline constexpr std::size_t kMessagesPerTurn = 64;
// Piece datagrams one 2037 may send together, and how many the worker lets the pace gather
// before it hands a waiting 2037 over.
inline constexpr std::size_t kMaxSendBatch = 64;
inline constexpr std::size_t kPacedBatchPieces = 8;
inline constexpr std::size_t kMaxFolderLength = 256;
inline constexpr int kStopWaitMs = 7000;
inline constexpr int kThreadStopWaitMs = 2000;

// Host notification codes posted by the threads and the session.
inline constexpr int kNotifyWorkerStarted = 100;
inline constexpr int kNotifyReceiveStarted = 101;
inline constexpr int kNotifyBufferStarted = 102;
inline constexpr int kNotifyServingEnded = 108;

// Status codes of the report that follows an install.
inline constexpr int kStatusAppInstalled = 1;
inline constexpr int kStatusIniInstalled = 2;

// Seconds before the next login: after an install, and after a download that was lost (refused
// by the store, or every peer failed).
inline constexpr int32_t kLoginAfterInstall = 1;
inline constexpr int32_t kLoginAfterLostDownload = 40;

// What the worker keeps for its sessions. Thread: WorkerThread, except the serving phase, which
// TimerThread also reads and ends.
struct EngineState : ServingPhase {
    int64_t supportTime = 0;  // seconds
    // Bit 0 application, bit 1 configuration: set when a download starts, cleared when it is
    // installed or lost, here alone.
    uint8_t downloadFlags = 0;
};

class UpdateEngine final {
public:
    explicit UpdateEngine(Clock& clock = DefaultClock());
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Library load: the default program folder (the executable's folder). The default data
    // folder (under the per-user roaming application data) is made, and the record loaded, only
    // when the host first needs them without having named its own folders (getVersion, init, or
    // setPath with a program folder alone): a host that names its folders gets nothing written
    // anywhere else.
    void loadDefaults();

    int setPath(const char* programFolder, const char* dataFolder);
    int init(uint32_t hwnd, uint32_t message, const char* server, int32_t serverPort,
             const char* localAddress, int32_t localPort, int32_t supportTime, int32_t stunPort1,
             int32_t stunPort2, int32_t alive, const char* appName);
    const char* getVersion(int32_t kind);
    // 1 while a download of `kind` runs, with the bytes received and the file's size; 0 (and
    // zeros) when none runs; -1 for another kind. Any thread.
    int32_t getProgress(int32_t kind, int64_t* received, int64_t* total) const;
    int exit();

    void setNotifySink(HostSinkFunction sink, void* context) { m_notifier.setSink(sink, context); }
    // Takes effect at the next init(); the default is NullPeerTransfer.
    void setPeerTransferFactory(PeerTransferFactory factory) { m_peerFactory = std::move(factory); }

    // The upload pace in KiB/s (zero or below: the default); takes effect at the next init().
    void setUploadRate(int32_t rateKiB) { m_uploadRateKiB.store(rateKiB); }
    // The local address the socket binds (network order; 0, the default, is every local
    // address); takes effect at the next init().
    void setBindAddress(uint32_t address) { m_bindAddress.store(address); }

    // Test seam: the creation of thread `index` (0 worker, 1 buffer, 2 receive, 3 timer) fails
    // at every later init(); -1 restores normal creation.
    void failThreadCreationForTest(int index) { m_failThreadCreation = index; }

    bool running() const { return m_runningMark; }
    const std::string& programFolder() const { return m_store.programFolder(); }
    const std::string& dataFolder() const { return m_store.dataFolder(); }
    // The bound local port in network order (0 while not running).
    uint16_t boundPort() const { return m_localPort; }
    // Host thread, engine stopped only: the session and engine fields (for checks after a run).
    const ServerSession& serverSession() const { return m_session; }
    const EngineState& engineState() const { return m_state; }
    const FileStore& store() const { return m_store; }

private:
    struct LeaveIdentity {
        AppId appId = {};
        uint32_t localAddress = 0;
        uint16_t localPort = 0;
        uint32_t serverAddress = 0;
        uint16_t serverPort = 0;
    };

    int start(uint32_t hwnd, uint32_t message, const char* server, int32_t serverPort,
              const char* localAddress, int32_t localPort, int32_t supportTime, int32_t stunPort1,
              int32_t stunPort2, int32_t alive, const char* appName);
    void stop();
    void abandonStartedThreads();
    void freeQueued(MessageQueue& queue);
    void notify(int code) { m_notifier.post(static_cast<uintptr_t>(code), 0); }

    void workerMain();
    void bufferMain();
    void receiveMain();
    void timerMain();

    // Worker: one message; false on stop.
    bool handleWorkerMessage(ThreadMessage& message);
    // Worker: sleeps until a message is posted, a datagram arrives or `timeout` passes.
    void waitForWork(std::optional<SendPacer::Clock::duration> timeout);
    // Worker: handles what waits in the socket, in place; how many datagrams were taken.
    std::size_t receiveWaiting(ReceiveSlots& slots);
    void handleReceived(const Datagram& datagram);
    void handleTick();
    void carryOut(SessionOutput& out);
    // The peer sessions' part: what they decided in one call, carried out after it.
    PeerContext peerContext(std::size_t pieceAllowance = 0);
    void carryOut(PeerOutput& out);
    // Queued to the worker as 2024 with lParam 1, so sends keep their order.
    void postSend(uint32_t address, uint16_t port, const uint8_t* data, std::size_t length);
    // The download decisions: the offer's download starts, a completed one is installed, a lost
    // one is discarded and the server asked again later.
    void startDownload(DownloadStart download);
    void installDownload(uint8_t kind);
    void loseDownload(uint8_t kind, int32_t loginDelaySeconds = kLoginAfterLostDownload);
    // What a full disk left undone, tried again as its backoff falls due.
    void retryFailedWrites(int64_t now);
    void refreshLeaveIdentity();
    SessionContext sessionContext();
    // Worker: sends gathered while one message is handled leave together after it.
    void queueSend(uint32_t address, uint16_t port, const uint8_t* data, std::size_t length);
    void flushSends();
    void handOverDeferredSendNext();

    // Posts to the worker's own queue; false when the post failed (the message stays with the
    // caller).
    bool postToWorker(ThreadMessage&& message);
    std::size_t pieceAllowance();
    void scheduleLogin(int32_t delaySeconds);

    Clock& m_clock;
    HostNotifier m_notifier;
    FileStore m_store;
    UdpSocket m_socket;

    // Set by start() before the threads exist, read-only while they run.
    uint32_t m_serverAddress = 0;
    uint16_t m_serverPort = 0;
    uint32_t m_localAddress = 0;
    uint16_t m_localPort = 0;
    ServerSession::Config m_sessionConfig;

    // Owned by WorkerThread while running.
    ServerSession m_session;
    EngineState m_state;
    PeerTransferFactory m_peerFactory;
    std::unique_ptr<PeerTransfer> m_peers;
    PeerOutput m_peerOut;  // reused from call to call, so its buffers stay allocated
    SendPacer m_pacer;
    OutgoingBatch m_outbox;
    int m_deferredSendNext = 0;  // 2037 messages waiting for the pace
    // A verified download that could not be written (its kind, kept in the store and its download
    // flag still set, so it is neither fetched again nor replaced by an offer), the record save
    // that failed, the downloads refused for want of memory, and those that failed their check.
    uint8_t m_unwrittenKind = 0;
    RetryBackoff m_fileWrite;
    RetryBackoff m_recordWrite;
    RetryBackoff m_memory;
    RetryBackoff m_badDownload;  // downloads in a row that failed their check
    std::atomic<int32_t> m_uploadRateKiB{0};
    std::atomic<uint32_t> m_bindAddress{0};
    bool m_socketReady = false;  // datagrams may be waiting in the socket

    std::mutex m_leaveMutex;
    LeaveIdentity m_leave;  // guarded by m_leaveMutex

    // The default data folder is still to be made and the record to be loaded (host thread).
    bool m_defaultsPending = false;
    void settleDefaults();

    MessageQueue m_workerQueue;
    MessageQueue m_bufferQueue;
    AutoResetEvent m_stopEvent;
    AutoResetEvent m_timerDoneEvent;
    std::thread m_worker;
    std::thread m_buffer;
    std::thread m_receive;
    std::thread m_timer;
    // Non-zero while the thread exists (the stand-in for thread identifiers).
    std::atomic<uint32_t> m_workerId{0};
    std::atomic<uint32_t> m_bufferId{0};
    std::atomic<uint32_t> m_receiveId{0};
    std::atomic<uint32_t> m_timerId{0};

    int m_failThreadCreation = -1;
    std::thread::id m_workerThread;  // for the debug check of the worker's ownership
    bool m_runningMark = false;      // host thread
};

// "windows %d.%d.%d" from the platform identifier and the kernel's major and minor version.
std::string PlatformSystemText();
// The default data folder under `base` ("/Orvex/Zelvo/", created), following the described
// fall-back when the maker folder cannot be made.
std::string MakeDefaultDataFolder(const std::string& base);
// $ZELVO_ROAMING_APPDATA, else $XDG_CONFIG_HOME, else ~/.config; empty when none is known.
std::string RoamingAppDataFolder();

}  // namespace nexlo
