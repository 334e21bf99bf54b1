// Numbers and parameters of the engine's internal thread messages. What a message carries beyond
// its two words (a Datagram, an EngineMessage, a session key) is its payload and
// belongs to the message (runtime/MessageQueue.h); a PeerSession named by 2036 or 2039 is named
// by its serial number and stays owned by the worker's session map.
#pragma once

#include <cstdint>

namespace nexlo {

// 2024 to WorkerThread, lParam 1: a Datagram to send. (Received datagrams are no messages: the
// worker takes them from the socket itself.)
inline constexpr uint32_t kMsgDatagram = 2024;
inline constexpr intptr_t kDatagramSend = 1;
// 2026 to WorkerThread, wParam 500: timer tick.
inline constexpr uint32_t kMsgTick = 2026;
// 2035: the payload is the SessionKey of the session to remove.
inline constexpr uint32_t kMsgRemoveSession = 2035;
// 2036: wParam the serial of an uploading PeerSession to put into the send-ready queue.
inline constexpr uint32_t kMsgSendReady = 2036;
// 2037: send the next piece from the send-ready queue.
inline constexpr uint32_t kMsgSendNext = 2037;
// 2038: wParam an event code, the payload an EngineMessage.
inline constexpr uint32_t kMsgServerEvent = 2038;
inline constexpr uintptr_t kEventLoginReply = 11;
inline constexpr uintptr_t kEventPeerIntroduction = 12;
// 2039: wParam 1 complete / 2 failed, lParam the PeerSession's serial.
inline constexpr uint32_t kMsgSessionOutcome = 2039;
// 2041: schedule the leave exchange with the server.
inline constexpr uint32_t kMsgScheduleLeave = 2041;
// 2042: wParam a status code 1, 2 or 3: schedule a status report.
inline constexpr uint32_t kMsgScheduleStatus = 2042;
// 2124 to BufferThread and WorkerThread: stop.
inline constexpr uint32_t kMsgStop = 2124;

}  // namespace nexlo
