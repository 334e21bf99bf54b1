#include "engine/src/wire/EngineMessage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/wire/FixedText.h"
#include "engine/tests/wire/RawBytes.h"

namespace nexlo {
namespace {

using test::Bytes;
using test::idHex;
using test::Raw;

// N is deduced from the array, so the bound follows the field's declared size and a pointer will
// not compile here.
template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
    // Strictly less, to leave room for the terminator. A failure here returns from this helper
    // only; the calling test goes on with the field unset.
    ASSERT_LT(text.size(), N);
    CopyFixedText(field, text);
}

// Address and port as they stand in a socket address: the bytes, not a host-order value.
uint32_t addressOf(std::initializer_list<uint8_t> bytes) {
    // Copying the bytes keeps their order on any host. On a little-endian one {192, 168, 1, 20}
    // becomes 0x1401A8C0, so compare such values with addressOf and not with a written-out number.
    // The list must hold at least four bytes.
    uint32_t v = 0;
    std::memcpy(&v, std::data(bytes), 4);
    return v;
}
uint16_t portOf(uint8_t hi, uint8_t lo) {
    const uint8_t bytes[2] = {hi, lo};
    uint16_t v = 0;
    std::memcpy(&v, bytes, 2);
    return v;
}

// The buffer has the full capacity while encodeMessage runs, because a smaller one is refused, and
// is then cut to the returned length. A refused message therefore comes back as an empty packet.
Bytes encode(const EngineMessage& m) {
    Bytes buffer(kEncodeCapacity);
    buffer.resize(encodeMessage(m, buffer.data(), buffer.size()));
    return buffer;
}

// Decodes from an exactly sized heap copy, so that a read past the end is caught.
bool decode(const Bytes& packet, EngineMessage& out) {
    Bytes exact(packet);
    return decodeMessage(exact.data(), exact.size(), out);
}

// The status default is the character '3', not the number 3. Clearing it must make the message
// equal to one whose memory was zeroed, so a new field with another default fails here.
TEST(EngineMessageTest, NewMessageIsZeroButStatus) {
    EngineMessage m;
    EXPECT_EQ(m.status, '3');
    EngineMessage zero;
    zero.status = 0;
    EngineMessage allZero;
    std::memset(static_cast<void*>(&allZero), 0, sizeof allZero);
    EXPECT_EQ(zero, allZero);
}

// A login of 13 + 7 + 3 text characters, worked out by hand from the layout.
TEST(EngineMessageTest, LoginHasExactBytes) {
    EngineMessage m;
    m.type = kMsgLogin;
    setText(m.idHex, idHex(0x10));
    m.address = addressOf({192, 168, 1, 20});
    m.port = portOf(0x1F, 0x90);
    setText(m.appDigestHex, idHex(0x40));
    setText(m.systemText, "windows 2.6.1");
    setText(m.appVersion, "1.0.0.7");
    setText(m.iniDigestHex, idHex(0x80));
    setText(m.iniVersion, "1.2");
    m.natType = 2;

    // 5 header + 20 id + 6 address and port + 20 digest + 14 and 8 for the two texts with their
    // newlines + 20 digest + 4 for "1.2" and its newline + 1 NAT type = 98, which puts the NAT
    // type at index 97.
    const Bytes expected = Raw::server(kMsgLogin)
                               .id(0x10)
                               .bytes({192, 168, 1, 20, 0x1F, 0x90})
                               .id(0x40)
                               .line("windows 2.6.1")
                               .line("1.0.0.7")
                               .id(0x80)
                               .line("1.2")
                               .u8(2)
                               .finish();
    ASSERT_EQ(expected.size(), 98u);
    const Bytes packet = encode(m);
    EXPECT_EQ(packet, expected);
    ASSERT_EQ(packet.size(), 98u);
    EXPECT_EQ(packet[97], 2);

    EngineMessage back;
    ASSERT_TRUE(decode(packet, back));
    EXPECT_EQ(back, m);
}

TEST(EngineMessageTest, ProbeHasExactBytes) {
    EngineMessage m;
    m.type = kMsgProbe;
    m.number = 0x01020304;
    // Fifty '1' characters follow the number, though no field of the message supplies them: 5 + 4
    // + 50 = 59.
    const Bytes expected = Raw::server(kMsgProbe).be32(0x01020304).fill(50, '1').finish();
    EXPECT_EQ(encode(m), expected);
    EXPECT_EQ(expected.size(), 59u);
}

// The result field stays zero in the message, yet the packet carries '1' in its place, and
// decoding yields '1'. A status report with another result would not come back equal.
TEST(EngineMessageTest, StatusReportWritesConstantOneAndReadsIt) {
    EngineMessage m;
    m.type = kMsgStatusReport;
    setText(m.idHex, idHex(1));
    m.address = addressOf({10, 0, 0, 1});
    m.port = portOf(0x30, 0x39);
    m.status = '1';
    m.natType = 1;
    const Bytes expected = Raw::server(kMsgStatusReport)
                               .id(1)
                               .bytes({10, 0, 0, 1, 0x30, 0x39})
                               .bytes({'1', '1', 1})
                               .finish();
    EXPECT_EQ(encode(m), expected);
    EngineMessage back;
    ASSERT_TRUE(decode(expected, back));
    EXPECT_EQ(back.status, '1');
    EXPECT_EQ(back.result, '1');
    EXPECT_EQ(back.natType, 1);
}

TEST(EngineMessageTest, ProbeReplyNeedsAddressAndPortTogether) {
    const Bytes full =
        Raw::server(kMsgProbeReply).be32(77).bytes({1, 2, 3, 4, 0x12, 0x34}).finish();
    EngineMessage m;
    ASSERT_TRUE(decode(full, m));
    EXPECT_EQ(m.number, 77u);
    EXPECT_EQ(m.address, addressOf({1, 2, 3, 4}));
    EXPECT_EQ(m.port, portOf(0x12, 0x34));

    // The full packet is 5 + 4 + 6 = 15 bytes. At 13 the address is whole and the port missing, at
    // 14 half the port is there; in both cases the address must stay zero, so that no caller sees
    // an address without its port.
    for (std::size_t length : {13u, 14u}) {
        SCOPED_TRACE(length);
        Raw r;
        r.b.assign(full.begin(), full.begin() + static_cast<long>(length));
        EngineMessage cut;
        EXPECT_FALSE(decode(r.finish(), cut));
        EXPECT_EQ(cut.number, 77u);
        EXPECT_EQ(cut.address, 0u);
        EXPECT_EQ(cut.port, 0u);
    }
}

// The type is taken from the first byte even when the packet is then rejected, while the fields
// after the header stay at their defaults.
TEST(EngineMessageTest, HeaderChecksComeFirst) {
    struct Case {
        const char* name;
        Bytes packet;
    };
    Bytes wrongLength = Raw::server(kMsgBusy).id(0).be32(30).finish();
    // The packet is 29 bytes long and index 4 is the lowest byte of the length field, so the
    // header now claims 28. The body is complete, which leaves the mismatch as the one reason to
    // reject it.
    wrongLength[4] = 28;
    Bytes unknownType = Raw::server(137).id(0).be32(30).finish();
    const Case cases[] = {
        {"header only", Raw::server(kMsgBusy).finish()},
        {"two bytes", {kMsgBusy, 0}},
        {"length field differs", wrongLength},
        {"no layout for the type", unknownType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineMessage m;
        EXPECT_FALSE(decode(c.packet, m));
        EXPECT_EQ(m.type, c.packet[0]);
        EXPECT_STREQ(m.idHex, "");
        EXPECT_EQ(m.delay, 0u);
    }
    // With no bytes at all the message must still be reset: the 5 set here has to be gone, so a
    // reused message cannot carry values over from an earlier packet.
    EngineMessage m;
    m.number = 5;
    EXPECT_FALSE(decodeMessage(nullptr, 0, m));
    EXPECT_EQ(m, EngineMessage{});
}

// Ends right before the two-byte peer count, 95 bytes in, so that the caller can append a count
// and entries of its own, or leave the count out.
Raw offerUpToPeers() {
    Raw r = Raw::server(kMsgUpdateOffer);
    r.id(0x20).line("2.0.0.1").id(0x50).line("100000").id(0x70).line("3.1").line("2048").bytes(
        {203, 0, 113, 9, 0x9C, 0x40});
    return r;
}

// Uses EXPECT throughout, so one call reports all wrong fields; the values must match those
// written by offerUpToPeers.
void expectOfferFields(const EngineMessage& m) {
    EXPECT_EQ(m.idHex, idHex(0x20));
    EXPECT_STREQ(m.appVersion, "2.0.0.1");
    EXPECT_EQ(m.appDigestHex, idHex(0x50));
    EXPECT_EQ(m.appSize, 100000);
    EXPECT_EQ(m.iniDigestHex, idHex(0x70));
    EXPECT_STREQ(m.iniVersion, "3.1");
    EXPECT_EQ(m.iniSize, 2048);
    EXPECT_EQ(m.address, addressOf({203, 0, 113, 9}));
    EXPECT_EQ(m.port, portOf(0x9C, 0x40));
}

// Entries with a zero address or port and repeated ones are dropped before the limit of five
// applies. In the first case seven entries lose the second p1 and noPort, and p5, the last sent,
// is still held.
TEST(EngineMessageTest, OfferKeepsFiveUsablePeers) {
    struct Entry {
        uint8_t a, b, c, d, hi, lo;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<Entry> held;
    };
    const Entry p1{10, 0, 0, 1, 0, 1}, p2{10, 0, 0, 2, 0, 2}, p3{10, 0, 0, 3, 0, 3},
        p4{10, 0, 0, 4, 0, 4}, p5{10, 0, 0, 5, 0, 5}, p6{10, 0, 0, 6, 0, 6}, p7{10, 0, 0, 7, 0, 7},
        p8{10, 0, 0, 8, 0, 8};
    const Entry noPort{10, 0, 0, 9, 0, 0}, noAddress{0, 0, 0, 0, 0x10, 0};
    const Case cases[] = {
        {"seven with a double and a zero port",
         {p1, p2, p1, noPort, p3, p4, p5},
         {p1, p2, p3, p4, p5}},
        {"eight distinct keep the first five",
         {p1, p2, p3, p4, p5, p6, p7, p8},
         {p1, p2, p3, p4, p5}},
        {"zero address skipped", {noAddress, p6}, {p6}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw r = offerUpToPeers();
        // This is the number of entries sent; peerCount, compared below, is the number kept, and
        // the two differ when entries are dropped.
        r.be16(static_cast<uint16_t>(c.entries.size()));
        for (const Entry& e : c.entries)
            r.bytes({e.a, e.b, e.c, e.d, e.hi, e.lo});
        EngineMessage m;
        ASSERT_TRUE(decode(r.finish(), m));
        expectOfferFields(m);
        ASSERT_EQ(m.peerCount, c.held.size());
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            const Entry& e = c.held[i];
            EXPECT_EQ(m.peers[i].address, addressOf({e.a, e.b, e.c, e.d}));
            EXPECT_EQ(m.peers[i].port, portOf(e.hi, e.lo));
        }
    }
}

// The list is taken whole or not at all. Three entries need 18 bytes, so with 17 the two complete
// ones are discarded too and peerCount stays 0, while the fields before the list remain.
TEST(EngineMessageTest, OfferWithCutPeerListKeepsEarlierFields) {
    struct Case {
        const char* name;
        uint16_t count;
        std::size_t entryBytes;
    };
    const Case cases[] = {
        {"last entry cut short", 3, 17},
        {"count far beyond the packet", 0xFFFF, 12},
        {"count missing", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw r = offerUpToPeers();
        // A count of 0 in the table means that the two count bytes are left out, not that a zero
        // is written.
        if (c.count != 0)
            r.be16(c.count);
        // The bytes are all nonzero and differ, so the entries would be usable; peerCount is 0
        // because of the cut, not because they were filtered out.
        for (std::size_t i = 0; i < c.entryBytes; ++i)
            r.u8(static_cast<uint8_t>(i + 1));
        EngineMessage m;
        EXPECT_FALSE(decode(r.finish(), m));
        expectOfferFields(m);
        EXPECT_EQ(m.peerCount, 0);
    }
}

// Each prefix of a full offer stops at the right field: what was read before stays.
TEST(EngineMessageTest, PartialFillsStopAtTheFirstMissingField) {
    Raw full = offerUpToPeers();
    full.be16(0);
    const Bytes all = full.b;
    struct Case {
        std::size_t length;
        bool id, appVersion, appDigest, appSize, iniDigest, iniVersion, iniSize, address;
    };
    // Offsets: id 5..24, "2.0.0.1\n" 25..32, digest 33..52, "100000\n" 53..59, digest 60..79,
    // "3.1\n" 80..83, "2048\n" 84..88, address 89..94, count 95..96.
    const Case cases[] = {
        {24, false, false, false, false, false, false, false, false},
        {25, true, false, false, false, false, false, false, false},
        {32, true, false, false, false, false, false, false, false},
        {33, true, true, false, false, false, false, false, false},
        {60, true, true, true, true, false, false, false, false},
        {80, true, true, true, true, true, false, false, false},
        {89, true, true, true, true, true, true, true, false},
        {96, true, true, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Raw r;
        r.b.assign(all.begin(), all.begin() + static_cast<long>(c.length));
        EngineMessage m;
        EXPECT_FALSE(decode(r.finish(), m));
        // Comparing two bools checks both ways: a field that was reached must hold its value, and
        // one that was not must not.
        EXPECT_EQ(std::string(m.idHex) == idHex(0x20), c.id);
        EXPECT_EQ(std::string(m.appVersion) == "2.0.0.1", c.appVersion);
        EXPECT_EQ(std::string(m.appDigestHex) == idHex(0x50), c.appDigest);
        EXPECT_EQ(m.appSize == 100000, c.appSize);
        EXPECT_EQ(std::string(m.iniDigestHex) == idHex(0x70), c.iniDigest);
        EXPECT_EQ(std::string(m.iniVersion) == "3.1", c.iniVersion);
        EXPECT_EQ(m.iniSize == 2048, c.iniSize);
        EXPECT_EQ(m.address == addressOf({203, 0, 113, 9}), c.address);
    }
}

// The nothing-to-update reply takes its two digests only when both are present.
TEST(EngineMessageTest, NothingToUpdateReadsBothDigestsOrNeither) {
    const Bytes full = Raw::server(kMsgNothingToUpdate)
                           .id(1)
                           .line("1.0")
                           .id(0x30)
                           .id(0x60)
                           .line("2.0")
                           .bytes({1, 2, 3, 4, 5, 6})
                           .finish();
    EngineMessage m;
    ASSERT_TRUE(decode(full, m));
    EXPECT_EQ(m.appDigestHex, idHex(0x30));
    EXPECT_EQ(m.iniDigestHex, idHex(0x60));
    EXPECT_STREQ(m.iniVersion, "2.0");
    EXPECT_EQ(m.address, addressOf({1, 2, 3, 4}));

    Raw cut;
    // 59 bytes: header, id, "1.0" with its newline, then 20 bytes of the first digest and 10 of
    // the second. The first could be read by itself, but must stay empty.
    cut.b.assign(full.begin(), full.begin() + 5 + 20 + 4 + 30);  // only the first digest fits
    EngineMessage partial;
    EXPECT_FALSE(decode(cut.finish(), partial));
    EXPECT_STREQ(partial.appVersion, "1.0");
    EXPECT_STREQ(partial.appDigestHex, "");
    EXPECT_STREQ(partial.iniDigestHex, "");
}

TEST(EngineMessageTest, TextWithoutNewlineStops) {
    // The buffer after the packet holds a "\n" that the reader must not see.
    Bytes withTail =
        Raw::server(kMsgIntroducePeer).id(9).bytes({1, 1, 1, 1, 0, 80}).str("1.0").finish();
    // The length is taken before the extra newline is added, so it agrees with the header.
    // decodeMessage is called directly because the decode helper would pass the tail on as part of
    // the packet.
    const std::size_t length = withTail.size();
    withTail.push_back('\n');
    EngineMessage m;
    EXPECT_FALSE(decodeMessage(withTail.data(), length, m));
    EXPECT_EQ(m.idHex, idHex(9));
    EXPECT_EQ(m.port, portOf(0, 80));
    EXPECT_STREQ(m.appVersion, "");
}

// The 89 characters that do not fit are skipped up to the newline; if they were left in place, the
// next text would start with them instead of "ini".
TEST(EngineMessageTest, LongTextsKeep511CharactersAndReadOn) {
    const std::string longVersion(600, 'v');
    const Bytes packet = Raw::server(kMsgIntroducePeer)
                             .id(2)
                             .bytes({9, 9, 9, 9, 0, 9})
                             .line(longVersion)
                             .line("ini")
                             .finish();
    EngineMessage m;
    ASSERT_TRUE(decode(packet, m));
    EXPECT_EQ(std::string(m.appVersion), std::string(511, 'v'));
    EXPECT_STREQ(m.iniVersion, "ini");

    // Writing: a text field full to its last byte, or holding a "\n", keeps the layout intact.
    EngineMessage w;
    w.type = kMsgIntroducePeer;
    // Leaves the field without a terminator, so the writer has to stop by the field's size and not
    // look for a zero.
    std::memset(w.appVersion, 'a', sizeof w.appVersion);
    setText(w.iniVersion, "3.0\nextra");
    const Bytes written = encode(w);
    // 33 is 5 header + 20 id + 6 address and port + 2 newlines; the id takes its 20 bytes though
    // it was never set. "3.0\nextra" counts 3, since the writer stops at the embedded newline,
    // which a reader would take for the end of the field.
    EXPECT_EQ(written.size(), 33u + 511u + 3u);
    EngineMessage back;
    ASSERT_TRUE(decode(written, back));
    EXPECT_EQ(std::string(back.appVersion), std::string(511, 'a'));
    EXPECT_STREQ(back.iniVersion, "3.0");
}

// Parsing skips a leading space, stops at the first character that is not a digit, gives 0 when
// there are no digits, and clamps to the int32_t range instead of wrapping. None of these inputs
// makes the decode fail.
TEST(EngineMessageTest, SizesAreSignedDecimal) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"100000", 100000},
        {"-1", -1},
        {"", 0},
        {"12x3", 12},
        {" 42", 42},
        {"abc", 0},
        {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Raw r = Raw::server(kMsgUpdateOffer);
        r.id(0).line("1").id(0).line(c.text).id(0).line("1").line("7").fill(6, 1).be16(0);
        EngineMessage m;
        ASSERT_TRUE(decode(r.finish(), m));
        EXPECT_EQ(m.appSize, c.value);
        // Shows that reading resumed at the right place after the odd size text.
        EXPECT_EQ(m.iniSize, 7);
    }
}

// The 30 travels as 00 00 00 1E; read in the other byte order it would be 503316480.
TEST(EngineMessageTest, BusyDelayIsBigEndian) {
    const Bytes packet = Raw::server(kMsgBusy).id(0xA0).be32(30).finish();
    EngineMessage m;
    ASSERT_TRUE(decode(packet, m));
    EXPECT_EQ(m.delay, 30u);
    EXPECT_EQ(m.idHex, idHex(0xA0));
    EXPECT_EQ(packet.size(), 29u);
}

// The length is worked out from the layout, not taken from the encoder, so a symmetrical mistake
// in writing and reading still shows up.
struct Sample {
    const char* name;
    EngineMessage m;
    std::size_t length;  // of the written packet
};

// One message of every type with each field of its layout set.
std::vector<Sample> everyTypeSamples() {
    // Sets the id, so it serves the types whose layout carries one. Both probe samples start from
    // a plain message instead: an id set there would not be written and the round trip would
    // compare unequal.
    auto base = [](uint8_t type) {
        EngineMessage m;
        m.type = type;
        setText(m.idHex, idHex(0x0F));
        return m;
    };
    auto endpoint = [](EngineMessage& m) {
        m.address = addressOf({172, 16, 5, 4});
        m.port = portOf(0xC3, 0x50);
    };
    std::vector<Sample> cases;
    {
        EngineMessage m;
        m.type = kMsgProbe;
        m.number = 0xDEADBEEF;
        cases.push_back({"probe", m, 59});
    }
    {
        EngineMessage m;
        m.type = kMsgProbeReply;
        m.number = 12345;
        endpoint(m);
        cases.push_back({"probe reply", m, 15});
    }
    {
        EngineMessage m = base(kMsgLogin);
        endpoint(m);
        setText(m.appDigestHex, idHex(0xE0));
        setText(m.systemText, "windows 2.5.1");
        setText(m.appVersion, "0.0.0.0");
        setText(m.iniDigestHex, std::string(40, '0'));
        setText(m.iniVersion, "");
        m.natType = 1;
        cases.push_back({"login", m, 75 + 13 + 7});
    }
    // No peers, one, and the five that a message can hold after decoding.
    for (uint16_t peers : {0, 1, 5}) {
        EngineMessage m = base(kMsgUpdateOffer);
        setText(m.appVersion, std::string(511, '9'));
        setText(m.appDigestHex, idHex(0xF0));
        m.appSize = -2;
        setText(m.iniDigestHex, idHex(0x01));
        setText(m.iniVersion, "1.1");
        m.iniSize = 1 << 30;
        endpoint(m);
        m.peerCount = peers;
        for (uint16_t i = 0; i < peers; ++i) {
            // The last address byte differs from peer to peer, because the reader drops doubles
            // and would return fewer than were written.
            m.peers[i] = {addressOf({10, 1, 2, static_cast<uint8_t>(i + 1)}), portOf(1, 2)};
        }
        // 77 covers the header, three digests, address and port, the count and four newlines: 5 +
        // 60 + 6 + 2 + 4. The rest is text: 511 nines, "-2", "1.1" and the ten digits of
        // 1073741824.
        cases.push_back({"update offer", m, 77 + 511 + 2 + 3 + 10 + 6u * peers});
    }
    {
        EngineMessage m = base(kMsgNothingToUpdate);
        setText(m.appVersion, "1.0.0.1");
        setText(m.appDigestHex, idHex(0x33));
        setText(m.iniDigestHex, idHex(0x44));
        setText(m.iniVersion, "2.2");
        endpoint(m);
        cases.push_back({"nothing to update", m, 73 + 7 + 3});
    }
    {
        EngineMessage m = base(kMsgIntroducePeer);
        endpoint(m);
        setText(m.appVersion, "a");
        setText(m.iniVersion, "bc");
        cases.push_back({"introduce peer", m, 33 + 1 + 2});
    }
    {
        EngineMessage m = base(kMsgStatusReport);
        endpoint(m);
        m.status = '2';
        // Has to be '1', the constant that the encoder writes for this type; the acknowledgement
        // below carries its own result, here 7.
        m.result = '1';
        m.natType = 2;
        cases.push_back({"status report", m, 34});
    }
    {
        EngineMessage m = base(kMsgStatusAck);
        m.status = '3';
        m.result = 7;
        cases.push_back({"status acknowledged", m, 27});
    }
    {
        EngineMessage m = base(kMsgLeave);
        endpoint(m);
        m.number = 0x80000001;
        cases.push_back({"leave", m, 35});
    }
    {
        EngineMessage m = base(kMsgLeaveAck);
        m.number = 99;
        cases.push_back({"leave acknowledged", m, 29});
    }
    {
        EngineMessage m = base(kMsgBusy);
        m.delay = 0xFFFFFFFF;
        cases.push_back({"busy", m, 29});
    }
    {
        EngineMessage m = base(kMsgKeepAlive);
        // 5 header + 20 id leave 6 more bytes in the packet, though the sample sets nothing but
        // type and id.
        cases.push_back({"keep-alive", m, 31});
    }
    return cases;
}

// Every type, written and read back: the message survives whole, at the layout's length.
TEST(EngineMessageTest, EveryTypeRoundTrips) {
    for (const Sample& c : everyTypeSamples()) {
        SCOPED_TRACE(c.name);
        const Bytes packet = encode(c.m);
        ASSERT_EQ(packet.size(), c.length);
        EXPECT_EQ(packet[0], c.m.type);
        EngineMessage back;
        ASSERT_TRUE(decode(packet, back));
        EXPECT_EQ(back, c.m);
    }
}

// Every prefix of every packet, with a header that agrees with it, is incomplete; bytes after a
// complete layout (up to the 4000 a datagram can hold) are ignored.
TEST(EngineMessageTest, TruncatedAndOversizedPackets) {
    for (const Sample& c : everyTypeSamples()) {
        SCOPED_TRACE(c.name);
        const Bytes packet = encode(c.m);
        for (std::size_t n = 0; n < packet.size(); ++n) {
            Raw r;
            r.b.assign(packet.begin(), packet.begin() + static_cast<long>(n));
            // Below five bytes there is no complete length field to fill in. From five on, finish
            // makes the header match the cut, so the rejection comes from the missing field and
            // not from the length check.
            if (n >= 5)
                r.finish();
            EngineMessage m;
            EXPECT_FALSE(decode(r.b, m)) << "length " << n;
        }
        Raw big;
        big.b = packet;
        // Newlines are the tail most likely to upset the text reader if it ran past the layout.
        // The largest sample has 633 bytes, so the subtraction cannot go below zero.
        big.fill(4000 - packet.size(), '\n');
        EngineMessage m;
        ASSERT_TRUE(decode(big.finish(), m));
        EXPECT_EQ(m, c.m);
    }
}

// The capacity is required whatever the message needs: a keep-alive takes 31 bytes, yet a buffer
// one byte short of kEncodeCapacity is refused. In both refusals the result is 0 and the buffer is
// left untouched.
TEST(EngineMessageTest, EncodeRefusesSmallBuffersAndUnknownTypes) {
    EngineMessage m;
    m.type = kMsgKeepAlive;
    Bytes small(kEncodeCapacity - 1, 0xAA);
    EXPECT_EQ(encodeMessage(m, small.data(), small.size()), 0u);
    EXPECT_EQ(small, Bytes(kEncodeCapacity - 1, 0xAA));

    m.type = 0;
    Bytes big(kEncodeCapacity, 0xAA);
    EXPECT_EQ(encodeMessage(m, big.data(), big.size()), 0u);
    EXPECT_EQ(big, Bytes(kEncodeCapacity, 0xAA));
}

TEST(EngineMessageTest, HexConversion) {
    uint8_t digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<uint8_t>(i * 13 + 0x0A);
    char hex[41];
    DigestToHex(digest, hex);
    EXPECT_STREQ(hex, "0A1724313E4B5865727F8C99A6B3C0CDDAE7F401");

    uint8_t back[20];
    EXPECT_TRUE(DigestFromHex(hex, back));
    EXPECT_EQ(std::memcmp(back, digest, 20), 0);
    EXPECT_TRUE(DigestFromHex("0a1724313e4b5865727f8c99a6b3c0cddae7f401", back));
    EXPECT_EQ(std::memcmp(back, digest, 20), 0);

    EXPECT_FALSE(DigestFromHex("ABCD", back));
    const uint8_t shortResult[20] = {0xAB, 0xCD};
    EXPECT_EQ(std::memcmp(back, shortResult, 20), 0);
    EXPECT_FALSE(DigestFromHex("", back));
    const uint8_t zero[20] = {};
    EXPECT_EQ(std::memcmp(back, zero, 20), 0);
    EXPECT_FALSE(DigestFromHex("G0000000000000000000000000000000000000FF", back));
    EXPECT_EQ(back[0], 0x00);
    EXPECT_EQ(back[19], 0xFF);
}

}  // namespace
}  // namespace nexlo
