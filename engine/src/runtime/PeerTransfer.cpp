/*
 * Deletes the uint8_t array whose address a kMsgRemoveSession message carries in lParam; null is
 * harmless, and other messages are ignored.
 */
#include "engine/src/runtime/PeerTransfer.h"

#include "engine/src/protocol/InternalMessages.h"

namespace nexlo {

void NullPeerTransfer::onMessage(const ThreadMessage& message) {
    if (message.number == kMsgRemoveSession)
        FreeSessionKeyBlock(message.lParam);
}

void FreeSessionKeyBlock(intptr_t block) {
    delete[] reinterpret_cast<uint8_t*>(block);
}

}  // namespace nexlo
