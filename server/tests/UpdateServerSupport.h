// What the tests of the server's decisions share: a release as the catalogue makes it, the
// engines' addresses and the answer an engine gives the server's introduction of itself.
#pragma once

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "engine/src/wire/PeerPacket.h"
#include "server/src/ReleaseCatalogue.h"
#include "server/src/UpdateServer.h"
#include "server/tests/ServerTestSupport.h"

namespace nexlo::test {

using server::OutgoingDatagram;
using server::Release;
using server::ReleaseFile;

inline constexpr int64_t kStart = 1'800'000'000;

// Where the engines reach the server under test.
inline const PeerAddress kServerAt{inet_addr("198.51.100.1"), htons(7700)};

// The "F" packet an engine sends when the server introduces itself with `introduction` (a 131).
inline std::vector<uint8_t> OpeningFor(const std::vector<uint8_t>& introduction) {
    EngineMessage told = Decode(introduction);
    OpeningBlock block;
    block.peerAddress = told.address;
    block.peerPort = told.port;
    DigestFromHex(told.idHex, block.id);
    PeerPacket packet = makeOpenAddress(block);
    return std::vector<uint8_t>(packet.data(), packet.data() + packet.size);
}

// True for the server's introduction of itself to `to`.
inline bool IsChallenge(const OutgoingDatagram& sent, const PeerAddress& to) {
    if (sent.bytes.empty() || sent.bytes[0] != kMsgIntroducePeer || !(sent.to == to))
        return false;
    EngineMessage told = Decode(sent.bytes);
    return told.address == kServerAt.address && told.port == kServerAt.port;
}

inline Release MakeRelease(const std::string& name, const std::string& appVersion,
                           const std::string& appContents, const std::string& iniVersion,
                           const std::string& iniContents) {
    Release release;
    release.appName = name;
    release.appId = MakeAppId(name);
    release.appIdHex = DigestToHex(release.appId);
    release.app = {"/catalogue/" + name + "/setup.bin",
                   appVersion,
                   static_cast<int32_t>(appContents.size()),
                   Sha1(appContents),
                   HexOf(appContents),
                   {}};
    release.ini = {"/catalogue/" + name + "/configureUrl.ini",
                   iniVersion,
                   static_cast<int32_t>(iniContents.size()),
                   Sha1(iniContents),
                   HexOf(iniContents),
                   {}};
    // Parts as the catalogue cuts them.
    for (ReleaseFile* file : {&release.app, &release.ini}) {
        const std::string& contents = file == &release.app ? appContents : iniContents;
        for (std::size_t at = 0; at < contents.size(); at += kPartBytes)
            file->partDigests.push_back(Sha1(std::string_view(contents).substr(at, kPartBytes)));
    }
    return release;
}

inline PeerAddress Peer(int n) {
    return PeerAddress{
        inet_addr(("10.0." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250)).c_str()),
        htons(static_cast<uint16_t>(40000 + n))};
}

}  // namespace nexlo::test
