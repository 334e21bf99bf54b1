// The retry counter and the last-action time of a state machine that repeats a packet until it
// is answered: the server session and every peer session keep one. Entering a state restarts
// both; time is whole seconds of the protocol's clock.
#pragma once

#include <cstdint>

namespace nexlo {

struct RetryTimer {
    int32_t retries = 0;
    int64_t lastAction = 0;  // seconds

    void restart(int64_t now) {
        retries = 0;
        lastAction = now;
    }
    // Something happened: the waiting period starts again, the attempts made stay counted.
    void touch(int64_t now) { lastAction = now; }
    // "More than `seconds` s" since the last action.
    bool quietFor(int64_t now, int64_t seconds) const { return now - lastAction > seconds; }
    // One more attempt now; true once `attempts` have been made.
    bool attempt(int64_t now, int32_t attempts) {
        lastAction = now;
        return ++retries >= attempts;
    }
};

}  // namespace nexlo
