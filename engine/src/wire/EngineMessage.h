// Server packets: the datagrams exchanged between an engine and the update server, and
// EngineMessage, their decoded in-memory form. Plain data and pure functions: an EngineMessage
// belongs to whichever thread holds it (the engine's WorkerThread once posted to it); the
// functions keep no state and are safe on any thread.
//
// Wire form: byte 0 is the type, bytes 1..4 the total length (big-endian, header included), the
// body from offset 5. Addresses and ports are copied as they stand in a socket address (network
// order); identifiers and digests are 20 raw bytes (40 upper-case hex characters in memory);
// texts and decimal sizes are written without terminator, each followed by one "\n".
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/wire/DigestHex.h"

namespace nexlo {

// Server packet types.
inline constexpr uint8_t kMsgProbe = 80;             // engine -> server probe port
inline constexpr uint8_t kMsgProbeReply = 81;        // server -> engine
inline constexpr uint8_t kMsgLogin = 128;            // engine -> server
inline constexpr uint8_t kMsgUpdateOffer = 129;      // server -> engine
inline constexpr uint8_t kMsgNothingToUpdate = 130;  // server -> engine
inline constexpr uint8_t kMsgIntroducePeer = 131;    // server -> engine
inline constexpr uint8_t kMsgStatusReport = 132;     // engine -> server
inline constexpr uint8_t kMsgStatusAck = 133;        // server -> engine
inline constexpr uint8_t kMsgLeave = 134;            // engine -> server
inline constexpr uint8_t kMsgLeaveAck = 135;         // server -> engine
inline constexpr uint8_t kMsgBusy = 136;             // server -> engine
inline constexpr uint8_t kMsgKeepAlive = 139;        // engine -> server

inline constexpr std::size_t kServerHeaderSize = 5;
// encodeMessage refuses smaller buffers; every layout fits in it with texts at their limit.
inline constexpr std::size_t kEncodeCapacity = 3072;
// A decoded text keeps at most this many characters (plus the terminator).
inline constexpr std::size_t kMaxTextLength = 511;
inline constexpr std::size_t kMaxOfferPeers = 5;

// An IPv4 address and UDP port, both in network byte order.
struct PeerAddress {
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const PeerAddress&) const = default;
};

// The decoded form of a server packet; which fields a type uses is given by its layout
// (the table in EngineMessage.cpp). A new message has every field zero except `status`.
struct EngineMessage {
    uint8_t type = 0;
    uint32_t number = 0;  // host order: transaction number (80, 81), random number (134, 135)
    char idHex[kDigestHexLength + 1] = {};
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // network order
    uint8_t natType = 0;
    char systemText[kMaxTextLength + 1] = {};
    char appVersion[kMaxTextLength + 1] = {};
    char appDigestHex[kDigestHexLength + 1] = {};
    int32_t appSize = 0;
    char iniVersion[kMaxTextLength + 1] = {};
    char iniDigestHex[kDigestHexLength + 1] = {};
    int32_t iniSize = 0;
    uint8_t status = '3';
    uint8_t result = 0;      // byte 32 of 132 (written as "1" when 0), byte 26 of 133
    uint32_t delay = 0;      // seconds, of 136
    uint16_t peerCount = 0;  // entries held in `peers`, 0 to 5
    PeerAddress peers[kMaxOfferPeers] = {};
    bool operator==(const EngineMessage&) const = default;
};

// Writes the packet of message.type into buffer and returns its length; returns 0 (writing
// nothing) when capacity is below kEncodeCapacity or the type has no layout. Texts are written up
// to their terminator, their first "\n" or 511 characters, whichever comes first.
std::size_t encodeMessage(const EngineMessage& message, uint8_t* buffer, std::size_t capacity);

// Resets out, then fills it from packet field by field. Returns true when the packet is complete
// for its type. Fails at once when length is 5 or less or differs from the header's length (the
// type is set before that check); otherwise stops at the first field that does not fit or the
// first text without its "\n", keeping the fields read so far. Never reads past packet + length.
bool decodeMessage(const uint8_t* packet, std::size_t length, EngineMessage& out);

}  // namespace nexlo
