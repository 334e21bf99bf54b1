#include "engine/src/runtime/UpdateEngine.h"

#include <algorithm>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <system_error>
#include <utility>

#include "base/files/Executable.h"
#include "engine/src/DebugLog.h"
#include "engine/src/protocol/InternalMessages.h"
#include "engine/src/wire/FixedText.h"

namespace nexlo {
namespace {

// stat() follows symbolic links, so a link to a folder counts as one; a failed stat() gives false.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates a single level, so parents must be made first. A folder that is already there counts as
// success, a plain file of that name does not.
bool makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && isDirectory(path));
}

}  // namespace

// The kernel release "6.8.0-45-generic" gives "windows 2.6.8", as sscanf() stops after the second
// number. If uname() fails, both numbers stay 0 and the text is "windows 2.0.0".
std::string PlatformSystemText() {
    int major = 0;
    int minor = 0;
    utsname name{};
    if (::uname(&name) == 0)
        std::sscanf(name.release, "%d.%d", &major, &minor);
    // 2 is the platform identifier of the NT family, the one every reported system had.
    char text[30];
    std::snprintf(text, sizeof text, "windows %d.%d.%d", 2, major, minor);
    return text;
}

// The first variable that is set and not empty wins; a variable set to an empty string is passed
// over like a missing one.
std::string RoamingAppDataFolder() {
    for (const char* variable : {"ZELVO_ROAMING_APPDATA", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.config";
    return {};
}

// The host program's folder; "." when it cannot be told.
std::string HostProgramFolder() {
    // The leading :: picks the global function from Executable.h; without it the
    // ExecutableFolder() declared in this namespace would be found first.
    std::string folder = ::ExecutableFolder();
    return folder.empty() ? std::string(".") : folder;
}

// Builds the path level by level because makeFolder() makes one level per call. The base "/data"
// gives "/data/Orvex/Zelvo/"; if "/data/Orvex" cannot be made, that path comes back as it is,
// without a closing slash.
std::string MakeDefaultDataFolder(const std::string& base) {
    // Unlike the platform's roaming folder, ~/.config may not exist yet on a fresh account.
    makeFolder(base);
    std::string folder = base + "/Orvex";
    if (!makeFolder(folder))
        return folder;
    folder += "/Zelvo/";
    makeFolder(folder);
    return folder;
}

namespace {

// The default data folder under the roaming folder (the program folder without one), made.
std::string MakeHostDefaultDataFolder() {
    const std::string roaming = RoamingAppDataFolder();
    return MakeDefaultDataFolder(roaming.empty() ? HostProgramFolder() : roaming);
}

}  // namespace

UpdateEngine::UpdateEngine(Clock& clock) : m_clock(clock) {
    m_store.setNotificationSink(&m_notifier);
}

// The threads run on this object's members, so they are joined before the members go. Destroying a
// std::thread that is still joinable would end the program.
UpdateEngine::~UpdateEngine() {
    stop();
    m_runningMark = false;
}

void UpdateEngine::loadDefaults() {
    m_store.setProgramFolder(HostProgramFolder());
    m_defaultsPending = true;
}

void UpdateEngine::settleDefaults() {
    if (!m_defaultsPending)
        return;
    m_defaultsPending = false;
    m_store.setDataFolder(MakeHostDefaultDataFolder());
    m_store.loadRecord();
}

int UpdateEngine::setPath(const char* programFolder, const char* dataFolder) {
    if (programFolder != nullptr) {
        std::string folder(programFolder);
        if (folder.size() > kMaxFolderLength)
            return kPathTooLong;
        if (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        m_store.setProgramFolder(std::move(folder));
    }
    if (dataFolder != nullptr) {
        std::string folder(dataFolder);
        if (folder.size() > kMaxFolderLength)
            return kPathTooLong;
        if (folder.empty() || folder.back() != '/')
            folder.push_back('/');
        m_store.setDataFolder(std::move(folder));
        m_defaultsPending = false;
    }
    // A program folder alone keeps the default data folder, which is made now.
    if (m_defaultsPending) {
        m_defaultsPending = false;
        m_store.setDataFolder(MakeHostDefaultDataFolder());
    }
    m_store.loadRecord();
    return 0;
}

const char* UpdateEngine::getVersion(int32_t kind) {
    if (kind != 0 && kind != 1)
        return nullptr;
    settleDefaults();
    return m_store.versionForHost(kind);
}

int32_t UpdateEngine::getProgress(int32_t kind, int64_t* received, int64_t* total) const {
    if (kind != 0 && kind != 1)
        return -1;
    const DownloadProgress& progress = m_store.progress(static_cast<uint8_t>(kind));
    // A negative total marks that no download of this kind runs. The two counters are loaded one
    // after the other while the worker may change them, so std::min keeps the reported bytes
    // within the size: 1200 received of 1000 is reported as 1000.
    const int64_t size = progress.total.load();
    const int64_t done = progress.received.load();
    if (received != nullptr)
        *received = size < 0 ? 0 : std::min(done, size);
    if (total != nullptr)
        *total = size < 0 ? 0 : size;
    return size < 0 ? 0 : 1;
}

int UpdateEngine::init(uint32_t hwnd, uint32_t message, const char* server, int32_t serverPort,
                       const char* localAddress, int32_t localPort, int32_t supportTime,
                       int32_t stunPort1, int32_t stunPort2, int32_t alive, const char* appName) {
    if (m_runningMark) {
        m_runningMark = false;
        stop();
    }
    settleDefaults();
    int result = start(hwnd, message, server, serverPort, localAddress, localPort, supportTime,
                       stunPort1, stunPort2, alive, appName);
    if (result > 0)
        m_runningMark = true;
    return result;
}

// Returns 0 also when nothing runs, since stop() then has no thread to wait for.
int UpdateEngine::exit() {
    stop();
    m_runningMark = false;
    return 0;
}

int UpdateEngine::start(uint32_t hwnd, uint32_t message, const char* server, int32_t serverPort,
                        const char* localAddress, int32_t localPort, int32_t supportTime,
                        int32_t stunPort1, int32_t stunPort2, int32_t alive, const char* appName) {
    m_notifier.setTarget(hwnd, message);
    if (appName == nullptr || appName[0] == '\0' || std::strlen(appName) >= 100) {
        return kInitBadAppName;
    }
    m_serverPort = htons(static_cast<uint16_t>(serverPort));
    m_serverAddress = ResolveIpv4(server);
    if (m_serverAddress == 0)
        return kInitServerUnresolved;
    m_localAddress = ParseIpv4(localAddress);
    m_localPort = htons(static_cast<uint16_t>(localPort));
    m_state.supportTime = supportTime;

    m_store.setSystemText(PlatformSystemText());
    m_store.loadAtStart(appName);

    if (!m_socket.open() || !m_workerQueue.makeWakeFd())
        return kInitSocketFailed;
    if (!m_socket.bind(m_bindAddress.load(), m_localPort)) {
        m_socket.release();
        return kInitBindFailed;
    }
    // Port 0 asks the system for a free port; the session reports the one actually bound.
    m_localPort = m_socket.localPort();

    m_sessionConfig = ServerSession::Config{
        m_localAddress,
        m_localPort,
        m_serverAddress,
        m_serverPort,
        htons(static_cast<uint16_t>(stunPort1)),
        htons(static_cast<uint16_t>(stunPort2)),
        static_cast<uint16_t>(static_cast<uint32_t>(alive) & 0xFFFF),
    };
    // A fresh set of peer sessions per run: the stop discarded every session of the last one.
    m_peers = m_peerFactory ? m_peerFactory() : nullptr;
    if (!m_peers)
        m_peers = std::make_unique<NullPeerTransfer>();
    m_stopEvent.reset();
    m_timerDoneEvent.reset();
    auto spawn = [this](int index, void (UpdateEngine::*body)()) {
        if (index == m_failThreadCreation) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(body, this);
    };
    try {
        m_worker = spawn(0, &UpdateEngine::workerMain);
        m_workerId = 1;
        m_buffer = spawn(1, &UpdateEngine::bufferMain);
        m_bufferId = 2;
        m_receive = spawn(2, &UpdateEngine::receiveMain);
        m_receiveId = 3;
        m_timer = spawn(3, &UpdateEngine::timerMain);
        m_timerId = 4;
    } catch (const std::system_error&) {
        abandonStartedThreads();
        return kInitThreadFailed;
    }
    return kEngineHandle;
}

// Ends whichever of the threads exist. Closing the socket releases the receive thread, and the
// stop messages end the buffer and worker loops; messages for threads that were not created are
// dropped by freeQueued().
void UpdateEngine::abandonStartedThreads() {
    // Without the timer thread there is no shutdown sequence: stop what was started directly,
    // and free the socket so that a later start can bind the port again.
    m_socket.close();
    m_bufferQueue.post(kMsgStop);
    m_workerQueue.post(kMsgStop);
    for (std::thread* thread : {&m_worker, &m_buffer, &m_receive, &m_timer}) {
        if (thread->joinable())
            thread->join();
    }
    m_workerId = m_bufferId = m_receiveId = m_timerId = 0;
    freeQueued(m_bufferQueue);
    freeQueued(m_workerQueue);
    // Released after the joins, because the worker may use the socket until it ends.
    m_socket.release();
    // The ended threads have set this event as their confirmation, and nobody waited for it.
    m_stopEvent.reset();
}

void UpdateEngine::stop() {
    if (m_timerId.load() != 0) {
        m_stopEvent.set();
        m_timerDoneEvent.wait(kStopWaitMs);
    }
    // Every thread has been told to end by the shutdown sequence; none blocks for good.
    for (std::thread* thread : {&m_worker, &m_buffer, &m_receive, &m_timer}) {
        if (thread->joinable())
            thread->join();
    }
    m_workerId = m_bufferId = m_receiveId = m_timerId = 0;
    freeQueued(m_bufferQueue);
    freeQueued(m_workerQueue);
    m_socket.release();
    // A verified file still waiting to be written goes with the store's files: the next start
    // may be offered it again.
    if (m_fileWrite.waiting) {
        m_state.downloadFlags &= static_cast<uint8_t>(~(1u << m_unwrittenKind));
        m_fileWrite.succeeded();
    }
    m_store.releaseFiles();
    if (m_peers)
        m_peers->clear();
}

void UpdateEngine::freeQueued(MessageQueue& queue) {
    // Each message frees what it carries.
    while (queue.tryGet()) {
    }
}

// ---- WorkerThread ---------------------------------------------------------------------------

void UpdateEngine::workerMain() {
    m_workerThread = std::this_thread::get_id();
    m_session.start(m_sessionConfig, m_clock.nowSeconds());
    refreshLeaveIdentity();
    notify(kNotifyWorkerStarted);
    m_pacer.configure(m_uploadRateKiB.load(), SendPacer::Clock::now());
    m_deferredSendNext = 0;
    m_fileWrite.succeeded();
    m_recordWrite.succeeded();
    m_memory.succeeded();
    m_badDownload.succeeded();
    m_socketReady = true;
    ReceiveSlots slots(kReceiveBatch, kReceiveBufferSize);
    std::size_t handledInTurn = 0;
    for (;;) {
        if (std::optional<ThreadMessage> message = m_workerQueue.tryGet()) {
            if (message->number == kMsgSendNext && pieceAllowance() == 0) {
                ++m_deferredSendNext;
                continue;
            }
            const bool goOn = handleWorkerMessage(*message);
            flushSends();
            if (!goOn)
                break;
            // A long run of messages does not keep the peers' datagrams waiting.
            if (++handledInTurn >= kMessagesPerTurn) {
                handledInTurn = 0;
                m_socketReady = true;
                receiveWaiting(slots);
            }
            continue;
        }
        handledInTurn = 0;
        if (m_workerQueue.closed())
            break;
        std::optional<SendPacer::Clock::duration> paceWait;
        if (m_deferredSendNext > 0) {
            // Pieces wait for the pace; everything else is handled meanwhile.
            paceWait = m_pacer.waitFor(kPacedBatchPieces, SendPacer::Clock::now());
            if (*paceWait <= SendPacer::Clock::duration::zero()) {
                handOverDeferredSendNext();
                continue;
            }
        }
        if (m_socketReady && receiveWaiting(slots) > 0)
            continue;
        waitForWork(paceWait);
    }
    m_outbox.clear();
    m_session.clearAddressOpenings();
    // The line comes before the acknowledgement so that the shutdown's lines keep its order.
    DebugLine("工作线程退出\n");
    m_stopEvent.set();
}

// When the queue refuses the sleep, the method returns at once and the loop looks at the queue
// again. ppoll() may also return early on a signal; then neither descriptor counts as ready and
// the loop simply goes round.
void UpdateEngine::waitForWork(std::optional<SendPacer::Clock::duration> timeout) {
    if (!m_workerQueue.prepareToSleep())
        return;
    pollfd fds[2] = {{m_workerQueue.wakeFd(), POLLIN, 0}, {m_socket.readableFd(), POLLIN, 0}};
    timespec wait{};
    if (timeout) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
        // ppoll() takes seconds and nanoseconds apart: 2.5 ms becomes 0 s and 2,500,000 ns. poll()
        // would round such short waits to whole milliseconds.
        wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const int ready = ::ppoll(fds, 2, timeout ? &wait : nullptr, nullptr);
    m_workerQueue.wokeUp(ready > 0 && fds[0].revents != 0);
    // Any event counts, errors included, so that the next receive picks them up.
    if (ready > 0 && fds[1].revents != 0)
        m_socketReady = true;
}

std::size_t UpdateEngine::receiveWaiting(ReceiveSlots& slots) {
    ReceivedDatagram received[kReceiveBatch];
    const int count = m_socket.receiveWaiting(slots.payloadArea(), slots.stride(), slots.capacity(),
                                              slots.count(), received);
    // A full receive may have left more behind; otherwise the next wait says when more comes.
    m_socketReady = count == static_cast<int>(slots.count());
    if (count <= 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        // Empty datagrams and datagrams longer than the buffer are dropped.
        if (received[i].length <= 0)
            continue;
        const std::size_t slot = static_cast<std::size_t>(i);
        // Handled inside its slot, which the next receive fills again, so whatever must last
        // longer has to be copied.
        handleReceived(slots.fill(slot, received[i].address, received[i].port, received[i].length));
    }
    flushSends();
    // Dropped datagrams are counted too, since the caller just wants to know whether the socket
    // gave something.
    return static_cast<std::size_t>(count);
}

// The single place where queued messages reach the session and the peer sessions, so their state
// needs no lock. Unknown numbers are ignored.
bool UpdateEngine::handleWorkerMessage(ThreadMessage& message) {
    assert(std::this_thread::get_id() == m_workerThread &&
           "protocol state belongs to WorkerThread");
    switch (message.number) {
        case kMsgDatagram: {
            if (message.lParam == kDatagramSend) {
                if (const DatagramPtr* datagram = message.get<DatagramPtr>(); datagram && *datagram)
                    queueSend((*datagram)->address, (*datagram)->port, (*datagram)->payload(),
                              static_cast<std::size_t>((*datagram)->length));
            }
            return true;
        }
        case kMsgTick:
            handleTick();
            return true;
        case kMsgRemoveSession:
        case kMsgSendReady:
        case kMsgSendNext:
        case kMsgSessionOutcome:
            // Only the send-next message gets a piece allowance; the other three pass 0.
            m_peers->onMessage(message,
                               peerContext(message.number == kMsgSendNext ? pieceAllowance() : 0),
                               m_peerOut);
            carryOut(m_peerOut);
            return true;
        case kMsgServerEvent: {
            auto* payload = message.get<std::unique_ptr<EngineMessage>>();
            if (payload == nullptr || !*payload)
                return true;
            // Taken out of the message, because the session receives ownership of the event.
            std::unique_ptr<EngineMessage> event = std::move(*payload);
            SessionOutput out;
            if (message.wParam == kEventLoginReply) {
                m_session.onLoginReply(std::move(event), sessionContext(), out);
            } else if (message.wParam == kEventPeerIntroduction) {
                m_session.onPeerIntroduction(std::move(event), sessionContext());
            }
            carryOut(out);
            return true;
        }
        // Posted by timerMain(), which may not touch the session itself.
        case kMsgScheduleLeave:
            m_session.onServingEnded(m_clock.nowSeconds());
            return true;
        case kMsgScheduleStatus:
            m_session.scheduleStatusReport(static_cast<int>(message.wParam), m_clock.nowSeconds());
            return true;
        case kMsgStop:
            return false;
        default:
            return true;
    }
}

SessionContext UpdateEngine::sessionContext() {
    return SessionContext{m_clock.nowSeconds(), m_store.record(), m_state, m_state.supportTime,
                          m_state.downloadFlags != 0};
}

// A packet from any port of the server's host goes to the session, which gets the port as well.
void UpdateEngine::handleReceived(const Datagram& datagram) {
    // Server and peer packets are told apart by the sender's address alone.
    if (datagram.address == m_serverAddress) {
        SessionOutput out;
        m_session.onServerPacket(datagram.payload(), static_cast<std::size_t>(datagram.length),
                                 datagram.port, sessionContext(), out);
        carryOut(out);
    } else {
        m_peers->onDatagram(datagram, peerContext(), m_peerOut);
        carryOut(m_peerOut);
    }
}

void UpdateEngine::handleTick() {
    refreshLeaveIdentity();
    SessionOutput out;
    const int64_t now = m_clock.nowSeconds();
    retryFailedWrites(now);
    m_session.tickAddressOpenings(
        now,
        [this](uint32_t address, uint16_t port) { return m_peers->hasSessionWith(address, port); },
        out);
    m_session.onTick(sessionContext(), out);
    carryOut(out);
    m_peers->onTick(peerContext(), m_peerOut);
    carryOut(m_peerOut);
}

void UpdateEngine::carryOut(SessionOutput& out) {
    for (OutgoingDatagram& send : out.sends)
        postSend(send.address, send.port, send.bytes.data(), send.bytes.size());
    for (WorkerPost& post : out.posts) {
        ThreadMessage message{post.number, post.wParam, 0, {}};
        if (post.message)
            message.payload = std::move(post.message);
        if (!postToWorker(std::move(message)) && post.number == kMsgServerEvent &&
            post.wParam == kEventPeerIntroduction) {
            DebugLine("投递打洞请求包失败\n");
        }
    }
    for (uintptr_t code : out.notifications)
        m_notifier.post(code, 0);
    if (out.download)
        startDownload(std::move(*out.download));
    for (const SwarmPeers& peers : out.swarmPeers) {
        m_peers->onSwarmPeers(peers, peerContext(), m_peerOut);
        carryOut(m_peerOut);
    }
    for (const PartDigests& digests : out.partDigests) {
        m_peers->onPartDigests(digests, peerContext(), m_peerOut);
        carryOut(m_peerOut);
    }
}

void UpdateEngine::startDownload(DownloadStart download) {
    m_state.downloadFlags |= static_cast<uint8_t>(1u << download.kind);
    const EngineMessage& offer = *download.offer;
    const bool app = download.kind == 0;
    DownloadOffer request;
    request.kind = download.kind;
    DigestFromHex(offer.idHex, request.identifier.data());
    request.version = app ? offer.appVersion : offer.iniVersion;
    request.digestHex = app ? offer.appDigestHex : offer.iniDigestHex;
    request.size = app ? offer.appSize : offer.iniSize;
    const int prepared = m_store.prepareDownload(request);
    if (prepared == kStoreNoMemory) {
        // Asked again later, each time later still, in case memory is freed meanwhile.
        loseDownload(download.kind, m_memory.failed(m_clock.nowSeconds()));
        return;
    }
    if (prepared != kStoreOk) {
        loseDownload(download.kind);
        return;
    }
    m_memory.succeeded();
    FileResource* resource = m_store.download(download.kind);
    const bool started =
        resource != nullptr &&
        m_peers->createDownloads(*resource, offer.peers, offer.peerCount, peerContext(), m_peerOut);
    carryOut(m_peerOut);
    if (!started)
        loseDownload(download.kind);
}

void UpdateEngine::installDownload(uint8_t kind) {
    const FileResource* previous = m_store.localFile(kind);
    const FileResource* download = m_store.download(kind);
    const int result = m_store.installDownload(kind);
    const int64_t now = m_clock.nowSeconds();
    if (result == kStoreWriteFailed) {
        // The store keeps the verified file; its flag stays set until it is written.
        m_unwrittenKind = kind;
        m_fileWrite.failed(now);
        return;
    }
    m_fileWrite.succeeded();
    m_state.downloadFlags &= static_cast<uint8_t>(~(1u << kind));
    if (m_store.recordUnsaved() && !m_recordWrite.waiting)
        m_recordWrite.failed(now);
    if (m_store.localFile(kind) != previous)
        m_peers->releaseFile(previous, peerContext());
    // A download that failed its check is freed: its uploads to the swarm end with it.
    if (m_store.localFile(kind) != download)
        m_peers->releaseFile(download, peerContext());
    // Scheduled here (not through 2042 behind it), the report stays ahead of the login that
    // follows when both fall due at the same tick.
    if (result == kStoreOk) {
        m_session.scheduleStatusReport(
            kind == kKindApplication ? kStatusAppInstalled : kStatusIniInstalled,
            m_clock.nowSeconds());
    }
    // A file that keeps failing its check is asked for again later each time, so a holder that
    // cannot be told apart sends no endless round of whole downloads.
    if (result == kStoreDigestMismatch) {
        scheduleLogin(m_badDownload.failed(now));
        return;
    }
    m_badDownload.succeeded();
    scheduleLogin(kLoginAfterInstall);
}

void UpdateEngine::loseDownload(uint8_t kind, int32_t loginDelaySeconds) {
    // Without this the download flag would block every later offer.
    m_store.abandonDownload(kind);
    m_state.downloadFlags &= static_cast<uint8_t>(~(1u << kind));
    scheduleLogin(loginDelaySeconds);
}

void UpdateEngine::retryFailedWrites(int64_t now) {
    if (m_fileWrite.isDue(now))
        installDownload(m_unwrittenKind);
    if (m_recordWrite.isDue(now)) {
        if (m_store.retryRecordSave())
            m_recordWrite.succeeded();
        else
            m_recordWrite.failed(now);
    }
}

void UpdateEngine::scheduleLogin(int32_t delaySeconds) {
    m_session.schedule(ScheduledTask::kLogin, delaySeconds, nullptr, 0, m_clock.nowSeconds());
}

// Runs at the start and on every tick, so the timer thread can build the leave packet from a
// recent copy without reading the record.
void UpdateEngine::refreshLeaveIdentity() {
    std::lock_guard lock(m_leaveMutex);
    m_leave = LeaveIdentity{m_store.record().appId, m_localAddress, m_localPort, m_serverAddress,
                            m_serverPort};
}

void UpdateEngine::queueSend(uint32_t address, uint16_t port, const uint8_t* data,
                             std::size_t length) {
    m_outbox.add(address, port, data, length);
}

void UpdateEngine::flushSends() {
    if (m_outbox.empty())
        return;
    // All outgoing bytes are charged to the pace, not just pieces, so replies and requests reduce
    // what pieces may use.
    m_pacer.spend(m_outbox.bytes());
    const std::vector<OutgoingDatagramView> views = m_outbox.views();
    m_socket.sendBatch(views.data(), views.size());
    // Cleared after the send, as the views refer to the bytes held in the batch.
    m_outbox.clear();
}

std::size_t UpdateEngine::pieceAllowance() {
    // The pace may allow more than one batch: 200 pieces are cut to 64, and 0 makes workerMain()
    // defer the message.
    return std::min(m_pacer.pieceAllowance(SendPacer::Clock::now()), kMaxSendBatch);
}

void UpdateEngine::handOverDeferredSendNext() {
    // Each deferred 2037 is one the peer sessions count as pending; the first sends what the
    // pace allows, the others find nothing more allowed.
    const int deferred = std::exchange(m_deferredSendNext, 0);
    for (int i = 0; i < deferred; ++i) {
        // workerMain() has already taken the deferred messages off the queue and kept just their
        // number, so an equal message is made for each and handed over directly.
        m_peers->onMessage(ThreadMessage{kMsgSendNext, 0, 0, {}}, peerContext(pieceAllowance()),
                           m_peerOut);
        carryOut(m_peerOut);
    }
    flushSends();
}

PeerContext UpdateEngine::peerContext(std::size_t allowance) {
    PeerContext context{
        m_clock.nowSeconds(),
        {m_store.localFile(kKindApplication), m_store.localFile(kKindConfiguration)},
        m_state.serving.load() != 0,
        FixedText(m_store.record().systemText),
        PeerAddress{m_localAddress, m_localPort},
        allowance,
        {}};
    std::memcpy(context.appId, m_store.record().appId.data(), sizeof context.appId);
    return context;
}

void UpdateEngine::carryOut(PeerOutput& out) {
    if (out.empty())
        return;
    // The sessions let go of these downloads before they asked.
    for (uint8_t kind : out.installs)
        installDownload(kind);
    for (uint8_t kind : out.lostDownloads)
        loseDownload(kind);
    for (std::size_t i = 0; i < out.sends.size(); ++i) {
        const OutgoingDatagramView send = out.sends.at(i);
        postSend(send.address, send.port, send.data, send.length);
    }
    for (const SwarmRequest& request : out.swarmRequests) {
        const std::vector<uint8_t> bytes = encodeSwarmRequest(request);
        postSend(m_serverAddress, m_serverPort, bytes.data(), bytes.size());
    }
    for (std::size_t i = 0; i < out.sendsNow.size(); ++i) {
        const OutgoingDatagramView send = out.sendsNow.at(i);
        queueSend(send.address, send.port, send.data, send.length);
    }
    for (ThreadMessage& post : out.posts) {
        const uint32_t number = post.number;
        if (!postToWorker(std::move(post)))
            m_peers->onPostLost(number);
    }
    out.clear();
}

void UpdateEngine::postSend(uint32_t address, uint16_t port, const uint8_t* data,
                            std::size_t length) {
    // The queued datagram outlives the caller's buffer, which carryOut() may clear before the
    // worker gets to it.
    DatagramPtr datagram(Datagram::create(address, port, data, static_cast<int32_t>(length)));
    if (datagram)
        postToWorker(ThreadMessage{kMsgDatagram, 0, kDatagramSend, std::move(datagram)});
}

bool UpdateEngine::postToWorker(ThreadMessage&& message) {
    // Like posting to thread identifier 0: nothing reads the queue while the engine is stopped.
    if (m_workerId.load() == 0)
        return false;
    return m_workerQueue.post(std::move(message));
}

// ---- BufferThread ---------------------------------------------------------------------------

void UpdateEngine::bufferMain() {
    // No datagram passes through this thread (the worker takes them from the socket itself); it
    // keeps its place in the start (notification 102) and in the stop sequence only.
    notify(kNotifyBufferStarted);
    // get() blocks until a message comes; an empty result ends the loop like a stop message.
    while (auto message = m_bufferQueue.get()) {
        if (message->number == kMsgStop)
            break;
    }
    m_stopEvent.set();
    DebugLine("缓冲线程退出\n");
}

// ---- ReceiveThread --------------------------------------------------------------------------

void UpdateEngine::receiveMain() {
    notify(kNotifyReceiveStarted);
    // The worker takes the datagrams from the socket itself, in the one wait it also spends on
    // its messages: one wake-up per receive. This thread keeps its notification (101) and its
    // place in the stop sequence: it ends once the socket is closed.
    m_socket.waitForClose();
    DebugLine("接收线程退出\n");
    m_stopEvent.set();
}

// ---- TimerThread ----------------------------------------------------------------------------

void UpdateEngine::timerMain() {
    // One wait serves two purposes: its timeout paces the ticks, and a set stop event ends the
    // loop.
    while (!m_stopEvent.wait(m_clock.tickPeriodMs())) {
        // The deadline second itself still counts as serving: with deadline 100 it ends at 101.
        // The flag is cleared first, so the end is reported once per serving period.
        if (m_state.serving.load() != 0 && m_clock.nowSeconds() > m_state.servingDeadline.load()) {
            m_state.serving.store(0);
            notify(kNotifyServingEnded);
            m_workerQueue.post(kMsgScheduleLeave);
        }
        m_workerQueue.post(kMsgTick, 500, 0);
    }

    // Sent directly from this thread while the socket is still open. If serving had already ended,
    // the session was told through kMsgScheduleLeave instead.
    if (m_state.serving.load() != 0) {
        LeaveIdentity leave;
        {
            std::lock_guard lock(m_leaveMutex);
            // Copied so that the lock is not held while the packet is built and sent.
            leave = m_leave;
        }
        std::vector<uint8_t> packet = ServerSession::buildLeave(
            leave.appId, leave.localAddress, leave.localPort, std::random_device{}());
        m_socket.send(leave.serverAddress, leave.serverPort, packet.data(), packet.size());
    }
    // The threads are ended one at a time because they share a single auto-reset event: each wait
    // uses up one confirmation. A timeout is logged and the sequence goes on; the joins in stop()
    // then wait for the late thread.
    m_socket.close();
    if (!m_stopEvent.wait(kThreadStopWaitMs))
        DebugLine("等待接收线程停止超时\n");
    m_bufferQueue.post(kMsgStop);
    if (!m_stopEvent.wait(kThreadStopWaitMs))
        DebugLine("等待缓冲线程停止超时\n");
    m_workerQueue.post(kMsgStop);
    if (!m_stopEvent.wait(kThreadStopWaitMs))
        DebugLine("等待工作线程停止超时\n");
    // Lets stop() go on to the joins without using up its full wait.
    m_timerDoneEvent.set();
    DebugLine("定时器线程退出\n");
}

}  // namespace nexlo
