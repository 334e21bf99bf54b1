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

// Retries of something that failed for a reason outside the engine (a full disk, no memory):
// each failure waits twice as long as the one before, from kFirst up to kLongest seconds.
struct RetryBackoff {
    static constexpr int32_t kFirst = 2;
    static constexpr int32_t kLongest = 300;

    bool waiting = false;
    int32_t delay = 0;  // seconds, of the wait now running
    int64_t due = 0;    // seconds

    // A failure at `now`: the next attempt falls due after a longer wait; returns that wait.
    int32_t failed(int64_t now) {
        delay = waiting ? (delay >= kLongest / 2 ? kLongest : delay * 2) : kFirst;
        waiting = true;
        due = now + delay;
        return delay;
    }
    bool isDue(int64_t now) const { return waiting && now >= due; }
    void succeeded() { *this = RetryBackoff{}; }
};

}  // namespace nexlo
