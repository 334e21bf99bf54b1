/*
 * Translates between EngineMessage and the server packets by walking a table of steps, one list
 * for each packet type. encodeMessage looks up the list, lets writeStep append each field through
 * a Writer, and fills in the length at the end. decodeMessage checks the header against the
 * datagram length, then lets a Reader take the same steps in the same order. A field has no tag on
 * the wire, so its place follows only from the sizes of the fields before it; changing the order
 * of a list changes the packet for both directions.
 */
#include "engine/src/wire/EngineMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/src/wire/ByteOrder.h"

namespace nexlo {
namespace {

// What one step of a layout carries. Fixed-size steps are checked against the packet length
// before they are read; texts and sizes run to their "\n".
enum class Field : uint8_t {
    Number,      // 4, big-endian  -> number
    Delay,       // 4, big-endian  -> delay
    Id,          // 20 raw bytes   -> idHex
    AppDigest,   // 20 raw bytes   -> appDigestHex
    IniDigest,   // 20 raw bytes   -> iniDigestHex
    Endpoint,    // 4 + 2          -> address, port
    NatType,     // 1              -> natType
    Status,      // 1              -> status
    Result,      // 1              -> result
    Ones,        // 50 bytes, each "1" (written only; read as filler)
    SystemText,  // text "\n"      -> systemText
    AppVersion,  // text "\n"      -> appVersion
    IniVersion,  // text "\n"      -> iniVersion
    AppSize,     // decimal "\n"   -> appSize
    IniSize,     // decimal "\n"   -> iniSize
    Peers,       // count (2, big-endian) and count entries of 6 bytes -> peerCount, peers
};

struct Step {
    Field field;
    // The reader checks this step and the next one as one unit: neither is filled unless both fit.
    bool withNext = false;
    // Byte written for a zero field (the constant "1" of the status report).
    uint8_t whenZero = 0;
};

// Points at one of the static step arrays above and owns nothing.
struct Layout {
    uint8_t type;
    const Step* steps;
    std::size_t count;
};

using F = Field;
constexpr Step kProbe[] = {{F::Number}, {F::Ones}};
constexpr Step kProbeReply[] = {{F::Number}, {F::Endpoint}};
constexpr Step kLogin[] = {{F::Id},         {F::Endpoint},  {F::AppDigest},  {F::SystemText},
                           {F::AppVersion}, {F::IniDigest}, {F::IniVersion}, {F::NatType}};
constexpr Step kUpdateOffer[] = {{F::Id},      {F::AppVersion}, {F::AppDigest},
                                 {F::AppSize}, {F::IniDigest},  {F::IniVersion},
                                 {F::IniSize}, {F::Endpoint},   {F::Peers}};
// The two digests are admitted together: with 30 bytes left after the version text neither is
// filled, although the first alone would fit.
constexpr Step kNothingToUpdate[] = {{F::Id},        {F::AppVersion}, {F::AppDigest, true},
                                     {F::IniDigest}, {F::IniVersion}, {F::Endpoint}};
constexpr Step kIntroducePeer[] = {{F::Id}, {F::Endpoint}, {F::AppVersion}, {F::IniVersion}};
// A result of 0 leaves as the character '1', so decoding the packet gives 49 in that field and not
// the 0 the sender held.
constexpr Step kStatusReport[] = {
    {F::Id}, {F::Endpoint}, {F::Status}, {F::Result, false, '1'}, {F::NatType}};
constexpr Step kStatusAck[] = {{F::Id}, {F::Status}, {F::Result}};
constexpr Step kLeave[] = {{F::Id}, {F::Endpoint}, {F::Number}};
constexpr Step kLeaveAck[] = {{F::Id}, {F::Number}};
constexpr Step kBusy[] = {{F::Id}, {F::Delay}};
constexpr Step kKeepAlive[] = {{F::Id}, {F::Endpoint}};

// The count is deduced from the array, so adding or removing a step cannot leave it out of date.
template <std::size_t N>
constexpr Layout layoutOf(uint8_t type, const Step (&steps)[N]) {
    return Layout{type, steps, N};
}

// The one description of every server packet; encodeMessage and decodeMessage both walk it.
constexpr Layout kLayouts[] = {
    layoutOf(kMsgProbe, kProbe),
    layoutOf(kMsgProbeReply, kProbeReply),
    layoutOf(kMsgLogin, kLogin),
    layoutOf(kMsgUpdateOffer, kUpdateOffer),
    layoutOf(kMsgNothingToUpdate, kNothingToUpdate),
    layoutOf(kMsgIntroducePeer, kIntroducePeer),
    layoutOf(kMsgStatusReport, kStatusReport),
    layoutOf(kMsgStatusAck, kStatusAck),
    layoutOf(kMsgLeave, kLeave),
    layoutOf(kMsgLeaveAck, kLeaveAck),
    layoutOf(kMsgBusy, kBusy),
    layoutOf(kMsgKeepAlive, kKeepAlive),
};

// A null result means the type has no layout; encodeMessage then returns 0 and decodeMessage
// returns false.
const Layout* findLayout(uint8_t type) {
    for (const Layout& layout : kLayouts) {
        if (layout.type == type)
            return &layout;
    }
    return nullptr;
}

constexpr std::size_t kOnesCount = 50;
constexpr std::size_t kPeerEntrySize = 6;

// Size of a fixed step, 0 for the variable ones.
constexpr std::size_t fixedSize(Field field) {
    switch (field) {
        case F::Number:
        case F::Delay:
            return 4;
        case F::Id:
        case F::AppDigest:
        case F::IniDigest:
            return kDigestSize;
        case F::Endpoint:
            return 6;
        case F::NatType:
        case F::Status:
        case F::Result:
            return 1;
        case F::Ones:
            return kOnesCount;
        // Texts, decimal sizes and the peer list end up here. A size of 0 makes the reader skip
        // its check in advance, so those cases must test the remaining length themselves.
        default:
            return 0;
    }
}

// The default stands for IniVersion, so a new text field needs its own case here or it would share
// that buffer. The same holds for the defaults of hexOf and byteOf.
char* textOf(EngineMessage& m, Field field) {
    switch (field) {
        case F::SystemText:
            return m.systemText;
        case F::AppVersion:
            return m.appVersion;
        default:
            return m.iniVersion;
    }
}

const char* textOf(const EngineMessage& m, Field field) {
    // The cast only lets both overloads share one switch; the pointer goes back as const and
    // nothing is written through it.
    return textOf(const_cast<EngineMessage&>(m), field);
}

char* hexOf(EngineMessage& m, Field field) {
    switch (field) {
        case F::Id:
            return m.idHex;
        case F::AppDigest:
            return m.appDigestHex;
        default:
            return m.iniDigestHex;
    }
}

const char* hexOf(const EngineMessage& m, Field field) {
    return hexOf(const_cast<EngineMessage&>(m), field);
}

uint8_t& byteOf(EngineMessage& m, Field field) {
    switch (field) {
        case F::NatType:
            return m.natType;
        case F::Status:
            return m.status;
        default:
            return m.result;
    }
}

uint8_t byteOf(const EngineMessage& m, Field field) {
    return byteOf(const_cast<EngineMessage&>(m), field);
}

// Length of a text as written: up to its terminator, its first "\n" or the text limit, so that
// the fields after it stay where the reader looks for them.
std::size_t wireTextLength(const char* text) {
    std::size_t n = 0;
    // The limit is tested before the character, so the last index looked at is 510 and an array
    // without terminator is not overrun. A text "1.2\nbeta" has length 3 and leaves as "1.2".
    while (n < kMaxTextLength && text[n] != '\0' && text[n] != '\n')
        ++n;
    return n;
}

// Decimal text as a signed 32-bit number: leading blanks, an optional sign, then digits up to the
// first other character; values beyond the range are clamped.
int32_t parseDecimal(const uint8_t* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // One above the largest positive value, 2147483648, so that the smallest negative number can
    // be held before its sign is applied.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping after each digit keeps the product far inside 64 bits however many digits
        // follow. "3000000000" stops at 2147483648, which becomes 2147483647 on return, or
        // -2147483648 if a minus sign came first.
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, kLimit - 1));
}

// Appends at a moving position without any bounds check; encodeMessage must have established the
// capacity before one is created.
class Writer {
public:
    explicit Writer(uint8_t* out) : out_(out) {}
    void bytes(const void* data, std::size_t n) {
        std::memcpy(out_ + pos_, data, n);
        pos_ += n;
    }
    void byte(uint8_t b) { out_[pos_++] = b; }
    void be32(uint32_t v) {
        storeBe32(out_ + pos_, v);
        pos_ += 4;
    }
    void be16(uint16_t v) {
        storeBe16(out_ + pos_, v);
        pos_ += 2;
    }
    void text(const char* t, std::size_t n) {
        bytes(t, n);
        byte('\n');
    }
    std::size_t size() const { return pos_; }

private:
    uint8_t* out_;
    std::size_t pos_ = 0;
};

void writeStep(const Step& step, const EngineMessage& m, Writer& w) {
    switch (step.field) {
        case F::Number:
            w.be32(m.number);
            break;
        case F::Delay:
            w.be32(m.delay);
            break;
        case F::Id:
        case F::AppDigest:
        case F::IniDigest: {
            uint8_t digest[kDigestSize];
            // The result is not used: a short or partly invalid text still yields 20 bytes, with
            // zeros where nothing was parsed, so the fields behind it keep their offsets.
            DigestFromHex(hexOf(m, step.field), digest);
            w.bytes(digest, sizeof digest);
            break;
        }
        case F::Endpoint:
            // Address and port are already in network order in memory, so their bytes are copied
            // as they stand; a big-endian store would swap them on a little-endian machine.
            w.bytes(&m.address, 4);
            w.bytes(&m.port, 2);
            break;
        case F::NatType:
        case F::Status:
        case F::Result: {
            const uint8_t b = byteOf(m, step.field);
            // whenZero is itself 0 in all steps but the result of the status report, so a zero NAT
            // type or status is written unchanged.
            w.byte(b == 0 ? step.whenZero : b);
            break;
        }
        case F::Ones:
            for (std::size_t i = 0; i < kOnesCount; ++i)
                w.byte('1');
            break;
        case F::SystemText:
        case F::AppVersion:
        case F::IniVersion: {
            const char* t = textOf(m, step.field);
            w.text(t, wireTextLength(t));
            break;
        }
        case F::AppSize:
        case F::IniSize: {
            // The longest value, "-2147483648", takes 11 characters and a terminator, so the text
            // is never cut and n is its true length.
            char digits[16];
            const int n = std::snprintf(digits, sizeof digits, "%d",
                                        step.field == F::AppSize ? m.appSize : m.iniSize);
            w.text(digits, static_cast<std::size_t>(n));
            break;
        }
        case F::Peers: {
            // The count is limited before it is written, so it agrees with the entries that
            // follow: a peerCount of 9 sends the number 5 and five entries.
            const std::size_t count = std::min<std::size_t>(m.peerCount, kMaxOfferPeers);
            w.be16(static_cast<uint16_t>(count));
            for (std::size_t i = 0; i < count; ++i) {
                w.bytes(&m.peers[i].address, 4);
                w.bytes(&m.peers[i].port, 2);
            }
            break;
        }
    }
}

// Adds an offered peer unless it is unusable (zero address or port), already held, or the list
// is full.
void addPeer(EngineMessage& m, const uint8_t* entry) {
    PeerAddress peer;
    // Copied bytewise because an entry can start at any offset in the packet, aligned or not.
    std::memcpy(&peer.address, entry, 4);
    std::memcpy(&peer.port, entry + 4, 2);
    // An entry that is not wanted is dropped without failing the packet; seven distinct usable
    // peers leave the first five.
    if (peer.address == 0 || peer.port == 0 || m.peerCount >= kMaxOfferPeers)
        return;
    for (std::size_t i = 0; i < m.peerCount; ++i) {
        if (m.peers[i].address == peer.address && m.peers[i].port == peer.port)
            return;
    }
    m.peers[m.peerCount++] = peer;
}

// Keeps two marks: pos_ is the next unread byte, checked_ the end of the stretch already compared
// with the length. Variable fields move pos_ alone, so it may run ahead of checked_. pos_ never
// passes length_, which keeps length_ - pos_ from wrapping; this needs a packet of at least the
// header size, as decodeMessage ensures.
class Reader {
public:
    Reader(const uint8_t* packet, std::size_t length) : p_(packet), length_(length) {}

    // Reads one step into m; false when it does not fit (m keeps what was read before).
    bool readStep(const Step* steps, std::size_t index, EngineMessage& m) {
        const Step& step = steps[index];
        const std::size_t size = fixedSize(step.field);
        // Take type 130 with the version "1.0": the first digest starts at 29 and needs 40 bytes,
        // so checked_ becomes 69. The second ends exactly at 69 and is not tested again. In a
        // packet of 60 bytes only 31 remain, and the first digest already fails.
        if (size != 0 && pos_ + size > checked_) {
            std::size_t need = size;
            // Adds up a whole chain of linked steps. The last step of a layout must not set
            // withNext, since the loop would then read beyond its array.
            for (std::size_t j = index; steps[j].withNext; ++j)
                need += fixedSize(steps[j + 1].field);
            if (need > length_ - pos_)
                return false;
            checked_ = pos_ + need;
        }
        const uint8_t* at = p_ + pos_;
        switch (step.field) {
            case F::Number:
                m.number = loadBe32(at);
                break;
            case F::Delay:
                m.delay = loadBe32(at);
                break;
            case F::Id:
            case F::AppDigest:
            case F::IniDigest:
                // Writes 41 characters including the terminator, exactly the size of the three hex
                // fields.
                DigestToHex(at, hexOf(m, step.field));
                break;
            case F::Endpoint:
                std::memcpy(&m.address, at, 4);
                std::memcpy(&m.port, at + 4, 2);
                break;
            case F::NatType:
            case F::Status:
            case F::Result:
                byteOf(m, step.field) = *at;
                break;
            // The filler is skipped by its size alone; its content is not compared.
            case F::Ones:
                break;
            case F::SystemText:
            case F::AppVersion:
            case F::IniVersion:
            case F::AppSize:
            case F::IniSize: {
                // The search is bounded by the end of the packet, so a missing "\n" is a failure
                // and not a read into what lies behind.
                const void* end = std::memchr(at, '\n', length_ - pos_);
                if (end == nullptr)
                    return false;
                const auto n = static_cast<std::size_t>(static_cast<const uint8_t*>(end) - at);
                if (step.field == F::AppSize) {
                    m.appSize = parseDecimal(at, n);
                } else if (step.field == F::IniSize) {
                    m.iniSize = parseDecimal(at, n);
                } else {
                    char* t = textOf(m, step.field);
                    // Only the stored copy is cut. The position moves by the full length on the
                    // wire: of a 600-character text 511 are kept, yet pos_ advances 601 and meets
                    // the next field.
                    const std::size_t kept = std::min(n, kMaxTextLength);
                    std::memcpy(t, at, kept);
                    t[kept] = '\0';
                }
                pos_ += n + 1;
                return true;
            }
            case F::Peers: {
                if (length_ - pos_ < 2)
                    return false;
                const std::size_t count = loadBe16(at);
                // Entries are taken only when the whole list is present.
                if (count > (length_ - pos_ - 2) / kPeerEntrySize)
                    return false;
                m.peerCount = 0;
                for (std::size_t i = 0; i < count; ++i)
                    addPeer(m, at + 2 + i * kPeerEntrySize);
                pos_ += 2 + count * kPeerEntrySize;
                return true;
            }
        }
        // Reached by fixed-size steps only; the variable ones have moved the position themselves
        // and returned.
        pos_ += size;
        return true;
    }

    void start() { pos_ = checked_ = kServerHeaderSize; }

private:
    const uint8_t* p_;
    std::size_t length_;
    std::size_t pos_ = kServerHeaderSize;
    std::size_t checked_ = kServerHeaderSize;  // bytes up to here passed a length check
};

}  // namespace

std::size_t encodeMessage(const EngineMessage& message, uint8_t* buffer, std::size_t capacity) {
    const Layout* layout = findLayout(message.type);
    // This single test replaces bounds checks in the Writer. The largest layout is the login: with
    // three texts of 511 characters it takes 1608 bytes, header included.
    if (buffer == nullptr || capacity < kEncodeCapacity || layout == nullptr)
        return 0;
    Writer w(buffer);
    w.byte(message.type);
    w.be32(0);  // length, filled in below
    for (std::size_t i = 0; i < layout->count; ++i)
        writeStep(layout->steps[i], message, w);
    // The total counts the header too: a keep-alive is 5 + 20 + 6 = 31 bytes.
    storeBe32(buffer + 1, static_cast<uint32_t>(w.size()));
    return w.size();
}

bool decodeMessage(const uint8_t* packet, std::size_t length, EngineMessage& out) {
    // Cleared before any check, so a refused packet cannot leave fields of an earlier one in a
    // reused message.
    out = EngineMessage{};
    if (packet == nullptr || length == 0)
        return false;
    out.type = packet[0];
    // The length is compared first, because reading the header's number needs bytes 1 to 4 to
    // exist.
    if (length <= kServerHeaderSize || loadBe32(packet + 1) != length)
        return false;
    const Layout* layout = findLayout(out.type);
    if (layout == nullptr)
        return false;
    Reader r(packet, length);
    for (std::size_t i = 0; i < layout->count; ++i) {
        if (!r.readStep(layout->steps, i, out))
            return false;
    }
    // Bytes left after the last step do not fail the packet, as long as the header's length counts
    // them.
    return true;
}

}  // namespace nexlo
