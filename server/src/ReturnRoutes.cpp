#include "server/src/ReturnRoutes.h"

#include <cstring>

#include "engine/src/store/Sha1.h"

namespace nexlo::server {
namespace {

// A token stays valid for this window and the next one.
constexpr int64_t kTokenWindow = 32;

}  // namespace

ReturnRoutes::ReturnRoutes(ReturnRouteLimits limits, uint32_t seed)
    : m_shown(limits.maxShown, limits.shownFor), m_waiting(limits.maxWaiting, limits.waitFor) {
    std::seed_seq sequence{seed, static_cast<uint32_t>(std::random_device{}())};
    std::mt19937 random(sequence);
    for (uint8_t& byte : m_secret)
        byte = static_cast<uint8_t>(random());
}

RouteToken ReturnRoutes::tokenAt(const PeerAddress& sender, int64_t window) const {
    // The secret, then the sender and the window, all of fixed length.
    uint8_t input[sizeof m_secret + 4 + 2 + 8];
    std::memcpy(input, m_secret.data(), sizeof m_secret);
    std::memcpy(input + sizeof m_secret, &sender.address, 4);
    std::memcpy(input + sizeof m_secret + 4, &sender.port, 2);
    std::memcpy(input + sizeof m_secret + 6, &window, 8);
    const Sha1Digest digest = Sha1(input, sizeof input);
    RouteToken token;
    std::memcpy(token.data(), digest.data(), token.size());
    return token;
}

RouteToken ReturnRoutes::token(const PeerAddress& sender, int64_t now) const {
    return tokenAt(sender, now / kTokenWindow);
}

bool ReturnRoutes::accepts(const PeerAddress& sender, const RouteToken& token, int64_t now) const {
    const int64_t window = now / kTokenWindow;
    return token == tokenAt(sender, window) || token == tokenAt(sender, window - 1);
}

bool ReturnRoutes::shown(const PeerAddress& sender, int64_t now) {
    if (m_shown.find(keyOf(sender), now) == nullptr)
        return false;
    m_shown.touch(keyOf(sender), now);
    return true;
}

void ReturnRoutes::markShown(const PeerAddress& sender, int64_t now) {
    m_shown.touch(keyOf(sender), now) = true;
}

void ReturnRoutes::wait(const PeerAddress& sender, const EngineMessage& request, int64_t now) {
    m_waiting.touch(keyOf(sender), now) = std::make_unique<EngineMessage>(request);
}

std::unique_ptr<EngineMessage> ReturnRoutes::takeWaiting(const PeerAddress& sender, int64_t now) {
    std::unique_ptr<EngineMessage>* waiting = m_waiting.find(keyOf(sender), now);
    std::unique_ptr<EngineMessage> request = waiting != nullptr ? std::move(*waiting) : nullptr;
    m_waiting.erase(keyOf(sender));
    return request;
}

void ReturnRoutes::expire(int64_t now) {
    m_shown.expire(now);
    m_waiting.expire(now);
}

}  // namespace nexlo::server
